// Synchronous FFT resampler: overlap-add filtering with a windowed-sinc anti-aliasing filter,
// changing the rate by taking the spectrum of each input block into a transform of another size.
// Made once per pack build and reset between sounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "support/error.hpp"

namespace vorpell::soundpack {

// The input chunk asked of the resampler before rounding up to whole common steps of the rates.
inline constexpr std::size_t RESAMPLER_CHUNK = 1024;

struct ResamplerBlocks {
  std::size_t fft_in = 0;   // input frames per block, at least RESAMPLER_CHUNK
  std::size_t fft_out = 0;  // output frames per block
};

// Block sizes for a rate pair (both non-zero): RESAMPLER_CHUNK rounded up to a whole number of
// in_rate / gcd steps, so that every block maps to a whole number of output frames.
[[nodiscard]] ResamplerBlocks resampler_blocks(std::uint32_t in_rate, std::uint32_t out_rate);

// The anti-aliasing filter: `taps` taps of a sinc with cut-off `cutoff` (a fraction of the input
// Nyquist frequency) centred on taps / 2, under the squared four-term Blackman-Harris window,
// normalised to unit gain at DC.
[[nodiscard]] std::vector<double> windowed_sinc(std::size_t taps, double cutoff);
// The cut-off, relative to the input Nyquist frequency, used for a rate pair's blocks.
[[nodiscard]] double resampler_cutoff(const ResamplerBlocks& blocks);

class FftResampler {
 public:
  // Fails when the rates need blocks too large to transform in reasonable time and memory;
  // throws std::bad_alloc when memory runs out.
  [[nodiscard]] static Result<FftResampler> create(std::uint32_t in_rate, std::uint32_t out_rate,
                                                   std::uint16_t channels);
  FftResampler(FftResampler&&) noexcept;
  FftResampler& operator=(FftResampler&&) noexcept;
  ~FftResampler();

  [[nodiscard]] const ResamplerBlocks& blocks() const { return blocks_; }
  // Output frames by which the filter delays the signal.
  [[nodiscard]] std::size_t delay() const { return blocks_.fft_out / 2; }

  // Output frames for a clip of `frames` input frames: ceil(frames * out_rate / in_rate).
  [[nodiscard]] std::uint64_t clip_frames(std::uint64_t frames) const;

  // Frames first .. first + count - 1 of one channel of the clip, into `into`.
  using ClipReader =
      std::function<void(std::size_t channel, std::size_t first, std::size_t count, float* into)>;
  // Output frames first .. first + count - 1 of one channel, from `from`.
  using ClipWriter = std::function<void(std::size_t channel, std::size_t first, std::size_t count,
                                        const float* from)>;

  // A whole clip of `frames` frames: the clip padded with silence as far as needed, the filter's
  // delay removed from the front. Output frames 0 .. min(out_frames, clip_frames(frames)) - 1 go
  // to `write`, one channel after the other, each channel starting afresh; nothing of the clip or
  // of the output is held here beyond one block, in memory made with the resampler, so this
  // allocates nothing.
  void process_clip(std::size_t frames, std::uint64_t out_frames, const ClipReader& read,
                    const ClipWriter& write);

  // The same for an interleaved clip held in memory: exactly clip_frames(frames) frames come out,
  // interleaved.
  [[nodiscard]] std::vector<float> process_all(std::span<const float> interleaved);

 private:
  struct Transforms;
  FftResampler() = default;

  // Forgets what the previous block left to overlap, so the next channel or sound hears no other.
  void reset();
  // One block of one channel: fft_in frames in, fft_out frames out.
  void filter_block(const float* in, float* out);

  std::uint32_t in_rate_ = 0;
  std::uint32_t out_rate_ = 0;
  std::uint16_t channels_ = 0;
  ResamplerBlocks blocks_;
  std::unique_ptr<Transforms> fft_;
};

}  // namespace vorpell::soundpack
