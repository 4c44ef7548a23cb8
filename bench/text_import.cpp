// The text catalogue import of one file of 1,000,000 "INS" lines into a
// table with its lookup tag (txt_to_dbf: the file read, each line looked up
// through the tag, the rows held in the table's buffer and saved in one
// transaction), against the engine's own append of the same values into the
// same empty table with the tag maintained. Goal: the import within 2 times
// the append. Prints both times and the ratio.
//
//   bench_text_import [--lines N]
//
// Works in a new folder under $TMPDIR (else /tmp), removed at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kova/runtime/globals.h"
#include "kova/runtime/session.h"
#include "kova/runtime/xbase_engine.h"
#include "kova/upkeep/catalogue_import.h"
#include "kova/upkeep/upkeep_schema.h"
#include "platform/file.h"
#include "ui/scripted/scripted_ui.h"
#include "xbase/dbc.h"
#include "xbase/index_set.h"

using namespace kova;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

const upkeep::SchemaTable kTable = {"PLAN_CTB_SUB_CTA", "ano_eje C(4), mayor C(4), sub_cta C(6), nombre C(30), saldo N(14,2)",
                                    {{"sub_cta", "ano_eje+mayor+sub_cta", true}}};

std::string digits(long n, std::size_t width) {
  std::string s = std::to_string(n);
  return std::string(width - s.size(), '0') + s;
}

void makeInstallation(const fs::path& root) {
  fs::create_directories(root / "DATA");
  fs::create_directories(root / "Transfer");
  auto db = xbase::Database::create((root / "DATA" / "kova.dbc").string());
  upkeep::addSchemaTable(*db, kTable);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  long lines = 1000000;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--lines") lines = std::atol(argv[i + 1]);
  const fs::path root = platform::makeTempDir("kova-bench-txt");

  // The engine's own append, tag maintained.
  makeInstallation(root / "append");
  auto t0 = Clock::now();
  {
    auto db = xbase::Database::open((root / "append" / "DATA" / "kova.dbc").string());
    xbase::Member m = db->openTable("PLAN_CTB_SUB_CTA", true);
    xbase::RecordBuffer rec = m.table->blankRecord();
    for (long n = 0; n < lines; ++n) {
      m.table->setValue(rec, 0, xbase::Value::string("2008"));
      m.table->setValue(rec, 1, xbase::Value::string(digits(n / 100, 4)));
      m.table->setValue(rec, 2, xbase::Value::string(digits(n % 100, 6)));
      m.table->setValue(rec, 3, xbase::Value::string("CUENTA " + std::to_string(n)));
      m.table->setValue(rec, 4, xbase::Value::number(xbase::Decimal(n * 7, 2)));
      m.table->appendRecord(rec);
    }
    m.table->flush();
  }
  const double append = seconds(Clock::now() - t0);

  // The import of the same values from a catalogue file.
  makeInstallation(root / "import");
  {
    std::ofstream out(root / "import" / "Transfer" / "TABLA_19_02.TXT", std::ios::binary);
    std::string line;
    for (long n = 0; n < lines; ++n) {
      line = "INS2008" + digits(n / 100, 4) + digits(n % 100, 6);
      std::string name = "CUENTA " + std::to_string(n);
      name.resize(30, ' ');
      std::string amount = xbase::Decimal(n * 7, 2).toString();
      line += name + std::string(14 - amount.size(), ' ') + amount + "\r\n";
      out << line;
    }
  }
  ui::ScriptedUi ui;
  XbaseEngine engine((root / "import" / "DATA" / "kova.jnl").string());
  Session s(platform::WorkingFolder((root / "import").string()), ui, [] { return DateTime{2008, 1, 1, 0, 0, 0}; });
  s.setEngine(&engine);
  s.setTransactions(&engine);
  varmain(s);
  s.globals.gcsec_ejec = std::string("000123");
  t0 = Clock::now();
  const auto reports = catch_txt(s);
  const double import = seconds(Clock::now() - t0);
  engine.closeAll();
  engine.closeDatabases();

  const bool ok = reports.size() == 1 && reports[0].loaded && reports[0].inserted == static_cast<std::uint64_t>(lines);
  std::printf("lines: %ld (%s)\nengine append with the tag: %.3f s\nimport:                     %.3f s\n"
              "ratio:                      %.2f (goal <= 2)\n",
              lines, ok ? "all inserted" : "NOT all inserted", append, import, import / append);
  std::error_code ec;
  fs::remove_all(root, ec);
  return ok ? 0 : 1;
}
