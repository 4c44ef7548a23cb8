/*
 * Loads an exchange XML file into typed rows of work cursors. The loader groups the record
 * elements under the root by name, matches the groups with the members of a table set and passes
 * each match to the plain or the structured reader, with a ReadContext carrying the current
 * member's names. The plain reader takes its cursor's fields from the target table, the structured
 * one from the group's first record; both convert texts by the same type and zero-fill rules.
 * After a plain file, the control rows just read are merged into Control_Transmision, so that
 * merge has to run last.
 */
#include "kova/exchange/xml_reader.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <unordered_map>
#include <utility>

#include "kova/runtime/error_guard.h"
#include "kova/runtime/error_report.h"
#include "kova/exchange/exchange_log.h"
#include "kova/exchange/exchange_names.h"
#include "kova/exchange/exchange_values.h"
#include "kova/runtime/kova_error.h"
#include "kova/exchange/master_load_rows.h"
#include "kova/runtime/session.h"
#include "kova/runtime/table_access.h"
#include "kova/exchange/xml_reader_cursor.h"
#include "platform/xml.h"
#include "xbase/codepage_mark.h"
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova {

namespace {

using platform::XmlNode;

// Used beyond field names: table, cursor and file names are compared here by the same rule.
bool equalNoCase(std::string_view a, std::string_view b) { return xbase::sameFieldName(a, b); }

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalNoCase(s.substr(0, prefix.size()), prefix);
}

// Character fields whose texts are left-filled with zeros to the field's width.
constexpr std::string_view kZeroFilled[] = {
    "SEC_EJEC", "SEC_EJEC2", "EXPEDIENTE", "SECUENCIA", "CORRELATIVO", "SEC_FUNC", "RENDICION",
    "SECUENCIA_NOTA", "RUC", "SEC_MODI", "MES_CTB", "SEC_NOTA", "SEC_AMPLIACION", "SEC_DOC", "SEC_FLEXIBLE",
    "MES_EJE", "COD_ERROR", "COD_MENSA", "SEC_AREA", "CLASIFICADOR", "GRUPO", "SEC_META",
    "SEC_COMPONENTE_EJEC", "SEC_COMPONENTE", "SEC_ACT_PROY", "SEC_FINALIDAD", "UNIDAD_MEDIDA",
    "UNIDAD_MEDIDA_INICIAL", "SEC_AREA_OLD", "SEC_AREA_NEW", "MES", "BANCO", "CTA_CTE", "MES_PROCESO",
    "TIPO_PRESUPUESTO_SP", "TIPO_PRESUPUESTO_GL", "GRUPO_BIEN", "CLASE_BIEN", "FAMILIA_BIEN", "ITEM_BIEN",
    "CATEGORIA_BIEN", "TIPO_MODIFICACION", "SEC_PERSONAL", "PROCESO", "SEC_PROCESO", "SEC_CONVOCATORIA",
    "SEC_ITEM", "SEC_DETALLE", "CORR_ITEM", "SEC_SITUACION", "SEC_FILE", "SEC_MODIFICACION", "ORGANISMO",
    "PROYECTO", "FONDO", "SEC_PROYECTO", "PROYECTO_SNIP", "TIPO_PRESUPUESTO", "ETAPA_PRESUPUESTAL",
    "SEC_CREDITO", "SEC_TRAMO", "SEC_SERVICIO", "SEC_DESMBOLSO", "SEC_CALENDARIO", "SEC_PAGO", "SEC_TASA",
    "TIPO_CALENDARIO", "SEC_TRAMO_DESEMBOLSO", "FORMA_PAGO", "COMISION", "CONDICION_LABORAL",
    "SITUACION_LABORAL", "REGIMEN_PENSIONARIO", "REGIMEN_LABORAL", "GRUPO_OCUPACIONAL",
    "CATEGORIA_OCUPACIONAL", "CODIGO_RIESGO", "AFP", "GRUPO_PEA", "ORDEN", "VALIDA_MCPP", "SEC_VALIDA_MCPP",
    "TIPO_DOCUMENTO", "TIPO_DOCUMENTO_TITULAR", "TIPO_BENEFICIARIO", "TIPO_MONTO", "ID_PROCESO", "ID_CONTRATO",
    "SEC_CABECERA", "SEC_OBJETIVO", "SEC_INDICADOR", "GRUPO_GASTO_SOCIAL", "CLASE_GASTO_SOCIAL",
    "PRIORIDAD_GASTO_SOCIAL", "ESTRATEGIA_NACIONAL", "SEC_ACUMULADO"};

// Filled with zeros only when the text is not empty.
constexpr std::string_view kZeroFilledWhenGiven[] = {"CONDICION_LABORAL_OLD", "SITUACION_LABORAL_OLD",
                                                     "REGIMEN_LABORAL_OLD", "TIPO_DOCUMENTO_OLD",
                                                     "MOTIVO_INACTIVACION"};

// Fields stored as read for some target tables.
struct Unfilled {
  std::string_view field;
  std::string_view table;
};
// Entries must be in upper case, because fillRule upper-cases its arguments and then compares
// exactly. A field listed here is also in kZeroFilled; the pair takes it out for that one table.
constexpr Unfilled kUnfilled[] = {
    {"COD_ERROR", "PLANILLA"},
    {"PROCESO", "TMP_ANEXO_CONTINGENCIA"},
    {"ORDEN", "USERS_OPCION"},
    {"GRUPO", "MAESTRO_ANEXO_CAB"},
    {"GRUPO", "MAESTRO_ANEXO_DET"},
    {"SECUENCIA", "MAESTRO_ANEXO_DET"},
    {"GRUPO", "TMP_ANEXO_FINANCIERO_DET"},  {"SECUENCIA", "TMP_ANEXO_FINANCIERO_DET"},
    {"GRUPO", "TMP_AF11"},                  {"SECUENCIA", "TMP_AF11"},
    {"GRUPO", "TMP_AF10_CAB"},              {"SECUENCIA", "TMP_AF10_CAB"},
    {"GRUPO", "TMP_AF10_DET"},              {"SECUENCIA", "TMP_AF10_DET"},
    {"GRUPO", "FOA_MOVIMIENTO_PENSIONISTA"}, {"SECUENCIA", "FOA_MOVIMIENTO_PENSIONISTA"},
};

// The comparison is exact, so the caller passes a name already in upper case.
template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view name) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// How a character field's text is filled to its width, by target table and field.
enum class Fill { AsRead, ZeroFilled, ZeroFilledWhenGiven, ProjectSnip };

