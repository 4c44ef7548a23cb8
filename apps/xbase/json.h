// JSON for the xbase tool: writing strings and reading one flat object per
// line (jsonl). Numbers are kept as their text so amounts reach the table
// exactly; strings are UTF-8. Malformed input throws std::invalid_argument
// saying where.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kova::xbase_tool {

struct JsonValue {
  enum class Kind { Null, Bool, Number, String };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // the number's text or the string's UTF-8
};

// Members in the order they appear.
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

JsonObject parseJsonObject(std::string_view line);
// A JSON string literal for UTF-8 text (quotes included).
std::string jsonString(std::string_view utf8);

std::string base64Encode(std::string_view bytes);
std::string base64Decode(std::string_view text);  // invalid_argument on bad input

}  // namespace kova::xbase_tool
