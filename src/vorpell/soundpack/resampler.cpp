#include "vorpell/soundpack/resampler.hpp"

#include <fmt/format.h>
#include <kiss_fft.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <numbers>
#include <numeric>
#include <optional>

namespace vorpell::soundpack {
namespace {

// Beyond this a block transform costs more memory and time than any real sound needs; such
// rate pairs only come from damaged or hostile file headers.
constexpr std::size_t kLargestBlock = std::size_t{1} << 20;
// A block whose length has a large prime factor is transformed by Bluestein's chirp, through
// power-of-two transforms up to four times as long, each with buffers of its own: at
// kLargestBlock that is a quarter of a gigabyte. Its lower limit still takes every rate up to
// 131,072 Hz, however prime, and keeps the transforms to some tens of megabytes.
constexpr std::size_t kLargestChirpBlock = std::size_t{1} << 17;

// The transform library is quick for lengths whose prime factors are all small.
constexpr std::size_t kLargestFastPrime = 61;

// Four-term Blackman-Harris, evaluated at t in [0, 1).
double blackman_harris(double t) {
  constexpr double a0 = 0.35875, a1 = 0.48829, a2 = 0.14128, a3 = 0.01168;
  const double x = 2.0 * std::numbers::pi * t;
  return a0 - a1 * std::cos(x) + a2 * std::cos(2 * x) - a3 * std::cos(3 * x);
}

// The squared window's main lobe reaches 8 bins either side (4 for the plain window, doubled by
// squaring). A cut-off this far below Nyquist puts the whole transition band inside the band
// that the block can carry, so nothing above Nyquist leaks back as aliasing.
double cutoff_for_taps(std::size_t taps) {
  return 1.0 - 16.0 / static_cast<double>(taps);
}

// The loops of the transforms below write points at distances known only when they run (a
// stride apart, or bins k and h - k), so the compiler cannot prove that one iteration's stores
// miss another's and would not use vector instructions. They never overlap: say so. Clang's
// nearest promise also orders the loop vectorised and warns where that cannot be done, so Clang
// goes without and judges the loops itself.
#if defined(__GNUC__) && !defined(__clang__)
#define VORPELL_INDEPENDENT_ITERATIONS _Pragma("GCC ivdep")
#else
#define VORPELL_INDEPENDENT_ITERATIONS
#endif

// A plan of the transform library, in memory of our own. Left to itself the library takes its
// plans from malloc, where running out of memory gives a null plan that nothing may use; from
// operator new it is std::bad_alloc, as every other allocation of the resampler tells it. Asked
// with no memory, the library tells the size it needs; given that much, it lays the plan out
// there.
class KissPlan {
 public:
  KissPlan(std::size_t n, bool inverse) {
    const int points = static_cast<int>(n);
    std::size_t bytes = 0;
    kiss_fft_alloc(points, inverse ? 1 : 0, nullptr, &bytes);
    // An array of bytes from new is aligned for anything that fits in it, as malloc's would be.
    memory_ = std::make_unique_for_overwrite<std::byte[]>(bytes);
    plan_ = kiss_fft_alloc(points, inverse ? 1 : 0, memory_.get(), &bytes);
    // Given the room it asked for, the library has nothing else to refuse; should it still give
    // no plan, that plan is as unmade as one without memory.
    if (plan_ == nullptr) throw std::bad_alloc();
  }

  [[nodiscard]] kiss_fft_cfg get() const { return plan_; }

 private:
  std::unique_ptr<std::byte[]> memory_;
  kiss_fft_cfg plan_ = nullptr;
};

std::size_t largest_prime_factor(std::size_t n) {
  std::size_t largest = 1;
  for (std::size_t p = 2; p * p <= n; ++p) {
    while (n % p == 0) {
      largest = p;
      n /= p;
    }
  }
  return n > 1 ? n : largest;
}

// Whether a real transform of n points (n even) runs on the library's own algorithm.
bool fast_length(std::size_t n) {
  return largest_prime_factor(n / 2) <= kLargestFastPrime;
}

// Whether the transforms for a block of `frames` frames fit the limits above.
bool block_fits(std::size_t frames) {
  return frames <= (fast_length(2 * frames) ? kLargestBlock : kLargestChirpBlock);
}

kiss_fft_cpx mul(kiss_fft_cpx a, kiss_fft_cpx b) {
  return {a.r * b.r - a.i * b.i, a.r * b.i + a.i * b.r};
}
kiss_fft_cpx conj(kiss_fft_cpx a) {
  return {a.r, -a.i};
}

// A discrete Fourier transform of any length in O(n log n), by Bluestein's chirp: the transform
// becomes a convolution, done with power-of-two transforms. The transform library handles a
// prime factor p in time proportional to p, so block lengths with a large prime factor (a file
// at 44,101 Hz makes blocks of 44,101 frames) would otherwise take seconds per block.
class ChirpDft {
 public:
  explicit ChirpDft(std::size_t n)
      : n_(n), m_(convolution_length(n)), forward_(m_, false), inverse_(m_, true) {
    chirp_.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
      // k^2 modulo 2n keeps the angle exact for long transforms.
      const auto k2 = static_cast<double>((static_cast<std::uint64_t>(k) * k) % (2 * n));
      const double angle = -std::numbers::pi * k2 / static_cast<double>(n);
      chirp_[k] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
    }
    std::vector<kiss_fft_cpx> b(m_, kiss_fft_cpx{0.0f, 0.0f});
    const float scale = 1.0f / static_cast<float>(m_);
    for (std::size_t k = 0; k < n; ++k) {
      const kiss_fft_cpx c = conj(chirp_[k]);
      b[k] = {c.r * scale, c.i * scale};
      if (k != 0) b[m_ - k] = b[k];
    }
    b_spectrum_.resize(m_);
    kiss_fft(forward_.get(), b.data(), b_spectrum_.data());
    work_.resize(m_);
    spectrum_.resize(m_);
  }

