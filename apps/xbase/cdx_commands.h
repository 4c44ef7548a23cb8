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
// pack, zap and append, followed by a rebuild of the structural index's tags.
Command indexedPackCommand();
Command indexedZapCommand();
Command indexedAppendCommand();

}  // namespace kova::xbase_tool
