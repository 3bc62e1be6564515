// The keyboard listener's thread body. Each platform layer defines it: the low-level keyboard
// hook on Windows, XInput2 raw key events on X11. The shell starts either the same way.
#pragma once

#include "vorpell/common/play_channel.hpp"

namespace vorpell::listen_key {

// Runs until the listener cannot start or its event loop ends; an ending by error writes one
// line to standard error. Never touches the preview counter of its player.
void run_keyboard_listener(klep::AudioPlayer audio_player);

}  // namespace vorpell::listen_key
