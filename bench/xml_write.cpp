// Exchange writer benchmark: N rows (1,000,000 by default) of a ten-field
// table written by dom_toxml in attribute form. The floor, in the same run:
// scanning the same table (every record read, every value fetched) plus
// writing the file's bytes with one buffered write and syncing them, as the
// writer must before its file replaces an older one. Best of three. Prints both times and
// their ratio (goal: at most 2), and the peak memory of the write against the
// process's resident size before it (goal: a few blocks of 2000 records of
// text above it, whatever N).
// Arguments: [rows].
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "goal.h"
#include "kova/exchange/exchange_context.h"
#include "kova/exchange/xml_writer.h"
#include "kova/runtime/globals.h"
#include "kova/runtime/session.h"
#include "kova/runtime/xbase_engine.h"
#include "platform/file.h"
#include "ui/scripted/scripted_ui.h"
#include "xbase/dbc.h"
#include "xbase/field.h"
#include "xbase/table.h"

using namespace kova;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

long statusKb(const char* key) {
  try {
    platform::File f = platform::File::open("/proc/self/status", platform::OpenMode::Read);
    std::string s(8192, '\0');
    s.resize(f.readAt(0, s.data(), s.size()));
    const auto p = s.find(key);
    return p == std::string::npos ? -1 : std::stol(s.substr(p + std::string(key).size()));
  } catch (...) {
    return -1;
  }
}

// Starts a new peak-memory measurement at the current resident size.
void resetPeak() {
  try {
    platform::File f = platform::File::open("/proc/self/clear_refs", platform::OpenMode::ReadWrite);
    f.writeAt(0, "5", 1);
  } catch (...) {
  }
}

xbase::FieldDef field(const char* name, char type, int width, int decimals = 0) {
  xbase::FieldDef f = xbase::makeField("X", type, width, decimals);
  f.name = name;
  return f;
}

std::vector<xbase::FieldDef> fields() {
  return {field("ANO_EJE", 'C', 4),  field("SEC_EJEC", 'C', 6),  field("CODIGO", 'C', 8),
          field("NOMBRE", 'C', 40),  field("MONTO", 'N', 14, 2), field("CANTIDAD", 'N', 10),
          field("FECHA", 'D', 8),    field("ACTIVO", 'L', 1),    field("GLOSA", 'C', 30),
          field("ESTADO", 'C', 1)};
}

void buildTable(const std::string& path, std::size_t n) {
  auto t = xbase::Table::create(path, fields());
  for (std::size_t i = 0; i < n; ++i) {
    auto rec = t->blankRecord();
    std::string code = std::to_string(i);
    t->setValue(rec, 0, xbase::Value::string("2008"));
    t->setValue(rec, 1, xbase::Value::string("000123"));
    t->setValue(rec, 2, xbase::Value::string(std::string(8 - std::min<std::size_t>(8, code.size()), '0') + code));
    t->setValue(rec, 3, xbase::Value::string("Fila " + code + (i % 10 == 0 ? " & <otra>" : "")));
    t->setValue(rec, 4, xbase::Value::number(static_cast<std::int64_t>(i) * 7, 2));
    t->setValue(rec, 5, xbase::Value::number(static_cast<std::int64_t>(i % 1000), 0));
    t->setValue(rec, 6, xbase::Value::date(xbase::Date::fromYmd(2008, 1 + static_cast<int>(i % 12), 1 + static_cast<int>(i % 28))));
    t->setValue(rec, 7, xbase::Value::logical(i % 2 == 0));
    t->setValue(rec, 8, xbase::Value::string("Glosa de la fila"));
    t->setValue(rec, 9, xbase::Value::string("A"));
    t->appendRecord(rec);
  }
  t->close();
}

// The floor: every record read and every value fetched.
double scan(const std::string& path) {
  const auto t0 = Clock::now();
  auto t = xbase::Table::open(path);
  xbase::RecordBuffer rec;
  std::size_t bytes = 0;
  for (std::uint32_t r = 1; r <= t->recordCount(); ++r) {
    t->readRecord(r, rec);
    for (int f = 0; f < t->fieldCount(); ++f) bytes += t->getValue(rec, f).isNull() ? 0 : 1;
  }
  if (bytes == 0) std::printf("(empty scan)\n");
  return seconds(t0, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::stoul(argv[1]) : 1000000;
  const std::string root = platform::makeTempDir("kova-bench-write-");
  std::filesystem::create_directories(root + "/XML/Send");
  std::filesystem::create_directories(root + "/Correo");
  std::filesystem::create_directories(root + "/DATA");
  xbase::Database::create(root + "/DATA/kova.dbc");  // the exchange context opens it
  const std::string table = root + "/bench.dbf";
  buildTable(table, n);

  ui::ScriptedUi ui;
  Session s(platform::WorkingFolder(root), ui, [] { return DateTime{2008, 1, 1, 0, 0, 0}; });
  XbaseEngine engine;
  s.setEngine(&engine);
  s.setTransactions(&engine);
  varmain(s);
  s.globals.gcrutacli = root + "/";
  s.globals.gcsec_ejec = std::string("000123");
  inicia(s, "01");
  s.exchange->oCollectionTable = {"Bench"};
  s.exchange->wcfiletrn = "FTTNS00012301200801010000000V2.00010001";
  engine.addCursor("c_Bench", xbase::Table::open(table));

  // Best of three rounds for both figures, alternating, since the machine's
  // load varies between them; the peak memory is the first round's.
  const std::string out = root + "/XML/Send/" + s.exchange->wcfiletrn + ".XML";
  double write = 1e9, floor = 1e9, fileMb = 0;
  long before = 0, peak = 0;
  bool done = true;
  for (int round = 0; round < 3 && done; ++round) {
    if (round == 0) {
      resetPeak();
      before = statusKb("VmRSS:");
    }
    const auto t0 = Clock::now();
    const bool failed = dom_toxml(s, "02", "", 0, false);
    write = std::min(write, seconds(t0, Clock::now()));
    if (round == 0) peak = statusKb("VmHWM:");
    done = !failed && std::filesystem::exists(out);
    if (!done) break;
    const std::vector<std::uint8_t> bytes = platform::readWholeFile(out);
    fileMb = static_cast<double>(bytes.size()) / 1e6;
    double f = scan(table);
    const auto w0 = Clock::now();
    platform::File file = platform::File::open(root + "/floor.xml", platform::OpenMode::Create);
    file.writeAt(0, bytes.data(), bytes.size());
    file.sync();
    file.close();
    f += seconds(w0, Clock::now());
    floor = std::min(floor, f);
    platform::removeFile(root + "/floor.xml");
  }
  engine.closeAll();
  if (!done) floor = 0;
  std::printf("rows: %zu of ten fields, file %.1f MB  %s\n", n, fileMb, done ? "" : "FILE NOT WRITTEN");
  std::printf("write (dom_toxml): %.3f s\n", write);
  std::printf("floor (scan + one write and sync of the same bytes): %.3f s\n", floor);
  kova::bench::goalLine("XML write against scan + write + sync", floor > 0 ? write / floor : 0.0, "x", 2);
  std::printf("peak memory: %.1f MB resident before the write, peak %.1f MB during it: %.2f MB above (goal: a few "
              "blocks of 2000 records)\n",
              before / 1024.0, peak / 1024.0, (peak - before) / 1024.0);
  std::filesystem::remove_all(root);
  return done ? 0 : 1;
}
