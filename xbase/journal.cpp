#include "xbase/journal.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <type_traits>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/paths.h"
#include "xbase/error.h"

namespace kova::xbase {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The changes of one transaction level to one file: written extents over the
// level below, of which only the first `keep` bytes still show through.
class Overlay {
 public:
  explicit Overlay(std::uint64_t below_size) : size_(below_size), keep_(below_size) {}

  std::uint64_t size() const { return size_; }

  void writeAt(std::uint64_t off, const void* buf, std::size_t n) {
    if (n == 0) return;
    const auto* src = static_cast<const std::uint8_t*>(buf);
    std::uint64_t end = off + n;
    // An extent ending where the write starts grows by it (appends); one
    // starting where the write ends is left apart, so writes in descending
    // or scattered order (index pages) never copy their neighbours again.
    auto first = extents_.upper_bound(off);
    if (first != extents_.begin()) {
      auto prev = std::prev(first);
      if (prev->first + prev->second.size() >= off) first = prev;
    }
    auto last = first;
    while (last != extents_.end() && last->first < end) ++last;
    if (first == last) {
      extents_.emplace(off, Bytes(src, src + n));
    } else if (std::next(first) == last && first->first <= off) {
      // The common cases: overwriting inside one extent, or appending to it.
      Bytes& b = first->second;
      std::uint64_t need = std::max<std::uint64_t>(first->first + b.size(), end) - first->first;
      if (need > b.size()) b.resize(need);
      std::memcpy(b.data() + (off - first->first), src, n);
    } else {
      std::uint64_t start = std::min(off, first->first);
      auto back = std::prev(last);
      std::uint64_t stop = std::max(end, back->first + back->second.size());
      Bytes merged(stop - start);
      for (auto it = first; it != last; ++it)
        std::memcpy(merged.data() + (it->first - start), it->second.data(), it->second.size());
      std::memcpy(merged.data() + (off - start), src, n);
      extents_.erase(first, last);
      extents_.emplace(start, std::move(merged));
    }
    size_ = std::max(size_, end);
  }

  void truncate(std::uint64_t n) {
    size_ = n;
    keep_ = std::min(keep_, n);
    auto it = extents_.lower_bound(n);
    extents_.erase(it, extents_.end());
    if (!extents_.empty()) {
      auto& [start, b] = *std::prev(extents_.end());
      if (start + b.size() > n) b.resize(n - start);
    }
  }