// The first rule that matches wins, so the exceptions come before the general lists. GRUPO gives
// AsRead for TMP_AF11 but ZeroFilled for a table that kUnfilled does not pair with it.
Fill fillRule(std::string_view target_table, std::string_view field_name) {
  const std::string name = text::upperAscii(field_name);
  const std::string table = text::upperAscii(target_table);
  for (const Unfilled& u : kUnfilled)
    if (u.field == name && u.table == table) return Fill::AsRead;
  // PROYECTO_SNIP is in kZeroFilled too, so this test has to come first; for other tables the
  // field is simply zero-filled.
  if (name == "PROYECTO_SNIP" && table == "TMP_ACT_PROY") return Fill::ProjectSnip;
  if (listed(kZeroFilled, name)) return Fill::ZeroFilled;
  if (listed(kZeroFilledWhenGiven, name)) return Fill::ZeroFilledWhenGiven;
  return Fill::AsRead;
}

// The text a character field stores for the value (in the table's code
// page) by its fill rule: the value itself or a part of it, or a filled
// text built in `room`.
std::string_view filledText(Fill rule, std::string_view value, std::size_t width, std::string_view sec_act_proy,
                            std::string& room) {
  // An empty value under ZeroFilled becomes nothing but zeros, "0000" at width 4, while
  // ZeroFilledWhenGiven leaves it empty.
  bool fill = false;
  switch (rule) {
    case Fill::AsRead: return value;
    case Fill::ZeroFilled: fill = true; break;
    case Fill::ZeroFilledWhenGiven: fill = !value.empty(); break;
    case Fill::ProjectSnip:
      // A row whose SEC_ACT_PROY begins with 1 gets an empty text here whatever the file says;
      // other rows, including those where it is still empty, are zero-filled.
      if (sec_act_proy.starts_with("1")) return {};
      fill = true;
      break;
  }
  if (!fill) return value;
  // A text too long for the field keeps its beginning: "12345" at width 4 gives "1234". Only
  // filled fields are cut here; AsRead returns the text at its full length.
  if (value.size() >= width) return value.substr(0, width);
  // Width 6 and value "123" put "000" in room, then "000123". The result is a view of room, so the
  // caller must keep room alive and unchanged until the text is stored.
  room.assign(width - value.size(), '0');
  room.append(value);
  return room;
}

// makeField sees only the placeholder X and the real name is set afterwards, so a long name such
// as FECHA_INACTIVACION does not pass through it.
xbase::FieldDef def(const char* name, char type, int width = 0) {
  xbase::FieldDef f = xbase::makeField("X", type, width);
  f.name = text::upperAscii(name);
  return f;
}

// The extra fields of the work cursors of plain files.
struct Extras {
  std::string_view cursor;
  std::vector<xbase::FieldDef> fields;
};
// Built once, on first use. crea_cursor_entry adds these fields after those named by the file and
// passes over one that is already present, so the target table's definition wins.
const std::vector<Extras>& extraFields() {
  static const std::vector<Extras> kExtras = {
      {"c_Rendicion_Detalle_Tmp", {def("fecha_doc", 'D'), def("cod_doc", 'C', 3)}},
      {"c_Pp_Formulacion_Gastos",
       {def("funcion", 'C', 2), def("programa", 'C', 3), def("sub_programa", 'C', 4), def("act_proy", 'C', 7)}},
      {"c_Padron_Persona_Log", {def("fecha_inactivacion", 'D')}},
      {"c_Personal_Titular_Det_Log", {def("fecha_inactivacion", 'D')}},
      {"c_Personal_Beneficiario_Log", {def("fecha_inactivacion", 'D')}},
      {"c_Tipo_Monto", {def("sec_ejec", 'C', 6)}},
      {"c_Tmp_Componente_Ejec",
       {def("act_proy", 'C', 7), def("componente", 'C', 7), def("sec_act_proy", 'C', 7),
        def("sec_componente", 'C', 7), def("sec_componente_ejec", 'C', 4), def("estado_envio", 'C', 1)}},
      {"c_Finalidad_GURT", {def("sec_finalidad", 'C', 5), def("estado_envio", 'C', 1)}},
      {"c_Cadena_Funcional_Programatica",
       {def("act_proy", 'C', 7), def("componente", 'C', 7), def("estado_envio", 'C', 1)}},
      {"c_Control_Transmision", {def("tipo_unidad", 'C', 1)}},
      {"c_Pp_Formulacion_Pliego_Cab", {def("fuente_financ_agregada", 'C', 1)}},
  };
  return kExtras;
}

