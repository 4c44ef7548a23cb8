/*
 * Stateless helpers for blank-padded text and progress figures, each working from its arguments
 * alone.
 */
#include "wizard/text_rules.h"

#include <algorithm>
#include <cstdio>

namespace kova::wizard {

bool isBlank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

bool beginsWith(std::string_view a, std::string_view b) {
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Past its end a reads as blanks, so "T" matches "T " but not "TX".
    char left = i < a.size() ? a[i] : ' ';
    if (left != b[i]) return false;
  }
  return true;
}

int percentOf(long long done, long long total) {
  if (total <= 0) return 100;
  // Multiplying first keeps the fraction: 1 of 3 gives 100 / 3 = 33.
  long long p = done * 100 / total;
  return static_cast<int>(std::clamp<long long>(p, 0, 100));
}

std::string percentLabel(int percent, std::string_view sign) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%10d", percent);
  return std::string(buf) + std::string(sign);
}

}  // namespace kova::wizard