  template <typename Below>
  std::size_t read(std::uint64_t off, void* buf, std::size_t n, Below&& below) const {
    if (off >= size_) return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - off));
    auto* dst = static_cast<std::uint8_t*>(buf);
    const std::uint64_t stop = off + n;
    // The level below is asked only for the gaps between this level's
    // extents, so bytes this level wrote cost no read underneath.
    auto gap = [&](std::uint64_t from, std::uint64_t to) {
      std::size_t got = 0;
      if (from < keep_) {
        const auto k = static_cast<std::size_t>(std::min(to, keep_) - from);
        got = below(from, dst + (from - off), k);
      }
      std::memset(dst + (from - off) + got, 0, static_cast<std::size_t>(to - from) - got);
    };
    std::uint64_t pos = off;
    auto it = extents_.upper_bound(off);
    if (it != extents_.begin() && std::prev(it)->first + std::prev(it)->second.size() > off) --it;
    for (; it != extents_.end() && it->first < stop; ++it) {
      if (it->first > pos) gap(pos, it->first);
      const std::uint64_t s = std::max(pos, it->first);
      const std::uint64_t e = std::min<std::uint64_t>(stop, it->first + it->second.size());
      if (s < e) std::memcpy(dst + (s - off), it->second.data() + (s - it->first), e - s);
      pos = std::max(pos, e);
    }
    if (pos < stop) gap(pos, stop);
    return n;
  }

  // Applies this level's changes to the level below (an Overlay or a Storage).
  template <typename Target>
  void replayOnto(Target& t) const {
    if (keep_ < t.size()) t.truncate(keep_);
    if constexpr (std::is_same_v<Target, Overlay>) {
      for (const auto& [start, b] : extents_) t.writeAt(start, b.data(), b.size());
    } else {
      // Neighbouring extents go to the file as one write.
      constexpr std::size_t kJoin = 1u << 20;
      Bytes joined;
      std::uint64_t at = 0;
      auto put = [&] {
        if (!joined.empty()) t.writeAt(at, joined.data(), joined.size());
        joined.clear();
      };
      for (const auto& [start, b] : extents_) {
        if (!joined.empty() && at + joined.size() != start) put();
        if (b.size() >= kJoin) {
          put();
          t.writeAt(start, b.data(), b.size());
          continue;
        }
        if (joined.empty()) at = start;
        joined.insert(joined.end(), b.begin(), b.end());
        if (joined.size() >= kJoin) put();
      }
      put();
    }
    if (t.size() != size_) t.truncate(size_);
  }

  // The ranges of a file of orig_size bytes that replaying would change.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> overwritten(std::uint64_t orig_size) const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> r;
    std::uint64_t limit = std::min(orig_size, keep_);
    auto add = [&](std::uint64_t a, std::uint64_t b) {
      if (!r.empty() && r.back().second == a)
        r.back().second = b;
      else
        r.emplace_back(a, b);
    };
    for (const auto& [start, b] : extents_) {
      if (start >= limit) break;
      add(start, std::min<std::uint64_t>(start + b.size(), limit));
    }
    if (keep_ < orig_size) add(keep_, orig_size);
    return r;
  }

 private:
  std::uint64_t size_;
  std::uint64_t keep_;
  std::map<std::uint64_t, Bytes> extents_;
};

}  // namespace

struct JournalNode {
  std::unique_ptr<Storage> inner;
  std::vector<Overlay> layers;  // layers[i] holds level i+1

  std::size_t read(std::size_t depth, std::uint64_t off, void* buf, std::size_t n) const {
    if (depth == 0) return inner->readAt(off, buf, n);
    return layers[depth - 1].read(off, buf, n, [&](std::uint64_t o, void* b, std::size_t k) {
      return read(depth - 1, o, b, k);
    });
  }
  std::uint64_t size() const { return layers.empty() ? inner->size() : layers.back().size(); }
};

struct Journal::State {
  std::string path;
  int attempts;
  std::chrono::milliseconds pause;
  platform::File file;
  int level = 0;
  std::vector<std::shared_ptr<JournalNode>> touched;

  JournalNode& prepare(const std::shared_ptr<JournalNode>& node) {
    if (node->layers.empty()) touched.push_back(node);
    while (node->layers.size() < static_cast<std::size_t>(level)) node->layers.emplace_back(node->size());
    return *node;
  }
  void save();
};

