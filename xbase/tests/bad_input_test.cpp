// Damaged tables: each fault gives an XbaseError that names the file and the
// fault, and opening never writes a byte.
#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"
#include "xbase/error.h"
#include "xbase/table.h"

using namespace kova::xbase;
using namespace kova::xbase::testing;

namespace {

// Stores v low byte first, the order of the header's record count and of the memo pointer. The
// four bytes from at on must exist.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}

// apply edits a copy of a good table's bytes; says is a piece of text the resulting error message
// must contain.
struct Damage {
  const char* what;
  std::function<void(std::vector<std::uint8_t>&)> apply;
  ErrorCode code;
  const char* says;
};

}  // namespace

TEST(BadInput, DamagedHeadersAreNamedErrorsAndNothingIsWritten) {
  const TempDir scratch;
  std::string dir = scratch.path(), good = dir + "/good.dbf";
  {
    // The enclosing block closes the table, so that its bytes are read back only after the handle
    // is gone.
    auto t = Table::create(good, parseFieldList("A C(4), B N(5,1), C I"));
    for (int i = 0; i < 3; ++i) t->appendBlank();
  }
  const std::vector<std::uint8_t> base = bytesOf(good);
  // The fixed header and A's descriptor take 32 bytes each. Type is at +11 and width at +16, so B
  // has them at bytes 75 and 80, and C's width is at 112.
  const std::size_t desc2 = 32 + 32;  // the second descriptor
  // A record takes 1 + 4 + 5 + 4 = 14 bytes, so cutting 8 off the file leaves the last one
  // incomplete.
  Damage cases[] = {
      {"truncated inside the header", [](auto& b) { b.resize(100); }, ErrorCode::NotATable, "header length"},
      {"truncated inside a record", [](auto& b) { b.resize(b.size() - 8); }, ErrorCode::Corrupt, "record count"},
      {"shorter than a header", [](auto& b) { b.resize(10); }, ErrorCode::NotATable, "too short"},
      {"record count beyond the file", [](auto& b) { put32(b, 4, 1000000); }, ErrorCode::Corrupt, "record count"},
      {"record length disagrees", [](auto& b) { b[10] = 99; }, ErrorCode::NotATable, "record length"},
      {"header length disagrees", [](auto& b) { b[8] = static_cast<std::uint8_t>(b[8] + 32); }, ErrorCode::NotATable, "header length"},
      {"field of width 0", [=](auto& b) { b[desc2 + 16] = 0; }, ErrorCode::Corrupt, "width 0"},
      {"unknown field type", [=](auto& b) { b[desc2 + 11] = 'X'; }, ErrorCode::NotSupported, "unknown type 'X'"},
      {"integer of width 3", [=](auto& b) { b[desc2 + 32 + 16] = 3; }, ErrorCode::Corrupt, "width 3"},
      {"not a table", [](auto& b) { b[0] = 'P'; }, ErrorCode::NotATable, "not a table"},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    // Each case starts from the undamaged bytes, so faults do not add up.
    std::vector<std::uint8_t> b = base;
    d.apply(b);
    std::string path = dir + "/bad.dbf";
    writeBytes(path, b);
    try {
      auto t = Table::open(path);
      FAIL() << "opened";
    } catch (const XbaseError& e) {
      EXPECT_EQ(e.code(), d.code) << e.what();
      EXPECT_EQ(e.file(), path);
      EXPECT_NE(e.message().find(d.says), std::string::npos) << e.what();
    }
    EXPECT_EQ(bytesOf(path), b);
  }
}

TEST(BadInput, AMemoPointerPastTheMemoFileFailsOnReadOnly) {
  const TempDir scratch;
  std::string dir = scratch.path(), path = dir + "/m.dbf";
  {
    auto t = Table::create(path, parseFieldList("N M"));
    t->appendBlank();
    t->setValue(0, Value::string("hello"));
  }
  auto b = bytesOf(path);
  auto t0 = Table::open(path);
  // Record 1 begins right after the header, so this is the file position of its memo pointer.
  const std::size_t at = t0->header().headerLength + t0->field(0).offset;
  t0.reset();
  put32(b, at, 5000);
  writeBytes(path, b);
  auto before = bytesOf(dir + "/m.fpt");
  // Opening must succeed here: the bad pointer is followed only when the field is read.
  auto t = Table::open(path);
  try {
    t->getValue(0);
    FAIL();
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), ErrorCode::MemoInvalid);
    EXPECT_EQ(e.file(), dir + "/m.fpt");
    EXPECT_NE(e.message().find("block 5000"), std::string::npos);
  }
  // Closed before comparing, so that a write made on closing would show too.
  t.reset();
  EXPECT_EQ(bytesOf(dir + "/m.fpt"), before);
  EXPECT_EQ(bytesOf(path), b);
}
