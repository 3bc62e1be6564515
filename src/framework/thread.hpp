// Threads beyond the main one: one with a stack of a chosen size, run to its end while the
// caller waits, for work that needs more stack than the main thread can promise; and the
// program's worker threads, started and let go.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "support/error.hpp"

namespace vorpell::framework {

// Runs `body` on a new thread named `name` (cut to the system's limit) with a stack of at least
// `stack_bytes`, and returns once it has finished. Fails with the system's error text when the
// thread cannot be started; `body` has not run then. What `body` throws is thrown again here.
Status run_on_thread(std::size_t stack_bytes, const std::string& name, std::function<void()> body);

// Writes "failed to spawn thread: {the system's error}" on standard error and aborts.
[[noreturn]] void thread_spawn_failed(const std::system_error& error);

// Starts `body` on a new thread with default settings (no name, the platform's default stack)
// and lets it go: nothing joins or waits for it. Every thread the program starts this way is one
// it needs, so one that cannot be started is a fault it does not survive: the process reports it
// and ends at once, abnormally (thread_spawn_failed).
template <class Body>
void spawn_detached(Body&& body) {
  try {
    std::thread(std::forward<Body>(body)).detach();
  } catch (const std::system_error& error) {
    thread_spawn_failed(error);
  }
}

}  // namespace vorpell::framework
