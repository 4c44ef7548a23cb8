#include "xbase/table.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <future>

#include "platform/file.h"
#include "xbase/error.h"
#include "xbase/rename_plan.h"
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova::xbase {

namespace {

// Each flush of appended records also writes every index page they changed;
// with keys in no order nearly every leaf changes between flushes, so fewer,
// larger flushes write each page fewer times.
constexpr std::size_t kAppendFlushBytes = 4u << 20;
constexpr std::size_t kChunkBytes = 256u << 10;
// Blocks kept for reads out of order: about a page of records each, up to a
// bound past which they are dropped and gathered again.
constexpr std::size_t kBlockBytes = 4u << 10;
constexpr std::size_t kBlockCacheBytes = 128u << 20;
// Neighbouring reads in a row before a read fetches a large piece.
constexpr std::uint32_t kRunForChunk = 16;

std::string extensionOf(const std::string& path, std::string* stem) {
  std::size_t slash = path.find_last_of("/\\");
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    *stem = path;
    return "";
  }
  *stem = path.substr(0, dot);
  return path.substr(dot + 1);
}

bool isUpper(const std::string& ext) {
  return !ext.empty() && std::all_of(ext.begin(), ext.end(), [](char c) { return !(c >= 'a' && c <= 'z'); });
}

std::unique_ptr<Storage> openFile(const std::string& path, platform::OpenMode mode) {
  return FileStorage::open(path, mode);
}

}  // namespace

// A table file whose pieces of appended records go out on a thread of their
// own: the system copies one piece into the file while the caller builds
// the next. One piece at most is under way, and every other use of the file
// waits for it first, so the file is used by one thread at a time and takes
// the same writes in the same order as without this. A piece that fails
// fails every later use, so nothing is written past a gap: the header's
// count stays at the records that reached the file.
class WriteBehindStorage final : public Storage {
 public:
  explicit WriteBehindStorage(std::unique_ptr<Storage> file) : file_(std::move(file)), name_(file_->name()) {}
  ~WriteBehindStorage() override {
    if (busy_.valid()) busy_.wait();
  }
  WriteBehindStorage(const WriteBehindStorage&) = delete;
  WriteBehindStorage& operator=(const WriteBehindStorage&) = delete;

  // Writes `bytes` at `at` and then the header's bytes 1-7. The bytes are
  // taken; `bytes` gets back the buffer of the piece before, emptied. Only
  // the failure of the piece before is thrown here, with `bytes` untouched.
  void writeBehind(std::uint64_t at, std::vector<std::uint8_t>& bytes, const std::uint8_t head[7]) {
    settle();
    piece_.swap(bytes);
    bytes.clear();
    std::memcpy(head_, head, 7);
    auto write = [this, at] {
      file_->writeAt(at, piece_.data(), piece_.size());
      file_->writeAt(1, head_, 7);
    };
    try {
      busy_ = std::async(std::launch::async, write);
      return;
    } catch (...) {
    }
    // No thread to be had: the piece goes out now, and a failure shows at
    // the next use, as it would have.
    try {
      write();
    } catch (...) {
      failed_ = std::current_exception();
    }
  }

  std::size_t readAt(std::uint64_t offset, void* buf, std::size_t n) const override {
    settle();
    return file_->readAt(offset, buf, n);
  }
  void writeAt(std::uint64_t offset, const void* buf, std::size_t n) override {
    settle();
    file_->writeAt(offset, buf, n);
  }
  std::uint64_t size() const override {
    settle();
    return file_->size();
  }
  void truncate(std::uint64_t new_size) override {
    settle();
    file_->truncate(new_size);
  }
  void sync() override {
    settle();
    file_->sync();
  }
  const std::string& name() const override { return name_; }
  platform::File* file() override {
    settle();  // the caller reads or locks it next
    return file_->file();
  }

 private:
  void settle() const {
    if (busy_.valid()) {
      try {
        busy_.get();
      } catch (...) {
        failed_ = std::current_exception();
      }
    }
    if (failed_) std::rethrow_exception(failed_);
  }

  std::unique_ptr<Storage> file_;
  const std::string name_;
  mutable std::future<void> busy_;
  mutable std::exception_ptr failed_;
  std::vector<std::uint8_t> piece_;
  std::uint8_t head_[7] = {};
};

std::string memoPathFor(const std::string& tablePath, bool dbt) {
  std::string stem;
  std::string ext = extensionOf(tablePath, &stem);
  std::string memoExt = dbt ? "dbt" : (text::lowerAscii(ext) == "dbc" ? "dct" : "fpt");
  return stem + "." + (isUpper(ext) ? text::upperAscii(memoExt) : memoExt);
}

// ---------------------------------------------------------------- opening

std::unique_ptr<Storage> Table::wrap(std::unique_ptr<Storage> s) const {
  return wrapStorage_ ? wrapStorage_(std::move(s)) : std::move(s);
}

