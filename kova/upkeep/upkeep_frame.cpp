/*
 * Takes one upkeep task from opening its tables to its report. runTask opens each table through
 * the ErrorGuard, has the TaskRun own an UpkeepTable for it, passes that run to the task body,
 * then gathers the counts and closes everything. Opening stops at the first table that fails, and
 * the body is entered only when none did. The list tables_ is shared by lookup, reporting and
 * closing; report lines follow its order and closing goes backwards through it.
 */
#include "kova/upkeep/upkeep_frame.h"

#include <algorithm>
#include <cctype>

#include "kova/exchange/master_load_rows.h"
#include "kova/runtime/kova_error.h"
#include "kova/runtime/session.h"
#include "kova/runtime/table_access.h"

namespace kova::upkeep {

namespace {

// The sizes are compared first because std::equal reads as many characters from b as a holds. The
// casts keep characters above 127 from reaching tolower as negative values.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string TaskReport::line() const {
  std::string out = code;
  if (!known) return out + " unknown task";
  if (pending) return out + " pending";
  if (!ran) return out + " not run: " + (notOpened.empty() ? std::string("a table did not open") : notOpened + " did not open");
  for (const auto& [name, c] : tables)
    out += " " + name + " +" + std::to_string(c.added) + " ~" + std::to_string(c.changed) + " -" + std::to_string(c.deleted);
  if (failedSteps > 0) out += " failed steps " + std::to_string(failedSteps);
  return out;
}

UpkeepTable& TaskRun::table(std::string_view name) {
  for (auto& t : tables_)
    if (sameName(t->alias(), name)) return *t;
  throw KovaError(13, "Alias '" + std::string(name) + "' is not found.");
}

UpkeepTable& TaskRun::read(std::string_view name) {
  for (auto& t : tables_)
    if (sameName(t->alias(), name)) {
      if (s_.engine().isOpen(t->alias())) return *t;
      // Closed again after an earlier query: opened anew for this one.
      if (!opentable(s_, std::string(name), "", "", "", "EXCLUSIVE", 1))
        throw KovaError(1, "File '" + std::string(name) + "' does not exist.");
      // The new object takes the old one's slot, so references from earlier read() calls for this
      // table become invalid, and fill() will report the new object's counts.
      t = std::make_unique<UpkeepTable>(s_, s_.currentAlias());
      return *t;
    }
  if (!opentable(s_, std::string(name), "", "", "", "EXCLUSIVE", 1))
    throw KovaError(1, "File '" + std::string(name) + "' does not exist.");
  adopt(s_.currentAlias());
  return *tables_.back();
}

bool TaskRun::step(std::string_view what, const std::function<void()>& body) { return guard_.step(what, body); }

// Each table is held by pointer, so references already handed out stay valid when the vector
// grows.
void TaskRun::adopt(const std::string& name) { tables_.push_back(std::make_unique<UpkeepTable>(s_, name)); }

void TaskRun::closeAll() {
  EnginePort& e = s_.engine();
  for (auto it = tables_.rbegin(); it != tables_.rend(); ++it)
    if (e.isOpen((*it)->alias())) e.close((*it)->alias());
  s_.setCurrentAlias({});
}

void TaskRun::fill(TaskReport& report) const {
  for (const auto& t : tables_) report.tables.emplace_back(t->alias(), t->counts());
}

TaskReport runTask(Session& s, const UpkeepTask& task, std::string_view caption) {
  TaskReport report;
  report.code = task.code;
  report.known = true;
  s.ui().showStatus(std::string(caption) + "...");
  if (!task.body) {
    report.pending = true;
    return report;
  }
  ErrorGuard guard(s, "utility");
  TaskRun run(s, guard);
  bool opened = true;
  for (const TaskTable& t : task.tables) {
    // Stays false both when opentable refuses and when the step fails with an error the operator
    // passes over.
    bool ok = false;
    guard.step("opentable " + t.name, [&] {
      ok = opentable(s, t.name, "", t.tag, "", "EXCLUSIVE", 1);
      if (ok) run.adopt(s.currentAlias());
    });
    if (!ok) {
      report.notOpened = t.name;
      opened = false;
      break;
    }
  }
  if (opened) {
    // The table opened last is the current one.
    if (!task.tables.empty()) s.engine().select(s.currentAlias());
    // Set before the body starts, so a body whose steps fail still counts as run.
    report.ran = true;
    try {
      // Failures outside the task's own steps reach the handler too.
      guard.step(task.code, [&] { task.body(run); });
    } catch (...) {
      // Whatever the guard lets through, such as ProgramEnd, must not leave the tables open.
      run.closeAll();
      throw;
    }
    run.fill(report);
    report.failedSteps = guard.failures();
  }
  run.closeAll();
  return report;
}

}  // namespace kova::upkeep
