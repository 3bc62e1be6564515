// The two cells that the playback thread reads without a lock. The shell only ever reaches them
// through SoundpackState, under its mutex.
#pragma once

#include <memory>

#include "vorpell/common/sound_pack.hpp"
#include "vorpell/klep/playback_state.hpp"

namespace vorpell::app {

using SharedSoundPack = std::shared_ptr<const soundpack::SoundPack>;
using klep::CurrentPack;
using klep::SharedVolume;

using PackHolder = std::shared_ptr<CurrentPack>;
using VolumeCell = std::shared_ptr<SharedVolume>;

}  // namespace vorpell::app
