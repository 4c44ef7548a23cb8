// The demo's vouchers sent with the kova command to a real kova-central on
// loopback: approved, rejected, the login refused, the server down, and a
// response that does not come until the next send, from a restarted server.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <thread>

#include "kova/runtime/xbase_engine.h"
#include "support.h"
#include "wizard/demo.h"

namespace kova::wizard::test {
namespace {

// Checks what a voucher send leaves in the tables and folders of a temporary demo installation,
// with kova and kova-central run as processes of their own. SetUp builds the demo, registers the
// unit's user and calls start, which forks the server, learns its port from the log and has
// configure write voucher.conf. From then on send reaches the server through that file, so it must
// hold the current port. The tests read the outcome back with rows, fileRow and folder, and
// TearDown ends a server that is still running.
const std::string kBin = std::string(KOVA_BINARY_DIR) + "/apps/";

// Inside single quotes the shell takes everything literally except the quote itself, so that one
// is closed, escaped and reopened: a'b becomes 'a'\''b'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct DemoSend : ::testing::Test {
  TempDir t;
  DemoPaths demo;
  std::string kova = kBin + "kova", central = kBin + "kova-central";
  // The office lies beside the demo folder, not in it, so a test can delete and rebuild the demo
  // while the server's store and users stay. web depends on the demo's path and is set in SetUp.
  fs::path office = t / "office", web;
  // -1 means there is no child to end. TearDown also runs after a skipped SetUp or a test's own
  // stop, and relies on this value then.
  pid_t server = -1;
  int port = 0;

  void SetUp() override {
    if (!fs::exists(kova) || !fs::exists(central)) GTEST_SKIP() << "kova or kova-central is not built";
    demo = makeDemo((t / "demo").string());
    web = fs::path(demo.installation) / "Web";
    fs::create_directories(web / "Respuestas");
    fs::create_directories(office);
    writeFile(web / "unit.secret", "secreto-demo\n");
    int status = -1;
    // The secret file is the command's standard input here, and voucher.conf names the same file
    // as secret_file, so both sides begin with one secret.
    const std::string added = run(quote(central) + " add-user --users " + quote((office / "users").string()) +
                                      " --user 000123 --unit 000123 --iterations 1000",
                                  &status, (web / "unit.secret").string());
    ASSERT_EQ(status, 0) << added;
    start();
  }
  void TearDown() override { stop(); }

