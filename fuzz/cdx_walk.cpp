// Fuzz target: any bytes, opened as an index file and every tag walked both
// ways, seeked and verified. Errors are fine; crashes, hangs and leaks are not.
#include <cstddef>
#include <cstdint>

#include "xbase/cdx_file.h"
#include "xbase/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kova::xbase;
  auto storage = std::make_unique<MemoryStorage>("fuzz.cdx");
  storage->writeAt(0, data, size);
  try {
    auto file = CdxFile::open(std::move(storage));
    for (CdxTag* tag : file->tags()) {
      for (int pad = 0; pad < 2; ++pad) {
        tag->setPad(pad ? '\0' : ' ');
        std::size_t n = 0;
        for (CdxCursor c = tag->first(); c.valid(); c.next()) ++n;
        for (CdxCursor c = tag->last(); c.valid(); c.prev()) --n;
        CdxCursor probe = tag->seek("A");
        (void)probe;
        (void)tag->verify();
      }
    }
  } catch (const XbaseError&) {
  }
  return 0;
}
