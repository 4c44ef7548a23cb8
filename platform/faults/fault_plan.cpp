// A fault plan for test programs: linked into them only (never into a
// library or a program users run), it defines the hook the file layer asks
// at each write, rename, sync and create (platform/fault_point.h). The plan
// comes from the environment variable KOVA_FAULTS, read once:
//
//   count=FILE      counts the points; the total is written to FILE at exit
//   fail=N          the Nth point fails with an input/output error, once
//   crash=N         at the Nth point the process ends at once (exit status
//                   86), after undoing every write not yet synced, as a
//                   power cut would lose them
//   under=DIR:DIR   (with any of them) only paths below these folders count
//   trace=FILE      (with fail or crash) the operation and path of the Nth
//                   point are written to FILE when it is reached
//
// Parts are separated by ';'. Without the variable every point goes ahead.
// The state lives here, in the one test program that asked for it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/fault_point.h"

namespace {

using kova::platform::detail::FaultOp;

constexpr int kCrashStatus = 86;

// What a file looked like before the writes not yet synced: its size, and
// the bytes each write replaced, in order.
struct Unsynced {
  // The file opened again, as a description of its own (no share in the
  // locks of the one written through): it follows the file through renames
  // and closes.
  int fd = -1;
  std::uint64_t size = 0;
  std::vector<std::pair<std::uint64_t, std::string>> replaced;
};

struct Plan {
  enum class Mode { Off, Count, Fail, Crash } mode = Mode::Off;
  long target = 0;
  long seen = 0;
  std::string countFile, traceFile;
  std::vector<std::string> under;
  std::map<std::pair<dev_t, ino_t>, Unsynced> unsynced;

  bool counts(const char* path) const {
    if (under.empty()) return true;
    const std::string p = path ? path : "";
    for (const auto& u : under)
      if (p.size() > u.size() && p.compare(0, u.size(), u) == 0 && p[u.size()] == '/') return true;
    return false;
  }

  static std::pair<dev_t, ino_t> key(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return {0, 0};
    return {st.st_dev, st.st_ino};
  }

  // Keeps what a write or a cut is about to replace.
  void remember(int fd, std::uint64_t offset, std::uint64_t length) {
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0) return;
    auto [it, fresh] = unsynced.try_emplace({st.st_dev, st.st_ino});
    Unsynced& u = it->second;
    if (fresh) {
      u.fd = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC);
      u.size = static_cast<std::uint64_t>(st.st_size);
    }
    const std::uint64_t now = static_cast<std::uint64_t>(st.st_size);
    if (offset >= now || u.fd < 0) return;
    const std::uint64_t n = std::min(length, now - offset);
    std::string bytes(n, '\0');
    const ssize_t got = ::pread(u.fd, bytes.data(), n, static_cast<off_t>(offset));
    if (got > 0) u.replaced.emplace_back(offset, bytes.substr(0, static_cast<std::size_t>(got)));
  }

  void synced(int fd) {
    auto it = unsynced.find(key(fd));
    if (it == unsynced.end()) return;
    ::close(it->second.fd);
    unsynced.erase(it);
  }

  void syncedAll() {
    for (auto& [k, u] : unsynced) ::close(u.fd);
    unsynced.clear();
  }

  [[noreturn]] void crash() {
    for (auto& [k, u] : unsynced) {
      for (auto r = u.replaced.rbegin(); r != u.replaced.rend(); ++r)
        (void)!::pwrite(u.fd, r->second.data(), r->second.size(), static_cast<off_t>(r->first));
      (void)!::ftruncate(u.fd, static_cast<off_t>(u.size));
    }
    ::_exit(kCrashStatus);
  }
};

void writeCount();

Plan readPlan() {
  Plan p;
  const char* env = std::getenv("KOVA_FAULTS");
  if (!env) return p;
  const std::string text = env;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(at, end - at);
    const auto eq = part.find('=');
    const std::string name = part.substr(0, eq), value = eq == std::string::npos ? "" : part.substr(eq + 1);
    if (name == "count") {
      p.mode = Plan::Mode::Count;
      p.countFile = value;
    } else if (name == "fail" || name == "crash") {
      p.mode = name == "fail" ? Plan::Mode::Fail : Plan::Mode::Crash;
      p.target = std::atol(value.c_str());
    } else if (name == "trace") {
      p.traceFile = value;
    } else if (name == "under") {
      for (std::size_t from = 0; from <= value.size();) {
        std::size_t colon = value.find(':', from);
        if (colon == std::string::npos) colon = value.size();
        if (colon > from) p.under.push_back(value.substr(from, colon - from));
        from = colon + 1;
      }
    }
    at = end + 1;
  }
  if (p.mode == Plan::Mode::Count) std::atexit(writeCount);
  return p;
}

// Never destroyed: the count is written at exit, after static objects go.
Plan& plan() {
  static Plan* p = new Plan(readPlan());
  return *p;
}

void writeCount() {
  Plan& p = plan();
  if (FILE* f = std::fopen(p.countFile.c_str(), "w")) {
    std::fprintf(f, "%ld\n", p.seen);
    std::fclose(f);
  }
}

}  // namespace

extern "C" int kova_fault_point(int op, int fd, const char* path, unsigned long long offset,
                                unsigned long long length) {
  Plan& p = plan();
  if (p.mode == Plan::Mode::Off || !p.counts(path)) return 0;
  const auto what = static_cast<FaultOp>(op);
  const long n = ++p.seen;
  if (n == p.target && !p.traceFile.empty())
    if (FILE* f = std::fopen(p.traceFile.c_str(), "w")) {
      static const char* const kNames[] = {"?", "create", "write", "truncate", "sync", "sync all", "rename"};
      std::fprintf(f, "%s %s\n", kNames[op >= 1 && op <= 6 ? op : 0], path ? path : "");
      std::fclose(f);
    }
  if (p.mode == Plan::Mode::Crash) {
    if (n == p.target) p.crash();
    if (what == FaultOp::Write) p.remember(fd, offset, length);
    if (what == FaultOp::Truncate) p.remember(fd, offset, ~0ULL);
    if (what == FaultOp::Sync) p.synced(fd);
    if (what == FaultOp::SyncAll) p.syncedAll();
  }
  if (p.mode == Plan::Mode::Fail && n == p.target) return EIO;
  return 0;
}
