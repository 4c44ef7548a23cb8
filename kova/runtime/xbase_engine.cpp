#include "kova/runtime/xbase_engine.h"

#include <algorithm>
#include <cctype>

#include "kova/runtime/kova_error.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "xbase/cdx_file.h"
#include "xbase/storage.h"
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova {

namespace {

constexpr int kAliasNotFound = 13;

}  // namespace

XbaseEngine::XbaseEngine(JournalAt at)
    : journalBesideContainer_(at == JournalAt::Container), journal_(std::string()), transaction_(journal_) {}

XbaseEngine::XbaseEngine(std::string journal_path)
    : journalBesideContainer_(false), journal_(std::move(journal_path)), transaction_(journal_) {}

void XbaseEngine::useJournalOf(const std::string& container_path) {
  const std::string container = platform::winpath::isAbsolute(container_path)
                                    ? platform::resolvePath("/", container_path)
                                    : container_path;
  if (!platform::fileExists(container) || journal_.level() > 0) return;
  journal_.setPath(xbase::Journal::besideContainer(container));
}

XbaseEngine::~XbaseEngine() {
  // A transaction still open is rolled back while the tables its deferred
  // unlocks name are there.
  try {
    transaction_.rollbackAll();
  } catch (...) {
    // Left to the journal, as after a crash.
  }
  retired_.clear();
  // Areas first: their buffers, indexes and locks refer to the tables.
  areas_.clear();
  db_.reset();
}

xbase::OpenOptions XbaseEngine::openOptions(bool exclusive) const {
  xbase::OpenOptions o;
  o.exclusive = exclusive;
  o.wrapStorage = xbase::journalWrapper(const_cast<xbase::Journal&>(journal_));
  return o;
}

void XbaseEngine::openDatabase(const std::string& native_path, bool exclusive) {
  closeDatabases();
  // Recovery comes before the container or any member is read.
  if (journalBesideContainer_) useJournalOf(native_path);
  xbase::DatabaseOptions o;
  o.exclusive = exclusive;
  o.wrapStorage = xbase::journalWrapper(journal_);
  // The container keeps its own catalogue index in step.
  db_ = xbase::Database::open(native_path, o);
}

void XbaseEngine::closeDatabases() {
  closeAll();
  db_.reset();
}

bool XbaseEngine::isMember(std::string_view table) const {
  return db_ && db_->catalogue().table(std::string(table)).has_value();
}

std::vector<TagInfo> XbaseEngine::tags(std::string_view table) {
  if (!db_) return {};
  const auto member = db_->catalogue().table(std::string(table));
  if (!member) return {};
  // Files copied from the platform spell the index's extension at will.
  const std::string cdx =
      platform::resolvePath("/", xbase::IndexSet::structuralPath(db_->memberPath(std::string(table))));
  std::vector<TagInfo> out;
  if (!platform::fileExists(cdx)) return out;
  // The tag directory is read from the index file itself, in file order,
  // without opening the table: another opening of it is not disturbed.
  auto file = xbase::CdxFile::open(
      std::make_unique<xbase::FileStorage>(platform::File::open(cdx, platform::OpenMode::Read)));
  for (xbase::CdxTag* tag : file->tags()) {
    TagInfo info;
    info.name = text::lowerAscii(tag->info().name);
    info.primary = member->primaryKey && text::lowerAscii(*member->primaryKey) == info.name;
    out.push_back(std::move(info));
  }
  return out;
}

void XbaseEngine::adopt(const std::string& alias, WorkArea area) {
  area.table->setShowDeleted(deletedVisible_);
  transaction_.add(*area.table);
  const std::string key = text::lowerAscii(alias);
  close(key);
  areas_.emplace(key, std::move(area));
  current_ = key;
}

const XbaseEngine::WorkArea* XbaseEngine::openElsewhere(const std::string& path,
                                                          const std::string& except) const {
  for (const auto& [alias, a] : areas_)
    if (alias != except && !path.empty() && a.table->path() == path) return &a;
  return nullptr;
}

void XbaseEngine::use(const UseRequest& r) {
  const std::string key = text::lowerAscii(r.alias);
  const std::string path =
      r.freeTable ? r.table : (db_ ? platform::resolvePath("/", db_->memberPath(r.table)) : std::string());
  const WorkArea* elsewhere = openElsewhere(path, key);
  // Without AGAIN a table open in another work area cannot be opened again.
  if (elsewhere && !r.again)
    throw xbase::XbaseError(xbase::ErrorCode::FileInUse, path, "File is in use.");
  // A further opening of a table this session holds shares its guard: it
  // takes no open lock of its own and reads through to the file.
  const bool exclusive = r.exclusive && !elsewhere;
  WorkArea area;
  const xbase::OpenOptions options = openOptions(exclusive);
  if (!r.freeTable && !db_)
    throw KovaError(error_number::kProgramError, "no database is open for table " + r.table);
  if (!r.freeTable && !elsewhere) {
    // The container checks the backlink and takes the opening lock.
    xbase::Member m = db_->openTable(r.table, options);
    area.table = std::move(m.table);
    area.indexes = std::move(m.index);
    area.locks = std::move(m.locks);
  } else {
    area.table = xbase::Table::open(r.freeTable ? r.table : path, options);
    area.indexes = xbase::IndexSet::openStructural(*area.table, xbase::IndexSet::Mode::Strict,
                                                   xbase::journalWrapper(journal_));
    if (platform::File* f = area.table->storage().file(); f && !elsewhere)
      area.locks = std::make_unique<xbase::TableLocks>(*f, area.table->name(), exclusive);
  }
  if (!r.order.empty()) {
    if (!area.indexes)
      throw xbase::XbaseError(xbase::ErrorCode::IndexMismatch, area.table->path(),
                              "the table has no index for tag " + r.order);
    area.indexes->setOrder(r.order);
  }
  adopt(r.alias, std::move(area));
}

void XbaseEngine::addCursor(const std::string& alias, std::unique_ptr<xbase::Table> cursor) {
  WorkArea area;
  area.table = std::move(cursor);
  area.cursor = true;
  adopt(alias, std::move(area));
}

XbaseEngine::WorkArea* XbaseEngine::area(std::string_view alias) {
  auto it = areas_.find(text::lowerAscii(alias));
  return it == areas_.end() ? nullptr : &it->second;
}

XbaseEngine::WorkArea& XbaseEngine::require(std::string_view alias) {
  WorkArea* a = area(alias);
  if (!a) throw KovaError(kAliasNotFound, "Alias '" + std::string(alias) + "' is not found.");
  return *a;
}

bool XbaseEngine::isOpen(std::string_view alias) const { return areas_.count(text::lowerAscii(alias)) > 0; }

void XbaseEngine::select(std::string_view alias) {
  require(alias);
  current_ = text::lowerAscii(alias);
}

void XbaseEngine::setBuffering(std::string_view alias, int mode) {
  WorkArea& a = require(alias);
  if (mode < 1 || mode > 5)
    throw KovaError(error_number::kInvalidArgument, "buffering mode " + std::to_string(mode) + " is not 1-5");
  a.buffer.reset();
  if (mode == 1) return;
  xbase::TableLocks* locks = a.locks && !a.locks->exclusive() ? a.locks.get() : nullptr;
  a.buffer = std::make_unique<xbase::BufferedTable>(*a.table, static_cast<xbase::BufferMode>(mode), locks,
                                                    xbase::LockRetry{}, &transaction_);
}

void XbaseEngine::close(std::string_view alias) {
  // A copy: `alias` may be the key of the area erased below.
  const std::string key = text::lowerAscii(alias);
  auto it = areas_.find(key);
  if (it == areas_.end()) return;
  WorkArea& a = it->second;
  a.buffer.reset();
  // Appends still in memory go out with their index pages while the index
  // is attached: a failure then reaches the caller, where an index going
  // away could only drop its pages and leave rows it does not know.
  a.table->flush();
  a.indexes.reset();
  transaction_.remove(*a.table);
  if (a.locks && transaction_.level() > 0) {
    a.locks->detach();
    retired_.push_back(std::move(a.locks));
    transaction_.atOutermostEnd([this] { retired_.clear(); });
  }
  a.locks.reset();
  a.table->close();
  areas_.erase(it);
  if (current_ == key) current_.clear();
}

void XbaseEngine::closeAll() {
  while (!areas_.empty()) close(areas_.begin()->first);
}

void XbaseEngine::zap(std::string_view alias) { require(alias).table->zap(); }

void XbaseEngine::setDeletedVisible(bool visible) {
  deletedVisible_ = visible;
  for (auto& [alias, a] : areas_) a.table->setShowDeleted(visible);
}

}  // namespace kova
