/*
 * Exercises the xbase expression language from syntax through typing to evaluation. Tables of
 * expression texts run through expr::parse for syntax errors, through Expression::compile for
 * field lookup and result types, and through evaluate or holds against one fixed row. The bound
 * tests share a field list and a row whose values stand in the same order, so the two must change
 * together. The last part reads index and table files byte by byte, compiles their key and filter
 * expressions, and compares keys recomputed from the rows with the stored ones.
 */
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
    // The code is written only when parsing fails; on success the caller's variable keeps its
    // earlier value.
    if (code) *code = e.code();
    return e.message();
  }
  return "";
}

}  // namespace

TEST(ExprParse, RealDefinitionsParse) {
  // Parsing needs no field list, so unknown names such as a, x and z pass here; they are looked up
  // later by Expression::compile. The texts without spaces matter: in 1.AND.2 the point after the
  // 1 must start the operator and not a fraction.
  for (const char* text : {
           "STR(parentid)+objecttype+LOWER(objectname)", "str(parentid)+objecttype",
           "!DELETED()", ".NOT.DELETED()", "TRIM(UPPER(facility))==\"AUDIO\"",
           "a.b + c->d", "{^2008-01-01} + 1", "SUBS(name, 1, 3) $ [abc]", "x.AND.y .or. NOT z",
           "-(1.5 * .5) / 2 <> 3", "1.AND.2",
       }) {
    // Comparing with the empty string, not just testing for success, makes a failing case print
    // the parser's message.
    EXPECT_EQ(parseError(text), "") << text;
  }
}

TEST(ExprParse, RefusesWithPositionAndToken) {
  struct Case {
    const char* text;
    const char* expect;  // substring of the message
  };
  // Positions count from 1 and point at the offending token. In "name + &m" the name takes 1 to 4,
  // the plus is at 6 and the ampersand at 8; in "STR(a))" the surplus parenthesis is the seventh
  // character.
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
    // Disallowed functions and wrong argument counts also carry the Syntax code, because they are
    // refused while parsing, before any field is known.
    EXPECT_EQ(code, ErrorCode::Syntax) << c.text;
  }
}

// Each open parenthesis or prefix operator adds a nesting level, so depth needs its own limit. The
// long chain is flat, but its 200001 characters must meet the length limit instead.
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
  // The literals are split because a hex escape takes every hex digit that follows it: without the
  // break, A and b would be read as part of the escape.
  EXPECT_EQ(cyr.lower("\xA8" "Ab"), "\xB8" "ab");
  CaseMap lat = CaseMap::forCodePage(1252);
  // The last letter shows why code page 1252 needs a real mapping: 0xFF goes up to 0x9F, not 0xDF
  // as the usual distance of 0x20 would give.
  EXPECT_EQ(lat.upper("\xE1\xF1\xF7\xFF"), "\xC1\xD1\xF7\x9F");  // division sign stays
  // A default CaseMap changes ASCII letters only, so 0xE1 stays as it is while z becomes Z.
  EXPECT_EQ(CaseMap().upper("\xE1" "z"), "\xE1" "Z");
  EXPECT_TRUE(cyr.equalsIgnoreCase("\xED\xEE\xEC\xE5\xF0", "\xCD\xCE\xCC\xC5\xD0"));
}

// ---------------------------------------------------------------------------
// Binding, typing and evaluation

#include "xbase/expr.h"

