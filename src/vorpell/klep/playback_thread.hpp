// The one thread that plays every key sound.
#pragma once

#include <memory>
#include <optional>

#include "vorpell/common/play_channel.hpp"
#include "vorpell/klep/audio_output.hpp"
#include "vorpell/klep/playback_state.hpp"

namespace vorpell::klep {

// One request at a time, as the thread handles them; kept apart from the thread so that the
// rules can be driven step by step.
class PlaybackLoop {
 public:
  PlaybackLoop(std::shared_ptr<const CurrentPack> current_pack,
               std::shared_ptr<const SharedVolume> volume, OutputBackend& backend);

  // Opens the output the thread starts with.
  void start();
  // Looks the request up, keeps an output open and adds the sound to its mixer.
  void handle(PlayRequest request);
  // Releases the output, stopping whatever still plays through it.
  void stop() noexcept;

  // The output currently held, if any.
  [[nodiscard]] const AudioOutput* output() const noexcept { return output_.get(); }

 private:
  std::unique_ptr<AudioOutput> open_output();

  std::shared_ptr<const CurrentPack> current_pack_;
  std::shared_ptr<const SharedVolume> volume_;
  OutputBackend& backend_;
  std::unique_ptr<AudioOutput> output_;
};

// The thread body: plays requests until every sender is gone, then releases everything and
// ends without a word.
void run_playback_thread(PlayReceiver receiver, std::shared_ptr<const CurrentPack> current_pack,
                         std::shared_ptr<const SharedVolume> volume);
void run_playback_thread(PlayReceiver receiver, std::shared_ptr<const CurrentPack> current_pack,
                         std::shared_ptr<const SharedVolume> volume, OutputBackend& backend);

}  // namespace vorpell::klep
