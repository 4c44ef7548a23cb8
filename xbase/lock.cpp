/*
 * Guards a shared table file through byte-range locks, so that processes can claim the open file,
 * its header, single records or everything at once. One byte is held from construction to
 * destruction, shared or exclusive; the header byte, the record bytes after it and the span
 * covering them are locked on demand. Under an exclusive open or the whole-file lock, header and
 * record calls only update the bookkeeping, since the bytes are already out of others' reach. That
 * bookkeeping, a sorted list of record runs plus flags, decides which bytes a later unlock gives
 * back.
 */
#include "xbase/lock.h"

#include <algorithm>
#include <thread>

#include "xbase/error.h"

namespace kova::xbase {

namespace {
// The return type follows f, so one wrapper serves calls that return a value and calls that return
// nothing.
template <typename F>
auto io(const std::string& name, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const platform::IoError& e) {
    throw XbaseError(ErrorCode::Io, name, e.what());
  }
}
}  // namespace

TableLocks::TableLocks(platform::File& file, std::string name, bool exclusive, LockRetry retry)
    : file_(file), name_(std::move(name)), exclusive_(exclusive) {
  if (!attempt(kOpenByte, 1, exclusive, retry))
    throw XbaseError(ErrorCode::FileInUse, name_,
                     exclusive ? "file is in use: it is open elsewhere and cannot be opened exclusively"
                               : "file is in use: it is open exclusively elsewhere");
}

TableLocks::~TableLocks() {
  try {
    unlockAll();
    release(kOpenByte, 1);
  } catch (...) {
    // Closing the handle drops the locks anyway.
  }
}

// An exclusive try fails against a shared holder as well as an exclusive one, so it detects either
// kind of open. A lock gained by the probe is given back at once, or it would itself keep others
// from opening.
bool TableLocks::openElsewhere(platform::File& file) {
  bool free = file.tryLock(kOpenByte, 1, true);
  if (free) file.unlock(kOpenByte, 1);
  return !free;
}

bool TableLocks::attempt(std::uint64_t offset, std::uint64_t length, bool exclusive, LockRetry retry) {
  // At least one try is made, even with attempts at 0 or below. The pause comes only between
  // tries: 3 attempts sleep twice. An I/O error ends the loop at once by throwing.
  for (int a = 0; a < std::max(retry.attempts, 1); ++a) {
    if (a) std::this_thread::sleep_for(retry.pause);
    if (io(name_, [&] { return file_.tryLock(offset, length, exclusive); })) return true;
  }
  return false;
}

void TableLocks::release(std::uint64_t offset, std::uint64_t length) {
  if (detached_) return;  // the closed file gave up every lock it held
  io(name_, [&] { file_.unlock(offset, length); });
}

bool TableLocks::tryLockRecord(std::uint32_t recno, LockRetry retry) {
  // Offset 0 from kRecordBase is the header's byte, so record 0 would collide with the header
  // lock.
  if (recno == 0)
    throw XbaseError(ErrorCode::InvalidArgument, name_, "record number 0 cannot be locked");
  if (exclusive_ || file_locked_ || records_.contains(recno)) {
    // Recorded although no byte is locked here: unlockFile() reads the set to know which records
    // must stay locked when the wide lock goes.
    records_.insert(recno);
    return true;
  }
  if (!attempt(kRecordBase + recno, 1, true, retry)) return false;
  records_.insert(recno);
  return true;
}

void TableLocks::lockRecord(std::uint32_t recno, LockRetry retry) {
  if (!tryLockRecord(recno, retry))
    throw XbaseError(ErrorCode::RecordInUse, name_,
                     "record " + std::to_string(recno) + " is in use by another user");
}

void TableLocks::unlockRecord(std::uint32_t recno) {
  if (!records_.erase(recno)) return;
  // Under the whole-file lock the byte stays covered by it.
  if (!exclusive_ && !file_locked_) release(kRecordBase + recno, 1);
}

