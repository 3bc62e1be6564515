/*
 * Builds sound banks from synthetic audio and compares the samples, lengths and messages that come
 * out with values worked out by hand. The helpers make decoded audio as a constant, a ramp or loud
 * noisy tones, and hand it over with press and release slice maps. The result is either an error,
 * perhaps with a cause, or a pack whose sounds are looked up by key event. Most tests leave the
 * thread count out; the two about threads pass it and take the bank or error of a single thread as
 * the reference. The last two tests exercise the millisecond and channel conversions alone.
 */
#include "vorpell/soundpack/sound_bank.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace vorpell::soundpack {
namespace {

using listen_key::Key;
using listen_key::KeyEvent;
using listen_key::KeyVariant;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
const Key kA(KeyVariant::KeyA);
const Key kB(KeyVariant::KeyB);

// The first argument counts samples, not frames, so a stereo clip of 100 frames needs 200. The
// default value of 0.5 is loud enough to be faded at the edges, so tests that compare samples pass
// a quieter value or set the edges themselves.
DecodedAudio audio(std::size_t samples, std::uint32_t rate, std::uint16_t channels,
                   float value = 0.5f) {
  return DecodedAudio{std::vector<float>(samples, value), rate, channels};
}

// A ramp, so that every sample tells where it came from.
DecodedAudio ramp(std::size_t frames, std::uint32_t rate, std::uint16_t channels) {
  DecodedAudio d{{}, rate, channels};
  // The index runs over interleaved samples: in stereo, frame 10 holds samples 20 and 21, or
  // 0.0020 and 0.0021.
  for (std::size_t i = 0; i < frames * channels; ++i)
    d.samples.push_back(0.0001f * static_cast<float>(i));
  return d;
}

// Leaves the thread count to its default. Everything is taken by value and moved on, so a caller
// that passes a named object keeps its own copy intact for comparison.
Result<SoundPack> build(FrameSliceMap press, FrameSliceMap release, DecodedAudio decoded,
                        std::optional<OutputFormat> device = std::nullopt) {
  return build_sound_bank("pack", std::move(press), std::move(release), std::move(decoded), device);
}

// The reference points into the pack's buffer, so the pack must outlive it. An event that is not
// in the pack throws from at().
const std::vector<float>& samples_of(const SoundPack& pack, KeyEvent event) {
  return *pack.sounds.at(event).samples;
}

TEST(BuildSoundBank, RefusesWithTheMessageOfEachCheck) {
  struct Case {
    std::string name;
    FrameSliceMap press;
    DecodedAudio decoded;
    std::optional<OutputFormat> device;
    std::string message;
    std::string cause;  // empty: the error has no cause
  };
  // A valid slice, so that the cases using it can fail only on the size of the audio or on a
  // format.
  const FrameSliceMap one = {{kA, {{0, 10}}}};
  // The overflow cases sit on the edge of 64 bits. In stereo a start of 2^63 frames is 2^64
  // samples; 2^62 + 2^62 frames add up without overflow, but doubling the sum does not fit. With
  // 100 frames of audio, 50 + 1075 ends at 1125, 1025 past the end and one more than is tolerated.
  // 2001 stereo samples are 1000 and a half frames: a slice of 1001 frames wants 2002, is cut to
  // 2001 and no longer divides by two.
  const Case cases[] = {
      {"over the decoded limit", one, audio(DECODED_AUDIO_LIMIT + 1, 48000, 1), std::nullopt,
       "decoded audio bank exceeds 64.00 MiB", ""},
      {"device without channels", one, audio(100, 48000, 1), OutputFormat{48000, 0},
       "audio has an invalid format", ""},
      {"device without rate", one, audio(100, 48000, 1), OutputFormat{0, 2},
       "audio has an invalid format", ""},
      {"file without rate", one, audio(100, 0, 1), OutputFormat{48000, 2},
       "audio has an invalid format", ""},
      {"file without channels", one, audio(100, 48000, 0), OutputFormat{48000, 2},
       "audio has an invalid format", ""},
      {"no slices",
       {{kA, {}}},
       audio(100, 48000, 1),
       std::nullopt,
       "sound event has no source for KeyPress(KeyA)",
       ""},
      {"empty slice",
       {{kA, {{5, 0}}}},
       audio(100, 48000, 1),
       std::nullopt,
       "invalid audio slice for KeyPress(KeyA)",
       "audio slice is empty"},
      {"start past the end within tolerance",
       {{kA, {{100, 5}}}},
       audio(100, 48000, 1),
       std::nullopt,
       "invalid audio slice for KeyPress(KeyA)",
       "audio slice is empty"},
      {"start overflow",
       {{kA, {{std::uint64_t{1} << 63, 1}}}},
       audio(100, 48000, 2),
       std::nullopt,
       "invalid audio slice for KeyPress(KeyA)",
       "audio slice start overflow"},
      {"end overflow in the sum",
       {{kA, {{kU64Max, 1}}}},
       audio(100, 48000, 1),
       std::nullopt,
       "invalid audio slice for KeyPress(KeyA)",
       "audio slice end overflow"},
      {"end overflow in the product",
       {{kA, {{std::uint64_t{1} << 62, std::uint64_t{1} << 62}}}},
       audio(100, 48000, 2),
       std::nullopt,
       "invalid audio slice for KeyPress(KeyA)",
       "audio slice end overflow"},
      {"1025 frames past the end",
       {{kA, {{50, 50 + 1025}}}},
       audio(200, 48000, 2),
       std::nullopt,
       "invalid audio slice for KeyPress(KeyA)",
       "audio slice exceeds decoded audio"},
      {"cut leaves half a frame",
       {{kA, {{0, 1001}}}},
       audio(2001, 48000, 2),
       std::nullopt,
       "audio samples are not frame aligned",
       ""},
      {"no sounds at all",
       {},
       audio(100, 48000, 1),
       std::nullopt,
       "soundpack has no key sounds",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = build(c.press, {}, c.decoded, c.device);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().outer(), c.message);
    if (c.cause.empty()) {
      EXPECT_EQ(result.error().cause(), nullptr);
    } else {
      ASSERT_NE(result.error().cause(), nullptr);
      EXPECT_EQ(result.error().cause()->outer(), c.cause);
      // The cause must be the last link, so the whole chain is two messages at most.
      EXPECT_EQ(result.error().cause()->cause(), nullptr);
    }
  }
  // The release event is named as such.
  const auto release = build({}, {{kB, {}}}, audio(100, 48000, 1));
  ASSERT_FALSE(release.ok());
  EXPECT_EQ(release.error().outer(), "sound event has no source for KeyRelease(KeyB)");
}

// The two limits have different units: the decoded limit is compared with a number of samples, the
// budget is in bytes and has to be divided by the size of a float.
TEST(BuildSoundBank, DecodedLimitAndSampleBudgetEdges) {
  // Exactly the decoded limit is accepted.
  EXPECT_TRUE(build({{kA, {{0, 10}}}}, {}, audio(DECODED_AUDIO_LIMIT, 48000, 1)).ok());

  // 12,582,912 finished samples are exactly 48 MiB. Two events with the same pair share one
  // buffer, counted once; one sample more anywhere breaks the budget.
  constexpr std::uint64_t kBudgetSamples = SAMPLE_BUDGET / sizeof(float);
  const FrameSliceMap at_budget = {{kA, {{0, kBudgetSamples}}}, {kB, {{0, kBudgetSamples}}}};
  const auto fits = build(at_budget, {}, audio(kBudgetSamples, 48000, 1));
  ASSERT_TRUE(fits.ok()) << fits.error().chain();
  // Compares the pointers, not the contents: equal samples in two separate buffers would fail
  // here.
  EXPECT_EQ(fits->sounds.at(KeyEvent::press(kA)).samples,
            fits->sounds.at(KeyEvent::press(kB)).samples);

  // The extra sample lies inside the slice already stored, but its start and length differ, so it
  // takes 4 bytes of its own. Two decimals cannot show that, hence the same figure for actual and
  // limit.
  const auto over = build(at_budget, {{kA, {{7, 1}}}}, audio(kBudgetSamples, 48000, 1));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().outer(),
            "soundpack decoded sample budget exceeded: actual 48.00 MiB, limit 48.00 MiB");

