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
  // Shows the level below unchanged: a level ending onto it can take its place.
  bool passesThrough() const { return extents_.empty() && keep_ == size_; }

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

constexpr std::uint64_t kFnvBasis = 1469598103934665603ull;

std::uint64_t fnv(std::uint64_t h, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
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

constexpr std::size_t kPiece = 1u << 20;

// Reads a journal file's body through a window of at most kPiece bytes, so
// recovering a large save takes no more memory than writing it did. Reads
// past the body only clear ok().
class JournalIn {
 public:
  JournalIn(const platform::File& f, const std::string& path, std::uint64_t body)
      : f_(f), path_(path), end_(body) {}
  bool ok() const { return ok_; }
  bool atEnd() const { return pos_ == end_; }
  template <typename T>
  T get() {
    std::uint8_t b[sizeof(T)] = {};
    read(b, sizeof(T));
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(T(b[i]) << (8 * i));
    return v;
  }
  void read(void* dst, std::size_t n) {
    if (!take(n)) return;
    auto* out = static_cast<std::uint8_t*>(dst);
    while (n > 0) {
      const std::size_t k = window(n);
      std::memcpy(out, buf_.data() + (pos_ - at_), k);
      out += k;
      pos_ += k;
      n -= k;
    }
  }
  void skip(std::uint64_t n) {
    if (take(n)) pos_ += n;
  }
  // Hands the next n bytes to sink(piece, length, offset from the start) piece by piece.
  template <typename Sink>
  void pass(std::uint64_t n, Sink&& sink) {
    if (!take(n)) return;
    for (std::uint64_t done = 0; done < n;) {
      const std::size_t k = window(n - done);
      sink(buf_.data() + (pos_ - at_), k, done);
      pos_ += k;
      done += k;
    }
  }

 private:
  bool take(std::uint64_t n) {
    if (ok_ && end_ - pos_ >= n) return true;
    ok_ = false;
    return false;
  }
  // Bytes from pos_ on that the window holds, at most `want`; refills it when empty.
  std::size_t window(std::uint64_t want) {
    if (pos_ < at_ || pos_ >= at_ + buf_.size()) {
      buf_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, end_ - pos_)));
      at_ = pos_;
      io(path_, [&] { f_.readExact(at_, buf_.data(), buf_.size()); });
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(want, at_ + buf_.size() - pos_));
  }
  const platform::File& f_;
  const std::string& path_;
  std::uint64_t end_;
  std::uint64_t pos_ = 0;
  std::uint64_t at_ = 0;
  bool ok_ = true;
  Bytes buf_;
};

// The body's length (without checksum and end mark) of a journal whose save
// may have reached the files, else 0: one cut short or damaged never did.
std::uint64_t completeBody(const platform::File& j, const std::string& path, std::uint64_t n) {
  if (n < 28) return 0;
  std::uint8_t head[8], tail[16];
  io(path, [&] {
    j.readExact(0, head, 8);
    j.readExact(n - 16, tail, 16);
  });
  if (!std::equal(kMagic, kMagic + 8, head) || !std::equal(kEnd, kEnd + 8, tail + 8)) return 0;
  const std::uint64_t body = n - 16;
  JournalIn in(j, path, body);
  std::uint64_t h = kFnvBasis;
  in.pass(body, [&](const std::uint8_t* p, std::size_t k, std::uint64_t) { h = fnv(h, p, k); });
  std::uint64_t want = 0;
  for (std::size_t i = 0; i < 8; ++i) want |= std::uint64_t{tail[i]} << (8 * i);
  return h == want ? body : 0;
}

// Walks the files a journal body names: visit(name, size before the save,
// image count, reader), which must take or skip each image (offset, length,
// bytes). False when the body does not parse.
template <typename Visit>
bool walkJournal(const platform::File& j, const std::string& path, std::uint64_t body, Visit&& visit) {
  JournalIn in(j, path, body);
  in.skip(8);
  const auto files = in.get<std::uint32_t>();
  std::string name;
  for (std::uint32_t i = 0; i < files && in.ok(); ++i) {
    const auto len = in.get<std::uint32_t>();
    if (!in.ok() || len > body) return false;
    name.resize(len);
    in.read(name.data(), len);
    const auto orig_size = in.get<std::uint64_t>();
    const auto images = in.get<std::uint32_t>();
    if (!in.ok()) return false;
    visit(name, orig_size, images, in);
  }
  return in.ok() && in.atEnd();
}

void skipImages(std::uint32_t images, JournalIn& in) {
  for (std::uint32_t k = 0; k < images && in.ok(); ++k) {
    in.skip(8);
    in.skip(in.get<std::uint32_t>());
  }
}

