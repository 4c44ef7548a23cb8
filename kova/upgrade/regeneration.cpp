/*
 * Rebuilds a database's tags, primary keys, relations and triggers from the definition rows in
 * c_Sys_File, c_Sys_Indi and c_Sys_Rela, and brings the catalogue and the DATA folder into
 * agreement. With action "1", regeneratedata works table by table through buildTags, then runs
 * createrelation and createtrigger; the order matters because a relation needs its parent's tag to
 * exist. The work runs in guarded steps, so one bad row or table goes to the error handler while
 * the rest carry on. The functions share the session's open database and report each change
 * through the optional record callback. validatedbc runs on its own.
 */
#include "kova/upgrade/regeneration.h"

#include <algorithm>
#include <cctype>

#include "kova/exchange/lee_sys.h"
#include "kova/exchange/master_load_rows.h"
#include "kova/runtime/error_guard.h"
#include "kova/runtime/kova_error.h"
#include "kova/runtime/session.h"
#include "kova/runtime/table_access.h"
#include "kova/upgrade/schema_definitions.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/json_text.h"
#include "platform/paths.h"
#include "xbase/dbc.h"
#include "xbase/error.h"

namespace kova {

namespace x = xbase;
namespace wp = platform::winpath;

namespace {

// These two sizes give the layout of kova.trg: source text starts at byte 86 and fills at most
// 1299970 bytes, so the object code starts at byte 1300056.
constexpr std::size_t kHeader = 86;
constexpr std::size_t kSourceArea = 1299970;

// NUL bytes are dropped only at the end, blanks at both ends; tabs and line ends stay. A text of
// blanks gives an empty string.
std::string trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\0')) --b;
  return s.substr(a, b - a);
}

std::string upper(std::string s) {
  // The cast keeps bytes above 127, such as accented letters, from reaching toupper as negative
  // numbers, for which its behaviour is undefined.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Cuts at the first dot; without a dot find gives npos and the whole name comes back.
std::string beforeDot(const std::string& s) { return s.substr(0, s.find('.')); }

// Unlike beforeDot, this takes off only a final .DBF in any case, so "a.b.dbf" gives "a.b" and a
// name with another extension is kept whole.
std::string withoutDbf(std::string s) {
  s = trim(s);
  if (s.size() >= 4 && upper(s.substr(s.size() - 4)) == ".DBF") s.resize(s.size() - 4);
  return s;
}

std::string j(std::string_view s) { return platform::jsonQuoted(s); }

void record(const UpgradeOptions& o, const std::string& json) {
  if (o.record) o.record(json);
}

// Throwing here lets the calling step report a missing database as an ordinary failure, instead of
// each caller testing a null pointer.
x::Database& database(Session& s) {
  x::Database* d = tableEngine(s).database();
  if (!d) throw KovaError(error_number::kProgramError, "no database is open", std::string(kDatabasePath));
  return *d;
}

// The exclusive open is only a probe. The table is closed again at once because the steps that
// follow open it themselves, and the current alias is cleared so that it does not name a closed
// table.
void checkExclusive(Session& s, const std::string& table) {
  if (!opentable(s, table, "", "", "", "EXCLUSIVE", 1))
    throw KovaError(error_number::kProgramError, "table " + table + " cannot be opened", table);
  s.engine().close(table);
  s.setCurrentAlias({});
}

// Membership is tested first, so a catalogue path is asked for only when the catalogue knows the
// table.
bool memberFileExists(Session& s, const std::string& table) {
  return s.engine().isMember(table) && platform::fileExists(database(s).memberPath(table));
}

// The first `limit` tag names of a member's index, in index order.
std::vector<x::CdxTagInfo> firstTags(Session& s, const std::string& table, std::size_t limit) {
  x::Member m = database(s).openTable(table, false);
  if (!m.index) return {};
  auto tags = m.index->tags();
  if (tags.size() > limit) tags.resize(limit);
  return tags;
}

bool hasTag(const std::vector<x::CdxTagInfo>& tags, const std::string& name) {
  return std::any_of(tags.begin(), tags.end(), [&](const x::CdxTagInfo& t) { return wp::equalNoCase(t.name, name); });
}

void reopen(Session& s) {
  closetable(s);
  s.engine().closeDatabases();
  opendbc(s, "1");
}

}  // namespace

// True when the first occurrence of the name is followed directly by a carriage return. "PROCEDURE
// __RI_INSERT_CLI\r" matches __RI_INSERT_CLI, while "__RI_INSERT_CLIENTES\r" does not, so a longer
// table name is not taken for a shorter one. A name at the very end of the source gives false. The
// comparison is case-sensitive; the caller puts both texts in upper case.
bool procedureEndsLine(const std::string& source, const std::string& name) {
  const auto at = source.find(name);
  return at != std::string::npos && at + name.size() < source.size() && source[at + name.size()] == '\r';
}

// Builds the index key afresh from checked pieces instead of passing the definition's text on. The
// key is split at each "+", and a piece must be a column or STR, DTOS, DTOC or TTOC around one.
// With stored columns NOMBRE and CODIGO, "nombre+str(codigo, 5)" becomes "NOMBRE+STR(CODIGO, 5)".
// Anything else is refused through the row, so the error names the definition at fault.
std::string checkedKeyExpression(const DefinitionRow& row, Session& s, const std::string& table,
                                 const std::string& key) {
  x::Database& d = database(s);
  const auto entry = d.catalogue().table(table);
  x::OpenOptions o;
  // Shared and read-only is enough, since only the column descriptions are read from the table.
  o.exclusive = false;
  o.readOnly = true;
  auto t = x::Table::open(d.memberPath(table), o);
  // The stored name of a column named by its catalogue or its stored name.
  auto stored = [&](const std::string& name) -> std::string {
    if (entry) {
      // The catalogue's fields are paired with the table's non-system columns by position. k moves
      // on only for a non-system column, because the test for system stops the expression before
      // k++; with columns A, a system one, and B, the catalogue's second field is compared for B.
      std::size_t k = 0;
      for (int i = 0; i < t->fieldCount() && k < entry->fields.size(); ++i)
        if (!t->field(i).system && x::sameFieldName(entry->fields[k++].name, name)) return t->field(i).name;
    }
    // Falls back to the name in the table itself, which also serves a table without a catalogue
    // entry. System columns are refused as keys.
    const int i = t->fieldIndex(name);
    if (i >= 0 && !t->field(i).system) return t->field(i).name;
    // refuse must not return: the lambda has no value to give after it.
    row.refuse("key " + key + ": " + name + " is not a column of " + table);
  };
  std::string out;
  std::size_t from = 0;
  for (;;) {
    // The split ignores parentheses, so "STR(a+b)" yields the piece "STR(a", which is refused
    // below for lacking its closing parenthesis.
    const auto plus = key.find('+', from);
    std::string part = trim(key.substr(from, plus == std::string::npos ? std::string::npos : plus - from));
    std::string expr;
    const auto open = part.find('(');
    if (open == std::string::npos) {
      if (!isPlainIdentifier(part)) row.refuse("key " + key + ": " + part + " is not a column");
      expr = stored(part);
    } else {
      const std::string fn = upper(trim(part.substr(0, open)));
      if (part.back() != ')' || (fn != "STR" && fn != "DTOS" && fn != "DTOC" && fn != "TTOC"))
        row.refuse("key " + key + ": " + part + " is neither a column nor a column converted to text");
      // The length leaves out everything up to the opening parenthesis and the closing one:
      // "STR(codigo, 5)" has 14 characters with "(" at 3, so 9 are taken, "codigo, 5". The check
      // above for a final ")" keeps this length from going below zero.
      std::string inner = part.substr(open + 1, part.size() - open - 2);
      std::string col = trim(inner.substr(0, inner.find(',')));
      std::string rest = inner.find(',') == std::string::npos ? "" : inner.substr(inner.find(','));
      // Arguments after the column are copied into the key as written, so they are limited to
      // digits, commas and blanks; no further call or column can enter this way.
      for (char c : rest)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == ',' || c == ' '))
          row.refuse("key " + key + ": " + part + " has arguments other than numbers");
      if (!isPlainIdentifier(col)) row.refuse("key " + key + ": " + part + " does not convert a column");
      expr = fn + "(" + stored(col) + rest + ")";
    }
    out += (out.empty() ? "" : "+") + expr;
    if (plus == std::string::npos) break;
    from = plus + 1;
  }
  return out;
}

