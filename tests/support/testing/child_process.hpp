// Other programs run by tests: fixture tools through the shell, and programs that run beside the
// test (a server, a recorder) until the test stops them. POSIX only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorpell::testing {

// The path as one word of a shell command: in single quotes, any of its own escaped.
std::string quoted(const std::filesystem::path& path);

// Runs `command` through /bin/sh and waits for it; returns its exit status, or -1 when it did
// not end by itself.
int run(const std::string& command);

// The same with the command's standard output and standard error thrown away.
int run_quietly(const std::string& command);

// What `command`, run through /bin/sh, writes to its standard output.
std::string output_of(const std::string& command);

// For work that a test runs in a child process of its own (a death test's, say) because it could
// take disk or memory without end: limits this process to files of at most `file_bytes` (a
// larger write ends it with SIGXFSZ), `memory_bytes` of memory and `seconds` of time (SIGALRM).
// The memory cap is the one run_bounded() sets: RLIMIT_AS, or in a sanitizer build, whose shadow
// alone is larger than any such limit, the live heap (the process exits at once when over it).
void limit_this_process(std::uint64_t file_bytes, std::uint64_t memory_bytes, unsigned seconds);

// A program started without a shell (found on PATH) that runs until the test stops it: stop()
// or the destructor sends it `stop_signal` and waits for it to end.
class ChildProcess {
 public:
  enum class Output {
    kInherited,  // standard output and error are the test's own
    kDiscarded,  // both go to /dev/null
    kPiped,      // standard output is read with read_line(); standard error is the test's own
  };

  explicit ChildProcess(std::vector<std::string> argv, Output output = Output::kInherited,
                        int stop_signal = SIGTERM);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }

  // The next line of its standard output without the line end; nothing once it closed it.
  std::optional<std::string> read_line();

  void stop();

 private:
  pid_t pid_ = -1;
  int stop_signal_;
  std::FILE* output_ = nullptr;
};

// How a function given to run_bounded() ended.
struct BoundedRun {
  enum class End {
    kReturned,    // the function returned; `answer` is what it returned
    kExited,      // the child ended by itself without returning (exit code in `code`)
    kSignalled,   // killed by signal `code`: a crash, or an abort (an allocation over the cap)
    kOverMemory,  // a sanitizer build saw the live heap go over the cap
    kTimedOut,    // still running at the deadline; killed
  };
  End end = End::kReturned;
  int code = 0;
  std::string answer;
};

// "returned: ...", "killed by signal 6", ...: for test failure messages.
std::string describe(const BoundedRun& run);

// Runs `body` in a forked child, capped at `memory_limit` bytes and `timeout`, and brings back
// the text it returns. The cap is RLIMIT_AS (the whole address space: an allocation past it
// fails in the child). Sanitizers reserve terabytes of address space for themselves, so a
// sanitizer build caps the live heap instead: every allocation checks it, and the child ends at
// once (End::kOverMemory) when it is over. An exception out of `body` aborts the child, as it
// would the program. The child leaves with _exit, running none of the test's handlers. Call it
// while the test has no other threads.
BoundedRun run_bounded(const std::function<std::string()>& body, std::uint64_t memory_limit,
                       std::chrono::milliseconds timeout);

}  // namespace vorpell::testing
