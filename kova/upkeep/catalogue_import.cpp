/*
 * Loads fixed-width text catalogue files from the transfer folder into database tables. The run
 * unpacks the package if there is one, then takes the text files in name order; the first eleven
 * characters of a name choose the table and the tag. Each file is read twice: once to prove that
 * its lines parse, then again to insert, replace or delete rows by key inside a transaction. The
 * layout of a line comes from the table's own fields, so table structure and file format must
 * change together. A loaded file is removed, and loading the phases of operations also rebuilds
 * OPERACION_TEMP from the tables just loaded.
 */
#include "kova/upkeep/catalogue_import.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "kova/runtime/error_guard.h"
#include "kova/runtime/kova_error.h"
#include "kova/runtime/session.h"
#include "kova/runtime/table_access.h"
#include "kova/runtime/xbase_engine.h"
#include "kova/exchange/master_load_rows.h"
#include "kova/upgrade/update_package.h"
#include "kova/upgrade/version_update.h"
#include "kova/upkeep/upkeep_table.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "xbase/codepage_mark.h"
#include "xbase/date.h"
#include "xbase/decimal.h"
#include "xbase/error.h"
#include "xbase/index_set.h"

namespace kova {
namespace upkeep {

namespace {

constexpr std::size_t kLongestLine = 65536;  // beyond any record a table can hold
constexpr std::size_t kMaxTags = 254;
// The table being loaded stays open under this alias for the whole load. purgeYear relies on that
// when one of its tables is the target, instead of opening the table a second time.
constexpr const char* kMasterAlias = "master_file";

// toupper is undefined for negative values, so each char goes through unsigned char first; bytes
// above 127 occur in single-byte code pages.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Only the text is upper-cased, so the part must be given in upper case or it never matches.
bool contains(std::string_view text, std::string_view part) { return upper(text).find(part) != std::string::npos; }

// A line that does not read: the message names the file and the line.
struct LineError {
  // Lines count from 1. Zero marks an error of the file as a whole, and the message is then shown
  // without a line number.
  std::uint64_t line = 0;
  std::string what;
};

// Reads a file line by line in large pieces. A line ends in LF (a CR right
// before it is dropped); a CR anywhere else, or a line longer than any
// record, is an error.
class LineReader {
 public:
  explicit LineReader(const std::string& path) : file_(platform::File::open(path, platform::OpenMode::Read)) {}

  // False at the end of the file.
  bool next(std::string& line) {
    line.clear();
    // Tells a last line without LF from the end of the file. "A\nB" gives A, then B when the next
    // read returns nothing, then false; "A\n" gives A, then false, with no empty line in between.
    bool any = false;
    while (true) {
      if (pos_ == len_) {
        len_ = file_.readAt(offset_, buf_.data(), buf_.size());
        offset_ += len_;
        pos_ = 0;
        if (len_ == 0) {
          if (!any) return false;
          ++number_;
          return finish(line);
        }
      }
      any = true;
      const char* start = buf_.data() + pos_;
      const char* end = buf_.data() + len_;
      const char* lf = static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(end - start)));
      const char* stop = lf ? lf : end;
      // The check comes before the append, so a file without line feeds cannot grow the string
      // without limit. The extra character leaves room for the CR that finish drops. The number is
      // raised only when a line ends, hence number_ + 1 here.
      if (line.size() + static_cast<std::size_t>(stop - start) > kLongestLine + 1)
        throw LineError{number_ + 1, "the line is longer than " + std::to_string(kLongestLine) + " characters"};
      line.append(start, stop);
      pos_ = static_cast<std::size_t>(stop - buf_.data()) + (lf ? 1 : 0);
      if (lf) {
        ++number_;
        return finish(line);
      }
    }
  }
  std::uint64_t number() const { return number_; }

 private:
  // Drops a single CR at the end, so "A\r\n" gives A while "A\r\r\n" is an error. It runs after
  // number_ has been raised, so the error carries the number of this line.
  bool finish(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find('\r') != std::string::npos) throw LineError{number_, "a carriage return without a line feed"};
    return true;
  }

  platform::File file_;
  std::vector<char> buf_ = std::vector<char>(1 << 20);
  std::uint64_t offset_ = 0;
  std::size_t pos_ = 0, len_ = 0;
  std::uint64_t number_ = 0;
};

// 0: plain ASCII; 1: valid UTF-8 with a multi-byte character; -1: not UTF-8.
int utf8Kind(std::string_view s) {
  int kind = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte gives the number of continuation bytes: C3 asks for one, E2 for two, F0 for
    // three. A stray continuation byte, C0, C1 or anything above F4 gives 0, which means the text
    // is not UTF-8. A sequence cut off by the end of the text fails as well.
    const std::size_t more = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
    if (more == 0 || i + more >= s.size()) return -1;
    for (std::size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return -1;
    kind = 1;
    i += more + 1;
  }
  return kind;
}

// The layout of a catalogue line for a table: each field's place.
struct Slot {
  int field;
  std::size_t at, width;
  xbase::FieldType type;
  std::string name;  // the system's name, for messages
};

struct Layout {
  std::vector<Slot> slots;
  std::vector<int> memos;  // memo fields: no place in the line, copied empty
  std::size_t length = 3;  // the action, then the fields
};

