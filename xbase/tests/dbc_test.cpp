/*
 * Exercises database containers from the catalogue down to the member tables and their index
 * files. Fixtures are opened read-only where they lie, while tests that change something work on a
 * temporary copy or on a container made from nothing. Most edits are judged after closing and
 * reopening, so that the files and not the objects in memory give the answer. The later tests
 * cover locking between openings, journalled saves that are cut short or rolled back, the command
 * line tool, and long field names whose stored short names differ.
 */
#include "platform/text.h"
#include "xbase/dbc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <sys/wait.h>
#include <unistd.h>

#include "tool_support.h"
#include "xbase/transaction.h"
#include "xbase/error.h"

namespace text = kova::platform::text;

namespace kova::xbase {
namespace {

namespace fs = std::filesystem;

fs::path fixtures() { return fs::path(KOVA_TESTDATA) / "tables"; }

// Shared as well as read-only, so that several openings of the same fixture can stand side by
// side.
DatabaseOptions readOnly() {
  DatabaseOptions o;
  o.exclusive = false;
  o.readOnly = true;
  return o;
}

// Owns a fresh folder for one test, filled from a fixture folder or left empty when the name is
// empty. Declare it before any database or table in it: locals are destroyed in reverse order, so
// the files are closed before the folder is removed.
struct TempCopy {
  fs::path dir = platform::makeTempDir("dbc");
  explicit TempCopy(const std::string& folder) {
    if (!folder.empty()) fs::copy(fixtures() / folder, dir, fs::copy_options::recursive);
  }
  ~TempCopy() { fs::remove_all(dir); }
  std::string at(const std::string& name) const { return (dir / name).string(); }
};

// Flattens the tables, tags, relations and views into one line, so that two containers can be
// compared as strings. Triggers, stored procedures and property values are not in it; tests that
// care about those check them separately.
std::string describe(const Database& db) {
  std::string s;
  for (const auto& t : db.tables()) {
    s += t.name + "(" + t.path + "," + std::to_string(t.fields.size()) + " fields";
    for (const auto& tag : t.tags) s += "," + tag.name + ":" + tagKindName(tag.kind);
    s += ")";
    for (const auto& r : t.relations) s += "[" + r.name + " " + r.childTag + "->" + r.parentTable + "." + r.parentTag + "]";
    s += " ";
  }
  for (const auto& v : db.views()) s += "view " + v.name + "(" + std::to_string(v.fields.size()) + ") ";
  return s;
}

TEST(Dbc, ReadsEveryFixtureContainer) {
  const std::map<std::string, std::string> want = {
      {"projects/data1.dbc",
       "docpag(table1.dbf,9 fields,num_doc:regular,doc:regular,ruc:regular) "},
      {"schedule/data1.dbc", ""},
      {"schedule/shed.dbc", ""},
      {"schedule/sh.dbc", "\xf1\xee\xf1\xf2\xe0\xe2(sostav.dbf,3 fields,\xed\xee\xec\xe5\xf0:regular) "},
      {"schedule/schedule.dbc",
       "train(train.dbf,4 fields,id_train:primary) station(station.dbf,3 fields,id_st:primary) "
       "route(route.dbf,4 fields,id_route:primary,start_id:regular,end_id:regular)"
       "[Relation 1 start_id->station.id_st][Relation 2 end_id->station.id_st] "
       "schedule(schedule.dbf,6 fields,id_route:regular,id_train:regular,id_sch:primary,id_st:regular)"
       "[Relation 1 id_train->train.id_train][Relation 2 id_route->route.id_route][Relation 3 id_st->station.id_st] "},
  };
  // The strings with escapes are raw bytes in the container's own code page: names come back from
  // the catalogue undecoded.
  for (const auto& [file, text] : want) {
    auto db = Database::open((fixtures() / file).string(), readOnly());
    EXPECT_EQ(db->catalogue().version(), 10) << file;
    EXPECT_EQ(describe(*db), text) << file;
  }
  auto lessons = Database::open((fixtures() / "lessons/data1.dbc").string(), readOnly());
  auto tables = lessons->tables();
  ASSERT_EQ(tables.size(), 6u);
  EXPECT_EQ(lessons->relations().size(), 6u);
  ASSERT_EQ(lessons->views().size(), 1u);
  EXPECT_EQ(lessons->views()[0].name, "view1");
  EXPECT_EQ(lessons->views()[0].fields.size(), 13u);
  EXPECT_EQ(lessons->views()[0].sql.substr(0, 24), "SELECT Dec_hours.kod_nam");
  EXPECT_EQ(tables[0].name, "name");
  EXPECT_EQ(tables[0].primaryKey, "kod");
  ASSERT_EQ(tables[0].fields.size(), 2u);
  EXPECT_FALSE(tables[0].fields[0].defaultValue);
  // The field has properties, a format first, but no default among them, so the missing default
  // above is a true absence and not an unread memo.
  EXPECT_EQ(tables[0].fields[0].properties.items()[0].id, prop::Format);
}

TEST(Dbc, DeletedCatalogueRowsStayInvisible) {
  auto db = Database::open((fixtures() / "projects/data1.dbc").string(), readOnly());
  // Rows 7-11 are deleted Field rows of the same table.
  EXPECT_EQ(db->catalogue().rows().size(), 23u);
  // The stored name is lower case, so this also shows that lookup ignores case.
  auto t = db->catalogue().table("DOCPAG");
  ASSERT_TRUE(t);
  ASSERT_EQ(t->fields.size(), 9u);
  // With rows 7 to 11 counted there would be 14 fields, and the first would have id 7.
  EXPECT_EQ(t->fields[0].id, 12);
  EXPECT_EQ(t->fields[0].name, "ruc");
}

TEST(Dbc, OpensAMemberThroughItsContainer) {
  auto db = Database::open((fixtures() / "schedule/schedule.dbc").string(), readOnly());
  OpenOptions o;
  o.exclusive = false;
  o.readOnly = true;
  auto m = db->openTable("Route", o);
  auto& t = m.table;
  EXPECT_EQ(t->fieldCount(), 4);
  EXPECT_EQ(t->backlink(), "schedule.dbc");
  ASSERT_TRUE(m.index);
  // The route table has three tags, and all of them must come from the index file opened along
  // with the table.
  EXPECT_EQ(m.index->tags().size(), 3u);
  EXPECT_EQ(m.index->check(), "");
  // The backlink may hold an absolute path of another machine.
  auto lessons = Database::open((fixtures() / "lessons/data1.dbc").string(), readOnly());
  // The link's last part is the container's own file name, and the table opens although the folder
  // in front of it does not exist here.
  EXPECT_EQ(lessons->openTable("hours", o).table->backlink(), "d:\\bkpep\\subd\\data1.dbc");
  EXPECT_THROW(db->openTable("nosuch", o), XbaseError);
}

TEST(Dbc, ValidationFindsMissingUnknownAndForeignTables) {
  TempCopy copy("schedule");
  auto sh = Database::open(copy.at("sh.dbc"), readOnly());
  auto findings = sh->validate();
  std::map<std::string, std::string> got;
  // Kinds are appended per object, so a second finding on the same object would show up in the
  // text and fail the comparison.
  for (const auto& f : findings) got[f.object] += std::string(findingKindName(f.kind)) + ";";
  EXPECT_EQ(got["\xf1\xee\xf1\xf2\xe0\xe2"], "missing table file;");
  EXPECT_EQ(got.size(), 1u);  // the folder's other tables name their own container
  // A free table, or one naming this container, that the catalogue lacks is a stray.
  {
    // The inner scope closes the table before the container is checked again, so the new link is
    // in the file and no handle stands in the way.
    auto t = Table::open(copy.at("train.dbf"));
    t->setBacklink("sh.dbc");
  }
  // The map must be emptied first, since the loop appends to whatever an earlier run left under
  // the same object.
  got.clear();
  for (const auto& f : sh->validate()) got[f.object] += std::string(findingKindName(f.kind)) + ";";
  EXPECT_EQ(got["train.dbf"], "unknown table file;");
  // The missing table from before is still reported, and the stray one is added to it.
  EXPECT_EQ(got.size(), 2u);
  {
    auto t = Table::open(copy.at("train.dbf"));
    // Puts the link back, so that the check of the schedule container below starts from an
    // undisturbed folder.
    t->setBacklink("schedule.dbc");
  }

  auto schedule = Database::open(copy.at("schedule.dbc"), readOnly());
  EXPECT_TRUE(schedule->validate().empty());
  // A member whose backlink names another container.
  {
    auto t = Table::open(copy.at("train.dbf"));
    t->setBacklink("other.dbc");
  }
  try {
    // The second argument asks for a shared opening. The refusal has to come from the link alone,
    // as no one else holds the table.
    schedule->openTable("train", false);
    ADD_FAILURE() << "opened a table of another container";
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), ErrorCode::Corrupt);
    EXPECT_NE(std::string(e.what()).find("other.dbc"), std::string::npos);
  }
  findings = schedule->validate();
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].kind, ValidationFinding::Kind::BacklinkMismatch);
  // Tags the index file lacks, told by the index layer.
  DatabaseOptions o = readOnly();
  int missing_default = 0;
  for (const auto& f : Database::open(copy.at("schedule.dbc"), readOnly())->validate())
    missing_default += f.kind == ValidationFinding::Kind::MissingTag;
  EXPECT_EQ(missing_default, 0);  // every catalogue tag is in the fixtures' CDX files
  // Stands in for reading the index files: route answers with one tag, and the other tables answer
  // that there is no tag list, which counts as lacking every tag the catalogue names.
  o.tagNames = [](const std::string& p) -> std::optional<std::vector<std::string>> {
    if (p.find("route") != std::string::npos) return std::vector<std::string>{"ID_ROUTE"};
    return std::nullopt;
  };
  auto checked = Database::open(copy.at("schedule.dbc"), o);
  int missing = 0;
  // The kind is tested because the changed link of the train table is still in place and yields a
  // finding of its own.
  for (const auto& f : checked->validate()) missing += f.kind == ValidationFinding::Kind::MissingTag;
  // In catalogue order the terms are route 2, train 1, station 1 and schedule 4, eight in all.
  EXPECT_EQ(missing, 2 + 1 + 1 + 4);  // route's start_id and end_id, and every tag of the others
}

