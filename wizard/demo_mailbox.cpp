#include "wizard/demo_build.h"
#include "wizard/demo_parts.h"

namespace kova::wizard {
using namespace demo_build;

void makeDemoMailboxTables(kova::xbase::Database&) {}

void makeDemoMailboxFiles(const std::string&) {}

}  // namespace kova::wizard