// Places fields one after another in table order, starting behind the three characters of the
// action. A Character field of width 4 followed by a Date gets at 3 and at 7, and the length
// becomes 15. System and memo fields take no space, so they do not shift the fields behind them.
Layout layoutOf(const UpkeepTable& t, const xbase::Table& table) {
  Layout l;
  for (int i = 0; i < table.fieldCount(); ++i) {
    const xbase::FieldDef& f = table.field(i);
    if (f.system) continue;
    if (f.isMemoLike()) {
      l.memos.push_back(i);
      continue;
    }
    switch (f.type) {
      case xbase::FieldType::Character:
      case xbase::FieldType::Varchar:
      case xbase::FieldType::Numeric:
      case xbase::FieldType::Float:
      case xbase::FieldType::Date:
      case xbase::FieldType::Logical:
        break;
      default:
        throw xbase::XbaseError(xbase::ErrorCode::NotSupported, t.alias(),
                                "the field " + f.name + " (" + xbase::fieldTypeName(f.type) +
                                    ") has no place in a catalogue line");
    }
    // Dates are written as eight digits and logicals as one character, whatever width the table
    // stores; the other types use the field's own width.
    const std::size_t width = f.type == xbase::FieldType::Date ? 8 : f.type == xbase::FieldType::Logical ? 1 : f.width;
    l.slots.push_back({i, l.length, width, f.type, f.name});
    l.length += width;
  }
  return l;
}

// A parsed line: the action and each slot's value.
struct Parsed {
  std::string action;
  // Runs parallel to Layout::slots: values[i] belongs to slots[i], not to field number i. The load
  // copies the values into an array by field number before it builds a key.
  std::vector<xbase::Value> values;
};

std::string blankTrim(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') ++a;
  while (b > a && s[b - 1] == ' ') --b;
  return std::string(s.substr(a, b - a));
}

