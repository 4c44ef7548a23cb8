/*
 * Loads whole packages into a private PostgreSQL cluster and checks both ends afterwards: the rows
 * in the database and the registration in control_archivo. Each test writes the package files,
 * registers them with lee_due_dpe and only then calls central_load, directly or through the kova
 * command. The registration's estado_envio ties the steps together: "0" means still to be loaded
 * and "1" loaded. The failure tests break the load at different moments and expect no row of the
 * package to remain and its state to stay "0", so that a later run can take it whole.
 */
#include "kova/services/central_load.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kova/services/package_intake.h"
#include "kova/services/tests/intake_fixture.h"
#include "kova/services/tests/pg_cluster.h"
#include "platform/pg/pg.h"

namespace kova::testing {
namespace {

using xbase::makeField;
using xbase::Value;

// Budget-execution rows (code 04) and control-accounting rows (code 11).
void writeData(const fs::path& file, char code, int rows) {
  // Only '4' selects the budget layout; any other character gives the control-accounting one.
  if (code == '4') {
    auto t = xbase::Table::create(file.string(),
                                  {makeField("ano_eje", 'C', 4), makeField("sec_ejec", 'C', 6), makeField("mes_eje", 'C', 2),
                                   makeField("origen", 'C', 2), makeField("fuente_fin", 'C', 2), makeField("ciclo", 'C', 1),
                                   makeField("clasificad", 'C', 20), makeField("tipo_ue", 'C', 2),
                                   makeField("monto", 'N', 15, 2), makeField("monto_redo", 'N', 15, 2),
                                   makeField("monto_dona", 'N', 15, 2), makeField("monto_tran", 'N', 15, 2)});
    for (int i = 0; i < rows; ++i) {
      t->appendBlank();
      t->setValue("ano_eje", Value::string("2008"));
      t->setValue("sec_ejec", Value::string("000123"));
      t->setValue("clasificad", Value::string("5.1.1\t\"Sueldos\" \xd1"));  // tabs, quotes and Ñ in the code page
      // Amounts rise by one cent per row, 1000.50, 1000.51 and so on, so sorting by monto brings
      // the first record back first.
      t->setValue("monto", Value::number(100050 + i, 2));
    }
    return;
  }
  auto t = xbase::Table::create(file.string(),
                                {makeField("ano_ctb", 'C', 4), makeField("sec_ejec", 'C', 6), makeField("mes_ctb", 'C', 2),
                                 makeField("tipo_ue", 'C', 2), makeField("gensec_fec", 'D'), makeField("envio_fech", 'D'),
                                 makeField("envio_indi", 'C', 1), makeField("indicador_", 'C', 1),
                                 makeField("indicador2", 'C', 1), makeField("ind_asient", 'C', 1),
                                 makeField("ind_estado", 'C', 1), makeField("ind_anexo_", 'C', 1),
                                 makeField("ind_asien2", 'C', 1), makeField("ind_estad2", 'C', 1),
                                 makeField("ind_concil", 'C', 1)});
  for (int i = 0; i < rows; ++i) {
    t->appendBlank();
    t->setValue("ano_ctb", Value::string("2008"));
    // Only the first row is dated. A package with two control rows therefore ends up with one
    // state N and one T.
    if (i == 0) t->setValue("gensec_fec", Value::date(xbase::Date::fromYmd(2008, 1, 31)));
  }
}

// Joins the installation of IntakeFixture to a database cluster that lives as long as the test
// object.
struct CentralLoad : IntakeFixture {
  PgCluster pg;
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so without a cluster neither the installation is
    // built nor the test body run.
    if (!pg.up()) GTEST_SKIP() << pg.why();
    IntakeFixture::SetUp();
  }
  // A complete package of codes 04 and 11 with the given row counts.
  void package(const std::string& name30, int budget_rows, int control_rows) {
    // The control file lists both codes, but no data file is asked for here: writePackage would
    // make ones with a single field x. The real data files come from writeData and share the
    // thirty-character name, with 04 or 11 in place of 00.
    writePackage(rec(), name30 + "00.DUE", {"04", "11"}, {});
    writeData(rec() / (name30 + "04.DUE"), '4', budget_rows);
    writeData(rec() / (name30 + "11.DUE"), '1', control_rows);
  }
  // Counts over a connection of its own, so it sees committed rows only. A table name cannot be a
  // query parameter and is quoted instead; quoting makes it case-sensitive, so callers must pass
  // it in lower case.
  long long count(const std::string& table, const std::string& archivo) {
    platform::PgConnection db(pg.conninfo());
    const auto r = db.exec("SELECT count(*) FROM " + platform::quoteIdentifier(table) + " WHERE archivo = $1", {archivo});
    return std::stoll(*r.rows.at(0).at(0));
  }
};

// Thirty characters, so the two-digit code that follows falls at offset 30, where writePackage
// replaces it. The two names differ in their last character only.
const std::string kOne = "EF0001232008120000000000000001";
const std::string kTwo = "EF0001232008120000000000000002";

TEST_F(CentralLoad, APackageGoesInWholeOnceAndItsRowsReadBackAsTheyWere) {
  package(kOne, 3, 2);
  ASSERT_EQ(services::lee_due_dpe(s).size(), 1u);
  auto r = services::central_load(s, pg.conninfo());
  EXPECT_EQ(r.loaded, (std::vector<std::string>{kOne + "00.DUE"}));
  // The result counts rows under the upper-case table names, while the tables in the database have
  // lower-case ones.
  EXPECT_EQ(r.rows["ZEB_EJECUCION_PRESUPUESTO"], 3);
  EXPECT_EQ(r.rows["ZEB_CONTROL_CONTABLE"], 2);
  EXPECT_EQ(count("zeb_ejecucion_presupuesto", kOne + "00.DUE"), 3);
  EXPECT_EQ(count("zeb_control_contable", kOne + "00.DUE"), 2);
  platform::PgConnection db(pg.conninfo());
  const auto v = db.exec("SELECT clasificador, monto, ano_eje, estado FROM zeb_ejecucion_presupuesto ORDER BY monto");
  // The byte 0xD1 of the data file must arrive as Ñ, and the tab and quotes must come through the
  // COPY stream as data, although a tab can separate columns there.
  EXPECT_EQ(*v.rows[0][0], "5.1.1\t\"Sueldos\" Ñ");
  EXPECT_EQ(*v.rows[0][1], "1000.50");
  EXPECT_EQ(*v.rows[0][2], "2008");
  EXPECT_EQ(*v.rows[0][3], "N");
  const auto st = db.exec("SELECT estado FROM zeb_control_contable ORDER BY estado");
  EXPECT_EQ(*st.rows[0][0], "N");
  EXPECT_EQ(*st.rows[1][0], "T");
  EXPECT_EQ(rows("control_archivo", {"estado_envio"}), (std::vector<std::string>{"1"}));
  // A second run loads nothing twice.
  r = services::central_load(s, pg.conninfo());
  EXPECT_TRUE(r.loaded.empty());
  EXPECT_EQ(count("zeb_ejecucion_presupuesto", kOne + "00.DUE"), 3);
}

TEST_F(CentralLoad, AFailedPackageLeavesNothingOfItAndStaysRegistered) {
  {
    // The control-accounting intake table exists with a column the rows cannot fill.
    platform::PgConnection db(pg.conninfo());
    // The estado column is an integer here, while the control rows carry the letters N or T.
    // PostgreSQL rejects that with 22P02, after the budget rows of code 04 have been sent.
    db.exec("CREATE TABLE zeb_control_contable (archivo varchar(40), ano_eje numeric, sec_ejec numeric, "
            "mes_eje numeric, tipo_ue varchar(2), gensec_fecha date, envio_fecha date, envio_indicador varchar, "
            "indicador_cierre varchar, indicador_precierre varchar, ind_asiento_apertura varchar, "
            "ind_estado_financ varchar, ind_anexo_financ varchar, ind_asiento_cierre varchar, estado integer, "
            "gensec_fecha_pre date, envio_fecha_pre date, envio_indicador_pre varchar, indicador_cierre_pre varchar, "
            "indicador_precierre_pre varchar, ind_estado_presup varchar, ind_conciliacion_presup varchar, "
            "estado_pre varchar)");
  }
  package(kTwo, 4, 1);
  ASSERT_EQ(services::lee_due_dpe(s).size(), 1u);
  // A failed statement shows three boxes, and each needs its answer queued before the load starts.
  for (int i = 0; i < 3; ++i) boxes.answer(platform::BoxResult::Ok);
  const auto r = services::central_load(s, pg.conninfo());
  EXPECT_EQ(r.failed, (std::vector<std::string>{kTwo + "00.DUE"}));
  ASSERT_EQ(boxes.boxes().size(), 3u);
  EXPECT_EQ(boxes.boxes()[0].text, "Error al Ejecutar la sentencia SQL.");
  EXPECT_NE(boxes.boxes()[1].text.find("22P02"), std::string::npos) << boxes.boxes()[1].text;  // invalid text for integer
  // The budget rows sent before the failure went with it.
  platform::PgConnection db(pg.conninfo());
  // Even the table is gone: PostgreSQL undoes CREATE TABLE together with the rest of a
  // transaction.
  EXPECT_TRUE(db.exec("SELECT 1 FROM pg_tables WHERE tablename = 'zeb_ejecucion_presupuesto'").rows.empty());
  EXPECT_EQ(rows("control_archivo", {"estado_envio"}), (std::vector<std::string>{"0"}));
}

TEST_F(CentralLoad, ADatabaseThatIsDownShowsTheBoxAndLoadsNothing) {
  package(kOne, 1, 1);
  ASSERT_EQ(services::lee_due_dpe(s).size(), 1u);
  // Stopped only after the registration, so the load has a package to work on and fails on the
  // connection itself. That gives the "Preparar" text instead of the "Ejecutar" one.
  pg.stop();
  boxes.answer(platform::BoxResult::Ok).answer(platform::BoxResult::Ok).answer(platform::BoxResult::Ok);
  const auto r = services::central_load(s, pg.conninfo());
  EXPECT_TRUE(r.loaded.empty());
  ASSERT_FALSE(boxes.boxes().empty());
  EXPECT_EQ(boxes.boxes()[0].text, "Error al Preparar la sentencia SQL.");
  EXPECT_EQ(rows("control_archivo", {"estado_envio"}), (std::vector<std::string>{"0"}));
  pg.start();
  ASSERT_TRUE(pg.up());
  // The same registration is picked up once the server is back, without calling lee_due_dpe again.
  EXPECT_EQ(services::central_load(s, pg.conninfo()).loaded.size(), 1u);
}

}  // namespace
}  // namespace kova::testing