  // out[k] = sum over j of in[j] * e^(-2 pi i jk / n)
  void forward(const kiss_fft_cpx* in, kiss_fft_cpx* out) {
    for (std::size_t j = 0; j < n_; ++j) work_[j] = mul(in[j], chirp_[j]);
    std::fill(work_.begin() + static_cast<std::ptrdiff_t>(n_), work_.end(), kiss_fft_cpx{0, 0});
    kiss_fft(forward_.get(), work_.data(), spectrum_.data());
    for (std::size_t j = 0; j < m_; ++j) spectrum_[j] = mul(spectrum_[j], b_spectrum_[j]);
    kiss_fft(inverse_.get(), spectrum_.data(), work_.data());
    for (std::size_t k = 0; k < n_; ++k) out[k] = mul(work_[k], chirp_[k]);
  }

 private:
  // The power of two at least 2n - 1 long: a convolution of that length does not wrap around.
  static std::size_t convolution_length(std::size_t n) {
    std::size_t m = 1;
    while (m < 2 * n - 1) m *= 2;
    return m;
  }

  std::size_t n_;
  std::size_t m_;
  KissPlan forward_;
  KissPlan inverse_;
  std::vector<kiss_fft_cpx> chirp_;
  std::vector<kiss_fft_cpx> b_spectrum_;
  std::vector<kiss_fft_cpx> work_;
  std::vector<kiss_fft_cpx> spectrum_;
};

// A complex transform of any length the library does quickly: one whose prime factors are at most
// kLargestFastPrime. The library does a factor it has no butterfly of its own for, such as 7,
// with a general one that costs p^2 products per p points, and the blocks from 44.1 to 48 kHz are
// 3 x 7^3 and 2^5 x 5 x 7 points long; its own butterflies take one complex point at a time. Here
// the factors 7, 5, 4, 3 and 2 are split off as decimation-in-frequency steps whose butterflies
// use the symmetry of their coefficients; only a prime factor above 7 is left to the library.
// Unscaled, either direction.
//
// The points are held as separate arrays of real and imaginary parts, and the steps go one after
// the other between two such buffers, each step leaving its output in the order the next one
// reads (Stockham's arrangement: no reordering pass, no recursion). Every step is then a loop of
// plain float arithmetic over points that lie next to each other in memory, which the compiler
// turns into vector instructions four points at a time.
class ComplexFft {
 public:
  // Real and imaginary parts of n points.
  struct Split {
    float* re;
    float* im;
  };

