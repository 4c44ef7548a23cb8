/*
 * Reads and edits an in-memory catalogue held as one vector of rows, in which position, record
 * number and object id stay tied together. The constructor checks that tie, after which row() can
 * turn an id straight into an index. Readers scan the live rows and build copies from them, with
 * describe() doing the work for tables. Edits find their target by name through tableRow() and
 * findChild(), then add, mark or change rows and enter the row numbers in dirty_. Since append()
 * can move every row, code that appends carries ids across the call, not references.
 */
#include "xbase/dbc_catalogue.h"

#include <algorithm>
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova::xbase {

namespace {

bool live(const CatalogueRow& r) { return !r.deleted; }

bool sameName(const std::string& a, const std::string& b) { return text::lowerAscii(a) == text::lowerAscii(b); }

std::uint8_t triggerId(TriggerKind k) {
  switch (k) {
    case TriggerKind::Insert: return prop::InsertTrigger;
    case TriggerKind::Update: return prop::UpdateTrigger;
    case TriggerKind::Delete: return prop::DeleteTrigger;
  }
  // An enum class variable can hold a value outside its enumerators, so a result is still needed
  // past the switch; such a value maps to the insert trigger.
  return prop::InsertTrigger;
}

// The order matters: fresh() appends these in turn, so Database becomes row 1, which is the row
// version() reads and the parent id addTable() gives to new tables.
const char* const kDatabaseRows[] = {"Database", "TransactionLog", "StoredProceduresSource",
                                     "StoredProceduresObject", "StoredProceduresDependencies"};

}  // namespace

const char* tagKindName(TagKind k) {
  switch (k) {
    case TagKind::Primary: return "primary";
    case TagKind::Candidate: return "candidate";
    case TagKind::Regular: return "regular";
  }
  return "regular";
}

Catalogue::Catalogue(std::vector<CatalogueRow> rows, std::string where)
    : rows_(std::move(rows)), where_(std::move(where)) {
  // Record numbers count from 1, so the row at index 0 must carry number 1; row() depends on it.
  // The object id is compared for live rows only, so a deleted row may hold any id.
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const CatalogueRow& r = rows_[i];
    if (r.recno != i + 1)
      throw error("catalogue row " + std::to_string(i + 1) + " is numbered " + std::to_string(r.recno));
    if (live(r) && r.objectId != static_cast<std::int32_t>(r.recno))
      throw XbaseError(ErrorCode::Corrupt, where_,
                       "catalogue row " + std::to_string(r.recno) + " has object id " +
                           std::to_string(r.objectId));
  }
  // This needs a second pass: an owner may stand after its member, and indexing by parentId works
  // only once every row's number has been checked. With 8 rows, a Field whose parentId is 0 or 9
  // is rejected, and so is one whose owner is marked deleted.
  for (const auto& r : rows_) {
    if (!live(r) || r.type == "Database" || r.type == "Table" || r.type == "View") continue;
    if (r.parentId < 1 || static_cast<std::size_t>(r.parentId) > rows_.size() ||
        rows_[static_cast<std::size_t>(r.parentId) - 1].deleted)
      throw XbaseError(ErrorCode::Corrupt, where_,
                       r.type + " " + r.name + " (row " + std::to_string(r.recno) +
                           ") belongs to object " + std::to_string(r.parentId) + ", which does not exist");
  }
}

// append() records each row, so a fresh catalogue already reports rows 1 to 5 as dirty. All five
// get parent id 1, which makes the Database row its own parent.
Catalogue Catalogue::fresh(std::string where) {
  Catalogue c({}, std::move(where));
  for (const char* name : kDatabaseRows) c.append(1, "Database", name);
  c.rows_[0].properties.set(Property::int32(prop::Version, 10));
  return c;
}

XbaseError Catalogue::error(const std::string& what) const {
  return XbaseError(ErrorCode::InvalidArgument, where_, what);
}

// Row 1 is taken by position, deleted or not. The result is empty when there are no rows or no
// Version property; a stored value that is not four bytes long throws Corrupt.
std::optional<std::int32_t> Catalogue::version() const {
  if (rows_.empty()) return std::nullopt;
  return rows_[0].properties.int32(prop::Version);
}

