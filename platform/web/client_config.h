// The voucher client's configuration file (the host's `gcrutaweb`): one
// `name = value` a line, `#` starts a comment. Relative paths are taken
// against the file's own folder.
//
//   server = https://central.example:8443   (https only)
//   user = 000123                           the unit's account
//   unit = 000123                           its unit code (default: the user, when six digits)
//   secret_file = unit.secret               the secret, first line of its own file, or
//   secret_env = KOVA_WEB_SECRET            the name of an environment variable holding it
//   ca_file = central-ca.pem                certificates to trust (default: the system's)
//   download_folder = Respuestas            where responses are saved (must exist)
//   connect_timeout_ms = 5000   timeout_ms = 20000
//   retries = 2   retry_backoff_ms = 500    on transient failures, doubling each time
//   max_response_bytes = 16777216
//
// The secret never appears in the file itself, so the file can be shown.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kova::platform::voucher {

struct ClientConfig {
  std::string server;  // scheme://host:port, no trailing slash
  std::string user;
  std::string unit;
  std::string secretFile;
  std::string secretEnv;
  std::string caFile;
  std::string downloadFolder;
  long connectTimeoutMs = 5000;
  long timeoutMs = 20000;
  int retries = 2;
  long retryBackoffMs = 500;
  std::size_t maxResponseBytes = 16u * 1024u * 1024u;
};

// Reads and checks the file. On failure returns nullopt and sets `error` to
// a text naming the file and what is wrong.
std::optional<ClientConfig> readClientConfig(const std::string& path, std::string& error);

// The secret the configuration points to; nullopt (and `error`) when it is
// missing or empty. The error never carries the secret.
std::optional<std::string> readSecret(const ClientConfig& config, std::string& error);

}  // namespace kova::platform::voucher
