// A thread with a stack of a chosen size, run to its end while the caller waits: for work that
// needs more stack than the main thread can promise.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "support/error.hpp"

namespace vorpell::framework {

// Runs `body` on a new thread named `name` (cut to the system's limit) with a stack of at least
// `stack_bytes`, and returns once it has finished. Fails with the system's error text when the
// thread cannot be started; `body` has not run then.
Status run_on_thread(std::size_t stack_bytes, const std::string& name, std::function<void()> body);

}  // namespace vorpell::framework
