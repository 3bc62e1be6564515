// The sound bank's helper threads on a machine short of memory or of threads: a helper that
// cannot be started or runs out of memory leaves its share to the others, and a helper that
// fails otherwise makes the build fail with an error value. Each build runs in a child process,
// where a failure that escaped a thread would end the process instead.
#include "vorpell/soundpack/bank_helper_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "testing/allocation_failures.hpp"
#include "testing/child_process.hpp"
#include "vorpell/soundpack/sound_bank.hpp"

namespace vorpell::soundpack {
namespace {

using listen_key::Key;
using listen_key::KeyVariant;

constexpr std::size_t kThreads = 4;
const OutputFormat kDevice{48000, 2};

// Ten seconds of stereo at 44,100 frames per second, and a distinct slice for every key's press
// and release, so that every thread has sounds to resample.
DecodedAudio audio() {
  constexpr std::size_t kFrames = 10 * 44100;
  DecodedAudio d{std::vector<float>(2 * kFrames), 44100, 2};
  for (std::size_t i = 0; i < kFrames; ++i) {
    const auto t = static_cast<float>(i) / 44100.0f;
    d.samples[2 * i] = 0.5f * std::sin(2000.0f * t);
    d.samples[2 * i + 1] = 0.4f * std::sin(3100.0f * t);
  }
  return d;
}

FrameSliceMap slices(std::uint32_t offset) {
  FrameSliceMap map;
  for (std::uint32_t v = 0; v < 40; ++v) {
    map[Key(static_cast<KeyVariant>(v))] = {{v * 10000u + offset, 3000 + v * 17u}};
  }
  return map;
}

Result<SoundPack> build(std::size_t threads, const BankHelperThreads& helpers) {
  return build_sound_bank("pack", slices(0), slices(5000), audio(), kDevice, threads, helpers);
}

// "the bank of one thread", or what differs from it, or the build's error.
std::string compare(const Result<SoundPack>& built, const SoundPack& one) {
  if (!built.ok()) return built.error().chain();
  if (built->sounds.size() != one.sounds.size()) return "another number of sounds";
  for (const auto& [event, sound] : one.sounds) {
    const klep::SampleBuffer& mine = *built->sounds.at(event).samples;
    if (mine.size() != sound.samples->size() ||
        std::memcmp(mine.data(), sound.samples->data(), mine.size() * sizeof(float)) != 0) {
      return "another sound for " + listen_key::fmt_key_event_debug(event);
    }
  }
  return "the bank of one thread";
}

// Starts threads for real until the `fail_at`th start (counting from 0), which throws `failure`.
template <class Failure>
BankHelperThreads failing_start(int fail_at, Failure failure) {
  BankHelperThreads helpers = system_helper_threads();
  auto starts = std::make_shared<std::atomic<int>>(0);
  helpers.start = [starts, fail_at, failure](std::function<void()> body) {
    if ((*starts)++ == fail_at) throw failure;
    return std::thread(std::move(body));
  };
  return helpers;
}

// Real helpers, the nth started (from 0) able to make `allocations(n)` allocations on its own
// thread before every further one throws std::bad_alloc; a negative count is no limit. The
// caller's thread keeps all its memory.
BankHelperThreads helpers_short_of_memory(std::function<long(int)> allocations) {
  BankHelperThreads helpers = system_helper_threads();
  auto starts = std::make_shared<std::atomic<int>>(0);
  helpers.start = [starts, allocations](std::function<void()> body) {
    const long left = allocations((*starts)++);
    return std::thread([left, body = std::move(body)] {
      vorpell::testing::limit_allocations_on_this_thread(left);
      body();
    });
  };
  return helpers;
}

// A helper's resampler from `make`, in place of the real one.
BankHelperThreads helper_resamplers(decltype(BankHelperThreads::make_resampler) make) {
  BankHelperThreads helpers = system_helper_threads();
  helpers.make_resampler = std::move(make);
  return helpers;
}

TEST(BankHelperThreads, HelpersThatCannotStartOrRunOutOfMemoryLeaveTheirShareOtherFailuresFail) {
  const Result<SoundPack> one = build(1, system_helper_threads());
  ASSERT_TRUE(one.ok()) << one.error().chain();

  const std::system_error no_thread(EAGAIN, std::generic_category(), "thread");
  struct Case {
    std::string name;
    BankHelperThreads helpers;
    std::string answer;
  };
  const Case cases[] = {
      {"no helper at all", failing_start(0, no_thread), "the bank of one thread"},
      // The first helper runs while the start of the second fails.
      {"no memory for the second helper", failing_start(1, std::bad_alloc()),
       "the bank of one thread"},
      {"no memory for any helper's resampler",
       helper_resamplers([](std::uint32_t, std::uint32_t, std::uint16_t) -> Result<FftResampler> {
         throw std::bad_alloc();
       }),
       "the bank of one thread"},
      {"every helper out of memory from its first allocation",
       helpers_short_of_memory([](int) { return 0L; }), "the bank of one thread"},
      // Some run out while they make their resamplers, others at once, one never.
      {"helpers out of memory at different points",
       helpers_short_of_memory([](int n) { return n == 1 ? -1L : 3L * n; }),
       "the bank of one thread"},
      {"a helper's resampler that cannot be made",
       helper_resamplers([](std::uint32_t, std::uint32_t, std::uint16_t) -> Result<FftResampler> {
         return Error("resampling from 44100 Hz to 48000 Hz is refused");
       }),
       "resampling from 44100 Hz to 48000 Hz is refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::BoundedRun run =
        testing::run_bounded([&] { return compare(build(kThreads, c.helpers), *one); },
                             std::uint64_t{512} << 20, std::chrono::seconds(60));
    EXPECT_EQ(testing::describe(run), "returned: " + c.answer);
  }
}

}  // namespace
}  // namespace vorpell::soundpack
