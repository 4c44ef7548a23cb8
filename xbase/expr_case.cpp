#include "xbase/expr_case.h"

namespace kova::xbase {

CaseMap::CaseMap() {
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

CaseMap CaseMap::forCodePage(int code_page) {
  CaseMap m;
  m.code_page_ = code_page;
  switch (code_page) {
    case 1252:
      for (int c = 0xE0; c <= 0xFE; ++c) {
        if (c != 0xF7) m.pair(static_cast<unsigned char>(c - 0x20), static_cast<unsigned char>(c));
      }
      m.pair(0x8A, 0x9A);  // S caron
      m.pair(0x8C, 0x9C);  // OE
      m.pair(0x8E, 0x9E);  // Z caron
      m.pair(0x9F, 0xFF);  // Y diaeresis
      break;
    case 1251:
      for (int c = 0xE0; c <= 0xFF; ++c) m.pair(static_cast<unsigned char>(c - 0x20), static_cast<unsigned char>(c));
      // Letters outside the main block: Io, Ukrainian, Belarusian, Serbian, Macedonian.
      m.pair(0xA8, 0xB8);
      m.pair(0xB2, 0xB3);
      m.pair(0xAF, 0xBF);
      m.pair(0xAA, 0xBA);
      m.pair(0xA5, 0xB4);
      m.pair(0xA1, 0xA2);
      m.pair(0xA3, 0xBC);
      m.pair(0xBD, 0xBE);
      m.pair(0x8A, 0x9A);
      m.pair(0x8C, 0x9C);
      m.pair(0x8D, 0x9D);
      m.pair(0x8E, 0x9E);
      m.pair(0x8F, 0x9F);
      m.pair(0x80, 0x90);
      m.pair(0x81, 0x83);
      break;
    case 866:
      for (int c = 0xA0; c <= 0xAF; ++c) m.pair(static_cast<unsigned char>(c - 0x20), static_cast<unsigned char>(c));
      for (int c = 0xE0; c <= 0xEF; ++c) m.pair(static_cast<unsigned char>(c - 0x50), static_cast<unsigned char>(c));
      m.pair(0xF0, 0xF1);
      break;
    default:
      break;
  }
  return m;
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
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upper_[static_cast<unsigned char>(a[i])] != upper_[static_cast<unsigned char>(b[i])]) return false;
  }
  return true;
}

}  // namespace kova::xbase
