// The playback thread's playing copy of one sound: a further share of the samples, its own
// position, and the volume it was started with.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "support/error.hpp"
#include "vorpell/common/audio_source.hpp"

namespace vorpell::klep {

// Unsigned, so that the longest possible sound still has a duration.
using SourceDuration = std::chrono::duration<std::uint64_t, std::nano>;

struct SizeHint {
  std::size_t lower = 0;
  std::optional<std::size_t> upper;
};

struct PlayingSource {
  SharedSamples samples;
  std::size_t length = 0;    // number of samples
  std::size_t position = 0;  // index of the next sample
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  float volume = 1.0f;

  PlayingSource() = default;
  PlayingSource(AudioSource source, float start_volume)
      : samples(std::move(source.samples)),
        length(samples ? samples->size() : 0),
        position(source.position),
        sample_rate(source.sample_rate),
        channels(source.channels),
        volume(start_volume) {}

  [[nodiscard]] std::size_t remaining() const noexcept {
    return position < length ? length - position : 0;
  }
  [[nodiscard]] SourceDuration total_duration() const noexcept {
    return source_total_duration(length, channels, sample_rate);
  }

  // Whole frames times 10^9 over the rate, formed in 128 bits; beyond 64 bits it saturates.
  [[nodiscard]] static SourceDuration source_total_duration(std::size_t length,
                                                            std::uint16_t channels,
                                                            std::uint32_t sample_rate) noexcept;
};

// The next sample times the start volume (not clamped), or none once the sound has ended.
[[nodiscard]] std::optional<float> audio_source_next(PlayingSource& source) noexcept;

// The exact number of samples still to come, as both bounds.
[[nodiscard]] SizeHint audio_source_size_hint(const PlayingSource& source) noexcept;

// The length of the span the mixer may read in one go: the rest of the sound.
[[nodiscard]] std::size_t audio_source_current_span_len(const PlayingSource& source) noexcept;

// Playing sounds cannot seek; the refusal names the source type.
[[nodiscard]] Status audio_source_try_seek(const PlayingSource& source, SourceDuration to);

}  // namespace vorpell::klep
