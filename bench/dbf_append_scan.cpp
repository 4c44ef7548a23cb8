// Appends 1,000,000 records of (C(10), C(40), N(12,2), D) to a new table and
// scans them summing the amount; compares each with its floor in the same
// run: one buffered write of the same bytes, and reading the file's bytes
// into memory. Goals: append within 1.5x, scan within 4x. Prints the ratios.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/file.h"
#include "xbase/table.h"

using namespace kova;
using namespace kova::xbase;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Writes n as decimal digits into s from position `at`, right-aligned in width w.
void putNumber(std::string& s, std::size_t at, std::size_t w, std::uint32_t n) {
  for (std::size_t i = 0; i < w; ++i) {
    s[at + w - 1 - i] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t n = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 1000000;
  std::string dir = platform::makeTempDir("kova-bench-");
  std::string path = dir + "/bench.dbf", floorPath = dir + "/floor.bin";

  // Append.
  auto t0 = Clock::now();
  {
    auto t = Table::create(path, parseFieldList("CODE C(10), NAME C(40), AMOUNT N(12,2), DAY D"));
    RecordBuffer rec = t->blankRecord();
    std::string code = "K0000000", name = "Customer number 0000000";
    const Date base = Date::fromYmd(2000, 1, 1);
    for (std::uint32_t i = 0; i < n; ++i) {
      putNumber(code, 1, 7, i);
      putNumber(name, 16, 7, i);
      t->setValue(rec, 0, Value::string(code));
      t->setValue(rec, 1, Value::string(name));
      t->setValue(rec, 2, Value::number(Decimal(static_cast<std::int64_t>(i % 100000) * 7 - 150000, 2)));
      t->setValue(rec, 3, Value::date(base.plusDays(static_cast<std::int32_t>(i % 3650))));
      t->appendRecord(rec);
    }
    t->close();
  }
  auto t1 = Clock::now();
  std::vector<std::uint8_t> bytes = platform::readWholeFile(path);

  // Floor: the same bytes, one buffered write.
  auto f0 = Clock::now();
  {
    platform::File f = platform::File::open(floorPath, platform::OpenMode::Create);
    f.writeAt(0, bytes.data(), bytes.size());
    f.close();
  }
  auto f1 = Clock::now();

  // Scan.
  Decimal sum;
  auto s0 = Clock::now();
  {
    OpenOptions o;
    o.readOnly = true;
    auto t = Table::open(path, o);
    t->scan([&](std::uint32_t, const RecordBuffer& rec) {
      sum += t->getValue(rec, 2).asDecimal();
      return true;
    });
  }
  auto s1 = Clock::now();

  // Floor: the file's bytes into memory.
  auto r0 = Clock::now();
  std::vector<std::uint8_t> again = platform::readWholeFile(path);
  auto r1 = Clock::now();

  double append = seconds(t0, t1), appendFloor = seconds(f0, f1);
  double scan = seconds(s0, s1), scanFloor = seconds(r0, r1);
  std::printf("records:        %u (%zu bytes)\n", n, bytes.size());
  std::printf("append:         %.3f s   floor (one buffered write): %.3f s   ratio %.2f (goal <= 1.5)\n", append,
              appendFloor, append / appendFloor);
  std::printf("scan:           %.3f s   floor (read the bytes):      %.3f s   ratio %.2f (goal <= 4)\n", scan,
              scanFloor, scan / scanFloor);
  std::printf("sum of amounts: %s (%zu bytes read)\n", sum.toString(2).c_str(), again.size());
  platform::removeFile(path);
  platform::removeFile(floorPath);
  return 0;
}