namespace {

// The rows of one table are gathered first (each through the error handler:
// a bad row is refused alone), then every tag they build or remove is one
// edit of the table's index: one scan of the table builds all its tags, and
// the index is replaced whole.
void buildTags(Session& s, const DefinitionRow& file, const std::vector<DefinitionRow>& indi, const SchemaFilter& filter,
               bool full, ErrorGuard& guard, const UpgradeOptions& o) {
  const std::string tname = trim(file.text("table_name"));
  const std::string table = beforeDot(tname);
  struct Build {
    x::TagDef def;
    bool primary;
  };
  std::vector<std::string> drops;
  std::vector<Build> builds;
  // Takes an earlier queued build of the same tag out of the list, so the last row for a tag
  // decides and the index edit never gets one name twice among its builds.
  auto forget = [&](const std::string& tag) {
    std::erase_if(builds, [&](const Build& b) { return wp::equalNoCase(b.def.name, tag); });
  };
  bool first = true;
  for (const DefinitionRow& r : indi) {
    const std::string rt = trim(r.text("table_name"));
    // A file row may name the table without an extension: "CLIENTES" also accepts index rows for
    // "CLIENTES.DBF".
    if (rt != tname && rt != table + ".DBF") continue;
    if (!filter.passes(r.dateTime("fecha_creacion"))) continue;
    guard.step("index " + table + " " + r.text("tag_name"), [&] {
      x::Database& d = database(s);
      const std::string tag = trim(r.text("tag_name"));
      if (!isPlainIdentifier(tag) || tag.size() > 10) r.refuse("tag name \"" + tag + "\" is not a plain name of up to ten characters");
      // A row whose estado starts with "I" removes its tag: a queued build is cancelled, and a
      // drop is queued only if the index holds the tag.
      if (startsWith(r.text("estado"), "I")) {
        forget(tag);
        if (hasTag(firstTags(s, table, 30), tag)) {
          record(o, "{\"action\": \"drop_tag\", \"table\": " + j(table) + ", \"tag\": " + j(tag) + "}");
          drops.push_back(tag);
        }
        return;
      }
      // The key is checked before either list changes, so a refused row leaves the queued work as
      // it was.
      const std::string key = checkedKeyExpression(r, s, table, r.text("key_flds"));
      const bool primary = trim(r.text("tag_tipo")) == "P";
      // A full rebuild queues every existing tag for removal, but only once a first row has passed
      // its checks. If all rows are refused, the table keeps its old tags. Names come from both
      // the index and the catalogue, so a tag known to just one of them is included.
      if (full && first) {
        record(o, "{\"action\": \"delete_tags\", \"table\": " + j(table) + "}");
        for (const auto& t : firstTags(s, table, 1000)) drops.push_back(t.name);
        const auto entry = d.catalogue().table(table);
        for (const auto& t : entry->tags) drops.push_back(t.name);
        builds.clear();
      }
      first = false;
      if (!full) {
        // A table has one primary key, so a new one displaces the present key whatever its name,
        // as well as a primary queued by an earlier row. An ordinary tag replaces only its
        // namesake.
        if (primary) {
          if (auto pk = d.catalogue().table(table)->primaryKey) drops.push_back(*pk);
          std::erase_if(builds, [](const Build& b) { return b.primary; });
        } else if (hasTag(firstTags(s, table, 30), tag)) {
          drops.push_back(tag);
        }
      }
      forget(tag);
      x::TagDef def{tag, key};
      // A primary key is first built as a candidate tag, which demands unique values, and is made
      // primary in a separate step after the index edit. The descending order is ignored for it.
      def.candidate = primary;
      def.descending = !primary && startsWith(upper(r.text("tag_orden")), "D");
      record(o, "{\"action\": \"build_tag\", \"table\": " + j(table) + ", \"tag\": " + j(tag) + ", \"key\": " + j(key) +
                    (primary ? ", \"primary\": true" : "") + "}");
      builds.push_back({def, primary});
    });
  }
  if (drops.empty() && builds.empty()) return;
  std::vector<x::TagBuildFailure> failed;
  // An exception here means the edit as a whole failed, so nothing follows it; single tags that
  // could not be built come back in the list instead.
  if (!guard.step("index " + table, [&] {
        std::vector<x::TagDef> defs;
        for (const Build& b : builds) defs.push_back(b.def);
        try {
          failed = database(s).editTags(table, drops, defs);
        } catch (const x::XbaseError& e) {
          throw KovaError(e.number(), table + ": " + e.what(), table);
        }
      }))
    return;
  // Each tag that could not be built goes to the error handler on its own;
  // the table keeps the others.
  for (const x::TagBuildFailure& f : failed) {
    std::string tag = f.tag;  // as the definition spells it
    for (const Build& b : builds)
      if (wp::equalNoCase(b.def.name, f.tag)) tag = b.def.name;
    guard.step("index " + table + " " + tag,
               [&] { throw KovaError(f.error.number(), table + ", tag " + tag + ": " + f.error.what(), table); });
  }
  for (const Build& b : builds) {
    // A tag that failed to build cannot become the primary key, and its failure has already been
    // reported above.
    if (!b.primary || std::any_of(failed.begin(), failed.end(),
                                  [&](const x::TagBuildFailure& f) { return wp::equalNoCase(f.tag, b.def.name); }))
      continue;
    guard.step("primary key " + table + " " + b.def.name, [&] {
      try {
        database(s).setPrimaryKey(table, b.def.name);
      } catch (const x::XbaseError& e) {
        throw KovaError(e.number(), table + ", tag " + b.def.name + ": " + e.what(), table);
      }
    });
  }
}

}  // namespace

