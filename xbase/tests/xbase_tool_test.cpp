// The xbase tool end to end: create, append, dump, pack, zap, info, and its
// exit statuses and one-line errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "test_support.h"
#include "xbase/dbc.h"
#include "tool_support.h"

using namespace kova::xbase::testing;

namespace {
// Each test gets a fresh fixture object, and with it its own scratch directory, so tables made by
// one test are not seen by another. The tests drive the tool through its command line and judge it
// by exit status, standard output and standard error, and now and then by the bytes of the files
// it leaves.
class XbaseTool : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running, so no body ever works with
  // an empty dir.
  void SetUp() override {
    if (!haveXbaseTool()) GTEST_SKIP() << "xbase tool not built";
    dir = scratch.path();
  }
  // Only the tool's own path is quoted here. The arguments go into the command line as they stand,
  // so callers must pass each path through quote().
  RunResult x(const std::string& args) { return run(quote(xbaseTool()) + " " + args, dir); }
  TempDir scratch;
  std::string dir;
};
}  // namespace

// The steps build on one table: the dump taken after the first append is the baseline that each
// refused append must leave unchanged, and the later steps add, flag, pack and zap records in that
// same file.
TEST_F(XbaseTool, CreateAppendDumpPackZapRoundTrip) {
  std::string t = quote(dir + "/t.dbf");
  // NAME is the only field declared NULL, which decides how a row that leaves fields out is stored
  // and shown later.
  ASSERT_EQ(x("create " + t + " --fields \"CODE C(10), NAME C(40) NULL, AMOUNT N(12,2), DAY D, WHEN T, OK L, NOTE M, "
              "PIC G\" --codepage 1251").status, 0);
  // The second row spells its key in upper case and gives only two fields, so it covers key
  // matching without regard to case and the defaults for omitted fields. The Cyrillic name is
  // UTF-8 here but is stored in code page 1251, so it is converted both ways.
  const std::string rows =
      "{\"code\":\"A1\",\"name\":\"Дмитро\",\"amount\":0.10,\"day\":\"2024-02-29\",\"when\":\"2017-12-25T05:30:00\","
      "\"ok\":true,\"note\":\"line1\\nline2\",\"pic\":\"AAEC\"}\n"
      "{\"CODE\":\"B2\",\"amount\":-12345.67}\n";
  writeBytes(dir + "/rows.jsonl", std::vector<std::uint8_t>(rows.begin(), rows.end()));
  RunResult a = x("append " + t + " --jsonl " + quote(dir + "/rows.jsonl"));
  ASSERT_EQ(a.status, 0) << a.err;
  RunResult d = x("dump " + t);
  // Keys come out in lower case and in field order. Of the omitted fields, the nullable name is
  // null, the empty date and date-time also print as null, the logical is false, and the memo and
  // picture are empty strings.
  EXPECT_EQ(d.out,
            "{\"code\":\"A1\",\"name\":\"Дмитро\",\"amount\":0.10,\"day\":\"2024-02-29\",\"when\":\"2017-12-25T05:30:00\","
            "\"ok\":true,\"note\":\"line1\\nline2\",\"pic\":\"AAEC\"}\n"
            "{\"code\":\"B2\",\"name\":null,\"amount\":-12345.67,\"day\":null,\"when\":null,\"ok\":false,\"note\":\"\","
            "\"pic\":\"\"}\n");
  RunResult csv = x("dump " + t + " --format csv");
  // Cut at the first line break to get the header alone.
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')), "code,name,amount,day,when,ok,note,pic");
  // The memo's line break stays a real one inside a quoted CSV cell, so a record may span several
  // lines of output.
  EXPECT_NE(csv.out.find("\"line1\nline2\""), std::string::npos);
  RunResult info = x("info " + t);
  EXPECT_NE(info.out.find("code page:      0xC9 (1251)"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("records:        2"), std::string::npos);

  // One bad row and nothing is appended.
  const std::string bad = "{\"code\":\"C3\"}\n{\"amount\":1e30}\n";
  writeBytes(dir + "/bad.jsonl", std::vector<std::uint8_t>(bad.begin(), bad.end()));
  RunResult b = x("append " + t + " --jsonl " + quote(dir + "/bad.jsonl"));
  EXPECT_EQ(b.status, 1);
  EXPECT_NE(b.err.find("line 2"), std::string::npos) << b.err;
  // Exactly one line break means the whole error is a single line.
  EXPECT_EQ(std::count(b.err.begin(), b.err.end(), '\n'), 1);
  // Comparing the full dump with the baseline shows that the valid first row was not kept either.
  EXPECT_EQ(x("dump " + t).out, d.out);
  // Lines that are not one flat JSON object are refused the same way.
  for (const char* line : {"{\"code\":\"C3\",}", "{\"code\":{\"a\":1}}", "[1]", "{\"code\":\"C3\"} x"}) {
    // A valid row goes first again, so that a partial append would show and the reported line must
    // be 2. The bad lines are a trailing comma, a nested object, an array, and text after the
    // object.
    const std::string text = std::string("{\"code\":\"C3\"}\n") + line + "\n";
    writeBytes(dir + "/bad.jsonl", std::vector<std::uint8_t>(text.begin(), text.end()));
    RunResult r = x("append " + t + " --jsonl " + quote(dir + "/bad.jsonl"));
    EXPECT_EQ(r.status, 1) << line;
    EXPECT_NE(r.err.find("line 2"), std::string::npos) << line << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(x("dump " + t).out, d.out);

  // The row that was refused along with its bad neighbours is accepted alone, which brings the
  // table to three records.
  std::string rows3 = "{\"code\":\"C3\"}\n";
  writeBytes(dir + "/c.jsonl", std::vector<std::uint8_t>(rows3.begin(), rows3.end()));
  ASSERT_EQ(x("append " + t + " --jsonl " + quote(dir + "/c.jsonl")).status, 0);
  // Delete the first row by hand (the tool has no delete), then pack.
  auto bytes = bytesOf(dir + "/t.dbf");
  // Header bytes 8 and 9 hold the header length, low byte first. Records start at that offset, and
  // each begins with its delete flag, so this is the flag of the first record.
  std::size_t hl = bytes[8] | (bytes[9] << 8);
  bytes[hl] = '*';
  writeBytes(dir + "/t.dbf", bytes);
  // With --deleted the flagged row is listed too, marked by an extra _deleted key.
  EXPECT_NE(x("dump " + t + " --deleted").out.find("\"_deleted\":true"), std::string::npos);
  RunResult p = x("pack " + t);
  EXPECT_EQ(p.status, 0) << p.err;
  // Three records with one flagged leave two.
  EXPECT_NE(p.out.find("2 records kept, 1 removed"), std::string::npos) << p.out;
  EXPECT_EQ(x("dump " + t).out.find("A1"), std::string::npos);
  EXPECT_EQ(x("zap " + t).status, 0);
  EXPECT_EQ(x("dump " + t).out, "");
  // An FPT header takes 512 bytes, so this size means that no memo block outlasts the zap.
  EXPECT_EQ(std::filesystem::file_size(dir + "/t.fpt"), 512u);
}

// The first half reads every table in the test data; the second provokes failures and checks the
// exit status and the single error line of each.
TEST_F(XbaseTool, EveryFixtureDumpsAndFailuresAreOneLine) {
  int dumped = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(std::string(KOVA_TESTDATA) + "/tables")) {
    std::string ext = e.path().extension().string();
    // The extension is lowered so that .DBF and .DBC match too. The cast to unsigned char matters
    // because tolower is undefined for negative values other than EOF.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A .dbc is itself stored as a table, so dump and info must accept it as well.
    if (ext != ".dbf" && ext != ".dbc") continue;
    RunResult r = x("dump --deleted " + quote(e.path().string()));
    EXPECT_EQ(r.status, 0) << e.path() << r.err;
    EXPECT_EQ(x("info " + quote(e.path().string())).status, 0);
    ++dumped;
  }
  // Without a lower bound the loop would pass even if it found no tables at all. New fixtures may
  // be added freely, but the count must not fall below 26.
  EXPECT_GE(dumped, 26);
  // Texts leave in UTF-8 from the table's code page (0xC9: Windows-1251 here).
  EXPECT_NE(x("dump " + quote(fixture("lessons/data_base.dbf"))).out.find("\"kod_name\":\"Якубовський Б.Л\""),
            std::string::npos);
  // Only the table is asked for, not its memo file, so the first case below has to fail on the
  // missing companion.
  copyFixture(dir, {"xbase-samples/memo30.dbf"});
  // A misused command line, such as a bad option value or an unknown command, gives status 2. A
  // failure in carrying out the command gives 1, and that includes an unknown field type inside
  // --fields.
  struct Case { std::string args; int status; const char* says; } cases[] = {
      {"dump " + quote(dir + "/memo30.dbf"), 1, "memo file"},
      {"dump " + quote(dir + "/none.dbf"), 1, "none.dbf"},
      {"dump " + quote(fixture("xbase-samples/ntx-char.ntx")), 1, "ntx-char.ntx"},
      {"dump a.dbf --format xml", 2, "--format"},
      {"frobnicate", 2, "unknown command"},
      {"create " + quote(dir + "/c.dbf") + " --fields \"A Z(3)\"", 1, "unknown type"},
  };
  for (const auto& c : cases) {
    RunResult r = x(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(x("--help").status, 0);
  // Help for a single command goes to standard output and names that command's options.
  RunResult h = x("dump --help");
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.out.find("--deleted"), std::string::npos);
}

// A memo file whose next-free block points back into the memos already
// stored: append refuses it, check reports it; nothing is written.
TEST_F(XbaseTool, ADamagedMemoFileIsRefusedByAppendAndReportedByCheck) {
  std::string t = quote(dir + "/t.dbf");
  ASSERT_EQ(x("create " + t + " --fields \"CODE C(4), NOTE M\"").status, 0);
  const std::string rows = "{\"code\":\"A\",\"note\":\"first memo\"}\n{\"code\":\"B\",\"note\":\"second memo\"}\n";
  writeBytes(dir + "/rows.jsonl", std::vector<std::uint8_t>(rows.begin(), rows.end()));
  ASSERT_EQ(x("append " + t + " --jsonl " + quote(dir + "/rows.jsonl")).status, 0);
  // The table must pass check before the damage, so that the later finding can only come from the
  // edited bytes.
  ASSERT_EQ(x("check " + t).status, 0);
  auto memo = bytesOf(dir + "/t.fpt");
  // The memo header opens with the next free block as a four-byte number, high byte first, so 0,
  // 0, 0, 8 reads as block 8.
  memo[0] = memo[1] = memo[2] = 0;
  memo[3] = 8;  // the first memo's block
  writeBytes(dir + "/t.fpt", memo);
  // Taken after the damage and before the append, so both files can be compared byte for byte once
  // the append is refused.
  const auto table = bytesOf(dir + "/t.dbf");
  RunResult a = x("append " + t + " --jsonl " + quote(dir + "/rows.jsonl"));
  EXPECT_NE(a.status, 0);
  EXPECT_NE(a.err.find("t.fpt"), std::string::npos) << a.err;
  EXPECT_NE(a.err.find("the memo file is damaged"), std::string::npos) << a.err;
  EXPECT_EQ(bytesOf(dir + "/t.fpt"), memo);
  EXPECT_EQ(bytesOf(dir + "/t.dbf"), table);
  RunResult c = x("check " + t);
  EXPECT_EQ(c.status, 1);
  // The finding is check's result and goes to standard output, while append reports its refusal on
  // standard error.
  EXPECT_NE(c.out.find("t.fpt: next free block 8 lies before the end of the memos in use"), std::string::npos) << c.out;
  // dump still prints what it can read, and says first that it is damaged.
  RunResult d = x("dump " + t);
  // Damage alone does not make dump fail: the status stays 0 and the warning goes to standard
  // error, apart from the rows.
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_NE(d.out.find("second memo"), std::string::npos);
  EXPECT_NE(d.err.find("xbase dump: warning: "), std::string::npos) << d.err;
  EXPECT_NE(d.err.find("next free block 8"), std::string::npos) << d.err;
}

// dbc validate checks every member table as check does.
TEST_F(XbaseTool, DbcValidateReportsAMemberWithADamagedMemoFile) {
  {
    // The inner block ends the life of db before the tool, a separate process, opens the same
    // files.
    auto db = kova::xbase::Database::create(dir + "/KOVA.DBC");
    db->addTable("notas", {kova::xbase::makeField("CODE", 'C', 4), kova::xbase::makeField("NOTE", 'M')});
  }
  const std::string rows = "{\"code\":\"A\",\"note\":\"first memo\"}\n{\"code\":\"B\",\"note\":\"second memo\"}\n";
  writeBytes(dir + "/rows.jsonl", std::vector<std::uint8_t>(rows.begin(), rows.end()));
  // The rows are appended through the member table's own path, not through the database.
  ASSERT_EQ(x("append " + quote(dir + "/notas.dbf") + " --jsonl " + quote(dir + "/rows.jsonl")).status, 0);
  RunResult clean = x("dbc validate " + quote(dir + "/KOVA.DBC"));
  EXPECT_EQ(clean.status, 0) << clean.out;
  auto memo = bytesOf(dir + "/notas.fpt");
  // The same edit as in the test before: the next free block becomes 8, inside the stored memos.
  memo[0] = memo[1] = memo[2] = 0;
  memo[3] = 8;  // the first memo's block
  writeBytes(dir + "/notas.fpt", memo);
  RunResult v = x("dbc validate " + quote(dir + "/KOVA.DBC"));
  EXPECT_EQ(v.status, 1);
  EXPECT_NE(v.out.find("damaged table: notas: "), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("notas.fpt: next free block 8"), std::string::npos) << v.out;
  // The damaged member counts as one problem, and nothing else may be reported beside it.
  EXPECT_NE(v.out.find(": 1 problem\n"), std::string::npos) << v.out;
}

// Damaged headers that would read as wrong data: check reports each one and
// dump says so before printing what it reads.
TEST_F(XbaseTool, DamagedHeadersAreFindingsOfCheckAndWarningsOfDump) {
  // The plain path serves the library calls and byte edits, the quoted one the command lines.
  const std::string path = dir + "/t.dbf", t = quote(path);
  struct Case {
    const char* damage;
    std::uint8_t signature;
    // Receives the file's bytes, the header length and the record length, in that order. A case
    // that needs no lengths leaves them unnamed.
    std::function<void(std::vector<std::uint8_t>&, std::size_t, std::size_t)> apply;
    // Must appear both in check's output and in dump's warning, so the two commands have to word a
    // finding alike.
    const char* finding;
  } cases[] = {
      {"record count 0", 0x30, [](auto& b, auto, auto) { b[4] = b[5] = b[6] = b[7] = 0; },
       "the header counts 0 records, but the file holds 3"},
      // A table without the backlink area, whose longer header still opens.
      {"header length one more", 0x03, [](auto& b, auto, auto) { ++b[8]; }, "is one off"},
      {"unknown code-page mark", 0x30, [](auto& b, auto, auto) { b[29] = 0xEE; },
       "code-page mark 0xEE names no known code page"},
      {"delete flag X", 0x30, [](auto& b, std::size_t hl, std::size_t rl) { b[hl + rl] = 'X'; },
       "record 2 has delete flag 0x58"},
  };
  const std::string rows = "{\"code\":\"A\",\"n\":1}\n{\"code\":\"B\",\"n\":2}\n{\"code\":\"C\",\"n\":3}\n";
  writeBytes(dir + "/rows.jsonl", std::vector<std::uint8_t>(rows.begin(), rows.end()));
  // Each round creates the table anew at the same path, so the damage of one case does not carry
  // over into the next.
  for (const Case& c : cases) {
    kova::xbase::CreateOptions o;
    o.signature = c.signature;
    kova::xbase::Table::create(path, {kova::xbase::makeField("CODE", 'C', 4), kova::xbase::makeField("N", 'N', 3)}, o)
        ->close();
    ASSERT_EQ(x("append " + t + " --jsonl " + quote(dir + "/rows.jsonl")).status, 0);
    ASSERT_EQ(x("check " + t).status, 0) << c.damage;
    auto bytes = bytesOf(path);
    // Both lengths are stored low byte first. A record here is 1 flag byte plus 4 for CODE plus 3
    // for N, 8 in all, so header length plus 8 is the flag of record 2.
    c.apply(bytes, bytes[8] | (bytes[9] << 8), bytes[10] | (bytes[11] << 8));
    writeBytes(path, bytes);
    RunResult check = x("check " + t);
    EXPECT_EQ(check.status, 1) << c.damage << ": " << check.out << check.err;
    EXPECT_NE(check.out.find(c.finding), std::string::npos) << c.damage << ": " << check.out << check.err;
    // (A shifted record may then fail to read: the warning came first.)
    RunResult dump = x("dump " + t);
    EXPECT_NE(dump.err.find("xbase dump: warning: "), std::string::npos) << c.damage << ": " << dump.err;
    EXPECT_NE(dump.err.find(c.finding), std::string::npos) << c.damage << ": " << dump.err;
  }
}

// Dump shows what is stored: blanks in N and F apart from 0 and null, and a
// date-time's milliseconds; --rounded gives the shorter forms. What dump
// prints appends back to the same bytes.
TEST_F(XbaseTool, DumpShowsBlankNumbersAndMillisecondsAsStored) {
  std::string t = quote(dir + "/b.dbf");
  ASSERT_EQ(x("create " + t + " --fields \"AMOUNT N(8,2) NULL, RATE F(6,1), WHEN T\"").status, 0);
  struct Case {
    const char* row;      // appended
    const char* exact;    // dump
    const char* rounded;  // dump --rounded
    const char* csv;      // dump --format csv
  };
  // In CSV a blank number is a quoted empty cell and a null an unquoted one, which keeps them
  // apart. Rounding goes to the nearest second and can carry over midnight: 23:59:59.999 on the
  // 25th becomes 00:00:00 on the 26th.
  const Case cases[] = {
      {"{\"amount\":\"\",\"rate\":\"\",\"when\":\"2017-12-25T05:30:00.250\"}",
       "{\"amount\":\"\",\"rate\":\"\",\"when\":\"2017-12-25T05:30:00.250\"}",
       "{\"amount\":0.00,\"rate\":0.0,\"when\":\"2017-12-25T05:30:00\"}", "\"\",\"\",2017-12-25T05:30:00.250"},
      {"{\"amount\":0,\"rate\":0,\"when\":\"2017-12-25T23:59:59.999\"}",
       "{\"amount\":0.00,\"rate\":0.0,\"when\":\"2017-12-25T23:59:59.999\"}",
       "{\"amount\":0.00,\"rate\":0.0,\"when\":\"2017-12-26T00:00:00\"}", "0.00,0.0,2017-12-25T23:59:59.999"},
      {"{\"amount\":null,\"rate\":-1.5,\"when\":\"2017-12-25T05:30:00\"}",
       "{\"amount\":null,\"rate\":-1.5,\"when\":\"2017-12-25T05:30:00\"}",
       "{\"amount\":null,\"rate\":-1.5,\"when\":\"2017-12-25T05:30:00\"}", ",-1.5,2017-12-25T05:30:00"},
  };
  // Only CSV starts with a header line. The rows are joined so that one append and one dump per
  // format cover all cases, their order included.
  std::string rows, exact, rounded, csv = "amount,rate,when\n";
  for (const Case& c : cases) {
    rows += std::string(c.row) + "\n";
    exact += std::string(c.exact) + "\n";
    rounded += std::string(c.rounded) + "\n";
    csv += std::string(c.csv) + "\n";
  }
  writeBytes(dir + "/rows.jsonl", std::vector<std::uint8_t>(rows.begin(), rows.end()));
  RunResult a = x("append " + t + " --jsonl " + quote(dir + "/rows.jsonl"));
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(x("dump " + t).out, exact);
  EXPECT_EQ(x("dump " + t + " --rounded").out, rounded);
  EXPECT_EQ(x("dump " + t + " --format csv").out, csv);

  // The first record's numbers are blanks on disk, not zeros.
  const auto bytes = bytesOf(dir + "/b.dbf");
  // The extra 1 steps over the first record's delete flag. AMOUNT (8 bytes) and RATE (6 bytes)
  // follow directly, which gives the 14 blanks compared below.
  const std::size_t first = static_cast<std::size_t>(bytes[8] | (bytes[9] << 8)) + 1;
  EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(first),
                        bytes.begin() + static_cast<std::ptrdiff_t>(first + 14)),
            std::string(14, ' '));

  // Dump output appended to a fresh copy dumps the same.
  std::string copy = quote(dir + "/c.dbf");
  ASSERT_EQ(x("create " + copy + " --fields \"AMOUNT N(8,2) NULL, RATE F(6,1), WHEN T\"").status, 0);
  writeBytes(dir + "/dumped.jsonl", std::vector<std::uint8_t>(exact.begin(), exact.end()));
  RunResult back = x("append " + copy + " --jsonl " + quote(dir + "/dumped.jsonl"));
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(x("dump " + copy).out, exact);
  // "" is blanks only for N and F; elsewhere a number field still wants a number.
  ASSERT_EQ(x("create " + quote(dir + "/i.dbf") + " --fields \"QTY I\"").status, 0);
  const std::string bad = "{\"qty\":\"\"}\n";
  writeBytes(dir + "/bad.jsonl", std::vector<std::uint8_t>(bad.begin(), bad.end()));
  EXPECT_EQ(x("append " + quote(dir + "/i.dbf") + " --jsonl " + quote(dir + "/bad.jsonl")).status, 1);
}
