#include <gtest/gtest.h>

#include "xbase/error.h"
#include "xbase/expr_case.h"
#include "xbase/expr_parser.h"

using namespace kova::xbase;

namespace {

// The error an expression raises at parse time, or "" when it parses.
std::string parseError(const std::string& text, ErrorCode* code = nullptr) {
  try {
    expr::parse(text);
  } catch (const XbaseError& e) {
    if (code) *code = e.code();
    return e.message();
  }
  return "";
}

}  // namespace

TEST(ExprParse, RealDefinitionsParse) {
  for (const char* text : {
           "STR(parentid)+objecttype+LOWER(objectname)", "str(parentid)+objecttype",
           "!DELETED()", ".NOT.DELETED()", "TRIM(UPPER(facility))==\"AUDIO\"",
           "a.b + c->d", "{^2008-01-01} + 1", "SUBS(name, 1, 3) $ [abc]", "x.AND.y .or. NOT z",
           "-(1.5 * .5) / 2 <> 3", "1.AND.2",
       }) {
    EXPECT_EQ(parseError(text), "") << text;
  }
}

TEST(ExprParse, RefusesWithPositionAndToken) {
  struct Case {
    const char* text;
    const char* expect;  // substring of the message
  };
  const Case cases[] = {
      {"FILETOSTR('c:\\x')", "unknown or disallowed function FILETOSTR() at position 1"},
      {"EXECSCRIPT(x)", "EXECSCRIPT"},
      {"SYS(2015)", "SYS()"},
      {"&macro", "macro substitution"},
      {"name + &m", "at position 8"},
      {"a b", "unexpected 'b' at position 3"},
      {"STR(a))", "unexpected ')' at position 7"},
      {"STR(a", "expected ')' or ','"},
      {"SUBSTR(a)", "SUBSTR() takes 2 to 3 argument(s), not 1"},
      {"'abc", "unterminated string"},
      {"", "empty expression"},
      {"a +", "unexpected end of expression"},
      {"a ? b", "unexpected character '?'"},
      {"12abc", "malformed number"},
      {"{01/01/2008}", "date literal"},
      {"SUB(a,1)", "SUB()"},  // too short to be an abbreviation
  };
  for (const Case& c : cases) {
    ErrorCode code{};
    std::string msg = parseError(c.text, &code);
    EXPECT_NE(msg.find(c.expect), std::string::npos) << c.text << " -> " << msg;
    EXPECT_EQ(code, ErrorCode::Syntax) << c.text;
  }
}

TEST(ExprParse, HostileNestingIsRefusedNotOverflowed) {
  std::string deep(1000, '(');
  EXPECT_NE(parseError(deep).find("nested too deeply"), std::string::npos);
  std::string nots(1000, '!');
  EXPECT_NE(parseError(nots + "x").find("nested too deeply"), std::string::npos);
  std::string chain = "a";
  for (int i = 0; i < 100000; ++i) chain += "+a";
  EXPECT_NE(parseError(chain).find("expression too long"), std::string::npos);
}

TEST(ExprCase, CodePagesMapTheirOwnLetters) {
  // The Cyrillic tag name of a real index is its lower-case cp1251 expression in upper case.
  CaseMap cyr = CaseMap::forCodePage(1251);
  EXPECT_EQ(cyr.upper("\xED\xEE\xEC\xE5\xF0"), "\xCD\xCE\xCC\xC5\xD0");
  EXPECT_EQ(cyr.lower("\xA8" "Ab"), "\xB8" "ab");
  CaseMap lat = CaseMap::forCodePage(1252);
  EXPECT_EQ(lat.upper("\xE1\xF1\xF7\xFF"), "\xC1\xD1\xF7\x9F");  // division sign stays
  EXPECT_EQ(CaseMap().upper("\xE1" "z"), "\xE1" "Z");
  EXPECT_TRUE(cyr.equalsIgnoreCase("\xED\xEE\xEC\xE5\xF0", "\xCD\xCE\xCC\xC5\xD0"));
}