void restoreFile(const std::string& path, std::uint64_t orig_size, std::uint32_t images, JournalIn& in) {
  if (!platform::fileExists(path)) {
    if (orig_size == 0) return skipImages(images, in);
    throw XbaseError(ErrorCode::FileNotFound, path, "file of an unfinished save is missing");
  }
  io(path, [&] {
    platform::File file = platform::File::open(path, platform::OpenMode::ReadWrite);
    for (std::uint32_t k = 0; k < images && in.ok(); ++k) {
      const auto off = in.get<std::uint64_t>();
      in.pass(in.get<std::uint32_t>(), [&](const std::uint8_t* p, std::size_t n, std::uint64_t done) {
        file.writeAt(off + done, p, n);
      });
    }
    file.truncate(orig_size);
    file.sync();
  });
}

// Before-images kept in memory, for a save without a journal file.
struct Image {
  std::uint64_t offset;
  Bytes bytes;
};
struct FileEntry {
  std::string path;
  std::uint64_t orig_size = 0;
  std::vector<Image> images;
};

void restoreKept(const FileEntry& f) {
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
  const std::uint64_t body = completeBody(j, path, n);
  // Checked whole before the first byte goes back, so a journal that does
  // not parse restores nothing rather than a part.
  const bool sound =
      body > 0 && walkJournal(j, path, body, [](const std::string&, std::uint64_t, std::uint32_t images,
                                                JournalIn& in) { skipImages(images, in); });
  if (sound) walkJournal(j, path, body, restoreFile);
  io(path, [&] {
    j.truncate(0);
    j.sync();
  });
  return sound;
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

// Takes the journal's lock, asking `attempts` times `pause` apart; a lock
// held all that while is a save being written to the files.
void lockJournal(platform::File& f, const std::string& path, int attempts, std::chrono::milliseconds pause) {
  for (int a = 0; a < std::max(attempts, 1); ++a) {
    if (a) std::this_thread::sleep_for(pause);
    if (io(path, [&] { return f.tryLock(0, 1, true); })) return;
  }
  throw XbaseError(ErrorCode::FileInUse, path, "the journal is in use by another save");
}

}  // namespace

namespace {

// Writes a journal file in the layout walkJournal reads, piece by piece,
// so the before-images pass through a small buffer on their way from the
// data files instead of being held whole in memory.
class JournalWriter {
 public:
  JournalWriter(platform::File& f, const std::string& path) : f_(f), path_(path) {}
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    hash_ = fnv(hash_, b, n);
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

 private:
  void flush() {
    io(path_, [&] { f_.writeAt(pos_, buf_.data(), buf_.size()); });
    pos_ += buf_.size();
    buf_.clear();
  }
  platform::File& f_;
  const std::string& path_;
  std::uint64_t pos_ = 0;
  std::uint64_t hash_ = kFnvBasis;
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
  // The journal gives an image's length in 32 bits: longer ranges go as several.
  auto rangesOf = [](JournalNode* n) {
    constexpr std::uint64_t kMaxImage = 1ull << 30;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> r;
    for (auto [a, b] : n->layers[0].overwritten(n->inner->size()))
      for (; a < b; a = std::min(b, a + kMaxImage)) r.emplace_back(a, std::min(b, a + kMaxImage));
    return r;
  };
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
    lockJournal(file, path, attempts, pause);
    locked = true;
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
            piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(b - at, kPiece)));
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
        for (const auto& f : kept) restoreKept(f);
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
  if (!state_->path.empty()) recover(state_->path, state_->attempts, state_->pause);
}

std::string Journal::besideContainer(const std::string& container_path) {
  const std::string path = platform::winpath::forceExtension(container_path, "kjn");
  return platform::winpath::isAbsolute(path) ? platform::resolvePath("/", path) : path;
}

void Journal::setPath(std::string path) {
  State& s = *state_;
  if (s.level > 0) throw XbaseError(ErrorCode::InvalidArgument, path, "the journal cannot move inside a transaction");
  if (path == s.path) return;
  if (!path.empty()) recover(path, s.attempts, s.pause);
  s.file = platform::File();
  s.path = std::move(path);
}

Journal::~Journal() { rollbackAll(); }

bool Journal::recover(const std::string& path, int lock_attempts, std::chrono::milliseconds lock_pause) {
  if (!platform::fileExists(path)) return false;
  platform::File j = io(path, [&] { return platform::File::open(path, platform::OpenMode::ReadWrite); });
  // A held lock means a save is being written to the files right now. Going
  // on without it would let the caller read them half-written (a killed
  // saver's lock also lingers until its process is fully gone), so wait for
  // it; whatever the saver left unfinished is then ours to roll back.
  lockJournal(j, path, lock_attempts, lock_pause);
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
      // The first level to change a file hands its changes down whole
      // rather than copying them (a buffered save's nested level, mostly).
      if (n->layers.back().passesThrough())
        n->layers.back() = std::move(top);
      else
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
