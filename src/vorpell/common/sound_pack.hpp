// A loaded pack: every key press and release it defines, as a ready-to-play sound.
#pragma once

#include <string>
#include <unordered_map>

#include "vorpell/common/audio_source.hpp"
#include "vorpell/common/key.hpp"

namespace vorpell::soundpack {

using SoundMap =
    std::unordered_map<listen_key::KeyEvent, klep::AudioSource, listen_key::KeyEventHash>;

// Never changes once built; shared by reference count. Every sound has the same format.
struct SoundPack {
  std::string path;  // the folder the pack was loaded from, or a catalogue id for a preview
  SoundMap sounds;
};

}  // namespace vorpell::soundpack
