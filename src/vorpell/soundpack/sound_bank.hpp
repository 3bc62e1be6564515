// Turns a decoded audio file and a pack's slice maps into ready-to-play sounds: cut, de-clicked,
// resampled and converted to the output format, within fixed memory limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"
#include "vorpell/common/sound_pack.hpp"
#include "vorpell/soundpack/decoder.hpp"
#include "vorpell/soundpack/output_format.hpp"
#include "vorpell/soundpack/pack_config.hpp"

namespace vorpell::soundpack {

// Largest decoded audio a build accepts, in samples over all channels (64 MiB of floats).
inline constexpr std::size_t DECODED_AUDIO_LIMIT = 16'777'216;
// Largest total of a pack's finished buffers in bytes, each shared buffer counted once.
inline constexpr std::uint64_t SAMPLE_BUDGET = 50'331'648;
// How far a slice may end beyond the audio, in frames, and still be cut to its end.
inline constexpr std::uint64_t SLICE_END_TOLERANCE = 1024;
// An edge frame with a sample louder than this gets a fade, so that the sound does not click.
inline constexpr float FADE_THRESHOLD = 0.02f;

// Threads a build uses by default: one per core, at least one.
[[nodiscard]] std::size_t bank_threads();

// Builds the pack. `device_format` is the output device's format; without one the sounds keep
// the file's own format and the mixer converts them when they play. The sounds are resampled on
// up to `threads` threads, the caller's among them, all joined before it returns; the pack and
// any refusal are the same for every number of threads. Fewer threads are used when the system
// cannot start more or a helper runs out of memory; a build without the memory for its sounds
// fails with "out of memory building soundpack sounds".
[[nodiscard]] Result<SoundPack> build_sound_bank(std::string path, FrameSliceMap press,
                                                 FrameSliceMap release, DecodedAudio decoded,
                                                 std::optional<OutputFormat> device_format,
                                                 std::size_t threads = bank_threads());

// Millisecond (start, duration) pairs to one frame slice each at `rate`, both ends rounded to
// the nearest frame separately; saturates instead of overflowing.
[[nodiscard]] FrameSliceMap legacy_slices_to_frames(MillisecondMap map, std::uint32_t rate);

// Interleaved samples from `from` to `to` channels: down to mono averages, up from mono repeats,
// any other pair takes channel i modulo `from`.
[[nodiscard]] Result<std::vector<float>> convert_channels(std::vector<float> samples,
                                                          std::uint16_t from, std::uint16_t to);

}  // namespace vorpell::soundpack
