#include "wizard/demo_build.h"
#include "wizard/demo_parts.h"

namespace kova::wizard {
using namespace demo_build;

void makeDemoVoucherTables(kova::xbase::Database&) {}

void makeDemoVoucherFiles(const std::string&) {}

}  // namespace kova::wizard