std::unique_ptr<Table> Table::open(const std::string& path, const OpenOptions& options) {
  // A rewrite cut short between its renames is finished before a byte of
  // the table, its memo or its index is read.
  RenamePlan::finishLeftover(path);
  std::unique_ptr<Table> t(new Table());
  t->path_ = path;
  t->readOnly_ = options.readOnly;
  t->exclusive_ = options.exclusive;
  t->wrapStorage_ = options.wrapStorage;
  t->today_ = options.today;
  auto mode = options.readOnly ? platform::OpenMode::Read : platform::OpenMode::ReadWrite;
  std::unique_ptr<Storage> dbf = t->wrap(openFile(path, mode));
  DbfHeader h = readDbfHeader(*dbf);
  std::unique_ptr<Storage> memo;
  if (h.hasMemoFields()) {
    // The memo's extension may differ in case from the table's.
    std::string wanted = memoPathFor(path, h.usesDbtMemo());
    std::string stem;
    std::string ext = extensionOf(wanted, &stem);
    std::string found;
    for (const std::string& cand : {wanted, stem + "." + text::lowerAscii(ext), stem + "." + text::upperAscii(ext)})
      if (platform::fileExists(cand)) {
        found = cand;
        break;
      }
    if (found.empty())
      throw XbaseError(ErrorCode::MemoInvalid, path, "memo file " + wanted + " is missing");
    t->memoPath_ = found;
    memo = t->wrap(openFile(found, mode));
  }
  t->init(std::move(dbf), std::move(memo), false, nullptr, nullptr);
  return t;
}

std::unique_ptr<Table> Table::create(const std::string& path, const std::vector<FieldDef>& fields,
                                     const CreateOptions& options) {
  std::unique_ptr<Table> t(new Table());
  t->path_ = path;
  t->wrapStorage_ = options.wrapStorage;
  t->today_ = options.today;
  std::unique_ptr<Storage> dbf = t->wrap(openFile(path, platform::OpenMode::Create));
  std::unique_ptr<Storage> memo;
  bool dbt = options.signature == 0x83;
  bool anyMemo = std::any_of(fields.begin(), fields.end(), [](const FieldDef& f) { return f.isMemoLike(); });
  if (anyMemo) {
    t->memoPath_ = memoPathFor(path, dbt);
    memo = t->wrap(openFile(t->memoPath_, platform::OpenMode::Create));
  }
  t->init(std::move(dbf), std::move(memo), true, &fields, &options);
  return t;
}

std::unique_ptr<Table> Table::openStorage(std::unique_ptr<Storage> dbf, std::unique_ptr<Storage> memo,
                                          const OpenOptions& options) {
  std::unique_ptr<Table> t(new Table());
  t->readOnly_ = options.readOnly;
  t->exclusive_ = options.exclusive;
  t->wrapStorage_ = options.wrapStorage;
  t->today_ = options.today;
  t->scratch_ = options.scratch;
  DbfHeader h = readDbfHeader(*dbf);
  if (h.hasMemoFields() && !memo)
    throw XbaseError(ErrorCode::MemoInvalid, dbf->name(), "the table has memo fields but no memo file");
  if (!h.hasMemoFields()) memo.reset();
  t->init(std::move(dbf), std::move(memo), false, nullptr, nullptr);
  return t;
}

std::unique_ptr<Table> Table::createOnStorage(std::unique_ptr<Storage> dbf, std::unique_ptr<Storage> memo,
                                              const std::vector<FieldDef>& fields, const CreateOptions& options) {
  std::unique_ptr<Table> t(new Table());
  t->wrapStorage_ = options.wrapStorage;
  t->today_ = options.today;
  t->scratch_ = options.scratch;
  bool anyMemo = std::any_of(fields.begin(), fields.end(), [](const FieldDef& f) { return f.isMemoLike(); });
  if (anyMemo && !memo) memo = std::make_unique<MemoryStorage>(dbf->name() + " memo");
  if (!anyMemo) memo.reset();
  t->init(std::move(dbf), std::move(memo), true, &fields, &options);
  return t;
}

void Table::init(std::unique_ptr<Storage> dbf, std::unique_ptr<Storage> memo, bool create,
                 const std::vector<FieldDef>* fields, const CreateOptions* copts) {
  dbf_ = std::move(dbf);
  if (create) {
    std::uint8_t sig = copts->signature;
    // Varying-length and blob fields are what the 0x32 signature announces.
    if (sig == 0x30 && std::any_of(fields->begin(), fields->end(), [](const FieldDef& f) {
          return f.isVarLength() || f.type == FieldType::Blob;
        }))
      sig = 0x32;
    if (sig == 0x30 && std::any_of(fields->begin(), fields->end(), [](const FieldDef& f) { return f.autoIncrement; }))
      sig = 0x31;
    if (sig != 0x30 && sig != 0x31 && sig != 0x32 && sig != 0x03 && sig != 0x83 && sig != 0xF5)
      throw XbaseError(ErrorCode::NotSupported, dbf_->name(),
                       "tables are created with signature 0x30, 0x31, 0x32, 0x03, 0x83 or 0xF5");
    DbfHeader h;
    h.signature = sig;
    h.codepageMark = copts->codepageMark;
    h.backlink = copts->backlink;
    h.fields = *fields;
    if (h.fields.empty()) throw XbaseError(ErrorCode::InvalidArgument, dbf_->name(), "a table needs a field");
    for (std::size_t i = 0; i < h.fields.size(); ++i) {
      FieldDef& f = h.fields[i];
      for (std::size_t j = 0; j < i; ++j)
        if (sameFieldName(h.fields[j].name, f.name))
          throw XbaseError(ErrorCode::InvalidArgument, dbf_->name(), "field " + f.name + " is defined twice");
      if (!h.hasBacklink()) {
        f.nullable = false;
        if (f.isMemoLike() && (sig == 0x83 || sig == 0xF5)) f.width = 10;
        if (f.isMemoLike() && sig == 0x03)
          throw XbaseError(ErrorCode::InvalidArgument, dbf_->name(), "signature 0x03 tables have no memo fields");
      }
    }
    layoutFields(h);
    h.flags = copts->flags;
    if (h.hasBacklink() && h.hasMemoFields()) h.flags |= table_flags::kHasMemo;
    h_ = std::move(h);
    h_.lastUpdate = today();
    std::vector<std::uint8_t> bytes = encodeDbfHeader(h_);
    bytes.push_back(kEndOfData);
    // Cutting a file that is already empty is not free: the file system
    // then takes the next close for the end of a rewrite and starts writing
    // the whole file out there and then.
    if (dbf_->size() != 0) dbf_->truncate(0);
    dbf_->writeAt(0, bytes.data(), bytes.size());
    stamped_.assign(bytes.begin() + 1, bytes.begin() + 8);
    memoBlockSize_ = copts->memoBlockSize;
    if (memo)
      memo_ = MemoFile::create(std::move(memo), h_.usesDbtMemo() ? MemoFile::Layout::Dbt : MemoFile::Layout::Fpt,
                               copts->memoBlockSize);
  } else {
    h_ = readDbfHeader(*dbf_);
    std::uint8_t b[7];
    dbf_->readExact(1, b, 7);
    stamped_.assign(b, b + 7);
    if (memo) {
      memo_ = MemoFile::open(std::move(memo), h_.usesDbtMemo() ? MemoFile::Layout::Dbt : MemoFile::Layout::Fpt);
      memoBlockSize_ = memo_->blockSize();
    }
  }
  committed_ = h_.recordCount;
  noteFields();
  cur_ = blankRecord();
  resetPosition();
}

