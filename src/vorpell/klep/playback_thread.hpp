// The one thread that plays every key sound.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "vorpell/common/play_channel.hpp"
#include "vorpell/klep/audio_output.hpp"
#include "vorpell/klep/playback_state.hpp"

namespace vorpell::klep {

// An open output costs a wake-up of the device thread every period even when it plays nothing,
// so it is let go once nothing has played for this long and opened again by the next sound.
inline constexpr std::chrono::steady_clock::duration kOutputIdleRelease = std::chrono::seconds(2);

// One request at a time, as the thread handles them; kept apart from the thread so that the
// rules can be driven step by step.
class PlaybackLoop {
 public:
  using Clock = std::chrono::steady_clock;

  PlaybackLoop(std::shared_ptr<const CurrentPack> current_pack,
               std::shared_ptr<const SharedVolume> volume, OutputBackend& backend,
               Clock::duration idle_release = kOutputIdleRelease);

  // Opens the output the thread starts with.
  void start();
  // Looks the request up, keeps an output open and adds the sound to its mixer. An output that
  // cannot be opened, for want of a device or of memory, or a sound that gets no memory for its
  // voice, drops the sound; the next one tries again.
  void handle(PlayRequest request);
  // When the output is to be let go if no sound starts before; none while there is no output.
  [[nodiscard]] std::optional<Clock::time_point> idle_deadline() const noexcept;
  // Lets the output go once its idle deadline has passed and no sound still plays through it.
  // The next sound opens it again the same way, without a word; an output whose device went
  // away is opened the whole way instead, as after any loss.
  void release_if_idle(Clock::time_point now) noexcept;
  // Releases the output, stopping whatever still plays through it.
  void stop() noexcept;

  // The output currently held, if any.
  [[nodiscard]] const AudioOutput* output() const noexcept { return output_.get(); }

 private:
  std::unique_ptr<AudioOutput> open_output();
  void release_finished() noexcept;

  std::shared_ptr<const CurrentPack> current_pack_;
  std::shared_ptr<const SharedVolume> volume_;
  OutputBackend& backend_;
  const Clock::duration idle_release_;
  std::unique_ptr<AudioOutput> output_;
  std::optional<OutputSettings> released_idle_;  // how the output let go while idle was opened
  std::size_t playing_ = 0;         // sounds handed to the output's mixer and not yet freed
  Clock::time_point last_start_{};  // the output's opening or its latest sound
};

// The thread body: plays requests until every sender is gone, then releases everything and
// ends without a word. While an output is open it waits for requests no longer than the
// output's idle deadline; with none it sleeps until the next request.
void run_playback_thread(PlayReceiver receiver, std::shared_ptr<const CurrentPack> current_pack,
                         std::shared_ptr<const SharedVolume> volume);
void run_playback_thread(PlayReceiver receiver, std::shared_ptr<const CurrentPack> current_pack,
                         std::shared_ptr<const SharedVolume> volume, OutputBackend& backend,
                         PlaybackLoop::Clock::duration idle_release = kOutputIdleRelease);

}  // namespace vorpell::klep
