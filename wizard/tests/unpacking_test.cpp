/*
 * Exercises the unpacking steps on a real temporary installation, one by one and through the
 * screen that chains them. The steps build on each other: arbol makes the folder tree and empties
 * the work folders, copia_archivos and descomprime_archivos fill Temp, mueve_x_ue lifts the unit's
 * own folder into Temp, and mueve_archivos places what lies there by rule. Tests that call the
 * steps directly run arbol before the others. The fixture's dir, d and temp name one installation
 * and must change together when a test moves to another folder.
 */
#include <gtest/gtest.h>

#include "platform/zip.h"
#include "support.h"
#include "wizard/operator_messages.h"
#include "wizard/payload_archive.h"
#include "wizard/unpack_screen.h"
#include "wizard/unpacking.h"

namespace kova::wizard::test {
namespace {

// A zip with stored entries of any name, also ones the zip layer would never
// write, to see that extraction refuses them.
std::string rawZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Local headers and data go straight into out, while the matching directory records gather in
  // central and are appended after the last entry, as the zip layout requires.
  std::string out, central;
  auto u16 = [](std::string& s, unsigned v) { s += char(v & 0xFF), s += char((v >> 8) & 0xFF); };
  auto u32 = [&](std::string& s, std::uint32_t v) { u16(s, v & 0xFFFF), u16(s, v >> 16); };
  for (const auto& [name, data] : entries) {
    std::uint32_t crc = platform::crc32(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    // Taken before the header is written, since the directory record must point at the start of
    // the local header.
    std::uint32_t at = static_cast<std::uint32_t>(out.size());
    // Version 2.0, no flags, method 0 (stored), time 0; date 0x21 is 1 January 1980, the earliest
    // a zip can hold, because month and day may not be zero.
    u32(out, 0x04034b50), u16(out, 20), u16(out, 0), u16(out, 0), u16(out, 0), u16(out, 0x21);
    // Stored data has equal compressed and uncompressed sizes, so the same number is written
    // twice.
    u32(out, crc), u32(out, data.size()), u32(out, data.size()), u16(out, name.size()), u16(out, 0);
    out += name + data;
    u32(central, 0x02014b50), u16(central, 20), u16(central, 20), u16(central, 0), u16(central, 0);
    u16(central, 0), u16(central, 0x21), u32(central, crc), u32(central, data.size()), u32(central, data.size());
    u16(central, name.size()), u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0);
    u32(central, 0), u32(central, at);
    central += name;
  }
  // Must be read before central is appended; afterwards out.size() would no longer be the start of
  // the directory.
  std::uint32_t cdAt = static_cast<std::uint32_t>(out.size());
  out += central;
  u32(out, 0x06054b50), u16(out, 0), u16(out, 0), u16(out, entries.size()), u16(out, entries.size());
  u32(out, central.size()), u32(out, cdAt), u16(out, 0);
  return out;
}

// An installation made by the harness, with the session globals set for unit 000123 of type M. The
// helpers build their arguments from dir at each call, so reassigning it redirects wf(), install()
// and place().
struct UnpackTest : ::testing::Test {
  Harness h;
  std::string dir;
  fs::path d, temp;
  UnpackTest() {
    dir = h.install();
    d = dir;
    h.session.globals.gcruta = dir + "\\";
    h.session.globals.gcsec_ejec = "000123";
    h.session.globals.gctipo_ue = "M";
    // Only a path so far: the harness makes no such folder, arbol does.
    temp = d / "Temp";
  }
  platform::WorkingFolder wf() const { return platform::WorkingFolder(dir); }
  std::string install() const { return dir + "\\"; }
  // Runs the placement rules on what is in Temp; returns the status texts.
  std::vector<std::string> place(const std::vector<PlacementRule>& rules, std::vector<std::string>* labels = nullptr) {
    std::vector<std::string> status;
    PlacementEvents ev;
    ev.status = [&](const std::string& s) { status.push_back(s); };
    ev.progress = [&](int, const std::string& l) {
      if (labels) labels->push_back(l);
    };
    // The callbacks hold references to locals of this method, which is fine because ev lives no
    // longer than they do. Unit and type are fixed here, so rules that depend on them are tested
    // for 000123 and M.
    mueve_archivos(wf(), install(), rules, "000123", "M", ev);
    return status;
  }
};

TEST_F(UnpackTest, ArbolMakesTheTreeAndEmptiesOnlyTheWorkFolders) {
  writeFile(d / "temp" / "old.txt", "x");
  writeFile(d / "temp" / "000123" / "kept.xml", "x");
  writeFile(d / "Transfer" / "KOVADATA.EXE", "x");
  writeFile(d / "Xml" / "Receive" / "r.xml", "x");
  writeFile(d / "Xml" / "Receive" / "r.txt", "x");
  writeFile(d / "Reports" / "keep.frx", "x");
  arbol(wf(), install());
  for (const char* f : {"Correo", "Dll", "Reports", "Bitmaps", "Transfer", "XmlSetup", "Xml/Receive"})
    EXPECT_TRUE(fs::is_directory(d / f)) << f;
  EXPECT_FALSE(fs::exists(d / "Temp"));  // the existing "temp" is used, whatever its case
  // old.txt directly in the folder is gone, but the sub-folder 000123 and its content stay.
  EXPECT_EQ(namesIn(d / "temp"), (std::vector<std::string>{"000123/"}));
  EXPECT_TRUE(fs::exists(d / "temp" / "000123" / "kept.xml"));
  EXPECT_TRUE(namesIn(d / "Transfer").empty());
  // Here just the XML is cleared: r.xml goes, r.txt stays.
  EXPECT_EQ(namesIn(d / "Xml" / "Receive"), (std::vector<std::string>{"r.txt"}));
  EXPECT_TRUE(fs::exists(d / "Reports" / "keep.frx"));
}

TEST_F(UnpackTest, PayloadFilesForTheUnitWithUnitFilesWinning) {
  Payload p;
  p.sys_archivos_comunes = {{"all.txt", bytes("common"), "txt", "T"},
                            {"local.txt", bytes("M"), "txt", "M"},
                            {"regional.txt", bytes("R"), "txt", "R"},
                            {"same.xml", bytes("common"), "xml", "T"},
                            {"unzip32.dll", bytes("dll"), "dll", "E"}};
  p.sys_xue = {{"same.xml", bytes("unit"), "", "000123"},
               {"other.xml", bytes("other"), "", "000999"},
               {"every.xml", bytes("every"), "T", "000999"}};
  arbol(wf(), install());
  copia_archivos(wf(), install(), p, "000123", "M");
  // Of the common files, T (everyone) and M (this unit's type) arrive, R and E do not. Of the unit
  // files, same.xml matches by code and every.xml by its T, although its code is 000999; other.xml
  // has neither.
  EXPECT_EQ(namesIn(temp), (std::vector<std::string>{"all.txt", "every.xml", "local.txt", "same.xml"}));
  EXPECT_EQ(readFile(temp / "same.xml"), "unit");
}

TEST_F(UnpackTest, ArchivesAreExtractedAndTheUnitFolderIsLifted) {
  arbol(wf(), install());
  writeFile(h.root / "src" / "a.xml", "from zip");
  writeFile(h.root / "src" / "u.xml", "unit folder");
  writeFile(h.root / "src" / "n.txt", "no xml here");
  // Entry names differ from the source names on purpose: they decide the folder below Temp in
  // which each file lands, and so whether mueve_x_ue may lift it.
  platform::createZip((temp / "pack.zip").string(), {{(h.root / "src" / "a.xml").string(), "a.xml"},
                                                     {(h.root / "src" / "u.xml").string(), "000123/u.xml"},
                                                     {(h.root / "src" / "a.xml").string(), "000123/a2.xml"},
                                                     {(h.root / "src" / "n.txt").string(), "000123x/n.txt"},
                                                     {(h.root / "src" / "n.txt").string(), "other/o.xml"}});
  // Written before the extraction, so that the archive's a.xml has something to replace.
  writeFile(temp / "a.xml", "payload file");
  descomprime_archivos(wf(), install());
  EXPECT_EQ(readFile(temp / "a.xml"), "from zip");
  EXPECT_TRUE(fs::exists(temp / "pack.zip"));
  mueve_x_ue(wf(), install(), "000123");
  EXPECT_EQ(readFile(temp / "u.xml"), "unit folder");
  EXPECT_TRUE(fs::exists(temp / "a2.xml"));
  EXPECT_FALSE(fs::exists(temp / "n.txt"));  // 000123x holds no *.xml
  EXPECT_FALSE(fs::exists(temp / "o.xml"));  // not the unit's folder
  // A file left only in a sub-folder is never placed.
  auto status = place({{"*.xml", "", "", "Xml\\Receive\\"}});
  EXPECT_FALSE(fs::exists(d / "Xml" / "Receive" / "o.xml"));
}

TEST_F(UnpackTest, ArchiveEntriesReplacePayloadFilesWhateverTheirCase) {
  arbol(wf(), install());
  writeFile(temp / "kova.exe", "payload");
  // rawZip keeps the capital name exactly as given, next to a lower-case file of the same name.
  writeFile(temp / "pack.zip", rawZip({{"KOVA.EXE", "from the archive"}}));
  descomprime_archivos(wf(), install());
  EXPECT_EQ(readFile(temp / "kova.exe"), "from the archive");
  // On a file system that tells case apart, a plain extraction would leave two files here, and the
  // placement could pick the old one.
  EXPECT_FALSE(fs::exists(temp / "KOVA.EXE"));
  place({{"*.exe", "", "", ""}});
  EXPECT_EQ(readFile(d / "kova.exe"), "from the archive");
}

TEST_F(UnpackTest, AnArchiveWithAnEntryOutsideTempIsRefusedWhole) {
  arbol(wf(), install());
  for (const char* bad : {"../escape.txt", "..\\escape.txt", "/abs.txt", "C:/drive.txt"}) {
    // The good entry comes first, so an extraction that checked names while writing would already
    // have left fine.txt behind. The archive is overwritten on each turn with the next bad name.
    writeFile(temp / "evil.zip", rawZip({{"fine.txt", "ok"}, {bad, "bad"}}));
    try {
      descomprime_archivos(wf(), install());
      ADD_FAILURE() << bad << " was extracted";
    } catch (const platform::ZipError& e) {
      EXPECT_NE(std::string(e.what()).find("evil.zip"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(temp / "fine.txt")) << bad;
    EXPECT_FALSE(fs::exists(d / "escape.txt"));
  }
}

TEST_F(UnpackTest, AnArchiveWithAnEntryTwiceIsRefusedInTheWizardsWords) {
  arbol(wf(), install());
  std::string zip = rawZip({{"000123/a.xml", "1"}, {"000123/b.xml", "2"}, {"000123/a.xml", "3"}});
  writeFile(temp / "pack.zip", zip);
  try {
    descomprime_archivos(wf(), install());
    ADD_FAILURE() << "extracted";
  } catch (const std::exception& e) {
    std::string shown = operatorMessage(e);
    // rfind with position 0 tests for a prefix, so the message may go on after this sentence.
    EXPECT_EQ(shown.rfind("El archivo comprimido \"pack.zip\" contiene más de una vez el archivo \"000123/a.xml\".", 0), 0u)
        << shown;
  }
  // Not even the first a.xml or the unrepeated b.xml is written: the duplicate is found before
  // extraction starts.
  EXPECT_FALSE(fs::exists(temp / "000123"));
}

TEST_F(UnpackTest, PlacementRulesCopyAndCountByTheirOwnPatterns) {
  struct Case {
    std::string name;
    std::vector<PlacementRule> rules;
    std::vector<std::string> placed;  // relative to the installation folder
    std::string lastLabel;
  } cases[] = {
      {"no exe rule installs no executable", {{"*.txt", "", "", "Reports\\"}}, {"Reports/r.txt"}, "       100 %"},
      {"kova exe rule goes to the folder itself", {{"*.exe", "other", "", "Dll\\"}}, {"kovamain.exe"}, "        33 %"},
      {"InstMsiA rule uses destino", {{"*.exe", "InstMsiA", "", "XmlSetup\\"}}, {"XmlSetup/InstMsiAW.exe"}, "        33 %"},
      {"two exe rules count every exe twice",
       {{"*.exe", "InstMsiA", "", "XmlSetup\\"}, {"*.exe", "", "", ""}},
       {"XmlSetup/InstMsiAW.exe", "kovamain.exe"},
       "        33 %"},
      {"capital EXE is an ordinary pattern", {{"*.EXE", "", "", "Dll\\"}},
       {"Dll/InstMsiAW.exe", "Dll/kovamain.exe", "Dll/setup.exe"}, "       100 %"},
      {"flag 1 copies more than it counts", {{"*.xml", "", "1", "SYS\\"}},
       {"SYS/sys_cont_000123_M.xml", "SYS/sys_cont_000123_Mextra.xml"}, "       100 %"},
      {"flag 2 counts more than it copies", {{"*.xml", "", "2", "SYS\\"}}, {"SYS/sys_file_005000.xml"}, "        33 %"},
      {"flag 3 and 4", {{"*.xml", "", "3", "Xml\\Receive\\"}, {"*.xml", "", "4", "Xml\\Receive\\"}},
       {"Xml/Receive/ftdma000123a.xml", "Xml/Receive/ftdma005000b.xml"}, "       100 %"},
      {"other flag places nothing", {{"*.xml", "", "9", "SYS\\"}}, {}, ""},
  };
  // Each case gets an installation of its own, so nothing placed by an earlier one is counted.
  // Temp holds 3 exe, 1 txt and 7 xml files. One exe copied of 3 gives 33 %, and two exe rules
  // copying one each give 2 of 6, again 33 %. The number is right-aligned in ten characters before
  // the percent sign.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    fs::path inst = fresh / "K";
    fs::create_directories(inst / "DATA");
    dir = inst.string();
    d = inst;
    temp = inst / "Temp";
    arbol(wf(), install());
    for (const char* f : {"kovamain.exe", "InstMsiAW.exe", "setup.exe", "r.txt", "sys_cont_000123_M.xml",
                          "sys_cont_000123_Mextra.xml", "sys_file_005000.xml", "sysx5000.xml", "sys5000y.xml",
                          "ftdma005000b.xml", "ftdma000123a.xml"})
      writeFile(temp / f, f);
    std::vector<std::string> labels;
    place(c.rules, &labels);
    std::vector<std::string> placed;
    for (const auto& e : fs::recursive_directory_iterator(inst)) {
      auto rel = fs::relative(e.path(), inst).generic_string();
      // Temp is left out because the sources stay there and would hide what was placed.
      if (e.is_regular_file() && rel.rfind("Temp/", 0) != 0) placed.push_back(rel);
    }
    // Sorting is by byte, capitals first, and the expected lists must keep that order:
    // XmlSetup/InstMsiAW.exe comes before kovamain.exe.
    std::sort(placed.begin(), placed.end());
    EXPECT_EQ(placed, c.placed);
    // A run that reports no progress has no last label and compares as an empty text.
    EXPECT_EQ(labels.empty() ? "" : labels.back(), c.lastLabel);
  }
}

TEST_F(UnpackTest, FoldersThatAreLinksOutOfTheInstallationAreRefused) {
  struct Case {
    const char* linked;  // folder of the installation made a link to a folder elsewhere
    bool inArbol;        // refused when the tree is made; else by the placement
  } cases[] = {{"Temp", true}, {"Transfer", true}, {"Xml", true}, {"Xml/Receive", true}, {"Dll", false}};
  bool refusedInArbol = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.linked);
    TempDir fresh;
    fs::path inst = fresh / "K";
    fs::create_directories(inst / "DATA");
    dir = inst.string();
    d = inst;
    temp = inst / "Temp";
    // precious.xml is what emptying a linked work folder would delete, and a.dll is what a
    // placement through a linked Dll would overwrite.
    writeFile(fresh / "elsewhere" / "precious.xml", "keep");
    writeFile(fresh / "elsewhere" / "a.dll", "old");
    fs::create_directories((inst / c.linked).parent_path());
    fs::create_directory_symlink(fresh / "elsewhere", inst / c.linked);
    try {
      // Set before the call and cleared after it, so the handler can tell whether arbol or the
      // later placement threw.
      refusedInArbol = true;
      arbol(wf(), install());
      refusedInArbol = false;
      EXPECT_FALSE(c.inArbol) << "the tree went through the link";
      writeFile(temp / "a.dll", "new");
      place({{"*.dll", "", "", "Dll\\"}});
      ADD_FAILURE() << "the placement went through the link";
    } catch (const platform::LinkedFolderError& e) {
      EXPECT_EQ(refusedInArbol, c.inArbol);
      // The error names the link inside the installation, not the folder it leads to.
      EXPECT_EQ(e.link(), (inst / c.linked).string());
      EXPECT_NE(std::string(e.what()).find("is a link to"), std::string::npos) << e.what();
    }
    EXPECT_EQ(readFile(fresh / "elsewhere" / "precious.xml"), "keep");
    EXPECT_EQ(readFile(fresh / "elsewhere" / "a.dll"), "old");
  }
}

