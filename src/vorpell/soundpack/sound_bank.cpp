#include "vorpell/soundpack/sound_bank.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "vorpell/soundpack/bank_helper_threads.hpp"
#include "vorpell/soundpack/resampler.hpp"

namespace vorpell::soundpack {
namespace {

using listen_key::KeyEvent;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? kU64Max : r;
}
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? kU64Max : r;
}

Error not_frame_aligned() {
  return Error("audio samples are not frame aligned");
}

bool loud_frame(std::span<const float> frame) {
  // A sample that is not a number compares false and so never asks for a fade.
  return std::any_of(frame.begin(), frame.end(),
                     [](float s) { return std::fabs(s) > FADE_THRESHOLD; });
}

float fade_gain(std::size_t i, std::size_t length) {
  // A one-frame fade silences its frame: the edge frame of a longer fade is silent too.
  if (length < 2) return 0.0f;
  return static_cast<float>(i) / static_cast<float>(length - 1);
}

// A slice of the decoded audio with its de-click fades, read frame by frame without a copy. Each
// fade covers at most half the slice, so no frame is in both, and the fade-in never reaches the
// last frame, which decides the fade-out.
class FadedSlice {
 public:
  FadedSlice(std::span<const float> samples, std::size_t channels, std::uint32_t in_rate)
      : samples_(samples), channels_(channels), frames_(samples.size() / channels) {
    if (samples.size() < 2 * channels) return;
    const std::size_t half = frames_ / 2;
    if (loud_frame(frame(0))) {
      fade_in_ = std::min<std::size_t>(half, std::max<std::uint32_t>(2, in_rate / 2000));
    }
    if (loud_frame(frame(frames_ - 1))) {
      fade_out_ = static_cast<std::size_t>(std::min<std::uint64_t>(
          half, std::max<std::uint64_t>(2, std::uint64_t{in_rate} * 3 / 1000)));
    }
  }

  [[nodiscard]] std::size_t frames() const { return frames_; }

  // Sample `channel` of frame `f`, faded.
  [[nodiscard]] float at(std::size_t f, std::size_t channel) const {
    const float s = samples_[f * channels_ + channel];
    if (f < fade_in_) return s * fade_gain(f, fade_in_);
    const std::size_t from_end = frames_ - 1 - f;
    if (from_end < fade_out_) return s * fade_gain(from_end, fade_out_);
    return s;
  }

 private:
  [[nodiscard]] std::span<const float> frame(std::size_t f) const {
    return samples_.subspan(f * channels_, channels_);
  }

  std::span<const float> samples_;
  std::size_t channels_;
  std::size_t frames_;
  std::size_t fade_in_ = 0;
  std::size_t fade_out_ = 0;
};

// The one mixing rule, written into a buffer of `to` channels that is already the finished size:
// put() takes every input sample, channels of a frame in ascending order, finish() completes it.
class ChannelMixer {
 public:
  ChannelMixer(std::vector<float>& out, std::size_t from, std::size_t to)
      : out_(out), from_(from), to_(to) {
    // A mono average adds up from negative zero, so silence of that sign keeps it.
    if (to_ == 1 && from_ != 1) std::fill(out_.begin(), out_.end(), -0.0f);
  }

  void put(std::size_t frame, std::size_t channel, float sample) {
    float* dst = out_.data() + frame * to_;
    if (from_ == to_) {
      dst[channel] = sample;
    } else if (to_ == 1) {
      dst[0] += sample;
    } else if (from_ == 1) {
      std::fill(dst, dst + to_, sample);
    } else {
      for (std::size_t c = channel; c < to_; c += from_) dst[c] = sample;
    }
  }

  void finish() {
    if (to_ == 1 && from_ != 1) {
      for (float& s : out_) s /= static_cast<float>(from_);
    }
  }

 private:
  std::vector<float>& out_;
  std::size_t from_;
  std::size_t to_;
};

Error budget_exceeded(std::uint64_t bytes) {
  constexpr double kMiB = 1024.0 * 1024.0;
  return Error(
      fmt::format("soundpack decoded sample budget exceeded: actual {:.2f} MiB, limit {:.2f} MiB",
                  static_cast<double>(bytes) / kMiB, static_cast<double>(SAMPLE_BUDGET) / kMiB));
}

