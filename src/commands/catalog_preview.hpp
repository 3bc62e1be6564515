// Hearing a catalogue pack before installing it: its preview configuration and FLAC file are
// fetched from the maker's preview service, built into a pack in memory, kept for the rest of
// the run and typed with.
#pragma once

#include <string>
#include <string_view>

#include "commands/fetch/preview_cache.hpp"
#include "commands/fetch/sources.hpp"
#include "support/error.hpp"
#include "vorpell/common/play_channel.hpp"
#include "vorpell/common/sound_pack.hpp"

namespace vorpell::commands {

// Catalogue ids are 1 to 64 of "a"-"z", "0"-"9" and "-": they become part of an address path.
[[nodiscard]] bool is_valid_pack_id(std::string_view id);

// "https://<content host>/previews".
[[nodiscard]] std::string preview_base_url(const fetch::OfficialSources& sources);

// Builds the preview pack from the two downloaded files; the id becomes the pack's path.
[[nodiscard]] Result<soundpack::SoundPack> build_catalog_preview(std::string_view config_bytes,
                                                                 std::string sound_bytes,
                                                                 std::string id);

// The whole command: check, cache lookup, fetch, build, cache, type. Runs on the run time's
// blocking pool: a server that stalls holds that one thread, never a worker.
[[nodiscard]] Status preview_catalog_pack(
    const std::string& id, const klep::AudioPlayer& player, fetch::PreviewCache& cache,
    const fetch::OfficialSources& sources = fetch::OfficialSources{});

}  // namespace vorpell::commands
