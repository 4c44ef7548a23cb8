#include "wizard/demo_build.h"
#include "wizard/demo_parts.h"

namespace kova::wizard {
using namespace demo_build;

void makeDemoOrganisationTables(kova::xbase::Database&) {}

}  // namespace kova::wizard
