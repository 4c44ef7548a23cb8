#include <gtest/gtest.h>

#include "wizard/backup.h"
#include "wizard/confirm_screen.h"
#include "wizard/payload.h"
#include "wizard/text_rules.h"

namespace kova::wizard {
namespace {

TEST(TextRules, SingleEqualsIsAPrefixComparisonWithBlankPadding) {
  struct Case {
    const char* a;
    const char* b;
    bool expected;
  } cases[] = {
      {"KOVAADMI2", "KOVAADMI", true}, {"KOVAADMI", "KOVAADMI", true}, {"KOVAADM", "KOVAADMI", false},
      {"anything", "", true},          {"dll32", "dll", true},         {"DLL", "dll", false},
      {"000123", "000123  ", true},    {"T", "T", true},               {"", "M", false},
  };
  for (const auto& c : cases) EXPECT_EQ(beginsWith(c.a, c.b), c.expected) << c.a << " = " << c.b;
}

TEST(TextRules, PercentagesAndTheirLabels) {
  EXPECT_EQ(percentOf(1, 3), 33);
  EXPECT_EQ(percentOf(3, 3), 100);
  EXPECT_EQ(percentOf(5, 3), 100);  // more copied than counted stays at the end of the bar
  EXPECT_EQ(percentOf(1, 0), 100);
  EXPECT_EQ(percentLabel(33, "%"), "        33%");
  EXPECT_EQ(percentLabel(100, " %"), "       100 %");
}

TEST(Backup, MegabytesAreRoundedToHundredthsBeforeRoundingUp) {
  EXPECT_EQ(neededMegabytes(1048577), 1);
  EXPECT_EQ(neededMegabytes(1054868), 2);
  EXPECT_EQ(neededMegabytes(5000), 0);
  EXPECT_EQ(neededMegabytes(0), 0);
  EXPECT_EQ(neededMegabytes(3ULL * 1048576), 3);
}

TEST(Backup, FolderNameCarriesDateAndMinute) {
  EXPECT_EQ(backupFolderName({2007, 6, 20, 18, 0, 59}), "BACKUP_20070620_1800");
  EXPECT_EQ(backupFolderName({2026, 1, 2, 3, 4, 5}), "BACKUP_20260102_0304");
}

TEST(ConfirmScreen, UnitKindCaptions) {
  EXPECT_EQ(unitKindCaption("M"), "Gobierno Local");
  EXPECT_EQ(unitKindCaption("R"), "Gobierno Regional");
  EXPECT_EQ(unitKindCaption("E"), "Gobierno Nacional");
  EXPECT_EQ(unitKindCaption("O"), "Unidad Operativa");
  EXPECT_EQ(unitKindCaption("X"), "");
  EXPECT_EQ(unitKindCaption(""), "");
  EXPECT_EQ(unitKindCaption("m"), "");
}

TEST(Payload, NamesThatCouldLeaveTheirFolderAreRefused) {
  struct Case {
    const char* nombre;
    const char* destino;
    const char* extension;
    bool ok;
  } cases[] = {
      {"a.xml", "SYS\\", "*.xml", true},       {"a.xml", "", "*.*", true},
      {"a.xml", "Xml\\Receive\\", "x*", true}, {"..", "", "*.*", false},
      {"..\\evil.exe", "", "*.*", false},      {"sub/evil.exe", "", "*.*", false},
      {"C:evil.exe", "", "*.*", false},        {"", "", "*.*", false},
      {"a.xml", "..\\", "*.*", false},         {"a.xml", "SYS\\..\\..\\", "*.*", false},
      {"a.xml", "\\etc\\", "*.*", false},      {"a.xml", "C:\\Windows\\", "*.*", false},
      {"a.xml", "/tmp/", "*.*", false},        {"a.xml", "SYS\\", "..\\*.*", false},
  };
  for (const auto& c : cases) {
    Payload p;
    p.sys_install.emplace_back();
    p.sys_archivos_comunes.push_back({c.nombre, {}, "xml", "T"});
    p.sys_empaquetados.push_back({c.extension, "", "", c.destino});
    if (c.ok) EXPECT_NO_THROW(validatePayload(p)) << c.nombre << " " << c.destino;
    else EXPECT_THROW(validatePayload(p), PayloadError) << c.nombre << " " << c.destino << " " << c.extension;
  }
  EXPECT_THROW(validatePayload(Payload{}), PayloadError);  // no installer record
}

}  // namespace
}  // namespace kova::wizard
