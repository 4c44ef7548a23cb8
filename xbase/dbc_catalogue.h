// The catalogue of a database container as rows, and the objects they
// describe. One CatalogueRow per record of the .dbc (deleted ones included,
// so record numbers stay the object ids); the member tables, their fields,
// tags and relations, and the views are read out of the live rows on demand.
//
// Edits change the rows the way the platform does: new objects are appended
// (object id = record number), dropped objects have their rows marked
// deleted, properties keep the order the platform writes them in. Every
// changed row number is remembered in dirty() so that the owner writes back
// only those. Names of tables, fields and tags are kept in lower case and
// looked up without regard to case.
//
// Errors: XbaseError(InvalidArgument) for an edit naming an object that does
// not exist or already exists; XbaseError(Corrupt) from build() for a
// catalogue whose rows contradict each other (an object id that is not its
// record number, a member whose owner is missing).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "xbase/dbc_property.h"
#include "xbase/error.h"

namespace kova::xbase {

struct CatalogueRow {
  std::uint32_t recno = 0;
  bool deleted = false;
  std::int32_t objectId = 0;
  std::int32_t parentId = 0;
  std::string type;  // Database, Table, View, Field, Index, Relation, Connection
  std::string name;  // as stored, trailing blanks removed
  PropertyList properties;
  std::vector<std::uint8_t> code;
  std::string riinfo = "      ";
  std::vector<std::uint8_t> user;
};

enum class TagKind { Regular, Candidate, Primary };
enum class TriggerKind { Insert, Update, Delete };

struct CatalogueField {
  std::int32_t id = 0;
  std::string name;
  std::optional<std::string> defaultValue;  // property 11
  PropertyList properties;
};

struct CatalogueTag {
  std::int32_t id = 0;
  std::string name;
  TagKind kind = TagKind::Regular;
};

struct CatalogueRelation {
  std::int32_t id = 0;
  std::string name;
  std::string childTable;  // the table that owns the row (foreign key side)
  std::string childTag;
  std::string parentTable;
  std::string parentTag;
  RiInfo riinfo;
};

struct CatalogueTable {
  std::int32_t id = 0;
  std::string name;
  std::string path;  // the table file, relative to the container
  std::optional<std::string> primaryKey;
  std::optional<std::string> insertTrigger, updateTrigger, deleteTrigger;
  std::vector<CatalogueField> fields;  // in header order
  std::vector<CatalogueTag> tags;
  std::vector<CatalogueRelation> relations;  // where this table is the child
  PropertyList properties;
};

struct CatalogueView {
  std::int32_t id = 0;
  std::string name;
  std::string sql;     // property 42; listed, never run
  std::string tables;  // property 43
  std::vector<std::string> fields;
};

// A field of a table being added, as the catalogue records it.
struct CatalogueFieldDef {
  std::string name;
  std::optional<std::string> defaultValue;
};

class Catalogue {
 public:
  // where names the container in error messages.
  explicit Catalogue(std::vector<CatalogueRow> rows, std::string where);
  // The five rows every new container starts with.
  static Catalogue fresh(std::string where);

  const std::vector<CatalogueRow>& rows() const { return rows_; }
  const std::set<std::uint32_t>& dirty() const { return dirty_; }
  void clearDirty() { dirty_.clear(); }
  const std::string& where() const { return where_; }

  std::optional<std::int32_t> version() const;
  std::vector<CatalogueTable> tables() const;
  std::vector<CatalogueView> views() const;
  std::vector<CatalogueRelation> relations() const;
  std::optional<CatalogueTable> table(const std::string& name) const;

  // Edits.
  std::int32_t addTable(const std::string& name, const std::string& path,
                        const std::vector<CatalogueFieldDef>& fields);
  void dropTable(const std::string& name);
  // A Field row after the table's last one (a column added at the end).
  void addField(const std::string& table, const CatalogueFieldDef& field);
  // Marks the Field row deleted.
  void dropField(const std::string& table, const std::string& field);
  // Replaces the default of a Field row (nullopt removes it).
  void setFieldDefault(const std::string& table, const std::string& field, const std::optional<std::string>& value);
  void addTag(const std::string& table, const std::string& tag, bool candidate);
  void dropTag(const std::string& table, const std::string& tag);
  // Removes every Index row of the table, its primary key and the relations
  // whose child tag goes with them.
  void deleteAllTags(const std::string& table);
  void setPrimaryKey(const std::string& table, const std::string& tag);
  // Removes the primary key property and the primary tag's Index row (the
  // platform drops the tag with the key).
  std::optional<std::string> removePrimaryKey(const std::string& table);
  // A relation from a child tag to the parent table's primary key; returns
  // the relation's name ("Relation n" within the child table).
  std::string addRelation(const std::string& child_table, const std::string& child_tag,
                          const std::string& parent_table, const RiInfo& riinfo = {});
  void setTrigger(const std::string& table, TriggerKind kind, const std::string& expression);
  void deleteTrigger(const std::string& table, TriggerKind kind);
  std::vector<std::uint8_t> storedProceduresSource() const { return databaseRow("StoredProceduresSource").code; }
  std::vector<std::uint8_t> storedProceduresObject() const { return databaseRow("StoredProceduresObject").code; }
  void setStoredProceduresSource(std::vector<std::uint8_t> text);
  void setStoredProceduresObject(std::vector<std::uint8_t> bytes);

 private:
  CatalogueRow& append(std::int32_t parent, const std::string& type, const std::string& name);
  void remove(CatalogueRow& r);
  CatalogueRow& row(std::int32_t id);
  const CatalogueRow& databaseRow(const std::string& name) const;
  CatalogueRow& tableRow(const std::string& name);
  const CatalogueRow* findTableRow(const std::string& name) const;
  CatalogueRow* findChild(std::int32_t parent, const std::string& type, const std::string& name);
  CatalogueTable describe(const CatalogueRow& t) const;
  XbaseError error(const std::string& what) const;

  std::vector<CatalogueRow> rows_;
  std::string where_;
  std::set<std::uint32_t> dirty_;
};

const char* tagKindName(TagKind k);

}  // namespace kova::xbase
