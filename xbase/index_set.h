// IndexSet: the structural compound index of an open table (the CDX beside
// it, or the DCX of a container), kept in agreement with the table.
//
// It observes the table: every append, replace, delete and recall updates
// each tag whose key or FOR result changed; pack, zap and structure changes
// rebuild every tag (a structure change only those it touches). An index of
// its own file, outside a transaction, is built from the rewrite's new table
// before the rewrite's renames and renamed with them (beforeRewrite), so a
// crash cannot leave the new table with the old index; the after...() hook
// then opens the new file. A candidate tag refuses a second record with the same
// key in beforeWrite, so the table writes nothing: XbaseError
// (UniquenessViolated) "Uniqueness of index <TAG> is violated". A unique tag
// holds the first record of each key only.
//
// Opening compiles every tag's expressions against the table; a tag whose key
// length disagrees with its expression, or whose expression does not compile,
// is XbaseError(IndexMismatch) naming the index file (Repair mode accepts it
// so that reindex() can rebuild the tag). Damaged pages surface as Corrupt
// when they are reached.
//
// The IndexSet must not outlive its table; its destructor detaches it and
// clears the table's order when it is one of ours. On a table opened shared,
// every change advances the index's change counter, and every operation first
// compares it with the last one seen, reloading the index when another
// process changed it (refresh() forces that). Keeping two writers apart is
// the caller's locking; this only keeps the cache from going stale.
//
// On a table opened exclusive, the pages an append changes wait in memory
// while the appended record does (Table::recordsInStorage), and go out when
// the table writes its appends (afterFlush: its flush, close, a transaction
// level's start and end, every half megabyte of rows). Until then the file
// keeps its tree as it was (CdxFile::holdWrites), matching the records the
// table file holds. Any other change, a tag build or drop, refresh() and the
// destructor write what waits first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xbase/cdx_file.h"
#include "xbase/error.h"
#include "xbase/index_key.h"
#include "xbase/table.h"

namespace kova::xbase {

struct TagDef {
  std::string name;
  std::string expression;
  std::string filter;  // FOR expression, empty for none
  bool descending = false;
  bool candidate = false;
  bool unique = false;
};

// A tag editTags() left out, with the reason.
struct TagBuildFailure {
  std::string tag;
  XbaseError error;
};

class IndexSet final : public TableObserver {
 public:
  enum class Mode { Strict, Repair };

  // The structural index of a table opened from a file: nullptr when the
  // table's flag says it has none; FileNotFound when the flag is set and the
  // file is missing.
  static std::unique_ptr<IndexSet> openStructural(Table& table, Mode mode = Mode::Strict,
                                                  const StorageWrapper& wrap = {});
  // As openStructural, but starts an empty structural index when there is none.
  static std::unique_ptr<IndexSet> openOrCreateStructural(Table& table, const StorageWrapper& wrap = {});
  // On a storage the caller supplies; `create` starts an empty index there.
  static std::unique_ptr<IndexSet> attach(Table& table, std::unique_ptr<Storage> cdx, bool create,
                                          Mode mode = Mode::Strict);
  // The structural index file name for a table path (.cdx for .dbf, .dcx for
  // .dbc, keeping the extension's case).
  static std::string structuralPath(const std::string& table_path);
  ~IndexSet() override;

  CdxFile& file() { return *file_; }
  Table& table() { return table_; }
  // Tags in file order.
  std::vector<CdxTagInfo> tags();
  CdxTag& tag(std::string_view name);  // InvalidArgument when absent
  const IndexKey& key(std::string_view tag_name);

  // Builds a tag from every row of the table (replacing one of the same name)
  // and marks the table as having a structural index. A candidate tag over
  // duplicate keys is refused before anything is written.
  void createTag(const TagDef& def);
  // Dropping the last tag clears the table's structural-index flag.
  // InvalidArgument when there is no such tag.
  void dropTag(std::string_view name);
  // Drops the tags named in `drop` (absent ones are passed over) and builds
  // `build` (replacing tags of the same names; a later definition of a name
  // wins) from ONE scan of the table, then writes the whole new index at
  // once (see writeWhole). A definition whose expression does not compile or
  // evaluate, or a candidate one over duplicate keys, is left out and
  // returned; the rest is written. The table's structural-index flag
  // follows whether any tag is left.
  std::vector<TagBuildFailure> editTags(const std::vector<std::string>& drop, const std::vector<TagDef>& build);

  // The table's navigation follows the tag (or natural order after clearOrder).
  void setOrder(std::string_view tag_name);
  void clearOrder();
  std::string orderTag() const;

  // The first record in tag order whose key begins with the search key (a
  // full-length key must match exactly), skipping deleted rows unless the
  // table shows them; 0 when there is none. Never the nearest key.
  std::uint32_t find(std::string_view tag_name, std::string_view search_key);
  // find() and move the table there; at end of file when nothing matched.
  bool seek(std::string_view tag_name, const Value& value);

  // Rebuilds every tag from the table; Repair mode's mismatched tags get the
  // key length of their expression. UniquenessViolated leaves the file as it was.
  void reindex();
  // "" when every tag holds exactly the table's records (deleted ones too,
  // where the FOR admits them) with their computed keys in order; else the
  // first disagreement.
  std::string check();
  void refresh();

