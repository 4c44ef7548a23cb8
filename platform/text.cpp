/*
 * Trims, compares, pads and changes the case of byte strings. The view functions return a window
 * into the caller's bytes, which lives no longer than they do; the string forms of the trims copy
 * that window. The ASCII letter functions underlie both the comparisons and the code page
 * conversion, which takes the other bytes through Unicode and back. No function keeps state
 * between calls.
 */
#include "platform/text.h"

#include <algorithm>

namespace kova::platform::text {

namespace {
// The sets trimmed are a few characters: a plain loop over them beats the
// library's search, which calls memchr once for every character it passes.
bool isOneOf(std::string_view chars, char c) {
  for (char x : chars)
    if (x == c) return true;
  return false;
}
}  // namespace

std::string_view rtrimView(std::string_view s, std::string_view chars) {
  std::size_t e = s.size();
  while (e > 0 && isOneOf(chars, s[e - 1])) --e;
  return s.substr(0, e);
}

std::string_view ltrimView(std::string_view s, std::string_view chars) {
  std::size_t b = 0;
  while (b < s.size() && isOneOf(chars, s[b])) ++b;
  return s.substr(b);
}

std::string_view trimView(std::string_view s, std::string_view chars) {
  return ltrimView(rtrimView(s, chars), chars);
}

std::string trim(std::string_view s) { return std::string(trimView(s)); }
std::string rtrim(std::string_view s) { return std::string(rtrimView(s)); }
std::string ltrim(std::string_view s) { return std::string(ltrimView(s)); }

// The explicit length 2 keeps the NUL in the set; built from the literal alone, the view would end
// before it and trim only blanks.
std::string rtrimBlankNul(std::string_view s) { return std::string(rtrimView(s, std::string_view(" \0", 2))); }
std::string trimBlankTab(std::string_view s) { return std::string(trimView(s, " \t")); }

std::string_view trimSpaceView(std::string_view s) { return trimView(s, kSpaceChars); }
std::string trimSpace(std::string_view s) { return std::string(trimSpaceView(s)); }

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upperAscii(c);
  return out;
}

// Only blanks go from the front, so a leading NUL stays and shields whatever follows it.
std::string trimBlankNul(std::string_view s) { return ltrim(rtrimBlankNul(s)); }

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

namespace {

// Latin Extended-A pairs letters as upper/lower neighbours; in two runs the
// upper letter has the odd code point.
bool extendedA(char32_t c) { return c >= 0x100 && c <= 0x17E && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149; }
// Meaningful only for code points extendedA accepts. 0x100 is upper with 0x101 as its lower; from
// 0x139 the odd one is upper, so 0x139 pairs with 0x13A.
bool extendedAUpper(char32_t c) {
  const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  return oddUpper ? (c % 2 == 1) : (c % 2 == 0);
}

// The code point's case partner in the Latin-1 supplement, Latin
// Extended-A or the basic Cyrillic block; 0 when it has none there.
char32_t partner(char32_t c, bool toUpper) {
  if (toUpper) {
    // 0xF7 and 0xD7 are the division and multiplication signs; they sit 0x20 apart among the
    // letters but are no case pair.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    if (c == 0xFF) return 0x178;
    if (extendedA(c) && !extendedAUpper(c)) return c - 1;
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    return 0;
  }
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  // Must come before the Extended-A test: 0x178 is even and counts as upper there, so it would
  // become 0x179 instead of 0xFF.
  if (c == 0x178) return 0xFF;
  if (extendedA(c) && extendedAUpper(c)) return c + 1;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return 0;
}

std::string convert(std::string_view bytes, CodePage cp, bool toUpper) {
  std::string out(bytes);
  for (char& ch : out) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      ch = toUpper ? upperAscii(ch) : lowerAscii(ch);
      continue;
    }
    const char32_t p = partner(decodeByte(cp, b), toUpper);
    if (p == 0) continue;
    std::string utf8;
    appendUtf8(utf8, p);
    bool replaced = false;
    const std::string back = fromUtf8(utf8, cp, &replaced);
    // Written only when the partner exists in this code page as one byte; where the page has
    // U+00FF but not U+0178, the byte stays as it was. The text therefore keeps its length.
    if (!replaced && back.size() == 1) ch = back[0];
  }
  return out;
}

}  // namespace

std::string upper(std::string_view bytes, CodePage cp) { return convert(bytes, cp, true); }
std::string lower(std::string_view bytes, CodePage cp) { return convert(bytes, cp, false); }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

bool istartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

int icompare(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Compared as unsigned, so bytes from 0x80 up sort after ASCII even where char is signed.
    // Folding to lower case puts '_' (0x5F) before the letters.
    const auto x = static_cast<unsigned char>(lowerAscii(a[i]));
    const auto y = static_cast<unsigned char>(lowerAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // With a common start the shorter text sorts first: "AB" against "abc" gives -1.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string padRight(std::string_view s, std::size_t width, char fill) {
  std::string out(s.substr(0, std::min(s.size(), width)));
  out.resize(width, fill);
  return out;
}

std::string padLeft(std::string_view s, std::size_t width, char fill) {
  if (s.size() >= width) return std::string(s.substr(s.size() - width));
  return std::string(width - s.size(), fill) + std::string(s);
}

// Cutting keeps the front, unlike padLeft: "12345" to width 3 gives "123" here and "345" there,
// while "7" gives "007".
std::string zeroFill(std::string_view s, std::size_t width) {
  if (s.size() >= width) return std::string(s.substr(0, width));
  return std::string(width - s.size(), '0') + std::string(s);
}

}  // namespace kova::platform::text
