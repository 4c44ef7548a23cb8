#include "platform/fs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/fault_point.h"
#include "platform/os_error.h"
#include "platform/paths.h"

namespace kova::platform {

using detail::FaultOp;
using detail::faultPoint;
using detail::throwErrno;

namespace {

constexpr const char* kDosAttribName = "user.DOSATTRIB";

std::string nativeJoin(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string trimTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string_view lastNativeName(std::string_view path) {
  auto pos = path.find_last_of('/');
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

// The lexical parent of a native path; falls back to appending ".." where
// the last name cannot be dropped.
std::string stepUp(const std::string& cur) {
  if (cur == "/") return cur;
  auto pos = cur.find_last_of('/');
  std::string_view last = lastNativeName(cur);
  if (last.empty() || last == "." || last == "..") return nativeJoin(cur, "..");
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return cur.substr(0, pos);
}

bool pathExists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// The name in `dir` equal to `name` up to case; the byte-smallest when several are.
std::optional<std::string> findNoCase(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> best;
  while (dirent* e = ::readdir(d)) {
    std::string_view candidate = e->d_name;
    if (winpath::equalNoCase(candidate, name) && (!best || candidate < *best)) best = std::string(candidate);
  }
  ::closedir(d);
  return best;
}

DateTime localTime(const struct timespec& ts) {
  std::tm tm{};
  ::localtime_r(&ts.tv_sec, &tm);
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// `get(buffer, size)` is getxattr or fgetxattr bound to one file and name;
// the value may grow between asking its size and reading it.
template <class Get>
std::optional<std::string> readXattrWith(Get get) {
  std::string buf(128, '\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    ssize_t n = get(buf.data(), buf.size());
    if (n >= 0) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (errno != ERANGE) return std::nullopt;
    ssize_t need = get(nullptr, 0);
    if (need < 0) return std::nullopt;
    buf.assign(static_cast<std::size_t>(need) + 1, '\0');
  }
  return std::nullopt;
}

std::optional<std::string> readXattr(const std::string& path, const char* name) {
  return readXattrWith([&](void* buf, std::size_t n) { return ::getxattr(path.c_str(), name, buf, n); });
}

std::optional<std::string> readXattrFd(int fd, const char* name) {
  return readXattrWith([&](void* buf, std::size_t n) { return ::fgetxattr(fd, name, buf, n); });
}

std::optional<std::uint32_t> readDosBits(const std::string& path) {
  auto blob = readXattr(path, kDosAttribName);
  if (!blob) return std::nullopt;
  return parseDosAttrib(*blob);
}

FileAttributes attributesOf(const std::string& path, const struct stat& st) {
  FileAttributes a;
  if (auto bits = readDosBits(path)) a = FileAttributes::fromBits(*bits);
  a.directory = S_ISDIR(st.st_mode);
  std::string_view name = lastNativeName(path);
  if (!name.empty() && name[0] == '.') a.hidden = true;
  if ((st.st_mode & S_IWUSR) == 0) a.readOnly = true;
  return a;
}

DirEntry entryOf(const std::string& path, std::string_view name, const struct stat& st) {
  DirEntry e;
  e.name = std::string(name);
  e.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
  e.modified = localTime(st.st_mtim);
  e.attributes = attributesOf(path, st);
  return e;
}

void changeMode(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) throwErrno(path, "cannot change permissions of", errno);
}

// Gives the owner the rights that removing needs: write on a file or link-free
// entry, and read, write and search on a folder.
void clearReadOnlyForRemoval(const std::string& path, const struct stat& st) {
  mode_t mode = st.st_mode & 07777;
  mode_t want = S_ISDIR(st.st_mode) ? (mode | S_IRWXU) : (mode | S_IWUSR);
  if (want != mode) changeMode(path, want);
}

// Closes a descriptor on every way out of a copy.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { ::close(fd_); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

int openForCopy(const std::string& path, int flags, mode_t mode = 0) {
  if (flags & O_CREAT)
    if (int err = faultPoint(FaultOp::Create, -1, path)) throwErrno(path, "cannot open", err);
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) throwErrno(path, "cannot open", errno);
  return fd;
}

// A full disk or quota is the target's fault; anything else names the source.
[[noreturn]] void failCopy(const std::string& from, const std::string& to, int err) {
  bool target = err == ENOSPC || err == EDQUOT || err == EFBIG;
  throwErrno(target ? to : from, "cannot copy " + from + " to", err);
}

// Through this process, for file systems the kernel cannot copy between.
void copyByReadWrite(int in, int out, off_t at, const std::string& from, const std::string& to) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::pread(in, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throwErrno(from, "cannot read", errno);
    if (n == 0) return;
    if (int err = faultPoint(FaultOp::Write, out, to, static_cast<std::uint64_t>(at), static_cast<std::uint64_t>(n)))
      failCopy(from, to, err);
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::pwrite(out, buf.data() + done, static_cast<std::size_t>(n - done), at + done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) failCopy(from, to, errno);
      done += w;
    }
    at += n;
  }
}

// The kernel moves the bytes (or shares them where the file system can)
// without passing them through this process. Offsets are explicit, so the
// source can be copied again from its start and the fallback carries on
// where this stopped.
void copyBytes(int in, const struct stat& st, int out, const std::string& from, const std::string& to) {
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  off_t in_at = 0, out_at = 0;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (int err = faultPoint(FaultOp::Write, out, to, 0, size)) failCopy(from, to, err);
  for (;;) {
    ssize_t n = ::copy_file_range(in, &in_at, out, &out_at, kChunk, 0);
    if (n > 0) continue;
    if (n == 0) return;
    int err = errno;
    if (err == EINTR) continue;
    if (err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP || err == ENOTSUP ||
        err == EBADF || err == EPERM)
      return copyByReadWrite(in, out, in_at, from, to);
    failCopy(from, to, err);
  }
}

// The temporary is made with the source's permissions plus the owner's
// write: storing the attribute needs it, and a read-only source's mode takes
// it away last. Most copies then need no change of permissions at all, which
// matters where thousands of files are copied.
mode_t createMode(const struct stat& st) { return (st.st_mode & 07777) | S_IWUSR; }

void copyMetadata(int in, int out, const struct stat& st, const std::string& to) {
  if (auto blob = readXattrFd(in, kDosAttribName))
    (void)::fsetxattr(out, kDosAttribName, blob->data(), blob->size(), 0);  // best effort
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out, times) != 0) throwErrno(to, "cannot set the date of", errno);
  struct stat made{};  // the umask or a default ACL may have changed the mode asked for
  mode_t want = st.st_mode & 07777;
  if (::fstat(out, &made) == 0 && (made.st_mode & 07777) == want) return;
  if (::fchmod(out, want) != 0) throwErrno(to, "cannot change permissions of", errno);
}

