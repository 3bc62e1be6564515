// Sums any number of playing sounds into one interleaved float stream.
//
// Two threads meet here. The playback thread adds sounds and frees the ones that ended; the
// audio device thread renders. Rendering never locks, allocates or frees: a sound arrives as a
// node pushed onto a lock-free stack, the renderer takes the whole stack with one exchange and
// links the nodes into its own list, and an ended sound goes back on a second lock-free stack
// for the playback thread to free (dropping its share of the samples may free a whole pack).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "vorpell/klep/playing_source.hpp"

namespace vorpell::klep {

class Mixer {
 public:
  Mixer(std::uint32_t sample_rate, std::uint16_t channels);
  ~Mixer();  // frees every sound; the device thread must no longer render
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  [[nodiscard]] std::uint32_t sample_rate() const noexcept { return sample_rate_; }
  [[nodiscard]] std::uint16_t channels() const noexcept { return channels_; }

  // Playback thread. Never waits; the one allocation is the sound's node. False when there is no
  // memory for it: the sound is dropped, and nothing else changes.
  bool add(PlayingSource source) noexcept;
  // Playback thread. Frees the sounds that have ended and says how many there were.
  std::size_t release_finished() noexcept;

  // Device thread. Overwrites `frames` whole frames of `out` with the sum of every sound.
  void render(float* out, std::size_t frames) noexcept;

 private:
  struct Voice;

  static void free_list(Voice* head) noexcept;
  bool mix_voice(Voice& voice, float* out, std::size_t frames) const noexcept;
  bool mix_converted(Voice& voice, float* out, std::size_t frames) const noexcept;

  const std::uint32_t sample_rate_;
  const std::uint16_t channels_;
  alignas(64) std::atomic<Voice*> incoming_{nullptr};
  alignas(64) std::atomic<Voice*> finished_{nullptr};
  alignas(64) Voice* active_ = nullptr;  // device thread only
};

}  // namespace vorpell::klep
