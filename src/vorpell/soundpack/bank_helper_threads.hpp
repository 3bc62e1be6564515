// How the sound bank starts its helper threads and makes their resamplers: two calls that a test
// can replace to make them fail as they would on a machine short of memory or of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "support/error.hpp"
#include "vorpell/common/sound_pack.hpp"
#include "vorpell/soundpack/decoder.hpp"
#include "vorpell/soundpack/output_format.hpp"
#include "vorpell/soundpack/pack_config.hpp"
#include "vorpell/soundpack/resampler.hpp"

namespace vorpell::soundpack {

struct BankHelperThreads {
  // Runs `body` on a new thread; throws as the std::thread constructor does.
  std::function<std::thread(std::function<void()> body)> start;
  // A helper's own resampler, as FftResampler::create makes it.
  std::function<Result<FftResampler>(std::uint32_t in_rate, std::uint32_t out_rate,
                                     std::uint16_t channels)>
      make_resampler;
};

// std::thread and FftResampler::create.
[[nodiscard]] const BankHelperThreads& system_helper_threads();

// build_sound_bank with its helper threads started and equipped through `helpers`.
[[nodiscard]] Result<SoundPack> build_sound_bank(std::string path, FrameSliceMap press,
                                                 FrameSliceMap release, DecodedAudio decoded,
                                                 std::optional<OutputFormat> device_format,
                                                 std::size_t threads,
                                                 const BankHelperThreads& helpers);

}  // namespace vorpell::soundpack