bool hasFieldNamed(const std::vector<xbase::FieldDef>& fields, std::string_view name) {
  return std::any_of(fields.begin(), fields.end(), [&](const xbase::FieldDef& f) { return equalNoCase(f.name, name); });
}

// Where the reader writes its log entries.
std::string logPath(Session& s) {
  // The exchange context's folder and log name come first. No separator is put between them, so
  // wcpathcor has to end with its own. Without a folder the log goes to CORREO under the reader's
  // default name.
  if (s.exchange && !s.exchange->wcpathcor.empty()) {
    const std::string name =
        s.exchange->wclogerror.empty() ? exchange::readerLogName(s.globals, s.now()) : s.exchange->wclogerror;
    return s.resolve(s.exchange->wcpathcor + name);
  }
  return s.resolve("CORREO\\" + exchange::readerLogName(s.globals, s.now()));
}

// An undeclared global reads as empty text, so get() is called only on a declared one.
std::string globalText(const Global<std::string>& g) { return g.declared() ? g.get() : std::string(); }


// The text between the first and the last double quote; the text itself
// when it holds fewer than two.
std::string literalText(std::string_view text) {
  // Quotes between the outer two are kept: "a"b" gives a"b. With a single quote, first and last
  // are the same position and the text comes back unchanged.
  const auto first = text.find('"');
  const auto last = text.rfind('"');
  if (first == std::string_view::npos || last == first) return std::string(text);
  return std::string(text.substr(first + 1, last - first - 1));
}

