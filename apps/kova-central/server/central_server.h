// kova-central: the central office's voucher web service over HTTPS (the
// protocol of platform/web/voucher_protocol.h).
//
// Each unit logs in with its user and password and gets a session token;
// every other request carries it and acts on that unit's own files only.
// A registered transaction file is checked (voucher_check.h), stored under
// a name the server makes (the SHA-256 of its bytes), and answered at once:
// one response file per voucher key, kept in the store, so a restarted
// server still answers what it took before. Every refusal is logged with
// its reason; no password or token is ever logged.
//
// Store layout: STORE/units/UNIT/files/SHA.xml, STORE/units/UNIT/responses/
// NAME.XML, STORE/units/UNIT/registered.log, STORE/central.log.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace kova::central {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port (see CentralServer::port)
  std::string store;
  std::string usersFile;
  std::string certFile;  // both empty: a self-signed pair made in STORE/tls
  std::string keyFile;
  int threads = 16;
  std::size_t maxUploadBytes = 16u * 1024u * 1024u;
  std::chrono::minutes sessionLifetime{30};
  bool logToStderr = false;
  // Test hook: runs before every request is answered (a slow server).
  std::function<void()> beforeEachRequest;
};

class CentralServer {
 public:
  explicit CentralServer(ServerOptions options);
  ~CentralServer();
  CentralServer(const CentralServer&) = delete;
  CentralServer& operator=(const CentralServer&) = delete;

  // Binds the address; throws std::runtime_error when it cannot (the port
  // in use, a bad certificate, a store that cannot be made).
  void bind();
  // The port bound (after bind).
  int port() const;
  // Serves until stop(); returns then.
  void serve();
  // Binds and serves on a thread of its own.
  void start();
  void stop();
  // The certificate the server presents, for a client's CA file.
  const std::string& certificateFile() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kova::central
