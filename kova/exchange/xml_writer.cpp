/*
 * Writes the cursors of a table set to one ISO-8859-1 XML file, in element or attribute form, with
 * or without structure records. crea_cursor_exit lays out empty cursors shaped like the installed
 * tables; once they hold rows, dom_toxml writes the header to a temporary file, has
 * dbc_struct_toxml and dbc_toxml add each member, appends the trailer and renames the result over
 * the target. Text is gathered in the context's wctextoxml, shared between these steps: a
 * structure record waits there until dbc_toxml either writes it with the first row or drops it
 * because there are no rows.
 */
#include "kova/exchange/xml_writer.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "kova/exchange/exchange_log.h"
#include "kova/exchange/exchange_names.h"
#include "kova/exchange/exchange_values.h"
#include "kova/exchange/master_load_rows.h"
#include "kova/exchange/xml_reader.h"
#include "kova/exchange/xml_reader_cursor.h"
#include "kova/runtime/error_guard.h"
#include "kova/runtime/error_report.h"
#include "kova/runtime/kova_error.h"
#include "kova/runtime/session.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/text.h"
#include "xbase/codepage_mark.h"

namespace text = kova::platform::text;

namespace kova {

namespace {

using xbase::FieldType;

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n";
constexpr std::uint64_t kBlockRows = 2000;

// The public functions call this before anything else that needs the context, because helpers such
// as logPath and openingRecords dereference s.exchange without a test of their own.
ExchangeContext& context(Session& s) {
  if (!s.exchange) throw GlobalNotDeclared("oCollectionTable");
  return *s.exchange;
}

using platform::text::lowerAscii;
using platform::text::rtrim;

// An undeclared global counts as empty text, so a header field built from it comes out empty
// instead of stopping the export.
std::string globalText(const Global<std::string>& g) { return g.declared() ? g.get() : std::string(); }

bool isElement(std::string_view form) { return form == kElementForm; }

bool isText(FieldType t) { return t == FieldType::Character || t == FieldType::Varchar || t == FieldType::Memo; }

// Whether a field is described by a structure record (and so can be built
// by the reader from it).
bool describedKind(FieldType t) {
  switch (t) {
    case FieldType::Character:
    case FieldType::Numeric:
    case FieldType::Float:
    case FieldType::Integer:
    case FieldType::Double:
    case FieldType::Date:
    case FieldType::DateTime:
    case FieldType::Logical:
      return true;
    // Memo, Varchar and Currency are among the types that land here. Their columns get a bare
    // entry in an element-form structure record and are left out in attribute form.
    default:
      return false;
  }
}

// ---- text conversion ----

// The escape rows of a plain file, with the bytes that can start a match,
// so that the common value that holds none of them is copied as it is.
class Escapes {
 public:
  explicit Escapes(const std::vector<exchange::EscapeRow>& rows) : rows_(rows) {
    for (const exchange::EscapeRow& r : rows) {
      std::string_view what = r.caracter;
      while (!what.empty() && what.front() == ' ') what.remove_prefix(1);
      if (r.tipo == '1') {
        // Type '1' rows give the character as a decimal code. The digits are gathered one by one:
        // "38" gives 3, then 3 * 10 + 8 = 38, so byte 38 becomes a trigger. Codes above 255 match
        // no single byte and set nothing.
        int code = 0;
        for (char c : what)
          if (c >= '0' && c <= '9') code = code * 10 + (c - '0');
        if (code >= 0 && code <= 255) trigger_[code] = true;
      } else if (!what.empty()) {
        // Only the first byte of a longer text is marked. A hit therefore means that a row might
        // match, and the real matching is left to the exchange functions that receive the rows.
        trigger_[static_cast<unsigned char>(what.front())] = true;
      }
    }
  }
  const std::vector<exchange::EscapeRow>& rows() const { return rows_; }
  bool needed(std::string_view text) const {
    for (char c : text)
      if (trigger_[static_cast<unsigned char>(c)]) return true;
    return false;
  }
  // The same for a field's bytes in a record.
  bool neededAt(const xbase::RecordBuffer& rec, const xbase::FieldDef& f) const {
    return needed(std::string_view(reinterpret_cast<const char*>(rec.data()) + f.offset, f.width));
  }

