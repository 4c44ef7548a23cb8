// Turning a failed system call into IoError, for the POSIX implementation
// files of this layer (fs, process). Not for use outside platform/.
#pragma once

#include <string>

#include "platform/file.h"

namespace kova::platform::detail {

IoError::Kind kindOfErrno(int err);

// Throws IoError with the message "<what> <path>: <system reason>".
[[noreturn]] void throwErrno(const std::string& path, const std::string& what, int err);

}  // namespace kova::platform::detail
