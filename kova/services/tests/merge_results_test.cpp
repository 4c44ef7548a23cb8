#include "kova/services/merge_results.h"

#include <gtest/gtest.h>

#include "kova/exchange/tests/master_load_fixture.h"
#include "kova/exchange/xml_reader_cursor.h"

namespace kova {
namespace {

using testing::fld;
using xbase::Value;
using Row = std::vector<std::pair<std::string, Value>>;

std::vector<xbase::FieldDef> sequenceFields() {
  return {fld("ano_eje", 'C', 4),      fld("sec_ejec", 'C', 6),       fld("expediente", 'C', 10),
          fld("secuencia", 'C', 4),    fld("estado_envio", 'C', 1),   fld("cod_mensa", 'C', 4),
          fld("flg_interfase", 'C', 1), fld("fecha_autorizacion", 'D'), fld("monto", 'N', 15, 2),
          fld("archivo", 'C', 40)};
}

struct MergeTest : ::testing::Test {
  testing::TempFolder dir;
  ui::ScriptedUi boxes;
  XbaseEngine engine;
  Session s{platform::WorkingFolder(dir.str()), boxes, testing::fixedNow};
  const std::string file = "RESPUESTA_0001.XML";

  void SetUp() override {
    auto tables = testing::standardTables();
    tables.push_back({"Expediente_Secuencia", sequenceFields(), {{"exp_sec", "ano_eje+sec_ejec+expediente+secuencia", true}}});
    testing::buildInstallation(dir.path, tables);
    s.setEngine(&engine);
    s.setTransactions(&engine);
    varmain(s);
    s.globals.gcrutacli = dir.str() + "/";
    s.globals.gctipo_unidad = std::string("E");
    s.settings.exclusiveByDefault = false;
    inicia(s, "01");
    s.exchange->wcmodulo = "KV";
    s.exchange->wclogerror = "KV_TEST.LOG";
    s.exchange->oCollectionTable = {"Control_Transmision", "Expediente_Secuencia"};
    abre_tablas(s, "");
    std::vector<xbase::FieldDef> fields = sequenceFields();
    makeWorkCursor(s, "c_Expediente_Secuencia", fields);
  }

