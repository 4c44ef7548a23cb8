/*
 * Checks the upkeep of the mailbox folders: filing packages and messages, purging registrations,
 * moving files by rule, unpacking archives and checking free space. The tests lay out files in a
 * temporary installation, run a service and compare whole folder trees, so a file that is lost,
 * left behind or misplaced shows up as well as one that arrives. Where a service reports to the
 * user, the scripted interface supplies queued answers and keeps the boxes and status texts for
 * inspection. The last test runs the same work through the command-line programs on a demo
 * installation, where the order of the commands matters because one leaves files for the next.
 */
#include "kova/services/mailbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "kova/exchange/exchange_context.h"
#include "kova/services/tests/intake_fixture.h"
#include "kova/services/tests/pg_cluster.h"
#include "platform/pg/pg.h"
#include "platform/process.h"
#include "kova/runtime/file_routines.h"
#include "kova/runtime/kova_error.h"
#include "platform/file.h"
#include "platform/text.h"
#include "platform/zip.h"
#include "xbase/table.h"

namespace kova::testing {
namespace {

namespace text = platform::text;
using xbase::makeField;
using xbase::Value;

// Package-style names: unit at 3-8, period at 9-14, kind mark at 29-30.
std::string packageName(const std::string& unit, const std::string& period, const std::string& mark,
                        const std::string& rest) {
  // The parts add up to 2 + 6 + 6 + 14 + 2 = 30 characters before rest. Unit and period must have
  // six characters each, or the kind mark moves away from position 29.
  return "FT" + unit + period + std::string(14, '0') + mark + rest;
}
// The backup folder follows from the name: extension, mark and period, then the unit. This one
// belongs in Backup_dup_pa_200812/KV000123, and the next in Backup_du1_ef_200901/KV000456.
const std::string kDup = packageName("000123", "200812", "PA", "01.DUP");
const std::string kDu1 = packageName("000456", "200901", "EF", "01.DU1");
const std::string kDsp = packageName("000123", "200812", "EF", "02.DSP");

// An installation with the package control tables and a message folder, plus helpers that write
// files and read back folder trees.
struct Mailbox : LoadFixture {
  void SetUp() override {
    LoadFixture::SetUp();
    // The container built by LoadFixture lacks the control tables, so its three files are removed
    // before the installation is built again with the full list.
    fs::remove(dir.path / "DATA" / "kova.dbc");
    fs::remove(dir.path / "DATA" / "kova.dct");
    fs::remove(dir.path / "DATA" / "kova.dcx");
    auto all = standardTables();
    all.insert(all.end(), intakeTables().begin(), intakeTables().end());
    all.push_back({"control_archivo_items", {fld("archivo", 'C', 40), fld("c_archivo", 'C', 2)}, {}});
    buildInstallation(dir.path, all);
    // Written with backslashes, as the program keeps its paths; on disk the tests find the same
    // folder as Sat/Msg.
    s.globals.gcpathmsg = std::string("Sat\\Msg\\");
  }
  fs::path at(const std::string& rel) const { return dir.path / rel; }
  void put(const std::string& rel, const std::string& content) const {
    fs::create_directories(at(rel).parent_path());
    write(at(rel).string(), content);
  }
  std::string get(const std::string& rel) const { return fs::exists(at(rel)) ? readText(at(rel)) : "<none>"; }
  // Every file below a folder, relative to it.
  std::set<std::string> tree(const std::string& rel) const {
    // Holds files only, with forward slashes on every platform, so an empty folder does not show
    // in the comparison. A folder that does not exist gives an empty set, because iterating over
    // it would throw.
    std::set<std::string> out;
    if (!fs::exists(at(rel))) return out;
    for (const auto& e : fs::recursive_directory_iterator(at(rel)))
      if (e.is_regular_file()) out.insert(fs::relative(e.path(), at(rel)).generic_string());
    return out;
  }
  // The table is opened directly here, so the state field goes by its ten-character name
  // estado_env; rows() later reads it as estado_envio.
  void registration(xbase::Table& t, const std::string& archivo, const std::string& state) {
    t.appendBlank();
    t.setValue("ano_eje", Value::string("2008"));
    t.setValue("archivo", Value::string(archivo));
    t.setValue("estado_env", Value::string(state));
  }
};

TEST_F(Mailbox, OrganizaSedeFilesEachKindByUnitAndPeriod) {
  const std::string dupBackup = "Receive/Backup_dup_pa_200812/KV000123/";
  const std::string du1Backup = "Receive/Backup_du1_ef_200901/KV000456/";
  put("Receive/" + kDup, "new dup");
  // The same name waits in Receive and already lies in the backup. For this kind the new copy must
  // go to Duplicados, while for DU1 below it takes the place of the old one.
  put(dupBackup + kDup, "first dup");  // keep-first: the filed copy stays
  put("Receive/" + kDu1, "new du1");
  put(du1Backup + kDu1, "old du1");    // replaced
  put("Receive/" + text::lowerAscii(packageName("000123", "200812", "EF", "03.CDX")), "cdx");  // lower case: filed under its upper-case name
  put("Send/" + kDsp, "dsp");
  // The same name exists in Send and in Receive; each copy must be filed below its own folder.
  put("Receive/" + kDsp, "received dsp");
  put("Receive/" + packageName("000123", "200812", "EF", "04.TXT"), "not a filed kind");
  put("Sat/Msg/A.MW2", "a");
  put("Sat/Msg/B.IW2", "b");
  // Fits both message kinds and must end up in MW2, although its last extension is IW2.
  put("Sat/Msg/C.MW2.IW2", "both");
  put("Sat/Msg/D.TXT", "stays");
  services::organiza_sede(s, "2");

  EXPECT_EQ(tree("Receive"), (std::set<std::string>{
                                 "Backup_cdx_ef_200812/KV000123/" + packageName("000123", "200812", "EF", "03.CDX"),
                                 "Backup_dsp_ef_200812/KV000123/" + kDsp,
                                 "Backup_du1_ef_200901/KV000456/" + kDu1,
                                 "Backup_dup_pa_200812/KV000123/" + kDup,
                                 "Duplicados/" + kDup,
                                 packageName("000123", "200812", "EF", "04.TXT"),
                             }));
  EXPECT_EQ(get(dupBackup + kDup), "first dup");
  EXPECT_EQ(get("Receive/Duplicados/" + kDup), "new dup");
  EXPECT_EQ(get(du1Backup + kDu1), "new du1");
  EXPECT_EQ(tree("Send"), (std::set<std::string>{"Backup_dsp_ef_200812/KV000123/" + kDsp}));
  EXPECT_EQ(tree("Sat/Msg"), (std::set<std::string>{"D.TXT", "MW2/A.MW2", "IW2/B.IW2", "MW2/C.MW2.IW2"}));
  const auto statuses = boxes.statusTexts();
  EXPECT_EQ(statuses.front(), "Mantenimiento de archivos en proceso...");
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Ya existe el archivo : " + s.globals.gcrutacli.get() + "Receive\\" + kDup), statuses.end());
  // Mode "2" leaves out the closing message; the run with "0" further down must end with it.
  EXPECT_EQ(std::find(statuses.begin(), statuses.end(), "Mantenimiento de archivos terminado..."), statuses.end());

  // A file where a backup folder would go: that one file stays, with the
  // failure shown, and the rest is filed.
  const std::string blocked = packageName("000789", "200812", "EF", "01.DU1");
  // A plain file now has the name of the folder needed for DU1 files of 200812, so that folder
  // cannot be created. The DUP file of the same unit and period needs another folder and must
  // still be filed.
  put("Receive/Backup_du1_ef_200812", "a file, not a folder");
  put("Receive/" + blocked, "blocked");
  put("Receive/" + packageName("000789", "200812", "EF", "02.DUP"), "goes");
  services::organiza_sede(s, "2");
  EXPECT_EQ(get("Receive/" + blocked), "blocked");
  EXPECT_FALSE(fs::exists(at("Receive/" + packageName("000789", "200812", "EF", "02.DUP"))));
  bool shown = false;
  // Status texts pile up over both runs, so all are searched for one that starts with the error
  // wording and names the blocked file.
  for (const auto& t : boxes.statusTexts())
    shown |= t.rfind("Error al grabar el archivo : ", 0) == 0 && t.find(blocked) != std::string::npos;
  EXPECT_TRUE(shown);
  // Clears the obstacle and the file it held back, so the last run has nothing left to file.
  fs::remove(at("Receive/Backup_du1_ef_200812"));
  fs::remove(at("Receive/" + blocked));

  // A second run with "0" finds nothing new and ends with the closing message.
  services::organiza_sede(s, "0");
  EXPECT_EQ(boxes.statusTexts().back(), "Mantenimiento de archivos terminado...");
  EXPECT_EQ(get(dupBackup + kDup), "first dup");
}

TEST_F(Mailbox, OrganizaSedePurgesProcessedRegistrationsThatAreNotLocked) {
  {
    auto db = xbase::Database::open((dir.path / "DATA" / "kova.dbc").string());
    // Four registrations, in record order: the states "T" and "1" count as processed, "0" does
    // not. So SENT and LOADED can be purged, PENDING must stay, and HELD stays only because of the
    // lock taken below.
    xbase::Member reg = db->openTable("control_archivo", true);
    registration(*reg.table, "SENT", "T");
    registration(*reg.table, "LOADED", "1");
    registration(*reg.table, "PENDING", "0");
    registration(*reg.table, "HELD", "1");
    xbase::Member items = db->openTable("control_archivo_items", true);
    // LOADED has two item rows, which must both follow their registration.
    for (const char* a : {"LOADED", "LOADED", "PENDING", "HELD"}) {
      items.table->appendBlank();
      items.table->setValue("archivo", Value::string(a));
    }
  }
  // Another station holds the fourth registration.
  XbaseEngine other;
  // A second engine plays the other station. Database and table are opened shared, since both
  // stations must have them open at once.
  other.openDatabase((dir.path / "DATA" / "kova.dbc").string(), false);
  UseRequest use;
  use.table = "control_archivo";
  use.alias = "control_archivo";
  use.exclusive = false;
  other.use(use);
  // Record 4 is HELD, the last one appended above.
  other.area("control_archivo")->locks->lockRecord(4);

  services::organiza_sede(s, "2");
  // The final true brings in deleted records too, marked with a leading '*'.
  const auto reg = rows("control_archivo", {"archivo", "estado_envio"}, true);
  ASSERT_EQ(reg.size(), 4u);
  for (int i : {0, 1}) {
    EXPECT_EQ(reg[i][0], '*') << reg[i];
    EXPECT_EQ(reg[i].find("SENT"), std::string::npos);
    EXPECT_EQ(reg[i].find("LOADED"), std::string::npos);
    // One mark, a key that fills all 40 characters of the field, then the separator and the
    // one-letter state: 43 characters.
    EXPECT_EQ(reg[i].size(), 1 + 40 + 2u) << reg[i];  // four throwaway keys
  }
  // Each purged registration gets a key of its own, so no two of them collide.
  EXPECT_NE(reg[0].substr(1, 40), reg[1].substr(1, 40));
  EXPECT_EQ(reg[2], "PENDING|0");
  EXPECT_EQ(reg[3], "HELD|1");
  const auto items = rows("control_archivo_items", {"archivo"}, true);
  // Both item rows carry the new key of record 2, the former LOADED, so items and registration
  // still belong together after the purge.
  EXPECT_EQ(items[0], "*" + reg[1].substr(1, 40));
  EXPECT_EQ(items[1], "*" + reg[1].substr(1, 40));
  EXPECT_EQ(items[2], "PENDING");
  EXPECT_EQ(items[3], "HELD");
  // Our locks are released: the other station can take the purged rows.
  EXPECT_NO_THROW(other.area("control_archivo")->locks->lockRecord(2));
}

TEST(Remover, TidiesWhiteSpace) {
  // Runs of blanks, tabs and carriage returns shrink to one space, and both ends are trimmed. A
  // zero byte disappears without leaving a space, so x\0y becomes xy; that text needs its length
  // of 7 spelled out, because a plain literal would end at the zero byte.
  const struct {
    std::string in, out;
  } cases[] = {
      {"\r\tA  B", "A B"},
      {std::string("  x\0y  ", 7), "xy"},
      {"\n\tline\none\t\n", "line\none"},  // LF inside stays
      {"a     b", "a b"},
      {"a\r\rb", "a b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(services::remover(c.in), c.out) << c.in;
}

TEST_F(Mailbox, PathRulesMoveFilesAndRefuseFoldersOutsideTheInstallation) {
  {
    auto t = xbase::Table::create((dir.path / "SYS" / "sys_path.ovr").string(),
                                  {makeField("ruta_old", 'C', 60), makeField("ruta_new", 'C', 60),
                                   makeField("name_file", 'C', 20)});
    // Adds one record per rule; the results come back in the same order, so r[0] to r[3] below
    // match the four calls.
    const auto rule = [&](const std::string& from, const std::string& to, const std::string& pattern) {
      t->appendBlank();
      t->setValue("ruta_old", Value::string(from));
      t->setValue("ruta_new", Value::string(to));
      t->setValue("name_file", Value::string(pattern));
    };
    rule("  Inbox\\", "Reports\\New\\ ", "*.frx");  // destination created
    rule("Inbox\\", "..\\outside\\", "*.txt");
    // The missing backslash at the end must not hide that source and destination are one folder.
    rule("Inbox", "Inbox\\", "*.txt");               // the same folder: would erase what it moves
    rule("Inbox\\", "Reports\\", "keep.*");          // replaces the file already there
  }
  put("Inbox/a.frx", "a");
  // The pattern *.frx must also take this upper-case name, and the file keeps its spelling when
  // moved.
  put("Inbox/b.FRX", "b");
  put("Inbox/c.txt", "c");
  put("Inbox/keep.dat", "new");
  put("Reports/keep.dat", "old");
  // One answer for each of the two refused rules.
  boxes.answer(platform::BoxResult::Ok).answer(platform::BoxResult::Ok);
  const auto r = services::lee_sys_path(s, "SYS\\");

  EXPECT_EQ(tree("Reports"), (std::set<std::string>{"New/a.frx", "New/b.FRX", "keep.dat"}));
  EXPECT_EQ(get("Reports/keep.dat"), "new");
  // Both *.txt rules are refused, so c.txt stays where it was.
  EXPECT_EQ(tree("Inbox"), (std::set<std::string>{"c.txt"}));
  EXPECT_FALSE(fs::exists(dir.path.parent_path() / "outside"));
  // Refused rules have an entry too, with the reason in refused; the run goes on to the rules
  // after them.
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].moved, (std::vector<std::string>{"a.frx", "b.FRX"}));
  EXPECT_NE(r[1].refused.find("fuera de la instalación"), std::string::npos);
  EXPECT_NE(r[2].refused.find("la misma"), std::string::npos);
  EXPECT_TRUE(r[3].refused.empty());
  ASSERT_EQ(boxes.boxes().size(), 2u);
  EXPECT_NE(boxes.boxes()[0].text.find("sys_path.ovr"), std::string::npos);
  // Each refusal counts as a failure the session went on from.
  EXPECT_EQ(s.failuresGoneOn(), 2);
}

// A zip archive of the given entries; names with "../" are written as
// "xx/" and patched afterwards, since the archive writer refuses them.
void makeZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  // The contents are first written as files in a scratch folder beside the archive. They are
  // numbered there, so entry names never serve as paths and equal base names cannot clash.
  const fs::path scratch = path.string() + ".d";
  std::vector<platform::ZipInput> in;
  int i = 0;
  for (const auto& [name, content] : entries) {
    const fs::path f = scratch / std::to_string(i++);
    fs::create_directories(scratch);
    platform::writeWholeFileAtomic(f.string(), content.data(), content.size());
    std::string stored = name;
    for (std::size_t p; (p = stored.find("../")) != std::string::npos;) stored.replace(p, 3, "xx/");
    in.push_back({f.string(), stored});
  }
  platform::createZip(path.string(), in);
  fs::remove_all(scratch);
  auto bytes = platform::readWholeFile(path.string());
  std::string b(bytes.begin(), bytes.end());
  // Patches the whole archive, since a zip file stores each name twice, in the local header and in
  // the central directory. The checksum covers the content and not the name, so it still holds. No
  // entry may contain "xx/" for another reason, as that would be changed too.
  for (std::size_t p; (p = b.find("xx/")) != std::string::npos;) b.replace(p, 3, "../");
  platform::writeWholeFileAtomic(path.string(), b.data(), b.size());
}

TEST_F(Mailbox, ExtraeZipUnpacksFlatByKindAndRefusesAnArchiveLeavingItsFolder) {
  inicia(s, "01");
  inicia(s, "02");
  const fs::path rec = dir.path / "XML" / "Receive";
  // Four archives, told apart by name: the mark EF unpacks into Receive, PA into the folder given
  // in the call, and a name starting with PS is left alone. The fourth differs from the first in
  // its number and holds the bad entry.
  const std::string plain = packageName("000123", "200812", "EF", "01.ZIP");
  const std::string attach = packageName("000123", "200812", "PA", "01.zip");
  const std::string evil = packageName("000123", "200812", "EF", "02.ZIP");
  const std::string ps = "PS" + plain.substr(2);
  makeZip(rec / plain, {{"unit/a.xml", "a"}, {"b.xml", "b"}});
  // An older archive already has the name that the unpacked one will be given; it must be
  // replaced.
  put("XML/Receive/" + plain.substr(0, plain.size() - 3) + "ZIQ", "an older one");
  makeZip(rec / attach, {{"docs/anexo.pdf", "pdf"}});
  makeZip(rec / ps, {{"ps.xml", "ps"}});
  // The harmless entry comes first, so an unpacker that checked names only as it reached them
  // would already have written ok.xml.
  makeZip(rec / evil, {{"ok.xml", "ok"}, {"../../evil.txt", "evil"}});
  boxes.answer(platform::BoxResult::Ok);
  const auto unpacked = services::extrae_zip(s, "Adjuntos\\");

  EXPECT_EQ(unpacked, (std::vector<std::string>{plain, attach}));
  // The entry was stored as unit/a.xml: its folder is dropped and only the file name kept.
  EXPECT_EQ(get("XML/Receive/a.xml"), "a");
  EXPECT_EQ(get("XML/Receive/b.xml"), "b");
  EXPECT_EQ(get("Adjuntos/anexo.pdf"), "pdf");
  // An unpacked archive is renamed to the extension ZIQ, whether it ended in ZIP or zip.
  const auto ziq = [](const std::string& n) { return n.substr(0, n.size() - 3) + "ZIQ"; };
  EXPECT_NE(get("XML/Receive/" + ziq(plain)), "an older one");
  EXPECT_FALSE(fs::exists(rec / plain));
  EXPECT_TRUE(fs::exists(rec / ziq(attach)));
  EXPECT_TRUE(fs::exists(rec / ps));
  EXPECT_FALSE(fs::exists(rec / "ps.xml"));
  // Refused whole: nothing of it written, the archive keeps its name.
  EXPECT_TRUE(fs::exists(rec / evil));
  EXPECT_FALSE(fs::exists(rec / "ok.xml"));
  // From XML/Receive, "../../" leads to the installation folder; the folder above it is checked as
  // well.
  EXPECT_FALSE(fs::exists(dir.path / "evil.txt"));
  EXPECT_FALSE(fs::exists(dir.path.parent_path() / "evil.txt"));
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_NE(boxes.boxes()[0].text.find("evil.txt"), std::string::npos) << boxes.boxes()[0].text;
}

TEST_F(Mailbox, DatedFilingByLastChange) {
  // Sets a file's last change to the given day. Noon is used so that an hour's shift for summer
  // time cannot move the date.
  const auto stamp = [&](const std::string& rel, int y, int m, int d) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = 12;
    const auto t = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    // File times may count from another epoch than the system clock, so the distance from now is
    // computed on one clock and added to now on the other.
    const auto offset = t - std::chrono::system_clock::now();
    fs::last_write_time(at(rel), fs::file_time_type::clock::now() +
                                     std::chrono::duration_cast<fs::file_time_type::duration>(offset));
  };
  put("XML/Send/T1.XMQ", "1");
  put("XML/Send/T2.err", "2");
  put("XML/Send/T3.XML", "stays");
  put("XML/Receive/R1.XMQ", "r");
  // Lies exactly where T1.XMQ will be filed, and must be replaced by it.
  put("XML/Send/200803/07/XMQ/T1.XMQ", "older");
  stamp("XML/Send/T1.XMQ", 2008, 3, 7);
  stamp("XML/Send/T2.err", 2008, 12, 31);
  stamp("XML/Receive/R1.XMQ", 2009, 1, 2);
  // The "XML" run files both folders named by these two globals.
  s.globals.gcruta_origen_xml = std::string("XML\\Send\\");
  s.globals.gcruta_destino_xml = std::string("XML\\Receive\\");
  services::organiza_ue(s, "XML");
  // The path is year and month, day, then the extension in upper case: T2.err, changed on 31
  // December 2008, goes to 200812/31/ERR. T3.XML has another extension and stays.
  EXPECT_EQ(tree("XML/Send"), (std::set<std::string>{"200803/07/XMQ/T1.XMQ", "200812/31/ERR/T2.err", "T3.XML"}));
  EXPECT_EQ(get("XML/Send/200803/07/XMQ/T1.XMQ"), "1");
  EXPECT_EQ(tree("XML/Receive"), (std::set<std::string>{"200901/02/XMQ/R1.XMQ"}));

