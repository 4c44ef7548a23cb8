// The exchange engine's routines: table sets, the master-data load, one
// exchange file read into the work cursors, and the unit's definitions.
#include <type_traits>

#include "kova/exchange/exchange_context.h"
#include "kova/exchange/lee_sys_json.h"
#include "kova/exchange/master_load.h"
#include "kova/exchange/table_set_ops.h"
#include "kova/exchange/exchange_log.h"
#include "kova/exchange/exchange_names.h"
#include "kova/exchange/master_load_rows.h"
#include "kova/exchange/xml_reader.h"
#include "kova/exchange/xml_writer.h"
#include "kova/runtime/installer_settings.h"
#include "kova/runtime/table_access.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "routines.h"

namespace kova::app {

namespace {

// NAME=VALUE for a text global; false for an argument of another form.
bool setTextGlobal(Globals& g, const std::string& arg) {
  // Splits at the first equals sign, so the value may hold others: "gcX=a=b" gives the name gcX
  // and the value "a=b", and "gcX=" gives an empty value.
  const auto eq = arg.find('=');
  if (eq == std::string::npos) return false;
  const std::string name = arg.substr(0, eq), value = arg.substr(eq + 1);
  bool found = false;
  g.forEach([&](auto& global) {
    // Globals of other types are passed over at compile time, since a string can't be set into
    // them. An argument naming one therefore counts as not found and returns false, just like an
    // unknown name.
    if constexpr (std::is_same_v<std::decay_t<decltype(global.get())>, std::string>)
      if (name == global.name()) {
        global.set(value);
        found = true;
      }
  });
  return found;
}

// Sets the NAME=VALUE globals among the arguments; returns the others.
std::vector<std::string> withGlobalsSet(RoutineCall& c) {
  // Arguments that set no text global keep their order here, and the caller decides whether they
  // are allowed. A misspelt global name lands here too, as does a file path with an equals sign in
  // it.
  std::vector<std::string> rest;
  for (const std::string& a : c.args)
    if (!setTextGlobal(c.session.globals, a)) rest.push_back(a);
  return rest;
}

// Two members A and B give ["A", "B"], and an empty set gives []. Names go between the quotes as
// they are, without escaping.
std::string setJson(const TableSet& set) {
  std::string out = "[";
  for (std::size_t i = 0; i < set.size(); ++i) out += (i ? ", \"" : "\"") + set[i] + "\"";
  return out + "]";
}

int armaArreglo(RoutineCall& c) {
  inicia(c.session, "01");
  for (const auto& code : c.args) arma_arreglo(c.session, code);
  c.out << "{\n  \"oCollectionTable\": " << setJson(c.session.exchange->oCollectionTable)
        << ",\n  \"oCollectionMaster\": " << setJson(c.session.exchange->oCollectionMaster) << "\n}\n";
  return 0;
}

int procesarxmlRoutine(RoutineCall& c) {
  // One leftover argument is enough to refuse the run before anything is loaded. The globals that
  // did match have been set by then, but main returns at once on status 2.
  if (!withGlobalsSet(c).empty()) {
    c.err << "kova: procesarxml takes only NAME=VALUE arguments\n";
    return 2;
  }
  // Told to wait for another station's load, nothing was loaded: no success.
  return procesarxml(c.session) ? 0 : 1;
}

void printCursors(RoutineCall& c) {
  c.out << "{";
  // The comma depends on what has been printed, not on the position in the set, because members
  // without an open cursor are skipped and may come first.
  bool first = true;
  for (const std::string& member : c.session.exchange->oCollectionMaster) {
    XbaseEngine::WorkArea* a = c.engine.area("c_" + member);
    if (!a) continue;
    c.out << (first ? "" : ",") << "\n  \"c_" << member << "\": " << a->table->recordCount();
    first = false;
  }
  c.out << "\n}\n";
}

// Reads the file as the master-data load does, into the master set's
// cursors, and merges its control records; applies nothing.
int domLoadxml(RoutineCall& c) {
  const std::vector<std::string> rest = withGlobalsSet(c);
  // The count is taken after the globals are removed, so a file with two valid NAME=VALUE
  // arguments passes, while a file with one misspelt global is refused.
  if (rest.size() != 1) {
    c.err << "kova: dom_loadxml takes one file\n";
    return 2;
  }
  Session& s = c.session;
  XbaseEngine& e = c.engine;
  inicia(s, "01");
  installSettingsReader(s);
  arma_arreglo(s, "DM");
  abre_tablas(s, "oCollectionMaster");
  // The control table is opened only when no work area holds it yet and the engine knows it as a
  // member. It is opened shared, in its primary tag's order, and then buffered.
  if (!e.area("Control_Transmision") && e.isMember("Control_Transmision")) {
    UseRequest use;
    use.table = use.alias = "Control_Transmision";
    use.exclusive = false;
    use.order = primaryTag(s, "Control_Transmision");
    e.use(use);
    e.setBuffering("Control_Transmision", kPessimisticTableBuffering);
  }
  const std::string path = s.resolve(rest[0]);
  const std::string name = incomingFileName(path);
  // The form is read from the file name: "000" at offsets 33 to 35 means the element form,
  // anything else the attribute form. The length test comes first because substr throws when its
  // start lies past the end of a short name.
  const bool element = name.size() >= 36 && name.substr(33, 3) == "000";
  const bool ok = dom_loadxml(s, element ? kElementForm : kAttributeForm, path, "oCollectionMaster", false);
  // The counts are read from the open work areas, so they must be printed before the cleanup calls
  // below. Those run after a failed read as well.
  if (ok) printCursors(c);
  cierra_dbf(s, "01", "oCollectionMaster");
  cierra_dbf(s, "02", "oCollectionMaster");
  destruye(s, "01");
  return ok ? 0 : 1;
}

int leeSys(RoutineCall& c) {
  InstallerSettings settings;
  // Without the second argument the settings stay at their defaults. The path is passed to the
  // parser along with the file's content.
  if (c.args.size() == 2) {
    const auto bytes = platform::readWholeFile(c.args[1]);
    settings = parseInstallerSettings(std::string(bytes.begin(), bytes.end()), c.args[1]);
  }
  c.out << leeSysJsonLines(c.session, c.args[0], settings);
  return 0;
}

// toxml --form 01|02 [--structure] [--code 6] TABLE...: the named tables'
// rows copied into the outgoing cursors of the default set, then written.
int toxml(RoutineCall& c) {
  std::string form;
  bool structure = false;
  int code = 0;
  std::vector<std::string> tables;
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    const std::string& a = c.args[i];
    // An option that needs a value matches only if another argument follows. A trailing --form or
    // --code falls through to the branch for unknown options and is refused there.
    if (a == "--form" && i + 1 < c.args.size()) {
      form = c.args[++i];
    } else if (a == "--structure") {
      structure = true;
    } else if (a == "--code" && i + 1 < c.args.size()) {
      const std::string v = c.args[++i];
      // At most three digits are let through, so stoi below gets 0 to 999 and can neither throw
      // nor overflow. A sign, as in -1, is refused.
      if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 3) {
        c.err << "kova: toxml --code takes a number\n";
        return 2;
      }
      code = std::stoi(v);
    } else if (a.starts_with("--") || !isPlainIdentifier(a)) {
      c.err << "kova: toxml does not take " << a << "\n";
      return 2;
    } else {
      tables.push_back(a);
    }
  }
  if ((form != "01" && form != "02") || tables.empty()) {
    c.err << "kova: toxml takes --form 01|02 [--structure] [--code 6] TABLE...\n";
    return 2;
  }
  Session& s = c.session;
  XbaseEngine& e = c.engine;
  inicia(s, "01");
  ExchangeContext& x = *s.exchange;
  x.oCollectionTable = tables;
  abre_tablas(s, "");
  // Each table is checked before any cursor is made, because the copy loop below uses the work
  // areas without testing them for null.
  for (const std::string& t : tables)
    if (!e.area(t)) {
      c.err << "kova: " << t << " is not a table of the installation\n";
      destruye(s, "01");
      return 2;
    }
  crea_cursor_exit(s, "");
  // A global that was never declared reads as empty text.
  auto text = [](const Global<std::string>& g) { return g.declared() ? g.get() : std::string(); };
  int id = 0;
  for (const std::string& t : tables) {
    xbase::Table& source = *e.area(t)->table;
    xbase::Table& cursor = *e.area("c_" + t)->table;
    const std::vector<std::string> from = systemFieldNames(s, t), to = systemFieldNames(s, "c_" + t);
    // Pairs of source and cursor field numbers, matched by name once per table and reused for each
    // row. If cursor field 0 matches source field 2, the pair is (2, 0). System fields of the
    // cursor and fields without a match are left out.
    std::vector<std::pair<int, int>> shared;
    for (int i = 0; i < cursor.fieldCount(); ++i)
      if (const int f = systemField(from, source, to[static_cast<std::size_t>(i)]); f >= 0 && !cursor.field(i).system)
        shared.emplace_back(f, i);
    xbase::RecordBuffer rec;
    // Record numbers start at 1, so the last one equals the record count.
    for (std::uint32_t r = 1; r <= source.recordCount(); ++r) {
      source.readRecord(r, rec);
      if (rec.deleted()) continue;
      // Starting from a blank record leaves the cursor fields without a source field blank.
      xbase::RecordBuffer out = cursor.blankRecord();
      for (const auto& [f, i] : shared) cursor.setValue(out, i, source.getValue(rec, f));
      cursor.appendRecord(out);
    }
    xbase::Table& list = *e.area("control_xml")->table;
    xbase::RecordBuffer row = list.blankRecord();
    char seq[16];
    // The rows of control_xml are numbered across the tables in command-line order: 001, 002 and
    // so on.
    std::snprintf(seq, sizeof seq, "%03d", ++id);
    const std::pair<const char*, std::string> values[] = {
        {"id_tabla", seq}, {"tabla", t}, {"version", text(s.globals.gcversion_correo)}, {"modulo", x.wcmodulo},
        {"ano_eje", text(s.globals.gcano_eje)}, {"sec_ejec", text(s.globals.gcsec_ejec)}};
    for (const auto& [f, v] : values) list.setValue(row, list.requireField(f), xbase::Value::string(v));
    list.appendRecord(row);
  }
  // The base name has no extension yet. It carries "000" for form 01 and "100" for form 02, the
  // mark domLoadxml looks for when it picks the form.
  x.wcfiletrn = exchange::outgoingBaseName(exchange::unitCode6(text(s.globals.gcsec_ejec)), text(s.globals.gctipo_ue),
                                           s.now(), text(s.globals.gcversion_correo), form == "01" ? "000" : "100", 1);
  if (!structure) platform::makeFolders(s.resolve(x.wcpathsnd));
  // The result is true on failure, the reverse of dom_loadxml.
  const bool failed = dom_toxml(s, form, "", code, structure);
  if (!failed)
    c.out << s.resolve(x.wcpathsnd + x.wcfiletrn + (code == kSecondCopy ? ".XM2" : ".XML")) << "\n";
  cierra_dbf(s, "01", "");
  cierra_dbf(s, "02", "");
  // control_xml is not one of the named tables, so it is closed separately.
  if (e.isOpen("control_xml")) e.close("control_xml");
  destruye(s, "01");
  return failed ? 1 : 0;
}

}  // namespace