// Action "1" rebuilds tags, relations and triggers, "5" tags only, "2" reindexes and "3" packs.
// Mode "1" replaces all tags and "2" limits the definition rows by date; for action "1" any other
// mode is settled by evaluaActualizacion.
void regeneratedata(Session& s, std::string_view action, std::string_view mode, const UpgradeOptions& o) {
  ErrorGuard guard(s, "regeneratedata");
  std::string m(mode);
  if (action == "1" && m != "1" && m != "2") m = evaluaActualizacion(s, "Creando Estructuras...") == 1 ? "1" : "2";
  SchemaFilter filter;
  // The two settings are separate: action "5" with an empty mode sets filter.all but not full, so
  // rows are not limited by date, yet tags that no row mentions are kept.
  filter.all = m != "2";
  filter.since = s.globals.gdfecha_creacion_ini.get();
  const bool full = m == "1";
  guard.step("open database", [&] {
    reopen(s);
    lee_sys(s, "31");
    lee_sys(s, "32");
  });
  std::vector<DefinitionRow> files, indi;
  if (!guard.step("c_Sys_File", [&] {
        files = definitionRows(s, "c_Sys_File");
        if (action == "1" || action == "5") indi = definitionRows(s, "c_Sys_Indi");
      }))
    return;
  for (const DefinitionRow& f : files) {
    if (!startsWith(f.text("estado"), "A")) continue;
    const std::string tname = trim(f.text("table_name"));
    const std::string table = beforeDot(tname);
    // Tables without a file in DATA or without a catalogue entry are passed over without an error.
    if (!isPlainIdentifier(table) || !platform::fileExists(s.resolve("DATA\\" + tname)) || !s.engine().isMember(table))
      continue;
    // A table in use elsewhere fails here, is reported and skipped, and the loop goes on to the
    // next.
    if (!guard.step("use " + table, [&] { checkExclusive(s, table); })) continue;
    if (action == "1" || action == "5") {
      s.ui().showStatus("Generando indices Archivo : " + table);
      buildTags(s, f, indi, filter, full, guard, o);
    } else if (action == "2") {
      s.ui().showStatus("Reindexando Archivo : " + table);
      guard.step("reindex " + table, [&] {
        x::Member mem = database(s).openTable(table, true);
        if (mem.index) mem.index->reindex();
      });
    } else if (action == "3") {
      s.ui().showStatus("Empaquetando Archivo : " + table);
      guard.step("pack " + table, [&] {
        x::Member mem = database(s).openTable(table, true);
        mem.locks.reset();  // the rewrite replaces the file the lock is on
        mem.table->pack();
      });
    }
  }
  // Relations come after all tables have their tags, because foreingkey gives up when the parent
  // lacks the tag.
  if (action == "1") {
    guard.step("createrelation", [&] { createrelation(s, filter, o); });
    guard.step("createtrigger", [&] { createtrigger(s, o); });
  }
  guard.step("closetable", [&] { closetable(s); });
  s.ui().clearStatus();
  // Action "5", and action "1" in mode "2", leave the text null and so end without a closing box.
  const char* text = action == "1" && m == "1" ? "La Generación de Indices de las tablas ha culminado"
                     : action == "2"           ? "La Reindexación de las tablas ha culminado"
                     : action == "3"           ? "La Eliminación Física de las tablas ha culminado"
                                               : nullptr;
  if (text && o.closingBox) s.ui().messageBox(text, "Proceso", platform::BoxIcon::Information);
}

