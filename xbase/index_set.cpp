#include "xbase/index_set.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <utility>

#include "platform/file.h"
#include "xbase/codepage_mark.h"
#include "xbase/error.h"
#include "xbase/rename_plan.h"

namespace kova::xbase {

// The table's navigation through a tag. It keeps the cursor it last answered
// from, so stepping along the order does not look the record's key up again.
class IndexSet::TagOrder final : public Order {
 public:
  TagOrder(IndexSet& set, std::string name) : set_(set), name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  std::uint32_t first() override { return answer(tag().first()); }
  std::uint32_t last() override { return answer(tag().last()); }
  std::uint32_t next(std::uint32_t recno) override { return step(recno, true); }
  std::uint32_t prev(std::uint32_t recno) override { return step(recno, false); }
  void forget() { cursor_ = CdxCursor(); }

 private:
  CdxTag& tag() { return *set_.bound(name_).tag; }
  std::uint32_t answer(const CdxCursor& c) {
    cursor_ = c;
    version_ = tag().version();
    return c.valid() ? c.recno() : 0;
  }
  std::uint32_t step(std::uint32_t recno, bool forward) {
    // The cursor stands for the record only while the tag is unchanged: a
    // replace may have moved the record's key.
    if (cursor_.valid() && cursor_.recno() == recno && version_ == tag().version()) {
      CdxCursor c = cursor_;
      forward ? c.next() : c.prev();
      return answer(c);
    }
    Bound& b = set_.bound(name_);
    const Table& t = set_.table_;
    RecordBuffer rec = t.readRecord(recno);
    return answer(b.tag->neighbour(b.key.key(t, rec, recno), recno, forward));
  }

  IndexSet& set_;
  std::string name_;
  CdxCursor cursor_;
  std::uint64_t version_ = 0;
};

namespace {
std::unique_ptr<Storage> openFileStorage(const std::string& path, bool writable, bool create,
                                         const StorageWrapper& wrap) {
  using platform::OpenMode;
  auto s = std::make_unique<FileStorage>(
      platform::File::open(path, create ? OpenMode::Create : (writable ? OpenMode::ReadWrite : OpenMode::Read)));
  if (wrap) return wrap(std::move(s));
  return s;
}

// An existing file whose name differs from `path` only in the extension's case.
std::string existingVariant(const std::string& path) {
  if (platform::fileExists(path)) return path;
  std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos) return "";
  std::string lower = path, upper = path;
  for (std::size_t i = dot; i < path.size(); ++i) {
    lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(path[i])));
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(path[i])));
  }
  if (platform::fileExists(lower)) return lower;
  if (platform::fileExists(upper)) return upper;
  return "";
}
// Whether an expression names the field as a word of its own, outside
// quoted texts (a field may be named alias-qualified: ALIAS.FIELD).
bool namesField(std::string_view expr, std::string_view field) {
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    return true;
  };
  char quote = 0;
  for (std::size_t i = 0; i < expr.size();) {
    const char c = expr[i];
    if (quote) {
      if (c == quote) quote = 0;
      ++i;
    } else if (c == '\'' || c == '"' || c == '[') {
      quote = c == '[' ? ']' : c;
      ++i;
    } else if (word(c)) {
      std::size_t j = i;
      while (j < expr.size() && word(expr[j])) ++j;
      if (same(expr.substr(i, j - i), field)) return true;
      i = j;
    } else {
      ++i;
    }
  }
  return false;
}
}  // namespace

std::string IndexSet::structuralPath(const std::string& table_path) {
  std::size_t dot = table_path.find_last_of('.');
  std::size_t slash = table_path.find_last_of("/\\");
  std::string base = table_path, ext = "dbf";
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    base = table_path.substr(0, dot);
    ext = table_path.substr(dot + 1);
  }
  const bool upper = !ext.empty() && std::isupper(static_cast<unsigned char>(ext[0]));
  std::string lower_ext = ext;
  for (auto& c : lower_ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string idx = lower_ext == "dbc" ? "dcx" : "cdx";
  if (upper)
    for (auto& c : idx) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return base + "." + idx;
}