 private:
  // Held by reference, so the row vector must outlive this object. The trigger table is filled
  // once in the constructor and does not follow later changes to the rows.
  const std::vector<exchange::EscapeRow>& rows_;
  bool trigger_[256] = {};
};

// Stops the export of the cursor rather than replacing the character. The code is padded to four
// hex digits, so a control byte 1 is named U+0001 in the message.
[[noreturn]] void cannotCarry(std::string_view field, char32_t cp) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
  throw KovaError(error_number::kProgramError,
                  "the value of field " + std::string(field) + " holds the character " + code +
                      ", which an ISO-8859-1 exchange file cannot carry",
                  std::string(field));
}

// Appends table bytes (in the code page of `mark`) as ISO-8859-1. Markup
// that XML needs is escaped when `markup`; line breaks and tabs become
// character references when `keep_breaks` (so that a parser gives them back
// as they were), a tab only when `tab_ref`.
void appendLatin1(std::string& out, std::string_view bytes, std::uint8_t mark, std::string_view field, bool markup,
                  bool keep_breaks, bool tab_ref) {
  const platform::CodePage cp = xbase::converterOfMark(mark);
  auto passes = [markup](unsigned char b) {
    // Bytes from 0x20 to 0x7F are taken to be the same in the table's code page and in ISO-8859-1,
    // so they need no conversion. The four markup characters leave this fast path only when markup
    // is set.
    return b >= 0x20 && b < 0x80 && !(markup && (b == '&' || b == '<' || b == '>' || b == '"'));
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Most of a value passes as it is: it goes in one piece.
    if (passes(static_cast<unsigned char>(bytes[i]))) {
      const std::size_t from = i;
      while (i + 1 < bytes.size() && passes(static_cast<unsigned char>(bytes[i + 1]))) ++i;
      out.append(bytes.data() + from, i + 1 - from);
      continue;
    }
    const char ch = bytes[i];
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b < 0x80) {
      // A printable byte gets this far only when markup is on and it is one of the four characters
      // passes() refuses, so the default case can only be the double quote.
      switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += "&quot;"; break;
      }
    } else if (b == '\t') {
      // An XML parser turns a raw tab inside an attribute into a blank, so attribute values need
      // the reference. In the element text of a plain file the tab stays as it is.
      out += tab_ref || keep_breaks ? "&#9;" : "\t";
    } else if (b == '\n' || b == '\r') {
      if (keep_breaks)
        out += b == '\n' ? "&#10;" : "&#13;";
      else
        out += ch;
    } else if (b < 0x20) {
      // XML 1.0 does not allow the other control characters, not even as character references, so
      // there is no way to write them.
      cannotCarry(field, b);
    } else {
      const char32_t code = platform::decodeByte(cp, b);
      // ISO-8859-1 bytes equal the first 256 Unicode code points, so a code up to 0xFF is written
      // as that byte. In Windows-1252, 0xF1 decodes to U+00F1 and goes out as 0xF1, while 0x80
      // decodes to U+20AC and is refused.
      if (code > 0xFF) cannotCarry(field, code);
      out += static_cast<char>(code);
    }
  }
}

// ---- cursors ----

struct Column {
  // Position in the table, not in the column list. System fields are skipped, so the two can
  // differ, and getValue and field() need this one.
  int index;
  std::string name;  // lower case, as written
  exchange::FieldSpec shape;
  bool described;
};

std::vector<Column> columnsOf(Session& s, std::string_view alias, const xbase::Table& t) {
  const std::vector<std::string> names = systemFieldNames(s, alias);
  std::vector<Column> out;
  for (int i = 0; i < t.fieldCount(); ++i) {
    const xbase::FieldDef& f = t.field(i);
    if (f.system) continue;
    // The names come by field position and can be longer than the stored ones. A list shorter than
    // the table falls back to the field's own name.
    const std::string& name = static_cast<std::size_t>(i) < names.size() ? names[static_cast<std::size_t>(i)] : f.name;
    out.push_back({i, text::lowerAscii(name), {f.type, f.width, f.decimals}, describedKind(f.type)});
  }
  return out;
}

// Writes the buffer to the end of the file and clears it.
void appendToFile(platform::File& f, std::string& buffer) {
  if (buffer.empty()) return;
  // Writing at the current size keeps the file in call order. The buffer is cleared only after the
  // write, so a failed write leaves its text in place.
  f.writeAt(f.size(), buffer.data(), buffer.size());
  buffer.clear();
}

std::string logPath(Session& s) {
  const ExchangeContext& c = *s.exchange;
  // Folder and name are joined without a separator, so wcpathcor has to end in one, as the default
  // "CORREO\" does.
  const std::string folder = c.wcpathcor.empty() ? std::string("CORREO\\") : c.wcpathcor;
  const std::string name = c.wclogerror.empty() ? exchange::readerLogName(s.globals, s.now()) : c.wclogerror;
  return s.resolve(folder + name);
}

