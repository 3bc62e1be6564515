/*
 * Turns error codes into the program's one error text; the three Error builders all end in
 * os_error_text, and the category of the error_code decides whose message is used.
 */
#include "support/os_error.hpp"

#include <fmt/format.h>

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vorpell {

std::string os_error_text(std::string_view message, long long code) {
  return fmt::format("{} (os error {})", message, code);
}

Error os_error(const std::error_code& code) {
  return Error(os_error_text(code.message(), code.value()));
}

Error os_error(int errno_value) {
  return os_error(std::error_code(errno_value, std::generic_category()));
}

Error last_os_error() {
#ifdef _WIN32
  return os_error(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
#else
  // errno is read first, before any formatting can change it.
  return os_error(errno);
#endif
}

}  // namespace vorpell
