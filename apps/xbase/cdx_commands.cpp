// xbase index / tags / seek / reindex / check, and dump --tag: the commands
// that work on a table's structural compound index.
#include <filesystem>
#include <iostream>
#include <memory>
#include <ostream>

#include "cdx_commands.h"
#include "table_open.h"
#include "record_text.h"
#include "xbase/cdx_file.h"
#include "xbase/codepage_mark.h"
#include "xbase/error.h"
#include "xbase/index_set.h"
#include "xbase/journal.h"
#include "xbase/lock.h"
#include "xbase/storage.h"
#include "xbase/table_check.h"
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova::xbase_tool {

namespace {

using xbase::IndexSet;
using xbase::Table;

// OpenTable::index() gives null for a table without an index, which runTags and runCheck accept as
// a normal answer. Commands that cannot work without one call this instead and may use the pointer
// unchecked. The set belongs to the opened table, so the pointer must not be used after
// open.close().
IndexSet* requireIndex(OpenTable& open, IndexSet::Mode mode = IndexSet::Mode::Strict) {
  IndexSet* set = open.index(mode);
  if (!set)
    throw xbase::XbaseError(xbase::ErrorCode::FileNotFound, open.table().name(), "the table has no structural index");
  return set;
}

// Decides by the last four characters alone, in either case: VENTAS.CDX is an index file,
// VENTAS.DBF is not. The file itself is not looked at, and a name of four characters or fewer
// never counts.
bool isIndexFile(const std::string& path) {
  std::string ext = path.size() > 4 ? path.substr(path.size() - 4) : "";
  // tolower is undefined for negative values, which a plain char gives for bytes from 0x80 up;
  // hence the cast.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".cdx" || ext == ".dcx";
}

// One record in the forms of `xbase dump`.
class RecordWriter {
 public:
  // The writer keeps a reference to the table, so the table must stay open as long as the writer
  // is used. Names are lowercased once here instead of for each record.
  RecordWriter(const Table& t, bool csv, bool deleted, bool rounded) : t_(t), csv_(csv), deleted_(deleted) {
    form_.rounded = rounded;
    for (const auto& f : t.fields()) names_.push_back(text::lowerAscii(f.name));
  }
  // Does nothing for jsonl, so callers need not ask for the format first. In csv, fields CODIGO
  // and NOMBRE with deleted set give codigo,nombre,_deleted.
  void header(std::ostream& out) const {
    if (!csv_) return;
    std::string head;
    for (const auto& n : names_) head += (head.empty() ? "" : ",") + n;
    out << head << (deleted_ ? ",_deleted" : "") << "\n";
  }
  // Builds the whole line before writing it. In jsonl the first field brings the opening brace and
  // later ones a comma.
  void write(std::ostream& out, const xbase::RecordBuffer& rec) const {
    std::string line;
    for (int i = 0; i < t_.fieldCount(); ++i) {
      if (csv_)
        line += (i ? "," : "") + fieldToCsv(t_, rec, i, form_);
      else
        line += (i ? "," : "{") + jsonString(names_[static_cast<std::size_t>(i)]) + ":" + fieldToJson(t_, rec, i, form_);
    }
    if (csv_) {
      // Depends on the same flag as the header's _deleted column, so rows and header keep the same
      // number of columns.
      if (deleted_) line += rec.deleted() ? ",true" : ",false";
    } else {
      if (deleted_) line += std::string(",\"_deleted\":") + (rec.deleted() ? "true" : "false");
      line += "}";
    }
    out << line << "\n";
  }

 private:
  const Table& t_;
  // deleted_ only adds the mark to the output. Which records are written is decided by the caller.
  bool csv_, deleted_;
  TextForm form_;
  // Runs parallel to the table's fields: write() uses one index for both.
  std::vector<std::string> names_;
};

// Names and expressions are bytes in the table's code page.
std::string describe(xbase::CdxTagInfo info, std::uint8_t mark) {
  // info is a copy, so decoding in place leaves the caller's tag list in the table's code page.
  info.name = xbase::decodeText(info.name, mark);
  info.expression = xbase::decodeText(info.expression, mark);
  info.filter = xbase::decodeText(info.filter, mark);
  std::size_t shown = 0;  // characters, not UTF-8 bytes
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. AÑO is four bytes but
  // three characters, so it gets eight spaces of padding and the expressions line up.
  for (unsigned char c : info.name) shown += (c & 0xC0) != 0x80;
  // A name of 11 characters or more still gets one space. The test also keeps the unsigned
  // subtraction from wrapping round to a huge count.
  std::string s = info.name + std::string(shown < 11 ? 11 - shown : 1, ' ') + info.expression;
  if (!info.filter.empty()) s += "  FOR " + info.filter;
  s += "  (" + std::to_string(info.key_length) + " bytes";
  s += info.descending ? ", descending" : ", ascending";
  if (info.candidate) s += ", candidate";
  if (info.unique) s += ", unique";
  return s + ")";
}

// The tag is built in one journaled save under exclusive access: begin, createTag, commit. An
// exception before the commit leaves the save unfinished, and nothing is reported as built.
int runIndex(const Args& args, std::ostream& out) {
  const std::string tag = args.value("tag"), on = args.value("on");
  if (tag.empty() || on.empty()) throw UsageError("--tag NAME and --on EXPR are required");
  OpenTable open(args.file(), Access::Exclusive, args.retry(), true);
  Table* t = &open.table();
  // A table getting its first tag has no index yet, so this creates one where requireIndex would
  // refuse.
  IndexSet* set = open.indexOrCreate();
  const std::uint8_t mark = t->codepageMark();
  // Command-line text is converted to the table's code page before it is stored or looked up; name
  // is used again below to find the finished tag.
  const std::string name = xbase::encodeText(tag, mark);
  open.begin();
  set->createTag({name, xbase::encodeText(on, mark), xbase::encodeText(args.value("for"), mark),
                  args.has("descending"), args.has("candidate"), args.has("unique")});
  open.commit();
  const xbase::CdxTag& made = set->tag(name);
  const std::string shown = xbase::decodeText(made.name(), mark);
  // Counted from the finished tag, so a FOR expression or --unique can make it smaller than the
  // record count. It has to be read before close(), as the set goes with the table.
  const std::size_t keys = set->tag(name).entries().size();
  open.close();
  // Printed after close(), so a failure while closing is not preceded by a success message.
  out << "tag " << shown << ": " << keys << " keys\n";
  return 0;
}

int runTags(const Args& args, std::ostream& out) {
  const std::string& path = args.file();
  // Filled by either branch with copies, because the index file or table they come from is closed
  // when its branch ends.
  std::vector<xbase::CdxTagInfo> infos;
  // The mark for code page 1252, the default for a lone index file. A table replaces it with its
  // own mark below.
  std::uint8_t mark = 0x03;
  if (isIndexFile(path)) {
    // --codepage is looked at only in this branch; for a table it has no effect.
    if (!args.value("codepage").empty()) {
      auto m = xbase::markOfCodePageNumber(std::stoi(args.value("codepage")));
      if (!m) throw UsageError("no code-page mark for code page " + args.value("codepage"));
      mark = *m;
    }
    auto f = xbase::CdxFile::open(std::make_unique<xbase::FileStorage>(
        platform::File::open(path, platform::OpenMode::Read)));
    for (auto* tag : f->tags()) infos.push_back(tag->info());
  } else {
    OpenTable open(path, Access::Read, args.retry());
    Table* t = &open.table();
    // The same mode as reindex uses, so the tags of an index awaiting a rebuild can be listed
    // under the same conditions.
    IndexSet* set = open.index(IndexSet::Mode::Repair);
    if (!set) {
      // A missing index is an answer here, with exit status 0, whereas seek and reindex raise an
      // error.
      out << path << ": no structural index\n";
      return 0;
    }
    infos = set->tags();
    mark = t->codepageMark();
  }
  for (const auto& info : infos) out << describe(info, mark) << "\n";
  return 0;
}

int runSeek(const Args& args, std::ostream& out) {
  if (args.positional.size() != 2) throw UsageError("expected FILE and KEY");
  const std::string tag = args.value("tag");
  if (tag.empty()) throw UsageError("--tag NAME is required");
  OpenTable open(args.positional[0], Access::Read, args.retry());
  Table* t = &open.table();
  t->setShowDeleted(args.has("deleted"));
  IndexSet* set = requireIndex(open);
  const std::string tag_name = xbase::encodeText(tag, t->codepageMark());
  // The tag decides how the text is read (characters, number, date, logical), so the result is in
  // the byte form the index stores and can be compared with its keys directly.
  const std::string key = set->key(tag_name).searchKeyFromText(args.positional[1], t->codepageMark());
  RecordWriter w(*t, false, args.has("deleted"), args.has("rounded"));
  std::size_t found = 0;
  xbase::RecordBuffer rec;
  xbase::CdxTag& cdx = set->tag(tag_name);
  // A search key longer than the tag's keys could never equal the start of one. With 10-byte keys,
  // ABCDEFGHIJKL is looked up as ABCDEFGHIJ.
  const std::string prefix = key.substr(0, cdx.keyLength());
  // Keys are sorted, so those sharing a prefix lie together: for AB the loop passes ABA and ABZ
  // and stops at ACA. The comparison also rejects the first position when seek lands on a
  // neighbouring key.
  for (auto c = cdx.seek(prefix); c.valid() && c.key().compare(0, prefix.size(), prefix) == 0; c.next()) {
    // Record numbers run from 1 to the record count. Anything else means that index and table
    // disagree, and stops the command before a record that does not exist is read.
    if (c.recno() == 0 || c.recno() > t->recordCount())
      throw xbase::XbaseError(xbase::ErrorCode::Corrupt, set->file().name(),
                              "tag " + cdx.name() + " names record " + std::to_string(c.recno()));
    t->readRecord(c.recno(), rec);
    // Records are fetched by number here, not by moving through the table, so the deleted flag is
    // tested by hand. Skipped records do not count as found.
    if (rec.deleted() && !t->showDeleted()) continue;
    w.write(out, rec);
    ++found;
  }
  return found ? 0 : 1;
}

int runReindex(const Args& args, std::ostream& out) {
  OpenTable open(args.file(), Access::Exclusive, args.retry(), true);
  // Repair mode instead of the default Strict, since the index to be rebuilt may be the one that
  // does not agree with its table.
  IndexSet* set = requireIndex(open, IndexSet::Mode::Repair);
  open.begin();
  set->reindex();
  open.commit();
  const std::size_t n = set->tags().size();
  open.close();
  out << "reindexed " << args.file() << ": " << n << " tags\n";
  return 0;
}

// What `check --repair` rebuilds from the data, each repair one journaled
// save (a kill leaves the table as before it or as after it): first the
// header's record count and the end mark, on the file's bytes (a count past
// the end of the file keeps the table from opening at all), then every tag
// of the structural index. What the data cannot give back is said and left
// as it is: the check that follows reports it.
void repair(const Args& args, std::ostream& out) {
  // The lock and the journal both take this path, so it is made absolute and normalized:
  // data/../data/x.dbf and data/x.dbf must lead to the same journal.
  const std::string path = std::filesystem::absolute(args.file()).lexically_normal().string();
  {
    // The table to ourselves while its bytes are mended.
    platform::File lock_file = platform::File::open(path, platform::OpenMode::ReadWrite);
    // A pointer, because the constructor may throw inside the try while the lock has to last to
    // the end of the block. Declared after lock_file, it is released before that file closes.
    std::unique_ptr<xbase::TableLocks> locks;
    try {
      locks = std::make_unique<xbase::TableLocks>(lock_file, path, true, args.retry());
    } catch (const xbase::XbaseError& e) {
      if (isHeld(e)) reportHeld(e, path, Access::Exclusive);
      throw;
    }
    // The journal starts once the lock is held. Writes go through the wrapped storage, which is
    // what lets rollbackAll undo them.
    xbase::Journal journal(journalPathForTable(path));
    auto dbf = journal.wrap(xbase::FileStorage::open(path, platform::OpenMode::ReadWrite));
    journal.begin();
    std::vector<std::string> done;
    // The commit is inside the try as well, so a commit that fails is rolled back like a failed
    // repair.
    try {
      done = xbase::repairRecordCount(*dbf);
      journal.commit();
    } catch (...) {
      journal.rollbackAll();
      throw;
    }
    // Reported after the commit, so each line names a change that has been saved. A header that
    // needed nothing gives no lines.
    for (const auto& d : done) out << "repaired: " << args.file() << ": " << d << "\n";
  }
  // The block above has ended and released its lock, so the table can now be opened exclusively in
  // the normal way. With the count mended, it is no longer kept from opening for that reason.
  OpenTable open(args.file(), Access::Exclusive, args.retry(), true);
  for (const auto& f : xbase::checkTable(open.table()))
    out << "cannot repair: " << f.file << ": " << f.what << " (the data do not tell what it should be)\n";
  IndexSet* set = nullptr;
  try {
    set = open.index(IndexSet::Mode::Repair);
  } catch (const xbase::XbaseError& e) {
    // These three codes mean the index cannot be used as it stands, which is reported and left.
    // Other errors, such as a failing disk, say nothing about the index and are passed on.
    if (e.code() != xbase::ErrorCode::Corrupt && e.code() != xbase::ErrorCode::IndexMismatch &&
        e.code() != xbase::ErrorCode::FileNotFound)
      throw;
    out << "cannot repair: " << e.what()
        << " (the tag definitions are in that file: build the tags again from their definitions)\n";
    return;
  }
  if (!set) return;
  // An empty text means that the tags agree with the table; such an index is not rewritten.
  if (set->check().empty()) return;
  open.begin();
  try {
    set->reindex();
  } catch (const xbase::XbaseError& e) {
    // The tags share one save, so a duplicate in one candidate tag gives up the rebuild of the
    // others too.
    if (e.code() != xbase::ErrorCode::UniquenessViolated) throw;
    out << "cannot repair: " << e.what() << " (the data hold a key twice that a candidate tag refuses)\n";
    return;  // the save is rolled back with the table's closing
  }
  open.commit();
  out << "repaired: " << set->file().name() << ": " << set->tags().size() << " tags rebuilt from the table\n";
}

int runCheck(const Args& args, std::ostream& out) {
  // repair() closes what it opened before returning, so the check below reads the table afresh and
  // judges what was really saved.
  if (args.has("repair")) repair(args, out);
  OpenTable open(args.file(), Access::Read, args.retry());
  Table* t = &open.table();
  const auto findings = xbase::checkTable(*t);
  for (const auto& f : findings) out << f.file << ": " << f.what << "\n";
  // The index is compared only with an undamaged table, since its keys are computed from the
  // records.
  if (!findings.empty()) return 1;
  IndexSet* set = open.index();
  if (!set) {
    out << args.file() << ": no structural index\n";
    return 0;
  }
  const std::string problem = set->check();
  // check() returns the first disagreement as text. It is thrown, not printed, so the caller's
  // error handling sets the exit status.
  if (!problem.empty()) throw xbase::XbaseError(xbase::ErrorCode::IndexMismatch, set->file().name(), problem);
  out << "ok: " << set->tags().size() << " tags agree with " << t->recordCount() << " records\n";
  return 0;
}

}  // namespace

// Option names here must match the strings runIndex asks for. An option with nullptr in place of a
// value name is a flag, read with has(); the others are read with value().
Command indexCommand() {
  return {"index", "index FILE --tag NAME --on EXPR [--for EXPR] [flags]",
          "Build a tag of the table's structural index from every record",
          "Flags: --descending, --candidate, --unique. A tag of the same name is replaced;\n"
          "the table is marked as having a structural index (FILE.cdx beside it, .dcx for a\n"
          "container). --candidate refuses duplicate keys, now and on every later change;\n"
          "--unique keeps the first record of a key.\n",
          {"FILE"},
          {{"tag", "NAME", "the tag's name"},
           {"on", "EXPR", "the key expression"},
           {"for", "EXPR", "only records for which EXPR is true"},
           {"descending", nullptr, "keys in descending order"},
           {"candidate", nullptr, "a candidate key: duplicates are refused"},
           {"unique", nullptr, "the first record of each key only"}},
          runIndex};
}

Command tagsCommand() {
  return {"tags", "tags FILE [--codepage N]", "List the tags of a table's structural index in file order",
          "FILE is a table, or an index file (.cdx, .dcx) read on its own, whose names are\n"
          "taken to be in code page N (1252 unless given). Each line: name, key expression,\n"
          "FOR expression, key length and flags.\n",
          {"FILE"}, {{"codepage", "N", "code page of a lone index file's names (default 1252)"}}, runTags};
}

Command seekCommand() {
  return {"seek", "seek FILE --tag NAME KEY [--deleted] [--rounded]", "Print the records whose key begins with KEY (jsonl)",
          "KEY is text for character tags (a shorter text matches every key that begins with\n"
          "it), a number, a date YYYY-MM-DD, a date-time or T/F by the tag's type; it never\n"
          "matches the nearest key. Records come in tag order as in `xbase dump`. Exit status\n"
          "1 when no record matches.\n",
          {"FILE", "KEY"},
          {{"tag", "NAME", "the tag to search"},
           {"deleted", nullptr, "deleted records match too"},
           {"rounded", nullptr, "blank numbers as 0, date-times to the second, as `xbase dump --rounded`"}},
          runSeek};
}

Command reindexCommand() {
  return {"reindex", "reindex FILE", "Rebuild every tag of the table's structural index",
          "The tags keep their names, expressions and flags; a tag whose key length no longer\n"
          "matches its expression gets the expression's length.\n",
          {"FILE"}, {}, runReindex};
}

Command checkCommand() {
  return {"check", "check FILE [--repair]", "Check the table for damage and that every tag agrees with it",
          "Damage in the table and its memo file is printed one finding a line, naming the\n"
          "file, and exits 1. Then every record, deleted ones too, must appear once in each\n"
          "tag whose FOR admits it, with its computed key, in order. Prints the first\n"
          "disagreement and exits 1.\n"
          "--repair first rebuilds what the data give back: the header's record count (the\n"
          "whole records the file holds), the end mark, and every tag; each repair is saved\n"
          "whole or not at all. What it cannot rebuild (a damaged memo file, a header length\n"
          "or code-page mark, bad delete flags, an unreadable index) is said, and left.\n",
          {"FILE"}, {{"repair", nullptr, "rebuild the record count, end mark and tags first"}}, runCheck};
}

// Extends the plain dump command: it takes a copy, adds --tag and puts a new run function in
// front. Without --tag the call goes on to the plain command unchanged.
Command indexedDumpCommand() {
  Command plain = dumpCommand();
  plain.synopsis = "dump FILE [--deleted] [--rounded] [--format jsonl|csv] [--tag NAME]";
  plain.options.push_back({"tag", "NAME", "records in the order of this tag"});
  plain.run = [](const Args& args, std::ostream& out) -> int {
    // Asks dumpCommand() for a new copy because plain.run is this very function; calling that
    // would never end.
    if (args.value("tag").empty()) return dumpCommand().run(args, out);
    const std::string format = args.value("format", "jsonl");
    if (format != "jsonl" && format != "csv") throw UsageError("--format is jsonl or csv");
    OpenTable open(args.file(), Access::Read, args.retry());
    Table* t = &open.table();
    // Warnings go to the error stream, so the records on out can still be read by another program.
    warnOfDamage(*t, "dump", std::cerr);
    t->setShowDeleted(args.has("deleted"));
    IndexSet* set = requireIndex(open);
    // goTop and skip follow the order set here, so it must come before the loop, as must
    // setShowDeleted, which decides whether they stop at deleted records.
    set->setOrder(xbase::encodeText(args.value("tag"), t->codepageMark()));
    RecordWriter w(*t, format == "csv", args.has("deleted"), args.has("rounded"));
    w.header(out);
    for (t->goTop(); !t->eof(); t->skip(1)) w.write(out, t->currentRecord());
    return 0;
  };
  return plain;
}

}  // namespace kova::xbase_tool