namespace {

// Each entry gives name, type letter, width and decimals. The order is part of the contract:
// catalogueRow supplies values by position, and the fieldsUsed test expects the first three fields
// as 0, 1 and 2.
const std::vector<ExprField>& catalogueFields() {
  static const std::vector<ExprField> fields = {
      {"PARENTID", 'I', 4, 0}, {"OBJECTTYPE", 'C', 10, 0}, {"OBJECTNAME", 'C', 128, 0},
      {"NAME", 'C', 10, 0},    {"AMOUNT", 'N', 12, 2},     {"QTY", 'N', 5, 0},
      {"DAY", 'D', 8, 0},      {"WHEN", 'T', 8, 0},        {"OK", 'L', 1, 0},
      {"DBL", 'B', 8, 2},      {"NOTE", 'M', 4, 0},        {"NUL", 'C', 5, 0},
  };
  return fields;
}

// Fills with blanks up to the width, as character fields are stored; a longer text would be cut to
// n.
std::string padded(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

// One value per catalogue field, in the same order, followed by the deleted flag and record number
// 5, which the DELETED() and RECNO() cases read back. The amount is 1250 units at scale 2, that is
// 12.50, and the time of day is 47109 seconds, given in milliseconds.
ValueRecord catalogueRow() {
  return ValueRecord(
      {Value::integer(7), Value::string("Table     "), Value::string(padded("MyTable", 128)),
       Value::string("abc       "), Value::number(1250, 2), Value::number(3), Value::date(Date::fromYmd(2008, 1, 31)),
       Value::dateTime(DateTime(Date::fromYmd(2008, 1, 31), ((13 * 60 + 5) * 60 + 9) * 1000)), Value::logical(true),
       Value::dbl(2.5), Value::string("memo text"), Value::null()},
      false, 5);
}

// Compiles anew for each call, so an exception from binding and one from evaluation look the same
// to the caller.
Value eval(const std::string& text) {
  return Expression::compile(text, catalogueFields()).evaluate(catalogueRow());
}

Value text(std::string s) { return Value::string(std::move(s)); }
// Takes the digits as a whole number and the scale apart: num(25, 2) is 0.25 and num(-150, 2) is
// -1.50.
Value num(std::int64_t units, int scale = 0) { return Value::number(units, scale); }
Value logical(bool b) { return Value::logical(b); }
Value date(int y, int m, int d) { return Value::date(Date::fromYmd(y, m, d)); }

}  // namespace

TEST(ExprType, KeyLengthsOfRealAndTypicalKeys) {
  struct Case {
    const char* text;
    ExprType type;
  };
  // Expected where the length depends on row data, as with a pad width taken from a field or with
  // a memo field.
  const int unknown = ExprType::kUnknownWidth;
  // Text widths add up under + and -: the first key is 10 for STR, 10 for objecttype and 128 for
  // objectname, giving 148. SUBSTR(name,3) leaves 8 of 10, RIGHT(name,20) is held to the 10 the
  // field has, and IIF takes its wider branch. STR(amount,12,2)+DTOC(day)+TTOC(when,1) is 12 + 10
  // + 14 = 36.
  const Case cases[] = {
      {"STR(parentid)+objecttype+LOWER(objectname)", {'C', 148, 0}},
      {"str(parentid)+objecttype", {'C', 20, 0}},
      {"name", {'C', 10, 0}},
      {"DTOS(day)", {'C', 8, 0}},
      {"parentid", {'I', 4, 0}},
      {"amount", {'N', 12, 2}},
      {"day", {'D', 8, 0}},
      {"when", {'T', 8, 0}},
      {"ok", {'L', 1, 0}},
      {"!DELETED()", {'L', 1, 0}},
      {".NOT.DELETED()", {'L', 1, 0}},
      {"TRIM(UPPER(name))==\"AUDIO\"", {'L', 1, 0}},
      {"SUBSTR(name,3)", {'C', 8, 0}},
      {"SUBSTR(name,3,2)+LEFT(name,4)+RIGHT(name,20)", {'C', 16, 0}},
      {"PADL(name,15)", {'C', 15, 0}},
      {"STR(amount,12,2)+DTOC(day)+TTOC(when,1)", {'C', 36, 0}},
      {"BINTOC(parentid)+BINTOC(qty,2)", {'C', 6, 0}},
      {"IIF(ok, name, 'x')", {'C', 10, 0}},
      {"name - objecttype", {'C', 20, 0}},
      {"SPACE(3)+REPLICATE('ab',3)", {'C', 9, 0}},
      {"PADL(name, qty)", {'C', unknown, 0}},
      {"note", {'C', unknown, 0}},
      {"a.name + t->name", {'C', 20, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Expression::compile(c.text, catalogueFields()).type(), c.type) << c.text;
  }
}

TEST(ExprType, BindErrorsNameTheFieldAndPosition) {
  struct Case {
    const char* text;
    ErrorCode code;
    const char* expect;
  };
  // Binding faults use other codes than parsing: a missing field or foreign alias is
  // VariableNotFound and a wrong operand type is InvalidArgument. A date literal of the right
  // shape but with an impossible day is still a Syntax error.
  const Case cases[] = {
      {"name + nosuch", ErrorCode::VariableNotFound, "unknown field nosuch at position 8"},
      {"other.name", ErrorCode::VariableNotFound, "alias other is not this table"},
      {"name + 1", ErrorCode::InvalidArgument, "operator + cannot combine text and number"},
      {"UPPER(amount)", ErrorCode::InvalidArgument, "UPPER() argument 1 must be a text, not number"},
      {"BINTOC(parentid, 3)", ErrorCode::InvalidArgument, "size must be 1, 2 or 4"},
      {"name .AND. ok", ErrorCode::InvalidArgument, ".AND."},
      {"{^2008-02-30}", ErrorCode::Syntax, "invalid date literal"},
  };
  ExprContext ctx;
  // With an alias set, a different qualifier is refused. The key length test compiles a.name and
  // t->name together under a default context, where no alias is enforced.
  ctx.alias = "t";
  ctx.file = "c:/data/t.dbf";
  for (const Case& c : cases) {
    try {
      Expression::compile(c.text, catalogueFields(), ctx);
      // A non-fatal failure, so the remaining cases still run when one text compiles against
      // expectation.
      ADD_FAILURE() << c.text << " compiled";
    } catch (const XbaseError& e) {
      EXPECT_EQ(e.code(), c.code) << c.text;
      EXPECT_EQ(e.file(), "c:/data/t.dbf");
      EXPECT_NE(e.message().find(c.expect), std::string::npos) << c.text << " -> " << e.message();
      EXPECT_NE(e.message().find(c.text), std::string::npos) << "message names the expression";
    }
  }
}

// The BINTOC cases fix a byte order that sorts like the numbers: the sign bit is flipped and the
// high byte comes first. So -1 gives 7F FF FF FF, which sorts before 80 00 00 01 for 1, and -2 in
// two bytes, FF FE, becomes 7F FE.
TEST(ExprEval, FunctionsAndOperators) {
  struct Case {
    const char* text;
    Value want;
  };
  // Sums that mix functions check several at once. LEN(name) + ASC('A') + AT('c', name) +
  // LEN(note) is 10 + 65 + 3 + 9 = 87, with the trailing blanks of name counted. INT(-2.7) +
  // ABS(-3) + ROUND(2.345, 2) is -2 + 3 + 2.35 = 3.35, so INT cuts towards zero. VAL('x') counts
  // as 0, which leaves -2.5 for its sum. Adding to a date moves by days, but adding to a date and
  // time moves by seconds.
  const Case cases[] = {
      {"STR(parentid)+objecttype+LOWER(objectname)", text("         7Table     " + padded("mytable", 128))},
      // STR: default width 10 and no decimals, rounding half away from zero;
      // decimals give way before the number overflows into asterisks.
      {"STR(amount)", text("        13")},
      {"STR(amount, 8, 2)", text("   12.50")},
      {"STR(amount, 4, 2)", text("12.5")},
      {"STR(amount, 3, 2)", text(" 13")},
      {"STR(1234, 3)", text("***")},
      {"STR(-5)", text("        -5")},
      {"STR(-0.4)", text("         0")},
      {"STR(dbl, 5, 1)", text("  2.5")},
      {"DTOS(day) + DTOS({})", text("20080131        ")},
      {"DTOC(day)", text("31/01/2008")},
      {"DTOC(day, 1)", text("20080131")},
      {"DTOC({})", text("  /  /    ")},
      {"TTOC(when)", text("31/01/2008 01:05:09 PM")},
      {"TTOC(when, 1)", text("20080131130509")},
      {"TTOC(when, 3)", text("2008-01-31T13:05:09")},
      {"PADL(ALLTRIM(name), 5, '0')", text("00abc")},
      {"PADR('ab', 4, '*') + PADC('ab', 5) + PADL('abcdef', 3)", text("ab** ab  abc")},
      {"PADL(parentid, 4, '0')", text("0007")},
      {"SUBSTR('abcdef', 2, 3) + SUBSTR('abc', 5) + SUBSTR('abcdef', 4)", text("bcddef")},
      {"LEFT('abc', 5) + RIGHT('abcdef', 2) + SUBS(name, 1, 2)", text("abcefab")},
      {"IIF(ok, 'y', 'n') + IIF(.F., 'y', 'n')", text("yn")},
      {"'[' + ALLTRIM('  a b  ') + '|' + LTRIM('  a ') + '|' + RTRIM(' a  ') + '|' + TRIM(' b ') + ']'",
       text("[a b|a | a| b]")},
      // '-' moves the left operand's trailing blanks to the end.
      {"'ab  ' - 'cd '", text("abcd   ")},
      {"'ab  ' + 'cd'", text("ab  cd")},
      {"name - 'x'", text("abcx       ")},
      {"[it's] + \"a\"", text("it'sa")},
      {"UPPER(name) + LOWER('MiX')", text("ABC       mix")},
      {"TRANSFORM(amount) + TRANSFORM(ok) + TRANSFORM(parentid) + TRANSFORM(name, '@!')", text("12.50.T.7ABC       ")},
      {"BINTOC(1)", text(std::string("\x80\x00\x00\x01", 4))},
      {"BINTOC(-1)", text(std::string("\x7f\xff\xff\xff", 4))},
      {"BINTOC(1, 1) + BINTOC(-2, 2)", text(std::string("\x81\x7f\xfe", 3))},
      {"SPACE(2) + REPLICATE('ab', 2) + CHR(65)", text("  ababA")},
      {"VAL('  12.5abc')", num(125, 1)},
      {"VAL('-3') + VAL('x') + VAL('.5')", num(-25, 1)},
      {"day + 1", date(2008, 2, 1)},
      {"1 + day", date(2008, 2, 1)},
      {"day - {^2008-01-01}", num(30)},
      {"day - 31", date(2007, 12, 31)},
      {"TTOC(when + 60, 1)", text("20080131130609")},
      {"when - DTOT(day)", num(47109)},
      {"amount * 3", num(3750, 2)},
      {"amount + qty - parentid", num(850, 2)},
      {"1 / 4", num(25, 2)},
      {"-amount", num(-1250, 2)},
      {"dbl * 2", Value::dbl(5.0)},
      {"YEAR(day) * 10000 + MONTH(day) * 100 + DAY(when)", num(20080131)},
      {"INT(-2.7) + ABS(-3) + ROUND(2.345, 2)", num(335, 2)},
      {"ROUND(1250, -2)", num(1300)},
      {"LEN(name) + ASC('A') + AT('c', name) + LEN(note)", num(87)},
      {"MAX(1, 2) + MIN(qty, 10)", num(5)},
      {"RECNO()", num(5)},
      {"DELETED()", logical(false)},
      {"EMPTY(name)", logical(false)},
      {"EMPTY('   ') .AND. EMPTY(0) .AND. EMPTY({}) .AND. EMPTY(.F.)", logical(true)},
      {"'bc' $ name .AND. !('' $ name)", logical(true)},
      {"INLIST(qty, 1, 3) .AND. !BETWEEN(qty, 1, 2)", logical(true)},
      {"TTOD(when) == day", logical(true)},
      {"CTOD('31/01/08') == day", logical(true)},
  };
  for (const Case& c : cases) {
    Value got = eval(c.text);
    EXPECT_EQ(got, c.want) << c.text << " -> " << got.debugString() << ", want " << c.want.debugString();
  }
}

TEST(ExprEval, PrefixEqualsAndExactEquals) {
  struct Case {
    const char* text;
    bool want;
  };
  // The single = compares only as many characters as the right operand has, so swapping the
  // operands can change the answer. The ordering operators follow the same rule, which is why
  // 'abc' is both >= and <= 'ab'. Only == looks at the full length.
  const Case cases[] = {
      {"name = 'ab'", true},       // begins with
      {"name = 'abd'", false},
      {"'ab' = name", false},      // the left side is shorter
      {"name = ''", true},
      {"name == 'abc'", false},    // exact: the trailing blanks count
      {"TRIM(name) == 'abc'", true},
      {"name == 'abc       '", true},
      {"name <> 'ab'", false},
      {"name # 'x' .AND. name != 'y'", true},
      {"'abc' < 'abd'", true},
      {"'abc' >= 'ab' .AND. 'abc' <= 'ab'", true},  // equal under the prefix rule
      {"'B' > 'a'", false},        // machine order: upper case first
      {"'\xE9' > 'z'", true},      // bytes compare unsigned
      {"amount = 12.5 .AND. amount == 12.50", true},
      {"day < {^2008-02-01} .AND. ok = .T.", true},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.text), logical(c.want)) << c.text;
}

// Logic has three values. A false operand settles .AND. and a true one settles .OR. even beside a
// null; otherwise the null remains.
TEST(ExprEval, NullsPropagateAndConditionsTreatThemAsFalse) {
  EXPECT_TRUE(eval("nul + 'a'").isNull());
  EXPECT_TRUE(eval("UPPER(nul)").isNull());
  EXPECT_EQ(eval("ISNULL(nul)"), logical(true));
  EXPECT_EQ(eval("NVL(nul, 'x') + NVL(name, 'y')"), text("xabc       "));
  EXPECT_EQ(eval("nul = 'a' .OR. .T."), logical(true));
  EXPECT_EQ(eval("nul = 'a' .AND. .F."), logical(false));
  EXPECT_TRUE(eval("nul = 'a' .AND. .T.").isNull());
  EXPECT_EQ(eval("EMPTY(nul)"), logical(false));
  // A null condition selects the last argument, the same as a false one.
  EXPECT_EQ(eval("IIF(nul = 'a', 1, 2)"), num(2));
  auto cond = Expression::compile("nul = 'a'", catalogueFields());
  EXPECT_FALSE(cond.holds(catalogueRow()));
  // Negating a null gives null again, so neither a condition nor its opposite holds for such a
  // row. Code that uses holds must not take a false result as proof that the negated condition is
  // true.
  EXPECT_FALSE(Expression::compile("!(nul = 'a')", catalogueFields()).holds(catalogueRow()));
  // A text expression has no truth value, so holds throws instead of converting it.
  EXPECT_THROW(Expression::compile("name", catalogueFields()).holds(catalogueRow()), XbaseError);
}

TEST(ExprEval, CtodTwoDigitYearsAndBadDates) {
  struct Case {
    const char* text;
    Date want;
  };
  // The day comes first and points work as separators. Two-digit years turn at 90: 90 becomes 1990
  // and 89 becomes 2089. Impossible dates, missing parts and trailing characters give a blank
  // date, not an error.
  const Case cases[] = {
      {"31/01/08", Date::fromYmd(2008, 1, 31)}, {"01/02/95", Date::fromYmd(1995, 2, 1)},
      {"01/02/89", Date::fromYmd(2089, 2, 1)},  {"1/2/90", Date::fromYmd(1990, 2, 1)},
      {"01/02/00", Date::fromYmd(2000, 2, 1)},  {" 5.6.2024 ", Date::fromYmd(2024, 6, 5)},
      {"29/02/2023", Date()},                   {"32/01/2008", Date()},
      {"garbage", Date()},                      {"", Date()},
      {"01/02", Date()},                        {"01/02/2008x", Date()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(eval(std::string("CTOD('") + c.text + "')"), Value::date(c.want)) << c.text;
  }
}

TEST(ExprEval, RuntimeFaultsAreErrorsNamingTheExpression) {
  // The row matters for the division: qty is 3, so the divisor is zero only once the field is
  // read. REPLICATE would build 200 million characters, and 300 does not fit in the single byte
  // asked of BINTOC.
  const char* bad[] = {"CHR(300)", "1 / (qty - 3)", "REPLICATE('ab', 100000000)", "BINTOC(300, 1)",
                       "PADL(name, 99999999)"};
  ExprContext ctx;
  ctx.file = "t.dbf";
  for (const char* text : bad) {
    try {
      // Compiling and evaluating share one try block, so the test accepts the error from either
      // step as long as it names the file and the expression.
      Expression::compile(text, catalogueFields(), ctx).evaluate(catalogueRow());
      ADD_FAILURE() << text << " evaluated";
    } catch (const XbaseError& e) {
      EXPECT_EQ(e.file(), "t.dbf");
      EXPECT_NE(e.message().find(text), std::string::npos) << e.message();
    }
  }
}

TEST(ExprEval, ConstantsForDefaults) {
  // Evaluating without a record is allowed when the expression reads nothing from a row, so an
  // empty field list is enough here.
  EXPECT_EQ(Expression::compile("'A'", {}).evaluate(), text("A"));
  EXPECT_EQ(Expression::compile("{}", {}).evaluate(), Value::date(Date()));
  // Half past ten is 37800 seconds, held as 37800000 milliseconds.
  EXPECT_EQ(Expression::compile("{^2024-02-29 10:30}", {}).evaluate(),
            Value::dateTime(DateTime(Date::fromYmd(2024, 2, 29), 37800000)));
  EXPECT_EQ(Expression::compile(".F.", {}).evaluate(), logical(false));
  EXPECT_EQ(Expression::compile("-1.50", {}).evaluate(), num(-150, 2));
  auto e = Expression::compile("name", catalogueFields());
  // An expression that reads a field is not constant, and evaluating it without a record must
  // throw rather than invent a value.
  EXPECT_FALSE(e.isConstant());
  EXPECT_THROW(e.evaluate(), XbaseError);
  // The result holds positions in the field list, not names.
  EXPECT_EQ(Expression::compile("STR(parentid)+objecttype+LOWER(objectname)", catalogueFields()).fieldsUsed(),
            (std::vector<int>{0, 1, 2}));
}

TEST(ExprEval, FieldConcatenationShape) {
  // Accepted are fields, or single functions over a field, joined by +. The other arguments may be
  // computed, as in -1 + 2, provided they do not depend on the row.
  for (const char* yes : {"name", "STR(parentid)+objecttype+LOWER(objectname)", "DTOS(day)+PADL(name, 12, '0')",
                          "STR(amount, 12, 2) + name", "SUBSTR(name, -1 + 2, 3)"}) {
    EXPECT_TRUE(Expression::compile(yes, catalogueFields()).isFieldConcatenation()) << yes;
  }
  // Each text breaks the shape in one way: a literal operand, nested functions, a choice between
  // fields, the - operator, a length read from the row, a numeric sum, or no field at all.
  for (const char* no : {"name + 'x'", "UPPER(LOWER(name))", "IIF(ok, name, objecttype)", "name - objecttype",
                         "LEFT(name, qty)", "qty + 1", "!DELETED()"}) {
    EXPECT_FALSE(Expression::compile(no, catalogueFields()).isFieldConcatenation()) << no;
  }
}

TEST(ExprEval, CaseMappingFollowsTheTablesCodePage) {
  // A Cyrillic table: field names and data in cp1251.
  std::vector<ExprField> fields = {{"\xCD\xCE\xCC\xC5\xD0", 'C', 5, 0}};
  ExprContext ctx;
  // The same mapping serves both field lookup and the case functions. The expression spells the
  // field in lower case while the list has it in upper case, so without this line the name would
  // not be found.
  ctx.caseMap = CaseMap::forCodePage(1251);
  auto e = Expression::compile("LOWER(\xED\xEE\xEC\xE5\xF0) + UPPER('\xE0\xFF')", fields, ctx);
  ValueRecord row({text("\xC0\xC1\xC2 1")});
  // LOWER moves C0 C1 C2 to E0 E1 E2 and leaves the blank and the digit alone; UPPER turns E0 FF
  // into C0 DF.
  EXPECT_EQ(e.evaluate(row), text("\xE0\xE1\xE2 1\xC0\xDF"));
  // With the default (ASCII) mapping the Cyrillic name does not match the field.
  EXPECT_THROW(Expression::compile("\xED\xEE\xEC\xE5\xF0", fields), XbaseError);
}

// ---------------------------------------------------------------------------
// The tags of the platform's own index files: every key and FOR expression
// compiles against its table's fields, and a key's type gives exactly the key
// length the platform stored. The headers are read directly here so that this
// check does not depend on the index code.

#include <algorithm>
#include <filesystem>
#include <optional>

#include "platform/file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t le32(const Bytes& b, size_t at) {
  // The top byte is made unsigned before the shift; as a plain int, a value of 0x80 or more would
  // be shifted into the sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t le16(const Bytes& b, size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

// One index tag as read from its header. The root is a byte offset into the index file, where
// readKeys starts, and an empty filter means that the tag covers all rows.
struct TagHeader {
  int keyLength;
  std::string key;
  std::string filter;
  std::uint32_t root;
};

// The tags listed in the directory's root leaf: its record numbers are the tag header offsets.
std::vector<TagHeader> readTags(const Bytes& cdx) {
  std::vector<TagHeader> tags;
  std::uint32_t root = le32(cdx, 0);
  // Bit 2 of the node's attributes marks a leaf. The code below understands only the leaf layout,
  // so a directory with interior nodes would fail here first.
  EXPECT_EQ(le16(cdx, root) & 2, 2) << "directory root is a leaf";
  int count = le16(cdx, root + 2);
  std::uint32_t recMask = le32(cdx, root + 14);
  int entryBytes = cdx[root + 23];
  for (int i = 0; i < count; ++i) {
    std::uint64_t v = 0;
    // Entries are packed little-endian, so the bytes are gathered from the last to the first. With
    // three-byte entries, 00 04 C0 gives 0xC00400, and a record mask of 0xFFFF then leaves 0x0400,
    // a tag header at offset 1024.
    for (int k = entryBytes - 1; k >= 0; --k) v = v << 8 | cdx[root + 24 + static_cast<size_t>(i * entryBytes + k)];
    size_t tag = static_cast<size_t>(v & recMask);
    size_t pool = tag + 512;
    // The expression texts lie in a pool 512 bytes after the start of the tag header, and the
    // header holds their offsets within it. Each text ends at a zero byte, which is where the
    // string constructor stops.
    std::string key(reinterpret_cast<const char*>(&cdx[pool + le16(cdx, tag + 508)]));
    std::string filter(reinterpret_cast<const char*>(&cdx[pool + le16(cdx, tag + 504)]));
    tags.push_back({le16(cdx, tag + 12), key, filter, le32(cdx, tag)});
  }
  return tags;
}

std::vector<ExprField> readFields(const Bytes& dbf) {
  std::vector<ExprField> fields;
  // Field descriptors are 32 bytes each, start after the 32-byte file header and end at a 0x0D
  // byte. The size check also stops the loop if that byte never comes.
  for (size_t at = 32; at + 32 <= dbf.size() && dbf[at] != 0x0D; at += 32) {
    // The name is copied by length first because one that fills all 11 bytes has no zero byte to
    // end it; the next line cuts shorter names.
    std::string name(reinterpret_cast<const char*>(&dbf[at]), 11);
    name.resize(name.find('\0') == std::string::npos ? 11 : name.find('\0'));
    fields.push_back({name, static_cast<char>(dbf[at + 11]), dbf[at + 16], dbf[at + 17]});
  }
  return fields;
}

// (key, recno) of every entry of a tag: leftmost leaf, then right siblings.
std::vector<std::pair<std::string, std::uint32_t>> readKeys(const Bytes& cdx, const TagHeader& tag) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  size_t node = tag.root;
  while ((le16(cdx, node) & 2) == 0) {  // interior: child pointer of the first entry, big-endian
    // Skips the 12-byte node header, the key and the four bytes after the key to reach the child
    // pointer.
    size_t at = node + 12 + static_cast<size_t>(tag.keyLength) + 4;
    node = static_cast<size_t>(cdx[at]) << 24 | cdx[at + 1] << 16 | cdx[at + 2] << 8 | cdx[at + 3];
  }
  // The value 0xFFFFFFFF means no right sibling. The guard ends the walk after 10000 leaves, so a
  // chain that loops back cannot hang the test.
  for (int guard = 0; node != 0xFFFFFFFF && guard < 10000; ++guard) {
    int count = le16(cdx, node + 2);
    std::uint32_t recMask = le32(cdx, node + 14);
    int recBits = cdx[node + 20], dupBits = cdx[node + 21];
    int dupMask = cdx[node + 18], trailMask = cdx[node + 19], entryBytes = cdx[node + 23];
    // Key text is packed from the end of the 512-byte node towards its start, so each entry's
    // bytes lie just below those of the entry before.
    size_t textEnd = node + 512;
    // Starts empty in every leaf, because shared prefixes refer only to the preceding entry of the
    // same leaf.
    std::string prev;
    for (int i = 0; i < count; ++i) {
      std::uint64_t v = 0;
      for (int k = entryBytes - 1; k >= 0; --k) v = v << 8 | cdx[node + 24 + static_cast<size_t>(i * entryBytes + k)];
      // From the low end, an entry holds the record number, the count of leading bytes shared with
      // the previous key, and the count of trailing blanks left out. For a key length of 10, "abd"
      // after "abc" has 2 shared and 7 trailing, so one byte is stored and the key is rebuilt as
      // "ab", "d" and seven blanks.
      auto dup = static_cast<size_t>((v >> recBits) & static_cast<std::uint64_t>(dupMask));
      auto trail = static_cast<size_t>((v >> (recBits + dupBits)) & static_cast<std::uint64_t>(trailMask));
      size_t stored = static_cast<size_t>(tag.keyLength) - dup - trail;
      textEnd -= stored;
      std::string key = prev.substr(0, dup) + std::string(reinterpret_cast<const char*>(&cdx[textEnd]), stored) +
                        std::string(trail, ' ');
      out.emplace_back(key, static_cast<std::uint32_t>(v & recMask));
      prev = key;
    }
    node = le32(cdx, node + 8);
  }
  return out;
}

// A record's field as a value, for the field types the fixture keys use.
Value fieldValue(const ExprField& f, const std::uint8_t* p) {
  std::string raw(reinterpret_cast<const char*>(p), static_cast<size_t>(f.width));
  switch (f.type) {
    case 'I': return Value::integer(static_cast<std::int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24));
    case 'N': return Value::number(Decimal::parse(raw));
    case 'D': return Value::date(Date::fromDtos(raw));
    case 'L': return Value::logical(raw == "T" || raw == "Y");
    // For a width of 10, a last byte of 4 cuts the value to four characters, while a letter such
    // as 'a', which is 97, is not below 9 and leaves all ten in place.
    case 'V':
      // Shorter values keep their length in the last byte (flagged in _NullFlags,
      // which the fixture rows here always set when that byte is a length).
      if (static_cast<std::uint8_t>(raw.back()) < raw.size() - 1) raw.resize(static_cast<std::uint8_t>(raw.back()));
      return Value::string(raw);
    default: return Value::string(raw);
  }
}

