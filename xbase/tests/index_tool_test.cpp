// The xbase tool's index commands end to end: index, tags, seek, dump --tag,
// check on a damaged index, reindex, and pack keeping the tags in agreement.
#include <gtest/gtest.h>

#include "test_support.h"
#include "tool_support.h"
#include "xbase/cdx_file.h"

using namespace kova::xbase;
using namespace kova::xbase::testing;

namespace {
class IndexTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveXbaseTool()) GTEST_SKIP() << "xbase tool not built";
    dir = scratch.path();
    t = quote(dir + "/s.dbf");
    ASSERT_EQ(x("create " + t + " --fields \"CODE C(8), NAME C(20), AMOUNT N(10,2), DAY D\"").status, 0);
    const std::string rows =
        "{\"code\":\"B2\",\"name\":\"uno\",\"amount\":1.5,\"day\":\"2024-01-02\"}\n"
        "{\"code\":\"A1\",\"name\":\"dos\",\"amount\":-3,\"day\":\"2023-05-06\"}\n"
        "{\"code\":\"B20\",\"name\":\"tres\",\"amount\":7,\"day\":null}\n";
    writeBytes(dir + "/rows.jsonl", std::vector<std::uint8_t>(rows.begin(), rows.end()));
    ASSERT_EQ(x("append " + t + " --jsonl " + quote(dir + "/rows.jsonl")).status, 0);
  }
  RunResult x(const std::string& args) { return run(quote(xbaseTool()) + " " + args, dir); }
  TempDir scratch;
  std::string dir, t;
};
}  // namespace

TEST_F(IndexTool, IndexListSeekDumpAndCheck) {
  RunResult r = x("index " + t + " --tag code --on code --candidate");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "tag CODE: 3 keys\n");
  ASSERT_EQ(x("index " + t + " --tag amt --on amount --descending").status, 0);
  ASSERT_EQ(x("index " + t + " --tag cd --on \"code+DTOS(day)\" --for \"!DELETED()\"").status, 0);
  EXPECT_EQ(x("tags " + t).out,
            "CODE       code  (8 bytes, ascending, candidate)\n"
            "AMT        amount  (8 bytes, descending)\n"
            "CD         code+DTOS(day)  FOR !DELETED()  (16 bytes, ascending)\n");
  r = x("seek " + t + " --tag code B");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\"code\":\"B2\",\"name\":\"uno\",\"amount\":1.50,\"day\":\"2024-01-02\"}\n"
            "{\"code\":\"B20\",\"name\":\"tres\",\"amount\":7.00,\"day\":null}\n");
  r = x("seek " + t + " --tag amt 1.5");
  EXPECT_EQ(r.out, "{\"code\":\"B2\",\"name\":\"uno\",\"amount\":1.50,\"day\":\"2024-01-02\"}\n");
  EXPECT_EQ(x("seek " + t + " --tag code C").status, 1);  // nothing begins with C
  EXPECT_EQ(x("seek " + t + " --tag amt 1.4").out, "");  // never the nearest key
  r = x("dump " + t + " --tag amt --format csv");
  EXPECT_EQ(r.out, "code,name,amount,day\nB20,tres,7.00,\nB2,uno,1.50,2024-01-02\nA1,dos,-3.00,2023-05-06\n");
  r = x("check " + t);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok: 3 tags agree with 3 records\n");
  // Appending a duplicate candidate key fails with the platform's message.
  r = x("append " + t + " --jsonl " + quote(dir + "/rows.jsonl"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Uniqueness of index CODE is violated"), std::string::npos) << r.err;
  // The refused row was never written: table and tags still agree.
  r = x("check " + t);
  EXPECT_EQ(r.out, "ok: 3 tags agree with 3 records\n") << r.err;
}

TEST_F(IndexTool, CheckReportsADamagedIndexAndReindexRepairsIt) {
  ASSERT_EQ(x("index " + t + " --tag code --on code").status, 0);
  // Point the tag at a record that does not exist.
  const std::string cdx = dir + "/s.cdx";
  auto bytes = bytesOf(cdx);
  std::uint32_t root = 0;
  {
    auto s = std::make_unique<MemoryStorage>();
    s->writeAt(0, bytes.data(), bytes.size());
    root = CdxFile::open(std::move(s))->findTag("CODE")->root();
  }
  bytes[root + 24] = 9;  // first entry's record number (low bits)
  writeBytes(cdx, bytes);
  RunResult r = x("check " + t);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("s.cdx"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tag CODE"), std::string::npos) << r.err;
  EXPECT_EQ(x("reindex " + t).status, 0);
  EXPECT_EQ(x("check " + t).status, 0);
  // pack renumbers the records; the tags follow.
  ASSERT_EQ(x("pack " + t).status, 0);
  EXPECT_EQ(x("check " + t).status, 0);
  ASSERT_EQ(x("zap " + t).status, 0);
  EXPECT_EQ(x("check " + t).out, "ok: 1 tags agree with 0 records\n");
}