// The limit of three digits keeps values at 999 or below, so the std::stoi calls in structureField
// can neither overflow nor fail.
bool allDigits(std::string_view s) {
  return !s.empty() && s.size() <= 3 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One field of a structure record, or nullopt when it describes none that
// can be built (a name that is no identifier, an unknown type letter, a
// width or precision that is no number).
std::optional<xbase::FieldDef> structureField(const XmlNode& child, bool element) {
  const std::string name = child.name();
  if (!isPlainIdentifier(name) || name.size() > 128) return std::nullopt;
  // The attribute form keeps a property in an attribute of the field's element; the element form
  // keeps it in a child element whose text is a quoted literal.
  auto property = [&](const char* p) -> std::optional<std::string> {
    if (!element) return child.attribute(p);
    XmlNode n = child.child(p);
    if (!n) return std::nullopt;
    return literalText(n.text());
  };
  const auto type = property("type");
  // The length is tested before the first character is taken, so an empty type never reaches the
  // index.
  if (!type || type->size() != 1 || std::string_view("CNFIBDTL").find(text::upperAscii(*type)[0]) == std::string_view::npos)
    return std::nullopt;
  const auto width = property("width");
  const auto precision = property("precision");
  if ((width && !allDigits(*width)) || (precision && !allDigits(*precision))) return std::nullopt;
  try {
    // A missing width or precision is passed on as 0. As in def, the real name is set after the
    // field is built.
    xbase::FieldDef f = xbase::makeField("X", (*type)[0], width ? std::stoi(*width) : 0,
                                         precision ? std::stoi(*precision) : 0);
    f.name = text::upperAscii(name);
    return f;
  } catch (const xbase::XbaseError&) {
    // A combination of type and sizes that the engine refuses drops this field alone;
    // readStructured goes on with the next one.
    return std::nullopt;
  }
}

// Field indexes of a cursor by upper-case name.
class FieldLookup {
 public:
  // System fields are left out, so a name in a file cannot reach one. If a name occurred twice,
  // emplace would keep the first index.
  explicit FieldLookup(const xbase::Table& t) {
    for (int i = 0; i < t.fieldCount(); ++i)
      if (!t.field(i).system) byName_.emplace(t.field(i).name, i);
  }
  // Returns -1 for a name the cursor lacks, which the readers take as a value to pass over.
  int operator()(std::string_view name) const {
    auto it = byName_.find(text::upperAscii(name));
    return it == byName_.end() ? -1 : it->second;
  }

 private:
  std::unordered_map<std::string, int> byName_;
};

// Lives for one load. The session, fileName and element stay fixed, while dom_loadxml sets member,
// target, cursor and rejected anew before it calls a reader.
struct ReadContext {
  Session& s;
  std::string member, target, cursor, fileName;
  bool element;
  std::vector<exchange::RejectedValue>* rejected = nullptr;  // the member's, in file order
};

// Passes over a name the cursor lacks. sec_act_proy is a field index, or a negative number for
// none; when given, its text is read from the row as filled so far. Errors from the conversion
// pass to the caller.
void storeField(ReadContext& rc, xbase::Table& c, const FieldLookup& lookup, xbase::RecordBuffer& rec,
                int sec_act_proy, std::string_view name, std::string_view text) {
  const int i = lookup(name);
  if (i < 0) return;
  std::string sec;
  if (sec_act_proy >= 0) {
    const xbase::Value v = c.getValue(rec, sec_act_proy);
    if (v.kind() == xbase::Value::Kind::String) sec = v.asString();
  }
  c.setValue(rec, i, obtienetexto(rc.target, c.field(i), text, c.codepageMark(), sec));
}

// The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass the
// test.
bool allAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Stores the texts of a plain file's records into one work cursor's record
// buffer, as obtienetexto reads them: the fields' fill rules found once, a
// character text copied straight into the record.
class CursorFiller {
 public:
  // Keeps references to both arguments, so they must outlive the filler, and rc.target must
  // already be the current member's. Rules are worked out for system fields too, so that rules_
  // can be indexed by field number.
  CursorFiller(const ReadContext& rc, xbase::Table& c) : rc_(rc), c_(c), lookup_(c) {
    for (int i = 0; i < c.fieldCount(); ++i) rules_.push_back(fillRule(rc.target, c.field(i).name));
    sec_ = equalNoCase(rc.target, "TMP_ACT_PROY") ? lookup_("SEC_ACT_PROY") : -1;
  }

  // The field the attribute at `position` of a record names, -1 for none.
  // Records of one table name their attributes alike: the name at each
  // position is looked up once while it stays the same.
  int fieldAt(std::size_t position, std::string_view name) {
    // New positions start as kUnseen, which differs from the -1 of an unknown name, so a failed
    // lookup is remembered as well.
    if (position >= seen_.size()) seen_.resize(position + 1, {std::string(), kUnseen});
    auto& [last, field] = seen_[position];
    // A record that leaves out an attribute shifts the following ones: if position 0 held ANO_EJE
    // and now holds SEC_EJEC, the stored name differs and the lookup runs again.
    if (field == kUnseen || last != name) {
      last.assign(name);
      field = lookup_(name);
    }
    return field;
  }

  // Takes an index from fieldAt that is not negative. A value the field cannot hold raises
  // XbaseError, which readPlain catches.
  void store(xbase::RecordBuffer& rec, int i, std::string_view text) {
    const xbase::FieldDef& f = c_.field(i);
    std::string sec;
    // Reads SEC_ACT_PROY from the record being filled, so it affects PROYECTO_SNIP only when it
    // comes earlier in the same XML record.
    if (rules_[static_cast<std::size_t>(i)] == Fill::ProjectSnip && sec_ >= 0) {
      const xbase::Value v = c_.getValue(rec, sec_);
      if (v.kind() == xbase::Value::Kind::String) sec = v.asString();
    }
    // Only fixed-width character fields take the direct path below; Varchar and Memo go through
    // obtienetexto like numbers and dates.
    if (f.type != xbase::FieldType::Character) {
      c_.setValue(rec, i, obtienetexto(rc_.target, f, text, c_.codepageMark(), sec));
      return;
    }
    // ASCII is the same in every code page a table is written in.
    std::string_view bytes = text;
    // The encoded bytes are kept in encoded_ because bytes is only a view; a temporary string
    // would be gone before setString runs.
    if (!allAscii(text)) bytes = encoded_ = xbase::encodeText(text, c_.codepageMark());
    c_.setString(rec, i,
                 filledText(rules_[static_cast<std::size_t>(i)], bytes, static_cast<std::size_t>(f.width), sec, room_));
  }

 private:
  static constexpr int kUnseen = -2;
  const ReadContext& rc_;
  xbase::Table& c_;
  FieldLookup lookup_;
  std::vector<Fill> rules_;
  int sec_ = -1;
  std::vector<std::pair<std::string, int>> seen_;
  // Buffers behind the views used in store. As members they keep their storage from one text to
  // the next, and their content holds only until the next call.
  std::string encoded_, room_;
};

// A character field with nothing but blanks.
bool blankField(const xbase::Table& c, const xbase::RecordBuffer& rec, int i) {
  const xbase::FieldDef& f = c.field(i);
  // A field that has a null bit is read through getValue. For others the record's bytes are tested
  // in place, which avoids building a string for each row.
  if (f.nullBit >= 0) return text::rtrim(c.getValue(rec, i).asString()).empty();
  const std::uint8_t* p = rec.data() + f.offset;
  return std::all_of(p, p + f.width, [](std::uint8_t b) { return b == ' '; });
}

// May run several times for one member, once for each part of a long file that holds its records.
// The first run creates the cursor and later runs append to it. Handles in records are spent
// afterwards, since each record is removed from parent.
void readPlain(ReadContext& rc, const std::vector<XmlNode>& records, XmlNode parent) {
  XbaseEngine& e = tableEngine(rc.s);
  // When the cursor has to be made, its fields come from the first record alone. A name that
  // appears only in later records, and is not among the cursor's added fields, is passed over by
  // fieldAt.
  if (!e.area(rc.cursor)) {
    XbaseEngine::WorkArea* target = e.area(rc.target);
    if (!target) return;  // nothing defines the fields of this member's records
    std::vector<std::string> names;
    const std::vector<std::string> known = systemFieldNames(rc.s, rc.target);
    // Keeps the order of first appearance and drops names the target lacks as well as repeats.
    auto take = [&](const std::string& n) {
      if (systemField(known, *target->table, n) >= 0 &&
          std::none_of(names.begin(), names.end(), [&](const std::string& m) { return equalNoCase(m, n); }))
        names.push_back(n);
    };
    if (rc.element)
      for (const XmlNode& f : records.front().childElements()) take(f.name());
    else
      for (const auto& a : records.front().attributes()) take(a.name);
    crea_cursor_entry(rc.s, names, rc.target, rc.cursor);
  }
  xbase::Table& c = *openArea(rc.s, rc.cursor).table;
  CursorFiller filler(rc, c);
  const FieldLookup lookup(c);
  const int archivo = lookup("ARCHIVO"), arc_envio = lookup("ARC_ENVIO");
  const bool archivoText = archivo >= 0 && c.field(archivo).type == xbase::FieldType::Character;
  // The transmission name derived from the file name stands in for rows that give no ARCHIVO of
  // their own.
  const std::string transmission = exchange::transmissionName(rc.fileName);
  const xbase::RecordBuffer blank = c.blankRecord();
  xbase::RecordBuffer rec;
  std::vector<platform::XmlAttributeView> attributes;
  for (const XmlNode& record : records) {
    // Starts from a blank row each time; otherwise a value missing from this record would keep the
    // previous record's content.
    rec = blank;
    // A value its field cannot hold leaves the row out, and with it its
    // transmission; the rest of the file is read as usual.
    std::optional<exchange::RejectedValue> rejected;
    auto store = [&](std::size_t position, std::string_view name, std::string_view value) {
      const int i = filler.fieldAt(position, name);
      if (i < 0) return;
      try {
        filler.store(rec, i, value);
      } catch (const xbase::XbaseError& err) {
        // Only the row's first failure is kept. The loop still stores the remaining values,
        // because ARCHIVO may come after the failing one and is needed to name the transmission.
        if (rejected) return;
        // The empty second member is the transmission, filled in below once the whole record has
        // been read.
        rejected = exchange::RejectedValue{rc.fileName, {}, rc.target, std::string(name), std::string(value),
                                           static_cast<int>(err.code()), err.what()};
      }
    };
    if (rc.element) {
      std::size_t position = 0;
      for (const XmlNode& f : record.childElements()) store(position++, f.nameView(), f.text());
    } else {
      // These views point into the record's part of the tree, so they must be used up before the
      // record is removed.
      record.attributeViews(attributes);
      for (std::size_t k = 0; k < attributes.size(); ++k) store(k, attributes[k].name, attributes[k].value);
    }
    // The record is read: its part of the tree goes.
    parent.removeChild(record);
    // Comes before the test for a rejected row, so that such a row is also listed under a
    // transmission when its ARCHIVO is blank.
    if (archivoText && blankField(c, rec, archivo)) c.setString(rec, archivo, transmission);
    if (rejected) {
      rejected->transmission = archivo >= 0 ? text::rtrim(c.getValue(rec, archivo).asString()) : transmission;
      rc.rejected->push_back(std::move(*rejected));
      continue;
    }
    // Gives a name that differs from the file's only in case the file's exact spelling.
    // dbc_loadxml compares arc_envio exactly and would otherwise pass over the row.
    if (arc_envio >= 0 && c.field(arc_envio).type == xbase::FieldType::Character &&
        equalNoCase(text::rtrim(c.getValue(rec, arc_envio).asString()), rc.fileName))
      c.setValue(rec, arc_envio, xbase::Value::string(rc.fileName));
    c.appendRecord(rec);
  }
}

// The first record describes the fields and the rest are rows, so records must not be empty.
// Conversion errors are not caught here, as they are in readPlain: they end the load.
void readStructured(ReadContext& rc, const std::vector<XmlNode>& records) {
  XbaseEngine& e = tableEngine(rc.s);
  const std::vector<XmlNode> structure = records.front().childElements();
  if (!e.area(rc.cursor)) {
    std::vector<xbase::FieldDef> fields;
    // Children that describe no usable field are passed over, and of two with the same name the
    // first one counts.
    for (const XmlNode& child : structure)
      if (auto f = structureField(child, rc.element); f && !hasFieldNamed(fields, f->name)) fields.push_back(*f);
    // With no usable field there is no cursor to fill, and the member's rows are passed over.
    if (fields.empty()) return;
    makeWorkCursor(rc.s, rc.cursor, fields);
  }
  xbase::Table& c = *openArea(rc.s, rc.cursor).table;
  const FieldLookup lookup(c);
  for (std::size_t r = 1; r < records.size(); ++r) {
    xbase::RecordBuffer rec = c.blankRecord();
    const std::vector<XmlNode> children = records[r].childElements();
    // Reads at most as many children as the structure record has: with 3 described and 5 given,
    // the last 2 are ignored. Within that limit values are matched by name, not by position.
    const std::size_t n = std::min(children.size(), structure.size());
    for (std::size_t i = 0; i < n; ++i) {
      std::string text;
      if (rc.element)
        text = literalText(children[i].child("value").text());
      else
        text = children[i].attribute("value").value_or("");
      storeField(rc, c, lookup, rec, -1, children[i].name(), text);
    }
    c.appendRecord(rec);
  }
}

void reportInvalidFile(Session& s, const std::string& path) {
  // An unreadable file does not raise an error: it is counted, shown in a box, logged, and
  // dom_loadxml then returns false.
  s.countFailureGoneOn();
  s.ui().messageBox(invalidFileBlock(path, "\n"), std::string(kErrorBoxTitle), platform::BoxIcon::Exclamation,
                    platform::BoxButtons::Ok);
  exchange::registralog(invalidFileBlock(path), logPath(s));
}

// `a = b` of the platform: a begins with b (trailing blanks of a ignored).
bool prefixEquals(std::string_view a, std::string_view b) {
  while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
  while (!b.empty() && b.back() == ' ') b.remove_suffix(1);
  // "AB" begins with "A", but "A" does not begin with "AB". An empty b matches every a, so in
  // dbc_loadxml an empty or undeclared unit type accepts all rows.
  return a.substr(0, std::min(a.size(), b.size())) == b && a.size() >= b.size();
}

// Does nothing when the cursor lacks the field. The bytes must already be in the cursor's code
// page, as nothing is converted here.
void setCursorText(xbase::Table& c, xbase::RecordBuffer& rec, std::string_view field, std::string_view bytes) {
  const int i = c.fieldIndex(field);
  if (i >= 0) c.setValue(rec, i, xbase::Value::string(std::string(bytes)));
}

// Gives empty text for a missing field or a value that is no string. Trailing blanks are cut, so
// callers can compare with unpadded literals.
std::string cursorText(const xbase::Table& c, const xbase::RecordBuffer& rec, std::string_view field) {
  const int i = c.fieldIndex(field);
  if (i < 0) return {};
  const xbase::Value v = c.getValue(rec, i);
  return v.kind() == xbase::Value::Kind::String ? text::rtrim(v.asString()) : std::string();
}

}  // namespace

