#include "vorpell/soundpack/resampler.hpp"

#include <gtest/gtest.h>
#include <kiss_fft.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <new>
#include <numbers>
#include <string>
#include <vector>

#include "testing/allocation_failures.hpp"
#include "testing/child_process.hpp"

namespace {

// The transform library's own allocations, which the allocation seam cannot reach: while this is
// set, a plan that the library would take from malloc is one that it has no memory for.
std::atomic<bool> library_out_of_memory{false};

}  // namespace

// The test is linked with --wrap=kiss_fft_alloc: the resampler's calls come here, and the
// library's own function is __real_kiss_fft_alloc.
extern "C" kiss_fft_cfg __real_kiss_fft_alloc(int nfft, int inverse, void* mem,
                                              std::size_t* lenmem);
extern "C" kiss_fft_cfg __wrap_kiss_fft_alloc(int nfft, int inverse, void* mem,
                                              std::size_t* lenmem) {
  // Without lenmem the library allocates the plan itself.
  if (lenmem == nullptr && library_out_of_memory) return nullptr;
  return __real_kiss_fft_alloc(nfft, inverse, mem, lenmem);
}

namespace vorpell::soundpack {
namespace {

constexpr double kPi = std::numbers::pi;

TEST(ResamplerBlocks, RoundTheChunkUpToWholeCommonSteps) {
  struct Case {
    std::uint32_t in, out;
    std::size_t fft_in, fft_out;
  };
  for (const Case& c : {Case{44100, 48000, 1029, 1120}, Case{48000, 44100, 1120, 1029},
                        Case{96000, 48000, 1024, 512}, Case{8000, 48000, 1024, 6144},
                        Case{22050, 48000, 1029, 2240}}) {
    const auto b = resampler_blocks(c.in, c.out);
    EXPECT_EQ(b.fft_in, c.fft_in) << c.in << " -> " << c.out;
    EXPECT_EQ(b.fft_out, c.fft_out) << c.in << " -> " << c.out;
  }
}

// The filter's cut-off as a fraction of the input's Nyquist frequency, worked out from the
// window. The four-term Blackman-Harris window's main lobe reaches 4 bins either side of a
// frequency, its square 8; a bin of an n-tap filter is 2 / n of the band up to Nyquist, so a
// cut-off 16 / n below the band's edge keeps the whole transition inside it. Up-sampling filters
// at the input's Nyquist frequency over fft_in taps; down-sampling at the output's, over fft_out
// taps, scaled by fft_out / fft_in.
double expected_cutoff(const ResamplerBlocks& blocks) {
  const auto below_nyquist = [](std::size_t taps) {
    return 1.0 - 16.0 / static_cast<double>(taps);
  };
  if (blocks.fft_out > blocks.fft_in) return below_nyquist(blocks.fft_in);
  return below_nyquist(blocks.fft_out) * static_cast<double>(blocks.fft_out) /
         static_cast<double>(blocks.fft_in);
}

// The filter applied the slow way: every output frame is a sum over input frames, the windowed
// sinc evaluated at the exact fractional position, the delay of fft_out / 2 output frames taken
// off the front.
std::vector<float> direct_convolution(const std::vector<float>& in, std::size_t channels,
                                      std::uint32_t in_rate, std::uint32_t out_rate) {
  const auto blocks = resampler_blocks(in_rate, out_rate);
  const double cutoff = expected_cutoff(blocks);
  const double taps = static_cast<double>(blocks.fft_in);
  const auto window = [&](double t) {
    const double x = 2 * kPi * t / taps;
    const double w =
        0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    return w * w;
  };
  const auto kernel = [&](double t) {
    if (t < 0 || t >= taps) return 0.0;
    const double x = cutoff * (t - taps / 2);
    return (x == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x)) * window(t);
  };
  double gain = 0;
  for (std::size_t i = 0; i < blocks.fft_in; ++i) gain += kernel(static_cast<double>(i));