void createrelation(Session& s, const SchemaFilter& filter, const UpgradeOptions& o) {
  ErrorGuard guard(s, "createrelation");
  std::vector<DefinitionRow> rela, indi;
  if (!guard.step("c_Sys_Rela", [&] {
        rela = definitionRows(s, "c_Sys_Rela");
        indi = definitionRows(s, "c_Sys_Indi");
      }))
    return;
  for (const DefinitionRow& r : rela) {
    if (!startsWith(r.text("estado"), "A") || !filter.passes(r.dateTime("fecha_creacion"))) continue;
    const std::string child = beforeDot(trim(r.text("table_name"))), parent = beforeDot(trim(r.text("table_refe")));
    const std::string tag = trim(r.text("tag_name"));
    s.ui().showStatus("Generando Relaciones Archivo : " + child + " con " + parent);
    const DefinitionRow* def = nullptr;
    // The relation row carries no key of its own: the key comes from the index row with the same
    // table and tag. Without one, the relation is skipped.
    for (const DefinitionRow& i : indi)
      if (trim(i.text("table_name")) == trim(r.text("table_name")) && trim(i.text("tag_name")) == tag) {
        def = &i;
        break;
      }
    if (!def) continue;
    guard.step("foreingkey " + child + " " + tag, [&] {
      // Tested before the key is checked, as that check opens the child's file through the
      // catalogue.
      if (!isPlainIdentifier(child) || !isPlainIdentifier(parent) || !s.engine().isMember(child)) return;
      foreingkey(s, child, checkedKeyExpression(*def, s, child, def->text("key_flds")), tag, parent, o);
    });
  }
}

