// Expression lexer: splits the text of a key, filter or default expression
// into tokens. It knows the platform's lexical forms (dotted logical literals
// and operators, three kinds of string quotes, {^...} date literals) and
// refuses everything else, macro substitution (&) included, with
// XbaseError(Syntax) naming the expression and the position.
//
// Tokens point into the caller's text by offset; the token list owns copies
// of literal contents only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kova::xbase::expr {

enum class Tok {
  End,
  Ident,     // text: the name as written
  Number,    // text: the digits as written ("12", "3.50", ".5")
  String,    // text: the contents without quotes
  Date,      // text: the inside of {^...} or empty for {}
  True,      // .T. / .Y.
  False,     // .F. / .N.
  And,       // .AND. or the word AND
  Or,        // .OR. or the word OR
  Not,       // .NOT., ! or the word NOT
  Plus, Minus, Star, Slash, Dollar,
  Eq,        // =   (prefix comparison on texts)
  EqEq,      // ==
  Ne,        // <> # !=
  Lt, Gt, Le, Ge,
  LParen, RParen, Comma,
  Dot,       // alias.field
  Arrow,     // alias->field
};

struct Token {
  Tok kind = Tok::End;
  std::string text;
  int pos = 0;  // 0-based offset in the expression text
  int len = 0;  // length of the token in the text
};

// The tokens of `source`, ending with one Tok::End. Throws XbaseError(Syntax).
std::vector<Token> tokenize(std::string_view source);

// The token as written, for messages ("end of expression" for Tok::End).
std::string describe(std::string_view source, const Token& t);

// Builds the XbaseError(Syntax) the expression code throws: names the
// expression text, the fault and the 1-based position.
[[noreturn]] void syntaxError(std::string_view source, int pos, const std::string& what);

}  // namespace kova::xbase::expr
