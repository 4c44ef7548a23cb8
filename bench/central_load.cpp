// Central-database load benchmark: one registered financial-statement
// package whose budget-execution data file holds N records (1,000,000 by
// default) loaded by central_load into a private PostgreSQL cluster (started
// here in a temporary folder on a free port, stopped at the end): the data
// file read, each row filled, the rows sent with COPY in one transaction.
// The floor, in the same run: psql's \copy of the same rows as CSV into the
// same table (emptied first). Each is timed twice, alternately; prints the
// better time of each and their ratio (goal: at most 1.5).
// Arguments: [records].
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "goal.h"
#include "kova/exchange/exchange_context.h"
#include "kova/runtime/globals.h"
#include "kova/runtime/session.h"
#include "kova/runtime/xbase_engine.h"
#include "kova/services/central_load.h"
#include "kova/services/package_intake.h"
#include "platform/file.h"
#include "platform/pg/pg.h"
#include "platform/process.h"
#include "ui/scripted/scripted_ui.h"
#include "xbase/dbc.h"
#include "xbase/field.h"
#include "xbase/table.h"

using namespace kova;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A private cluster: initdb, a server on a socket in its folder, stopped and
// removed at the end. As root the server runs as `postgres`.
class Cluster {
 public:
  Cluster() {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec))
      if (fs::exists(e.path() / "bin" / "pg_ctl")) found.push_back((e.path() / "bin").string());
    std::sort(found.begin(), found.end());
    if (found.empty()) return;
    bin_ = found.back();
    dir_ = platform::makeTempDir("kova-bench-pg-");
    root_ = ::geteuid() == 0;
    if (root_) run("/bin/chown", {"postgres", dir_});
    if (run(bin_ + "/initdb", {"-D", dir_ + "/data", "-U", "postgres", "-A", "trust", "-E", "UTF8", "--no-sync",
                               "--locale=C"}) != 0)
      return;
    std::mt19937 rng(static_cast<unsigned>(::getpid()) ^
                     static_cast<unsigned>(Clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 5 && !up_; ++attempt) {
      port_ = 20000 + static_cast<int>(rng() % 40000);
      up_ = run(bin_ + "/pg_ctl", {"-D", dir_ + "/data", "-o",
                                   "-k " + dir_ + " -p " + std::to_string(port_) + " -c listen_addresses=''",
                                   "-l", dir_ + "/log", "-w", "-t", "30", "start"}) == 0;
    }
  }
  ~Cluster() {
    if (up_) run(bin_ + "/pg_ctl", {"-D", dir_ + "/data", "-m", "fast", "-w", "stop"});
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  bool up() const { return up_; }
  std::string conninfo() const {
    return "host=" + dir_ + " port=" + std::to_string(port_) +
           " user=postgres dbname=postgres options=-cclient_min_messages=warning";
  }
  // psql with a command, as this user (the client needs no other).
  int psql(const std::string& command) const {
    auto p = platform::Process::start(bin_ + "/psql", {"-X", "-q", "-v", "ON_ERROR_STOP=1", conninfo(), "-c", command});
    return p.waitFor(std::chrono::minutes(30)).value_or(-1);
  }

 private:
  int run(const std::string& program, std::vector<std::string> args) const {
    std::string prog = program;
    if (root_ && program != "/bin/chown") {
      args.insert(args.begin(), {"-u", "postgres", "--", program});
      prog = "/usr/sbin/runuser";
    }
    // Quiet: the program's own output is not the benchmark's (no shell
    // parses the arguments; they reach the program as "$@").
    args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" >/dev/null 2>&1", prog});
    auto p = platform::Process::start("/bin/sh", args, dir_);
    return p.waitFor(std::chrono::seconds(120)).value_or(-1);
  }
  std::string bin_, dir_;
  bool root_ = false, up_ = false;
  int port_ = 0;
};

xbase::FieldDef field(const char* name, char type, int width = 0, int decimals = 0) {
  xbase::FieldDef f = xbase::makeField("X", type, width, decimals);
  f.name = name;
  return f;
}

const std::string kPackage = "EF0001232008120000000000000001";

