/*
 * Turns a catalogue id into a playable pack and starts typing with it. A cached pack goes straight
 * to playback; otherwise the configuration and the sound are fetched in turn, the key timings are
 * combined with the decoded audio into a sound bank, and the result is cached before it plays. The
 * id is checked first because it goes into the addresses, the cache key and the pack itself. A
 * failure at any step ends the command before playback starts.
 */
#include "commands/catalog_preview.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <vector>

#include "commands/fetch/preview_config.hpp"
#include "commands/fetch/preview_fetch.hpp"
#include "commands/preview_typing.hpp"
#include "support/url/url.hpp"
#include "vorpell/soundpack/decoder.hpp"
#include "vorpell/soundpack/output_format.hpp"
#include "vorpell/soundpack/sound_bank.hpp"

namespace vorpell::commands {

namespace {

constexpr std::size_t kMaxPackIdLength = 64;

// Fetches one preview file; a failure is also reported on standard error with the whole chain.
Result<std::string> fetch_preview_file(const std::string& id, const std::string& address) {
  Result<url::Url> parsed = url::parse(address);
  // An address that does not parse becomes a failed body, so it is reported by the same line as a
  // failed fetch.
  Result<std::string> body = parsed.ok() ? fetch::fetch_preview_bytes(*parsed)
                                         : Result<std::string>(std::move(parsed).error());
  if (!body.ok()) {
    std::fputs(fmt::format("preview {}: {}\n", id, body.error().chain()).c_str(), stderr);
  }
  return body;
}

}  // namespace

bool is_valid_pack_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxPackIdLength) return false;
  for (const char c : id) {
    // With no "/", ".", "%" or "?" allowed, an id cannot add path segments or start a query.
    // Capitals are refused, not lowered.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::string preview_base_url(const fetch::OfficialSources& sources) {
  return fmt::format("https://{}/previews", sources.content_host);
}

Result<soundpack::SoundPack> build_catalog_preview(std::string_view config_bytes,
                                                   std::string sound_bytes, std::string id) {
  VORPELL_TRY_ASSIGN(const fetch::PreviewConfig config, fetch::read_preview_config(config_bytes));
  soundpack::MillisecondMap press;
  soundpack::MillisecondMap release;
  for (const auto& [name, numbers] : config.defines) {
    const Result<listen_key::Key> key = listen_key::key_from_name(name);
    // Names of no key are skipped, and so is "Unknown", which a bare name cannot give a code.
    if (!key.ok() || key->is_unknown()) continue;
    // Four or more numbers give a press pair and a release pair, two or three give a press pair
    // only, and fewer are ignored. For example 100, 80, 400, 0 gives the press pair 100, 80 and no
    // release, because the last number is zero.
    if (numbers.size() >= 4) {
      press.insert_or_assign(*key, soundpack::MillisecondPair{numbers[0], numbers[1]});
      if (numbers[3] != 0) {
        release.insert_or_assign(*key, soundpack::MillisecondPair{numbers[2], numbers[3]});
      }
    } else if (numbers.size() >= 2) {
      press.insert_or_assign(*key, soundpack::MillisecondPair{numbers[0], numbers[1]});
    }
  }
  // Zero-length presses are dropped after the loop, not inside it, so when two names mean the same
  // key, a later zero entry still replaces the earlier one and removes the key's press.
  std::erase_if(press, [](const auto& entry) { return entry.second.second == 0; });
  if (press.empty()) return Error("preview has no keys");

  std::vector<std::uint8_t> bytes(sound_bytes.begin(), sound_bytes.end());
  // The decoder has its own copy by now, so this one is freed before decoding needs more memory.
  sound_bytes.clear();
  sound_bytes.shrink_to_fit();
  VORPELL_TRY_ASSIGN(
      soundpack::OpenedAudio opened,
      soundpack::open_audio_decoder(soundpack::memory_source(std::move(bytes)), "flac"));
  VORPELL_TRY_ASSIGN(
      soundpack::DecodedAudio decoded,
      soundpack::decode_all_frames(std::move(opened), soundpack::DECODED_AUDIO_LIMIT));
  // The slices are in milliseconds, and turning them into frames needs the rate of the decoded
  // audio. Both maps must be converted before `decoded` is moved into the sound bank.
  soundpack::FrameSliceMap press_frames =
      soundpack::legacy_slices_to_frames(std::move(press), decoded.sample_rate);
  soundpack::FrameSliceMap release_frames =
      soundpack::legacy_slices_to_frames(std::move(release), decoded.sample_rate);
  return soundpack::build_sound_bank(std::move(id), std::move(press_frames),
                                     std::move(release_frames), std::move(decoded),
                                     soundpack::default_output_format());
}

Status preview_catalog_pack(const std::string& id, const klep::AudioPlayer& player,
                            fetch::PreviewCache& cache, const fetch::OfficialSources& sources) {
  if (!is_valid_pack_id(id)) return Error("invalid pack id");
  VORPELL_TRY_ASSIGN(fetch::PreviewCache::SharedPack pack, cache.find(id));
  // An empty pointer means the id is not cached yet; a lookup error has already returned above.
  if (!pack) {
    const std::string base = fmt::format("{}/{}", preview_base_url(sources), id);
    VORPELL_TRY_ASSIGN(const std::string config, fetch_preview_file(id, base + "/config.json"));
    VORPELL_TRY_ASSIGN(std::string sound, fetch_preview_file(id, base + "/sound.flac"));

    // Only a starting value, since a Result must hold something before the try block assigns the
    // real outcome.
    Result<soundpack::SoundPack> built = Error("preview decoding task failed");
    try {
      built = build_catalog_preview(config, std::move(sound), id);
    } catch (const std::exception& failure) {
      // Exceptions thrown while decoding or building become an ordinary error here and do not
      // leave the command.
      return Error(fmt::format("preview decoding task failed: {}", failure.what()));
    }
    if (!built.ok()) return std::move(built).error();
    pack = std::make_shared<const soundpack::SoundPack>(std::move(built).value());
    VORPELL_TRY(cache.insert(id, pack));
  }
  start_pack_preview(player, std::move(pack));
  return {};
}

}  // namespace vorpell::commands
