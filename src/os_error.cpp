/*
 * Formats system error codes like "No such file or directory (os error 2)"; last_os_error must run
 * before another call changes errno.
 */
#include "os_error.hpp"

#include <fmt/format.h>

#include <cerrno>

namespace vorpell::app {

Error os_error(const std::error_code& code) {
  return Error(fmt::format("{} (os error {})", code.message(), code.value()));
}

Error last_os_error() {
  return os_error(std::error_code(errno, std::generic_category()));
}

}  // namespace vorpell::app
