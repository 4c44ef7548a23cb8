// Structure-change benchmark: an altered column (text to number, converted as
// the schema upgrade converts it: every value the strict conversion would
// refuse is still refused) and an added column on a container member of
// 1,000,000 records with two tags, each against copying the table's files
// (table and index, synced) in the same run. Each figure is the best of
// three rounds; prints the ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "goal.h"
#include "kova/upgrade/alter_conversion.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "xbase/dbc.h"
#include "xbase/decimal.h"
#include "xbase/field.h"

using namespace kova;
using namespace kova::xbase;
using Clock = std::chrono::steady_clock;

namespace {
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }
}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t n = argc > 1 ? static_cast<std::uint32_t>(std::stoul(argv[1])) : 1000000;
  constexpr int kRounds = 3;
  const std::string dir = platform::makeTempDir("kova-bench-upgrade-");
  const std::string dbc = dir + "/KOVA.DBC";
  const std::vector<FieldDef> start = parseFieldList("CODIGO C(10), UNIDAD C(6), MONTO C(14), NOMBRE C(30), FECHA D");
  std::mt19937_64 rng(11);
  // Some records' amounts as texts, to check the altered column holds them.
  std::vector<std::pair<std::uint32_t, std::string>> amounts;
  {
    auto d = Database::create(dbc);
    d->addTable("gasto", start);
    {
      Member m = d->openTable("gasto", true);
      RecordBuffer rec = m.table->blankRecord();
      for (std::uint32_t i = 1; i <= n; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "%010u", (i * 2654435761u) % 4000000000u);
        m.table->setValue(rec, 0, Value::string(code));
        m.table->setValue(rec, 1, Value::string(std::to_string(100000 + rng() % 900)));
        const std::string amount = std::to_string(rng() % 10000000) + "." + std::to_string(10 + rng() % 90);
        if (i % 99991 == 1) amounts.emplace_back(i, amount);
        m.table->setValue(rec, 2, Value::string(amount));
        m.table->setValue(rec, 3, Value::string("PARTIDA " + std::to_string(rng() % 100000)));
        m.table->setValue(rec, 4, Value::date(Date::fromJulian(2451545 + static_cast<std::int32_t>(rng() % 9000))));
        m.table->appendRecord(rec);
      }
      m.table->flush();
    }
    d->addTag("gasto", {"CODIGO", "codigo", "", false, true, false});
    d->addTag("gasto", {"UNICOD", "unidad+codigo", "", false, false, false});
  }
  const std::string table = dir + "/gasto.dbf", index = dir + "/gasto.cdx";
  const std::string keepTable = dir + "/keep/gasto.dbf", keepIndex = dir + "/keep/gasto.cdx";
  // Each round starts from these: the member and the container as built.
  const std::vector<std::string> files = {"gasto.dbf", "gasto.cdx", "KOVA.DBC", "KOVA.DCT", "KOVA.DCX"};
  platform::makeFolders(dir + "/keep");
  for (const auto& f : files) platform::copyFile(dir + "/" + f, dir + "/keep/" + f);
  const std::uint64_t bytes = platform::statEntry(table)->size + platform::statEntry(index)->size;

  const FieldDef text = start[2];
  FieldDef number = parseFieldList("MONTO N(14,2)")[0];
  const FieldDef added = parseFieldList("OBSERVA C(20)")[0];
  double alter = 1e9, add = 1e9, copy = 1e9;
  std::string problem;
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& f : files) platform::copyFile(dir + "/keep/" + f, dir + "/" + f);
    // The floor: the table's files copied, synced.
    auto t0 = Clock::now();
    platform::copyFile(keepTable, dir + "/copy.dbf");
    platform::copyFile(keepIndex, dir + "/copy.cdx");
    auto t1 = Clock::now();
    copy = std::min(copy, seconds(t0, t1));
    auto d = Database::open(dbc);
    auto t2 = Clock::now();
    // As the schema upgrade alters a column: the plain values by their bytes,
    // the rest through the strict conversion.
    d->alterField(
        "gasto", "monto", number, [&](std::uint32_t, const Value& v) { return convertForAlter(v, text, number); },
        quickConversionForAlter(text, number));
    auto t3 = Clock::now();
    d->addField("gasto", added);
    auto t4 = Clock::now();
    alter = std::min(alter, seconds(t2, t3));
    add = std::min(add, seconds(t3, t4));
    Member m = d->openTable("gasto", true);
    if (problem.empty() && m.index) problem = m.index->check();
    for (const auto& [recno, amount] : amounts) {
      m.table->go(recno);
      if (problem.empty() && m.table->getValue("monto").asDecimal() != Decimal::parse(amount))
        problem = "record " + std::to_string(recno) + " holds " + m.table->getValue("monto").asDecimal().toString() +
                  " for " + amount;
    }
    m = {};
  }

  std::printf("records                   %u, 2 tags, %.1f MB of table and index\n", n,
              static_cast<double>(bytes) / 1e6);
  std::printf("copy of the files         %.3f s\n", copy);
  std::printf("ALT monto C(14) -> N(14,2) %.3f s (tags and values: %s)\n", alter,
              problem.empty() ? "agree" : problem.c_str());
  std::printf("ADD observa C(20)         %.3f s\n", add);
  bench::goalLine("ALT on 1M records with 2 tags, against a copy", alter / copy, "x", 1.5);
  bench::goalLine("ADD on 1M records with 2 tags, against a copy", add / copy, "x", 1.5);
  platform::removeTree(dir);
  return problem.empty() ? 0 : 1;
}
