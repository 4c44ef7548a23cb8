/*
 * Brings the tables of the open database to the structure in the definition cursors, in guarded
 * steps. kovamnt sets the order: finish interrupted column changes, drop old tables, create new
 * ones, change columns, carry over old rates, then add starting rows. The work functions read
 * definition rows and run the work through step, which sends a refusal to both the plan and the
 * ErrorGuard. Two things pass state along: a .kup file marks a column change across a crash, and
 * the cursor cur_tipo_cambio holds old rates from droptableexception until synchronizestable.
 */
#include "kova/upgrade/schema_upgrade.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "kova/exchange/lee_sys.h"
#include "kova/exchange/master_load_rows.h"
#include "kova/exchange/xml_reader_cursor.h"
#include "kova/runtime/error_guard.h"
#include "kova/runtime/kova_error.h"
#include "kova/runtime/session.h"
#include "kova/runtime/table_access.h"
#include "kova/upgrade/alter_conversion.h"
#include "kova/upgrade/schema_definitions.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/json_text.h"
#include "xbase/dbc.h"
#include "platform/text.h"
#include "xbase/error.h"
#include "xbase/index_set.h"
#include "xbase/structure.h"

namespace kova {

namespace x = xbase;

namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Table text is Windows-1252 and the plan is JSON, so text is converted to UTF-8 before it is
// quoted.
std::string j(std::string_view text) {
  return platform::jsonQuoted(platform::toUtf8(std::string(text), platform::CodePage::Windows1252));
}

// synchronizestable also builds its duplicate keys from this text, so a change of format here
// changes which rows count as equal. Trailing blanks are removed, so the same code matches in
// columns of different widths.
std::string jValue(const x::Value& v) {
  switch (v.kind()) {
    case x::Value::Kind::Null: return "null";
    case x::Value::Kind::String: return j(platform::text::rtrimBlankNul(v.asString()));
    case x::Value::Kind::Number: return v.asDecimal().toString();
    case x::Value::Kind::Integer: return std::to_string(v.asInteger());
    case x::Value::Kind::Double: return x::Decimal::fromDouble(v.asDouble()).toString();
    case x::Value::Kind::Logical: return v.asLogical() ? "true" : "false";
    case x::Value::Kind::Date: return j(v.asDate().iso());
    case x::Value::Kind::DateTime: return j(v.asDateTime().iso());
  }
  return "null";
}

// The callback is optional; without one the upgrade runs the same and leaves no plan.
void record(const UpgradeOptions& o, const std::string& json) {
  if (o.record) o.record(json);
}

// Throws when no database is open, so callers use the reference without a check.
x::Database& database(Session& s) {
  x::Database* d = tableEngine(s).database();
  if (!d) throw KovaError(error_number::kProgramError, "no database is open", std::string(kDatabasePath));
  return *d;
}

// Runs a step through the guard and records a refused one in the plan.
bool step(ErrorGuard& guard, const UpgradeOptions& o, const std::string& what, const std::function<void()>& body) {
  // The inner handler only writes the plan and rethrows; if it swallowed the error, the guard
  // would take the step for a success. Callers whose later work depends on the step test the
  // result, as when the definition cursors cannot be read.
  return guard.step(what, [&] {
    try {
      body();
    } catch (const std::exception& e) {
      record(o, "{\"action\": \"refused\", \"step\": " + j(what) + ", \"message\": " + j(e.what()) + "}");
      throw;
    }
  });
}

// The catalogue's names of a member's fields, by the table file's field
// index (system fields keep their stored names).
std::vector<std::string> longNames(x::Database& d, const std::string& table, const x::Table& t) {
  std::vector<std::string> names;
  // Stored names are the starting point, so a table without a catalogue entry, or a field the
  // catalogue does not match, still has a usable name.
  for (const auto& f : t.fields()) names.push_back(f.name);
  const auto entry = d.catalogue().table(table);
  if (!entry) return names;
  // k counts catalogue fields and moves only on non-system fields, because the catalogue list has
  // no place for system ones; advancing it with i would shift every later name.
  std::size_t k = 0;
  for (int i = 0; i < t.fieldCount() && k < entry->fields.size(); ++i)
    if (!t.field(i).system) {
      const std::string& l = entry->fields[k++].name;
      // The long name is taken only when its first ten characters are the stored name:
      // COD_PROVEEDOR is accepted for COD_PROVEE. A catalogue out of step with the file therefore
      // cannot attach a name to the wrong field.
      if (x::sameFieldName(std::string_view(l).substr(0, std::min<std::size_t>(l.size(), 10)), t.field(i).name))
        names[static_cast<std::size_t>(i)] = l;
    }
  return names;
}

std::unique_ptr<x::Table> openReadOnly(const std::string& path) {
  x::OpenOptions o;
  // Opened shared and read-only, since this is used for looking at structure and copying rows out,
  // not for changes.
  o.exclusive = false;
  o.readOnly = true;
  return x::Table::open(path, o);
}

// The table file's index of a column named by its system name; -1 when the
// table lacks it (a field whose catalogue name is another long name sharing
// the first ten characters does not count).
int columnIndex(x::Database& d, const std::string& table, const x::Table& t, const std::string& column) {
  const int i = x::Database::storedFieldIndex(t, column);
  if (i < 0) return -1;
  const std::string cn = longNames(d, table, t)[static_cast<std::size_t>(i)];
  // A name of ten characters or fewer may be just what the table file kept, so it cannot disprove
  // the match: PROVEEDOR_ without a long name still answers to proveedor_servicio_id. With the
  // catalogue name proveedor_nombre the answer is -1.
  return x::sameFieldName(cn, column) || cn.size() <= 10 ? i : -1;
}

bool hasColumn(Session& s, const std::string& table, const std::string& column) {
  x::Database& d = database(s);
  auto t = openReadOnly(d.memberPath(table));
  return columnIndex(d, table, *t, column) >= 0;
}

// Whether a member can be opened for exclusive use now (a table held by
// another program fails here, into the error handler).
void checkExclusive(Session& s, const std::string& table) {
  // This is a test, not a hold: the table is closed again at once so that the database call that
  // follows can open it itself. Callers run it before their first change, so a table in use is
  // refused while still whole.
  if (!opentable(s, table, "", "", "", "EXCLUSIVE", 1))
    throw KovaError(error_number::kProgramError, "table " + table + " cannot be opened", table);
  s.engine().close(table);
  // The alias just closed must not stay the current one.
  s.setCurrentAlias({});
}

std::string columnJson(const x::FieldDef& f) {
  std::string out = "{\"name\": " + j(f.name) + ", \"type\": " + j(x::fieldTypeText(f));
  if (f.nullable) out += ", \"null\": true";
  if (!f.defaultExpr.empty()) out += ", \"default\": " + j(f.defaultExpr);
  return out + "}";
}

void dropMember(Session& s, const UpgradeOptions& o, const std::string& table, const std::string& why) {
  // The plan entry comes before the drop, so a drop that fails still shows what was attempted.
  record(o, "{\"action\": \"drop_table\", \"table\": " + j(table) + ", \"why\": " + j(why) + "}");
  database(s).dropTable(table);
}

// Lets one list of texts fill columns whose type may differ between databases: "1" becomes a
// number, a true logical or a character according to the field. For a logical, any text but "1" is
// false.
void setByType(x::Table& t, x::RecordBuffer& rec, int field, const std::string& text) {
  const x::FieldDef& f = t.field(field);
  switch (f.type) {
    case x::FieldType::Numeric:
    case x::FieldType::Float:
    case x::FieldType::Integer:
    case x::FieldType::Double:
    case x::FieldType::Currency: t.setValue(rec, field, x::Value::number(x::Decimal::parse(text))); break;
    case x::FieldType::Logical: t.setValue(rec, field, x::Value::logical(text == "1")); break;
    default: t.setValue(rec, field, x::Value::string(platform::fromUtf8(text, platform::CodePage::Windows1252)));
  }
}

// A column change in progress leaves this file beside the table until the
// table, its index and its catalogue rows all show it; the next upgrade
// finishes one that a crash cut short.
std::string pendingPath(Session& s, const std::string& table) { return s.resolve("DATA\\" + table + ".kup"); }

// The content is the name of the changed column, which finishPendingChanges reads back for
// reconcileFields. The atomic write means a crash leaves a whole marker or none, never half a
// name.
void markPending(Session& s, const std::string& table, const std::string& change) {
  platform::writeWholeFileAtomic(pendingPath(s, table), change.data(), change.size());
}

// Mends in a fixed order: catalogue fields, then the index, then catalogue tags the index no
// longer has, and the marker last. An exception on the way leaves the marker, so the work is tried
// again by the next upgrade.
void finishPending(Session& s, const UpgradeOptions& o, const std::string& table, const std::vector<std::string>& names) {
  const std::string marker = pendingPath(s, table);
  if (!platform::fileExists(marker)) return;
  x::Database& d = database(s);
  // When the table has left the catalogue or its file is gone there is nothing to mend, and only
  // the marker is removed.
  if (d.catalogue().table(table) && platform::fileExists(d.memberPath(table))) {
    record(o, "{\"action\": \"finish_change\", \"table\": " + j(table) + "}");
    d.reconcileFields(table, names);
    // The index may still describe the old structure: it is opened to be
    // rebuilt, not trusted.
    x::OpenOptions open;
    open.exclusive = true;
    auto t = x::Table::open(d.memberPath(table), open);
    // Stays empty when the table has no structural index; every tag still in the catalogue is then
    // dropped below.
    std::vector<std::string> inIndex;
    if (auto index = x::IndexSet::openStructural(*t, x::IndexSet::Mode::Repair)) {
      index->reindex();
      for (const auto& info : index->tags()) inIndex.push_back(info.name);
    }
    // The table is held exclusively and must be let go before dropTag works on it.
    t->close();
    // A tag dropped from the index whose catalogue row was not yet gone.
    const auto entry = d.catalogue().table(table);
    for (const auto& tag : entry->tags)
      if (std::none_of(inIndex.begin(), inIndex.end(), [&](const std::string& n) { return x::sameFieldName(n, tag.name); }))
        d.dropTag(table, tag.name);
  }
  platform::removeFile(marker);
}

}  // namespace

