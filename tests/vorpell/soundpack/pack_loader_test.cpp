/*
 * Runs the whole load on real folders: each test encodes an audio file into a temporary directory,
 * writes "config.json" beside it and loads the pack. The audio has to be complete on disk before
 * the load, as the loader compares the declared header with the real one. Expected lengths count
 * samples over all channels, so they are worked out from the slice, the file's rate and the output
 * format. One tone per file is enough, because lengths, formats and equality are compared, not the
 * sound itself.
 */
#include "vorpell/soundpack/pack_loader.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace vorpell::soundpack {
namespace {

using listen_key::Key;
using listen_key::KeyEvent;
using listen_key::KeyVariant;
using testing::TempDir;

// The key that v2_config gives both a press and a release slice.
const Key kA(KeyVariant::KeyA);

// Writes `frames` frames of a quiet tone with libsndfile's encoder.
void write_audio(const std::filesystem::path& path, int format, int rate, int channels,
                 int frames) {
  // When writing, libsndfile takes rate, channels and format from this struct, so the other fields
  // start at zero.
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // Samples are interleaved, so the buffer holds frames times channels: 96,000 floats for the
  // stereo file of 48,000 frames.
  std::vector<float> samples(static_cast<std::size_t>(frames * channels));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.01f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
  }
  // sf_writef_float counts frames, not samples. A failed ASSERT here leaves only this helper; the
  // calling test goes on.
  ASSERT_EQ(sf_writef_float(file, samples.data(), frames), frames);
  // Closing completes the header and flushes the data, so it must happen before any load.
  sf_close(file);
}

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// A schema-2 pack over a stereo 44,100 Hz file of 48,000 frames.
std::string v2_config(const std::string& audio_extra) {
  // The extra text lands right behind the file name and so must be empty or begin with a comma.
  // The press slice lasts 4,410 frames, 100 ms, and the release takes the 2,205 frames after it.
  return R"({"schemaVersion": 2, "audio": {"file": "clicks.wav")" + audio_extra +
         R"(}, "defines": {"KeyA": [[0, 4410]]}, "releases": {"KeyA": [[4410, 2205]]}})";
}

TEST(LoadSoundpack, RefusesWithTheFirstFailureUnchanged) {
  TempDir dir;
  write_audio(dir / "clicks.wav", kWav16, 44100, 2, 48000);
  struct Case {
    std::string config;  // empty: no "config.json" at all
    std::string message;
  };
  // The rows fix the order of checks: version, then opening the file, then rate, channels and
  // frame count, and the lack of key sounds after the file is opened. 96,000 is the file's sample
  // count over both channels, which must not pass for its 48,000 frames.
  const Case cases[] = {
      {"", "No such file or directory (os error 2)"},
      {R"({"defines": {"KeyA": [0, 10]}})", "No such file or directory (os error 2)"},
      {R"({"schemaVersion": 3, "audio": {"file": "absent.wav"}, "defines": {}})",
       "unsupported soundpack schema version"},
      {R"({"schemaVersion": 2, "audio": {"file": "absent.wav"}, "defines": {}})",
       "No such file or directory (os error 2)"},
      {R"({"schemaVersion": 2, "audio": {"file": "config.json"}, "defines": {}})",
       "Format not recognised."},
      {v2_config(R"(, "sampleRate": 48000)"), "audio sample rate mismatch"},
      {v2_config(R"(, "sampleRate": 48000, "channels": 1)"), "audio sample rate mismatch"},
      {v2_config(R"(, "sampleRate": 44100, "channels": 1, "frameCount": 1)"),
       "audio channel count mismatch"},
      {v2_config(R"(, "frameCount": 96000)"), "audio frame count mismatch"},
      {R"({"schemaVersion": 2, "audio": {"file": "clicks.wav"}, "defines": {}})",
       "soundpack has no key sounds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    // Clears the previous row's file, or a row with no config would load that one. Removing a file
    // that does not exist is no error.
    std::filesystem::remove(dir / "config.json");
    if (!c.config.empty()) testing::write_file(dir / "config.json", c.config);
    const auto result = load_soundpack(dir.path().string());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().outer(), c.message);
    EXPECT_EQ(result.error().cause(), nullptr);
  }
}

