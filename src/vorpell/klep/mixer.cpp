#include "vorpell/klep/mixer.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace vorpell::klep {

namespace {

constexpr int kFracBits = 32;
constexpr std::uint64_t kFracOne = std::uint64_t{1} << kFracBits;

}  // namespace

struct Mixer::Voice {
  explicit Voice(PlayingSource s) : source(std::move(s)) {}

  PlayingSource source;
  Voice* next = nullptr;
  // Rate conversion state, in 32.32 fixed point: how far one output frame moves in the source,
  // and how far between the current source frame and the next we are.
  std::uint64_t step = kFracOne;
  std::uint64_t frac = 0;
};

Mixer::Mixer(std::uint32_t sample_rate, std::uint16_t channels)
    : sample_rate_(sample_rate), channels_(channels) {}

Mixer::~Mixer() {
  free_list(incoming_.exchange(nullptr, std::memory_order_acquire));
  free_list(finished_.exchange(nullptr, std::memory_order_acquire));
  free_list(std::exchange(active_, nullptr));
}

void Mixer::free_list(Voice* head) noexcept {
  while (head != nullptr) delete std::exchange(head, head->next);
}

bool Mixer::add(PlayingSource source) noexcept {
  auto* voice = new (std::nothrow) Voice(std::move(source));
  if (voice == nullptr) return false;
  if (voice->source.sample_rate != 0 && sample_rate_ != 0) {
    voice->step = (std::uint64_t{voice->source.sample_rate} << kFracBits) / sample_rate_;
  }
  voice->next = incoming_.load(std::memory_order_relaxed);
  while (!incoming_.compare_exchange_weak(voice->next, voice, std::memory_order_release,
                                          std::memory_order_relaxed)) {
  }
  return true;
}

std::size_t Mixer::release_finished() noexcept {
  Voice* head = finished_.exchange(nullptr, std::memory_order_acquire);
  std::size_t count = 0;
  for (Voice* v = head; v != nullptr; v = v->next) ++count;
  free_list(head);
  return count;
}

void Mixer::render(float* out, std::size_t frames) noexcept {
  std::fill_n(out, frames * channels_, 0.0f);

  // The stack holds the newest sound first; put the batch back in the order it was added.
  Voice* batch = incoming_.exchange(nullptr, std::memory_order_acquire);
  Voice* reversed = nullptr;
  while (batch != nullptr) {
    Voice* next = batch->next;
    batch->next = reversed;
    reversed = batch;
    batch = next;
  }
  Voice** tail = &active_;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = reversed;

  Voice** link = &active_;
  while (*link != nullptr) {
    Voice* voice = *link;
    if (mix_voice(*voice, out, frames)) {
      link = &voice->next;
      continue;
    }
    *link = voice->next;
    voice->next = finished_.load(std::memory_order_relaxed);
    while (!finished_.compare_exchange_weak(voice->next, voice, std::memory_order_release,
                                            std::memory_order_relaxed)) {
    }
  }
}

// Adds the voice into `out`; false once the voice has ended.
bool Mixer::mix_voice(Voice& voice, float* out, std::size_t frames) const noexcept {
  PlayingSource& s = voice.source;
  if (s.channels != channels_ || s.sample_rate != sample_rate_) {
    return mix_converted(voice, out, frames);
  }
  // Same format: one span read, equal to calling audio_source_next once per sample.
  const std::size_t count = std::min(audio_source_current_span_len(s), frames * channels_);
  const float* __restrict in = s.samples->data() + s.position;
  float* __restrict dst = out;
  const float gain = s.volume;
  for (std::size_t i = 0; i < count; ++i) dst[i] += in[i] * gain;
  s.position += count;
  return s.position < s.length;
}

// A sound in another format: channels mapped the way the sound bank converts them, the rate by
// linear interpolation between neighbouring source frames.
bool Mixer::mix_converted(Voice& voice, float* out, std::size_t frames) const noexcept {
  PlayingSource& s = voice.source;
  const std::size_t in_channels = s.channels;
  if (in_channels == 0 || s.sample_rate == 0) return false;
  const std::size_t in_frames = s.length / in_channels;
  std::size_t frame = s.position / in_channels;
  const float* samples = s.samples->data();
  const float gain = s.volume;
  const std::size_t out_channels = channels_;

  auto channel_value = [&](const float* f, std::size_t c) -> float {
    if (out_channels == 1) {
      float sum = -0.0f;
      for (std::size_t i = 0; i < in_channels; ++i) sum += f[i];
      return sum / static_cast<float>(in_channels);
    }
    if (in_channels == 1) return f[0];
    return f[c % in_channels];
  };

  for (std::size_t o = 0; o < frames; ++o) {
    if (frame >= in_frames) break;
    const float* a = samples + frame * in_channels;
    const float* b = frame + 1 < in_frames ? a + in_channels : a;
    const float t = static_cast<float>(voice.frac) / static_cast<float>(kFracOne);
    float* dst = out + o * out_channels;
    for (std::size_t c = 0; c < out_channels; ++c) {
      const float va = channel_value(a, c);
      const float vb = channel_value(b, c);
      dst[c] += (va + (vb - va) * t) * gain;
    }
    voice.frac += voice.step;
    frame += static_cast<std::size_t>(voice.frac >> kFracBits);
    voice.frac &= kFracOne - 1;
  }
  s.position = std::min(frame * in_channels, s.length);
  return frame < in_frames;
}

}  // namespace vorpell::klep
