/*
 * Splits expression text into tokens in one left-to-right pass, and builds the syntax errors that
 * the lexer and the parser throw. tokenize() runs a Lexer over the text: run() skips blanks and
 * calls next(), which picks a reader by the first character, and the reader moves the shared
 * cursor i_ past what it used. make() measures a token from its start to i_, so i_ has to be
 * advanced before make() is called. The Lexer only views the source, which must stay alive during
 * the call.
 */
#include "xbase/expr_lexer.h"

#include <cctype>

#include "xbase/error.h"
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova::xbase::expr {

namespace {

// Bytes from 0x80 up are letters of the table's code page: field names in
// Cyrillic tables are written in cp1251 inside the key expressions.
bool isIdentStart(char c) {
  // Where char is signed, a Cyrillic byte would be negative: isalpha() does not accept such an
  // argument, and the 0x80 test would fail.
  auto u = static_cast<unsigned char>(c);
  return (u < 0x80 && std::isalpha(u)) || c == '_' || u >= 0x80;
}
bool isIdentChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return isIdentStart(c) || (u < 0x80 && std::isdigit(u));
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The dotted words: .T. .F. .Y. .N. .AND. .OR. .NOT.
struct Dotted {
  std::string_view word;
  Tok kind;
};
// Words are stored without their dots. dot() demands the closing dot right after the word, so
// .NOTE. matches neither NOT nor N.
constexpr Dotted kDotted[] = {
    {"T", Tok::True}, {"Y", Tok::True},   {"F", Tok::False}, {"N", Tok::False},
    {"AND", Tok::And}, {"OR", Tok::Or}, {"NOT", Tok::Not},
};

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  std::vector<Token> run() {
    std::vector<Token> out;
    for (;;) {
      skipBlanks();
      if (i_ >= s_.size()) break;
      out.push_back(next());
    }
    // The parser uses End as a sentinel and never moves past it, so it is added even for an empty
    // text.
    out.push_back(Token{Tok::End, "", static_cast<int>(s_.size()), 0});
    return out;
  }

 private:
  void skipBlanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  }

  Token make(Tok k, size_t start, std::string text = {}) {
    return Token{k, std::move(text), static_cast<int>(start), static_cast<int>(i_ - start)};
  }

  Token next() {
    size_t start = i_;
    char c = s_[i_];
    if (isIdentStart(c)) return word(start);
    // A dot opens a number only when a digit follows: .5 goes to number(), while .T. and the dot
    // of alias.field go to dot(). This test must therefore come before the plain dot test.
    if (isDigit(c) || (c == '.' && i_ + 1 < s_.size() && isDigit(s_[i_ + 1]))) return number(start);
    if (c == '.') return dot(start);
    if (c == '\'' || c == '"') return quoted(start, c);
    if (c == '[') return quoted(start, ']');
    if (c == '{') return dateLiteral(start);
    if (c == '&') syntaxError(s_, static_cast<int>(start), "macro substitution (&) is not allowed");
    // The first character is consumed here, so peek() looks at the second and takes it only on a
    // match: <= gives one Le token of length 2, while a lone < gives Lt of length 1.
    ++i_;
    auto peek = [&](char want) {
      if (i_ < s_.size() && s_[i_] == want) { ++i_; return true; }
      return false;
    };
    switch (c) {
      case '+': return make(Tok::Plus, start);
      case '-': return make(peek('>') ? Tok::Arrow : Tok::Minus, start);
      case '*': return make(Tok::Star, start);
      case '/': return make(Tok::Slash, start);
      case '$': return make(Tok::Dollar, start);
      case '(': return make(Tok::LParen, start);
      case ')': return make(Tok::RParen, start);
      case ',': return make(Tok::Comma, start);
      case '#': return make(Tok::Ne, start);
      case '=': return make(peek('=') ? Tok::EqEq : Tok::Eq, start);
      case '!': return make(peek('=') ? Tok::Ne : Tok::Not, start);
      case '<':
        if (peek('>')) return make(Tok::Ne, start);
        return make(peek('=') ? Tok::Le : Tok::Lt, start);
      case '>': return make(peek('=') ? Tok::Ge : Tok::Gt, start);
      default: break;
    }
    std::string shown = std::isprint(static_cast<unsigned char>(c)) ? std::string(1, c) : "byte " + std::to_string(static_cast<unsigned char>(c));
    syntaxError(s_, static_cast<int>(start), "unexpected character '" + shown + "'");
  }

  Token word(size_t start) {
    while (i_ < s_.size() && isIdentChar(s_[i_])) ++i_;
    // The whole word is read before it is compared, so ORDER stays an identifier and only a bare
    // OR, in either case, is the operator.
    std::string_view w = s_.substr(start, i_ - start);
    if (text::iequals(w, "AND")) return make(Tok::And, start);
    if (text::iequals(w, "OR")) return make(Tok::Or, start);
    if (text::iequals(w, "NOT")) return make(Tok::Not, start);
    return make(Tok::Ident, start, std::string(w));
  }

  Token number(size_t start) {
    while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    // A dot followed by a digit continues the number; ".AND." after "1" does not.
    if (i_ + 1 < s_.size() && s_[i_] == '.' && isDigit(s_[i_ + 1])) {
      ++i_;
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    } else if (i_ + 1 == s_.size() && s_[i_] == '.') {
      ++i_;  // "12." at the very end
    }
    // Refuses 12abc at the letter instead of yielding a number followed by a name.
    if (i_ < s_.size() && isIdentChar(s_[i_]))
      syntaxError(s_, static_cast<int>(i_), "malformed number");
    return make(Tok::Number, start, std::string(s_.substr(start, i_ - start)));
  }

  Token dot(size_t start) {
    for (const Dotted& d : kDotted) {
      // Index where the closing dot must stand: for .AND. at offset 4 it is 4 + 1 + 3 = 8, and the
      // cursor moves on to 9. Without a match only the dot is consumed, and the name after it
      // becomes the next token.
      size_t end = start + 1 + d.word.size();
      if (end < s_.size() && s_[end] == '.' && text::iequals(s_.substr(start + 1, d.word.size()), d.word)) {
        i_ = end + 1;
        return make(d.kind, start);
      }
    }
    ++i_;
    return make(Tok::Dot, start);
  }

  Token quoted(size_t start, char close) {
    // The first closing character ends the string, as there is no escape for it. Text holding one
    // kind of quote has to be written in another.
    size_t end = s_.find(close, start + 1);
    if (end == std::string_view::npos) syntaxError(s_, static_cast<int>(start), "unterminated string");
    i_ = end + 1;
    return make(Tok::String, start, std::string(s_.substr(start + 1, end - start - 1)));
  }

  Token dateLiteral(size_t start) {
    size_t end = s_.find('}', start + 1);
    if (end == std::string_view::npos) syntaxError(s_, static_cast<int>(start), "unterminated date literal");
    i_ = end + 1;
    std::string_view inside = s_.substr(start + 1, end - start - 1);
    while (!inside.empty() && inside.front() == ' ') inside.remove_prefix(1);
    while (!inside.empty() && inside.back() == ' ') inside.remove_suffix(1);
    // {}, {//} and {^} all give a Date token with empty text. For the rest only the caret is
    // checked here: {^2024-01-31} passes on 2024-01-31 without looking at the digits.
    if (inside.empty() || inside == "/" || inside == "//" || inside == "^") return make(Tok::Date, start);
    if (inside.front() != '^')
      syntaxError(s_, static_cast<int>(start), "date literal must be written {^yyyy-mm-dd}");
    inside.remove_prefix(1);
    return make(Tok::Date, start, std::string(inside));
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

std::vector<Token> tokenize(std::string_view source) { return Lexer(source).run(); }

std::string describe(std::string_view source, const Token& t) {
  if (t.kind == Tok::End) return "end of expression";
  return "'" + std::string(source.substr(static_cast<size_t>(t.pos), static_cast<size_t>(t.len))) + "'";
}

void syntaxError(std::string_view source, int pos, const std::string& what) {
  throw XbaseError(ErrorCode::Syntax, "",
                   "expression \"" + std::string(source) + "\": " + what + " at position " +
                       std::to_string(pos + 1));
}

}  // namespace kova::xbase::expr
