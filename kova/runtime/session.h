// A session: all the state the system's routines share, held in one object
// instead of process-wide variables, so that tests can run many sessions side
// by side. Every routine receives the session it works in.
//
// The session holds the run-time globals, the working folder (the
// installation folder) and the file search path, the engine settings that
// varmain saves, the operator interface, the clock, the open transactions
// and the current work-area alias. It owns the globals, settings and working
// folder; the UI port, the transaction port and the clock are provided by
// the caller and must outlive the session.
//
// Installation paths are written the Windows way (`SYS\sys_cont.ovr`);
// resolve() finds one under the working folder without regard to case.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kova/runtime/datetime.h"
#include "kova/runtime/engine_port.h"
#include "kova/runtime/exchange_state.h"
#include "kova/runtime/globals.h"
#include "kova/runtime/transaction_port.h"
#include "kova/runtime/zip_component.h"
#include "platform/ui.h"
#include "platform/workfolder.h"

namespace kova {

// The engine settings that varmain saves as text.
struct EngineSettings {
  std::string talk = "OFF";         // command feedback
  std::string escape = "OFF";       // Esc key interrupts a routine
  bool exclusiveByDefault = true;   // tables open for exclusive use unless asked otherwise
  std::string classLibraries;       // loaded class libraries, comma-separated
  std::string mainCaption;          // caption of the program's main window
  std::string mainIcon;             // icon file of the program's main window
};

class Session {
 public:
  using Clock = std::function<DateTime()>;

  Session(platform::WorkingFolder folder, platform::UiPort& ui, Clock clock);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Globals globals;
  EngineSettings settings;
  // Folders searched for files not found under the working folder, as written.
  std::vector<std::string> searchPath;
  // The exchange context and the zip component, while started (inicia).
  std::optional<ExchangeContext> exchange;
  std::optional<ZipComponent> zip;

  platform::WorkingFolder& folder() { return folder_; }
  const platform::WorkingFolder& folder() const { return folder_; }
  // Native path of the working folder.
  const std::string& workingFolder() const { return folder_.folder(); }
  // A Windows-spelled path relative to the working folder (or absolute), native.
  std::string resolve(std::string_view windows_path) const { return folder_.resolve(windows_path); }
  // The search path as the engine shows it: entries joined by ';'.
  std::string searchPathText() const;

  platform::UiPort& ui() { return *ui_; }
  DateTime now() const { return clock_(); }

  // The table engine; KovaError when the session has none.
  EnginePort& engine();
  bool hasEngine() const { return engine_ != nullptr; }
  // Not owned. The engine takes over the deleted-row setting.
  void setEngine(EnginePort* engine);

  // Whether scans, searches and counts see rows marked deleted (they do not
  // unless a step makes them visible).
  bool deletedVisible() const { return deletedVisible_; }
  void setDeletedVisible(bool visible);

  TransactionPort& transactions() { return *transactions_; }
  // Not owned; nullptr goes back to "no transactions".
  void setTransactions(TransactionPort* port) { transactions_ = port ? port : &none_; }

  // Alias of the current work area; empty when none is selected.
  const std::string& currentAlias() const { return currentAlias_; }
  void setCurrentAlias(std::string alias) { currentAlias_ = std::move(alias); }

  // How many guarded routines are running, the innermost counting as 1.
  int routineDepth() const { return routineDepth_; }

  // Failures reported to the operator after which the run went on (the
  // error handler answered OK, a transmission or file set aside): a run
  // with any ends as "done, with errors".
  int failuresGoneOn() const { return failuresGoneOn_; }
  void countFailureGoneOn() { ++failuresGoneOn_; }

 private:
  friend class RoutineScope;
  platform::WorkingFolder folder_;
  platform::UiPort* ui_;
  Clock clock_;
  NoTransactions none_;
  TransactionPort* transactions_ = &none_;
  EnginePort* engine_ = nullptr;
  bool deletedVisible_ = false;
  std::string currentAlias_;
  int routineDepth_ = 0;
  int failuresGoneOn_ = 0;
};

// Counts one running routine for the error reports' stack level.
class RoutineScope {
 public:
  explicit RoutineScope(Session& s) : s_(s) { ++s_.routineDepth_; }
  ~RoutineScope() { --s_.routineDepth_; }
  RoutineScope(const RoutineScope&) = delete;
  RoutineScope& operator=(const RoutineScope&) = delete;

 private:
  Session& s_;
};

}  // namespace kova