  static std::unique_ptr<ComplexFft> make(std::size_t n, bool inverse) {
    auto fft = std::unique_ptr<ComplexFft>(new ComplexFft());
    const double sign = inverse ? 1.0 : -1.0;
    // Each step takes `stride` interleaved transforms of `length` points each (the points of one
    // lie `stride` apart) into radix x stride transforms of length / radix, the next step's input.
    std::vector<std::size_t> radices;
    std::size_t rest = n;
    for (const std::size_t radix : {7, 5, 4, 3, 2}) {
      for (; rest % radix == 0; rest /= radix) radices.push_back(radix);
    }
    // A step's loop runs over the `stride` transforms side by side, the product of the radices
    // before it, four at a time; the first step has a single transform and runs over its
    // butterflies instead. A 4 goes first where there is one, leaving the second step exactly four
    // transforms to a vector; the others follow from the largest down. Other orders tried were no
    // faster and changed only the rounding, by fractions of a decibel.
    std::sort(radices.begin(), radices.end(), std::greater<>());
    std::stable_partition(radices.begin(), radices.end(), [](std::size_t r) { return r == 4; });
    std::size_t length = n;
    std::size_t stride = 1;
    for (const std::size_t radix : radices) {
      Step step;
      step.radix = radix;
      step.stride = stride;
      step.count = length / radix;
      // Output r of butterfly p is turned by W^(r p), W the length-th root of the direction.
      step.re.resize((radix - 1) * step.count);
      step.im.resize((radix - 1) * step.count);
      for (std::size_t r = 1; r < radix; ++r) {
        for (std::size_t p = 0; p < step.count; ++p) {
          const double angle = sign * 2.0 * std::numbers::pi * static_cast<double>(r * p) /
                               static_cast<double>(length);
          step.re[(r - 1) * step.count + p] = static_cast<float>(std::cos(angle));
          step.im[(r - 1) * step.count + p] = static_cast<float>(std::sin(angle));
        }
      }
      // For the odd radices: cos and sin of 2 pi j q / radix for q and j from 1 to
      // (radix - 1) / 2, the sine's sign that of the direction. For 2 and 4, the sign alone.
      step.coefficients.sign = static_cast<float>(sign);
      for (std::size_t q = 1; 2 * q < radix; ++q) {
        for (std::size_t j = 1; 2 * j < radix; ++j) {
          const double angle =
              2.0 * std::numbers::pi * static_cast<double>(j * q) / static_cast<double>(radix);
          step.coefficients.cos[q - 1][j - 1] = static_cast<float>(std::cos(angle));
          step.coefficients.sin[q - 1][j - 1] = static_cast<float>(sign * std::sin(angle));
        }
      }
      fft->steps_.push_back(std::move(step));
      length /= radix;
      stride *= radix;
    }
    fft->rest_length_ = length;
    if (length > 1) {
      fft->rest_.emplace(length, inverse);
      fft->rest_in_.resize(length);
      fft->rest_out_.resize(length);
    }
    fft->n_ = n;
    for (auto& buffer : fft->buffers_) buffer.assign(2 * n, 0.0f);
    return fft;
  }

  // Where the caller puts the n points to transform.
  [[nodiscard]] Split input() { return split(0); }

  // Transforms the input; the result is left in the buffer returned, which the next call
  // overwrites.
  Split transform() {
    std::size_t from = 0;
    for (const Step& step : steps_) {
      const Split x = split(from);
      const Split y = split(1 - from);
      bool back = false;
      switch (step.radix) {
        case 2:
          back = run_step<2>(step, x, y);
          break;
        case 3:
          back = run_step<3>(step, x, y);
          break;
        case 4:
          back = run_step<4>(step, x, y);
          break;
        case 5:
          back = run_step<5>(step, x, y);
          break;
        default:
          back = run_step<7>(step, x, y);
          break;
      }
      if (!back) from = 1 - from;
    }
    if (rest_) {
      last_by_library(split(from), split(1 - from));
      from = 1 - from;
    }
    return split(from);
  }

 private:
  // What a butterfly of one radix multiplies by, beside the twiddles.
  struct Coefficients {
    float sign = -1.0f;  // of the direction's exponent
    float cos[3][3] = {};
    float sin[3][3] = {};
  };

  struct Step {
    std::size_t radix = 2;
    // Transforms side by side, which is also the distance between the points of one.
    std::size_t stride = 1;
    std::size_t count = 0;  // butterflies per transform: its length / radix
    // W^(r p) for r = 1 .. radix - 1 (rows) and p below count, as the butterflies read them.
    std::vector<float> re;
    std::vector<float> im;
    Coefficients coefficients;
  };

  ComplexFft() = default;

  Split split(std::size_t which) { return {buffers_[which].data(), buffers_[which].data() + n_}; }

