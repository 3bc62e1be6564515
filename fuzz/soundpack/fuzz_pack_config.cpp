// Any bytes as a pack's "config.json": the reader must answer with a config or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vorpell/soundpack/pack_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto result = vorpell::soundpack::read_pack_config(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!result.ok() && result.error().outer().empty()) __builtin_trap();
  return 0;
}