// Bytes, stored attributes, date and permissions of the open source.
void fillCopy(int in, const struct stat& st, int out, const std::string& from, const std::string& to,
              CopySync sync) {
  copyBytes(in, st, out, from, to);
  copyMetadata(in, out, st, to);
  if (sync != CopySync::EachFile) return;
  if (int err = faultPoint(FaultOp::Sync, out, to)) throwErrno(to, "cannot sync", err);
  if (::fsync(out) != 0) throwErrno(to, "cannot sync", errno);
}

// 0, or the reason an unnamed file could not take the name.
int linkUnnamed(int fd, const std::string& name) {
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  // Without the capability AT_EMPTY_PATH asks for, /proc names the open file.
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// The copy is made as an unnamed file in the target's folder and gets a name
// only when complete: the target's own when it is free, else the temporary
// sibling's, which is then renamed over the target. Naming a free target at
// once saves a rename per file, which costs as much as copying a small file.
// Returns false, having left no trace, where the file system cannot make or
// name unnamed files.
bool copyThroughUnnamed(int in, const struct stat& st, const std::string& from, const std::string& to,
                        CopySync sync) {
  if (int err = faultPoint(FaultOp::Create, -1, to)) throwErrno(to, "cannot open", err);
  int fd = ::open(stepUp(to).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode(st));
  if (fd < 0) return false;
  FdCloser out(fd);
  fillCopy(in, st, fd, from, to, sync);
  // An injected failure is a failure of the copy, not a cue to copy another way.
  if (int err = faultPoint(FaultOp::Rename, fd, to)) throwErrno(to, "cannot name", err);
  int err = linkUnnamed(fd, to);
  if (err != EEXIST) return err == 0;
  std::string tmp = to + ".copy~";
  ::unlink(tmp.c_str());  // left by an interrupted copy
  if (linkUnnamed(fd, tmp) != 0) return false;
  try {
    renameReplace(tmp, to);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  return true;
}

void copyThroughNamed(int in, const struct stat& st, const std::string& from, const std::string& to,
                      CopySync sync) {
  std::string tmp = to + ".copy~";
  try {
    FdCloser out(openForCopy(tmp, O_WRONLY | O_CREAT | O_TRUNC, createMode(st)));
    fillCopy(in, st, out.fd(), from, to, sync);
    renameReplace(tmp, to);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
}

[[noreturn]] void failRename(const std::string& from, const std::string& to, int err) {
  const std::string& path = err == EEXIST ? to : from;
  throw IoError(detail::kindOfErrno(err), path,
                "cannot rename " + from + " to " + to + ": " + std::strerror(err));
}

}  // namespace

std::string resolvePath(const std::string& base, std::string_view winpath, const std::string& drive_root) {
  std::string cur;
  if (winpath::hasDrive(winpath)) cur = drive_root;
  else if (!winpath.empty() && winpath::isSeparator(winpath[0])) cur = "/";
  else cur = base;
  cur = trimTrailingSlash(cur.empty() ? std::string(".") : cur);
  // As on a drive, ".." does not climb above the root an absolute path starts at.
  const std::string floor = winpath::isAbsolute(winpath) ? cur : std::string();
  bool on_disk = true;  // whether `cur` exists, so the next name is worth looking up
  for (const std::string& name : winpath::components(winpath)) {
    if (name == "..") {
      if (cur != floor) cur = stepUp(cur);
      on_disk = pathExists(cur);
      continue;
    }
    std::string next = nativeJoin(cur, name);
    if (on_disk && !pathExists(next)) {
      if (auto found = findNoCase(cur, name)) next = nativeJoin(cur, *found);
      else on_disk = false;
    }
    cur = std::move(next);
  }
  return cur;
}

std::vector<DirEntry> listFolder(const std::string& folder, std::string_view pattern, const ListOptions& options) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) throwErrno(folder, "cannot list folder", errno);
  std::vector<DirEntry> out;
  int dfd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || !winpath::matchWildcard(pattern, name)) continue;
    // The entry's own kind, where the folder tells it, spares the details of
    // what is not wanted (a link or an unknown kind is looked up, followed).
    if ((e->d_type == DT_DIR && !options.folders) || (e->d_type == DT_REG && !options.files)) continue;
    struct stat st{};
    if (::fstatat(dfd, e->d_name, &st, 0) != 0) continue;
    bool dir = S_ISDIR(st.st_mode);
    if (dir ? !options.folders : !options.files) continue;
    out.push_back(entryOf(nativeJoin(folder, name), name, st));
  }
  ::closedir(d);
  if (options.sorted)
    std::stable_sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) {
      int c = winpath::compareNoCase(a.name, b.name);
      return c != 0 ? c < 0 : a.name < b.name;
    });
  return out;
}

