// The zip and unzip component of the exchange services: extracts received
// archives and packs files, reporting like the component it stands for, by
// a result code (0 done, 1 failed) and the last message, instead of throwing.
// Extraction is the platform's checked all-or-nothing extraction.
#pragma once

#include <string>
#include <vector>

#include "platform/zip.h"

namespace kova {

class ZipComponent {
 public:
  // Extracts `archive` into `folder`, without the archive's folders when
  // `flatten`. 0 on success; otherwise 1 and lastMessage() says why.
  int extract(const std::string& archive, const std::string& folder, bool flatten);
  // Packs the files into `archive` (replacing it). 0 or 1 as above.
  int compress(const std::string& archive, const std::vector<platform::ZipInput>& files);
  const std::string& lastMessage() const { return lastMessage_; }

 private:
  std::string lastMessage_;
};

}  // namespace kova
