/*
 * Gives upkeep tasks access to one open table through field names and text values. The constructor
 * settles the names, field() turns a name into an index, and text() and put() convert between the
 * stored value and text. Lookups build a fixed-width key, search a tag with it and return record
 * numbers, which update(), remove() and recall() then take. Those three and append() feed one set
 * of counts, which pack() leaves alone. The table must be open under the alias before
 * construction, since the constructor already reads its fields.
 */
#include "kova/upkeep/upkeep_table.h"

#include <algorithm>
#include <cctype>

#include "kova/exchange/master_load_rows.h"
#include "kova/runtime/session.h"
#include "kova/runtime/table_access.h"
#include "xbase/codepage_mark.h"
#include "xbase/error.h"
#include "xbase/index_set.h"
#include "xbase/lock.h"
#include "platform/file.h"

namespace kova::upkeep {

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string trimmed(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return std::string(text.substr(0, n));
}

bool isBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

UpkeepTable::UpkeepTable(Session& session, std::string alias, std::string table)
    : s_(session), alias_(std::move(alias)) {
  const xbase::Table& t = *area().table;
  for (int i = 0; i < t.fieldCount(); ++i) names_.push_back(upper(t.field(i).name));
  const xbase::Database* db = tableEngine(s_).database();
  if (!db) return;
  const auto member = db->catalogue().table(table.empty() ? alias_ : table);
  if (!member) return;
  // The container lists a member's fields in the table's order; the file
  // holds at most ten characters of each name, perhaps made unique.
  std::vector<int> own;
  // System fields are left out of the pairing with the container's list and keep the name the file
  // gives them.
  for (int i = 0; i < t.fieldCount(); ++i)
    if (!t.field(i).system) own.push_back(i);
  // Pairing goes by position, so with differing counts fields would get each other's names; the
  // file's names then stay and member_ remains false.
  if (own.size() != member->fields.size()) return;
  for (std::size_t j = 0; j < own.size(); ++j) names_[static_cast<std::size_t>(own[j])] = upper(member->fields[j].name);
  member_ = true;
}

XbaseEngine::WorkArea& UpkeepTable::area() const { return openArea(s_, alias_); }

int UpkeepTable::field(std::string_view name) const {
  const std::string want = upper(name);
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == want) return static_cast<int>(i);
  // A member's long names are complete, so no shortened name is tried: `indicador_pre_cierre` cut
  // to `INDICADOR_` could reach another field with the same first ten characters.
  if (member_) return -1;
  const xbase::Table& t = *area().table;
  // Outside a container a long name reaches the field by its first ten characters.
  const int i = t.fieldIndex(std::string_view(want).substr(0, std::min<std::size_t>(want.size(), 10)));
  return i >= 0 && !t.field(i).system ? i : -1;
}

int UpkeepTable::requireField(std::string_view name) const {
  const int f = field(name);
  if (f < 0)
    throw xbase::XbaseError(xbase::ErrorCode::FieldNotFound, alias_,
                            "Variable '" + upper(name) + "' is not found in " + alias_ + ".");
  return f;
}

bool UpkeepTable::hasTextField(std::string_view name) const {
  const int f = field(name);
  if (f < 0) return false;
  const auto type = area().table->field(f).type;
  return type == xbase::FieldType::Character || type == xbase::FieldType::Varchar;
}

std::string UpkeepTable::text(const xbase::RecordBuffer& rec, int f) const {
  const xbase::Table& t = *area().table;
  const xbase::Value v = t.getValue(rec, f);
  switch (v.kind()) {
    case xbase::Value::Kind::Null:
      return {};
    case xbase::Value::Kind::String:
      return xbase::decodeText(v.asString(), t.codepageMark());
    case xbase::Value::Kind::Number:
      return v.asDecimal().toString();
    case xbase::Value::Kind::Logical:
      return v.asLogical() ? "T" : "F";
    case xbase::Value::Kind::Date:
      return v.asDate().iso();
    default:
      return v.debugString();
  }
}

void UpkeepTable::put(xbase::RecordBuffer& rec, std::string_view name, std::string_view value) const {
  put(rec, requireField(name), value);
}