  // The slices overlap in all but one sample at each end and still count in full: 16,000,000
  // samples of 4 bytes are 64,000,000 bytes, or 61.04 MiB.
  const auto far_over =
      build({{kA, {{0, 8'000'000}}}}, {{kA, {{1, 8'000'000}}}}, audio(8'000'000 + 1, 48000, 1));
  ASSERT_FALSE(far_over.ok());
  EXPECT_EQ(far_over.error().outer(),
            "soundpack decoded sample budget exceeded: actual 61.04 MiB, limit 48.00 MiB");
}

TEST(BuildSoundBank, SlicesAreCutFromTheDecodedAudio) {
  // Without a device, sounds keep the file's format; only the first slice of a list counts.
  const auto pack =
      build({{kA, {{10, 4}, {kU64Max, 0}}}}, {{kA, {{99, 1100}}}}, ramp(200, 44100, 2));
  ASSERT_TRUE(pack.ok()) << pack.error().chain();
  EXPECT_EQ(pack->path, "pack");
  ASSERT_EQ(pack->sounds.size(), 2u);
  const auto& press = pack->sounds.at(KeyEvent::press(kA));
  EXPECT_EQ(press.position, 0u);
  EXPECT_EQ(press.sample_rate, 44100u);
  EXPECT_EQ(press.channels, 2);
  // Quiet edges: no fade.
  std::vector<float> expected;
  // Frames 10 to 13 of a stereo file are samples 20 to 27. The values come from the same
  // expression as the ramp's, so exact comparison holds.
  for (int i = 20; i < 28; ++i) expected.push_back(0.0001f * static_cast<float>(i));
  EXPECT_EQ(*press.samples, expected);
  // Ending up to 1024 frames late is cut to the end of the audio: frames 99..199.
  EXPECT_EQ(samples_of(*pack, KeyEvent::release(kA)).size(), 2u * 101);
}

