/*
 * Runs the voucher service on an httplib TLS server whose pool threads call the handlers in Impl.
 * A login puts a random token into an in-memory session map; the register and response handlers
 * turn the token back into a unit through session() and use that unit, not one named by the
 * client, to build store paths. bind() prepares folders, certificate and routes, and has to
 * succeed before serve() or start() can listen; both call it if needed. Sessions are lost on a
 * restart, while the files in the store remain.
 */
#include "apps/kova-central/server/central_server.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "apps/kova-central/server/tls_cert.h"
#include "apps/kova-central/server/users.h"
#include "apps/kova-central/server/voucher_check.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/web/private_file.h"
#include "platform/web/voucher_protocol.h"

namespace kova::central {

namespace pv = platform::voucher;

namespace {

// The expiry is fixed at login and not extended by use. It is on the steady clock, so setting the
// system time neither ends nor prolongs a session.
struct UnitSession {
  std::string user, unit;
  std::chrono::steady_clock::time_point expires;
};

std::string printable(std::string_view s, std::size_t max = 160) {
  std::string out;
  for (char c : s.substr(0, max)) out.push_back(c >= 32 && c < 127 ? c : '?');
  return out;
}

// localtime_r fills the caller's struct; localtime would share one buffer among the handler
// threads.
std::tm localNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// The result must fit 32 bytes with its terminator; the longest format used here takes 21.
std::string stamp(const char* format) {
  const std::tm tm = localNow();
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// Used only to word the refusal of a name that has already failed the file name check.
bool hasPathCharacters(std::string_view s) {
  return s.find_first_of("/\\:") != std::string_view::npos || s.find("..") != std::string_view::npos;
}

// The text should be a single line: onLogged() copies a refusal's body into the log up to the
// first newline.
void answer(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

}  // namespace

struct CentralServer::Impl {
  ServerOptions o;
  std::string cert, keyPath;
  std::unique_ptr<httplib::SSLServer> svr;
  std::thread thread;
  int port = -1;
  // Each mutex guards one thing: the session map, the central log, the units' registered.log. No
  // path holds two of them at once, so there is no lock order to keep; log() is called only after
  // the others are released.
  std::mutex sessionsMutex;
  std::map<std::string, UnitSession> sessions;
  std::mutex logMutex;
  std::mutex storeMutex;

  void log(const std::string& line) {
    const std::string text = stamp("%Y-%m-%dT%H:%M:%S ") + line + "\n";
    std::lock_guard lock(logMutex);
    std::ofstream(o.store + "/central.log", std::ios::app) << text;
    if (o.logToStderr) std::fputs(text.c_str(), stderr);
  }

  // An absent header or another scheme gives an empty string, which is never a key in the session
  // map.
  std::string tokenOf(const httplib::Request& req) const {
    const std::string h = req.get_header_value("Authorization");
    return h.starts_with("Bearer ") ? h.substr(7) : std::string();
  }

  // The request's session, while it lasts and its account still stands.
  std::optional<UnitSession> session(const httplib::Request& req) {
    const std::string token = tokenOf(req);
    if (token.empty()) return std::nullopt;
    // The session is copied out so that the lock can be dropped before the users file is read;
    // otherwise one slow read would hold up every other request.
    std::optional<UnitSession> found;
    {
      std::lock_guard lock(sessionsMutex);
      const auto it = sessions.find(token);
      if (it == sessions.end()) return std::nullopt;
      if (it->second.expires < std::chrono::steady_clock::now()) {
        sessions.erase(it);
        return std::nullopt;
      }
      found = it->second;
    }
    std::optional<std::string> unit;
    try {
      // Read again for each request, so removing an account or moving it to another unit takes
      // effect without a restart. If the file cannot be read, unit stays empty, differs from the
      // session's unit, and the session ends below.
      unit = userUnit(o.usersFile, found->user);
    } catch (const std::exception& e) {
      log(std::string("users file: ") + e.what());
    }
    if (unit == found->unit) return found;
    std::lock_guard lock(sessionsMutex);
    sessions.erase(token);
    return std::nullopt;
  }

  std::string unitFolder(const std::string& unit, const char* sub) {
    const std::string f = o.store + "/units/" + unit + "/" + sub;
    platform::makeFolders(f);
    return f;
  }

  // Malformed input is refused before checkPassword(), whose key derivation is slow by design. An
  // unknown user and a wrong password get the same 401 text; only an unreadable accounts file is
  // told apart, as 503.
  void onLogin(const httplib::Request& req, httplib::Response& res) {
    const std::string user = req.get_param_value("user");
    const std::string password = req.get_param_value("password");
    if (!isUserName(user) || password.empty() || password.size() > 1024) return answer(res, 400, "user and password are needed");
    std::optional<std::string> unit;
    try {
      unit = checkPassword(o.usersFile, user, password);
    } catch (const std::exception& e) {
      log(std::string("users file: ") + e.what());
      return answer(res, 503, "the accounts cannot be read");
    }
    if (!unit) return answer(res, 401, "bad credentials");
    // The token is the hash of 32 random bytes, which gives plain hex text for the header; the raw
    // bytes are wiped once used.
    unsigned char raw[32];
    if (RAND_bytes(raw, sizeof raw) != 1) return answer(res, 503, "no session available");
    const std::string token = pv::sha256Hex(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
    OPENSSL_cleanse(raw, sizeof raw);
    {
      std::lock_guard lock(sessionsMutex);
      const auto now = std::chrono::steady_clock::now();
      // Expired sessions are swept at each login, since one whose client never returns would
      // otherwise stay in the map. The limit is tested after the sweep, so only live sessions
      // count.
      std::erase_if(sessions, [&](const auto& kv) { return kv.second.expires < now; });
      if (sessions.size() > 100000) return answer(res, 503, "too many sessions");
      sessions[token] = UnitSession{user, *unit, now + o.sessionLifetime};
    }
    res.status = 200;
    res.set_content(token, "text/plain");
  }

  // Answers 204 whether or not the token was known, so logging out twice does no harm.
  void onLogout(const httplib::Request& req, httplib::Response& res) {
    const std::string token = tokenOf(req);
    std::lock_guard lock(sessionsMutex);
    sessions.erase(token);
    res.status = 204;
  }

  void onRegister(const httplib::Request& req, httplib::Response& res) {
    const auto s = session(req);
    if (!s) return answer(res, 401, "not logged in");
    const std::string name = req.get_param_value("name");
    if (!pv::isTransactionFileName(name, s->unit)) {
      // Picks the reason for the refusal. "FTTNS" and six characters make 11, hence the size test
      // before substr: for unit 111111 a name starting FTTNS222222 gets 403, while one with its
      // own code but otherwise malformed gets 400.
      if (hasPathCharacters(name)) return answer(res, 400, "the file name holds path characters");
      if (name.size() >= 11 && name.starts_with("FTTNS") && name.substr(5, 6) != s->unit)
        return answer(res, 403, "the file is named for another unit");
      return answer(res, 400, "no transaction file name: " + printable(name, 80));
    }
    if (req.body.empty()) return answer(res, 400, "the file is empty");
    // Nothing is written until the whole file has passed inspection; a nonzero status is sent on
    // as the HTTP status.
    const Inspection in = inspectTransactionFile(req.body, s->unit);
    if (in.status != 0) return answer(res, in.status, name + ": " + in.error);
    const std::string sha = pv::sha256Hex(req.body);
    std::string verdicts;
    for (const Transmission& t : in.transmissions)
      verdicts += " " + t.name + "=" + t.verdict + (t.reason.empty() ? "" : "(" + t.reason + ": " + t.reasonText + ")");
    try {
      const std::string files = unitFolder(s->unit, "files");
      const std::string responses = unitFolder(s->unit, "responses");
      // Named by content, so the same bytes sent again under another name count as known and get
      // 200 instead of 201.
      const std::string stored = files + "/" + sha + ".xml";
      const bool known = platform::fileExists(stored);
      if (!known) pv::writeFileAtomic(stored, req.body, true);
      const std::string date = stamp("%d/%m/%Y"), time = stamp("%H:%M:%S");
      for (const std::string& key : in.keys) {
        const std::string rname = pv::responseFileName(s->unit, key);
        const std::string path = responses + "/" + rname;
        // A repeated upload keeps the responses already given but writes those that are absent,
        // which completes a registration that failed after the file was stored. A file with new
        // bytes overwrites the response of a key it shares with an earlier one.
        if (known && platform::fileExists(path)) continue;
        pv::writeFileAtomic(path, buildResponse(in, s->unit, rname, date, time), true);
      }
      {
        std::lock_guard lock(storeMutex);
        std::ofstream(o.store + "/units/" + s->unit + "/registered.log", std::ios::app)
            << stamp("%Y-%m-%dT%H:%M:%S ") << name << " " << sha << verdicts << "\n";
      }
      answer(res, known ? 200 : 201, (known ? "already registered " : "registered ") + name + verdicts);
    } catch (const std::exception& e) {
      log(std::string("store: ") + e.what());
      answer(res, 503, "the file could not be stored");
    }
  }

  // The key's own unit must match the session's before the path is built, so a unit gets 403 for a
  // foreign key whether or not a response exists. The file name comes from the canonical key, not
  // from the raw URL text.
  void onResponse(const httplib::Request& req, httplib::Response& res) {
    const auto s = session(req);
    if (!s) return answer(res, 401, "not logged in");
    const std::string raw = req.matches.size() > 1 ? std::string(req.matches[1]) : std::string();
    const auto key = pv::canonicalKey(raw);
    if (!key) return answer(res, 400, "the key may hold only letters and digits");
    if (pv::keyUnit(*key) != s->unit) return answer(res, 403, "the key belongs to another unit");
    const std::string rname = pv::responseFileName(s->unit, *key);
    const std::string path = o.store + "/units/" + s->unit + "/responses/" + rname;
    if (!platform::fileExists(path)) return answer(res, 404, "no response for " + *key);
    try {
      const auto bytes = platform::readWholeFile(path);
      res.status = 200;
      res.set_header(std::string(pv::kFileHeader), rname);
      res.set_content(std::string(bytes.begin(), bytes.end()), "application/xml");
    } catch (const std::exception& e) {
      log(std::string("store: ") + e.what());
      answer(res, 503, "the response cannot be read");
    }
  }

  // Runs after the handler, so a logout has already erased its session and is logged with "-". A
  // login carries no token yet; the name typed is logged instead, which also names failed
  // attempts.
  void onLogged(const httplib::Request& req, const httplib::Response& res) {
    std::string who = "-";
    {
      std::lock_guard lock(sessionsMutex);
      const auto it = sessions.find(tokenOf(req));
      if (it != sessions.end()) who = it->second.user + "/" + it->second.unit;
    }
    if (req.path == pv::kLoginPath) who = printable(req.get_param_value("user"), 64);
    std::string line = req.remote_addr + " " + who + " " + req.method + " " + printable(req.path, 120);
    if (req.has_param("name")) line += "?name=" + printable(req.get_param_value("name"), 80);
    line += " " + std::to_string(res.status);
    if (res.status >= 300) line += " " + printable(res.body.substr(0, res.body.find('\n')));
    log(line);
  }
};

CentralServer::CentralServer(ServerOptions options) : impl_(std::make_unique<Impl>()) { impl_->o = std::move(options); }

CentralServer::~CentralServer() { stop(); }

void CentralServer::bind() {
  Impl& m = *impl_;
  if (m.o.store.empty()) throw std::runtime_error("no store folder was given");
  platform::makeFolders(m.o.store + "/units");
  if (m.o.usersFile.empty() || !platform::fileExists(m.o.usersFile))
    throw std::runtime_error("the users file " + m.o.usersFile + " does not exist (kova-central add-user makes it)");
  // True when exactly one of the two paths is given.
  if (m.o.certFile.empty() != m.o.keyFile.empty()) throw std::runtime_error("give both --cert and --key, or neither");
  m.cert = m.o.certFile;
  m.keyPath = m.o.keyFile;
  if (m.cert.empty()) {
    platform::makeFolders(m.o.store + "/tls");
    m.cert = m.o.store + "/tls/cert.pem";
    m.keyPath = m.o.store + "/tls/key.pem";
    // Made only if either file is absent, so clients that trust the stored certificate can still
    // connect after a restart.
    if (!platform::fileExists(m.cert) || !platform::fileExists(m.keyPath)) makeSelfSignedCertificate(m.cert, m.keyPath);
  }
  m.svr = std::make_unique<httplib::SSLServer>(m.cert.c_str(), m.keyPath.c_str());
  if (!m.svr->is_valid()) throw std::runtime_error("the certificate " + m.cert + " or its key cannot be used");
  // At least two workers, so --threads 1 still gives 2. httplib takes ownership of the pool
  // returned.
  const int threads = std::max(2, m.o.threads);
  m.svr->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
  m.svr->set_payload_max_length(m.o.maxUploadBytes);
  m.svr->set_read_timeout(10, 0);
  m.svr->set_write_timeout(10, 0);
  m.svr->set_keep_alive_timeout(2);
  // Adapts a member function to httplib's handler type. The lambdas keep a reference to Impl,
  // which stays at one address on the heap for the server's life.
  auto wrap = [&m](void (Impl::*f)(const httplib::Request&, httplib::Response&)) {
    return [&m, f](const httplib::Request& req, httplib::Response& res) {
      if (m.o.beforeEachRequest) m.o.beforeEachRequest();
      (m.*f)(req, res);
    };
  };
  m.svr->Post(std::string(pv::kLoginPath), wrap(&Impl::onLogin));
  m.svr->Post(std::string(pv::kLogoutPath), wrap(&Impl::onLogout));
  m.svr->Post(std::string(pv::kFilesPath), wrap(&Impl::onRegister));
  m.svr->Get(std::string(pv::kResponsesPath) + "([^/]+)", wrap(&Impl::onResponse));
  // The size limit counts the bytes that arrive; a compressed body could
  // unpack to far more, so bodies come uncompressed or not at all.
  m.svr->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    const std::string encoding = req.get_header_value("Content-Encoding");
    if (encoding.empty() || encoding == "identity") return httplib::Server::HandlerResponse::Unhandled;
    answer(res, 415, "compressed bodies are not taken");
    return httplib::Server::HandlerResponse::Handled;
  });
  m.svr->set_logger([&m](const httplib::Request& req, const httplib::Response& res) { m.onLogged(req, res); });
  if (m.o.port == 0) {
    m.port = m.svr->bind_to_any_port(m.o.host);
  } else {
    // Both branches leave -1 in port on failure, so the one test below covers them.
    m.port = m.svr->bind_to_port(m.o.host, m.o.port) ? m.o.port : -1;
  }
  if (m.port <= 0) throw std::runtime_error("cannot listen on " + m.o.host + ":" + std::to_string(m.o.port));
  m.log("listening on " + m.o.host + ":" + std::to_string(m.port) + ", store " + m.o.store);
}

int CentralServer::port() const { return impl_->port; }

void CentralServer::serve() {
  if (!impl_->svr) bind();
  impl_->svr->listen_after_bind();
}

void CentralServer::start() {
  if (!impl_->svr) bind();
  impl_->thread = std::thread([this] { impl_->svr->listen_after_bind(); });
  // Waits up to about 5 seconds (5000 steps of 1 ms), so that start() returns only with the server
  // accepting requests. On failure stop() joins the thread before the throw.
  for (int i = 0; i < 5000 && !impl_->svr->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!impl_->svr->is_running()) {
    stop();
    throw std::runtime_error("the server did not start listening");
  }
}

// Can be called repeatedly, and the destructor relies on it to end the thread before Impl is
// freed. After serve() there is no thread to join, so stopping from another thread only makes
// serve() return.
void CentralServer::stop() {
  if (impl_->svr) impl_->svr->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

const std::string& CentralServer::certificateFile() const { return impl_->cert; }

}  // namespace kova::central
