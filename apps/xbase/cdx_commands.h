// The index commands of the xbase tool (cdx_commands.cpp): index, tags,
// seek, reindex, check, and dump with --tag for records in tag order.
#pragma once

#include "command.h"

namespace kova::xbase_tool {

Command indexCommand();
Command tagsCommand();
Command seekCommand();
Command reindexCommand();
Command checkCommand();
// `dump` as dumpCommand() does it, plus --tag NAME for records in tag order.
Command indexedDumpCommand();

}  // namespace kova::xbase_tool
