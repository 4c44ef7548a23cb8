#include <gtest/gtest.h>

#include "support.h"
#include "wizard/manifest.h"
#include "wizard/payload_archive.h"
#include "wizard/payload_tables.h"
#include "wizard/text_rules.h"
#include "xbase/table.h"

namespace kova::wizard::test {
namespace {

Payload fullPayload() {
  Payload p = basicPayload();
  p.sys_install[0].appvername = "Versión 2008 ñ";
  p.sys_install.push_back({"second", "", "", 0, 0, 0, 0, 0});
  p.sys_archivos_comunes = {{"b.dll", bytes(std::string("\0\x01\xff bin", 7)), "dll", "T"},
                            {"a.xml", bytes("<a/>"), "xml", "M"}};
  p.sys_xue = {{"z.zip", bytes("PK"), "", "000123"}, {"y.xml", {}, "T", ""}};
  p.sys_empaquetados = {{"*.exe", "InstMsiA", "", "XmlSetup\\"}, {"*.xml", "", "1", "SYS\\"}, {"*.rpt", "", "", ""}};
  return p;
}

void expectSame(const Payload& a, const Payload& b) {
  ASSERT_EQ(a.sys_install.size(), b.sys_install.size());
  EXPECT_EQ(trim(a.sys_install[0].appname), trim(b.sys_install[0].appname));
  EXPECT_EQ(a.sys_install[0].appvername, b.sys_install[0].appvername);
  EXPECT_EQ(a.sys_install[0].flg_actual, b.sys_install[0].flg_actual);
  ASSERT_EQ(a.sys_archivos_comunes.size(), b.sys_archivos_comunes.size());
  for (std::size_t i = 0; i < a.sys_archivos_comunes.size(); ++i) {
    EXPECT_EQ(a.sys_archivos_comunes[i].nombre, b.sys_archivos_comunes[i].nombre);
    EXPECT_EQ(a.sys_archivos_comunes[i].archivo, b.sys_archivos_comunes[i].archivo);
    EXPECT_EQ(a.sys_archivos_comunes[i].tipo_ue, b.sys_archivos_comunes[i].tipo_ue);
  }
  ASSERT_EQ(a.sys_xue.size(), b.sys_xue.size());
  EXPECT_EQ(a.sys_xue[0].sec_ejec, b.sys_xue[0].sec_ejec);
  ASSERT_EQ(a.sys_empaquetados.size(), b.sys_empaquetados.size());
  for (std::size_t i = 0; i < a.sys_empaquetados.size(); ++i) {
    EXPECT_EQ(a.sys_empaquetados[i].extension, b.sys_empaquetados[i].extension);
    EXPECT_EQ(a.sys_empaquetados[i].destino, b.sys_empaquetados[i].destino);
    EXPECT_EQ(a.sys_empaquetados[i].flag_xml, b.sys_empaquetados[i].flag_xml);
  }
}

TEST(PayloadTables, RoundTripKeepsRecordsOrderAndBytesAndSkipsDeletedRows) {
  TempDir t;
  Payload p = fullPayload();
  writePayloadTables(p, t.str());
  {
    auto table = xbase::Table::open((t / "sys_archivos_comunes.dbf").string());
    EXPECT_EQ(table->codepageMark(), 0x03);
    table->appendBlank();
    table->setValue("NOMBRE", xbase::Value::string("gone.txt"));
    table->deleteRecord();
    table->close();
  }
  Payload back = readPayloadTables(t.str());
  expectSame(p, back);
  EXPECT_EQ(back.sys_install[0].appvername, "Versión 2008 ñ");
}

TEST(PayloadTables, TextsTheCodePageCannotHoldAreRefused) {
  TempDir t;
  Payload p = basicPayload();
  p.sys_install[0].appname = "KOVA \u4e2d";
  EXPECT_THROW(writePayloadTables(p, t.str()), PayloadError);
}

struct ArchiveTest : ::testing::Test {
  TempDir t;
  std::string program = (t / "prog").string();
  std::string packed = (t / "packed").string();
  ArchiveTest() {
    writeFile(t / "prog", std::string(1000, 'E'));
    fs::permissions(t / "prog", fs::perms::owner_all);
  }
};

TEST_F(ArchiveTest, AttachedPayloadReadsBackAndRepackingReplacesIt) {
  attachPayload(program, fullPayload(), packed);
  EXPECT_EQ(readFile(t / "packed").substr(0, 1000), std::string(1000, 'E'));
  EXPECT_TRUE((fs::status(t / "packed").permissions() & fs::perms::owner_exec) != fs::perms::none);
  expectSame(loadPayload(packed), fullPayload());
  // Packing a packed program again carries one payload, not two.
  Payload other = basicPayload();
  other.sys_install[0].appname = "OTHER";
  std::string again = (t / "again").string();
  attachPayload(packed, other, again);
  EXPECT_EQ(loadPayload(again).sys_install[0].appname, "OTHER");
  EXPECT_EQ(findPayload(again)->offset, 1000u);
}

TEST_F(ArchiveTest, MissingOrDamagedPayloadGivesOneClearMessage) {
  attachPayload(program, fullPayload(), packed);
  std::string good = readFile(t / "packed");
  struct Case {
    std::string name;
    std::string bytes;
    std::string says;
  } cases[] = {
      {"no payload", std::string(1000, 'E'), "carries no payload"},
      {"flipped byte", [&] {
         std::string b = good;
         b[1010] ^= 0x55;
         return b;
       }(), "checksum"},
      {"cut short", good.substr(0, 500) + good.substr(good.size() - 32), "trailer"},
      {"empty file", "", "carries no payload"},
  };
  for (const auto& c : cases) {
    writeFile(t / "bad", c.bytes);
    try {
      loadPayload((t / "bad").string());
      ADD_FAILURE() << c.name;
    } catch (const PayloadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("bad"), std::string::npos) << e.what();
    }
  }
}

TEST(Manifest, RecordsInOrderWithFilesFromTheManifestFolder) {
  TempDir t;
  writeFile(t / "files" / "unzip32.dll", std::string("\x7f" "ELF", 4));
  std::string text =
      "# demo\n"
      "[sys_install]\n"
      "appname = KOVA\n"
      "appvername = \" KOVA 2008 \"\n"
      "defaultdir = C:\\KOVA\\\n"
      "FLG_ACTUAL = 1\n"
      "[sys_archivos_comunes]\n"
      "nombre = unzip32.dll\n"
      "archivo = files/unzip32.dll\n"
      "extension = dll\n"
      "tipo_ue = T\n"
      "[sys_empaquetados]\n"
      "extension = *.exe\n"
      "[sys_empaquetados]\n"
      "extension = *.xml\n"
      "flag_xml = 1\n"
      "destino = SYS\\\n";
  Payload p = parseManifest(text, "manifest.txt", t.str());
  EXPECT_EQ(p.sys_install[0].appvername, " KOVA 2008 ");
  EXPECT_EQ(p.sys_install[0].defaultdir, "C:\\KOVA\\");
  EXPECT_EQ(p.sys_install[0].flg_actual, 1);
  EXPECT_EQ(p.sys_archivos_comunes[0].archivo, bytes(std::string("\x7f" "ELF", 4)));
  ASSERT_EQ(p.sys_empaquetados.size(), 2u);
  EXPECT_EQ(p.sys_empaquetados[1].destino, "SYS\\");
}

TEST(Manifest, MistakesNameTheLine) {
  TempDir t;
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"appname = x\n", "line 1: field \"appname\" before any [table]"},
      {"[sys_install]\n[nope]\n", "line 2: unknown payload table"},
      {"[sys_install]\ncolour = red\n", "line 2: table sys_install has no field"},
      {"[sys_install]\nflg_xml = one\n", "line 2: \"one\" is not a whole number"},
      {"[sys_install]\n[sys_xue]\nnombre = a\narchivo = missing.bin\n", "line 4: cannot read the file"},
      {"[sys_install]\n[sys_xue]\nnombre = ..\\x\n", "not a plain file name"},
      {"[sys_archivos_comunes]\nnombre = a\n", "sys_install has no record"},
      {"[sys_install\n", "line 1: a table header must end"},
  };
  for (const auto& c : cases) {
    try {
      parseManifest(c.text, "m.txt", t.str());
      ADD_FAILURE() << c.text;
    } catch (const PayloadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("m.txt", 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace kova::wizard::test
