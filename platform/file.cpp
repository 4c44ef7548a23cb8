/*
 * Turns Linux's positional reads and writes, byte-range locks and shared mappings into owning
 * objects, and reports failed system calls as IoError through fail(). File::open() hands out a
 * File that owns one descriptor until close(), destruction or a move. Creating, writing, cutting,
 * syncing and renaming ask faultPoint() before the system call, so an injected error leaves the
 * disk as it was and takes the same way out as a real one. writeWholeFileAtomic() joins these
 * parts in a fixed order: write, sync, close, rename, sync the folder.
 */
#include "platform/file.h"

#include "platform/fault_point.h"
#include "platform/os_error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kova::platform {

namespace {

// Being noreturn, it can stand as the last statement of tryLock(), which has no value to return
// there.
[[noreturn]] void fail(const std::string& path, const char* op, int err) {
  detail::throwErrno(path, op, err);
}

// Works on the text alone: "a.db" gives ".", "/a.db" gives "/", "/d/a.db" gives "/d".
std::string parentOf(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

}  // namespace

namespace detail {

int faultPoint(FaultOp op, int fd, const std::string& path, std::uint64_t offset, std::uint64_t length) {
  if (!kova_fault_point) return 0;
  return kova_fault_point(static_cast<int>(op), fd, path.c_str(), offset, length);
}

}  // namespace detail

using detail::FaultOp;
using detail::faultPoint;

IoError::IoError(Kind kind, std::string path, const std::string& what)
    : std::runtime_error(what), kind_(kind), path_(std::move(path)) {}

File File::open(const std::string& native_path, OpenMode mode) {
  // Without O_CLOEXEC a program started from this one would inherit the descriptor, and with it
  // keep the file's locks held after this handle closes.
  int flags = O_CLOEXEC;
  bool writable = true;
  switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; writable = false; break;
    case OpenMode::ReadWrite: flags |= O_RDWR; break;
    case OpenMode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case OpenMode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
  }
  if (mode == OpenMode::Create || mode == OpenMode::CreateNew)
    if (int err = faultPoint(FaultOp::Create, -1, native_path)) fail(native_path, "cannot open", err);
  int fd = ::open(native_path.c_str(), flags, 0666);
  if (fd < 0) fail(native_path, "cannot open", errno);
  struct stat st{};
  // Linux lets a folder be opened for reading, so that case is caught here; the writing modes
  // already fail in ::open.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw IoError(IoError::Kind::Other, native_path, "cannot open " + native_path + ": it is a folder");
  }
  File f;
  f.fd_ = fd;
  f.writable_ = writable;
  f.path_ = native_path;
  return f;
}

File::~File() { close(); }

File::File(File&& other) noexcept
    : fd_(other.fd_), writable_(other.writable_), path_(std::move(other.path_)) {
  // Leaves the source closed, so its destructor cannot close the descriptor this object now owns.
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far goes first, and its locks with it; the self-move test above keeps
    // this from closing the one being moved.
    close();
    fd_ = other.fd_;
    writable_ = other.writable_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

void File::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::size_t File::readAt(std::uint64_t offset, void* buf, std::size_t n) const {
  std::size_t done = 0;
  auto* p = static_cast<char*>(buf);
  // pread may return less than asked, so the loop goes on until n bytes or a return of 0, the end
  // of the file. Asking 10 bytes at offset 95 of a 100-byte file reads 5, then 0, and returns 5.
  while (done < n) {
    ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      fail(path_, "cannot read", errno);
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

void File::readExact(std::uint64_t offset, void* buf, std::size_t n) const {
  if (readAt(offset, buf, n) != n)
    throw IoError(IoError::Kind::Other, path_,
                  path_ + ": file ends before byte " + std::to_string(offset + n));
}

void File::writeAt(std::uint64_t offset, const void* buf, std::size_t n) {
  // Asked once for the whole range and before the first byte changes, since a fault plan may read
  // the old bytes in order to put them back.
  if (int err = faultPoint(FaultOp::Write, fd_, path_, offset, n)) fail(path_, "cannot write", err);
  std::size_t done = 0;
  const auto* p = static_cast<const char*>(buf);
  while (done < n) {
    ssize_t r = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      fail(path_, "cannot write", errno);
    }
    done += static_cast<std::size_t>(r);
  }
}

std::uint64_t File::size() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) fail(path_, "cannot stat", errno);
  return static_cast<std::uint64_t>(st.st_size);
}

void File::truncate(std::uint64_t new_size) {
  if (int err = faultPoint(FaultOp::Truncate, fd_, path_, new_size)) fail(path_, "cannot truncate", err);
  if (::ftruncate(fd_, static_cast<off_t>(new_size)) != 0) fail(path_, "cannot truncate", errno);
}