Table::~Table() {
  if (closed_) return;
  try {
    flush();
  } catch (const XbaseError&) {
    // A destructor cannot report; close() is the way to see this failure.
  }
}

void Table::close() {
  if (closed_) return;
  flush();
  closed_ = true;
  memo_.reset();
  dbf_.reset();
}

void Table::refuseAccess() const {
  if (closed_) throw XbaseError(ErrorCode::InvalidArgument, path_, "table is closed");
  throw XbaseError(ErrorCode::AccessDenied, name(), "table is open read-only");
}

void Table::flush() {
  requireOpen();
  if (readOnly_) return;
  flushAppends();
}

void Table::refresh() {
  requireOpen();
  flushAppends();
  const std::vector<FieldDef> known = h_.fields;
  h_ = readDbfHeader(*dbf_);
  keepLongNames(h_, known);
  noteFields();
  committed_ = h_.recordCount;
  dbf_->readExact(1, stamped_.data(), 7);
  dropCachedRecords();
  if (memo_) memo_->refresh();
  if (!eof_ && recno_ >= 1 && recno_ <= h_.recordCount)
    readRecord(recno_, cur_);
  else
    setEof();
}

Date Table::today() const {
  if (today_) return today_();
  auto days = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()).time_since_epoch().count();
  return Date::fromJulian(static_cast<std::int32_t>(days + 2440588));
}

// ---------------------------------------------------------------- header

void Table::setTableFlags(std::uint8_t flags) {
  requireWritable();
  h_.flags = flags;
  dbf_->writeAt(28, &flags, 1);
}

void Table::setBacklink(const std::string& backlink) {
  requireWritable();
  if (!h_.hasBacklink())
    throw XbaseError(ErrorCode::NotSupported, name(), "this table dialect has no container backlink");
  if (backlink.size() >= kBacklinkSize)
    throw XbaseError(ErrorCode::InvalidArgument, name(), "backlink is longer than 262 bytes");
  h_.backlink = backlink;
  std::vector<std::uint8_t> b(kBacklinkSize, 0);
  std::memcpy(b.data(), backlink.data(), backlink.size());
  dbf_->writeAt(h_.headerLength - kBacklinkSize, b.data(), b.size());
}

bool Table::headerStamp(std::uint8_t b[7]) {
  h_.lastUpdate = today();
  // The header as the storage holds it: the appends still in memory are not counted.
  const std::uint32_t count = h_.recordCount;
  h_.recordCount = committed_;
  encodeDateAndCount(h_, b);
  h_.recordCount = count;
  return !(stamped_.size() == 7 && std::memcmp(stamped_.data(), b, 7) == 0);
}

void Table::stampHeader() {
  std::uint8_t b[7];
  if (!headerStamp(b)) return;
  dbf_->writeAt(1, b, 7);
  stamped_.assign(b, b + 7);
}

// ---------------------------------------------------------------- fields

int Table::fieldIndex(std::string_view fname) const {
  for (std::size_t i = 0; i < h_.fields.size(); ++i)
    if (sameFieldName(h_.fields[i].name, fname)) return static_cast<int>(i);
  return -1;
}

int Table::requireField(std::string_view fname) const {
  int i = fieldIndex(fname);
  if (i < 0) throw XbaseError(ErrorCode::FieldNotFound, name(), "field " + std::string(fname) + " is not in the table");
  return i;
}

// ---------------------------------------------------------------- records

void Table::loadChunk(std::uint32_t recno) const {
  std::uint32_t per = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(kChunkBytes / h_.recordLength));
  std::uint32_t first = recno - (recno - 1) % per;
  std::uint32_t n = std::min(per, committed_ - first + 1);
  cache_.resize(static_cast<std::size_t>(n) * h_.recordLength);
  dbf_->readExact(h_.headerLength + static_cast<std::uint64_t>(first - 1) * h_.recordLength, cache_.data(),
                  cache_.size());
  cacheFirst_ = first;
  cacheCount_ = n;
}

