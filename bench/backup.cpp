// Backs up a made-up installation (default 20,000 files, 2 GB across the
// KOVA*.exe files and Bitmaps, Data, Dll, Reports and Sys) with the wizard's
// copyBackup and copies the same files with cp, each into a fresh folder and
// each ending with the copies synced to disk. The backup keeps every file's
// dates, permissions and stored attributes, so the floor is a cp that keeps
// the same (`cp -r --preserve=mode,timestamps,xattr`: what `cp -a` keeps, less
// ownership and links, which the backup does not keep); plain `cp -r`, which
// sets no dates, is timed too and shown beside it. Goal: the backup within
// 1.1 times the floor. Prints the times, best of the rounds (the three take
// turns at going first), the processor time each spent, and the ratios.
//
//   bench_backup [--files N] [--mb M] [--rounds R]
//
// Works in a new folder under $TMPDIR (else /tmp), which needs room for
// three times the megabytes; the folder is removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "goal.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/workfolder.h"
#include "wizard/backup.h"

using namespace kova;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  long long files = 20000;
  long long megabytes = 2048;
  int rounds = 3;
};

// One source folder: its name ("" is the installation folder itself, for the
// programs), its file names and its share of the files and of the bytes.
struct FolderPlan {
  const char* name;
  const char* prefix;
  const char* ext;
  double fileShare;
  double byteShare;
};

// Tables hold most of the bytes; images and report layouts are many and small.
const FolderPlan kPlan[] = {
    {"", "KOVA", ".exe", 0.0004, 0.04}, {"Bitmaps", "IMG", ".BMP", 0.15, 0.03},
    {"Data", "T", ".DBF", 0.35, 0.75},  {"Dll", "LIB", ".DLL", 0.05, 0.08},
    {"Reports", "R", ".FRX", 0.30, 0.07}, {"Sys", "S", ".SYS", 0.1496, 0.03},
};

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::uint32_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<std::uint32_t>(x);
}

// Sizes that vary from file to file (1 to 199 parts each) and add up to `bytes`.
std::vector<std::uint64_t> fileSizes(long long count, std::uint64_t bytes, std::uint64_t seed) {
  std::vector<std::uint64_t> weights(static_cast<std::size_t>(count));
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) total += weights[i] = 1 + mix(seed * 1000003 + i) % 199;
  std::vector<std::uint64_t> sizes;
  std::uint64_t given = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    std::uint64_t s = i + 1 == weights.size() ? bytes - given : bytes / total * weights[i];
    sizes.push_back(s);
    given += s;
  }
  return sizes;
}

void writeFile(const std::string& path, std::uint64_t size, const std::vector<char>& noise, std::uint64_t seed) {
  platform::File f = platform::File::open(path, platform::OpenMode::Create);
  for (std::uint64_t at = 0; at < size;) {
    std::size_t start = mix(seed + at) % (noise.size() / 2);
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, noise.size() / 2));
    f.writeAt(at, noise.data() + start, n);
    at += n;
  }
}

// Makes the installation under `src`; returns the paths cp is given.
std::vector<std::string> buildTree(const std::string& src, const Options& o) {
  std::vector<char> noise(8 << 20);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(mix(i));
  const std::uint64_t bytes = static_cast<std::uint64_t>(o.megabytes) << 20;
  std::vector<std::string> sources;
  long long made = 0;
  for (std::size_t k = 0; k < std::size(kPlan); ++k) {
    const FolderPlan& p = kPlan[k];
    bool last = k + 1 == std::size(kPlan);
    long long count = last ? o.files - made : std::max(1LL, static_cast<long long>(o.files * p.fileShare));
    made += count;
    std::string folder = *p.name ? platform::childPath(src, p.name) : src;
    platform::makeFolders(folder);
    if (*p.name) sources.push_back(folder);
    auto sizes = fileSizes(count, static_cast<std::uint64_t>(static_cast<double>(bytes) * p.byteShare), k);
    for (long long i = 0; i < count; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "%s%05lld%s", p.prefix, i, p.ext);
      std::string path = platform::childPath(folder, name);
      writeFile(path, sizes[static_cast<std::size_t>(i)], noise, static_cast<std::uint64_t>(k * 1000000 + i));
      if (!*p.name) sources.push_back(path);
    }
  }
  platform::syncVolume(src);
  return sources;
}

std::string findCp() {
  for (const char* p : {"/usr/bin/cp", "/bin/cp"})
    if (platform::fileExists(p)) return p;
  throw std::runtime_error("no cp in /usr/bin or /bin");
}

// Processor time (user and system) spent so far by this process, or by its
// children that ended.
double cpuSeconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

struct Timing {
  double wall = 1e30;
  double cpu = 0;
  void keepBest(const Timing& t) {
    if (t.wall < wall) *this = t;
  }
};