namespace kova::testing {
namespace {

TEST_F(CentralLoad, TheKovaCommandRegistersAndLoadsThroughTheSameRoutines) {
  package(kOne, 2, 1);
  // The command runs as another process on the same folder, so this process lets go of its tables
  // and database first.
  engine.closeAll();
  engine.closeDatabases();
  const std::string kova = std::string(KOVA_BINARY_DIR) + "/apps/kova";
  // The common options go before the command name. A run that exceeds 60 seconds gives -1, which
  // cannot be confused with the exit codes 0 and 2 expected below.
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--folder", dir.str(), "--yes", "--on-error", "ok"});
    auto p = platform::Process::start(kova, args);
    return p.waitFor(std::chrono::seconds(60)).value_or(-1);
  };
  EXPECT_EQ(run({"lee_due_dpe", "gcano_eje=2008"}), 2);  // takes no arguments
  EXPECT_EQ(run({"lee_due_dpe"}), 0);
  EXPECT_EQ(run({"central-load", "--db", pg.conninfo()}), 0);
  EXPECT_EQ(count("zeb_ejecucion_presupuesto", kOne + "00.DUE"), 2);
  EXPECT_EQ(count("zeb_control_contable", kOne + "00.DUE"), 1);
}

}  // namespace
}  // namespace kova::testing

