// xbase dump: every record as jsonl or csv.
#include <iostream>
#include <ostream>

#include "command.h"
#include "table_open.h"
#include "record_text.h"
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova::xbase_tool {

namespace {

int run(const Args& args, std::ostream& out) {
  std::string format = args.value("format", "jsonl");
  // Refused before the table is opened, so a mistyped format takes no lock and prints nothing to
  // standard output.
  if (format != "jsonl" && format != "csv") throw UsageError("--format is jsonl or csv");
  OpenTable open(args.file(), Access::Read, args.retry());
  xbase::Table* t = &open.table();
  // Warnings go to standard error so that standard output holds records only and can be piped on
  // as jsonl or csv.
  warnOfDamage(*t, "dump", std::cerr);
  const bool deleted = args.has("deleted");
  TextForm form;
  form.rounded = args.has("rounded");
  // Has to be set before the scan starts, since it decides whether deleted records are shown.
  t->setShowDeleted(deleted);
  std::vector<std::string> names;
  // Lower-cased once here rather than for each record. The position in this list is the field's
  // index, which the scan below relies on when it looks up a key.
  for (const auto& f : t->fields()) names.push_back(text::lowerAscii(f.name));
  if (format == "csv") {
    std::string head;
    for (const auto& n : names) head += (head.empty() ? "" : ",") + n;
    if (deleted) head += ",_deleted";
    out << head << "\n";
  }
  std::string line;
  // One string is reused for all records; the clear at the top keeps a record from carrying over
  // the text of the one before it.
  t->scan([&](std::uint32_t, const xbase::RecordBuffer& rec) {
    line.clear();
    for (int i = 0; i < t->fieldCount(); ++i) {
      // The separator comes ahead of each value, so none trails. With fields CODE and AMOUNT,
      // index 0 opens with a brace and index 1 adds a comma: {"code":"A1","amount":12.50 and the
      // closing brace follows after the loop.
      if (format == "jsonl")
        line += (i ? "," : "{") + jsonString(names[static_cast<std::size_t>(i)]) + ":" + fieldToJson(*t, rec, i, form);
      else
        line += (i ? "," : "") + fieldToCsv(*t, rec, i, form);
    }
    if (format == "jsonl") {
      // The marker goes last, after the real fields, and is written for live records too, so every
      // line of one dump has the same keys.
      if (deleted) line += std::string(",\"_deleted\":") + (rec.deleted() ? "true" : "false");
      line += "}";
    } else if (deleted) {
      // Matches the _deleted column added to the header line; the two must be changed together or
      // the cells shift against their headings.
      line += rec.deleted() ? ",true" : ",false";
    }
    out << line << "\n";
    return true;
  });
  return 0;
}

}  // namespace

Command dumpCommand() {
  return {"dump", "dump FILE [--deleted] [--rounded] [--format jsonl|csv]", "Print every record (deleted ones with --deleted)",
          "jsonl: one object per record keyed by lower-case field name. C, V and M are strings\n"
          "decoded from the table's code page without trailing blanks; N, F, B, I and Y are\n"
          "numbers with the field's decimals, an N or F of blanks is \"\" (neither 0 nor null);\n"
          "D is \"YYYY-MM-DD\", T \"YYYY-MM-DDTHH:MM:SS.mmm\" (\".mmm\" only when not zero;\n"
          "null when empty); L is true/false; null values are null; G and binary fields are\n"
          "base64. --deleted shows deleted records and adds \"_deleted\" to every record.\n"
          "--rounded shows blanks in N and F as 0 and date-times to the nearest second.\n"
          "csv: a header line, then the same forms (null as an empty cell, blanks as \"\").\n"
          "Damage `xbase check` would report is printed first as warnings on standard error.\n",
          {"FILE"},
          {{"format", "jsonl|csv", "the output form (default jsonl)"},
           {"deleted", nullptr, "show deleted records too, marked \"_deleted\""},
           {"rounded", nullptr, "blank numbers as 0, date-times to the second"}},
          run};
}

}  // namespace kova::xbase_tool
