/*
 * Tests the voucher service over real TLS connections on loopback, from both ends. Some tests
 * drive the unit's client against the running server and check the return codes, the downloaded
 * response and the stored files. Others replace one side: a plain HTTP client sends requests the
 * unit's client would not, and a fake server gives answers the client has to refuse. The fixture's
 * server, accounts and folders are made anew for each test, so counts of stored files start at
 * zero. Throughout, login returns 0 when accepted, 1 when the server refuses the credentials and
 * -1 when the exchange itself fails.
 */
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "apps/kova-central/server/tls_cert.h"
#include "apps/kova-central/tests/service_fixture.h"
#include "platform/web/voucher_protocol.h"
#include "platform/xml.h"

namespace kova::central::testing {
namespace {

namespace pv = platform::voucher;
using platform::XmlDocument;
using platform::XmlNode;

std::string childText(const XmlNode& n, const char* name) { return n.child(name).text(); }

// Follows the secret through every place it could leak to: the log, the client's error text and
// the accounts file. It also covers the ways a login can fail and what becomes of a session whose
// account is removed.
TEST_F(Service, LoginTakesTheRightSecretRefusesAWrongOneAndNeverWritesTheSecret) {
  auto ok = client();
  EXPECT_EQ(ok->login(), 0) << ok->lastError();
  ok->logout();
  ok->logout();  // twice is harmless

  spit(unitFolder + "/wrong.secret", "not-the-secret\n");
  ClientSettings wrong;
  wrong.secretFile = "wrong.secret";
  // This writes the shared configuration again, now naming the wrong secret; the first client was
  // already initialised with the right one.
  auto bad = client(wrong);
  EXPECT_EQ(bad->login(), 1);
  EXPECT_NE(bad->lastError().find("refused"), std::string::npos);
  bad->logout();  // after a failed login too

  // The secret may come from the environment instead of a file.
  writeConfig();
  std::string env = slurp(config);
  // 25 is the length of "secret_file = unit.secret", so the whole setting is swapped and the line
  // break after it stays.
  env.replace(env.find("secret_file = unit.secret"), 25, "secret_env = KOVA_CENTRAL_TEST_SECRET");
  spit(config, env);
  ::setenv("KOVA_CENTRAL_TEST_SECRET", kSecret.c_str(), 1);
  auto fromEnv = platform::makeHttpsVoucherClient();
  fromEnv->setConfigPath(config);
  ASSERT_EQ(fromEnv->initialise(), 0) << fromEnv->lastError();
  EXPECT_EQ(fromEnv->login(), 0) << fromEnv->lastError();
  ::unsetenv("KOVA_CENTRAL_TEST_SECRET");
  fromEnv.reset();

  ClientSettings stranger;
  stranger.user = "nobody";
  // An unknown user gives the same result as a wrong password, so the answer does not tell which
  // of the two was wrong.
  EXPECT_EQ(client(stranger)->login(), 1);

  const std::string log = centralLog();
  // The positive check comes first: without it the searches below would also pass on an empty or
  // missing log.
  EXPECT_NE(log.find("POST /v1/login 401"), std::string::npos);
  EXPECT_EQ(log.find(kSecret), std::string::npos);
  EXPECT_EQ(log.find("not-the-secret"), std::string::npos);
  EXPECT_EQ(bad->lastError().find("not-the-secret"), std::string::npos);
  // The accounts keep a salted hash only.
  EXPECT_EQ(slurp(users).find(kSecret), std::string::npos);
  EXPECT_NE(slurp(users).find("pbkdf2-sha256"), std::string::npos);

  // A removed account's open session ends with it.
  auto open = client();
  ASSERT_EQ(open->login(), 0);
  // The account goes while the session is open. The token was valid a moment ago, so the 401 that
  // follows shows that the server looks at the account again and not only at the token.
  ASSERT_TRUE(removeUser(users, "u000123"));
  EXPECT_EQ(open->registerFile(sendFile(kTransactionName, transactionFile())), -1);
  EXPECT_NE(open->lastError().find("401"), std::string::npos) << open->lastError();
  EXPECT_EQ(client()->login(), 1);
  EXPECT_EQ(storedFiles(), 0u);
}

// One file to send, with the verdict and the cod_mensa its sequence row must come back with.
struct VerdictCase {
  const char* what;
  std::string file;
  const char* verdict;
  const char* code;
};

TEST_F(Service, ARegisteredVoucherIsAnsweredWithItsRowsCarryingTheVerdict) {
  // Each file differs from the first in one respect. "15O.00" has a capital letter O where a zero
  // belongs, and 31/02/2007 has the right shape but names no day of the calendar.
  const VerdictCase cases[] = {
      {"well formed", transactionFile(), "A", "0000"},
      {"no voucher header", transactionFile("000123", "150.00", "20/06/2007", false), "R", "R001"},
      {"an amount that is no number", transactionFile("000123", "15O.00"), "R", "R004"},
      {"a date that is no date", transactionFile("000123", "150.00", "31/02/2007"), "R", "R005"},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case uses the same file name and the same key, so each pass also shows that the newest
    // registration is the one answered.
    auto cl = client();
    ASSERT_EQ(cl->login(), 0) << cl->lastError();
    ASSERT_EQ(cl->registerFile(sendFile(kTransactionName, c.file)), 0) << cl->lastError();
    const std::string path = cl->requestResponse(kKey);
    cl->logout();
    ASSERT_FALSE(path.empty()) << cl->lastError();
    // kKey holds two padding spaces, while the server builds its key from trimmed fields;
    // canonicalKey brings both to one form, and so to one file name.
    const std::string name = pv::responseFileName("000123", *pv::canonicalKey(kKey));
    EXPECT_EQ(path, download + "/" + name);

    XmlDocument doc;
    ASSERT_TRUE(doc.load(path).ok());
    ASSERT_EQ(doc.root().name(), "NewDataSet");
    const auto control = doc.rootChildren("c_control_transmision");
    // The header and the sequence row share one archivo, so they form one transmission and get one
    // control record.
    ASSERT_EQ(control.size(), 1u);
    EXPECT_EQ(childText(control[0], "archivo"), "KVGTO0001230120070620180509V0500000000001");
    EXPECT_EQ(childText(control[0], "modulo"), "KV");
    EXPECT_EQ(childText(control[0], "submodulo"), "GTO");
    EXPECT_EQ(childText(control[0], "estado_envio"), "0");
    EXPECT_EQ(childText(control[0], "arc_envio"), name);
    const auto sequence = doc.rootChildren("c_expediente_secuencia");
    ASSERT_EQ(sequence.size(), 1u);
    EXPECT_EQ(childText(sequence[0], "estado_envio"), c.verdict);
    EXPECT_EQ(childText(sequence[0], "cod_mensa"), c.code);
    EXPECT_EQ(childText(sequence[0], "archivo"), "KVGTO0001230120070620180509V0500000000001");
    // A loop instead of a fixed count, because the case without a voucher header has no such row
    // and the body then runs zero times.
    for (const XmlNode& h : doc.rootChildren("c_expediente")) {
      EXPECT_EQ(childText(h, "estado_envio"), c.verdict);
      EXPECT_EQ(childText(h, "nombre"), "Compra & servicio \xc3\xba");  // escapes and Latin-1 survive the trip
    }
  }
  // Four different contents under one upload name leave four files, so a later upload does not
  // overwrite an earlier one.
  EXPECT_EQ(storedFiles(), 4u);  // under names of the server's making
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(store) / "units/000123/files"))
    EXPECT_EQ(e.path().filename().string().size(), 64u + 4u);
}

