// The demo's vouchers: four vouchers of unit 000123 in 2008 in the states a
// send meets (0000000001 sent and waiting for its verdict, 0000000002
// pending, 0000000003 approved, 0000000004 rejected), a delegated-budget
// accumulator, and the central office's response to the first one
// (Xml\Respuesta\RESPUESTA_KV_000123_0000000001.XML): it approves the
// voucher's first sequence with its document, goal and a new delegated
// commitment of 250.00, and rejects the second sequence.
#include <cstdint>
#include <optional>

#include "kova/upkeep/upkeep_schema.h"
#include "platform/fs.h"
#include "wizard/demo_build.h"
#include "wizard/demo_parts.h"
#include "xbase/field.h"

namespace kova::wizard {
using namespace demo_build;

namespace {

namespace x = kova::xbase;

constexpr const char* kKey = "ano_eje C(4), sec_ejec C(6), expediente C(10), ciclo C(1), fase C(1), secuencia C(4)";
constexpr const char* kTagPhase = "ANO_EJE+SEC_EJEC+EXPEDIENTE+CICLO+FASE+SECUENCIA";
constexpr const char* kTagSequence = "ANO_EJE+SEC_EJEC+EXPEDIENTE+CICLO+FASE+SECUENCIA+CORRELATIV";
// The transmission the first voucher went out in (KV + GTO + the file name
// without FTTNS, its first 40 characters).
constexpr const char* kSent = "KVGTO0001230120080615103000V050000000000";
constexpr const char* kSentFile = "FTTNS0001230120080615103000V0500000000001";
constexpr const char* kResponse = "RESPUESTA_KV_000123_0000000001.XML";

// The voucher's tag becomes the table's primary key; another area's primary
// tag stays, as a regular one.
void makePrimary(x::Database& db, const std::string& name, const std::string& tag) {
  const auto t = db.catalogue().table(name);
  if (t->primaryKey && x::sameFieldName(*t->primaryKey, tag)) return;
  if (t->primaryKey) {
    std::optional<x::TagDef> other;
    {
      x::Member m = db.openTable(name, true);
      for (const auto& info : m.index->tags())
        if (x::sameFieldName(info.name, *t->primaryKey)) other = x::TagDef{*t->primaryKey, info.expression, info.filter};
    }
    db.removePrimaryKey(name);
    if (other) db.addTag(name, *other);
  }
  db.setPrimaryKey(name, tag);
}

// The table with the voucher's fields and tags as a send and a merge find
// its rows by; another area may hold the table already: the fields it lacks
// are added, a tag of the same name is replaced by the voucher's, and the
// voucher's first tag is the primary key. Rows are given in `fields` order.
void member(x::Database& db, const std::string& name, const std::string& fields,
            const std::vector<std::pair<std::string, std::string>>& tags, const std::vector<Row>& rows) {
  if (const auto held = db.catalogue().table(name))
    for (const auto& t : held->tags)
      for (const auto& [tag, key] : tags)
        if (x::sameFieldName(t.name, tag)) db.dropTag(name, t.name);
  upkeep::SchemaTable table{name, fields, {}};
  for (std::size_t i = 0; i < tags.size(); ++i) table.tags.push_back({tags[i].first, tags[i].second, i == 0});
  upkeep::addOrExtendSchemaTable(db, table);
  makePrimary(db, name, tags.front().first);
  std::vector<std::string> names;
  for (const x::FieldDef& f : longFields(fields)) names.push_back(f.name);
  std::vector<NamedRow> named;
  for (const Row& r : rows) {
    NamedRow n;
    for (std::size_t i = 0; i < r.size() && i < names.size(); ++i) n.emplace_back(names[i], r[i]);
    named.push_back(n);
  }
  fillNamed(db, name, named);
}

Row key(const char* exp, const char* fase = "C") { return {"2008", "000123", exp, "G", fase, "0001"}; }
Row with(Row r, const Row& more) {
  r.insert(r.end(), more.begin(), more.end());
  return r;
}
// A voucher's rows all in one state; the sent one carries its transmission.
struct Voucher {
  const char* exp;
  const char* state;
  const char* archivo;
};
constexpr Voucher kVouchers[] = {{"0000000001", "T", kSent},
                                 {"0000000002", "P", ""},
                                 {"0000000003", "A", "KVGTO0001230120080520090000V050000000000"},
                                 {"0000000004", "R", "KVGTO0001230120080521090000V050000000000"}};

}  // namespace

void makeDemoVoucherTables(x::Database& db) {
  // A send's file name with its extension is 45 characters.
  db.alterField("Control_Transmision", "archivo", x::makeField("ARCHIVO", 'C', 50));
  db.alterField("Control_Transmision", "arc_envio", x::makeField("ARC_ENVIO", 'C', 50));
  db.addField("Control_Transmision", x::makeField("SEC_AREA", 'C', 4));
  fillNamed(db, "Control_Transmision",
            {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"archivo", std::string(kSentFile) + ".XMQ"},
              {"ambiente", "01"}, {"modulo", "KV"}, {"submodulo", "GTO"}, {"fecha", "20080615"}, {"hora", "10:30:00"},
              {"estado_envio", "T"}, {"arc_envio", std::string(kSentFile) + ".XML"}, {"sec_area", "0001"}}});

  std::vector<Row> headers, phases, sequences, documents, goals;
  for (const Voucher& v : kVouchers) {
    const std::string number(v.exp);
    headers.push_back({"2008", "000123", v.exp, "000456", "06", "CO", "LP", "01", "0001", v.state, v.archivo});
    phases.push_back(with(key(v.exp), {"6", "20100070970", "00", "1", "0", v.state, v.archivo}));
    sequences.push_back(with(key(v.exp), {"0001", "001", "F001-" + number.substr(6), "20080610", "S/.", "1200.00",
                                          "1200.00", "", "0", "", v.state, v.archivo}));
    documents.push_back(with(key(v.exp), {"0001", "001", "F001-" + number.substr(6), "20080610", "1200.00", v.state,
                                          v.archivo}));
    goals.push_back(with(key(v.exp), {"0001", "0001", "1200.00", "1200.00", "0", v.state, v.archivo}));
  }
  // The first voucher's second sequence went out with it.
  sequences.push_back(with(key("0000000001"), {"0002", "001", "F001-0002", "20080612", "S/.", "300.00", "300.00", "",
                                               "0", "", "T", kSent}));
  member(db, "Expediente",
         "ano_eje C(4), sec_ejec C(6), expediente C(10), sec_ejec2 C(6), mes_eje C(2), tipo_operacion C(2), "
         "modalidad_compra C(2), tipo_proceso C(2), sec_area C(4), estado_envio C(1), archivo C(40)",
         {{"expediente", "ANO_EJE+SEC_EJEC+EXPEDIENTE"}}, headers);
  member(db, "Expediente_Fase",
         std::string(kKey) + ", tipo_id C(1), ruc C(11), origen C(2), fuente_financ C(2), tipo_recurso C(1), "
                             "estado_envio C(1), archivo C(40)",
         {{"exp_fase", kTagPhase}}, phases);
  member(db, "Expediente_Secuencia",
         std::string(kKey) + ", correlativo C(4), cod_doc C(3), num_doc C(20), fecha_doc D, moneda C(4), "
                             "monto N(15,2), monto_nacional N(15,2), cod_mensa C(4), flg_interfase C(1), "
                             "fecha_autorizacion D, estado_envio C(1), archivo C(40)",
         {{"exp_sec", kTagSequence}}, sequences);
  member(db, "Expediente_Documento",
         std::string(kKey) + ", correlativo C(4), cod_doc C(3), num_doc C(20), fecha_doc D, monto N(15,2), "
                             "estado_envio C(1), archivo C(40)",
         {{"exp_doc", std::string(kTagSequence) + "+COD_DOC+NUM_DOC"}}, documents);
  member(db, "Expediente_Meta",
         std::string(kKey) + ", correlativo C(4), sec_func C(4), monto N(15,2), monto_nacional N(15,2), "
                             "ind_proceso C(1), estado_envio C(1), archivo C(40)",
         {{"exp_meta", std::string(kTagSequence) + "+SEC_FUNC"}}, goals);
  // The delegated budget: the office's commitment rows and their running totals.
  const std::string delegated =
      "ano_eje C(4), sec_ejec C(6), sec_ejec2 C(6), expediente C(10), sec_func C(4), funcion C(2), programa C(3), "
      "origen C(2), fuente_financ C(2), categ_gasto C(1), grupo_gasto C(1), tipo_pago C(2), tipo_recurso C(1), "
      "tipo_compromiso C(2)";
  member(db, "Expediente_Encargo", delegated + ", monto N(15,2), estado_envio C(1), archivo C(40)",
         {{"exp_enc", "ANO_EJE+SEC_EJEC+EXPEDIENTE+SEC_EJEC2+SEC_FUNC"}}, {});
  member(db, "Acumulado_Encargo", delegated + ", monto_calendario N(15,2), monto_comprometido N(15,2)",
         {{"acumulado",
           "ANO_EJE+SEC_EJEC+SEC_EJEC2+EXPEDIENTE+SEC_FUNC+FUNCION+PROGRAMA+ORIGEN+FUENTE_FIN+CATEG_GAST+GRUPO_GAST+"
           "TIPO_PAGO+TIPO_RECUR+TIPO_COMPR"}},
         {{"2008", "000123", "000456", "0000000001", "0001", "03", "006", "00", "1", "5", "3", "01", "0", "11",
           "1000.00", "0.00"}});
}