std::unique_ptr<IndexSet> IndexSet::openStructural(Table& table, Mode mode, const StorageWrapper& wrap) {
  if (!(table.tableFlags() & table_flags::kStructuralIndex)) return nullptr;
  const std::string want = structuralPath(table.path());
  const std::string path = existingVariant(want);
  if (path.empty())
    throw XbaseError(ErrorCode::FileNotFound, want, "the table's structural index is missing");
  std::unique_ptr<IndexSet> set(
      new IndexSet(table, CdxFile::open(openFileStorage(path, !table.readOnly(), false, wrap)), mode));
  set->path_ = path;
  set->wrap_ = wrap;
  return set;
}

std::unique_ptr<IndexSet> IndexSet::openOrCreateStructural(Table& table, const StorageWrapper& wrap) {
  if (table.readOnly())
    throw XbaseError(ErrorCode::AccessDenied, table.name(), "the table is open read-only; no index can be built");
  const std::string want = structuralPath(table.path());
  const std::string path = existingVariant(want);
  std::unique_ptr<IndexSet> set;
  if (!path.empty() && (table.tableFlags() & table_flags::kStructuralIndex))
    set.reset(new IndexSet(table, CdxFile::open(openFileStorage(path, true, false, wrap)), Mode::Strict));
  else  // No index, or a stray file the table does not claim: start afresh.
    set.reset(new IndexSet(table, CdxFile::create(openFileStorage(path.empty() ? want : path, true, true, wrap)),
                           Mode::Strict));
  set->path_ = path.empty() ? want : path;
  set->wrap_ = wrap;
  return set;
}

std::unique_ptr<IndexSet> IndexSet::attach(Table& table, std::unique_ptr<Storage> cdx, bool create, Mode mode) {
  auto file = create ? CdxFile::create(std::move(cdx)) : CdxFile::open(std::move(cdx));
  return std::unique_ptr<IndexSet>(new IndexSet(table, std::move(file), mode));
}

IndexSet::IndexSet(Table& table, std::unique_ptr<CdxFile> file, Mode mode)
    : table_(table),
      case_map_(CaseMap::forCodePage(codePageNumberOfMark(table.codepageMark()))),
      file_(std::move(file)),
      mode_(mode),
      shared_(!table.exclusive()) {
  if (shared_) seen_counter_ = file_->changeCounter();
  bindAll();
  table_.addObserver(this);
}

IndexSet::~IndexSet() {
  try {
    endAppendHold();
  } catch (const XbaseError&) {
    // A destructor cannot report; the pages are lost as unflushed appends would be.
  }
  table_.removeObserver(this);
  if (order_ && table_.order() == order_.get()) table_.setOrder(nullptr);
}

void IndexSet::bindAll() {
  names_seen_.clear();
  bound_.clear();
  for (CdxTag* t : file_->tags()) {
    const CdxTagInfo& info = t->info();
    IndexKey k = [&] {
      try {
        return IndexKey::compile(table_, info.expression, info.filter);
      } catch (const XbaseError& e) {
        throw XbaseError(ErrorCode::IndexMismatch, file_->name(),
                         "tag " + info.name + " does not match the table: " + e.message());
      }
    }();
    if (k.length() != info.key_length && mode_ == Mode::Strict)
      throw XbaseError(ErrorCode::IndexMismatch, file_->name(),
                       "tag " + info.name + " has keys of " + std::to_string(info.key_length) +
                           " bytes but its expression " + info.expression + " gives " +
                           std::to_string(k.length()));
    t->setPad(k.pad());
    bound_.push_back({t, std::move(k)});
  }
  if (order_) order_->forget();
}

void IndexSet::catchUp() {
  if (!shared_) return;
  const std::uint32_t now = file_->changeCounter();
  if (now == seen_counter_) return;
  // Our held pages predate the other process's change: write them first, as
  // unheld writes would have been.
  file_->flushTags();
  file_->reload();
  bindAll();
  seen_counter_ = now;
}

