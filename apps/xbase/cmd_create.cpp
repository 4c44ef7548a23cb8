// xbase create: a new empty table from a field list.
#include <ostream>

#include "command.h"
#include "table_open.h"
#include "xbase/codepage_mark.h"
#include "xbase/table.h"

namespace kova::xbase_tool {

namespace {

// Every check on the arguments comes before FILE is touched, because the create step overwrites
// it. A missing option or a bad code page leaves an existing table as it was.
int run(const Args& args, std::ostream& out) {
  if (!args.values.count("fields")) throw UsageError("--fields is required");
  xbase::CreateOptions c;
  std::string cp = args.value("codepage", "1252");
  int number = 0;
  try {
    // stoi throws one exception type for text without digits and another for a number too large
    // for int; the handler turns both into the same usage error.
    number = std::stoi(cp);
  } catch (const std::exception&) {
    throw UsageError("--codepage takes a code page number such as 1252");
  }
  auto mark = xbase::markOfCodePageNumber(number);
  if (!mark) throw UsageError("code page " + cp + " has no table mark");
  c.codepageMark = *mark;
  // Parsed ahead of the lock check and the create, so a field list that throws here has not cost
  // the user the old file.
  auto fields = xbase::parseFieldList(args.value("fields"));
  requireUnheld(args.file(), args.retry());
  auto t = xbase::Table::create(args.file(), fields, c);
  // Closed before the message is printed, so a close that throws is not reported as a created
  // table.
  t->close();
  out << "created " << args.file() << " with " << fields.size() << " fields\n";
  return 0;
}

}  // namespace

Command createCommand() {
  return {"create", "create FILE --fields LIST [--codepage N]", "Create an empty table (overwrites FILE)",
          "LIST is comma-separated NAME TYPE[(WIDTH[,DECIMALS])] [NULL] [DEFAULT EXPR], e.g.\n"
          "  \"CODE C(10), NAME C(40) NULL, AMOUNT N(12,2), DAY D, WHEN T, OK L, NOTE M\"\n"
          "Types: C V Q N F I B Y D T L M G W. --codepage defaults to 1252. With memo fields\n"
          "the .fpt memo file is created beside the table.\n",
          {"FILE"},
          {{"fields", "LIST", "the fields, as below"}, {"codepage", "N", "the table's code page (default 1252)"}},
          run};
}

}  // namespace kova::xbase_tool
