/*
 * Reads a name = value file into a checked ClientConfig, and separately fetches the secret it
 * points to. Reading runs in two stages: the loop checks each line by itself and stops at the
 * first bad one, then the finished set is checked for what is missing or does not fit together.
 * Relative paths are joined to the file's folder on the way in. readSecret relies on the second
 * stage having left exactly one secret source set.
 */
#include "platform/web/client_config.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/file.h"
#include "platform/web/voucher_protocol.h"

namespace kova::platform::voucher {

namespace {

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// "etc/a.conf" gives "etc" and a bare "a.conf" gives "."; "/a.conf" keeps its one slash, since an
// empty folder would no longer name the root.
std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// An empty value stays empty, so the later checks still see the setting as missing instead of as
// the folder itself.
std::string against(const std::string& base, const std::string& p) {
  if (p.empty() || p.front() == '/') return p;
  return base + "/" + p;
}

// Takes digits only, so a sign or a suffix as in "500ms" is refused; both bounds are inclusive.
std::optional<long> number(const std::string& text, long lo, long hi) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

}  // namespace

std::optional<ClientConfig> readClientConfig(const std::string& path, std::string& error) {
  if (path.empty()) {
    error = "no configuration file was given";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot be read";
    return std::nullopt;
  }
  ClientConfig c;
  const std::string base = folderOf(path);
  std::string line;
  int lineNo = 0;
  // Captures by reference, so the message carries the line being read when it is called; returning
  // nullopt lets the loop report and leave in one statement.
  auto bad = [&](const std::string& what) {
    error = path + ": line " + std::to_string(lineNo) + ": " + what;
    return std::nullopt;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    const std::string t = trim(line);
    // Only a '#' that starts the trimmed line makes a comment; a later one stays in the value.
    if (t.empty() || t.front() == '#') continue;
    const auto eq = t.find('=');
    if (eq == std::string::npos) return bad("expected name = value");
    const std::string name = trim(std::string_view(t).substr(0, eq));
    const std::string value = trim(std::string_view(t).substr(eq + 1));
    if (name == "server") {
      c.server = value;
    } else if (name == "user") {
      c.user = value;
    } else if (name == "unit") {
      c.unit = value;
    } else if (name == "secret_file") {
      c.secretFile = against(base, value);
    } else if (name == "secret_env") {
      c.secretEnv = value;
    } else if (name == "secret" || name == "password") {
      // Refused rather than read: a secret in this file would travel with it.
      return bad(name + " may not be written in this file; use secret_file or secret_env");
    } else if (name == "ca_file") {
      c.caFile = against(base, value);
    } else if (name == "download_folder") {
      c.downloadFolder = against(base, value);
    } else if (name == "connect_timeout_ms" || name == "timeout_ms" || name == "retry_backoff_ms") {
      const auto v = number(value, 1, 600000);
      if (!v) return bad(name + " must be a number of milliseconds from 1 to 600000");
      (name == "connect_timeout_ms" ? c.connectTimeoutMs : name == "timeout_ms" ? c.timeoutMs : c.retryBackoffMs) = *v;
    } else if (name == "retries") {
      const auto v = number(value, 0, 10);
      if (!v) return bad("retries must be a number from 0 to 10");
      c.retries = static_cast<int>(*v);
    } else if (name == "max_response_bytes") {
      const auto v = number(value, 1024, 256L * 1024 * 1024);
      if (!v) return bad("max_response_bytes must be a number from 1024 to 268435456");
      c.maxResponseBytes = static_cast<std::size_t>(*v);
    } else {
      return bad("unknown setting " + name);
    }
  }
  lineNo = 0;
  auto missing = [&](const std::string& what) {
    error = path + ": " + what;
    return std::nullopt;
  };
  if (!c.server.starts_with("https://") || c.server.size() <= 8)
    return missing("server must be an https:// address");
  while (c.server.back() == '/') c.server.pop_back();
  if (c.server.find_first_of(" ?#", 8) != std::string::npos || c.server.find('/', 8) != std::string::npos)
    return missing("server must be scheme://host[:port] only");
  if (c.user.empty()) return missing("user is missing");
  // The cast matters: isalnum is undefined for negative values other than EOF, and bytes from 0x80
  // up are negative where char is signed.
  for (char ch : c.user)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-' || ch == '.'))
      return missing("user may hold only letters, digits, '_', '-' and '.'");
  // Runs before the unit check, so a file that gives only user = 000123 still gets its unit.
  if (c.unit.empty() && isUnitCode(c.user)) c.unit = c.user;
  if (!isUnitCode(c.unit)) return missing("unit must be the unit's six-digit code");
  // The two sides are equal when both settings are empty or both are given, so either case is
  // refused.
  if (c.secretFile.empty() == c.secretEnv.empty()) return missing("give exactly one of secret_file and secret_env");
  if (c.downloadFolder.empty()) return missing("download_folder is missing");
  return c;
}

std::optional<std::string> readSecret(const ClientConfig& c, std::string& error) {
  std::string secret;
  if (!c.secretEnv.empty()) {
    const char* v = std::getenv(c.secretEnv.c_str());
    // getenv gives null for an unset variable; one set to an empty text is refused in the same
    // way.
    if (!v || !*v) {
      error = "the environment variable " + c.secretEnv + " holds no secret";
      return std::nullopt;
    }
    secret = v;
  } else {
    std::ifstream in(c.secretFile, std::ios::binary);
    if (!in) {
      error = c.secretFile + ": the secret file cannot be read";
      return std::nullopt;
    }
    // Only the first line counts. Its line end is removed, but other trailing blanks stay as part
    // of the secret.
    std::getline(in, secret);
    while (!secret.empty() && (secret.back() == '\r' || secret.back() == '\n')) secret.pop_back();
    if (secret.empty()) {
      error = c.secretFile + ": the secret file is empty";
      return std::nullopt;
    }
  }
  return secret;
}

}  // namespace kova::platform::voucher
