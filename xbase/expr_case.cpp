/*
 * Builds two 256-entry byte tables, one per direction, and applies them to text one byte at a
 * time. Construction starts from the identity plus ASCII letters; forCodePage() then decodes each
 * high byte, finds its capital in Unicode and encodes that back into the same code page. Mapping
 * therefore never changes a text's length.
 */
#include "xbase/expr_case.h"

#include <optional>

namespace kova::xbase {

namespace {

// Upper case of a lower-case letter in the ranges the code pages cover.
std::optional<char32_t> upperOf(char32_t c) {
  // U+00F7 is the division sign, sitting among the letters. Example: U+00E9 maps to U+00C9.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
  // The capital of this letter lies outside Latin-1, so the fixed offset does not apply.
  if (c == 0xFF) return 0x178;
  // Latin Extended-A alternates upper/lower, with the parity switching at U+0139 and U+0179.
  if (c >= 0x100 && c <= 0x137 && (c & 1)) return c - 1;
  // In this run capitals are odd: U+013A gives U+0139.
  if (c >= 0x139 && c <= 0x148 && !(c & 1)) return c - 1;
  if (c >= 0x14A && c <= 0x177 && (c & 1)) return c - 1;
  if (c >= 0x179 && c <= 0x17E && !(c & 1)) return c - 1;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  // These letters sit 0x50 above their capitals, not 0x20: U+0451 gives U+0401.
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  if (c == 0x491) return 0x490;
  return std::nullopt;
}

}  // namespace

CaseMap::CaseMap() {
  // Start from the identity so that digits, signs and unpaired letters pass through unchanged.
  for (int i = 0; i < 256; ++i) {
    upper_[i] = static_cast<unsigned char>(i);
    lower_[i] = static_cast<unsigned char>(i);
  }
  for (int c = 'a'; c <= 'z'; ++c) pair(static_cast<unsigned char>(c - 32), static_cast<unsigned char>(c));
}

void CaseMap::pair(unsigned char up, unsigned char low) {
  upper_[low] = up;
  lower_[up] = low;
}

void CaseMap::addLetters(platform::CodePage cp) {
  for (int b = 0x80; b < 256; ++b) {
    auto up = upperOf(platform::decodeByte(cp, static_cast<std::uint8_t>(b)));
    if (!up) continue;
    std::string utf8;
    platform::appendUtf8(utf8, *up);
    bool replaced = false;
    std::string encoded = platform::fromUtf8(utf8, cp, &replaced);
    // A capital the code page cannot hold comes back replaced; its lower-case byte then stays
    // unpaired and maps to itself.
    if (!replaced && encoded.size() == 1) pair(static_cast<unsigned char>(encoded[0]), static_cast<unsigned char>(b));
  }
}

CaseMap CaseMap::forCodePage(platform::CodePage cp) {
  CaseMap m;
  m.addLetters(cp);
  switch (cp) {
    case platform::CodePage::Windows1252: m.code_page_ = 1252; break;
    case platform::CodePage::Iso8859_1: m.code_page_ = 28591; break;
    case platform::CodePage::Windows1251: m.code_page_ = 1251; break;
    case platform::CodePage::Windows1250: m.code_page_ = 1250; break;
    case platform::CodePage::Cp437: m.code_page_ = 437; break;
    case platform::CodePage::Cp850: m.code_page_ = 850; break;
    case platform::CodePage::Cp866: m.code_page_ = 866; break;
  }
  return m;
}

CaseMap CaseMap::forCodePage(int code_page) {
  auto cp = platform::codePageByName(std::to_string(code_page));
  if (!cp) {
    CaseMap m;
    // Keep the requested number even though only ASCII letters are mapped.
    m.code_page_ = code_page;
    return m;
  }
  return forCodePage(*cp);
}

std::string CaseMap::upper(std::string_view s) const {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(upper_[static_cast<unsigned char>(c)]);
  return out;
}

std::string CaseMap::lower(std::string_view s) const {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(lower_[static_cast<unsigned char>(c)]);
  return out;
}

bool CaseMap::equalsIgnoreCase(std::string_view a, std::string_view b) const {
  // Each byte maps to one byte, so texts of different length can never match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upper_[static_cast<unsigned char>(a[i])] != upper_[static_cast<unsigned char>(b[i])]) return false;
  }
  return true;
}

}  // namespace kova::xbase
