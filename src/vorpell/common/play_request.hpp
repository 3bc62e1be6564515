// A message for the playback thread: a key event to look up in the current pack, or a sound
// that was already chosen.
#pragma once

#include <variant>

#include "vorpell/common/audio_source.hpp"
#include "vorpell/common/key.hpp"

namespace vorpell::klep {

struct PlayRequest {
  std::variant<listen_key::KeyEvent, AudioSource> payload;

  static PlayRequest Event(listen_key::KeyEvent event) { return PlayRequest{event}; }
  static PlayRequest Resolved(AudioSource source) { return PlayRequest{std::move(source)}; }

  [[nodiscard]] const listen_key::KeyEvent* event() const {
    return std::get_if<listen_key::KeyEvent>(&payload);
  }
  [[nodiscard]] const AudioSource* resolved() const { return std::get_if<AudioSource>(&payload); }
};

}  // namespace vorpell::klep
