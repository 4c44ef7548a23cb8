// What the run-time asks of the table engine: the open database container,
// the work areas by alias and the current one. The table engine's adapter
// implements it (one per session); tests use a small fake. Every method may
// throw the engine's XbaseError (a table held by another program, a missing
// tag), which the callers let pass to the error guard.
//
// Table names here are the names of members of the open database; native
// paths are used for free tables (the .OVR files) and the container itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kova {

struct TagInfo {
  std::string name;
  bool primary = false;
};

struct UseRequest {
  std::string table;      // member name, or a native path when `freeTable`
  bool freeTable = false;
  std::string alias;
  bool exclusive = true;
  bool again = false;     // a further opening of a table already open elsewhere
  std::string order;      // tag to order by; empty: record order
};

class EnginePort {
 public:
  virtual ~EnginePort() = default;

  // ---- the database container
  virtual bool databaseOpen() const = 0;
  virtual void openDatabase(const std::string& native_path, bool exclusive) = 0;
  virtual void closeDatabases() = 0;
  virtual bool isMember(std::string_view table) const = 0;
  // The index tags of a member table, in the order of its index file.
  virtual std::vector<TagInfo> tags(std::string_view table) = 0;

  // ---- work areas
  // Opens a table in a new work area under the alias (replacing whatever
  // that alias held) and makes it current.
  virtual void use(const UseRequest& request) = 0;
  virtual bool isOpen(std::string_view alias) const = 0;
  virtual void select(std::string_view alias) = 0;
  // 1 none, 2 pessimistic row, 3 optimistic row, 4 pessimistic table, 5 optimistic table.
  virtual void setBuffering(std::string_view alias, int mode) = 0;
  virtual void close(std::string_view alias) = 0;
  // Every table and cursor, one by one; the container stays open.
  virtual void closeAll() = 0;
  // Removes every row of an open table or cursor.
  virtual void zap(std::string_view alias) = 0;
  // Whether scans, searches and counts see rows marked deleted, for every
  // table open now and opened later.
  virtual void setDeletedVisible(bool visible) = 0;
};

}  // namespace kova