// The bounds of a slice in samples, or the slice message that refuses it.
Result<std::pair<std::size_t, std::size_t>> slice_bounds(const FrameSlice& slice,
                                                         std::uint16_t channels,
                                                         std::size_t total) {
  if (channels == 0) return Error("audio has no channels");
  if (slice.frame_count == 0) return Error("audio slice is empty");
  std::uint64_t start = 0;
  if (__builtin_mul_overflow(slice.start_frame, std::uint64_t{channels}, &start)) {
    return Error("audio slice start overflow");
  }
  std::uint64_t end_frame = 0;
  std::uint64_t end = 0;
  if (__builtin_add_overflow(slice.start_frame, slice.frame_count, &end_frame) ||
      __builtin_mul_overflow(end_frame, std::uint64_t{channels}, &end)) {
    return Error("audio slice end overflow");
  }
  constexpr auto kSizeMax = std::numeric_limits<std::size_t>::max();
  if constexpr (kSizeMax < kU64Max) {
    if (start > kSizeMax) return Error("audio slice start is too large");
    if (end > kSizeMax) return Error("audio slice end is too large");
  }
  auto start_index = static_cast<std::size_t>(start);
  auto end_index = static_cast<std::size_t>(end);
  if (end_index > total && end_index - total <= SLICE_END_TOLERANCE * channels) end_index = total;
  if (end_index > total) return Error("audio slice exceeds decoded audio");
  if (start_index >= end_index) return Error("audio slice is empty");
  return std::pair{start_index, end_index};
}

// One finished buffer to make: a checked slice of the decoded audio and its finished length.
struct SoundJob {
  std::size_t start = 0;  // first sample of the slice
  std::size_t end = 0;    // one past its last sample
  std::uint64_t out_frames = 0;
  std::uint64_t finished_samples = 0;
  std::shared_ptr<klep::SampleBuffer> samples;  // made before any thread starts, filled by one
  bool made = false;
};

// What stopped one thread's share of the work and fails the build, if anything: running out of
// memory does neither.
struct ThreadFailure {
  std::exception_ptr exception;  // thrown while it worked
  std::optional<Error> error;    // a helper's resampler that could not be made
};

Error out_of_memory() {
  return Error("out of memory building soundpack sounds");
}

// Transforms larger than this cost megabytes per resampler: such rate pairs come only from odd
// or hostile headers, and get one resampler rather than one per thread.
constexpr std::size_t kLargestBlockPerThread = std::size_t{1} << 14;

// Two passes. The first visits the events in order and does every check, the cache look-up and
// the budget, so a refusal is the one the first faulty event gives and nothing is made before
// it. The second makes the buffers, which can no longer fail but for memory, on as many threads
// as it is given: each buffer depends only on its slice and a freshly reset resampler, so the
// result is the same whichever thread makes it.
class BankBuilder {
 public:
  BankBuilder(DecodedAudio decoded, OutputFormat out, std::optional<FftResampler> resampler)
      : decoded_(std::move(decoded)), out_(out), resampler_(std::move(resampler)) {}

  // Plans the sound of `event`: the index of the job that makes its buffer.
  Result<std::size_t> plan(KeyEvent event, const std::vector<FrameSlice>& slices) {
    if (slices.empty()) {
      return Error(
          fmt::format("sound event has no source for {}", listen_key::fmt_key_event_debug(event)));
    }
    const FrameSlice& slice = slices.front();
    const auto key = std::pair{slice.start_frame, slice.frame_count};
    if (const auto cached = cache_.find(key); cached != cache_.end()) return cached->second;

    auto bounds = slice_bounds(slice, decoded_.channels, decoded_.samples.size());
    if (!bounds.ok()) {
      return Error(
          fmt::format("invalid audio slice for {}", listen_key::fmt_key_event_debug(event)),
          std::move(bounds).error());
    }
    const auto [start, end] = *bounds;
    const std::size_t in_channels = decoded_.channels;
    if ((end - start) % in_channels != 0) return not_frame_aligned();
    const std::uint64_t frames = (end - start) / in_channels;

    // The finished size is known before any work: the budget refuses a sound before its buffer
    // exists, so a short file cannot ask for gigabytes by naming a long slice at a low rate.
    std::uint64_t out_frames = frames;
    if (resampler_) {
      // The exact length rounded to nearest, halves up; the resampler gives at least this many.
      out_frames =
          saturating_add(saturating_mul(frames, out_.sample_rate), decoded_.sample_rate / 2) /
          decoded_.sample_rate;
    }
    const std::uint64_t finished_samples = saturating_mul(out_frames, out_.channels);
    total_samples_ = saturating_add(total_samples_, finished_samples);
    const std::uint64_t bytes = saturating_mul(total_samples_, sizeof(float));
    if (bytes > SAMPLE_BUDGET) return budget_exceeded(bytes);

    jobs_.push_back(SoundJob{start, end, out_frames, finished_samples, nullptr});
    cache_.emplace(key, jobs_.size() - 1);
    return jobs_.size() - 1;
  }

