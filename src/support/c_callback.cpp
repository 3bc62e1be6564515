/*
 * Rethrows a caught exception to sort it by type into an Error, with fallbacks for a second throw
 * while the text is made; the reporter prints that Error's outer message.
 */
#include "support/c_callback.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <new>
#include <string>

namespace vorpell {

Error exception_error(const std::exception_ptr& thrown, std::string_view while_doing) noexcept {
  // Short enough for the string's own storage: made without allocating.
  const auto out_of_memory = [] { return Error("out of memory"); };
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    if (while_doing.empty()) return out_of_memory();
    // Formatting may allocate, so it can throw again while memory is short.
    try {
      return Error(fmt::format("out of memory {}", while_doing));
    } catch (...) {
      return out_of_memory();
    }
  } catch (const std::exception& error) {
    try {
      return Error(error.what());
    } catch (...) {
      return out_of_memory();
    }
  } catch (...) {
    return Error("unknown failure");
  }
}

void report_callback_failure(std::string_view what, const std::exception_ptr& thrown) noexcept {
  const Error error = exception_error(thrown, "");
  // A view need not end in a NUL, so its length is passed as the precision.
  std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(what.size()), what.data(),
               error.outer().c_str());
}

}  // namespace vorpell