TEST(Dbc, ALongFieldNameLivesInTheCatalogueAndItsFirstTenCharactersInTheFile) {
  TempCopy copy("");
  auto db = Database::create(copy.at("kova.dbc"));
  auto fields = parseFieldList("CODE C(4), ESTADO_ENV C(1)");
  // The long name is set after parsing, on a definition whose parsed name already has the ten
  // characters the file can hold.
  fields[1].name = "estado_envio";
  db->addTable("control", fields);
  EXPECT_EQ(db->catalogue().table("control")->fields[1].name, "estado_envio");
  EXPECT_EQ(db->openTable("control", false).table->field(1).name, "ESTADO_ENV");
  // The catalogue and the file now disagree on the name's text, and validation must accept that as
  // the normal case.
  EXPECT_TRUE(db->validate().empty());
}

TEST(Dbc, ADamagedPropertyMemoIsAClearError) {
  TempCopy copy("projects");
  // Row 6 (Table docpag) has its property memo in block 9: break its length.
  {
    std::fstream f(copy.at("data1.DCT"), std::ios::in | std::ios::out | std::ios::binary);
    // Block 9 starts at byte 576, and the 8 bytes after that are the memo's own header, so this
    // lands on the length of the first property. The new value is 0x70, or 112, far beyond the 26
    // bytes that the memo holds.
    f.seekp(9 * 64 + 8);
    const char bad[4] = {0x70, 0, 0, 0};
    f.write(bad, 4);
  }
  try {
    // The memos are decoded during opening, so the damage shows here and not at some later lookup.
    Database::open(copy.at("data1.dbc"), readOnly());
    ADD_FAILURE() << "opened a damaged catalogue";
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), ErrorCode::Corrupt);
    EXPECT_NE(std::string(e.what()).find("Table docpag"), std::string::npos) << e.what();
  }
}

