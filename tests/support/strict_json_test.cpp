/*
 * Pins down the JSON layer by its exact texts: what parse accepts or refuses under given options,
 * what read_sax passes to an event reader, and how values and refusals are worded. The builder
 * functions make nested input and Options with one rule set, which the table tests run through
 * parse. CountingReader then meets the same rules from the event side, where a refusal can come
 * from the options or from the reader itself. Positions are part of most expected messages, so a
 * change in how bytes are counted shows up here.
 */
#include "support/json/strict_json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace vorpell::json {
namespace {

// Gives exactly that many levels and nothing inside them: 3 makes "[[[]]]". The opening bracket of
// level n is therefore byte n, which is the column that a depth refusal names.
std::string nested_arrays(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

// The cap is the deepest level still accepted, so 3 lets three nested arrays through and refuses
// the fourth. The flag decides whether the message ends with the position. Options left at their
// defaults accept the 5000 levels tried below.
Options with_depth(std::size_t max_depth, bool has_position) {
  Options options;
  options.depth = {max_depth, has_position};
  return options;
}

// An empty list of names refuses a repeat of any member, while a list limits the rule to the
// members it names. TopLevel looks at the document's own object alone, so repeats in a nested
// object, or in an object inside a top-level array, pass. Everywhere judges each object by itself:
// the same name in two different objects is no repeat.
Options refusing(DuplicateMembers::Scope scope, std::vector<std::string> names,
                 bool has_position = true) {
  Options options;
  options.refuse_duplicates = {scope, std::move(names), has_position};
  return options;
}

TEST(StrictJson, ParsesOrRefusesWithTheMessageTheOptionsAskFor) {
  using Scope = DuplicateMembers::Scope;
  // Both rules are on in default Options: the mark is refused, and syntax errors carry the
  // position worked out here instead of the library's own text. These two turn off one each.
  Options keep_bom;
  keep_bom.refuse_bom = false;
  Options library_text;
  library_text.syntax_errors = SyntaxErrors::Library;
  const struct {
    std::string text;
    Options options;
    const char* error;  // nullptr: accepted
  } cases[] = {
      // Syntax errors: the library's description with our position, or its own whole text.
      {"{\"a\": 1}\n  x",
       {},
       "syntax error while parsing value - invalid literal at line 2 column 3"},
      {"{\"a\": 1",
       {},
       "syntax error while parsing object - unexpected end of input; expected "
       "'}' at line 1 column 7"},
      {"[1, \"\xFF\"]",
       {},
       "syntax error while parsing value - invalid string: ill-formed UTF-8 "
       "byte at line 1 column 6"},
      {"[1e400]", {}, "number out of range"},
      {"[1e400]", library_text, "number overflow parsing '1e400'"},
      {"{\"a\": 1} x", library_text,
       "parse error at line 1, column 10: syntax error while parsing value - invalid literal; "
       "last read: '1} x'; expected end of input"},
      // A byte-order mark is refused unless the options let the library skip it.
      {"\xEF\xBB\xBF{}", {}, "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", keep_bom, nullptr},
      // Depth: the document's own array is level 1.
      {nested_arrays(3), with_depth(3, true), nullptr},
      {nested_arrays(4), with_depth(3, true), "recursion limit exceeded at line 1 column 4"},
      {"{\"x\":\n [[{}]]}", with_depth(3, true), "recursion limit exceeded at line 2 column 4"},
      {nested_arrays(4), with_depth(3, false), "recursion limit exceeded"},
      {nested_arrays(5000), {}, nullptr},
      // Repeated members keep their last value unless refused.
      {R"({"a": 1, "a": 2})", {}, nullptr},
      {R"({"a": 1, "a": 2})", refusing(Scope::TopLevel, {}),
       "duplicate field `a` at line 1 column 12"},
      {R"({"a": 1, "a": 2})", refusing(Scope::TopLevel, {"b"}), nullptr},
      {R"({"b": 1, "b": 2})", refusing(Scope::TopLevel, {"b"}, false), "duplicate field `b`"},
      {R"({"x": {"a": 1, "a": 2}})", refusing(Scope::TopLevel, {}), nullptr},
      {R"([{"a": 1, "a": 2}])", refusing(Scope::TopLevel, {}), nullptr},
      {R"({"x": [{"a": 1, "a": 2}]})", refusing(Scope::Everywhere, {}),
       "duplicate field `a` at line 1 column 19"},
      {R"({"a": {"a": 1}, "x": {"a": 2}})", refusing(Scope::Everywhere, {}), nullptr},
  };
  for (const auto& c : cases) {
    // The cases share the same assertion lines, so a failure needs the input text to tell which
    // one it was.
    SCOPED_TRACE(c.text);
    const Result<Json> document = parse(c.text, c.options);
    if (c.error == nullptr) {
      // The streamed part is evaluated only when the check fails, so error() is not asked of a
      // document that parsed.
      EXPECT_TRUE(document.ok()) << document.error().outer();
    } else {
      ASSERT_FALSE(document.ok());
      EXPECT_EQ(document.error().outer(), c.error);
    }
  }
}

TEST(StrictJson, DocumentKeepsTheLastRepeatAndSortsMembersByBytes) {
  // "b" comes twice, first as an array and then as an object. The later value replaces the earlier
  // one whole, with no merging, and "B" (0x42) is written before "b" (0x62) although it came
  // between them.
  const Result<Json> document = parse(R"({"b": [1, {"z": 0}], "B": -2, "b": {"c": 2.5}})", {});
  ASSERT_TRUE(document.ok()) << document.error().outer();
  EXPECT_EQ(document->dump(), R"({"B":-2,"b":{"c":2.5}})");
}

TEST(StrictJson, PositionsCountBytesOnTheLine) {
  EXPECT_EQ(position_text("", 0), "at line 1 column 0");
  EXPECT_EQ(position_text("ab\ncd", 4), "at line 2 column 1");
  EXPECT_EQ(position_text("ab\n", 3), "at line 2 column 0");
  EXPECT_EQ(position_text("ab", 9), "at line 1 column 2");  // clamped to the text
}

// Counts the members of the top-level object and refuses one named "bad" where its key ends.
class CountingReader final : public SaxReader {
 public:
  int members = 0;

  bool null() override { return true; }
  bool boolean(bool /*value*/) override { return true; }
  bool number_integer(number_integer_t /*value*/) override { return true; }
  bool number_unsigned(number_unsigned_t /*value*/) override { return true; }
  bool number_float(number_float_t /*value*/, const string_t& /*text*/) override { return true; }
  bool string(string_t& /*value*/) override { return true; }
  bool binary(binary_t& /*value*/) override { return true; }
  bool start_object(std::size_t /*size*/) override { return true; }
  // The member is counted before its name is judged, so a refused "bad" is in the count too. The
  // fail call supplies the message without a position; read_sax adds that.
  bool key(string_t& name) override {
    ++members;
    return name == "bad" ? fail(missing_field("good")) : true;
  }
  bool end_object() override { return true; }
  bool start_array(std::size_t /*size*/) override { return true; }
  bool end_array() override { return true; }
};

TEST(StrictJson, EventReaderRefusalsNameTheirPositionAndTheOptionsComeFirst) {
  CountingReader counting;
  // With default options a repeat is no error and both keys arrive as events, so a reader that
  // minds repeats must look for them itself.
  EXPECT_TRUE(read_sax(R"({"a": 1, "a": 2})", {}, counting).ok());
  EXPECT_EQ(counting.members, 2);

  CountingReader refusing_reader;
  // The key's closing quote is the sixth byte of the second line, after a space, the opening quote
  // and three letters.
  const Status bad = read_sax("{\"a\": 1,\n \"bad\": 2}", {}, refusing_reader);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().outer(), "missing field `good` at line 2 column 6");

  // A refused repeat never reaches the reader.
  CountingReader repeated;
  const Status duplicate =
      read_sax(R"({"a": 1, "a": 2})", refusing(DuplicateMembers::Scope::TopLevel, {}), repeated);
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error().outer(), "duplicate field `a` at line 1 column 12");
  // The first "a" had already been counted when the second was refused. Whatever a reader gathered
  // before a refusal stays in it, so its contents are to be used only after an ok status.
  EXPECT_EQ(repeated.members, 1);
}