TEST(BuildSoundBank, LoudEdgesAreFadedAtTheFileRate) {
  struct Case {
    std::size_t frames;
    float first, last;
    std::size_t fade_in, fade_out;  // 0: that edge is untouched
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A fade needs an edge louder than 0.02 in magnitude, so -0.9 counts as loud and 0.02 itself
  // does not. Each fade is held to half the slice in whole frames: 50 of 100, 1 of 3 and 0 of 1.
  const Case cases[] = {
      {100, 0.9f, 0.01f, 22, 0},   // 44,100 / 2000 = 22
      {100, 0.01f, -0.9f, 0, 50},  // 132 frames wanted, half the slice at most
      {400, 0.5f, 0.5f, 22, 132},
      {100, 0.02f, nan, 0, 0},  // at the threshold, and not a number: no fade
      {1, 0.9f, 0.9f, 0, 0},    // a single frame gets no fade
      {3, 0.9f, 0.9f, 1, 1},    // one-frame fades silence the edge frames
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    // The body is loud in every case, so the cases with an untouched edge also show that the edge
    // samples alone decide.
    DecodedAudio d = audio(c.frames, 44100, 1, 0.7f);
    d.samples.front() = c.first;
    d.samples.back() = c.last;
    const auto pack = build({{kA, {{0, c.frames}}}}, {}, d);
    ASSERT_TRUE(pack.ok()) << pack.error().chain();
    const auto& out = samples_of(*pack, KeyEvent::press(kA));
    ASSERT_EQ(out.size(), c.frames);
    for (std::size_t i = 0; i < c.frames; ++i) {
      float gain = 1.0f;
      // The first frame is silent and the last frame of the fade is back at full gain: over 22
      // frames, frame 7 gets 7 / 21, a third. A fade of one frame would divide by zero, so it is
      // plain silence.
      if (i < c.fade_in) gain = c.fade_in < 2 ? 0.0f : static_cast<float>(i) / (c.fade_in - 1);
      const std::size_t from_end = c.frames - 1 - i;
      // Replaces the fade-in gain instead of multiplying by it. That is right only because neither
      // fade passes the middle of the slice, so no frame belongs to both.
      if (from_end < c.fade_out) {
        gain = c.fade_out < 2 ? 0.0f : static_cast<float>(from_end) / (c.fade_out - 1);
      }
      const float expected = d.samples[i] * gain;
      // NaN is unequal to itself, so the untouched NaN edge needs a test of its own.
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(out[i])) << i;
      } else {
        EXPECT_FLOAT_EQ(out[i], expected) << i;
      }
    }
  }
}

