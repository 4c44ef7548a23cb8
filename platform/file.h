// A random-access file handle: the only way the layers above read and write
// bytes on disk. Reads and writes are positional (no shared cursor), so one
// handle can serve a table, its memo and its index without seek races.
//
// Byte-range locks are open-file-description locks: they conflict between
// processes and also between two handles of the same file in one process, so
// tests can contend for a lock without forking. A lock belongs to the handle
// and ends when the handle closes.
//
// Every failure throws IoError with the path, the operation and the system's
// reason; "in use" and "access denied" are told apart from the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kova::platform {

class FileView;

class IoError : public std::runtime_error {
 public:
  enum class Kind { NotFound, AccessDenied, InUse, Exists, NoSpace, Other };
  IoError(Kind kind, std::string path, const std::string& what);
  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }

 private:
  Kind kind_;
  std::string path_;
};

enum class OpenMode {
  Read,       // existing file, read only
  ReadWrite,  // existing file, read and write
  Create,     // create or truncate, read and write
  CreateNew,  // create; fails with Kind::Exists when present
};

class File {
 public:
  File() = default;
  static File open(const std::string& native_path, OpenMode mode);
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  bool writable() const { return writable_; }

  // Reads up to n bytes at offset; returns how many were read (short at end of file).
  std::size_t readAt(std::uint64_t offset, void* buf, std::size_t n) const;
  // Reads exactly n bytes or throws IoError naming the file and the offset.
  void readExact(std::uint64_t offset, void* buf, std::size_t n) const;
  void writeAt(std::uint64_t offset, const void* buf, std::size_t n);
  std::uint64_t size() const;
  void truncate(std::uint64_t new_size);
  void sync();
  void close();

  // Non-blocking byte-range lock; false when another holder conflicts.
  bool tryLock(std::uint64_t offset, std::uint64_t length, bool exclusive);
  void unlock(std::uint64_t offset, std::uint64_t length);

 private:
  friend class FileView;
  int fd_ = -1;
  bool writable_ = false;
  std::string path_;
};

// A read-only view of a file's first bytes, mapped from the file. Writes by
// any handle in any process show through it at once, since both go to the
// same page cache. The view never covers more than the file held when it was
// mapped or resized: touching bytes that were since cut off the file ends the
// process (SIGBUS), so its owner resizes it after checking the file's size.
// Used by one thread at a time, like the file it maps.
class FileView {
 public:
  FileView() = default;
  ~FileView();
  FileView(FileView&& other) noexcept;
  FileView& operator=(FileView&& other) noexcept;
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  const std::uint8_t* data() const { return data_; }
  std::uint64_t size() const { return size_; }
  // Maps the first `length` bytes of `file`, the same file at every call
  // while the view is mapped (0 unmaps), keeping the pages
  // already touched where the system can; throws IoError when it cannot map,
  // leaving the view empty.
  void resize(const File& file, std::uint64_t length);
  void reset() noexcept;

 private:
  std::uint8_t* data_ = nullptr;
  std::uint64_t size_ = 0;
};

// Small whole-file helpers built on File.
bool fileExists(const std::string& native_path);
std::vector<std::uint8_t> readWholeFile(const std::string& native_path);
// Writes to a sibling temporary file, syncs it, then renames it over the target,
// so a reader sees the old bytes or the new ones, never a mixture.
void writeWholeFileAtomic(const std::string& native_path, const void* data, std::size_t n);
void removeFile(const std::string& native_path);        // missing file is not an error
// Removes a folder only when it is empty (a link is never followed); false
// when it is not empty, is a link, is missing or cannot be removed.
bool removeEmptyFolder(const std::string& native_path);
void renameReplace(const std::string& from, const std::string& to);
// Syncs the directory that holds a path, so that renames in it are durable.
void syncParentDir(const std::string& native_path);
// Creates a new empty folder under the system's temporary folder.
std::string makeTempDir(const std::string& prefix);

}  // namespace kova::platform