// Reads the property memo bytes of every live row, keyed by owner name, type and name.
std::map<std::string, std::vector<std::uint8_t>> propertyBytes(const Database& db) {
  std::map<std::string, std::vector<std::uint8_t>> out;
  const auto& rows = db.catalogue().rows();
  for (const auto& r : rows) {
    if (r.deleted || r.type == "Field") continue;
    // Ids are row numbers counted from 1, hence the step back by one. Objects directly under the
    // database row, which is id 1, get no owner prefix; tags and relations get their table's name,
    // as the same tag name may occur in several tables.
    std::string owner = r.parentId == 1 ? "" : rows[static_cast<std::size_t>(r.parentId) - 1].name + ".";
    out[owner + r.type + ":" + r.name] = r.properties.encode();
    // The riinfo text is a column beside the memo, so it gets an entry of its own, and blank ones
    // are left out.
    if (r.riinfo != "      ") out[owner + r.type + ":" + r.name + ":ri"] = {r.riinfo.begin(), r.riinfo.end()};
  }
  return out;
}

TEST(Dbc, AContainerMadeHereMatchesTheFixturesCatalogue) {
  auto fixture = Database::open((fixtures() / "schedule/schedule.dbc").string(), readOnly());
  TempCopy copy("");
  // The code page mark is taken over from the fixture because it is one of the header bytes
  // compared at the end.
  auto db = Database::create(copy.at("schedule.dbc"), fixture->catalogueTable().codepageMark());
  OpenOptions ro;
  ro.exclusive = false;
  ro.readOnly = true;
  for (const auto& t : fixture->tables()) {
    auto src = fixture->openTable(t.name, ro);
    db->addTable(t.name, src.table->fields(), t.path);
    for (const auto& tag : t.tags) {
      // The catalogue knows a tag's name and kind, but its expression, filter and order come from
      // the index file. The name is lowered to match the catalogue's spelling.
      CdxTagInfo info = src.index->tag(tag.name).info();
      db->addTag(t.name, {text::lowerAscii(info.name), info.expression, info.filter, info.descending, info.candidate});
      // A primary key is set on a tag that exists already, so the tag is added first and then
      // promoted.
      if (tag.kind == TagKind::Primary) db->setPrimaryKey(t.name, tag.name);
    }
  }
  // Relations come after all the tables because addRelation is not told the parent's tag: it takes
  // the parent's primary key, which has to be set by then.
  for (const auto& r : fixture->relations()) db->addRelation(r.childTable, r.childTag, r.parentTable, r.riinfo);
  // Closing here makes the comparison below read what reached the files.
  db.reset();

  auto reopened = Database::open(copy.at("schedule.dbc"));
  EXPECT_EQ(describe(*reopened), describe(*fixture));
  // The description leaves out most property values, so the encoded memos are compared byte for
  // byte as well.
  EXPECT_EQ(propertyBytes(*reopened), propertyBytes(*fixture));
  EXPECT_EQ(reopened->catalogueTable().header().headerLength, 552);
  EXPECT_EQ(reopened->catalogueTable().header().recordLength, 165);
  EXPECT_TRUE(reopened->validate().empty());
  auto member = reopened->openTable("route", false);
  EXPECT_EQ(member.table->backlink(), "schedule.dbc");
  EXPECT_EQ(member.table->fields().size(), 4u);
  // The index files carry the same tags as the platform's.
  auto tagText = [](IndexSet& x) {
    std::string s;
    for (const auto& i : x.tags())
      s += i.name + "=" + i.expression + " FOR " + i.filter + " len " + std::to_string(i.key_length) +
           (i.candidate ? " candidate" : "") + ";";
    return s;
  };
  // Key lengths are part of this text, so a tag with the right expression but a different key
  // width would fail.
  EXPECT_EQ(tagText(*member.index), tagText(*fixture->openTable("route", ro).index));
  ASSERT_TRUE(reopened->catalogueIndex());
  std::string dcx = tagText(*reopened->catalogueIndex());
  // STR gives ten characters and the type column has ten, so the second key is 20 long; the name
  // column adds 128 for the first, making 148.
  EXPECT_EQ(dcx, "OBJECTNAME=STR(parentid)+objecttype+LOWER(objectname) FOR !DELETED() len 148;"
                 "OBJECTTYPE=STR(parentid)+objecttype FOR !DELETED() len 20;");
  EXPECT_EQ(reopened->catalogueIndex()->check(), "");
  EXPECT_EQ(reopened->catalogueTable().tableFlags(), 0x07);
  // The catalogue's header is the platform's, apart from date and count.
  auto header = [](const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> b(552);
    in.read(b.data(), 552);
    // Bytes 1 to 3 hold the date of the last change and 4 to 7 the record count; the end of the
    // range, 8, is not included.
    std::fill(b.begin() + 1, b.begin() + 8, 0);
    return b;
  };
  EXPECT_EQ(header(copy.at("schedule.dbc")), header((fixtures() / "schedule/schedule.dbc").string()));
}

