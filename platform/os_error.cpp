/*
 * Sorts errno values into the IoError kinds callers branch on, and throws them with the system's
 * own reason text.
 */
#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace kova::platform::detail {

IoError::Kind kindOfErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return IoError::Kind::NotFound;
    case EACCES:
    case EPERM:
    case EROFS: return IoError::Kind::AccessDenied;
    case EAGAIN:
    case EBUSY:
    case ETXTBSY: return IoError::Kind::InUse;
    case EEXIST:
    case ENOTEMPTY: return IoError::Kind::Exists;
    case ENOSPC:
    case EDQUOT: return IoError::Kind::NoSpace;
    default: return IoError::Kind::Other;
  }
}

// Taking err as an argument keeps the reported code fixed while the message strings are built.
void throwErrno(const std::string& path, const std::string& what, int err) {
  throw IoError(kindOfErrno(err), path, what + " " + path + ": " + std::strerror(err));
}

}  // namespace kova::platform::detail
