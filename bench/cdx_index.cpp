// Index benchmark on 1,000,000 C(10) keys: bulk tag build against sorting the
// same keys plus writing the file's bytes once; random seeks against the same
// lookups in a std::map; appends to a table with the tag maintained, and the
// tag built from that table. Prints the ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "goal.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "xbase/cdx_file.h"
#include "xbase/cdx_key.h"
#include "xbase/field.h"
#include "xbase/index_set.h"
#include "xbase/table.h"

using namespace kova::xbase;
using Clock = std::chrono::steady_clock;

namespace {
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::unique_ptr<Storage> fileStorage(const std::string& path) {
  return std::make_unique<FileStorage>(kova::platform::File::open(path, kova::platform::OpenMode::Create));
}
}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::stoul(argv[1]) : 1000000;
  const std::string dir = kova::platform::makeTempDir("kova-bench-cdx-");
  std::mt19937_64 rng(42);
  std::vector<CdxEntry> entries(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string k(10, ' ');
    const std::size_t len = 4 + rng() % 7;
    for (std::size_t j = 0; j < len; ++j) k[j] = static_cast<char>('A' + rng() % 26);
    entries[i] = {k, static_cast<std::uint32_t>(i + 1)};
  }
  CdxTagInfo def;
  def.name = "CODE";
  def.expression = "code";
  def.key_length = 10;

  // Bulk build.
  auto t0 = Clock::now();
  auto file = CdxFile::create(fileStorage(dir + "/build.cdx"));
  CdxTag& tag = file->createTag(def, entries);
  file->sync();
  auto t1 = Clock::now();
  const std::uint64_t bytes = file->storage().size();
  // Its floor: the same sort, and the file's bytes in one write.
  auto t2 = Clock::now();
  {
    std::vector<CdxEntry> copy = entries;
    std::sort(copy.begin(), copy.end(), cdxEntryLess);
    std::vector<std::uint8_t> image(bytes, static_cast<std::uint8_t>(copy.front().key[0]));
    auto f = kova::platform::File::open(dir + "/floor.bin", kova::platform::OpenMode::Create);
    f.writeAt(0, image.data(), image.size());
    f.sync();
  }
  auto t3 = Clock::now();
  const double build = seconds(t0, t1), build_floor = seconds(t2, t3);

  // Random seeks of present keys, against a std::map.
  std::vector<std::size_t> probes(n);
  for (auto& p : probes) p = rng() % n;
  std::map<std::string, std::uint32_t> map;
  for (const auto& e : entries) map.emplace(e.key, e.recno);
  tag.seek(entries[0].key);
  auto t4 = Clock::now();
  std::size_t found = 0;
  for (std::size_t p : probes) found += tag.seek(entries[p].key).valid();
  auto t5 = Clock::now();
  std::size_t mfound = 0;
  for (std::size_t p : probes) mfound += map.find(entries[p].key) != map.end();
  auto t6 = Clock::now();
  const double seek = seconds(t4, t5), seek_floor = seconds(t5, t6);

  // Appends to a table with the tag maintained on every record.
  auto table = Table::create(dir + "/grow.dbf", parseFieldList("CODE C(10)"));
  auto set = IndexSet::openOrCreateStructural(*table);
  set->createTag({"CODE", "code", "", false, false, false});
  RecordBuffer rec = table->blankRecord();
  auto t7 = Clock::now();
  for (const auto& e : entries) {
    std::copy(e.key.begin(), e.key.end(), rec.data() + 1);
    table->appendRecord(rec);
  }
  table->flush();
  set->file().sync();
  auto t8 = Clock::now();
  // Checked now: building another tag rebuilds the index file, and a tag
  // reference does not outlive that.
  const std::string damage = set->tag("CODE").verify();
  // The same tag built from the table's rows (keys computed from records).
  auto t9 = Clock::now();
  set->createTag({"CODE2", "code", "", false, false, false});
  auto t10 = Clock::now();

  std::printf("keys                      %zu C(10)\n", n);
  std::printf("bulk build                %.3f s (%llu bytes)\n", build, static_cast<unsigned long long>(bytes));
  std::printf("  floor: sort + write     %.3f s\n", build_floor);
  std::printf("random seeks              %.3f s (%zu found)\n", seek, found);
  std::printf("  floor: std::map finds   %.3f s (%zu found)\n", seek_floor, mfound);
  std::printf("appends, tag maintained   %.3f s (%.2f us each)\n", seconds(t7, t8),
              1e6 * seconds(t7, t8) / static_cast<double>(n));
  std::printf("  tree                    %s\n", damage.empty() ? "sound" : ("DAMAGED: " + damage).c_str());
  std::printf("tag built from the table  %.3f s (keys computed from %zu records)\n", seconds(t9, t10), n);
  kova::bench::goalLine("bulk tag build against sort + one write", build / build_floor, "x", 1.3);
  kova::bench::goalLine("tag seeks against std::map finds", seek / seek_floor, "x", 3);
  kova::bench::goalLine("append with one tag maintained", 1e6 * seconds(t7, t8) / static_cast<double>(n),
                        "us a record", 2);
  kova::platform::removeFile(dir + "/build.cdx");
  kova::platform::removeFile(dir + "/floor.bin");
  set.reset();
  table.reset();
  kova::platform::removeFile(dir + "/grow.dbf");
  kova::platform::removeFile(dir + "/grow.cdx");
  kova::platform::removeTree(dir);
  return damage.empty() ? 0 : 1;
}
