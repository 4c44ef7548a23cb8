// Everything one run of the wizard shares: its globals, the payload it
// carries, the UI port, the working folder and file search path, the clock,
// the running program's own file, and the services the folder screen needs
// (free space, the installed tables). One WizardSession per run; nothing of
// it is process-wide, so tests run several side by side.
//
// The session owns the globals, the payload and the working folder; the UI
// port is the caller's and must outlive the session. startUp() copies the
// first installer record into the globals and throws PayloadError when the
// payload has none.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/ui.h"
#include "platform/workfolder.h"
#include "wizard/globals.h"
#include "wizard/installed_tables.h"
#include "wizard/payload.h"

namespace kova::wizard {

class WizardSession {
 public:
  using Clock = std::function<platform::DateTime()>;
  using FreeSpace = std::function<std::uint64_t(const std::string& native_path)>;
  using BlockSize = std::function<std::uint64_t(const std::string& native_path)>;

  WizardSession(Payload payload, platform::UiPort& ui, platform::WorkingFolder folder);

  // Start-up: the installer record into the globals, gcnombre one blank.
  void startUp();

  WizardGlobals globals;
  const Payload& payload() const { return payload_; }
  // The bytes of a picture the screens show ("kova.bmp", "kovaprog.ico"):
  // the payload's common file of that name (without regard to case), else
  // the built-in one, else none.
  std::shared_ptr<const std::vector<std::uint8_t>> picture(std::string_view name) const;
  platform::UiPort& ui() { return *ui_; }

  platform::WorkingFolder& folder() { return folder_; }
  const platform::WorkingFolder& folder() const { return folder_; }
  // The folder the program was started in (native): relative folders the
  // operator gives are taken against it, whatever the working folder is now.
  const std::string& startFolder() const { return start_; }
  // A Windows-spelled path against the working folder, native.
  std::string resolve(std::string_view winpath) const { return folder_.resolve(winpath); }
  // Folders searched for bare file names, as written (set by the folder screen).
  std::vector<std::string> searchPath;

  // Services; defaults are the machine's clock, its free space and block
  // size, and no tables.
  Clock clock;
  FreeSpace freeSpace;
  BlockSize blockSize;
  InstalledTablesFactory tables;
  // Native path of the installer settings file the post-install processes
  // read (the built-in accounts' initial passwords); empty when none.
  std::string installerSettingsFile;
  // Native path of the running program's own file; empty when unknown.
  std::string ownProgram;

  // Set by the folder screen: the backup folder it completed (native; empty
  // when none was taken) and the tables' counts before anything changed,
  // for the verification report after the processes.
  std::string backupFolder;
  std::vector<TableCounts> tablesBefore;

 private:
  Payload payload_;
  platform::UiPort* ui_;
  platform::WorkingFolder folder_;
  std::string start_;
};

// The local date and time of the machine.
platform::DateTime localNow();

}  // namespace kova::wizard
