// The pieces of previews that need no desktop: the id rule, the typing generator's seed and the
// volume's JSON form. The preview configuration reader is tested in fetch/.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "commands/catalog_preview.hpp"
#include "commands/preview_typing.hpp"
#include "commands/volume_json.hpp"

namespace vorpell::commands {
namespace {

TEST(PackId, AllowsOnlyShortLowerCaseIds) {
  const std::string longest = "a-0" + std::string(61, 'z');
  const struct {
    std::string id;
    bool valid;
  } cases[] = {
      {"", false},    {"Soft", false},        {"soft_keys", false}, {"s\xC3\xA9", false},
      {"a/b", false}, {longest + "a", false}, {longest, true},      {"soft-keys-2", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_pack_id(c.id), c.valid) << c.id;
}

TEST(PreviewSeed, IsNanosecondsSince1970PlusOneOrAFixedValueBefore1970) {
  const struct {
    std::uint64_t clock;
    std::uint64_t seed;
  } cases[] = {
      {0, kFallbackPreviewSeed},
      {kUnixEpochIn100ns - 1, kFallbackPreviewSeed},
      {kUnixEpochIn100ns, 1},
      {kUnixEpochIn100ns + 10'000'001, 1'000'000'101},
      // Far enough in the future the nanoseconds wrap around 2^64.
      {std::numeric_limits<std::uint64_t>::max(),
       (std::numeric_limits<std::uint64_t>::max() - kUnixEpochIn100ns) * 100 + 1},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_seed(c.clock), c.seed) << c.clock;
  // Today's clock is long past 1970.
  EXPECT_GT(clock_in_100ns_since_1601(), kUnixEpochIn100ns);
}

TEST(VolumeJson, IsTheShortestDecimalOfTheFloat) {
  const struct {
    float volume;
    const char* text;
  } cases[] = {
      {0.8F, "0.8"}, {1.0F, "1.0"}, {0.0F, "0.0"},      {1.5F, "1.5"}, {1.0F / 3.0F, "0.33333334"},
      {0.1F, "0.1"}, {NAN, "null"}, {INFINITY, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(volume_json(c.volume).dump(), c.text) << c.volume;
}

}  // namespace
}  // namespace vorpell::commands
