// The text of an operating-system error, the way every file operation of the shell reports it.
#pragma once

#include <string>
#include <system_error>

#include "support/error.hpp"

namespace vorpell::app {

// "No such file or directory (os error 2)": the system's own message and its code.
[[nodiscard]] Error os_error(const std::error_code& code);
// The same for the calling thread's last error: GetLastError() on Windows, errno elsewhere.
[[nodiscard]] Error last_os_error();

}  // namespace vorpell::app
