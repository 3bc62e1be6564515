/*
 * Produces the window icon as RGBA pixels by one of two routes chosen at compile time. On Windows
 * the icon resource is loaded, split into a colour and a mask bitmap, read through GDI and
 * converted in place; elsewhere libpng decodes an embedded PNG straight to RGBA. The Windows route
 * owns the icon and both bitmaps once they exist, so each exit after that point has to release
 * them.
 */
#include "app/window_icon.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>

#include "support/os_error.hpp"
#else
#include <png.h>

#include "app/default_icon_png.hpp"
#endif

namespace vorpell::app {

void icon_pixels_to_rgba(std::vector<std::uint8_t>& bgra, std::span<const std::uint8_t> mask_bgra) {
  bool any_alpha = false;
  // One pixel with non-zero alpha is enough to leave the mask unused for the whole image.
  for (std::size_t i = 3; i < bgra.size(); i += 4) any_alpha = any_alpha || bgra[i] != 0;
  if (!any_alpha) {
    const std::size_t pixels = std::min(bgra.size(), mask_bgra.size()) / 4;
    for (std::size_t p = 0; p < pixels; ++p) {
      // Only the first byte of each mask pixel counts: 0 makes the pixel opaque, 255 makes it
      // transparent. Pixels beyond the end of a shorter mask keep alpha 0.
      bgra[p * 4 + 3] = mask_bgra[p * 4] == 0 ? 255 : 0;
    }
  }
  // Swaps blue and red in place, so 10, 20, 30, 255 becomes 30, 20, 10, 255. This runs whether or
  // not the alpha was filled in above.
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
}

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png) {
#ifdef _WIN32
  (void)png;
  return Error("PNG decoding is not built on Windows");
#else
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    return Error(fmt::format("cannot read the icon PNG: {}", image.message));
  }
  // The format must be set before the buffer is sized, because PNG_IMAGE_SIZE depends on it; a 32
  // by 32 icon then takes 4096 bytes.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, which matches the buffer. No background colour is
  // needed because the format keeps alpha.
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
    Error error(fmt::format("cannot decode the icon PNG: {}", image.message));
    png_image_free(&image);
    return error;
  }
  return out;
#endif
}

#ifdef _WIN32
namespace {

Error last_error(DWORD code) {
  return os_error(std::error_code(static_cast<int>(code), std::system_category()));
}

// Reads a bitmap's pixels as 32-bit, top-down rows; stops with an error when lines are missing.
Result<std::vector<std::uint8_t>> read_bitmap(HBITMAP bitmap, int width, int height) {
  // Rows of 32-bit pixels need no padding, so width * height * 4 is the exact size GetDIBits
  // fills.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height asks GDI for the top row first; a positive one would give the image upside
  // down.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = CreateCompatibleDC(nullptr);
  // Only an error of this call may be reported, not one left over from an earlier call.
  SetLastError(0);
  const int copied =
      GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
  // Taken before DeleteDC, which could change the thread's last error.
  const DWORD error = GetLastError();
  DeleteDC(dc);
  if (copied < height) {
    if (error != 0) return last_error(error);
    return Error(fmt::format("GetDIBits copied {} of {} scan lines", copied, height));
  }
  return pixels;
}

}  // namespace

Result<RgbaImage> load_default_window_icon() {
  const int width = GetSystemMetrics(SM_CXICON);
  const int height = GetSystemMetrics(SM_CYICON);

  SetLastError(0);
  HMODULE module = GetModuleHandleW(nullptr);
  if (module == nullptr) {
    if (const DWORD error = GetLastError(); error != 0) return last_error(error);
  }
  SetLastError(0);
  HANDLE loaded =
      LoadImageW(module, MAKEINTRESOURCEW(32512), IMAGE_ICON, width, height, LR_DEFAULTCOLOR);
  if (loaded == nullptr || loaded == INVALID_HANDLE_VALUE) {
    // A failure without an error code is not reported here: the handle becomes null, and
    // GetIconInfo below then fails and supplies the error.
    if (const DWORD error = GetLastError(); error != 0) return last_error(error);
    loaded = nullptr;
  }
  HICON icon = static_cast<HICON>(loaded);

  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) {
    const DWORD error = GetLastError();
    if (icon != nullptr) DestroyIcon(icon);
    return last_error(error);
  }
  // GetIconInfo creates both bitmaps for the caller, so they are deleted here along with the icon.
  const auto clean_up = [&] {
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
    if (icon != nullptr) DestroyIcon(icon);
  };
  // Windows gives no colour bitmap for a black-and-white icon.
  if (info.hbmColor == nullptr) {
    clean_up();
    return Error("monochrome icons are not supported");
  }
  auto colour = read_bitmap(info.hbmColor, width, height);
  if (!colour.ok()) {
    clean_up();
    return std::move(colour).error();
  }
  std::vector<std::uint8_t> pixels = std::move(colour).value();
  std::vector<std::uint8_t> mask;
  bool any_alpha = false;
  for (std::size_t i = 3; i < pixels.size(); i += 4) any_alpha = any_alpha || pixels[i] != 0;
  // The mask is read only when it will be used; otherwise it stays empty and icon_pixels_to_rgba
  // never looks at it.
  if (!any_alpha) {
    auto mask_pixels = read_bitmap(info.hbmMask, width, height);
    if (!mask_pixels.ok()) {
      clean_up();
      return std::move(mask_pixels).error();
    }
    mask = std::move(mask_pixels).value();
  }
  icon_pixels_to_rgba(pixels, mask);
  clean_up();
  return RgbaImage{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                   std::move(pixels)};
}

#else

Result<RgbaImage> load_default_window_icon() {
  return decode_png_rgba(kDefaultIconPng);
}

#endif

}  // namespace vorpell::app
