// Installer settings the run-time needs but the payload's configuration
// record does not describe: the initial passwords of the two built-in
// accounts that the menu load may add to table Users.
//
// A password is kept here exactly as table Users keeps it in `cpassword`:
// the text itself, in the table's code page, right-padded with blanks by the
// field (the system's tables store passwords as plain field text; nothing in
// the system encodes or decodes them). If an installation's login keeps an
// encoded form, the setting carries that encoded text: it is copied byte for
// byte, never transformed. An unset password means the account is not added.
//
// parseInstallerSettings reads "name = value" lines (# comments, blank lines
// ignored; a "double-quoted" value is kept as it is, blanks included) and
// throws KovaError naming the source and the line for anything else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kova {

struct InstallerSettings {
  std::optional<std::string> adminInitialPassword;    // UTF-8, as stored
  std::optional<std::string> processInitialPassword;  // UTF-8, as stored
};

// Keys: admin_password, process_password (case does not matter).
InstallerSettings parseInstallerSettings(std::string_view text, const std::string& source);

}  // namespace kova
