// kovarutina: the class of the system's maintenance routines, as a thin
// facade over the session. It holds nothing but the session it works in;
// each method delegates to the piece that implements it (globals, table
// access, file routines, the error guard), so the public names stay the
// system's own. Later pieces (schema upgrade, regeneration, upkeep tasks)
// add their methods here the same way.
#pragma once

#include <string>
#include <string_view>

#include "kova/runtime/error_guard.h"
#include "kova/runtime/session.h"

namespace kova {

class kovarutina {
 public:
  explicit kovarutina(Session& session) : s_(session) {}

  Session& session() { return s_; }

  void varmain();
  void releasevarmain();
  bool opentable(const std::string& table, const std::string& alias = {}, const std::string& tag = {},
                 const std::string& again = {}, const std::string& open_mode = "EXCLUSIVE",
                 int buffering = 1);
  void opendbc(std::string_view mode);
  void closetable();
  void copyfile(const std::string& source, const std::string& target);
  void checkspace();
  // The class error handler for an error reported by number: shows the
  // report, returns on OK, ends the program (ProgramEnd) on Cancel.
  void Error(int number, const std::string& routine, int line, const std::string& message = {});

  // A guard for the steps of one of this class's routines.
  ErrorGuard guard(std::string routine) { return ErrorGuard(s_, std::move(routine)); }

 private:
  Session& s_;
};

}  // namespace kova
