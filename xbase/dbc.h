// Database: an open database container - the catalogue table (.dbc) with its
// memo (.dct) and structural index (.dcx) - and the member tables it names.
//
// The Database owns the catalogue Table and its Catalogue model (rows read
// once at open; edits change the model and save() writes the changed rows
// back). Member tables are opened on request and owned by the caller. Paths
// of members are taken relative to the container's folder and resolved
// without regard to case.
//
// Index files: the Database keeps the catalogue's DCX (tags OBJECTNAME and
// OBJECTTYPE) in step with every catalogue write through an IndexSet, and a
// member opened here comes with its structural CDX (Member::index). Tag edits
// (addTag, setPrimaryKey, deleteAllTags, removePrimaryKey) change the
// member's CDX and its catalogue rows together; the member must not be open
// elsewhere in this process meanwhile.
//
// Transactions: open the container with DatabaseOptions::wrapStorage =
// journalWrapper(journal), add catalogueTable() to the Transaction and call
// reload() from its onRollback listener, so the model and the DCX follow a
// rollback.
//
// Errors: XbaseError naming the container: FileNotFound for a missing
// container or member file, Corrupt for a damaged catalogue (e.g. a property
// memo that does not parse: the message names the object) or a member whose
// backlink names another container, InvalidArgument for edits naming unknown
// objects. validate() reports problems as findings and does not throw for
// them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xbase/dbc_catalogue.h"
#include "xbase/index_set.h"
#include "xbase/lock.h"
#include "xbase/table.h"

namespace kova::xbase {

struct DatabaseOptions {
  // Exclusive: no other handle may open the container meanwhile (FileInUse).
  bool exclusive = true;
  bool readOnly = false;
  StorageWrapper wrapStorage;  // e.g. a journal's: catalogue, members and their index files
  // Tag names in a table's structural index file, or nullopt when the table
  // has none; the CDX beside the table is read when this is empty.
  std::function<std::optional<std::vector<std::string>>(const std::string& table_path)> tagNames;
  std::function<Date()> today;
};

struct ValidationFinding {
  enum class Kind {
    MissingTableFile,   // a member's table file does not exist
    UnreadableTable,    // it exists but does not open as a table
    UnknownTableFile,   // a table file in the folder the catalogue does not list
    BacklinkMismatch,   // the member's backlink names another container
    FieldMismatch,      // catalogue Field rows differ from the table's fields
    MissingTag,         // a catalogue Index row whose tag the index file lacks
    BrokenRelation,     // a relation whose parent table or tag does not exist
  };
  Kind kind;
  std::string object;  // the table (or file) concerned
  std::string message;
};
const char* findingKindName(ValidationFinding::Kind k);

// A member table opened through its container, with its structural index
// (nullptr when it has none) and its open lock (exclusive or shared, see
// lock.h: FileInUse when the opening conflicts with another one). Locks and
// index go before the table when the Member ends.
//
// Fields go by the catalogue's (long) names, matched to the table's fields by
// position, never by the name in the table file, which holds at most ten
// characters of them (see shortFieldNames); the file's own names match too.
struct Member {
  std::unique_ptr<Table> table;
  std::unique_ptr<IndexSet> index;
  std::unique_ptr<TableLocks> locks;
  std::vector<std::string> names;  // the catalogue's, in header order ("" where it lists fewer)

  // The field `name` (case-free) stands for, -1 when none.
  int fieldIndex(std::string_view name) const;
  // As fieldIndex; FieldNotFound naming the table when none.
  int requireField(std::string_view name) const;
};

// The tag names in the structural index beside a table file, nullopt when
// there is none (read-only; Corrupt when the file is damaged).
std::optional<std::vector<std::string>> structuralTagNames(const std::string& table_path);

class Database {
 public:
  // Opening (unless read-only) first rolls back a save a killed process left
  // unfinished in the container's journal (journalPathFor).
  static std::unique_ptr<Database> open(const std::string& path, const DatabaseOptions& options = {});
  // The journal file that covers saves to a container and its members:
  // beside the container, with the extension .kjn.
  static std::string journalPathFor(const std::string& dbc_path);
  // Creates (overwriting) an empty container: the five Database rows.
  static std::unique_ptr<Database> create(const std::string& path, std::uint8_t codepage_mark = 0x03,
                                          const DatabaseOptions& options = {});
  ~Database();

  const std::string& path() const { return path_; }
  std::string folder() const;
  // The container's file name, as member backlinks record it.
  std::string fileName() const;
  const Catalogue& catalogue() const { return catalogue_; }
  std::vector<CatalogueTable> tables() const { return catalogue_.tables(); }
  std::vector<CatalogueView> views() const { return catalogue_.views(); }
  std::vector<CatalogueRelation> relations() const { return catalogue_.relations(); }