// The writer's failure: the English block in the error box and in the log.
void reportFailure(Session& s, std::string_view procedure, std::string_view statement, std::string_view cursor,
                   SourcePlace where) {
  // Call this only from inside a catch block: the report is built from the exception being handled
  // at that moment.
  ErrorReport r = reportCurrentException(s, procedure, statement, where);
  if (!cursor.empty()) r.table = std::string(cursor);
  s.ui().messageBox(englishErrorBlock(r, "\n"), std::string(kErrorBoxTitle), platform::BoxIcon::Stop,
                    platform::BoxButtons::Ok);
  exchange::registralog(englishErrorBlock(r), logPath(s));
}

// A value as its record text: table escapes for plain files, markup
// escapes and kept line breaks for structure-carrying ones.
void appendValue(std::string& out, const xbase::Table& t, const xbase::RecordBuffer& rec, const Column& col,
                 const Escapes* escapes, bool attribute) {
  // The escapes pointer also selects the file kind: null means a structure-carrying file, where
  // appendLatin1 escapes the markup itself; otherwise it is a plain file, whose replacements come
  // from the escape rows.
  if (col.shape.type == FieldType::Character && !(escapes && escapes->neededAt(rec, t.field(col.index)))) {
    // A character field's value is its bytes: written from the record, as
    // the value would be, without making the value first.
    const xbase::FieldDef& f = t.field(col.index);
    // A null adds nothing, so the element or attribute around it is still written, with an empty
    // value. Text of the other types does the same further down.
    if (xbase::codec::isNull(t.header(), rec.data(), f)) return;
    const std::string_view text =
        platform::text::trimView(std::string_view(reinterpret_cast<const char*>(rec.data()) + f.offset, f.width));
    if (escapes)
      appendLatin1(out, text, t.codepageMark(), col.name, false, false, attribute);
    else
      appendLatin1(out, text, t.codepageMark(), col.name, true, true, true);
    return;
  }
  const xbase::Value v = t.getValue(rec, col.index);
  if (!isText(col.shape.type)) {
    // Values that are not text get no escape rows and no code page conversion; writeValue formats
    // them from the column's type, width and decimals.
    out += exchange::writeValue(v, col.shape, nullptr);
    return;
  }
  if (v.isNull()) return;
  // A value without table escapes is its text (trimmed, for character
  // fields), as writeValue gives it, taken here without a copy.
  const std::string& s = v.asString();
  const bool escaped = escapes && escapes->needed(s);
  if (!escaped) {
    const std::string_view text = col.shape.type == FieldType::Memo ? std::string_view(s) : text::trimView(s);
    if (escapes)
      appendLatin1(out, text, t.codepageMark(), col.name, false, false, attribute);
    else
      appendLatin1(out, text, t.codepageMark(), col.name, true, true, true);
    return;
  }
  // The rows are applied to the table's bytes first and the result is then converted. Markup
  // escaping stays off here, or an "&amp;" put in by a row would become "&amp;amp;".
  appendLatin1(out, exchange::writeValue(v, col.shape, &escapes->rows()), t.codepageMark(), col.name, false, false,
               attribute);
}

// ---- control records ----

struct ControlRow {
  std::string id_tabla, tabla, version, modulo, submodulo, ano_eje, sec_ejec;
};

std::vector<ControlRow> controlRows(Session& s) {
  XbaseEngine::WorkArea* a = tableEngine(s).area("control_xml");
  std::vector<ControlRow> rows;
  // Without a control_xml cursor the file simply has no control records; that is not an error.
  if (!a) return rows;
  xbase::Table& t = *a->table;
  auto text = [&](const xbase::RecordBuffer& rec, const char* field) {
    const int i = t.fieldIndex(field);
    // A field the cursor lacks, or one whose value is not text, reads as empty text, so a
    // differently shaped control_xml does not stop the export.
    if (i < 0) return std::string();
    const xbase::Value v = t.getValue(rec, i);
    return v.kind() == xbase::Value::Kind::String ? v.asString() : std::string();
  };
  for (std::uint32_t r = 1; r <= t.recordCount(); ++r) {
    const xbase::RecordBuffer rec = t.readRecord(r);
    if (rec.deleted()) continue;
    rows.push_back({text(rec, "id_tabla"), text(rec, "tabla"), text(rec, "version"), text(rec, "modulo"),
                    text(rec, "submodulo"), text(rec, "ano_eje"), text(rec, "sec_ejec")});
  }
  // The order of the tag inx01: by id_tabla, rows of one key in record order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ControlRow& x, const ControlRow& y) { return x.id_tabla < y.id_tabla; });
  return rows;
}

