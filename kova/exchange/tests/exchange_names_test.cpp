/*
 * Pins the naming rules of exchange files and logs: how a table name maps to its record name and
 * back, how the parts of a file name are cut out or put together, and which extension a file gets
 * once its load has ended. The rename and log tests work on real files in a temporary folder,
 * because replacing an older file and appending bytes can only be seen on disk.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kova/exchange/exchange_log.h"
#include "kova/exchange/exchange_names.h"
#include "kova/runtime/tests/test_support.h"

namespace kova::exchange {
namespace {

namespace fs = std::filesystem;

// Read in binary so that CR LF line ends and single code-page bytes are compared exactly as
// written.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ExchangeNames, RecordNameAliasesBothWays) {
  struct {
    const char* cursor;
    bool structure;
    const char* record;
  } out[] = {
      {"c_Persona", false, "c_proveedor_ps"},
      {"C_PERSONA_CCI_EJEC", false, "c_cci_persona"},
      {"c_Planilla", false, "c_maestro_personal"},
      {"c_Planilla_Referencia", true, "c_maestro_personal_referenci"},
      {"c_Sys_Cont", false, "c_control_version"},
      {"c_Sys_Cont", true, "c_sys_cont"},
      {"c_Meta", false, "c_meta"},
      {"c_Persona_Contrato", false, "c_persona_contrato"},
  };
  // The cursor's case does not matter and the whole name has to match: c_Persona becomes
  // c_proveedor_ps while c_Persona_Contrato keeps its name. For c_Sys_Cont the structure flag
  // turns the alias off.
  for (const auto& c : out) EXPECT_EQ(outgoingRecordName(c.cursor, c.structure), c.record) << c.cursor;
  EXPECT_EQ(incomingRecordName("Tmp_F4"), "c_tmp_f4");
  EXPECT_EQ(incomingTargetTable("Tmp_F4"), "Tmp_Estado_Financiero_Det");
  EXPECT_EQ(incomingTargetTable("Cadena_Funcional_Programatica"), "Tmp_Componente_Ejec");
  EXPECT_EQ(incomingTargetTable("Finalidad_GURT"), "Tmp_Finalidad");
  EXPECT_EQ(incomingTargetTable("Meta"), "Meta");
}

// 40-character base name: FTDMA, unit, environment, filler, module control 400, filler, type.
const std::string kMaster = "FTDMA00123401XXXXXXXXXXXXXXXXXXXX400XXXE.XML";

TEST(ExchangeNames, IncomingNamePositions) {
  // The offsets below hold only for this length: prefix 0 to 4, unit 5 to 10, environment 11 and
  // 12, module control 33 to 35, unit type 39, then the extension.
  ASSERT_EQ(kMaster.size(), 44u);
  const auto n = parseIncomingName(kMaster);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->prefix, "FTDMA");
  EXPECT_EQ(n->secEjec, "001234");
  EXPECT_EQ(n->ambiente, "01");
  EXPECT_EQ(n->moduleControl, "400");
  EXPECT_EQ(n->unitType, 'E');
  EXPECT_FALSE(isElementForm(*n));
  std::string element = kMaster;
  // Module control 000 at offset 33 is what marks the element form.
  element.replace(33, 3, "000");
  EXPECT_TRUE(isElementForm(*parseIncomingName(element)));
  EXPECT_FALSE(parseIncomingName("FTDMA001234.XML"));
}

TEST(ExchangeNames, PatternsAndTransmissionNames) {
  EXPECT_EQ(masterDataPattern("005000", 'E'), "FTDMA005000*E.XML");
  EXPECT_EQ(menuPattern('M'), "FTDMA005000*M.INI");
  EXPECT_EQ(systemSettingsPattern(), "Sys_Cont*.XML");
  EXPECT_EQ(systemDefinitionPattern("Sys_Rela", 'E'), "Sys_Rela*E.XML");
  // The leading FT becomes TM and the extension is dropped; the rest is carried over, also for a
  // name shorter than 40 characters.
  EXPECT_EQ(transmissionName(kMaster), "TMDMA00123401XXXXXXXXXXXXXXXXXXXX400XXXE");
  EXPECT_EQ(transmissionName("FTDMA005000.INI"), "TMDMA005000.INI");
}

TEST(ExchangeNames, OutgoingNames) {
  const std::string base = outgoingBaseName("001234", "01", {2007, 6, 20, 18, 5, 9}, "050000", "100", 7);
  EXPECT_EQ(base, "FTTNS00123401" "20070620" "180509" "V050000" "100" "0007");
  // Only the environment digits after the unit change, from 01 to 02.
  EXPECT_EQ(secondCopyBaseName(base), "FTTNS00123402" "20070620" "180509" "V050000" "100" "0007");
}

TEST(ExchangeNames, ExtensionsByLoadResult) {
  EXPECT_EQ(extensionForLoadResult(0), ".XMQ");
  EXPECT_EQ(extensionForLoadResult(1), ".ERR");
  // Result 2 has no extension, and renameByLoadResult then leaves the file where it is.
  EXPECT_EQ(extensionForLoadResult(2), std::nullopt);
  EXPECT_EQ(withExtension("/a/b/F.XML", ".XMQ"), "/a/b/F.XMQ");
  // Trailing blanks are dropped and the old extension is matched in either case; a name ending in
  // .ERR stays as it is.
  EXPECT_EQ(arcEnvioAfterLoad("FTDMA1.XML   "), "FTDMA1.XMQ");
  EXPECT_EQ(arcEnvioAfterLoad("FTDMA1.ini"), "FTDMA1.XMQ");
  EXPECT_EQ(arcEnvioAfterLoad("FTDMA1.ERR"), "FTDMA1.ERR");
}

TEST(ExchangeNames, RenameByLoadResultReplacesAnOlderFile) {
  testing::TempFolder dir;
  const fs::path xml = dir.path / "F.XML", xmq = dir.path / "F.XMQ";
  std::ofstream(xml) << "new";
  std::ofstream(xmq) << "older";
  EXPECT_EQ(renameByLoadResult(xml.string(), 2), std::nullopt);
  EXPECT_TRUE(fs::exists(xml));
  EXPECT_EQ(renameByLoadResult(xml.string(), 0), xmq.string());
  EXPECT_FALSE(fs::exists(xml));
  EXPECT_EQ(slurp(xmq), "new");
  std::ofstream(xml) << "bad";
  EXPECT_EQ(renameByLoadResult(xml.string(), 1), (dir.path / "F.ERR").string());
  EXPECT_EQ(slurp(dir.path / "F.ERR"), "bad");
  // The older file counts whatever the case of its name.
  std::ofstream(dir.path / "g.xmq") << "older";
  std::ofstream(dir.path / "G.XML") << "newer";
  EXPECT_EQ(renameByLoadResult((dir.path / "G.XML").string(), 0), (dir.path / "G.XMQ").string());
  EXPECT_FALSE(fs::exists(dir.path / "g.xmq"));
  EXPECT_EQ(slurp(dir.path / "G.XMQ"), "newer");
}

TEST(ExchangeLog, LogNames) {
  Globals g;
  const DateTime now{2007, 6, 20, 18, 5, 9};
  EXPECT_EQ(readerLogName(g, now), "KOVA_20070620180509_.LOG");
  g.gcsec_ejec = "1234";
  g.gctipo_ue = "01";
  g.gcversion_correo = "050000";
  EXPECT_EQ(masterDataLogName(g, now), "DM_00123401_20070620180509_050000.LOG");
  EXPECT_EQ(sendLogName("KV", g, now), "KV_00123401_20070620180509_V050000.LOG");
  EXPECT_EQ(readerLogName(g, now), "KOVA_00123401_20070620180509_.LOG");
  // Declaring the global again drops its value, and without a unit the log name loses that whole
  // part, underscore included.
  g.gcsec_ejec.declare();
  EXPECT_EQ(readerLogName(g, now), "KOVA_20070620180509_.LOG");
}

TEST(ExchangeLog, RegistralogCreatesThenAppendsInTheInstallationsCodePage) {
  testing::TempFolder dir;
  const fs::path log = dir.path / "DM.LOG";
  EXPECT_TRUE(registralog("uno\r\n", log.string()));
  // The accented letter reaches the file as the single byte FA, and this call adds to the first
  // line instead of replacing it.
  EXPECT_TRUE(registralog("Número\r\n", log.string()));
  EXPECT_EQ(slurp(log), "uno\r\nN\xFAmero\r\n");
  EXPECT_FALSE(registralog("x", (dir.path / "missing" / "a.LOG").string()));
}

}  // namespace
}  // namespace kova::exchange
