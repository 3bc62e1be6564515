#include "vorpell/klep/mixer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "fake_output_backend.hpp"
#include "vorpell/klep/playback_state.hpp"

namespace vorpell::klep {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::make_source;
using ::testing::Pointwise;
using testing::render;

TEST(Mixer, SumsOverlappingSoundsEachWithItsOwnVolumeAndFreesThemWhenTheyEnd) {
  Mixer mixer(48000, 1);
  AudioSource first = make_source({0.5f, 0.25f, 1.0f, -1.0f});
  AudioSource second = make_source({0.5f, 0.5f, 0.5f});
  mixer.add(PlayingSource(first, 1.0f));
  EXPECT_THAT(render(mixer, 2), ElementsAre(0.5f, 0.25f));

  // Starts while the first is half way; 1.5 is applied without clipping the sum.
  mixer.add(PlayingSource(second, 1.5f));
  mixer.add(PlayingSource(first, 0.0f));
  EXPECT_THAT(render(mixer, 2), ElementsAre(1.0f + 0.75f, -1.0f + 0.75f));
  EXPECT_EQ(mixer.release_finished(), 1u);  // the first one ended exactly at the period's end

  EXPECT_THAT(render(mixer, 3), ElementsAre(0.75f, 0.0f, 0.0f));
  EXPECT_EQ(mixer.release_finished(), 2u);  // the silent copy plays its whole length too
  EXPECT_THAT(render(mixer, 2), ElementsAre(0.0f, 0.0f));
  // Every playing copy gave its share of the samples back.
  EXPECT_EQ(first.samples.use_count(), 1);
  EXPECT_EQ(second.samples.use_count(), 1);
}

struct ConversionCase {
  const char* name;
  std::uint32_t in_rate;
  std::uint16_t in_channels;
  std::vector<float> in;
  std::uint32_t out_rate;
  std::uint16_t out_channels;
  std::vector<float> expected;
};

TEST(Mixer, ConvertsSoundsOfAnotherFormatWhileReadingThem) {
  const ConversionCase cases[] = {
      {"mono to stereo repeats", 48000, 1, {0.1f, 0.2f}, 48000, 2, {0.1f, 0.1f, 0.2f, 0.2f}},
      {"stereo to mono averages", 48000, 2, {0.2f, 0.4f, -0.2f, 0.6f}, 48000, 1, {0.3f, 0.2f}},
      {"three to two keeps the first two", 48000, 3, {1, 2, 3, 4, 5, 6}, 48000, 2, {1, 2, 4, 5}},
      {"two to six cycles", 48000, 2, {1, 2}, 48000, 6, {1, 2, 1, 2, 1, 2}},
      {"doubling the rate interpolates",
       24000,
       1,
       {0, 1, 0.5f},
       48000,
       1,
       {0, 0.5f, 1, 0.75f, 0.5f, 0.5f}},
      {"halving the rate skips", 96000, 1, {0, 1, 2, 3}, 48000, 1, {0, 2}},
      {"rate and channels at once", 24000, 2, {0, 2, 1, 3}, 48000, 1, {1, 1.5f, 2, 2}},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    Mixer mixer(c.out_rate, c.out_channels);
    mixer.add(PlayingSource(make_source(c.in, c.in_rate, c.in_channels), 1.0f));
    const std::size_t frames = c.expected.size() / c.out_channels;
    EXPECT_THAT(render(mixer, frames), Pointwise(::testing::FloatEq(), c.expected));
    // ... and then it has ended.
    EXPECT_THAT(render(mixer, 1), ::testing::Each(0.0f));
    EXPECT_EQ(mixer.release_finished(), 1u);
  }
}

// The two threads of the real output: the device thread renders in small periods while the
// playback thread adds sounds, some in another format, and frees the ones that ended. Every
// sound is heard exactly once and whole: with levels that add up exactly in floating point,
// the sum of everything rendered is known in advance.
TEST(Mixer, HandsSoundsToTheRenderingThreadAndTakesThemBackWhenTheyEnd) {
  constexpr int kSounds = 3000;
  constexpr std::size_t kPeriod = 7;  // frames; sounds straddle periods
  Mixer mixer(48000, 2);
  // 8 stereo frames of 0.25 at the mixer's format: 16 samples, 4.0 in all. 4 mono frames of
  // 0.5 at half the rate: 8 stereo frames, 8.0 in all.
  const AudioSource same = make_source(std::vector<float>(16, 0.25f), 48000, 2);
  const AudioSource other = make_source(std::vector<float>(4, 0.5f), 24000, 1);

  std::atomic<bool> rendering{true};
  double heard = 0;
  bool odd = false;
  std::thread device([&] {
    std::vector<float> out(kPeriod * 2);
    while (rendering.load()) {
      mixer.render(out.data(), kPeriod);
      for (const float sample : out) {
        heard += sample;
        odd = odd || !(sample >= 0.0f);
      }
    }
  });

  std::size_t released = 0;
  for (int i = 0; i < kSounds; ++i) {
    mixer.add(PlayingSource(i % 3 == 0 ? other : same, 1.0f));
    if (i % 16 == 0) released += mixer.release_finished();
  }
  while (released < kSounds) {
    released += mixer.release_finished();
    std::this_thread::yield();
  }
  rendering.store(false);
  device.join();

  EXPECT_EQ(released, std::size_t{kSounds});
  EXPECT_EQ(mixer.release_finished(), 0u);
  EXPECT_FALSE(odd);
  EXPECT_EQ(heard, (kSounds / 3) * 8.0 + (kSounds - kSounds / 3) * 4.0);
  EXPECT_EQ(same.samples.use_count(), 1);
  EXPECT_EQ(other.samples.use_count(), 1);
}

TEST(PlayingSource, StepsThroughItsSamplesAtItsStartVolume) {
  PlayingSource source(make_source({0.5f, -1.0f}), 2.0f);
  EXPECT_EQ(audio_source_size_hint(source).lower, 2u);
  EXPECT_EQ(audio_source_next(source), 1.0f);
  EXPECT_EQ(audio_source_size_hint(source).upper, 1u);
  EXPECT_EQ(audio_source_current_span_len(source), 1u);
  EXPECT_EQ(audio_source_next(source), -2.0f);
  EXPECT_EQ(audio_source_next(source), std::nullopt);
  source.position = 7;  // past the end
  EXPECT_EQ(audio_source_size_hint(source).lower, 0u);

  const Status seek = audio_source_try_seek(source, SourceDuration(0));
  ASSERT_FALSE(seek.ok());
  EXPECT_THAT(seek.error().outer(),
              ::testing::HasSubstr("not supported by source: vorpell::vorpell::klep::AudioSource"));
}

TEST(PlayingSource, TotalDurationUsesWholeFramesAndSaturates) {
  struct Case {
    std::size_t length;
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint64_t nanos;
  };
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {96000, 2, 48000, 1'000'000'000},
      {96001, 2, 48000, 1'000'000'000},  // half a frame does not count
      {1, 1, 3, 333'333'333},            // the remainder is dropped
      {std::numeric_limits<std::size_t>::max(), 1, 1, kMax},
      {std::size_t{1} << 40, 1, 1u << 20,
       (std::uint64_t{1} << 20) * 1'000'000'000},  // >64 bits inside
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlayingSource::source_total_duration(c.length, c.channels, c.rate).count(), c.nanos)
        << c.length << " samples";
  }
  EXPECT_EQ(PlayingSource(make_source(std::vector<float>(96000), 48000, 2), 1.0f)
                .total_duration()
                .count(),
            1'000'000'000u);
}

TEST(CheckedVolume, RefusesNonFiniteValuesAndClampsTheRest) {
  for (const float bad :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity()}) {
    const auto result = checked_volume(bad);
    ASSERT_FALSE(result.ok()) << bad;
    EXPECT_EQ(result.error().outer(), "volume must be finite");
  }
  const std::pair<float, float> clamped[] = {
      {-0.5f, 0.0f}, {2.0f, 1.5f}, {1.5f, 1.5f}, {0.75f, 0.75f}, {0.0f, 0.0f}};
  for (const auto& [in, out] : clamped) EXPECT_EQ(checked_volume(in).value(), out) << in;
  const float negative_zero = checked_volume(-0.0f).value();
  EXPECT_TRUE(std::signbit(negative_zero));

  SharedVolume volume(1.0f);
  volume.store(negative_zero);
  EXPECT_TRUE(std::signbit(volume.load()));
  volume.store(0.3f);
  EXPECT_EQ(volume.load(), 0.3f);
}

}  // namespace
}  // namespace vorpell::klep