void IndexSet::endAppendHold() {
  if (!std::exchange(append_hold_, false)) return;
  releaseWrites();
}

void IndexSet::releaseWrites() {
  file_->releaseWrites();
  if (file_->holding() || announce_due_ == 0) return;
  // Each held change counts, as it would have unheld.
  file_->bumpChangeCounter(std::exchange(announce_due_, 0));
  seen_counter_ = file_->changeCounter();
}

void IndexSet::announceChange() {
  if (!shared_) return;
  if (file_->holding()) {
    ++announce_due_;
    return;
  }
  file_->bumpChangeCounter();
  seen_counter_ = file_->changeCounter();
}

IndexSet::Bound& IndexSet::bound(std::string_view name) {
  catchUp();
  return boundAsSeen(name);
}

IndexSet::Bound& IndexSet::boundAsSeen(std::string_view name) {
  // Every lookup of a load names one of a few tags, the same way each time.
  for (const auto& [seen, at] : names_seen_)
    if (seen == name) return bound_[at];
  CdxTag* t = file_->findTag(tagName(name));
  for (Bound& b : bound_)
    if (b.tag == t) {
      if (names_seen_.size() < kNamesSeen) names_seen_.emplace_back(std::string(name), &b - bound_.data());
      return b;
    }
  throw XbaseError(ErrorCode::InvalidArgument, file_->name(), "no tag " + std::string(name) + " in the index");
}

std::vector<CdxTagInfo> IndexSet::tags() {
  catchUp();
  std::vector<CdxTagInfo> out;
  for (const Bound& b : bound_) out.push_back(b.tag->info());
  return out;
}

CdxTag& IndexSet::tag(std::string_view name) { return *bound(name).tag; }
// A compiled key reads no page: the index as last seen serves, and the next
// lookup catches up with another process's changes.
const IndexKey& IndexSet::key(std::string_view name) { return boundAsSeen(name).key; }

void IndexSet::uniquenessViolated(const CdxTagInfo& info) const {
  throw XbaseError(ErrorCode::UniquenessViolated, file_->name(),
                   "Uniqueness of index " + info.name + " is violated");
}

// Every record's entry, deleted rows included, sorted; duplicates refused for
// candidate tags and thinned to the first record for unique ones.
std::vector<CdxEntry> IndexSet::computeEntries(const Bound& b, const CdxTagInfo& info) {
  std::vector<CdxEntry> out;
  RecordBuffer rec;
  const std::uint32_t n = table_.recordCount();
  out.reserve(n);
  for (std::uint32_t r = 1; r <= n; ++r) {
    table_.readRecord(r, rec);
    if (b.key.admits(table_, rec, r)) out.push_back({b.key.key(table_, rec, r), r});
  }
  finishEntries(b.key, info, out);
  return out;
}

void IndexSet::finishEntries(const IndexKey& key, const CdxTagInfo& info, std::vector<CdxEntry>& out) const {
  std::sort(out.begin(), out.end(), cdxEntryLess);
  if (info.candidate || info.unique) {
    auto same = [](const CdxEntry& x, const CdxEntry& y) { return x.key == y.key; };
    if (info.candidate) {
      auto dup = std::adjacent_find(out.begin(), out.end(), same);
      if (dup != out.end())
        throw XbaseError(ErrorCode::UniquenessViolated, file_->name(),
                         "Uniqueness of index " + info.name + " is violated: key '" + key.display(dup->key) +
                             "' of records " + std::to_string(dup->recno) + " and " +
                             std::to_string(std::next(dup)->recno));
    }
    out.erase(std::unique(out.begin(), out.end(), same), out.end());
  }
}

void IndexSet::createTag(const TagDef& def) {
  auto failed = editTags({}, {def});
  if (!failed.empty()) throw failed.front().error;
}