// Covers the time between sending and answering: asking too early, a restart in between, and
// registering the same file again.
TEST_F(Service, AResponseThatNeverCameIsEmptyAndTheStoreSurvivesARestart) {
  auto cl = client();
  ASSERT_EQ(cl->login(), 0);
  EXPECT_EQ(cl->requestResponse(kKey), "");
  // Having no answer yet also returns an empty path, so only the error text tells this case from a
  // refused response.
  EXPECT_NE(cl->lastError().find("none yet"), std::string::npos);
  ASSERT_EQ(cl->registerFile(sendFile(kTransactionName, transactionFile())), 0) << cl->lastError();
  cl->logout();
  // Registering does not fetch anything; a response reaches the download folder only through
  // requestResponse.
  EXPECT_TRUE(std::filesystem::is_empty(download));

  // Registered, then the office restarts (on another port) before the unit asks.
  restartServer();
  // A new client is needed because the restarted server may listen on another port; client()
  // writes the current one into the configuration.
  auto again = client();
  ASSERT_EQ(again->login(), 0) << again->lastError();
  EXPECT_FALSE(again->requestResponse(kKey).empty()) << again->lastError();
  // The same file registered again is known, not stored twice.
  EXPECT_EQ(again->registerFile(unitFolder + "/" + kTransactionName), 0);
  EXPECT_EQ(storedFiles(), 1u);
}

