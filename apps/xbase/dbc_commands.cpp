// xbase dbc info / xbase dbc validate: describe a database container and
// check it against the files in its folder.
#include <optional>
#include <ostream>

#include "command.h"
#include "table_open.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "xbase/codepage_mark.h"
#include "xbase/dbc.h"
#include "xbase/error.h"
#include "xbase/journal.h"
#include "xbase/table_check.h"

namespace kova::xbase_tool {

namespace {

// Shared and read-only, so describing or checking a container does not demand it exclusively from
// other programs.
xbase::DatabaseOptions readOnly() {
  xbase::DatabaseOptions o;
  o.exclusive = false;
  o.readOnly = true;
  return o;
}

// Catalogue strings are raw bytes in the container's code page, and this pairs the output with the
// mark needed to decode them. It holds a reference to the stream, so it must not outlive it.
struct Printer {
  std::ostream& out;
  std::uint8_t mark;
  std::string text(const std::string& bytes) const { return xbase::decodeText(bytes, mark); }
  std::string quoted(const std::string& bytes) const { return "\"" + text(bytes) + "\""; }
};

// The member with its index, or nullopt and the reason.
std::optional<xbase::Member> openMember(const xbase::Database& db, const std::string& name, std::string& why) {
  // Only the table library's own errors become a reason text; anything else, such as running out
  // of memory, passes through and ends the command. On success the reason is left untouched.
  try {
    xbase::OpenOptions o;
    o.exclusive = false;
    o.readOnly = true;
    return db.openTable(name, o);
  } catch (const xbase::XbaseError& e) {
    why = e.what();
    return std::nullopt;
  }
}

// The table pointer may be null when the member is missing or unreadable. The catalogue's names
// and defaults are then printed without types.
void printFields(const Printer& p, const xbase::CatalogueTable& t, const xbase::Table* table) {
  p.out << "    fields (" << t.fields.size() << "):\n";
  for (std::size_t i = 0; i < t.fields.size(); ++i) {
    const auto& f = t.fields[i];
    p.out << "      " << p.text(f.name);
    // Catalogue and table fields are paired by position, not by name. The bound check matters when
    // the two disagree: if the catalogue lists 5 fields and the table has 4, the fifth is printed
    // by name only.
    if (table && i < table->fields().size()) {
      const auto& d = table->fields()[i];
      p.out << " " << xbase::fieldTypeText(d) << (d.nullable ? " NULL" : "");
    }
    if (f.defaultValue) p.out << " DEFAULT " << p.text(*f.defaultValue);
    p.out << "\n";
  }
}

// Without an index only the names and kinds from the catalogue are shown; expression, filter and
// direction come from the index itself.
void printTags(const Printer& p, const xbase::CatalogueTable& t, xbase::IndexSet* index) {
  p.out << "    tags (" << t.tags.size() << "):\n";
  for (const auto& tag : t.tags) {
    p.out << "      " << p.text(tag.name) << " (" << xbase::tagKindName(tag.kind) << ")";
    // Names are compared without regard to case, since the catalogue and the index may spell a tag
    // differently. A tag the index does not hold simply gets no details.
    if (index)
      for (const auto& info : index->tags())
        if (platform::winpath::equalNoCase(info.name, tag.name)) {
          p.out << " on " << p.text(info.expression);
          if (!info.filter.empty()) p.out << " FOR " << p.text(info.filter);
          if (info.descending) p.out << " DESCENDING";
        }
    p.out << "\n";
  }
}

void printTable(const Printer& p, const xbase::Database& db, const xbase::CatalogueTable& t) {
  std::string file = db.memberPath(t.name);
  bool present = platform::fileExists(file);
  p.out << "  " << p.text(t.name) << "  file " << p.text(t.path) << (present ? "" : "  (missing)") << "\n";
  std::string why;
  // Opened only when the file is there, so the reason printed next is about an unreadable table
  // and never about a missing one.
  auto member = present ? openMember(db, t.name, why) : std::nullopt;
  if (present && !member) p.out << "    table not readable: " << why << "\n";
  // The member owns the table and the index; the two print functions borrow bare pointers that are
  // valid only while it lives, which is to the end of this function.
  printFields(p, t, member ? member->table.get() : nullptr);
  printTags(p, t, member ? member->index.get() : nullptr);
  if (t.primaryKey) p.out << "    primary key: " << p.text(*t.primaryKey) << "\n";
  // Holds pointers to the optionals inside the catalogue entry to avoid copying them. In the loop,
  // one dereference reaches the optional and tests it, the second reaches the expression text.
  const std::pair<const char*, const std::optional<std::string>*> triggers[] = {
      {"insert", &t.insertTrigger}, {"update", &t.updateTrigger}, {"delete", &t.deleteTrigger}};
  for (const auto& [kind, expr] : triggers)
    if (*expr) p.out << "    " << kind << " trigger: " << p.text(**expr) << "\n";
  for (const auto& r : t.relations)
    p.out << "    relation " << p.quoted(r.name) << ": " << p.text(r.childTag) << " -> " << p.text(r.parentTable)
          << "." << p.text(r.parentTag) << "  riinfo \"" << r.riinfo.encode() << "\"\n";
}

int info(const xbase::Database& db, std::ostream& out) {
  // The accessor is not const, hence the cast; only the code page mark is read through it.
  const xbase::Table& cat = const_cast<xbase::Database&>(db).catalogueTable();
  Printer p{out, cat.codepageMark()};
  std::size_t deleted = 0;
  // Adds one for each row marked deleted. Such rows are also part of the total printed below, so
  // "40 catalogue rows (3 deleted)" means 37 live ones.
  for (const auto& r : db.catalogue().rows()) deleted += r.deleted;
  out << "container " << db.path() << "\n";
  static const char* hex = "0123456789ABCDEF";
  // Two hex digits by hand: the high four bits pick the first and the low four the second, so 0x7D
  // prints as 7 and D. A container without a version shows 0.
  out << "  version " << db.catalogue().version().value_or(0) << ", code page mark 0x" << hex[cat.codepageMark() >> 4]
      << hex[cat.codepageMark() & 15] << ", " << db.catalogue().rows().size() << " catalogue rows ("
      << deleted << " deleted)\n";
  auto tables = db.tables();
  out << "tables (" << tables.size() << "):\n";
  for (const auto& t : tables) printTable(p, db, t);
  auto views = db.views();
  out << "views (" << views.size() << "):\n";
  for (const auto& v : views)
    out << "  " << p.text(v.name) << " (" << v.fields.size() << " fields) on " << p.text(v.tables) << "\n";
  out << "stored procedures: source " << db.storedProceduresSource().size() << " bytes, object "
      << db.storedProceduresObject().size() << " bytes\n";
  return 0;
}

// Runs in two passes, first the container against its folder and catalogue, then the contents of
// each member table. The result is the exit status: 0 with no problems, 1 otherwise.
int validate(const xbase::Database& db, std::ostream& out) {
  auto findings = db.validate();
  std::uint8_t mark = const_cast<xbase::Database&>(db).catalogueTable().codepageMark();
  for (const auto& f : findings)
    out << xbase::findingKindName(f.kind) << ": " << xbase::decodeText(f.object, mark) << ": "
        << xbase::decodeText(f.message, mark) << "\n";
  // Each member that opens is checked for damage as `xbase check` does it.
  std::size_t damaged = 0;
  for (const auto& t : db.tables()) {
    // A missing file cannot be checked for damage, so it is passed over and does not add to the
    // damage count.
    if (!platform::fileExists(db.memberPath(t.name))) continue;
    std::string why;
    auto member = openMember(db, t.name, why);
    if (!member) continue;  // db.validate() reported it unreadable
    // Counts findings, not tables: one table with three damaged places adds three.
    for (const auto& f : xbase::checkTable(*member->table)) {
      out << "damaged table: " << xbase::decodeText(t.name, mark) << ": " << f.file << ": " << f.what << "\n";
      ++damaged;
    }
  }
  // Two container findings and one damaged place give "3 problems"; exactly one drops the plural
  // ending.
  const std::size_t problems = findings.size() + damaged;
  if (problems == 0) {
    out << db.path() << ": no problems found\n";
    return 0;
  }
  out << db.path() << ": " << problems << " problem" << (problems == 1 ? "" : "s") << "\n";
  return 1;
}

int run(const Args& args, std::ostream& out) {
  if (args.positional.size() != 2) throw UsageError("expected 'info FILE.DBC' or 'validate FILE.DBC'");
  const std::string& action = args.positional[0];
  // Settled before the recovery step below, which may change files, so a mistyped action leaves
  // the container alone.
  if (action != "info" && action != "validate") throw UsageError("unknown dbc action '" + action + "'");
  // A save a killed program left unfinished is rolled back before the
  // container is read, as the system's programs do when they open it.
  xbase::Journal::recover(xbase::Database::journalPathFor(args.positional[1]));
  // Declared outside the try block because it is used after it; only the opening is covered by the
  // handler.
  std::unique_ptr<xbase::Database> db;
  try {
    db = xbase::Database::open(args.positional[1], readOnly());
  } catch (const xbase::XbaseError& e) {
    // A container held by another program goes to the shared report first. For other errors, or if
    // that call returns, the bare throw passes the original exception on to main.
    if (isHeld(e)) reportHeld(e, args.positional[1], Access::Read);
    throw;
  }
  // The status of the chosen action becomes the exit status, which is how validate signals that it
  // found something.
  return action == "info" ? info(*db, out) : validate(*db, out);
}

}  // namespace

Command dbcCommand() {
  return {"dbc", "dbc info|validate FILE.DBC", "Describe or check a database container",
          "dbc info FILE.DBC      member tables with their files, fields, tags (primary,\n"
          "                       candidate, regular), primary keys, triggers and relations;\n"
          "                       views; stored-procedure sizes.\n"
          "dbc validate FILE.DBC  lists member table files that are missing or unreadable,\n"
          "                       table files in the folder the container does not list,\n"
          "                       members whose backlink names another container, catalogue\n"
          "                       fields that differ from the table's, relations to\n"
          "                       missing tables or tags, and member tables damaged as\n"
          "                       `xbase check` finds them. Exit status 1 when it finds any.\n",
          {"ACTION", "DBC"}, {}, run};
}

}  // namespace kova::xbase_tool
