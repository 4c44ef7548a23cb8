/*
 * Turns keys, units and file names into one strict form and rejects what does not fit. A key goes
 * through canonicalKey first; its result is what keyUnit cuts and responseFileName hashes, and
 * those two do not check it again.
 */
#include "platform/web/voucher_protocol.h"

#include <openssl/evp.h>

#include <cctype>

namespace kova::platform::voucher {

namespace {
bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::optional<std::string> canonicalKey(std::string_view key) {
  std::string out;
  for (char c : key) {
    // Blanks are dropped wherever they stand, so " ab 12 " becomes "AB12"; a tab or a hyphen
    // rejects the whole key.
    if (c == ' ') continue;
    if (!isAlnum(c)) return std::nullopt;
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  if (out.empty() || out.size() > 64) return std::nullopt;
  return out;
}

std::string keyUnit(std::string_view canonical_key) {
  // "2024150101AB" gives "150101"; the six characters are not checked to be digits.
  return canonical_key.size() >= 10 ? std::string(canonical_key.substr(4, 6)) : std::string();
}

bool isUnitCode(std::string_view unit) {
  if (unit.size() != 6) return false;
  for (char c : unit)
    if (!isDigit(c)) return false;
  return true;
}

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::string responseFileName(std::string_view unit, std::string_view canonical_key) {
  std::string hex = sha256Hex(canonical_key).substr(0, 27);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "FTRTA" + std::string(unit) + "01" + hex + ".XML";
}

bool isTransactionFileName(std::string_view name, std::string_view unit) {
  // 15 is the prefix, the unit and the extension alone (5 + 6 + 4), so "FTTNS150101.XML" passes. A
  // mixed-case ".Xml" does not.
  if (name.size() < 15 || name.size() > 60 || !isUnitCode(unit)) return false;
  if (name.substr(0, 5) != "FTTNS" || name.substr(5, 6) != unit) return false;
  const std::string_view ext = name.substr(name.size() - 4);
  if (ext != ".XML" && ext != ".xml") return false;
  for (char c : name.substr(0, name.size() - 4))
    if (!isAlnum(c)) return false;
  return true;
}

}  // namespace kova::platform::voucher
