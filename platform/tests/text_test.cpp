#include "platform/text.h"

#include <gtest/gtest.h>

namespace kova::platform::text {
namespace {

TEST(Text, TrimmingKeepsInnerBlanksAndOnlyDropsWhatIsAsked) {
  EXPECT_EQ(trim("  a b  "), "a b");
  EXPECT_EQ(rtrim("  a b  "), "  a b");
  EXPECT_EQ(ltrim("  a b  "), "a b  ");
  EXPECT_EQ(trim("    "), "");
  EXPECT_EQ(trim("\ta\t"), "\ta\t");
  EXPECT_EQ(trimSpace("\t a\r\n"), "a");
  EXPECT_EQ(rtrimView(std::string_view("ab \0 \0", 6), std::string_view(" \0", 2)), "ab");
}

TEST(Text, AsciiCaseLeavesOtherBytesAlone) {
  EXPECT_EQ(upperAscii("aZ\xe1"), "AZ\xe1");
  EXPECT_EQ(lowerAscii("Az\xc1"), "az\xc1");
  EXPECT_TRUE(iequals("Sec_Ejec", "SEC_EJEC"));
  EXPECT_FALSE(iequals("sec", "sec_"));
  EXPECT_TRUE(istartsWith("KOVA.exe", "kova"));
  EXPECT_LT(icompare("abc", "ABD"), 0);
  EXPECT_EQ(icompare("abc", "ABC"), 0);
  EXPECT_GT(icompare("abcd", "ABC"), 0);
}

TEST(Text, CodePageCaseMapsAccentedLettersOfThatPage) {
  // Windows-1252: á 0xE1 / Á 0xC1, ñ 0xF1 / Ñ 0xD1, š 0x9A / Š 0x8A, ÿ 0xFF / Ÿ 0x9F.
  EXPECT_EQ(upper("a\xe1\xf1\x9a\xff\xdf", CodePage::Windows1252), "A\xc1\xd1\x8a\x9f\xdf");
  EXPECT_EQ(lower("A\xc1\xd1\x8a\x9f\xd7", CodePage::Windows1252), "a\xe1\xf1\x9a\xff\xd7");
  // DOS 850: á is 0xA0 and Á is 0xB5.
  EXPECT_EQ(upper("\xa0", CodePage::Cp850), "\xb5");
  // Windows-1251: а 0xE0 / А 0xC0.
  EXPECT_EQ(upper("\xe0", CodePage::Windows1251), "\xc0");
}

TEST(Text, PaddingAndZeroFillCutOrFillToTheWidth) {
  EXPECT_EQ(padRight("ab", 4), "ab  ");
  EXPECT_EQ(padRight("abcdef", 4), "abcd");
  EXPECT_EQ(padLeft("12", 5, '0'), "00012");
  EXPECT_EQ(padLeft("123456", 4), "3456");
  EXPECT_EQ(zeroFill("123", 6), "000123");
  EXPECT_EQ(zeroFill("1234567", 6), "123456");
  EXPECT_EQ(zeroFill("", 2), "00");
}

}  // namespace
}  // namespace kova::platform::text