void TableLocks::unlockRecords(std::vector<std::uint32_t> recnos) {
  std::sort(recnos.begin(), recnos.end());
  recnos.erase(std::unique(recnos.begin(), recnos.end()), recnos.end());
  // Every record leaves the set before the system hears of any.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> held;
  // Each pass takes one stretch of consecutive numbers: 3, 4, 5, 9 becomes 3-5 and 9, so
  // neighbours are released in one call. eraseRange() returns only the parts really held, so no
  // byte is unlocked that was not locked.
  for (std::size_t i = 0; i < recnos.size();) {
    std::size_t j = i + 1;
    while (j < recnos.size() && recnos[j] == recnos[j - 1] + 1) ++j;
    for (const auto& run : records_.eraseRange(recnos[i], recnos[j - 1])) held.push_back(run);
    i = j;
  }
  if (exclusive_ || file_locked_) return;
  for (const auto& [first, last] : held) release(kRecordBase + first, std::uint64_t{last} - first + 1);
}

// True for every record under a wide lock, whereas lockedRecords() lists only those locked by
// number.
bool TableLocks::recordLocked(std::uint32_t recno) const {
  return exclusive_ || file_locked_ || records_.contains(recno);
}

std::set<std::uint32_t> TableLocks::lockedRecords() const {
  std::set<std::uint32_t> out;
  // The counter is 64 bits wide because a 32-bit one would wrap and never pass a run ending at
  // 4294967295.
  for (const auto& [first, last] : records_.runs())
    for (std::uint64_t r = first; r <= last; ++r) out.insert(out.end(), static_cast<std::uint32_t>(r));
  return out;
}

bool TableLocks::tryLockFile(LockRetry retry) {
  if (exclusive_ || file_locked_) {
    file_locked_ = true;
    return true;
  }
  // Our own record locks do not conflict: they belong to the same handle.
  if (!attempt(kRecordBase, kFileSpan, true, retry)) return false;
  file_locked_ = true;
  return true;
}

void TableLocks::lockFile(LockRetry retry) {
  if (!tryLockFile(retry))
    throw XbaseError(ErrorCode::FileInUseByAnother, name_, "file is in use by another user");
}

void TableLocks::unlockFile() {
  if (!file_locked_) return;
  file_locked_ = false;
  if (exclusive_) return;
  // Release the span around the records and header still held, so those
  // stay locked without a moment in which another process could take them.
  std::uint64_t from = kRecordBase;
  // Releases the gap before a kept byte and moves past it. With only records 3-4 held, offsets 0-2
  // are released, then from becomes 5 and the last release covers the rest of the span.
  auto keep = [&](std::uint64_t at) {
    if (at > from) release(from, at - from);
    from = at + 1;
  };
  if (header_locked_) keep(kRecordBase);
  for (const auto& [first, last] : records_.runs()) {
    keep(kRecordBase + first);
    from = kRecordBase + last + 1;
  }
  if (kRecordBase + kFileSpan > from) release(from, kRecordBase + kFileSpan - from);
}

void TableLocks::lockHeader(LockRetry retry) {
  if (header_locked_) return;
  if (!exclusive_ && !file_locked_ && !attempt(kRecordBase, 1, true, retry))
    throw XbaseError(ErrorCode::FileInUseByAnother, name_,
                     "the table header is locked by another user");
  header_locked_ = true;
}

void TableLocks::unlockHeader() {
  if (!header_locked_) return;
  header_locked_ = false;
  if (!exclusive_ && !file_locked_) release(kRecordBase, 1);
}

void TableLocks::unlockAll() {
  // One release of the span covers header and records too, so the flags are cleared first and no
  // separate unlocks follow.
  if (!exclusive_ && file_locked_) {
    records_.clear();
    header_locked_ = false;
    file_locked_ = false;
    release(kRecordBase, kFileSpan);
    return;
  }
  // Copied before the clear, as the releases below still need the runs.
  const auto held = records_.runs();
  records_.clear();
  if (!exclusive_ && !file_locked_)
    for (const auto& [first, last] : held) release(kRecordBase + first, std::uint64_t{last} - first + 1);
  unlockHeader();
  file_locked_ = false;
}

