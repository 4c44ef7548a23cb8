// Fuzz target: a table and its memo from arbitrary bytes. The input is split
// at the first occurrence of the separator "\nFPT\n" into the table's bytes and
// the memo's; both go to MemoryStorage, the table is opened, and every record,
// every field and every memo is read. Any XbaseError is an expected outcome;
// anything else (a crash, a sanitizer report, another exception) is a bug.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "xbase/error.h"
#include "xbase/table.h"

using namespace kova::xbase;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kSep = "\nFPT\n";
  std::size_t cut = in.find(kSep);
  std::string_view dbfPart = in.substr(0, cut);
  std::string_view memoPart = cut == std::string_view::npos ? std::string_view() : in.substr(cut + kSep.size());
  auto dbf = std::make_unique<MemoryStorage>("fuzz.dbf");
  dbf->writeAt(0, dbfPart.data(), dbfPart.size());
  std::unique_ptr<MemoryStorage> memo;
  if (cut != std::string_view::npos) {
    memo = std::make_unique<MemoryStorage>("fuzz.fpt");
    memo->writeAt(0, memoPart.data(), memoPart.size());
  }
  try {
    OpenOptions o;
    o.readOnly = true;
    auto t = Table::openStorage(std::move(dbf), std::move(memo), o);
    t->setShowDeleted(true);
    t->scan([&](std::uint32_t, const RecordBuffer& rec) {
      for (int i = 0; i < t->fieldCount(); ++i) {
        try {
          (void)t->getValue(rec, i);
        } catch (const XbaseError&) {
        }
      }
      return true;
    });
    for (t->goTop(); !t->eof(); t->skip()) {
    }
  } catch (const XbaseError&) {
  }
  return 0;
}