// A line may be shorter than the layout: a slot cut by the end gets what is there, and a slot
// beyond it reads as empty. Characters behind the last slot are not looked at. The action is not
// checked here; the load decides what to do with it.
void parseLine(const Layout& l, std::string_view line, std::uint64_t number, Parsed& out) {
  out.action = std::string(line.substr(0, std::min<std::size_t>(3, line.size())));
  out.values.resize(l.slots.size());
  for (std::size_t i = 0; i < l.slots.size(); ++i) {
    const Slot& s = l.slots[i];
    // substr throws when the start lies beyond the end, so a slot that starts past a short line is
    // given an empty view instead.
    const std::string_view raw = s.at < line.size() ? line.substr(s.at, s.width) : std::string_view();
    // Always throws, so the code after a call to bad can take the value as good.
    auto bad = [&](const std::string& why) {
      throw LineError{number, "field " + s.name + " " + why + ": \"" + std::string(raw) + "\""};
    };
    switch (s.type) {
      case xbase::FieldType::Character:
      case xbase::FieldType::Varchar:
        out.values[i] = xbase::Value::string(std::string(raw));
        break;
      case xbase::FieldType::Numeric:
      case xbase::FieldType::Float: {
        const std::string t = blankTrim(raw);
        if (t.empty()) {
          out.values[i] = xbase::Value::number(xbase::Decimal(0, 0));
          break;
        }
        // Accepts one leading sign, digits and at most one point. "-12.50" and ".5" pass; "1e5",
        // "1 2" and "1.2.3" stop at the offending character, and "-" or "." fails below for want
        // of a digit. A blank number has already become 0.
        std::size_t k = t[0] == '-' || t[0] == '+' ? 1 : 0;
        bool digit = false, point = false;
        for (; k < t.size(); ++k) {
          if (std::isdigit(static_cast<unsigned char>(t[k]))) digit = true;
          else if (t[k] == '.' && !point) point = true;
          else bad("is not a number");
        }
        if (!digit) bad("is not a number");
        try {
          out.values[i] = xbase::Value::number(xbase::Decimal::parse(t));
        } catch (const std::exception&) {
          bad("is not a number");
        }
        break;
      }
      case xbase::FieldType::Date: {
        // A blank date is a legal value and is stored as the empty date, so it must be dealt with
        // before the test for eight digits.
        if (blankTrim(raw).empty()) {
          out.values[i] = xbase::Value::date(xbase::Date());
          break;
        }
        if (raw.size() != 8 || !std::all_of(raw.begin(), raw.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
          bad("is not a date of eight digits");
        const int y = std::stoi(std::string(raw.substr(0, 4))), m = std::stoi(std::string(raw.substr(4, 2))),
                  d = std::stoi(std::string(raw.substr(6, 2)));
        xbase::Date date;
        try {
          date = xbase::Date::fromYmd(y, m, d);
        } catch (const std::exception&) {
          bad("is a date that does not exist");
        }
        // Turns the date back into year, month and day and compares. 20230230 is refused this way
        // whether fromYmd throws, gives an empty date or moves on into March.
        int yy = 0, mm = 0, dd = 0;
        date.toYmd(yy, mm, dd);
        if (date.isEmpty() || yy != y || mm != m || dd != d) bad("is a date that does not exist");
        out.values[i] = xbase::Value::date(date);
        break;
      }
      case xbase::FieldType::Logical: {
        // A blank or absent logical counts as false, so a short line does not fail here.
        const char c = raw.empty() ? ' ' : raw[0];
        if (std::string_view("TtYy").find(c) != std::string_view::npos) out.values[i] = xbase::Value::logical(true);
        else if (std::string_view("FfNn ").find(c) != std::string_view::npos) out.values[i] = xbase::Value::logical(false);
        else bad("is not a logical value");
        break;
      }
      // Not reached with a layout from layoutOf, which refuses other field types before a line is
      // read.
      default:
        break;
    }
  }
}

// What a first reading of a file finds out before anything changes: every
// line reads, the year of the last line, the count.
struct FileFacts {
  std::uint64_t lines = 0;
  std::string year;
};

// Parses the whole file and keeps only the facts, so a bad line is found before rows are purged or
// changed. The errors of the file as a whole are thrown only after the last line.
FileFacts readFacts(const std::string& path, const Layout& layout) {
  FileFacts f;
  LineReader in(path);
  std::string line, last;
  Parsed parsed;
  std::uint64_t multibyte = 0;
  bool utf8 = true;
  while (in.next(line)) {
    ++f.lines;
    // A single line that is not UTF-8 settles that the file uses a single-byte code page, and the
    // test stops. Only a file that is valid UTF-8 throughout and has a multi-byte character is
    // refused: such a character takes more than one byte, and slots are counted in bytes.
    if (utf8) {
      const int kind = utf8Kind(line);
      if (kind < 0) utf8 = false;
      else if (kind > 0 && multibyte == 0) multibyte = in.number();
    }
    parseLine(layout, line, in.number(), parsed);
    // Blank lines are counted but never become the last line, so trailing ones do not hide the
    // year.
    if (!blankTrim(line).empty()) last = line;
  }
  if (f.lines == 0 || last.empty()) throw LineError{0, "the file is empty"};
  if (utf8 && multibyte > 0)
    throw LineError{multibyte, "the file is in UTF-8 with multi-byte characters, which would load shifted"};
  // Takes the four characters behind the action: "INS2024..." gives "2024". This expects the year
  // to be the first field of the table. A last line shorter than seven characters gives an empty
  // year.
  f.year = last.size() >= 7 ? last.substr(3, 4) : std::string();
  return f;
}

XbaseEngine::WorkArea& areaOf(Session& s, std::string_view alias) { return openArea(s, alias); }

// Opens a member table exclusively, unbuffered, ordered by the tag.
void useTable(Session& s, const std::string& table, const std::string& alias, const std::string& tag) {
  // Membership is checked first so that the message names the missing table. The opening is
  // exclusive because callers delete and rewrite rows.
  if (!s.engine().isMember(table))
    throw KovaError(1, "File '" + table + "' does not exist.", table);
  UseRequest use;
  use.table = table;
  use.alias = alias;
  use.exclusive = true;
  use.order = tag;
  s.engine().use(use);
  s.engine().setBuffering(alias, 1);
}

// Record numbers, in tag order, of the rows whose key on the tag begins
// with the key bytes (deleted rows only when `deleted`).
std::vector<std::uint32_t> walkTag(Session& s, const std::string& alias, const std::string& tag,
                                   const std::string& key, bool deleted = false) {
  XbaseEngine::WorkArea& a = areaOf(s, alias);
  std::vector<std::uint32_t> out;
  // Without an index set there is nothing to walk and the result is empty. Otherwise all record
  // numbers are gathered before returning, so callers can delete rows without disturbing the walk.
  if (!a.indexes) return out;
  const xbase::IndexKey& ik = a.indexes->key(tag);
  const std::string search = ik.searchKey(xbase::Value::string(key));
  // Deleted rows are made visible during the walk and sorted out one by one below, which lets one
  // loop serve both settings of `deleted`. The table's former setting is put back at the end.
  const bool shown = a.table->showDeleted();
  a.table->setShowDeleted(true);
  a.indexes->setOrder(tag);
  std::uint32_t r = a.indexes->find(tag, search);
  if (r != 0) {
    a.table->go(r);
    while (!a.table->eof()) {
      const xbase::RecordBuffer& rec = a.table->currentRecord();
      // Rows with the same leading key bytes stand together in tag order, so the first row with
      // other bytes ends the walk.
      if (ik.key(*a.table, rec, a.table->recno()).compare(0, search.size(), search) != 0) break;
      if (deleted || !rec.deleted()) out.push_back(a.table->recno());
      a.table->skip(1);
    }
  }
  a.table->setShowDeleted(shown);
  return out;
}

// The fields' stored bytes joined: the key a record gives.
std::string keyBytes(const xbase::Table& t, const std::vector<int>& fields, const std::vector<xbase::Value>& by_field) {
  // Each part is padded with blanks or cut to the width of its field, so the parts keep fixed
  // places. For widths 4 and 3 the values "2024" and "7" give "20247  ". A value that is not a
  // string becomes blanks. by_field is indexed by field number.
  std::string out;
  for (int f : fields) {
    const xbase::Value& v = by_field[static_cast<std::size_t>(f)];
    std::string b = v.kind() == xbase::Value::Kind::String ? v.asString() : std::string();
    b.resize(t.field(f).width, ' ');
    out += b;
  }
  return out;
}

// Deletes, through the tag, the rows of `table` whose leading key fields
// equal the given texts.
std::uint64_t deleteDependent(Session& s, const std::string& table, const std::string& tag, const FieldTexts& key) {
  // The table must already be open under its own name, which serves as the alias here. The walk
  // compares only key bytes, so each given field is compared again before a row is removed. The
  // result counts the rows removed.
  UpkeepTable t(s, table);
  std::uint64_t n = 0;
  for (std::uint32_t r : walkTag(s, table, tag, t.lookupKey(key))) {
    const xbase::RecordBuffer rec = t.read(r);
    bool same = true;
    for (const auto& [f, v] : key) same = same && t.text(rec, f) == v;
    if (same) {
      t.remove(r);
      ++n;
    }
  }
  return n;
}

// Clears one year from the operation tables ahead of a full reload, with OPERACION itself last,
// after the tables that hang on it. Each table has its own guard step, and rows are found through
// a tag by the year as leading key.
void purgeYear(Session& s, const std::string& target, const std::string& year) {
  struct Purge {
    const char* table;
    const char* tag;
    const char* text;
    bool operacion;
  };
  const Purge purges[] = {
      {"OPERACION_TEMP", "clasif", "Eliminado OPERACION_TEMP ===> ", false},
      {"OPERACION_CUENTA_UE2", "oper_cta", "Eliminado OPERACION_CUENTA_UE2 ===> ", true},
      {"OPERACION_CUENTA", "oper_cta", "Eliminado OPERACION_CUENTA ===> ", true},
      {"OPERACION_ASIENTO", "oper_asie", "Eliminado OPERACION_ASIENTO ===> ", true},
      {"OPERACION_FASE", "oper_fase", "Eliminado OPERACION_FASE ===> ", true},
      {"TO", "TO", "Eliminado TO ===> ", false},
      {"TO_DETALLE", "to_detalle", "Eliminado TO_DETALLE ===> ", false},
      {"OPERACION", "OPERACION", "Eliminado OPERACION ===> ", true},
  };
  ErrorGuard guard(s, "txt_to_dbf");
  for (const Purge& p : purges) {
    guard.step(std::string("purge ") + p.table, [&] {
      // The target is open already, buffered: its purge is written at once all the same.
      const bool is_target = upper(p.table) == upper(target);
      const std::string alias = is_target ? std::string(kMasterAlias) : std::string("purge_") + p.table;
      if (!is_target) useTable(s, p.table, alias, p.tag);
      // Closes the table when the step ends, also when it ends by an exception. The target is left
      // open because txt_to_dbf goes on to load it.
      struct Close {
        Session& s;
        std::string alias;
        bool close;
        ~Close() {
          if (close && s.engine().isOpen(alias)) s.engine().close(alias);
        }
      } close{s, alias, !is_target};
      UpkeepTable t(s, alias, p.table);
      const int ano = t.requireField("ano_eje");
      const int op = p.operacion ? t.requireField("operacion") : -1;
      for (std::uint32_t r : walkTag(s, alias, p.tag, year)) {
        const xbase::RecordBuffer rec = t.read(r);
        if (t.text(rec, ano) != year.substr(0, std::min<std::size_t>(year.size(), rec.size()))) continue;
        s.ui().showStatus(std::string(p.text) + year + (op >= 0 ? " - " + trimmed(t.text(rec, op)) : std::string()));
        t.remove(r);
      }
    });
  }
}

}  // namespace

const std::vector<CataloguePrefix>& cataloguePrefixes() {
  // Built on the first call and kept for the life of the program, so references and pointers to
  // entries stay valid; txt_to_dbf holds such a pointer.
  static const std::vector<CataloguePrefix> prefixes = [] {
    const std::vector<const char*> oper = {"ano_eje", "operacion"};
    const std::vector<const char*> fase = {"ano_eje", "operacion", "ciclo", "fase"};
    const std::vector<const char*> asie = {"ano_eje", "operacion", "ciclo", "fase", "tipo_ctb", "nro_asiento"};
    const std::vector<const char*> cta = {"ano_eje", "operacion", "ciclo", "fase", "tipo_ctb",
                                          "nro_asiento", "mayor", "sub_cta", "tipo_d_h"};
    // The key of this table is the account key followed by four fields of its own, so it starts as
    // a copy.
    std::vector<const char*> ue2 = cta;
    for (const char* f : {"nro_asiento_ue2", "mayor_ue2", "sub_cta_ue2", "tipo_d_h_ue2"}) ue2.push_back(f);
    const std::vector<const char*> to = {"ano_eje", "ciclo", "clasificador"};
    const std::vector<const char*> to_det = {"ano_eje", "ciclo", "clasificador", "codigo_operacion", "asiento", "nro_registro"};
    const std::vector<const char*> val = {"ano_ctb", "codigo_01", "secuencia_01"};
    // The order of key fields matters: keyBytes joins them in this order and the result is looked
    // up in the tag. Several prefixes share a table and tag and must then share the key too, since
    // txt_to_dbf takes the first match. The entry without a prefix cannot be reached by a file
    // name; it gives the key when txt_to_dbf is called for OPERACION_TEMP directly.
    return std::vector<CataloguePrefix>{
        {"TABLA_07_01", "TIPO_COMPLEMENTARIA", "TIPO", {"ano_eje", "tipo_complementaria"}},
        {"TABLA_07_02", "ELEMENTO_COMPLEMENTARIA", "ELEMENTO", {"ano_eje", "tipo_complementaria", "elemento_complementaria"}},
        {"TABLA_18_01", "OPERACION", "OPERACION", oper},
        {"TABLA_18_02", "OPERACION_FASE", "OPER_FASE", fase},
        {"TABLA_18_03", "OPERACION_ASIENTO", "OPER_ASIE", asie},
        {"TABLA_18_04", "OPERACION_CUENTA", "OPER_CTA", cta},
        {"TABLA_18_05", "OPERACION_CUENTA_UE2", "OPER_CTAUE", ue2},
        {"TABLA_19_01", "PLAN_CTB_MAYOR", "MAYOR", {"ano_eje", "mayor"}},
        {"TABLA_19_02", "PLAN_CTB_SUB_CTA", "SUB_CTA", {"ano_eje", "mayor", "sub_cta"}},
        {"TABLA_20_01", "PLANTILLA", "PLANTILLA", {"ano_eje", "plantilla"}},
        {"TABLA_20_02", "PLANTILLA_ASIENTO", "PTLLA_ASI", {"ano_eje", "plantilla", "nro_asiento"}},
        {"TABLA_20_03", "PLANTILLA_CUENTA", "PTLLA_CTA", {"ano_eje", "plantilla", "nro_asiento", "mayor", "sub_cta", "tipo_d_h"}},
        {"TABLA_22_01", "TO", "TO", to},
        {"TABLA_22_02", "TO_DETALLE", "TO_DETALLE", to_det},
        {"TABLA_18_11", "OPERACION", "OPERACION", oper},
        {"TABLA_18_12", "OPERACION_FASE", "OPER_FASE", fase},
        {"TABLA_18_13", "OPERACION_ASIENTO", "OPER_ASIE", asie},
        {"TABLA_18_14", "OPERACION_CUENTA", "OPER_CTA", cta},
        {"TABLA_18_15", "OPERACION_CUENTA_UE2", "OPER_CTAUE", ue2},
        {"TABLA_22_11", "TO", "TO", to},
        {"TABLA_22_12", "TO_DETALLE", "TO_DETALLE", to_det},
        {"TABLA_25_01", "VALIDACION_CONTABLE", "VALIDACION", val},
        {"TABLA_25_02", "VALIDACION_PRESUPUESTAL", "VALIDACION", val},
        {"", "OPERACION_TEMP", "clasif", {"ano_eje", "ciclo", "clasificador", "secuencia", "fase"}},
    };
  }();
  return prefixes;
}

std::vector<std::string> cataloguePatterns(std::string_view unit) {
  return {"*.DLL", "*.EXE", "*.bmp", "*.XML", "sys_*.*", "*.ovr", "*.F*", "tabla_??_??.txt",
          "tabla_??_??_vexue" + std::string(unit) + ".txt", "zcontrol.zzz"};
}

}  // namespace upkeep