  put("Sat/Msg/M.MW2", "m");
  stamp("Sat/Msg/M.MW2", 2008, 6, 1);
  services::organiza_ue(s, "MAILBOX");
  // An unknown kind changes nothing; the tree below shows the result of "MAILBOX" alone.
  services::organiza_ue(s, "OTHER");
  EXPECT_EQ(tree("Sat/Msg"), (std::set<std::string>{"200806/01/MW2/M.MW2"}));
  // No extension: every file, straight into the day's folder; a missing folder: nothing.
  put("Loose/x.bin", "x");
  stamp("Loose/x.bin", 2008, 2, 29);
  services::organiza_archivo(s, "Loose\\", "");
  EXPECT_EQ(tree("Loose"), (std::set<std::string>{"200802/29/x.bin"}));
  EXPECT_NO_THROW(services::organiza_archivo(s, "Missing\\", "XMQ"));
  EXPECT_FALSE(fs::exists(at("Missing")));
}

TEST_F(Mailbox, FreeSpaceCheckTriggersTheScreensExit) {
  int exits = 0;
  const auto salir = [&] { ++exits; };
  // The limit itself is enough: no box, no exit. One less shows the box and calls salir once.
  services::chk_espacio(s, kMinimumFreeSpace, salir);
  EXPECT_EQ(exits, 0);
  boxes.answer(platform::BoxResult::Ok);
  services::chk_espacio(s, kMinimumFreeSpace - 1, salir);
  EXPECT_EQ(exits, 1);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "Espacio Insuficiente");
  EXPECT_EQ(boxes.boxes()[0].title, "Sistema no se puede ejecutar...");
  EXPECT_EQ(boxes.boxes()[0].icon, platform::BoxIcon::Question);
  // With too little space and no exit to call, a KovaError is expected.
  EXPECT_THROW(services::chk_espacio(s, 0, {}), KovaError);
  EXPECT_TRUE(services::install_xml(s));
}

}  // namespace
}  // namespace kova::testing

