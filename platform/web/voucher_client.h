// The voucher web-service client: how a unit hands a transaction file to the
// central office and fetches the office's response for one voucher.
//
// The send works with the results as numbers, because that is what its
// rules are written in: 0 connected or registered, -1 a failure of the
// exchange, any other value a refusal the send treats as "not connected"
// (the login refused, say). The client never shows or logs the unit's
// secret, and a timeout or a refused connection is a result, never a hang.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace kova::platform {

class VoucherWebClient {
 public:
  virtual ~VoucherWebClient() = default;

  // The client's configuration file (the host's `gcrutaweb`).
  virtual void setConfigPath(const std::string& path) = 0;
  // Reads the configuration; 0 when it can be used, -1 when it cannot.
  virtual int initialise() = 0;
  // 0 connected, -1 failure (no server, timeout, bad answer), another value
  // when the server refused the unit (1: bad credentials).
  virtual int login() = 0;
  // Registers a transaction file by its full path: 0 registered, -1 failure.
  virtual int registerFile(const std::string& fullPath) = 0;
  // The full path of the response file for a response key, saved by the
  // client in its own download folder; "" when the office has no response
  // (yet) or the answer was refused.
  virtual std::string requestResponse(const std::string& key) = 0;
  // Safe to call after a failed login and more than once.
  virtual void logout() = 0;
  // The text of the last failure, for the log; never carries the secret.
  virtual std::string lastError() const = 0;
};

// How the send gets a client. Tests hand in fakes; the command line hands in
// makeHttpsVoucherClient.
using VoucherClientFactory = std::function<std::unique_ptr<VoucherWebClient>()>;

// The real client: HTTPS to a kova-central server (platform/web/https_client.cpp).
std::unique_ptr<VoucherWebClient> makeHttpsVoucherClient();

}  // namespace kova::platform