  // y[q] = sum of t[j] w^(j q) over j, w the R-th root of unity of the direction, in place.
  template <std::size_t R>
  static void butterfly(const Coefficients& w, float* re, float* im) {
    if constexpr (R == 2) {
      const float a_re = re[0], a_im = im[0];
      re[0] = a_re + re[1];
      im[0] = a_im + im[1];
      re[1] = a_re - re[1];
      im[1] = a_im - im[1];
    } else if constexpr (R == 4) {
      // w = sign i: the odd points meet +-i, the even ones +-1.
      const float s02_re = re[0] + re[2], s02_im = im[0] + im[2];
      const float d02_re = re[0] - re[2], d02_im = im[0] - im[2];
      const float s13_re = re[1] + re[3], s13_im = im[1] + im[3];
      const float d13_re = w.sign * (re[1] - re[3]), d13_im = w.sign * (im[1] - im[3]);
      re[0] = s02_re + s13_re;
      im[0] = s02_im + s13_im;
      re[2] = s02_re - s13_re;
      im[2] = s02_im - s13_im;
      // i sign (t1 - t3) = (-sign d_im, sign d_re)
      re[1] = d02_re - d13_im;
      im[1] = d02_im + d13_re;
      re[3] = d02_re + d13_im;
      im[3] = d02_im - d13_re;
    } else {
      // An odd radix: the pairs t[j], t[R - j] meet the same cosine and opposite sines.
      constexpr std::size_t h = (R - 1) / 2;
      float sum_re[h], sum_im[h], diff_re[h], diff_im[h];
      for (std::size_t j = 0; j < h; ++j) {
        sum_re[j] = re[j + 1] + re[R - 1 - j];
        sum_im[j] = im[j + 1] + im[R - 1 - j];
        diff_re[j] = re[j + 1] - re[R - 1 - j];
        diff_im[j] = im[j + 1] - im[R - 1 - j];
      }
      const float t0_re = re[0];
      const float t0_im = im[0];
      for (std::size_t j = 0; j < h; ++j) {
        re[0] += sum_re[j];
        im[0] += sum_im[j];
      }
      for (std::size_t q = 1; q <= h; ++q) {
        float even_re = t0_re, even_im = t0_im, odd_re = 0.0f, odd_im = 0.0f;
        for (std::size_t j = 0; j < h; ++j) {
          even_re += w.cos[q - 1][j] * sum_re[j];
          even_im += w.cos[q - 1][j] * sum_im[j];
          odd_re += w.sin[q - 1][j] * diff_re[j];
          odd_im += w.sin[q - 1][j] * diff_im[j];
        }
        // w^(j q) = cos + i s: t[j] w^(jq) + t[R-j] w^(-jq) = cos sum + i s diff.
        re[q] = even_re - odd_im;
        im[q] = even_im + odd_re;
        re[R - q] = even_re + odd_im;
        im[R - q] = even_im - odd_re;
      }
    }
  }

  // One step from x to y; true when the output has gone back into x.
  template <std::size_t R>
  static bool run_step(const Step& step, Split x, Split y) {
    radix_step<R>(step.coefficients, step.stride, step.count, step.re.data(), step.im.data(), x.re,
                  x.im, y.re, y.im);
    if (step.stride > 1 || step.count == 1) return false;
    // The first step left its output in rows; the input it read is no longer needed.
    interleave<R>(step.count, y.re, x.re);
    interleave<R>(step.count, y.im, x.im);
    return true;
  }

  // One step: for each of the `s` interleaved transforms q of R m points and each butterfly p,
  // the points p + r m (r = 0 .. R - 1) go through the butterfly, and output r, turned by
  // W^(r p), goes to point R p + r of the q-th transform of the next step. The arrays read and
  // written are never the same, which the restricted pointers tell the compiler, so that it
  // loads and stores four points at once.
  //
  // In the first step (s = 1) the four butterflies side by side would store their outputs R
  // points apart, which vector instructions cannot do; there the outputs go to rows instead,
  // output r of butterfly p to r m + p, for interleave to put in place. In the last (m = 1)
  // every twiddle is 1.
  template <std::size_t R>
  static void radix_step(Coefficients w, std::size_t s, std::size_t m, const float* __restrict wr,
                         const float* __restrict wi, const float* __restrict xr,
                         const float* __restrict xi, float* __restrict yr, float* __restrict yi) {
    // Output r of butterfly (q, p) goes to out + r apart.
    const auto butterfly_at = [=](std::size_t q, std::size_t p, std::size_t out, std::size_t apart,
                                  bool turn) {
      float re[R], im[R];
      for (std::size_t r = 0; r < R; ++r) {
        re[r] = xr[q + s * (p + r * m)];
        im[r] = xi[q + s * (p + r * m)];
      }
      butterfly<R>(w, re, im);
      yr[out] = re[0];
      yi[out] = im[0];
      for (std::size_t r = 1; r < R; ++r) {
        if (turn) {
          const float c = wr[(r - 1) * m + p];
          const float d = wi[(r - 1) * m + p];
          yr[out + r * apart] = re[r] * c - im[r] * d;
          yi[out + r * apart] = re[r] * d + im[r] * c;
        } else {
          yr[out + r * apart] = re[r];
          yi[out + r * apart] = im[r];
        }
      }
    };
    if (m == 1) {
      // The last step: the transforms side by side, no twiddles.
      VORPELL_INDEPENDENT_ITERATIONS
      for (std::size_t q = 0; q < s; ++q) butterfly_at(q, 0, q, s, false);
    } else if (s == 1) {
      // One transform, its butterflies side by side.
      VORPELL_INDEPENDENT_ITERATIONS
      for (std::size_t p = 0; p < m; ++p) butterfly_at(0, p, p, m, true);
    } else {
      // The transforms side by side, sharing each butterfly's twiddles.
      for (std::size_t p = 0; p < m; ++p) {
        VORPELL_INDEPENDENT_ITERATIONS
        for (std::size_t q = 0; q < s; ++q) butterfly_at(q, p, q + s * R * p, s, true);
      }
    }
  }