// One record of named texts (already in the file's encoding and escaped).
void appendRecord(std::string& out, std::string_view name, const std::vector<std::pair<std::string, std::string>>& fields,
                  bool element) {
  if (element) {
    out += "   <" + std::string(name) + ">\n";
    for (const auto& [field, value] : fields) out += "      <" + field + ">" + value + "</" + field + ">\n";
    out += "   </" + std::string(name) + ">\n";
  } else {
    out += "   <" + std::string(name);
    // Values are put between the quotes as given. Callers pass them through plainText, or use
    // fixed texts and formatted dates that need no escaping.
    for (const auto& [field, value] : fields) out += " " + field + "=\"" + value + "\"";
    out += " />\n";
  }
}

std::string plainText(std::string_view value, const Escapes& escapes, bool attribute) {
  std::string out;
  // Uses the mark that makeWorkCursor gives a cursor by default. No field name is passed, so an
  // error about a header value names no field.
  appendLatin1(out, exchange::writeCharacter(value, &escapes.rows()), 0x03, "", false, false, attribute);
  return out;
}

std::string openingRecords(Session& s, bool element, bool second_copy, const Escapes& escapes) {
  const std::vector<ControlRow> rows = controlRows(s);
  std::string out;
  auto t = [&](std::string_view v) { return plainText(v, escapes, !element); };
  // Only a second copy in element form opens with c_control_transmision records. A second copy in
  // attribute form goes on to the control_xml records below, like a first copy.
  if (element && second_copy) {
    const ExchangeContext& c = *s.exchange;
    const DateTime now = s.now();
    const std::string sec = globalText(s.globals.gcsec_ejec);
    // Whatever follows the first 13 characters of the file name. A 16-character name leaves 3
    // characters, and one of 13 or fewer leaves none.
    const std::string tail = c.wcfiletrn.size() > 13 ? c.wcfiletrn.substr(13) : std::string();
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const ControlRow& r : rows) {
      std::pair<std::string, std::string> p{rtrim(r.modulo), rtrim(r.submodulo)};
      // One record for each distinct pair, in order of first appearance: rows (01, 001), (01, 001)
      // and (02, 003) give two records. Both parts are trimmed before comparing, so padding makes
      // no difference.
      if (std::find(pairs.begin(), pairs.end(), p) == pairs.end()) pairs.push_back(p);
    }
    for (const auto& [modulo, submodulo] : pairs)
      appendRecord(out, "c_control_transmision",
                   {{"ano_eje", t(globalText(s.globals.gcano_eje))},
                    {"sec_ejec", t(sec)},
                    {"archivo", t(modulo + submodulo + sec + "01" + tail)},
                    {"ambiente", t(globalText(s.globals.gcambiente))},
                    {"tipo_unidad", t(globalText(s.globals.gctipo_unidad))},
                    {"modulo", t(modulo)},
                    {"submodulo", t(submodulo)},
                    {"sec_area", t(globalText(s.globals.gcsec_area))},
                    {"fecha", formatDate(now)},
                    {"hora", formatTime24(now)},
                    {"estado_envio", t(c.wcflagpnd)},
                    {"arc_envio", t(c.wcfiletrn + ".XML")}},
                   true);
    return out;
  }
  for (const ControlRow& r : rows) {
    const std::string table = platform::text::trim(r.tabla);
    // outgoingRecordName is given a cursor name, and tabla may hold the name with or without the
    // prefix: "Personal" becomes "c_Personal", while "c_Personal" or "C_Personal" is kept.
    const std::string cursor = table.size() > 2 && text::lowerAscii(table.substr(0, 2)) == "c_" ? table : "c_" + table;
    appendRecord(out, "control_xml",
                 {{"tabla", t(exchange::outgoingRecordName(cursor, false))},
                  {"version", t(rtrim(r.version))},
                  {"ano_eje", t(r.ano_eje)},
                  {"sec_ejec", t(r.sec_ejec)}},
                 element);
  }
  return out;
}

std::string closingRecords(Session& s, bool element) {
  // Read once, so that both closing records carry the same date and time.
  const DateTime now = s.now();
  std::string out;
  appendRecord(out, "control_transaccion",
               {{"fecha", formatDate(now)},
                {"hora", formatTime24(now)},
                {"sourcedata", ""},
                {"observacion", "Creacion de la transaccion XML"}},
               element);
  appendRecord(out, "observacion_transaccion",
               {{"fecha", formatDate(now)}, {"hora", formatTime24(now)}, {"storage", ""}, {"observacion", ""}},
               element);
  return out;
}

// ---- outgoing cursors ----

xbase::FieldDef def(std::string_view name, char type, int width = 0, int decimals = 0) {
  xbase::FieldDef f = xbase::makeField("X", type, width, decimals);
  f.name = platform::text::upperAscii(name);
  return f;
}