// Presents one raw table row to the evaluator and decodes a field only when asked. It borrows both
// the field list and the row bytes, so these must outlive it.
class RawRecord final : public RecordSource {
 public:
  RawRecord(const std::vector<ExprField>& fields, const std::uint8_t* rec, std::uint32_t recno)
      : fields_(fields), rec_(rec), recno_(recno) {}
  Value field(int index) const override {
    // Byte 0 of a row is the deletion mark, so fields start at 1. With widths 4 and 10 in front,
    // the third field starts at 1 + 4 + 10 = 15.
    size_t offset = 1;
    for (int i = 0; i < index; ++i) offset += static_cast<size_t>(fields_[static_cast<size_t>(i)].width);
    return fieldValue(fields_[static_cast<size_t>(index)], rec_ + offset);
  }
  bool deleted() const override { return rec_[0] == '*'; }
  std::uint32_t recno() const override { return recno_; }

 private:
  const std::vector<ExprField>& fields_;
  const std::uint8_t* rec_;
  std::uint32_t recno_;
};

// The key bytes the platform stores for a character or integer key.
std::string keyBytes(const Value& v, int keyLength) {
  if (v.kind() == Value::Kind::String) {
    std::string s = v.asString();
    s.resize(static_cast<size_t>(keyLength), ' ');
    return s;
  }
  // Flipping the sign bit and writing the high byte first makes byte order equal number order: 7
  // is stored as 80 00 00 07, and negative numbers sort below it.
  std::uint32_t u = static_cast<std::uint32_t>(v.asInteger()) ^ 0x80000000u;
  return std::string{static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8), static_cast<char>(u)};
}