void IndexSet::dropTag(std::string_view name) {
  catchUp();
  if (!file_->findTag(tagName(name)))
    throw XbaseError(ErrorCode::InvalidArgument, file_->name(), "no tag " + std::string(name) + " in the index");
  editTags({std::string(name)}, {});
}

// A tag being built: its definition, compiled key, and keys as collected.
struct IndexSet::Build {
  CdxTagInfo info;
  IndexKey key;
  std::vector<CdxEntry> entries;
  std::optional<XbaseError> error;  // the build failed
  // During the scan: long keys end to end, and their records.
  std::string flat;
  std::vector<std::uint32_t> recnos;
};

// One scan of the table gives every build its keys; a build whose key does
// not evaluate, or a candidate one over duplicate keys, gets its error.
void IndexSet::collectKeys(const Table& from, std::vector<Build>& builds) {
  auto fail = [&](Build& b, const XbaseError& e) {
    b.error = XbaseError(e.code(), file_->name(),
                         e.message().starts_with("Uniqueness") ? e.message() : "tag " + b.info.name + ": " + e.message());
    b.entries = {};
    b.flat = {};
    b.recnos = {};
  };
  if (builds.empty()) return;
  const std::uint32_t n = from.recordCount();
  // Keys longer than a string holds in itself go end to end into one buffer
  // per tag and become entries tag by tag afterwards: each tag's keys then
  // lie together in memory, which the sort and the page writing need far
  // more than the scan does.
  const std::size_t inline_key = std::string().capacity() + 1;
  for (Build& b : builds) {
    if (b.info.key_length < inline_key) {
      b.entries.reserve(n);
      continue;
    }
    b.flat.reserve(static_cast<std::size_t>(n) * b.info.key_length);
    b.recnos.reserve(n);
  }
  RecordBuffer rec;
  for (std::uint32_t r = 1; r <= n; ++r) {
    from.readRecord(r, rec);
    for (Build& b : builds) {
      if (b.error) continue;
      try {
        if (!b.key.admits(from, rec, r)) continue;
        if (b.info.key_length < inline_key) {
          b.entries.push_back({b.key.key(from, rec, r), r});
        } else {
          b.key.appendKey(from, rec, r, b.flat);
          b.recnos.push_back(r);
        }
      } catch (const XbaseError& e) {
        fail(b, e);
      }
    }
  }
  for (Build& b : builds) {
    if (b.error) continue;
    const std::size_t kl = b.info.key_length;
    if (!b.recnos.empty()) {
      b.entries.reserve(b.recnos.size());
      for (std::size_t i = 0; i < b.recnos.size(); ++i) b.entries.push_back({b.flat.substr(i * kl, kl), b.recnos[i]});
    }
    b.flat = {};
    b.recnos = {};
    try {
      finishEntries(b.key, b.info, b.entries);
    } catch (const XbaseError& e) {
      fail(b, e);
    }
  }
}

