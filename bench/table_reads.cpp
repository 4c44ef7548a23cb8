// Record reads by number and by key on 1,000,000 records of (C(10), C(40),
// N(12,2), D), keys in shuffled order, with one tag on the code:
//  - random-order reads (go to a record number), exclusive and shared,
//    against their floor: the same records read by offset from the file;
//  - random seeks by key, each reading its record, against std::map finds of
//    the same keys plus the floor of reading those records by offset.
// Arguments: [records] [probes]. Prints each figure and its ratio with the goal.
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
#include "xbase/index_set.h"
#include "xbase/table.h"

using namespace kova;
using namespace kova::xbase;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::string codeOf(std::uint32_t i) {
  std::string c = std::to_string(i);
  return "K" + std::string(9 - c.size(), '0') + c;
}

// The floor of reading records: each one's bytes by offset, straight from the file.
double offsetReads(const std::string& path, const DbfHeader& h, const std::vector<std::uint32_t>& recnos,
                   std::uint64_t& check) {
  platform::File f = platform::File::open(path, platform::OpenMode::Read);
  std::vector<std::uint8_t> buf(h.recordLength);
  const auto t0 = Clock::now();
  for (std::uint32_t r : recnos) {
    f.readAt(h.headerLength + static_cast<std::uint64_t>(r - 1) * h.recordLength, buf.data(), buf.size());
    check += buf[1];
  }
  return seconds(t0, Clock::now());
}

double tableReads(const std::string& path, bool exclusive, const std::vector<std::uint32_t>& recnos,
                  std::uint64_t& check) {
  OpenOptions o;
  o.exclusive = exclusive;
  o.readOnly = true;
  auto t = Table::open(path, o);
  const auto t0 = Clock::now();
  for (std::uint32_t r : recnos) {
    t->go(r);
    check += t->currentRecord().data()[1];
  }
  return seconds(t0, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t n = argc > 1 ? static_cast<std::uint32_t>(std::stoul(argv[1])) : 1000000;
  const std::size_t probes = argc > 2 ? std::stoul(argv[2]) : n;
  const std::string dir = platform::makeTempDir("kova-bench-reads-");
  const std::string path = dir + "/reads.dbf";
  std::mt19937_64 rng(7);

  // Codes K000000000.. in shuffled order over the rows.
  std::vector<std::uint32_t> order(n);
  for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  {
    auto t = Table::create(path, parseFieldList("CODE C(10), NAME C(40), AMOUNT N(12,2), DAY D"));
    RecordBuffer rec = t->blankRecord();
    const Date base = Date::fromYmd(2000, 1, 1);
    for (std::uint32_t i = 0; i < n; ++i) {
      t->setValue(rec, 0, Value::string(codeOf(order[i])));
      t->setValue(rec, 1, Value::string("Customer " + std::to_string(order[i])));
      t->setValue(rec, 2, Value::number(Decimal(static_cast<std::int64_t>(order[i] % 100000) * 7, 2)));
      t->setValue(rec, 3, Value::date(base.plusDays(static_cast<std::int32_t>(i % 3650))));
      t->appendRecord(rec);
    }
    auto set = IndexSet::openOrCreateStructural(*t);
    set->createTag({"CODE", "code", "", false, false, false});
    t->close();
  }
  DbfHeader h;
  {
    auto t = Table::open(path);
    h = t->header();
  }

  std::vector<std::uint32_t> recnos(probes);
  for (auto& r : recnos) r = 1 + static_cast<std::uint32_t>(rng() % n);
  std::uint64_t check = 0;
  // Warm the page cache with the whole file once, so every figure reads from memory.
  offsetReads(path, h, recnos, check);
  const double floorReads = offsetReads(path, h, recnos, check);
  const double exclusiveReads = tableReads(path, true, recnos, check);
  const double sharedReads = tableReads(path, false, recnos, check);

  // Seeks: random codes, each found in the tag and its record read.
  std::vector<std::uint32_t> codes(probes);
  for (auto& c : codes) c = static_cast<std::uint32_t>(rng() % n);
  std::vector<std::string> keys(probes);
  for (std::size_t i = 0; i < probes; ++i) keys[i] = codeOf(codes[i]);
  std::map<std::string, std::uint32_t> map;
  for (std::uint32_t i = 0; i < n; ++i) map.emplace(codeOf(order[i]), i + 1);
  std::size_t found = 0, mapFound = 0, seekRight = 0;
  std::vector<std::uint32_t> seekRecnos;
  seekRecnos.reserve(probes);
  const auto m0 = Clock::now();
  for (const std::string& k : keys) {
    auto it = map.find(k);
    if (it != map.end()) ++mapFound, seekRecnos.push_back(it->second);
  }
  const double mapFinds = seconds(m0, Clock::now());
  const double seekFloor = mapFinds + offsetReads(path, h, seekRecnos, check);
  double seekRead = 0;
  {
    auto t = Table::open(path);
    auto set = IndexSet::openStructural(*t);
    set->setOrder("CODE");
    const auto s0 = Clock::now();
    for (const std::string& k : keys)
      if (set->seek("CODE", Value::string(k))) {
        ++found;
        seekRight += std::equal(k.begin(), k.end(), t->currentRecord().data() + 1);
      }
    seekRead = seconds(s0, Clock::now());
  }

  const double us = 1e6 / static_cast<double>(probes);
  std::printf("records %u of %u bytes, %zu random probes (check %llu)\n", n, h.recordLength, probes,
              static_cast<unsigned long long>(check % 1000));
  std::printf("random read, exclusive: %.3f us each; floor (read by offset) %.3f us; ratio %.2f (goal <= 1 us each)\n",
              exclusiveReads * us, floorReads * us, exclusiveReads / floorReads);
  std::printf("random read, shared:    %.3f us each; floor (read by offset) %.3f us; ratio %.2f (goal <= 1 us each)\n",
              sharedReads * us, floorReads * us, sharedReads / floorReads);
  std::printf("seek and read:          %.3f us each (%zu found, %zu right); floor (std::map find + read by offset) "
              "%.3f us; ratio %.2f (goal <= 3)\n",
              seekRead * us, found, seekRight, seekFloor * us, seekRead / seekFloor);
  bench::goalLine("random read, exclusive", exclusiveReads * us, "us a record", 1);
  bench::goalLine("random read, shared", sharedReads * us, "us a record", 1);
  bench::goalLine("seek and read against its floor", seekRead / seekFloor, "x", 3);
  platform::removeFile(path);
  platform::removeFile(dir + "/reads.cdx");
  platform::removeTree(dir);
  return found == mapFound && seekRight == found ? 0 : 1;
}
