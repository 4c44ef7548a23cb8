#include "xbase/journal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "xbase/error.h"

namespace kova::xbase {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes readAll(const Storage& s) {
  Bytes b(s.size());
  s.readExact(0, b.data(), b.size());
  return b;
}

Bytes slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void spit(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::unique_ptr<Storage> openFile(const fs::path& p) {
  return std::make_unique<FileStorage>(platform::File::open(p.string(), platform::OpenMode::ReadWrite));
}

struct TempDir {
  fs::path path = platform::makeTempDir("journal");
  ~TempDir() { fs::remove_all(path); }
};

// Random writes, truncations and nested levels against a model that keeps a
// full copy of the bytes per level.
TEST(Journal, NestedLevelsMatchACopyPerLevelModel) {
  std::mt19937 rng(7);
  Journal j("");
  auto s = j.wrap(std::make_unique<MemoryStorage>("m"));
  std::vector<Bytes> model{Bytes{}};
  auto write = [&](Bytes& m, std::uint64_t off, const Bytes& d) {
    if (off + d.size() > m.size()) m.resize(off + d.size());
    std::copy(d.begin(), d.end(), m.begin() + static_cast<long>(off));
  };
  for (int step = 0; step < 4000; ++step) {
    int op = static_cast<int>(rng() % 20);
    Bytes& m = model.back();
    if (op < 11) {
      std::uint64_t off = rng() % (m.size() + 300);
      Bytes d(1 + rng() % 200);
      for (auto& c : d) c = static_cast<std::uint8_t>(rng());
      s->writeAt(off, d.data(), d.size());
      write(m, off, d);
    } else if (op < 13) {
      std::uint64_t n = rng() % (m.size() + 100);
      s->truncate(n);
      m.resize(n);
    } else if (op < 16 && model.size() < 6) {
      j.begin();
      model.push_back(model.back());
    } else if (op < 18 && model.size() > 1) {
      j.commit();
      Bytes top = std::move(model.back());
      model.pop_back();
      model.back() = std::move(top);
    } else if (model.size() > 1) {
      j.rollback();
      model.pop_back();
    }
    ASSERT_EQ(s->size(), model.back().size()) << "step " << step;
    std::uint64_t off = rng() % (model.back().size() + 10);
    Bytes got(64, 0xEE);
    std::size_t n = s->readAt(off, got.data(), got.size());
    std::size_t want = off >= model.back().size() ? 0 : std::min<std::size_t>(64, model.back().size() - off);
    ASSERT_EQ(n, want);
    ASSERT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(n),
                           model.back().begin() + static_cast<long>(off)))
        << "step " << step;
  }
  j.rollbackAll();
  EXPECT_EQ(readAll(*s), model.front());
}

TEST(Journal, WritesStayInMemoryUntilTheOutermostCommit) {
  TempDir dir;
  spit(dir.path / "a.dbf", Bytes(100, 'a'));
  Journal j((dir.path / "save.kjn").string());
  auto a = j.wrap(openFile(dir.path / "a.dbf"));
  j.begin();
  a->writeAt(10, "XYZ", 3);
  j.begin();
  a->writeAt(200, "Q", 1);
  j.commit();
  EXPECT_EQ(slurp(dir.path / "a.dbf"), Bytes(100, 'a'));
  EXPECT_EQ(a->size(), 201u);
  j.commit();
  Bytes want(201, 'a');
  std::fill(want.begin() + 100, want.end(), 0);
  want[10] = 'X', want[11] = 'Y', want[12] = 'Z', want[200] = 'Q';
  EXPECT_EQ(slurp(dir.path / "a.dbf"), want);
  EXPECT_EQ(fs::file_size(dir.path / "save.kjn"), 0u);
  EXPECT_THROW(j.commit(), XbaseError);
}

// A storage whose writes start failing after a budget, as a disk that fills up.
class FailingStorage final : public Storage {
 public:
  // crash: end the process at once instead of failing, as a kill would.
  FailingStorage(std::unique_ptr<Storage> inner, int* budget, bool crash = false)
      : inner_(std::move(inner)), budget_(budget), crash_(crash) {}
  std::size_t readAt(std::uint64_t o, void* b, std::size_t n) const override { return inner_->readAt(o, b, n); }
  void writeAt(std::uint64_t o, const void* b, std::size_t n) override {
    spend();
    inner_->writeAt(o, b, n);
  }
  std::uint64_t size() const override { return inner_->size(); }
  void truncate(std::uint64_t n) override {
    spend();
    inner_->truncate(n);
  }
  void sync() override { inner_->sync(); }
  const std::string& name() const override { return inner_->name(); }
  platform::File* file() override { return inner_->file(); }