TEST(Dbc, EditsKeysTriggersAndStoredProcedures) {
  TempCopy copy("");
  auto db = Database::create(copy.at("kova.dbc"));
  auto fields = parseFieldList("CODE C(10), NAME C(40) NULL DEFAULT 'x', AMOUNT N(12,2)");
  db->addTable("Parent", fields);
  db->addTable("child", parseFieldList("CODE C(10), PCODE C(10)"));
  // A tag needs just a name and an expression here; filter, order and candidate flag keep their
  // defaults.
  db->addTag("parent", {"code", "CODE"});
  db->setPrimaryKey("parent", "code");  // rebuilt as a candidate tag
  db->addTag("child", {"pcode", "PCODE"});
  EXPECT_THROW(db->setPrimaryKey("child", "nosuch"), XbaseError);
  RiInfo ri;
  ri.update = 'C';
  ri.remove = 'R';
  ri.insert = 'I';
  // The caller gives no name for a relation: it is numbered and the name is returned.
  EXPECT_EQ(db->addRelation("child", "pcode", "parent", ri), "Relation 1");
  EXPECT_THROW(db->addRelation("child", "nosuch", "parent"), XbaseError);
  EXPECT_THROW(db->addRelation("parent", "code", "child"), XbaseError);  // child has no primary key
  db->setTrigger("parent", TriggerKind::Insert, "ri_insert_parent()");
  db->setTrigger("parent", TriggerKind::Delete, "__ri_delete_parent()");
  db->setStoredProceduresSource("PROCEDURE ri_insert_parent\nRETURN .T.\n");
  db->setStoredProceduresObject({0, 1, 2, 0xff});
  // Everything up to here must survive a reopening, including the object code with its zero byte,
  // which a text-based store would cut short.
  db.reset();

  auto again = Database::open(copy.at("kova.dbc"));
  auto parent = *again->catalogue().table("parent");
  EXPECT_EQ(parent.path, "parent.dbf");
  EXPECT_EQ(parent.primaryKey, "code");
  EXPECT_EQ(parent.insertTrigger, "ri_insert_parent()");
  EXPECT_EQ(parent.deleteTrigger, "__ri_delete_parent()");
  EXPECT_FALSE(parent.updateTrigger);
  ASSERT_EQ(parent.fields.size(), 3u);
  EXPECT_EQ(parent.fields[1].defaultValue, "'x'");
  {
    auto m = again->openTable("parent", false);
    EXPECT_TRUE(m.table->field(1).nullable);
    // The tag was added as a plain one, so the candidate flag proves that setting the primary key
    // rebuilt it in the index file.
    EXPECT_TRUE(m.index->tag("code").info().candidate);
  }
  auto rel = again->relations().at(0);
  EXPECT_EQ(rel.parentTag, "code");
  EXPECT_EQ(rel.riinfo.encode(), "CRI   ");
  EXPECT_EQ(again->storedProceduresSource(), "PROCEDURE ri_insert_parent\nRETURN .T.\n");
  EXPECT_EQ(again->storedProceduresObject(), (std::vector<std::uint8_t>{0, 1, 2, 0xff}));

  again->deleteTrigger("parent", TriggerKind::Insert);
  // Removing the key takes its tag along and returns the tag's name; as it was the table's last
  // tag, the index is expected to be gone or empty below.
  EXPECT_EQ(again->removePrimaryKey("parent"), "code");
  EXPECT_TRUE(again->relations().empty() == false);  // the child's relation stays, now broken
  auto findings = again->validate();
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].kind, ValidationFinding::Kind::BrokenRelation);
  {
    // Without tags the table has no structural index left.
    auto m = again->openTable("parent", false);
    EXPECT_TRUE(!m.index || m.index->tags().empty());
  }
  // A relation belongs to the child's tag, so it goes when that tag does. Removing the parent's
  // key above left it in place.
  again->deleteAllTags("child");
  EXPECT_TRUE(again->relations().empty());
  {
    // Without tags the table has no structural index left.
    auto m = again->openTable("child", false);
    EXPECT_TRUE(!m.index || m.index->tags().empty());
  }
  // A memo field and a tag give this table all three files, so that dropping it has a memo file
  // and an index file to delete besides the table.
  again->addTable("notes", parseFieldList("TEXT M"));
  again->addTag("notes", {"text", "LEFT(TEXT,10)"});
  ASSERT_TRUE(fs::exists(copy.dir / "notes.fpt"));
  ASSERT_TRUE(fs::exists(copy.dir / "notes.cdx"));
  again->dropTable("notes");
  again->dropTable("child");
  for (const char* gone : {"child.dbf", "child.cdx", "notes.dbf", "notes.fpt", "notes.cdx"})
    EXPECT_FALSE(fs::exists(copy.dir / gone)) << gone;
  again.reset();

  auto last = Database::open(copy.at("kova.dbc"));
  // The table was added as "Parent" and is listed in lower case. No trace of the dropped tables or
  // removed tags remains.
  EXPECT_EQ(describe(*last), "parent(parent.dbf,3 fields) ");
  EXPECT_FALSE(last->catalogue().table("parent")->insertTrigger);
  EXPECT_TRUE(last->validate().empty());
  EXPECT_EQ(last->catalogueIndex()->check(), "");
  // The catalogue's index finds the live rows by parent, type and name.
  std::string key = "         1Table     parent";
  // The key is laid out as the index expression builds it: the parent id right-aligned in ten
  // characters, the type padded to ten, then the name in lower case. The number returned is the
  // record of the table's row.
  EXPECT_EQ(last->catalogueIndex()->find("OBJECTNAME", key), 6u);
}

