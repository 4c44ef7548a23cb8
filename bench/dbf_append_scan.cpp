// Appends 1,000,000 records of (C(10), C(40), N(12,2), D) to a new table and
// scans them summing the amount; compares each with its floor in the same
// run: one buffered write of the same bytes, and reading the file's bytes
// into memory. Goals: append within 1.5x, scan within 4x. Prints the ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "goal.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "xbase/table.h"

using namespace kova;
using namespace kova::xbase;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Adds one to the decimal digits s[at, at + w), as a counter: the figures
// measure the engine, so making each row's texts costs next to nothing.
void increment(std::string& s, std::size_t at, std::size_t w) {
  for (std::size_t i = at + w; i-- > at;) {
    if (s[i] != '9') {
      ++s[i];
      return;
    }
    s[i] = '0';
  }
}

double appendTable(const std::string& path, std::uint32_t n) {
  auto t0 = Clock::now();
  auto t = Table::create(path, parseFieldList("CODE C(10), NAME C(40), AMOUNT N(12,2), DAY D"));
  RecordBuffer rec = t->blankRecord();
  std::string code = "K0000000", name = "Customer number 0000000";
  const Date base = Date::fromYmd(2000, 1, 1);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (i) increment(code, 1, 7), increment(name, 16, 7);
    t->setString(rec, 0, code);
    t->setString(rec, 1, name);
    t->setNumber(rec, 2, Decimal(static_cast<std::int64_t>(i % 100000) * 7 - 150000, 2));
    t->setDate(rec, 3, base.plusDays(static_cast<std::int32_t>(i % 3650)));
    t->appendRecord(rec);
  }
  t->close();
  return seconds(t0, Clock::now());
}

double writeFloor(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  auto t0 = Clock::now();
  platform::File f = platform::File::open(path, platform::OpenMode::Create);
  f.writeAt(0, bytes.data(), bytes.size());
  f.close();
  return seconds(t0, Clock::now());
}

double scanTable(const std::string& path, Decimal& sum) {
  auto t0 = Clock::now();
  OpenOptions o;
  o.readOnly = true;
  auto t = Table::open(path, o);
  sum = Decimal();
  t->scan([&](std::uint32_t, const RecordBuffer& rec) {
    sum += t->getValue(rec, 2).asDecimal();
    return true;
  });
  return seconds(t0, Clock::now());
}

double readFloor(const std::string& path, std::size_t& size) {
  auto t0 = Clock::now();
  size = platform::readWholeFile(path).size();
  return seconds(t0, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t n = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 1000000;
  const int rounds = 3;  // each figure is the best of three, as page-cache effects vary between runs
  std::string dir = platform::makeTempDir("kova-bench-");
  std::string path = dir + "/bench.dbf", floorPath = dir + "/floor.bin";
  double append = 1e9, appendFloor = 1e9, scan = 1e9, scanFloor = 1e9;
  Decimal sum;
  std::size_t size = 0;
  for (int r = 0; r < rounds; ++r) {
    append = std::min(append, appendTable(path, n));
    std::vector<std::uint8_t> bytes = platform::readWholeFile(path);
    appendFloor = std::min(appendFloor, writeFloor(floorPath, bytes));
    scan = std::min(scan, scanTable(path, sum));
    scanFloor = std::min(scanFloor, readFloor(path, size));
    platform::removeFile(floorPath);
    platform::removeFile(path);  // each round starts from no file, as the floor does
  }
  std::printf("records:        %u (%zu bytes), best of %d rounds\n", n, size, rounds);
  std::printf("append:         %.3f s   floor (one buffered write): %.3f s   ratio %.2f (goal <= 1.5)\n", append,
              appendFloor, append / appendFloor);
  std::printf("scan:           %.3f s   floor (read the bytes):      %.3f s   ratio %.2f (goal <= 4)\n", scan,
              scanFloor, scan / scanFloor);
  std::printf("sum of amounts: %s\n", sum.toString(2).c_str());
  kova::bench::goalLine("typed append against one buffered write", append / appendFloor, "x", 1.5);
  kova::bench::goalLine("scan against reading the bytes", scan / scanFloor, "x", 4);
  platform::removeTree(dir);
  return 0;
}