TEST(BuildSoundBank, ConvertsToTheDeviceFormat) {
  // Same rate: no resampling, only the channel count changes.
  const DecodedAudio mono = ramp(3, 48000, 1);
  // Three mono frames become six samples, each one written to both channels.
  const auto mono_on_stereo = build({{kA, {{0, 3}}}}, {}, mono, OutputFormat{48000, 2});
  ASSERT_TRUE(mono_on_stereo.ok());
  const auto& m = mono.samples;
  EXPECT_EQ(samples_of(*mono_on_stereo, KeyEvent::press(kA)),
            (std::vector<float>{m[0], m[0], m[1], m[1], m[2], m[2]}));
  const DecodedAudio stereo = ramp(2, 48000, 2);
  const auto stereo_on_mono = build({{kA, {{0, 2}}}}, {}, stereo, OutputFormat{48000, 1});
  ASSERT_TRUE(stereo_on_mono.ok());
  const auto& st = stereo.samples;
  EXPECT_EQ(samples_of(*stereo_on_mono, KeyEvent::press(kA)),
            (std::vector<float>{(st[0] + st[1]) / 2, (st[2] + st[3]) / 2}));

  // Different rates: resampled, the kept length rounded to nearest.
  struct Case {
    std::uint64_t frames;
    std::size_t kept;
  };
  // 1000 frames give 1088.4 and keep 1088, where rounding up would give 1089. One frame gives 1.09
  // and must still leave one.
  for (const Case& c : {Case{1000, 1088}, Case{4410, 4800}, Case{1, 1}}) {
    const auto pack =
        build({{kA, {{0, c.frames}}}}, {}, audio(2 * c.frames, 44100, 2), OutputFormat{48000, 1});
    ASSERT_TRUE(pack.ok()) << pack.error().chain();
    const auto& sound = pack->sounds.at(KeyEvent::press(kA));
    EXPECT_EQ(sound.sample_rate, 48000u);
    EXPECT_EQ(sound.channels, 1);
    EXPECT_EQ(sound.samples->size(), c.kept) << c.frames;
  }
}

TEST(BuildSoundBank, ASliceEndingExactlyTheToleranceLateIsCutToTheEnd) {
  // 200 frames of quiet audio, so no fade touches the samples; the slice starts at frame 50 and
  // ends 1024 frames past the last one.
  for (const std::uint16_t channels : {1, 2}) {
    SCOPED_TRACE(channels);
    // The slice is 1174 frames long and ends at frame 1224, exactly 1024 after the 200th. The 150
    // frames from 50 to the end remain; one frame later would be refused.
    const auto pack = build({{kA, {{50, 150 + SLICE_END_TOLERANCE}}}}, {},
                            audio(200u * channels, 48000, channels, 0.01f));
    ASSERT_TRUE(pack.ok()) << pack.error().chain();
    EXPECT_EQ(samples_of(*pack, KeyEvent::press(kA)), std::vector<float>(150u * channels, 0.01f));
  }
}

TEST(BuildSoundBank, AResampledSoundKeepsItsLengthRoundedHalfUp) {
  struct Case {
    std::uint32_t in_rate, out_rate;
    std::uint64_t frames;
    std::size_t kept;
  };
  // Each case rules out another way of rounding: 7.619 would be 7 if truncated, 500.5 would be 500
  // if halves went to the even number, and 9.1875 would be 10 if rounded up.
  const Case cases[] = {
      {44100, 48000, 7, 8},       // 7.619...
      {48000, 24000, 3, 2},       // 1.5
      {48000, 24000, 1001, 501},  // 500.5
      {48000, 44100, 10, 9},      // 9.1875
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames, " + std::to_string(c.in_rate) + " -> " +
                 std::to_string(c.out_rate));
    const auto pack = build({{kA, {{0, c.frames}}}}, {}, audio(c.frames, c.in_rate, 1),
                            OutputFormat{c.out_rate, 1});
    ASSERT_TRUE(pack.ok()) << pack.error().chain();
    EXPECT_EQ(samples_of(*pack, KeyEvent::press(kA)).size(), c.kept);
  }
}

// Twenty seconds of loud stereo, a different tone in each channel over noise, so that every
// slice has loud edges and every sound differs from the next.
DecodedAudio loud_stereo() {
  constexpr std::size_t kFrames = 20 * 44100;
  DecodedAudio d{std::vector<float>(2 * kFrames), 44100, 2};
  // The fixed seed makes every call return the same audio, which the comparison of separate calls
  // relies on.
  std::uint32_t noise = 7;
  for (std::size_t i = 0; i < kFrames; ++i) {
    noise = noise * 1664525u + 1013904223u;
    // The top 24 bits fit a float exactly, so the noise runs from -0.5 up to just below 0.5.
    const float n = static_cast<float>(noise >> 8) / static_cast<float>(1u << 24) - 0.5f;
    const auto t = static_cast<float>(i) / 44100.0f;
    d.samples[2 * i] = 0.6f * std::sin(2000.0f * t) + 0.3f * n;
    // The noise has the opposite sign here, so the channels differ in it as well as in their tone.
    d.samples[2 * i + 1] = 0.5f * std::sin(3100.0f * t) - 0.3f * n;
  }
  return d;
}

