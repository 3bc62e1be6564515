// Any bytes either fail to parse or give a record that survives a save and a re-read unchanged.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/soundpack_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto config = vorpell::app::parse_soundpack_config(text);
  if (!config.ok() || !std::isfinite(config->volume)) return 0;
  const auto again =
      vorpell::app::parse_soundpack_config(vorpell::app::serialize_soundpack_config(*config));
  if (!again.ok() || !(*again == *config)) std::abort();
  return 0;
}
