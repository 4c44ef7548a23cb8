// Where a step of a routine stands in the source: the line number the error
// report block shows. SourcePlace would do, but the clang that builds
// the fuzz targets lacks it with this standard library; the builtins below
// are what it is made of, in both compilers.
#pragma once

#include <cstdint>

namespace kova {

class SourcePlace {
 public:
  static constexpr SourcePlace current(std::uint_least32_t line = __builtin_LINE(),
                                       const char* function = __builtin_FUNCTION()) noexcept {
    SourcePlace p;
    p.line_ = line;
    p.function_ = function;
    return p;
  }
  constexpr std::uint_least32_t line() const noexcept { return line_; }
  constexpr const char* function_name() const noexcept { return function_; }

 private:
  std::uint_least32_t line_ = 0;
  const char* function_ = "";
};

}  // namespace kova
