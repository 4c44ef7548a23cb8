// A kova-central server on loopback with two units' accounts, and the unit
// client's configuration pointing at it through the server's own
// throwaway certificate.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "apps/kova-central/server/central_server.h"
#include "apps/kova-central/server/users.h"
#include "platform/file.h"
#include "platform/web/voucher_client.h"

namespace kova::central::testing {

inline const std::string kSecret = "clave-de-la-unidad-123";

// Owns a temporary directory and removes it with all its contents. The error_code form keeps the
// destructor from throwing. It must not be copied, since the first copy destroyed would delete the
// directory of both.
struct Folder {
  std::filesystem::path path{platform::makeTempDir("kova-central")};
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string str() const { return path.string(); }
};

// A file that cannot be opened reads as "", so a test that looks for the absence of a text should
// also look for something present.
inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces an existing file. The stream is a temporary, so the file is closed by the end of the
// statement and can be read at once; a failed open goes unreported.
inline void spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The defaults fit the first account made in SetUp; a test changes just the setting it is about.
struct ClientSettings {
  long connectTimeoutMs = 2000;
  long timeoutMs = 5000;
  int retries = 0;
  std::string user = "u000123";
  std::string unit = "000123";
  std::string secretFile = "unit.secret";
};

// A transaction file as the unit's writer makes it: attribute form, root
// ZEBDataSet, one GTO transmission of voucher 0000000042 of unit 000123.
// `amount` and `date` are the sequence row's monto and fecha_doc texts.
inline std::string transactionFile(const std::string& unit = "000123", const std::string& amount = "150.00",
                                   const std::string& date = "20/06/2007", bool header = true) {
  // The unit code sits at offset 5 and "01" at offset 11, where buildResponse reads the ambiente.
  // Both records carry this same name, which puts them into one transmission.
  const std::string t = "KVGTO" + unit + "0120070620180509V0500000000001";
  std::string x = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n<ZEBDataSet>\n";
  x += "   <control_xml tabla=\"c_expediente\" version=\"2.00\" ano_eje=\"2007\" sec_ejec=\"" + unit + "\" />\n";
  // The byte \xfa is ú in the declared ISO-8859-1, and &amp; is an escape; together they test that
  // text passes through reading and answering unchanged. Leaving the header out leads to R001.
  if (header)
    x += "   <c_expediente ano_eje=\"2007\" sec_ejec=\"" + unit + "\" expediente=\"0000000042\" estado_envio=\"T\" "
         "nombre=\"Compra &amp; servicio \xfa\" archivo=\"" + t + "\" />\n";
  x += "   <c_expediente_secuencia ano_eje=\"2007\" sec_ejec=\"" + unit + "\" expediente=\"0000000042\" ciclo=\"G\" "
       "fase=\"C\" secuencia=\"0001\" correlativo=\"0001\" monto=\"" + amount + "\" fecha_doc=\"" + date +
       "\" estado_envio=\"T\" cod_mensa=\"\" archivo=\"" + t + "\" />\n";
  x += "   <control_transaccion fecha=\"20/06/2007\" hora=\"18:05:09\" sourcedata=\"\" observacion=\"Creacion de la transaccion XML\" />\n";
  x += "</ZEBDataSet>\n";
  return x;
}
// The voucher's response key as the unit computes it (fields padded).
inline const std::string kKey = "2007000123  0000000042GC00010001";
// Carries the unit code after its first five letters; the server refuses a file whose name holds
// another unit's code.
inline const std::string kTransactionName = "FTTNS0001230120070620180509V0500000000001.XML";

// The paths are built from dir and unitFolder, so the order of these members matters. The server
// comes last and is thus destroyed first, before its folder is removed.
struct Service : ::testing::Test {
  Folder dir;
  std::string store = dir.str() + "/store";
  std::string users = dir.str() + "/users.txt";
  std::string unitFolder = dir.str() + "/unit";
  std::string download = unitFolder + "/respuestas";
  std::string config = unitFolder + "/web.cfg";
  ServerOptions options;
  std::unique_ptr<CentralServer> server;

  void SetUp() override {
    // 1000 iterations in place of the default 600000 make each login quick.
    addUser(users, "u000123", "000123", kSecret, 1000);
    addUser(users, "u000456", "000456", "otra-clave-456", 1000);
    std::filesystem::create_directories(download);
    spit(unitFolder + "/unit.secret", kSecret + "\n");
    options.store = store;
    options.usersFile = users;
    // 65536 bytes, a limit the tests pass with a body of 70 * 1024 = 71680.
    options.maxUploadBytes = 64 * 1024;
    startServer();
  }
  void TearDown() override { server.reset(); }

  void startServer() {
    server = std::make_unique<CentralServer>(options);
    server->start();
  }
  // The old server is destroyed before a new one opens the same store. The port can change, so a
  // client made earlier may point at the wrong address; client() writes a fresh configuration.
  void restartServer() {
    server.reset();
    startServer();
  }

  std::string sendFile(const std::string& name, const std::string& text) {
    const std::string path = unitFolder + "/" + name;
    spit(path, text);
    return path;
  }

  // `ca` defaults to the running server's certificate.
  void writeConfig(const ClientSettings& c = {}, int port = 0, std::string ca = "") {
    // Reads the running server, so a test that has destroyed it must pass both `ca` and `port`.
    if (ca.empty()) ca = server->certificateFile();
    std::ostringstream s;
    s << "# the unit's web service\n"
      << "server = https://127.0.0.1:" << (port ? port : server->port()) << "\n"
      << "user = " << c.user << "\nunit = " << c.unit << "\n"
      << "secret_file = " << c.secretFile << "\n"
      << "ca_file = " << ca << "\n"
      << "download_folder = respuestas\n"
      << "connect_timeout_ms = " << c.connectTimeoutMs << "\ntimeout_ms = " << c.timeoutMs << "\n"
      << "retries = " << c.retries << "\nretry_backoff_ms = 50\n"
      << "max_response_bytes = 65536\n";
    spit(config, s.str());
  }

  // Overwrites the one configuration file on each call. It uses EXPECT because ASSERT cannot be
  // used in a function that returns a value.
  std::unique_ptr<platform::VoucherWebClient> client(const ClientSettings& c = {}, int port = 0, const std::string& ca = "") {
    writeConfig(c, port, ca);
    auto cl = platform::makeHttpsVoucherClient();
    cl->setConfigPath(config);
    EXPECT_EQ(cl->initialise(), 0) << cl->lastError();
    return cl;
  }

  std::string centralLog() { return slurp(store + "/central.log"); }
  // A unit that has stored nothing may have no folder yet, which counts as 0.
  std::size_t storedFiles(const std::string& unit = "000123") {
    const auto f = std::filesystem::path(store) / "units" / unit / "files";
    if (!std::filesystem::exists(f)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(f), {}));
  }
};

}  // namespace kova::central::testing
