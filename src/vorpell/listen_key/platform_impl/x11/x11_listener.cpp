// The listener on an X11 desktop. There is no hook to install: XInput2 raw key events on the
// root window report every key of every keyboard, whichever window has the focus, and leave the
// key stroke itself alone. They arrive on this thread's own connection, so the callback and its
// state stay on this thread just as they do with the Windows hook.
#include <cstdint>
#include <utility>

#include "vorpell/listen_key/hook_callback.hpp"
#include "vorpell/listen_key/listener.hpp"
#include "vorpell/listen_key/listener_error.hpp"
#include "vorpell/listen_key/platform_impl/x11/x_key_table.hpp"

// Last: Xlib defines KeyPress, KeyRelease and Status as macros, which would rename ours.
#include <X11/Xlib.h>
#include <X11/extensions/XI2.h>
#include <X11/extensions/XInput2.h>

namespace vorpell::listen_key {
namespace {

// Asks for XInput 2.2: from 2.1 on, raw events keep arriving while another client holds a
// keyboard grab (a menu, a password prompt), which 2.0 would hide from us.
bool has_xinput2(Display* display, int* opcode) {
  int first_event = 0;
  int first_error = 0;
  if (!XQueryExtension(display, "XInputExtension", opcode, &first_event, &first_error)) {
    return false;
  }
  int major = 2;
  int minor = 2;
  return XIQueryVersion(display, &major, &minor) == Success && major >= 2;
}

void select_raw_key_events(Display* display) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask;
  // Master devices only: each physical key stroke is reported once, not once more for the
  // slave keyboard it came from.
  mask.deviceid = XIAllMasterDevices;
  mask.mask_len = sizeof(bits);
  mask.mask = bits;
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  XFlush(display);
}

void stop(ListenerError error) {
  set_hook_callback(nullptr);
  report_listener_stopped(error);
}

}  // namespace

void run_keyboard_listener(klep::AudioPlayer audio_player) {
  set_hook_callback(make_hook_callback(std::move(audio_player)));

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return stop(ListenerError{ListenerErrorKind::MissingDisplay});
  int opcode = 0;
  if (!has_xinput2(display, &opcode)) {
    XCloseDisplay(display);
    return stop(ListenerError{ListenerErrorKind::XInputExtension});
  }
  select_raw_key_events(display);

  // Nothing ends this loop: the thread lives as long as the process, like the Windows one.
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != opcode) continue;
    if (!XGetEventData(display, cookie)) continue;
    if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
      // Some servers also report auto-repeat as raw presses; the held-key filter drops them.
      const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
      const Key key = key_from_x_keycode(static_cast<std::uint32_t>(raw->detail));
      deliver_to_hook_callback(cookie->evtype == XI_RawKeyPress ? KeyEvent::press(key)
                                                                : KeyEvent::release(key));
    }
    XFreeEventData(display, cookie);
  }
}

}  // namespace vorpell::listen_key
