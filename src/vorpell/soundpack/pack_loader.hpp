// The one way a sound pack folder becomes a SoundPack: read "config.json", decode the audio
// file, check a declared header against it, build the sounds.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "vorpell/common/sound_pack.hpp"
#include "vorpell/soundpack/output_format.hpp"
#include "vorpell/soundpack/sound_bank.hpp"

namespace vorpell::soundpack {

// Loads the pack in folder `path` for the default output device. Blocks for the whole load; the
// error is the first failure's, with nothing added. Throws nothing: memory that runs out anywhere
// in the load is the load's error.
[[nodiscard]] Result<SoundPack> load_soundpack(std::string_view path);

// The same, with the output format supplied by the caller instead of asked of the device, and
// the sounds made on up to `threads` threads.
[[nodiscard]] Result<SoundPack> load_soundpack_for_format(std::string_view path,
                                                          std::optional<OutputFormat> format,
                                                          std::size_t threads = bank_threads());

// The body that pack selection runs on a blocking-pool thread.
[[nodiscard]] Result<std::shared_ptr<const SoundPack>> pack_load_blocking_task(std::string path);

}  // namespace vorpell::soundpack
