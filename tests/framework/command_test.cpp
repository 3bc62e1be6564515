// The bridge's argument decoding and refusal texts, the page scheme's request keys, and the
// responder's one-answer rule.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "framework/app_scheme.hpp"
#include "framework/command.hpp"

namespace vorpell::framework {
namespace {

// Every call uses the command name `update_volume`, so that name appears in each refusal text
// built from it. The JSON is parsed with the throwing overload, so a malformed literal ends the
// test with an exception instead of reaching the decoder.
Invoke call_with(const char* args_json) {
  return Invoke{"update_volume", nlohmann::json::parse(args_json), {}, {}};
}

TEST(ArgumentDecoding, RefusalsCarryTheBridgeTexts) {
  struct Case {
    const char* args;
    const char* expected;
  };
  // A key that is present with null counts as a wrong type, not as a missing key, so those two
  // cases expect different texts.
  const std::vector<Case> cases = {
      {R"({})",
       "invalid args `volume` for command `update_volume`: command update_volume missing required "
       "key volume"},
      {R"({"other": 1})",
       "invalid args `volume` for command `update_volume`: command update_volume missing required "
       "key volume"},
      {R"({"volume": "0.8"})",
       "invalid args `volume` for command `update_volume`: expected a number, found a string"},
      {R"({"volume": null})",
       "invalid args `volume` for command `update_volume`: expected a number, found null"},
      {R"({"volume": true})",
       "invalid args `volume` for command `update_volume`: expected a number, found a boolean"},
  };
  for (const auto& c : cases) {
    auto decoded = arg<float>(call_with(c.args), "volume");
    ASSERT_FALSE(decoded.ok()) << c.args;
    EXPECT_EQ(decoded.error().outer(), c.expected) << c.args;
  }
  // The number 1 is refused, not converted to true.
  EXPECT_EQ(arg<bool>(call_with(R"({"enabled": 1})"), "enabled").error().outer(),
            "invalid args `enabled` for command `update_volume`: expected a boolean, found a "
            "number");
  EXPECT_EQ(arg<std::string>(call_with(R"({"url": ["a"]})"), "url").error().outer(),
            "invalid args `url` for command `update_volume`: expected a string, found an array");
  EXPECT_EQ(command_not_found_message("get_sound"), "Command get_sound not found");
}

TEST(ArgumentDecoding, NumbersBecomeTheNearestFloat) {
  struct Case {
    const char* args;
    float expected;
  };
  // A float holds 24 significant bits, so 18446744073709551615 (2^64 - 1) rounds up to 2^64. 1e39
  // lies far beyond the float range and becomes infinity instead of being refused.
  const std::vector<Case> cases = {
      {R"({"volume": 2})", 2.0F},
      {R"({"volume": -1})", -1.0F},
      {R"({"volume": 0.8})", 0.8F},
      {R"({"volume": 18446744073709551615})", 18446744073709551616.0F},
      {R"({"volume": 3.4028235e38})", FLT_MAX},
      // Just above the largest float, but nearer to it than to the next power of two.
      {R"({"volume": 3.40282356e38})", FLT_MAX},
      {R"({"volume": 1e39})", INFINITY},
      {R"({"volume": -1e39})", -INFINITY},
  };
  for (const auto& c : cases) {
    auto decoded = arg<float>(call_with(c.args), "volume");
    ASSERT_TRUE(decoded.ok()) << c.args;
    // Exact equality is intended: the nearest float is a single value, and a tolerance would hide
    // an error in the last bit.
    EXPECT_EQ(*decoded, c.expected) << c.args;
  }
  // The halfway point between the largest float and the next power of two rounds to even: up.
  EXPECT_EQ(nearest_float(static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103)), INFINITY);
  // Floats just below 2^128 are 2^104 apart, so adding 2^102 moves only a quarter of a step and
  // rounds back down. The double holds the sum exactly, so only the narrowing to float rounds.
  EXPECT_EQ(nearest_float(static_cast<double>(FLT_MAX) + std::ldexp(1.0, 102)), FLT_MAX);
  // NaN compares unequal even to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(nearest_float(NAN)));
}

TEST(ArgumentDecoding, StringsAndBooleansDecode) {
  Invoke call{"x", nlohmann::json::parse(R"({"url": "https://a/ü", "enabled": false})"), {}, {}};
  EXPECT_EQ(*arg<std::string>(call, "url"), "https://a/ü");
  // A stored false must decode as a value and not be taken for an absent key.
  EXPECT_EQ(*arg<bool>(call, "enabled"), false);
  // Arguments that are not an object hold no keys.
  Invoke odd{"x", nlohmann::json::parse(R"("text")"), {}, {}};
  EXPECT_EQ(arg<std::string>(odd, "url").error().outer(),
            "invalid args `url` for command `x`: command x missing required key url");
}

TEST(Responder, AnswersOnceWithTheOuterMessage) {
  // Both callbacks below capture this vector by reference, so it is declared before the responders
  // and outlives them.
  std::vector<std::string> delivered;
  Responder responder([&](bool ok, std::string payload) {
    delivered.push_back((ok ? "ok:" : "error:") + payload);
  });
  responder.answer(Status(Error("error when get soundpack", Error("poisoned"))));
  responder.resolve(1);
  responder.reject("late");
  EXPECT_TRUE(responder.answered());
  // Comparing the whole vector shows that the two later answers were dropped and that the inner
  // cause, "poisoned", was not delivered.
  EXPECT_EQ(delivered, std::vector<std::string>{"error:error when get soundpack"});

  Responder copy_holder([&](bool ok, std::string payload) {
    delivered.push_back((ok ? "ok:" : "error:") + payload);
  });
  // Copies share the answered state, so an answer through one also closes the other.
  Responder copy = copy_holder;
  // The list of string-keyed pairs builds a JSON object, which is delivered as its serialized
  // text.
  copy.answer(Result<nlohmann::json>(nlohmann::json{{"name", "a"}, {"value", "b"}}));
  copy_holder.resolve(nullptr);  // the same call: already answered
  EXPECT_EQ(delivered.back(), R"(ok:{"name":"a","value":"b"})");
  EXPECT_EQ(delivered.size(), 2U);
}

TEST(AppScheme, PageAddressesAreTheApplicationsOwn) {
  EXPECT_EQ(app_page_url("index.html"), "vorpell://localhost/index.html");
  // The scheme matches in any letter case, but as a whole: `vorpellx` is refused although it
  // begins with the right letters, and `vorpell` as an https host does not count.
  EXPECT_TRUE(is_app_url("VORPELL://localhost/x"));
  EXPECT_FALSE(is_app_url("https://vorpell/"));
  EXPECT_FALSE(is_app_url("vorpellx://localhost/"));
}

}  // namespace
}  // namespace vorpell::framework
