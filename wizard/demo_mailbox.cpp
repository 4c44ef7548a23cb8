#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/zip.h"
#include "wizard/demo_build.h"
#include "wizard/demo_parts.h"
#include "xbase/table.h"

namespace kova::wizard {
using namespace demo_build;
namespace x = kova::xbase;

namespace {

const std::string kRegistration =
    "ano_eje C(4), sec_ejec C(6), archivo C(40), arc_envio C(40), tipo_ue C(2), sec_area C(4), fecha D, "
    "hora C(8), estado_envio C(1)";

// A package file name: family and unit, period, a running part, the mark
// at positions 29-30, the data-file code at 31-32 and the kind.
std::string packageName(const std::string& family, const std::string& unit, const std::string& period,
                        const std::string& mark, const std::string& code, const std::string& kind) {
  return family + unit + period + std::string(14, '0') + mark + code + "." + kind;
}

void freeTable(const std::string& path, const std::vector<x::FieldDef>& fields,
               const std::vector<std::vector<std::pair<std::string, x::Value>>>& rows) {
  platform::makeFolders(platform::winpath::parent(path));
  auto t = x::Table::create(path, fields);
  for (const auto& row : rows) {
    t->appendBlank();
    for (const auto& [field, value] : row) t->setValue(field, value);
  }
  t->close();
}

// A financial-statement package in the receive folder: its control file
// lists budget execution (04) and control accounting (11); `withControl`
// false leaves the second data file out, so the package is incomplete.
void financialPackage(const std::string& receive, const std::string& unit, bool withControl) {
  const auto name = [&](const std::string& code) { return packageName("EF", unit, "200812", "01", code, "DUE"); };
  const auto s = [](const char* v) { return x::Value::string(v); };
  freeTable(at(receive, name("00")), {x::makeField("c_archivo", 'C', 2)}, {{{"c_archivo", s("04")}}, {{"c_archivo", s("11")}}});
  const std::vector<x::FieldDef> budget = {
      x::makeField("ano_eje", 'C', 4),      x::makeField("sec_ejec", 'C', 6),     x::makeField("mes_eje", 'C', 2),
      x::makeField("origen", 'C', 2),       x::makeField("fuente_fin", 'C', 2),   x::makeField("ciclo", 'C', 1),
      x::makeField("clasificad", 'C', 20),  x::makeField("tipo_ue", 'C', 2),      x::makeField("monto", 'N', 15, 2),
      x::makeField("monto_redo", 'N', 15, 2), x::makeField("monto_dona", 'N', 15, 2),
      x::makeField("monto_tran", 'N', 15, 2)};
  std::vector<std::vector<std::pair<std::string, x::Value>>> rows;
  const char* codes[] = {"2.3.1.5.1", "2.3.2.7.1", "1.3.1.1.1"};
  for (int i = 0; i < 3; ++i)
    rows.push_back({{"ano_eje", s("2008")}, {"sec_ejec", x::Value::string(unit)}, {"mes_eje", s("12")},
                    {"origen", s("01")}, {"fuente_fin", s("00")}, {"ciclo", s(i == 2 ? "I" : "G")},
                    {"clasificad", s(codes[i])}, {"tipo_ue", s("01")}, {"monto", x::Value::number(1250000 + 10001 * i, 2)},
                    {"monto_redo", x::Value::number(1250000 + 10000 * i, 2)}});
  freeTable(at(receive, name("04")), budget, rows);
  if (!withControl) return;
  freeTable(at(receive, name("11")),
            {x::makeField("ano_ctb", 'C', 4), x::makeField("sec_ejec", 'C', 6), x::makeField("mes_ctb", 'C', 2),
             x::makeField("tipo_ue", 'C', 2), x::makeField("gensec_fec", 'D'), x::makeField("envio_fech", 'D'),
             x::makeField("envio_indi", 'C', 1), x::makeField("indicador_", 'C', 1), x::makeField("indicador2", 'C', 1),
             x::makeField("ind_asient", 'C', 1), x::makeField("ind_estado", 'C', 1), x::makeField("ind_anexo_", 'C', 1),
             x::makeField("ind_asien2", 'C', 1), x::makeField("ind_estad2", 'C', 1), x::makeField("ind_concil", 'C', 1)},
            {{{"ano_ctb", s("2008")}, {"sec_ejec", x::Value::string(unit)}, {"mes_ctb", s("12")}, {"tipo_ue", s("01")},
              {"gensec_fec", x::Value::date(x::Date::fromYmd(2009, 1, 15))}, {"envio_indi", s("S")},
              {"ind_asient", s("S")}, {"ind_estado", s("S")}}});
}

// A zip archive of named texts. Names with "../" are stored as "~~/" and
// patched afterwards: the archive writer refuses names that leave their
// folder, and the demo shows how such an archive is refused.
void zipArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::string scratch = platform::makeTempDir("kova-demo-zip");
  std::vector<platform::ZipInput> in;
  bool patch = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string file = scratch + "/" + std::to_string(i);
    platform::writeWholeFileAtomic(file, entries[i].second.data(), entries[i].second.size());
    std::string stored = entries[i].first;
    for (std::size_t p; (p = stored.find("../")) != std::string::npos; patch = true) stored.replace(p, 3, "~~/");
    in.push_back({file, stored});
  }
  platform::makeFolders(platform::winpath::parent(path));
  platform::createZip(path, in);
  platform::removeTree(scratch);
  if (!patch) return;
  auto bytes = platform::readWholeFile(path);
  std::string b(bytes.begin(), bytes.end());
  for (std::size_t p; (p = b.find("~~/")) != std::string::npos;) b.replace(p, 3, "../");
  platform::writeWholeFileAtomic(path, b.data(), b.size());
}

}  // namespace

