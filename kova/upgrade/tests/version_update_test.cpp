/*
 * Builds real update packages, then checks how they are unpacked and how updateversion runs them
 * from the transfer folder. A package that ends well leaves the marker ZCONTROL.ZZZ; updateversion
 * then gives it an .SSP name, and the program files delivered move up into the installation
 * folder. A package that fails or runs too long keeps its name and leads to an error box. File
 * contents repeat the source file's name, so reading a moved file tells where it came from.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "kova/upgrade/update_package.h"
#include "kova/upgrade/version_update.h"
#include "kova/upgrade/tests/upgrade_fixture.h"
#include "platform/zip.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// The build has to define KOVA_BINARY_DIR, and kovadata must be built before these tests, because
// the packages are made from it and then run.
const std::string kPackageProgram = std::string(KOVA_BINARY_DIR) + "/apps/kovadata";

// A package in `folder` named `name` carrying files of the given names
// (each holding its own name).
void package(const fs::path& folder, const std::string& name, const std::vector<std::string>& members) {
  // The source files live in a temporary folder local to this call, so the package must be
  // complete on return. Members keep the order given, which the later checks on front() rely on.
  testing::TempFolder src;
  std::vector<std::string> files;
  for (const auto& m : members) {
    writeFile(src.path / m, m + "\n");
    files.push_back((src.path / m).string());
  }
  fs::create_directories(folder);
  buildUpdatePackage(kPackageProgram, files, (folder / name).string());
}

// Directory order is not defined, so the names are sorted. The comparison is by byte, which puts
// ZCONTROL.ZZZ before a.XML and a.XML before a.xml.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(UpdatePackage, ExtractsTheMembersThePatternsSelectAndWritesTheMarkerLast) {
  testing::TempFolder dir;
  package(dir.path, "KOVADATA.EXE", {"a.XML", "b.bin", "SYS_x.dat", "ZCONTROL.ZZZ"});
  EXPECT_EQ(packageMembers((dir.path / "KOVADATA.EXE").string()).size(), 4u);
  writeFile(dir.path / "a.xml", "old\n");
  // Patterns ignore case, so "*.xml" selects a.XML. The older a.xml stays beside it, which needs a
  // file system that tells case apart.
  const auto written = extractUpdatePackage((dir.path / "KOVADATA.EXE").string(), {"-o", "*.xml", "sys_*.*"}, dir.str());
  EXPECT_EQ(written, (std::vector<std::string>{"a.XML", "SYS_x.dat"}));
  EXPECT_EQ(names(dir.path), (std::vector<std::string>{"KOVADATA.EXE", "SYS_x.dat", "ZCONTROL.ZZZ", "a.XML", "a.xml"}));
  // readFile also returns an empty text for a missing file, so it is the name list above that
  // proves the marker exists.
  EXPECT_EQ(readFile(dir.path / "ZCONTROL.ZZZ"), "");  // the package's own marker, not its member

  // A damaged package: nothing written, no marker.
  fs::remove(dir.path / "ZCONTROL.ZZZ");
  std::string bytes = readFile(dir.path / "KOVADATA.EXE");
  // XOR with a value other than zero is sure to change the byte.
  bytes[bytes.size() - 40] ^= 0x55;
  writeFile(dir.path / "BAD.EXE", bytes);
  EXPECT_THROW(extractUpdatePackage((dir.path / "BAD.EXE").string(), {"-o", "*.*"}, dir.str()), PackageError);
  EXPECT_FALSE(fs::exists(dir.path / "ZCONTROL.ZZZ"));
  EXPECT_THROW(extractUpdatePackage((dir.path / "KOVADATA.EXE").string(), {"*.*"}, dir.str()), PackageError);
}

// Every look at the clock is a second later, as the pauses between runs make it.
Session::Clock ticking() {
  // The clock may be copied, so the counter is shared to keep the copies in step. Seconds wrap
  // after 59, so times rise only through the first sixty looks.
  auto tick = std::make_shared<int>(0);
  return [tick] {
    DateTime t{2008, 6, 20, 18, 0, 0};
    t.second = (*tick)++ % 60;
    return t;
  };
}

struct VersionUpdateTest : ::testing::Test {
  testing::UpgradeInstallation inst{ticking()};
  fs::path transfer() const { return inst.dir.path / "transfer"; }
  void SetUp() override {
    fs::create_directories(transfer());
    inst.answerOk(10);  // the upgrade finds no definitions here
  }
};

TEST_F(VersionUpdateTest, PackagesRunInOrderAndTheExecutablesMove) {
  package(transfer(), "KOVADATA.EXE", {"KOVA3.EXE", "leame.txt", "otro.bin"});
  package(transfer(), "KOVADATA02.EXE", {"b.txt"});
  package(transfer(), "KOVADATA01.EXE", {"a.txt"});
  for (const char* f : {"KOVA2.EX_", "KOVAPLAN.EX_", "KOVAMAIN.EXE", "KOVAEXE.EXE", "KOVAMAIN.EX_", "otro.EXE"})
    writeFile(transfer() / f, std::string(f) + "\n");
  writeFile(transfer() / "ZCONTROL.ZZZ", "left over\n");
  writeFile(inst.dir.path / "KOVA2.EXE", "old\n");

  updateversion(inst.s, "2");

  EXPECT_EQ(readFile(inst.dir.path / "KOVA2.EXE"), "KOVA2.EX_\n");  // replaces the old one
  EXPECT_EQ(readFile(inst.dir.path / "KOVA3.EXE"), "KOVA3.EXE\n");  // delivered by the package
  EXPECT_EQ(readFile(inst.dir.path / "KOVAPLAN.EXE"), "KOVAPLAN.EX_\n");
  // Both KOVAMAIN.EX_ and KOVAMAIN.EXE were in the transfer folder; the content shows that the
  // first was installed, and the second stays where it was.
  EXPECT_EQ(readFile(inst.dir.path / "KOVAMAIN.EXE"), "KOVAMAIN.EX_\n");
  const auto left = names(transfer());
  std::vector<std::string> ssp;
  for (const auto& n : left)
    if (n.ends_with(".SSP")) ssp.push_back(n);
  // The list is sorted by name and the names follow the clock, so positions 0 to 2 give the order
  // in which the packages ended.
  ASSERT_EQ(ssp.size(), 3u);
  // KOVADATA.EXE first, then 01 before 02, each named when it ended.
  EXPECT_EQ(packageMembers((transfer() / ssp[0]).string()).front(), "KOVA3.EXE");
  EXPECT_EQ(packageMembers((transfer() / ssp[1]).string()).front(), "a.txt");
  EXPECT_EQ(packageMembers((transfer() / ssp[2]).string()).front(), "b.txt");
  for (const char* stays : {"KOVAMAIN.EXE", "KOVAEXE.EXE", "leame.txt", "a.txt", "b.txt", "otro.EXE"})
    EXPECT_NE(std::find(left.begin(), left.end(), stays), left.end()) << stays;
  for (const char* gone : {"ZCONTROL.ZZZ", "KOVA2.EX_", "KOVAPLAN.EX_", "otro.bin", "KOVADATA.EXE"})
    EXPECT_EQ(std::find(left.begin(), left.end(), gone), left.end()) << gone;
  const auto statuses = inst.boxes.statusTexts();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Actualizando archivo KOVAPLAN.EX_ ... "), statuses.end());
  EXPECT_EQ(inst.boxes.callsOf(ui::ScriptedUi::Kind::Pause).size(), 3u);
  EXPECT_EQ(inst.boxes.callsOf(ui::ScriptedUi::Kind::StatusFor).size(), 1u);  // only for KOVADATA.EXE
  EXPECT_TRUE(inst.engine.databaseOpen());
  EXPECT_EQ(inst.s.workingFolder(), inst.dir.str());
}

TEST_F(VersionUpdateTest, APackageThatEndsWithoutTheMarkerOrNeverEndsKeepsItsName) {
  package(transfer(), "KOVADATA.EXE", {"KOVA2.EX_"});
  std::string bytes = readFile(transfer() / "KOVADATA.EXE");
  bytes[bytes.size() - 40] ^= 0x55;
  writeFile(transfer() / "KOVADATA.EXE", bytes);
  fs::permissions(transfer() / "KOVADATA.EXE", fs::perms::owner_all);
  writeFile(transfer() / "KOVADATA9.EXE", "#!/bin/sh\nsleep 3\n");
  // A newly written file has no execute permission, and without it the script could not start and
  // run past the wait.
  fs::permissions(transfer() / "KOVADATA9.EXE", fs::perms::owner_all);
  UpdateSettings quick;
  // The script sleeps for 3 seconds, ten times this limit, so the wait runs out well before it
  // ends.
  quick.markerWait = std::chrono::milliseconds(300);
  quick.poll = std::chrono::milliseconds(50);
  updateversion(inst.s, "2", {}, quick);
  // substr counts bytes: the text has 46 characters, but each of its two accented letters takes
  // two bytes in UTF-8, which makes 48.
  EXPECT_EQ(inst.boxes.boxes()[0].text.substr(0, 48), "El paquete KOVADATA.EXE terminó (código 2) sin");
  EXPECT_NE(inst.boxes.boxes()[1].text.find("El paquete KOVADATA9.EXE no terminó en 300 ms"), std::string::npos)
      << inst.boxes.boxes()[1].text;
  // Neither an .SSP name, a marker nor the member KOVA2.EX_ may appear, so nothing was unpacked
  // from the damaged package.
  EXPECT_EQ(names(transfer()), (std::vector<std::string>{"KOVADATA.EXE", "KOVADATA9.EXE"}));
  EXPECT_FALSE(fs::exists(inst.dir.path / "KOVA2.EXE"));
}

}  // namespace
}  // namespace kova
