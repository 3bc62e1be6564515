// One strict JSON reader for the program's own file formats, on top of nlohmann-json. The rules
// the library leaves open (a byte-order mark, nesting depth, repeated members) are explicit
// options, every refusal can name where it happened, and the texts that describe values in
// refusals ("invalid type: integer `5`, expected u64") are shared by every format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace vorpell::json {

using Json = nlohmann::json;

// How deep arrays and objects may nest, the document's own array or object being level 1; a
// deeper one is refused as "recursion limit exceeded".
struct DepthLimit {
  std::size_t max = 0;  // 0: no limit
  bool error_has_position = true;
};

// Which repeated members of an object are refused, as "duplicate field `NAME`"; the others keep
// their last value, as the library's document does.
struct DuplicateMembers {
  enum class Scope {
    None,        // every repeat keeps its last value
    TopLevel,    // members of the document's own object only
    Everywhere,  // members of every object
  };
  Scope scope = Scope::None;
  std::vector<std::string> names;  // the member names refused when repeated; empty: all of them
  bool error_has_position = true;
};

// How a syntax error is told.
enum class SyntaxErrors {
  // The library's description, then "at line L column C". The bytes it last read, which may be
  // any bytes, are left out; a number beyond the range of a double is "number out of range".
  Described,
  // The library's own text without its "[json.exception...] " tag: its own position and the
  // bytes it last read stay in.
  Library,
};

struct Options {
  // A UTF-8 byte-order mark, which the library would skip silently, is refused as "expected
  // value at line 1 column 1".
  bool refuse_bom = true;
  DepthLimit depth;
  DuplicateMembers refuse_duplicates;
  SyntaxErrors syntax_errors = SyntaxErrors::Described;
};

// "at line L column C" for byte `offset` (0-based; clamped to the text), counting lines from 1
// and columns as the bytes before it on its line.
[[nodiscard]] std::string position_text(std::string_view bytes, std::size_t offset);

// The whole document, or the first refusal. Objects keep the last of repeated members that the
// options do not refuse, and hold their members in byte order of the names.
[[nodiscard]] Result<Json> parse(std::string_view bytes, const Options& options);

class Reading;  // one run of read_sax; strict_json.cpp

// A reader that takes the document event by event, for records that must see every member
// (repeats included) or report where a fault lies. The options' own refusals are applied
// before an event reaches the reader. `parse_error` is answered by `read_sax`, not the reader.
class SaxReader : public nlohmann::json_sax<Json> {
 public:
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& error) final;

 protected:
  // Records the reader's refusal with where reading has got to appended, unless a refusal is
  // already recorded. Returns false, to stop the parse.
  bool fail(std::string_view message);
  bool fail(const Error& error) { return fail(error.outer()); }

 private:
  friend class Reading;
  Reading* reading_ = nullptr;
};

// Runs `reader` over `bytes`; the result is the first refusal, the reader's or the options'.
[[nodiscard]] Status read_sax(std::string_view bytes, const Options& options, SaxReader& reader);

// How a value is named when it is not what a reader expected.
enum class FloatStyle {
  Plain,      // the shortest text that reads back: `2`, `0.5`, `1e+16`
  RustDebug,  // a whole number below 1e16 keeps one decimal: `2.0`, `1000.0`
};

inline constexpr std::string_view kNullDescription = "null";
inline constexpr std::string_view kSequenceDescription = "sequence";
inline constexpr std::string_view kMapDescription = "map";
[[nodiscard]] std::string describe_boolean(bool value);
[[nodiscard]] std::string describe_signed(std::int64_t value);
[[nodiscard]] std::string describe_unsigned(std::uint64_t value);
[[nodiscard]] std::string describe_float(double value, FloatStyle style);
[[nodiscard]] std::string describe_string(std::string_view value);
[[nodiscard]] std::string describe(const Json& value, FloatStyle style);

// The refusals of a record reader, worded as every format words them.
[[nodiscard]] Error invalid_type(std::string_view description, std::string_view expected);
[[nodiscard]] Error invalid_type(const Json& value, std::string_view expected, FloatStyle style);
[[nodiscard]] Error invalid_length(std::size_t length, std::string_view expected);
// An array with more elements than the record has fields.
[[nodiscard]] Error too_many_elements(std::size_t length);
[[nodiscard]] Error missing_field(std::string_view name);
[[nodiscard]] Error duplicate_field(std::string_view name);

// A number written as a plain unsigned integer no larger than `max`, named `type_name` ("u32")
// in refusals. A fraction or an exponent makes a float even when the value is whole, and a
// minus sign an "invalid value", "-0" included.
[[nodiscard]] Result<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max,
                                                  std::string_view type_name, FloatStyle style);

}  // namespace vorpell::json
