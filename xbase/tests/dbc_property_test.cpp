/*
 * Checks that property memos survive decoding and encoding unchanged and that malformed ones are
 * refused. One test pulls the memo bytes out of the fixtures with its own small reader, so the
 * parser is measured against the files and not against code it shares. The others build lists by
 * hand and compare them with literal bytes, feed in broken records, and cover the six-character
 * RiInfo text.
 */
#include "xbase/dbc_property.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "xbase/error.h"

namespace kova::xbase {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::uint32_t le32(const std::uint8_t* p) {
  // The last byte is widened before its shift: promoted to a plain int, a value of 128 or more
  // would not fit after moving 24 bits.
  return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// The PROPERTY memos of every catalogue row of a container, read straight from
// the bytes (the catalogue layout is fixed: PROPERTY is the u32 at record
// offset 147, the DCT has 64-byte blocks).
std::vector<std::vector<std::uint8_t>> propertyMemos(const fs::path& dbc) {
  auto d = slurp(dbc);
  fs::path dct = dbc;
  dct.replace_extension(".DCT");
  auto m = slurp(dct);
  // The table header holds the record count at byte 4, the header length at 8 and the record
  // length at 10, all little-endian, so record i starts at hl + i * rl.
  std::uint32_t n = le32(&d[4]);
  unsigned hl = d[8] | d[9] << 8, rl = d[10] | d[11] << 8;
  std::vector<std::vector<std::uint8_t>> out;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t* r = &d[hl + i * rl];
    std::uint32_t block = le32(r + 147);
    if (!block) continue;
    std::size_t at = std::size_t(block) * 64;
    // A memo starts with an 8-byte header whose second half is the length, big-endian unlike the
    // table's numbers. Block 9, for example, starts at byte 576 and its content at 584.
    std::uint32_t len = be32(&m[at + 4]);
    out.emplace_back(m.begin() + static_cast<long>(at + 8), m.begin() + static_cast<long>(at + 8 + len));
  }
  return out;
}

TEST(DbcProperty, EveryFixtureMemoRebuildsByteForByte) {
  int memos = 0, records = 0;
  for (auto& e : fs::recursive_directory_iterator(fs::path(KOVA_TESTDATA) / "tables")) {
    if (e.path().extension() != ".dbc") continue;
    for (auto& memo : propertyMemos(e.path())) {
      PropertyList list = PropertyList::parse(memo, e.path().string());
      EXPECT_EQ(list.encode(), memo) << e.path();
      for (auto& p : list.items()) {
        // Every typed reading of a known id must succeed on platform files.
        EXPECT_NO_THROW(p.display());
        switch (propertyKind(p.id)) {
          case PropertyKind::String: EXPECT_NO_THROW(p.asString()) << int(p.id); break;
          case PropertyKind::Byte: EXPECT_NO_THROW(p.asByte()) << int(p.id); break;
          case PropertyKind::Int32: EXPECT_NO_THROW(p.asInt32()) << int(p.id); break;
        }
      }
      ++memos;
      records += static_cast<int>(list.items().size());
    }
  }
  // Fixed totals make the test fail when the folder walk finds no containers or skips some,
  // instead of passing with nothing compared.
  EXPECT_EQ(memos, 115);
  EXPECT_EQ(records, 231);
}

TEST(DbcProperty, BuildsTheBytesThePlatformWritesForATable) {
  // Row 6 of projects/data1.dbc: SubType 1, Path "table1.dbf".
  PropertyList list;
  list.set(Property::byte(prop::SubType, 1));
  list.set(Property::string(prop::Path, "table1.dbf"));
  // A record is a 4-byte length that counts itself, a 2-byte id length, the id and the value: 4 +
  // 2 + 1 + 1 = 8 for the byte, and 4 + 2 + 1 + 11 = 18 for the path with its closing zero.
  const std::vector<std::uint8_t> want = {8, 0, 0, 0, 1, 0, 2, 1, 18, 0, 0, 0, 1, 0, 1, 't', 'a', 'b',
                                          'l', 'e', '1', '.', 'd', 'b', 'f', 0};
  EXPECT_EQ(list.encode(), want);
  EXPECT_EQ(*list.string(prop::Path), "table1.dbf");
  EXPECT_EQ(*list.byte(prop::SubType), 1);

  list.set(Property::int32(prop::Version, 10));
  // The value is stored big-endian, although the length in front of the record is little-endian.
  EXPECT_EQ(list.find(prop::Version)->value, (std::vector<std::uint8_t>{0, 0, 0, 10}));
  EXPECT_EQ(*list.int32(prop::Version), 10);
  list.set(Property::string(prop::Path, "other.dbf"));  // replaced in place
  EXPECT_EQ(list.items()[1].id, prop::Path);
  list.remove(prop::SubType);
  EXPECT_EQ(list.items().size(), 2u);
  EXPECT_FALSE(list.string(prop::PrimaryKey).has_value());
}

TEST(DbcProperty, DamagedMemoIsACorruptErrorNamingTheObject) {
  const std::vector<std::vector<std::uint8_t>> bad = {
      {8, 0, 0},                          // header cut short
      {9, 0, 0, 0, 1, 0, 2, 1},           // length beyond the memo
      {3, 0, 0, 0, 1, 0, 2},              // length smaller than a header
      {8, 0, 0, 0, 2, 0, 2, 1},           // id length other than 1
      {8, 0, 0, 0, 1, 0, 2, 1, 0xff},     // trailing garbage
  };
  for (auto& memo : bad) {
    try {
      PropertyList::parse(memo, "data1.dbc: Table docpag");
      ADD_FAILURE() << "accepted a damaged memo of " << memo.size() << " bytes";
    } catch (const XbaseError& e) {
      EXPECT_EQ(e.code(), ErrorCode::Corrupt);
      EXPECT_NE(std::string(e.what()).find("data1.dbc: Table docpag"), std::string::npos);
    }
  }
  // A typed reading of the wrong shape is refused too.
  Property p = Property::byte(prop::Path, 1);
  EXPECT_THROW(p.asString(), XbaseError);
  EXPECT_THROW(p.asInt32(), XbaseError);
}

TEST(DbcProperty, RiInfoKeepsSixCharacters) {
  RiInfo r = RiInfo::parse("      ");
  EXPECT_TRUE(r.none());
  r.update = 'C';
  r.remove = 'R';
  r.insert = 'I';
  EXPECT_EQ(r.encode(), "CRI   ");
  // Short text is padded with blanks to six characters; the last three are kept as given.
  EXPECT_EQ(RiInfo::parse("CR"), RiInfo::parse("CR    "));
  EXPECT_EQ(RiInfo::parse("CRIxyz").encode(), "CRIxyz");
}

}  // namespace
}  // namespace kova::xbase
