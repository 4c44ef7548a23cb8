#include "kova/exchange/formulation_names.h"

namespace kova {

namespace {
constexpr int kLetters = 10;
// 26^10 fits in 48 bits; the counter runs modulo it.
constexpr std::uint64_t kSpace = 141167095653376ULL;
}  // namespace

UniqueNames::UniqueNames(const DateTime& t) {
  const std::uint64_t seconds = ((static_cast<std::uint64_t>(t.year) * 12 + static_cast<std::uint64_t>(t.month)) * 31 +
                                 static_cast<std::uint64_t>(t.day)) *
                                    86400 +
                                static_cast<std::uint64_t>(t.hour * 3600 + t.minute * 60 + t.second);
  // A few thousand draws per second of start time before two runs overlap.
  n_ = (seconds * 4099) % kSpace;
}

std::string UniqueNames::next() {
  std::uint64_t v = n_;
  n_ = (n_ + 1) % kSpace;
  std::string name(kLetters + 1, 'A');
  name[0] = '_';
  for (int i = kLetters; i >= 1; --i) {
    name[static_cast<std::size_t>(i)] = static_cast<char>('A' + v % 26);
    v /= 26;
  }
  return name;
}

std::string UniqueNames::filler(std::size_t n) {
  const std::string name = next();
  if (n == 0 || n > static_cast<std::size_t>(kLetters)) n = kLetters;
  return name.substr(name.size() - n);
}

}  // namespace kova
