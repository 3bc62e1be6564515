/*
 * Parses JSON through the nlohmann library's event interface and adds rules for byte order marks,
 * nesting depth and repeated members. Reading stands between the library and a SaxReader: it
 * checks an event, then passes it on, and keeps the first error as the result of the run. The
 * tracking iterator tells it how far the input has been read, which gives errors their position.
 * parse is read_sax with a reader that builds a document. The remaining functions word the errors
 * for values of the wrong type, size or name.
 */
#include "support/json/strict_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <set>
#include <utility>

namespace vorpell::json {
namespace {

// A character iterator that records how far the library has read, so that a refusal made in an
// event can name the line and column it was found at.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  // `progress` may be null, as it is for the end iterator, which then records nothing.
  TrackingIterator(const char* at, const char** progress) : at_(at), progress_(progress) {}

  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    ++at_;
    // The library works on copies of the iterator, so the position is written through a pointer
    // that the copies share.
    if (progress_ != nullptr) *progress_ = at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) {
    return a.at_ == b.at_;
  }

 private:
  const char* at_ = nullptr;
  const char** progress_ = nullptr;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The library's exception text without its "[json.exception.parse_error.101] " tag.
std::string library_text(std::string_view what) {
  // Text without the tag is returned unchanged. The library's own position, which follows the tag,
  // stays in.
  if (const auto close = what.find("] ");
      what.rfind("[json.exception.", 0) == 0 && close != std::string_view::npos) {
    what.remove_prefix(close + 2);
  }
  return std::string(what);
}

std::string described_text(std::string_view bytes, const nlohmann::detail::exception& error) {
  if (const auto* syntax = dynamic_cast<const nlohmann::detail::parse_error*>(&error)) {
    // Past the tag and the library's own position comes the description; what it last read
    // may be any bytes, not text that an answer to the page can carry.
    std::string_view what = syntax->what();
    // The first ": " ends the library's position, so cutting there leaves the bare description.
    // The position is then added again in this code's own form, from the byte count the exception
    // carries.
    const auto colon = what.find(": ");
    if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
    const auto last_read = what.find("; last read:");
    if (last_read != std::string_view::npos) what = what.substr(0, last_read);
    return fmt::format("{} {}", what, position_text(bytes, syntax->byte));
  }
  // The parser gives no position for a number too large even for a double.
  if (dynamic_cast<const nlohmann::detail::out_of_range*>(&error) != nullptr) {
    return "number out of range";
  }
  return "invalid JSON document";
}

// Builds the document from the events, as the library's own document reader does: a repeated
// member's later value replaces the earlier one.
class DocumentReader final : public SaxReader {
 public:
  // Moves the document out, so the reader is spent afterwards.
  Json take() && { return std::move(root_); }

  bool null() override { return place(nullptr) != nullptr; }
  bool boolean(bool value) override { return place(value) != nullptr; }
  bool number_integer(number_integer_t value) override { return place(value) != nullptr; }
  bool number_unsigned(number_unsigned_t value) override { return place(value) != nullptr; }
  bool number_float(number_float_t value, const string_t& /*text*/) override {
    return place(value) != nullptr;
  }
  bool string(string_t& value) override { return place(std::move(value)) != nullptr; }
  bool binary(binary_t& value) override { return place(Json::binary(std::move(value))) != nullptr; }

  bool start_object(std::size_t /*size*/) override {
    // The empty object is put in its final place first and then filled there through the pointer,
    // so nothing has to be moved when it closes.
    open_.push_back(place(Json::object()));
    return true;
  }
  bool key(string_t& name) override {
    // Finds the member or creates it as null, and remembers its address for the value that
    // follows. With {"a":1,"a":2} the second key finds the same member, and 2 replaces 1.
    member_ = &(*open_.back())[name];
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t /*size*/) override {
    open_.push_back(place(Json::array()));
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }

 private:
  // Puts `value` where the next value belongs and answers where it now lies. An open array or
  // object gains no other element while a value inside it is open, so the answer stays valid.
  Json* place(Json value) {
    // Nothing is open, so this is the document's outermost value.
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      auto& elements = parent.get_ref<Json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *member_ = std::move(value);
    return member_;
  }

  Json root_;
  // The innermost container is last; the pointers lead into root_.
  std::vector<Json*> open_;
  // One pointer is enough even for nested objects: inner keys overwrite it, but the outer object's
  // next value is preceded by a key that sets it again.
  Json* member_ = nullptr;
};

}  // namespace

