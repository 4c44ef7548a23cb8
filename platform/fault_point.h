// Where the file layer asks a fault plan whether an operation fails. Only a
// test program links a plan (platform/faults/fault_plan.cpp defines the
// hook); in every other program the hook is absent and each point is one
// test of a null address, so no user setting can reach it and the layer
// keeps no state of its own. Not for use outside platform/.
#pragma once

#include <cstdint>
#include <string>

namespace kova::platform::detail {

enum class FaultOp : int {
  Create = 1,    // a file or folder about to be made (path)
  Write = 2,     // bytes about to be written (fd, path, offset, length)
  Truncate = 3,  // a file about to be cut or grown (fd, path, new size)
  Sync = 4,      // a file's bytes about to be forced to disk (fd, path)
  SyncAll = 5,   // everything of a volume about to be forced to disk (path)
  Rename = 6,    // a name about to change, or an unnamed file about to get one (path)
};

// 0 when the operation goes ahead, else the errno it fails with. A plan may
// also end the process here, as a crash would.
int faultPoint(FaultOp op, int fd, const std::string& path, std::uint64_t offset = 0, std::uint64_t length = 0);

}  // namespace kova::platform::detail

// The hook a test program's fault plan defines.
extern "C" int kova_fault_point(int op, int fd, const char* path, unsigned long long offset,
                                unsigned long long length) __attribute__((weak));
