#include "wizard/demo_build.h"

#include <cctype>

#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "xbase/field.h"
#include "xbase/structure.h"

namespace kova::wizard::demo_build {
namespace x = kova::xbase;

std::string at(const std::string& base, const std::string& winpath) { return platform::resolvePath(base, winpath); }

void put(const std::string& base, const std::string& winpath, const std::string& content) {
  std::string path = at(base, winpath);
  platform::makeFolders(platform::winpath::parent(path));
  platform::writeWholeFileAtomic(path, content.data(), content.size());
}


void fill(x::Database& db, const std::string& table, const std::vector<Row>& rows) {
  x::Member m = db.openTable(table, true);
  for (const Row& r : rows) {
    m.table->appendBlank();
    std::vector<std::pair<int, x::Value>> values;
    for (std::size_t i = 0; i < r.size(); ++i)
      values.emplace_back(static_cast<int>(i),
                          x::convertValue(x::Value::string(platform::fromUtf8(r[i], platform::CodePage::Windows1252)),
                                          m.table->field(static_cast<int>(i))));
    m.table->replace(values);
  }
}

namespace {

void putNamed(x::Member& m, x::RecordBuffer& rec, const NamedRow& values) {
  for (const auto& [name, value] : values) {
    const int f = m.fieldIndex(name);
    if (f < 0) continue;
    m.table->setValue(rec, f,
                      x::convertValue(x::Value::string(platform::fromUtf8(value, platform::CodePage::Windows1252)),
                                      m.table->field(f)));
  }
}

}  // namespace

void fillNamed(x::Database& db, const std::string& table, const std::vector<NamedRow>& rows, bool deleted) {
  x::Member m = db.openTable(table, true);
  for (const NamedRow& r : rows) {
    x::RecordBuffer rec = m.table->blankRecord();
    putNamed(m, rec, r);
    const std::uint32_t recno = m.table->appendRecord(rec);
    if (deleted) m.table->deleteRecord(recno);
  }
}

void setNamed(x::Database& db, const std::string& table, std::uint32_t recno, const NamedRow& values) {
  x::Member m = db.openTable(table, true);
  x::RecordBuffer rec = m.table->readRecord(recno);
  putNamed(m, rec, values);
  m.table->writeRecord(recno, rec);
}

void table(x::Database& db, const std::string& name, const std::string& fields, const std::string& tag,
           const std::string& key, const std::vector<Row>& rows) {
  db.addTable(name, x::parseFieldList(fields));
  fill(db, name, rows);
  if (!tag.empty()) {
    db.addTag(name, {tag, key});
    db.setPrimaryKey(name, tag);
  }
}

// A field list with the catalogue's long names ("tipo_presupuesto C(2)"): the
// table file keeps their first ten characters, so no two names of a table may
// share those.
std::vector<x::FieldDef> longFields(const std::string& text) {
  std::vector<x::FieldDef> out;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = from;
    for (int depth = 0; to < text.size() && (depth > 0 || text[to] != ','); ++to)
      depth += text[to] == '(' ? 1 : text[to] == ')' ? -1 : 0;
    std::string item = text.substr(from, to - from);
    item.erase(0, item.find_first_not_of(' '));
    const std::size_t space = item.find(' ');
    x::FieldDef f = x::parseFieldList("X" + item.substr(space)).at(0);
    f.name = item.substr(0, space);
    for (char& c : f.name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out.push_back(f);
    from = to + 1;
  }
  return out;
}

}  // namespace kova::wizard::demo_build