// Every named key pressed and released: slices of 1 to about 7,000 frames all over the audio,
// every fifth release on its press's slice, so the cache shares buffers between events.
std::pair<FrameSliceMap, FrameSliceMap> many_slices() {
  FrameSliceMap press;
  FrameSliceMap release;
  // Stops one short of the count, leaving the last variant out. The audio has 882,000 frames and
  // starts are 8000 apart, so an index of 111 or more would start past its end.
  for (std::uint32_t v = 0; v + 1 < listen_key::kKeyVariantCount; ++v) {
    const Key key(static_cast<KeyVariant>(v));
    // Key 0 gets a single frame, which takes no fade; key 7 starts at frame 56,000 and takes 1 +
    // 6839 = 6840 frames.
    const FrameSlice pressed{v * 8000u, 1 + (v * 977u) % 7000};
    press[key] = {pressed};
    release[key] = {v % 5 == 0 ? pressed : FrameSlice{v * 8000u + 4000, 500 + (v * 613u) % 3000}};
  }
  return {press, release};
}

TEST(BuildSoundBank, ManyThreadsBuildExactlyTheBankOfOne) {
  const auto [press, release] = many_slices();
  const DecodedAudio decoded = loud_stereo();
  // Covers resampling up and down, with and without mixing to mono, and mixing alone at the file's
  // own rate.
  for (const OutputFormat device : {OutputFormat{48000, 2}, OutputFormat{48000, 1},
                                    OutputFormat{22050, 2}, OutputFormat{44100, 1}}) {
    SCOPED_TRACE(std::to_string(device.sample_rate) + " Hz, " + std::to_string(device.channels));
    const auto one = build_sound_bank("pack", press, release, decoded, device, 1);
    ASSERT_TRUE(one.ok()) << one.error().chain();
    for (const std::size_t threads : {3u, 8u}) {
      SCOPED_TRACE(threads);
      const auto many = build_sound_bank("pack", press, release, decoded, device, threads);
      ASSERT_TRUE(many.ok()) << many.error().chain();
      ASSERT_EQ(many->sounds.size(), one->sounds.size());
      for (const auto& [event, sound] : one->sounds) {
        // The sizes are already known to be equal, so finding every event of one bank in the other
        // proves that both hold the same events.
        const auto& other = many->sounds.at(event);
        EXPECT_EQ(other.sample_rate, sound.sample_rate);
        EXPECT_EQ(other.channels, sound.channels);
        // Must stop the test on a mismatch, since the byte comparison below reads the reference's
        // length from both buffers.
        ASSERT_EQ(other.samples->size(), sound.samples->size());
        // Bit for bit: equal floats could still differ in the sign of a zero.
        EXPECT_EQ(std::memcmp(other.samples->data(), sound.samples->data(),
                              sound.samples->size() * sizeof(float)),
                  0)
            << listen_key::fmt_key_event_debug(event);
        // The same events share a buffer.
        for (const auto& [peer, peer_sound] : one->sounds) {
          // Pointers are compared within each bank, never across the two: what must match is which
          // events share, not where the buffers lie.
          EXPECT_EQ(other.samples == many->sounds.at(peer).samples,
                    sound.samples == peer_sound.samples);
        }
      }
    }
  }
}