void Table::readFromBlock(std::uint32_t recno, std::uint8_t* out) const {
  const std::size_t len = h_.recordLength;
  const std::uint32_t per = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(kBlockBytes / len));
  const std::size_t b = (recno - 1) / per;
  const std::uint32_t first = static_cast<std::uint32_t>(b * per) + 1;
  const std::size_t offset = static_cast<std::size_t>(recno - first) * len;
  if (b < blocks_.size() && blocks_[b]) {
    std::memcpy(out, blocks_[b].get() + offset, len);
    return;
  }
  // Only whole blocks are kept: they stay whole while appends add records after them.
  if (static_cast<std::uint64_t>(first) + per - 1 > committed_) {
    dbf_->readExact(h_.headerLength + static_cast<std::uint64_t>(recno - 1) * len, out, len);
    return;
  }
  const std::size_t bytes = static_cast<std::size_t>(per) * len;
  if (blockBytes_ + bytes > kBlockCacheBytes) {
    blocks_.clear();
    blockBytes_ = 0;
  }
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[bytes]);
  dbf_->readExact(h_.headerLength + static_cast<std::uint64_t>(first - 1) * len, block.get(), bytes);
  if (blocks_.size() <= b) blocks_.resize(std::max<std::size_t>(b + 1, (committed_ + per - 1) / per));
  std::memcpy(out, block.get() + offset, len);
  blocks_[b] = std::move(block);
  blockBytes_ += bytes;
}

void Table::dropCachedRecords() {
  cacheCount_ = 0;
  blocks_.clear();
  blockBytes_ = 0;
  lastRead_ = run_ = 0;
}

RecordBuffer Table::readRecord(std::uint32_t recno) const {
  RecordBuffer r;
  readRecord(recno, r);
  return r;
}

void Table::readRecord(std::uint32_t recno, RecordBuffer& out) const {
  requireOpen();
  if (recno < 1 || recno > h_.recordCount)
    throw XbaseError(ErrorCode::RecordOutOfRange, name(),
                     "record " + std::to_string(recno) + " is out of range (1.." + std::to_string(h_.recordCount) + ")");
  out.resize(h_.recordLength);
  const std::size_t len = h_.recordLength;
  if (recno > committed_) {
    std::memcpy(out.data(), pending_.data() + (recno - committed_ - 1) * len, len);
    return;
  }
  if (!exclusive_) {
    dbf_->readExact(h_.headerLength + static_cast<std::uint64_t>(recno - 1) * len, out.data(), len);
    return;
  }
  run_ = recno == lastRead_ + 1 || recno + 1 == lastRead_ ? run_ + 1 : 0;
  lastRead_ = recno;
  if (!(cacheCount_ && recno >= cacheFirst_ && recno < cacheFirst_ + cacheCount_)) {
    if (run_ < kRunForChunk) {
      // Blocks spare system calls; a storage in memory reads as fast without them.
      if (dbf_->file())
        readFromBlock(recno, out.data());
      else
        dbf_->readExact(h_.headerLength + static_cast<std::uint64_t>(recno - 1) * len, out.data(), len);
      return;
    }
    loadChunk(recno);
  }
  std::memcpy(out.data(), cache_.data() + static_cast<std::size_t>(recno - cacheFirst_) * len, len);
}

void Table::writeBytes(std::uint32_t recno, const RecordBuffer& rec) {
  const std::size_t len = h_.recordLength;
  if (recno > committed_) {
    std::memcpy(pending_.data() + (recno - committed_ - 1) * len, rec.data(), len);
    return;
  }
  // A stored record changes in the file at once: the appends waiting in
  // memory go first, so the file (and the index, which waits with them)
  // never shows a change without the rows appended before it.
  if (committed_ < h_.recordCount) flushAppends();
  dbf_->writeAt(h_.headerLength + static_cast<std::uint64_t>(recno - 1) * len, rec.data(), len);
  if (cacheCount_ && recno >= cacheFirst_ && recno < cacheFirst_ + cacheCount_)
    std::memcpy(cache_.data() + static_cast<std::size_t>(recno - cacheFirst_) * len, rec.data(), len);
  if (!blocks_.empty()) {
    const std::uint32_t per = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(kBlockBytes / len));
    const std::size_t b = (recno - 1) / per;
    if (b < blocks_.size() && blocks_[b])
      std::memcpy(blocks_[b].get() + static_cast<std::size_t>((recno - 1) % per) * len, rec.data(), len);
  }
  stampHeader();
}

void Table::flushAppends(bool behind) {
  if (pending_.empty()) return;
  const std::uint64_t at = h_.headerLength + static_cast<std::uint64_t>(committed_) * h_.recordLength;
  pending_.push_back(kEndOfData);
  // Observers hear of a flush once the rows are in the file (an index then
  // writes the pages that name them), so with observers it is done at once.
  if (behind && observers_.empty()) {
    if (WriteBehindStorage* w = writeBehind()) {
      const std::uint32_t before = committed_;
      committed_ = h_.recordCount;
      std::uint8_t head[7];
      headerStamp(head);
      try {
        w->writeBehind(at, pending_, head);
      } catch (...) {
        committed_ = before;
        pending_.pop_back();
        throw;
      }
      stamped_.assign(head, head + 7);
      return;
    }
  }
  try {
    dbf_->writeAt(at, pending_.data(), pending_.size());
  } catch (...) {
    pending_.pop_back();  // the end mark goes on again with the next try
    throw;
  }
  pending_.clear();
  committed_ = h_.recordCount;
  stampHeader();
  for (TableObserver* o : observers_) o->afterFlush(*this);
}

