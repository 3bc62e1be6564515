#include "vorpell/soundpack/pack_loader.hpp"

#include <fmt/format.h>

#include <exception>
#include <filesystem>
#include <new>
#include <variant>

#include "support/file_io.hpp"
#include "vorpell/soundpack/decoder.hpp"
#include "vorpell/soundpack/pack_config.hpp"
#include "vorpell/soundpack/sound_bank.hpp"

namespace vorpell::soundpack {
namespace {

Result<DecodedAudio> decode_file(const std::filesystem::path& path) {
  VORPELL_TRY_ASSIGN(OpenedAudio opened, open_audio_file(path));
  return decode_all_frames(std::move(opened), DECODED_AUDIO_LIMIT);
}

// "config.json" holds the slice maps: a few hundred keys take a few kilobytes, so anything near
// the cap is not a pack. Without one, a file of gigabytes would be read whole before the JSON
// reader could refuse it.
constexpr std::uint64_t kConfigFileLimit = 4 * 1024 * 1024;

Result<std::string> read_config_file(const std::filesystem::path& path) {
  return read_whole_file(path, kConfigFileLimit,
                         fmt::format("config.json is larger than {} bytes ({} MiB)",
                                     kConfigFileLimit, kConfigFileLimit / (1024 * 1024)));
}

// Declared header values must describe the file that was actually decoded.
Status check_header(const SoundAudioConfig& audio, const DecodedAudio& decoded) {
  if (decoded.channels == 0) return Error("audio has an invalid format");
  const std::uint64_t frames = decoded.samples.size() / decoded.channels;
  if (audio.sample_rate && *audio.sample_rate != decoded.sample_rate) {
    return Error("audio sample rate mismatch");
  }
  if (audio.channels && *audio.channels != decoded.channels) {
    return Error("audio channel count mismatch");
  }
  if (audio.frame_count && *audio.frame_count != frames) {
    return Error("audio frame count mismatch");
  }
  return {};
}

using FormatQuery = std::function<std::optional<OutputFormat>()>;

Result<SoundPack> load(std::string_view path, const FormatQuery& output_format,
                       std::size_t threads) {
  const std::filesystem::path folder(path);
  VORPELL_TRY_ASSIGN(const std::string bytes, read_config_file(folder / "config.json"));
  VORPELL_TRY_ASSIGN(PackConfig config, read_pack_config(bytes));
  std::string pack_path(path);

  if (auto* v1 = std::get_if<SoundFileConfig>(&config)) {
    VORPELL_TRY_ASSIGN(DecodedAudio decoded, decode_file(folder / "sound.ogg"));
    FrameSliceMap press = legacy_slices_to_frames(std::move(v1->defines), decoded.sample_rate);
    FrameSliceMap release = legacy_slices_to_frames(std::move(v1->releases), decoded.sample_rate);
    return build_sound_bank(std::move(pack_path), std::move(press), std::move(release),
                            std::move(decoded), output_format(), threads);
  }
  auto& v2 = std::get<SoundFileConfigV2>(config);
  // The reader has already refused every "file" that is not exactly one plain name.
  const std::string file = audio_file_name(v2.audio.file).value_or(v2.audio.file);
  VORPELL_TRY_ASSIGN(DecodedAudio decoded, decode_file(folder / file));
  VORPELL_TRY(check_header(v2.audio, decoded));
  return build_sound_bank(std::move(pack_path), std::move(v2.defines), std::move(v2.releases),
                          std::move(decoded), output_format(), threads);
}

// Every step of a load allocates (the JSON, the decoded file, the slice plan, the sounds) and any
// of them may be refused when memory or address space runs short. That is this load's failure,
// told like any other, wherever the load runs: at start, on a selection, in a download's test
// load. The decoder and the bank report the larger requests themselves; this catches the rest.
Result<SoundPack> load_or_error(std::string_view path, const FormatQuery& output_format,
                                std::size_t threads) {
  try {
    return load(path, output_format, threads);
  } catch (const std::bad_alloc&) {
    return Error("out of memory loading soundpack");
  } catch (const std::exception& failure) {
    return Error(fmt::format("soundpack loading failed: {}", failure.what()));
  }
}

}  // namespace

Result<SoundPack> load_soundpack(std::string_view path) {
  return load_or_error(path, default_output_format, bank_threads());
}

Result<SoundPack> load_soundpack_for_format(std::string_view path,
                                            std::optional<OutputFormat> format,
                                            std::size_t threads) {
  return load_or_error(
      path, [format] { return format; }, threads);
}

Result<std::shared_ptr<const SoundPack>> pack_load_blocking_task(std::string path) {
  VORPELL_TRY_ASSIGN(SoundPack pack, load_soundpack(path));
  return std::shared_ptr<const SoundPack>(std::make_shared<const SoundPack>(std::move(pack)));
}

}  // namespace vorpell::soundpack
