#include "kova/runtime/installer_settings.h"

#include <cctype>

#include "kova/runtime/kova_error.h"

namespace kova {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

InstallerSettings parseInstallerSettings(std::string_view text, const std::string& source) {
  InstallerSettings out;
  int number = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++number;
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    auto fail = [&](const std::string& what) {
      throw KovaError(error_number::kInvalidArgument,
                      source + ", line " + std::to_string(number) + ": " + what, source);
    };
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) fail("expected name = value");
    const std::string key = lower(trim(line.substr(0, eq)));
    std::string_view value = trim(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (key == "admin_password")
      out.adminInitialPassword = std::string(value);
    else if (key == "process_password")
      out.processInitialPassword = std::string(value);
    else
      fail("unknown setting " + key);
  }
  return out;
}

}  // namespace kova