TEST(LoadSoundpack, SchemaTwoChecksTheDeclaredHeaderInFrames) {
  TempDir dir;
  write_audio(dir / "clicks.wav", kWav16, 44100, 2, 48000);
  for (const std::string& extra :
       {std::string(),
        std::string(R"(, "sampleRate": 44100, "channels": 2, "frameCount": 48000)")}) {
    testing::write_file(dir / "config.json", v2_config(extra));
    // Without an output device the sounds keep the file's format.
    const auto pack = load_soundpack(dir.path().string());
    ASSERT_TRUE(pack.ok()) << pack.error().chain();
    EXPECT_EQ(pack->path, dir.path().string());
    const auto& press = pack->sounds.at(KeyEvent::press(kA));
    EXPECT_EQ(press.sample_rate, 44100u);
    EXPECT_EQ(press.channels, 2);
    // 4,410 frames of two channels are 8,820 samples.
    EXPECT_EQ(press.length(), 2u * 4410);
    EXPECT_EQ(pack->sounds.at(KeyEvent::release(kA)).length(), 2u * 2205);
  }
  // The declared rate is the file's, never the device's: the bank resamples afterwards.
  const auto converted = load_soundpack_for_format(dir.path().string(), OutputFormat{48000, 1});
  ASSERT_TRUE(converted.ok()) << converted.error().chain();
  const auto& press = converted->sounds.at(KeyEvent::press(kA));
  EXPECT_EQ(press.sample_rate, 48000u);
  EXPECT_EQ(press.channels, 1);
  // 4,410 frames at 44,100 Hz become 4,410 * 48,000 / 44,100 = 4,800 at 48 kHz, with one sample
  // each in mono.
  EXPECT_EQ(press.length(), 4800u);
}

TEST(LoadSoundpack, SchemaOneReadsMillisecondsOfSoundOgg) {
  TempDir dir;
  write_audio(dir / "sound.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 1, 44100);
  testing::write_file(dir / "config.json",
                      R"({"defines": {"KeyA": [123, 50], "Space": [0, 100]},
                          "releases": {"KeyA": [10, 5]}})");
  const std::string path = (dir.path() / ".").string();  // the caller's text, kept as given
  const auto first = pack_load_blocking_task(path);
  ASSERT_TRUE(first.ok()) << first.error().chain();
  // The first star opens the result, the second the pointer it holds.
  const auto& pack = **first;
  EXPECT_EQ(pack.path, path);
  // Two presses and one release: "Space" has no release slice and gets no entry for one.
  EXPECT_EQ(pack.sounds.size(), 3u);
  EXPECT_EQ(pack.sounds.at(KeyEvent::press(kA)).length(), 2205u);
  EXPECT_EQ(pack.sounds.at(KeyEvent::press(Key(KeyVariant::Space))).length(), 4410u);
  // 5 ms at 44,100 Hz are 220.5 frames, and the half frame counts as a whole one. The 50 ms press
  // is exactly 2,205, even though its start at 123 ms falls between two frames.
  EXPECT_EQ(pack.sounds.at(KeyEvent::release(kA)).length(), 221u);

  // A second load is a separate pack with equal sounds.
  const auto second = pack_load_blocking_task(path);
  ASSERT_TRUE(second.ok());
  const auto& a = pack.sounds.at(KeyEvent::press(kA));
  const auto& b = (*second)->sounds.at(KeyEvent::press(kA));
  // Compares the pointers, so the packs must not share a buffer; the next line compares the
  // samples themselves.
  EXPECT_NE(a.samples, b.samples);
  EXPECT_EQ(*a.samples, *b.samples);

  // A missing folder gives the same message as a folder without "config.json".
  const auto missing = pack_load_blocking_task((dir.path() / "nowhere").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().outer(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vorpell::soundpack
