#include "xbase/lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

#include "xbase/error.h"

namespace kova::xbase {
namespace {

namespace fs = std::filesystem;
using platform::File;
using platform::OpenMode;

struct TableFile {
  fs::path dir = platform::makeTempDir("lock");
  fs::path path = dir / "t.dbf";
  TableFile() { std::ofstream(path) << "table bytes"; }
  ~TableFile() { fs::remove_all(dir); }
  File open() const { return File::open(path.string(), OpenMode::ReadWrite); }
};

// A child process that takes locks, reports ready, and holds them until the
// parent says "go" (then runs `after` and exits).
class Holder {
 public:
  Holder(const TableFile& t, std::function<void(File&, std::unique_ptr<TableLocks>&)> take,
         std::function<void(std::unique_ptr<TableLocks>&)> after = {}) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      int code = 0;
      try {
        File f = t.open();
        std::unique_ptr<TableLocks> locks;
        take(f, locks);
        char c = 'r';
        if (write(up[1], &c, 1) != 1) _exit(4);
        if (read(down[0], &c, 1) == 1 && after) after(locks);
        if (read(down[0], &c, 1) < 0) _exit(6);  // hold until the parent closes
      } catch (...) {
        code = 3;
      }
      _exit(code);
    }
    close(up[1]);
    close(down[0]);
    up_ = up[0];
    down_ = down[1];
    char c = 0;
    if (read(up_, &c, 1) != 1) throw std::runtime_error("child failed to take its locks");
  }
  void go() {
    char c = 'g';
    if (write(down_, &c, 1) != 1) throw std::runtime_error("child gone");
  }
  int finish() {
    close(down_);
    close(up_);
    down_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ~Holder() {
    if (down_ >= 0) {
      close(down_);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
  int up_ = -1, down_ = -1;
};

ErrorCode codeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const XbaseError& e) {
    return e.code();
  }
  return ErrorCode::InvalidArgument;  // stands for "no error"
}
constexpr ErrorCode kNone = ErrorCode::InvalidArgument;

TEST(Lock, ExclusiveAndSharedOpeningsBetweenProcesses) {
  TableFile t;
  struct Case {
    bool child_exclusive, parent_exclusive;
    ErrorCode want;
  } cases[] = {
      {false, false, kNone},
      {false, true, ErrorCode::FileInUse},
      {true, false, ErrorCode::FileInUse},
      {true, true, ErrorCode::FileInUse},
  };
  for (const auto& c : cases) {
    Holder child(t, [&](File& f, std::unique_ptr<TableLocks>& l) {
      l = std::make_unique<TableLocks>(f, "t.dbf", c.child_exclusive);
    });
    File mine = t.open();
    EXPECT_EQ(codeOf([&] { TableLocks l(mine, "t.dbf", c.parent_exclusive); }), c.want)
        << c.child_exclusive << c.parent_exclusive;
    EXPECT_EQ(child.finish(), 0);
    // Once the other process is gone the table opens exclusively.
    File again = t.open();
    EXPECT_FALSE(TableLocks::openElsewhere(again));
    EXPECT_NO_THROW(TableLocks(again, "t.dbf", true));
  }
}

TEST(Lock, RecordAndFileLocksBetweenProcesses) {
  TableFile t;
  File mine = t.open();
  TableLocks me(mine, "t.dbf", false);
  {
    Holder child(t, [](File& f, std::unique_ptr<TableLocks>& l) {
      l = std::make_unique<TableLocks>(f, "t.dbf", false);
      l->lockRecord(5);
    });
    EXPECT_EQ(codeOf([&] { me.lockRecord(5); }), ErrorCode::RecordInUse);
    EXPECT_FALSE(me.recordLocked(5));
    EXPECT_EQ(codeOf([&] { me.lockRecord(6); }), kNone);
    EXPECT_EQ(codeOf([&] { me.lockFile(); }), ErrorCode::FileInUseByAnother);
    EXPECT_FALSE(me.fileLocked());
    me.unlockAll();
    EXPECT_EQ(child.finish(), 0);
  }
  {
    Holder child(t, [](File& f, std::unique_ptr<TableLocks>& l) {
      l = std::make_unique<TableLocks>(f, "t.dbf", false);
      l->lockFile();
    });
    EXPECT_EQ(codeOf([&] { me.lockRecord(1); }), ErrorCode::RecordInUse);
    EXPECT_EQ(codeOf([&] { me.lockFile(); }), ErrorCode::FileInUseByAnother);
    EXPECT_EQ(codeOf([&] { me.lockHeader({}); }), ErrorCode::FileInUseByAnother);
    EXPECT_EQ(child.finish(), 0);
  }
  // The child has exited: its locks died with it.
  EXPECT_NO_THROW(me.lockFile());
}

TEST(Lock, RetriesWaitForAnotherProcessToRelease) {
  TableFile t;
  File mine = t.open();
  TableLocks me(mine, "t.dbf", false);
  Holder child(
      t,
      [](File& f, std::unique_ptr<TableLocks>& l) {
        l = std::make_unique<TableLocks>(f, "t.dbf", false);
        l->lockRecord(3);
      },
      [](std::unique_ptr<TableLocks>& l) {
        usleep(100000);
        l->unlockRecord(3);
      });
  EXPECT_FALSE(me.tryLockRecord(3));  // a single attempt fails at once
  child.go();
  EXPECT_TRUE(me.tryLockRecord(3, {200, std::chrono::milliseconds(5)}));
  EXPECT_EQ(child.finish(), 0);
}

TEST(Lock, ReleasingTheFileLockKeepsOwnRecordLocks) {
  TableFile t;
  File mine = t.open(), other = t.open();  // two handles contend like two processes
  TableLocks me(mine, "t.dbf", false), them(other, "t.dbf", false);
  me.lockRecord(2);
  me.lockFile();
  me.lockRecord(9);  // covered by the file lock
  EXPECT_FALSE(them.tryLockRecord(4));
  me.unlockFile();
  EXPECT_TRUE(them.tryLockRecord(4));
  EXPECT_FALSE(them.tryLockRecord(2));
  EXPECT_FALSE(them.tryLockRecord(9));
  me.unlockRecord(9);
  EXPECT_TRUE(them.tryLockRecord(9));
  me.unlockAll();
  EXPECT_TRUE(them.tryLockRecord(2));
  EXPECT_TRUE(me.recordLocked(2) == false);
  EXPECT_THROW(me.lockRecord(0), XbaseError);
}

// A batch release drops runs of neighbouring records at once; it must free
// exactly the records named and held, never a neighbour locked on its own,
// the header, or a record another handle holds inside a run's span.
TEST(Lock, ABatchReleaseFreesExactlyTheNamedRecords) {
  TableFile t;
  File mine = t.open(), other = t.open();
  TableLocks me(mine, "t.dbf", false), them(other, "t.dbf", false);
  for (std::uint32_t r : {1u, 2u, 3u, 4u, 6u, 7u, 9u}) me.lockRecord(r);
  them.lockRecord(5);
  me.lockHeader({});
  me.unlockRecords({4, 2, 3, 9, 7, 2, 5, 11});  // 5 and 11 are not ours: left alone
  for (std::uint32_t r : {2u, 3u, 4u, 7u, 9u}) {
    EXPECT_FALSE(me.recordLocked(r)) << r;
    EXPECT_TRUE(them.tryLockRecord(r)) << r;
  }
  for (std::uint32_t r : {1u, 6u}) {
    EXPECT_TRUE(me.recordLocked(r)) << r;
    EXPECT_FALSE(them.tryLockRecord(r)) << r;
  }
  EXPECT_FALSE(me.tryLockRecord(5));
  EXPECT_THROW(them.lockHeader({}), XbaseError);
  EXPECT_EQ(me.lockedRecords(), (std::set<std::uint32_t>{1, 6}));
  // Under the whole-file lock the bytes stay covered until it goes.
  them.unlockAll();
  me.lockFile();
  me.unlockRecords({1, 6});
  EXPECT_FALSE(them.tryLockRecord(8));
  me.unlockFile();
  EXPECT_TRUE(them.tryLockRecord(1));
  EXPECT_TRUE(them.tryLockRecord(6));
}

// The held records are kept as runs of neighbours; locks and releases in any
// order, one at a time or in batches, splitting and joining runs, must leave
// exactly the records a plain set would hold, both here and in the system.
TEST(Lock, HeldRecordsFollowAnyOrderOfLocksAndReleases) {
  TableFile t;
  File mine = t.open(), other = t.open();
  TableLocks me(mine, "t.dbf", false), them(other, "t.dbf", false);
  std::set<std::uint32_t> want;
  std::uint32_t seed = 12345;
  auto next = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return 1 + (seed >> 16) % n;
  };
  for (int step = 0; step < 600; ++step) {
    const std::uint32_t r = next(40);
    switch (next(4)) {
      case 1:
      case 2:
        me.lockRecord(r);
        want.insert(r);
        break;
      case 3:
        me.unlockRecord(r);
        want.erase(r);
        break;
      default: {
        std::vector<std::uint32_t> batch;
        for (std::uint32_t k = next(8); k > 0; --k) batch.push_back(next(40));
        for (std::uint32_t b : batch) want.erase(b);
        me.unlockRecords(batch);
      }
    }
    ASSERT_EQ(me.lockedRecords(), want) << "step " << step;
  }
  for (std::uint32_t r = 1; r <= 41; ++r) {
    EXPECT_EQ(me.recordLocked(r), want.count(r) > 0) << r;
    EXPECT_EQ(them.tryLockRecord(r), want.count(r) == 0) << r;
  }
}

TEST(Lock, AnExclusiveOpeningGrantsEveryLockItself) {
  TableFile t;
  File mine = t.open();
  TableLocks me(mine, "t.dbf", true);
  EXPECT_NO_THROW(me.lockFile());
  EXPECT_NO_THROW(me.lockRecord(7));
  EXPECT_TRUE(me.recordLocked(123));
  File other = t.open();
  EXPECT_TRUE(TableLocks::openElsewhere(other));
}

}  // namespace
}  // namespace kova::xbase