std::vector<TagBuildFailure> IndexSet::editTags(const std::vector<std::string>& drop,
                                                const std::vector<TagDef>& build) {
  endAppendHold();
  catchUp();
  std::vector<TagBuildFailure> failed;
  // The definitions to build, the last of each name, compiled.
  std::vector<Build> builds;
  for (const TagDef& def : build) {
    CdxTagInfo info;
    try {
      info.name = cdxTagName(tagName(def.name));
    } catch (const XbaseError& e) {
      failed.push_back({def.name, XbaseError(e.code(), file_->name(), e.message())});
      continue;
    }
    std::erase_if(builds, [&](const Build& b) { return b.info.name == info.name; });
    std::erase_if(failed, [&](const TagBuildFailure& f) { return f.tag == info.name; });
    info.expression = def.expression;
    info.filter = def.filter;
    info.descending = def.descending;
    info.candidate = def.candidate;
    info.unique = def.unique;
    try {
      IndexKey k = IndexKey::compile(table_, def.expression, def.filter);
      info.key_length = k.length();
      builds.push_back({std::move(info), std::move(k), {}, std::nullopt, {}, {}});
    } catch (const XbaseError& e) {
      failed.push_back({info.name, XbaseError(e.code(), file_->name(), "tag " + info.name + ": " + e.message())});
    }
  }
  collectKeys(table_, builds);
  for (const Build& b : builds)
    if (b.error) failed.push_back({b.info.name, *b.error});
  auto built = [&](const std::string& tag_name) {
    return std::any_of(builds.begin(), builds.end(), [&](const Build& b) { return !b.error && b.info.name == tag_name; });
  };
  // The new index: the tags kept, in file order, then the new ones (a
  // replaced tag moves to the end, as rebuilding it in place would).
  std::vector<CdxTagInfo> infos;
  std::vector<std::vector<CdxEntry>> entries;
  std::vector<char> pads;
  auto dropped = [&](const CdxTagInfo& info) {
    return std::any_of(drop.begin(), drop.end(),
                       [&](const std::string& d) { return file_->findTag(tagName(d)) == file_->findTag(info.name); });
  };
  for (Bound& b : bound_) {
    const CdxTagInfo& info = b.tag->info();
    if (dropped(info) || built(info.name)) continue;
    infos.push_back(info);
    entries.push_back(b.tag->entries());
    pads.push_back(b.key.pad());
  }
  bool any_built = false;
  for (Build& b : builds) {
    if (b.error) continue;
    any_built = true;
    infos.push_back(b.info);
    entries.push_back(std::move(b.entries));
    pads.push_back(b.key.pad());
  }
  if (infos.size() != bound_.size() || any_built) {
    if (order_ && std::none_of(infos.begin(), infos.end(), [&](const CdxTagInfo& i) { return i.name == order_->name(); }))
      clearOrder();
    writeWhole(std::move(infos), std::move(entries), std::move(pads));
    setIndexFlag();
  }
  return failed;
}

// Rebuilds the tags `rebuild` says, in one scan, keeping the file's order
// and the other tags' entries; the first failure is thrown before anything
// is written. Repair mode's mismatched tags get the key length of their
// expression.
void IndexSet::rebuildTags(const std::function<bool(const CdxTagInfo&)>& rebuild) {
  Whole whole;
  if (!buildTags(table_, rebuild, whole)) {
    bindAll();
    return;
  }
  writeWhole(std::move(whole.infos), std::move(whole.entries), std::move(whole.pads));
}

bool IndexSet::buildTags(const Table& from, const std::function<bool(const CdxTagInfo&)>& rebuild, Whole& out) {
  endAppendHold();
  catchUp();
  std::vector<Build> builds;
  std::vector<std::size_t> at;  // file position of each build
  std::vector<CdxTagInfo>& infos = out.infos;
  std::vector<std::vector<CdxEntry>>& entries = out.entries;
  std::vector<char>& pads = out.pads;
  std::vector<CdxTag*> kept;
  for (CdxTag* t : file_->tags()) {
    CdxTagInfo info = t->info();
    IndexKey k = IndexKey::compile(from, info.expression, info.filter);
    pads.push_back(k.pad());
    if (rebuild(info)) {
      info.key_length = k.length();
      at.push_back(infos.size());
      builds.push_back({info, std::move(k), {}, std::nullopt, {}, {}});
      kept.push_back(nullptr);
    } else {
      kept.push_back(t);
    }
    infos.push_back(std::move(info));
  }
  if (builds.empty()) return false;
  collectKeys(from, builds);
  for (CdxTag* t : kept) entries.push_back(t ? t->entries() : std::vector<CdxEntry>{});
  for (std::size_t i = 0; i < builds.size(); ++i) {
    if (builds[i].error) throw *builds[i].error;
    infos[at[i]] = builds[i].info;
    entries[at[i]] = std::move(builds[i].entries);
  }
  return true;
}