  std::uint32_t put(const std::string& table, const Row& values) {
    XbaseEngine::WorkArea& a = *engine.area(table);
    const auto names = systemFieldNames(s, table);
    xbase::RecordBuffer rec = a.table->blankRecord();
    for (const auto& [name, v] : values) a.table->setValue(rec, systemField(names, *a.table, name), v);
    const std::uint32_t r = a.table->appendRecord(rec);
    if (a.indexes) a.indexes->refresh();
    return r;
  }
  static Value str(const std::string& t) { return Value::string(t); }
  void transmission(const std::string& name) {
    put("Control_Transmision", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"archivo", str(name)},
                                {"modulo", str("KV")}, {"submodulo", str("GTO")}, {"estado_envio", str("0")},
                                {"arc_envio", str(file)}});
  }
  void local(const char* exp, const char* sec, const char* state) {
    put("Expediente_Secuencia", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"expediente", str(exp)},
                                 {"secuencia", str(sec)}, {"estado_envio", str(state)}, {"flg_interfase", str("0")},
                                 {"fecha_autorizacion", Value::date(xbase::Date::fromYmd(2007, 5, 1))},
                                 {"monto", Value::number(100, 2)}});
  }
  void received(const std::string& name, const char* exp, const char* sec, const char* state, std::int64_t cents = 100) {
    put("c_Expediente_Secuencia", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"expediente", str(exp)},
                                   {"secuencia", str(sec)}, {"estado_envio", str(state)}, {"cod_mensa", str("M1")},
                                   {"flg_interfase", str("0")},
                                   {"fecha_autorizacion", Value::date(xbase::Date::fromYmd(2007, 6, 1))},
                                   {"monto", Value::number(cents, 2)}, {"archivo", str(name)}});
  }
  std::vector<std::string> texts(const std::string& table, std::initializer_list<const char*> fields) {
    std::vector<std::string> out;
    XbaseEngine::WorkArea& a = *engine.area(table);
    a.table->refresh();
    const auto names = systemFieldNames(s, table);
    for (std::uint32_t r = 1; r <= a.table->recordCount(); ++r) {
      const auto rec = a.table->readRecord(r);
      if (rec.deleted()) continue;
      std::string line;
      for (const char* f : fields) {
        const Value v = a.table->getValue(rec, systemField(names, *a.table, f));
        std::string t = v.kind() == Value::Kind::String ? v.asString() : v.debugString();
        while (!t.empty() && t.back() == ' ') t.pop_back();
        line += (line.empty() ? "" : "|") + t;
      }
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(MergeTest, VerdictsMoveTheLocalRowsAndTheTransmissionIsProcessedOnce) {
  transmission("T1");
  local("0000000001", "0001", "T");
  local("0000000001", "0002", "T");
  local("0000000001", "0003", "A");
  local("0000000001", "0004", "A");
  local("0000000001", "0005", "T");
  received("T1", "0000000001", "0001", "A", 999);
  received("T1", "0000000001", "0002", "R");
  received("T1", "0000000001", "0003", "Z");
  received("T1", "0000000001", "0004", "R");  // approved here: a non-municipal unit keeps it
  received("T1", "0000000001", "0005", "X");  // no such verdict: nothing
  received("T1", "0000000009", "0001", "A");  // no local row: nothing inserted
  received("T9", "0000000001", "0002", "A");  // another transmission, not in the file
  EXPECT_EQ(dbc_loadxml_kv(s, "respuesta_0001.xml"), 0);
  EXPECT_EQ(texts("Expediente_Secuencia", {"secuencia", "estado_envio", "monto", "cod_mensa", "flg_interfase", "fecha_autorizacion"}),
            (std::vector<std::string>{"0001|A|9.99|M1|1|2007-06-01", "0002|R|1.00|M1|1|{}", "0003|R|1.00|M1|1|{}",
                                      "0004|A|1.00||0|2007-05-01", "0005|T|1.00||0|2007-05-01"}));
  EXPECT_EQ(texts("Control_Transmision", {"archivo", "estado_envio", "arc_envio"}),
            (std::vector<std::string>{"T1|1|RESPUESTA_0001.XMQ"}));
  EXPECT_EQ(engine.transaction().level(), 0);
  // Replayed: the transmission is processed, nothing more changes.
  EXPECT_EQ(dbc_loadxml_kv(s, file), 0);
  EXPECT_EQ(texts("Expediente_Secuencia", {"estado_envio"}), (std::vector<std::string>{"A", "R", "R", "A", "T"}));
}

TEST_F(MergeTest, ATransmissionWithARecordInUseChangesNothingAndTheNextIsStillMerged) {
  transmission("T1");
  transmission("T2");
  local("0000000001", "0001", "T");
  local("0000000002", "0001", "T");
  received("T1", "0000000001", "0001", "A");
  received("T2", "0000000002", "0001", "A");
  XbaseEngine other;  // another station holds the first voucher's row
  other.openDatabase((dir.path / "DATA" / "kova.dbc").string(), false);
  other.use({"Expediente_Secuencia", false, "Expediente_Secuencia", false});
  other.area("Expediente_Secuencia")->locks->lockRecord(1);
  boxes.answer(platform::BoxResult::Ok);
  boxes.answer(platform::BoxResult::Ok);
  EXPECT_EQ(dbc_loadxml_kv(s, file), 2);
  EXPECT_NE(boxes.boxes().front().text.find("El Registro est\xc3\xb3 en Uso - Tabla Expediente_Secuencia"), std::string::npos)
      << boxes.boxes().front().text;
  EXPECT_EQ(texts("Expediente_Secuencia", {"estado_envio"}), (std::vector<std::string>{"T", "A"}));
  EXPECT_EQ(texts("Control_Transmision", {"archivo", "estado_envio"}), (std::vector<std::string>{"T1|0", "T2|1"}));
  std::ifstream in(dir.path / "Correo" / "KV_TEST.LOG", std::ios::binary);
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("ERROR AL GRABAR EL ARCHIVO : T1 en la Tabla : Expediente_Secuencia\r\n\r\n"), std::string::npos);
  EXPECT_EQ(log.str().find("[  Fecha : ]"), std::string::npos);
}

}  // namespace
}  // namespace kova