// Links child to parent through a tag of the same name in both. Returns false when either table is
// missing or the parent lacks the tag, and true when the relation is added or already there;
// database errors pass to the caller's step.
bool foreingkey(Session& s, std::string child, const std::string& key, const std::string& tag, std::string parent,
                const UpgradeOptions& o) {
  child = withoutDbf(child);
  parent = withoutDbf(parent);
  if (!platform::fileExists(s.resolve("DATA\\" + child + ".DBF")) || !s.engine().isMember(child)) return false;
  if (!platform::fileExists(s.resolve("DATA\\" + parent + ".DBF")) || !s.engine().isMember(parent)) return false;
  bool named = false;
  for (const auto& t : firstTags(s, parent, 254)) {
    if (t.name.empty()) break;
    named = named || upper(t.name) == upper(tag);
  }
  if (!named) return false;
  s.ui().showStatus("Relaciona la Tabla DATA\\" + child + " a " + parent + " con el TAG " + tag);
  x::Database& d = database(s);
  // The key is used only when the child lacks the tag; an existing tag is kept as it stands.
  if (!hasTag(firstTags(s, child, 1000), tag)) d.addTag(child, {tag, key});
  const auto entry = d.catalogue().table(child);
  // Finding the same relation already present ends the work, so repeated runs do not add it twice.
  for (const auto& r : entry->relations)
    if (wp::equalNoCase(r.childTag, tag) && wp::equalNoCase(r.parentTable, parent)) return true;
  record(o, "{\"action\": \"add_relation\", \"child\": " + j(child) + ", \"tag\": " + j(tag) + ", \"parent\": " + j(parent) +
                "}");
  d.addRelation(child, tag, parent);
  return true;
}

