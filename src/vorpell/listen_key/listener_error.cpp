/*
 * Turns a listener's error into short text and prints it as a single line on standard error.
 */
#include "vorpell/listen_key/listener_error.hpp"

#include <fmt/core.h>

#include <cstdio>

namespace vorpell::listen_key {

std::string fmt_listener_error_debug(ListenerError error) {
  switch (error.kind) {
    case ListenerErrorKind::EventTap:
      return "EventTap";
    case ListenerErrorKind::LoopSource:
      return "LoopSource";
    case ListenerErrorKind::InputMonitoringDenied:
      return "InputMonitoringDenied";
    case ListenerErrorKind::MissingDisplay:
      return "MissingDisplay";
    case ListenerErrorKind::XInputExtension:
      return "XInputExtension";
    case ListenerErrorKind::KeyHook:
      // Leaves the switch for the shared return below, so a kind outside the enumerators also
      // yields text, shown as KeyHook with its code.
      break;
  }
  return fmt::format("KeyHook({})", error.code);
}

void report_listener_stopped(ListenerError error) {
  fmt::print(stderr, "vorpell listener stopped: {}\n", fmt_listener_error_debug(error));
  std::fflush(stderr);
}

}  // namespace vorpell::listen_key
