// Loads a pack folder the way the program does, several times, and prints the median time and
// the number of sounds. On failure: the outermost message, then the whole cause chain.
//
//   bench_load_pack [--rate HZ --channels N] [--threads N] <pack folder> [runs, default 5]
//
// By default the sounds are made for the default output device, on the program's number of
// threads. --rate and --channels fix the output format instead, so that the load does the same
// work on every machine and can be set beside another tool's conversion to that format; --threads
// limits the threads that make the sounds.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorpell/soundpack/pack_loader.hpp"

namespace {

using vorpell::soundpack::OutputFormat;

struct Options {
  std::string folder;
  int runs = 5;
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

vorpell::Result<vorpell::soundpack::SoundPack> load(const Options& options) {
  if (!options.rate && !options.threads) return vorpell::soundpack::load_soundpack(options.folder);
  const auto format = options.rate ? std::optional(OutputFormat{*options.rate, *options.channels})
                                   : vorpell::soundpack::default_output_format();
  return vorpell::soundpack::load_soundpack_for_format(
      options.folder, format, options.threads.value_or(vorpell::soundpack::bank_threads()));
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: %s [--rate HZ --channels N] [--threads N] <pack folder> [runs]\n",
                 argv[0]);
    return 2;
  }
  std::vector<double> millis;
  std::size_t sounds = 0;
  for (int i = 0; i < options->runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto pack = load(*options);
    const auto stop = std::chrono::steady_clock::now();
    if (!pack.ok()) {
      fmt::print("{}\n{}\n", pack.error().outer(), pack.error().chain());
      return 1;
    }
    sounds = pack->sounds.size();
    millis.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  std::sort(millis.begin(), millis.end());
  const std::size_t mid = millis.size() / 2;
  const double median =
      millis.size() % 2 == 1 ? millis[mid] : (millis[mid - 1] + millis[mid]) / 2.0;
  fmt::print("median load time {:.1f} ms over {} runs, {} sounds\n", median, options->runs, sounds);
  return 0;
}