  const std::size_t frames = in.size() / channels;
  const std::size_t out_frames = (frames * out_rate + in_rate - 1) / in_rate;
  const double step = static_cast<double>(in_rate) / out_rate;
  const std::size_t delay = blocks.fft_out / 2;
  std::vector<float> out(out_frames * channels);
  for (std::size_t m = 0; m < out_frames; ++m) {
    const double t = static_cast<double>(m + delay) * step;  // in input frames
    const auto last = static_cast<long>(std::floor(t));
    for (std::size_t c = 0; c < channels; ++c) {
      double sum = 0;
      for (long j = std::max(0L, last - static_cast<long>(taps)); j <= last; ++j) {
        if (static_cast<std::size_t>(j) >= frames) break;
        sum += in[static_cast<std::size_t>(j) * channels + c] * kernel(t - static_cast<double>(j));
      }
      out[m * channels + c] = static_cast<float>(sum / gain);
    }
  }
  return out;
}

TEST(FftResampler, AgreesWithDirectConvolutionOfTheSameFilter) {
  // 44,101 is prime: its blocks take the transform path for lengths with a large prime factor.
  // From 44.1 kHz the blocks hold factors of 7 (1029 = 3 x 7^3, 1323 = 27 x 7^2) beside short
  // and long rests. From 22 kHz they are 1034 = 2 x 11 x 47 frames, whose primes above 7 are
  // left to the library.
  struct Case {
    std::uint32_t in_rate, out_rate;
    std::size_t frames;
  };
  for (const auto& [in_rate, out_rate, kFrames] :
       {Case{44100, 48000, 3500}, Case{48000, 44100, 3500}, Case{44101, 48000, 600},
        Case{48000, 44101, 600}, Case{44100, 16000, 3500}, Case{22000, 48000, 3500}}) {
    SCOPED_TRACE(std::to_string(in_rate) + " -> " + std::to_string(out_rate));
    std::vector<float> in(kFrames * 2);
    std::uint32_t state = 7;
    for (std::size_t i = 0; i < kFrames; ++i) {
      state = state * 1664525u + 1013904223u;
      in[2 * i] = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
      in[2 * i + 1] = 0.8f * static_cast<float>(std::sin(2 * kPi * 3000.0 * i / in_rate));
    }
    auto resampler = FftResampler::create(in_rate, out_rate, 2);
    ASSERT_TRUE(resampler.ok()) << resampler.error().chain();
    const auto fast = resampler->process_all(in);
    const auto slow = direct_convolution(in, 2, in_rate, out_rate);
    ASSERT_EQ(fast.size(), slow.size());
    double worst = 0;
    for (std::size_t i = 0; i < fast.size(); ++i) {
      worst = std::max(worst, static_cast<double>(std::fabs(fast[i] - slow[i])));
    }
    std::printf("largest difference from direct convolution: %.3g\n", worst);
    EXPECT_LT(worst, 1e-5);
  }
}

TEST(FftResampler, ClipLengthAndImpulsePositionAfterDelayRemoval) {
  struct Case {
    std::uint32_t in_rate, out_rate;
    std::size_t frames, impulse_at, expected_frames, expected_peak;
  };
  // A short clip (one partial block) and long ones; up and down.
  const Case cases[] = {
      {44100, 48000, 1000, 147, 1089, 160},
      {44100, 48000, 4410, 2940, 4800, 3200},
      {96000, 48000, 6000, 2000, 3000, 1000},
      {32000, 48000, 3000, 2998, 4500, 4497},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in_rate) + " -> " + std::to_string(c.out_rate));
    auto resampler = FftResampler::create(c.in_rate, c.out_rate, 1);
    ASSERT_TRUE(resampler.ok());
    std::vector<float> in(c.frames, 0.0f);
    in[c.impulse_at] = 1.0f;
    const auto out = resampler->process_all(in);
    ASSERT_EQ(out.size(), c.expected_frames);
    const auto peak = std::max_element(out.begin(), out.end()) - out.begin();
    EXPECT_EQ(static_cast<std::size_t>(peak), c.expected_peak);
    // Nothing may be heard from the previous clip.
    EXPECT_EQ(resampler->process_all(in), out);
  }
}