TEST(Dbc, TheCatalogueOpensAsATableAndEditsShowAfterReload) {
  TempCopy copy("schedule");
  auto db = Database::open(copy.at("schedule.dbc"));
  Table& cat = db->catalogueTable();
  // Rename table "train" through the catalogue table itself.
  int name = cat.requireField("OBJECTNAME");
  // Works on a copy of record 6, the row of the train table; nothing changes in the file until the
  // copy is written back.
  RecordBuffer rec = cat.readRecord(6);
  cat.setValue(rec, name, Value::string("trains"));
  cat.writeRecord(6, rec);
  // The parsed catalogue is separate from the rows just written, so it is read again before the
  // new name is looked up.
  db->reload();
  EXPECT_TRUE(db->catalogue().table("trains"));
  EXPECT_FALSE(db->catalogue().table("train"));
}

// Turns an opening into an error code so that success and refusal can be compared in one
// expression. Whatever the callback opens as a temporary is closed again before this returns.
ErrorCode openError(const std::function<void()>& f) {
  try {
    f();
  } catch (const XbaseError& e) {
    return e.code();
  }
  return ErrorCode::InvalidArgument;  // stands for "opened"
}

TEST(Dbc, ExclusiveOpeningsOfContainerAndMembersExcludeOthers) {
  TempCopy copy("schedule");
  DatabaseOptions shared;
  shared.exclusive = false;
  {
    // The default options ask for exclusive use, which must keep out even a shared opening.
    auto mine = Database::open(copy.at("schedule.dbc"));  // exclusive
    EXPECT_EQ(openError([&] { Database::open(copy.at("schedule.dbc"), shared); }), ErrorCode::FileInUse);
  }
  // Two shared openings in one process play the part of two users.
  auto a = Database::open(copy.at("schedule.dbc"), shared);
  auto b = Database::open(copy.at("schedule.dbc"), shared);
  {
    auto route = a->openTable("route", false);
    // A shared holder blocks an exclusive opening but not another shared one, as the next line
    // shows.
    EXPECT_EQ(openError([&] { b->openTable("route", true); }), ErrorCode::FileInUse);
    EXPECT_EQ(openError([&] { b->openTable("route", false); }), ErrorCode::InvalidArgument);
    // Changing tags needs the table to itself.
    EXPECT_EQ(openError([&] { b->addTag("route", {"start_time", "TTOC(start_time,1)"}); }), ErrorCode::FileInUse);
  }
  // The same call succeeds once the scope above has closed the table, so the lock was the sole
  // obstacle. The table then has its three tags and the new one.
  EXPECT_NO_THROW(b->addTag("route", {"start_time", "TTOC(start_time,1)"}));
  EXPECT_EQ(b->openTable("route", false).index->tags().size(), 4u);
}