  // Makes every planned buffer, on at most `threads` threads counting the caller's. Every new
  // thread reserves its own stack and allocator arena, so more room starts more helpers, which
  // may then run short of memory and squeeze the caller: the buffers are therefore allocated
  // before any helper starts, making a sound allocates nothing, and a helper that runs out of
  // memory (making its resampler) stops alone. What the helpers leave, the caller's thread makes
  // once they have ended, so the pack does not depend on how many of them got their memory. Any
  // other failure stops every thread and is the build's error; a helper that cannot be started
  // leaves its share to the threads that run. Nothing is thrown past a thread's own body, where
  // it would end the process.
  Status make_all(std::size_t threads, const BankHelperThreads& calls) {
    if (!resampler_ || std::max(resampler_->blocks().fft_in, resampler_->blocks().fft_out) >
                           kLargestBlockPerThread) {
      threads = 1;  // copies and fades alone are not worth a thread
    }
    threads = std::clamp<std::size_t>(threads, 1, jobs_.size());
    std::vector<ThreadFailure> failures;
    std::vector<std::thread> helpers;
    try {
      failures.resize(threads);
      helpers.reserve(threads - 1);  // so that keeping a started thread cannot throw
      for (SoundJob& job : jobs_) {
        job.samples =
            std::make_shared<klep::SampleBuffer>(static_cast<std::size_t>(job.finished_samples));
      }
    } catch (const std::bad_alloc&) {
      return out_of_memory();
    }
    FftResampler* const callers_resampler = resampler_ ? &*resampler_ : nullptr;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    // Makes buffers until none is left or some thread has failed; what stops this one is kept
    // in `failure`, for the caller to report once every thread has ended.
    const auto work = [this, &calls, &next, &stop, callers_resampler](ThreadFailure& failure,
                                                                      bool helper) {
      try {
        // A helper resamples with its own, made on its thread so that the threads make theirs
        // at once.
        std::optional<FftResampler> own;
        if (helper) {
          auto made =
              calls.make_resampler(decoded_.sample_rate, out_.sample_rate, decoded_.channels);
          if (!made.ok()) {
            failure.error = std::move(made).error();
            stop = true;
            return;
          }
          own.emplace(std::move(made).value());
        }
        FftResampler* resampler = own ? &*own : callers_resampler;
        for (std::size_t i = next++; i < jobs_.size() && !stop; i = next++) {
          make(jobs_[i], resampler);
        }
      } catch (const std::bad_alloc&) {
        // Its resampler is released on the way here; its sound, if any, is not marked made.
      } catch (...) {
        failure.exception = std::current_exception();
        stop = true;
      }
    };
    for (std::size_t t = 1; t < threads; ++t) {
      try {
        helpers.push_back(calls.start([&work, &failure = failures[t]] { work(failure, true); }));
      } catch (const std::system_error&) {
        break;  // the threads already running and this one share the work
      } catch (const std::bad_alloc&) {
        break;  // the same: a thread the system has no memory for
      }
    }
    work(failures[0], false);
    for (std::thread& helper : helpers) helper.join();
    // With more than one, the caller's own comes first, then the helpers' in the order started.
    for (ThreadFailure& failure : failures) {
      if (failure.error) return std::move(*failure.error);
      if (failure.exception) std::rethrow_exception(failure.exception);
    }
    // The sounds of threads that ran out of memory, and those nobody took after them.
    for (SoundJob& job : jobs_) {
      if (!job.made) make(job, callers_resampler);
    }
    return {};
  }

  [[nodiscard]] klep::AudioSource source(std::size_t job) const {
    klep::AudioSource source;
    source.samples = jobs_[job].samples;
    source.position = 0;
    source.sample_rate = out_.sample_rate;
    source.channels = out_.channels;
    return source;
  }