Timing timeCp(const std::string& cp, bool keep, std::vector<std::string> args, const std::string& dest) {
  args.insert(args.begin(), "-r");
  if (keep) args.insert(args.begin(), "--preserve=mode,timestamps,xattr");
  args.push_back(dest);
  const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
  auto t0 = Clock::now();
  platform::makeFolders(dest);
  platform::Process child = platform::Process::start(cp, args);
  std::optional<int> code;
  while (!code) code = child.waitFor(std::chrono::hours(1));
  if (*code != 0) throw std::runtime_error("cp ended with code " + std::to_string(*code));
  platform::syncVolume(dest);
  return {seconds(t0, Clock::now()), cpuSeconds(RUSAGE_CHILDREN) - cpu0};
}

Timing timeBackup(const platform::WorkingFolder& wf, long long total, long long& copied) {
  std::string status;
  int percent = 0;
  wizard::BackupEvents ev;
  ev.status = [&](const std::string& s) { status = s; };
  ev.progress = [&](int p) {
    percent = p;
    ++copied;
  };
  const double cpu0 = cpuSeconds(RUSAGE_SELF);
  auto t0 = Clock::now();
  wizard::copyBackup(wf, "src\\", "backup\\", "BACKUP_20070620_1800", total, "", ev);
  Timing t{seconds(t0, Clock::now()), cpuSeconds(RUSAGE_SELF) - cpu0};
  if (percent != 100) throw std::runtime_error("backup ended at " + std::to_string(percent) + " %, " + status);
  return t;
}

// Removes a copy and lets the disk settle, so the next timing starts alike.
void clear(const std::string& root, const std::string& path) {
  platform::removeTree(path);
  platform::syncVolume(root);
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--files") o.files = std::atoll(value.c_str());
    else if (key == "--mb") o.megabytes = std::atoll(value.c_str());
    else if (key == "--rounds") o.rounds = std::atoi(value.c_str());
    else return false;
  }
  return argc % 2 == 1 && o.files >= static_cast<long long>(std::size(kPlan)) && o.megabytes >= 0 && o.rounds > 0;
}

int run(const Options& o, const std::string& root) {
  std::string src = platform::childPath(root, "src");
  std::string cpDest = platform::childPath(root, "cp"), backupDest = platform::childPath(root, "backup");
  std::printf("building %lld files, %lld MB in %s ...\n", o.files, o.megabytes, root.c_str());
  std::vector<std::string> sources = buildTree(src, o);
  const std::string cp = findCp();
  platform::WorkingFolder wf(root);
  const long long total = wizard::backupFileCount(wf, "src\\");
  Timing best_keep, best_plain, best_backup;
  for (int r = 0; r < o.rounds; ++r) {
    // Taking turns at going first, so none always meets the disk just after a removal.
    Timing keep, plain, backup;
    long long copied = 0;
    for (int leg = 0; leg < 3; ++leg) {
      switch ((leg + r) % 3) {
        case 0:
          keep = timeCp(cp, true, sources, cpDest);
          clear(root, cpDest);
          break;
        case 1:
          backup = timeBackup(wf, total, copied);
          clear(root, backupDest);
          break;
        default:
          plain = timeCp(cp, false, sources, cpDest);
          clear(root, cpDest);
      }
    }
    if (copied != total) throw std::runtime_error("backup copied " + std::to_string(copied) + " files");
    std::printf("round %d: cp keeping dates %.3f s, cp -r %.3f s, backup %.3f s\n", r + 1, keep.wall, plain.wall,
                backup.wall);
    best_keep.keepBest(keep);
    best_plain.keepBest(plain);
    best_backup.keepBest(backup);
  }
  std::printf("files:   %lld, %lld MB, best of %d rounds, each with a final sync\n", total, o.megabytes,
              o.rounds);
  std::printf("cp keeping dates: %.3f s (processor %.3f s)\n", best_keep.wall, best_keep.cpu);
  std::printf("cp -r:            %.3f s (processor %.3f s)\n", best_plain.wall, best_plain.cpu);
  std::printf("backup:           %.3f s (processor %.3f s)\n", best_backup.wall, best_backup.cpu);
  std::printf("backup against plain cp -r: %.2f x\n", best_backup.wall / best_plain.wall);
  kova::bench::goalLine("backup against cp keeping dates", best_backup.wall / best_keep.wall, "x", 1.1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr, "usage: bench_backup [--files N (>= 6)] [--mb M] [--rounds R]\n");
    return 2;
  }
  std::string root;
  try {
    root = platform::makeTempDir("kova-bench-backup-");
    int rc = run(o, root);
    platform::removeTree(root);
    return rc;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_backup: %s\n", e.what());
    try {
      if (!root.empty()) platform::removeTree(root);
    } catch (const std::exception& again) {
      std::fprintf(stderr, "bench_backup: %s\n", again.what());
    }
    return 1;
  }
}