TEST_F(UnpackTest, APlacementThatFailsHalfWayLeavesTheOldFilesWhole) {
  arbol(wf(), install());
  writeFile(d / "KOVA.exe", "old main");
  writeFile(d / "KOVAREP.exe", "old reports");
  writeFile(temp / "KOVA.exe", "new main");
  writeFile(temp / "KOVAREP.exe", "new reports");
  writeFile(temp / "b.dll", "new");
  // A folder with the target's name makes this copy fail. The dll rule comes second, so the
  // failure strikes after the exe files have been dealt with.
  fs::create_directories(d / "Dll" / "b.dll");  // in the way of the last copy
  std::vector<PlacementRule> rules = {{"*.exe", "", "", ""}, {"*.dll", "", "", "Dll\\"}};
  EXPECT_THROW(place(rules), platform::IoError);
  EXPECT_EQ(readFile(d / "KOVA.exe"), "old main");
  EXPECT_EQ(readFile(d / "KOVAREP.exe"), "old reports");
  // No staging name may remain in either target folder after the failure.
  for (const fs::path& f : {d, d / "Dll"})
    for (const auto& n : namesIn(f)) EXPECT_EQ(n.find("kstage"), std::string::npos) << n;
  // Once nothing is in the way, the whole new set is in place.
  fs::remove(d / "Dll" / "b.dll");
  // The same call works again without refilling Temp, so the failed run must have left its sources
  // there.
  place(rules);
  EXPECT_EQ(readFile(d / "KOVA.exe"), "new main");
  EXPECT_EQ(readFile(d / "KOVAREP.exe"), "new reports");
  EXPECT_EQ(readFile(d / "Dll" / "b.dll"), "new");
  for (const auto& n : namesIn(d)) EXPECT_EQ(n.find("kstage"), std::string::npos) << n;
}

