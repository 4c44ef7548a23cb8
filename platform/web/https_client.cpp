// The voucher client over libcurl. Every exchange is one HTTPS request with
// the peer's certificate checked, bounded by the configured timeouts and
// retried with a doubling pause on failures that another try may cure (no
// connection, a timeout, a gateway answer). What the office answers is
// checked before anything is written: a response is saved only when it is
// an exchange file for this unit under the name this client computes, inside
// its download folder.
#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/web/client_config.h"
#include "platform/web/private_file.h"
#include "platform/web/voucher_client.h"
#include "platform/web/voucher_protocol.h"
#include "platform/xml.h"

namespace kova::platform {

namespace {

using namespace voucher;

// What one try produced. status stays 0 unless curl finished the transfer, so code has to be
// looked at first; body can hold part of an answer when code is an error.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string fileHeader;
  bool tooLarge = false;
  std::string curlError;
};

struct Transfer {
  Reply* reply;
  std::size_t limit;
};

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t bytes = size * n;
  // A body of exactly limit bytes still fits: with 4096 allowed and 4000 held, a chunk of 96 is
  // taken and one of 97 is refused.
  if (t->reply->body.size() + bytes > t->limit) {
    t->reply->tooLarge = true;
    return 0;  // makes curl stop the transfer
  }
  t->reply->body.append(data, bytes);
  return bytes;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t bytes = size * n;
  std::string_view line(data, bytes);
  const std::string_view name = kFileHeader;
  // curl hands over one header line per call, the status line included, with its line end and no
  // terminating zero. The name has 11 characters, so the colon must stand at index 11 and the
  // value starts at 12. Letter case is ignored because it carries no meaning in HTTP header names.
  if (line.size() > name.size() + 1 && line[name.size()] == ':' &&
      std::equal(name.begin(), name.end(), line.begin(),
                 [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); })) {
    std::string v(line.substr(name.size() + 1));
    while (!v.empty() && (v.front() == ' ')) v.erase(v.begin());
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.pop_back();
    t->reply->fileHeader = v.substr(0, 200);
  }
  return bytes;
}

// Decides for send() whether to try again. A finished exchange is repeated only for a gateway
// status, so a 401 or 404 is final, as are a certificate error and the write error that onBody
// causes.
bool transient(const Reply& r) {
  switch (r.code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return true;
    case CURLE_OK:
      return r.status == 502 || r.status == 503 || r.status == 504;
    default:
      return false;
  }
}

