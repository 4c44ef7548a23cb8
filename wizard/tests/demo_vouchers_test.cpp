// The demo's vouchers through the kova command: the central office's
// response merged by hand (and replayed), and a pending voucher staged into
// the send folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kova/runtime/xbase_engine.h"
#include "support.h"
#include "wizard/demo.h"
#include "xbase/codepage_mark.h"

namespace kova::wizard::test {
namespace {

// Runs the kova command on a new demo installation, with no server, and compares the tables and
// the Xml folders with what is expected. run executes one command through the shell and returns
// its exit code, while rows opens the database again and gives its visible records as text.
// everything joins the rows of several tables into one list, so that the state before and after a
// repeated merge can be compared as a whole.
struct DemoVouchers : ::testing::Test {
  TempDir t;
  std::string kova = std::string(KOVA_BINARY_DIR) + "/apps/kova";
  DemoPaths demo;
  void SetUp() override {
    if (!fs::exists(kova)) GTEST_SKIP() << "kova is not built";
    demo = makeDemo((t / "demo").string());
  }
  // args reaches the shell as written, so callers quote what needs it. The paths stand between
  // plain single quotes and must not contain one.
  int run(const std::string& args, std::string* out = nullptr) {
    const std::string o = (t / "out").string();
    const std::string line = "'" + kova + "' --folder '" + demo.installation + "' --yes --on-error ok " + args +
                             " >'" + o + "' 2>&1 </dev/null";
    const int w = std::system(line.c_str());
    if (out) *out = readFile(o);
    // The exit code, or -1 when the shell did not end normally.
    return WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  }
  // "f1|f2|..." of every visible row (of the four demo vouchers, in a table with expediente).
  std::vector<std::string> rows(const std::string& table, const std::vector<std::string>& fields) {
    XbaseEngine e(XbaseEngine::JournalAt::None);
    e.openDatabase((fs::path(demo.installation) / "DATA" / "KOVA.DBC").string(), false);
    e.use({table, false, table, false});
    const xbase::Table& tb = *e.area(table)->table;
    std::vector<std::string> out;
    for (std::uint32_t r = 1; r <= tb.recordCount(); ++r) {
      const auto rec = tb.readRecord(r);
      if (rec.deleted()) continue;
      // A negative index means the table has no expediente, and then its visible rows are all
      // kept.
      if (const int at = tb.fieldIndex("expediente"); at >= 0) {
        const std::string exp = tb.getValue(rec, at).asString();
        // Nine zeros and a digit from 1 to 4: "0000000003" stays, "0000000012" has eight zeros and
        // is dropped. The prefix test comes first, so exp[9] is not read in a shorter value.
        if (!exp.starts_with("000000000") || exp[9] < '1' || exp[9] > '4') continue;  // another area's
      }
      std::string line;
      for (const std::string& f : fields) {
        const xbase::Value v = tb.getValue(rec, tb.fieldIndex(f));
        std::string text = v.kind() == xbase::Value::Kind::String ? v.asString() : v.debugString();
        while (!text.empty() && text.back() == ' ') text.pop_back();
        line += (line.empty() ? "" : "|") + text;
      }
      out.push_back(line);
    }
    return out;
  }
  // Rows come in table and record order, so a row that is added, lost or moved shows up as a
  // difference, as does a changed value.
  std::vector<std::string> everything() {
    std::vector<std::string> all;
    for (const char* table : {"Expediente", "Expediente_Fase", "Expediente_Secuencia", "Expediente_Documento",
                              "Expediente_Meta", "Expediente_Encargo", "Control_Transmision"})
      for (const std::string& r : rows(table, {"ano_eje", "sec_ejec", "estado_env", "archivo"})) all.push_back(r);
    // The amounts are taken as well, because a commitment added twice would change no state, just
    // the sum.
    for (const std::string& r : rows("Acumulado_Encargo", {"monto_cale", "monto_comp"})) all.push_back(r);
    return all;
  }
};

TEST_F(DemoVouchers, TheOfficesResponseMergesOnceAndAReplayChangesNothing) {
  const fs::path answers = fs::path(demo.installation) / "Xml" / "Respuesta";
  const std::string name = "RESPUESTA_KV_000123_0000000001";
  std::string out;
  // The single quotes keep the shell from eating the backslashes in the path.
  ASSERT_EQ(run("dbc_loadxml_kv 'Xml\\Respuesta\\" + name + ".XML'", &out), 0) << out;
  EXPECT_NE(out.find("\"result\": 0"), std::string::npos) << out;
  EXPECT_EQ(namesIn(answers), (std::vector<std::string>{name + ".XMQ"}));
  // In record order, so voucher 1's second sequence comes last, after voucher 4. An empty
  // cod_mensa leaves two bars together, as in "P||0".
  EXPECT_EQ(rows("Expediente_Secuencia", {"expediente", "correlativ", "estado_env", "cod_mensa", "flg_interf"}),
            (std::vector<std::string>{"0000000001|0001|A|0000|1", "0000000002|0001|P||0", "0000000003|0001|A||0",
                                      "0000000004|0001|R||0", "0000000001|0002|R|E101|1"}));
  EXPECT_EQ(rows("Expediente", {"expediente", "estado_env"}),
            (std::vector<std::string>{"0000000001|A", "0000000002|P", "0000000003|A", "0000000004|R"}));
  // The approved delegated commitment, and exactly its amount in the accumulator.
  EXPECT_EQ(rows("Expediente_Encargo", {"expediente", "monto", "estado_env"}),
            (std::vector<std::string>{"0000000001|250.00|A"}));
  // 1000.00 from before plus the approved 250.00; a second merge that counted it again would give
  // 1500.00.
  EXPECT_EQ(rows("Acumulado_Encargo", {"monto_cale", "monto_comp"}), (std::vector<std::string>{"1250.00|0.00"}));
  EXPECT_EQ(rows("Control_Transmision", {"archivo", "estado_env", "arc_envio"})[1],
            "KVGTO0001230120080615103000V050000000000|1|" + name + ".XMQ");

  const std::vector<std::string> merged = everything();
  // The merge renamed the file to .XMQ, so a copy under the old name is needed to offer the same
  // response again.
  fs::copy_file(answers / (name + ".XMQ"), answers / (name + ".XML"));
  ASSERT_EQ(run("dbc_loadxml_kv 'Xml\\Respuesta\\" + name + ".XML'", &out), 0) << out;
  EXPECT_EQ(everything(), merged);
  EXPECT_EQ(rows("Acumulado_Encargo", {"monto_cale"}), (std::vector<std::string>{"1250.00"}));
}

TEST_F(DemoVouchers, StagingAPendingVoucherWritesItsFileAndMarksItsRowsSent) {
  std::string out;
  ASSERT_EQ(run("stage 2", &out), 0) << out;
  const auto sent = namesIn(fs::path(demo.installation) / "Xml" / "Send");
  ASSERT_EQ(sent.size(), 1u) << out;
  // The prefix and ending checked below leave out the middle of the name; the total length covers
  // that part.
  EXPECT_EQ(sent[0].size(), 45u);
  EXPECT_TRUE(sent[0].starts_with("FTTNS00012301")) << sent[0];
  EXPECT_TRUE(sent[0].ends_with("V0500000000001.XML")) << sent[0];
  const std::string file = readFile(fs::path(demo.installation) / "Xml" / "Send" / sent[0]);
  EXPECT_NE(file.find("<c_expediente_secuencia ano_eje=\"2008\" sec_ejec=\"000123\" expediente=\"0000000002\""),
            std::string::npos)
      << file;
  // Voucher 1 must not travel along when voucher 2 is staged.
  EXPECT_EQ(file.find("expediente=\"0000000001\""), std::string::npos);
  EXPECT_EQ(rows("Expediente_Secuencia", {"expediente", "estado_env"})[1], "0000000002|T");
  // back() is the last record of the table, the control row of the file just written, not yet
  // sent.
  EXPECT_EQ(rows("Control_Transmision", {"archivo", "estado_env"}).back(), sent[0] + "|N");
  // Nothing is pending any more: a second staging writes nothing.
  ASSERT_EQ(run("stage 2", &out), 0) << out;
  // Still the one file of the first staging, though the command again ended with 0.
  EXPECT_EQ(namesIn(fs::path(demo.installation) / "Xml" / "Send").size(), 1u);
  // Voucher 9 is not one of the demo's four; asking for it fails, while having nothing left to
  // stage does not.
  EXPECT_NE(run("stage 9"), 0);
}

}  // namespace
}  // namespace kova::wizard::test
