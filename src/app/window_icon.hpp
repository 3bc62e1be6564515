// The default window icon: the image the tray shows, taken from the program's own icon.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "support/error.hpp"

namespace vorpell::app {

// Four bytes per pixel (red, green, blue, alpha), rows from top to bottom.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// On Windows: icon resource 32512 of the executable at the system's large-icon size. Elsewhere:
// the icon PNG built into the program.
[[nodiscard]] Result<RgbaImage> load_default_window_icon();

// Decodes a PNG file's bytes into RGBA.
[[nodiscard]] Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png);

// The colour and mask pixels of an icon, as read from its two bitmaps (blue, green, red, alpha),
// turned into RGBA: when no pixel carries alpha, alpha is 255 exactly where the mask's first byte
// is 0; pixels already carrying alpha keep it.
void icon_pixels_to_rgba(std::vector<std::uint8_t>& bgra, std::span<const std::uint8_t> mask_bgra);

}  // namespace vorpell::app
