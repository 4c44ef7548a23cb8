// The text rules the wizard's steps rely on: trimming blanks, and the
// platform's single-equals comparison, which holds when the left text begins
// with the right one (an empty right text matches everything; a left text
// shorter than the right one is taken as padded with blanks). Case counts.
// Pure functions; nothing here fails.
#pragma once

#include <string>
#include <string_view>

#include "platform/text.h"

namespace kova::wizard {

using platform::text::rtrim;  // trailing blanks
using platform::text::trim;   // blanks at both ends
bool isBlank(std::string_view s);        // empty or only blanks

// a = b as the platform compares texts.
bool beginsWith(std::string_view a, std::string_view b);

// The percentage of a step: the integer part of done / total * 100, kept in
// 0..100; a total of zero counts as finished (100).
int percentOf(long long done, long long total);

// The percentage as a number right-aligned in ten characters, then `sign`
// (" %" or "%").
std::string percentLabel(int percent, std::string_view sign);

}  // namespace kova::wizard
