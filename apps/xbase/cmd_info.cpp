// xbase info: what the header says.
#include <cstdio>
#include <ostream>

#include "command.h"
#include "table_open.h"
#include "xbase/codepage_mark.h"
#include "xbase/table.h"

namespace kova::xbase_tool {

namespace {

// At least two digits, so 3 prints as 0x03. The buffer has room for five digits and the
// terminator; snprintf cuts a longer number instead of writing past the end.
std::string hex(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", v);
  return b;
}

// Returns string literals, so the caller may keep the pointer. A signature not listed gives
// "unknown" and the rest of the header is still printed.
const char* dialect(std::uint8_t sig) {
  switch (sig) {
    case 0x30: return "table";
    case 0x31: return "table with autoincrement";
    case 0x32: return "table with varchar/varbinary/blob fields";
    case 0x03: return "dBase III table, no memo";
    case 0x83: return "dBase III table with .dbt memo";
    case 0x8B: return "dBase IV table with .dbt memo";
    case 0xF5: return "older table with .fpt memo";
    default: return "unknown";
  }
}

int run(const Args& args, std::ostream& out) {
  OpenTable open(args.file(), Access::Read, args.retry());
  xbase::Table* t = &open.table();
  const xbase::DbfHeader& h = t->header();
  // Zero means the mark maps to no code page number; the output then shows the raw mark followed
  // by "(none)".
  int cp = xbase::codePageNumberOfMark(h.codepageMark);
  out << "file:           " << args.file() << "\n"
      << "signature:      " << hex(h.signature) << " (" << dialect(h.signature) << ")\n"
      << "code page:      " << hex(h.codepageMark) << (cp ? " (" + std::to_string(cp) + ")" : std::string(" (none)")) << "\n"
      << "last update:    " << (h.lastUpdate.isEmpty() ? "-" : h.lastUpdate.iso()) << "\n"
      << "records:        " << h.recordCount << "\n"
      << "header length:  " << h.headerLength << "\n"
      << "record length:  " << h.recordLength << "\n"
      << "table flags:    " << hex(h.flags);
  // Each name is added with a space in front, and the first space is cut off when printing: "
  // structural-index memo" becomes "(structural-index memo)". With no known flag set, only the hex
  // value appears.
  std::string f;
  if (h.flags & xbase::table_flags::kStructuralIndex) f += " structural-index";
  if (h.flags & xbase::table_flags::kHasMemo) f += " memo";
  if (h.flags & xbase::table_flags::kContainer) f += " container";
  out << (f.empty() ? "" : " (" + f.substr(1) + ")") << "\n";
  if (h.hasBacklink()) out << "backlink:       " << (h.backlink.empty() ? "(free table)" : h.backlink) << "\n";
  // The pointer is null for a table without an open memo file, so the line is left out then.
  if (t->memo())
    out << "memo file:      " << t->memoPath() << " (block size " << t->memo()->blockSize() << ", next free "
        << t->memo()->nextFree() << ")\n";
  out << "fields:         " << h.fields.size() << (h.nullFlagsWidth ? " (+ _NullFlags of " + std::to_string(h.nullFlagsWidth) + " bytes" + (h.nullBitsByPosition ? ", null bits at each field's position" : "") + ")" : std::string()) << "\n";
  char line[128];
  // The heading uses the same column widths as the row format further down. Change both together,
  // or the columns no longer line up.
  std::snprintf(line, sizeof line, "  %-3s %-10s %-4s %5s %3s %6s  %s\n", "#", "name", "type", "width", "dec", "offset", "flags");
  out << line;
  for (std::size_t i = 0; i < h.fields.size(); ++i) {
    const xbase::FieldDef& d = h.fields[i];
    // Built like the table flags above, with a leading space before each word.
    std::string flags;
    if (d.nullable) flags += " null";
    if (d.binary) flags += " binary";
    if (d.system) flags += " system";
    if (d.autoIncrement) flags += " autoinc(next " + std::to_string(d.autoIncNext) + ")";
    // Rows count from 1 while the vector counts from 0. The + 1 on the pointer skips the leading
    // space, which is there whenever the string is not empty; a field without flags shows "-". The
    // type is cast to char because %c reads a plain character argument.
    std::snprintf(line, sizeof line, "  %-3zu %-10s %-4c %5d %3d %6d  %s\n", i + 1, d.name.c_str(),
                  static_cast<char>(d.type), d.width, d.decimals, d.offset, flags.empty() ? "-" : flags.c_str() + 1);
    out << line;
  }
  return 0;
}

}  // namespace

Command infoCommand() {
  return {"info", "info FILE", "Show a table's header: signature, code page, counts, fields, backlink",
          "Opens FILE read-only and shared; nothing is written.\n", {"FILE"}, {}, run};
}

}  // namespace kova::xbase_tool