  // Rows r = 0 .. R - 1 of m points each into one array, point p of row r to R p + r: a copy, far
  // cheaper than butterflies done one at a time.
  template <std::size_t R>
  static void interleave(std::size_t m, const float* __restrict rows, float* __restrict out) {
    for (std::size_t p = 0; p < m; ++p) {
      for (std::size_t r = 0; r < R; ++r) out[R * p + r] = rows[r * m + p];
    }
  }

  // The last step for a prime factor above 7: each transform by the library, its points gathered
  // and its bins put back where another step would have put them.
  void last_by_library(Split x, Split y) {
    const std::size_t len = rest_length_;
    const std::size_t s = n_ / len;
    for (std::size_t q = 0; q < s; ++q) {
      for (std::size_t j = 0; j < len; ++j) rest_in_[j] = {x.re[q + s * j], x.im[q + s * j]};
      kiss_fft(rest_->get(), rest_in_.data(), rest_out_.data());
      for (std::size_t k = 0; k < len; ++k) {
        y.re[q + s * k] = rest_out_[k].r;
        y.im[q + s * k] = rest_out_[k].i;
      }
    }
  }

  std::size_t n_ = 0;
  std::vector<Step> steps_;
  std::size_t rest_length_ = 1;   // what the steps leave: 1, or a product of primes above 7
  std::optional<KissPlan> rest_;  // its transform, when there is one
  std::vector<kiss_fft_cpx> rest_in_;
  std::vector<kiss_fft_cpx> rest_out_;
  std::vector<float> buffers_[2];  // n real parts, then n imaginary parts
};

// A real transform of an even length n: forward gives bins 0 .. n/2 of real input, inverse turns
// those bins back into n real samples, neither scaled. Bins are held as separate arrays of real
// and imaginary parts, n / 2 + 1 of each.
class RealFft {
 public:
  static std::unique_ptr<RealFft> make(std::size_t n, bool inverse) {
    auto fft = std::unique_ptr<RealFft>(new RealFft(n));
    // Small prime factors are what the library does quickly.
    if (fast_length(n)) {
      // Real input as n / 2 complex points, even samples real and odd imaginary, through a
      // complex transform of half the length; the bins are then pulled apart.
      const std::size_t half = n / 2;
      fft->half_ = ComplexFft::make(half, inverse);
      fft->split_re_.resize(half + 1);
      fft->split_im_.resize(half + 1);
      const double sign = inverse ? 1.0 : -1.0;
      for (std::size_t k = 0; k <= half; ++k) {
        const double angle =
            sign * 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
        fft->split_re_[k] = static_cast<float>(std::cos(angle));
        fft->split_im_[k] = static_cast<float>(std::sin(angle));
      }
    } else {
      fft->chirp_ = std::make_unique<ChirpDft>(n);
      fft->full_in_.resize(n);
      fft->full_out_.resize(n);
    }
    return fft;
  }

  void forward(const float* in, float* out_re, float* out_im) {
    if (half_) {
      const std::size_t half = n_ / 2;
      const ComplexFft::Split z_in = half_->input();
      for (std::size_t j = 0; j < half; ++j) {
        z_in.re[j] = in[2 * j];
        z_in.im[j] = in[2 * j + 1];
      }
      const ComplexFft::Split z = half_->transform();
      // Bins 0 and n / 2 both come from Z[0] alone.
      out_re[0] = z.re[0] + z.im[0];
      out_im[0] = 0.0f;
      out_re[half] = z.re[0] - z.im[0];
      out_im[half] = 0.0f;
      split_forward(half, split_re_.data(), split_im_.data(), z.re, z.im, out_re, out_im);
      return;
    }
    for (std::size_t i = 0; i < n_; ++i) full_in_[i] = {in[i], 0.0f};
    chirp_->forward(full_in_.data(), full_out_.data());
    for (std::size_t k = 0; k <= n_ / 2; ++k) {
      out_re[k] = full_out_[k].r;
      out_im[k] = full_out_[k].i;
    }
  }

