/*
 * Compares two frames byte for byte once their trailing blanks are gone.
 */
#include "kova/runtime/security_frame.h"
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova {

namespace {
}  // namespace

int compareSecurityFrames(std::string_view stored, std::string_view received) {
  stored = text::rtrimView(stored);
  received = text::rtrimView(received);
  // Tested after trimming and before equality, so two blank frames give -1, not 0.
  if (stored.empty() || received.empty()) return -1;
  return stored == received ? 0 : 1;
}

}  // namespace kova
