// The central office's accounts: one line per user in a text file,
//   user unit pbkdf2-sha256 ITERATIONS SALT_HEX HASH_HEX
// The password itself is never stored: a PBKDF2-HMAC-SHA256 hash over a
// random 16-byte salt, compared in constant time.
#pragma once

#include <optional>
#include <string>

namespace kova::central {

inline constexpr int kDefaultIterations = 600000;

// Adds the user or replaces its line (the file is rewritten whole). Throws
// std::runtime_error naming the file or the bad argument.
void addUser(const std::string& users_file, const std::string& user, const std::string& unit,
             const std::string& password, int iterations = kDefaultIterations);

// Removes the user's line; false when there was none. Throws as addUser.
bool removeUser(const std::string& users_file, const std::string& user);

// The unit of the user when the password is right, else nullopt (an unknown
// user costs the same work as a wrong password). A file that cannot be read
// or has a malformed line throws std::runtime_error.
std::optional<std::string> checkPassword(const std::string& users_file, const std::string& user,
                                         const std::string& password);

// The unit of a user that has an account, without checking a password.
std::optional<std::string> userUnit(const std::string& users_file, const std::string& user);

// A user name the server accepts: letters, digits, '_', '-', '.', 1 to 64.
bool isUserName(const std::string& user);

}  // namespace kova::central
