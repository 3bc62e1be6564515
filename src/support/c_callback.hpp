// Callbacks that a C library calls (libcurl, libsndfile, SDL, GLib and GTK). An exception must
// never unwind through such a library: its frames have no cleanups, so the library would be left
// half way through whatever it was doing (a lock taken, a transfer begun), or the process ends.
// Each callback therefore catches what its body throws and turns it into its operation's error.
#pragma once

#include <exception>
#include <string_view>
#include <type_traits>

#include "support/error.hpp"

namespace vorpell {

// Runs `body` and returns what it returns. An exception from it stops here: `failed` gets it and
// returns the callback's answer instead (the library's "stop", an error kept for later).
// `failed` must not throw in turn; if it did, the process would end here.
template <class Body, class Failed>
auto guard_c_callback(Body&& body, Failed&& failed) noexcept -> std::invoke_result_t<Body&> {
  try {
    return body();
  } catch (...) {
    return failed(std::current_exception());
  }
}

// An exception caught by guard_c_callback as an error: "out of memory {while_doing}" for a failed
// allocation, the exception's own text otherwise. Never throws: when even that text cannot be
// made, the error is "out of memory".
[[nodiscard]] Error exception_error(const std::exception_ptr& thrown,
                                    std::string_view while_doing) noexcept;

// For a callback whose failure has nowhere else to go: one line on standard error,
// "{what} failed: {error}" ("out of memory" for a failed allocation).
void report_callback_failure(std::string_view what, const std::exception_ptr& thrown) noexcept;

}  // namespace vorpell
