/*
 * Keeps a database container and its member tables in step. The container is itself a table:
 * load() turns its rows into an in-memory catalogue, changes are made there, and save() writes the
 * dirty rows back. Work on a member goes through openTable or openForTags, which check that it
 * belongs here, lock it and open its index. New or changed fields reach the table file before the
 * catalogue, so an interrupted change leaves the file ahead; reconcileFields brings the
 * catalogue's field list back in line, and validate() reports differences without changing
 * anything.
 */
#include "xbase/dbc.h"

#include <algorithm>
#include <cctype>

#include "platform/fs.h"
#include "platform/paths.h"
#include "xbase/error.h"
#include "xbase/index_key.h"
#include "xbase/journal.h"
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova::xbase {

namespace wp = platform::winpath;

namespace {

// The open lock of a table opened from a file; a read-only handle can only
// share.
std::unique_ptr<TableLocks> openLock(Table& t, bool exclusive) {
  // Storage without a file behind it has nothing to lock, so callers must accept a null result.
  platform::File* f = t.storage().file();
  if (!f) return nullptr;
  return std::make_unique<TableLocks>(*f, t.path(), exclusive && !t.readOnly());
}

// A null memo and an empty one both give no bytes, so writeRow sees no change between them.
std::vector<std::uint8_t> bytesOf(const Value& v) {
  if (v.isNull()) return {};
  const std::string& s = v.asString();
  return {s.begin(), s.end()};
}

Value textValue(const std::vector<std::uint8_t>& b) { return Value::string(std::string(b.begin(), b.end())); }

std::vector<FieldDef> catalogueFields() {
  // The binary flags below are set by position, 4 for PROPERTY and 5 for CODE, so a field put in
  // front of them would shift the flags.
  std::vector<FieldDef> f = {
      makeField("OBJECTID", 'I'),         makeField("PARENTID", 'I'),
      makeField("OBJECTTYPE", 'C', 10),   makeField("OBJECTNAME", 'C', 128),
      makeField("PROPERTY", 'M'),         makeField("CODE", 'M'),
      makeField("RIINFO", 'C', 6),        makeField("USER", 'M'),
  };
  // The platform marks the binary memos; USER stays text.
  f[4].binary = true;
  f[5].binary = true;
  return f;
}

// "a/b.dbf" -> "a/b".
std::string withoutExtension(const std::string& path) {
  std::string ext = wp::extension(path);
  // The extension comes without its dot, hence the extra 1 taken off.
  return ext.empty() ? path : path.substr(0, path.size() - ext.size() - 1);
}

// "a/b.dbc" gives "a", "/b.dbc" gives "/" and a bare "b.dbc" gives ".".
std::string nativeFolder(const std::string& path) {
  auto p = path.find_last_of('/');
  if (p == std::string::npos) return ".";
  return p == 0 ? "/" : path.substr(0, p);
}

std::string nativeJoin(const std::string& folder, const std::string& name) {
  // An empty folder adds no slash, which would turn a relative name into one at the root.
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

const char* findingKindName(ValidationFinding::Kind k) {
  using K = ValidationFinding::Kind;
  // There is no default case, so a compiler can warn when a new kind is left out; the text after
  // the switch covers values outside the enum.
  switch (k) {
    case K::MissingTableFile: return "missing table file";
    case K::UnreadableTable: return "unreadable table";
    case K::UnknownTableFile: return "unknown table file";
    case K::BacklinkMismatch: return "backlink mismatch";
    case K::FieldMismatch: return "field mismatch";
    case K::MissingTag: return "missing tag";
    case K::BrokenRelation: return "broken relation";
  }
  return "finding";
}

Database::~Database() = default;

std::string Database::journalPathFor(const std::string& dbc_path) {
  // "data/shop.dbc" has its journal at "data/shop.kjn". open() must derive the same path as the
  // code that writes the journal, or recovery would find nothing.
  return withoutExtension(dbc_path) + ".kjn";
}

std::unique_ptr<Database> Database::open(const std::string& path, const DatabaseOptions& options) {
  // Recovery has to come before Table::open, so that load() reads the recovered files. A read-only
  // open leaves the journal alone.
  if (!options.readOnly) Journal::recover(journalPathFor(path));
  std::unique_ptr<Database> db(new Database());
  db->path_ = path;
  db->options_ = options;
  OpenOptions o;
  o.exclusive = options.exclusive;
  o.readOnly = options.readOnly;
  o.wrapStorage = options.wrapStorage;
  o.today = options.today;
  db->dbc_ = Table::open(path, o);
  db->locks_ = openLock(*db->dbc_, options.exclusive);
  // Either sign is enough: the container flag in the header or an OBJECTID column. A file that
  // passes but lacks one of the other columns is refused in load().
  if (!(db->dbc_->tableFlags() & table_flags::kContainer) && db->dbc_->fieldIndex("OBJECTID") < 0)
    throw XbaseError(ErrorCode::NotATable, path, "not a database container");
  db->dcx_ = IndexSet::openStructural(*db->dbc_, IndexSet::Mode::Strict, options.wrapStorage);
  db->load();
  return db;
}

std::unique_ptr<Database> Database::create(const std::string& path, std::uint8_t codepage_mark,
                                           const DatabaseOptions& options) {
  CreateOptions c;
  c.signature = 0x30;
  c.codepageMark = codepage_mark;
  c.flags = table_flags::kContainer;
  c.wrapStorage = options.wrapStorage;
  c.today = options.today;
  std::unique_ptr<Database> db(new Database());
  db->path_ = path;
  db->options_ = options;
  db->dbc_ = Table::create(path, catalogueFields(), c);
  db->locks_ = openLock(*db->dbc_, options.exclusive);
  // The two tags the platform keeps on every catalogue.
  db->dcx_ = IndexSet::openOrCreateStructural(*db->dbc_, options.wrapStorage);
  // Both tags filter on !DELETED(), so rows of dropped objects stay out of the index though they
  // remain in the table.
  db->dcx_->createTag({"OBJECTNAME", "STR(parentid)+objecttype+LOWER(objectname)", "!DELETED()"});
  db->dcx_->createTag({"OBJECTTYPE", "STR(parentid)+objecttype", "!DELETED()"});
  // The table is still empty, so this call matters for the column numbers it puts in col_. save()
  // below needs them to write the first rows.
  db->load();
  db->catalogue_ = Catalogue::fresh(db->fileName());
  db->save();
  return db;
}

std::string Database::folder() const { return nativeFolder(path_); }
std::string Database::fileName() const { return wp::fileName(path_); }

void Database::load() {
  Table& t = *dbc_;
  // A missing column stops the load at once, so the rest of the class can use the numbers in col_
  // without testing them.
  auto need = [&](const char* n) {
    int i = t.fieldIndex(n);
    if (i < 0) throw XbaseError(ErrorCode::Corrupt, path_, std::string("the catalogue has no field ") + n);
    return i;
  };
  col_ = {need("OBJECTID"), need("PARENTID"), need("OBJECTTYPE"), need("OBJECTNAME"),
          need("PROPERTY"), need("CODE"),     need("RIINFO"),     need("USER")};
  std::vector<CatalogueRow> rows;
  // Deleted rows are loaded too. save() finds row n at rows()[n - 1], and leaving one out would
  // shift the rows after it onto the wrong records.
  for (std::uint32_t r = 1; r <= t.recordCount(); ++r) {
    RecordBuffer rec = t.readRecord(r);
    CatalogueRow row;
    row.recno = r;
    row.deleted = rec.deleted();
    // A deleted row that fails halfway keeps the values read so far and is still added below,
    // which holds its place in the sequence. In a live row the same error ends the load.
    try {
      row.objectId = t.getValue(rec, col_.objectId).asInteger();
      row.parentId = t.getValue(rec, col_.parentId).asInteger();
      row.type = text::rtrimBlankNul(t.getValue(rec, col_.type).asString());
      row.name = text::rtrimBlankNul(t.getValue(rec, col_.name).asString());
      row.riinfo = t.getValue(rec, col_.riinfo).asString();
      // Names the row in errors about its properties, which is why type and name are read first.
      std::string where = fileName() + ": " + row.type + " " + row.name + " (row " + std::to_string(r) + ")";
      row.properties = PropertyList::parse(bytesOf(t.getValue(rec, col_.property)), where);
      row.code = bytesOf(t.getValue(rec, col_.code));
      row.user = bytesOf(t.getValue(rec, col_.user));
    } catch (const XbaseError&) {
      // A deleted row's memos may point anywhere; it is invisible anyway.
      if (!row.deleted) throw;
    }
    rows.push_back(std::move(row));
  }
  catalogue_ = Catalogue(std::move(rows), fileName());
}

void Database::reload() {
  // Table and index are refreshed first, since load() reads the rows through the table. Changes
  // not yet saved are lost, because load() replaces the whole catalogue.
  dbc_->refresh();
  if (dcx_) dcx_->refresh();
  load();
}

void Database::requireWritable() const {
  if (dbc_->readOnly()) throw XbaseError(ErrorCode::AccessDenied, path_, "the container is open read-only");
}

void Database::writeRow(const CatalogueRow& r) {
  Table& t = *dbc_;
  bool append = r.recno > t.recordCount();
  // A new row must be the very next record: with 40 records, row 41 is appended and row 42 is
  // refused. Otherwise row numbers in the catalogue and in the file would part.
  if (append && r.recno != t.recordCount() + 1)
    throw XbaseError(ErrorCode::Corrupt, path_, "catalogue row " + std::to_string(r.recno) + " out of sequence");
  RecordBuffer rec = append ? t.blankRecord() : t.readRecord(r.recno);
  // In an existing record a column with an equal value is left as it is; in a new one each of
  // these columns is set.
  auto setIfChanged = [&](int col, const Value& v) {
    if (append || !(t.getValue(rec, col) == v)) t.setValue(rec, col, v);
  };
  setIfChanged(col_.objectId, Value::integer(r.objectId));
  setIfChanged(col_.parentId, Value::integer(r.parentId));
  setIfChanged(col_.type, Value::string(r.type));
  setIfChanged(col_.name, Value::string(r.name));
  setIfChanged(col_.riinfo, Value::string(r.riinfo));
  auto memo = [&](int col, const std::vector<std::uint8_t>& bytes) {
    // A new record gets a memo when there are bytes to store. In an existing one any difference is
    // written, also an empty value that clears the old memo.
    if (append ? !bytes.empty() : bytesOf(t.getValue(rec, col)) != bytes) t.setValue(rec, col, textValue(bytes));
  };
  memo(col_.property, r.properties.encode());
  memo(col_.code, r.code);
  memo(col_.user, r.user);
  rec.setDeleted(r.deleted);
  if (append)
    t.appendRecord(rec);
  else
    t.writeRecord(r.recno, rec);
}

void Database::save() {
  requireWritable();
  // New rows have to come in ascending order, because writeRow accepts just the one after the last
  // record. The list is cleared after the loop, so rows stay marked dirty when a write throws.
  for (std::uint32_t recno : catalogue_.dirty()) writeRow(catalogue_.rows()[recno - 1]);
  catalogue_.clearDirty();
  dbc_->flush();
}

std::string Database::memberPath(const std::string& table) const {
  auto t = catalogue_.table(table);
  // An unknown table gives an empty path, which openTable turns into an error and dropTable takes
  // as nothing to delete.
  if (!t) return "";
  return platform::resolvePath(folder(), t->path);
}

OpenOptions Database::memberOptions(bool exclusive) const {
  OpenOptions o;
  o.exclusive = exclusive;
  o.readOnly = options_.readOnly;
  o.wrapStorage = options_.wrapStorage;
  o.today = options_.today;
  return o;
}

Member Database::openTable(const std::string& table, bool exclusive) const {
  return openTable(table, memberOptions(exclusive));
}

Member Database::openTable(const std::string& table, OpenOptions options) const {
  std::string p = memberPath(table);
  if (p.empty()) throw XbaseError(ErrorCode::FileNotFound, path_, "the container has no table " + table);
  if (!platform::fileExists(p))
    throw XbaseError(ErrorCode::FileNotFound, p, "table file of " + table + " does not exist");
  // A wrapper set by the caller wins; otherwise the member uses the container's own.
  if (!options.wrapStorage) options.wrapStorage = options_.wrapStorage;
  auto t = Table::open(p, options);
  // Only the file name is compared, without regard to case, so a backlink that holds a folder
  // still matches. This keeps a free table or another container's member from being changed
  // through this catalogue.
  if (!wp::equalNoCase(wp::fileName(t->backlink()), fileName()))
    throw XbaseError(ErrorCode::Corrupt, p,
                     t->backlink().empty() ? "is a free table, not a member of " + fileName()
                                           : "belongs to container " + t->backlink() + ", not " + fileName());
  Member m;
  // Catalogue names and file fields are paired by position. A field beyond the catalogue's list
  // gets an empty name and is found by its stored name instead.
  if (auto entry = catalogue_.table(table))
    for (std::size_t i = 0; i < t->fields().size(); ++i)
      m.names.push_back(i < entry->fields.size() ? entry->fields[i].name : "");
  m.locks = openLock(*t, options.exclusive);
  m.index = IndexSet::openStructural(*t, IndexSet::Mode::Strict, options.wrapStorage);
  // Moved in last because the lock and the index are made from *t. The move hands over the pointer
  // and leaves the Table at its address, so references to it stay valid.
  m.table = std::move(t);
  return m;
}

int Member::fieldIndex(std::string_view name) const {
  // The catalogue's long names are tried first and the names in the file after them, so a field
  // can be found by either one.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (sameFieldName(names[i], name)) return static_cast<int>(i);
  return table ? table->fieldIndex(name) : -1;
}

int Member::requireField(std::string_view name) const {
  const int i = fieldIndex(name);
  if (i < 0)
    throw XbaseError(ErrorCode::FieldNotFound, table ? table->name() : "", "no field " + std::string(name));
  return i;
}

Member Database::openForTags(const std::string& table) {
  requireWritable();
  // Changing tags needs the table exclusively. The index file is created when there is none, so
  // callers use m.index without testing it.
  Member m = openTable(table, true);
  if (!m.index) m.index = IndexSet::openOrCreateStructural(*m.table, options_.wrapStorage);
  return m;
}

std::optional<std::vector<std::string>> structuralTagNames(const std::string& table_path) {
  std::string p = IndexSet::structuralPath(table_path);
  // Strips the three-letter extension to try both spellings of it, which matters where file names
  // are case-sensitive. The comparison with p keeps to the right kind: for "a/b.cdx" it accepts
  // "a/b.CDX" but not "a/b.dcx".
  std::string alt = p.substr(0, p.size() - 3);
  for (const char* ext : {"cdx", "CDX", "dcx", "DCX"}) {
    if (platform::fileExists(alt + ext) && wp::equalNoCase(alt + ext, p)) {
      p = alt + ext;
      break;
    }
  }
  // No index file gives nullopt, while a file without tags gives an empty list. validate() words
  // its findings by that difference.
  if (!platform::fileExists(p)) return std::nullopt;
  auto file = CdxFile::open(std::make_unique<FileStorage>(platform::File::open(p, platform::OpenMode::Read)));
  std::vector<std::string> names;
  for (CdxTag* t : file->tags()) names.push_back(t->name());
  return names;
}

void Database::addTable(const std::string& name, const std::vector<FieldDef>& fields, const std::string& file,
                        std::uint8_t codepage_mark) {
  requireWritable();
  if (catalogue_.table(name)) throw XbaseError(ErrorCode::InvalidArgument, path_, "the container already has a table " + name);
  std::string fname = file.empty() ? text::lowerAscii(name) + ".dbf" : file;
  CreateOptions c;
  c.signature = 0x30;
  // Mark 0 stands for "not given" and takes the container's own mark.
  c.codepageMark = codepage_mark ? codepage_mark : dbc_->codepageMark();
  c.backlink = text::lowerAscii(fileName());
  c.wrapStorage = options_.wrapStorage;
  c.today = options_.today;
  // The file is made before the catalogue hears of it. If creation fails, the catalogue is
  // unchanged; if the save fails, a file without an entry is left, which validate() reports as
  // unknown.
  auto t = Table::create(nativeJoin(folder(), fname), fields, c);
  std::vector<CatalogueFieldDef> defs;
  for (const auto& f : fields) {
    CatalogueFieldDef d{f.name, std::nullopt};
    if (!f.defaultExpr.empty()) d.defaultValue = f.defaultExpr;
    defs.push_back(d);
  }
  t->close();
  catalogue_.addTable(name, fname, defs);
  save();
}

void Database::dropTable(const std::string& name, bool delete_files) {
  requireWritable();
  // The path comes from the catalogue entry, so it must be read before the entry is dropped.
  std::string p = memberPath(name);
  catalogue_.dropTable(name);
  // Saved before any file is removed: an interruption then leaves a stray file, not an entry whose
  // table is gone.
  save();
  if (!delete_files || p.empty()) return;
  std::string base = withoutExtension(p);
  for (const char* ext : {".fpt", ".FPT", ".cdx", ".CDX"})
    if (platform::fileExists(base + ext)) platform::removeFile(base + ext);
  platform::removeFile(p);
}

namespace {

// Gives the form a name has in the table file: "customer_address" becomes "CUSTOMER_A".
std::string storedName(const std::string& name) {
  std::string s = name.substr(0, std::min<std::size_t>(name.size(), 10));
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Whether an expression names the field as an identifier of its own (not
// inside a longer name or a quoted text).
bool expressionNames(const std::string& expr, const std::string& field) {
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  // Holds the open quote character, or 0 outside quoted text. In LEFT(name,3)+"code" the word name
  // counts and code does not; a quote of the other kind inside the text does not end it.
  char quote = 0;
  for (std::size_t i = 0; i < expr.size();) {
    const char c = expr[i];
    if (quote) {
      if (c == quote) quote = 0;
      ++i;
    } else if (c == '\'' || c == '"') {
      quote = c;
      ++i;
    } else if (word(c)) {
      std::size_t j = i;
      while (j < expr.size() && word(expr[j])) ++j;
      if (sameFieldName(expr.substr(i, j - i), field)) return true;
      i = j;
    } else {
      ++i;
    }
  }
  return false;
}

}  // namespace

int Database::storedFieldIndex(const Table& t, const std::string& field) {
  // The name is shortened before the search, so both "customer_address" and "CUSTOMER_A" find the
  // same column. System columns are passed over, but the index returned still counts them, as
  // Table::field expects.
  const std::string stored = storedName(field);
  for (int i = 0; i < t.fieldCount(); ++i)
    if (!t.field(i).system && sameFieldName(t.field(i).name, stored)) return i;
  return -1;
}

void Database::addField(const std::string& table, const FieldDef& field) {
  requireWritable();
  if (!catalogue_.table(table)) throw XbaseError(ErrorCode::InvalidArgument, path_, "the container has no table " + table);
  FieldDef f = field;
  f.name = storedName(field.name);
  {
    Member m = openTable(table, true);
    // Two long names can share their first ten characters: "customer_address" and "customer_age"
    // both become CUSTOMER_A. The second is refused here, before the file is rewritten.
    if (storedFieldIndex(*m.table, field.name) >= 0)
      throw XbaseError(ErrorCode::InvalidArgument, m.table->path(),
                       "field " + field.name + " would be stored as " + f.name + ", which the table has");
    // The rewrite replaces the table's file: its lock goes with the old one
    // and is taken again on the new.
    m.locks.reset();
    m.table->addField(f);
    // The new file is flushed and the member closed at the end of this block, before the catalogue
    // is saved with the new field.
    m.table->flush();
    m.locks = openLock(*m.table, true);
  }
  // The catalogue keeps the full name in lower case, while the file has the ten-character form.
  CatalogueFieldDef d{text::lowerAscii(field.name), std::nullopt};
  if (!field.defaultExpr.empty()) d.defaultValue = field.defaultExpr;
  catalogue_.addField(table, d);
  save();
}

void Database::alterField(const std::string& table, const std::string& field, const FieldDef& to,
                          const Table::ValueConverter& convert, const Table::BytesConverter& quick) {
  requireWritable();
  auto ct = catalogue_.table(table);
  if (!ct) throw XbaseError(ErrorCode::InvalidArgument, path_, "the container has no table " + table);
  {
    Member m = openTable(table, true);
    const int at = storedFieldIndex(*m.table, field);
    if (at < 0) throw XbaseError(ErrorCode::FieldNotFound, m.table->path(), "the table has no field " + field);
    FieldDef f = to;
    // The column keeps its stored name whatever `to` says, so this call changes the type and not
    // the name.
    f.name = m.table->field(at).name;
    if (m.index) {
      // Every key must still read on the new column, or the index could not
      // follow the rewritten table: refuse before any byte changes.
      std::vector<FieldDef> fields;
      bool memo = false;
      for (int i = 0; i < m.table->fieldCount(); ++i)
        if (!m.table->field(i).system) {
          // The trial layout is the present one with the altered field in its place, so
          // expressions over several columns are tested as a whole.
          fields.push_back(i == at ? f : m.table->field(i));
          memo = memo || fields.back().isMemoLike();
        }
      // An empty table in memory is enough, because compiling needs the layout and no records. The
      // memo storage is added when some field of the new layout needs one.
      auto probe = Table::createOnStorage(std::make_unique<MemoryStorage>("probe"),
                                          memo ? std::make_unique<MemoryStorage>("probe memo") : nullptr, fields);
      for (const auto& info : m.index->tags()) {
        try {
          (void)IndexKey::compile(*probe, info.expression, info.filter);
        } catch (const XbaseError& e) {
          // The compiled key is thrown away; what counts is whether compiling fails. The error is
          // raised again with the tag and the new type, so the user learns which index stands in
          // the way.
          throw XbaseError(ErrorCode::InvalidArgument, m.table->path(),
                           "tag " + info.name + " (" + info.expression + ") would not read on " + field + " " +
                               fieldTypeText(f) + ": " + e.message());
        }
      }
    }
    m.locks.reset();
    m.table->alterField(f.name, f, convert, quick);
    m.table->flush();
    m.locks = openLock(*m.table, true);
  }
  // The catalogue's default stays unless a new one is given.
  if (to.defaultExpr.empty()) return;
  // Names are compared in their shortened form, since the caller may give the long or the stored
  // one. An unchanged default causes no save.
  for (const auto& cf : ct->fields)
    if (storedName(cf.name) == storedName(field) && cf.defaultValue != to.defaultExpr) {
      catalogue_.setFieldDefault(table, cf.name, to.defaultExpr);
      save();
    }
}

void Database::dropField(const std::string& table, const std::string& field) {
  requireWritable();
  auto ct = catalogue_.table(table);
  if (!ct) throw XbaseError(ErrorCode::InvalidArgument, path_, "the container has no table " + table);
  {
    Member m = openTable(table, true);
    const int at = storedFieldIndex(*m.table, field);
    if (at < 0) throw XbaseError(ErrorCode::FieldNotFound, m.table->path(), "the table has no field " + field);
    const std::string stored = m.table->field(at).name;
    // An expression may use the long or the stored name, so both are looked for. The check comes
    // before the lock is given up and the file rewritten, so a refusal leaves the table as it was.
    if (m.index)
      for (const auto& info : m.index->tags())
        if (expressionNames(info.expression, stored) || expressionNames(info.expression, field))
          throw XbaseError(ErrorCode::InvalidArgument, m.table->path(),
                           "tag " + info.name + " (" + info.expression + ") uses field " + field);
    m.locks.reset();
    m.table->dropField(stored);
    m.table->flush();
    m.locks = openLock(*m.table, true);
  }
  for (const auto& cf : ct->fields)
    if (storedName(cf.name) == storedName(field)) catalogue_.dropField(table, cf.name);
  // Saved once the rewritten file is flushed and closed. If this step is cut short, the catalogue
  // has one field more than the file, a case reconcileFields handles.
  save();
}

bool Database::reconcileFields(const std::string& table, const std::vector<std::string>& long_names) {
  requireWritable();
  auto ct = catalogue_.table(table);
  if (!ct) throw XbaseError(ErrorCode::InvalidArgument, path_, "the container has no table " + table);
  std::vector<std::string> stored;
  {
    // Opened shared and read-only, because the field list is all that is needed; what gets
    // corrected is the catalogue, not the table.
    OpenOptions o;
    o.exclusive = false;
    o.readOnly = true;
    auto t = Table::open(memberPath(table), o);
    for (const auto& f : t->fields())
      if (!f.system) stored.push_back(f.name);
  }
  // Equal counts: in step (a stored name may be made unique another way
  // than by its first ten characters).
  if (stored.size() == ct->fields.size()) return false;
  // Catalogue rows and the file's fields go by position. A column added at
  // the end, or one dropped, whose catalogue save was cut short shows as one
  // field more or less with the others in step; names made unique by a
  // running number match only by position, so a name-by-name comparison
  // would take them for missing.
  const auto inStep = [](const std::string& long_name, const std::string& stored_name) {
    const std::string first = storedName(long_name), s = text::upperAscii(stored_name);
    if (first == s) return true;
    // Cuts the running number off the stored name and compares what is left. For
    // "customer_address" stored as CUSTOMER_2, k stops at 9 and both begin with "CUSTOMER_", so
    // they are in step. Stored names shorter than ten characters must match exactly.
    std::size_t k = s.size();
    while (k > 0 && std::isdigit(static_cast<unsigned char>(s[k - 1]))) --k;
    return s.size() == 10 && k < s.size() && k > 0 && first.size() == 10 && first.compare(0, k, s, 0, k) == 0;
  };
  const std::size_t n = ct->fields.size(), m = stored.size();
  // One field more in the file: if all the catalogue's fields match by position, the last stored
  // one is the addition. Its long name comes from long_names when one fits, otherwise the stored
  // name is used in lower case.
  if (m == n + 1) {
    bool aligned = true;
    for (std::size_t i = 0; i < n; ++i) aligned = aligned && inStep(ct->fields[i].name, stored[i]);
    if (aligned) {
      std::string name = text::lowerAscii(stored[n]);
      for (const auto& l : long_names)
        if (inStep(l, stored[n])) {
          name = text::lowerAscii(l);
          break;
        }
      catalogue_.addField(table, {name, std::nullopt});
      save();
      return true;
    }
  } else if (n == m + 1) {
    // One field fewer in the file: `gone` stops at the first position that differs, and the rest
    // must match shifted by one. With a, b, c against A, C it stops at 1, c then matches C, and b
    // is dropped. When the last field is missing, it runs up to m and there is nothing left to
    // compare.
    std::size_t gone = 0;
    while (gone < m && inStep(ct->fields[gone].name, stored[gone])) ++gone;
    bool aligned = true;
    for (std::size_t i = gone; i < m; ++i) aligned = aligned && inStep(ct->fields[i + 1].name, stored[i]);
    if (aligned) {
      catalogue_.dropField(table, ct->fields[gone].name);
      save();
      return true;
    }
  }
  // Reached when the positions do not explain the difference, for example when two fields are
  // missing. Names are now matched in their shortened form alone: unmatched catalogue fields are
  // dropped and unmatched stored ones added.
  bool changed = false;
  for (const auto& cf : ct->fields)
    if (std::none_of(stored.begin(), stored.end(), [&](const std::string& s) { return storedName(cf.name) == s; })) {
      catalogue_.dropField(table, cf.name);
      changed = true;
    }
  for (const auto& s : stored) {
    if (std::any_of(ct->fields.begin(), ct->fields.end(),
                    [&](const CatalogueField& cf) { return storedName(cf.name) == s; }))
      continue;
    std::string name = text::lowerAscii(s);
    for (const auto& l : long_names)
      if (storedName(l) == s) {
        name = text::lowerAscii(l);
        break;
      }
    catalogue_.addField(table, {name, std::nullopt});
    changed = true;
  }
  // Nothing is written when both lists turn out to hold the same names.
  if (changed) save();
  return changed;
}

void Database::addTag(const std::string& table, const TagDef& tag) {
  if (!catalogue_.table(table)) throw XbaseError(ErrorCode::InvalidArgument, path_, "the container has no table " + table);
  Member m = openForTags(table);
  m.index->createTag(tag);
  m.table->flush();
  // A tag built again under its old name is already in the catalogue and must not be listed twice.
  bool listed = false;
  const CatalogueTable entry = *catalogue_.table(table);
  for (const auto& t : entry.tags) listed = listed || wp::equalNoCase(t.name, tag.name);
  if (!listed) {
    catalogue_.addTag(table, tag.name, tag.candidate);
    save();
  }
}

std::vector<TagBuildFailure> Database::editTags(const std::string& table, const std::vector<std::string>& drop,
                                                const std::vector<TagDef>& build) {
  if (!catalogue_.table(table)) throw XbaseError(ErrorCode::InvalidArgument, path_, "the container has no table " + table);
  std::vector<TagBuildFailure> failed;
  {
    Member m = openForTags(table);
    // The index reports the tags it could not build instead of throwing, so the others still reach
    // the catalogue. The failures go back to the caller at the end.
    failed = m.index->editTags(drop, build);
    m.table->flush();
  }
  for (const auto& name : drop) {
    // The entry is read again in each round, because the round before may have changed it. A name
    // given twice is thus dropped once.
    const CatalogueTable now = *catalogue_.table(table);
    if (std::any_of(now.tags.begin(), now.tags.end(), [&](const CatalogueTag& t) { return wp::equalNoCase(t.name, name); }))
      catalogue_.dropTag(table, name);
  }
  for (const auto& def : build) {
    // A failed tag is not listed, since the catalogue would then name a tag the index lacks. A tag
    // in both lists was taken out above and is entered anew here with its new candidate flag.
    if (std::any_of(failed.begin(), failed.end(), [&](const TagBuildFailure& f) { return wp::equalNoCase(f.tag, def.name); }))
      continue;
    const CatalogueTable now = *catalogue_.table(table);
    if (std::none_of(now.tags.begin(), now.tags.end(), [&](const CatalogueTag& t) { return wp::equalNoCase(t.name, def.name); }))
      catalogue_.addTag(table, def.name, def.candidate);
  }
  save();
  return failed;
}

void Database::deleteAllTags(const std::string& table) {
  if (!catalogue_.table(table)) throw XbaseError(ErrorCode::InvalidArgument, path_, "the container has no table " + table);
  // A missing table file is no obstacle: the catalogue's entries are still removed.
  if (platform::fileExists(memberPath(table))) {
    Member m = openForTags(table);
    // The names are gathered first, so the list is not walked while editTags changes it.
    std::vector<std::string> names;
    for (const auto& info : m.index->tags()) names.push_back(info.name);
    if (!names.empty()) m.index->editTags(names, {});
  }
  catalogue_.deleteAllTags(table);
  save();
}

void Database::dropTag(const std::string& table, const std::string& tag) {
  auto entry = catalogue_.table(table);
  if (!entry) throw XbaseError(ErrorCode::InvalidArgument, path_, "the container has no table " + table);
  if (platform::fileExists(memberPath(table))) {
    Member m = openForTags(table);
    for (const auto& info : m.index->tags())
      if (wp::equalNoCase(info.name, tag)) m.index->dropTag(info.name);
  }
  // The index and the catalogue are handled apart, so a tag known to just one of them can still be
  // removed. Without a catalogue entry there is nothing to save.
  if (std::any_of(entry->tags.begin(), entry->tags.end(), [&](const CatalogueTag& t) { return wp::equalNoCase(t.name, tag); })) {
    catalogue_.dropTag(table, tag);
    save();
  }
}

void Database::setPrimaryKey(const std::string& table, const std::string& tag) {
  if (!catalogue_.table(table)) throw XbaseError(ErrorCode::InvalidArgument, path_, "the container has no table " + table);
  {
    Member m = openForTags(table);
    std::optional<CdxTagInfo> found;
    for (const auto& info : m.index->tags())
      if (wp::equalNoCase(info.name, tag)) found = info;
    // Checked against the index file, not the catalogue, so a primary key cannot be set on a tag
    // the file lacks.
    if (!found) throw XbaseError(ErrorCode::InvalidArgument, memberPath(table), "the table has no tag " + tag);
    // A tag that is not yet a candidate is built again under its own name, with the same
    // expression, filter and direction. This happens before the catalogue names it as primary, so
    // a failed build leaves the old key in place.
    if (!found->candidate)
      m.index->createTag({found->name, found->expression, found->filter, found->descending, true, false});
  }
  catalogue_.setPrimaryKey(table, tag);
  save();
}

std::optional<std::string> Database::removePrimaryKey(const std::string& table) {
  auto t = catalogue_.table(table);
  if (!t) throw XbaseError(ErrorCode::InvalidArgument, path_, "the container has no table " + table);
  // The tag goes from the index file too, not just its role in the catalogue. With no primary key
  // or no table file this part is skipped.
  if (t->primaryKey && platform::fileExists(memberPath(table))) {
    Member m = openForTags(table);
    for (const auto& info : m.index->tags())
      if (wp::equalNoCase(info.name, *t->primaryKey)) m.index->dropTag(info.name);
  }
  auto pk = catalogue_.removePrimaryKey(table);
  save();
  return pk;
}
std::string Database::addRelation(const std::string& child_table, const std::string& child_tag,
                                  const std::string& parent_table, const RiInfo& riinfo) {
  // Works on the catalogue alone and opens no member; the name of the new relation is the one the
  // catalogue returns. The trigger and stored procedure setters below follow the same pattern of
  // change and save.
  std::string n = catalogue_.addRelation(child_table, child_tag, parent_table, riinfo);
  save();
  return n;
}
void Database::setTrigger(const std::string& table, TriggerKind kind, const std::string& expression) {
  catalogue_.setTrigger(table, kind, expression);
  save();
}
void Database::deleteTrigger(const std::string& table, TriggerKind kind) {
  catalogue_.deleteTrigger(table, kind);
  save();
}
std::string Database::storedProceduresSource() const {
  auto b = catalogue_.storedProceduresSource();
  return {b.begin(), b.end()};
}
std::vector<std::uint8_t> Database::storedProceduresObject() const { return catalogue_.storedProceduresObject(); }
void Database::setStoredProceduresSource(const std::string& text) {
  catalogue_.setStoredProceduresSource({text.begin(), text.end()});
  save();
}
void Database::setStoredProceduresObject(const std::vector<std::uint8_t>& bytes) {
  catalogue_.setStoredProceduresObject(bytes);
  save();
}

// A table whose backlink names another container is that container's
// member, not a stray file of this one (several containers share folders).
bool Database::belongsToAnotherContainer(const std::string& table_path) const {
  try {
    OpenOptions o;
    o.exclusive = false;
    o.readOnly = true;
    auto t = Table::open(table_path, o);
    return !t->backlink().empty() && !wp::equalNoCase(wp::fileName(t->backlink()), fileName());
  } catch (const XbaseError&) {
    // A file that cannot be opened names no owner, so validate() still lists it as unknown.
    return false;
  }
}

std::vector<ValidationFinding> Database::validate() const {
  using K = ValidationFinding::Kind;
  std::vector<ValidationFinding> out;
  auto tables = catalogue_.tables();
  std::vector<std::string> known;
  for (const auto& ct : tables) {
    std::string p = platform::resolvePath(folder(), ct.path);
    // Recorded before the file is tested, for the folder scan at the end, which passes over the
    // names gathered here.
    known.push_back(wp::fileName(p));
    if (!platform::fileExists(p)) {
      out.push_back({K::MissingTableFile, ct.name, "table file " + ct.path + " does not exist"});
      continue;
    }
    std::unique_ptr<Table> t;
    try {
      OpenOptions o;
      o.exclusive = false;
      o.readOnly = true;
      t = Table::open(p, o);
    } catch (const XbaseError& e) {
      // An unreadable table becomes a finding and the check moves on to the next one. The tests
      // below need an open table, so they are skipped for this one.
      out.push_back({K::UnreadableTable, ct.name, e.what()});
      continue;
    }
    if (!wp::equalNoCase(wp::fileName(t->backlink()), fileName()))
      out.push_back({K::BacklinkMismatch, ct.name,
                     "backlink names " + (t->backlink().empty() ? std::string("no container") : t->backlink())});
    std::vector<std::string> have, want;
    for (const auto& f : t->fields()) have.push_back(text::lowerAscii(f.name));
    // A table file holds names of ten characters made from the catalogue's
    // (ours, or simply their first ten characters as other writers leave them).
    for (const auto& f : ct.fields) want.push_back(f.name);
    // Works out the names a table created with all these fields at once would get, as the first of
    // three accepted forms.
    const std::vector<std::string> shortened = shortFieldNames(want);
    bool same = have.size() == want.size();
    // Fields added one at a time may have taken other numbers of the same
    // ten characters than a creation at once would give.
    auto numbered = [](const std::string& stored, const std::string& name) {
      if (name.size() <= 10 || stored.size() != 10) return false;
      std::size_t digits = 0;
      while (digits < stored.size() && std::isdigit(static_cast<unsigned char>(stored[stored.size() - 1 - digits]))) ++digits;
      // Compares the part in front of the number: "customer_2" fits "customer_address" because the
      // first nine characters agree. A name of ten characters or fewer needs no number and is left
      // to the other two comparisons.
      return digits > 0 && stored.compare(0, 10 - digits, name, 0, 10 - digits) == 0;
    };
    for (std::size_t i = 0; same && i < have.size(); ++i) {
      const std::string name = text::lowerAscii(want[i]);
      // Fields are compared by position, so the same names in another order count as a mismatch.
      same = have[i] == text::lowerAscii(shortened[i]) || have[i] == name.substr(0, 10) || numbered(have[i], name);
    }
    if (!same)
      out.push_back({K::FieldMismatch, ct.name,
                     "the catalogue lists " + std::to_string(want.size()) + " fields, the table file has " +
                         std::to_string(have.size()) + (have.size() == want.size() ? " with other names" : "")});
    {
      std::optional<std::vector<std::string>> names;
      try {
        // A caller can supply its own source of tag names through the options; otherwise they are
        // read from the index file.
        names = options_.tagNames ? options_.tagNames(p) : structuralTagNames(p);
      } catch (const XbaseError& e) {
        out.push_back({K::UnreadableTable, ct.name, e.what()});
      }
      for (const auto& tag : ct.tags) {
        bool found = names && std::any_of(names->begin(), names->end(),
                                          [&](const std::string& n) { return wp::equalNoCase(n, tag.name); });
        if (!found)
          out.push_back({K::MissingTag, ct.name,
                         "tag " + tag.name + (names ? " is not in the index file" : ": the table has no index file")});
      }
    }
  }
  for (const auto& rel : catalogue_.relations()) {
    // The parent side is tested: its table must be in the catalogue and list the tag. The finding
    // is filed under the child table, which holds the relation.
    auto parent = catalogue_.table(rel.parentTable);
    bool ok = parent && std::any_of(parent->tags.begin(), parent->tags.end(),
                                    [&](const CatalogueTag& t) { return wp::equalNoCase(t.name, rel.parentTag); });
    if (!ok)
      out.push_back({K::BrokenRelation, rel.childTable,
                     rel.name + " refers to " + rel.parentTable + "." + rel.parentTag + ", which does not exist"});
  }
  for (const auto& e : platform::listFolder(folder(), "*.dbf", {true, false, true})) {
    bool listed = std::any_of(known.begin(), known.end(), [&](const std::string& k) { return wp::equalNoCase(k, e.name); });
    // The ownership test opens the file, so it is left to those the catalogue does not list.
    if (listed || belongsToAnotherContainer(nativeJoin(folder(), e.name))) continue;
    out.push_back({K::UnknownTableFile, e.name, "the catalogue does not list this table file"});
  }
  return out;
}

}  // namespace kova::xbase