namespace kova::testing {
namespace {

// The demo installation through the kova command: its complete package goes
// into a private cluster row for row, and its mailbox is filed.
TEST(DemoMailbox, TheDemosPackageLoadsAndItsMailboxIsFiled) {
  PgCluster pg;
  if (!pg.up()) GTEST_SKIP() << pg.why();
  TempFolder dir;
  const std::string bin = KOVA_BINARY_DIR;
  // A program that has not ended after 120 seconds counts as -1, so it fails the comparison with
  // any expected exit code.
  const auto wait = [](platform::Process p) { return p.waitFor(std::chrono::seconds(120)).value_or(-1); };
  ASSERT_EQ(wait(platform::Process::start(bin + "/apps/kovapack", {"make-demo", dir.str()})), 0);
  const fs::path inst = dir.path / "KOVA";
  const auto kova = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--folder", inst.string(), "--yes", "--on-error", "ok"});
    return wait(platform::Process::start(bin + "/apps/kova", args));
  };
  EXPECT_EQ(kova({"lee_due_dpe"}), 0);
  EXPECT_EQ(kova({"central-load", "--db", pg.conninfo()}), 0);
  platform::PgConnection db(pg.conninfo());
  // The thirty characters shared by the files of the complete package; adding 04 or 11 and .DUE
  // gives the data file.
  const std::string complete = "EF000123200812" + std::string(14, '0') + "01";
  for (const auto& [table, code] : {std::pair{"zeb_ejecucion_presupuesto", "04"}, {"zeb_control_contable", "11"}}) {
    xbase::OpenOptions ro;
    ro.readOnly = true;
    ro.exclusive = false;
    const std::string data = complete + code + ".DUE";
    // The expected number comes from the data file itself. The query counts the whole table, so
    // rows from any other package would break the equality too.
    const auto records = xbase::Table::open((inst / "Xml" / "Receive" / data).string(), ro)->recordCount();
    const auto n = db.exec(std::string("SELECT count(*) FROM ") + table);
    EXPECT_EQ(std::stoull(*n.rows.at(0).at(0)), records) << table;
  }
  // The unit whose package lacks a data file has nothing in the database.
  EXPECT_TRUE(db.exec("SELECT 1 FROM zeb_ejecucion_presupuesto WHERE archivo LIKE 'EF000456%'").rows.empty());

