// The class routines that move files and guard disk space.
//
// copyfile moves a file: when the source exists, the target is replaced by
// a copy of it and the source is deleted; a missing source changes nothing.
// The copy lands whole or not at all (the platform copies through a
// temporary file), and the source is deleted only after the copy is in
// place. Failures throw the platform's IoError.
//
// checkspace ends the program when the working folder's volume has less than
// 10485760 bytes free: it shows "Espacio Insuficiente" and throws
// ProgramEnd. Exactly 10485760 bytes is enough.
#pragma once

#include <cstdint>
#include <string>

namespace kova {

class Session;

inline constexpr std::uint64_t kMinimumFreeSpace = 10485760;

// Paths are Windows-spelled, resolved against the session's working folder.
void copyfile(Session& session, const std::string& source, const std::string& target);

void checkspace(Session& session);
// The decision for a given amount of free space (what checkspace measures).
void checkspace(Session& session, std::uint64_t free_bytes);

}  // namespace kova
