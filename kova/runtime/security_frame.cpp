#include "kova/runtime/security_frame.h"

namespace kova {

namespace {
std::string_view trimRight(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}
}  // namespace

int compareSecurityFrames(std::string_view stored, std::string_view received) {
  stored = trimRight(stored);
  received = trimRight(received);
  if (stored.empty() || received.empty()) return -1;
  return stored == received ? 0 : 1;
}

}  // namespace kova
