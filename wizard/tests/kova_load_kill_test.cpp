// The kova command on the demo installation as support staff and the
// post-install step run it, in real child processes: a master-data load
// killed at any moment, and two loads at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kova/runtime/xbase_engine.h"
#include "support.h"
#include "wizard/demo.h"
#include "xbase/codepage_mark.h"
#include "xbase/dbc.h"

namespace kova::wizard::test {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kKova = std::string(KOVA_BINARY_DIR) + "/apps/kova";

// A running kova command; its output (both streams) on a pipe or thrown
// away, its input on a pipe.
class Child {
 public:
  Child(const std::vector<std::string>& args, bool keep_output) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      const int sink = keep_output ? out[1] : open("/dev/null", O_WRONLY);
      dup2(sink, 1);
      dup2(sink, 2);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      std::vector<char*> argv{const_cast<char*>(kKova.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(kKova.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      wait();
    }
    close(in_);
    close(out_);
  }
  void kill9() { kill(pid_, SIGKILL); }
  void answer(const std::string& line) {
    const std::string text = line + "\n";
    if (write(in_, text.data(), text.size()) < 0) std::abort();
  }
  // Reads output until it holds `text` or the time is up; true when it does.
  bool waitForOutput(const std::string& text, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0 || !readSome(static_cast<int>(left))) return false;
    }
    return true;
  }
  // Exit code (128 + signal when killed), after reading the rest of the output.
  int wait() {
    int st = 0;
    while (waitpid(pid_, &st, WNOHANG) == 0) readSome(20);
    while (readSome(0)) {
    }
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return *status_;
  }
  const std::string& output() const { return output_; }

 private:
  bool readSome(int timeout_ms) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string output_;
  std::optional<int> status_;
};

std::vector<std::string> loadArgs(const fs::path& inst, bool unattended = true) {
  std::vector<std::string> a{"--folder", inst.string()};
  if (unattended) a.insert(a.end(), {"--unattended", "--ok-cancel", "ok"});
  a.insert(a.end(), {"procesarxml", "gcsec_ejec=000123", "gctipo_unidad=M"});
  return a;
}

constexpr const char* kFile = "FTDMA0050000120070620190000000009100000M";
constexpr const char* kTransmission[] = {"TMDMA0050000120070620190000000009100001M",
                                         "TMDMA0050000120070620190000000009100002M"};
constexpr int kRows = 600;  // per table and transmission

// Code -> "code|name|estado" of Pais or Banco after the transmissions up to `applied`.
using Rows = std::map<std::string, std::string>;
Rows expected(const Rows& start, const std::string& table, int applied) {
  Rows rows = start;
  for (int t = 0; t < applied; ++t)
    for (int k = 0; k < kRows; ++k) {
      // The second transmission replaces half the first one's rows and adds as many.
      const std::string code = std::to_string(100 + k + t * kRows / 2);
      rows[code] = code + "|" + table + " " + code + " T" + std::to_string(t + 1) + "|A";
    }
  return rows;
}

// A general master-data file of two transmissions, each of kRows rows for
// Pais and for Banco.
std::string masterDataFile() {
  std::string x = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n<NewDataSet>\n";
  for (int t = 0; t < 2; ++t)
    x += std::string("   <c_control_transmision ano_eje=\"2008\" sec_ejec=\"005000\" archivo=\"") + kTransmission[t] +
         "\" ambiente=\"01\" tipo_unidad=\"M\" modulo=\"TM\" submodulo=\"\" fecha=\"20/06/2007\" hora=\"19:0" +
         std::to_string(t) + ":00\" estado_envio=\"0\" arc_envio=\"" + kFile + ".XML\" />\n";
  for (int t = 0; t < 2; ++t)
    for (const char* table : {"PAIS", "BANCO"}) {
      const std::string tag = table == std::string("PAIS") ? "pais" : "banco";
      for (int k = 0; k < kRows; ++k) {
        const std::string code = std::to_string(100 + k + t * kRows / 2);
        x += "   <c_" + tag + " archivo=\"" + kTransmission[t] + "\" " + tag + "=\"" + code + "\" nombre=\"" + table +
             " " + code + " T" + std::to_string(t + 1) + "\" estado=\"A\" />\n";
      }
    }
  return x + "</NewDataSet>\n";
}