// A field of an installed table as a cursor field of that name.
xbase::FieldDef copied(const xbase::FieldDef& f, std::string_view name) {
  xbase::FieldDef out = f;
  out.name = platform::text::upperAscii(name);
  // The offset and the bit positions describe the source table's record. The cursor has a record
  // layout of its own, so they are reset instead of carried over.
  out.offset = 0;
  out.nullBit = -1;
  out.varBit = -1;
  out.system = false;
  // A cursor row is a copy: it must not number itself.
  out.autoIncrement = false;
  out.autoIncNext = 0;
  out.autoIncStep = 0;
  out.defaultExpr.clear();
  return out;
}

bool hasField(const std::vector<xbase::FieldDef>& fields, std::string_view name) {
  return std::any_of(fields.begin(), fields.end(),
                     [&](const xbase::FieldDef& f) { return xbase::sameFieldName(f.name, name); });
}

// The exchange fields of the system settings. `from` is the installed
// table's field; a table that already carries the exchange name (the
// settings read from their file) is taken by that name.
enum class Made { Field, Number, Flag, Version, VersionDate, Blank };
// One output field: its exchange name, the installed field it is taken from (empty when there is
// none), and the rule that sysContFields uses to shape it.
struct SysContField {
  std::string_view name;
  std::string_view from;
  Made made;
};
// The order of the rows is the order of the fields in the cursor, and so of the columns in the
// file.
constexpr SysContField kSysCont[] = {
    {"casilla_origen", "csl_ori", Made::Field},
    {"version_kova", "", Made::Version},
    {"clave_sat_aplicacion", "key_apl", Made::Field},
    {"clave_sat_database", "key_dbc", Made::Field},
    {"clave_sat_transaccion", "key_trn", Made::Field},
    {"casilla_destino", "csl_dst", Made::Field},
    {"ruta_origen_xml", "pth_ori", Made::Field},
    {"ruta_destino_xml", "pth_dst", Made::Field},
    {"ruta_cliente_kova", "ruta_cli", Made::Field},
    {"tipo_transmision", "comm_red", Made::Number},
    {"indicador_sobreescritura_sat", "flg_wri", Made::Number},
    {"indicador_envio_sat", "flg_env", Made::Number},
    {"indicador_busqueda_sat", "flg_bqd", Made::Number},
    {"indicador_version_demo", "flg_demo", Made::Flag},
    {"ruta_correo", "pth_otr", Made::Field},
    {"verifica_generica_actproy", "flg_meta", Made::Flag},
    {"indicador_liquidacion_pliego", "liq_pliego", Made::Number},
    {"indicador_firma_digital", "flg_firma", Made::Flag},
    {"tipo_formulacion", "tipo_presu", Made::Number},
    {"archivo_tci", "file_tci", Made::Field},
    {"ruta_sat", "ruta_sat", Made::Field},
    {"ruta_mensaje_sat", "ruta_msg", Made::Field},
    {"ruta_web_service", "ruta_web", Made::Field},
    {"indicador_web_service", "flg_web", Made::Flag},
    {"fecha_version", "", Made::VersionDate},
    {"archivo", "", Made::Blank},
};

std::vector<xbase::FieldDef> sysContFields(Session& s, std::string_view alias, const xbase::Table& t) {
  const std::vector<std::string> names = systemFieldNames(s, alias);
  auto source = [&](const SysContField& f) -> const xbase::FieldDef* {
    // The installed name is tried first, then the exchange name. When neither exists the result is
    // null and the field gets the default shape of its kind.
    int i = f.from.empty() ? -1 : systemField(names, t, f.from);
    if (i < 0) i = systemField(names, t, f.name);
    return i < 0 ? nullptr : &t.field(i);
  };
  std::vector<xbase::FieldDef> out;
  for (const SysContField& f : kSysCont) {
    const xbase::FieldDef* from = source(f);
    switch (f.made) {
      case Made::Field:
        // The source shape is kept only when its type fits. A missing field, or one that is not
        // Character, becomes C(100); in the same way a Number without a Numeric source becomes
        // N(10).
        out.push_back(from && from->type == FieldType::Character ? copied(*from, f.name) : def(f.name, 'C', 100));
        break;
      case Made::Number:
        out.push_back(from && from->type == FieldType::Numeric ? copied(*from, f.name) : def(f.name, 'N', 10));
        break;
      case Made::Flag:
        out.push_back(def(f.name, 'N', 1));
        break;
      case Made::Version: {
        // The field is as wide as the current version text: 8 characters give C(8). The lower
        // bound of 1 keeps an unset version from asking for a zero-width field, and 254 is the
        // widest a character field can be.
        const int width = static_cast<int>(std::clamp<std::size_t>(globalText(s.globals.gcversion).size(), 1, 254));
        out.push_back(def(f.name, 'C', width));
        break;
      }
      case Made::VersionDate:
        out.push_back(def(f.name, 'T'));
        break;
      case Made::Blank:
        out.push_back(def(f.name, 'C', 40));
        break;
    }
  }
  return out;
}

}  // namespace

