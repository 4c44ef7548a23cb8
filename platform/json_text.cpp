#include "platform/json_text.h"

#include <nlohmann/json.hpp>

namespace kova::platform {

std::string jsonQuoted(std::string_view utf8) {
  // Bytes that are not UTF-8 become U+FFFD, so the line stays valid JSON.
  return nlohmann::json(std::string(utf8)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kova::platform