std::string incomingFileName(const std::string& native_path) {
  std::size_t slash = native_path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? native_path : native_path.substr(slash + 1);
  // Keeps the end of a long name: one of 50 characters loses its first 6.
  return name.size() > 44 ? name.substr(name.size() - 44) : name;
}

// Builds the whole tree and drops it on return. A load can stop early, so both the status and the
// completed flag have to hold.
bool verifica_xml(const std::string& native_path) {
  platform::XmlDocument doc;
  const auto r = doc.load(native_path);
  return r.ok() && r.completed;
}

xbase::Value obtienetexto(std::string_view target_table, const xbase::FieldDef& field, std::string_view text,
                          std::uint8_t codepage_mark, std::string_view sec_act_proy) {
  using T = xbase::FieldType;
  switch (field.type) {
    case T::Character:
    case T::Varchar: {
      // Encoding comes before filling, so the width is measured in bytes of the table's code page
      // and not in UTF-8 bytes.
      const std::string value = xbase::encodeText(text, codepage_mark);
      std::string room;
      return xbase::Value::string(std::string(filledText(fillRule(target_table, field.name), value,
                                                         static_cast<std::size_t>(field.width), sec_act_proy, room)));
    }
    case T::Memo:
      return xbase::Value::string(xbase::encodeText(text, codepage_mark));
    case T::Logical:
      // readLogical gives no value for a text it does not recognise, and that is stored as false.
      return xbase::Value::logical(exchange::readLogical(text).value_or(false));
    case T::Numeric:
    case T::Float:
    case T::Currency:
    case T::Integer:
    case T::Double:
    case T::Date:
    case T::DateTime:
      return exchange::readValue(text, {field.type, field.width, field.decimals});
    default:
      return xbase::Value::string(std::string(text));
  }
}