  // Output and errors go to one file that the next run overwrites, so the text must be taken from
  // the return value. Input defaults to /dev/null, so a command that reads it meets end of file
  // instead of waiting at a terminal.
  std::string run(const std::string& line, int* status = nullptr, const std::string& input = "/dev/null") {
    const std::string out = (t / "out").string();
    const int w = std::system((line + " >" + quote(out) + " 2>&1 <" + quote(input)).c_str());
    // std::system gives a wait status, not an exit code; -1 stands for a shell that did not exit
    // normally.
    if (status) *status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    return readFile(out);
  }
  // The server on a free port; the port is read from the line its log
  // starts with ("... listening on 127.0.0.1:PORT, store ...").
  void start() {
    const fs::path log = office / "store" / "central.log";
    // After a restart the log may still hold the earlier server's line with its old port. With 300
    // bytes there before the fork, the search begins at byte 300.
    const std::size_t from = fs::exists(log) ? fs::file_size(log) : 0;
    server = fork();
    if (server == 0) {
      const std::string store = (office / "store").string(), users = (office / "users").string();
      const std::string out = (office / "server.out").string();
      // The child's output is kept in server.out, which the assertion below prints if no port
      // turns up. The child leaves with _exit so that it does not run the test program's exit
      // handlers or flush its copied buffers.
      if (!freopen(out.c_str(), "a", stdout) || !freopen(out.c_str(), "a", stderr)) _exit(126);
      // Port 0 lets the system choose a free port, which is why the parent has to look for it in
      // the log.
      execl(central.c_str(), central.c_str(), "--listen", "127.0.0.1:0", "--store", store.c_str(), "--users",
            users.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::string mark = "listening on 127.0.0.1:";
    std::string text;
    // Waits at most 400 times 25 ms, about ten seconds, and ends early once the port is complete.
    for (int i = 0; i < 400; ++i) {
      text = fs::exists(log) ? readFile(log).substr(std::min(from, static_cast<std::size_t>(fs::file_size(log)))) : "";
      // The comma after the port must be there too: a line caught half written could show 41 where
      // the port is 41873.
      if (text.find(mark) != std::string::npos && text.find(',', text.find(mark)) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    const auto at = text.find(mark);
    // A fatal assertion returns from start before configure; server already holds the pid, so
    // TearDown still ends the child.
    ASSERT_NE(at, std::string::npos) << readFile(office / "server.out");
    port = std::stoi(text.substr(at + mark.size()));
    configure();
  }
  void stop() {
    // Needed before kill, which with -1 would signal every process the user may signal.
    if (server <= 0) return;
    kill(server, SIGTERM);
    // Waiting reaps the child and makes sure it is gone before another server opens the same
    // store.
    waitpid(server, nullptr, 0);
    server = -1;
  }
  // Writes the whole file anew, so settings given in more last until the next call, including the
  // one at the end of start.
  void configure(const std::string& more = "") {
    writeFile(web / "voucher.conf", "server = https://127.0.0.1:" + std::to_string(port) +
                                        "\nuser = 000123\nunit = 000123\nsecret_file = unit.secret\nca_file = " +
                                        (office / "store" / "tls" / "cert.pem").string() +
                                        "\ndownload_folder = Respuestas\nconnect_timeout_ms = 2000\ntimeout_ms = "
                                        "5000\nretries = 0\n" + more);
  }
  std::string send(const char* voucher, int* status) {
    return run(quote(kova) + " --folder " + quote(demo.installation) + " --yes --on-error ok envio_enlinea " +
                   voucher + " --web " + quote((web / "voucher.conf").string()),
               status);
  }
  // "f1|f2|..." of the visible rows of a voucher (every row when exp is empty).
  std::vector<std::string> rows(const std::string& table, const std::vector<std::string>& fields,
                                const std::string& exp = "0000000002") {
    // A new engine per call reads what the kova process left on disk, not an earlier call's state.
    XbaseEngine e(XbaseEngine::JournalAt::None);
    e.openDatabase((fs::path(demo.installation) / "DATA" / "KOVA.DBC").string(), false);
    e.use({table, false, table, false});
    xbase::Table& tb = *e.area(table)->table;
    std::vector<std::string> out;
    for (std::uint32_t r = 1; r <= tb.recordCount(); ++r) {
      const auto rec = tb.readRecord(r);
      if (rec.deleted()) continue;
      auto text = [&](const std::string& f) {
        const xbase::Value v = tb.getValue(rec, tb.fieldIndex(f));
        std::string s = v.kind() == xbase::Value::Kind::String ? v.asString() : v.debugString();
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
      };
      // With an empty exp the expediente field is not looked up at all, so a table without it can
      // be listed.
      if (!exp.empty() && text("expediente") != exp) continue;
      std::string line;
      for (const std::string& f : fields) line += (line.empty() ? "" : "|") + text(f);
      out.push_back(line);
    }
    return out;
  }
  // The send's files in a folder (other areas of the demo keep theirs there too).
  std::vector<std::string> folder(const char* sub) {
    std::vector<std::string> out;
    for (const std::string& n : namesIn(fs::path(demo.installation) / "Xml" / sub))
      if (n.starts_with("FTTNS") || n.starts_with("FTRTA")) out.push_back(n);
    return out;
  }
  // The state of the control row of the voucher's file, "" when there is none.
  std::string fileRow() {
    // Skips the row whose name carries 20080615103000, which is not this send's. The state is the
    // last field and one letter long, so the last character of "FTTNS...|T" gives "T".
    for (const std::string& r : rows("Control_Transmision", {"archivo", "estado_env"}, ""))
      if (r.starts_with("FTTNS") && r.find("20080615103000") == std::string::npos) return r.substr(r.size() - 1);
    return "";
  }
};

TEST_F(DemoSend, AWellFormedVoucherIsApprovedAndItsResponseMergedIntoTheInstallation) {
  int status = -1;
  const std::string out = send("2", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(rows("Expediente_Secuencia", {"estado_env", "cod_mensa", "flg_interf"}),
            (std::vector<std::string>{"A|0000|1"}));
  EXPECT_EQ(rows("Expediente", {"estado_env"}), (std::vector<std::string>{"A"}));
  EXPECT_EQ(fileRow(), "T");
  const auto sent = folder("Send");
  // Fatal, because sent[0] below would read past the end of an empty list.
  ASSERT_EQ(sent.size(), 1u) << out;
  EXPECT_TRUE(sent[0].ends_with(".XMQ")) << sent[0];
  const auto received = folder("Receive");
  ASSERT_EQ(received.size(), 1u) << out;
  EXPECT_TRUE(received[0].starts_with("FTRTA000123") && received[0].ends_with(".XMQ")) << received[0];
  // The response's transmission is processed: sending again changes nothing.
  EXPECT_NE(send("2", &status).find("\"state\": \"\""), std::string::npos);
  EXPECT_EQ(rows("Expediente_Secuencia", {"estado_env"}), (std::vector<std::string>{"A"}));
}

TEST_F(DemoSend, AVoucherTheOfficeRefusesComesBackRejectedWithTheReason) {
  {  // The header was approved before, so it does not travel: the office's rule R001.
    XbaseEngine e(XbaseEngine::JournalAt::None);
    e.openDatabase((fs::path(demo.installation) / "DATA" / "KOVA.DBC").string(), false);
    e.use({"Expediente", false, "Expediente", false});
    xbase::Table& tb = *e.area("Expediente")->table;
    for (std::uint32_t r = 1; r <= tb.recordCount(); ++r)
      if (tb.getValue(tb.readRecord(r), tb.fieldIndex("expediente")).asString() == "0000000002") {
        // replace works on the current record, so the table is first moved to r; readRecord alone
        // is not relied on for that.
        tb.go(r);
        tb.replace({{tb.fieldIndex("estado_env"), xbase::Value::string("A")}});
      }
    // Written out before the block closes the engine, because the send reads the table from
    // another process.
    tb.flush();
  }
  int status = -1;
  const std::string out = send("2", &status);
  // A rejection is still a completed exchange: the command ends with 0 and the verdict stands in
  // the rows.
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(rows("Expediente_Secuencia", {"estado_env", "cod_mensa"}), (std::vector<std::string>{"R|R001"}));
  EXPECT_EQ(rows("Expediente_Documento", {"estado_env"}), (std::vector<std::string>{"R"}));
  // The header keeps the "A" set above; the refusal marks the sequence and the document.
  EXPECT_EQ(rows("Expediente", {"estado_env"}), (std::vector<std::string>{"A"}));
  EXPECT_EQ(fileRow(), "T");
}

TEST_F(DemoSend, ARefusedLoginOrAServerThatIsDownIsNoSuccess) {
  // Changed after add-user has run, so the server still knows the old secret and the login fails.
  writeFile(web / "unit.secret", "otra-clave\n");
  int status = -1;
  std::string out = send("2", &status);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("No hay conexi\xc3\xb3n con el Servidor Web..."), std::string::npos) << out;
  // Refused: the staging stays (rows "T", the file row "N"), the file keeps its name.
  EXPECT_EQ(rows("Expediente_Secuencia", {"estado_env"}), (std::vector<std::string>{"T"}));
  EXPECT_EQ(fileRow(), "N");
  ASSERT_EQ(folder("Send").size(), 1u);
  EXPECT_TRUE(folder("Send")[0].ends_with(".XML"));

  // Down: the send is rolled back and its file set aside.
  fs::remove_all(t / "demo");
  // Rebuilt at the same path, so web stays valid, but its contents went with the old demo and have
  // to be written again.
  demo = makeDemo((t / "demo").string());
  fs::create_directories(web / "Respuestas");
  writeFile(web / "unit.secret", "secreto-demo\n");
  stop();
  // Writes the port of the server just stopped, where nothing listens now.
  configure();
  out = send("2", &status);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("No hay conexi\xc3\xb3n con el Servidor Web..."), std::string::npos) << out;
  EXPECT_EQ(rows("Expediente_Secuencia", {"estado_env"}), (std::vector<std::string>{"P"}));
  EXPECT_EQ(fileRow(), "");
  ASSERT_EQ(folder("Send").size(), 1u);
  EXPECT_TRUE(folder("Send")[0].ends_with(".ERR"));
}

TEST_F(DemoSend, AResponseThatDoesNotComeIsFetchedByTheNextSendFromARestartedServer) {
  // Replaces the file start wrote; the server is unchanged and the limit applies to the kova side.
  configure("max_response_bytes = 1024\n");  // the response is refused: none for this send
  int status = -1;
  std::string out = send("2", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(rows("Expediente_Secuencia", {"estado_env"}), (std::vector<std::string>{"T"}));
  EXPECT_EQ(fileRow(), "N");
  ASSERT_EQ(folder("Send").size(), 1u);
  // Unlike after a refused login, the file has its .XMQ name: it was delivered, and just the
  // answer is lacking.
  EXPECT_TRUE(folder("Send")[0].ends_with(".XMQ"));
  EXPECT_TRUE(folder("Receive").empty());

  stop();
  // Also rewrites voucher.conf, which drops the 1024 byte limit, so this time the response can be
  // taken in.
  start();  // on another port, from the same store
  out = send("2", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("\"state\": \"T\""), std::string::npos) << out;  // nothing staged or written again
  EXPECT_EQ(folder("Send").size(), 1u);
  EXPECT_EQ(rows("Expediente_Secuencia", {"estado_env"}), (std::vector<std::string>{"A"}));
  EXPECT_EQ(fileRow(), "T");
  ASSERT_EQ(folder("Receive").size(), 1u);
  EXPECT_TRUE(folder("Receive")[0].ends_with(".XMQ"));
}

}  // namespace
}  // namespace kova::wizard::test
