// xbase pack / xbase zap: remove deleted records, or all of them.
#include <ostream>

#include "command.h"
#include "table_open.h"
#include "xbase/index_set.h"
#include "xbase/table.h"

namespace kova::xbase_tool {

namespace {

int pack(const Args& args, std::ostream& out) {
  OpenTable open(args.file(), Access::Exclusive, args.retry());
  xbase::Table* t = &open.table();
  open.index();  // rebuilt after the rewrite
  // Read before the rewrite, as the count changes with it. With 100 records of which 8 are
  // deleted, the message says 92 kept and 8 removed.
  std::uint32_t before = t->recordCount();
  t->pack();
  // Comes after the rewrite, when the old tags no longer fit the records, and before the table is
  // closed.
  open.dropIndex();
  std::uint32_t after = t->recordCount();
  open.close();
  out << "packed " << args.file() << ": " << after << " records kept, " << (before - after) << " removed\n";
  return 0;
}

int zap(const Args& args, std::ostream& out) {
  OpenTable open(args.file(), Access::Exclusive, args.retry());
  xbase::Table* t = &open.table();
  open.index();
  // Taken while the records are still there; after the zap the number for the message would be
  // gone.
  std::uint32_t before = t->recordCount();
  t->zap();
  open.dropIndex();
  // Closed before the message, so a failure while closing is reported as an error and not as a
  // finished zap.
  open.close();
  out << "zapped " << args.file() << ": " << before << " records removed\n";
  return 0;
}

}  // namespace

Command packCommand() {
  return {"pack", "pack FILE", "Remove deleted records and compact the memo file",
          "The table is rewritten beside itself and renamed over; the tags of its\n"
          "structural index are rebuilt. Needs the table to itself.\n",
          {"FILE"}, {}, pack};
}

Command zapCommand() {
  return {"zap", "zap FILE", "Remove every record (and every memo)", "The structure stays as it is. Needs the table to itself.\n", {"FILE"}, {},
          zap};
}

}  // namespace kova::xbase_tool
