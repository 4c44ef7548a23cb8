// The generator of unique names the formulation load draws filler texts
// from: the deleted rows that a replacement or a renumbering leaves behind
// get texts in their key fields that no delivered row can carry, so their
// keys never collide with the rows inserted after them.
//
// A name is "_" followed by ten capital letters; consecutive names differ in
// their last characters, so the last n characters of the names of one
// generator do not repeat for 26^n draws. Letters only, so a filler never
// equals the digit codes the key fields hold (years, unit codes, budget
// types, chain numbers). A generator is owned by one load run (never shared
// between sessions); callers that must also avoid the fillers of earlier
// runs left in a table check the table and draw again. Nothing here fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kova/runtime/datetime.h"

namespace kova {

class UniqueNames {
 public:
  // Starts at a point derived from the run's start time, so that runs
  // seconds apart rarely draw the same fillers (collisions are still checked
  // by the callers).
  explicit UniqueNames(const DateTime& start);
  UniqueNames() = default;

  // A name never given before by this generator.
  std::string next();
  // The last `n` (1..10) characters of a fresh name.
  std::string filler(std::size_t n);

 private:
  std::uint64_t n_ = 0;
};

}  // namespace kova
