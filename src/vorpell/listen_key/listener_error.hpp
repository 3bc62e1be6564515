// Why the keyboard listener stopped. Several variants belong to other desktops and are never
// produced by the Windows hook; they are kept so that every listener reports in the same terms.
#pragma once

#include <cstdint>
#include <string>

namespace vorpell::listen_key {

enum class ListenerErrorKind : std::uint8_t {
  EventTap,
  LoopSource,
  InputMonitoringDenied,
  MissingDisplay,
  XInputExtension,
  KeyHook,  // carries the system error code
};

struct ListenerError {
  ListenerErrorKind kind = ListenerErrorKind::KeyHook;
  std::uint32_t code = 0;  // meaningful for KeyHook only

  static constexpr ListenerError key_hook(std::uint32_t code) {
    return ListenerError{ListenerErrorKind::KeyHook, code};
  }
};

// "KeyHook(5)" for a hook error, the variant's name for the others.
[[nodiscard]] std::string fmt_listener_error_debug(ListenerError error);

// Writes the one standard-error line of a listener that ended with an error.
void report_listener_stopped(ListenerError error);

}  // namespace vorpell::listen_key
