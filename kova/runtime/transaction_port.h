// The session's view of the open transactions of the database: how deep
// they are nested and how to roll back the innermost one. The table engine's
// transactions implement it; the error guard uses it to undo everything
// before the program ends. rollbackInnermost may throw the engine's error;
// it is only called while level() > 0.
#pragma once

namespace kova {

class TransactionPort {
 public:
  virtual ~TransactionPort() = default;
  virtual int level() const = 0;
  virtual void rollbackInnermost() = 0;
};

// No database open: no transactions.
class NoTransactions final : public TransactionPort {
 public:
  int level() const override { return 0; }
  void rollbackInnermost() override {}
};

}  // namespace kova