  void inverse(const float* in_re, const float* in_im, float* out) {
    if (half_) {
      const std::size_t half = n_ / 2;
      const ComplexFft::Split z = half_->input();
      // Bins 0 and n / 2 of a real signal are real; whatever else they hold is not used.
      z.re[0] = in_re[0] + in_re[half];
      z.im[0] = in_re[0] - in_re[half];
      split_inverse(half, split_re_.data(), split_im_.data(), in_re, in_im, z.re, z.im);
      const ComplexFft::Split z_out = half_->transform();
      for (std::size_t j = 0; j < half; ++j) {
        out[2 * j] = z_out.re[j];
        out[2 * j + 1] = z_out.im[j];
      }
      return;
    }
    // Rebuild the conjugate-symmetric spectrum; the inverse is the conjugate of the forward
    // transform of the conjugate, whose real part is all that a real signal has.
    for (std::size_t k = 0; k <= n_ / 2; ++k) full_in_[k] = {in_re[k], -in_im[k]};
    for (std::size_t k = n_ / 2 + 1; k < n_; ++k) full_in_[k] = {in_re[n_ - k], in_im[n_ - k]};
    chirp_->forward(full_in_.data(), full_out_.data());
    for (std::size_t i = 0; i < n_; ++i) out[i] = full_out_[i].r;
  }

 private:
  explicit RealFft(std::size_t n) : n_(n) {}

  // Bins 1 .. h - 1 of the real transform from the complex transform Z of h = n / 2 points:
  // X[k] = E[k] + w^k O[k], with E = (Z[k] + conj Z[h-k]) / 2, O = (Z[k] - conj Z[h-k]) / 2i.
  // Bin h - k has E[h-k] = conj E[k], O[h-k] = conj O[k] and w^(h-k) = -conj w^k, so
  // X[h-k] = conj(E[k] - w^k O[k]): each pair of bins from one pair of loads and one product.
  static void split_forward(std::size_t h, const float* __restrict wr, const float* __restrict wi,
                            const float* __restrict zr, const float* __restrict zi,
                            float* __restrict xr, float* __restrict xi) {
    const auto pair = [=](std::size_t k) {
      const float even_re = 0.5f * (zr[k] + zr[h - k]);
      const float even_im = 0.5f * (zi[k] - zi[h - k]);
      const float odd_re = 0.5f * (zi[k] + zi[h - k]);
      const float odd_im = -0.5f * (zr[k] - zr[h - k]);
      const float turned_re = odd_re * wr[k] - odd_im * wi[k];
      const float turned_im = odd_re * wi[k] + odd_im * wr[k];
      xr[k] = even_re + turned_re;
      xi[k] = even_im + turned_im;
      xr[h - k] = even_re - turned_re;
      xi[h - k] = turned_im - even_im;
    };
    VORPELL_INDEPENDENT_ITERATIONS
    for (std::size_t k = 1; 2 * k < h; ++k) pair(k);
    // For even h, bin h / 2 is its own partner: the first of the two formulas alone.
    if (h % 2 == 0) {
      const std::size_t k = h / 2;
      xr[k] = zr[k] + zi[k] * wr[k];
      xi[k] = zi[k] * wi[k];
    }
  }

  // Back to Z = 2E + 2i O, whose transform holds the even samples as real parts and the odd
  // ones as imaginary parts, scaled by n as the forward transform's inverse should be: with
  // E = X[k] + conj X[h-k] and O = (X[k] - conj X[h-k]) w^k, Z[k] = E + i O and, the same way as
  // above, Z[h-k] = conj E + i conj O.
  static void split_inverse(std::size_t h, const float* __restrict wr, const float* __restrict wi,
                            const float* __restrict xr, const float* __restrict xi,
                            float* __restrict zr, float* __restrict zi) {
    const auto pair = [=](std::size_t k) {
      const float even_re = xr[k] + xr[h - k];
      const float even_im = xi[k] - xi[h - k];
      const float diff_re = xr[k] - xr[h - k];
      const float diff_im = xi[k] + xi[h - k];
      const float odd_re = diff_re * wr[k] - diff_im * wi[k];
      const float odd_im = diff_re * wi[k] + diff_im * wr[k];
      zr[k] = even_re - odd_im;
      zi[k] = even_im + odd_re;
      zr[h - k] = even_re + odd_im;
      zi[h - k] = odd_re - even_im;
    };
    VORPELL_INDEPENDENT_ITERATIONS
    for (std::size_t k = 1; 2 * k < h; ++k) pair(k);
    // For even h, bin h / 2 is its own partner: Z[k] alone.
    if (h % 2 == 0) {
      const std::size_t k = h / 2;
      const float diff_im = 2.0f * xi[k];
      const float odd_re = -diff_im * wi[k];
      const float odd_im = diff_im * wr[k];
      zr[k] = 2.0f * xr[k] - odd_im;
      zi[k] = odd_re;
    }
  }