void IndexSet::setIndexFlag() {
  // Without tags the table no longer claims an index; the empty file is
  // overwritten by the next tag built.
  const std::uint8_t flags = table_.tableFlags();
  const bool want = !bound_.empty();
  if (want != static_cast<bool>(flags & table_flags::kStructuralIndex))
    table_.setTableFlags(want ? flags | table_flags::kStructuralIndex
                              : flags & static_cast<std::uint8_t>(~table_flags::kStructuralIndex));
}

void IndexSet::setOrder(std::string_view tag_name) {
  CdxTag& t = tag(tag_name);
  order_ = std::make_unique<TagOrder>(*this, t.name());
  table_.setOrder(order_.get());
}

void IndexSet::clearOrder() {
  if (order_ && table_.order() == order_.get()) table_.setOrder(nullptr);
  order_.reset();
}

std::string IndexSet::orderTag() const { return order_ ? order_->name() : ""; }

std::uint32_t IndexSet::find(std::string_view tag_name, std::string_view search_key) {
  CdxTag& t = tag(tag_name);
  const std::string_view prefix = search_key.substr(0, t.keyLength());
  auto checked = [&](std::uint32_t recno) {
    // Another process's append reached the index before this table handle saw it.
    if (shared_ && recno > table_.recordCount()) table_.refresh();
    if (recno == 0 || recno > table_.recordCount())
      throw XbaseError(ErrorCode::Corrupt, file_->name(),
                       "tag " + t.name() + " names record " + std::to_string(recno) + " of " +
                           std::to_string(table_.recordCount()));
    return recno;
  };
  // A whole key where deleted rows count: the first entry answers.
  if (table_.showDeleted() && prefix.size() == t.keyLength()) {
    const std::optional<std::uint32_t> hit = t.firstRecno(prefix);
    return hit ? checked(*hit) : 0;
  }
  RecordBuffer rec;
  for (CdxCursor c = t.seek(prefix); c.valid() && c.key().compare(0, prefix.size(), prefix) == 0; c.next()) {
    checked(c.recno());
    if (table_.showDeleted()) return c.recno();
    table_.readRecord(c.recno(), rec);
    if (!rec.deleted()) return c.recno();
  }
  return 0;
}

bool IndexSet::seek(std::string_view tag_name, const Value& value) {
  std::uint32_t r = find(tag_name, key(tag_name).searchKey(value));
  if (r) {
    table_.go(r);
    return true;
  }
  table_.goBottom();
  if (!table_.eof()) table_.skip(1);
  return false;
}

// --- maintenance ------------------------------------------------------------

void IndexSet::beforeWrite(const Table&, std::uint32_t recno, const RecordBuffer* oldRec,
                           const RecordBuffer& newRec) {
  catchUp();
  // The keys go into the strings of the previous change: a row's keys then
  // cost no allocation.
  pending_.resize(bound_.size());
  pending_recno_ = 0;
  for (std::size_t i = 0; i < bound_.size(); ++i) {
    Bound& b = bound_[i];
    Change& c = pending_[i];
    c.had = c.has = false;
    c.old_key.clear();
    c.new_key.clear();
    if (oldRec && b.key.admits(table_, *oldRec, recno)) {
      c.had = true;
      b.key.appendKey(table_, *oldRec, recno, c.old_key);
    }
    if (b.key.admits(table_, newRec, recno)) {
      c.has = true;
      b.key.appendKey(table_, newRec, recno, c.new_key);
    }
    const CdxTagInfo& info = b.tag->info();
    if (info.candidate && c.has && !(c.had && c.old_key == c.new_key)) {
      const std::optional<std::uint32_t> hit = b.tag->firstRecno(c.new_key);
      if (hit && *hit != recno) uniquenessViolated(info);
    }
  }
  pending_recno_ = recno;
}

void IndexSet::insertUnique(Bound& b, const std::string& key, std::uint32_t recno) {
  // A unique tag keeps the first record of a key.
  const std::optional<std::uint32_t> hit = b.tag->firstRecno(key);
  if (hit) {
    if (*hit < recno) return;
    b.tag->remove(key, *hit);
  }
  b.tag->insert(key, recno);
}