// One pass over all rows collects the members, so fields, tags and relations come out in record
// order. The result holds copies and does not follow later edits. A property stored in the wrong
// shape throws Corrupt from its typed getter.
CatalogueTable Catalogue::describe(const CatalogueRow& t) const {
  CatalogueTable out;
  out.id = t.objectId;
  out.name = t.name;
  out.properties = t.properties;
  out.path = t.properties.string(prop::Path).value_or("");
  out.primaryKey = t.properties.string(prop::PrimaryKey);
  out.insertTrigger = t.properties.string(prop::InsertTrigger);
  out.updateTrigger = t.properties.string(prop::UpdateTrigger);
  out.deleteTrigger = t.properties.string(prop::DeleteTrigger);
  for (const auto& r : rows_) {
    if (!live(r) || r.parentId != t.objectId || r.objectId == t.objectId) continue;
    if (r.type == "Field") {
      out.fields.push_back({r.objectId, r.name, r.properties.string(prop::DefaultValue), r.properties});
    } else if (r.type == "Index") {
      CatalogueTag tag{r.objectId, r.name, TagKind::Regular};
      if (r.properties.byte(prop::IsCandidate).value_or(0)) tag.kind = TagKind::Candidate;
      // The primary test comes last so that it wins: a tag with IsCandidate 1 that the table's
      // PrimaryKey also names is first set to Candidate, then to Primary.
      if (out.primaryKey && sameName(*out.primaryKey, r.name)) tag.kind = TagKind::Primary;
      out.tags.push_back(tag);
    } else if (r.type == "Relation") {
      CatalogueRelation rel;
      rel.id = r.objectId;
      rel.name = r.name;
      rel.childTable = t.name;
      rel.childTag = r.properties.string(prop::ChildTag).value_or("");
      rel.parentTable = r.properties.string(prop::ParentTable).value_or("");
      rel.parentTag = r.properties.string(prop::ParentTag).value_or("");
      rel.riinfo = RiInfo::parse(r.riinfo);
      out.relations.push_back(rel);
    }
  }
  return out;
}

std::vector<CatalogueTable> Catalogue::tables() const {
  std::vector<CatalogueTable> out;
  for (const auto& r : rows_)
    if (live(r) && r.type == "Table") out.push_back(describe(r));
  return out;
}

std::optional<CatalogueTable> Catalogue::table(const std::string& name) const {
  const CatalogueRow* r = findTableRow(name);
  if (!r) return std::nullopt;
  return describe(*r);
}

std::vector<CatalogueView> Catalogue::views() const {
  std::vector<CatalogueView> out;
  for (const auto& v : rows_) {
    if (!live(v) || v.type != "View") continue;
    CatalogueView view{v.objectId, v.name, v.properties.string(prop::SqlText).value_or(""),
                       v.properties.string(prop::Tables).value_or(""), {}};
    // Fields are found by a full scan for each view, since rows hold a link to their owner but
    // owners hold no list of members.
    for (const auto& r : rows_)
      if (live(r) && r.parentId == v.objectId && r.type == "Field") view.fields.push_back(r.name);
    out.push_back(std::move(view));
  }
  return out;
}

// A Relation row has a single owner, its child table, so joining the lists of all tables yields no
// relation twice.
std::vector<CatalogueRelation> Catalogue::relations() const {
  std::vector<CatalogueRelation> out;
  for (const auto& t : tables()) out.insert(out.end(), t.relations.begin(), t.relations.end());
  return out;
}

// The pointer aims into rows_ and holds only until the next append().
const CatalogueRow* Catalogue::findTableRow(const std::string& name) const {
  for (const auto& r : rows_)
    if (live(r) && r.type == "Table" && sameName(r.name, name)) return &r;
  return nullptr;
}

// Finds the row with the const search, then goes through row() to get a writable reference to it.
// Callers may count on a live Table row, as an unknown name throws.
CatalogueRow& Catalogue::tableRow(const std::string& name) {
  const CatalogueRow* r = findTableRow(name);
  if (!r) throw error("the container has no table " + name);
  return row(r->objectId);
}

// There is no range check: id must lie between 1 and rows_.size(), with id 1 at index 0.
CatalogueRow& Catalogue::row(std::int32_t id) { return rows_[static_cast<std::size_t>(id) - 1]; }

// The name must match in case here, unlike table names. A missing row counts as Corrupt, not as a
// bad argument, because the names asked for are fixed in the code.
const CatalogueRow& Catalogue::databaseRow(const std::string& name) const {
  for (const auto& r : rows_)
    if (live(r) && r.type == "Database" && r.name == name) return r;
  throw XbaseError(ErrorCode::Corrupt, where_, "the catalogue has no " + name + " row");
}

// Gives the first live match or null. Only the name ignores case; the type must match exactly.
CatalogueRow* Catalogue::findChild(std::int32_t parent, const std::string& type, const std::string& name) {
  for (auto& r : rows_)
    if (live(r) && r.parentId == parent && r.type == type && sameName(r.name, name)) return &r;
  return nullptr;
}