namespace {

constexpr char kMagic[8] = {'K', 'O', 'V', 'A', 'J', 'N', 'L', '1'};
constexpr char kEnd[8] = {'K', 'O', 'V', 'A', 'E', 'N', 'D', '1'};

std::uint64_t fnv(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

struct Reader {
  const Bytes& b;
  std::size_t pos = 0;
  bool ok = true;
  template <typename T>
  T get() {
    T v = 0;
    if (b.size() - pos < sizeof(T)) {
      ok = false;
      return v;
    }
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(T(b[pos + i]) << (8 * i));
    pos += sizeof(T);
    return v;
  }
  Bytes bytes(std::size_t n) {
    if (b.size() - pos < n) {
      ok = false;
      return {};
    }
    Bytes r(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    return r;
  }
};

struct Image {
  std::uint64_t offset;
  Bytes bytes;
};

struct FileEntry {
  std::string path;
  std::uint64_t orig_size = 0;
  std::vector<Image> images;
};

// Empty when the journal is incomplete: its save never touched the files.
std::vector<FileEntry> decodeJournal(const Bytes& b) {
  if (b.size() < 28 || !std::equal(kMagic, kMagic + 8, b.begin()) ||
      !std::equal(kEnd, kEnd + 8, b.end() - 8))
    return {};
  std::size_t body = b.size() - 16;
  Reader tail{b, body};
  if (tail.get<std::uint64_t>() != fnv(b.data(), body)) return {};
  Reader r{b, 8};
  std::vector<FileEntry> files(r.get<std::uint32_t>());
  for (auto& f : files) {
    Bytes name = r.bytes(r.get<std::uint32_t>());
    f.path.assign(name.begin(), name.end());
    f.orig_size = r.get<std::uint64_t>();
    std::uint32_t n = r.get<std::uint32_t>();
    for (std::uint32_t i = 0; i < n && r.ok; ++i) {
      std::uint64_t off = r.get<std::uint64_t>();
      f.images.push_back({off, r.bytes(r.get<std::uint32_t>())});
    }
    if (!r.ok) return {};
  }
  return r.pos == body ? files : std::vector<FileEntry>{};
}

template <typename F>
auto io(const std::string& name, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const platform::IoError& e) {
    throw XbaseError(e.kind() == platform::IoError::Kind::NotFound ? ErrorCode::FileNotFound
                                                                  : ErrorCode::Io,
                     name, e.what());
  }
}

void restoreFile(const FileEntry& f) {
  if (!platform::fileExists(f.path)) {
    if (f.orig_size == 0) return;
    throw XbaseError(ErrorCode::FileNotFound, f.path, "file of an unfinished save is missing");
  }
  io(f.path, [&] {
    platform::File file = platform::File::open(f.path, platform::OpenMode::ReadWrite);
    for (const auto& im : f.images) file.writeAt(im.offset, im.bytes.data(), im.bytes.size());
    file.truncate(f.orig_size);
    file.sync();
  });
}

// Restores from a locked journal handle and empties it; true when it restored.
bool restoreAndClear(platform::File& j, const std::string& path) {
  std::uint64_t n = io(path, [&] { return j.size(); });
  if (n == 0) return false;
  Bytes b(n);
  io(path, [&] { j.readExact(0, b.data(), b.size()); });
  auto files = decodeJournal(b);
  for (const auto& f : files) restoreFile(f);
  io(path, [&] {
    j.truncate(0);
    j.sync();
  });
  return !files.empty();
}

platform::File openOrCreate(const std::string& path) {
  return io(path, [&] {
    try {
      return platform::File::open(path, platform::OpenMode::CreateNew);
    } catch (const platform::IoError& e) {
      if (e.kind() != platform::IoError::Kind::Exists) throw;
      return platform::File::open(path, platform::OpenMode::ReadWrite);
    }
  });
}

}  // namespace

namespace {

// Writes a journal file in the layout decodeJournal reads, piece by piece,
// so the before-images pass through a small buffer on their way from the
// data files instead of being held whole in memory.
class JournalWriter {
 public:
  JournalWriter(platform::File& f, const std::string& path) : f_(f), path_(path) {}
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) hash_ = (hash_ ^ b[i]) * 1099511628211ull;
    buf_.insert(buf_.end(), b, b + n);
    if (buf_.size() >= kPiece) flush();
  }
  template <typename T>
  void number(T v) {
    std::uint8_t b[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    bytes(b, sizeof(T));
  }
  void finish() {
    number<std::uint64_t>(hash_);
    buf_.insert(buf_.end(), kEnd, kEnd + 8);
    flush();
    io(path_, [&] { f_.sync(); });
  }
  static constexpr std::size_t kPiece = 1u << 20;

 private:
  void flush() {
    io(path_, [&] { f_.writeAt(pos_, buf_.data(), buf_.size()); });
    pos_ += buf_.size();
    buf_.clear();
  }
  platform::File& f_;
  const std::string& path_;
  std::uint64_t pos_ = 0;
  std::uint64_t hash_ = 1469598103934665603ull;
  Bytes buf_;
};

}  // namespace

