// The Windows low-level keyboard hook that feeds the listener's callback.
#pragma once

#include <windows.h>

namespace vorpell::listen_key {

// The WH_KEYBOARD_LL procedure. Reads only the virtual-key code, turns the four key messages
// into events for this thread's callback, and always passes the message on unchanged.
LRESULT CALLBACK keyboard_hook_proc(int nCode, WPARAM wParam, LPARAM lParam) noexcept;

}  // namespace vorpell::listen_key
