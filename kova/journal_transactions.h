// The table engine's journal seen as the session's open transactions, so
// that the error guard can roll them back, innermost first, before the
// program ends. The journal is not owned and must outlive the adapter.
#pragma once

#include "kova/transaction_port.h"
#include "xbase/journal.h"

namespace kova {

class JournalTransactions final : public TransactionPort {
 public:
  explicit JournalTransactions(xbase::Journal& journal) : journal_(journal) {}
  int level() const override { return journal_.level(); }
  void rollbackInnermost() override { journal_.rollback(); }

 private:
  xbase::Journal& journal_;
};

}  // namespace kova