xbase::Value obtienetexto(Session& s, std::string_view target_table, std::string_view cursor, std::string_view field,
                          std::string_view text) {
  const xbase::Table& c = *openArea(s, cursor).table;
  // No SEC_ACT_PROY is passed, so with this overload PROYECTO_SNIP of TMP_ACT_PROY is zero-filled.
  return obtienetexto(target_table, c.field(c.requireField(field)), text, c.codepageMark());
}

void crea_cursor_entry(Session& s, const std::vector<std::string>& names, std::string_view target_table,
                       std::string_view cursor) {
  XbaseEngine& e = tableEngine(s);
  // A cursor that is already open is left as it is, even when its fields differ from names.
  if (e.area(cursor)) return;
  const xbase::Table& target = *openArea(s, target_table).table;
  const std::vector<std::string> known = systemFieldNames(s, target_table);
  std::vector<xbase::FieldDef> fields;
  for (const std::string& n : names) {
    // The index counts in known and in the target table alike, which is why it serves both below.
    const int i = systemField(known, target, n);
    if (i < 0 || hasFieldNamed(fields, known[static_cast<std::size_t>(i)])) continue;
    // The cursor carries the system's name of the field, however long.
    fields.push_back(target.field(i));
    fields.back().name = known[static_cast<std::size_t>(i)];
  }
  for (const Extras& x : extraFields())
    if (equalNoCase(x.cursor, cursor))
      for (const xbase::FieldDef& f : x.fields)
        if (!hasFieldNamed(fields, f.name)) fields.push_back(f);
  if (!hasFieldNamed(fields, "estado_envio_vex")) fields.push_back(def("estado_envio_vex", 'C', 1));
  if (!hasFieldNamed(fields, "archivo")) fields.push_back(def("archivo", 'C', 40));
  // Definitions copied from the target still carry their places in that table's record. They are
  // cleared because the cursor has a different set of fields.
  for (xbase::FieldDef& f : fields) f.offset = 0, f.nullBit = -1, f.varBit = -1;
  std::vector<xbase::TagDef> tags;
  static constexpr std::string_view kGoalKey[] = {"archivo", "ano_eje", "sec_ejec", "sec_meta"};
  // The key expression refers to all four fields, so the tag is made only when the cursor has each
  // of them.
  if (equalNoCase(cursor, "c_Pp_Meta") &&
      std::all_of(std::begin(kGoalKey), std::end(kGoalKey), [&](std::string_view n) { return hasFieldNamed(fields, n); }))
    tags.push_back({"sec_meta", "archivo+ano_eje+sec_ejec+sec_meta"});
  // Saved here and put back at the end, so that making cursors does not change the caller's
  // current alias.
  const std::string current = s.currentAlias();
  makeWorkCursor(s, std::string(cursor), fields, tags, target.codepageMark());
  if (equalNoCase(cursor, "c_Pp_Formulacion_Gastos") && e.area("Pp_Formulacion_Pliego_Cab_Tap") &&
      e.area("Pp_Formulacion_Pliego_Det_Tap")) {
    // Both copies are made only when both source tables are open, and they hold fields and a tag
    // but no rows.
    select_cursor(s, "Pp_Formulacion_Pliego_Cab_Tap", "cur_Pp_Formulacion_Pliego_Cab_Tap", "pliego_cab",
                  "ano_eje+sec_ejec+tipo_presupuesto+origen+fuente_financ+tipo_act_proy");
    select_cursor(s, "Pp_Formulacion_Pliego_Det_Tap", "cur_Pp_Formulacion_Pliego_Det_Tap", "fp_pliego",
                  "ano_eje+sec_ejec+tipo_presupuesto+sec_ejec_ue+origen+fuente_financ+tipo_act_proy");
  }
  s.setCurrentAlias(current);
}

