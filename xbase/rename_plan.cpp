/*
 * Queues renames and removals as bare names in the table's folder, then writes them to a plan file
 * and makes them. rename() and remove() touch no file; they pass each path through nameIn() and
 * append to the steps. carryOut() and finishLeftover() both end in perform(), the first with the
 * steps in memory, the second with steps parsed back from disk. The text carryOut() writes and the
 * parser in finishLeftover() have to change together.
 */
#include "xbase/rename_plan.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/file.h"
#include "xbase/error.h"

namespace kova::xbase {

namespace {

constexpr std::string_view kFirstLine = "kova rename plan 1";
// Far more than any plan of a rewrite; a larger file is not one of ours.
constexpr std::size_t kMostBytes = 64u << 10;

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string inFolder(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// Applied to names going into a plan and again to names read back. A newline would split a step
// over two lines, a slash would blur where the first name ends, and ".." would lead out of the
// folder.
bool plainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\n') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

// folder_ is computed from the member, as the parameter has been moved from by then; this relies
// on tablePath_ being declared before folder_.
RenamePlan::RenamePlan(std::string tablePath) : tablePath_(std::move(tablePath)), folder_(folderOf(tablePath_)) {}

std::string RenamePlan::pathFor(const std::string& tablePath) { return tablePath + ".kovaplan"; }

std::string RenamePlan::nameIn(const std::string& path) const {
  std::string name = path;
  if (!folder_.empty()) {
    // The length test comes first, so that indexing at the folder's size stays in range. With
    // folder "data", "data/a.dbf" passes and yields "a.dbf", while "database/a.dbf" matches the
    // prefix but fails on the slash.
    if (path.size() <= folder_.size() + 1 || path.compare(0, folder_.size(), folder_) != 0 ||
        path[folder_.size()] != '/')
      throw XbaseError(ErrorCode::InvalidArgument, path, "a rewrite's file must lie beside its table " + tablePath_);
    name = path.substr(folder_.size() + 1);
  }
  // Refuses deeper paths too: "data/sub/a.dbf" leaves "sub/a.dbf", which still holds a slash.
  if (!plainName(name))
    throw XbaseError(ErrorCode::InvalidArgument, path, "a rewrite's file must lie beside its table " + tablePath_);
  return name;
}

void RenamePlan::rename(const std::string& from, const std::string& to) {
  steps_.push_back({true, nameIn(from), nameIn(to)});
}

void RenamePlan::remove(const std::string& path) { steps_.push_back({false, nameIn(path), ""}); }

void RenamePlan::perform(const std::string& folder, const std::vector<Step>& steps, const std::string& planPath) {
  for (const Step& s : steps) {
    if (s.isRename) {
      // A temporary already gone was renamed before the crash.
      if (platform::fileExists(inFolder(folder, s.from)))
        platform::renameReplace(inFolder(folder, s.from), inFolder(folder, s.to));
    } else {
      platform::removeFile(inFolder(folder, s.from));
    }
  }
  // The steps must be on disk before the plan goes; otherwise a power cut could lose a rename with
  // no plan left to redo it.
  platform::syncParentDir(planPath);
  platform::removeFile(planPath);
  // Synced again, so that a power cut cannot bring the plan back once a
  // later rewrite has begun writing temporaries of the same names.
  platform::syncParentDir(planPath);
}

void RenamePlan::carryOut() {
  std::string text(kFirstLine);
  text += '\n';
  for (const Step& s : steps_) text += s.isRename ? "rename " + s.from + "/" + s.to + "\n" : "remove " + s.from + "\n";
  text += "end\n";
  const std::string plan = pathFor(tablePath_);
  platform::writeWholeFileAtomic(plan, text.data(), text.size());
  perform(folder_, steps_, plan);
}

void RenamePlan::abandon() noexcept {
  for (const Step& s : steps_) {
    // A removal names an old file that the table still uses while the rewrite is not carried out,
    // so it is left alone.
    if (!s.isRename) continue;
    try {
      platform::removeFile(inFolder(folder_, s.from));
    } catch (...) {
      // A temporary left behind is overwritten by the next rewrite.
    }
  }
}

void RenamePlan::finishLeftover(const std::string& tablePath) {
  const std::string plan = pathFor(tablePath);
  if (!platform::fileExists(plan)) return;
  std::vector<std::uint8_t> bytes;
  try {
    platform::File f = platform::File::open(plan, platform::OpenMode::Read);
    // Reads at most one byte over the limit, 65537 in all, which is enough for the length check
    // below to refuse the file.
    bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(f.size(), kMostBytes + 1)));
    f.readExact(0, bytes.data(), bytes.size());
  } catch (const platform::IoError& e) {
    throw XbaseError(ErrorCode::Io, plan, std::string("the unfinished rename plan cannot be read: ") + e.what());
  }
  const auto damaged = [&](const std::string& what) {
    return XbaseError(ErrorCode::Corrupt, plan,
                      "the rename plan left by an unfinished rewrite of " + tablePath + " is damaged (" + what +
                          "); the table and its index may be half renamed");
  };
  if (bytes.size() > kMostBytes) throw damaged("it is longer than " + std::to_string(kMostBytes) + " bytes");
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Steps are only collected while parsing, so damage on a late line is found before any file is
  // renamed or removed.
  std::vector<Step> steps;
  bool ended = false;
  std::size_t lineNo = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = text.find('\n', at);
    // Even "end" needs its newline.
    if (nl == std::string_view::npos) throw damaged("its last line is cut short");
    const std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    ++lineNo;
    const std::string where = "line " + std::to_string(lineNo);
    if (ended) throw damaged(where + " follows the end");
    if (lineNo == 1) {
      if (line != kFirstLine) throw damaged("it does not begin with \"" + std::string(kFirstLine) + "\"");
      continue;
    }
    if (line == "end") {
      ended = true;
    } else if (line.starts_with("rename ")) {
      const std::string_view names = line.substr(7);
      // "a.tmp/a.dbf" splits into "a.tmp" and "a.dbf". A second slash would stay in the target
      // name, where plainName() refuses it.
      const std::size_t slash = names.find('/');
      const std::string_view from = names.substr(0, slash), to = slash == std::string_view::npos ? "" : names.substr(slash + 1);
      if (slash == std::string_view::npos || !plainName(from) || !plainName(to))
        throw damaged(where + " is not a rename of two file names");
      steps.push_back({true, std::string(from), std::string(to)});
    } else if (line.starts_with("remove ")) {
      const std::string_view name = line.substr(7);
      if (!plainName(name)) throw damaged(where + " does not name a file to remove");
      steps.push_back({false, std::string(name), ""});
    } else {
      throw damaged(where + " is not a step");
    }
  }
  // An empty file skips the loop and is refused here.
  if (!ended) throw damaged("it has no end line");
  try {
    // If a step throws, the plan file stays, since perform() removes it only after the last step;
    // a later call can then try again.
    perform(folderOf(tablePath), steps, plan);
  } catch (const platform::IoError& e) {
    throw XbaseError(ErrorCode::Io, plan, std::string("the unfinished rename plan cannot be finished: ") + e.what());
  }
}

}  // namespace kova::xbase
