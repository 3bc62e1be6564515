// Loads a pack folder the way the program does, several times, and prints the median time and
// the number of sounds. On failure: the outermost message, then the whole cause chain.
//
//   bench_load_pack [--rate HZ --channels N] [--threads N] [--decode-only | --whole-file]
//                   <pack folder> [runs, default 5]
//
// By default the sounds are made for the default output device, on the program's number of
// threads. --rate and --channels fix the output format instead, so that the load does the same
// work on every machine and can be set beside another tool's conversion to that format; --threads
// limits the threads that make the sounds.
//
// The two modes set the load beside a tool that converts whole files, doing the work that tool
// does and no other:
//   --decode-only  decodes the pack's audio file into memory and stops: no slices, no sounds
//   --whole-file   keeps the pack's keys but lays their slices end to end over the whole audio
//                  file, so that every frame is cut, faded and resampled once
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/file_io.hpp"
#include "vorpell/soundpack/decoder.hpp"
#include "vorpell/soundpack/pack_config.hpp"
#include "vorpell/soundpack/pack_loader.hpp"
#include "vorpell/soundpack/sound_bank.hpp"

namespace {

using vorpell::Result;
using vorpell::soundpack::OutputFormat;

enum class Mode { kLoad, kDecodeOnly, kWholeFile };

struct Options {
  std::string folder;
  int runs = 5;
  Mode mode = Mode::kLoad;
  std::optional<std::uint32_t> rate;
  std::optional<std::uint16_t> channels;
  std::optional<std::size_t> threads;
};

template <typename Number>
std::optional<Number> positive(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

// Nothing when the arguments are not understood.
std::optional<Options> parse(int argc, char** argv) {
  Options options;
  std::vector<std::string_view> plain;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with("--")) {
      plain.push_back(arg);
      continue;
    }
    if (arg == "--decode-only" || arg == "--whole-file") {
      if (options.mode != Mode::kLoad) return std::nullopt;
      options.mode = arg == "--decode-only" ? Mode::kDecodeOnly : Mode::kWholeFile;
      continue;
    }
    if (i + 1 == argc) return std::nullopt;
    const std::string_view value = argv[++i];
    if (arg == "--rate") {
      options.rate = positive<std::uint32_t>(value);
      if (!options.rate) return std::nullopt;
    } else if (arg == "--channels") {
      options.channels = positive<std::uint16_t>(value);
      if (!options.channels) return std::nullopt;
    } else if (arg == "--threads") {
      options.threads = positive<std::size_t>(value);
      if (!options.threads) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (plain.empty() || plain.size() > 2 || options.rate.has_value() != options.channels.has_value())
    return std::nullopt;
  options.folder = plain[0];
  if (plain.size() == 2) {
    const auto runs = positive<int>(plain[1]);
    if (!runs) return std::nullopt;
    options.runs = *runs;
  }
  return options;
}

std::optional<OutputFormat> output_format(const Options& options) {
  return options.rate ? std::optional(OutputFormat{*options.rate, *options.channels})
                      : vorpell::soundpack::default_output_format();
}

std::size_t threads(const Options& options) {
  return options.threads.value_or(vorpell::soundpack::bank_threads());
}

// The pack's configuration and the path of its audio file.
struct PackFiles {
  vorpell::soundpack::PackConfig config;
  std::filesystem::path audio;
};

Result<PackFiles> pack_files(const std::filesystem::path& folder) {
  VORPELL_TRY_ASSIGN(const std::string bytes,
                     vorpell::read_whole_file(folder / "config.json", 4 * 1024 * 1024,
                                              "config.json is too large"));
  VORPELL_TRY_ASSIGN(auto config, vorpell::soundpack::read_pack_config(bytes));
  std::string file = "sound.ogg";
  if (const auto* v2 = std::get_if<vorpell::soundpack::SoundFileConfigV2>(&config)) {
    file = vorpell::soundpack::audio_file_name(v2->audio.file).value_or(v2->audio.file);
  }
  return PackFiles{std::move(config), folder / file};
}

Result<vorpell::soundpack::DecodedAudio> decode(const std::filesystem::path& audio) {
  VORPELL_TRY_ASSIGN(auto opened, vorpell::soundpack::open_audio_file(audio));
  return vorpell::soundpack::decode_all_frames(std::move(opened),
                                               vorpell::soundpack::DECODED_AUDIO_LIMIT);
}

// Every key's press and release slice, in turn, one after the other from the first frame to the
// last: as many sounds as the pack has, covering the file with no gap and no overlap.
Result<vorpell::soundpack::SoundPack> load_whole_file(const Options& options) {
  using vorpell::soundpack::FrameSlice;
  using vorpell::soundpack::FrameSliceMap;
  VORPELL_TRY_ASSIGN(auto files, pack_files(options.folder));
  std::vector<vorpell::listen_key::Key> press_keys, release_keys;
  std::visit(
      [&](const auto& config) {
        for (const auto& entry : config.defines) press_keys.push_back(entry.first);
        for (const auto& entry : config.releases) release_keys.push_back(entry.first);
      },
      files.config);
  VORPELL_TRY_ASSIGN(auto decoded, decode(files.audio));
  const std::uint64_t frames =
      decoded.channels == 0 ? 0 : decoded.samples.size() / decoded.channels;
  const std::uint64_t slices = press_keys.size() + release_keys.size();
  if (slices == 0 || frames < slices) return vorpell::Error("too few frames or keys to tile");
  FrameSliceMap press, release;
  std::uint64_t next = 0;
  const auto tile = [&](FrameSliceMap& map, const std::vector<vorpell::listen_key::Key>& keys) {
    for (const auto key : keys) {
      const std::uint64_t index = press.size() + release.size();
      const std::uint64_t end = frames * (index + 1) / slices;
      map[key] = {FrameSlice{next, end - next}};
      next = end;
    }
  };
  tile(press, press_keys);
  tile(release, release_keys);
  return vorpell::soundpack::build_sound_bank(options.folder, std::move(press), std::move(release),
                                              std::move(decoded), output_format(options),
                                              threads(options));
}

// What one run made, for the closing line: sounds, or decoded frames.
Result<std::size_t> run(const Options& options) {
  switch (options.mode) {
    case Mode::kDecodeOnly: {
      VORPELL_TRY_ASSIGN(auto files, pack_files(options.folder));
      VORPELL_TRY_ASSIGN(const auto decoded, decode(files.audio));
      return decoded.channels == 0 ? 0 : decoded.samples.size() / decoded.channels;
    }
    case Mode::kWholeFile: {
      VORPELL_TRY_ASSIGN(const auto pack, load_whole_file(options));
      return pack.sounds.size();
    }
    case Mode::kLoad:
      break;
  }
  if (!options.rate && !options.threads) {
    VORPELL_TRY_ASSIGN(const auto pack, vorpell::soundpack::load_soundpack(options.folder));
    return pack.sounds.size();
  }
  VORPELL_TRY_ASSIGN(const auto pack,
                     vorpell::soundpack::load_soundpack_for_format(
                         options.folder, output_format(options), threads(options)));
  return pack.sounds.size();
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s [--rate HZ --channels N] [--threads N] [--decode-only | --whole-file] "
                 "<pack folder> [runs]\n",
                 argv[0]);
    return 2;
  }
  std::vector<double> millis;
  std::size_t made = 0;
  for (int i = 0; i < options->runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = run(*options);
    const auto stop = std::chrono::steady_clock::now();
    if (!result.ok()) {
      fmt::print("{}\n{}\n", result.error().outer(), result.error().chain());
      return 1;
    }
    made = *result;
    millis.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  std::sort(millis.begin(), millis.end());
  const std::size_t mid = millis.size() / 2;
  const double median =
      millis.size() % 2 == 1 ? millis[mid] : (millis[mid - 1] + millis[mid]) / 2.0;
  fmt::print("median {} time {:.1f} ms over {} runs, {} {}\n",
             options->mode == Mode::kDecodeOnly ? "decode" : "load", median, options->runs, made,
             options->mode == Mode::kDecodeOnly ? "frames" : "sounds");
  return 0;
}