std::optional<DirEntry> statEntry(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  std::string trimmed = trimTrailingSlash(path);
  return entryOf(trimmed, lastNativeName(trimmed), st);
}

bool isFolder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string childPath(const std::string& folder, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    throw IoError(IoError::Kind::Other, folder,
                  "cannot name \"" + std::string(name) + "\" inside " + folder + ": not a plain name");
  return nativeJoin(folder, name);
}

void copyFile(const std::string& from, const std::string& to, CopySync sync) {
  FdCloser in(openForCopy(from, O_RDONLY));
  struct stat st{};
  if (::fstat(in.fd(), &st) != 0) throwErrno(from, "cannot read details of", errno);
  if (S_ISDIR(st.st_mode))
    throw IoError(IoError::Kind::Other, from, "cannot copy " + from + ": it is a folder");
  if (!copyThroughUnnamed(in.fd(), st, from, to, sync)) copyThroughNamed(in.fd(), st, from, to, sync);
}

void copyNewFile(const std::string& from, const std::string& to) {
  FdCloser in(openForCopy(from, O_RDONLY));
  struct stat st{};
  if (::fstat(in.fd(), &st) != 0) throwErrno(from, "cannot read details of", errno);
  if (S_ISDIR(st.st_mode))
    throw IoError(IoError::Kind::Other, from, "cannot copy " + from + ": it is a folder");
  FdCloser out(openForCopy(to, O_WRONLY | O_CREAT | O_EXCL, createMode(st)));
  try {
    fillCopy(in.fd(), st, out.fd(), from, to, CopySync::Deferred);
  } catch (...) {
    ::unlink(to.c_str());
    throw;
  }
}

