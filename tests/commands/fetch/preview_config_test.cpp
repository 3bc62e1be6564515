// The preview configuration reader: which configurations of a catalogue preview it accepts, and
// the messages it refuses the others with.
#include "commands/fetch/preview_config.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorpell::commands::fetch {
namespace {

// A configuration is either an object with a `defines` member or an array whose single element is
// the key map itself. Number rules apply only to the lists in that map: -3 is refused there but
// accepted in a member beside `defines`.
TEST(PreviewConfigReader, AcceptsBothFormsAndRefusesAnythingButPlainUnsignedIntegers) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted; else the start of the message
  };
  // The upper bound is exact: 18446744073709551615 is 2^64 - 1 and passes, while one more no
  // longer fits and is reported as floating point. -0 is refused although its value is zero.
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
      // Searching backwards from position 0 can match only at the start, so whatever follows the
      // expected text is left open.
      EXPECT_EQ(config.error().outer().rfind(c.error, 0), 0u) << config.error().outer();
    }
  }
  // A repeated key inside the map is no error, unlike a repeated `defines`: the later list
  // replaces the earlier one.
  const Result<PreviewConfig> repeated =
      read_preview_config(R"({"defines":{"KeyT":[1,2],"KeyT":[3,4]}})");
  ASSERT_TRUE(repeated.ok());
  EXPECT_EQ(repeated->defines.at("KeyT"), (std::vector<std::uint64_t>{3, 4}));
}

TEST(PreviewConfigReader, RefusesDeepNestingWithoutCrashing) {
  // The brackets are never closed, so the expected message also shows that the depth limit stops
  // the reader before it meets the end of the text. The nesting sits in a member other than
  // `defines`, which shows that skipped values are limited as well.
  const std::string deep = R"({"defines":{},"x":)" + std::string(5000, '[');
  const Result<PreviewConfig> config = read_preview_config(deep);
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().outer(), "recursion limit exceeded");
}

}  // namespace
}  // namespace vorpell::commands::fetch
