// The kova-central program as a script runs it: accounts from a password
// file, a free port reported in a file, ended by a stop file.
#include <chrono>
#include <thread>

#include "apps/kova-central/tests/service_fixture.h"
#include "platform/process.h"

namespace kova::central::testing {
namespace {

const std::string kProgram = std::string(KOVA_BINARY_DIR) + "/apps/kova-central";

// Gives the program's exit code, or -1 when it has not ended within 60 seconds, so a hang shows up
// as a failed comparison.
int run(const std::vector<std::string>& args) {
  auto p = platform::Process::start(kProgram, args);
  return p.waitFor(std::chrono::seconds(60)).value_or(-1);
}

TEST(Program, AddsAUserServesOnAFreePortAndEndsWhenAsked) {
  Folder dir;
  const std::string d = dir.str();
  spit(d + "/pw", kSecret + "\n");
  ASSERT_EQ(run({"add-user", "--users", d + "/users.txt", "--user", "u000123", "--unit", "000123", "--iterations",
                 "1000", "--password-file", d + "/pw"}),
            0);
  // The slash in "u/x" is outside the characters isUserName accepts.
  EXPECT_EQ(run({"add-user", "--users", d + "/users.txt", "--user", "u/x", "--unit", "000123", "--password-file", d + "/pw"}), 2);
  EXPECT_EQ(run({"--store", d + "/store"}), 2);  // no address, no accounts

  // Port 0 lets the system pick a free port; the test learns the number from the ready file.
  auto server = platform::Process::start(kProgram, {"--listen", "127.0.0.1:0", "--store", d + "/store", "--users",
                                                    d + "/users.txt", "--ready-file", d + "/port", "--stop-file", d + "/stop"});
  // However the test ends, the server is asked to end.
  struct Stop {
    std::string file;
    platform::Process& p;
    // A failed ASSERT returns early, so the stopping is tied to scope. Declared after the folder
    // and the process, this object is destroyed before them, while the stop file can still be
    // written. The wait of 0 ms only asks whether the process has already ended.
    ~Stop() {
      if (!p.waitFor(std::chrono::milliseconds(0))) {
        spit(file, "");
        p.waitFor(std::chrono::seconds(30));
      }
    }
  } stop{d + "/stop", server};
  // 600 turns of 50 ms give the server about 30 seconds to report its port.
  for (int i = 0; i < 600 && !platform::fileExists(d + "/port"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(platform::fileExists(d + "/port"));
  const int port = std::stoi(slurp(d + "/port"));

  std::filesystem::create_directories(d + "/unit/respuestas");
  spit(d + "/unit/unit.secret", kSecret + "\n");
  // Written only now because the address needs the reported port. The server's own certificate
  // serves as the client's authority.
  spit(d + "/unit/web.cfg", "server = https://127.0.0.1:" + std::to_string(port) +
                                "\nuser = u000123\nunit = 000123\nsecret_file = unit.secret\nca_file = " + d +
                                "/store/tls/cert.pem\ndownload_folder = respuestas\n");
  spit(d + "/unit/" + kTransactionName, transactionFile());
  auto cl = platform::makeHttpsVoucherClient();
  cl->setConfigPath(d + "/unit/web.cfg");
  ASSERT_EQ(cl->initialise(), 0) << cl->lastError();
  ASSERT_EQ(cl->login(), 0) << cl->lastError();
  EXPECT_EQ(cl->registerFile(d + "/unit/" + kTransactionName), 0) << cl->lastError();
  EXPECT_FALSE(cl->requestResponse(kKey).empty()) << cl->lastError();
  // The client goes before the stop is asked for, so it holds no connection while the server ends.
  cl.reset();

  spit(d + "/stop", "");
  EXPECT_EQ(server.waitFor(std::chrono::seconds(30)), 0);  // once it has ended, the code stays
  // Read after the process has ended, when no more lines can be added to the log.
  EXPECT_NE(slurp(d + "/store/central.log").find("POST /v1/files?name=" + kTransactionName + " 201"), std::string::npos);
}

}  // namespace
}  // namespace kova::central::testing
