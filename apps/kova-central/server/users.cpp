/*
 * Keeps the accounts in a text file, one line each, with a salted PBKDF2 hash in place of the
 * password. Nothing is cached: each lookup reads and checks the whole file, so a change made by
 * another process counts from the next call. Changes load all entries, edit them in memory and
 * rewrite the file through writeEntries().
 */
#include "apps/kova-central/server/users.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/file.h"
#include "platform/web/private_file.h"
#include "platform/web/voucher_protocol.h"

namespace kova::central {

namespace {

struct Entry {
  std::string user, unit, scheme;
  int iterations = 0;
  std::string salt, hash;  // hex
};

// High half of the byte first: 0x4f gives "4f".
std::string hex(const unsigned char* p, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kHex[p[i] >> 4]);
    out.push_back(kHex[p[i] & 15]);
  }
  return out;
}

// Reverses hex(): "4f" gives 4 * 16 + 15 = 79. An odd length, a capital letter or another
// character gives nullopt, which readEntries() treats as a damaged line.
std::optional<std::vector<unsigned char>> unhex(const std::string& s) {
  if (s.size() % 2) return std::nullopt;
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    auto d = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    const int a = d(s[i]), b = d(s[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    out.push_back(static_cast<unsigned char>(a * 16 + b));
  }
  return out;
}

// The same password, salt and count give the same 32 bytes, so a check repeats the derivation with
// the stored values and compares. A higher count makes each guess, and each login, slower.
std::vector<unsigned char> derive(const std::string& password, const std::vector<unsigned char>& salt, int iterations) {
  std::vector<unsigned char> out(32);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1)
    throw std::runtime_error("the password hash could not be computed");
  return out;
}

// With missing_ok an absent file reads as no accounts, which lets the first add-user create it; a
// file that exists but cannot be opened still throws, so it is not taken for empty and
// overwritten.
std::vector<Entry> readEntries(const std::string& file, bool missing_ok) {
  std::ifstream in(file);
  if (!in) {
    if (missing_ok && !platform::fileExists(file)) return {};
    throw std::runtime_error(file + ": the users file cannot be read");
  }
  std::vector<Entry> out;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (line.empty() || line.front() == '#') continue;
    std::istringstream words(line);
    Entry e;
    std::string extra;
    // Exactly six fields: a seventh word is refused as well. One bad line fails the whole read
    // rather than dropping an account silently, and checking the hex here lets checkPassword() use
    // unhex() results without testing them.
    if (!(words >> e.user >> e.unit >> e.scheme >> e.iterations >> e.salt >> e.hash) || (words >> extra) ||
        e.scheme != "pbkdf2-sha256" || e.iterations < 1 || !unhex(e.salt) || !unhex(e.hash))
      throw std::runtime_error(file + ": line " + std::to_string(n) + " is not a user line");
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

// The allowed characters also protect the file format: a space would split the name into two
// fields, and a leading '#' would turn the line into a comment.
bool isUserName(const std::string& user) {
  if (user.empty() || user.size() > 64) return false;
  for (char c : user)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
  return true;
}

namespace {
// Writes only the heading and the entries, so other comment lines in the file are lost at the next
// change.
void writeEntries(const std::string& file, const std::vector<Entry>& entries) {
  std::string text = "# kova-central users: user unit scheme iterations salt hash\n";
  for (const Entry& x : entries)
    text += x.user + " " + x.unit + " " + x.scheme + " " + std::to_string(x.iterations) + " " + x.salt + " " + x.hash + "\n";
  platform::voucher::writeFileAtomic(file, text, true);
}
}  // namespace

std::optional<std::string> userUnit(const std::string& file, const std::string& user) {
  for (const Entry& e : readEntries(file, false))
    if (e.user == user) return e.unit;
  return std::nullopt;
}

// Leaves the file untouched when no entry matches. An absent file throws instead of returning
// false.
bool removeUser(const std::string& file, const std::string& user) {
  std::vector<Entry> entries = readEntries(file, false);
  const auto n = std::erase_if(entries, [&](const Entry& e) { return e.user == user; });
  if (n) writeEntries(file, entries);
  return n > 0;
}

void addUser(const std::string& file, const std::string& user, const std::string& unit, const std::string& password,
             int iterations) {
  // All arguments are checked before the file is read, so a refused call changes nothing. The
  // password length counts bytes, not letters.
  if (!isUserName(user)) throw std::runtime_error("the user name may hold only letters, digits, '_', '-' and '.'");
  if (!platform::voucher::isUnitCode(unit)) throw std::runtime_error("the unit must be a six-digit code");
  if (password.size() < 8) throw std::runtime_error("the password must have at least 8 characters");
  if (iterations < 1000) throw std::runtime_error("at least 1000 iterations are needed");
  std::vector<Entry> entries = readEntries(file, true);
  // A fresh salt for each call, so equal passwords get different hashes, and setting the same
  // password again changes the line too.
  std::vector<unsigned char> salt(16);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) throw std::runtime_error("no random salt available");
  const auto hash = derive(password, salt, iterations);
  Entry e{user, unit, "pbkdf2-sha256", iterations, hex(salt.data(), salt.size()), hex(hash.data(), hash.size())};
  bool replaced = false;
  // Replaces in place, so an existing account keeps its position in the file; a new one goes to
  // the end.
  for (Entry& old : entries)
    if (old.user == user) {
      old = e;
      replaced = true;
    }
  if (!replaced) entries.push_back(e);
  writeEntries(file, entries);
}

std::optional<std::string> checkPassword(const std::string& file, const std::string& user, const std::string& password) {
  const std::vector<Entry> entries = readEntries(file, false);
  const Entry* found = nullptr;
  for (const Entry& e : entries)
    if (e.user == user) found = &e;
  if (!found) {
    // The same work as a real check, so the answer's time does not tell which users exist.
    static const std::vector<unsigned char> kSalt(16, 0);
    (void)derive(password, kSalt, entries.empty() ? kDefaultIterations : entries.front().iterations);
    return std::nullopt;
  }
  const auto salt = unhex(found->salt);
  const auto want = unhex(found->hash);
  const auto got = derive(password, *salt, found->iterations);
  // The sizes are compared first because CRYPTO_memcmp reads got.size() bytes from both sides. Its
  // running time does not depend on where the bytes differ, unlike that of ==.
  if (want->size() != got.size() || CRYPTO_memcmp(want->data(), got.data(), got.size()) != 0) return std::nullopt;
  return found->unit;
}

}  // namespace kova::central
