/*
 * Stores memo values in a file of fixed-size blocks, in the FPT or the DBT layout. A value is
 * known by the number of its first block, with 0 for an empty one; write() returns that number and
 * the caller must keep it, as it may differ from the old one. New values go to nextFree_, a cached
 * copy of the header's first four bytes that is written back after each append, while a value that
 * fits goes over its old blocks. refresh() rereads the cached header values.
 */
#include "xbase/fpt.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "xbase/error.h"

namespace kova::xbase {

namespace {

constexpr std::uint32_t kHeaderSize = 512;
constexpr std::uint32_t kDbtBlock = 512;
// A memo larger than this is refused rather than allocated.
constexpr std::uint64_t kMaxMemo = 1ull << 31;

std::uint32_t be32(const std::uint8_t* p) {
  // The top byte is widened to unsigned first; shifted as an int, a value of 0x80 or more would
  // reach the sign bit.
  return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
void putBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = v >> 24; p[1] = (v >> 16) & 0xFF; p[2] = (v >> 8) & 0xFF; p[3] = v & 0xFF;
}
std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void putLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}

}  // namespace

void MemoFile::invalid(const std::string& why) const {
  throw XbaseError(ErrorCode::MemoInvalid, storage_->name(), why);
}

std::unique_ptr<MemoFile> MemoFile::open(std::unique_ptr<Storage> s, Layout layout) {
  std::unique_ptr<MemoFile> m(new MemoFile(std::move(s), layout));
  m->readHeader();
  return m;
}

std::unique_ptr<MemoFile> MemoFile::create(std::unique_ptr<Storage> s, Layout layout,
                                           std::uint32_t blockSize) {
  std::unique_ptr<MemoFile> m(new MemoFile(std::move(s), layout));
  if (layout == Layout::Dbt) blockSize = kDbtBlock;
  // The header keeps the block size in two bytes, hence the limit. The check comes before
  // truncate(0), so a bad size leaves the storage's content alone.
  if (blockSize == 0 || blockSize > 65535)
    throw XbaseError(ErrorCode::InvalidArgument, m->storage_->name(), "memo block size must be 1 to 65535");
  m->blockSize_ = blockSize;
  // Rounds the 512-byte header up to whole blocks: size 64 gives 8 blocks, size 1024 gives 1. Data
  // therefore starts on a block boundary.
  m->nextFree_ = (kHeaderSize + blockSize - 1) / blockSize;
  std::vector<std::uint8_t> header(static_cast<std::size_t>(m->nextFree_) * blockSize, 0);
  if (layout == Layout::Fpt) {
    putBe32(header.data(), m->nextFree_);
    header[6] = static_cast<std::uint8_t>(blockSize >> 8);
    header[7] = static_cast<std::uint8_t>(blockSize & 0xFF);
  } else {
    putLe32(header.data(), m->nextFree_);
  }
  m->storage_->truncate(0);
  m->storage_->writeAt(0, header.data(), header.size());
  return m;
}

void MemoFile::refresh() { readHeader(); }

void MemoFile::readHeader() {
  std::uint8_t h[8];
  if (storage_->size() < kHeaderSize || storage_->readAt(0, h, 8) != 8)
    invalid("memo file is too short for its header");
  if (layout_ == Layout::Fpt) {
    nextFree_ = be32(h);
    blockSize_ = (h[6] << 8) | h[7];
    if (blockSize_ == 0) invalid("memo block size is 0");
  } else {
    nextFree_ = le32(h);
    blockSize_ = kDbtBlock;
  }
}

std::uint32_t MemoFile::firstDataBlock() const { return (kHeaderSize + blockSize_ - 1) / blockSize_; }

std::uint32_t MemoFile::endOf(std::uint32_t block) const {
  // The block after the value's last one. A value that cannot be read counts as one block, so a
  // damaged memo does not stop the caller.
  std::uint64_t end = static_cast<std::uint64_t>(block) + 1;
  try {
    end = block + std::max<std::uint64_t>(1, blocksFor(read(block).size()));
  } catch (const XbaseError&) {
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(end, 0xFFFFFFFFull));
}

std::uint64_t MemoFile::blocksFor(std::uint64_t length) const {
  // FPT puts 8 bytes of type and length before the data, DBT two end markers after it. With
  // 64-byte blocks, 56 bytes of FPT data fill one block and 57 need two.
  std::uint64_t stored = layout_ == Layout::Fpt ? 8 + length : length + 2;
  return (stored + blockSize_ - 1) / blockSize_;
}