TEST_F(UnpackTest, StatusTextsNameDestinoAndFile) {
  arbol(wf(), install());
  writeFile(temp / "kova.exe", "k");
  writeFile(temp / "sys_cont_000123_M.xml", "s");
  // An exe rule without a name goes to the installation folder itself, so its destino appears
  // neither in the status text nor on disk.
  auto status = place({{"*.exe", "", "", "ignored\\"}, {"*.xml", "", "1", "SYS\\"}});
  EXPECT_EQ(status, (std::vector<std::string>{"Extrayendo archivo : ...\\kova.exe",
                                              "Extrayendo archivo : ...\\SYS\\sys_cont_000123_M.xml"}));
  EXPECT_FALSE(fs::exists(d / "ignored"));
}

TEST_F(UnpackTest, TheScreenRunsItsStepsByItselfAndCloses) {
  Payload p = basicPayload();
  p.sys_archivos_comunes = {{"kova.exe", bytes("new exe"), "exe", "T"}};
  p.sys_empaquetados = {{"*.exe", "", "", ""}};
  // A separate harness, because the payload is fixed when the session is built.
  Harness run(p);
  std::string inst = run.install();
  run.session.globals.gcruta = inst + "\\";
  run.session.globals.gcsec_ejec = "000123";
  run.session.globals.gctipo_ue = "M";
  UnpackScreen screen(run.session);
  EXPECT_FALSE(screen.control("cmdsiguiente").enabled);
  EXPECT_EQ(screen.control("label1").text, "Iniciando Instalacion :");
  EXPECT_EQ(screen.control("label2").text, "Se procederá a mover los archivos.");
  EXPECT_EQ(screen.control("lbporcentaje").text, "0 %");
  std::vector<std::string> statuses;
  // Must be set before shown(), which runs all the steps before it returns; the texts in between
  // could not be seen afterwards.
  screen.setRepaint([&](const Control& c) {
    if (c.name == "lbestado_copia") statuses.push_back(c.text);
  });
  screen.shown();
  EXPECT_EQ(screen.outcome(), Outcome::Next);
  EXPECT_EQ(readFile(fs::path(inst) / "kova.exe"), "new exe");
  EXPECT_EQ(statuses.front(), "Iniciando proceso de desempaquetamiento. Espere un momento...");
  EXPECT_EQ(statuses.back(), "Proceso finalizado. Presione Siguiente para continuar...");
  EXPECT_EQ(screen.control("lbporcentaje").text, "       100 %");
  // The button was never enabled: the outcome is Next without a press.
  EXPECT_FALSE(screen.control("cmdsiguiente").enabled);
}

}  // namespace
}  // namespace kova::wizard::test
