// Tag regeneration benchmark: the six tags of a 1,000,000-record table built
// in one edit of its structural index (one scan of the table, the index
// written whole and renamed over), against the floors of the same run: each
// tag's keys sorted, and the tags' pages written, from keys computed ahead.
// Prints the ratio, each figure the best of three rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "goal.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "xbase/cdx_file.h"
#include "xbase/field.h"
#include "xbase/index_key.h"
#include "xbase/index_set.h"
#include "xbase/table.h"

using namespace kova::xbase;
using Clock = std::chrono::steady_clock;

namespace {
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Tag definitions of the form the system's index definitions take: columns
// joined by '+', some converted to text.
const std::vector<TagDef> kTags = {
    {"CODIGO", "codigo", "", false, true, false},
    {"UNICOD", "unidad+codigo", "", false, false, false},
    {"ANIOCOD", "STR(anio,4)+codigo", "", false, false, false},
    {"FECHA", "DTOS(fecha)+codigo", "", false, false, false},
    {"NOMBRE", "nombre", "", true, false, false},
    {"MONTO", "monto", "", false, false, false},
};
}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t n = argc > 1 ? static_cast<std::uint32_t>(std::stoul(argv[1])) : 1000000;
  const std::string dir = kova::platform::makeTempDir("kova-bench-regen-");
  const std::string path = dir + "/gasto.dbf";
  std::mt19937_64 rng(7);
  {
    auto t = Table::create(path, parseFieldList("CODIGO C(10), UNIDAD C(6), ANIO N(4), FECHA D, NOMBRE C(30), MONTO N(14,2)"));
    static const char* words[] = {"BIENES", "SERVICIOS", "OBRAS", "PERSONAL", "VIATICOS", "PASAJES", "EQUIPOS"};
    RecordBuffer rec = t->blankRecord();
    for (std::uint32_t i = 1; i <= n; ++i) {
      char code[16];
      std::snprintf(code, sizeof code, "%010u", (i * 2654435761u) % 4000000000u);
      t->setValue(rec, 0, Value::string(code));
      t->setValue(rec, 1, Value::string(std::to_string(100000 + rng() % 900)));
      t->setValue(rec, 2, Value::number(static_cast<std::int64_t>(2000 + rng() % 25), 0));
      t->setValue(rec, 3, Value::date(Date::fromJulian(2451545 + static_cast<std::int32_t>(rng() % 9000))));
      t->setValue(rec, 4, Value::string(std::string(words[rng() % 7]) + " " + std::to_string(rng() % 100000)));
      t->setValue(rec, 5, Value::number(static_cast<std::int64_t>(rng() % 100000000), 2));
      t->appendRecord(rec);
    }
    t->flush();
  }

  // The run: every tag in one edit of the table's index. The machine is
  // shared, so each figure is the best of three rounds.
  constexpr int kRounds = 3;
  auto table = Table::open(path);
  auto set = IndexSet::openOrCreateStructural(*table);
  double run = 1e9;
  std::size_t failures = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto t0 = Clock::now();
    failures += set->editTags({}, kTags).size();
    run = std::min(run, seconds(t0, Clock::now()));
  }
  const std::string problem = set->check();

  // The floors of the same run: each tag's keys (computed beforehand, not
  // timed) sorted, then every tag's pages written into a new index file.
  std::vector<CdxTagInfo> infos;
  std::vector<std::vector<CdxEntry>> keys;
  std::vector<char> pads;
  {
    RecordBuffer rec;
    for (const TagDef& d : kTags) {
      IndexKey k = IndexKey::compile(*table, d.expression, d.filter);
      CdxTagInfo info;
      info.name = d.name;
      info.expression = d.expression;
      info.descending = d.descending;
      info.candidate = d.candidate;
      info.key_length = k.length();
      infos.push_back(info);
      pads.push_back(k.pad());
      std::vector<CdxEntry> v;
      v.reserve(n);
      for (std::uint32_t r = 1; r <= n; ++r) {
        table->readRecord(r, rec);
        v.push_back({k.key(*table, rec, r), r});
      }
      keys.push_back(std::move(v));
    }
  }
  double sort = 1e9, write = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    auto copy = keys;
    const auto t2 = Clock::now();
    for (auto& v : copy) std::sort(v.begin(), v.end(), cdxEntryLess);
    const auto t3 = Clock::now();
    {
      auto file = CdxFile::create(std::make_unique<FileStorage>(
          kova::platform::File::open(dir + "/floor.cdx", kova::platform::OpenMode::Create)));
      for (std::size_t i = 0; i < infos.size(); ++i) file->createTag(infos[i], std::move(copy[i]), pads[i]);
      file->sync();
    }
    const auto t4 = Clock::now();
    sort = std::min(sort, seconds(t2, t3));
    write = std::min(write, seconds(t3, t4));
  }
  const double floor = sort + write;

  std::printf("records                   %u, %zu tags\n", n, kTags.size());
  std::printf("tags built in one edit    %.3f s (%zu failed, check: %s)\n", run, failures,
              problem.empty() ? "agrees" : problem.c_str());
  std::printf("  floor: sort each tag    %.3f s\n", sort);
  std::printf("  floor: write the pages  %.3f s\n", write);
  kova::bench::goalLine("six tags of 1M records against their floors", run / floor, "x", 1.3);
  set.reset();
  table.reset();
  kova::platform::removeTree(dir);
  return failures == 0 && problem.empty() ? 0 : 1;
}