 private:
  void spend() {
    if ((*budget_)-- > 0) return;
    if (crash_) _exit(0);
    throw XbaseError(ErrorCode::Io, name(), "no space left");
  }
  std::unique_ptr<Storage> inner_;
  int* budget_;
  bool crash_;
};

TEST(Journal, AFailedSaveLeavesEveryFileAsBeforeAndTheTransactionOpen) {
  TempDir dir;
  const Bytes a0(5000, 'a'), b0(3000, 'b');
  for (int budget = 0; budget < 8; ++budget) {
    spit(dir.path / "a.dbf", a0);
    spit(dir.path / "b.fpt", b0);
    int left = budget;
    Journal j((dir.path / "save.kjn").string());
    auto a = j.wrap(std::make_unique<FailingStorage>(openFile(dir.path / "a.dbf"), &left));
    auto b = j.wrap(std::make_unique<FailingStorage>(openFile(dir.path / "b.fpt"), &left));
    j.begin();
    a->writeAt(100, "1111", 4);
    a->writeAt(6000, "2222", 4);
    b->truncate(1000);
    b->writeAt(2000, "3333", 4);
    bool failed = false;
    try {
      j.commit();
    } catch (const XbaseError& e) {
      failed = true;
      EXPECT_EQ(e.code(), ErrorCode::Io);
      EXPECT_EQ(j.level(), 1);
      j.rollback();
    }
    if (failed) {
      EXPECT_EQ(slurp(dir.path / "a.dbf"), a0) << budget;
      EXPECT_EQ(slurp(dir.path / "b.fpt"), b0) << budget;
    } else {
      EXPECT_EQ(fs::file_size(dir.path / "a.dbf"), 6004u);
      EXPECT_EQ(fs::file_size(dir.path / "b.fpt"), 2004u);
    }
  }
}

// Before-images of several MiB (more than the journal writes at once), from
// a large overwrite and pages written in descending order, go back from the
// journal file: after a failed data write at once, after a crash at the
// next opening.
TEST(Journal, ASaveOfSeveralMegabytesComesBackWholeFromTheJournalFile) {
  TempDir dir;
  std::mt19937 rng(3);
  Bytes a0(3u << 20);
  for (auto& c : a0) c = static_cast<std::uint8_t>(rng());
  Bytes want = a0;
  auto save = [&](Storage& s, bool model) {
    auto put = [&](std::uint64_t off, const Bytes& d) {
      if (model) {
        if (off + d.size() > want.size()) want.resize(off + d.size());
        std::copy(d.begin(), d.end(), want.begin() + static_cast<long>(off));
      } else {
        s.writeAt(off, d.data(), d.size());
      }
    };
    put(100, Bytes(5u << 19, 'x'));
    for (int p = 400; p > 0; --p) put(2800000 + 512u * static_cast<unsigned>(p), Bytes(512, static_cast<std::uint8_t>(p)));
    put(a0.size(), Bytes(1u << 20, 'z'));
  };
  save(*std::make_unique<MemoryStorage>("model"), true);
  const std::string jpath = (dir.path / "save.kjn").string();
  // Three writes reach the file: the overwrite, the 400 neighbouring pages as
  // one, and the append.
  const int writes = 3;
  for (int budget = 0; budget <= writes; ++budget) {
    for (bool crash : {false, true}) {
      spit(dir.path / "a.dbf", a0);
      pid_t pid = crash ? fork() : 0;
      if (pid == 0) {
        int left = budget;
        Journal j(jpath);
        auto a = j.wrap(std::make_unique<FailingStorage>(openFile(dir.path / "a.dbf"), &left, crash));
        j.begin();
        save(*a, false);
        bool failed = false;
        try {
          j.commit();
        } catch (const XbaseError&) {
          failed = true;
        }
        if (crash) _exit(failed ? 3 : 1);
        EXPECT_EQ(failed, budget < writes) << budget;
        EXPECT_EQ(slurp(dir.path / "a.dbf"), failed ? a0 : want) << budget;
        EXPECT_EQ(fs::file_size(jpath), 0u) << budget;
        continue;
      }
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status)) << budget;
      EXPECT_EQ(WEXITSTATUS(status), budget < writes ? 0 : 1) << budget;  // 0: ended at the failing write
      EXPECT_EQ(Journal::recover(jpath), budget < writes) << budget;
      EXPECT_EQ(slurp(dir.path / "a.dbf"), budget < writes ? a0 : want) << budget;
    }
  }
}

