// Single-byte code pages and their conversion to and from UTF-8.
//
// Table data and many exchange files are bytes in a Windows or DOS code page;
// everything inside the system above the edges is UTF-8. Every code page here
// keeps bytes 0x00-0x7F as ASCII, and every byte decodes to some code point:
// bytes a Windows code page leaves undefined decode to the C1 control with the
// same number (0x81 -> U+0081), so decoding never fails and a decode followed
// by an encode gives back the original bytes.
//
// Encoding can lose characters the code page lacks. Those (and malformed UTF-8
// sequences) become '?', and the caller learns that a replacement happened, so
// it can warn or refuse; nothing throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kova::platform {

enum class CodePage {
  Windows1252,  // Western European (Windows)
  Iso8859_1,    // Latin-1: bytes are the code points U+0000-U+00FF
  Windows1251,  // Cyrillic (Windows)
  Windows1250,  // Central European (Windows)
  Cp437,        // DOS United States
  Cp850,        // DOS Western European
  Cp866,        // DOS Cyrillic
};

// Finds a code page by one of its usual names, ignoring case and the
// separators '-', '_' and ' ': "windows-1252", "cp1252", "ISO-8859-1",
// "latin1", "IBM866", "1251"... Unknown names give nullopt.
std::optional<CodePage> codePageByName(std::string_view name);

// The canonical name, e.g. "windows-1252", "ISO-8859-1", "cp437".
std::string_view codePageName(CodePage cp);

// The code point a byte stands for in a code page.
char32_t decodeByte(CodePage cp, std::uint8_t byte);

// Bytes in a code page to UTF-8. Never fails.
std::string toUtf8(std::string_view bytes, CodePage cp);

// UTF-8 to bytes in a code page. Characters the code page lacks and malformed
// UTF-8 become '?'; *replaced (when given) says whether that happened.
std::string fromUtf8(std::string_view utf8, CodePage cp, bool* replaced = nullptr);

// Appends the UTF-8 form of a code point (invalid ones as U+FFFD).
void appendUtf8(std::string& out, char32_t cp);

// Decodes the UTF-8 sequence at text[pos], advancing pos past it. A malformed
// or truncated sequence (overlong forms, surrogates, > U+10FFFF included)
// advances by one byte and returns nullopt.
std::optional<char32_t> nextUtf8(std::string_view text, std::size_t& pos);

bool isValidUtf8(std::string_view text);

}  // namespace kova::platform