TEST(FftResampler, SineAtOneKilohertzComesOutClean) {
  constexpr std::uint32_t kIn = 44100;
  constexpr std::uint32_t kOut = 48000;
  constexpr std::size_t kFrames = kIn;  // one second
  std::vector<float> in(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) {
    in[i] = static_cast<float>(0.5 * std::sin(2 * kPi * 1000.0 * i / kIn));
  }
  auto resampler = FftResampler::create(kIn, kOut, 1);
  ASSERT_TRUE(resampler.ok());
  const auto out = resampler->process_all(in);
  ASSERT_EQ(out.size(), kOut);
  // The edges hear the silence around the clip; judge the middle.
  double signal = 0;
  double noise = 0;
  for (std::size_t m = 2048; m + 2048 < out.size(); ++m) {
    const double ideal = 0.5 * std::sin(2 * kPi * 1000.0 * m / kOut);
    signal += ideal * ideal;
    noise += (out[m] - ideal) * (out[m] - ideal);
  }
  const double snr = 10 * std::log10(signal / noise);
  std::printf("SNR of a 1 kHz sine, 44.1 kHz -> 48 kHz: %.1f dB\n", snr);
  EXPECT_GT(snr, 90.0);
}

TEST(FftResampler, RefusesRatePairsThatNeedHugeBlocks) {
  // 2,147,483,629 is prime: its blocks would hold about two thousand million frames.
  const auto r = FftResampler::create(2147483629u, 48000, 2);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().outer(),
            "resampling from 2147483629 Hz to 48000 Hz needs blocks of 2147483629 frames");
}

TEST(FftResampler, BlocksOfLargePrimeFactorsHaveALowerLimit) {
  struct Case {
    std::uint32_t in_rate;
    bool made;
  };
  // 131,071 and 1,000,003 are prime, so their blocks go through the chirp transform; 48 Hz to
  // 48 kHz makes blocks of 1,024,000 = 2^13 * 5^3 frames, which the library does itself.
  for (const Case c : {Case{131071, true}, Case{1000003, false}, Case{48, true}}) {
    const auto r = FftResampler::create(c.in_rate, 48000, 8);
    EXPECT_EQ(r.ok(), c.made) << c.in_rate;
    if (!c.made && !r.ok()) {
      EXPECT_EQ(r.error().outer(), "resampling from " + std::to_string(c.in_rate) +
                                       " Hz to 48000 Hz needs blocks of " +
                                       std::to_string(c.in_rate) + " frames");
    }
  }
}

// Makes a resampler from `in_rate` to 48 kHz with each of its allocations failing in turn until it
// is made, then with the transform library's own allocations failing, then with all the memory
// back: "made", or what went wrong. Running out of memory must throw std::bad_alloc, what the
// resampler tells it by; anything else thrown ends the process.
std::string make_short_of_memory(std::uint32_t in_rate) {
  for (long allowed = 0;; ++allowed) {
    testing::limit_allocations_on_this_thread(allowed);
    try {
      const auto made = FftResampler::create(in_rate, 48000, 2);
      testing::limit_allocations_on_this_thread(-1);
      if (!made.ok()) return made.error().chain();
      break;
    } catch (const std::bad_alloc&) {
      testing::limit_allocations_on_this_thread(-1);
    }
  }
  library_out_of_memory = true;
  try {
    const auto made = FftResampler::create(in_rate, 48000, 2);
    if (!made.ok()) return made.error().chain();
  } catch (const std::bad_alloc&) {
    // Told as out of memory, as it should be, or made without the library's own memory.
  }
  library_out_of_memory = false;
  const auto made = FftResampler::create(in_rate, 48000, 2);
  return made.ok() ? "made" : made.error().chain();
}

TEST(FftResampler, MadeShortOfMemoryItIsOutOfMemoryUntilTheMemoryIsBack) {
  // 44,012 Hz makes input blocks of 11,003 frames, a prime: the chirp transform, with two plans of
  // the library's. 22,000 Hz makes input blocks of 1,034 = 2 x 11 x 47 frames and output blocks
  // of 2,256 = 2^4 x 3 x 47: what is left after the factors up to 7, 517 and 47 points, goes to
  // the library, with a plan each.
  for (const std::uint32_t in_rate : {44012u, 22000u}) {
    SCOPED_TRACE(in_rate);
    // In a child: a null plan used ends the process.
    const testing::BoundedRun run =
        testing::run_bounded([&] { return make_short_of_memory(in_rate); }, std::uint64_t{1} << 30,
                             std::chrono::seconds(120));
    EXPECT_EQ(testing::describe(run), "returned: made");
  }
}

}  // namespace
}  // namespace vorpell::soundpack