// --- the set of held records --------------------------------------------------

std::size_t TableLocks::Runs::find(std::uint32_t r) const {
  // Most questions are about the newest run.
  if (runs_.empty() || r > runs_.back().second) return runs_.size();
  // Runs are sorted and disjoint, so their ends ascend and can be searched. With runs 2-4 and 8-9,
  // 3 gives index 0, the run holding it, and 6 gives index 1, the next run; callers compare the
  // run's first number to tell which.
  auto it = std::lower_bound(runs_.begin(), runs_.end(), r,
                             [](const std::pair<std::uint32_t, std::uint32_t>& run, std::uint32_t x) {
                               return run.second < x;
                             });
  return static_cast<std::size_t>(it - runs_.begin());
}

bool TableLocks::Runs::contains(std::uint32_t r) const {
  const std::size_t i = find(r);
  return i < runs_.size() && runs_[i].first <= r;
}

void TableLocks::Runs::insert(std::uint32_t r) {
  const std::size_t i = find(r);
  if (i < runs_.size() && runs_[i].first <= r) return;
  const bool joinsPrev = i > 0 && runs_[i - 1].second == r - 1;
  // The run at i starts above r here, so first - 1 cannot wrap, while r + 1 would at the largest
  // number.
  const bool joinsNext = i < runs_.size() && runs_[i].first - 1 == r;
  const auto at = runs_.begin() + static_cast<std::ptrdiff_t>(i);
  // Touching runs are always merged: adding 5 to 2-4 and 6-9 leaves the single run 2-9.
  if (joinsPrev && joinsNext) {
    runs_[i - 1].second = runs_[i].second;
    runs_.erase(at);
  } else if (joinsPrev) {
    runs_[i - 1].second = r;
  } else if (joinsNext) {
    runs_[i].first = r;
  } else {
    runs_.insert(at, {r, r});
  }
}

bool TableLocks::Runs::erase(std::uint32_t r) {
  const std::size_t i = find(r);
  if (i == runs_.size() || runs_[i].first > r) return false;
  auto& [a, b] = runs_[i];
  if (a == b) {
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(i));
  } else if (r == a) {
    ++a;
  } else if (r == b) {
    --b;
  } else {
    // A number inside a run splits it: erasing 5 from 2-9 leaves 2-4 and 6-9. The old end is saved
    // before b is overwritten, and the insert comes last because it may invalidate the references
    // a and b.
    const std::uint32_t end = b;
    b = r - 1;
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, {r + 1, end});
  }
  return true;
}

// Returns the removed parts clipped to the range. Erasing 4-8 from runs 1-5 and 8-9 returns 4-5
// and 8-8 and leaves 1-3 and 9-9.
std::vector<std::pair<std::uint32_t, std::uint32_t>> TableLocks::Runs::eraseRange(std::uint32_t first,
                                                                                  std::uint32_t last) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> taken;
  std::size_t i = find(first);
  while (i < runs_.size() && runs_[i].first <= last) {
    const auto [a, b] = runs_[i];
    const std::uint32_t lo = std::max(a, first), hi = std::min(b, last);
    taken.emplace_back(lo, hi);
    const bool keepsLeft = a < lo, keepsRight = hi < b;
    if (keepsLeft && keepsRight) {
      runs_[i].second = lo - 1;
      runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, {hi + 1, b});
      break;
    }
    if (keepsLeft) {
      runs_[i].second = lo - 1;
      ++i;
    } else if (keepsRight) {
      runs_[i].first = hi + 1;
      break;
    } else {
      // i stays put, as the erase moves the next run into this position.
      runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return taken;
}

}  // namespace kova::xbase