void File::sync() {
  if (int err = faultPoint(FaultOp::Sync, fd_, path_)) fail(path_, "cannot sync", err);
  // fdatasync also writes the metadata needed to read the bytes back, such as a new size, but may
  // leave out the timestamps.
  if (::fdatasync(fd_) != 0) fail(path_, "cannot sync", errno);
}

// A length of 0 reaches to the end of the file, however far it grows. An exclusive lock needs a
// writable handle; on a read-only one the system refuses and this throws instead of returning
// false. Locking a range this handle already holds converts the lock rather than conflicting.
bool File::tryLock(std::uint64_t offset, std::uint64_t length, bool exclusive) {
  // The zeroed l_pid matters: open-file-description locks are refused when it is not 0.
  struct flock fl{};
  fl.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
  if (errno == EAGAIN || errno == EACCES) return false;
  fail(path_, "cannot lock", errno);
}

void File::unlock(std::uint64_t offset, std::uint64_t length) {
  struct flock fl{};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  if (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) fail(path_, "cannot unlock", errno);
}

FileView::~FileView() { reset(); }

FileView::FileView(FileView&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

FileView& FileView::operator=(FileView&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

void FileView::reset() noexcept {
  if (data_) ::munmap(data_, static_cast<std::size_t>(size_));
  data_ = nullptr;
  size_ = 0;
}

void FileView::resize(const File& file, std::uint64_t length) {
  // Also covers an empty view asked for 0 bytes; the file is not looked at when the length stays
  // the same.
  if (length == size_) return;
  if (length == 0) return reset();
  if (length > std::numeric_limits<std::size_t>::max() || !file.isOpen()) {
    reset();
    throw IoError(IoError::Kind::Other, file.path(), "cannot map " + file.path() + ": too large or not open");
  }
  // mremap extends the mapping already made and takes no descriptor, so `file` counts only for the
  // first mapping. The pages may move: pointers taken from data() before a resize must not be used
  // after it.
  void* p = data_ ? ::mremap(data_, static_cast<std::size_t>(size_), static_cast<std::size_t>(length), MREMAP_MAYMOVE)
                  : ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, file.fd_, 0);
  if (p == MAP_FAILED) {
    // Saved first because the munmap in reset() may change errno. A failed mremap leaves the old
    // mapping in place, which reset() then releases with its old size.
    const int err = errno;
    reset();
    fail(file.path(), "cannot map", err);
  }
  data_ = static_cast<std::uint8_t*>(p);
  size_ = length;
}

// Follows links, so a dangling link counts as missing, while a folder counts as existing.
bool fileExists(const std::string& native_path) {
  struct stat st{};
  return ::stat(native_path.c_str(), &st) == 0;
}

std::vector<std::uint8_t> readWholeFile(const std::string& native_path) {
  File f = File::open(native_path, OpenMode::Read);
  std::vector<std::uint8_t> data(f.size());
  // The size was taken once: a file that shrinks in between makes this throw, and bytes added in
  // between are left out.
  f.readExact(0, data.data(), data.size());
  return data;
}

void writeWholeFileAtomic(const std::string& native_path, const void* data, std::size_t n) {
  // A sibling lies in the same folder, as rename cannot move a file to another file system. A
  // leftover of the same name is truncated by OpenMode::Create.
  std::string tmp = native_path + ".tmp~";
  {
    File f = File::open(tmp, OpenMode::Create);
    f.writeAt(0, data, n);
    // Must come before the rename, or a power cut could leave the target's name on a file whose
    // bytes never reached the disk.
    f.sync();
  }
  renameReplace(tmp, native_path);
  syncParentDir(native_path);
}

void removeFile(const std::string& native_path) {
  if (::unlink(native_path.c_str()) != 0 && errno != ENOENT) fail(native_path, "cannot delete", errno);
}

bool removeEmptyFolder(const std::string& native_path) { return ::rmdir(native_path.c_str()) == 0; }

void renameReplace(const std::string& from, const std::string& to) {
  if (int err = faultPoint(FaultOp::Rename, -1, from)) fail(from, "cannot rename", err);
  if (::rename(from.c_str(), to.c_str()) != 0) fail(from, "cannot rename", errno);
}

void syncParentDir(const std::string& native_path) {
  std::string dir = parentOf(native_path);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failures here are silent: the rename has already taken effect, and only its survival of a
  // power cut is at stake.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string makeTempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
  // mkdtemp replaces the six X in place, so it needs a writable, NUL-terminated copy; with TMPDIR
  // unset or empty, the prefix "t-" gives "/tmp/t-XXXXXX" as the template.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) fail(tmpl, "cannot create temporary folder", errno);
  return std::string(buf.data());
}

}  // namespace kova::platform