TEST_F(Service, NoServerOrASilentOneIsAFailureWithinTheConfiguredTime) {
  using Clock = std::chrono::steady_clock;
  // Nothing listens on the port once the server is gone.
  const int port = server->port();
  // Both values are taken before the reset, since writeConfig would otherwise ask a server that no
  // longer exists.
  const std::string ca = server->certificateFile();
  server.reset();
  // With one further attempt the waits add up to about 2 * (500 + 800) + 50 = 2650 ms, which
  // leaves room below the five seconds tested.
  ClientSettings quick;
  quick.connectTimeoutMs = 500;
  quick.timeoutMs = 800;
  quick.retries = 1;
  auto down = client(quick, port, ca);
  auto t0 = Clock::now();
  // -1 and not 1: nobody refused the credentials, there was no one to ask.
  EXPECT_EQ(down->login(), -1);
  EXPECT_NE(down->lastError().find("no connection"), std::string::npos) << down->lastError();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));

  // A server that takes the connection and never answers.
  std::atomic<bool> release{false};
  // Holds each request until release turns true, so the connection is accepted but no answer
  // comes. It must be set before startServer, which hands the options to the new server.
  options.beforeEachRequest = [&release] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  startServer();
  auto silent = client(quick);
  t0 = Clock::now();
  EXPECT_EQ(silent->login(), -1);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  EXPECT_NE(silent->lastError().find("no connection"), std::string::npos) << silent->lastError();
  // Without this the held handlers would go on looping when TearDown destroys the server.
  release = true;
}