void buildInstallation(const std::string& root, std::size_t n) {
  for (const char* d : {"DATA", "XML/Receive", "XML/Send", "Correo", "SYS"}) fs::create_directories(root + "/" + d);
  auto db = xbase::Database::create(root + "/DATA/kova.dbc");
  db->addTable("control_archivo", {field("ANO_EJE", 'C', 4), field("SEC_EJEC", 'C', 6), field("ARCHIVO", 'C', 40),
                                   field("ARC_ENVIO", 'C', 40), field("TIPO_UE", 'C', 2), field("SEC_AREA", 'C', 4),
                                   field("FECHA", 'D'), field("HORA", 'C', 8), field("ESTADO_ENVIO", 'C', 1)});
  db->addTag("control_archivo", {"archivo", "ano_eje+sec_ejec+archivo", "", false, false, false});
  db.reset();
  const std::string rec = root + "/XML/Receive/";
  {
    auto control = xbase::Table::create(rec + kPackage + "00.DUE", {field("C_ARCHIVO", 'C', 2)});
    control->appendBlank();
    control->setValue("c_archivo", xbase::Value::string("04"));
  }
  auto t = xbase::Table::create(
      rec + kPackage + "04.DUE",
      {field("ANO_EJE", 'C', 4), field("SEC_EJEC", 'C', 6), field("MES_EJE", 'C', 2), field("ORIGEN", 'C', 2),
       field("FUENTE_FIN", 'C', 2), field("CICLO", 'C', 1), field("CLASIFICAD", 'C', 20), field("TIPO_UE", 'C', 2),
       field("MONTO", 'N', 15, 2), field("MONTO_REDO", 'N', 15, 2), field("MONTO_DONA", 'N', 15, 2),
       field("MONTO_TRAN", 'N', 15, 2)});
  const int fMes = t->requireField("mes_eje"), fCla = t->requireField("clasificad"), fMon = t->requireField("monto"),
            fRed = t->requireField("monto_redo");
  xbase::RecordBuffer r = t->blankRecord();
  t->setValue(r, t->requireField("ano_eje"), xbase::Value::string("2008"));
  t->setValue(r, t->requireField("sec_ejec"), xbase::Value::string("000123"));
  t->setValue(r, t->requireField("origen"), xbase::Value::string("01"));
  t->setValue(r, t->requireField("fuente_fin"), xbase::Value::string("00"));
  t->setValue(r, t->requireField("ciclo"), xbase::Value::string("G"));
  t->setValue(r, t->requireField("tipo_ue"), xbase::Value::string("01"));
  for (std::size_t i = 0; i < n; ++i) {
    const std::string m = std::to_string(1 + i % 12);
    t->setValue(r, fMes, xbase::Value::string(m.size() < 2 ? "0" + m : m));
    t->setValue(r, fCla, xbase::Value::string("2.3." + std::to_string(i % 97) + "." + std::to_string(i % 13) + ".1"));
    t->setValue(r, fMon, xbase::Value::number(static_cast<std::int64_t>(i) * 37 + 100, 2));
    t->setValue(r, fRed, xbase::Value::number(static_cast<std::int64_t>(i) * 37, 2));
    t->appendRecord(r);
  }
  t->close();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::stoul(argv[1]) : 1000000;
  Cluster pg;
  if (!pg.up()) {
    std::printf("central_load: no private PostgreSQL cluster (is the server installed?); nothing measured\n");
    return 0;
  }
  const std::string root = platform::makeTempDir("kova-bench-central-");
  buildInstallation(root, n);

  ui::ScriptedUi ui;
  XbaseEngine engine;
  Session s(platform::WorkingFolder(root), ui, [] { return DateTime{2008, 12, 31, 18, 0, 0}; });
  s.setEngine(&engine);
  s.setTransactions(&engine);
  varmain(s);
  s.globals.gcrutacli = root + "/";
  s.globals.gcano_eje = std::string("2008");
  s.globals.gcsec_ejec = std::string("000123");
  inicia(s, "01");
  if (services::lee_due_dpe(s).size() != 1) {
    std::printf("central_load: the package was not registered\n");
    return 1;
  }
  // A first load creates the intake table and gives the CSV; then each way
  // is timed twice on the emptied table, alternately, and the better time
  // of each counts, so that neither meets a colder server than the other.
  platform::PgConnection db(pg.conninfo());
  const auto load = [&] {
    const services::CentralLoadResult r = services::central_load(s, pg.conninfo());
    return r.loaded.size() == 1 && r.rows.at("ZEB_EJECUCION_PRESUPUESTO") == static_cast<long long>(n);
  };
  const auto rows = [&] { return std::stoull(*db.exec("SELECT count(*) FROM zeb_ejecucion_presupuesto").rows.at(0).at(0)); };
  const auto empty = [&] {
    db.exec("TRUNCATE zeb_ejecucion_presupuesto");
    db.exec("DELETE FROM zeb_paquete_cargado");
    xbase::Table& reg = *engine.area("control_archivo")->table;
    reg.go(1);
    reg.setValue("estado_env", xbase::Value::string("0"));
  };
  if (!load()) {
    std::printf("central_load: the package was not loaded whole\n");
    return 1;
  }
  const std::string csv = root + "/rows.csv";
  if (pg.psql("\\copy zeb_ejecucion_presupuesto TO '" + csv + "' WITH (FORMAT csv)") != 0) {
    std::printf("central_load: psql could not export the rows\n");
    return 1;
  }
  double best = 1e9, floor = 1e9;
  for (int round = 0; round < 2; ++round) {
    empty();
    auto t0 = Clock::now();
    const int copied = pg.psql("\\copy zeb_ejecucion_presupuesto FROM '" + csv + "' WITH (FORMAT csv)");
    floor = std::min(floor, seconds(t0, Clock::now()));
    if (copied != 0 || rows() != n) {
      std::printf("central_load: psql's \\copy did not load the rows\n");
      return 1;
    }
    empty();
    t0 = Clock::now();
    const bool whole = load();
    best = std::min(best, seconds(t0, Clock::now()));
    if (!whole || rows() != n) {
      std::printf("central_load: the package was not loaded whole\n");
      return 1;
    }
  }
  std::printf("central_load: %zu intake rows (%.1f MB as CSV), best of two runs each\n", n,
              static_cast<double>(fs::file_size(csv)) / (1024.0 * 1024.0));
  std::printf("  central_load (read, fill, COPY, commit) %8.2f s\n", best);
  std::printf("  psql \\copy of the same rows as CSV      %8.2f s\n", floor);
  bench::goalLine("central load / psql \\copy of the same rows", best / floor, "x", 1.5);
  std::error_code ec;
  engine.closeAll();
  engine.closeDatabases();
  fs::remove_all(root, ec);
  return 0;
}
