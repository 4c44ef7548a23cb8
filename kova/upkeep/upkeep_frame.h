// The frame every upkeep task runs in (`utility`): the caption in the status
// window, the task's tables opened one after another by the system's table
// opener for exclusive use and without buffering, each under its own name
// and ordered by the task's tag (or its primary tag), nothing done when one
// of them does not open, every table closed at the end, including tables a
// task read without opening them itself.
//
// A task is a small unit: its code, its caption, its tables and its body.
// The body does its work in steps; a step that fails goes to the class
// error handler, whose OK goes on with the task's next step and whose
// Cancel ends the program (ProgramEnd passes through). A task without a
// body yet shows its caption and does nothing else.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kova/runtime/error_guard.h"
#include "kova/upkeep/upkeep_table.h"

namespace kova {

class Session;

namespace upkeep {

struct TaskTable {
  std::string name;
  std::string tag;  // "" for the table's primary tag
};

class TaskRun;

struct UpkeepTask {
  std::string code;
  std::vector<TaskTable> tables;
  std::function<void(TaskRun&)> body;  // empty: not built yet
};

// What one run of a task did, for the report line of the `kova` command.
struct TaskReport {
  std::string code;
  bool known = false;      // a task has this code
  bool pending = false;    // the task has no body yet
  bool ran = false;        // its tables opened and its body ran
  std::string notOpened;   // the table that did not open, when one did not
  int failedSteps = 0;     // steps the error handler abandoned (OK)
  // Per table, in the order first touched.
  std::vector<std::pair<std::string, TableCounts>> tables;

  // "UPD_MES Mes +16 ~0 -0": the code, then per table the rows added,
  // changed and deleted; or the reason nothing was done.
  std::string line() const;
};

class TaskRun {
 public:
  TaskRun(Session& session, ErrorGuard& guard) : s_(session), guard_(guard) {}
  TaskRun(const TaskRun&) = delete;
  TaskRun& operator=(const TaskRun&) = delete;

  Session& session() { return s_; }
  // A table the frame opened for the task.
  UpkeepTable& table(std::string_view name);
  // A further table of the open database that a query reads: opened on
  // first use (exclusive, unbuffered) and closed again when the task ends;
  // one the task closed after a query is opened again.
  UpkeepTable& read(std::string_view name);
  // Runs one step of the task through the class error handler; false when
  // it failed and the operator chose to go on.
  bool step(std::string_view what, const std::function<void()>& body);

  // Used by the frame.
  void adopt(const std::string& name);
  void closeAll();
  void fill(TaskReport& report) const;

 private:
  Session& s_;
  ErrorGuard& guard_;
  std::vector<std::unique_ptr<UpkeepTable>> tables_;
};

// Runs one task by the frame. The caption is shown followed by "...".
TaskReport runTask(Session& session, const UpkeepTask& task, std::string_view caption);

}  // namespace upkeep
}  // namespace kova
