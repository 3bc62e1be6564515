// X key codes to keys. X servers with the evdev or libinput driver number keys as the Linux
// input layer does, plus 8.
#pragma once

#include <cstdint>

#include "vorpell/common/key.hpp"

namespace vorpell::listen_key {

// The key of an X key code; a code without a mapping gives `Unknown` with the X key code.
// The choices follow the Windows virtual-key table, so a pack sounds the same on both:
// left and right modifiers are told apart, only the left Meta key is `MetaLeft`, the right Alt
// key is `AltGr`, both Enter keys are `Return`, the keypad digits are `Kp0`..`Kp9` whatever the
// Num Lock state, the keypad's decimal key is `KpDelete`, and the key between left Shift and Z
// on ISO keyboards is `IntlBackslash`.
[[nodiscard]] Key key_from_x_keycode(std::uint32_t keycode);

}  // namespace vorpell::listen_key