void IndexSet::removeUnique(Bound& b, const std::string& key, std::uint32_t recno) {
  if (!b.tag->remove(key, recno)) return;
  // Another record with this key takes its place.
  RecordBuffer rec;
  for (std::uint32_t r = 1; r <= table_.recordCount(); ++r) {
    if (r == recno) continue;
    table_.readRecord(r, rec);
    if (b.key.admits(table_, rec, r) && b.key.key(table_, rec, r) == key) {
      b.tag->insert(key, r);
      return;
    }
  }
}

void IndexSet::applyPending(std::uint32_t recno) {
  if (pending_recno_ != recno || pending_.size() != bound_.size())
    throw XbaseError(ErrorCode::IndexMismatch, file_->name(), "a change reached the index without notice");
  // A record still in the table's memory: its pages wait with it. A record
  // in the file is written at once, after what waited.
  if (!shared_ && recno > table_.recordsInStorage()) {
    if (!append_hold_) file_->holdWrites();
    append_hold_ = true;
  } else {
    endAppendHold();
  }
  for (std::size_t i = 0; i < bound_.size(); ++i) {
    Bound& b = bound_[i];
    const Change& c = pending_[i];
    if (c.had == c.has && (!c.had || c.old_key == c.new_key)) continue;
    if (b.tag->info().unique) {
      if (c.had) removeUnique(b, c.old_key, recno);
      if (c.has) insertUnique(b, c.new_key, recno);
      continue;
    }
    if (c.had) b.tag->remove(c.old_key, recno);
    if (c.has) b.tag->insert(c.new_key, recno);
  }
  pending_recno_ = 0;
  announceChange();
}

void IndexSet::afterAppend(const Table&, std::uint32_t recno, const RecordBuffer&) { applyPending(recno); }
void IndexSet::afterReplace(const Table&, std::uint32_t recno, const RecordBuffer&, const RecordBuffer&) {
  applyPending(recno);
}
void IndexSet::afterDelete(const Table&, std::uint32_t recno) { applyPending(recno); }
void IndexSet::afterRecall(const Table&, std::uint32_t recno) { applyPending(recno); }
// Pack and zap renumber or remove every record: every tag is rebuilt. After
// a change of fields every record kept its number and every value but the
// converted field's is as it was, so a tag that does not name that field and
// still has its key length holds the same entries: only the others are.
std::function<bool(const CdxTagInfo&)> IndexSet::changedBy(const Table& from, const Rewrite& what) const {
  if (what.kind != Rewrite::Kind::Fields) return [](const CdxTagInfo&) { return true; };
  return [&from, converted = std::string(what.converted)](const CdxTagInfo& info) {
    if (!converted.empty() && (namesField(info.expression, converted) || namesField(info.filter, converted)))
      return true;
    try {
      return IndexKey::compile(from, info.expression, info.filter).length() != info.key_length;
    } catch (const XbaseError&) {
      return true;
    }
  };
}

bool IndexSet::writesBeside() const { return !path_.empty() && !shared_ && !file_->storage().inTransaction(); }

// The new index is built from the new table and waits beside the old one,
// synced, for the rewrite to rename it with the table; the old index stays
// open and in use until then.
void IndexSet::beforeRewrite(const Table&, const Table& fresh, const Rewrite& what, RenamePlan& plan) {
  rewritten_ = false;
  if (!writesBeside()) return;
  Whole whole;
  if (!buildTags(fresh, changedBy(fresh, what), whole)) return;
  const std::string part = path_ + ".kovatmp";
  // Named in the plan first, so that a rewrite given up later removes it.
  plan.rename(part, path_);
  writeFile(part, std::move(whole.infos), std::move(whole.entries), std::move(whole.pads));
  rewritten_ = true;
}

bool IndexSet::adoptRewritten() {
  if (!rewritten_) return false;
  rewritten_ = false;
  reopen();
  return true;
}