using upkeep::CatalogueFileReport;

// Copies from the current record of lptarget into the current record of lpsource, whatever the
// names suggest. lpfields supplies only field names; its values are not read.
void copyreg(Session& s, const std::string& lptarget, const std::string& lpsource, const std::string& lpfields) {
  XbaseEngine::WorkArea& from = upkeep::areaOf(s, lptarget);
  XbaseEngine::WorkArea& to = upkeep::areaOf(s, lpsource);
  XbaseEngine::WorkArea& list = upkeep::areaOf(s, lpfields);
  std::vector<std::pair<int, xbase::Value>> values;
  for (int i = 0; i < list.table->fieldCount(); ++i) {
    const xbase::FieldDef& f = list.table->field(i);
    if (f.system) continue;
    const int src = from.table->fieldIndex(f.name), dst = to.table->fieldIndex(f.name);
    // A field that either table lacks is passed over, so the three tables need not have the same
    // structure.
    if (src < 0 || dst < 0) continue;
    values.emplace_back(dst, from.table->getValue(src));
  }
  // Past the last record there is no row to receive the values, and nothing is written. With a
  // buffer the change goes there and waits to be saved; without one it goes straight to the table.
  if (to.table->eof()) return;
  if (to.buffer)
    to.buffer->replace(to.table->recno(), values);
  else
    to.table->replace(values);
}