// Ends the process, as a kill would, at the budget-th write that reaches a file.
class DyingStorage final : public Storage {
 public:
  // The counter belongs to the caller and is shared by all the files wrapped with it, so the
  // budget covers the whole save and not each file. It has to outlive this object.
  DyingStorage(std::unique_ptr<Storage> inner, int* writes) : inner_(std::move(inner)), writes_(writes) {}
  std::size_t readAt(std::uint64_t o, void* b, std::size_t n) const override { return inner_->readAt(o, b, n); }
  void writeAt(std::uint64_t o, const void* b, std::size_t n) override {
    // Counted before the write, so the one that exceeds the budget leaves no bytes behind.
    step();
    inner_->writeAt(o, b, n);
  }
  std::uint64_t size() const override { return inner_->size(); }
  void truncate(std::uint64_t n) override {
    step();
    inner_->truncate(n);
  }
  // Not counted: a sync changes no content, so stopping there would leave the same bytes as
  // stopping at the next write.
  void sync() override { inner_->sync(); }
  const std::string& name() const override { return inner_->name(); }
  platform::File* file() override { return inner_->file(); }

 private:
  void step() {
    // With 2 left, two writes pass and the third ends the process. _exit skips destructors and
    // exit handlers, so no cleanup code gets a chance to finish or undo the save.
    if (--*writes_ < 0) _exit(100);
  }
  std::unique_ptr<Storage> inner_;
  int* writes_;
};

std::string catalogueText(const std::string& dbc) {
  // Shared but writable, because rolling back an unfinished save has to write to the files.
  DatabaseOptions o;
  o.exclusive = false;
  auto db = Database::open(dbc, o);  // recovers an unfinished save
  std::string s = describe(*db) + db->storedProceduresSource();
  for (const auto& t : db->tables()) s += t.insertTrigger.value_or("");
  // The index check is empty when all is well, so an index that no longer fits the rows changes
  // the text and fails the comparison.
  s += db->catalogueIndex()->check();
  return s;
}