void select_cursor(Session& s, std::string_view table, std::string_view cursor, std::string_view tag,
                   std::string_view key_expression) {
  XbaseEngine::WorkArea* a = tableEngine(s).area(table);
  if (!a) return;
  std::vector<xbase::FieldDef> fields;
  // System fields are not copied. The result has the table's structure and code page, and no
  // records are transferred.
  for (const xbase::FieldDef& f : a->table->fields())
    if (!f.system) fields.push_back(f);
  makeWorkCursor(s, std::string(cursor), fields, {{std::string(tag), std::string(key_expression)}},
                 a->table->codepageMark());
}

bool dom_loadxml(Session& s, std::string_view form, const std::string& native_path, std::string_view set_name,
                 bool structure) {
  if (!s.exchange) throw GlobalNotDeclared("oCollectionTable");
  const TableSet members = s.exchange->set(set_name);
  // Any form other than "01" is read as the attribute form.
  ReadContext rc{s, {}, {}, {}, incomingFileName(native_path), form == kElementForm};
  // Rejected values are listed member by member, each member's in file order.
  std::map<std::string, std::vector<exchange::RejectedValue>> rejected;
  bool announced = false;
  // Record elements by name, in document order: one walk over the records
  // instead of one per member.
  auto read = [&](XmlNode root) {
    // The exchange call sets the flag as it tests it, so the message appears with the first part
    // only.
    if (!structure && !std::exchange(announced, true)) s.ui().showStatus("Leyendo Archivo : " + native_path + "...");
    std::map<std::string, std::vector<XmlNode>, std::less<>> records;
    // Under any other root name the map stays empty and no record is read.
    if (root.nameView() == "NewDataSet")
      for (XmlNode r = root.firstChild(); r; r = r.nextSibling()) {
        if (r.type() != platform::XmlNodeType::Element) continue;
        // std::less<> lets the map be searched with a view, so a string is built only for a name
        // not met before.
        auto it = records.find(r.nameView());
        if (it == records.end()) it = records.emplace(std::string(r.nameView()), std::vector<XmlNode>()).first;
        it->second.push_back(r);
      }
    // Members are read in the order of the set, whatever the order of their records in the file.
    for (const std::string& member : members) {
      auto it = records.find(exchange::incomingRecordName(member));
      if (it == records.end() || it->second.empty()) continue;
      rc.member = member;
      rc.target = exchange::incomingTargetTable(member);
      rc.cursor = "c_" + member;
      // Creates the member's list on first use. A std::map does not move its entries, so the
      // pointer stays valid while lists for other members are added.
      rc.rejected = &rejected[member];
      if (structure)
        readStructured(rc, it->second);
      else
        readPlain(rc, it->second, root);
    }
  };
  // Joins a member's values from all parts: if part 1 rejects one of A and one of B, and part 2
  // another of A, the order is A, A, B for a set listing A before B.
  auto listRejected = [&] {
    for (const std::string& member : members)
      if (auto it = rejected.find(member); it != rejected.end())
        for (exchange::RejectedValue& v : it->second) s.exchange->rejected.push_back(std::move(v));
    rejected.clear();
  };
  platform::XmlDocument doc;
  platform::XmlParseResult parsed;
  try {
    if (structure) {
      // A structure record leads the records it describes: the file is read whole.
      parsed = doc.load(native_path);
      // A structured file is read only after a complete parse, so a broken one fills no cursor.
      if (parsed.ok() && parsed.completed) read(doc.root());
    } else {
      // A plain file can be long: its records are read a part of the file at
      // a time, so that the tree of the whole file is never in memory.
      parsed = doc.loadInParts(native_path, std::size_t{1} << 20, read);
    }
  } catch (...) {
    // Values rejected before the error are still handed to the exchange context; without this call
    // they would be lost with the local map.
    listRejected();
    throw;
  }
  listRejected();
  if (!parsed.ok() || !parsed.completed) {
    reportInvalidFile(s, native_path);
    return false;
  }
  // Runs after the last part, when c_Control_Transmision holds the file's control rows.
  if (!structure) dbc_loadxml(s, rc.fileName);
  return true;
}

