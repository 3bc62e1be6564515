// The "config.json" of a catalogue preview: key names to millisecond numbers, press start and
// length, then optionally release start and length.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace vorpell::commands::fetch {

struct PreviewConfig {
  // By key name as written; a name given twice keeps its later numbers.
  std::map<std::string, std::vector<std::uint64_t>> defines;
};

// Reads the configuration: an object with one "defines" member (other members are skipped), or
// an array whose one element is the "defines" object. Every number must be a plain unsigned
// 64-bit integer; anything else fails the whole configuration.
[[nodiscard]] Result<PreviewConfig> read_preview_config(std::string_view bytes);

}  // namespace vorpell::commands::fetch
