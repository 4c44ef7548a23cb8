// The session's table engine: the open database container, the work areas
// by alias (tables and cursors) and the current one, their structural
// indexes, buffering and locks, and the transactions over one journal. It
// implements the run-time's EnginePort on the engine of xbase/, and gives
// later routines the tables themselves (area()).
//
// Every table opened here takes part in the transactions: its storages are
// wrapped by the journal and it is registered with the Transaction, so a
// rollback leaves it as it was. A table opened for exclusive use takes the
// exclusive open lock, so another program's opening fails with FileInUse
// and ours fails the same way against another program. Opening a table that
// is open in another work area needs AGAIN (FileInUse otherwise).
//
// The journal: by default the one beside the open container
// (xbase::Journal::besideContainer), so every program and process writing
// an installation's tables shares one journal, and opening a container
// first rolls back a save a killed process left half done, before any of
// its tables is opened.
//
// Ownership: the engine owns the container, every work area and the
// journal. Closing an area drops its pending buffered changes. Errors are
// the engine's XbaseError; an unknown alias is KovaError 13 ("Alias is not
// found").
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "kova/runtime/engine_port.h"
#include "kova/runtime/transaction_port.h"
#include "xbase/buffer.h"
#include "xbase/dbc.h"
#include "xbase/index_set.h"
#include "xbase/journal.h"
#include "xbase/lock.h"
#include "xbase/table.h"
#include "xbase/transaction.h"

namespace kova {

class XbaseEngine final : public EnginePort, public TransactionPort {
 public:
  struct WorkArea {
    std::unique_ptr<xbase::Table> table;
    std::unique_ptr<xbase::IndexSet> indexes;     // nullptr: no structural index
    std::unique_ptr<xbase::TableLocks> locks;     // nullptr: not on a file
    std::unique_ptr<xbase::BufferedTable> buffer; // nullptr: no buffering
    bool cursor = false;
  };

  enum class JournalAt {
    Container,  // beside the container each openDatabase opens
    None,       // no journal file: transactions without crash safety
  };
  explicit XbaseEngine(JournalAt at = JournalAt::Container);
  // A journal file of the caller's choosing for every save.
  explicit XbaseEngine(std::string journal_path);
  ~XbaseEngine() override;

  // Puts the journal beside the container at native_path and recovers what
  // it holds; nothing when there is no container there. Programs call it
  // before anything else reads the installation.
  void useJournalOf(const std::string& container_path);
  const std::string& journalPath() const { return journal_.path(); }

  xbase::Database* database() { return db_.get(); }
  xbase::Transaction& transaction() { return transaction_; }
  // nullptr when the alias is not open.
  WorkArea* area(std::string_view alias);
  const std::string& current() const { return current_; }
  // Puts a cursor (e.g. a work cursor c_<table>) in a work area of its own.
  void addCursor(const std::string& alias, std::unique_ptr<xbase::Table> cursor);

  // EnginePort
  bool databaseOpen() const override { return db_ != nullptr; }
  void openDatabase(const std::string& native_path, bool exclusive) override;
  void closeDatabases() override;
  bool isMember(std::string_view table) const override;
  std::vector<TagInfo> tags(std::string_view table) override;
  void use(const UseRequest& request) override;
  bool isOpen(std::string_view alias) const override;
  void select(std::string_view alias) override;
  void setBuffering(std::string_view alias, int mode) override;
  void close(std::string_view alias) override;
  void closeAll() override;
  void zap(std::string_view alias) override;
  void setDeletedVisible(bool visible) override;

  // TransactionPort
  int level() const override { return transaction_.level(); }
  void rollbackInnermost() override { transaction_.rollback(); }

 private:
  WorkArea& require(std::string_view alias);
  void adopt(const std::string& alias, WorkArea area);
  xbase::OpenOptions openOptions(bool exclusive) const;
  const WorkArea* openElsewhere(const std::string& path, const std::string& except) const;

  bool journalBesideContainer_;
  xbase::Journal journal_;
  xbase::Transaction transaction_;
  std::unique_ptr<xbase::Database> db_;
  std::map<std::string, WorkArea, std::less<>> areas_;  // by lower-case alias
  // Locks of tables closed while a transaction was open: its deferred
  // unlocks still name them, so they live, detached, until it ends.
  std::vector<std::unique_ptr<xbase::TableLocks>> retired_;
  std::string current_;
  bool deletedVisible_ = false;
};

}  // namespace kova