// A short, printable excerpt of what the office said, for the log.
std::string excerpt(const std::string& body) {
  std::string out;
  for (char c : body.substr(0, 200)) out.push_back(c >= 32 && c < 127 ? c : ' ');
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string fileNameOf(const std::string& path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool sameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
  std::size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\n' || s[b] == '\r' || s[b] == '\t')) ++b;
  return s.substr(b);
}

class HttpsVoucherClient final : public VoucherWebClient {
 public:
  HttpsVoucherClient() = default;
  ~HttpsVoucherClient() override {
    // The order matters: logout() still sends with the handle, the token and the configuration, so
    // the handle is freed last.
    logout();
    forgetSecret();
    if (curl_) curl_easy_cleanup(curl_);
  }

  void setConfigPath(const std::string& path) override { configPath_ = path; }

  // May be called again: the file, the secret and the folder are checked on local copies first, so
  // a failure there leaves the previous configuration in use. The handle is made once and kept.
  int initialise() override {
    std::string error;
    auto config = readClientConfig(configPath_, error);
    if (!config) return fail(-1, error);
    auto secret = readSecret(*config, error);
    if (!secret) return fail(-1, configPath_ + ": " + error);
    if (!isFolder(config->downloadFolder))
      return fail(-1, configPath_ + ": the download folder " + config->downloadFolder + " does not exist");
    forgetSecret();
    config_ = std::move(*config);
    secret_ = std::move(*secret);
    if (!curl_) curl_ = curl_easy_init();
    if (!curl_) return fail(-1, "the HTTPS library could not start");
    ready_ = true;
    return 0;
  }

  int login() override {
    if (!ready_) return fail(-1, "the client is not initialised");
    // Escaping keeps the form's separators apart from the values: a password "a&b" travels as
    // "a%26b" and cannot start a new field.
    char* user = curl_easy_escape(curl_, config_.user.c_str(), static_cast<int>(config_.user.size()));
    char* pass = curl_easy_escape(curl_, secret_.c_str(), static_cast<int>(secret_.size()));
    std::string form = std::string("user=") + (user ? user : "") + "&password=" + (pass ? pass : "");
    if (pass) OPENSSL_cleanse(pass, std::strlen(pass));
    curl_free(user);
    curl_free(pass);
    Reply r = send("POST", std::string(kLoginPath), form, "application/x-www-form-urlencoded", 4096);
    // Wiped only now, because send() reads the same form again on each retry.
    OPENSSL_cleanse(form.data(), form.size());
    if (r.code != CURLE_OK) return fail(-1, transportError("login", r));
    if (r.status == 401 || r.status == 403) return fail(1, "login refused for user " + config_.user + " (HTTP " + std::to_string(r.status) + ")");
    if (r.status != 200) return fail(-1, "login: unexpected answer HTTP " + std::to_string(r.status) + " " + excerpt(r.body));
    const std::string token = trimmed(r.body);
    // The token later goes into the Authorization header, so it must be 1 to 128 hex digits. A web
    // page sent with status 200, or a token with a line break inside, is turned down here and
    // token_ keeps its old value.
    if (token.empty() || token.size() > 128 ||
        !std::all_of(token.begin(), token.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      return fail(-1, "login: the server's answer is no session token");
    token_ = token;
    return 0;
  }

  int registerFile(const std::string& fullPath) override {
    if (token_.empty()) return fail(-1, "register: not logged in");
    const std::string name = fileNameOf(fullPath);
    // Runs before the disk is touched. A name that passes holds letters and digits plus its
    // extension, which is why it can go into the query below without escaping.
    if (!isTransactionFileName(name, config_.unit))
      return fail(-1, "register: " + fullPath + " is not a transaction file of unit " + config_.unit);
    std::string bytes;
    try {
      const auto st = statEntry(fullPath);
      if (!st) return fail(-1, "register: " + fullPath + " does not exist");
      if (st->size > kMaxUploadBytes) return fail(-1, "register: " + fullPath + " is larger than the service accepts");
      const auto data = readWholeFile(fullPath);
      bytes.assign(data.begin(), data.end());
    } catch (const std::exception& e) {
      return fail(-1, std::string("register: ") + e.what());
    }
    Reply r = send("POST", std::string(kFilesPath) + "?name=" + name, bytes, "application/xml", 4096);
    if (r.code != CURLE_OK) return fail(-1, transportError("register", r));
    // 200 means the office already knows the file. It counts as success because a retry after a
    // lost answer can meet the file that the first try delivered.
    if (r.status == 200 || r.status == 201) return 0;
    return fail(-1, "register " + name + ": refused, HTTP " + std::to_string(r.status) + " " + excerpt(r.body));
  }

  std::string requestResponse(const std::string& key) override {
    if (token_.empty()) return failText("response: not logged in");
    const auto canonical = canonicalKey(key);
    if (!canonical) return failText("response: the key holds characters other than letters and digits");
    const std::string name = responseFileName(config_.unit, *canonical);
    Reply r = send("GET", std::string(kResponsesPath) + *canonical, "", "", config_.maxResponseBytes);
    // Has to come before the code test: a transfer stopped for its size also carries a curl error
    // and would be reported as a lost connection.
    if (r.tooLarge) return failText("response for " + *canonical + ": refused, larger than " + std::to_string(config_.maxResponseBytes) + " bytes");
    if (r.code != CURLE_OK) return failText(transportError("response", r));
    if (r.status == 404) return failText("response for " + *canonical + ": none yet");
    if (r.status != 200) return failText("response for " + *canonical + ": HTTP " + std::to_string(r.status) + " " + excerpt(r.body));
    if (!r.fileHeader.empty() && r.fileHeader != name)
      return failText("response for " + *canonical + ": refused, the server names it " + excerpt(r.fileHeader) + ", not " + name);
    if (std::string why = checkResponse(r.body, name); !why.empty())
      return failText("response " + name + ": refused, " + why);
    try {
      const std::string target = childPath(config_.downloadFolder, name);
      writeFileAtomic(target, r.body, false);
      error_.clear();
      return target;
    } catch (const std::exception& e) {
      return failText("response " + name + ": " + e.what());
    }
  }

  // The token is wiped whether or not the office answered, so a second call sends nothing. Zero
  // retries keep the destructor, which calls this, from sitting through the pauses; it waits for
  // one request at most.
  void logout() override {
    if (!token_.empty() && curl_) {
      // The last request of the session: its connection is not kept open.
      closeAfter_ = true;
      Reply r = send("POST", std::string(kLogoutPath), "", "application/x-www-form-urlencoded", 4096, 0);
      closeAfter_ = false;
      (void)r;
    }
    if (!token_.empty()) OPENSSL_cleanse(token_.data(), token_.size());
    token_.clear();
  }

  std::string lastError() const override { return error_; }

 private:
  int fail(int result, const std::string& text) {
    error_ = text;
    return result;
  }
  std::string failText(const std::string& text) {
    error_ = text;
    return "";
  }
  void forgetSecret() {
    if (!secret_.empty()) OPENSSL_cleanse(secret_.data(), secret_.size());
    secret_.clear();
  }

  std::string transportError(const char* what, const Reply& r) const {
    std::string detail = r.curlError.empty() ? curl_easy_strerror(r.code) : r.curlError;
    return std::string(what) + ": no connection with " + config_.server + " (" + detail + ")";
  }

  // What keeps a response from being saved, or "" when it may be.
  std::string checkResponse(const std::string& body, const std::string& name) const {
    XmlDocument doc;
    const XmlParseResult parsed = doc.loadBytes(body, name);
    if (!parsed.ok() || !parsed.completed) return "it is not a complete XML document";
    if (doc.root().name() != "NewDataSet") return "it is not an exchange file (root " + excerpt(doc.root().name()) + ")";
    int transmissions = 0;
    // Every child element of the root must be a record, and one foreign unit refuses the whole
    // file. A record without a unit passes, except a transmission, which must name both its unit
    // and its file. That file name may differ from the computed one in letter case.
    for (const XmlNode& record : doc.root().childElements()) {
      const std::string element = record.name();
      if (!element.starts_with("c_")) return "it holds an element " + excerpt(element) + " that is no record";
      const XmlNode unit = record.child("sec_ejec", NameMatch::IgnoreCase);
      if (unit && trimmed(unit.text()) != config_.unit)
        return "it holds records of unit " + excerpt(trimmed(unit.text())) + ", not " + config_.unit;
      if (element == "c_control_transmision") {
        ++transmissions;
        if (!unit) return "a transmission names no unit";
        const XmlNode file = record.child("arc_envio", NameMatch::IgnoreCase);
        if (!file || !sameNoCase(trimmed(file.text()), name))
          return "a transmission names the file " + excerpt(file ? trimmed(file.text()) : std::string()) + ", not " + name;
      }
    }
    if (transmissions == 0) return "it carries no transmission";
    return "";
  }

  // A negative retries takes the configured number, which counts the tries after the first: 2
  // allows three requests. The last reply is returned whether it succeeded or not, so the caller
  // has to test it.
  Reply send(const char* method, const std::string& path, const std::string& body, const std::string& type,
             std::size_t limit, int retries = -1) {
    if (retries < 0) retries = config_.retries;
    Reply r;
    for (int attempt = 0;; ++attempt) {
      r = once(method, path, body, type, limit);
      if (attempt >= retries || !transient(r)) return r;
      // With a base of 500 the pauses run 500, 1000, 2000 and so on; the sixth doubling gives
      // 32000, which is cut to 30000. The shift stops growing at 6, so its count stays valid
      // however many retries are configured.
      const long pause = std::min<long>(config_.retryBackoffMs << std::min(attempt, 6), 30000);
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
  }

  Reply once(const char* method, const std::string& path, const std::string& body, const std::string& type,
             std::size_t limit) {
    Reply r;
    Transfer t{&r, limit};
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* c = curl_;
    // The reset clears the options but keeps open connections, so the next request can reuse one.
    // Whatever a request needs must therefore be set again below, the certificate checks included.
    curl_easy_reset(c);
    const std::string url = config_.server + path;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    // A redirect comes back as an ordinary status instead of being followed, so the login form and
    // the token are not sent on to another address.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!config_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, config_.caFile.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, config_.connectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, config_.timeoutMs);
    // Stops the transfer at once when the announced length is over the limit; onBody covers an
    // answer that announces none.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    if (closeAfter_) curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_slist* headers = nullptr;
    std::string auth;
    if (!token_.empty()) {
      auth = "Authorization: Bearer " + token_;
      headers = curl_slist_append(headers, auth.c_str());
    }
    if (!type.empty()) headers = curl_slist_append(headers, ("Content-Type: " + type).c_str());
    // A header with nothing after the colon removes curl's own, here the one that can make a large
    // upload wait for a 100 Continue.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    if (std::string_view(method) == "POST") {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      // curl keeps this pointer without copying the bytes, so body must live until the transfer
      // ends. The size is given separately because the bytes may include zeros.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    r.code = curl_easy_perform(c);
    if (r.code == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    if (r.code == CURLE_FILESIZE_EXCEEDED) r.tooLarge = true;
    r.curlError = errbuf;
    // The handle outlives this call, while the header list is freed below and the body belongs to
    // the caller, so both pointers are taken out of it first.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
    curl_slist_free_all(headers);
    if (!auth.empty()) OPENSSL_cleanse(auth.data(), auth.size());
    return r;
  }

  std::string configPath_;
  ClientConfig config_;
  std::string secret_;
  std::string token_;
  // Success in login or registerFile does not clear it, so it is meaningful only after a call that
  // reported a failure.
  std::string error_;
  CURL* curl_ = nullptr;
  bool ready_ = false;
  bool closeAfter_ = false;
};

}  // namespace

std::unique_ptr<VoucherWebClient> makeHttpsVoucherClient() { return std::make_unique<HttpsVoucherClient>(); }

}  // namespace kova::platform
