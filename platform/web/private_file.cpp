/*
 * Writes the new bytes to a temporary file in the target's own folder and renames it into place
 * only once they are synced, so a reader sees the old file or the new one, whole. A failure up to
 * the rename throws and leaves the target as it was.
 */
#include "platform/web/private_file.h"

#include <fcntl.h>
#include <unistd.h>


#include <cerrno>
#include <cstring>
#include <random>

#include "platform/file.h"

namespace kova::platform::voucher {

namespace {
[[noreturn]] void fail(const std::string& path, const char* what, int err) {
  throw IoError(err == ENOENT ? IoError::Kind::NotFound : err == EACCES ? IoError::Kind::AccessDenied : IoError::Kind::Other,
                path, std::string(what) + " " + path + ": " + std::strerror(err));
}
}  // namespace

void writeFileAtomic(const std::string& native_path, std::string_view bytes, bool owner_only) {
  std::random_device rd;
  const std::string tmp = native_path + "." + std::to_string(::getpid()) + "." + std::to_string(rd()) + ".tmp~";
  // The mode is given at creation, not afterwards, so private bytes are at no moment readable by
  // others. O_EXCL refuses a name that already exists.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, owner_only ? 0600 : 0644);
  if (fd < 0) fail(tmp, "cannot create", errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close and unlink may change errno.
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      fail(tmp, "cannot write", err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    fail(tmp, "cannot write", err);
  }
  if (::rename(tmp.c_str(), native_path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    fail(native_path, "cannot rename", err);
  }
  syncParentDir(native_path);
}

}  // namespace kova::platform::voucher
