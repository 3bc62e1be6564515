// The pieces of previews that need no desktop: the preview configuration reader, the id rule,
// the typing generator's seed and the volume's JSON form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "commands/catalog_preview.hpp"
#include "commands/fetch/preview_config.hpp"
#include "commands/preview_typing.hpp"
#include "commands/volume_json.hpp"

namespace vorpell::commands {
namespace {

using fetch::PreviewConfig;
using fetch::read_preview_config;

TEST(PreviewConfigReader, AcceptsBothFormsAndRefusesAnythingButPlainUnsignedIntegers) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted; else the start of the message
  };
  const Case cases[] = {
      {R"({"defines":{"KeyT":[1,2,3,4,5]},"other":[-1.5]})", nullptr},
      {R"([{"KeyT":[1,2]}])", nullptr},
      {R"({"defines":{"KeyT":[18446744073709551615]}})", nullptr},
      // A member named "defines" deeper down is no repeat of the record's own.
      {R"({"x":{"defines":1},"defines":{"KeyT":[]}})", nullptr},
      {R"([])", "invalid length 0, expected struct PreviewConfig with 1 element"},
      {R"([{"KeyT":[1,2]},{}])", "invalid length 2, expected fewer elements in array"},
      {R"({"defines":{"KeyT":[1,2]},"defines":{"KeyH":[1,2]}})", "duplicate field `defines`"},
      {R"({"defines":{"KeyT":[1,2]},"KeyH":{"a":[0,-3]}})", nullptr},
      {R"({"defines":{"KeyT":[1,2],"KeyH":[0,-3]}})", "invalid value: integer `-3`, expected u64"},
      {R"({"defines":{"KeyT":[1,-0]}})", "invalid value: integer `-0`, expected u64"},
      {R"({"defines":{"KeyT":[1,2.0]}})", "invalid type: floating point"},
      {R"({"defines":{"KeyT":[1e2]}})", "invalid type: floating point"},
      {R"({"defines":{"KeyT":[18446744073709551616]}})", "invalid type: floating point"},
      {R"({"defines":{"KeyT":["1"]}})", "invalid type: string \"1\", expected u64"},
      {R"({"defines":{"KeyT":{"a":1}}})", "invalid type: map, expected a sequence"},
      {R"({"defines":[]})", "invalid type: sequence, expected a map"},
      {R"({"other":{}})", "missing field `defines`"},
      {R"(5)", "invalid type: integer `5`, expected struct PreviewConfig"},
      {R"({"defines":{}} x)", "syntax error"},
      {"\xEF\xBB\xBF{\"defines\":{}}", "expected value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<PreviewConfig> config = read_preview_config(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(config.ok()) << config.error().outer();
    } else {
      ASSERT_FALSE(config.ok());
      EXPECT_EQ(config.error().outer().rfind(c.error, 0), 0u) << config.error().outer();
    }
  }
  const Result<PreviewConfig> repeated =
      read_preview_config(R"({"defines":{"KeyT":[1,2],"KeyT":[3,4]}})");
  ASSERT_TRUE(repeated.ok());
  EXPECT_EQ(repeated->defines.at("KeyT"), (std::vector<std::uint64_t>{3, 4}));
}

TEST(PreviewConfigReader, RefusesDeepNestingWithoutCrashing) {
  const std::string deep = R"({"defines":{},"x":)" + std::string(5000, '[');
  const Result<PreviewConfig> config = read_preview_config(deep);
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().outer(), "recursion limit exceeded");
}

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