// The new number is the row count plus one and doubles as the object id: after 5 rows comes 6.
// push_back may reallocate, so references and pointers into rows_ taken before this call must not
// be used after it. Duplicates are not looked for here.
CatalogueRow& Catalogue::append(std::int32_t parent, const std::string& type, const std::string& name) {
  CatalogueRow r;
  r.recno = static_cast<std::uint32_t>(rows_.size() + 1);
  r.objectId = static_cast<std::int32_t>(r.recno);
  r.parentId = parent;
  r.type = type;
  r.name = name;
  rows_.push_back(std::move(r));
  dirty_.insert(rows_.back().recno);
  return rows_.back();
}

// The row stays in the vector, since erasing it would shift later rows away from their record
// numbers.
void Catalogue::remove(CatalogueRow& r) {
  r.deleted = true;
  dirty_.insert(r.recno);
}

std::int32_t Catalogue::addTable(const std::string& name, const std::string& path,
                                 const std::vector<CatalogueFieldDef>& fields) {
  if (findTableRow(name)) throw error("the container already has a table " + name);
  // Only the id is kept, because each Field appended below may move the table's row.
  std::int32_t id = append(1, "Table", text::lowerAscii(name)).objectId;
  row(id).properties.set(Property::byte(prop::SubType, 1));
  row(id).properties.set(Property::string(prop::Path, text::lowerAscii(path)));
  for (const auto& f : fields) {
    CatalogueRow& r = append(id, "Field", text::lowerAscii(f.name));
    if (f.defaultValue) r.properties.set(Property::string(prop::DefaultValue, *f.defaultValue));
  }
  return id;
}

void Catalogue::dropTable(const std::string& name) {
  CatalogueRow& t = tableRow(name);
  std::string tname = t.name;
  for (auto& r : rows_) {
    if (!live(r)) continue;
    // Besides the table's own members, relations of other tables that name it as parent must go,
    // or they would refer to a dropped table. Marking rows does not move them, so t stays valid
    // throughout.
    bool own = r.parentId == t.objectId && r.objectId != t.objectId;
    bool refers = r.type == "Relation" && sameName(r.properties.string(prop::ParentTable).value_or(""), tname);
    if (own || refers) remove(r);
  }
  remove(t);
}

void Catalogue::addField(const std::string& table, const CatalogueFieldDef& field) {
  CatalogueRow& t = tableRow(table);
  const std::int32_t tid = t.objectId;
  if (findChild(tid, "Field", field.name)) throw error("table " + t.name + " already has a field " + field.name);
  // From here on t may dangle, which is why its id was copied out first.
  CatalogueRow& r = append(tid, "Field", text::lowerAscii(field.name));
  if (field.defaultValue) r.properties.set(Property::string(prop::DefaultValue, *field.defaultValue));
}

void Catalogue::dropField(const std::string& table, const std::string& field) {
  CatalogueRow& t = tableRow(table);
  CatalogueRow* r = findChild(t.objectId, "Field", field);
  if (!r) throw error("table " + t.name + " has no field " + field);
  remove(*r);
}

void Catalogue::setFieldDefault(const std::string& table, const std::string& field,
                                const std::optional<std::string>& value) {
  CatalogueRow& t = tableRow(table);
  CatalogueRow* r = findChild(t.objectId, "Field", field);
  if (!r) throw error("table " + t.name + " has no field " + field);
  if (value)
    r->properties.set(Property::string(prop::DefaultValue, *value));
  else
    r->properties.remove(prop::DefaultValue);
  // The row is recorded even when there was no default to remove.
  dirty_.insert(r->recno);
}

void Catalogue::addTag(const std::string& table, const std::string& tag, bool candidate) {
  CatalogueRow& t = tableRow(table);
  if (findChild(t.objectId, "Index", tag)) throw error("table " + t.name + " already has a tag " + tag);
  std::int32_t tid = t.objectId;
  // A regular tag gets an explicit 0; describe() treats that the same as a missing property.
  append(tid, "Index", text::lowerAscii(tag)).properties.set(Property::byte(prop::IsCandidate, candidate ? 1 : 0));
}

void Catalogue::dropTag(const std::string& table, const std::string& tag) {
  CatalogueRow& t = tableRow(table);
  CatalogueRow* r = findChild(t.objectId, "Index", tag);
  if (!r) throw error("table " + t.name + " has no tag " + tag);
  remove(*r);
  // The key property is cleared along with the tag it names, so the table does not point at a
  // dropped tag.
  if (sameName(t.properties.string(prop::PrimaryKey).value_or(""), tag)) {
    t.properties.remove(prop::PrimaryKey);
    dirty_.insert(t.recno);
  }
  // Only relations owned by this table are tested, by their child tag.
  for (auto& rel : rows_)
    if (live(rel) && rel.parentId == t.objectId && rel.type == "Relation" &&
        sameName(rel.properties.string(prop::ChildTag).value_or(""), tag))
      remove(rel);
}

