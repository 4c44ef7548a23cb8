/*
 * Turns manifest text into a Payload one line at a time. A table header appends an empty record,
 * and the field lines after it fill the last record of that table, so the order of lines decides
 * where a value goes. Memo fields are read from disk as their line is met. Any failure stops the
 * parse with a PayloadError, and the finished payload is validated before it is returned.
 */
#include "wizard/manifest.h"

#include <cctype>
#include <sstream>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "wizard/text_rules.h"
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova::wizard {
namespace {

// Dropping the carriage return lets manifests with Windows line ends parse the same as others.
std::string stripBlanks(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

class Parser {
 public:
  Parser(const std::string& name, const std::string& base) : name_(name), base_(base) {}

  void line(std::size_t no, const std::string& raw) {
    no_ = no;
    std::string s = stripBlanks(raw);
    // Only a leading '#' makes a comment; one inside a value is kept as text.
    if (s.empty() || s[0] == '#') return;
    if (s.front() == '[') {
      // A lone "[" also fails here, so the size() - 2 below cannot wrap around.
      if (s.back() != ']') fail("a table header must end with ']'");
      startRecord(text::lowerAscii(stripBlanks(s.substr(1, s.size() - 2))));
      return;
    }
    // The split is at the first '=', so a value may itself contain '='.
    std::size_t eq = s.find('=');
    if (eq == std::string::npos) fail("expected \"field = value\" or \"[table]\"");
    std::string field = text::lowerAscii(stripBlanks(s.substr(0, eq)));
    std::string value = stripBlanks(s.substr(eq + 1));
    // The quotes go after the blanks around them were stripped, so " a " in quotes keeps its inner
    // blanks. The size test leaves a single quote character as it is.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    set(field, value);
  }

  // Moves the payload out, so it is called once, after the last line.
  Payload take() { return std::move(p_); }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw PayloadError(name_ + ", line " + std::to_string(no_) + ": " + why);
  }

  // Each header starts a new record even when it repeats the previous table's name.
  void startRecord(const std::string& table) {
    table_ = table;
    if (table == "sys_install") p_.sys_install.emplace_back();
    else if (table == "sys_archivos_comunes") p_.sys_archivos_comunes.emplace_back();
    else if (table == "sys_xue") p_.sys_xue.emplace_back();
    else if (table == "sys_empaquetados") p_.sys_empaquetados.emplace_back();
    else fail("unknown payload table \"" + table + "\"");
  }

  long long number(const std::string& v) const {
    if (v.empty()) return 0;
    std::size_t i = (v[0] == '-' || v[0] == '+') ? 1 : 0;
    if (i == v.size()) fail("\"" + v + "\" is not a whole number");
    // Checked digit by digit because std::stoll would take "12abc" as 12. After this loop the
    // conversion can fail only on range.
    for (std::size_t k = i; k < v.size(); ++k)
      if (!std::isdigit(static_cast<unsigned char>(v[k]))) fail("\"" + v + "\" is not a whole number");
    try {
      return std::stoll(v);
    } catch (const std::exception&) {
      fail("\"" + v + "\" is out of range");
    }
  }

  std::vector<std::uint8_t> file(const std::string& v) const {
    // An empty value means an empty memo, and no file is read.
    if (v.empty()) return {};
    std::string path = platform::resolvePath(base_, v);
    try {
      return platform::readWholeFile(path);
    } catch (const std::exception& e) {
      fail("cannot read the file \"" + v + "\": " + e.what());
    }
  }

  void set(const std::string& f, const std::string& v) {
    // Past this test table_ names a known table with at least one record, so back() is valid in
    // every branch. A field given twice keeps the later value.
    if (table_.empty()) fail("field \"" + f + "\" before any [table] line");
    bool ok = true;
    if (table_ == "sys_install") {
      InstallRecord& r = p_.sys_install.back();
      if (f == "appname") r.appname = v;
      else if (f == "appvername") r.appvername = v;
      else if (f == "defaultdir") r.defaultdir = v;
      else if (f == "flg_actual") r.flg_actual = number(v);
      else if (f == "flg_genera") r.flg_genera = number(v);
      else if (f == "flg_xml") r.flg_xml = number(v);
      else if (f == "flg_txt") r.flg_txt = number(v);
      else if (f == "flg_uepli") r.flg_uepli = number(v);
      else ok = false;
    } else if (table_ == "sys_archivos_comunes") {
      CommonFile& r = p_.sys_archivos_comunes.back();
      if (f == "nombre") r.nombre = v;
      else if (f == "archivo") r.archivo = file(v);
      else if (f == "extension") r.extension = v;
      else if (f == "tipo_ue") r.tipo_ue = v;
      else ok = false;
    } else if (table_ == "sys_xue") {
      UnitFile& r = p_.sys_xue.back();
      if (f == "nombre") r.nombre = v;
      else if (f == "archivo") r.archivo = file(v);
      else if (f == "tipo_ue") r.tipo_ue = v;
      else if (f == "sec_ejec") r.sec_ejec = v;
      else ok = false;
    } else {
      // startRecord() has refused unknown names, so this branch can only be sys_empaquetados.
      PlacementRule& r = p_.sys_empaquetados.back();
      if (f == "extension") r.extension = v;
      else if (f == "tipo_arch") r.tipo_arch = v;
      else if (f == "flag_xml") r.flag_xml = v;
      else if (f == "destino") r.destino = v;
      else ok = false;
    }
    if (!ok) fail("table " + table_ + " has no field \"" + f + "\"");
  }

  std::string name_, base_, table_;
  // Number of the line being parsed, set before anything can fail so that fail() reports the right
  // one.
  std::size_t no_ = 0;
  Payload p_;
};

}  // namespace

Payload parseManifest(const std::string& text, const std::string& name, const std::string& base) {
  Parser parser(name, base);
  std::istringstream in(text);
  std::string raw;
  std::size_t no = 0;
  while (std::getline(in, raw)) parser.line(++no, raw);
  Payload p = parser.take();
  try {
    validatePayload(p);
  } catch (const PayloadError& e) {
    // Validation looks at the whole payload, so its message gets the manifest's name but no line
    // number.
    throw PayloadError(name + ": " + e.what());
  }
  return p;
}

Payload readManifest(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = platform::readWholeFile(path);
  } catch (const std::exception& e) {
    throw PayloadError(std::string("cannot read the manifest: ") + e.what());
  }
  // The manifest's own folder becomes the base, so a manifest and its memo files can be moved
  // together.
  return parseManifest(std::string(bytes.begin(), bytes.end()), path, platform::winpath::parent(path));
}

}  // namespace kova::wizard
