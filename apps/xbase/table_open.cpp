#include "table_open.h"

#include <filesystem>

#include "platform/fs.h"
#include "platform/paths.h"
#include "xbase/dbc.h"
#include "xbase/dbf.h"
#include "xbase/error.h"
#include "xbase/storage.h"
#include "xbase/table_check.h"

namespace kova::xbase_tool {

namespace {

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The backlink of the table's header, read without opening the table (and
// so without taking or meeting any lock); empty for a free table or one
// that cannot be read, which the opening then reports.
std::string backlinkOf(const std::string& path) {
  try {
    xbase::FileStorage s(platform::File::open(path, platform::OpenMode::Read));
    return xbase::readDbfHeader(s).backlink;
  } catch (const std::exception&) {
    return {};
  }
}

bool unfinishedSave(const std::string& journal) {
  if (!platform::fileExists(journal)) return false;
  try {
    return platform::File::open(journal, platform::OpenMode::Read).size() > 0;
  } catch (const platform::IoError&) {
    return true;  // let the recovery say what is wrong with it
  }
}

}  // namespace

[[noreturn]] void reportHeld(const xbase::XbaseError& e, const std::string& path, Access access) {
  std::string what;
  switch (e.code()) {
    case xbase::ErrorCode::FileInUse:
      what = access == Access::Exclusive
                 ? "another program has it open, and this command needs it to itself"
                 : "another program has it open exclusively";
      break;
    case xbase::ErrorCode::FileInUseByAnother:
      what = "another program is writing to it (its header or the whole table is locked)";
      break;
    default:
      what = "another program has locked a record of it";
      break;
  }
  throw TableHeld(path + " is held: " + what + "; nothing was " +
                  (access == Access::Read ? "read" : "changed") + " (try again when it is free, or give --wait SECONDS)");
}

bool isHeld(const xbase::XbaseError& e) {
  return e.code() == xbase::ErrorCode::FileInUse || e.code() == xbase::ErrorCode::FileInUseByAnother ||
         e.code() == xbase::ErrorCode::RecordInUse;
}

void requireUnheld(const std::string& path, xbase::LockRetry retry) {
  if (!platform::fileExists(path)) return;
  platform::File f = platform::File::open(path, platform::OpenMode::ReadWrite);
  try {
    xbase::TableLocks probe(f, path, true, retry);
  } catch (const xbase::XbaseError& e) {
    if (isHeld(e)) reportHeld(e, path, Access::Exclusive);
    throw;
  }
}

std::size_t warnOfDamage(xbase::Table& t, const std::string& command, std::ostream& err) {
  const auto findings = xbase::checkTable(t);
  for (const auto& f : findings) err << "xbase " << command << ": warning: " << f.file << ": " << f.what << "\n";
  return findings.size();
}

std::string journalPathForTable(const std::string& path) {
  const std::string backlink = backlinkOf(path);
  if (backlink.empty()) return xbase::Database::journalPathFor(path);
  return xbase::Database::journalPathFor(platform::resolvePath(folderOf(path), backlink));
}

OpenTable::OpenTable(const std::string& path, Access access, xbase::LockRetry retry, bool journaled)
    : path_(access == Access::Read ? path : std::filesystem::absolute(path).lexically_normal().string()),
      access_(access),
      retry_(retry) {
  xbase::OpenOptions o;
  o.readOnly = access == Access::Read;
  o.exclusive = access == Access::Exclusive;
  // A save that another program is still writing (or one killed an instant
  // ago, not yet gone) leaves the files between states: the journal waits
  // for it, and past that the table is held, never read half made.
  auto recovering = [&](auto&& f) {
    try {
      f();
    } catch (const xbase::XbaseError& e) {
      if (e.code() != xbase::ErrorCode::FileInUse) throw;
      reportHeld(xbase::XbaseError(xbase::ErrorCode::FileInUseByAnother, e.file(), e.message()), path_, access);
    }
  };
  if (access == Access::Append || (journaled && access == Access::Exclusive)) {
    // The journal names files by these absolute paths, so whoever recovers
    // finds them; opening it rolls back an unfinished save first.
    recovering([&] { journal_ = std::make_unique<xbase::Journal>(journalPathForTable(path_)); });
    transaction_ = std::make_unique<xbase::Transaction>(*journal_);
    o.wrapStorage = xbase::journalWrapper(*journal_);
  } else {
    // Reads, too, must never see a save half made; the rewrites of the
    // exclusive commands make their own new files and need no journal. An
    // empty journal holds no save, so a table on read-only media with one
    // beside it still reads.
    const std::string journal = journalPathForTable(path_);
    if (unfinishedSave(journal)) recovering([&] { xbase::Journal::recover(journal); });
  }
  table_ = xbase::Table::open(path_, o);
  // The locks go on a handle of our own: pack and zap replace the table's
  // file (and its handle) under the table, and the lock must outlive that.
  lockFile_ = std::make_unique<platform::File>(
      platform::File::open(path_, access == Access::Read ? platform::OpenMode::Read : platform::OpenMode::ReadWrite));
  try {
    locks_ = std::make_unique<xbase::TableLocks>(*lockFile_, path_, access == Access::Exclusive, retry_);
  } catch (const xbase::XbaseError& e) {
    table_.reset();
    if (isHeld(e)) reportHeld(e, path_, access);
    throw;
  }
  if (transaction_) transaction_->add(*table_);
}

OpenTable::~OpenTable() {
  try {
    if (transaction_ && transaction_->level() > 0) transaction_->rollbackAll();
  } catch (...) {
    // The journal's own recovery restores what a failed rollback left.
  }
  index_.reset();
  if (transaction_ && table_) transaction_->remove(*table_);
  // Written out first, then unlocked, then closed.
  try {
    if (table_) table_->flush();
  } catch (...) {
    // What could not be written is the journal's to restore.
  }
  locks_.reset();
  table_.reset();
}

xbase::IndexSet* OpenTable::index(xbase::IndexSet::Mode mode) {
  if (!indexOpened_) {
    index_ = xbase::IndexSet::openStructural(*table_, mode,
                                             journal_ ? xbase::journalWrapper(*journal_) : xbase::StorageWrapper{});
    indexOpened_ = true;
  }
  return index_.get();
}

xbase::IndexSet* OpenTable::indexOrCreate() {
  if (!index()) {
    index_ = xbase::IndexSet::openOrCreateStructural(*table_, journal_ ? xbase::journalWrapper(*journal_)
                                                                        : xbase::StorageWrapper{});
  }
  return index_.get();
}

void OpenTable::begin() {
  if (access_ == Access::Append) {
    try {
      locks_->lockHeader(retry_);
    } catch (const xbase::XbaseError& e) {
      if (isHeld(e)) reportHeld(e, path_, access_);
      throw;
    }
  }
  table_->refresh();
  if (index_) index_->refresh();
  transaction_->begin();
}

void OpenTable::commit() {
  transaction_->end();
  if (access_ == Access::Append) locks_->unlockHeader();
}

void OpenTable::close() {
  index_.reset();
  if (transaction_) transaction_->remove(*table_);
  // Written out first, then unlocked, then closed.
  table_->flush();
  locks_.reset();
  table_->close();
}

}  // namespace kova::xbase_tool