// A maximum of -1 means any number. The closing true for toxml hands it its arguments as typed;
// main then doesn't apply the counts, and toxml checks them itself.
RoutineTable routines_exchange() {
  return {"exchange",
          20,
          {
              {"arma_arreglo", "CODE...",
               "start the exchange context, build the table sets of the\nmodule codes in order, print both sets", 1,
               -1, armaArreglo},
              {"procesarxml", "[gcNAME=VALUE...]",
               "load the master-data files of the receive folder (text\nglobals such as gcsec_ejec, gctipo_unidad "
               "set first)",
               0, -1, procesarxmlRoutine},
              {"dom_loadxml", "FILE [gcNAME=VALUE...]",
               "read one exchange file into the master set's work cursors,\nmerge its control records, print counts",
               1, -1, domLoadxml},
              {"lee_sys", "CODE [SETTINGS]",
               "load the unit's definitions (31-35) from SYS\\ and, for 34,\nthe menu file; print the globals set and "
               "the cursors filled\nas JSON lines. SETTINGS: a file of admin_password = ...\nand process_password = "
               "... lines",
               1, 2, leeSys},
              {"toxml", "--form 01|02 [--structure] [--code 6] TABLE...",
               "write the named tables' rows as an exchange file into the send\nfolder (SYS\\ with --structure; "
               "--code 6 the second copy,\nwhich the reader takes back) and print its path; the\nprogram's options go "
               "before the routine",
               1, -1, toxml, true},
          }};
}

}  // namespace kova::app
