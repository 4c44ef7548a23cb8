/*
 * Checks the conversion between single-byte code pages and UTF-8 in both directions, the
 * replacement of characters a page lacks, and the lookup of pages by name. Expected bytes are
 * written as hex escapes, so the results do not depend on the converter under test.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

using namespace kova::platform;

TEST(CodePage, WesternRoundTrips) {
  // "ñá€" in Windows-1252 is F1 E1 80.
  const std::string bytes = "Espa\xF1" "a \xE1 \x80";
  const std::string utf8 = "España á €";
  EXPECT_EQ(toUtf8(bytes, CodePage::Windows1252), utf8);
  // Starts as true, so the check below also proves that a clean conversion resets the flag.
  bool replaced = true;
  EXPECT_EQ(fromUtf8(utf8, CodePage::Windows1252, &replaced), bytes);
  EXPECT_FALSE(replaced);
  // Latin-1 has no euro; its 0x80 is the C1 control.
  EXPECT_EQ(toUtf8("\x80\xF1", CodePage::Iso8859_1), "\u0080ñ");
  // The ñ keeps its byte F1 while the euro sign, absent from Latin-1, turns into a question mark
  // and sets the flag.
  EXPECT_EQ(fromUtf8("ñ€", CodePage::Iso8859_1, &replaced), "\xF1?");
  EXPECT_TRUE(replaced);
}

TEST(CodePage, CyrillicAndDosPages) {
  EXPECT_EQ(toUtf8("\xCF\xF0\xE8\xE2\xE5\xF2", CodePage::Windows1251), "Привет");
  EXPECT_EQ(fromUtf8("Привет", CodePage::Windows1251), "\xCF\xF0\xE8\xE2\xE5\xF2");
  // The same word as above, but with the different bytes Cp866 uses for it.
  EXPECT_EQ(toUtf8("\x8F\xE0\xA8\xA2\xA5\xE2", CodePage::Cp866), "Привет");
  EXPECT_EQ(toUtf8("\xA4\x81", CodePage::Cp437), "ñü");
  EXPECT_EQ(toUtf8("\xA4\xB5", CodePage::Cp850), "ñÁ");
  EXPECT_EQ(toUtf8("\x8A\xB9", CodePage::Windows1250), "Šą");
}

TEST(CodePage, EveryByteRoundTripsInEveryPage) {
  // Includes byte 0, so a conversion that stopped at a NUL would lose the whole string.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (CodePage cp : {CodePage::Windows1252, CodePage::Iso8859_1, CodePage::Windows1251,
                      CodePage::Windows1250, CodePage::Cp437, CodePage::Cp850, CodePage::Cp866}) {
    bool replaced = true;
    std::string utf8 = toUtf8(all, cp);
    EXPECT_TRUE(isValidUtf8(utf8)) << codePageName(cp);
    EXPECT_EQ(fromUtf8(utf8, cp, &replaced), all) << codePageName(cp);
    EXPECT_FALSE(replaced) << codePageName(cp);
  }
  // Undefined Windows-1252 bytes stand for the C1 controls.
  EXPECT_EQ(decodeByte(CodePage::Windows1252, 0x81), U'\u0081');
}

TEST(CodePage, UnmappableAndMalformedInputBecomesQuestionMark) {
  bool replaced = false;
  EXPECT_EQ(fromUtf8("a中b", CodePage::Windows1252, &replaced), "a?b");
  EXPECT_TRUE(replaced);
  // Truncated sequence, lone continuation byte, overlong slash, surrogate.
  EXPECT_EQ(fromUtf8("x\xC3", CodePage::Windows1252, &replaced), "x?");
  EXPECT_EQ(fromUtf8("\x80", CodePage::Windows1252), "?");
  // Malformed input gives one question mark per byte here: two for this pair, three for the
  // surrogate below. A well-formed character the page lacks gives a single one, even the four-byte
  // emoji.
  EXPECT_EQ(fromUtf8("\xC0\xAF", CodePage::Windows1252), "??");
  EXPECT_EQ(fromUtf8("\xED\xA0\x80", CodePage::Windows1252), "???");
  EXPECT_EQ(fromUtf8("😀", CodePage::Windows1251, &replaced), "?");
  EXPECT_TRUE(replaced);
}

TEST(CodePage, LookupByName) {
  struct Case {
    const char* name;
    std::optional<CodePage> cp;
  } cases[] = {
      {"windows-1252", CodePage::Windows1252}, {"CP1252", CodePage::Windows1252},
      {"ISO-8859-1", CodePage::Iso8859_1},     {"iso_8859-1", CodePage::Iso8859_1},
      {"Latin1", CodePage::Iso8859_1},         {"WINDOWS-1251", CodePage::Windows1251},
      {"ibm866", CodePage::Cp866},             {"cp437", CodePage::Cp437},
      {"utf-8", std::nullopt},                 {"", std::nullopt},
      {"windows-12520", std::nullopt},
  };
  // Case and the choice of hyphen or underscore do not matter, but the whole name has to match:
  // windows-12520 is not taken for windows-1252.
  for (const Case& c : cases) EXPECT_EQ(codePageByName(c.name), c.cp) << c.name;
  EXPECT_EQ(codePageByName(codePageName(CodePage::Windows1250)), CodePage::Windows1250);
}