WriteBehindStorage* Table::writeBehind() {
  if (auto* w = dynamic_cast<WriteBehindStorage*>(dbf_.get())) return w;
  // Only a plain file of our own: a storage of the caller's or one wrapped
  // (by the journal) may not take writes from another thread.
  if (!dynamic_cast<FileStorage*>(dbf_.get())) return nullptr;
  auto w = std::make_unique<WriteBehindStorage>(std::move(dbf_));
  WriteBehindStorage* raw = w.get();
  dbf_ = std::move(w);
  return raw;
}

void Table::writeRecord(std::uint32_t recno, const RecordBuffer& rec) {
  requireWritable();
  if (rec.size() != h_.recordLength)
    throw XbaseError(ErrorCode::InvalidArgument, name(), "record buffer has the wrong length");
  writeRecord(recno, rec, readRecord(recno));
}

void Table::writeRecord(std::uint32_t recno, const RecordBuffer& rec, const RecordBuffer& old) {
  requireWritable();
  if (rec.size() != h_.recordLength || old.size() != h_.recordLength)
    throw XbaseError(ErrorCode::InvalidArgument, name(), "record buffer has the wrong length");
  for (TableObserver* o : observers_) o->beforeWrite(*this, recno, &old, rec);
  writeBytes(recno, rec);
  if (recno == recno_ && !eof_) cur_ = rec;
  notifyWrite(recno, old, rec);
}

void Table::notifyWrite(std::uint32_t recno, const RecordBuffer& oldRec, const RecordBuffer& newRec) {
  bool onlyFlag = std::memcmp(oldRec.data() + 1, newRec.data() + 1, h_.recordLength - 1) == 0;
  for (TableObserver* o : observers_) {
    if (onlyFlag && oldRec.deleted() != newRec.deleted()) {
      if (newRec.deleted())
        o->afterDelete(*this, recno);
      else
        o->afterRecall(*this, recno);
    } else {
      o->afterReplace(*this, recno, oldRec, newRec);
    }
  }
}

std::uint32_t Table::appendRecord(const RecordBuffer& given) {
  requireWritable();
  if (given.size() != h_.recordLength) refuseLength();
  // Loading rows into a table of our own is this, a row at a time: its
  // bytes join the piece in memory, and nothing else needs doing until
  // the piece is full.
  if (exclusive_ && observers_.empty() && !autoNumbered_ && h_.recordCount != 0xFFFFFFFFu &&
      pending_.capacity() - pending_.size() > given.size() + 1 && pending_.size() + given.size() < kAppendFlushBytes) {
    pending_.insert(pending_.end(), given.data(), given.data() + given.size());
    return ++h_.recordCount;
  }
  // Another process may have appended since we last looked.
  if (!exclusive_) readSharedCount();
  if (h_.recordCount == 0xFFFFFFFFu) refuseFull();
  if (numbering_ && autoNumbered_) return appendNumbered(given);
  return appendRow(given);
}

void Table::readSharedCount() {
  std::uint8_t b[4];
  dbf_->readExact(4, b, 4);
  std::uint32_t n = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  if (n != h_.recordCount) {
    if (h_.headerLength + static_cast<std::uint64_t>(n) * h_.recordLength > dbf_->size())
      throw XbaseError(ErrorCode::Corrupt, name(), "record count in the header exceeds the file");
    h_.recordCount = committed_ = n;
  }
}

void Table::refuseLength() const {
  throw XbaseError(ErrorCode::InvalidArgument, name(), "record buffer has the wrong length");
}

void Table::refuseFull() const { throw XbaseError(ErrorCode::InvalidArgument, name(), "table is full"); }

void Table::noteFields() {
  autoNumbered_ = std::any_of(h_.fields.begin(), h_.fields.end(), [](const FieldDef& f) { return f.autoIncrement; });
}

// Autoincrement fields take their next value, kept in their descriptors.
std::uint32_t Table::appendNumbered(const RecordBuffer& given) {
  const std::uint32_t recno = h_.recordCount + 1;
  RecordBuffer numbered = given;
  for (FieldDef& f : h_.fields) {
    if (!f.autoIncrement) continue;
    if (!exclusive_) {
      std::uint8_t b[4];
      dbf_->readExact(32 + 32 * static_cast<std::uint64_t>(&f - h_.fields.data()) + 19, b, 4);
      f.autoIncNext = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }
    codec::encode(h_, numbered.data(), f, Value::integer(static_cast<std::int32_t>(f.autoIncNext)));
  }
  for (TableObserver* o : observers_) o->beforeWrite(*this, recno, nullptr, numbered);
  for (FieldDef& f : h_.fields) {
    if (!f.autoIncrement) continue;
    f.autoIncNext += f.autoIncStep;
    std::uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = (f.autoIncNext >> (8 * i)) & 0xFF;
    dbf_->writeAt(32 + 32 * static_cast<std::uint64_t>(&f - h_.fields.data()) + 19, b, 4);
  }
  return storeAppended(recno, numbered);
}