TEST(Dbc, ACatalogueSaveCutShortIsRolledBackByTheNextOpening) {
  TempCopy copy("schedule");
  const std::string dbc = copy.at("schedule.dbc");
  // Keeps the three files that make up the catalogue, so that each round can start from the same
  // bytes.
  const fs::path keep = copy.dir / "keep";
  fs::create_directory(keep);
  for (const char* f : {"schedule.dbc", "schedule.DCT", "schedule.DCX"}) fs::copy_file(copy.dir / f, keep / f);
  auto reset = [&] {
    for (auto& e : fs::directory_iterator(keep))
      fs::copy_file(e.path(), copy.dir / e.path().filename(), fs::copy_options::overwrite_existing);
  };
  // The child edits the catalogue in one transaction and exits with the
  // number of file writes its save made (or 100 when cut short).
  auto child = [&](int budget) {
    // A separate process is needed because the cut ends it without unwinding. The parent learns
    // the outcome from the exit status alone.
    pid_t pid = fork();
    if (pid == 0) {
      int left = budget;
      try {
        Journal journal(Database::journalPathFor(dbc));
        DatabaseOptions o;
        o.wrapStorage = [&](std::unique_ptr<Storage> s) {
          // The counting layer lies beneath the journal's, so it counts what the journal passes on
          // to the catalogue files and not the edits made while the transaction is open.
          return journal.wrap(std::make_unique<DyingStorage>(std::move(s), &left));
        };
        auto db = Database::open(dbc, o);
        Transaction txn(journal);
        // The table joins the transaction before it begins and leaves after it ends; the edits
        // between touch several rows and a memo of 3000 characters, so the save consists of more
        // than one write.
        txn.add(db->catalogueTable());
        txn.begin();
        db->setTrigger("route", TriggerKind::Insert, "check_route()");
        db->addRelation("schedule", "id_st", "station");
        db->setStoredProceduresSource(std::string(3000, 'p'));
        txn.end();
        txn.remove(db->catalogueTable());
      } catch (...) {
        // Distinct from 100, so that an exception is not taken for a planned cut.
        _exit(101);
      }
      _exit(budget - left);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal yields -1, which matches none of the expected values.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const std::string before = catalogueText(dbc);
  // This first run has a budget too large to be used up and so measures how many writes a full
  // save makes.
  const int writes = child(1000);
  ASSERT_GT(writes, 2);
  // An exit status carries eight bits, and 100 and 101 have meanings of their own, so the count
  // must stay below them.
  ASSERT_LT(writes, 100);
  const std::string after = catalogueText(dbc);
  // The save must make a visible difference, or the comparisons in the loop would prove nothing.
  ASSERT_NE(after, before);
  EXPECT_NE(after.find("check_route()"), std::string::npos);
  // Cuts the save at each possible point: budget 0 stops before the first write, and writes - 1
  // stops before the last.
  for (int budget = 0; budget < writes; ++budget) {
    reset();
    ASSERT_EQ(child(budget), 100);
    // The call itself opens the container and thereby performs the recovery that is being tested.
    EXPECT_EQ(catalogueText(dbc), before) << "cut after " << budget << " writes";
  }
}

TEST(Dbc, RollingBackATransactionRestoresTheCatalogueAndItsIndex) {
  TempCopy copy("schedule");
  Journal journal(Database::journalPathFor(copy.at("schedule.dbc")));
  DatabaseOptions o;
  o.wrapStorage = journalWrapper(journal);
  auto db = Database::open(copy.at("schedule.dbc"), o);
  const std::string before = describe(*db);
  Transaction txn(journal);
  txn.add(db->catalogueTable());
  // Rolling back restores the files; the parsed catalogue in memory would still show the undone
  // edits without this reload.
  txn.onRollback([&] { db->reload(); });
  txn.begin();
  db->setTrigger("train", TriggerKind::Update, "upd()");
  // A second begin opens a nested level, whose rollback must return to this point and not to the
  // start.
  txn.begin();
  db->addRelation("schedule", "id_st", "station");
  db->deleteTrigger("train", TriggerKind::Update);
  txn.rollback();
  // The inner rollback undoes the deletion of the trigger but keeps the trigger set at the outer
  // level.
  EXPECT_EQ(db->catalogue().table("train")->updateTrigger, "upd()");
  // Triggers are not part of the description, so it equals the starting text although one is still
  // set; what it proves is that the added relation is gone.
  EXPECT_EQ(describe(*db), before);
  txn.rollback();
  EXPECT_FALSE(db->catalogue().table("train")->updateTrigger);
  EXPECT_EQ(db->catalogueIndex()->check(), "");
  // The row appended for the relation must be gone too, and not merely marked as deleted: 120 is
  // the fixture's own count.
  EXPECT_EQ(db->catalogue().rows().size(), 120u);
  txn.remove(db->catalogueTable());
}

TEST(Dbc, TheToolDescribesAndChecksContainers) {
  // The tool is a separate program that may not be part of the build, so its absence skips the
  // test instead of failing it.
  if (!testing::haveXbaseTool()) GTEST_SKIP() << "xbase tool not built";
  TempCopy copy("schedule");
  using testing::quote;
  auto info = testing::run(testing::xbaseTool() + " dbc info " + quote(copy.at("schedule.dbc")), copy.dir.string());
  EXPECT_EQ(info.status, 0) << info.err;
  for (const char* want : {"120 catalogue rows (80 deleted)", "tables (4):", "route  file route.dbf",
                           "start_time T", "tags (3):\n      id_route (primary) on id_route", "start_id (regular) on start_id",
                           "relation \"Relation 2\": end_id -> station.id_st", "source 0 bytes"})
    EXPECT_NE(info.out.find(want), std::string::npos) << want << "\n" << info.out;
  auto sh = testing::run(testing::xbaseTool() + " dbc info " + quote(copy.at("sh.dbc")), copy.dir.string());
  EXPECT_NE(sh.out.find("\xd1\x81\xd0\xbe\xd1\x81\xd1\x82\xd0\xb0\xd0\xb2  file sostav.dbf  (missing)"),
            std::string::npos) << sh.out;  // the name decoded from cp1251

  auto ok = testing::run(testing::xbaseTool() + " dbc validate " + quote(copy.at("schedule.dbc")), copy.dir.string());
  EXPECT_EQ(ok.status, 0) << ok.out;
  auto bad = testing::run(testing::xbaseTool() + " dbc validate " + quote(copy.at("sh.dbc")), copy.dir.string());
  // The exit status tells the outcomes apart: 0 for no findings, 1 for findings and 2 for a
  // command it does not know.
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("missing table file"), std::string::npos) << bad.out;
  auto usage = testing::run(testing::xbaseTool() + " dbc frobnicate x.dbc", copy.dir.string());
  EXPECT_EQ(usage.status, 2);
}


// Long names that share their first ten characters: the catalogue keeps them,
// the file holds numbered short names, and a member's fields go by the long
// names through their position; independent readers open the file.
TEST(Dbc, LongNamesSharingTenCharactersGetNumberedShortNamesAndGoByPosition) {
  TempCopy copy("");
  auto db = Database::create(copy.at("kova.dbc"));
  // The one-letter names are placeholders that let the parser set up types and widths; the long
  // names are put in afterwards.
  std::vector<FieldDef> fields = parseFieldList("A C(4), B C(6), C N(12,2), D N(12,2), E C(20)");
  const std::vector<std::string> names = {"sec_componente", "sec_componente_ejec", "monto_distribuido_gasto",
                                          "monto_distribuido_ingreso", "nombre"};
  for (std::size_t i = 0; i < names.size(); ++i) fields[i].name = names[i];
  db->addTable("pp_formulacion", fields);
  {
    Member m = db->openTable("pp_formulacion", false);
    std::vector<std::string> stored;
    for (const auto& f : m.table->fields()) stored.push_back(f.name);
    // Names that clash keep nine characters and get a digit, which fills the ten the file allows.
    // "nombre" clashes with nothing and is merely put in upper case.
    EXPECT_EQ(stored, (std::vector<std::string>{"SEC_COMPO1", "SEC_COMPO2", "MONTO_DIS1", "MONTO_DIS2", "NOMBRE"}));
    EXPECT_EQ(m.names, names);
    EXPECT_EQ(m.requireField("SEC_COMPONENTE_EJEC"), 1);
    EXPECT_EQ(m.requireField("monto_distribuido_ingreso"), 3);
    EXPECT_EQ(m.requireField("sec_compo2"), 1);  // the file's own name
    // This is the plain ten-character cut of two of the names. It is neither a long name nor a
    // stored one, so it is refused instead of picking one of the two.
    EXPECT_THROW(m.requireField("sec_compon"), XbaseError);
    m.table->appendBlank();
    // The values are addressed by field position, which is the same in the catalogue and in the
    // file, so the table itself never needs the long names.
    m.table->replace({{m.requireField("sec_componente_ejec"), Value::string("000123")},
                      {m.requireField("monto_distribuido_ingreso"), Value::number(Decimal::parse("12.50"))}});
  }
  EXPECT_TRUE(db->validate().empty());
  std::vector<std::string> listed;
  const auto entry = db->catalogue().table("pp_formulacion");
  ASSERT_TRUE(entry);
  for (const auto& f : entry->fields) listed.push_back(f.name);
  EXPECT_EQ(listed, names);

  const std::string dir = copy.dir.string();
  for (const char* reader : {"dbf", "dbfread"}) {
    SCOPED_TRACE(reader);
    if (!testing::havePythonModule(reader, dir)) GTEST_SKIP() << "python3 " << reader << " missing";
    // Both scripts print the names in lower case and the same two values, so one expected text
    // serves for both readers.
    const std::string script = std::string(reader) == "dbf"
                                   ? "import dbf, sys\nt = dbf.Table(sys.argv[1]); t.open()\n"
                                     "print(','.join(t.field_names)); r = t[0]\n"
                                     "print(r.sec_compo2.strip(), r.monto_dis2)\n"
                                   : "import dbfread, sys\nt = dbfread.DBF(sys.argv[1])\n"
                                     "print(','.join(t.field_names).lower()); r = next(iter(t))\n"
                                     "print(r['SEC_COMPO2'].strip(), r['MONTO_DIS2'])\n";
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before the interpreter reads it.
    std::ofstream(dir + "/read.py") << script;
    auto r = testing::run(std::string(testing::kPython) + " " + dir + "/read.py " +
                                           dir + "/pp_formulacion.dbf",
                                       dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The character field keeps its leading zeros, while 12.50 comes back as a number and prints
    // as 12.5.
    EXPECT_EQ(r.out, "sec_compo1,sec_compo2,monto_dis1,monto_dis2,nombre\n000123 12.5\n");
  }
}


// A column change whose catalogue save was cut short leaves the file one
// field ahead of (or behind) the catalogue; the catalogue catches up by
// position, and names made unique by running numbers keep their long names.
TEST(Dbc, ACatalogueBehindItsTableCatchesUpByPositionAndKeepsNumberedLongNames) {
  TempCopy copy("");
  auto db = Database::create(copy.at("kova.dbc"));
  std::vector<FieldDef> fields = parseFieldList("A C(10), B C(12), C C(12), D C(20)");
  const std::vector<std::string> names = {"cuser_id", "cpassword_ctb", "cpassword_pre", "nombre"};
  for (std::size_t i = 0; i < names.size(); ++i) fields[i].name = names[i];
  db->addTable("users", fields);
  // Looks the table up anew at each call, so that it shows the catalogue as the last change left
  // it.
  auto listed = [&] {
    std::vector<std::string> out;
    const auto entry = db->catalogue().table("users");
    for (const auto& f : entry->fields) out.push_back(f.name);
    return out;
  };
  // Changes the table's file without going through the container, which gives the state after a
  // cut: a new structure in the file and the old one in the catalogue. The opening is exclusive
  // because the file is restructured.
  auto fileAlone = [&](const std::function<void(Table&)>& change) {
    OpenOptions o;
    o.exclusive = true;
    auto t = Table::open(copy.at("users.dbf"), o);
    change(*t);
    t->close();
  };
  // An added column the catalogue lacks.
  fileAlone([](Table& t) { t.addField(makeField("CESTADO", 'N', 1)); });
  // The list supplies the long name for the added column, and the result tells whether the
  // catalogue had to change.
  EXPECT_TRUE(db->reconcileFields("users", {"cestado"}));
  EXPECT_EQ(listed(), (std::vector<std::string>{"cuser_id", "cpassword_ctb", "cpassword_pre", "nombre", "cestado"}));
  EXPECT_TRUE(db->validate().empty());
  // A dropped column the catalogue still lists.
  fileAlone([](Table& t) { t.dropField("NOMBRE"); });
  EXPECT_TRUE(db->reconcileFields("users"));
  // The two password names share their first ten characters, so the file holds numbered short
  // forms that no plain cut of the long names would match. The added column moves up to the place
  // of the dropped one and keeps its name.
  EXPECT_EQ(listed(), (std::vector<std::string>{"cuser_id", "cpassword_ctb", "cpassword_pre", "cestado"}));
  EXPECT_TRUE(db->validate().empty());
  // Once both sides agree, a further call reports no change.
  EXPECT_FALSE(db->reconcileFields("users"));
}

}  // namespace
}  // namespace kova::xbase