void syncFolder(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throwErrno(path, "cannot open", errno);
  FdCloser dir(fd);
  if (int err = faultPoint(FaultOp::Sync, fd, path)) throwErrno(path, "cannot write to disk the names in", err);
  if (::fsync(fd) != 0) throwErrno(path, "cannot write to disk the names in", errno);
}

void syncVolume(const std::string& path) {
  if (int err = faultPoint(FaultOp::SyncAll, -1, path)) throwErrno(path, "cannot write to disk the volume of", err);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throwErrno(path, "cannot open", errno);
  int rc = ::syncfs(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) throwErrno(path, "cannot write to disk the volume of", err);
}

void renamePath(const std::string& from, const std::string& to, bool replace) {
  if (int err = faultPoint(FaultOp::Rename, -1, from)) failRename(from, to, err);
  if (replace) {
    if (::rename(from.c_str(), to.c_str()) != 0) failRename(from, to, errno);
    return;
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) failRename(from, to, err);
  // The file system cannot refuse to replace by itself; check first.
  if (pathExists(to)) failRename(from, to, EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) failRename(from, to, errno);
}

void makeRunnable(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) throwErrno(path, "cannot read attributes of", errno);
  if ((st.st_mode & S_IXUSR) != 0) return;
  if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0) throwErrno(path, "cannot make runnable", errno);
}

bool setAttributes(const std::string& path, const FileAttributes& attributes) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) throwErrno(path, "cannot read attributes of", errno);
  mode_t mode = st.st_mode & 07777;
  mode_t want = attributes.readOnly ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  // Writing the extended attribute needs write permission: grant it first, take it last.
  if (!attributes.readOnly && want != mode) changeMode(path, want);

  constexpr std::uint32_t kOurs =
      dosbits::ReadOnly | dosbits::Hidden | dosbits::System | dosbits::Archive | dosbits::Directory;
  FileAttributes wanted = attributes;
  wanted.directory = S_ISDIR(st.st_mode);
  std::uint32_t bits = (readDosBits(path).value_or(0) & ~kOurs) | wanted.toBits();
  std::string text = formatDosAttrib(bits);
  bool stored = ::setxattr(path.c_str(), kDosAttribName, text.data(), text.size(), 0) == 0;
  int err = errno;

  if (attributes.readOnly && want != mode) changeMode(path, want);
  if (!stored && err != ENOTSUP && err != EOPNOTSUPP) throwErrno(path, "cannot set attributes of", err);
  return stored;
}

void makeFolders(const std::string& path) {
  std::string cur = path.empty() || path[0] != '/' ? std::string() : std::string("/");
  for (std::size_t i = 0, j; i < path.size(); i = j + 1) {
    j = std::min(path.find('/', i), path.size());
    std::string_view name = std::string_view(path).substr(i, j - i);
    if (name.empty()) continue;
    cur = cur.empty() ? std::string(name) : nativeJoin(cur, name);
    if (kova_fault_point && !isFolder(cur))
      if (int err = faultPoint(FaultOp::Create, -1, cur)) throwErrno(cur, "cannot create folder", err);
    if (::mkdir(cur.c_str(), 0777) == 0) continue;
    int err = errno;
    if (err == EEXIST && isFolder(cur)) continue;
    if (err == EEXIST)
      throw IoError(IoError::Kind::Exists, cur, "cannot create folder " + cur + ": a file of that name exists");
    throwErrno(cur, "cannot create folder", err);
  }
}