// Only text keys take their length from the expression; integers use 4 bytes, logicals 1 and the
// remaining types 8.
int keyLengthOf(const ExprType& t) {
  switch (t.type) {
    case 'C': return t.width;
    case 'I': return 4;
    case 'L': return 1;
    default: return 8;
  }
}

}  // namespace

TEST(ExprFixtures, EveryTagOfTheRealIndexesTypesToItsKeyLengthAndRecomputesItsKeys) {
  namespace fs = std::filesystem;
  int checked = 0, recomputed = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(KOVA_TESTDATA) / "tables")) {
    std::string ext = entry.path().extension().string();
    // The cast matters because tolower is undefined for negative char values.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".cdx" && ext != ".dcx") continue;
    fs::path table;
    // Both spellings of the table extension are tried for file systems that tell case apart. The
    // equality of the two tests pairs .dcx only with .dbc, and .cdx only with .dbf.
    for (const char* e : {".dbf", ".DBF", ".dbc"}) {
      fs::path p = entry.path();
      p.replace_extension(e);
      if (fs::exists(p) && (ext == ".dcx") == (std::string(e) == ".dbc")) table = p;
    }
    if (table.empty()) continue;  // an index whose table is not among the fixtures
    Bytes dbf = kova::platform::readWholeFile(table.string());
    ExprContext ctx;
    // Byte 29 of the table header marks the code page. The right mapping is needed to find
    // non-ASCII field names and to rebuild keys that use UPPER or LOWER.
    ctx.caseMap = CaseMap::forCodePage(dbf[29] == 0xC9 ? 1251 : 1252);
    ctx.file = entry.path().string();
    std::vector<ExprField> fields = readFields(dbf);
    Bytes cdxBytes = kova::platform::readWholeFile(entry.path().string());
    for (const TagHeader& tag : readTags(cdxBytes)) {
      SCOPED_TRACE(entry.path().string() + ": " + tag.key);
      Expression key = Expression::compile(tag.key, fields, ctx);
      EXPECT_EQ(keyLengthOf(key.type()), tag.keyLength);
      std::optional<Expression> filter;
      if (!tag.filter.empty()) {
        filter = Expression::compile(tag.filter, fields, ctx);
        EXPECT_EQ(filter->type().type, 'L');
      }
      ++checked;
      // Character and integer keys recomputed from the rows equal the stored ones.
      if (key.type().type != 'C' && key.type().type != 'I') continue;
      std::vector<std::pair<std::string, std::uint32_t>> want;
      std::uint32_t count = le32(dbf, 4);
      // The header gives the row count at offset 4, its own length at 8 and the length of a row at
      // 10. Record numbers start at 1, hence the r - 1 below.
      size_t headerLength = le16(dbf, 8), recordLength = le16(dbf, 10);
      for (std::uint32_t r = 1; r <= count; ++r) {
        RawRecord rec(fields, &dbf[headerLength + (r - 1) * recordLength], r);
        // Only the tag's filter excludes a row. Rows marked deleted stay in the expected list,
        // since the index holds them too unless its filter tests DELETED().
        if (filter && !filter->holds(rec)) continue;
        want.emplace_back(keyBytes(key.evaluate(rec), tag.keyLength), r);
      }
      // Rows were collected in record order, but the index is in key order. Sorting the pairs
      // compares key bytes as unsigned and then record numbers, the order in which readKeys
      // returns equal keys.
      std::sort(want.begin(), want.end());
      EXPECT_EQ(readKeys(cdxBytes, tag), want);
      ++recomputed;
    }
  }
  // Without fixed totals the test would pass even if the directory were empty or tables stopped
  // being matched. Adding a fixture index with its table means raising these counts.
  EXPECT_EQ(checked, 41);  // every fixture tag that has its table
  EXPECT_EQ(recomputed, 41);  // all of them have character or integer keys
}