void dbc_loadxml(Session& s, std::string_view file_name) {
  XbaseEngine& e = tableEngine(s);
  XbaseEngine::WorkArea* cc = e.area("c_Control_Transmision");
  // Without the installed table or the cursor there is nothing to merge, and no transaction is
  // opened.
  if (!e.area("Control_Transmision") || !cc) return;
  static constexpr std::string_view kTable = "Control_Transmision";
  xbase::Table& c = *cc->table;
  const std::string unitType = globalText(s.globals.gctipo_unidad);
  // Two tests of one prefix: the one that ignores case decides the unit check and the module, the
  // exact one only whether archivo is rewritten below.
  const bool master = startsWithNoCase(file_name, "FTDMA");
  const bool masterUpper = file_name.starts_with("FTDMA");
  RowMerger m(s);
  e.transaction().begin();
  try {
    for (std::uint32_t recno = 1; recno <= c.recordCount(); ++recno) {
      xbase::RecordBuffer rec = c.readRecord(recno);
      if (rec.deleted() && !c.showDeleted()) continue;
      if (cursorText(c, rec, "arc_envio") != file_name) continue;
      const std::string tipo = cursorText(c, rec, "tipo_unidad");
      const std::string modulo = cursorText(c, rec, "modulo");
      // A master file or an FP row must match this installation's unit type. A row that does not
      // is shown to the user, marked "1" in the cursor and left out of the merge; the loop goes
      // on.
      if ((master || modulo == "FP") && !prefixEquals(tipo, unitType)) {
        s.ui().messageBox("Archivo " + xbase::decodeText(cursorText(c, rec, "arc_envio"), c.codepageMark()) +
                              " no corresponde al Tipo de Unidad ",
                          "Mensaje - Consulte con Soporte", platform::BoxIcon::Information);
        setCursorText(c, rec, "estado_envio", "1");
        c.writeRecord(recno, rec);
        continue;
      }
      const std::string archivo = cursorText(c, rec, "archivo");
      // Takes the two characters at positions 11 and 12, counted from 0: "ABCDEFGHIJK01XYZ" gives
      // "01". A name of 11 characters or fewer gives an empty text.
      setCursorText(c, rec, "ambiente", archivo.size() > 11 ? archivo.substr(11, 2) : std::string());
      if (master) setCursorText(c, rec, "modulo", "TM");
      // Read before it is changed, so a row that gets VEX here still counts as having had no
      // submodulo in the tests that follow.
      const std::string submodulo = cursorText(c, rec, "submodulo");
      if (submodulo.empty())
        setCursorText(c, rec, "submodulo", "VEX");
      else if (masterUpper)
        setCursorText(c, rec, "archivo", exchange::transmissionName(file_name));
      const bool mas = submodulo.starts_with("MAS");
      // Such rows take the session's own sec_ejec. This has to happen before findByRow, which
      // looks for the installed row with the values set here.
      if (cursorText(c, rec, "sec_ejec") == "000000" || mas)
        setCursorText(c, rec, "sec_ejec", xbase::encodeText(globalText(s.globals.gcsec_ejec), c.codepageMark()));
      c.writeRecord(recno, rec);
      const CursorRow row{&c, rec};
      std::optional<xbase::RowId> id = m.findByRow(kTable, row);
      if (!id) {
        id = m.insert(kTable, row);
      } else {
        const xbase::Value state = m.get(kTable, *id, "estado_envio");
        // An installed row is overwritten only while its estado_envio is "0" or when the incoming
        // submodulo begins with MAS; otherwise it stays as it was.
        if (text::rtrim(state.asString()) == "0" || mas) m.update(kTable, *id, row);
      }
      // The state is read again because the insert or update may just have changed it. Only a row
      // that now has "0" is tied to this file.
      if (text::rtrim(m.get(kTable, *id, "estado_envio").asString()) == "0")
        m.set(kTable, *id, "arc_envio", xbase::Value::string(std::string(file_name)));
    }
  } catch (...) {
    // Pending edits are dropped before the rollback, so the open table does not keep changes that
    // the transaction has given up. The error then goes on to the caller.
    if (auto* b = openArea(s, kTable).buffer.get()) b->revertAll();
    e.transaction().rollback();
    throw;
  }
  // The gathered changes are saved in one step. A failed save undoes them in the same way as an
  // error, but without raising one.
  if (m.save(kTable, nullptr)) {
    e.transaction().end();
  } else {
    if (auto* b = openArea(s, kTable).buffer.get()) b->revertAll();
    e.transaction().rollback();
  }
  // Done after success and after a rollback, since both can leave the table different from what
  // the indexes last saw.
  if (auto* ix = openArea(s, kTable).indexes.get()) ix->refresh();
}

void installSettingsReader(Session& s) {
  if (!s.exchange) throw GlobalNotDeclared("oCollectionTable");
  // The function captures nothing and works on the session it is given, so it does not hold on to
  // s.
  s.exchange->readSystemSettings = [](Session& session, const std::string& path) {
    // The set must be in place before the read, because dom_loadxml takes its members from it; the
    // single member Sys_Cont leads to the cursor c_Sys_Cont.
    session.exchange->set("oCollectionSysCont") = {"Sys_Cont"};
    dom_loadxml(session, kAttributeForm, path, "oCollectionSysCont", true);
  };
}

}  // namespace kova