TEST(StrictJson, DescriptionsAndRefusalTexts) {
  const struct {
    Json value;
    // Matters here for floating-point values: RustDebug writes 2.0 as `2.0` where Plain writes
    // `2`. Text that already shows a fraction or an exponent, such as 0.5 or 1e+16, gets no ".0"
    // added.
    FloatStyle style;
    const char* description;
  } cases[] = {
      {nullptr, FloatStyle::Plain, "null"},
      {true, FloatStyle::Plain, "boolean `true`"},
      {Json(std::int64_t{-3}), FloatStyle::Plain, "integer `-3`"},
      {Json(std::uint64_t{18446744073709551615U}), FloatStyle::Plain,
       "integer `18446744073709551615`"},
      {2.0, FloatStyle::Plain, "floating point `2`"},
      {2.0, FloatStyle::RustDebug, "floating point `2.0`"},
      {1e16, FloatStyle::RustDebug, "floating point `1e+16`"},
      {0.5, FloatStyle::RustDebug, "floating point `0.5`"},
      {"a\"\n", FloatStyle::Plain, R"(string "a\"\n")"},
      {Json::array(), FloatStyle::Plain, "sequence"},
      {Json::object(), FloatStyle::Plain, "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.value, c.style), c.description);

  EXPECT_EQ(invalid_type(Json(2.0), "u32", FloatStyle::RustDebug).outer(),
            "invalid type: floating point `2.0`, expected u32");
  EXPECT_EQ(invalid_length(1, "a tuple of size 2").outer(),
            "invalid length 1, expected a tuple of size 2");
  EXPECT_EQ(too_many_elements(3).outer(), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(duplicate_field("volume").outer(), "duplicate field `volume`");
}

// A number of the wrong size or sign is an invalid value, while a float or a string is an invalid
// type, even when it would convert exactly, as 7.0 and "7" would. The minus sign alone is enough
// for a refusal: -0 is not taken as 0.
TEST(StrictJson, UnsignedIntegersOnly) {
  const struct {
    const char* text;
    const char* error;  // nullptr: reads as 7
  } cases[] = {
      {"7", nullptr},
      {"65536", "invalid value: integer `65536`, expected u16"},
      {"-1", "invalid value: integer `-1`, expected u16"},
      {"-0", "invalid value: integer `-0`, expected u16"},
      {"7.0", "invalid type: floating point `7`, expected u16"},
      {"\"7\"", "invalid type: string \"7\", expected u16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<Json> value = parse(c.text, {});
    ASSERT_TRUE(value.ok());
    // The limit and the type name are separate arguments, and the name goes into the message as
    // given, so the two must be kept in step. The limit itself is allowed: 65535 is the largest
    // u16, and 65536 is the first value over it.
    const Result<std::uint64_t> n =
        read_unsigned(*value, std::numeric_limits<std::uint16_t>::max(), "u16", FloatStyle::Plain);
    if (c.error == nullptr) {
      ASSERT_TRUE(n.ok()) << n.error().outer();
      EXPECT_EQ(*n, 7u);
    } else {
      ASSERT_FALSE(n.ok());
      EXPECT_EQ(n.error().outer(), c.error);
    }
  }
}

}  // namespace
}  // namespace vorpell::json
