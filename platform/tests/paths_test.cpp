/*
 * Checks the winpath string functions on taking paths apart, joining them, comparing names without
 * case and matching wildcards. The cases work on text alone and touch no file, so they need no
 * setup and no order. Both slash kinds are accepted as separators, while join inserts a backslash.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

using namespace kova::platform;

TEST(WinPath, SplitsNamesAndExtensions) {
  struct Case {
    const char* path;
    const char* file;
    const char* parent;
    const char* stem;
    const char* ext;
  };
  // The extension starts after the last dot of the file name, so C:x.b.xml gives x.b and xml, and
  // the dot in the folder a.d does not count. A leading dot belongs to the stem, as in .profile.
  // The parent drops its trailing separator except at a root: C:\x.dbf gives C:\.
  const Case cases[] = {
      {"DATA\\users.dbf", "users.dbf", "DATA", "users", "dbf"},
      {"DATA/users.dbf", "users.dbf", "DATA", "users", "dbf"},
      {"Xml\\Receive\\", "", "Xml\\Receive", "", ""},
      {"users.dbf", "users.dbf", "", "users", "dbf"},
      {"C:\\x.dbf", "x.dbf", "C:\\", "x", "dbf"},
      {"\\x", "x", "\\", "x", ""},
      {"C:x.b.xml", "x.b.xml", "C:", "x.b", "xml"},
      {"SYS\\.profile", ".profile", "SYS", ".profile", ""},
      {"a.d\\README", "README", "a.d", "README", ""},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(winpath::fileName(c.path), c.file);
    EXPECT_EQ(winpath::parent(c.path), c.parent);
    EXPECT_EQ(winpath::stem(c.path), c.stem);
    EXPECT_EQ(winpath::extension(c.path), c.ext);
  }
}

TEST(WinPath, JoinsForcesExtensionsAndSplitsComponents) {
  EXPECT_EQ(winpath::join("DATA", "users.dbf"), "DATA\\users.dbf");
  EXPECT_EQ(winpath::join("DATA\\", "\\users.dbf"), "DATA\\users.dbf");
  // A bare drive gets no separator, because C:x is relative to that drive's current folder and
  // C:\x is not.
  EXPECT_EQ(winpath::join("C:", "x"), "C:x");
  EXPECT_EQ(winpath::join("", "x"), "x");
  EXPECT_EQ(winpath::forceExtension("DATA\\users.dbf", "cdx"), "DATA\\users.cdx");
  EXPECT_EQ(winpath::forceExtension("a.d\\README", ".TXT"), "a.d\\README.TXT");
  // An empty extension takes the dot away too.
  EXPECT_EQ(winpath::forceExtension("kova.trg", ""), "kova");
  EXPECT_EQ(winpath::withTrailingSeparator("Xml\\Receive"), "Xml\\Receive\\");
  EXPECT_EQ(winpath::withTrailingSeparator("Xml/"), "Xml/");
  // The drive, empty pieces and single dots are dropped; the next case shows that ".." is kept,
  // not resolved.
  EXPECT_EQ(winpath::components("C:\\KOVA\\\\.\\DATA\\"), (std::vector<std::string>{"KOVA", "DATA"}));
  EXPECT_EQ(winpath::components("a/../b"), (std::vector<std::string>{"a", "..", "b"}));
  EXPECT_TRUE(winpath::isAbsolute("c:\\x"));
  EXPECT_TRUE(winpath::isAbsolute("/srv"));
  EXPECT_FALSE(winpath::isAbsolute("DATA\\x"));
}

TEST(WinPath, ComparesWithoutCaseTheUpperCaseWay) {
  EXPECT_TRUE(winpath::equalNoCase("Users.DBF", "users.dbf"));
  EXPECT_FALSE(winpath::equalNoCase("users.dbf", "users.db"));
  EXPECT_FALSE(winpath::equalNoCase("\xF1", "\xD1"));  // only ASCII folds
  // '_' (0x5F) sorts after every letter once names are upper-cased.
  EXPECT_LT(winpath::compareNoCase("sys_contB", "SYS_CONT_A"), 0);
  // Upper-cased, the second characters are 0x5F and 0x42, so a_b sorts later. Lower-casing would
  // compare 0x5F with 0x62 and reverse the order.
  EXPECT_GT(winpath::compareNoCase("a_b", "AB"), 0);
  EXPECT_EQ(winpath::compareNoCase("Kova", "kOVA"), 0);
}

TEST(WinPath, Wildcards) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // A pattern has to cover the whole name, and a star may stand for nothing.
  const Case cases[] = {
      {"KOVA*.EXE", "kova1.exe", true},
      {"KOVA*.EXE", "Kova2.Exe", true},
      {"KOVA*.EXE", "KOVA.EXE", true},
      {"KOVA*.EXE", "xkova.exe", false},
      {"KOVA*.EXE", "kova1.exe.bak", false},
      {"sys_cont_*.xml", "Sys_Cont_2008.XML", true},
      {"TABLA_??.txt", "tabla_01.TXT", true},
      {"TABLA_??.txt", "tabla_1.TXT", false},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b", "xxaxxbxxc", false},
      {"*.*", "README", true},
      {"*.*", "a.b.c", true},
      {"KOVA.*", "KOVA", true},
      {"KOVA.*", "KOVAX", false},
      {"*.", "README", true},
      {"*.", "a.txt", false},
      {"KOVA.", "kova", true},
      {"*.zip", "a.ZIP", true},
      {"*.zip", "a.zipx", false},
      {"", "anything", true},
      {"?", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(winpath::matchWildcard(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}
