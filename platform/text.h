// The small text toolkit every layer shares: trimming, case-free comparison,
// case conversion, padding and zero-fill on byte strings.
//
// Texts here are bytes (table data in its code page, names, settings). The
// plain functions touch ASCII only, so they never change a byte that a code
// page gives another meaning; upper() and lower() with a code page also map
// that code page's accented letters, as the platform does for table data.
// "Blanks" are spaces; the *Space forms also drop tabs, line ends, vertical
// tabs and form feeds. Nothing here allocates unless it returns a string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace kova::platform::text {

// Views without the given characters at the ends (default: spaces).
std::string_view trimView(std::string_view s, std::string_view chars = " ");
std::string_view rtrimView(std::string_view s, std::string_view chars = " ");
std::string_view ltrimView(std::string_view s, std::string_view chars = " ");

// Copies without blanks at both ends, at the end, at the start.
std::string trim(std::string_view s);
std::string rtrim(std::string_view s);
std::string ltrim(std::string_view s);

// Fixed-width fields come padded with blanks or NULs; names and keys with
// blanks or tabs.
std::string rtrimBlankNul(std::string_view s);
// Trailing blanks and NULs, and leading blanks: a stored text as typed.
std::string trimBlankNul(std::string_view s);
std::string trimBlankTab(std::string_view s);

// Without any ASCII white space at the ends.
inline constexpr std::string_view kSpaceChars = " \t\n\v\f\r";
std::string_view trimSpaceView(std::string_view s);
std::string trimSpace(std::string_view s);

// ASCII letters mapped; every other byte kept.
std::string upperAscii(std::string_view s);
std::string lowerAscii(std::string_view s);
char upperAscii(char c);
char lowerAscii(char c);

// Case conversion in a single-byte code page: ASCII letters and the code
// page's own letters that have a counterpart in the same code page.
std::string upper(std::string_view bytes, CodePage cp);
std::string lower(std::string_view bytes, CodePage cp);

// Equality and ordering without regard to ASCII case.
bool iequals(std::string_view a, std::string_view b);
bool istartsWith(std::string_view s, std::string_view prefix);
int icompare(std::string_view a, std::string_view b);

// `s` cut or filled to exactly `width` bytes: padRight fills at the end,
// padLeft at the start (and keeps the last `width` bytes when cutting, so a
// number keeps its low digits).
std::string padRight(std::string_view s, std::size_t width, char fill = ' ');
std::string padLeft(std::string_view s, std::size_t width, char fill = ' ');

// Zeros before `s` up to `width`; a longer text keeps its first `width`
// bytes, as the exchange files cut codes.
std::string zeroFill(std::string_view s, std::size_t width);

}  // namespace kova::platform::text