// The steps are open, check the tag, read the file once, purge if asked, load, close, remove the
// file. report.loaded is set only after the transaction has ended well. Every earlier return
// leaves the file in place and a reason in report.error.
CatalogueFileReport txt_to_dbf(Session& s, const std::string& pcpath, const std::string& pcnametable,
                               const std::string& pcnametag, const std::string& pcnamedat) {
  (void)pcpath;  // the container's members live in the data folder
  CatalogueFileReport report;
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so a bare name is kept
  // whole. "in/tabla_22_01.txt" becomes "TABLA_22_01.TXT".
  report.file = upkeep::upper(pcnamedat.substr(pcnamedat.find_last_of("/\\") + 1));
  report.table = pcnametable;
  ErrorGuard guard(s, "txt_to_dbf");
  EnginePort& e = s.engine();
  const std::string alias = upkeep::kMasterAlias;
  auto closeMaster = [&] {
    if (e.isOpen(alias)) e.close(alias);
  };
  bool opened = false;
  guard.step("open " + pcnametable, [&] {
    if (!e.databaseOpen()) opendbc(s, "0");
    // Opened without an order because the tag is not yet known to exist; setOrder follows once it
    // has been found.
    upkeep::useTable(s, pcnametable, alias, "");
    opened = true;
  });
  if (!opened) {
    report.error = "the table " + pcnametable + " did not open";
    return report;
  }
  XbaseEngine::WorkArea& a = upkeep::areaOf(s, alias);
  std::string tag;
  if (a.indexes) {
    const auto tags = a.indexes->tags();
    // Names are compared without regard to case, but the spelling held by the index is kept for
    // the later lookups.
    for (std::size_t i = 0; i < tags.size() && i < upkeep::kMaxTags; ++i)
      if (upkeep::upper(tags[i].name) == upkeep::upper(pcnametag)) tag = tags[i].name;
  }
  if (tag.empty()) {
    closeMaster();
    s.ui().showStatusUntilKey("No existe indice : " + upkeep::upper(pcnametag) + " en la tabla : " + pcnametable);
    report.error = "no index " + upkeep::upper(pcnametag);
    return report;
  }
  a.indexes->setOrder(tag);

  // May stay null when the table and tag are not in the list. That is reported inside the read
  // step below, before any row changes.
  const upkeep::CataloguePrefix* entry = nullptr;
  for (const auto& p : upkeep::cataloguePrefixes())
    if (upkeep::upper(p.table) == upkeep::upper(pcnametable) && upkeep::upper(p.tag) == upkeep::upper(pcnametag)) {
      entry = &p;
      break;
    }
  upkeep::UpkeepTable master(s, alias, pcnametable);
  std::vector<int> key_fields;
  upkeep::Layout layout;
  upkeep::FileFacts facts;
  auto refuse = [&](const std::string& why) {
    report.error = why;
    s.ui().messageBox("Error actualizando archivo " + pcnamedat + ": " + why, "Actualizar Maestros",
                      platform::BoxIcon::Stop);
  };
  bool readable = false;
  guard.step("read " + report.file, [&] {
    if (!entry) throw KovaError(error_number::kInvalidArgument, "no key is known for " + pcnametable);
    for (const char* k : entry->key) key_fields.push_back(master.requireField(k));
    layout = upkeep::layoutOf(master, *a.table);
    try {
      facts = upkeep::readFacts(pcnamedat, layout);
      readable = true;
    } catch (const upkeep::LineError& le) {
      // Line errors are caught here, inside the guard step, so the user sees the file and the
      // line. Other exceptions go on to the guard; readable stays false and the report gets a
      // general reason.
      refuse(le.line ? "line " + std::to_string(le.line) + ": " + le.what : le.what);
    }
  });
  if (!readable) {
    closeMaster();
    if (report.error.empty()) report.error = "the file did not read";
    return report;
  }
  report.lines = facts.lines;
  // Runs after the file has proved readable, because the year comes from that reading. The target
  // is still unbuffered and the load's transaction has not begun, so a rollback of the load does
  // not cover the purge.
  if (upkeep::contains(pcnamedat, "TABLA_18_01")) upkeep::purgeYear(s, pcnametable, facts.year);

  // The file name decides, not the table: TABLA_18_01 and TABLA_18_11 both load OPERACION, but the
  // first replaces a whole year while the second changes single operations and takes their
  // dependent rows along on a delete.
  const bool change_operations = upkeep::contains(pcnamedat, "TABLA_18_11");
  const bool change_to = upkeep::contains(pcnamedat, "TABLA_22_11");
  struct Dependent {
    const char* table;
    const char* tag;
  };
  std::vector<Dependent> dependents;
  if (change_operations)
    dependents = {{"OPERACION_CUENTA_UE2", "oper_ctaue"}, {"OPERACION_CUENTA", "oper_cta"},
                  {"OPERACION_ASIENTO", "oper_asie"}, {"OPERACION_FASE", "oper_fase"}};
  if (change_to) dependents = {{"TO_DETALLE", "TO"}};

  XbaseEngine& engine = tableEngine(s);
  bool loaded = false;
  guard.step("load " + report.file, [&] {
    for (const Dependent& d : dependents) upkeep::useTable(s, d.table, d.table, d.tag);
    // From here on changes to the target wait in a.buffer until saveAll. The dependent tables stay
    // unbuffered, so their deletions are written as they happen.
    e.setBuffering(alias, 5);
    xbase::BufferedTable& buffer = *a.buffer;
    xbase::Table& t = *a.table;
    const bool shown = t.showDeleted();
    engine.transaction().begin();
    // Set once the transaction is closed either way, so that an exception after that point does
    // not roll back a second time.
    bool ended = false;
    try {
      // Rows appended in this run by key. They wait in the buffer and are not in the index until
      // the save, so find would miss them. With INS and then UPD of one new key, the second line
      // finds the row here: one inserted, one replaced, no duplicate.
      std::unordered_map<std::string, xbase::RowId> appended;
      const xbase::IndexKey& ik = a.indexes->key(tag);
      std::vector<xbase::Value> by_field(static_cast<std::size_t>(t.fieldCount()));
      upkeep::LineReader in(pcnamedat);
      std::string line;
      upkeep::Parsed parsed;
      // Lets the lookup hit deleted rows, so an INS with the key of a deleted row revives it
      // instead of adding another.
      t.setShowDeleted(true);
      while (in.next(line)) {
        upkeep::parseLine(layout, line, in.number(), parsed);
        for (std::size_t i = 0; i < layout.slots.size(); ++i)
          by_field[static_cast<std::size_t>(layout.slots[i].field)] = parsed.values[i];
        const std::string key = upkeep::keyBytes(t, key_fields, by_field);
        std::optional<xbase::RowId> row;
        if (auto it = appended.find(key); it != appended.end()) {
          row = it->second;
        } else if (const std::uint32_t r = a.indexes->find(tag, ik.searchKey(xbase::Value::string(key))); r != 0) {
          // The row found counts only if its key fields are byte for byte those of the line. They
          // are read through the buffer, so changes made by earlier lines are seen.
          std::vector<xbase::Value> stored(by_field.size());
          for (int f : key_fields) stored[static_cast<std::size_t>(f)] = buffer.getValue(r, f);
          if (upkeep::keyBytes(t, key_fields, stored) == key) row = r;
        }
        // Both actions do the same: they overwrite the row if it exists, recalling it when
        // deleted, and append it otherwise. An UPD for an unknown key therefore inserts.
        if (parsed.action == "INS" || parsed.action == "UPD") {
          if (row && buffer.isDeleted(*row)) buffer.recall(*row);
          const bool fresh = !row;
          if (fresh) {
            row = buffer.append();
            appended.emplace(key, *row);
          }
          std::vector<std::pair<int, xbase::Value>> values;
          for (std::size_t i = 0; i < layout.slots.size(); ++i) values.emplace_back(layout.slots[i].field, parsed.values[i]);
          // Memos are emptied on replaced rows too, so no old text stays beside the new values.
          for (int m : layout.memos) values.emplace_back(m, xbase::Value::string(std::string()));
          buffer.replace(*row, values);
          ++(fresh ? report.inserted : report.replaced);
        } else if (parsed.action == "DEL") {
          // Deleting an absent or already deleted row is no error; a repeated DEL is only counted
          // as ignored.
          if (!row || buffer.isDeleted(*row)) {
            ++report.ignored;
            continue;
          }
          // Reads the key from the stored row and decodes it by the table's code page, since
          // deleteDependent compares texts, not raw bytes.
          auto text = [&](const char* name) {
            const xbase::Value v = buffer.getValue(*row, master.requireField(name));
            return v.kind() == xbase::Value::Kind::String ? xbase::decodeText(v.asString(), t.codepageMark())
                                                          : std::string();
          };
          if (change_operations) {
            s.ui().showStatus("Eliminado Operación");
            const upkeep::FieldTexts k = {{"ano_eje", text("ano_eje")}, {"operacion", text("operacion")}};
            // The dependents go before the row they hang on. These deletions fall inside the
            // transaction, so a later failure can roll them back.
            for (const Dependent& d : dependents) upkeep::deleteDependent(s, d.table, d.tag, k);
          } else if (change_to) {
            const upkeep::FieldTexts k = {
                {"ano_eje", text("ano_eje")}, {"ciclo", text("ciclo")}, {"clasificador", text("clasificador")}};
            upkeep::deleteDependent(s, "TO_DETALLE", "TO", k);
          }
          buffer.deleteRow(*row);
          ++report.deleted;
        } else {
          // An unknown action is skipped, not refused. A blank line ends up here as well: its
          // fields parse as blank values and its action matches nothing.
          ++report.ignored;
        }
      }
      t.setShowDeleted(shown);
      // The index set is lent to the buffer only for the save, so the tags take in the new keys
      // together with the rows.
      buffer.setIndexes(a.indexes.get());
      const bool saved = buffer.saveAll();
      buffer.setIndexes(nullptr);
      if (saved && upkeep::contains(pcnamedat, "TABLA_19_01")) {
        // The ledger chart's kind of account, every year and deleted rows too.
        const int tipo = master.requireField("tipo_ctb"), mayor = master.requireField("mayor");
        // Goes by record number, not by tag, which is why deleted rows and other years are
        // reached. It comes after the save so that the new rows are included, and before the end
        // of the transaction so that both stand or fall together.
        for (std::uint32_t r = 1; r <= t.recordCount(); ++r) {
          xbase::RecordBuffer rec = t.readRecord(r);
          const std::string m = master.text(rec, mayor);
          // The first character of the account decides: "0..." gives "3", "9..." gives "2", all
          // others and an empty account give "1". Rows that already hold the right value are not
          // rewritten.
          const char* kind = !m.empty() && m[0] == '0' ? "3" : !m.empty() && m[0] == '9' ? "2" : "1";
          if (master.text(rec, tipo) != kind) {
            master.put(rec, "tipo_ctb", kind);
            t.writeRecord(r, rec);
          }
        }
      }
      if (!saved) {
        // The reason is copied before the buffered changes are discarded. The counters went up
        // while rows were only buffered, so they are reset; the return leaves the step with loaded
        // still false.
        const std::string why = buffer.lastFailure() ? buffer.lastFailure()->message : std::string("the save failed");
        buffer.revertAll();
        engine.transaction().rollback();
        ended = true;
        report.inserted = report.replaced = report.deleted = 0;
        refuse(why);
        return;
      }
      engine.transaction().end();
      ended = true;
      loaded = true;
    } catch (const upkeep::LineError& le) {
      t.setShowDeleted(shown);
      buffer.revertAll();
      if (!ended) engine.transaction().rollback();
      report.inserted = report.replaced = report.deleted = 0;
      refuse("line " + std::to_string(le.line) + ": " + le.what);
    } catch (...) {
      t.setShowDeleted(shown);
      buffer.revertAll();
      if (!ended) engine.transaction().rollback();
      report.inserted = report.replaced = report.deleted = 0;
      throw;
    }
  });
  // Runs after success and failure alike; isOpen covers tables the step did not get to open.
  for (const Dependent& d : dependents)
    if (e.isOpen(d.table)) e.close(d.table);
  // The target must be closed before update_oper_temp, which opens OPERACION_FASE exclusively
  // itself.
  closeMaster();
  if (!loaded) {
    if (report.error.empty()) report.error = "the load failed";
    return report;
  }
  report.loaded = true;
  // The file goes only after its rows are saved, so a failed load keeps it for another run. If the
  // removal fails, the report still says loaded.
  if (platform::fileExists(pcnamedat)) {
    s.ui().showStatus("Archivo " + pcnamedat + " actualizado...");
    guard.step("delete " + report.file, [&] { platform::removeFile(pcnamedat); });
  } else {
    s.ui().showStatusUntilKey("No se encontró archivo " + pcnamedat + "...");
  }
  if (upkeep::upper(pcnametable) == "OPERACION_FASE") {
    s.ui().showStatus("Ejecuta cargar Operacion temp");
    // OPERACION_TEMP is derived from operations and phases. In name order TABLA_18_01 comes before
    // TABLA_18_02, so the operations are already in place when the phases trigger this.
    update_oper_temp(s, facts.year);
  }
  return report;
}