std::string equivalencia(Session& s, std::string_view text) {
  const std::string current = s.currentAlias();
  std::string out = exchange::equivalencia(text, context(s).c_caracter);
  s.setCurrentAlias(current);
  return out;
}

// Returns true on failure, after reporting it. The record is only added to wctextoxml, not
// written, so the caller clears the buffer beforehand and lets dbc_toxml follow. A missing
// exchange context is thrown to the caller, since it is looked up outside the try.
bool dbc_struct_toxml(Session& s, std::string_view cursor, std::string_view record_name, std::string_view form) {
  ExchangeContext& c = context(s);
  try {
    const xbase::Table& t = *openArea(s, cursor).table;
    const bool element = isElement(form);
    std::string& out = c.wctextoxml;
    out += "   <" + std::string(record_name) + ">\n";
    for (const Column& col : columnsOf(s, cursor, t)) {
      const FieldType type = col.shape.type;
      if (!col.described) {
        // The bare element keeps the column's place, matching the data records, which in element
        // form carry undescribed columns too.
        if (element) out += "      <" + col.name + " />\n";
        continue;
      }
      std::vector<std::pair<const char*, std::string>> props{{"type", std::string(1, static_cast<char>(type))}};
      // Each property is added only where the type needs it: a Numeric 10,2 field gets type, width
      // and precision, a Character field type and width, a Date field type alone.
      if (type != FieldType::Date && type != FieldType::DateTime && type != FieldType::Logical)
        props.emplace_back("width", std::to_string(col.shape.width));
      if (type != FieldType::Character && type != FieldType::Date && type != FieldType::DateTime &&
          type != FieldType::Logical)
        props.emplace_back("precision", std::to_string(col.shape.decimals));
      if (element) {
        out += "      <" + col.name + ">\n";
        // The double quotes are part of the element's text here, as they are around <value> in the
        // data records.
        for (const auto& [p, v] : props) out += "         <" + std::string(p) + ">\"" + v + "\"</" + p + ">\n";
        out += "      </" + col.name + ">\n";
      } else {
        out += "      <" + col.name;
        for (const auto& [p, v] : props) out += " " + std::string(p) + "=\"" + v + "\"";
        out += " />\n";
      }
    }
    out += "   </" + std::string(record_name) + ">\n";
    return false;
  } catch (...) {
    reportFailure(s, "dbc_struct_toxml", "dbc_struct_toxml", cursor, SourcePlace::current());
    return true;
  }
}

