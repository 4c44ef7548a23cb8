// The security-frame comparison the exchange services use when an answer
// of the central office carries a security frame: compare(stored, received)
// gives 0 when the received frame is the stored one, 1 when it is another
// frame, and -1 when the comparison cannot handle the pair.
//
// The default comparison treats frames as texts: trailing blanks do not
// count; an empty frame on either side cannot be compared (-1).
#pragma once

#include <functional>
#include <string_view>

namespace kova {

using SecurityFrameCompare = std::function<int(std::string_view stored, std::string_view received)>;

int compareSecurityFrames(std::string_view stored, std::string_view received);

}  // namespace kova
