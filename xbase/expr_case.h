// CaseMap: upper- and lower-case mapping of single bytes in one code page.
// UPPER(), LOWER() and field-name matching in expressions work on the table's
// bytes, never on decoded text, so index keys come out exactly as the
// platform builds them: "a".."z" everywhere, plus every Latin-1, Latin
// Extended-A and Cyrillic letter the code page holds in both cases (so the
// accented letters of Windows-1252, the Cyrillic ones of 1251 and 866).
// Code page numbers without a table map ASCII letters only.
//
// A CaseMap is an immutable value; build one per table and pass it to the
// evaluation context.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace kova::xbase {

class CaseMap {
 public:
  // ASCII letters only.
  CaseMap();
  static CaseMap forCodePage(platform::CodePage cp);
  // By Windows or DOS code page number (1252, 1251, 1250, 437, 850, 866);
  // other numbers give the ASCII mapping.
  static CaseMap forCodePage(int code_page);

  unsigned char upper(unsigned char c) const { return upper_[c]; }
  unsigned char lower(unsigned char c) const { return lower_[c]; }
  std::string upper(std::string_view s) const;
  std::string lower(std::string_view s) const;
  // Equal ignoring case, byte by byte in this code page.
  bool equalsIgnoreCase(std::string_view a, std::string_view b) const;
  int codePage() const { return code_page_; }

 private:
  void pair(unsigned char up, unsigned char low);
  void addLetters(platform::CodePage cp);
  std::array<unsigned char, 256> upper_{};
  std::array<unsigned char, 256> lower_{};
  int code_page_ = 0;
};

}  // namespace kova::xbase