// Column changes a crash cut short, finished before anything else.
void finishPendingChanges(Session& s, const UpgradeOptions& o) {
  ErrorGuard guard(s, "modifytable");
  const std::string data = s.resolve("DATA");
  if (!platform::isFolder(data)) return;
  for (const auto& e : platform::listFolder(data, "*.kup", {true, false, true})) {
    // Cuts the four characters of ".kup": KOVA_A.kup belongs to table KOVA_A.
    const std::string table = e.name.substr(0, e.name.size() - 4);
    step(guard, o, "finish " + table, [&] {
      const auto bytes = platform::readWholeFile(platform::childPath(data, e.name));
      const std::string change(bytes.begin(), bytes.end());
      finishPending(s, o, table, {change});
    });
  }
}

int evaluaActualizacion(Session& s, std::string_view text) {
  const auto answer = s.ui().messageBox(std::string(text) +
                                            "\n\n¿Se aplican todas las definiciones? (No: sólo las creadas desde el "
                                            "01/01/2007)",
                                        "Actualización", platform::BoxIcon::Question, platform::BoxButtons::YesNo);
  // Any answer but Yes gives 0, the narrower choice.
  return answer == platform::BoxResult::Yes ? 1 : 0;
}

SchemaFilter chooseFilter(Session& s, std::string_view mode) {
  SchemaFilter f;
  bool all = mode == "1";
  // Mode "1" takes all definitions and "2" only those selected by date; any other mode asks the
  // user. The start date is filled in either way.
  if (mode != "1" && mode != "2") all = evaluaActualizacion(s, "Creando Estructuras...") == 1;
  f.all = all;
  f.since = s.globals.gdfecha_creacion_ini.get();
  return f;
}

