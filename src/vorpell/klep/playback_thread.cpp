#include "vorpell/klep/playback_thread.hpp"

#include <new>
#include <utility>

namespace vorpell::klep {

PlaybackLoop::PlaybackLoop(std::shared_ptr<const CurrentPack> current_pack,
                           std::shared_ptr<const SharedVolume> volume, OutputBackend& backend,
                           Clock::duration idle_release)
    : current_pack_(std::move(current_pack)),
      volume_(std::move(volume)),
      backend_(backend),
      idle_release_(idle_release) {}

void PlaybackLoop::start() {
  output_ = open_output();
  last_start_ = Clock::now();
}

std::unique_ptr<AudioOutput> PlaybackLoop::open_output() {
  try {
    auto opened = released_idle_ ? reopen_output_stream(backend_, *released_idle_)
                                 : open_output_stream(backend_);
    auto output = opened ? std::make_unique<AudioOutput>(std::move(*opened)) : nullptr;
    // Only an output let go while idle is opened again the quiet way, and only once.
    released_idle_.reset();
    return output;
  } catch (const std::bad_alloc&) {
    // Memory that runs out while opening is one more way for the device not to open: the sound
    // is dropped and the next one tries again. Running out says nothing about the device, so
    // an output let go while idle is still opened again the quiet way then. A stream that had
    // opened was released on the way out.
    return nullptr;
  }
}

void PlaybackLoop::release_finished() noexcept {
  // Sounds that ended are freed here, never on the device thread.
  if (output_) playing_ -= output_->stream->mixer().release_finished();
}

void PlaybackLoop::handle(PlayRequest request) {
  release_finished();

  std::optional<AudioSource> source;
  if (AudioSource* resolved = std::get_if<AudioSource>(&request.payload)) {
    source = std::move(*resolved);
  } else if (const listen_key::KeyEvent* event = request.event()) {
    // Read in place: a share of the pack, dropped here, could be its last and free it on
    // this thread.
    source = current_pack_->read([event](const soundpack::SoundPack* pack) {
      return pack != nullptr ? sound_for_event(*pack, *event) : std::nullopt;
    });
  }
  if (!source) return;
  // Read once, now: the sound keeps this volume however the setting changes while it plays.
  const float volume = volume_->load();

  if (!output_ || output_->needs_reopen()) {
    // The new output opens before the old one is released.
    std::unique_ptr<AudioOutput> fresh = open_output();
    output_.swap(fresh);
    playing_ = 0;
    last_start_ = Clock::now();
  }
  if (!output_) return;

  // Without memory for its voice the sound is dropped; the output stays for the next one.
  if (!output_->stream->mixer().add(PlayingSource(std::move(*source), volume))) return;
  ++playing_;
  last_start_ = Clock::now();
}

std::optional<PlaybackLoop::Clock::time_point> PlaybackLoop::idle_deadline() const noexcept {
  if (!output_) return std::nullopt;
  return last_start_ + idle_release_;
}

void PlaybackLoop::release_if_idle(Clock::time_point now) noexcept {
  if (!output_ || now < last_start_ + idle_release_) return;
  release_finished();
  const bool lost = output_->needs_reopen();
  // A long sound still plays: look again after another idle stretch. A lost device may never
  // finish its sounds, and there is nothing to keep on it anyway.
  if (playing_ != 0 && !lost) {
    last_start_ = now;
    return;
  }
  if (!lost) released_idle_ = output_->settings;
  output_.reset();
  playing_ = 0;
}

void PlaybackLoop::stop() noexcept {
  output_.reset();
}

namespace {

// Nothing around the thread would catch what escapes it, and the process would end. Whatever
// handling one request throws ends with that request instead; the loop keeps its output and its
// counts as they were, and goes on with the next.
template <class Step>
void only_this_request(Step&& step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

void run_playback_thread(PlayReceiver receiver, std::shared_ptr<const CurrentPack> current_pack,
                         std::shared_ptr<const SharedVolume> volume, OutputBackend& backend,
                         PlaybackLoop::Clock::duration idle_release) {
  PlaybackLoop loop(std::move(current_pack), std::move(volume), backend, idle_release);
  only_this_request([&] { loop.start(); });
  for (;;) {
    const auto deadline = loop.idle_deadline();
    auto request = deadline ? receiver.recv_until(*deadline) : receiver.recv();
    if (request) {
      only_this_request([&] { loop.handle(std::move(*request)); });
    } else if (!deadline || receiver.closed()) {
      break;
    } else {
      loop.release_if_idle(PlaybackLoop::Clock::now());
    }
  }
  loop.stop();
}

void run_playback_thread(PlayReceiver receiver, std::shared_ptr<const CurrentPack> current_pack,
                         std::shared_ptr<const SharedVolume> volume) {
  run_playback_thread(std::move(receiver), std::move(current_pack), std::move(volume),
                      system_output_backend());
}

}  // namespace vorpell::klep
