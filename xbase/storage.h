// Storage: the byte container under a table, memo or index file. The engine
// reads and writes only through this interface, so that the same table code
// serves files on disk, in-memory cursors, and the transaction journal (which
// wraps a Storage to keep before-images of every range it overwrites).
//
// FileStorage owns its platform::File and reads through a mapping of it
// (writes by any process show through at once); MemoryStorage owns its bytes;
// SpillStorage starts in memory and moves to a temporary file past a size
// limit. I/O failures surface as XbaseError(ErrorCode::Io) naming the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

namespace kova::xbase {

class Storage {
 public:
  virtual ~Storage() = default;
  // Up to n bytes at offset; returns the count read (short at the end).
  virtual std::size_t readAt(std::uint64_t offset, void* buf, std::size_t n) const = 0;
  virtual void writeAt(std::uint64_t offset, const void* buf, std::size_t n) = 0;
  virtual std::uint64_t size() const = 0;
  virtual void truncate(std::uint64_t new_size) = 0;
  virtual void sync() = 0;
  // The name used in error messages (the path for files).
  virtual const std::string& name() const = 0;
  // The underlying file when there is one (for byte-range locks), else nullptr.
  virtual platform::File* file() { return nullptr; }
  // True while writes are held for a transaction (a journal's overlay), so
  // that replacing the file by another one would escape the transaction.
  virtual bool inTransaction() const { return false; }

  // Exactly n bytes, or XbaseError(Corrupt) saying the file ends early.
  void readExact(std::uint64_t offset, void* buf, std::size_t n) const;
};

class FileStorage final : public Storage {
 public:
  explicit FileStorage(platform::File file);
  // Opens a file; failures are XbaseError (FileNotFound, AccessDenied, FileInUse, Io).
  static std::unique_ptr<FileStorage> open(const std::string& path, platform::OpenMode mode);
  std::size_t readAt(std::uint64_t offset, void* buf, std::size_t n) const override;
  void writeAt(std::uint64_t offset, const void* buf, std::size_t n) override;
  std::uint64_t size() const override;
  void truncate(std::uint64_t new_size) override;
  void sync() override;
  const std::string& name() const override { return file_.path(); }
  platform::File* file() override { return &file_; }

 private:
  std::size_t readPastView(std::uint64_t offset, void* buf, std::size_t n) const;
  platform::File file_;
  // Reads are served from a mapping of the file, made at the first read so
  // that a storage only written never maps. It covers the file as it was at
  // the last look at its size and grows when a read goes further.
  mutable platform::FileView view_;
  mutable bool unmappable_ = false;
};

class MemoryStorage final : public Storage {
 public:
  explicit MemoryStorage(std::string name = "(memory)") : name_(std::move(name)) {}
  std::size_t readAt(std::uint64_t offset, void* buf, std::size_t n) const override;
  void writeAt(std::uint64_t offset, const void* buf, std::size_t n) override;
  std::uint64_t size() const override { return bytes_.size(); }
  void truncate(std::uint64_t new_size) override { bytes_.resize(new_size); }
  void sync() override {}
  const std::string& name() const override { return name_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::string name_;
  std::vector<std::uint8_t> bytes_;
};

// Starts in memory; past `limit` bytes the contents move to a file in
// `folder` (a fresh temporary folder when empty) and stay there. The file is
// removed when the storage is destroyed.
class SpillStorage final : public Storage {
 public:
  SpillStorage(std::string name, std::uint64_t limit, std::string folder = "");
  ~SpillStorage() override;
  SpillStorage(const SpillStorage&) = delete;
  SpillStorage& operator=(const SpillStorage&) = delete;
  std::size_t readAt(std::uint64_t offset, void* buf, std::size_t n) const override;
  void writeAt(std::uint64_t offset, const void* buf, std::size_t n) override;
  std::uint64_t size() const override;
  void truncate(std::uint64_t new_size) override;
  void sync() override {}
  const std::string& name() const override { return name_; }
  bool spilled() const { return file_ != nullptr; }
  const std::string& spillFile() const { return path_; }  // empty before the spill

 private:
  void spillIfNeeded(std::uint64_t upTo);
  std::string name_;
  std::uint64_t limit_;
  std::string folder_, path_;
  bool ownFolder_ = false;  // made here, for want of one given, and so removed here
  MemoryStorage memory_;
  std::unique_ptr<FileStorage> file_;
};

}  // namespace kova::xbase