CatalogueFileReport upd_txt(Session& s, std::string_view lpctipo, const std::string& lpcfile,
                            const std::string& lpcpath1, const std::string& lpcpath2) {
  CatalogueFileReport report;
  report.file = lpcfile;
  if (lpctipo != "TXT") return report;
  // Prefixes are eleven characters long, so "TABLA_18_01_VEXUE001.TXT" is matched by
  // "TABLA_18_01". The comparison minds case; catch_txt passes upper-case names. A name that
  // matches nothing gives back a report holding only the file name.
  const std::string head = lpcfile.substr(0, std::min<std::size_t>(lpcfile.size(), 11));
  for (const auto& p : upkeep::cataloguePrefixes()) {
    if (*p.prefix == '\0' || head != p.prefix) continue;
    s.ui().showStatus(std::string("Grabando en tabla ") + p.table + "...");
    return txt_to_dbf(s, lpcpath2, p.table, p.tag, platform::resolvePath(lpcpath1, lpcfile));
  }
  return report;
}

std::vector<CatalogueFileReport> catch_txt(Session& s) {
  std::vector<CatalogueFileReport> reports;
  const std::string transfer = s.resolve("transfer");
  const std::string data = s.resolve("data");
  ErrorGuard guard(s, "catch_txt");
  guard.step("package", [&] {
    // Removes a marker left from an earlier run before the package is run.
    const std::string marker = platform::resolvePath(transfer, kPackageMarker);
    if (platform::fileExists(marker)) platform::removeFile(marker);
    s.ui().showStatus("Actualización en proceso... ");
    // A missing package only ends this step; text files already lying in the folder are still
    // loaded below.
    if (!platform::fileExists(platform::resolvePath(transfer, "KOVADATA.EXE"))) return;
    std::string patterns;
    for (const std::string& p : upkeep::cataloguePatterns(s.globals.gcsec_ejec.get()))
      patterns += (patterns.empty() ? "" : " ") + p;
    packageRun(s, "KOVADATA.EXE", patterns);
  });
  std::vector<std::string> names;
  guard.step("list", [&] {
    if (!platform::isFolder(transfer)) return;
    for (const auto& f : platform::listFolder(transfer, "*.TXT")) names.push_back(upkeep::upper(f.name));
    // The order has meaning: lower table numbers load first, as with operations before their
    // phases.
    std::sort(names.begin(), names.end());
  });
  for (const std::string& name : names) {
    s.ui().showStatus("Actualizando archivo " + name + " ... ");
    reports.push_back(upd_txt(s, "TXT", name, transfer, data));
  }
  s.ui().showStatus("Fin de la Actualización... ");
  return reports;
}

