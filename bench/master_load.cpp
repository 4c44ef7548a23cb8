// Master-data load benchmark: a file of N attribute-form records (200,000 by
// default) for one table with a three-field primary tag and two other tags,
// loaded by procesarxml into a table that already holds N rows (half the
// file updates, half inserts). The floor, in the same run: parsing the same
// file with the XML layer alone plus appending the same rows to an unindexed
// table. Prints both times, their ratio (goal: at most 4) and the peak memory
// against the file's size (goal: at most 3 times).
// Arguments: [records] [folder to keep the loaded tables in].
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "kova/exchange/exchange_values.h"
#include "kova/runtime/globals.h"
#include "kova/exchange/exchange_context.h"
#include "kova/exchange/master_load.h"
#include "kova/exchange/table_set_ops.h"
#include "kova/exchange/xml_reader.h"
#include "kova/runtime/session.h"
#include "kova/runtime/xbase_engine.h"
#include "goal.h"
#include "platform/file.h"
#include "platform/xml.h"
#include "ui/scripted/scripted_ui.h"
#include "xbase/dbc.h"
#include "xbase/field.h"
#include "xbase/index_set.h"
#include "xbase/table.h"

using namespace kova;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A figure of this process's status file in kB (VmRSS: resident now,
// VmHWM: the peak since the last reset).
long statusKb(const char* key) {
  try {
    // The kernel reports a size of 0 for its status files: read by pieces.
    platform::File f = platform::File::open("/proc/self/status", platform::OpenMode::Read);
    std::string s(8192, '\0');
    s.resize(f.readAt(0, s.data(), s.size()));
    const auto p = s.find(key);
    return p == std::string::npos ? -1 : std::stol(s.substr(p + std::string(key).size()));
  } catch (...) {
    return -1;
  }
}

// Starts a new peak-memory measurement at the current resident size, so the
// peak of building the installation does not hide the load's.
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
  return {field("ANO_EJE", 'C', 4), field("SEC_EJEC", 'C', 6), field("CODIGO", 'C', 8), field("NOMBRE", 'C', 40),
          field("MONTO", 'N', 14, 2), field("ESTADO", 'C', 1)};
}

std::string code(std::size_t i) {
  std::string c = std::to_string(i);
  return std::string(8 - c.size(), '0') + c;
}

void buildInstallation(const std::string& root, std::size_t n) {
  for (const char* d : {"DATA", "XML/Receive", "Correo"}) std::filesystem::create_directories(root + "/" + d);
  auto db = xbase::Database::create(root + "/DATA/kova.dbc");
  db->addTable("Control_Transmision",
                {field("ANO_EJE", 'C', 4), field("SEC_EJEC", 'C', 6), field("ARCHIVO", 'C', 40),
                 field("MODULO", 'C', 2), field("SUBMODULO", 'C', 3), field("ESTADO_ENVIO", 'C', 1),
                 field("ARC_ENVIO", 'C', 44)});
  db->addTag("Control_Transmision", {"pk", "ano_eje+sec_ejec+archivo", "", false, true, false});
  db->setPrimaryKey("Control_Transmision", "pk");
  db->addTag("Control_Transmision", {"archivo", "archivo", "", false, false, false});
  db->addTable("Maestro", fields());
  {
    xbase::Member m = db->openTable("Maestro", true);
    xbase::Table& t = *m.table;
    for (std::size_t i = 0; i < n; ++i) {
      auto rec = t.blankRecord();
      t.setValue(rec, 0, xbase::Value::string("2008"));
      t.setValue(rec, 1, xbase::Value::string("000123"));
      t.setValue(rec, 2, xbase::Value::string(code(i * 2)));
      t.setValue(rec, 3, xbase::Value::string("Fila " + std::to_string(i)));
      t.setValue(rec, 4, xbase::Value::number(static_cast<std::int64_t>(i), 2));
      t.setValue(rec, 5, xbase::Value::string("A"));
      t.appendRecord(rec);
    }
  }
  // Tags built from the data at once, as a bulk build.
  db->addTag("Maestro", {"maestro", "ano_eje+sec_ejec+codigo", "", false, true, false});
  db->setPrimaryKey("Maestro", "maestro");
  db->addTag("Maestro", {"nombre", "nombre", "", false, false, false});
  db->addTag("Maestro", {"estado", "estado+codigo", "", false, false, false});
}