// Returns true on failure, after reporting it. On entry wctextoxml may hold the cursor's structure
// record, which goes out ahead of the first row. The temporary file must already exist with its
// header.
bool dbc_toxml(Session& s, std::string_view cursor, std::string_view record_name, std::string_view form,
               const std::string& temp_native_path, bool structure) {
  ExchangeContext& c = context(s);
  try {
    xbase::Table& t = *openArea(s, cursor).table;
    const bool element = isElement(form);
    const std::vector<Column> all = columnsOf(s, cursor, t);
    // The reader pairs a structure-carrying record's children with the
    // structure record's, so in attribute form a data record carries the
    // fields the structure record describes, no more.
    std::vector<Column> cols;
    for (const Column& col : all)
      if (!structure || element || col.described) cols.push_back(col);
    const Escapes escapes(c.c_caracter);
    // A null pointer tells appendValue to write for a structure-carrying file.
    const Escapes* plain = structure ? nullptr : &escapes;
    const std::string open = "   <" + std::string(record_name);
    const std::string close = "   </" + std::string(record_name) + ">\n";
    std::string& out = c.wctextoxml;
    platform::File file;
    std::uint64_t written = 0;
    xbase::RecordBuffer rec;
    for (std::uint32_t r = 1; r <= t.recordCount(); ++r) {
      t.readRecord(r, rec);
      // Deleted rows are not counted in written. The Currency check below runs once, at the first
      // live row, so a cursor without live rows passes it whatever its fields are.
      if (rec.deleted()) continue;
      // A field left out of a structure record's data must still not hide
      // an amount the file cannot carry.
      if (written == 0)
        for (const Column& col : all)
          if (col.shape.type == FieldType::Currency)
            throw xbase::XbaseError(xbase::ErrorCode::NotSupported, std::string(cursor),
                                    "field " + col.name + ": a Currency field cannot be exchanged as text");
      if (structure) {
        out += open + ">\n";
        for (const Column& col : cols) {
          if (element) {
            out += "      <" + col.name + ">\n         <value>\"";
            appendValue(out, t, rec, col, nullptr, false);
            out += "\"</value>\n      </" + col.name + ">\n";
          } else {
            out += "      <" + col.name + " value=\"";
            appendValue(out, t, rec, col, nullptr, true);
            out += "\" />\n";
          }
        }
        out += close;
      } else if (element) {
        out += open + ">\n";
        for (const Column& col : cols) {
          out += "      <" + col.name + ">";
          appendValue(out, t, rec, col, plain, false);
          out += "</" + col.name + ">\n";
        }
        out += close;
      } else {
        out += open;
        for (const Column& col : cols) {
          out += ' ';
          out += col.name;
          out += "=\"";
          appendValue(out, t, rec, col, plain, true);
          out += '"';
        }
        out += " />\n";
      }
      ++written;
      // True at rows 1, 2001, 4001 and so on, so about kBlockRows rows at most are held in memory.
      // With 2001 rows the second flush empties the buffer and nothing remains after the loop;
      // with 2000 rows the last 1999 are written there.
      if (written % kBlockRows == 1) {
        // Opened only when there is something to write, and for reading and writing rather than
        // creation, so that the header and earlier members stay in the file.
        if (!file.isOpen()) file = platform::File::open(temp_native_path, platform::OpenMode::ReadWrite);
        appendToFile(file, out);
      }
    }
    if (written == 0) {
      out.clear();  // not even the structure record
    } else if (!out.empty()) {
      if (!file.isOpen()) file = platform::File::open(temp_native_path, platform::OpenMode::ReadWrite);
      appendToFile(file, out);
    }
    return false;
  } catch (...) {
    // Blocks already appended stay in the temporary file. dom_toxml deletes that file when it gets
    // true back.
    reportFailure(s, "dbc_toxml", "dbc_toxml", cursor, SourcePlace::current());
    return true;
  }
}

bool dom_toxml(Session& s, std::string_view form, std::string_view set_name, int output_code, bool structure) {
  ExchangeContext& c = context(s);
  if (structure) {
    // These folders are set in the context itself and remain after the call. They also decide
    // where reportFailure puts its log.
    c.wcpathsnd = "SYS\\";
    c.wcpathcor = "CORREO\\";
  }
  const bool second_copy = output_code == kSecondCopy;
  const bool element = isElement(form);
  std::string root = structure ? "NewDataSet" : "ZEBDataSet";
  std::string extension = ".XML";
  if (second_copy) {
    // "02" in positions 12 and 13: the unit's code stays as the name has it,
    // six digits, even while gcsec_ejec is unset or unpadded.
    c.wcfiletrn = exchange::secondCopyBaseName(c.wcfiletrn);
    extension = ".XM2";
    root = "NewDataSet";
  }
  const std::string target = s.resolve(c.wcpathsnd + c.wcfiletrn + extension);
  // The temporary file sits in the target's folder, so the final rename stays within one file
  // system and can replace the target in a single step.
  const std::string temp = s.resolve(c.wcpathsnd + c.wcfiletrn + ".TXT");

  // The header and the trailer are not the writer's to report: their
  // failures reach the caller, but never leave a temporary file behind.
  platform::File file;
  try {
    std::string head = std::string(kDeclaration) + "<" + root + ">\n";
    // Only plain files carry control records; a structure-carrying file goes straight from the
    // root tag to its tables.
    if (!structure) head += openingRecords(s, element, second_copy, Escapes(c.c_caracter));
    file = platform::File::open(temp, platform::OpenMode::Create);
    file.writeAt(0, head.data(), head.size());
    // Closed before the members are written, because dbc_toxml opens the file by path on its own.
    file.close();
  } catch (...) {
    file.close();
    platform::removeFile(temp);
    throw;
  }

  bool failed = false;
  const TableSet members = c.set(set_name);
  std::set<std::string> done;
  XbaseEngine& e = tableEngine(s);
  for (const std::string& member : members) {
    // A member that has no open cursor is skipped without an error. Names are compared in lower
    // case, so "Personal" and "PERSONAL" count as one table.
    const std::string cursor = "c_" + member;
    // A member named twice in a set is one table of the file, written once.
    if (!e.area(cursor) || !done.insert(text::lowerAscii(cursor)).second) continue;
    const std::string record = exchange::outgoingRecordName(cursor, structure);
    // dbc_toxml writes whatever the buffer holds, so text left from an earlier use must be gone
    // before this member starts.
    c.wctextoxml.clear();
    if (structure && dbc_struct_toxml(s, cursor, record, form)) {
      failed = true;
      break;
    }
    if (dbc_toxml(s, cursor, record, form, temp, structure)) {
      failed = true;
      break;
    }
  }
  c.wctextoxml.clear();
  if (failed) {
    // The failure has already been shown and logged by the function that returned true. Removing
    // the temporary file is enough, as the target has not been touched.
    platform::removeFile(temp);
    return true;
  }

  try {
    // The closing records mirror the opening ones of a plain first copy. Structure-carrying files
    // and second copies end with the root tag alone.
    std::string tail = structure || second_copy ? std::string() : closingRecords(s, element);
    tail += "</" + root + ">\n";
    file = platform::File::open(temp, platform::OpenMode::ReadWrite);
    file.writeAt(file.size(), tail.data(), tail.size());
    // The contents must be on disk before the rename gives them the target's name; otherwise a
    // crash could leave an incomplete file under that name.
    file.sync();
    file.close();
    // One atomic replace: an older file of the target's name is there
    // until the new one is complete.
    platform::renameReplace(temp, target);
    // Makes the rename itself last through a crash, since the new name is recorded in the
    // directory and not in the file.
    platform::syncParentDir(target);
  } catch (...) {
    file.close();
    platform::removeFile(temp);
    throw;
  }
  return false;
}