// A child process saves `writes` to `file` and dies once the journal is
// complete and only the first data write has landed; true when it died so.
bool leaveTornSave(const fs::path& file, const std::string& jpath,
                   const std::vector<std::pair<std::uint64_t, std::string>>& writes) {
  pid_t pid = fork();
  if (pid == 0) {
    int left = 1;
    Journal j(jpath);
    auto a = j.wrap(std::make_unique<FailingStorage>(openFile(file), &left, true));
    j.begin();
    for (const auto& [at, text] : writes) a->writeAt(at, text.data(), text.size());
    j.commit();
    _exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Journal, RecoveryRestoresACompleteJournalAndIgnoresACutOne) {
  TempDir dir;
  const Bytes a0(3000, 'a');
  const std::string jpath = (dir.path / "save.kjn").string();
  spit(dir.path / "a.dbf", a0);
  // A child dies after the journal is written and one data write has landed.
  ASSERT_TRUE(leaveTornSave(dir.path / "a.dbf", jpath, {{0, "first"}, {2500, "second"}, {4000, "third"}}));
  const Bytes torn = slurp(dir.path / "a.dbf");
  ASSERT_NE(torn, a0);
  const Bytes journal = slurp(jpath);
  ASSERT_GT(journal.size(), 16u);

  // Cut short at any length, the journal belongs to a save that never
  // reached the files: recovery must leave them alone.
  for (std::size_t cut = 0; cut < journal.size(); cut += 7) {
    spit(jpath, Bytes(journal.begin(), journal.begin() + static_cast<long>(cut)));
    EXPECT_FALSE(Journal::recover(jpath)) << cut;
    EXPECT_EQ(slurp(dir.path / "a.dbf"), torn) << cut;
  }
  // Whole but damaged: one byte changed, or a body that checks out but names
  // more than it holds (sealed with a checksum of its own). Nothing goes back.
  Bytes flipped = journal;
  flipped[flipped.size() / 2] ^= 0x20;
  Bytes forged(journal.begin(), journal.end() - 16);
  forged[8] = static_cast<std::uint8_t>(forged[8] + 1);  // one file more than it holds
  std::uint64_t h = 1469598103934665603ull;
  for (auto c : forged) h = (h ^ c) * 1099511628211ull;
  for (int i = 0; i < 8; ++i) forged.push_back(static_cast<std::uint8_t>(h >> (8 * i)));
  forged.insert(forged.end(), journal.end() - 8, journal.end());
  for (const Bytes& bad : {flipped, forged}) {
    spit(jpath, bad);
    EXPECT_FALSE(Journal::recover(jpath));
    EXPECT_EQ(slurp(dir.path / "a.dbf"), torn);
    EXPECT_EQ(fs::file_size(jpath), 0u);
  }
  spit(jpath, journal);
  {
    Journal reopened(jpath);  // opening recovers
  }
  EXPECT_EQ(slurp(dir.path / "a.dbf"), a0);
  EXPECT_EQ(fs::file_size(jpath), 0u);
  EXPECT_FALSE(Journal::recover(jpath));
}

// --- the kill test -------------------------------------------------------

constexpr int kFiles = 3;

Bytes initial(int f) {
  std::mt19937 rng(100 + f);
  Bytes b(200000 + 50000 * f);
  for (auto& c : b) c = static_cast<std::uint8_t>(rng());
  return b;
}

// The save the child makes: scattered overwrites, a large append, and on the
// last file a truncation followed by growth. Applied to any Storage.
void applySave(std::vector<Storage*> files) {
  std::mt19937 rng(42);
  for (int f = 0; f < kFiles; ++f) {
    Storage& s = *files[static_cast<std::size_t>(f)];
    for (int i = 0; i < 60; ++i) {
      Bytes d(500 + rng() % 3000, static_cast<std::uint8_t>('A' + f));
      std::uint64_t off = rng() % (s.size() - d.size());
      s.writeAt(off, d.data(), d.size());
    }
    if (f == kFiles - 1) s.truncate(s.size() / 2);
    Bytes tail(400000, static_cast<std::uint8_t>('0' + f));
    s.writeAt(s.size(), tail.data(), tail.size());
  }
}

void childSave(const fs::path& dir) {
  try {
    Journal j((dir / "save.kjn").string());
    std::vector<std::unique_ptr<Storage>> owned;
    std::vector<Storage*> files;
    for (int f = 0; f < kFiles; ++f) {
      owned.push_back(j.wrap(openFile(dir / ("t" + std::to_string(f)))));
      files.push_back(owned.back().get());
    }
    j.begin();
    applySave(files);
    j.commit();
  } catch (...) {
    _exit(3);
  }
  _exit(0);
}

// A saver killed between its data writes leaves the files torn, and its lock
// on the journal lives on until its process is wholly gone. Recovery in that
// moment must not return as if nothing were pending: the caller would then
// read the torn files. It waits for the lock and rolls back, or says the
// journal is in use.
TEST(Journal, RecoveryWaitsForASaveWhoseLockIsStillHeld) {
  TempDir dir;
  const Bytes a0(3000, 'a');
  const std::string jpath = (dir.path / "save.kjn").string();
  spit(dir.path / "a.dbf", a0);
  ASSERT_TRUE(leaveTornSave(dir.path / "a.dbf", jpath, {{0, "first"}, {2500, "second"}}));
  const Bytes torn = slurp(dir.path / "a.dbf");
  ASSERT_NE(torn, a0);

  platform::File saver = platform::File::open(jpath, platform::OpenMode::ReadWrite);
  ASSERT_TRUE(saver.tryLock(0, 1, true));
  try {
    Journal::recover(jpath, 1, std::chrono::milliseconds(0));
    ADD_FAILURE() << "recovery went on past a held journal";
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), ErrorCode::FileInUse);
    EXPECT_EQ(e.file(), jpath);
  }
  EXPECT_EQ(slurp(dir.path / "a.dbf"), torn);
  EXPECT_THROW(Journal j(jpath, 1, std::chrono::milliseconds(0)), XbaseError);

  std::thread gone([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    saver.unlock(0, 1);
  });
  const bool restored = Journal::recover(jpath, 5000, std::chrono::milliseconds(2));
  gone.join();
  EXPECT_TRUE(restored);
  EXPECT_EQ(slurp(dir.path / "a.dbf"), a0);
  EXPECT_EQ(fs::file_size(jpath), 0u);
}

