#include "vorpell/klep/playback_thread.hpp"

#include <utility>

namespace vorpell::klep {

PlaybackLoop::PlaybackLoop(std::shared_ptr<const CurrentPack> current_pack,
                           std::shared_ptr<const SharedVolume> volume, OutputBackend& backend)
    : current_pack_(std::move(current_pack)), volume_(std::move(volume)), backend_(backend) {}

void PlaybackLoop::start() {
  output_ = open_output();
}

std::unique_ptr<AudioOutput> PlaybackLoop::open_output() {
  auto opened = open_output_stream(backend_);
  return opened ? std::make_unique<AudioOutput>(std::move(*opened)) : nullptr;
}

void PlaybackLoop::handle(PlayRequest request) {
  // Sounds that ended since the last request are freed here, never on the device thread.
  if (output_) output_->stream->mixer().release_finished();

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
  }
  if (!output_) return;

  output_->stream->mixer().add(PlayingSource(std::move(*source), volume));
}

void PlaybackLoop::stop() noexcept {
  output_.reset();
}

void run_playback_thread(PlayReceiver receiver, std::shared_ptr<const CurrentPack> current_pack,
                         std::shared_ptr<const SharedVolume> volume, OutputBackend& backend) {
  PlaybackLoop loop(std::move(current_pack), std::move(volume), backend);
  loop.start();
  while (auto request = receiver.recv()) loop.handle(std::move(*request));
  loop.stop();
}

void run_playback_thread(PlayReceiver receiver, std::shared_ptr<const CurrentPack> current_pack,
                         std::shared_ptr<const SharedVolume> volume) {
  run_playback_thread(std::move(receiver), std::move(current_pack), std::move(volume),
                      system_output_backend());
}

}  // namespace vorpell::klep