// The field's type decides how the text is read. Empty text stores 0 in numeric and integer fields
// and the empty date in date fields. A logical field becomes true for exactly "T", so "t" or "1"
// stores false.
void UpkeepTable::put(xbase::RecordBuffer& rec, int f, std::string_view value) const {
  xbase::Table& t = *area().table;
  const xbase::FieldDef& def = t.field(f);
  switch (def.type) {
    case xbase::FieldType::Numeric:
    case xbase::FieldType::Float:
    case xbase::FieldType::Currency:
      t.setValue(rec, f, xbase::Value::number(xbase::Decimal::parse(value.empty() ? "0" : value)));
      break;
    case xbase::FieldType::Integer:
      t.setValue(rec, f, xbase::Value::integer(value.empty() ? 0 : std::stoi(std::string(value))));
      break;
    case xbase::FieldType::Logical:
      t.setValue(rec, f, xbase::Value::logical(value == "T"));
      break;
    case xbase::FieldType::Date:
      t.setValue(rec, f, xbase::Value::date(isBlank(value) ? xbase::Date() : xbase::Date::fromDtos(value)));
      break;
    default:
      t.setValue(rec, f, xbase::Value::string(xbase::encodeText(value, t.codepageMark())));
  }
}

std::string UpkeepTable::lookupKey(const FieldTexts& key) const {
  const xbase::Table& t = *area().table;
  std::string out;
  for (const auto& [name, value] : key) {
    const xbase::FieldDef& def = t.field(requireField(name));
    // Encoding comes before the width is applied because the width counts bytes: ñ takes two in
    // UTF-8 but one in Windows-1252. With widths 4 and 3, the values "12" and "7" give "12  7  ",
    // so each part keeps its fixed offset in the key.
    std::string bytes = xbase::encodeText(value, t.codepageMark());
    bytes.resize(def.width, ' ');
    out += bytes;
  }
  return out;
}

std::string UpkeepTable::tagName(std::string_view tag) const {
  if (!tag.empty()) return std::string(tag);
  const std::string primary = primaryTag(s_, alias_);
  if (primary.empty())
    throw xbase::XbaseError(xbase::ErrorCode::InvalidArgument, alias_, "the table " + alias_ + " has no primary tag");
  return primary;
}

std::optional<std::uint32_t> UpkeepTable::find(std::string_view tag, const FieldTexts& key) {
  return findKey(tag, lookupKey(key));
}

std::optional<std::uint32_t> UpkeepTable::findKey(std::string_view tag, std::string_view key) {
  XbaseEngine::WorkArea& a = area();
  if (!a.indexes)
    throw xbase::XbaseError(xbase::ErrorCode::InvalidArgument, alias_, "the table " + alias_ + " has no index");
  const std::string name = tagName(tag);
  const std::string search = a.indexes->key(name).searchKey(xbase::Value::string(std::string(key)));
  const bool shown = a.table->showDeleted();
  // With deleted rows showing, the index could answer with a deleted row that has the key, so they
  // are hidden for the search.
  a.table->setShowDeleted(false);
  const std::uint32_t recno = a.indexes->find(name, search);
  a.table->setShowDeleted(shown);
  if (recno == 0) return std::nullopt;
  return recno;
}

std::vector<std::uint32_t> UpkeepTable::findAll(std::string_view tag, std::string_view key) {
  XbaseEngine::WorkArea& a = area();
  if (!a.indexes)
    throw xbase::XbaseError(xbase::ErrorCode::InvalidArgument, alias_, "the table " + alias_ + " has no index");
  const std::string name = tagName(tag);
  std::vector<std::uint32_t> out;
  const std::string search =
      key.empty() ? std::string() : a.indexes->key(name).searchKey(xbase::Value::string(std::string(key)));
  xbase::CdxTag& t = a.indexes->tag(name);  // brought up to date with the table
  // A prefix longer than the tag's keys could never match the start of one, so it is cut: with a
  // key length of 10, a 14-byte search compares its first 10 bytes.
  const std::string prefix = search.substr(0, std::min(search.size(), t.keyLength()));
  xbase::RecordBuffer rec;
  // Keys with the same prefix sit together in the tag, so the walk can end at the first one that
  // differs. An empty prefix starts at the first entry and matches each key, which gives the whole
  // tag.
  for (xbase::CdxCursor c = prefix.empty() ? t.first() : t.seek(prefix);
       c.valid() && c.key().compare(0, prefix.size(), prefix) == 0; c.next()) {
    a.table->readRecord(c.recno(), rec);
    // The walk reads the tag directly and does not rely on the table's show-deleted setting, so
    // deleted rows are dropped here.
    if (!rec.deleted()) out.push_back(c.recno());
  }
  return out;
}