namespace kova::testing {
namespace {

// The server dies while a package is on its way (the first of its two
// tables being sent): nothing of the package stays in the database, it stays
// registered, and the next run loads it whole.
TEST_F(CentralLoad, ADatabaseKilledInTheMiddleOfALoadKeepsNoRowOfThePackage) {
  // Large enough for the sending to last many polls of two milliseconds; with a few rows the load
  // could finish before it was ever seen.
  const int budgetRows = 150000, controlRows = 150000;
  package(kOne, budgetRows, controlRows);
  ASSERT_EQ(services::lee_due_dpe(s).size(), 1u);
  for (int i = 0; i < 3; ++i) boxes.answer(platform::BoxResult::Ok);
  services::CentralLoadResult r;
  // The thread writes r, so r must not be read before the join.
  std::thread load([&] { r = services::central_load(s, pg.conninfo()); });
  bool killed = false;
  {
    platform::PgConnection watch(pg.conninfo());
    // The deadline keeps the test from hanging if the COPY is never observed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!killed && std::chrono::steady_clock::now() < until) {
      // Looks for another session whose statement begins with the COPY of the first table. Both
      // accepted states mean its transaction is still open, so stopping the server now leaves the
      // package uncommitted.
      const auto seen = watch.exec(
          "SELECT count(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() "
          "AND query LIKE 'COPY \"zeb_ejecucion_presupuesto\"%' AND state IN ('active', 'idle in transaction')");
      if (std::stoll(*seen.rows.at(0).at(0)) > 0) {
        pg.stop();
        killed = true;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }
  // The join comes before the assertion because a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the program.
  load.join();
  ASSERT_TRUE(killed) << "the load was never seen sending";
  EXPECT_EQ(r.failed, (std::vector<std::string>{kOne + "00.DUE"}));
  EXPECT_TRUE(r.loaded.empty());
  pg.start();
  ASSERT_TRUE(pg.up());
  {
    platform::PgConnection db(pg.conninfo());
    for (const char* t : {"zeb_ejecucion_presupuesto", "zeb_control_contable", "zeb_paquete_cargado"}) {
      // The tables may or may not exist after the restart, and counting in a missing one would be
      // an SQL error, so existence is asked first.
      const bool exists = !db.exec("SELECT 1 FROM pg_tables WHERE tablename = $1", {t}).rows.empty();
      if (exists) {
        EXPECT_EQ(count(t, kOne + "00.DUE"), 0) << t;
      }
    }
  }
  EXPECT_EQ(rows("control_archivo", {"estado_envio"}), (std::vector<std::string>{"0"}));
  r = services::central_load(s, pg.conninfo());
  EXPECT_EQ(r.loaded, (std::vector<std::string>{kOne + "00.DUE"}));
  EXPECT_EQ(count("zeb_ejecucion_presupuesto", kOne + "00.DUE"), budgetRows);
  EXPECT_EQ(count("zeb_control_contable", kOne + "00.DUE"), controlRows);
}

}  // namespace
}  // namespace kova::testing
