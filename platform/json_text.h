// JSON string literals for the programs' jsonl output: one quoting rule for
// every command that prints records or globals. Input is UTF-8 and passes
// through; quotes, backslashes and control characters are escaped, and a
// byte that is not part of a UTF-8 character is written as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace kova::platform {

// `utf8` as a JSON string literal, quotes included.
std::string jsonQuoted(std::string_view utf8);

}  // namespace kova::platform
