// The child of the rewrite crash tests: rewrites a table with its
// structural index, while the file layer obeys the fault plan in
// KOVA_FAULTS (it is linked with platform/faults/fault_plan.cpp), which may
// end it at any write, sync or rename as a power cut would.
//
//   xbase_rewrite_child pack|zap|add TABLE
//
// Exit status 0 when done, 2 for bad arguments, 3 when the rewrite failed.
#include <cstdio>
#include <string>

#include "xbase/error.h"
#include "xbase/field.h"
#include "xbase/index_set.h"
#include "xbase/table.h"

int main(int argc, char** argv) {
  using namespace kova::xbase;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s pack|zap|add TABLE\n", argv[0]);
    return 2;
  }
  const std::string op = argv[1];
  try {
    auto t = Table::open(argv[2]);
    auto set = IndexSet::openStructural(*t);
    if (op == "pack") {
      t->pack();
    } else if (op == "zap") {
      t->zap();
    } else if (op == "add") {
      t->addField(parseFieldList("EXTRA C(6)").front());
    } else {
      std::fprintf(stderr, "unknown operation %s\n", op.c_str());
      return 2;
    }
    set.reset();
    t->close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 3;
  }
  return 0;
}
