#include "commands/fetch/preview_config.hpp"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

namespace vorpell::commands::fetch {

namespace {

using Json = nlohmann::json;

// Deep enough for any honest configuration, shallow enough that no document can exhaust us.
constexpr int kMaxNesting = 128;

struct NestingTooDeep {};
struct DuplicateDefines {};

std::string position_text(std::string_view bytes, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < offset && i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format("at line {} column {}", line, column);
}

// Parses the document, refusing a byte-order mark, deep nesting and a repeated top-level
// "defines" (the generic document would silently keep the last one).
Result<Json> parse_document(std::string_view bytes) {
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB &&
      static_cast<unsigned char>(bytes[2]) == 0xBF) {
    return Error("expected value " + position_text(bytes, 1));
  }
  std::optional<bool> top_is_object;
  int defines_seen = 0;
  const auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) {
      if (!top_is_object) top_is_object = event == Json::parse_event_t::object_start;
      if (depth + 1 >= kMaxNesting) throw NestingTooDeep{};
    }
    if (event == Json::parse_event_t::key && depth == 1 && top_is_object.value_or(false) &&
        parsed.is_string() && parsed.get_ref<const std::string&>() == "defines" &&
        ++defines_seen > 1) {
      throw DuplicateDefines{};
    }
    return true;
  };
  try {
    return Json::parse(bytes.begin(), bytes.end(), callback);
  } catch (const NestingTooDeep&) {
    return Error("recursion limit exceeded");
  } catch (const DuplicateDefines&) {
    return Error("duplicate field `defines`");
  } catch (const Json::out_of_range&) {
    return Error("number out of range");
  } catch (const Json::parse_error& e) {
    // Keep the description only: the library's tag and whatever bytes it last read are no text
    // for the page.
    std::string_view what = e.what();
    const auto colon = what.find(": ");
    if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
    const auto last_read = what.find("; last read:");
    if (last_read != std::string_view::npos) what = what.substr(0, last_read);
    return Error(fmt::format("{} {}", what, position_text(bytes, e.byte)));
  } catch (const Json::exception&) {
    return Error("invalid JSON document");
  }
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::string:
      return fmt::format("string {:?}", value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Error invalid_type(const Json& value, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

Result<std::uint64_t> read_number(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    // The parser makes only numbers written with a minus sign signed, "-0" included.
    const auto n = value.get<std::int64_t>();
    return Error(fmt::format("invalid value: integer `{}{}`, expected u64", n == 0 ? "-" : "", n));
  }
  // Fractions, exponents and integers beyond 64 bits all arrive as floating point.
  return invalid_type(value, "u64");
}

Result<std::map<std::string, std::vector<std::uint64_t>>> read_defines(const Json& value) {
  if (!value.is_object()) return invalid_type(value, "a map");
  std::map<std::string, std::vector<std::uint64_t>> defines;
  for (const auto& [name, numbers] : value.get_ref<const Json::object_t&>()) {
    if (!numbers.is_array()) return invalid_type(numbers, "a sequence");
    std::vector<std::uint64_t> read;
    read.reserve(numbers.size());
    for (const Json& number : numbers) {
      VORPELL_TRY_ASSIGN(const std::uint64_t n, read_number(number));
      read.push_back(n);
    }
    defines.insert_or_assign(name, std::move(read));
  }
  return defines;
}

}  // namespace

Result<PreviewConfig> read_preview_config(std::string_view bytes) {
  VORPELL_TRY_ASSIGN(const Json document, parse_document(bytes));
  PreviewConfig config;
  if (document.is_array()) {
    if (document.empty()) {
      return Error("invalid length 0, expected struct PreviewConfig with 1 element");
    }
    VORPELL_TRY_ASSIGN(config.defines, read_defines(document[0]));
    if (document.size() > 1) {
      return Error(
          fmt::format("invalid length {}, expected fewer elements in array", document.size()));
    }
    return config;
  }
  if (!document.is_object()) return invalid_type(document, "struct PreviewConfig");
  const auto defines = document.find("defines");
  if (defines == document.end()) return Error("missing field `defines`");
  VORPELL_TRY_ASSIGN(config.defines, read_defines(*defines));
  return config;
}

}  // namespace vorpell::commands::fetch