TEST(Journal, AKilledSaveLeavesEveryFileBeforeOrAfter) {
  TempDir dir;
  std::vector<Bytes> before, after;
  for (int f = 0; f < kFiles; ++f) {
    before.push_back(initial(f));
    after.emplace_back();
  }
  {
    std::vector<MemoryStorage> ms(kFiles);
    std::vector<Storage*> ptrs;
    for (int f = 0; f < kFiles; ++f) {
      ms[static_cast<std::size_t>(f)].writeAt(0, before[static_cast<std::size_t>(f)].data(), before[static_cast<std::size_t>(f)].size());
      ptrs.push_back(&ms[static_cast<std::size_t>(f)]);
    }
    applySave(ptrs);
    for (int f = 0; f < kFiles; ++f) after[static_cast<std::size_t>(f)] = ms[static_cast<std::size_t>(f)].bytes();
  }
  auto reset = [&] {
    for (int f = 0; f < kFiles; ++f) spit(dir.path / ("t" + std::to_string(f)), before[static_cast<std::size_t>(f)]);
  };
  auto state = [&] {
    int b = 0, a = 0;
    for (int f = 0; f < kFiles; ++f) {
      Bytes now = slurp(dir.path / ("t" + std::to_string(f)));
      b += now == before[static_cast<std::size_t>(f)];
      a += now == after[static_cast<std::size_t>(f)];
    }
    return b == kFiles ? 'B' : a == kFiles ? 'A' : '?';
  };
  auto run = [&](std::chrono::microseconds kill_after) {
    pid_t pid = fork();
    if (pid == 0) childSave(dir.path);
    if (kill_after.count() >= 0) {
      std::this_thread::sleep_for(kill_after);
      kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  };

  // One undisturbed save measures how long a save takes and shows the child
  // really writes the after-state.
  reset();
  auto t0 = std::chrono::steady_clock::now();
  int status = run(std::chrono::microseconds(-1));
  auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(state(), 'A');

  std::mt19937 rng(1);
  int befores = 0, afters = 0, recovered = 0;
  for (int i = 0; i < 40; ++i) {
    reset();
    auto delay = std::chrono::microseconds(rng() % (took.count() + 1));
    run(delay);
    recovered += Journal::recover((dir.path / "save.kjn").string());
    char s = state();
    ASSERT_NE(s, '?') << "kill " << i << " after " << delay.count() << " us left files between states";
    (s == 'B' ? befores : afters)++;
  }
  EXPECT_GT(befores, 0);
  RecordProperty("before", befores);
  RecordProperty("after", afters);
  RecordProperty("rolled_back", recovered);
  std::printf("kill test: %d before, %d after, %d rolled back by recovery (save took %lld us)\n", befores,
              afters, recovered, static_cast<long long>(took.count()));
}

}  // namespace
}  // namespace kova::xbase
