// The text of an operating-system error, the way every file operation of the program reports it:
// "No such file or directory (os error 2)", the system's own message and its code.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "support/error.hpp"

namespace vorpell {

// "{message} (os error {code})": the one shape of these texts, also for a message of our own
// ("cannot find the temporary folder (os error 3)").
[[nodiscard]] std::string os_error_text(std::string_view message, long long code);

// The system's message for the code and the code.
[[nodiscard]] Error os_error(const std::error_code& code);
// The same for an errno value.
[[nodiscard]] Error os_error(int errno_value);
// The same for the calling thread's last error: GetLastError() on Windows, errno elsewhere.
[[nodiscard]] Error last_os_error();

}  // namespace vorpell
