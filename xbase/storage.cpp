#include "xbase/storage.h"

#include "platform/fs.h"

#include <algorithm>
#include <cstring>

#include "xbase/error.h"

namespace kova::xbase {

namespace {
template <typename F>
auto wrapIo(const std::string& name, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const platform::IoError& e) {
    ErrorCode code = ErrorCode::Io;
    if (e.kind() == platform::IoError::Kind::AccessDenied) code = ErrorCode::AccessDenied;
    if (e.kind() == platform::IoError::Kind::InUse) code = ErrorCode::FileInUse;
    if (e.kind() == platform::IoError::Kind::NotFound) code = ErrorCode::FileNotFound;
    throw XbaseError(code, name, e.what());
  }
}
}  // namespace

void Storage::readExact(std::uint64_t offset, void* buf, std::size_t n) const {
  if (readAt(offset, buf, n) != n)
    throw XbaseError(ErrorCode::Corrupt, name(),
                     "file ends before byte " + std::to_string(offset + n));
}

FileStorage::FileStorage(platform::File file) : file_(std::move(file)) {}

std::unique_ptr<FileStorage> FileStorage::open(const std::string& path, platform::OpenMode mode) {
  return wrapIo(path, [&] { return std::make_unique<FileStorage>(platform::File::open(path, mode)); });
}

std::size_t FileStorage::readAt(std::uint64_t offset, void* buf, std::size_t n) const {
  if (offset < view_.size() && n <= view_.size() - offset) {
    std::memcpy(buf, view_.data() + offset, n);
    return n;
  }
  return readPastView(offset, buf, n);
}

std::size_t FileStorage::readPastView(std::uint64_t offset, void* buf, std::size_t n) const {
  return wrapIo(file_.path(), [&]() -> std::size_t {
    if (n == 0) return 0;
    if (!unmappable_) {
      // The file may have grown (appends here or elsewhere) or, cut by
      // another process, shrunk: the view follows its size either way, so it
      // never covers bytes the file no longer has.
      const std::uint64_t size = file_.size();
      try {
        view_.resize(file_, size);
      } catch (const platform::IoError&) {
        unmappable_ = true;  // some files cannot be mapped; they are read as before
      }
      if (!unmappable_) {
        if (offset >= size) return 0;
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - offset));
        std::memcpy(buf, view_.data() + offset, k);
        return k;
      }
    }
    return file_.readAt(offset, buf, n);
  });
}
void FileStorage::writeAt(std::uint64_t offset, const void* buf, std::size_t n) {
  wrapIo(file_.path(), [&] { file_.writeAt(offset, buf, n); });
}
std::uint64_t FileStorage::size() const {
  return wrapIo(file_.path(), [&] { return file_.size(); });
}
void FileStorage::truncate(std::uint64_t new_size) {
  // Unmapped before the file is cut, so no moment has the view past its end.
  if (new_size < view_.size()) view_.reset();
  wrapIo(file_.path(), [&] { file_.truncate(new_size); });
}
void FileStorage::sync() {
  wrapIo(file_.path(), [&] { file_.sync(); });
}

std::size_t MemoryStorage::readAt(std::uint64_t offset, void* buf, std::size_t n) const {
  if (offset >= bytes_.size()) return 0;
  std::size_t k = std::min<std::uint64_t>(n, bytes_.size() - offset);
  std::memcpy(buf, bytes_.data() + offset, k);
  return k;
}

void MemoryStorage::writeAt(std::uint64_t offset, const void* buf, std::size_t n) {
  if (n == 0) {
    if (offset > bytes_.size()) bytes_.resize(offset);
    return;
  }
  const auto* p = static_cast<const std::uint8_t*>(buf);
  if (offset > bytes_.size()) bytes_.resize(offset);
  // The part past the end is added, not zeroed first and then overwritten:
  // appends are most of what a cursor in memory gets.
  const std::size_t inside = static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes_.size() - offset));
  if (inside) std::memcpy(bytes_.data() + offset, p, inside);
  if (inside < n) bytes_.insert(bytes_.end(), p + inside, p + n);
}

SpillStorage::SpillStorage(std::string name, std::uint64_t limit, std::string folder)
    : name_(std::move(name)), limit_(limit), folder_(std::move(folder)), memory_(name_) {}

SpillStorage::~SpillStorage() {
  file_.reset();
  try {
    if (!path_.empty()) platform::removeFile(path_);
    if (ownFolder_) platform::removeTree(folder_);
  } catch (const platform::IoError&) {
    // Nothing to report from a destructor; the folder is a temporary one.
  }
}

void SpillStorage::spillIfNeeded(std::uint64_t upTo) {
  if (file_ || upTo <= limit_) return;
  wrapIo(name_, [&] {
    if (folder_.empty()) {
      folder_ = platform::makeTempDir("kova-cursor-");
      ownFolder_ = true;
    }
    // A name of our own inside the folder: the address makes it unique among live cursors.
    path_ = folder_ + "/spill-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".tmp";
    file_ = std::make_unique<FileStorage>(platform::File::open(path_, platform::OpenMode::Create));
  });
  const auto& bytes = memory_.bytes();
  if (!bytes.empty()) file_->writeAt(0, bytes.data(), bytes.size());
  memory_.truncate(0);
}

std::size_t SpillStorage::readAt(std::uint64_t offset, void* buf, std::size_t n) const {
  return file_ ? file_->readAt(offset, buf, n) : memory_.readAt(offset, buf, n);
}

void SpillStorage::writeAt(std::uint64_t offset, const void* buf, std::size_t n) {
  spillIfNeeded(offset + n);
  if (file_)
    file_->writeAt(offset, buf, n);
  else
    memory_.writeAt(offset, buf, n);
}

std::uint64_t SpillStorage::size() const { return file_ ? file_->size() : memory_.size(); }

void SpillStorage::truncate(std::uint64_t new_size) {
  spillIfNeeded(new_size);
  if (file_)
    file_->truncate(new_size);
  else
    memory_.truncate(new_size);
}

}  // namespace kova::xbase
