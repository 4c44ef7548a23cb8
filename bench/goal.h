// One line per goal a benchmark measures, in one form for every program, so
// that scripts/bench.sh can list them together: what was measured, the
// figure, its goal, and whether the goal is met.
#pragma once

#include <cstdio>

namespace kova::bench {

inline void goalLine(const char* what, double value, const char* unit, double limit) {
  std::printf("goal  %-44s %9.2f %-13s (goal <= %g) %s\n", what, value, unit, limit,
              value <= limit ? "met" : "NOT MET");
}

}  // namespace kova::bench