// Works in stages: the active tables lose their triggers, new stored procedures are loaded if
// kova.trg exists, the ind_ flags are set from the procedure source, triggers are created from the
// flags, and the relations' RIINFO is filled in last.
void createtrigger(Session& s, const UpgradeOptions& o) {
  ErrorGuard guard(s, "createtrigger");
  static const std::pair<const char*, x::TriggerKind> kEvents[] = {
      {"INSERT", x::TriggerKind::Insert}, {"UPDATE", x::TriggerKind::Update}, {"DELETE", x::TriggerKind::Delete}};
  std::vector<DefinitionRow> files;
  if (!guard.step("c_Sys_File", [&] { files = definitionRows(s, "c_Sys_File"); })) return;
  for (const DefinitionRow& f : files) {
    if (!startsWith(f.text("estado"), "A")) continue;
    const std::string table = withoutDbf(f.text("table_name"));
    s.ui().showStatus("ACTUALIZANDO " + upper(trim(f.text("table_name"))) + " POR LOS TRIGGER");
    guard.step("delete trigger " + table, [&] {
      if (!isPlainIdentifier(table) || !memberFileExists(s, table)) return;
      for (const auto& [name, kind] : kEvents) database(s).deleteTrigger(table, kind);
    });
  }
  guard.step("kova.trg", [&] {
    const std::string trg = s.resolve("Correo\\kova.trg");
    // Without the file the procedures already stored stay in place, and the flags below are worked
    // out from them.
    if (!platform::fileExists(trg)) return;
    const auto bytes = platform::readWholeFile(trg);
    // A file of 1300100 bytes gives 1299970 bytes of source and 44 of object code; one of 500
    // bytes gives 414 of source and no object code.
    const std::size_t srcEnd = std::min(bytes.size(), kHeader + kSourceArea);
    std::vector<std::uint8_t> object;
    if (bytes.size() > kHeader + kSourceArea) object.assign(bytes.begin() + static_cast<long>(kHeader + kSourceArea), bytes.end());
    const std::string source = bytes.size() > kHeader ? std::string(bytes.begin() + kHeader, bytes.begin() + static_cast<long>(srcEnd)) : "";
    x::Database& d = database(s);
    record(o, "{\"action\": \"stored_procedures\", \"source_bytes\": " + std::to_string(source.size()) +
                  ", \"object_bytes\": " + std::to_string(object.size()) + "}");
    // A catalogue without one of the two rows keeps lacking it.
    try {
      d.setStoredProceduresSource(source);
    } catch (const x::XbaseError&) {
    }
    try {
      d.setStoredProceduresObject(object);
    } catch (const x::XbaseError&) {
    }
    // Removed after both writes have been tried, so the next run does not load the same procedures
    // again.
    platform::removeFile(trg);
  });
  std::string source;
  guard.step("StoredProceduresSource", [&] {
    try {
      // Upper case here and in the names searched for makes the match independent of case. If the
      // source cannot be read it stays empty, and the flags already in c_Sys_File are used
      // unchanged.
      source = upper(database(s).storedProceduresSource());
    } catch (const x::XbaseError&) {
      source.clear();
    }
    closetable(s);
    lee_sys(s, "31");
  });
  if (!guard.step("c_Sys_File", [&] { files = definitionRows(s, "c_Sys_File"); })) return;
  // The session's open area owns this table, so the pointer holds only while the area stays open;
  // closetable must wait until the loop is done. If opening fails it stays null and no flags are
  // written.
  x::Table* cursor = nullptr;
  guard.step("c_Sys_File", [&] { cursor = openArea(s, "c_Sys_File").table.get(); });
  for (DefinitionRow& f : files) {
    if (!startsWith(f.text("estado"), "A")) continue;
    const std::string table = withoutDbf(f.text("table_name"));
    guard.step("trigger " + table, [&] {
      if (!source.empty() && cursor) {
        s.ui().showStatus("ACTUALIZANDO " + table + " POR LOS TRIGGER");
        x::RecordBuffer rec = cursor->readRecord(f.recno);
        for (const auto& [name, kind] : kEvents) {
          // For table CLIENTES, a source line ending in __RI_INSERT_CLIENTES turns ind_insert on;
          // if it is not found, the flag is turned off.
          const bool flag = procedureEndsLine(source, upper("__RI_" + std::string(name) + "_" + table));
          const std::string field = std::string("ind_") + (kind == x::TriggerKind::Insert ? "insert"
                                                           : kind == x::TriggerKind::Update ? "update"
                                                                                             : "delete");
          const int i = cursor->fieldIndex(field);
          if (i < 0) continue;
          // The flag column may be logical or numeric, so the value is written in the column's own
          // type.
          cursor->setValue(rec, i, cursor->field(i).type == x::FieldType::Logical ? x::Value::logical(flag)
                                                                                  : x::Value::number(flag ? 1 : 0));
        }
        cursor->writeRecord(f.recno, rec);
        // The row in memory takes the new record too; otherwise the f.get calls below would still
        // see the old flags.
        f.record = rec;
      }
      // Comes after the flag update, so a row's flags are refreshed even when its table has no
      // file or is not in the catalogue.
      if (!isPlainIdentifier(table) || !memberFileExists(s, table)) return;
      s.ui().showStatus("CREANDO TRIGGER DE TABLA " + table);
      for (const auto& [name, kind] : kEvents) {
        const x::Value v = f.get(std::string("ind_") + (kind == x::TriggerKind::Insert ? "insert"
                                                       : kind == x::TriggerKind::Update ? "update"
                                                                                         : "delete"));
        // Accepts the flag in three forms: a true logical, the number 1, or the text "1". Any
        // other value means no trigger.
        const bool on = v.kind() == x::Value::Kind::Logical ? v.asLogical()
                        : v.isNumeric()                      ? v.asDecimal() == x::Decimal(1)
                                                             : trim(f.text(std::string("ind_") + name)) == "1";
        const std::string proc = "__RI_" + std::string(name) + "_" + table + "()";
        if (on) {
          record(o, "{\"action\": \"trigger\", \"table\": " + j(table) + ", \"event\": " + j(name) + ", \"calls\": " +
                        j(proc) + "}");
          database(s).setTrigger(table, kind, proc);
        } else {
          database(s).deleteTrigger(table, kind);
        }
      }
    });
  }
  guard.step("riinfo", [&] {
    closetable(s);
    x::Database& d = database(s);
    x::Table& cat = d.catalogueTable();
    const int type = cat.requireField("OBJECTTYPE"), ri = cat.requireField("RIINFO");
    for (std::uint32_t r = 1; r <= cat.recordCount(); ++r) {
      x::RecordBuffer rec = cat.readRecord(r);
      // The object type is trimmed because a fixed-width column pads it with blanks. RIINFO below
      // is compared with its padding, all six characters, so records already set are not
      // rewritten.
      if (rec.deleted() || trim(cat.getValue(rec, type).asString()) != "Relation") continue;
      if (cat.getValue(rec, ri).asString() == "RRR   ") continue;
      cat.setValue(rec, ri, x::Value::string("RRR   "));
      cat.writeRecord(r, rec);
    }
    cat.flush();
    // The records were changed directly in the catalogue's table, so the database must read its
    // catalogue again after the flush to see them.
    d.reload();
  });
}