std::uint32_t Table::appendRow(const RecordBuffer& rec) {
  const std::uint32_t recno = h_.recordCount + 1;
  for (TableObserver* o : observers_) o->beforeWrite(*this, recno, nullptr, rec);
  return storeAppended(recno, rec);
}

std::uint32_t Table::storeAppended(std::uint32_t recno, const RecordBuffer& rec) {
  if (exclusive_) {
    if (pending_.capacity() < kAppendFlushBytes) pending_.reserve(kAppendFlushBytes + rec.size() + 1);
    pending_.insert(pending_.end(), rec.data(), rec.data() + rec.size());
    h_.recordCount = recno;
    if (pending_.size() >= kAppendFlushBytes) flushAppends(true);
  } else {
    std::vector<std::uint8_t> bytes(rec.data(), rec.data() + rec.size());
    bytes.push_back(kEndOfData);
    dbf_->writeAt(h_.headerLength + static_cast<std::uint64_t>(recno - 1) * h_.recordLength, bytes.data(),
                  bytes.size());
    h_.recordCount = committed_ = recno;
    stampHeader();
  }
  for (TableObserver* o : observers_) o->afterAppend(*this, recno, rec);
  return recno;
}

void Table::scan(const std::function<bool(std::uint32_t, const RecordBuffer&)>& fn) {
  requireOpen();
  RecordBuffer rec(h_.recordLength);
  const std::size_t len = h_.recordLength;
  // Rows appended by fn itself are not visited, and fn may change the table
  // freely: each piece is a private copy.
  const std::uint32_t total = h_.recordCount;
  std::vector<std::uint8_t> chunk;
  const std::uint32_t per = std::max<std::uint32_t>(1, static_cast<std::uint32_t>((1u << 20) / len));
  for (std::uint32_t first = 1; first <= total && first <= h_.recordCount; first += per) {
    const std::uint32_t n = std::min({per, total - first + 1, h_.recordCount - first + 1});
    chunk.resize(static_cast<std::size_t>(n) * len);
    const std::uint32_t fromFile = first > committed_ ? 0 : std::min(n, committed_ - first + 1);
    if (fromFile)
      dbf_->readExact(h_.headerLength + static_cast<std::uint64_t>(first - 1) * len, chunk.data(),
                      static_cast<std::size_t>(fromFile) * len);
    if (fromFile < n) {
      const std::uint32_t pendingFirst = first + fromFile;  // > committed_
      std::memcpy(chunk.data() + static_cast<std::size_t>(fromFile) * len,
                  pending_.data() + static_cast<std::size_t>(pendingFirst - committed_ - 1) * len,
                  static_cast<std::size_t>(n - fromFile) * len);
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      std::memcpy(rec.data(), chunk.data() + static_cast<std::size_t>(i) * len, len);
      if (!visible(rec)) continue;
      if (!fn(first + i, rec)) return;
    }
  }
}

std::uint32_t Table::count() {
  if (showDeleted_ && !filter_) return h_.recordCount;
  std::uint32_t n = 0;
  scan([&](std::uint32_t, const RecordBuffer&) {
    ++n;
    return true;
  });
  return n;
}

// ---------------------------------------------------------------- values

Value Table::getValue(const RecordBuffer& rec, int i) const {
  const FieldDef& f = field(i);
  if (rec.size() != h_.recordLength)
    throw XbaseError(ErrorCode::InvalidArgument, name(), "record buffer has the wrong length");
  if (!f.isMemoLike()) return codec::decode(h_, rec.data(), f, name());
  if (codec::isNull(h_, rec.data(), f)) return Value::null();
  std::uint32_t block = codec::memoBlock(h_, rec.data(), f, name());
  if (block == 0) return Value::string("");
  if (!memo_) throw XbaseError(ErrorCode::MemoInvalid, name(), "memo file is missing");
  return Value::string(memo_->read(block));
}

void Table::setValue(RecordBuffer& rec, int i, const Value& v) {
  // Most values stored are texts and numbers: the typed setters' short
  // ways, which give the same bytes, come first.
  if (static_cast<std::size_t>(i) < h_.fields.size() && rec.size() == h_.recordLength) {
    const FieldDef& g = h_.fields[static_cast<std::size_t>(i)];
    if (g.nullBit < 0) {
      if (v.kind() == Value::Kind::String && g.type == FieldType::Character) {
        putText(rec.data() + g.offset, static_cast<std::size_t>(g.width), v.asString());
        return;
      }
      if (v.kind() == Value::Kind::Number && codec::putNumberExact(rec.data(), g, v.asDecimal())) return;
    }
  }
  const FieldDef& f = field(i);
  if (rec.size() != h_.recordLength)
    throw XbaseError(ErrorCode::InvalidArgument, name(), "record buffer has the wrong length");
  try {
    if (!f.isMemoLike())
      codec::encode(h_, rec.data(), f, v);
    else
      setMemoValue(rec, f, v);
  } catch (const XbaseError& e) {
    if (!e.file().empty()) throw;
    throw XbaseError(e.code(), name(), e.message());
  }
}

void Table::setStringValue(RecordBuffer& rec, int i, std::string_view text) {
  if (static_cast<std::size_t>(i) < h_.fields.size() && rec.size() == h_.recordLength) {
    const FieldDef& f = h_.fields[static_cast<std::size_t>(i)];
    if (f.type == FieldType::Character) {
      putText(rec.data() + f.offset, static_cast<std::size_t>(f.width), text);
      codec::setNullBit(h_, rec.data(), f, false);
      return;
    }
  }
  setValue(rec, i, Value::string(std::string(text)));
}

