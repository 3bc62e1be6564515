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

#include "bench_pack.hpp"

extern char** environ;

namespace vorpell::bench {

Result<std::vector<float>> soxr_convert(std::span<const float> in, std::uint32_t out_rate,
                                        unsigned long recipe, double flat_to) {
  const std::size_t frames = in.size() / 2;
  const std::size_t expected = frames * out_rate / kPackRate;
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
  if (done + 1 < expected) return Error(fmt::format("soxr gave {} of {} frames", done, expected));
  out.resize(2 * done);
  return out;
}

Result<ProcessCost> run_process(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return Error(fmt::format("cannot start {}: {}", argv[0], std::strerror(spawned)));
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) {
    return Error(fmt::format("waiting for {}: {}", argv[0], std::strerror(errno)));
  }
  const double wall =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Error(fmt::format("{} failed (wait status {:#x})", fmt::join(argv, " "), status));
  }
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ProcessCost{wall, ms(usage.ru_utime) + ms(usage.ru_stime), usage.ru_minflt};
}

std::filesystem::path sibling_program(std::string_view name) {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

}  // namespace vorpell::bench