void droptable(Session& s, const std::string& alias, const UpgradeOptions& o) {
  ErrorGuard guard(s, "droptable");
  std::vector<DefinitionRow> rows;
  if (!step(guard, o, alias, [&] { rows = definitionRows(s, alias); })) return;
  for (const DefinitionRow& r : rows) {
    if (!startsWith(r.text("estado"), "A")) continue;
    step(guard, o, "drop " + r.text("table_name"), [&] {
      const std::string table = checkedTableFile(r, r.text("table_name"));
      // A table already gone ends the step quietly, so the drop list can be run again on an
      // upgraded database.
      if (!s.engine().isMember(table)) return;
      checkExclusive(s, table);
      x::Database& d = database(s);
      record(o, "{\"action\": \"delete_tags\", \"table\": " + j(table) + "}");
      // For CREDITO in its new structure this is the only change made: its tags go, while the
      // table and its rows stay.
      d.deleteAllTags(table);
      // CREDITO in its old structure only; the new one keeps its rows.
      if (table != "CREDITO" || hasColumn(s, table, "cod_credito"))
        dropMember(s, o, table, table == "CREDITO" ? "old structure (cod_credito)" : "retired");
      s.ui().showStatus("drop " + table);
    });
  }
}

void droptableexception(Session& s, const UpgradeOptions& o) {
  ErrorGuard guard(s, "droptableexception");
  // Set while the columns are copied below. It stays false when the file is missing or has no such
  // column, and then tipo_cambio is not dropped.
  bool organismo = false;
  step(guard, o, "select * from DATA\\tipo_cambio into cursor cur_tipo_cambio", [&] {
    const std::string path = s.resolve("DATA\\tipo_cambio.dbf");
    // Without the old table there are no old rates to carry.
    if (!platform::fileExists(path)) return;
    x::Database& d = database(s);
    auto t = openReadOnly(path);
    const std::vector<std::string> names = longNames(d, "tipo_cambio", *t);
    std::vector<x::FieldDef> fields;
    std::vector<int> from;
    for (int i = 0; i < t->fieldCount(); ++i)
      if (!t->field(i).system) {
        x::FieldDef f = t->field(i);
        // The cursor takes the catalogue's long names because synchronizestable later matches
        // columns by name against the long names of Tipo_Cambio_Mep.
        f.name = names[static_cast<std::size_t>(i)];
        for (char& c : f.name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        fields.push_back(f);
        // System fields are skipped, so positions in cursor and table can differ: with one system
        // field in front, cursor column 0 comes from table field 1. The scan below copies through
        // this map.
        from.push_back(i);
        organismo = organismo || x::sameFieldName(f.name, "organismo");
      }
    // The cursor is left open on purpose; it is the only copy of the rates once the table has been
    // dropped.
    makeWorkCursor(s, "cur_tipo_cambio", fields);
    x::Table& c = *openArea(s, "cur_tipo_cambio").table;
    t->scan([&](std::uint32_t, const x::RecordBuffer& rec) {
      x::RecordBuffer out = c.blankRecord();
      for (std::size_t k = 0; k < from.size(); ++k) c.setValue(out, static_cast<int>(k), t->getValue(rec, from[k]));
      c.appendRecord(out);
      return true;
    });
  });
  step(guard, o, "drop table tipo_cambio", [&] {
    if (organismo && s.engine().isMember("tipo_cambio")) dropMember(s, o, "tipo_cambio", "old structure (organismo)");
  });
  step(guard, o, "drop table Proveedor_Servicio", [&] {
    if (!s.engine().isMember("Proveedor_Servicio")) return;
    checkExclusive(s, "Proveedor_Servicio");
    // Without the old column the table already has its new structure, and this return also spares
    // the two tables dropped below.
    if (!hasColumn(s, "Proveedor_Servicio", "proveedor_servicio_id")) return;
    dropMember(s, o, "Proveedor_Servicio", "old structure (proveedor_servicio_id)");
    for (const char* t : {"Pago_Servicio", "Expediente_Pago_Servicio"})
      if (s.engine().isMember(t)) dropMember(s, o, t, "goes with the old Proveedor_Servicio");
  });
}

void createtable(Session& s, const SchemaFilter& filter, const UpgradeOptions& o) {
  ErrorGuard guard(s, "createtable");
  std::vector<DefinitionRow> files, flds;
  // Both cursors are needed to build a table, so if either cannot be read nothing is created.
  if (!step(guard, o, "c_Sys_File", [&] {
        files = definitionRows(s, "c_Sys_File");
        flds = definitionRows(s, "c_Sys_Flds");
      }))
    return;
  for (const DefinitionRow& r : files) {
    if (!startsWith(r.text("estado"), "A") || !filter.passes(r.dateTime("fecha_creacion"))) continue;
    const std::string file = r.text("table_name");
    step(guard, o, "create table " + file, [&] {
      const std::string name = checkedTableFile(r, file);
      // An existing table is left as it is even if its columns differ from the definition; column
      // changes belong to modifytable.
      if (s.engine().isMember(name)) return;
      s.ui().showStatus("Creando la tabla " + file);
      std::vector<x::FieldDef> fields;
      // Columns are created in the order their rows have in c_Sys_Flds.
      for (const DefinitionRow& fr : flds)
        if (platform::text::trimBlankNul(fr.text("table_name")) == platform::text::trimBlankNul(file)) fields.push_back(columnFromFieldRow(fr));
      if (fields.empty()) r.refuse("table " + file + " has no column in c_sys_flds");
      // Each pair is compared once, on the ten characters the file keeps: COD_PROVEEDOR and
      // COD_PROVEE_ANT both become COD_PROVEE and are refused. A column defined twice is caught
      // the same way.
      for (std::size_t a = 0; a < fields.size(); ++a)
        for (std::size_t b = a + 1; b < fields.size(); ++b)
          if (x::sameFieldName(fields[a].name.substr(0, 10), fields[b].name.substr(0, 10)))
            r.refuse("table " + file + ": columns " + fields[a].name + " and " + fields[b].name +
                     " share their first ten characters, which is all a table file keeps");
      std::string cols;
      for (const auto& f : fields) cols += (cols.empty() ? "" : ", ") + columnJson(f);
      record(o, "{\"action\": \"create_table\", \"table\": " + j(name) + ", \"file\": " + j("DATA\\" + platform::text::trimBlankNul(file)) +
                    ", \"columns\": [" + cols + "]}");
      database(s).addTable(name, fields, platform::text::trimBlankNul(file));
    });
  }
}

namespace {

void changeColumn(Session& s, const std::string& kind, const std::string& table, const std::string& column,
                  const x::FieldDef& from, x::FieldDef to, const UpgradeOptions& o);

// Every check that can refuse the row or find nothing to do comes before markPending, so a marker
// is written only when a change is about to begin.
void modifyOne(Session& s, const std::string& kind, const DefinitionRow& r, const std::vector<DefinitionRow>& files,
               const UpgradeOptions& o) {
  const std::string raw = r.text("table_name");
  s.ui().showStatus("modificación de estructura del archivo " + raw + "...");
  std::string file = platform::text::trimBlankNul(raw);
  // The row may name the file with its folder: "DATA\KOVA_A.DBF" becomes "KOVA_A.DBF", the form
  // c_Sys_File is compared in.
  if (const auto bs = file.find('\\'); bs != std::string::npos) file = file.substr(bs + 1);
  const std::string table = checkedTableFile(r, file);
  const DefinitionRow* def = nullptr;
  for (const DefinitionRow& f : files)
    if (platform::text::trimBlankNul(f.text("table_name")) == file) {
      def = &f;
      break;
    }
  // A change is applied only to a table that c_Sys_File lists as active and whose file exists;
  // otherwise the row is passed over without an error.
  if (!def || !platform::fileExists(s.resolve("DATA\\" + file)) || !startsWith(def->text("estado"), "A")) return;
  // The change cursor may use either of two sets of field names, and the one present decides:
  // campo and tipo_dato, or else field_name and field_type.
  const std::string column = checkedColumnName(r, r.has("campo") ? r.text("campo") : r.text("field_name"));
  const std::string type_text = platform::text::trimBlankNul(r.has("tipo_dato") ? r.text("tipo_dato") : r.text("field_type"));
  x::FieldDef to;
  // A drop needs no type, so its type text is not checked and "to" stays unset.
  if (kind != "DRP") to = columnFromTypeText(r, column, type_text);
  if (!s.engine().isMember(table)) return;
  checkExclusive(s, table);
  x::Database& d = database(s);
  // Done before the lookup, because columnIndex judges a match by the catalogue's long names and
  // needs them to agree with the file.
  d.reconcileFields(table, {column});
  auto t = openReadOnly(d.memberPath(table));
  const int at = columnIndex(d, table, *t, column);
  // Copied by value, so that the table can be released on the next line; the change itself needs
  // it free.
  const x::FieldDef from = at >= 0 ? t->field(at) : x::FieldDef{};
  t.reset();
  // ADD stops when the column is there already, ALT and DRP when it is missing. Running the same
  // definitions twice therefore changes nothing the second time.
  if ((kind == "ADD") == (at >= 0)) return;
  // Nullability is not compared, since changeColumn keeps that of the existing column.
  if (kind == "ALT" && from.type == to.type && from.width == to.width && from.decimals == to.decimals) return;
  // Must come before the first write: a crash after it is found by the marker, a crash before it
  // has changed nothing.
  markPending(s, table, column);
  try {
    changeColumn(s, kind, table, column, from, to, o);
  } catch (...) {
    // A refused change left the table whole; anything else is mended now.
    try {
      // The caller's options are not passed, so this mending does not appear in the caller's plan,
      // which already shows the change; the original error is rethrown below.
      finishPending(s, {}, table, {column});
    } catch (...) {
      // The marker stays; the next upgrade finishes it.
    }
    throw;
  }
  // Reached only when the change completed.
  platform::removeFile(pendingPath(s, table));
}

void changeColumn(Session& s, const std::string& kind, const std::string& table, const std::string& column,
                  const x::FieldDef& from, x::FieldDef to, const UpgradeOptions& o) {
  x::Database& d = database(s);
  if (kind == "ADD") {
    record(o, "{\"action\": \"add_column\", \"table\": " + j(table) + ", \"column\": " + columnJson(to) + "}");
    d.addField(table, to);
  } else if (kind == "ALT") {
    // The type text has no null flag and columnFromTypeText sets false, so without this line an
    // alter would make a nullable column not nullable.
    to.nullable = from.nullable;
    record(o, "{\"action\": \"alter_column\", \"table\": " + j(table) + ", \"column\": " + j(column) +
                  ", \"from\": " + j(x::fieldTypeText(from)) + ", \"to\": " + j(x::fieldTypeText(to)) +
                  ", \"conversion\": " + j(describeConversion(from, to)) + "}");
    d.alterField(
        table, column, to,
        [&](std::uint32_t recno, const x::Value& v) {
          try {
            return convertForAlter(v, from, to);
          } catch (const KovaError& e) {
            // Keeps the error number and adds table and record, so a value that does not convert
            // can be found.
            throw KovaError(e.number(), table + " record " + std::to_string(recno) + ": " + e.what(), table);
          }
        },
        quickConversionForAlter(from, to));
  } else {
    // A tag whose key names the column cannot outlive it, so the names of such tags are gathered
    // first and the tags dropped before the field.
    std::vector<std::string> tags;
    {
      // The inner block closes the exclusively opened table before dropTag and dropField need it.
      x::Member m = d.openTable(table, true);
      if (m.index) {
        const auto infos = m.index->tags();
        for (std::size_t i = 0; i < infos.size() && i < 30; ++i) {
          const std::string& e = infos[i].expression;
          // Walks the key part by part: COD_A+COD_B gives COD_A, then, from the character after
          // the plus, COD_B.
          for (std::size_t from_at = 0;;) {
            const auto plus = e.find('+', from_at);
            const std::string part = platform::text::trimBlankNul(e.substr(from_at, plus == std::string::npos ? std::string::npos : plus - from_at));
            // The stored key may use the ten-character name while the definition uses the long
            // one, so both are tried. The break keeps a tag from being listed twice when its key
            // names the column twice.
            if (x::sameFieldName(part, column) || x::sameFieldName(part, from.name)) {
              tags.push_back(infos[i].name);
              break;
            }
            if (plus == std::string::npos) break;
            from_at = plus + 1;
          }
        }
      }
    }
    for (const auto& tag : tags) {
      record(o, "{\"action\": \"drop_tag\", \"table\": " + j(table) + ", \"tag\": " + j(tag) + ", \"why\": " +
                    j("uses column " + column) + "}");
      d.dropTag(table, tag);
    }
    record(o, "{\"action\": \"drop_column\", \"table\": " + j(table) + ", \"column\": " + j(column) + "}");
    d.dropField(table, column);
  }
}

}  // namespace

// Handles one kind of change per call, so kovamnt calls it once each for ADD, ALT and DRP. Every
// row runs as a step of its own, in cursor order.
void modifytable(Session& s, std::string_view kind, const SchemaFilter& filter, const UpgradeOptions& o) {
  ErrorGuard guard(s, "modifytable");
  std::vector<DefinitionRow> rows, files;
  if (!step(guard, o, "c_Sys_Modi", [&] {
        rows = definitionRows(s, "c_Sys_Modi");
        files = definitionRows(s, "c_Sys_File");
      }))
    return;
  const std::string k(kind);
  for (const DefinitionRow& r : rows) {
    if (!startsWith(r.text("tipo"), k) || !filter.passes(r.dateTime("fecha_creacion")) ||
        !startsWith(r.text("estado"), "A"))
      continue;
    step(guard, o, k + " " + r.text("table_name"), [&] { modifyOne(s, k, r, files, o); });
  }
}

void synchronizestable(Session& s, const UpgradeOptions& o) {
  ErrorGuard guard(s, "synchronizestable");
  // The cursor exists only if droptableexception found an old tipo_cambio file; without it there
  // is nothing to carry.
  if (!s.engine().isOpen("cur_tipo_cambio")) return;
  x::Table& cur = *openArea(s, "cur_tipo_cambio").table;
  // Rates without organismo were not in the old structure, and droptableexception left their table
  // in place.
  if (cur.fieldIndex("organismo") < 0) return;
  step(guard, o, "Tipo_Cambio_Mep", [&] {
    const std::string target = "Tipo_Cambio_Mep";
    if (!s.engine().isMember(target))
      throw KovaError(error_number::kProgramError, "Tipo_Cambio_Mep is not a table of the database", target);
    checkExclusive(s, target);
    x::Database& d = database(s);
    // The tag is added before the table is opened exclusively below, because addTag needs access
    // to the table too.
    d.addTag(target, {"inx1", "organismo+DTOS(fecha)"});
    x::Member m = d.openTable(target, true);
    x::Table& t = *m.table;
    const std::vector<std::string> names = longNames(d, target, t);
    // Finds a field by its long name and returns its position in the table file; system fields
    // never match, and -1 means there is none.
    auto fieldOf = [&](std::string_view name) {
      for (std::size_t i = 0; i < names.size(); ++i)
        if (!t.field(static_cast<int>(i)).system && x::sameFieldName(names[i], name)) return static_cast<int>(i);
      return -1;
    };
    const int org = fieldOf("organismo"), fecha = fieldOf("fecha");
    const int corg = cur.fieldIndex("organismo"), cfecha = cur.fieldIndex("fecha");
    if (org < 0 || fecha < 0 || cfecha < 0)
      throw KovaError(error_number::kProgramError, "Tipo_Cambio_Mep or the old rates lack organismo or fecha", target);
    auto key = [](const x::Value& a, const x::Value& b) { return jValue(a) + "|" + jValue(b); };
    // Holds the organismo and fecha pairs already in the target, and grows as rates are added.
    std::set<std::string> have;
    t.scan([&](std::uint32_t, const x::RecordBuffer& rec) {
      have.insert(key(t.getValue(rec, org), t.getValue(rec, fecha)));
      return true;
    });
    // Only columns present in both tables are copied; the other target columns keep the values of
    // a blank record.
    std::vector<std::pair<int, int>> shared;  // cursor field, table field
    for (int i = 0; i < cur.fieldCount(); ++i)
      if (!cur.field(i).system)
        if (const int f = fieldOf(cur.field(i).name); f >= 0) shared.emplace_back(i, f);
    cur.scan([&](std::uint32_t, const x::RecordBuffer& rec) {
      const std::string k = key(cur.getValue(rec, corg), cur.getValue(rec, cfecha));
      // insert reports false for a known pair, so a rate already in the target wins over the old
      // one, and the first of two equal old rates wins over the second. A repeated run adds
      // nothing.
      if (!have.insert(k).second) return true;
      x::RecordBuffer out = t.blankRecord();
      std::string row;
      for (const auto& [ci, ti] : shared) {
        const x::Value v = cur.getValue(rec, ci);
        // The two tables may define a column differently, so the value is converted to the target
        // field before it is stored.
        t.setValue(out, ti, x::convertValue(v, t.field(ti)));
        row += (row.empty() ? "" : ", ") + j(names[static_cast<std::size_t>(ti)]) + ": " + jValue(v);
      }
      record(o, "{\"action\": \"insert\", \"table\": " + j(target) + ", \"row\": {" + row + "}}");
      t.appendRecord(out);
      return true;
    });
    t.flush();
  });
}

void loaddataini(Session& s, const UpgradeOptions& o) {
  ErrorGuard guard(s, "loaddataini");
  // Throws for a missing column. Records are appended only after all their fields are set, so a
  // table lacking one gets no half-filled row.
  auto require = [](x::Database& d, const std::string& table, const x::Table& t, const char* column) {
    const int i = columnIndex(d, table, t, column);
    if (i < 0)
      throw x::XbaseError(x::ErrorCode::FieldNotFound, table, std::string("Variable '") + column + "' is not found.");
    return i;
  };
  step(guard, o, "Par_Ope", [&] {
    s.ui().showStatus("optimizando archivo par_ope...");
    if (!s.engine().isMember("Par_Ope"))
      throw KovaError(error_number::kProgramError, "Par_Ope is not a table of the database", "Par_Ope");
    x::Database& d = database(s);
    x::Member m = d.openTable("Par_Ope", true);
    x::Table& t = *m.table;
    // The starting period goes only into an empty table; parameters already there are left alone.
    if (t.recordCount() > 0) return;
    x::RecordBuffer rec = t.blankRecord();
    t.setValue(rec, require(d, "Par_Ope", t, "ano_proceso"), x::Value::string("2006"));
    t.setValue(rec, require(d, "Par_Ope", t, "mes_proceso"), x::Value::string("01"));
    record(o, "{\"action\": \"insert\", \"table\": \"Par_Ope\", \"row\": {\"ano_proceso\": \"2006\", \"mes_proceso\": \"01\"}}");
    t.appendRecord(rec);
    t.flush();
  });
  step(guard, o, "Users", [&] {
    s.ui().showStatus("optimizando archivo users...");
    if (!s.engine().isMember("Users"))
      throw KovaError(error_number::kProgramError, "Users is not a table of the database", "Users");
    x::Database& d = database(s);
    x::Member m = d.openTable("Users", true);
    x::Table& t = *m.table;
    const int id = require(d, "Users", t, "cuser_id");
    bool found = false;
    t.scan([&](std::uint32_t, const x::RecordBuffer& rec) {
      const x::Value v = t.getValue(rec, id);
      // A prefix test, because the value of a character field can come padded with blanks.
      // Returning false below ends the scan at the first match.
      found = v.kind() == x::Value::Kind::String && startsWith(v.asString(), "KOVAADMI");
      return !found;
    });
    if (found) return;
    // As the menu load does: an account without its initial password in
    // the installer settings is not added.
    if (!o.settings.adminInitialPassword) {
      record(o, "{\"action\": \"skip\", \"table\": \"Users\", \"why\": "
                "\"the installer settings give no initial password for KOVAADMI\"}");
      return;
    }
    // An unset global counts as empty text, which makes sec_ejec just "00".
    const std::string sec = s.globals.gcsec_ejec.isSet() ? s.globals.gcsec_ejec.get() : std::string();
    const std::vector<std::pair<const char*, std::string>> values = {
        {"cuser_id", "KOVAADMI"}, {"cuserlname", "administrador"}, {"cpassword", *o.settings.adminInitialPassword},
        {"tipo_ue", "01"},        {"sec_ejec", "00" + sec},         {"cmenu_id", "00"},
        {"cestado", "1"}};
    x::RecordBuffer rec = t.blankRecord();
    std::string row;
    for (const auto& [name, value] : values) {
      const int f = require(d, "Users", t, name);
      // The column's own type decides how the text is stored, so this list need not know whether
      // cestado is a number, a logical or a character.
      setByType(t, rec, f, value);
      // The password is a secret: the plan says only that one is set.
      row += (row.empty() ? "" : ", ") + j(name) + ": " + (std::string(name) == "cpassword" ? j("(set)") : j(value));
    }
    record(o, "{\"action\": \"insert\", \"table\": \"Users\", \"row\": {" + row + "}}");
    t.appendRecord(rec);
    t.flush();
  });
}

// Action "0" shows the version and any action other than "1" the user; only "1" upgrades. The mode
// goes to chooseFilter and also decides on the closing message.
void kovamnt(Session& s, std::string_view action, std::string_view mode, const UpgradeOptions& o) {
  if (action == "0") {
    s.ui().messageBox("KOVA " + s.globals.gcversion.get() + " " + s.globals.gcfecha_version.get(), "Acerca de",
                      platform::BoxIcon::Information);
    return;
  }
  if (action != "1") {
    s.ui().messageBox("Usuario: " + s.globals.gcuserid.get(), "Perfil", platform::BoxIcon::Information);
    return;
  }
  ErrorGuard guard(s, "kovamnt");
  guard.step("lee_sys 31", [&] { lee_sys(s, "31"); });
  guard.step("lee_sys 33", [&] { lee_sys(s, "33"); });
  // Comes before the other table work, so that later steps see each table, its index and its
  // catalogue rows in agreement.
  guard.step("finish changes", [&] { finishPendingChanges(s, o); });
  guard.step("droptable", [&] { droptable(s, "c_Sys_Drop", o); });
  SchemaFilter filter;
  guard.step("filter", [&] { filter = chooseFilter(s, mode); });
  // Has to precede createtable, which skips tables that already exist: an old structure still
  // present would keep the new one from being built.
  guard.step("droptableexception", [&] { droptableexception(s, o); });
  guard.step("createtable", [&] { createtable(s, filter, o); });
  for (const char* kind : {"ADD", "ALT", "DRP"})
    guard.step(std::string("modifytable ") + kind, [&] { modifytable(s, kind, filter, o); });
  // Runs after createtable, which may just have built Tipo_Cambio_Mep, and before closetable,
  // while cur_tipo_cambio is still open.
  guard.step("synchronizestable", [&] { synchronizestable(s, o); });
  guard.step("closetable", [&] { closetable(s); });
  guard.step("loaddataini", [&] { loaddataini(s, o); });
  s.ui().clearStatus();
  // The closing message appears only in mode "1", and only when the options ask for it.
  if (mode == "1" && o.closingBox)
    s.ui().messageBox("La Actualización de la versión ha culminado", "Proceso", platform::BoxIcon::Information);
}

}  // namespace kova
