/*
 * Gives the session's public variables their start values, discards them again and writes them out
 * as JSON. All three operations walk the globals through the visitors of Globals, so a name added
 * to the macro lists is declared, released and written without a change here; only a start value
 * needs its own line in varmain.
 */
#include "kova/runtime/globals.h"

#include <cstdio>
#include <type_traits>

#include "kova/runtime/session.h"
#include "platform/file.h"
#include "platform/json_text.h"

namespace kova {

GlobalNotDeclared::GlobalNotDeclared(std::string_view name)
    : std::runtime_error("Variable '" + std::string(name) + "' is not found.") {}

namespace {

// A global without a start value is declared unset; one that an earlier step
// already declared (the wizard sets gcsec_ejec before varmain runs) keeps
// its value, as declaring an existing public variable does.
template <class T>
void declareKeeping(Global<T>& g) {
  // declare() empties the value, so calling it on a global that is already set would lose what the
  // earlier step stored.
  if (!g.declared()) g.declare();
}

}  // namespace

// A second call resets the globals assigned below but leaves the others, such as gcano_eje, with
// what they hold.
void varmain(Session& s) {
  Globals& g = s.globals;
  // Declare everything first; the start values below then overwrite.
  g.forEachVarmain([](auto& global) { declareKeeping(global); });

  g.gcolddir = s.workingFolder();
  g.gcoldtalk = s.settings.talk;
  g.gcoldpath = s.searchPathText();
  g.gcoldescape = s.settings.escape;
  g.gcoldclasslib = s.settings.classLibraries;
  g.gcoldcaption = s.settings.mainCaption;
  g.gcoldicon = s.settings.mainIcon;

  g.gcversion = std::string(kVersionText);
  g.gcfecha_version = std::string(kVersionDateText);
  g.gcversion_correo = std::string(kExchangeVersion);
  g.gdfecha_creacion_ini = DateTime{2007, 1, 1, 0, 0, 0};
  g.gccab_mod = std::string(kProductTitle);
  g.gcid_rep = "Rep0015";
  g.gchoja_calculo = "XLS";
  g.gcsec_ejec2 = "005000";
  g.gccierre_formulacion = "N";
  g.gcorganismo = "000";
  g.gcproyecto = "000";
  g.gctipo_ue = "01";
  g.gctipo_ue_bak = "01";
  g.gctipo_pliego = "02";
  g.gcambiente = "01";
  g.gcloader = "0";
  g.gcleefile = "0";
  g.glindicador_ovr = platform::fileExists(s.resolve("SYS\\sys_cont.ovr"));

  // Assigning even an empty value makes a global set, not just declared, so the JSON shows false
  // or "" for it instead of null.
  g.glperfil = false;
  g.glsalir = false;
  g.gcpassword = "";
  g.gcmenu_id = " ";
  g.gcuserid = "";
  g.gcexe_id = "";
  g.gcpicture = "";
  g.gcambito = "";
  g.gcambito_en = "";
  g.gces_ppr = "";
  g.gcmes_ctb = "";
  g.gnconnect = Number(0);
}

void releasevarmain(Globals& g) {
  // The globals have different types, so they are recognised by address through void pointers.
  const void* keep[] = {&g.gdfecha_creacion_ini, &g.gctipo_ue, &g.gctipo_ue_bak, &g.gctipo_pliego};
  g.forEachVarmain([&](auto& global) {
    for (const void* k : keep)
      if (k == &global) return;
    global.release();
  });
}

namespace {

void appendJsonString(std::string& out, std::string_view s) { out += platform::jsonQuoted(s); }

template <class T>
void appendJsonValue(std::string& out, const T& v) {
  // The branch is chosen at compile time because toString() and formatDate() do not fit every type
  // of global.
  if constexpr (std::is_same_v<T, std::string>) {
    appendJsonString(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, Number>) {
    out += v.toString();
  } else {
    // A date-time becomes text such as "20/06/2007 18:00:00"; the empty one becomes "".
    appendJsonString(out, v.empty() ? std::string() : formatDate(v) + " " + formatTime24(v));
  }
}

}  // namespace

std::string globalsToJson(Globals& g) {
  std::string out = "{";
  bool first = true;
  g.forEach([&](auto& global) {
    // Skipping comes before the separator is written, so an undeclared global leaves no stray
    // comma.
    if (!global.declared()) return;
    out += first ? "\n  " : ",\n  ";
    first = false;
    appendJsonString(out, global.name());
    out += ": ";
    if (global.isSet())
      appendJsonValue(out, global.get());
    else
      out += "null";
  });
  // With nothing declared the result is "{}" on one line.
  out += first ? "}" : "\n}";
  return out;
}

}  // namespace kova