// The package control tables, with two registrations already processed
// (sent "T", loaded "1") that the mailbox maintenance purges with their items.
void makeDemoMailboxTables(x::Database& db) {
  for (const char* name : {"control_archivo", "pp_control_archivo", "pt_control_archivo"}) {
    db.addTable(name, longFields(kRegistration));
    db.addTag(name, {"archivo", "ano_eje+sec_ejec+archivo"});
  }
  const std::string sent = packageName("EF", "000123", "200811", "01", "00", "DUE");
  const std::string loaded = packageName("EF", "000456", "200811", "01", "00", "DUE");
  fill(db, "control_archivo",
       {{"2008", "000123", sent, sent, "01", "0012", "20081205", "10:15:00", "T"},
        {"2008", "000123", loaded, loaded, "01", "0012", "20081206", "11:20:00", "1"}});
  db.addTable("control_archivo_items", longFields("archivo C(40), c_archivo C(2)"));
  fill(db, "control_archivo_items", {{sent, "04"}, {loaded, "04"}, {loaded, "11"}});
}

// The receive folder holds the packages of two units, one complete and one
// with a data file missing. The mailbox folders Receive and Send and the
// message folder hold files of each filing kind, some with a filed copy
// already there; Receive also holds zip archives, one of them with a name
// that leaves its folder. SYS\sys_path.ovr moves files by path rules.
void makeDemoMailboxFiles(const std::string& inst) {
  financialPackage(at(inst, "Xml\\Receive"), "000123", true);
  financialPackage(at(inst, "Xml\\Receive"), "000456", false);

  const auto name = [](const std::string& unit, const std::string& mark, const std::string& kind) {
    return packageName("FT", unit, "200812", mark, "01", kind);
  };
  put(inst, "Receive\\" + name("000123", "EF", "DUP"), "paquete procesado (segunda llegada)\n");
  put(inst, "Receive\\Backup_dup_ef_200812\\KV000123\\" + name("000123", "EF", "DUP"), "paquete procesado (primera llegada)\n");
  put(inst, "Receive\\" + name("000456", "EF", "DU1"), "paquete recibido (nuevo)\n");
  put(inst, "Receive\\Backup_du1_ef_200812\\KV000456\\" + name("000456", "EF", "DU1"), "paquete recibido (anterior)\n");
  put(inst, "Receive\\" + name("000123", "EF", "CDX"), "índice recibido\n");
  put(inst, "Receive\\" + name("000123", "EF", "DPP"), "paquete de pliego procesado\n");
  put(inst, "Receive\\" + name("000456", "EF", "PAQ"), "paquete\n");
  put(inst, "Send\\" + name("000123", "EF", "DSP"), "paquete enviado\n");
  zipArchive(at(inst, "Receive\\" + name("000123", "EF", "ZIP")),
             {{"000123/ejecucion.xml", "<ejecucion/>\n"}, {"balance.xml", "<balance/>\n"}});
  zipArchive(at(inst, "Receive\\" + name("000123", "PA", "ZIP")), {{"anexos/anexo01.pdf", "%PDF-1.4 demo\n"}});
  zipArchive(at(inst, "Receive\\PS" + name("000123", "EF", "ZIP").substr(2)), {{"ps.xml", "<ps/>\n"}});
  zipArchive(at(inst, "Receive\\" + name("000456", "EF", "ZIP")),
             {{"bueno.xml", "<bueno/>\n"}, {"../../fuera.txt", "never written\n"}});
  put(inst, "Sat\\Msg\\MENSAJE0001.MW2", "mensaje\n");
  put(inst, "Sat\\Msg\\MENSAJE0002.IW2", "aviso\n");
  put(inst, "Sat\\Msg\\LEAME.TXT", "stays\n");
  put(inst, "Correo\\Entrada\\nota_central.frx", "report layout from the central office\n");
  put(inst, "Correo\\Entrada\\leeme.txt", "stays: no rule takes it\n");
  const auto s = [](const char* v) { return x::Value::string(v); };
  freeTable(at(inst, "Sys\\sys_path.ovr"),
            {x::makeField("ruta_old", 'C', 60), x::makeField("ruta_new", 'C', 60), x::makeField("name_file", 'C', 20)},
            {{{"ruta_old", s("Correo\\Entrada\\")}, {"ruta_new", s("Reports\\Recibidos\\")}, {"name_file", s("*.frx")}},
             {{"ruta_old", s("Correo\\Entrada\\")}, {"ruta_new", s("..\\Fuera\\")}, {"name_file", s("*.txt")}}});
}

}  // namespace kova::wizard
