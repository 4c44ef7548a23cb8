// The product picture (kova.bmp) and the program icon (kovaprog.ico) built
// into the program: the screens show these when the payload carries no file
// of that name. Both are drawn by scripts/draw_pictures.py at build time.
#pragma once

#include <cstdint>
#include <vector>

namespace kova::wizard {

const std::vector<std::uint8_t>& builtInPicture();  // a 24-bit BMP
const std::vector<std::uint8_t>& builtInIcon();     // an ICO of 16, 32 and 48 pixels

}  // namespace kova::wizard
