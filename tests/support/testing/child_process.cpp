/*
 * Runs commands and functions outside the test's own process, so that a hang, a crash or runaway
 * memory use ends a child and not the test program. Shell commands go through system or popen,
 * ChildProcess keeps a spawned program until stop has signalled and reaped it, and run_bounded
 * forks to call a function under a memory cap and a deadline. The function's answer comes back
 * through a pipe, and the exit status then decides how the run is reported. The memory cap has two
 * forms, because sanitizer builds need one of their own.
 */
#include "testing/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORPELL_TESTING_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define VORPELL_TESTING_SANITIZED_HEAP 1
#endif
#endif
#ifdef VORPELL_TESTING_SANITIZED_HEAP
// From the sanitizer runtime's allocator interface, whose header not every compiler ships.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                  std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_current_allocated_bytes();
}
#endif

extern char** environ;

namespace vorpell::testing {

namespace {

// The exit code of a child that went over its heap cap in a sanitizer build.
constexpr int kOverMemoryExit = 86;

#ifdef VORPELL_TESTING_SANITIZED_HEAP
std::uint64_t heap_limit = 0;

// Runs after every allocation of the child: one that brought the live heap over the cap ends it
// before the memory is used.
void check_heap(const volatile void*, std::size_t) {
  if (__sanitizer_get_current_allocated_bytes() > heap_limit) ::_exit(kOverMemoryExit);
}
// The hooks are installed as a pair. Nothing is to be done on a free, since check_heap asks the
// runtime for the live total and keeps no count of its own.
void on_free(const volatile void*) {}
#endif

// Sanitizers reserve far more address space than the program uses, so RLIMIT_AS would stop them at
// once; there the live heap is measured instead. The two forms also end differently. Over the cap,
// a sanitizer build exits with kOverMemoryExit, while elsewhere the allocation fails, and an
// uncaught std::bad_alloc in run_bounded is reported as a signal.
void limit_memory(std::uint64_t bytes) {
#ifdef VORPELL_TESTING_SANITIZED_HEAP
  // Must be set before the hooks go in: with the limit still at 0, the next allocation would end
  // the process.
  heap_limit = bytes;
  __sanitizer_install_malloc_and_free_hooks(check_heap, on_free);
#else
  const rlimit limit{bytes, bytes};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
#endif
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Folds a command that could not be started and one ended by a signal into -1, which no normal
// exit code can be, as those run from 0 to 255.
int exit_status(int status) {
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Nothing is special to the shell inside single quotes except the quote itself. Each one closes
// the word, adds an escaped quote and opens it again, so it's becomes 'it'\''s'.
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
  // The braces make the redirection cover the whole command, not just the last part of "a; b". The
  // line break ends the command even if it finishes with a shell comment, which would swallow a
  // semicolon.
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
  // These point into the strings of argv, which must outlive the spawn call. The list ends with a
  // null pointer, as exec requires.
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
  // After a failed spawn the pid has no defined value, so it is set to -1, which tells stop that
  // there is no child to signal.
  if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its copy of the writing end, or read_line would not see the end of
  // the output after the child is gone.
  if (pipe_ends[1] != -1) {
    ::close(pipe_ends[1]);
    output_ = ::fdopen(pipe_ends[0], "r");
  }
}

ChildProcess::~ChildProcess() {
  stop();
}

// Blocks until a line break or the end of the output. An empty line gives an empty string, and
// nullopt means that nothing is left or that the output is not piped. A last line without a line
// break is still returned.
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

// Lowers the file-size limit for good, since the hard limit drops together with the soft one, so
// this belongs in a process that is meant to end. Zero seconds sets no alarm.
void limit_this_process(std::uint64_t file_bytes, std::uint64_t memory_bytes, unsigned seconds) {
  const rlimit files{file_bytes, file_bytes};
  ::setrlimit(RLIMIT_FSIZE, &files);
  limit_memory(memory_bytes);
  ::alarm(seconds);
}

// Waits without a deadline, so the stop signal must be one that ends the child. Clearing pid_ and
// output_ makes a second call do nothing, which lets the destructor follow an explicit stop and
// keeps a reused pid from being signalled.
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

std::string describe(const BoundedRun& run) {
  switch (run.end) {
    case BoundedRun::End::kReturned:
      return "returned: " + run.answer;
    case BoundedRun::End::kExited:
      return "exited with " + std::to_string(run.code) + " without returning";
    case BoundedRun::End::kSignalled:
      return "killed by signal " + std::to_string(run.code);
    case BoundedRun::End::kOverMemory:
      return "went over its memory cap";
    case BoundedRun::End::kTimedOut:
      return "still running at the deadline";
  }
  return "?";
}

// The body runs in a forked copy, so whatever it changes in memory is lost and only its string
// comes back. One deadline covers both reading the answer and waiting for the exit.
BoundedRun run_bounded(const std::function<std::string()>& body, std::uint64_t memory_limit,
                       std::chrono::milliseconds timeout) {
  // The answer travels through a pipe, behind one byte that says the body returned.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {BoundedRun::End::kExited, -1, "no pipe"};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return {BoundedRun::End::kExited, -1, "no fork"};
  }
  if (pid == 0) {
    ::close(ends[0]);
    limit_memory(memory_limit);
    std::string answer;
    // An exception must not climb back into the test framework's copy in this child, which
    // would go on to run the remaining tests; uncaught, the program itself would abort.
    try {
      answer = body();
    } catch (...) {
      std::abort();
    }
    // The mark tells an empty answer, sent as "+", from a child that exited with 0 before the body
    // returned, which sends nothing.
    write_all(ends[1], "+" + answer);
    ::_exit(0);
  }
  ::close(ends[1]);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
  };
  std::string sent;
  bool timed_out = false;
  for (;;) {
    if (left().count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd wait{ends[0], POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left().count()));
    if (ready < 0 && errno == EINTR) continue;
    // The wait ran out with nothing to read; the check at the top of the loop decides whether the
    // deadline has passed.
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child closed its end: it has ended or is ending
    sent.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);

  int status = 0;
  // A closed pipe does not prove that the child has ended, so this asks without blocking and keeps
  // to the same deadline.
  while (!timed_out) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (left().count() <= 0) {
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // SIGKILL cannot be caught or ignored, so the blocking wait that follows it reaps the child.
  if (timed_out) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return {BoundedRun::End::kTimedOut, 0, {}};
  }
  if (WIFSIGNALED(status)) return {BoundedRun::End::kSignalled, WTERMSIG(status), {}};
  const int code = WEXITSTATUS(status);
  if (code == kOverMemoryExit) return {BoundedRun::End::kOverMemory, code, {}};
  // Both signs are needed: exit code 0 alone could come from a body that called exit itself.
  if (code == 0 && !sent.empty() && sent.front() == '+') {
    return {BoundedRun::End::kReturned, 0, sent.substr(1)};
  }
  return {BoundedRun::End::kExited, code, {}};
}

}  // namespace vorpell::testing
