// RenamePlan: the renames that put a rewritten table in place (its memo,
// the table, its structural index), made all together or, after a crash,
// finished by whoever opens the table next.
//
// Every new file is written and synced under its temporary name first. Then
// carryOut() writes the plan beside the table (`<table>.kovaplan`, synced,
// put in place by a rename of its own, so it is there whole or not at
// all), makes each step, syncs the folder and removes the plan. A process
// that dies before the plan is in place leaves the old files (and perhaps
// stray temporaries, which the next rewrite overwrites); one that dies after
// leaves a plan that finishLeftover() rolls forward: each temporary still
// present is renamed over its target, each file to remove is removed. A
// step already made is passed over, so finishing twice is harmless.
//
// The plan is plain text, one step a line, file names relative to the
// plan's folder:
//
//   kova rename plan 1
//   rename stock.fpt.kovatmp/stock.fpt
//   rename stock.dbf.kovatmp/stock.dbf
//   remove stock.old
//   end
//
// A name never holds '/' or '\', so the first '/' of a rename line parts
// its two names. A plan that does not read so is XbaseError(Corrupt) naming
// its file: it is never ignored, as the table beside it may be half renamed.
#pragma once

#include <string>
#include <vector>

namespace kova::xbase {

class RenamePlan {
 public:
  // A plan for the table at `tablePath`; every file it names lies in the
  // table's folder.
  explicit RenamePlan(std::string tablePath);

  // `from` is a synced temporary to put in place of `to`.
  void rename(const std::string& from, const std::string& to);
  // A file the rewrite leaves behind (a memo file of a table that no longer
  // has memo fields).
  void remove(const std::string& path);

  // Writes the plan, makes its steps and removes it. Throws
  // platform::IoError; a plan left on disk then is finished at the next open.
  void carryOut();
  // Removes the temporaries of a rewrite given up before carryOut().
  void abandon() noexcept;

  // The plan's file for a table.
  static std::string pathFor(const std::string& tablePath);
  // Finishes the plan a dead process left beside the table, if any, before
  // anything of the table is read. XbaseError(Corrupt) naming the plan when
  // it cannot be read, XbaseError(Io) naming a file when a step fails.
  static void finishLeftover(const std::string& tablePath);

 private:
  struct Step {
    bool isRename;
    std::string from, to;  // names in the folder; `to` empty for a removal
  };
  std::string nameIn(const std::string& path) const;
  static void perform(const std::string& folder, const std::vector<Step>& steps, const std::string& planPath);

  std::string tablePath_, folder_;
  std::vector<Step> steps_;
};

}  // namespace kova::xbase
