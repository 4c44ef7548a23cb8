#include "wizard/demo_build.h"
#include "wizard/demo_parts.h"

namespace kova::wizard {
using namespace demo_build;

void makeDemoBudgetTables(kova::xbase::Database&) {}

}  // namespace kova::wizard
