// MemoFile: the blocks that hold a table's memo, general and blob values.
//
// Two layouts: the platform's FPT (big-endian header with next-free block
// and block size; each memo is an 8-byte block header, type and length, then
// the bytes) and dBase III's DBT (512-byte blocks, next-free little-endian,
// text ended by 0x1A; dBase IV style blocks with FF FF 08 00 are read too).
//
// Replacing a memo reuses its blocks when the new bytes fit in them, else the
// new bytes go at next-free and the old blocks are left as garbage (pack
// compacts them). The header's next-free is written with every append.
// Reads check block numbers and lengths against the file: a pointer past the
// end is XbaseError(MemoInvalid) naming the memo file and the block.
// Appends trust next-free only when it lies past the header (and, as the
// table checks, past every block its memo pointers use): a next-free inside
// them would overwrite what they hold, so such a file is damaged and no byte
// is written to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "xbase/storage.h"

namespace kova::xbase {

class MemoFile {
 public:
  enum class Layout { Fpt, Dbt };
  static constexpr std::uint32_t kDefaultBlockSize = 64;

  // Reads and checks the header of an existing memo file.
  static std::unique_ptr<MemoFile> open(std::unique_ptr<Storage> s, Layout layout);
  // Writes a fresh header (a DBT always has 512-byte blocks).
  static std::unique_ptr<MemoFile> create(std::unique_ptr<Storage> s, Layout layout,
                                          std::uint32_t blockSize = kDefaultBlockSize);

  // The bytes of the memo at `block`; block 0 is the empty memo. `type`
  // receives the FPT block type (1 text, 2 object, 0 picture).
  std::string read(std::uint32_t block, std::uint32_t* type = nullptr) const;
  // Stores `data` and returns its block (0 for empty data). `oldBlock` is
  // the value being replaced (0 for none).
  std::uint32_t write(const std::string& data, std::uint32_t oldBlock, std::uint32_t type = 1);

  Layout layout() const { return layout_; }
  std::uint32_t blockSize() const { return blockSize_; }
  std::uint32_t nextFree() const { return nextFree_; }
  // The first block after the header.
  std::uint32_t firstDataBlock() const;
  // The first block past the memo stored at `block` (block + 1 when its
  // length cannot be read).
  std::uint32_t endOf(std::uint32_t block) const;
  Storage& storage() { return *storage_; }
  const Storage& storage() const { return *storage_; }
  // Takes the storage back (to replace it after a rewrite).
  std::unique_ptr<Storage> release() { return std::move(storage_); }
  // Re-reads the header (after another process appended).
  void refresh();

 private:
  MemoFile(std::unique_ptr<Storage> s, Layout layout) : storage_(std::move(s)), layout_(layout) {}
  void readHeader();
  void writeNextFree();
  // Blocks a stored memo of `length` bytes occupies.
  std::uint64_t blocksFor(std::uint64_t length) const;
  [[noreturn]] void invalid(const std::string& why) const;

  std::unique_ptr<Storage> storage_;
  Layout layout_;
  std::uint32_t blockSize_ = kDefaultBlockSize;
  std::uint32_t nextFree_ = 0;
};

}  // namespace kova::xbase