// Compares catalogue and folder both ways: entries without a file leave the catalogue, then tables
// in DATA that the catalogue does not know go to TEMP. The database's own validation runs last, on
// the result.
void validatedbc(Session& s, const UpgradeOptions& o) {
  ErrorGuard guard(s, "validatedbc");
  s.ui().showStatus("Validando Base de Datos...");
  guard.step("open database", [&] { reopen(s); });
  guard.step("catalogue", [&] {
    x::Database& d = database(s);
    for (const auto& t : d.tables()) {
      const std::string file = s.resolve("DATA\\" + upper(trim(t.name)) + ".DBF");
      if (platform::fileExists(file)) continue;
      record(o, "{\"action\": \"remove_from_catalogue\", \"table\": " + j(t.name) + "}");
      d.dropTable(t.name, false);
    }
  });
  guard.step("lee_sys", [&] {
    lee_sys(s, "31");
    lee_sys(s, "32");
  });
  guard.step("stray tables", [&] {
    const std::string data = s.resolve("DATA");
    for (const auto& e : platform::listFolder(data, "*.DBF", {true, false, true})) {
      const std::string stem = wp::stem(e.name);
      if (wp::equalNoCase(e.name, "KOVA.DBC") || s.engine().isMember(stem)) continue;
      const std::string temp = s.resolve("TEMP");
      platform::makeFolders(temp);
      const std::string to = platform::childPath(temp, e.name);
      record(o, "{\"action\": \"move_to_temp\", \"file\": " + j("DATA\\" + e.name) + "}");
      platform::copyFile(platform::childPath(data, e.name), to);
      // The original is deleted only once a file stands at the target, so a copy that produced
      // nothing does not lose the table.
      if (platform::fileExists(to)) platform::removeFile(platform::childPath(data, e.name));
    }
  });
  guard.step("validate database", [&] {
    // Findings are only recorded, not repaired; without a record callback they leave no trace.
    for (const auto& f : database(s).validate())
      record(o, "{\"action\": \"finding\", \"kind\": " + j(x::findingKindName(f.kind)) + ", \"object\": " + j(f.object) +
                    ", \"message\": " + j(f.message) + "}");
  });
  guard.step("closetable", [&] { closetable(s); });
  s.ui().clearStatus();
  if (o.closingBox) s.ui().messageBox("Validación de la Base de Datos culminado", "Proceso", platform::BoxIcon::Information);
}

}  // namespace kova