void makeDemoVoucherFiles(const std::string& inst) {
  auto el = [](const char* name, const std::string& value) {
    return "<" + std::string(name) + ">" + value + "</" + name + ">";
  };
  auto keyed = [&](const char* record, const char* fase, const std::string& more) {
    return "   <" + std::string(record) + ">" + el("ano_eje", "2008") + el("sec_ejec", "000123") +
           el("expediente", "0000000001") + el("ciclo", "G") + el("fase", fase) + el("secuencia", "0001") + more +
           el("archivo", kSent) + "</" + record + ">\n";
  };
  std::string xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n<NewDataSet>\n";
  xml += "   <c_control_transmision>" + el("ano_eje", "2008") + el("sec_ejec", "000123") + el("archivo", kSent) +
         el("ambiente", "01") + el("modulo", "KV") + el("submodulo", "GTO") + el("tipo_unidad", "M") +
         el("estado_envio", "0") + el("arc_envio", kResponse) + "</c_control_transmision>\n";
  xml += "   <c_expediente>" + el("ano_eje", "2008") + el("sec_ejec", "000123") + el("expediente", "0000000001") +
         el("estado_envio", "A") + el("archivo", kSent) + "</c_expediente>\n";
  xml += keyed("c_expediente_fase", "C", el("estado_envio", "A"));
  xml += keyed("c_expediente_secuencia", "C",
               el("correlativo", "0001") + el("cod_mensa", "0000") + el("fecha_autorizacion", "16/06/2008") +
                   el("estado_envio", "A"));
  xml += keyed("c_expediente_secuencia", "C", el("correlativo", "0002") + el("cod_mensa", "E101") +
                                                   el("estado_envio", "R"));
  xml += keyed("c_expediente_documento", "C",
               el("correlativo", "0001") + el("cod_doc", "001") + el("num_doc", "F001-0001") + el("estado_envio", "A"));
  xml += keyed("c_expediente_meta", "C", el("correlativo", "0001") + el("sec_func", "0001") + el("estado_envio", "A"));
  xml += "   <c_expediente_encargo>" + el("ano_eje", "2008") + el("sec_ejec", "000123") + el("sec_ejec2", "000456") +
         el("expediente", "0000000001") + el("sec_func", "0001") + el("funcion", "03") + el("programa", "006") +
         el("origen", "00") + el("fuente_financ", "1") + el("categ_gasto", "5") + el("grupo_gasto", "3") +
         el("tipo_pago", "01") + el("tipo_recurso", "0") + el("tipo_compromiso", "11") + el("monto", "250.00") +
         el("estado_envio", "A") + el("archivo", kSent) + "</c_expediente_encargo>\n";
  xml += "</NewDataSet>\n";
  // Kept out of the receive folder, which the master-data load sweeps.
  put(inst, std::string("Xml\\Respuesta\\") + kResponse, xml);
  // Where a send writes its file and its log.
  platform::makeFolders(at(inst, "Xml\\Send"));
  platform::makeFolders(at(inst, "Xml\\Receive"));
  platform::makeFolders(at(inst, "Correo"));
}

}  // namespace kova::wizard