// One run of read_sax: applies the options' rules to each event before the reader sees it.
class Reading final : public nlohmann::json_sax<Json> {
 public:
  Reading(std::string_view bytes, const Options& options, SaxReader& reader)
      : bytes_(bytes), options_(options), reader_(reader), progress_(bytes.data()) {
    // Lets SaxReader::fail reach this run. The reader holds the address of this object, so it
    // cannot be copied, and a reader can serve only one run at a time.
    reader_.reading_ = this;
  }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  // After the run the reader's fail finds no run and merely returns false, instead of following a
  // dangling pointer.
  ~Reading() override { reader_.reading_ = nullptr; }

  Status run() {
    if (options_.refuse_bom && bytes_.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      return Error("expected value " + position_text(bytes_, 1));
    }
    // Strict parsing makes anything but whitespace after the document's value an error.
    const bool parsed = Json::sax_parse(TrackingIterator(bytes_.data(), &progress_),
                                        TrackingIterator(bytes_.data() + bytes_.size(), nullptr),
                                        this, nlohmann::detail::input_format_t::json,
                                        /*strict=*/true, /*ignore_comments=*/false);
    if (error_) return Error(*error_);
    if (!parsed) return Error("invalid JSON document");  // a reader that stopped without a word
    return {};
  }

  // Keeps the first message only. It returns false, which tells the library to stop, so an event
  // can record its error and end the run in one statement.
  bool fail(std::string message) {
    if (!error_) error_ = std::move(message);
    return false;
  }
  std::string with_position(std::string_view message) const {
    return fmt::format("{} {}", message,
                       position_text(bytes_, static_cast<std::size_t>(progress_ - bytes_.data())));
  }

  bool null() override { return reader_.null(); }
  bool boolean(bool value) override { return reader_.boolean(value); }
  bool number_integer(number_integer_t value) override { return reader_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) override { return reader_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) override {
    return reader_.number_float(value, text);
  }
  bool string(string_t& value) override { return reader_.string(value); }
  bool binary(binary_t& value) override { return reader_.binary(value); }

  bool start_object(std::size_t size) override {
    // The check comes first, so a reader never sees the start of a container that is refused.
    if (!open(/*object=*/true)) return false;
    return reader_.start_object(size);
  }
  bool key(string_t& name) override {
    // The depth comparison makes sure that the set belongs to the object this key is in, not to
    // one around it. With the top-level scope, a key at depth 2 finds a set for depth 1 and is let
    // through. The insertion fails exactly when the name was seen before.
    if (!seen_.empty() && seen_.back().first == depth_ && is_refused_name(name) &&
        !seen_.back().second.insert(name).second) {
      const Error duplicate = duplicate_field(name);
      return fail(options_.refuse_duplicates.error_has_position ? with_position(duplicate.outer())
                                                                : duplicate.outer());
    }
    return reader_.key(name);
  }
  bool end_object() override {
    // Has to run before the depth is lowered, since the set is stored under the depth of the
    // object now closing. Arrays never add a set, so end_array has none to remove.
    if (!seen_.empty() && seen_.back().first == depth_) seen_.pop_back();
    --depth_;
    return reader_.end_object();
  }
  bool start_array(std::size_t size) override {
    if (!open(/*object=*/false)) return false;
    return reader_.start_array(size);
  }
  bool end_array() override {
    --depth_;
    return reader_.end_array();
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& error) override {
    return fail(options_.syntax_errors == SyntaxErrors::Library ? library_text(error.what())
                                                                : described_text(bytes_, error));
  }

 private:
  bool open(bool object) {
    if (options_.depth.max != 0 && depth_ >= options_.depth.max) {
      constexpr std::string_view kTooDeep = "recursion limit exceeded";
      return fail(options_.depth.error_has_position ? with_position(kTooDeep)
                                                    : std::string(kTooDeep));
    }
    ++depth_;
    using Scope = DuplicateMembers::Scope;
    const Scope scope = options_.refuse_duplicates.scope;
    // The depth already counts the new container, so the outermost object has depth 1. An object
    // inside an outermost array has depth 2 and falls outside the top-level scope.
    if (object && (scope == Scope::Everywhere || (scope == Scope::TopLevel && depth_ == 1))) {
      seen_.emplace_back(depth_, std::set<std::string, std::less<>>());
    }
    return true;
  }

  bool is_refused_name(std::string_view name) const {
    const auto& names = options_.refuse_duplicates.names;
    // An empty list of names refuses repeats of every name.
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
  }

  std::string_view bytes_;
  // Options, reader and bytes are borrowed and must outlive the run.
  const Options& options_;
  SaxReader& reader_;
  const char* progress_;   // just past the last byte the library has read
  std::size_t depth_ = 0;  // arrays and objects open
  // The refused names seen so far in each open object whose repeats are refused, by its depth.
  std::vector<std::pair<std::size_t, std::set<std::string, std::less<>>>> seen_;
  // Stays empty when a reader stops the run by returning false without calling fail.
  std::optional<std::string> error_;
};

