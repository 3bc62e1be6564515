/*
 * Runs the peers that the benchmarks measure against, either inside this process through libsoxr
 * or as separate programs. The command builders only assemble argument lists, which run_process()
 * starts and turns into times, page faults and peak memory. sox_convert() goes through
 * run_process() too, passing samples to sox and back in raw float files. Failures come back as an
 * error Result, so the caller decides whether to stop.
 */
#include "peers.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <soxr.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "bench_pack.hpp"

extern char** environ;

namespace vorpell::bench {

Result<std::vector<float>> soxr_convert(std::span<const float> in, std::uint32_t out_rate,
                                        unsigned long recipe, double flat_to) {
  const std::size_t frames = in.size() / 2;
  const std::size_t expected = frames * out_rate / kPackRate;
  // The spare 1024 frames leave room for output beyond the computed length; ten seconds at 44.1
  // kHz, 441000 frames, are expected to give 480000 at 48 kHz.
  std::vector<float> out(2 * (expected + 1024));
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality =
      soxr_quality_spec(recipe, flat_to > 0 ? SOXR_ROLLOFF_NONE : SOXR_ROLLOFF_SMALL);
  if (flat_to > 0) quality.passband_end = flat_to;
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  std::size_t done = 0;
  const soxr_error_t error =
      soxr_oneshot(kPackRate, out_rate, 2, in.data(), frames, nullptr, out.data(), out.size() / 2,
                   &done, &io, &quality, &runtime);
  if (error != nullptr) return Error(error);
  // One frame short is accepted as rounding, since `expected` comes from an integer division.
  if (done + 1 < expected) return Error(fmt::format("soxr gave {} of {} frames", done, expected));
  out.resize(2 * done);
  return out;
}

std::vector<std::string> sox_rate_like_ours(std::uint32_t out_rate) {
  return {
      "rate", "-h", "-f", "-B", fmt::format("{:.2f}", kOurBand * 100), std::to_string(out_rate)};
}

Result<std::vector<float>> sox_convert(std::span<const float> in,
                                       const std::vector<std::string>& effect,
                                       const std::filesystem::path& scratch) {
  // The names are fixed, so two conversions must not share a scratch folder at the same time.
  const auto in_path = scratch / "sox-in.f32";
  const auto out_path = scratch / "sox-out.f32";
  // The temporary stream closes at the end of this statement, so the samples are all written out
  // before sox starts.
  std::ofstream(in_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(in.data()),
             static_cast<std::streamsize>(in.size() * sizeof(float)));
  const std::string rate = std::to_string(kPackRate);
  // Raw floats carry no header, so sox has to be told the rate and channel count, ahead of the
  // file they describe.
  std::vector<std::string> argv = {"sox", "-t", "f32", "-r", rate, "-c", "2", in_path.string()};
  argv.insert(argv.end(), {"-t", "f32", out_path.string()});
  argv.insert(argv.end(), effect.begin(), effect.end());
  VORPELL_TRY(run_process(argv));
  std::ifstream file(out_path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                std::istreambuf_iterator<char>()};
  std::vector<float> out(bytes.size() / sizeof(float));
  // Copied rather than cast, because a char buffer may not be read as floats in place; an
  // incomplete float at the end is dropped.
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  std::filesystem::remove(in_path);
  std::filesystem::remove(out_path);
  return out;
}

Result<ProcessCost> run_process(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers lead into the strings of `argv`, which must stay unchanged until the spawn and
  // hold at least the program's name.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is discarded; the program's error messages still reach the terminal.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number instead of setting errno, unlike wait4 below.
  if (spawned != 0)
    return Error(fmt::format("cannot start {}: {}", argv[0], std::strerror(spawned)));
  int status = 0;
  rusage usage{};
  // wait4 reaps this child and reports its usage alone, where RUSAGE_CHILDREN would add up all the
  // children waited for so far.
  if (::wait4(pid, &status, 0, &usage) != pid) {
    return Error(fmt::format("waiting for {}: {}", argv[0], std::strerror(errno)));
  }
  const double wall =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // A program killed by a signal fails here too. The status is printed raw, so exit code 1 shows
  // as 0x100.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Error(fmt::format("{} failed (wait status {:#x})", fmt::join(argv, " "), status));
  }
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ProcessCost{wall, ms(usage.ru_utime) + ms(usage.ru_stime), usage.ru_minflt,
                     usage.ru_maxrss};
}

std::filesystem::path sibling_program(std::string_view name) {
  // Resolved through the running executable, so the result does not depend on the working
  // directory.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

std::vector<std::string> load_pack_command(const std::string& folder,
                                           const std::vector<std::string>& flags) {
  std::vector<std::string> argv = {sibling_program("bench_load_pack").string()};
  argv.insert(argv.end(), flags.begin(), flags.end());
  // The closing "1" replaces the default of five runs, so that the process cost covers a single
  // load.
  argv.insert(argv.end(), {folder, "1"});
  return argv;
}

std::vector<std::string> sox_decode_command(const std::string& folder) {
  return {"sox", folder + "/sound.ogg", "-n"};
}

std::vector<std::string> sox_convert_command(const std::string& folder, std::uint32_t out_rate) {
  std::vector<std::string> argv = {"sox", folder + "/sound.ogg", "-t", "f32", "/dev/null"};
  const auto effect = sox_rate_like_ours(out_rate);
  argv.insert(argv.end(), effect.begin(), effect.end());
  return argv;
}

}  // namespace vorpell::bench