 private:
  void make(SoundJob& job, FftResampler* resampler) const {
    const std::size_t in_channels = decoded_.channels;
    const FadedSlice slice_audio(
        std::span<const float>(decoded_.samples).subspan(job.start, job.end - job.start),
        in_channels, decoded_.sample_rate);
    const std::size_t frames = slice_audio.frames();
    ChannelMixer mixer(*job.samples, in_channels, out_.channels);
    if (resampler != nullptr) {
      resampler->process_clip(
          frames, job.out_frames,
          [&](std::size_t c, std::size_t first, std::size_t count, float* into) {
            for (std::size_t i = 0; i < count; ++i) into[i] = slice_audio.at(first + i, c);
          },
          [&](std::size_t c, std::size_t first, std::size_t count, const float* from) {
            for (std::size_t i = 0; i < count; ++i) mixer.put(first + i, c, from[i]);
          });
    } else {
      for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < in_channels; ++c) mixer.put(f, c, slice_audio.at(f, c));
      }
    }
    mixer.finish();
    job.made = true;
  }

  DecodedAudio decoded_;
  OutputFormat out_;
  std::optional<FftResampler> resampler_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> cache_;
  std::vector<SoundJob> jobs_;
  std::uint64_t total_samples_ = 0;
};

}  // namespace

std::size_t bank_threads() {
  return std::max(1u, std::thread::hardware_concurrency());
}

const BankHelperThreads& system_helper_threads() {
  static const BankHelperThreads calls{
      [](std::function<void()> body) { return std::thread(std::move(body)); },
      &FftResampler::create};
  return calls;
}

Result<SoundPack> build_sound_bank(std::string path, FrameSliceMap press, FrameSliceMap release,
                                   DecodedAudio decoded, std::optional<OutputFormat> device_format,
                                   std::size_t threads) {
  return build_sound_bank(std::move(path), std::move(press), std::move(release), std::move(decoded),
                          device_format, threads, system_helper_threads());
}

Result<SoundPack> build_sound_bank(std::string path, FrameSliceMap press, FrameSliceMap release,
                                   DecodedAudio decoded, std::optional<OutputFormat> device_format,
                                   std::size_t threads, const BankHelperThreads& helpers) {
  // The decoder already stops there; this holds for audio from any other source too.
  if (decoded.samples.size() > DECODED_AUDIO_LIMIT) {
    return decoded_audio_too_large(DECODED_AUDIO_LIMIT);
  }
  const OutputFormat out =
      device_format.value_or(OutputFormat{decoded.sample_rate, decoded.channels});
  if (out.channels == 0 || out.sample_rate == 0 || decoded.sample_rate == 0 ||
      decoded.channels == 0) {
    return Error("audio has an invalid format");
  }
  std::optional<FftResampler> resampler;
  if (decoded.sample_rate != out.sample_rate) {
    VORPELL_TRY_ASSIGN(
        resampler, FftResampler::create(decoded.sample_rate, out.sample_rate, decoded.channels));
  }

  BankBuilder builder(std::move(decoded), out, std::move(resampler));
  std::vector<std::pair<KeyEvent, std::size_t>> planned;
  planned.reserve(press.size() + release.size());
  for (auto* map : {&press, &release}) {
    const bool is_press = map == &press;
    for (const auto& [key, slices] : *map) {
      const KeyEvent event = is_press ? KeyEvent::press(key) : KeyEvent::release(key);
      VORPELL_TRY_ASSIGN(const std::size_t job, builder.plan(event, slices));
      planned.emplace_back(event, job);
    }
  }
  if (planned.empty()) return Error("soundpack has no key sounds");
  VORPELL_TRY(builder.make_all(threads, helpers));

  SoundPack pack;
  for (const auto& [event, job] : planned) pack.sounds.insert_or_assign(event, builder.source(job));
  pack.path = std::move(path);
  return pack;
}

FrameSliceMap legacy_slices_to_frames(MillisecondMap map, std::uint32_t rate) {
  const auto to_frame = [rate](std::uint64_t ms) {
    return saturating_add(saturating_mul(rate, ms), 500) / 1000;
  };
  FrameSliceMap frames;
  frames.reserve(map.size());
  for (const auto& [key, pair] : map) {
    const auto [start_ms, duration_ms] = pair;
    const std::uint64_t start = to_frame(start_ms);
    const std::uint64_t end = to_frame(saturating_add(start_ms, duration_ms));
    frames.emplace(key, std::vector<FrameSlice>{{start, end > start ? end - start : 0}});
  }
  return frames;
}

Result<std::vector<float>> convert_channels(std::vector<float> samples, std::uint16_t from,
                                            std::uint16_t to) {
  if (from == to) return samples;
  if (from == 0 || samples.size() % from != 0) return not_frame_aligned();
  const std::size_t frames = samples.size() / from;
  std::vector<float> out(frames * to);
  ChannelMixer mixer(out, from, to);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t c = 0; c < from; ++c) mixer.put(f, c, samples[f * from + c]);
  }
  mixer.finish();
  return out;
}

}  // namespace vorpell::soundpack