std::string position_text(std::string_view bytes, std::size_t offset) {
  const std::string_view before = bytes.substr(0, std::min(offset, bytes.size()));
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = before.rfind('\n');
  const std::size_t column =
      line_start == std::string_view::npos ? before.size() : before.size() - line_start - 1;
  return fmt::format("at line {} column {}", line, column);
}

bool SaxReader::parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                            const nlohmann::detail::exception& /*error*/) {
  return false;  // read_sax reports syntax errors itself and never passes them on
}

// Meant to be returned from an event: the message gets the current position, and the false result
// stops the parse. Outside a run the message is dropped.
bool SaxReader::fail(std::string_view message) {
  if (reading_ == nullptr) return false;
  return reading_->fail(reading_->with_position(message));
}

Status read_sax(std::string_view bytes, const Options& options, SaxReader& reader) {
  Reading reading(bytes, options, reader);
  return reading.run();
}

Result<Json> parse(std::string_view bytes, const Options& options) {
  DocumentReader document;
  VORPELL_TRY(read_sax(bytes, options, document));
  return std::move(document).take();
}

std::string describe_boolean(bool value) {
  return fmt::format("boolean `{}`", value);
}
std::string describe_signed(std::int64_t value) {
  return fmt::format("integer `{}`", value);
}
std::string describe_unsigned(std::uint64_t value) {
  return fmt::format("integer `{}`", value);
}

std::string describe_float(double value, FloatStyle style) {
  // Whole numbers keep a decimal in this style, so 3.0 reads `3.0` where the plain form would give
  // `3`. Fractions, values from 1e16 up and non-finite ones take the plain form in both styles.
  if (style == FloatStyle::RustDebug && std::isfinite(value) && value == std::trunc(value) &&
      std::fabs(value) < 1e16) {
    return fmt::format("floating point `{:.1f}`", value);
  }
  return fmt::format("floating point `{}`", value);
}

std::string describe_string(std::string_view value) {
  // The debug format adds quotes and escapes control characters, so a line break in the value
  // cannot break up the message.
  return fmt::format("string {:?}", value);
}

std::string describe(const Json& value, FloatStyle style) {
  switch (value.type()) {
    case Json::value_t::null:
      return std::string(kNullDescription);
    case Json::value_t::boolean:
      return describe_boolean(value.get<bool>());
    case Json::value_t::number_unsigned:
      return describe_unsigned(value.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return describe_signed(value.get<std::int64_t>());
    case Json::value_t::number_float:
      return describe_float(value.get<double>(), style);
    case Json::value_t::string:
      return describe_string(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return std::string(kSequenceDescription);
    case Json::value_t::object:
      return std::string(kMapDescription);
    default:
      // Reached by the kinds that JSON text cannot produce, such as binary data.
      return "value";
  }
}

Error invalid_type(std::string_view description, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", description, expected));
}
Error invalid_type(const Json& value, std::string_view expected, FloatStyle style) {
  return invalid_type(describe(value, style), expected);
}
Error invalid_length(std::size_t length, std::string_view expected) {
  return Error(fmt::format("invalid length {}, expected {}", length, expected));
}
Error too_many_elements(std::size_t length) {
  return invalid_length(length, "fewer elements in array");
}
Error missing_field(std::string_view name) {
  return Error(fmt::format("missing field `{}`", name));
}
Error duplicate_field(std::string_view name) {
  return Error(fmt::format("duplicate field `{}`", name));
}

// Accepts integers from 0 to `max` inclusive. With a `max` of 255, 255 is returned and 256 is an
// invalid value, while anything but an integer is an invalid type.
Result<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max,
                                    std::string_view type_name, FloatStyle style) {
  // Tested first because is_number_integer also holds for unsigned numbers.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > max)
      return Error(fmt::format("invalid value: integer `{}`, expected {}", n, type_name));
    return n;
  }
  if (value.is_number_integer()) {
    // Only numbers written with a minus sign are signed to the parser, "-0" included.
    const auto n = value.get<std::int64_t>();
    // A zero here was written "-0", but formatting it would lose the sign, so it is added by hand.
    // Other negative numbers print their own.
    return Error(
        fmt::format("invalid value: integer `{}{}`, expected {}", n == 0 ? "-" : "", n, type_name));
  }
  // Floating point numbers end up here even when whole, such as 3.0, and so do integers too large
  // for 64 bits, which the library reads as floating point.
  return invalid_type(value, type_name, style);
}

}  // namespace vorpell::json
