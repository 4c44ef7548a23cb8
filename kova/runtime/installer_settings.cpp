/*
 * Reads the settings text in one pass and throws at the first line it cannot accept, so a caller
 * gets either a complete InstallerSettings or none.
 */
#include "kova/runtime/installer_settings.h"

#include <cctype>

#include "kova/runtime/kova_error.h"
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova {

namespace {

}  // namespace

InstallerSettings parseInstallerSettings(std::string_view text, const std::string& source) {
  InstallerSettings out;
  int number = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Without a newline nl is npos: substr(0, npos) has already taken the whole rest, and emptying
    // text here ends the loop.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++number;
    // text:: still means the namespace although the parameter has the same name, because lookup
    // before :: ignores variables.
    line = text::trimSpaceView(line);
    if (line.empty() || line.front() == '#') continue;
    auto fail = [&](const std::string& what) {
      throw KovaError(error_number::kInvalidArgument,
                      source + ", line " + std::to_string(number) + ": " + what, source);
    };
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) fail("expected name = value");
    const std::string key = text::lowerAscii(text::trimSpaceView(line.substr(0, eq)));
    std::string_view value = text::trimSpaceView(line.substr(eq + 1));
    // Quotes go only after trimming, so blanks inside them survive; the size test keeps a lone
    // quote as a literal value.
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