void Catalogue::deleteAllTags(const std::string& table) {
  // tableRow() throws for an unknown table before the optional is dereferenced. The loop walks a
  // copy of the tags, so the rows can change under it; the primary key goes when its own tag is
  // reached.
  CatalogueTable t = *this->table(tableRow(table).name);
  for (const auto& tag : t.tags) dropTag(t.name, tag.name);
}

void Catalogue::setPrimaryKey(const std::string& table, const std::string& tag) {
  CatalogueRow& t = tableRow(table);
  std::int32_t tid = t.objectId;
  // Naming the current key again is accepted, in any case; a different key throws until the old
  // one has been removed.
  if (auto old = t.properties.string(prop::PrimaryKey); old && !sameName(*old, tag))
    throw error("table " + t.name + " already has the primary key " + *old);
  CatalogueRow* r = findChild(tid, "Index", tag);
  if (!r) {
    addTag(table, tag, true);
    // The lookup is repeated because addTag() appends and may move rows. For the same reason the
    // table row is fetched anew by id below, not through t.
    r = findChild(tid, "Index", tag);
  }
  r->properties.set(Property::byte(prop::IsCandidate, 1));
  dirty_.insert(r->recno);
  CatalogueRow& tr = row(tid);
  tr.properties.set(Property::string(prop::PrimaryKey, text::lowerAscii(tag)));
  dirty_.insert(tr.recno);
}

std::optional<std::string> Catalogue::removePrimaryKey(const std::string& table) {
  CatalogueRow& t = tableRow(table);
  auto pk = t.properties.string(prop::PrimaryKey);
  if (!pk) return std::nullopt;
  std::string name = t.name;
  // dropTag() also clears the property and drops relations built on the tag, but it throws when
  // there is no such Index row. A key without a row therefore loses only its property.
  if (findChild(t.objectId, "Index", *pk)) {
    dropTag(name, *pk);
  } else {
    t.properties.remove(prop::PrimaryKey);
    dirty_.insert(t.recno);
  }
  return pk;
}

// Both ends are checked before anything is appended, so a failed call leaves the catalogue
// unchanged. The parent's primary key is copied into the relation as its parent tag.
std::string Catalogue::addRelation(const std::string& child_table, const std::string& child_tag,
                                   const std::string& parent_table, const RiInfo& riinfo) {
  CatalogueRow& child = tableRow(child_table);
  std::int32_t cid = child.objectId;
  if (!findChild(cid, "Index", child_tag)) throw error("table " + child.name + " has no tag " + child_tag);
  CatalogueRow& parent = tableRow(parent_table);
  auto pk = parent.properties.string(prop::PrimaryKey);
  if (!pk) throw error("table " + parent.name + " has no primary key to relate to");
  std::string parent_name = parent.name;
  // Numbering starts at the live relation count plus one and moves on past names in use. If
  // Relation 1 was dropped and Relation 2 remains, n starts at 2, that name is taken, and the new
  // row becomes Relation 3.
  int n = 1;
  for (const auto& r : rows_)
    if (live(r) && r.parentId == cid && r.type == "Relation") ++n;
  std::string name = "Relation " + std::to_string(n);
  while (findChild(cid, "Relation", name)) name = "Relation " + std::to_string(++n);
  CatalogueRow& r = append(cid, "Relation", name);
  r.properties.set(Property::string(prop::ChildTag, text::lowerAscii(child_tag)));
  r.properties.set(Property::string(prop::ParentTable, parent_name));
  r.properties.set(Property::string(prop::ParentTag, *pk));
  r.riinfo = riinfo.encode();
  return name;
}

// The expression is stored as given, replacing an earlier one for the same event.
void Catalogue::setTrigger(const std::string& table, TriggerKind kind, const std::string& expression) {
  CatalogueRow& t = tableRow(table);
  t.properties.set(Property::string(triggerId(kind), expression));
  dirty_.insert(t.recno);
}

void Catalogue::deleteTrigger(const std::string& table, TriggerKind kind) {
  CatalogueRow& t = tableRow(table);
  t.properties.remove(triggerId(kind));
  dirty_.insert(t.recno);
}

void Catalogue::setStoredProceduresSource(std::vector<std::uint8_t> text) {
  // databaseRow() is const to serve the readers too; casting that away is allowed because this
  // method is not const and owns rows_. If the row is missing, it throws before the text is moved.
  auto& r = const_cast<CatalogueRow&>(databaseRow("StoredProceduresSource"));
  r.code = std::move(text);
  dirty_.insert(r.recno);
}

void Catalogue::setStoredProceduresObject(std::vector<std::uint8_t> bytes) {
  auto& r = const_cast<CatalogueRow&>(databaseRow("StoredProceduresObject"));
  r.code = std::move(bytes);
  dirty_.insert(r.recno);
}

}  // namespace kova::xbase
