// One playable sound: shared, never-changing interleaved samples and the format they are in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorpell::klep {

using SampleBuffer = std::vector<float>;
using SharedSamples = std::shared_ptr<const SampleBuffer>;

// Copies share the samples: a copy costs one reference-count increment, never a sample copy.
struct AudioSource {
  SharedSamples samples;
  std::size_t position = 0;       // index of the next sample to play
  std::uint32_t sample_rate = 0;  // frames per second, never 0 in a built sound
  std::uint16_t channels = 0;     // samples per frame, never 0 in a built sound

  [[nodiscard]] std::size_t length() const noexcept { return samples ? samples->size() : 0; }
};

// The type name that the output layer's seek refusal shows.
inline constexpr const char* kAudioSourceTypeName = "vorpell::vorpell::klep::AudioSource";

}  // namespace vorpell::klep
