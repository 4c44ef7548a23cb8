// Whole-file writes for the voucher service's own files: a temporary file of
// a unique name beside the target (so two writers never share one), synced,
// then renamed over the target. `owner_only` creates it readable by its
// owner alone, for keys, password hashes and stored transactions.
#pragma once

#include <string>
#include <string_view>

namespace kova::platform::voucher {

// Throws IoError naming the file.
void writeFileAtomic(const std::string& native_path, std::string_view bytes, bool owner_only);

}  // namespace kova::platform::voucher