void Journal::State::save() {
  std::vector<JournalNode*> nodes;
  for (auto& n : touched)
    if (n->layers.size() == 1) nodes.push_back(n.get());
  // Memory storages cannot survive a crash; they are not named in the journal.
  std::vector<JournalNode*> on_disk;
  for (JournalNode* n : nodes)
    if (n->inner->file()) on_disk.push_back(n);
  const bool journaled = !on_disk.empty() && !path.empty();

  // Without a journal file the before-images stay in memory, to put back a
  // save that fails half-way; with one they go straight into it and a
  // failure restores from there.
  std::vector<FileEntry> kept;
  auto rangesOf = [](JournalNode* n) { return n->layers[0].overwritten(n->inner->size()); };
  if (!journaled)
    for (JournalNode* n : on_disk) {
      FileEntry e{n->inner->name(), n->inner->size(), {}};
      for (auto [a, b] : rangesOf(n)) {
        Image im{a, Bytes(b - a)};
        n->inner->readExact(a, im.bytes.data(), im.bytes.size());
        e.images.push_back(std::move(im));
      }
      kept.push_back(std::move(e));
    }

  bool locked = false;
  if (journaled) {
    if (!file.isOpen()) file = openOrCreate(path);
    for (int a = 0; a < std::max(attempts, 1) && !locked; ++a) {
      if (a) std::this_thread::sleep_for(pause);
      locked = io(path, [&] { return file.tryLock(0, 1, true); });
    }
    if (!locked) throw XbaseError(ErrorCode::FileInUse, path, "the journal is in use by another save");
    try {
      restoreAndClear(file, path);  // a save a dead process left unfinished
      JournalWriter w(file, path);
      w.bytes(kMagic, 8);
      w.number<std::uint32_t>(static_cast<std::uint32_t>(on_disk.size()));
      Bytes piece;
      for (JournalNode* n : on_disk) {
        Storage& st = *n->inner;
        const std::string& name = st.name();
        w.number<std::uint32_t>(static_cast<std::uint32_t>(name.size()));
        w.bytes(name.data(), name.size());
        w.number<std::uint64_t>(st.size());
        const auto ranges = rangesOf(n);
        w.number<std::uint32_t>(static_cast<std::uint32_t>(ranges.size()));
        for (auto [a, b] : ranges) {
          w.number<std::uint64_t>(a);
          w.number<std::uint32_t>(static_cast<std::uint32_t>(b - a));
          for (std::uint64_t at = a; at < b;) {
            piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(b - at, JournalWriter::kPiece)));
            st.readExact(at, piece.data(), piece.size());
            w.bytes(piece.data(), piece.size());
            at += piece.size();
          }
        }
      }
      w.finish();
    } catch (...) {
      file.unlock(0, 1);  // a journal cut short is ignored by recovery
      throw;
    }
  }
  auto unlock = [&] {
    if (locked) io(path, [&] { file.unlock(0, 1); });
  };
  try {
    for (JournalNode* n : nodes) {
      n->layers[0].replayOnto(*n->inner);
      n->inner->sync();
    }
  } catch (...) {
    // Put back what was written; when that fails too the journal stays for
    // the next opening to finish the job.
    try {
      if (locked)
        restoreAndClear(file, path);
      else
        for (const auto& f : kept) restoreFile(f);
    } catch (...) {
    }
    unlock();
    throw;
  }
  if (locked) io(path, [&] {
    file.truncate(0);
    file.sync();
  });
  unlock();
}

