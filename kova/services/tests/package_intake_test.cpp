/*
 * Checks how received package files are recognised, recorded in control tables and passed on. The
 * scan test writes control and data files into the folder rec(), calls lee_due_dpe and reads the
 * control tables back. The forwarding test sets up three one-row cursors, puts .DU1 or .DST files
 * in place, calls procesa_du1 and looks at which files exist afterwards. Both work on real files,
 * so a step depends on what the previous one left on disk.
 */
#include "kova/services/package_intake.h"

#include <gtest/gtest.h>

#include "kova/exchange/exchange_context.h"
#include "kova/services/tests/intake_fixture.h"
#include "xbase/cursor.h"
#include "xbase/index_set.h"
#include "xbase/storage.h"
#include "xbase/table.h"

namespace kova::testing {
namespace {

// Names of 30 characters before the "00".
const std::string kEf = "EF0001232008120000000000000001";
const std::string kPm = "PM0001232008120000000000000002";

TEST_F(IntakeFixture, OnlyCompletePackagesAreRegisteredOnceByFamily) {
  // The first list names the data files the package calls for, the second those really written; a
  // package is complete when nothing from the first is absent.
  writePackage(rec(), kEf + "00.DUE", {"01", "04"}, {"01", "04"});
  writePackage(rec(), kPm + "00.dpe", {"01"}, {"01"});                 // lower-case extension
  writePackage(rec(), "PS0001232008120000000000000003" "00.DSE", {"01", "02"}, {"01"});  // one file missing
  // Twenty-nine characters plus "900" still give thirty before the "00", so the stem is well
  // formed and the .TXT extension rules it out.
  writePackage(rec(), kEf.substr(0, 29) + "900.TXT", {"01"}, {"01"});   // not a control file
  EXPECT_EQ(services::lee_due_dpe(s), (std::vector<std::string>{kEf + "00.DUE", kPm + "00.dpe"}));
  EXPECT_EQ(rows("control_archivo", {"ano_eje", "sec_ejec", "archivo", "tipo_ue", "sec_area", "estado_envio"}),
            (std::vector<std::string>{"2008|000123|" + kEf + "00.DUE|01|0012|0"}));
  EXPECT_EQ(rows("pp_control_archivo", {"archivo"}), (std::vector<std::string>{kPm + "00.dpe"}));
  // A second scan registers nothing twice; the missing file arrives and its package goes in.
  EXPECT_TRUE(services::lee_due_dpe(s).empty());
  {
    // A data file bears the control file's name with "00" replaced by its number, here "02". The
    // inner block ends the table object's life before the next scan.
    auto d = xbase::Table::create((rec() / ("PS0001232008120000000000000003" "02.DSE")).string(),
                                  {xbase::makeField("x", 'C', 1)});
  }
  EXPECT_EQ(services::lee_due_dpe(s), (std::vector<std::string>{"PS0001232008120000000000000003" "00.DSE"}));
  // Still one row: the PS package was recorded in a table other than control_archivo.
  EXPECT_EQ(rows("control_archivo", {"archivo"}).size(), 1u);
}

TEST(PackageNames, FamilyTablesAndDataFileNames) {
  // The first two letters choose the table, in upper or lower case, and "PMx" shows that a letter
  // after them does not matter.
  EXPECT_EQ(services::packageControlTable("PMx"), "pp_control_archivo");
  EXPECT_EQ(services::packageControlTable("pn"), "pp_control_archivo");
  EXPECT_EQ(services::packageControlTable("PT"), "pt_control_archivo");
  EXPECT_EQ(services::packageControlTable("EF"), "control_archivo");
  EXPECT_EQ(services::packageDataFileName(kEf + "00.DUE", "04"), kEf + "04.DUE");
  // Five characters before the "00" are too few for a package name, so the result is empty.
  EXPECT_EQ(services::packageDataFileName("short00.DUE", "04"), "");
}

struct ForwardFixture : IntakeFixture {
  // The three cursors the host positions.
  void position(const std::string& sec, const std::string& pliego, const std::string& modulo) {
    // The field is 36 wide to hold the whole package name: 2 letters, 6 for the unit and 28 more.
    auto control = xbase::makeCursor("cursor_control", {xbase::makeField("archivo", 'C', 36)});
    control->appendBlank();
    control->setValue("archivo", xbase::Value::string(kUnitPackage));
    engine.addCursor("cursor_control", std::move(control));
    auto casilla = xbase::makeCursor("c_casilla_ejec", {xbase::makeField("sec_ejec", 'C', 6),
                                                         xbase::makeField("sec_ejec_p", 'C', 6)});
    casilla->appendBlank();
    casilla->setValue("sec_ejec", xbase::Value::string(sec));
    casilla->setValue("sec_ejec_p", xbase::Value::string(pliego));
    engine.addCursor("c_casilla_ejec", std::move(casilla));
    auto modulos = xbase::makeCursor("c_casilla_modulo", {xbase::makeField("sec_ejec", 'C', 6),
                                                           xbase::makeField("modulo", 'C', 2)});
    modulos->appendBlank();
    modulos->setValue("sec_ejec", xbase::Value::string(sec));
    modulos->setValue("modulo", xbase::Value::string(modulo));
    engine.addCursor("c_casilla_modulo", std::move(modulos));
    auto* area = engine.area("c_casilla_modulo");
    // The index is bound to the table inside the work area, so it can be attached only after
    // addCursor has taken the cursor over. Its tag lets the module rows be sought by unit.
    area->indexes = xbase::IndexSet::attach(*area->table, std::make_unique<xbase::MemoryStorage>("m.cdx"), true);
    xbase::TagDef tag;
    tag.name = "ejecutora";
    tag.expression = "sec_ejec";
    area->indexes->createTag(tag);
  }
  // "XX" + unit 000123 + 28 characters.
  const std::string kUnitPackage = "XX0001232008120000000000000000000001";
  std::string r1() const { return (rec() / ("FT" + kUnitPackage.substr(2) + ".DU1")).string(); }
  std::string r2() const { return (rec() / ("FT" + kUnitPackage.substr(2) + ".DUP")).string(); }
  // The six characters of the budget entity take the place of the unit: entity "000001" gives
  // "FT000001", then the last 28 characters of the package name.
  std::string sent(const std::string& pliego6, const std::string& ext) const {
    return (snd() / ("FT" + pliego6 + kUnitPackage.substr(8) + "." + ext)).string();
  }
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // service runs.
  void touch(const std::string& p, const std::string& bytes = "pkg") const { std::ofstream(p, std::ios::binary) << bytes; }
};

TEST_F(ForwardFixture, FilingAndForwardingFollowTheUnitsBudgetEntity) {
  struct Case {
    // The first five members set the scene; result, r2After and s2After are what must hold after
    // the call.
    std::string sec, pliego, modulo;
    bool r1, s1Waiting;
    bool result, r2After, s2After;
  };
  const std::vector<Case> cases = {
      {"000123", "", "EF", true, false, false, false, false},       // no budget entity
      {"000123", "000123", "PP", true, false, true, true, false},   // its own entity, not sending: filed
      {"000123", "000123", "EF", true, false, true, true, true},    // its own entity but sending: forwarded
      {"000123", "1", "PP", true, false, true, true, true},         // another entity: forwarded, code zero-filled
      {"000123", "1", "PP", false, true, true, false, true},        // a waiting .DST becomes .DSE, not overwritten
      {"000123", "1", "PP", false, false, false, false, false},     // nothing there
  };
  for (const Case& c : cases) {
    const std::string p6 = c.pliego.empty() ? "000000" : std::string(6 - c.pliego.size(), '0') + c.pliego;
    // Cases share file names, so leftovers of the previous case would falsify the next one.
    // Removing a file that does not exist is no error.
    for (const auto& p : {r1(), r2(), sent(p6, "DST"), sent(p6, "DSE")}) fs::remove(p);
    position(c.sec, c.pliego, c.modulo);
    if (c.r1) touch(r1());
    // Content other than the default "pkg" lets the later check recognise this very file under its
    // .DSE name.
    if (c.s1Waiting) touch(sent(p6, "DST"), "waiting");
    EXPECT_EQ(services::procesa_du1(s), c.result) << c.pliego << c.modulo;
    EXPECT_EQ(fs::exists(r2()), c.r2After) << c.pliego << c.modulo;
    EXPECT_EQ(fs::exists(sent(p6, "DSE")), c.s2After) << c.pliego << c.modulo;
    EXPECT_FALSE(fs::exists(sent(p6, "DST")));
    if (c.s1Waiting) {
      EXPECT_EQ(readText(sent(p6, "DSE")), "waiting");
    }
  }
}

}  // namespace
}  // namespace kova::testing
