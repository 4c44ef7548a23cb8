/*
 * Looks up one fixed table of mark and number pairs in both directions, then picks a converter by
 * the number found. The number and the converter can differ: mark 0x64 gives 852, but 852 has no
 * case of its own, so its text is converted as Windows-1252.
 */
#include "xbase/codepage_mark.h"

namespace kova::xbase {

namespace {
struct Mark {
  std::uint8_t mark;
  int codePage;
};
// No mark and no code page occurs twice, so the order of the rows is free and both lookups undo
// one another.
constexpr Mark kMarks[] = {
    {0x01, 437},   {0x02, 850},   {0x03, 1252},  {0x04, 10000}, {0x64, 852},   {0x65, 866},
    {0x66, 865},   {0x67, 861},   {0x68, 895},   {0x69, 620},   {0x6A, 737},   {0x6B, 857},
    {0x78, 950},   {0x79, 949},   {0x7A, 936},   {0x7B, 932},   {0x7C, 874},   {0x7D, 1255},
    {0x7E, 1256},  {0x96, 10007}, {0x97, 10029}, {0x98, 10006}, {0xC8, 1250},  {0xC9, 1251},
    {0xCA, 1254},  {0xCB, 1253},
};
}  // namespace

int codePageNumberOfMark(std::uint8_t mark) {
  for (const Mark& m : kMarks)
    if (m.mark == mark) return m.codePage;
  return 0;
}

std::optional<std::uint8_t> markOfCodePageNumber(int codePage) {
  for (const Mark& m : kMarks)
    if (m.codePage == codePage) return m.mark;
  return std::nullopt;
}

platform::CodePage converterOfMark(std::uint8_t mark) {
  // An unknown mark arrives here as 0 and ends in the default.
  switch (codePageNumberOfMark(mark)) {
    case 437: return platform::CodePage::Cp437;
    case 850: return platform::CodePage::Cp850;
    case 866: return platform::CodePage::Cp866;
    case 1250: return platform::CodePage::Windows1250;
    case 1251: return platform::CodePage::Windows1251;
    default: return platform::CodePage::Windows1252;
  }
}

std::string decodeText(std::string_view bytes, std::uint8_t mark) {
  return platform::toUtf8(bytes, converterOfMark(mark));
}

std::string encodeText(std::string_view utf8, std::uint8_t mark, bool* replaced) {
  return platform::fromUtf8(utf8, converterOfMark(mark), replaced);
}

}  // namespace kova::xbase
