/*
 * Loads an attribute-form exchange XML file into work cursors named "c_" plus the member name,
 * then merges its control records into Control_Transmision. readExchangeFile parses the file and
 * goes through the requested members. A structure read builds each cursor from the field
 * descriptions in the member's first record; a plain read takes the field definitions from the
 * member's open target table. Text reaches the cursors through exchangeFieldValue, which converts
 * the code page and fills codes with zeros. Cursors already open are reused and appended to, so
 * the merge picks out the rows of the current file by their arc_envio.
 */
#include "kova/sys_definitions_reader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "kova/error_guard.h"
#include "kova/exchange_log.h"
#include "kova/exchange_names.h"
#include "kova/exchange_values.h"
#include "kova/kova_error.h"
#include "kova/menu_load_upsert.h"
#include "kova/session.h"
#include "kova/table_access.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/xml.h"
#include "xbase/cursor.h"

namespace kova {

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
bool equalNoCase(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// Character fields the exchange fills with zeros to their width.
constexpr std::array<std::string_view, 100> kZeroFilled = {
    "SEC_EJEC", "SEC_EJEC2", "EXPEDIENTE", "SECUENCIA", "CORRELATIVO", "SEC_FUNC", "RENDICION",
    "SECUENCIA_NOTA", "RUC", "SEC_MODI", "MES_CTB", "SEC_NOTA", "SEC_AMPLIACION", "SEC_DOC",
    "SEC_FLEXIBLE", "MES_EJE", "COD_ERROR", "COD_MENSA", "SEC_AREA", "CLASIFICADOR", "GRUPO", "SEC_META",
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
    "TIPO_DOCUMENTO", "TIPO_DOCUMENTO_TITULAR", "TIPO_BENEFICIARIO", "TIPO_MONTO", "ID_PROCESO",
    "ID_CONTRATO", "SEC_CABECERA", "SEC_OBJETIVO", "SEC_INDICADOR", "GRUPO_GASTO_SOCIAL",
    "CLASE_GASTO_SOCIAL", "PRIORIDAD_GASTO_SOCIAL", "ESTRATEGIA_NACIONAL", "SEC_ACUMULADO"};
// Filled only when the text is not empty.
constexpr std::array<std::string_view, 5> kZeroFilledWhenGiven = {
    "CONDICION_LABORAL_OLD", "SITUACION_LABORAL_OLD", "REGIMEN_LABORAL_OLD", "TIPO_DOCUMENTO_OLD",
    "MOTIVO_INACTIVACION"};

// An entry applies when both parts match. characterText puts the table name in upper case before
// comparing, so entries must be written in upper case.
struct Exception {
  std::string_view field, table;
};
// Stored as read, for these targets.
constexpr std::array<Exception, 16> kExceptions = {{
    {"COD_ERROR", "PLANILLA"}, {"PROCESO", "TMP_ANEXO_CONTINGENCIA"}, {"ORDEN", "USERS_OPCION"},
    {"GRUPO", "MAESTRO_ANEXO_CAB"}, {"GRUPO", "MAESTRO_ANEXO_DET"}, {"SECUENCIA", "MAESTRO_ANEXO_DET"},
    {"GRUPO", "TMP_ANEXO_FINANCIERO_DET"}, {"SECUENCIA", "TMP_ANEXO_FINANCIERO_DET"}, {"GRUPO", "TMP_AF11"},
    {"SECUENCIA", "TMP_AF11"}, {"GRUPO", "TMP_AF10_CAB"}, {"SECUENCIA", "TMP_AF10_CAB"},
    {"GRUPO", "TMP_AF10_DET"}, {"SECUENCIA", "TMP_AF10_DET"}, {"GRUPO", "FOA_MOVIMIENTO_PENSIONISTA"},
    {"SECUENCIA", "FOA_MOVIMIENTO_PENSIONISTA"}}};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The exceptions are tried before the fill and win over both lists: "5" for SEC_EJEC at width 6
// becomes "000005", while COD_ERROR going to PLANILLA stays as read.
std::string characterText(std::string_view target, std::string_view field_name, std::string_view utf8,
                          std::size_t width) {
  // Converted before filling, because the width counts bytes of the single-byte code page; an
  // accented letter takes two bytes in UTF-8 and would cost a zero.
  std::string bytes = platform::fromUtf8(utf8, platform::CodePage::Windows1252);
  // An empty text leaves here unless its field is in kZeroFilled; those go on and are stored as
  // zeros rather than blanks.
  if (bytes.empty() && !listed(kZeroFilled, field_name)) return bytes;
  const std::string table = upper(target);
  for (const Exception& e : kExceptions)
    if (e.field == field_name && e.table == table) return bytes;
  if (listed(kZeroFilled, field_name) || (listed(kZeroFilledWhenGiven, field_name) && !bytes.empty()))
    return exchange::zeroFillLeft(bytes, width);
  return bytes;
}

// The log path the reader writes to: the context's, else CORREO\ with the
// reader's own name.
std::string logPath(Session& s) {
  if (s.exchange && !s.exchange->wclogerror.empty()) return s.resolve(s.exchange->wcpathcor + s.exchange->wclogerror);
  return s.resolve("CORREO\\" + exchange::readerLogName(s.globals, s.now()));
}

// XML also allows names such as a-b or a.b; these are refused as field names.
bool isIdentifier(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}
// The limit of three digits keeps std::stoi within range in structureField. A sign, a blank or an
// empty text is refused too.
bool isDigits(std::string_view s) {
  return !s.empty() && s.size() <= 3 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One field of a structure record, or nullopt when the child describes none
// the system can build (an unknown letter, a width or precision that is no
// number, a width the type does not allow).
std::optional<xbase::FieldDef> structureField(const platform::XmlNode& child) {
  const std::string name = child.name();
  const std::string type = upper(child.attribute("type").value_or(""));
  if (!isIdentifier(name) || type.size() != 1 || std::string_view("CNFIBDTL").find(type[0]) == std::string_view::npos)
    return std::nullopt;
  const auto width = child.attribute("width");
  const auto precision = child.attribute("precision");
  // An absent width or precision is accepted and passed on as 0; one that is present but malformed
  // drops the field.
  if ((width && !isDigits(*width)) || (precision && !isDigits(*precision))) return std::nullopt;
  try {
    xbase::FieldDef f = xbase::makeField("F", type[0], width ? std::stoi(*width) : 0,
                                         precision ? std::stoi(*precision) : 0);
    // The zero-fill lists hold names longer than ten characters, such as TIPO_MODIFICACION; a name
    // cut to ten would not be found there by characterText.
    f.name = upper(name);  // the long name stays in memory (see the header)
    return f;
  } catch (const xbase::XbaseError&) {
    // A definition makeField rejects costs just this field; the rest of the structure is still
    // built.
    return std::nullopt;
  }
}

// Without fields no cursor is added and the alias stays closed, so a caller whose list may be
// empty has to check isOpen afterwards.
void createCursor(XbaseEngine& e, const std::string& alias, const std::vector<xbase::FieldDef>& fields) {
  if (fields.empty()) return;
  e.addCursor(alias, xbase::makeCursor(alias, fields));
}

// A name the cursor has no field for is passed over silently, so a file may carry more than the
// cursor holds.
void setField(xbase::Table& cursor, std::string_view target, std::string_view name, std::string_view text) {
  const int i = findField(cursor, name);
  if (i >= 0) cursor.setValue(i, exchangeFieldValue(target, cursor, i, text));
}

// The first record describes the fields and the later ones are rows: three records give one
// description and two rows. The first is skipped as data even when the cursor was already open.
// Callers must pass at least one record.
void readStructureMember(XbaseEngine& e, const std::string& member, const std::vector<platform::XmlNode>& records) {
  const std::string alias = "c_" + member;
  if (!e.isOpen(alias)) {
    std::vector<xbase::FieldDef> fields;
    for (const platform::XmlNode& child : records.front().childElements())
      if (auto f = structureField(child)) {
        // When a field is described twice, the first description is kept.
        const bool twice = std::any_of(fields.begin(), fields.end(),
                                       [&](const xbase::FieldDef& g) { return xbase::sameFieldName(g.name, f->name); });
        if (!twice) fields.push_back(*f);
      }
    createCursor(e, alias, fields);
    if (!e.isOpen(alias)) return;
  }
  xbase::Table& cursor = *e.area(alias)->table;
  const std::string target = exchange::incomingTargetTable(member);
  for (std::size_t r = 1; r < records.size(); ++r) {
    cursor.appendBlank();
    for (const platform::XmlNode& child : records[r].childElements())
      setField(cursor, target, child.name(), child.attribute("value").value_or(""));
  }
}

// Picks the target's own definitions for the attributes of the first record. An attribute that
// first appears in a later record gets no column, and setField then ignores it. The result is not
// empty, since the checks for estado_envio_vex and archivo add those columns when nothing matches
// them.
std::vector<xbase::FieldDef> plainFields(const xbase::Table& target, const std::string& member,
                                         const platform::XmlNode& first) {
  std::vector<xbase::FieldDef> fields;
  // Also matches a column stored under the first ten characters of the name, so "tipo_unidad"
  // counts as present when the table calls it "tipo_unida".
  auto has = [&](std::string_view n) {
    return std::any_of(fields.begin(), fields.end(), [&](const xbase::FieldDef& f) {
      return xbase::sameFieldName(f.name, n) || (n.size() > 10 && xbase::sameFieldName(f.name, n.substr(0, 10)));
    });
  };
  for (const platform::XmlAttribute& a : first.attributes()) {
    const int i = findField(target, a.name);
    if (i >= 0 && !has(target.field(i).name)) fields.push_back(target.field(i));
  }
  // The control records carry the unit type that the merge checks.
  if (equalNoCase(member, "Control_Transmision") && !has("tipo_unidad")) {
    fields.push_back(xbase::makeField("F", 'C', 1));
    fields.back().name = "TIPO_UNIDAD";
  }
  if (!has("estado_envio_vex")) {
    fields.push_back(xbase::makeField("F", 'C', 1));
    fields.back().name = "ESTADO_ENVIO_VEX";
  }
  if (!has("archivo")) fields.push_back(xbase::makeField("ARCHIVO", 'C', 40));
  // Definitions copied from the target may allow null; the cursor's do not, so the merge reads its
  // control fields as plain text.
  for (xbase::FieldDef& f : fields) f.nullable = false;
  return fields;
}

// Here a record is one row with its values as attributes, not as child elements. The target table
// has to be open only when the cursor must still be created; an open cursor already has its field
// types.
void readPlainMember(XbaseEngine& e, const std::string& member, const std::vector<platform::XmlNode>& records,
                     const std::string& file_name) {
  const std::string alias = "c_" + member;
  const std::string target = exchange::incomingTargetTable(member);
  if (!e.isOpen(alias)) {
    XbaseEngine::WorkArea* t = e.area(target);
    if (!t) return;  // not a table of the database: nothing to type its fields by
    createCursor(e, alias, plainFields(*t->table, member, records.front()));
  }
  xbase::Table& cursor = *e.area(alias)->table;
  const std::string transmission = exchange::transmissionName(file_name);
  const int archivo = findField(cursor, "archivo");
  const int arcEnvio = findField(cursor, "arc_envio");
  for (const platform::XmlNode& record : records) {
    cursor.appendBlank();
    for (const platform::XmlAttribute& a : record.attributes()) setField(cursor, target, a.name, a.value);
    // A name carried by the record itself wins; the one derived from the file name fills in only
    // for a blank.
    if (archivo >= 0 && rtrim(cursor.getValue(archivo).asString()).empty())
      cursor.setValue(archivo, xbase::Value::string(transmission));
    // mergeControlRecords compares arc_envio with the file name case by case. Without this
    // respelling, a row saying "abc.xml" in a file named "ABC.XML" would be left out of the merge.
    if (arcEnvio >= 0 && equalNoCase(rtrim(cursor.getValue(arcEnvio).asString()), file_name))
      cursor.setValue(arcEnvio, xbase::Value::string(file_name));
  }
}

void reportInvalidFile(Session& s, const std::string& path) {
  s.ui().messageBox(invalidFileBlock(path, "\n"), std::string(kErrorBoxTitle), platform::BoxIcon::Exclamation,
                    platform::BoxButtons::Ok);
  exchange::registralog(invalidFileBlock(path), logPath(s));
}

}  // namespace

// Tries the full name, then its first ten characters, since a DBF may hold names cut to that
// length. The result is negative when neither is found, which callers must check before using it
// as an index.
int findField(const xbase::Table& t, std::string_view name) {
  const int exact = t.fieldIndex(name);
  if (exact >= 0 || name.size() <= 10) return exact;
  return t.fieldIndex(name.substr(0, 10));
}

XbaseEngine& xbaseEngine(Session& s) {
  auto* e = dynamic_cast<XbaseEngine*>(&s.engine());
  if (!e) throw KovaError(error_number::kProgramError, "the session's engine holds no work cursors");
  return *e;
}

// Only character fields go through the zero fill; memo and varchar texts are just converted to
// Windows-1252, even under a listed name. The remaining types are parsed by their type, width and
// decimals.
xbase::Value exchangeFieldValue(std::string_view target, const xbase::Table& cursor, int field, std::string_view text) {
  const xbase::FieldDef& f = cursor.field(field);
  if (f.type == xbase::FieldType::Character)
    return xbase::Value::string(characterText(target, f.name, text, static_cast<std::size_t>(f.width)));
  if (f.type == xbase::FieldType::Memo || f.type == xbase::FieldType::Varchar)
    return xbase::Value::string(platform::fromUtf8(text, platform::CodePage::Windows1252));
  return exchange::readValue(text, {f.type, f.width, f.decimals});
}

// False means the file could not be parsed, which the user has then been told. A file with another
// root element or without records for the members still returns true, as does one whose control
// records failed to save.
bool readExchangeFile(Session& s, std::string_view form, const std::string& path, const TableSet& members,
                      bool structure) {
  if (form != "02") throw KovaError(error_number::kInvalidArgument, "only attribute-form files are read here", path);
  platform::XmlDocument doc;
  const platform::XmlParseResult parsed = doc.load(path);
  // A parse that reports no error but did not reach completion is refused as well, so no cursor is
  // filled from part of a file.
  if (!parsed.ok() || !parsed.completed) {
    reportInvalidFile(s, path);
    return false;
  }
  XbaseEngine& e = xbaseEngine(s);
  const std::string file_name = platform::winpath::fileName(path);
  if (!structure) s.ui().showStatus("Leyendo Archivo : " + path + "...");
  // Under any other root no member is read, yet a plain read still goes on to the merge below.
  const bool dataSet = doc.root().name() == "NewDataSet";
  for (const std::string& member : members) {
    if (!dataSet) break;
    const std::vector<platform::XmlNode> records = doc.rootChildren(exchange::incomingRecordName(member));
    // A member missing from the file leaves its cursor as it was, or not created at all.
    if (records.empty()) continue;
    if (structure)
      readStructureMember(e, member, records);
    else
      readPlainMember(e, member, records, file_name);
  }
  // Has to follow the loop, which fills the c_Control_Transmision cursor the merge reads.
  if (!structure) mergeControlRecords(s, file_name);
  return true;
}

namespace {

std::string globalText(const Global<std::string>& g) { return g.declared() ? g.get() : std::string(); }

// A character field of the current row, without its padding; "" when absent.
std::string fieldText(const xbase::Table& t, std::string_view name) {
  const int i = findField(t, name);
  if (i < 0) return {};
  const xbase::Value v = t.getValue(i);
  return v.kind() == xbase::Value::Kind::String ? rtrim(v.asString()) : std::string();
}
// Takes UTF-8, whereas fieldText returns the stored Windows-1252 bytes; text with accents must not
// be passed straight from one to the other.
void setText(xbase::Table& t, std::string_view name, const std::string& utf8) {
  const int i = findField(t, name);
  if (i >= 0) t.setValue(i, xbase::Value::string(platform::fromUtf8(utf8, platform::CodePage::Windows1252)));
}

// Prepares one control row of the cursor for the merge; false when it is
// refused for another unit type.
bool prepareControlRow(Session& s, xbase::Table& c, const std::string& file_name) {
  const std::string unitType = rtrim(globalText(s.globals.gctipo_unidad));
  const bool ftdma = lower(file_name).starts_with("ftdma");
  const std::string tipo = fieldText(c, "tipo_unidad");
  // Two cases demand the session's own unit type: a file whose name starts with ftdma, and a row
  // of module FP. Other rows pass with any unit type.
  if ((ftdma && tipo != unitType) || (fieldText(c, "modulo") == "FP" && tipo != unitType)) {
    s.ui().messageBox("Archivo " + platform::toUtf8(fieldText(c, "arc_envio"), platform::CodePage::Windows1252) +
                          " no corresponde al Tipo de Unidad ",
                      "Mensaje - Consulte con Soporte", platform::BoxIcon::Information, platform::BoxButtons::Ok);
    // Marks the row in the cursor only; the caller skips a refused row, so Control_Transmision is
    // not touched for it.
    setText(c, "estado_envio", "1");
    return false;
  }
  const std::string archivo = fieldText(c, "archivo");
  // Characters 12 and 13 of archivo: "ABCDEFGHIJK01X" gives "01", and a name of eleven characters
  // or fewer gives an empty text. Read here because archivo may be replaced further down.
  setText(c, "ambiente", archivo.size() > 11 ? archivo.substr(11, 2) : std::string());
  if (ftdma) setText(c, "modulo", "TM");
  const std::string submodulo = fieldText(c, "submodulo");
  if (submodulo.empty())
    setText(c, "submodulo", "VEX");
  else if (file_name.starts_with("FTDMA"))
    setText(c, "archivo", exchange::transmissionName(file_name));
  // Such rows are stored under the session's own unit code. The MAS test looks at submodulo as it
  // came in, not at the VEX set above.
  if (fieldText(c, "sec_ejec") == "000000" || submodulo.starts_with("MAS"))
    setText(c, "sec_ejec", globalText(s.globals.gcsec_ejec));
  return true;
}

}  // namespace

// Does nothing unless both the cursor and Control_Transmision are open. The rows of the file are
// saved together or not at all.
void mergeControlRecords(Session& s, const std::string& file_name) {
  XbaseEngine& e = xbaseEngine(s);
  XbaseEngine::WorkArea* cur = e.area("c_Control_Transmision");
  XbaseEngine::WorkArea* ct = e.area("Control_Transmision");
  if (!cur || !ct) return;
  xbase::Table& c = *cur->table;
  xbase::BufferedTable& b = bufferOf(*ct, "Control_Transmision");
  const int estado = findField(*ct->table, "estado_envio");
  const int arcEnvio = findField(*ct->table, "arc_envio");
  e.transaction().begin();
  try {
    Upserter up(s, *ct, "Control_Transmision", c);
    for (std::uint32_t r = 1; r <= c.recordCount(); ++r) {
      c.go(r);
      // The cursor may still hold rows from files read earlier; only those naming this file are
      // merged.
      if (c.isDeleted() || fieldText(c, "arc_envio") != file_name) continue;
      if (!prepareControlRow(s, c, file_name)) continue;
      // Copied after prepareControlRow, so the record carries the values that step has just set.
      const xbase::RecordBuffer row = c.currentRecord();
      xbase::RowId id;
      if (auto found = up.find(row)) {
        id = *found;
        // A stored record is overwritten only while its estado_envio is "0". One that has moved
        // on, say to "1", keeps its contents unless the incoming submodulo starts with MAS.
        const bool pending = estado >= 0 && rtrim(b.getValue(id, estado).asString()) == "0";
        if (pending || fieldText(c, "submodulo").starts_with("MAS")) up.update(id, row);
      } else {
        id = up.insert(row);
      }
      // Reads the state again from the buffer, so it sees what the update or insert left there and
      // not the earlier value.
      if (estado >= 0 && arcEnvio >= 0 && rtrim(b.getValue(id, estado).asString()) == "0")
        b.setValue(id, arcEnvio, xbase::Value::string(file_name));
    }
    // Saved inside the transaction, which is ended only after the whole buffer has been written.
    if (b.saveAll()) {
      e.transaction().end();
      return;
    }
  } catch (...) {
    // Rolling back alone would leave the edits pending in the table buffer, where a later save
    // could still write them.
    b.revertAll();
    e.transaction().rollback();
    throw;
  }
  // A failed save is rolled back silently: the file's transmissions are then not found.
  b.revertAll();
  // Returns normally after this, so the caller gets no sign that nothing was merged.
  e.transaction().rollback();
}

}  // namespace kova