struct TableState {
  std::vector<std::string> records;  // every record, "*" first when deleted, fields by '|'
  Rows visible;                      // by the first field
};

std::string text(const xbase::Table& t, const xbase::RecordBuffer& rec, int i) {
  const xbase::Value v = t.getValue(rec, i);
  std::string s = v.kind() == xbase::Value::Kind::String ? xbase::decodeText(v.asString(), t.codepageMark())
                                                         : v.debugString();
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Every member table of the installation's container, opened as the system
// opens it (so a save left half done is rolled back first) and checked as
// the engine checks it: the container valid, every record readable, every
// tag holding exactly the records. `problems` gets what is wrong, but for
// the lines of `known` (what the demo container had before any load).
std::map<std::string, TableState> tablesOf(const fs::path& inst, std::string& problems,
                                           const std::string& known = "") {
  XbaseEngine e;
  e.openDatabase((inst / "DATA" / "KOVA.DBC").string(), false);
  auto note = [&](const std::string& line) {
    if (known.find(line + "\n") == std::string::npos) problems += line + "\n";
  };
  for (const auto& f : e.database()->validate()) note("container: " + f.object + ": " + f.message);
  std::map<std::string, TableState> out;
  for (const auto& member : e.database()->catalogue().tables()) {
    try {
      e.use({member.name, false, member.name, false});
      XbaseEngine::WorkArea& a = *e.area(member.name);
      std::string key = member.name;
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      TableState& st = out[key];
      for (std::uint32_t r = 1; r <= a.table->recordCount(); ++r) {
        const auto rec = a.table->readRecord(r);
        std::string line = rec.deleted() ? "*" : "";
        for (std::size_t i = 0; i < a.table->fields().size(); ++i)
          line += (i ? "|" : "") + text(*a.table, rec, static_cast<int>(i));
        st.records.push_back(line);
        if (!rec.deleted()) st.visible[text(*a.table, rec, 0)] = line;
      }
      if (a.indexes)
        if (std::string c = a.indexes->check(); !c.empty()) note(member.name + ": " + c);
      e.close(member.name);
    } catch (const std::exception& ex) {
      note(member.name + ": " + ex.what());
    }
  }
  return out;
}

// The state letter of the transmission's control row; "" when it has none.
std::string controlState(const TableState& control, const std::string& transmission) {
  for (const auto& line : control.records) {
    std::vector<std::string> f;
    for (std::size_t from = 0, bar;; from = bar + 1) {
      bar = line.find('|', from);
      f.push_back(line.substr(from, bar - from));
      if (bar == std::string::npos) break;
    }
    if (f.size() > 8 && f[2] == transmission && line[0] != '*') return f[8];
  }
  return "";
}

void copyTree(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

struct KovaCommandTest : ::testing::Test {
  TempDir t;
  fs::path pristine = t / "pristine";
  void SetUp() override {
    if (!fs::exists(kKova)) GTEST_SKIP() << "kova is not built";
    makeDemoInstallation(pristine.string());
    writeFile(pristine / "Xml" / "Receive" / (std::string(kFile) + ".XML"), masterDataFile());
    start = tablesOf(pristine, known);
  }
  std::map<std::string, TableState> start;
  std::string known;  // the demo container's own findings

  // How many transmissions the killed load left applied, after checking that
  // each is whole, with its control row to match.
  int transmissionsApplied(const fs::path& inst, const std::string& moment) {
    std::string problems;
    const auto now = tablesOf(inst, problems, known);
    EXPECT_EQ(problems, "") << moment;
    const TableState& control = now.at("control_transmision");
    const std::string first = controlState(control, kTransmission[0]);
    const std::string second = controlState(control, kTransmission[1]);
    const int applied = first == "1" ? (second == "1" ? 2 : 1) : 0;
    EXPECT_TRUE(applied > 0 || second != "1") << moment << ": the second applied before the first";
    EXPECT_TRUE(applied != 1 || second == "0") << moment << ": the second transmission's control row is lost";
    EXPECT_EQ(now.at("pais").visible, expected(start.at("pais").visible, "PAIS", applied)) << moment;
    EXPECT_EQ(now.at("banco").visible, expected(start.at("banco").visible, "BANCO", applied)) << moment;
    return applied;
  }
};

// A sample in the normal run, every moment in the soak (KOVA_SOAK=1);
// KOVA_KILL_MOMENTS sets the count.
int killMoments() {
  if (const char* env = std::getenv("KOVA_KILL_MOMENTS"); env && std::atoi(env) > 0) return std::atoi(env);
  const char* soak = std::getenv("KOVA_SOAK");
  return soak && std::string(soak) == "1" ? 120 : 24;
}

// Killed anywhere in a load of two transmissions, the installation's tables
// check clean and each transmission is wholly applied or not at all, with its
// control row saying which; the load run again ends as an unkilled one.
TEST_F(KovaCommandTest, ALoadKilledAtAnyMomentLeavesEachTransmissionWholeAndEndsAsAnUnkilledOne) {
  std::string problems;
  const fs::path reference = t / "reference";
  copyTree(pristine, reference);
  const auto t0 = Clock::now();
  {
    Child run(loadArgs(reference), false);
    ASSERT_EQ(run.wait(), 0);
  }
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);
  const auto end = tablesOf(reference, problems, known);
  ASSERT_EQ(problems, "");
  ASSERT_EQ(end.at("pais").visible, expected(start.at("pais").visible, "PAIS", 2));
  ASSERT_EQ(end.at("banco").visible, expected(start.at("banco").visible, "BANCO", 2));
  const auto endNames = namesIn(reference / "Xml" / "Receive");

  std::mt19937 rng(13);
  const int moments = killMoments();
  std::map<int, int> stages;  // transmissions applied when killed -> how often
  int recoveredByCommand = 0;
  for (int i = 0; i < moments; ++i) {
    const fs::path inst = t / "killed";
    copyTree(pristine, inst);
    // Spread over the unkilled run's length, each at a random point of its slice.
    const long slice = took.count() / moments;
    const long at = slice * i + static_cast<long>(rng() % static_cast<unsigned long>(slice + 1));
    {
      Child run(loadArgs(inst), false);
      std::this_thread::sleep_for(std::chrono::microseconds(at));
      run.kill9();
      run.wait();
    }
    const std::string moment = "kill " + std::to_string(i) + " after " + std::to_string(at) + " us";
    // Every other time the load runs again at once, so the command's own
    // recovery puts back what the killed run left half saved.
    const fs::path journal = inst / "DATA" / "KOVA.kjn";
    if (i % 2 == 1)
      recoveredByCommand += fs::exists(journal) && fs::file_size(journal) > 0;
    else
      ++stages[transmissionsApplied(inst, moment)];
    if (HasFatalFailure()) return;

    Child again(loadArgs(inst), true);
    ASSERT_EQ(again.wait(), 0) << moment << "\n" << again.output();
    const auto rerun = tablesOf(inst, problems, known);
    ASSERT_EQ(problems, "") << moment;
    for (const auto& [name, state] : end) EXPECT_EQ(rerun.at(name).records, state.records) << moment << ": " << name;
    EXPECT_EQ(namesIn(inst / "Xml" / "Receive"), endNames) << moment;
  }
  std::printf("kova load kill test: %d kills over a %lld us load; transmissions applied when killed:", moments,
              static_cast<long long>(took.count()));
  for (const auto& [applied, n] : stages) std::printf(" %d: %dx", applied, n);
  std::printf("; saves left half done for the next run: %d\n", recoveredByCommand);
  EXPECT_GT(stages[0], 0);
}

// While one load holds Control_Transmision, a second one started on the same
// installation meets that lock, says so and loads nothing; the first then
// ends as usual. The second reports that it did nothing (done with errors).
TEST_F(KovaCommandTest, ASecondLoadAtOnceMeetsTheLockOnTheControlTableAndWaitsItsTurn) {
  const fs::path inst = t / "inst";
  copyTree(pristine, inst);
  // Read first, a file for another type of unit stops the first load at its
  // box, holding the lock, until the operator answers.
  writeFile(inst / "Xml" / "Receive" / "FTDMA0050000120070620170000000008100000M.XML",
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n<NewDataSet>\n"
            "   <c_control_transmision ano_eje=\"2008\" sec_ejec=\"005000\" "
            "archivo=\"TMDMA0050000120070620170000000008100000M\" ambiente=\"01\" tipo_unidad=\"R\" modulo=\"TM\" "
            "submodulo=\"\" fecha=\"20/06/2007\" hora=\"17:00:00\" estado_envio=\"0\" "
            "arc_envio=\"FTDMA0050000120070620170000000008100000M.XML\" />\n</NewDataSet>\n");
  Child first(loadArgs(inst, false), true);
  ASSERT_TRUE(first.waitForOutput("no corresponde al Tipo de Unidad", std::chrono::seconds(30))) << first.output();

  Child second(loadArgs(inst), true);
  EXPECT_EQ(second.wait(), 3) << second.output();
  EXPECT_NE(second.output().find("Espere un momento por favor"), std::string::npos) << second.output();
  EXPECT_EQ(second.output().find("in use"), std::string::npos) << second.output();
  std::string problems;
  EXPECT_EQ(tablesOf(inst, problems, known).at("pais").visible, start.at("pais").visible);

  first.answer("");
  EXPECT_EQ(first.wait(), 0) << first.output();
  const auto end = tablesOf(inst, problems, known);
  EXPECT_EQ(problems, "");
  EXPECT_EQ(end.at("pais").visible, expected(start.at("pais").visible, "PAIS", 2));
  EXPECT_TRUE(fs::exists(inst / "Xml" / "Receive" / (std::string(kFile) + ".XMQ")));
}

// The exit code and last line of each way a load can end.
TEST_F(KovaCommandTest, TheExitCodeAndLastLineSayHowTheLoadEnded) {
  const std::string wide =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n<NewDataSet>\n"
      "   <c_control_transmision ano_eje=\"2008\" sec_ejec=\"005000\" archivo=\"TW\" ambiente=\"01\" "
      "tipo_unidad=\"M\" modulo=\"TM\" submodulo=\"\" estado_envio=\"0\" "
      "arc_envio=\"FTDMA0050000120070620200000000009100000M.XML\" />\n"
      "   <c_pp_formula_generica_gto archivo=\"TW\" ano_eje=\"2008\" sec_ejec=\"000123\" tipo_presupuesto=\"03\" "
      "monto=\"123456789012345.00\" />\n</NewDataSet>\n";
  const struct {
    const char* name;
    std::string answer;  // to OK/Cancel boxes
    int code;
    std::string lastLine;
  } cases[] = {
      {"clean", "ok", 0, "kova: done"},
      {"a number too wide", "ok", 3, "kova: done with errors answered OK"},
      {"a table that cannot be opened, answered OK", "ok", 3, "kova: done with errors answered OK"},
      {"a table that cannot be opened, answered Cancel", "cancel", 1, "kova: ended by the operator"},
      {"no such installation", "ok", 2, "kova: failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path inst = t / "inst";
    copyTree(pristine, inst);
    const std::string name = c.name;
    if (name == "a number too wide")
      writeFile(inst / "Xml" / "Receive" / "FTDMA0050000120070620200000000009100000M.XML", wide);
    if (name.starts_with("a table")) fs::remove(inst / "DATA" / "banco.dbf");
    const fs::path folder = name == "no such installation" ? t / "nowhere" : inst;
    std::vector<std::string> args{"--folder", folder.string(), "--unattended", "--ok-cancel", c.answer,
                                  "procesarxml", "gcsec_ejec=000123", "gctipo_unidad=M"};
    Child run(args, true);
    EXPECT_EQ(run.wait(), c.code) << run.output();
    std::string out = run.output();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    EXPECT_EQ(out.substr(out.rfind('\n') + 1), c.lastLine) << run.output();
  }
}

}  // namespace
}  // namespace kova::wizard::test
