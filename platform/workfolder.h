// A session's place in the file system: the working folder that relative
// installation paths start from, the native folder that drive paths
// ("C:\...") land in, and the "Windows system directory" where the wizard puts
// the files the platform it was made for keeps there.
//
// The working folder belongs to one WorkingFolder object, not to the process:
// changing it never changes the process's current directory, so sessions can
// run side by side in one process (tests do). Copies are independent.
//
// change() throws IoError (Kind::NotFound) when the path is not an existing
// folder, and then leaves the working folder as it was; list() throws as
// listFolder does. resolve() does not fail.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

namespace kova::platform {

struct PathSettings {
  std::string driveRoot = "/";  // where "C:\KOVA" lands: <driveRoot>/KOVA
  std::string systemDirectory;  // native, without a trailing separator

  // The defaults of this platform. POSIX: drive root "/"; system directory
  // $XDG_DATA_HOME/kova/system, else $HOME/.local/share/kova/system, else
  // /tmp/kova/system. The folder is not created here.
  static PathSettings defaults();
};

class WorkingFolder {
 public:
  // `folder` is native and taken as it is.
  explicit WorkingFolder(std::string folder, PathSettings settings = PathSettings::defaults());
  // Starts at the process's current directory as it is at the time of the call.
  static WorkingFolder ofProcess(PathSettings settings = PathSettings::defaults());

  const std::string& folder() const { return folder_; }
  const PathSettings& settings() const { return settings_; }
  const std::string& systemDirectory() const { return settings_.systemDirectory; }

  // Resolves an installation path against the working folder (see resolvePath).
  std::string resolve(std::string_view winpath) const;

  // Makes the folder a path names the working folder; a relative path counts
  // from the current one.
  void change(std::string_view winpath);

  // Lists by a Windows-style pattern such as "DATA\*.DBF" or "KOVA*.EXE": the
  // folder part is resolved, the last name is the wildcard pattern.
  std::vector<DirEntry> list(std::string_view winpattern, const ListOptions& options = {}) const;

 private:
  std::string folder_;
  PathSettings settings_;
};

}  // namespace kova::platform