// Creates the cursors with fields but no rows; filling them is up to the caller. A cursor of the
// same name that is already open is replaced and loses its rows.
void crea_cursor_exit(Session& s, std::string_view set_name) {
  ExchangeContext& c = context(s);
  XbaseEngine& e = tableEngine(s);
  const std::string current = s.currentAlias();
  makeWorkCursor(s, "control_xml",
                 {def("id_tabla", 'C', 3), def("tabla", 'C', 60), def("version", 'C', 6), def("modulo", 'C', 2),
                  def("submodulo", 'C', 3), def("ano_eje", 'C', 4), def("sec_ejec", 'C', 6)},
                 {{"inx01", "id_tabla"}});
  const TableSet members = c.set(set_name);
  for (const std::string& member : members) {
    const bool settings = xbase::sameFieldName(member, "Sys_Cont");
    // The installed settings: the settings table when one is open, else the
    // settings the context read from their file.
    std::string source = member;
    if (settings && !e.area(source)) source = "c_Sys_Cont";
    XbaseEngine::WorkArea* a = e.area(source);
    // A member whose table is not open gets no cursor here.
    if (!a) continue;
    const xbase::Table& t = *a->table;
    const std::vector<std::string> names = systemFieldNames(s, source);
    std::vector<xbase::FieldDef> fields;
    if (xbase::sameFieldName(member, "Seguridad_Transferencia")) {
      auto field = [&](std::string_view n) {
        const int i = systemField(names, t, n);
        // This cursor has a fixed layout, so a missing source field stops the call instead of
        // being left out.
        if (i < 0) throw xbase::XbaseError(xbase::ErrorCode::FieldNotFound, member, "field " + std::string(n) + " not found");
        return copied(t.field(i), n);
      };
      fields = {def("archivo", 'C', 40), field("pk_tipo"), def("pk_secuencia", 'C', 53), field("trama_transferencia")};
    } else if (settings) {
      fields = sysContFields(s, source, t);
    } else {
      for (int i = 0; i < t.fieldCount(); ++i)
        if (!t.field(i).system)
          fields.push_back(copied(t.field(i), static_cast<std::size_t>(i) < names.size()
                                                  ? names[static_cast<std::size_t>(i)]
                                                  : t.field(i).name));
      // Rows need a place for the file name, but a table that already has an archivo field must
      // not get a second one.
      if (!hasField(fields, "archivo")) fields.push_back(def("archivo", 'C', 40));
    }
    const std::uint8_t mark = t.codepageMark();  // t may be the cursor replaced next
    // When the settings came from c_Sys_Cont, this call replaces the very table that t refers to,
    // so t must not be used after it. The field definitions are copies and remain valid.
    makeWorkCursor(s, "c_" + member, fields, {}, mark);
    // This member gets a second, equally shaped cursor under the _AC name, built from the saved
    // fields and mark rather than from t.
    if (xbase::sameFieldName(member, "Tmp_Balance_General"))
      makeWorkCursor(s, "c_Tmp_Balance_General_AC", fields, {}, mark);
  }
  s.setCurrentAlias(current);
}

}  // namespace kova