  // The catalogue itself as a table, e.g. to edit it under an alias. After
  // writing to it directly, call reload() so the model sees the change.
  Table& catalogueTable() { return *dbc_; }
  void reload();

  // The native path of a member's table file ("" when the name is unknown).
  std::string memberPath(const std::string& table) const;
  // Opens a member and its structural index; its backlink must name this
  // container.
  Member openTable(const std::string& table, OpenOptions options = {}) const;
  Member openTable(const std::string& table, bool exclusive) const;
  IndexSet* catalogueIndex() { return dcx_.get(); }

  // ----- edits (each one saves its catalogue rows)
  // Creates the table file (with the backlink) and its catalogue rows; the
  // fields' default expressions go to the Field rows. file: the table file
  // name, name + ".dbf" when empty.
  void addTable(const std::string& name, const std::vector<FieldDef>& fields, const std::string& file = "",
                std::uint8_t codepage_mark = 0);
  // Marks the table's rows deleted and removes its table, memo and index files.
  void dropTable(const std::string& name, bool delete_files = true);
  // Builds the tag in the member's CDX (created when missing) and adds its
  // Index row; UniquenessViolated for a candidate tag over duplicate keys.
  // Column changes of a member table: the table is rewritten (opened
  // exclusively here; its tags are rebuilt) and then its Field rows follow.
  // A field is named by the catalogue's name, which may be longer than the
  // ten characters the table file keeps of it. dropField refuses (before
  // any byte changes) a column that a tag's key still uses.
  void addField(const std::string& table, const FieldDef& field);
  void alterField(const std::string& table, const std::string& field, const FieldDef& to,
                  const Table::ValueConverter& convert = {}, const Table::BytesConverter& quick = {});
  void dropField(const std::string& table, const std::string& field);
  // Puts the table's Field rows back in step with its file after a column
  // was added or dropped in the file but not yet in the catalogue (a change
  // cut short between the two): when the counts differ, rows of columns the
  // file lacks go and columns the catalogue lacks get rows (named by the
  // first of `long_names` the stored name is the start of). True when it
  // changed any.
  bool reconcileFields(const std::string& table, const std::vector<std::string>& long_names = {});
  // The table file's field index of a catalogue field name; -1 when absent.
  static int storedFieldIndex(const Table& t, const std::string& field);

  void addTag(const std::string& table, const TagDef& tag);
  // One edit of the member's CDX (IndexSet::editTags: the tags built from
  // one scan of the table, the index replaced whole): the tags in `drop` go
  // with their catalogue rows (and what hangs on them: a primary key,
  // relations), the tags of `build` get Index rows. Returns the builds that
  // failed, which are left out.
  std::vector<TagBuildFailure> editTags(const std::string& table, const std::vector<std::string>& drop,
                                        const std::vector<TagDef>& build);
  // Drops every tag from the member's CDX and their catalogue rows.
  void deleteAllTags(const std::string& table);
  // Drops one tag from the member's CDX and its catalogue row (a primary
  // key goes with its tag).
  void dropTag(const std::string& table, const std::string& tag);
  // The tag must exist; a regular tag is rebuilt as a candidate first.
  void setPrimaryKey(const std::string& table, const std::string& tag);
  std::optional<std::string> removePrimaryKey(const std::string& table);
  std::string addRelation(const std::string& child_table, const std::string& child_tag,
                          const std::string& parent_table, const RiInfo& riinfo = {});
  void setTrigger(const std::string& table, TriggerKind kind, const std::string& expression);
  void deleteTrigger(const std::string& table, TriggerKind kind);
  std::string storedProceduresSource() const;
  std::vector<std::uint8_t> storedProceduresObject() const;
  void setStoredProceduresSource(const std::string& text);
  void setStoredProceduresObject(const std::vector<std::uint8_t>& bytes);

  // Writes the catalogue rows changed since the last save.
  void save();

  std::vector<ValidationFinding> validate() const;

 private:
  Database() = default;
  void load();
  OpenOptions memberOptions(bool exclusive) const;
  Member openForTags(const std::string& table);
  void writeRow(const CatalogueRow& r);
  void requireWritable() const;
  bool belongsToAnotherContainer(const std::string& table_path) const;

  std::string path_;
  DatabaseOptions options_;
  std::unique_ptr<Table> dbc_;
  std::unique_ptr<IndexSet> dcx_;  // after dbc_: destroyed first
  std::unique_ptr<TableLocks> locks_;
  Catalogue catalogue_{{}, ""};
  struct Columns {
    int objectId, parentId, type, name, property, code, riinfo, user;
  } col_{};
};

}  // namespace kova::xbase