  std::size_t n_;
  std::unique_ptr<ComplexFft> half_;
  // w^k for k = 0 .. n / 2, w the n-th root of the direction
  std::vector<float> split_re_;
  std::vector<float> split_im_;
  std::unique_ptr<ChirpDft> chirp_;
  std::vector<kiss_fft_cpx> full_in_;
  std::vector<kiss_fft_cpx> full_out_;
};

// y = a b over n complex numbers held as real and imaginary parts.
void multiply(std::size_t n, const float* __restrict a_re, const float* __restrict a_im,
              const float* __restrict b_re, const float* __restrict b_im, float* __restrict y_re,
              float* __restrict y_im) {
  for (std::size_t k = 0; k < n; ++k) {
    y_re[k] = a_re[k] * b_re[k] - a_im[k] * b_im[k];
    y_im[k] = a_re[k] * b_im[k] + a_im[k] * b_re[k];
  }
}

}  // namespace

struct FftResampler::Transforms {
  std::unique_ptr<RealFft> forward;  // 2 * fft_in points
  std::unique_ptr<RealFft> inverse;  // 2 * fft_out points
  // fft_in + 1 bins, with every scale folded in
  std::vector<float> filter_re;
  std::vector<float> filter_im;
  std::vector<float> time_in;      // 2 * fft_in
  std::vector<float> spectrum_re;  // fft_in + 1
  std::vector<float> spectrum_im;
  std::vector<float> resized_re;  // fft_out + 1
  std::vector<float> resized_im;
  std::vector<float> time_out;  // 2 * fft_out
  std::vector<float> overlap;   // fft_out, carried from block to block
  // One block of a clip's channel on its way in and out: a clip needs no memory of its own.
  std::vector<float> clip_in;   // fft_in
  std::vector<float> clip_out;  // fft_out
};

ResamplerBlocks resampler_blocks(std::uint32_t in_rate, std::uint32_t out_rate) {
  const std::uint32_t g = std::gcd(in_rate, out_rate);
  const std::uint64_t in_step = in_rate / g;
  const std::uint64_t out_step = out_rate / g;
  const auto chunks = static_cast<std::uint64_t>(
      std::ceil(static_cast<float>(RESAMPLER_CHUNK) / static_cast<float>(in_step)));
  return {static_cast<std::size_t>(chunks * in_step), static_cast<std::size_t>(chunks * out_step)};
}

std::vector<double> windowed_sinc(std::size_t taps, double cutoff) {
  std::vector<double> h(taps);
  const double n = static_cast<double>(taps);
  for (std::size_t i = 0; i < taps; ++i) {
    const double x = cutoff * (static_cast<double>(i) - n / 2.0);
    const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    const double w = blackman_harris(static_cast<double>(i) / n);
    h[i] = sinc * w * w;
  }
  const double sum = std::accumulate(h.begin(), h.end(), 0.0);
  for (double& v : h) v /= sum;
  return h;
}

double resampler_cutoff(const ResamplerBlocks& blocks) {
  if (blocks.fft_out >= blocks.fft_in) return cutoff_for_taps(blocks.fft_in);
  // Down-sampling: the output's Nyquist frequency is the limit.
  return cutoff_for_taps(blocks.fft_out) * static_cast<double>(blocks.fft_out) /
         static_cast<double>(blocks.fft_in);
}

Result<FftResampler> FftResampler::create(std::uint32_t in_rate, std::uint32_t out_rate,
                                          std::uint16_t channels) {
  if (in_rate == 0 || out_rate == 0 || channels == 0) {
    return Error("resampler needs non-zero rates and channels");
  }
  FftResampler r;
  r.in_rate_ = in_rate;
  r.out_rate_ = out_rate;
  r.channels_ = channels;
  r.blocks_ = resampler_blocks(in_rate, out_rate);
  const std::size_t n_in = r.blocks_.fft_in;
  const std::size_t n_out = r.blocks_.fft_out;
  if (!block_fits(n_in) || !block_fits(n_out)) {
    return Error(fmt::format("resampling from {} Hz to {} Hz needs blocks of {} frames", in_rate,
                             out_rate, std::max(n_in, n_out)));
  }
  auto t = std::make_unique<Transforms>();
  t->forward = RealFft::make(2 * n_in, false);
  t->inverse = RealFft::make(2 * n_out, true);
  t->time_in.assign(2 * n_in, 0.0f);
  t->spectrum_re.resize(n_in + 1);
  t->spectrum_im.resize(n_in + 1);
  t->resized_re.assign(n_out + 1, 0.0f);
  t->resized_im.assign(n_out + 1, 0.0f);
  t->time_out.assign(2 * n_out, 0.0f);
  t->overlap.assign(n_out, 0.0f);
  t->clip_in.resize(n_in);
  t->clip_out.resize(n_out);

  // The filter's spectrum carries the inverse transform's scale: a spectrum of 2 * fft_in
  // points read back through 2 * fft_out points keeps the signal's level when divided by
  // 2 * fft_in.
  const auto taps = windowed_sinc(n_in, resampler_cutoff(r.blocks_));
  const double scale = 1.0 / (2.0 * static_cast<double>(n_in));
  for (std::size_t i = 0; i < n_in; ++i) t->time_in[i] = static_cast<float>(taps[i] * scale);
  t->filter_re.resize(n_in + 1);
  t->filter_im.resize(n_in + 1);
  t->forward->forward(t->time_in.data(), t->filter_re.data(), t->filter_im.data());
  std::fill(t->time_in.begin(), t->time_in.end(), 0.0f);
  r.fft_ = std::move(t);
  return r;
}