// Rows 0..n-1 of the file: even codes already in the table (updates), odd ones new.
std::string masterFile(const std::string& name, std::size_t n) {
  std::string out = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n<NewDataSet>\n";
  out += "   <c_control_transmision ano_eje=\"2008\" sec_ejec=\"000123\" archivo=\"T1\" modulo=\"TM\" submodulo=\"\" "
         "tipo_unidad=\"M\" estado_envio=\"0\" arc_envio=\"" + name + "\" />\n";
  for (std::size_t i = 0; i < n; ++i)
    out += "   <c_maestro ano_eje=\"2008\" sec_ejec=\"000123\" codigo=\"" + code(i) + "\" nombre=\"Nombre &amp; " +
           std::to_string(i) + "\" monto=\"" + std::to_string(i) + ".25\" estado=\"A\" archivo=\"T1\" />\n";
  return out + "</NewDataSet>\n";
}

double floorRun(const std::string& path, const std::string& scratch) {
  const auto t0 = Clock::now();
  platform::XmlDocument doc;
  doc.load(path);
  auto t = xbase::Table::create(scratch, fields());
  for (const platform::XmlNode& r : doc.root().childElements("c_maestro")) {
    auto rec = t->blankRecord();
    for (const auto& a : r.attributes()) {
      const int f = t->fieldIndex(a.name);
      if (f < 0) continue;
      const auto& d = t->field(f);
      t->setValue(rec, f, exchange::readValue(a.value, {d.type, d.width, d.decimals}));
    }
    t->appendRecord(rec);
  }
  t->close();
  return seconds(t0, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::stoul(argv[1]) : 200000;
  const std::string root = platform::makeTempDir("kova-bench-load-");
  buildInstallation(root, n);
  const std::string name = "FTDMA0001230120080101000000000001100000M.XML";
  const std::string path = root + "/XML/Receive/" + name;
  {
    const std::string bytes = masterFile(name, n);
    platform::writeWholeFileAtomic(path, bytes.data(), bytes.size());
  }
  const double fileMb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  resetPeak();
  const long before = statusKb("VmRSS:");

  ui::ScriptedUi ui;
  Session s(platform::WorkingFolder(root), ui, [] { return DateTime{2008, 1, 1, 0, 0, 0}; });
  XbaseEngine engine;
  s.setEngine(&engine);
  s.setTransactions(&engine);
  varmain(s);
  s.globals.gcrutacli = root + "/";
  s.globals.gcsec_ejec = std::string("000123");
  s.globals.gctipo_unidad = std::string("M");
  const auto t0 = Clock::now();
  procesarxml(s);
  const double load = seconds(t0, Clock::now());
  const long peak = statusKb("VmHWM:");
  const bool done = std::filesystem::exists(root + "/XML/Receive/" + name.substr(0, 40) + ".XMQ");

  // The reader alone: the same file into the work cursors, nothing applied.
  double reader = 0;
  {
    inicia(s, "01");
    arma_arreglo(s, "DM");
    abre_tablas(s, "oCollectionMaster");
    UseRequest use;
    use.table = use.alias = "Control_Transmision";
    use.exclusive = false;
    engine.use(use);
    const auto r0 = Clock::now();
    dom_loadxml(s, "02", root + "/XML/Receive/" + name.substr(0, 40) + ".XMQ", "oCollectionMaster", false);
    reader = seconds(r0, Clock::now());
    engine.closeAll();
    destruye(s, "01");
  }
  const double floor = floorRun(root + "/XML/Receive/" + name.substr(0, 40) + (done ? ".XMQ" : ".XML"),
                                root + "/floor.dbf");
  std::printf("records: %zu (%zu updates, %zu inserts) into a table of %zu rows, file %.1f MB\n", n, (n + 1) / 2,
              n / 2, n, fileMb);
  std::printf("load (procesarxml): %.3f s  %s\n", load, done ? "file became .XMQ" : "FILE NOT PROCESSED");
  std::printf("  of which reading into the work cursors: %.3f s\n", reader);
  std::printf("floor (parse + append, no index): %.3f s\n", floor);
  std::printf("peak memory: %.1f MB before the load, %.1f MB after\n", before / 1024.0, peak / 1024.0);
  bench::goalLine("master-data load against parse + append", load / floor, "x", 4);
  bench::goalLine("master-data load's peak memory", (peak - before) / 1024.0 / fileMb, "x the file", 3);
  // A second argument keeps the loaded tables there, to compare runs byte for byte.
  if (argc > 2) std::filesystem::copy(root + "/DATA", argv[2], std::filesystem::copy_options::recursive);
  std::filesystem::remove_all(root);
  return done ? 0 : 1;
}
