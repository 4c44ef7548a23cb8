#include "xbase/transaction.h"

#include <algorithm>

#include "xbase/error.h"

namespace kova::xbase {

StorageWrapper journalWrapper(Journal& journal) {
  return [&journal](std::unique_ptr<Storage> s) { return journal.wrap(std::move(s)); };
}

Transaction::~Transaction() {
  try {
    rollbackAll();
  } catch (...) {
    // The journal drops its overlays in its own destructor anyway.
  }
}

void Transaction::add(Table& t) {
  if (std::find(tables_.begin(), tables_.end(), &t) == tables_.end()) tables_.push_back(&t);
}

void Transaction::remove(Table& t) { std::erase(tables_, &t); }

// Appends a table still holds in memory belong to the level they were made
// in, so they go to the journal before a level changes.
void Transaction::flushAll() {
  for (Table* t : tables_)
    if (!t->readOnly()) t->flush();
}

void Transaction::refreshAll() {
  for (Table* t : tables_) t->refresh();
  for (auto& l : listeners_) l();
}

void Transaction::atOutermostEnd(std::function<void()> f) {
  if (journal_.level() == 0)
    f();
  else
    deferred_.push_back(std::move(f));
}

void Transaction::runDeferred() {
  if (journal_.level() != 0) return;
  auto run = std::move(deferred_);
  deferred_.clear();
  for (auto& f : run) f();
}

void Transaction::begin() {
  flushAll();
  journal_.begin();
}

void Transaction::end() {
  if (journal_.level() == 0) throw XbaseError(ErrorCode::InvalidArgument, "", "no transaction to end");
  flushAll();
  journal_.commit();
  runDeferred();
}

void Transaction::rollback() {
  if (journal_.level() == 0) throw XbaseError(ErrorCode::InvalidArgument, "", "no transaction to roll back");
  flushAll();
  journal_.rollback();
  refreshAll();
  runDeferred();
}

void Transaction::rollbackAll() {
  if (journal_.level() == 0) return;
  flushAll();
  journal_.rollbackAll();
  refreshAll();
  runDeferred();
}

}  // namespace kova::xbase