void IndexSet::afterPack(const Table&, const std::vector<std::uint32_t>&) {
  if (!adoptRewritten()) reindex();
}
void IndexSet::afterZap(const Table&) {
  if (!adoptRewritten()) reindex();
}
void IndexSet::afterStructureChange(const Table& t, std::string_view converted) {
  if (!adoptRewritten()) rebuildTags(changedBy(t, {Rewrite::Kind::Fields, converted}));
}

void IndexSet::afterFlush(const Table&) { endAppendHold(); }

void IndexSet::reindex() {
  rebuildTags([](const CdxTagInfo&) { return true; });
}

// Everything is computed before this: only now is the file rewritten.
void IndexSet::writeWhole(std::vector<CdxTagInfo> infos, std::vector<std::vector<CdxEntry>> entries,
                          std::vector<char> pads) {
  if (writesBeside()) {
    const std::string part = path_ + ".kovatmp";
    writeFile(part, std::move(infos), std::move(entries), std::move(pads));
    release();
    platform::renameReplace(part, path_);
    platform::syncParentDir(path_);
    reopen();
    return;
  }
  file_->clear();
  for (std::size_t i = 0; i < infos.size(); ++i) file_->createTag(infos[i], std::move(entries[i]), pads[i]);
  file_->sync();
  bindAll();
  announceChange();
}

void IndexSet::writeFile(const std::string& part, std::vector<CdxTagInfo> infos,
                         std::vector<std::vector<CdxEntry>> entries, std::vector<char> pads) {
  try {
    auto fresh = CdxFile::create(openFileStorage(part, true, true, {}));
    // The change counter goes on from the old file's: rebuilding the same
    // tags gives the same bytes.
    fresh->bumpChangeCounter(file_->changeCounter());
    for (std::size_t i = 0; i < infos.size(); ++i) fresh->createTag(infos[i], std::move(entries[i]), pads[i]);
    fresh->sync();
  } catch (...) {
    platform::removeFile(part);
    throw;
  }
}

void IndexSet::release() {
  names_seen_.clear();
  bound_.clear();
  if (order_) order_->forget();
  file_.reset();
}

void IndexSet::reopen() {
  release();
  file_ = CdxFile::open(openFileStorage(path_, true, false, wrap_));
  bindAll();
  announceChange();
}

std::string IndexSet::check() {
  catchUp();
  for (Bound& b : bound_) {
    const CdxTagInfo& info = b.tag->info();
    const std::string where = "tag " + info.name + ": ";
    if (b.key.length() != info.key_length)
      return where + "keys of " + std::to_string(info.key_length) + " bytes, but " + info.expression + " gives " +
             std::to_string(b.key.length());
    if (std::string problem = b.tag->verify(table_.recordCount()); !problem.empty()) return where + problem;
    std::vector<CdxEntry> want;
    try {
      want = computeEntries(b, info);
    } catch (const XbaseError& e) {
      return where + e.message();
    }
    std::vector<CdxEntry> have = b.tag->entries();
    if (info.descending) std::reverse(have.begin(), have.end());
    auto show = [&](const CdxEntry& e) {
      return "record " + std::to_string(e.recno) + " key '" + b.key.display(e.key) + "'";
    };
    for (std::size_t i = 0; i < std::max(want.size(), have.size()); ++i) {
      if (i < want.size() && i < have.size() && want[i] == have[i]) continue;
      if (i >= have.size()) return where + show(want[i]) + " is missing from the index";
      if (i >= want.size()) return where + "the index has " + show(have[i]) + ", which the table does not give";
      return where + "the index has " + show(have[i]) + " where the table gives " + show(want[i]);
    }
  }
  return "";
}

void IndexSet::refresh() {
  // As the table writes its appends before it re-reads, so do their pages.
  endAppendHold();
  file_->reload();
  bindAll();
  if (shared_) seen_counter_ = file_->changeCounter();
}

}  // namespace kova::xbase