void removeTree(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throwErrno(path, "cannot remove", errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (!S_ISLNK(st.st_mode)) clearReadOnlyForRemoval(path, st);
    if (::unlink(path.c_str()) != 0) throwErrno(path, "cannot remove", errno);
    return;
  }
  clearReadOnlyForRemoval(path, st);
  std::vector<std::string> names;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) throwErrno(path, "cannot list folder", errno);
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  for (const std::string& name : names) removeTree(nativeJoin(path, name));
  if (::rmdir(path.c_str()) != 0) throwErrno(path, "cannot remove folder", errno);
}

namespace {

std::string nearestExisting(const std::string& path) {
  std::string cur = trimTrailingSlash(path.empty() ? std::string(".") : path);
  while (!pathExists(cur) && cur != "/" && cur != ".") cur = stepUp(cur);
  return cur;
}

struct statvfs volumeOf(const std::string& path) {
  std::string cur = nearestExisting(path);
  struct statvfs vfs{};
  if (::statvfs(cur.c_str(), &vfs) != 0) throwErrno(cur, "cannot read free space of", errno);
  return vfs;
}

std::optional<std::string> realPath(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (r == nullptr) return std::nullopt;
  std::string out = r;
  ::free(r);
  return out;
}

bool isWithin(const std::string& real, const std::string& real_root) {
  if (real == real_root || real_root == "/") return true;
  return real.size() > real_root.size() && real.compare(0, real_root.size(), real_root) == 0 &&
         real[real_root.size()] == '/';
}

}  // namespace

LinkedFolderError::LinkedFolderError(std::string link, std::string target, std::string root)
    : IoError(Kind::Other, link,
              "the folder " + link + (link == target ? std::string(" lies") : " is a link to " + target + ",") +
                  " outside " + root + ": nothing is deleted or overwritten through it"),
      target_(std::move(target)),
      root_(std::move(root)) {}

void refuseLinkOut(const std::string& root, const std::string& path) {
  auto real_root = realPath(root);
  if (!real_root) return;  // nothing exists below a root that does not exist
  const std::string base = trimTrailingSlash(root);
  const std::string p = trimTrailingSlash(path);
  const bool below = p.size() > base.size() && p.compare(0, base.size(), base) == 0 &&
                     (p[base.size()] == '/' || base == "/");
  if (!below) {
    std::string near = nearestExisting(p);
    auto real = realPath(near);
    if (real && !isWithin(*real, *real_root)) throw LinkedFolderError(near, *real, base);
    return;
  }
  std::size_t at = base == "/" ? 1 : base.size() + 1;
  while (at <= p.size()) {
    std::size_t end = std::min(p.find('/', at), p.size());
    std::string step = p.substr(0, end);
    struct stat st{};
    if (::lstat(step.c_str(), &st) != 0) return;  // not made yet: nothing to follow
    if (S_ISLNK(st.st_mode)) {
      auto real = realPath(step);
      if (!real) return;  // a dangling link is no folder to write through
      if (!isWithin(*real, *real_root)) throw LinkedFolderError(step, *real, base);
    }
    at = end + 1;
  }
}

std::string canonicalPath(const std::string& path) { return realPath(path).value_or(path); }

std::string runningProgramFile() { return canonicalPath("/proc/self/exe"); }

std::uint64_t freeSpace(const std::string& path) {
  struct statvfs vfs = volumeOf(path);
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

std::uint64_t blockSize(const std::string& path) {
  struct statvfs vfs = volumeOf(path);
  std::uint64_t b = vfs.f_bsize ? vfs.f_bsize : vfs.f_frsize;
  return b ? b : 1;
}

}  // namespace kova::platform
