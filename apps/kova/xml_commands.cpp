/*
 * Runs the commands procesarxml and dom_loadxml on a session and engine owned by the caller.
 * NAME=VALUE arguments are first applied to the session's text globals, and what remains is the
 * command's own argument list. procesarxml is handed straight on; dom_loadxml opens the master
 * set, reads one file into its cursors, prints their row counts as JSON and closes everything
 * again. The return value tells whether the routine was one of these two, and rc is set only in
 * that case.
 */
#include "xml_commands.h"

#include <iostream>

#include "kova/exchange/exchange_context.h"
#include "kova/exchange/master_load.h"
#include "kova/runtime/table_access.h"
#include "kova/exchange/table_set_ops.h"
#include "kova/exchange/xml_reader.h"

namespace kova::app {

namespace {

// NAME=VALUE for a text global; false for an argument of another form.
bool setTextGlobal(Globals& g, const std::string& arg) {
  const auto eq = arg.find('=');
  if (eq == std::string::npos) return false;
  const std::string name = arg.substr(0, eq), value = arg.substr(eq + 1);
  bool found = false;
  g.forEach([&](auto& global) {
    if constexpr (std::is_same_v<std::decay_t<decltype(global.get())>, std::string>)
      if (name == global.name()) {
        global.set(value);
        found = true;
      }
  });
  // False as well for a name that is no text global, so the caller treats the argument as an
  // ordinary one.
  return found;
}

void printCursors(Session& s, XbaseEngine& e) {
  std::cout << "{";
  bool first = true;
  // Members without an open cursor are left out. The flag for the first entry changes only after
  // one is printed, so a skipped member leaves no stray comma.
  for (const std::string& member : s.exchange->oCollectionMaster) {
    XbaseEngine::WorkArea* a = e.area("c_" + member);
    if (!a) continue;
    std::cout << (first ? "" : ",") << "\n  \"c_" << member << "\": " << a->table->recordCount();
    first = false;
  }
  std::cout << "\n}\n";
}

}  // namespace

bool runXmlCommand(Session& s, XbaseEngine& e, const std::string& routine, const std::vector<std::string>& args,
                   int& rc) {
  if (routine != "procesarxml" && routine != "dom_loadxml") return false;
  std::vector<std::string> rest;
  for (const std::string& a : args)
    if (!setTextGlobal(s.globals, a)) rest.push_back(a);
  if (routine == "procesarxml") {
    if (!rest.empty()) {
      std::cerr << "kova: procesarxml takes only NAME=VALUE arguments\n";
      rc = 2;
      return true;
    }
    procesarxml(s);
    rc = 0;
    return true;
  }
  if (rest.size() != 1) {
    std::cerr << "kova: dom_loadxml takes one file\n";
    rc = 2;
    return true;
  }
  // Reads the file as the master-data load does, into the master set's
  // cursors, and merges its control records; applies nothing.
  inicia(s, "01");
  installSettingsReader(s);
  arma_arreglo(s, "DM");
  abre_tablas(s, "oCollectionMaster");
  // Opened here only when abre_tablas has not done so and the container has it; the buffering mode
  // needs the alias open, so it follows.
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
  // Characters 34 to 36 of the name decide the form: "000" there means elements, anything else
  // attributes. The length test also keeps substr from throwing on a short name.
  const bool element = name.size() >= 36 && name.substr(33, 3) == "000";
  const bool ok = dom_loadxml(s, element ? kElementForm : kAttributeForm, path, "oCollectionMaster", false);
  // Counted before the closing calls, while the cursors are still open.
  if (ok) printCursors(s, e);
  cierra_dbf(s, "01", "oCollectionMaster");
  cierra_dbf(s, "02", "oCollectionMaster");
  destruye(s, "01");
  rc = ok ? 0 : 1;
  return true;
}

}  // namespace kova::app