void Table::setNumberValue(RecordBuffer& rec, int i, const Decimal& d) {
  if (rec.size() == h_.recordLength) {
    // A value with the field's decimals that fits its width is written
    // straight in; the rest (rounding, overflow) takes the codec's way.
    // setNumber tried this already for a field without a null bit.
    if (static_cast<std::size_t>(i) < h_.fields.size()) {
      const FieldDef& f = h_.fields[static_cast<std::size_t>(i)];
      if (f.nullBit >= 0 && codec::putNumberExact(rec.data(), f, d)) {
        codec::setNullBit(h_, rec.data(), f, false);
        return;
      }
    }
    try {
      if (codec::encodeNumber(h_, rec.data(), field(i), d)) return;
    } catch (const XbaseError& e) {
      if (!e.file().empty()) throw;
      throw XbaseError(e.code(), name(), e.message());
    }
  }
  setValue(rec, i, Value::number(d));  // other field types, and their errors
}

void Table::setDateValue(RecordBuffer& rec, int i, Date d) {
  if (static_cast<std::size_t>(i) < h_.fields.size() && rec.size() == h_.recordLength &&
      codec::encodeDate(h_, rec.data(), h_.fields[static_cast<std::size_t>(i)], d))
    return;
  setValue(rec, i, Value::date(d));
}

void Table::setMemoValue(RecordBuffer& rec, const FieldDef& f, const Value& v) {
  if (v.isNull()) {
    if (f.nullBit < 0) throw XbaseError(ErrorCode::NullNotAllowed, "", "field " + f.name + " does not accept null values");
    codec::setNullBit(h_, rec.data(), f, true);
    return;
  }
  if (v.kind() != Value::Kind::String)
    throw XbaseError(ErrorCode::InvalidArgument, "", "memo field " + f.name + " holds text or bytes only");
  requireWritable();
  requireSoundMemo();
  // Always new blocks: the buffer's old value may still be wanted (a revert,
  // a refused write); replace() reuses blocks once the write is certain.
  std::uint32_t block = memo_->write(v.asString(), 0);
  codec::setMemoBlock(h_, rec.data(), f, block);
  codec::setNullBit(h_, rec.data(), f, false);
}

void Table::setValue(int i, const Value& v) { replace({{i, v}}); }

std::string Table::memoDamage() {
  requireOpen();
  if (!memo_) return "";
  const std::uint32_t next = memo_->nextFree();
  if (next < memo_->firstDataBlock())
    return "next free block " + std::to_string(next) + " lies inside the memo header (blocks 0-" +
           std::to_string(memo_->firstDataBlock() - 1) + ")";
  if (!memoUse_) {
    MemoUse use;
    std::vector<int> memoFields;
    for (int i = 0; i < fieldCount(); ++i)
      if (field(i).isMemoLike()) memoFields.push_back(i);
    RecordBuffer rec;
    for (std::uint32_t r = 1; r <= h_.recordCount; ++r) {
      readRecord(r, rec);
      for (int i : memoFields) {
        std::uint32_t block = 0;
        try {
          block = codec::memoBlock(h_, rec.data(), field(i), name());
        } catch (const XbaseError&) {
          continue;  // a pointer that is not a number names no block
        }
        if (block > use.start) use = {block, 0, r, i};
      }
    }
    if (use.field >= 0) use.end = memo_->endOf(use.start);
    memoUse_ = use;
  }
  if (memoUse_->field >= 0 && next < memoUse_->end)
    return "next free block " + std::to_string(next) + " lies before the end of the memos in use (the last, of record " +
           std::to_string(memoUse_->recno) + ", field " + field(memoUse_->field).name + ", takes blocks " +
           std::to_string(memoUse_->start) + "-" + std::to_string(memoUse_->end - 1) + ")";
  return "";
}

void Table::requireSoundMemo() {
  if (!memo_) throw XbaseError(ErrorCode::MemoInvalid, name(), "memo file is missing");
  // Only appends move next-free, and they leave it past every block they
  // write, so a file found sound stays sound while this table writes it.
  if (memoUse_ && memo_->nextFree() >= memoUse_->end && memo_->nextFree() >= memo_->firstDataBlock()) return;
  const std::string why = memoDamage();
  if (!why.empty())
    throw XbaseError(ErrorCode::MemoInvalid, memo_->storage().name(),
                     why + ": the memo file is damaged, nothing is written to it");
}

void Table::replace(const std::vector<std::pair<int, Value>>& values) {
  std::uint32_t r = requireCurrent();
  requireWritable();
  RecordBuffer rec = cur_;
  // Memo texts wait until the observers have accepted the row; then they go
  // into the old value's blocks where they fit.
  std::vector<std::pair<const FieldDef*, const std::string*>> memos;
  for (const auto& [i, v] : values) {
    const FieldDef& f = field(i);
    if (f.isMemoLike() && v.kind() == Value::Kind::String) {
      if (!memo_) throw XbaseError(ErrorCode::MemoInvalid, name(), "memo file is missing");
      memos.emplace_back(&f, &v.asString());
      codec::setNullBit(h_, rec.data(), f, false);
    } else {
      setValue(rec, i, v);
    }
  }
  if (memos.empty()) {
    writeRecord(r, rec);
    return;
  }
  requireSoundMemo();
  RecordBuffer old = readRecord(r);
  for (TableObserver* o : observers_) o->beforeWrite(*this, r, &old, rec);
  for (const auto& [f, data] : memos)
    codec::setMemoBlock(h_, rec.data(), *f, memo_->write(*data, codec::memoBlock(h_, old.data(), *f, name())));
  writeBytes(r, rec);
  cur_ = rec;
  notifyWrite(r, old, rec);
}

