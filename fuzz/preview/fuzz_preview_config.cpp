// The catalogue preview's configuration reader on arbitrary bytes: it must answer with a value
// or an error, and an accepted configuration must survive being written out and read again.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "commands/fetch/preview_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto config = vorpell::commands::fetch::read_preview_config(bytes);
  if (!config.ok()) return 0;
  nlohmann::json defines = nlohmann::json::object();
  for (const auto& [name, numbers] : config->defines) defines[name] = numbers;
  const auto again =
      vorpell::commands::fetch::read_preview_config(nlohmann::json{{"defines", defines}}.dump());
  if (!again.ok() || again->defines != config->defines) std::abort();
  return 0;
}