// Replaces the year's rows of OPERACION_TEMP with the combinations found in operations and phases,
// then adds default rows for expense and income elements that need them. All five tables must open
// before anything is changed.
void update_oper_temp(Session& s, const std::string& year) {
  ErrorGuard guard(s, "update_oper_temp");
  struct Open {
    const char* table;
    const char* tag;
  };
  const Open opens[] = {{"Operacion", ""}, {"Operacion_Fase", ""}, {"Operacion_Temp", "clasif"},
                        {"Elemento_Gasto", "elemento"}, {"Elemento_Ingreso", "elemento"}};
  // Holds the aliases the tables really received, since they are opened without giving one;
  // closeAll closes just these.
  std::vector<std::string> opened;
  auto closeAll = [&] {
    for (const auto& t : opened)
      if (s.engine().isOpen(t)) s.engine().close(t);
  };
  for (const Open& o : opens) {
    bool ok = false;
    guard.step(std::string("opentable ") + o.table, [&] {
      ok = opentable(s, o.table, "", o.tag, "", "EXCLUSIVE", 1);
      if (ok) opened.push_back(s.currentAlias());
    });
    if (!ok) {
      closeAll();
      return;
    }
  }
  guard.step("OPERACION_TEMP", [&] {
    s.ui().showStatus("Actualizando Tabla OPERACION_TEMP.....");
    upkeep::UpkeepTable op(s, "Operacion"), fase(s, "Operacion_Fase"), temp(s, "Operacion_Temp");
    upkeep::UpkeepTable gasto(s, "Elemento_Gasto"), ingreso(s, "Elemento_Ingreso");
    // The sequence is taken from the operation if that table has the field, and from the phase
    // otherwise, so both table structures work.
    const bool seq_in_op = op.hasField("secuencia");
    // The phases of the year by operation and cycle, in one scan.
    std::multimap<std::string, std::pair<std::string, std::string>> phases;  // key -> (secuencia, fase)
    for (std::uint32_t r : fase.select([&](const xbase::RecordBuffer& rec) { return fase.text(rec, "ano_eje") == year; })) {
      const auto rec = fase.read(r);
      // The three texts are joined without a separator. The lookup for each operation must join
      // the same fields in the same order, or no phase is found.
      phases.emplace(fase.text(rec, "ano_eje") + fase.text(rec, "operacion") + fase.text(rec, "ciclo"),
                     std::make_pair(seq_in_op ? std::string() : fase.text(rec, "secuencia"), fase.text(rec, "fase")));
    }
    // A set, because many operations share a classifier. Two operations with the same cycle,
    // classifier, sequence and phase give one row. An operation without phases gives none.
    std::set<std::tuple<std::string, std::string, std::string, std::string, std::string>> combos;
    for (std::uint32_t r : op.select([&](const xbase::RecordBuffer& rec) { return op.text(rec, "ano_eje") == year; })) {
      const auto rec = op.read(r);
      const std::string k = op.text(rec, "ano_eje") + op.text(rec, "operacion") + op.text(rec, "ciclo");
      const auto [from, to] = phases.equal_range(k);
      for (auto it = from; it != to; ++it)
        combos.emplace(op.text(rec, "ano_eje"), op.text(rec, "ciclo"), op.text(rec, "clasificador"),
                       seq_in_op ? op.text(rec, "secuencia") : it->second.first, it->second.second);
    }
    for (std::uint32_t r : temp.select([&](const xbase::RecordBuffer& rec) { return temp.text(rec, "ano_eje") == year; }))
      temp.remove(r);
    // Drops the removed records from the table for good before the new ones are appended, so
    // repeated rebuilds do not pile up deleted rows. Packing needs the exclusive opening above.
    temp.pack();
    auto add = [&](const std::string& c, const std::string& cls, const std::string& seq, const std::string& f) {
      xbase::RecordBuffer rec = temp.blank();
      temp.put(rec, "ano_eje", year);
      temp.put(rec, "ciclo", c);
      temp.put(rec, "clasificador", cls);
      temp.put(rec, "secuencia", seq);
      temp.put(rec, "fase", f);
      temp.append(rec);
    };
    for (const auto& [y, c, cls, seq, f] : combos) add(c, cls, seq, f);
    // Joins the parts into a classifier and adds one row with sequence "999" for each listed
    // phase. It must run after the combinations are in, because it looks among them for a row with
    // sequence "000" and skips the classifier if there is one. An expense element without such a
    // row gets five rows, an income element two.
    auto defaults = [&](upkeep::UpkeepTable& t, const char* cycle, const std::vector<const char*>& parts,
                        const std::vector<const char*>& phase_list) {
      for (std::uint32_t r : t.select([&](const xbase::RecordBuffer& rec) { return t.text(rec, "ano_eje") == year; })) {
        const auto rec = t.read(r);
        std::string c;
        for (const char* p : parts) c += t.text(rec, p);
        if (c == "000000") continue;
        if (temp.find("clasif", {{"ano_eje", year}, {"ciclo", cycle}, {"clasificador", c}, {"secuencia", "000"}})) continue;
        for (const char* f : phase_list) add(cycle, c, "999", f);
      }
    };
    defaults(gasto, "G", {"categ_gasto", "grupo_gasto", "modalidad_gasto", "elemento_gasto"}, {"C", "D", "G", "P", "R"});
    defaults(ingreso, "I", {"clase_ingreso", "tipo_ingreso", "sub_tipo_ingreso", "elemento_ingreso"}, {"D", "R"});
  });
  // Reached whether or not the rebuild succeeded, so the exclusive openings do not outlast the
  // call.
  closeAll();
}

}  // namespace kova
