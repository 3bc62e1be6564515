#include "commands/volume_json.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace vorpell::commands {

nlohmann::json volume_json(float volume) {
  if (!std::isfinite(volume)) return nullptr;
  // The shortest text that reads back as this float has at most nine significant digits, so
  // the double nearest to it prints as the same text when the JSON writer picks its own
  // shortest form for doubles (which also keeps the ".0" of whole numbers).
  // Both conversions ignore the locale, which the desktop toolkit sets from the environment.
  const std::string shortest = fmt::format("{}", volume);
  double value = 0.0;
  std::from_chars(shortest.data(), shortest.data() + shortest.size(), value);
  return value;
}

}  // namespace vorpell::commands
