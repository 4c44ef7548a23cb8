#include "kova/runtime/file_routines.h"

#include "kova/runtime/error_guard.h"
#include "kova/runtime/session.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace kova {

void copyfile(Session& s, const std::string& source, const std::string& target) {
  const std::string from = s.resolve(source);
  if (!platform::fileExists(from)) return;
  const std::string to = s.resolve(target);
  platform::copyFile(from, to);  // replaces the target in one step
  platform::removeFile(from);
}

void checkspace(Session& s) { checkspace(s, platform::freeSpace(s.workingFolder())); }

void checkspace(Session& s, std::uint64_t free_bytes) {
  if (free_bytes >= kMinimumFreeSpace) return;
  s.ui().messageBox("Espacio Insuficiente", "Sistema no se puede ejecutar...",
                    platform::BoxIcon::Question, platform::BoxButtons::Ok);
  // Nothing is open in a transaction worth keeping once the program ends
  // this way; roll back so that no table is left half-changed.
  ProgramEnd end{2, "Espacio Insuficiente"};  // the program cannot run: failed
  try {
    rollbackAll(s);
  } catch (...) {
    end.reason += " (rollback failed)";
  }
  throw end;
}

}  // namespace kova
