/*
 * Keeps a working folder as plain text and resolves Windows-style paths against it. resolve() is
 * the common step: change() tests its result before taking it over, and list() uses it for the
 * folder part of a pattern.
 */
#include "platform/workfolder.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "platform/os_error.h"
#include "platform/paths.h"

namespace kova::platform {

namespace {

std::string envOr(const char* name, const std::string& fallback) {
  // A variable that is set but empty counts as missing, so /tmp is used only when both
  // XDG_DATA_HOME and HOME give nothing.
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

}  // namespace

PathSettings PathSettings::defaults() {
  PathSettings s;
  std::string home = envOr("HOME", "");
  std::string data = envOr("XDG_DATA_HOME", home.empty() ? std::string("/tmp") : home + "/.local/share");
  s.systemDirectory = data + "/kova/system";
  return s;
}

WorkingFolder::WorkingFolder(std::string folder, PathSettings settings)
    : folder_(std::move(folder)), settings_(std::move(settings)) {}

WorkingFolder WorkingFolder::ofProcess(PathSettings settings) {
  std::string buf(4096, '\0');
  if (::getcwd(buf.data(), buf.size()) == nullptr) detail::throwErrno(".", "cannot read the current folder", errno);
  // getcwd fills the front of the buffer; without this cut the folder would keep the zero bytes
  // behind the path.
  buf.resize(buf.find('\0'));
  return WorkingFolder(std::move(buf), std::move(settings));
}

std::string WorkingFolder::resolve(std::string_view winpath) const {
  return resolvePath(folder_, winpath, settings_.driveRoot);
}

void WorkingFolder::change(std::string_view winpath) {
  std::string target = resolve(winpath);
  if (!isFolder(target))
    throw IoError(IoError::Kind::NotFound, target,
                  "cannot make " + std::string(winpath) + " the working folder: " + target + " is not a folder");
  folder_ = std::move(target);
}

std::vector<DirEntry> WorkingFolder::list(std::string_view winpattern, const ListOptions& options) const {
  // The last name is split off first because its wildcards are meant for listFolder, not for
  // resolve().
  std::string pattern = winpath::fileName(winpattern);
  std::string folder = resolve(winpath::parent(winpattern));
  return listFolder(folder, pattern, options);
}

}  // namespace kova::platform