std::string MemoFile::read(std::uint32_t block, std::uint32_t* type) const {
  if (type) *type = 1;
  if (block == 0) return {};
  const std::uint64_t size = storage_->size();
  const std::uint64_t at = static_cast<std::uint64_t>(block) * blockSize_;
  if (at < kHeaderSize) invalid("memo block " + std::to_string(block) + " lies inside the memo header");
  if (at >= size)
    invalid("memo block " + std::to_string(block) + " is beyond the end of the memo file");
  std::uint8_t h[8] = {};
  std::size_t got = storage_->readAt(at, h, 8);
  // A DBT block that starts with these four bytes has a length header, as dBase IV writes it;
  // other DBT blocks are read as text up to an end marker.
  if (layout_ == Layout::Fpt || (got == 8 && h[0] == 0xFF && h[1] == 0xFF && h[2] == 0x08 && h[3] == 0x00)) {
    if (got != 8) invalid("memo block " + std::to_string(block) + " is cut short by the end of the file");
    std::uint64_t length = layout_ == Layout::Fpt ? be32(h + 4) : le32(h + 4);
    if (layout_ == Layout::Dbt) length = length >= 8 ? length - 8 : 0;  // dBase IV counts its header
    if (type && layout_ == Layout::Fpt) *type = be32(h);
    // The length comes from the file, so it is checked against the limit and the file's size
    // before memory is allocated for it.
    if (length > kMaxMemo || at + 8 + length > size)
      invalid("memo at block " + std::to_string(block) + " has length " + std::to_string(length) +
              ", beyond the end of the memo file");
    std::string data(length, '\0');
    storage_->readExact(at + 8, data.data(), length);
    return data;
  }
  // dBase III: text up to the first 0x1A.
  std::string data;
  std::uint64_t pos = at;
  std::vector<char> chunk(kDbtBlock);
  while (pos < size) {
    std::size_t n = storage_->readAt(pos, chunk.data(), chunk.size());
    // Both early exits from this loop lead to the error below, so text without an end marker is
    // never returned as if complete.
    if (n == 0) break;
    const void* end = std::memchr(chunk.data(), 0x1A, n);
    if (end) {
      data.append(chunk.data(), static_cast<const char*>(end) - chunk.data());
      return data;
    }
    data.append(chunk.data(), n);
    pos += n;
    if (data.size() > kMaxMemo) break;
  }
  invalid("memo at block " + std::to_string(block) + " has no end marker before the end of the memo file");
}

std::uint32_t MemoFile::write(const std::string& data, std::uint32_t oldBlock, std::uint32_t type) {
  // Nothing is written for an empty value; block 0 reads back as empty.
  if (data.empty()) return 0;
  if (data.size() > kMaxMemo) invalid("memo value is too large");
  std::uint32_t block = 0;
  if (oldBlock != 0) {
    // Reuse the old value's blocks when the new one fits in them.
    std::uint64_t oldBlocks = 0;
    try {
      // Room is judged by the old value's present length, not by the blocks it once had. With
      // 64-byte FPT blocks, 200 bytes take 4 blocks; after a rewrite with 50 bytes, only 1 counts
      // as reusable.
      oldBlocks = blocksFor(read(oldBlock).size());
    } catch (const XbaseError&) {
      oldBlocks = 0;  // a damaged old pointer is simply not reused
    }
    if (oldBlocks && blocksFor(data.size()) <= oldBlocks && oldBlock < nextFree_) block = oldBlock;
  }
  bool append = block == 0;
  if (append && nextFree_ < firstDataBlock())
    invalid("next free block " + std::to_string(nextFree_) + " lies inside the memo header (blocks 0-" +
            std::to_string(firstDataBlock() - 1) + "): the memo file is damaged, nothing is written to it");
  if (append) block = nextFree_;
  const std::uint64_t nblocks = blocksFor(data.size());
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(nblocks * blockSize_), 0);
  if (layout_ == Layout::Fpt) {
    putBe32(bytes.data(), type);
    putBe32(bytes.data() + 4, static_cast<std::uint32_t>(data.size()));
    std::memcpy(bytes.data() + 8, data.data(), data.size());
  } else {
    std::memcpy(bytes.data(), data.data(), data.size());
    bytes[data.size()] = 0x1A;
    bytes[data.size() + 1] = 0x1A;
  }
  // Whole blocks, so the unused tail of the last one is zero as the platform leaves it.
  std::size_t len = bytes.size();
  const std::uint64_t at = static_cast<std::uint64_t>(block) * blockSize_;
  // Brings the file up to the block's start when the header's next free block lies beyond the
  // present end.
  if (append && storage_->size() < at) storage_->truncate(at);
  storage_->writeAt(at, bytes.data(), len);
  if (append) {
    if (nextFree_ + nblocks > 0xFFFFFFFFull) invalid("memo file is full");
    // Moved on only after the data is written, so if writeAt() throws, the header still names the
    // same free block.
    nextFree_ = static_cast<std::uint32_t>(nextFree_ + nblocks);
    writeNextFree();
  }
  return block;
}

void MemoFile::writeNextFree() {
  std::uint8_t b[4];
  if (layout_ == Layout::Fpt)
    putBe32(b, nextFree_);
  else
    putLe32(b, nextFree_);
  // Only the first four bytes are replaced; the FPT block size at bytes 6 and 7 must stay as it
  // is.
  storage_->writeAt(0, b, 4);
}

}  // namespace kova::xbase