bool UpkeepTable::ensure(std::string_view tag, const FieldTexts& key, const FieldTexts& further) {
  // A deleted row with this key is not seen here and does not stop a new one from being added;
  // findAny() with recall() is the way to bring the old one back.
  if (find(tag, key)) return false;
  xbase::RecordBuffer rec = blank();
  for (const auto& [name, value] : key) put(rec, name, value);
  for (const auto& [name, value] : further) put(rec, name, value);
  append(rec);
  return true;
}

std::uint32_t UpkeepTable::append(const xbase::RecordBuffer& rec) {
  const std::uint32_t recno = table().appendRecord(rec);
  ++counts_.added;
  return recno;
}

bool UpkeepTable::update(std::uint32_t recno, const xbase::RecordBuffer& rec) {
  xbase::Table& t = table();
  const xbase::RecordBuffer old = t.readRecord(recno);
  // An identical record is neither written nor counted, so repeating a task on settled rows adds
  // nothing to its report.
  if (old.bytes() == rec.bytes()) return false;
  t.writeRecord(recno, rec);
  ++counts_.changed;
  return true;
}

void UpkeepTable::remove(std::uint32_t recno) {
  xbase::Table& t = table();
  if (t.readRecord(recno).deleted()) return;
  t.deleteRecord(recno);
  ++counts_.deleted;
}

std::optional<std::uint32_t> UpkeepTable::findAny(std::string_view tag, const FieldTexts& key) {
  XbaseEngine::WorkArea& a = area();
  if (!a.indexes)
    throw xbase::XbaseError(xbase::ErrorCode::InvalidArgument, alias_, "the table " + alias_ + " has no index");
  const std::string name = tagName(tag);
  const std::string search = a.indexes->key(name).searchKey(xbase::Value::string(lookupKey(key)));
  const bool shown = a.table->showDeleted();
  // Unlike in findKey(), deleted rows take part, so the row found may be visible or deleted; the
  // result of recall() tells which it was.
  a.table->setShowDeleted(true);
  const std::uint32_t recno = a.indexes->find(name, search);
  a.table->setShowDeleted(shown);
  if (recno == 0) return std::nullopt;
  return recno;
}

bool UpkeepTable::recall(std::uint32_t recno) {
  xbase::Table& t = table();
  if (!t.readRecord(recno).deleted()) return false;
  t.recall(recno);
  ++counts_.changed;
  return true;
}

void UpkeepTable::pack() {
  // The compaction writes a new file and takes it over: the open lock of
  // the old one goes with it, so it is taken again on the new file.
  XbaseEngine::WorkArea& a = area();
  // The lock's mode has to be read before the reset below destroys the object that knows it.
  const bool locked = a.locks != nullptr;
  const bool exclusive = locked && a.locks->exclusive();
  a.locks.reset();
  a.table->pack();
  if (locked)
    if (platform::File* f = a.table->storage().file())
      a.locks = std::make_unique<xbase::TableLocks>(*f, a.table->name(), exclusive);
}

// Changed copies are collected during the scan and written after it, so the scan does not run over
// its own writes. They are all held in memory until then.
void UpkeepTable::updateEach(const std::function<void(xbase::RecordBuffer&)>& visit) {
  std::vector<std::pair<std::uint32_t, xbase::RecordBuffer>> changed;
  table().scan([&](std::uint32_t recno, const xbase::RecordBuffer& rec) {
    if (rec.deleted()) return true;
    xbase::RecordBuffer copy = rec;
    visit(copy);
    if (copy.bytes() != rec.bytes()) changed.emplace_back(recno, std::move(copy));
    return true;
  });
  for (auto& [recno, rec] : changed) update(recno, rec);
}

bool UpkeepTable::empty() {
  bool seen = false;
  table().scan([&](std::uint32_t, const xbase::RecordBuffer& rec) {
    // Returning false ends the scan, so it stops at the first visible row and a later deleted one
    // cannot set `seen` back to false.
    seen = !rec.deleted();
    return !seen;
  });
  return !seen;
}

std::vector<std::uint32_t> UpkeepTable::select(const std::function<bool(const xbase::RecordBuffer&)>& accept) {
  std::vector<std::uint32_t> out;
  table().scan([&](std::uint32_t recno, const xbase::RecordBuffer& rec) {
    if (!rec.deleted() && accept(rec)) out.push_back(recno);
    return true;
  });
  return out;
}

}  // namespace kova::upkeep