FftResampler::FftResampler(FftResampler&&) noexcept = default;
FftResampler& FftResampler::operator=(FftResampler&&) noexcept = default;
FftResampler::~FftResampler() = default;

void FftResampler::reset() {
  std::fill(fft_->overlap.begin(), fft_->overlap.end(), 0.0f);
}

void FftResampler::filter_block(const float* in, float* out) {
  Transforms& t = *fft_;
  const std::size_t n_in = blocks_.fft_in;
  const std::size_t n_out = blocks_.fft_out;
  const std::size_t kept_bins = std::min(n_in, n_out) + 1;
  std::copy(in, in + n_in, t.time_in.begin());  // second half stays zero
  t.forward->forward(t.time_in.data(), t.spectrum_re.data(), t.spectrum_im.data());
  multiply(kept_bins, t.spectrum_re.data(), t.spectrum_im.data(), t.filter_re.data(),
           t.filter_im.data(), t.resized_re.data(), t.resized_im.data());
  t.inverse->inverse(t.resized_re.data(), t.resized_im.data(), t.time_out.data());
  for (std::size_t i = 0; i < n_out; ++i) {
    out[i] = t.time_out[i] + t.overlap[i];
    t.overlap[i] = t.time_out[n_out + i];
  }
}

std::uint64_t FftResampler::clip_frames(std::uint64_t frames) const {
  return (frames * out_rate_ + in_rate_ - 1) / in_rate_;
}

void FftResampler::process_clip(std::size_t frames, std::uint64_t out_frames,
                                const ClipReader& read, const ClipWriter& write) {
  const std::size_t n_in = blocks_.fft_in;
  const std::size_t n_out = blocks_.fft_out;
  const std::uint64_t wanted = std::min(out_frames, clip_frames(frames));
  const std::size_t skip = delay();
  const std::size_t blocks = (skip + wanted + n_out - 1) / n_out;
  // Channels never mix inside the filter, so each goes through on its own: the working memory is
  // one block in and one out, whatever the channel count.
  std::vector<float>& in = fft_->clip_in;
  std::vector<float>& out = fft_->clip_out;
  for (std::size_t c = 0; c < channels_; ++c) {
    reset();
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::size_t first = b * n_in;
      const std::size_t available = first < frames ? std::min(n_in, frames - first) : 0;
      if (available > 0) read(c, first, available, in.data());
      std::fill(in.begin() + static_cast<std::ptrdiff_t>(available), in.end(), 0.0f);
      filter_block(in.data(), out.data());
      // Output frame j of the stream is frame j - skip of the clip.
      const std::size_t j0 = b * n_out;
      const std::size_t from = j0 < skip ? skip - j0 : 0;
      if (from >= n_out) continue;
      const std::uint64_t at = j0 + from - skip;
      if (at >= wanted) continue;
      const auto count =
          static_cast<std::size_t>(std::min<std::uint64_t>(n_out - from, wanted - at));
      write(c, static_cast<std::size_t>(at), count, out.data() + from);
    }
  }
}

std::vector<float> FftResampler::process_all(std::span<const float> interleaved) {
  const std::size_t channels = channels_;
  const std::size_t frames = interleaved.size() / channels;
  const std::uint64_t wanted = clip_frames(frames);
  std::vector<float> result(static_cast<std::size_t>(wanted) * channels);
  process_clip(
      frames, wanted,
      [&](std::size_t c, std::size_t first, std::size_t count, float* into) {
        for (std::size_t i = 0; i < count; ++i) into[i] = interleaved[(first + i) * channels + c];
      },
      [&](std::size_t c, std::size_t first, std::size_t count, const float* from) {
        for (std::size_t i = 0; i < count; ++i) result[(first + i) * channels + c] = from[i];
      });
  return result;
}

}  // namespace vorpell::soundpack