std::uint32_t Table::appendBlank() {
  std::uint32_t r = appendRecord(blankRecord());
  setCurrent(r);
  eof_ = bof_ = false;
  return r;
}

void Table::deleteRecord(std::uint32_t recno) {
  requireWritable();
  RecordBuffer rec = readRecord(recno);
  if (rec.deleted()) return;
  rec.setDeleted(true);
  writeRecord(recno, rec);
}

void Table::recall(std::uint32_t recno) {
  requireWritable();
  RecordBuffer rec = readRecord(recno);
  if (!rec.deleted()) return;
  rec.setDeleted(false);
  writeRecord(recno, rec);
}

// ---------------------------------------------------------------- navigation

std::uint32_t Table::requireCurrent() const {
  requireOpen();
  if (eof_ || recno_ < 1 || recno_ > h_.recordCount)
    throw XbaseError(ErrorCode::EndOfFile, name(), "no current record (end of file)");
  return recno_;
}

bool Table::visible(const RecordBuffer& rec) const {
  if (!showDeleted_ && rec.deleted()) return false;
  return !filter_ || filter_(*this, rec);
}

void Table::setCurrent(std::uint32_t recno) {
  readRecord(recno, cur_);
  recno_ = recno;
}

void Table::setEof() {
  recno_ = h_.recordCount + 1;
  cur_ = blankRecord();
  eof_ = true;
}

void Table::resetPosition() {
  eof_ = bof_ = false;
  if (h_.recordCount == 0) {
    setEof();
    bof_ = true;
    return;
  }
  goTop();
}

std::uint32_t Table::orderFirst() { return order_ ? order_->first() : (h_.recordCount ? 1 : 0); }
std::uint32_t Table::orderLast() { return order_ ? order_->last() : h_.recordCount; }
std::uint32_t Table::orderNext(std::uint32_t r) {
  if (order_) return order_->next(r);
  return r < h_.recordCount ? r + 1 : 0;
}
std::uint32_t Table::orderPrev(std::uint32_t r) {
  if (order_) return order_->prev(r);
  return r > 1 ? r - 1 : 0;
}

std::uint32_t Table::firstVisibleFrom(std::uint32_t r, bool forward) {
  RecordBuffer rec;
  // An order that loops would hang us; no order lists more rows than the table has.
  for (std::uint64_t steps = 0; r != 0 && steps <= h_.recordCount; ++steps) {
    readRecord(r, rec);
    if (visible(rec)) return r;
    r = forward ? orderNext(r) : orderPrev(r);
  }
  return 0;
}

void Table::goTop() {
  requireOpen();
  goEnd(orderFirst(), true);
}

void Table::goBottom() {
  requireOpen();
  goEnd(orderLast(), false);
}

void Table::goEnd(std::uint32_t start, bool forward) {
  std::uint32_t r = firstVisibleFrom(start, forward);
  bof_ = false;
  if (r == 0) {
    setEof();
    bof_ = true;
    return;
  }
  setCurrent(r);
  eof_ = false;
}

void Table::go(std::uint32_t recno) {
  requireOpen();
  if (recno < 1 || recno > h_.recordCount)
    throw XbaseError(ErrorCode::RecordOutOfRange, name(),
                     "record " + std::to_string(recno) + " is out of range (1.." + std::to_string(h_.recordCount) + ")");
  setCurrent(recno);
  eof_ = bof_ = false;
}

void Table::skip(std::int64_t n) {
  requireOpen();
  if (n == 0) {
    if (!eof_) setCurrent(recno_);
    return;
  }
  if (n > 0) {
    if (eof_) throw XbaseError(ErrorCode::EndOfFile, name(), "end of file encountered");
    std::uint32_t r = recno_;
    for (std::int64_t i = 0; i < n; ++i) {
      r = firstVisibleFrom(orderNext(r), true);
      if (r == 0) {
        bof_ = false;
        setEof();
        return;
      }
    }
    setCurrent(r);
    bof_ = false;
    return;
  }
  if (bof_) throw XbaseError(ErrorCode::BeginningOfFile, name(), "beginning of file encountered");
  std::uint32_t r = eof_ ? 0 : recno_;
  for (std::int64_t i = 0; i < -n; ++i) {
    std::uint32_t prev = r ? firstVisibleFrom(orderPrev(r), false) : firstVisibleFrom(orderLast(), false);
    if (prev == 0) {
      bof_ = true;
      if (r == 0) {
        setEof();
        return;
      }
      break;
    }
    r = prev;
  }
  setCurrent(r);
  eof_ = false;
}

// ---------------------------------------------------------------- observers

void Table::addObserver(TableObserver* o) {
  if (std::find(observers_.begin(), observers_.end(), o) == observers_.end()) observers_.push_back(o);
}

void Table::removeObserver(TableObserver* o) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), o), observers_.end());
}

}  // namespace kova::xbase
