// The code-page mark: byte 29 of a table header names the code page its
// texts are written in. This maps marks to Windows/DOS code-page numbers and
// to the converters of platform/codepage.h. Unknown marks are kept as they
// are (a table is never rewritten with a different mark); decoding then
// falls back to Windows-1252, which never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace kova::xbase {

// 0x03 -> 1252, 0xC9 -> 1251; 0 for an unknown mark or the "none" mark 0.
int codePageNumberOfMark(std::uint8_t mark);
// 1252 -> 0x03; nullopt for a code page without a mark.
std::optional<std::uint8_t> markOfCodePageNumber(int codePage);
// The converter for a mark; Windows-1252 when the mark has none.
platform::CodePage converterOfMark(std::uint8_t mark);
// Table bytes to UTF-8 and back, in the table's code page.
std::string decodeText(std::string_view bytes, std::uint8_t mark);
std::string encodeText(std::string_view utf8, std::uint8_t mark, bool* replaced = nullptr);

}  // namespace kova::xbase
