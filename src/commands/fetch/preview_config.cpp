#include "commands/fetch/preview_config.hpp"

#include <limits>

#include "support/json/strict_json.hpp"

namespace vorpell::commands::fetch {

namespace {

using json::Json;

// The reading rules: a document nested 128 deep is refused (no position is named), and so are a
// byte-order mark and a repeated top-level "defines", which the document would silently keep
// the last of. Other repeated members keep their last value.
const json::Options kReadOptions = [] {
  json::Options options;
  options.depth = {.max = 127, .error_has_position = false};
  options.refuse_duplicates = {.scope = json::DuplicateMembers::Scope::TopLevel,
                               .names = {"defines"},
                               .error_has_position = false};
  return options;
}();
// A whole float is named as `2`.
constexpr json::FloatStyle kFloats = json::FloatStyle::Plain;

Result<std::uint64_t> read_number(const Json& value) {
  // Fractions, exponents and integers beyond 64 bits all arrive as floating point.
  return json::read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64", kFloats);
}

Result<std::map<std::string, std::vector<std::uint64_t>>> read_defines(const Json& value) {
  if (!value.is_object()) return json::invalid_type(value, "a map", kFloats);
  std::map<std::string, std::vector<std::uint64_t>> defines;
  for (const auto& [name, numbers] : value.get_ref<const Json::object_t&>()) {
    if (!numbers.is_array()) return json::invalid_type(numbers, "a sequence", kFloats);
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
  VORPELL_TRY_ASSIGN(const Json document, json::parse(bytes, kReadOptions));
  PreviewConfig config;
  if (document.is_array()) {
    if (document.empty()) {
      return json::invalid_length(0, "struct PreviewConfig with 1 element");
    }
    VORPELL_TRY_ASSIGN(config.defines, read_defines(document[0]));
    if (document.size() > 1) return json::too_many_elements(document.size());
    return config;
  }
  if (!document.is_object()) return json::invalid_type(document, "struct PreviewConfig", kFloats);
  const auto defines = document.find("defines");
  if (defines == document.end()) return json::missing_field("defines");
  VORPELL_TRY_ASSIGN(config.defines, read_defines(*defines));
  return config;
}

}  // namespace vorpell::commands::fetch
