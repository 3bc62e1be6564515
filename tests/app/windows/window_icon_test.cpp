// The default window icon as Windows hands it over from this executable's own icon group 32512.
// The same test is built once per icon (see CMakeLists.txt); expected_icon.hpp, generated with
// the icon, holds the image the icon carries.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <vector>

#include "app/window_icon.hpp"
#include "expected_icon.hpp"

namespace vorpell::app {
namespace {

TEST(DefaultWindowIcon, IsTheImageOfTheIconGroupAtTheLargeIconSize) {
  // The icons hold a single 32-pixel image; another large-icon size would scale it.
  ASSERT_EQ(GetSystemMetrics(SM_CXICON), kExpectedSize);
  ASSERT_EQ(GetSystemMetrics(SM_CYICON), kExpectedSize);

  const Result<RgbaImage> icon = load_default_window_icon();
  if (kExpectMonochrome) {
    ASSERT_FALSE(icon.ok());
    EXPECT_EQ(icon.error().chain(), "monochrome icons are not supported");
    return;
  }
  ASSERT_TRUE(icon.ok()) << icon.error().chain();
  EXPECT_EQ(icon->width, static_cast<std::uint32_t>(kExpectedSize));
  EXPECT_EQ(icon->height, static_cast<std::uint32_t>(kExpectedSize));
  ASSERT_EQ(icon->rgba.size(), kExpectedRgba.size());
  // Report the first few differing pixels rather than two 4096-byte dumps.
  int shown = 0;
  for (std::size_t i = 0; i < kExpectedRgba.size() && shown < 8; i += 4) {
    const std::vector<int> got(icon->rgba.begin() + i, icon->rgba.begin() + i + 4);
    const std::vector<int> want(kExpectedRgba.begin() + i, kExpectedRgba.begin() + i + 4);
    if (got != want) {
      ++shown;
      ADD_FAILURE() << "pixel (" << (i / 4) % kExpectedSize << ", " << (i / 4) / kExpectedSize
                    << "): got " << ::testing::PrintToString(got) << ", want "
                    << ::testing::PrintToString(want);
    }
  }
}

}  // namespace
}  // namespace vorpell::app
