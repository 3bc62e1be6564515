#include "vorpell/soundpack/output_format.hpp"

#include "vorpell/klep/audio_output.hpp"

namespace vorpell::soundpack {

std::optional<OutputFormat> default_output_format() {
  // Asked of the same output layer that plays the sounds, so a pack is converted to exactly
  // the format its stream will open with.
  const std::optional<klep::OutputDevice> device =
      klep::system_output_backend().default_output_device();
  if (!device) return std::nullopt;
  return OutputFormat{device->default_config.sample_rate, device->default_config.channels};
}

}  // namespace vorpell::soundpack
