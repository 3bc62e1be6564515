#include "testing/child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace vorpell::testing {

namespace {

int exit_status(int status) {
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string quoted(const std::filesystem::path& path) {
  std::string word = "'";
  for (const char c : path.string()) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

int run(const std::string& command) {
  return exit_status(std::system(command.c_str()));
}

int run_quietly(const std::string& command) {
  return run("{ " + command + "\n} >/dev/null 2>&1");
}

std::string output_of(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

ChildProcess::ChildProcess(std::vector<std::string> argv, Output output, int stop_signal)
    : stop_signal_(stop_signal) {
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_ends[2] = {-1, -1};
  if (output == Output::kDiscarded) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  } else if (output == Output::kPiped && ::pipe2(pipe_ends, O_CLOEXEC) == 0) {
    // Both ends close on exec; the copy on the child's standard output stays open.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  }
  if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_ends[1] != -1) {
    ::close(pipe_ends[1]);
    output_ = ::fdopen(pipe_ends[0], "r");
  }
}

ChildProcess::~ChildProcess() {
  stop();
}

std::optional<std::string> ChildProcess::read_line() {
  if (output_ == nullptr) return std::nullopt;
  std::string line;
  for (int c = std::fgetc(output_); c != EOF; c = std::fgetc(output_)) {
    if (c == '\n') return line;
    line.push_back(static_cast<char>(c));
  }
  if (line.empty()) return std::nullopt;
  return line;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORPELL_SANITIZED_SHADOW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORPELL_SANITIZED_SHADOW 1
#endif
#endif

void limit_this_process(std::uint64_t file_bytes, std::uint64_t memory_bytes, unsigned seconds) {
  const rlimit files{file_bytes, file_bytes};
  ::setrlimit(RLIMIT_FSIZE, &files);
#ifndef VORPELL_SANITIZED_SHADOW
  const rlimit memory{memory_bytes, memory_bytes};
  ::setrlimit(RLIMIT_AS, &memory);
#else
  (void)memory_bytes;
#endif
  ::alarm(seconds);
}

void ChildProcess::stop() {
  if (pid_ > 0) {
    ::kill(pid_, stop_signal_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (output_ != nullptr) {
    std::fclose(output_);
    output_ = nullptr;
  }
}

}  // namespace vorpell::testing