TEST(BuildSoundBank, ManyThreadsRefuseWithTheMessageOfOne) {
  // Each pack has faults in several events; whichever comes first in the maps' order must be
  // the one reported, whatever the number of threads.
  auto [press, release] = many_slices();
  // Changes a copy of the maps, so each pack starts from the valid slices and carries only its own
  // faults.
  auto faulty = [&](auto change) {
    auto maps = std::pair{press, release};
    change(maps.first, maps.second);
    return maps;
  };
  const Key k7(static_cast<KeyVariant>(7));
  const Key k40(static_cast<KeyVariant>(40));
  const Key k90(static_cast<KeyVariant>(90));
  const std::pair<FrameSliceMap, FrameSliceMap> packs[] = {
      faulty([&](FrameSliceMap& p, FrameSliceMap& r) {
        p[k7] = {};
        p[k40] = {{kU64Max, 2}};
        // Starts exactly at the end of the audio and runs 2000 frames beyond it, past the
        // tolerance of 1024.
        r[k90] = {{20 * 44100, 2000}};
        r[k7] = {{0, 0}};
      }),
      // The budget breaks somewhere in the middle, and the total it reports depends on which
      // sounds came before.
      faulty([&](FrameSliceMap& p, FrameSliceMap& r) {
        // The remainder keeps every slice below frame 800,000 and so inside the audio. At 48 kHz
        // stereo each becomes 326,531 frames, about 2.49 MiB, so nineteen fit in 48 MiB and the
        // twentieth does not.
        for (auto& [key, slices] : p) slices = {{slices.front().start_frame % 500'000, 300'000}};
        r[k90] = {{0, 1}};
      }),
  };
  for (const auto& [p, r] : packs) {
    const auto one = build_sound_bank("pack", p, r, loud_stereo(), OutputFormat{48000, 2}, 1);
    ASSERT_FALSE(one.ok());
    const auto many = build_sound_bank("pack", p, r, loud_stereo(), OutputFormat{48000, 2}, 8);
    ASSERT_FALSE(many.ok());
    // Compares the whole chain, including the total in the budget message, without fixing which
    // fault is reported.
    EXPECT_EQ(many.error().chain(), one.error().chain());
  }
}

TEST(LegacySlicesToFrames, RoundsBothEndsAndSaturates) {
  struct Case {
    std::uint64_t start_ms, duration_ms;
    std::uint32_t rate;
    FrameSlice slice;
  };
  // The length is the difference of two rounded ends: 10 ms is frame 441, 15 ms is 661.5 and
  // rounds to 662, which leaves 221. The largest 64-bit value divided by 1000 is
  // 18,446,744,073,709,551; a start that saturates there meets its end and leaves no length, while
  // one at 48,000 keeps the rest.
  const Case cases[] = {
      {123, 50, 44100, {5424, 2205}},
      {0, 100, 44100, {0, 4410}},
      {10, 5, 44100, {441, 221}},
      {0, 0, 48000, {0, 0}},
      {kU64Max, 5, 44100, {18'446'744'073'709'551, 0}},
      {1000, kU64Max, 48000, {48000, 18'446'744'073'709'551 - 48000}},
  };
  for (const Case& c : cases) {
    const auto frames = legacy_slices_to_frames({{kA, {c.start_ms, c.duration_ms}}}, c.rate);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames.at(kA), std::vector<FrameSlice>{c.slice})
        << c.start_ms << "+" << c.duration_ms;
  }
}

TEST(ConvertChannels, FollowsTheOneMixingRule) {
  struct Case {
    std::vector<float> in;
    std::uint16_t from, to;
    std::vector<float> out;
  };
  // Equal counts pass through and two channels to one are averaged. Otherwise output channels take
  // the input channels in order, starting again when they run out and dropping those left over: 2
  // to 6 repeats the pair three times, 6 to 2 keeps the first two.
  const Case cases[] = {
      {{1, 2, 3, 4}, 2, 2, {1, 2, 3, 4}}, {{1, 2, 3, 4}, 2, 1, {1.5f, 3.5f}},
      {{1, 2}, 1, 3, {1, 1, 1, 2, 2, 2}}, {{1, 2, 3, 4, 5, 6}, 6, 2, {1, 2}},
      {{1, 2}, 2, 6, {1, 2, 1, 2, 1, 2}}, {{1, 2, 3}, 3, 2, {1, 2}},
  };
  for (const Case& c : cases) {
    const auto out = convert_channels(c.in, c.from, c.to);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, c.out) << c.from << " -> " << c.to;
  }
  // The average starts from negative zero, so silence of that sign keeps it.
  const auto negative_zero = convert_channels({-0.0f, -0.0f}, 2, 1);
  ASSERT_TRUE(negative_zero.ok());
  // Negative zero compares equal to zero, so only the sign bit can tell them apart.
  EXPECT_TRUE(std::signbit((*negative_zero)[0]));
  // Three samples do not divide into stereo frames, and zero channels allow no frame at all; both
  // get the same message.
  for (const auto& [count, from] : {std::pair{3, 2}, std::pair{2, 0}}) {
    const auto bad =
        convert_channels(std::vector<float>(count), static_cast<std::uint16_t>(from), 1);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().outer(), "audio samples are not frame aligned");
  }
}

}  // namespace
}  // namespace vorpell::soundpack
