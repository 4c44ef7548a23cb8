/*
 * Forwards calls to the free functions of the same names, passing the session or its globals,
 * while Error builds a report itself before handing it on.
 */
#include "kova/runtime/kovarutina.h"

#include "kova/runtime/file_routines.h"
#include "kova/runtime/globals.h"
#include "kova/runtime/table_access.h"

namespace kova {

// The kova:: prefix is needed: a bare varmain would find this member first.
void kovarutina::varmain() { kova::varmain(s_); }

void kovarutina::releasevarmain() { kova::releasevarmain(s_.globals); }

bool kovarutina::opentable(const std::string& table, const std::string& alias, const std::string& tag,
                           const std::string& again, const std::string& open_mode, int buffering) {
  return kova::opentable(s_, table, alias, tag, again, open_mode, buffering);
}

void kovarutina::opendbc(std::string_view mode) { kova::opendbc(s_, mode); }

void kovarutina::closetable() { kova::closetable(s_); }

void kovarutina::copyfile(const std::string& source, const std::string& target) {
  kova::copyfile(s_, source, target);
}

void kovarutina::checkspace() { kova::checkspace(s_); }

// Stack level, alias and time are taken from the session at the moment of the call; the level is 0
// when no RoutineScope is alive.
void kovarutina::Error(int number, const std::string& routine, int line, const std::string& message) {
  ErrorReport r;
  r.number = number;
  r.line = line;
  r.message = message;
  r.procedure = routine;
  r.stackLevel = s_.routineDepth();
  r.table = s_.currentAlias();
  r.when = s_.now();
  handleError(s_, r);
}

}  // namespace kova
