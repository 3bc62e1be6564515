/*
 * Reads a playing sound one sample at a time; of the functions here only audio_source_next moves
 * the position, and the others report from it or from fixed values.
 */
#include "vorpell/klep/playing_source.hpp"

#include <fmt/format.h>

#include <limits>

namespace vorpell::klep {

SourceDuration PlayingSource::source_total_duration(std::size_t length, std::uint16_t channels,
                                                    std::uint32_t sample_rate) noexcept {
  // A default-constructed source has both at zero, and either would be a divisor below.
  if (channels == 0 || sample_rate == 0) return SourceDuration(0);
  __extension__ using U128 = unsigned __int128;
  const U128 frames = length / channels;
  // Both divisions round down: 5 samples on 2 channels make 2 frames, which at 48000 Hz last 41666
  // ns.
  const U128 nanos = frames * 1'000'000'000u / sample_rate;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  return SourceDuration(nanos > kMax ? kMax : static_cast<std::uint64_t>(nanos));
}

std::optional<float> audio_source_next(PlayingSource& source) noexcept {
  // A source without samples has length 0, so it ends here before the null pointer is
  // dereferenced.
  if (source.position >= source.length) return std::nullopt;
  const float sample = (*source.samples)[source.position] * source.volume;
  ++source.position;
  return sample;
}

SizeHint audio_source_size_hint(const PlayingSource& source) noexcept {
  return SizeHint{source.remaining(), source.remaining()};
}

std::size_t audio_source_current_span_len(const PlayingSource& source) noexcept {
  return source.remaining();
}

Status audio_source_try_seek(const PlayingSource& /*source*/, SourceDuration /*to*/) {
  return Error(fmt::format("seeking is not supported by source: {}", kAudioSourceTypeName));
}

}  // namespace vorpell::klep
