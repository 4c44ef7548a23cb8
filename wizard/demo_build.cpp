/*
 * Writes demo files and table rows from UTF-8 text. Row values, given by position or by name, are
 * turned into Windows-1252 and then converted to the type of the field they land in. Rows given by
 * name are put together in a record buffer before they are stored, while positional rows go into a
 * record appended blank.
 */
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
    // The index is both the text's place in the row and the field number, so a row must follow the
    // table's field order and hold no more texts than there are fields. Fields beyond a shorter
    // row stay as appendBlank left them.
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
  // Starting from the stored record keeps the fields that values doesn't name when the whole
  // record is written back.
  x::RecordBuffer rec = m.table->readRecord(recno);
  putNamed(m, rec, values);
  m.table->writeRecord(recno, rec);
}

void table(x::Database& db, const std::string& name, const std::string& fields, const std::string& tag,
           const std::string& key, const std::vector<Row>& rows) {
  db.addTable(name, x::parseFieldList(fields));
  fill(db, name, rows);
  // An empty tag leaves the table without an index, and key goes unused. Otherwise the tag is
  // added first, because setPrimaryKey refers to it by name.
  if (!tag.empty()) {
    db.addTag(name, {tag, key});
    db.setPrimaryKey(name, tag);
  }
}

std::vector<x::FieldDef> longFields(const std::string& text) { return x::parseLongFieldList(text); }

}  // namespace kova::wizard::demo_build