  // Must run before organiza_sede: unpacking renames archives to ZIQ, and the filing then moves
  // them into the backup folders, as the check for PA01.ZIQ below shows.
  EXPECT_EQ(kova({"extrae_zip", "gctipo_transmision=1"}), 3);  // one archive refused: a name leaving its folder
  EXPECT_EQ(kova({"organiza_sede", "2", "gcpathmsg=Sat\\Msg\\"}), 0);
  std::set<std::string> left;
  // Looks at the top level only, because filed packages now lie in folders below it. What stays
  // are the archives that were not unpacked and the two unpacked XML files.
  for (const auto& e : fs::directory_iterator(inst / "Receive"))
    if (e.is_regular_file()) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"FT00045620081200000000000000EF01.ZIP", "PS00012320081200000000000000EF01.ZIP",
                                         "balance.xml", "ejecucion.xml"}));
  EXPECT_TRUE(fs::exists(inst / "Receive" / "Duplicados" / "FT00012320081200000000000000EF01.DUP"));
  EXPECT_TRUE(fs::exists(inst / "Receive" / "Backup_ziq_pa_200812" / "KV000123" / "FT00012320081200000000000000PA01.ZIQ"));
  EXPECT_TRUE(fs::exists(inst / "Send" / "Backup_dsp_ef_200812" / "KV000123" / "FT00012320081200000000000000EF01.DSP"));
  EXPECT_TRUE(fs::exists(inst / "Sat" / "Msg" / "MW2" / "MENSAJE0001.MW2"));
  // Every registration is processed now (the loaded one too): all purged.
  xbase::OpenOptions ro;
  ro.readOnly = true;
  ro.exclusive = false;
  auto reg = xbase::Table::open((inst / "DATA" / "control_archivo.dbf").string(), ro);
  std::size_t live = 0;
  // Returning true keeps the scan going to the last record. The purge only marks records as
  // deleted, so the table still counts three while none is live.
  reg->scan([&](std::uint32_t, const xbase::RecordBuffer& r) {
    live += r.deleted() ? 0 : 1;
    return true;
  });
  EXPECT_EQ(reg->recordCount(), 3u);
  EXPECT_EQ(live, 0u);
}

}  // namespace
}  // namespace kova::testing