namespace {

class JournaledStorage final : public Storage {
 public:
  JournaledStorage(std::shared_ptr<Journal::State> st, std::unique_ptr<Storage> inner)
      : st_(std::move(st)), node_(std::make_shared<JournalNode>()) {
    node_->inner = std::move(inner);
  }
  std::size_t readAt(std::uint64_t offset, void* buf, std::size_t n) const override {
    return node_->read(node_->layers.size(), offset, buf, n);
  }
  void writeAt(std::uint64_t offset, const void* buf, std::size_t n) override {
    if (st_->level == 0) return node_->inner->writeAt(offset, buf, n);
    st_->prepare(node_).layers.back().writeAt(offset, buf, n);
  }
  std::uint64_t size() const override { return node_->size(); }
  void truncate(std::uint64_t new_size) override {
    if (st_->level == 0) return node_->inner->truncate(new_size);
    st_->prepare(node_).layers.back().truncate(new_size);
  }
  void sync() override {
    if (st_->level == 0) node_->inner->sync();
  }
  const std::string& name() const override { return node_->inner->name(); }
  platform::File* file() override { return node_->inner->file(); }
  bool inTransaction() const override { return st_->level > 0; }

 private:
  std::shared_ptr<Journal::State> st_;
  std::shared_ptr<JournalNode> node_;
};

}  // namespace

Journal::Journal(std::string path, int lock_attempts, std::chrono::milliseconds lock_pause)
    : state_(std::make_shared<State>()) {
  state_->path = std::move(path);
  state_->attempts = lock_attempts;
  state_->pause = lock_pause;
  if (!state_->path.empty()) recover(state_->path);
}

std::string Journal::besideContainer(const std::string& container_path) {
  const std::string path = platform::winpath::forceExtension(container_path, "kjn");
  return platform::winpath::isAbsolute(path) ? platform::resolvePath("/", path) : path;
}

void Journal::setPath(std::string path) {
  State& s = *state_;
  if (s.level > 0) throw XbaseError(ErrorCode::InvalidArgument, path, "the journal cannot move inside a transaction");
  if (path == s.path) return;
  if (!path.empty()) recover(path);
  s.file = platform::File();
  s.path = std::move(path);
}

Journal::~Journal() { rollbackAll(); }

bool Journal::recover(const std::string& path) {
  if (!platform::fileExists(path)) return false;
  platform::File j = io(path, [&] { return platform::File::open(path, platform::OpenMode::ReadWrite); });
  if (!io(path, [&] { return j.tryLock(0, 1, true); })) return false;
  return restoreAndClear(j, path);
}

std::unique_ptr<Storage> Journal::wrap(std::unique_ptr<Storage> inner) {
  return std::make_unique<JournaledStorage>(state_, std::move(inner));
}

void Journal::begin() { ++state_->level; }

void Journal::commit() {
  State& s = *state_;
  if (s.level == 0) throw XbaseError(ErrorCode::InvalidArgument, s.path, "no transaction to end");
  if (s.level == 1) {
    s.save();
    for (auto& n : s.touched) n->layers.clear();
    s.touched.clear();
  } else {
    for (auto& n : s.touched) {
      if (n->layers.size() != static_cast<std::size_t>(s.level)) continue;
      Overlay top = std::move(n->layers.back());
      n->layers.pop_back();
      top.replayOnto(n->layers.back());
    }
  }
  --s.level;
}

void Journal::rollback() {
  State& s = *state_;
  if (s.level == 0) throw XbaseError(ErrorCode::InvalidArgument, s.path, "no transaction to roll back");
  for (auto& n : s.touched)
    if (n->layers.size() == static_cast<std::size_t>(s.level)) n->layers.pop_back();
  std::erase_if(s.touched, [](const auto& n) { return n->layers.empty(); });
  --s.level;
}

void Journal::rollbackAll() {
  while (state_->level > 0) rollback();
}

int Journal::level() const { return state_->level; }
const std::string& Journal::path() const { return state_->path; }

}  // namespace kova::xbase