// Requests the unit's client never sends, straight to the server.
TEST_F(Service, TheServerRefusesBadRequestsLogsThemAndStoresNothing) {
  // Verification stays on, with the server's own certificate as the authority, so these requests
  // also pass through a checked TLS handshake.
  httplib::SSLClient http("127.0.0.1", server->port());
  http.set_ca_cert_path(server->certificateFile().c_str());
  http.enable_server_certificate_verification(true);
  auto login = http.Post(std::string(pv::kLoginPath), "user=u000123&password=" + kSecret, "application/x-www-form-urlencoded");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200);
  // The body of a successful login is the session token itself, sent back as a bearer token on
  // later requests.
  const httplib::Headers auth = {{"Authorization", "Bearer " + login->body}};
  const httplib::Headers forged = {{"Authorization", "Bearer 00112233"}};
  // Only the header claims compression, the body stays plain; the refusal must therefore rest on
  // the header.
  httplib::Headers zipped = auth;
  zipped.emplace("Content-Encoding", "gzip");
  const std::string files = std::string(pv::kFilesPath) + "?name=";
  struct Case {
    const char* what;
    std::string path;
    std::string body;
    httplib::Headers headers;
    int status;
  };
  // Name and key are well formed and merely belong to unit 000456, so the expected answer is 403
  // and not 400.
  const std::string otherName = "FTTNS0004560120070620180509V0500000000001.XML";
  const std::string otherKey = "20070004560000000042GC00010001";
  // %2F and %5C are the encoded slash and backslash, which the server sees decoded. The first 300
  // characters of a transaction file end inside an open root. The c_meta record has a valid name
  // but no sequence row, so the inspection finds no key and refuses the file instead of answering
  // "R".
  const Case cases[] = {
      {"bad credentials", std::string(pv::kLoginPath), "user=u000123&password=guess", {}, 401},
      {"no session", files + kTransactionName, transactionFile(), {}, 401},
      {"a forged session", files + kTransactionName, transactionFile(), forged, 401},
      {"path characters in the name", files + "..%2F..%2Fetc%2F" + kTransactionName, transactionFile(), auth, 400},
      {"a name with a backslash", files + "FTTNS000123%5Cx.XML", transactionFile(), auth, 400},
      {"another unit's file name", files + otherName, transactionFile(), auth, 403},
      {"another unit's records", files + kTransactionName, transactionFile("000456"), auth, 403},
      {"no XML", files + kTransactionName, "not xml at all", auth, 400},
      {"XML cut short", files + kTransactionName, transactionFile().substr(0, 300), auth, 400},
      {"not a transaction file", files + kTransactionName, "<NewDataSet><c_x a=\"1\"/></NewDataSet>", auth, 400},
      {"no voucher to answer", files + kTransactionName,
       "<ZEBDataSet><c_meta ano_eje=\"2007\" archivo=\"KVGTO1\"/></ZEBDataSet>", auth, 400},
      {"an oversized body", files + kTransactionName, std::string(70 * 1024, 'x'), auth, 413},
      {"an empty body", files + kTransactionName, "", auth, 400},
      {"a compressed body", files + kTransactionName, transactionFile(), zipped, 415},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const char* type = c.path == pv::kLoginPath ? "application/x-www-form-urlencoded" : "application/xml";
    // The ASSERT below checks that an answer came at all; even a refused upload must get an HTTP
    // status and not a dropped connection.
    auto r = http.Post(c.path, c.headers, c.body, type);
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, c.status) << r->body;
  }
  struct Get {
    const char* what;
    std::string path;
    int status;
  };
  const Get gets[] = {
      {"another unit's key", std::string(pv::kResponsesPath) + otherKey, 403},
      {"a key with path characters", std::string(pv::kResponsesPath) + "2007000123..x", 400},
      {"a key without a session", std::string(pv::kResponsesPath) + "20070001230000000042GC00010001", 401},
  };
  for (const Get& g : gets) {
    SCOPED_TRACE(g.what);
    // The 401 case is the one sent without the token; its key is well formed, so only the missing
    // session can be the cause.
    auto r = g.status == 401 ? http.Get(g.path) : http.Get(g.path, auth);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, g.status) << r->body;
  }
  // Every upload above was refused, so neither unit may have a stored file.
  EXPECT_EQ(storedFiles(), 0u);
  EXPECT_EQ(storedFiles("000456"), 0u);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(store) / "etc"));
  const std::string log = centralLog();
  // Each refusal has to leave its own reason in the log, not just its status.
  for (const char* line : {"401 bad credentials", "400 the file name holds path characters", "403 the file is named for another unit",
                           "holds records of unit 000456", "403 the key belongs to another unit", " 413"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_EQ(log.find(kSecret), std::string::npos);
  // A token in the log could be used by whoever reads it for as long as the session lasts.
  EXPECT_EQ(log.find(login->body), std::string::npos);  // nor the session token
}

// An office that answers with files the client must not keep.
TEST_F(Service, TheClientRefusesResponsesThatAreNotExchangeFilesForThisUnitInsideItsFolder) {
  const std::string key = *pv::canonicalKey(kKey);
  const std::string name = pv::responseFileName("000123", key);
  // Builds a response that names the unit in both of its records, so a case can make one of them
  // disagree with the other.
  auto response = [&](const std::string& unit, const std::string& arc) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NewDataSet><c_control_transmision><sec_ejec>" + unit +
           "</sec_ejec><archivo>KVGTO1</archivo><estado_envio>0</estado_envio><arc_envio>" + arc +
           "</arc_envio></c_control_transmision><c_expediente_secuencia><sec_ejec>" + unit +
           "</sec_ejec><estado_envio>A</estado_envio></c_expediente_secuencia></NewDataSet>";
  };
  struct Case {
    const char* what;
    std::string body;
    std::string header;
    bool kept;
  };
  // Each refused case departs from the good one in what its label says. The rfind hits the last
  // 000123, the unit in the sequence row, and so leaves the control record right. The huge body of
  // over 100 * 1024 bytes passes the configured max_response_bytes of 65536.
  const Case cases[] = {
      {"a good one", response("000123", name), name, true},
      {"no XML", "<html>maintenance</html", name, false},
      {"not an exchange file", "<ZEBDataSet/>", name, false},
      {"for another unit", response("000456", name), name, false},
      {"a record of another unit", response("000123", name).replace(response("000123", name).rfind("000123"), 6, "000456"), name, false},
      {"naming a path in its header", response("000123", name), "../../" + name, false},
      {"naming a path inside", response("000123", "..\\..\\" + name), name, false},
      {"huge", "<NewDataSet>" + std::string(100 * 1024, ' ') + "</NewDataSet>", name, false},
      {"no transmission", "<NewDataSet><c_meta><sec_ejec>000123</sec_ejec></c_meta></NewDataSet>", name, false},
  };
  const std::string cert = dir.str() + "/fake.pem", keyFile = dir.str() + "/fake.key";
  // The fake office needs a certificate of its own, which the client's configuration is later made
  // to trust.
  makeSelfSignedCertificate(cert, keyFile);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server for each case, as its handlers refer to that case's body and header.
    httplib::SSLServer fake(cert.c_str(), keyFile.c_str());
    fake.Post(std::string(pv::kLoginPath), [](const httplib::Request&, httplib::Response& res) { res.set_content("abcdef0123", "text/plain"); });
    fake.Post(std::string(pv::kLogoutPath), [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    // The pattern ends in .* so that any key gets the prepared answer.
    fake.Get(std::string(pv::kResponsesPath) + ".*", [&](const httplib::Request&, httplib::Response& res) {
      res.set_header(std::string(pv::kFileHeader), c.header);
      res.set_content(c.body, "application/xml");
    });
    // Binding comes before the thread starts, so the port is known here. The wait below makes sure
    // that the later stop meets a running server; otherwise the join could wait forever.
    const int port = fake.bind_to_any_port("127.0.0.1");
    std::thread t([&] { fake.listen_after_bind(); });
    while (!fake.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    writeConfig({}, port);
    std::string text = slurp(config);
    // writeConfig put in the real server's certificate; it is swapped for the fake one's, or the
    // login would already fail on TLS and the response would never be tested.
    text.replace(text.find(server->certificateFile()), server->certificateFile().size(), cert);
    spit(config, text);
    auto cl = platform::makeHttpsVoucherClient();
    cl->setConfigPath(config);
    ASSERT_EQ(cl->initialise(), 0) << cl->lastError();
    ASSERT_EQ(cl->login(), 0) << cl->lastError();
    const std::string path = cl->requestResponse(kKey);
    // The text is copied out because the client is destroyed before the checks. It goes before the
    // fake server stops, so no connection of its own is left open.
    const std::string error = cl->lastError();
    cl.reset();
    fake.stop();
    t.join();
    if (c.kept) {
      EXPECT_EQ(path, download + "/" + name);
      EXPECT_EQ(slurp(path), c.body);
      // Removed so that the empty-folder check below holds for the kept case as well as for the
      // refused ones.
      std::filesystem::remove(path);
    } else {
      EXPECT_EQ(path, "");
      EXPECT_NE(error.find("refused"), std::string::npos) << error;
    }
    EXPECT_TRUE(std::filesystem::is_empty(download));
    // From the download folder, "../../" leads to this directory, where a client that followed the
    // header would have written. The next line looks one level up from the download folder.
    EXPECT_FALSE(std::filesystem::exists(dir.path / name));
    EXPECT_FALSE(std::filesystem::exists(unitFolder + "/" + name));
  }
}

// Covers what the client must refuse on its own side: settings it cannot work with, a server it
// has no reason to trust, and files it should not send.
TEST_F(Service, TheClientRefusesAConfigurationItCannotUseAndAFileNotOfItsUnit) {
  struct Case {
    const char* what;
    std::string from, to;
  };
  writeConfig();
  const std::string good = slurp(config);
  // Each entry replaces one setting of a working configuration. The search text for the timeout
  // includes its value because "timeout_ms = " alone would first match inside connect_timeout_ms.
  const Case cases[] = {
      {"plain http", "server = https://", "server = http://"},
      {"a secret in the file", "secret_file = unit.secret", "secret = " + kSecret},
      {"a missing secret file", "secret_file = unit.secret", "secret_file = nowhere.secret"},
      {"no download folder", "download_folder = respuestas", "download_folder = missing"},
      {"a bad timeout", "timeout_ms = 5000", "timeout_ms = soon"},
      {"no unit code", "unit = 000123", "unit = 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from the good text each time, so the changes do not add up.
    std::string text = good;
    text.replace(text.find(c.from), c.from.size(), c.to);
    spit(config, text);
    auto cl = platform::makeHttpsVoucherClient();
    cl->setConfigPath(config);
    // The failure must come at initialise, before anything is sent. The message has to name the
    // configuration file, yet must not repeat the secret that one of the cases writes into it.
    EXPECT_EQ(cl->initialise(), -1);
    EXPECT_NE(cl->lastError().find(config), std::string::npos);
    EXPECT_EQ(cl->lastError().find(kSecret), std::string::npos);
  }
  // The certificate of another server is not trusted.
  const std::string cert = dir.str() + "/other.pem", keyFile = dir.str() + "/other.key";
  makeSelfSignedCertificate(cert, keyFile);
  std::string text = good;
  text.replace(text.find(server->certificateFile()), server->certificateFile().size(), cert);
  spit(config, text);
  auto untrusting = platform::makeHttpsVoucherClient();
  untrusting->setConfigPath(config);
  // The other certificate is a valid file, so initialise accepts it; the mismatch shows only in
  // the handshake, and login gives -1 because no credentials were judged.
  ASSERT_EQ(untrusting->initialise(), 0);
  EXPECT_EQ(untrusting->login(), -1);

  auto cl = client();
  ASSERT_EQ(cl->login(), 0);
  // The file is consistent in itself, with name and records both of unit 000456, but the client is
  // set up for 000123.
  EXPECT_EQ(cl->registerFile(sendFile("FTTNS0004560120070620180509V0500000000001.XML", transactionFile("000456"))), -1);
  // A path that does not exist is reported as -1 like other failures, not thrown.
  EXPECT_EQ(cl->registerFile(unitFolder + "/missing/" + kTransactionName), -1);
  EXPECT_EQ(storedFiles("000456"), 0u);
}

}  // namespace
}  // namespace kova::central::testing
