// The format of the default audio output device, which a pack's sounds are converted to.
#pragma once

#include <cstdint>
#include <optional>

namespace vorpell::soundpack {

struct OutputFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;

  friend bool operator==(const OutputFormat&, const OutputFormat&) = default;
};

// The default output device's default rate and channel count, or nothing when there is no
// device or its configuration cannot be read. Asks the device again on every call.
[[nodiscard]] std::optional<OutputFormat> default_output_format();

}  // namespace vorpell::soundpack
