#include "support/os_error.hpp"

#include <fmt/format.h>

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vorpell::app {

Error os_error(const std::error_code& code) {
  return Error(fmt::format("{} (os error {})", code.message(), code.value()));
}

Error last_os_error() {
#ifdef _WIN32
  return os_error(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
#else
  return os_error(std::error_code(errno, std::generic_category()));
#endif
}

}  // namespace vorpell::app