  // Holds the index's page writes, and on a shared table the announcement of
  // the change, until the matching releaseWrites(): a batch of row writes
  // then writes each changed page once. Lookups see the held changes. The
  // holder releases before the transaction level it held in ends or rolls
  // back, and before anything else can read the file (see CdxFile).
  void holdWrites() { file_->holdWrites(); }
  void releaseWrites();

  void beforeWrite(const Table& t, std::uint32_t recno, const RecordBuffer* oldRec,
                   const RecordBuffer& newRec) override;
  void afterAppend(const Table& t, std::uint32_t recno, const RecordBuffer& rec) override;
  void afterReplace(const Table& t, std::uint32_t recno, const RecordBuffer& oldRec,
                    const RecordBuffer& newRec) override;
  void afterDelete(const Table& t, std::uint32_t recno) override;
  void afterRecall(const Table& t, std::uint32_t recno) override;
  void beforeRewrite(const Table& t, const Table& fresh, const Rewrite& what, RenamePlan& plan) override;
  void afterPack(const Table& t, const std::vector<std::uint32_t>& oldToNew) override;
  void afterZap(const Table& t) override;
  void afterStructureChange(const Table& t, std::string_view converted) override;
  void afterFlush(const Table& t) override;

 private:
  class TagOrder;
  struct Bound {
    CdxTag* tag;
    IndexKey key;
  };
  // One tag's part of a pending change: the entry to take out and the one to put in.
  struct Change {
    bool had = false, has = false;
    std::string old_key, new_key;
  };

  struct Build;
  // The content of a whole new index: the tags in file order, their entries and pads.
  struct Whole {
    std::vector<CdxTagInfo> infos;
    std::vector<std::vector<CdxEntry>> entries;
    std::vector<char> pads;
  };
  IndexSet(Table& table, std::unique_ptr<CdxFile> file, Mode mode);
  // The keys of `from`'s records (the table, or a rewrite's new one).
  void collectKeys(const Table& from, std::vector<Build>& builds);
  void rebuildTags(const std::function<bool(const CdxTagInfo&)>& rebuild);
  // The index with the tags `rebuild` says built again from `from`'s
  // records; false when it says none.
  bool buildTags(const Table& from, const std::function<bool(const CdxTagInfo&)>& rebuild, Whole& out);
  // Which tags a rewrite changes, its new table's fields being `from`'s.
  std::function<bool(const CdxTagInfo&)> changedBy(const Table& from, const Rewrite& what) const;
  // Whether the index is rewritten by writing a new file and renaming it.
  bool writesBeside() const;
  // Writes the new index whole to `part`, synced (nothing is left there on failure).
  void writeFile(const std::string& part, std::vector<CdxTagInfo> infos, std::vector<std::vector<CdxEntry>> entries,
                 std::vector<char> pads);
  // Lets go of the file and of everything bound to it.
  void release();
  // Opens path_ again, a new file having been renamed there.
  void reopen();
  // After a rewrite: opens the file beforeRewrite renamed into place; false
  // when it wrote none.
  bool adoptRewritten();
  // Replaces the file's content with these tags. An index of its own file,
  // written outside a transaction, is written whole beside the file and
  // renamed over it, so a crash leaves the old index or the new one, never a
  // torn file; inside a journaled transaction the journal makes the
  // in-place rewrite atomic (and a rollback takes it back).
  void writeWhole(std::vector<CdxTagInfo> infos, std::vector<std::vector<CdxEntry>> entries, std::vector<char> pads);
  void setIndexFlag();
  void bindAll();
  Bound& bound(std::string_view name);  // after catching up
  Bound& boundAsSeen(std::string_view name);
  std::vector<CdxEntry> computeEntries(const Bound& b, const CdxTagInfo& info);
  // Sorts a tag's entries; refuses duplicates of a candidate tag and thins a unique one.
  void finishEntries(const IndexKey& key, const CdxTagInfo& info, std::vector<CdxEntry>& entries) const;
  void applyPending(std::uint32_t recno);
  // Shared tables: reload after another process's change; announce our own.
  void catchUp();
  void announceChange();
  void endAppendHold();
  void insertUnique(Bound& b, const std::string& key, std::uint32_t recno);
  void removeUnique(Bound& b, const std::string& key, std::uint32_t recno);
  [[noreturn]] void uniquenessViolated(const CdxTagInfo& info) const;

  // Tag names are upper case in the table's code page.
  std::string tagName(std::string_view name) const { return case_map_.upper(name); }

  Table& table_;
  CaseMap case_map_;
  std::unique_ptr<CdxFile> file_;
  // The structural index's file and storage wrapper, when opened from a
  // file (reindex then writes a new file beside it and renames it over).
  std::string path_;
  StorageWrapper wrap_;
  Mode mode_;
  std::vector<Bound> bound_;  // file order
  // Names lately looked up, as given, and their places in bound_; cleared
  // whenever bound_ changes.
  static constexpr std::size_t kNamesSeen = 8;
  std::vector<std::pair<std::string, std::size_t>> names_seen_;
  std::unique_ptr<TagOrder> order_;
  bool shared_ = false;
  std::uint32_t seen_counter_ = 0;
  std::uint32_t announce_due_ = 0;  // held changes not announced yet
  bool append_hold_ = false;        // holding pages for appends still in the table's memory
  bool rewritten_ = false;           // beforeRewrite put a new file in the rewrite's renames
  std::uint32_t pending_recno_ = 0;
  std::vector<Change> pending_;
};

}  // namespace kova::xbase
