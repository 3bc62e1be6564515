/*
 * Checks that whole audio files decode to the right interleaved floats, and that bad input gives a
 * usable error. Fixtures pair raw sample bytes with the floats they must become; the bytes are
 * stored as WAV through libsndfile or as FLAC through the flac program, then decoded both from a
 * path and from memory and compared bit for bit. A lossy Ogg file made with oggenc is judged by
 * its signal level instead. The remaining tests cover a file without audio, missing, unknown and
 * damaged input, the sample limit, and failing opens on two threads at once.
 */
#include "vorpell/soundpack/decoder.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.hpp"
#include "testing/files.hpp"
#include "testing/temp_dir.hpp"
#include "vorpell/soundpack/sound_bank.hpp"

namespace vorpell::soundpack {
namespace {

using testing::TempDir;

// G.711 expansions written out from the standard, independent of the decoder under test.
int alaw_to_linear(std::uint8_t code) {
  // A-law codes are stored with every other bit flipped, which the XOR undoes. Code 0xD5 becomes
  // 0x80: segment 0, t = 8, sign bit set, so +8. Code 0x55 becomes 0 and gives -8; A-law has no
  // zero.
  const int a = code ^ 0x55;
  int t = (a & 0x0F) << 4;
  const int segment = (a & 0x70) >> 4;
  if (segment == 0) {
    t += 8;
  } else {
    // 0x108 is the implied leading bit 0x100 plus half a step of 8. Segment 0 ends at 240 + 8 =
    // 248 and segment 1 starts at 264, one step of 16 further on. Code 0xAA becomes 0xFF and gives
    // the largest value, (240 + 264) << 6 = 32256.
    t = (t + 0x108) << (segment - 1);
  }
  return (a & 0x80) != 0 ? t : -t;
}

int ulaw_to_linear(std::uint8_t code) {
  // Mu-law codes are stored inverted. Code 0xFF becomes 0, so t is the bias 0x84 and the result 0.
  // Code 0x00 becomes 0xFF: t = (120 + 132) << 7 = 32256, and with the sign bit set the result is
  // 132 - 32256 = -32124.
  const int u = static_cast<std::uint8_t>(~code);
  const int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
  return (u & 0x80) != 0 ? 0x84 - t : t - 0x84;
}

// Appends the lowest `bytes` bytes of the value, lowest first. The memcpy takes the bit pattern as
// it is, so floats work too, and puts it at the low end of `bits` on a little-endian machine. A
// 24-bit sample is an int32 written with `bytes` = 3: -1 gives three bytes of 0xFF.
template <class T>
void append_le(std::string& raw, T value, int bytes = sizeof(T)) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof(T));
  for (int i = 0; i < bytes; ++i) raw.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

// Sample bytes as stored in the file and what each must decode to.
struct Fixture {
  std::string name;
  // A libsndfile container and sample type, or-ed together.
  int format = 0;
  int channels = 0;
  int rate = 0;
  // Interleaved when there is more than one channel, as `expected` is too.
  std::string raw;
  std::vector<float> expected;
};

// One fixture per sample type, each name also serving as a file name. The FLAC test picks fixtures
// by name and the WAV test takes the first one as u8, so names and first place matter.
std::vector<Fixture> pcm_fixtures() {
  std::vector<Fixture> out;
  Fixture u8{"u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 44100, {}, {}};
  for (int b = 0; b < 256; ++b) {
    u8.raw.push_back(static_cast<char>(b));
    // Eight-bit WAV samples are unsigned with silence at 128: 128 / 128 - 1 = 0, and 255 gives
    // 0.9921875.
    u8.expected.push_back(static_cast<float>(b) * 0x1p-7f - 1.0f);
  }
  EXPECT_EQ(u8.expected[0], -1.0f);
  EXPECT_EQ(u8.expected[128], 0.0f);
  EXPECT_EQ(u8.expected[255], 0.9921875f);
  out.push_back(u8);

  Fixture s16{"s16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, {}, {}};
  for (std::int16_t x : {-32768, 32767, 0, 1, -1, 12345, -12345, 256}) {
    append_le(s16.raw, x);
    // Full scale is 32768, so the lowest value gives exactly -1 while the highest stays one step
    // short of 1.
    s16.expected.push_back(static_cast<float>(x) * 0x1p-15f);
  }
  EXPECT_EQ(s16.expected[0], -1.0f);
  EXPECT_EQ(s16.expected[1], 0.999969482421875f);
  out.push_back(s16);

  Fixture s24{"s24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 48000, {}, {}};
  for (std::int32_t x : {-8388608, 8388607, 0, 1, -1, 5000000}) {
    append_le(s24.raw, x, 3);
    // A 24-bit integer fits a float's significand, so neither the cast nor the scaling rounds.
    s24.expected.push_back(static_cast<float>(x) * 0x1p-23f);
  }
  out.push_back(s24);

  Fixture s32{"s32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 44100, {}, {}};
  for (std::int32_t x : {std::numeric_limits<std::int32_t>::min(),
                         std::numeric_limits<std::int32_t>::max(), 0, 1, 123456789, -987654321}) {
    append_le(s32.raw, x);
    // A 32-bit integer does not fit a float. Scaling in double is exact and leaves a single
    // rounding at the end; the largest value, 2147483647, rounds up to 1.0.
    s32.expected.push_back(static_cast<float>(static_cast<double>(x) * 0x1p-31));
  }
  out.push_back(s32);

  // Float samples pass through without any limiting.
  Fixture f32{"f32", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, {}, {}};
  for (float x : {1.5f, -2.25f, 1e-30f, 0.5f, -1.0f, 3.0e5f}) {
    append_le(f32.raw, x);
    f32.expected.push_back(x);
  }
  out.push_back(f32);

  Fixture f64{"f64", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 48000, {}, {}};
  for (double x : {0.1, -3.0, 1.0 / 3.0, 7.25}) {
    append_le(f64.raw, x);
    // Rounded to the nearest float, as for 0.1, which neither type holds exactly.
    f64.expected.push_back(static_cast<float>(x));
  }
  out.push_back(f64);

  Fixture alaw{"alaw", SF_FORMAT_WAV | SF_FORMAT_ALAW, 1, 44100, {}, {}};
  Fixture ulaw{"ulaw", SF_FORMAT_WAV | SF_FORMAT_ULAW, 2, 48000, {}, {}};
  for (int b = 0; b < 256; ++b) {
    alaw.raw.push_back(static_cast<char>(b));
    // Both laws expand to the 16-bit range, hence the same scale as s16. Every one of the 256
    // codes is covered.
    alaw.expected.push_back(static_cast<float>(alaw_to_linear(static_cast<std::uint8_t>(b))) *
                            0x1p-15f);
    ulaw.raw.push_back(static_cast<char>(b));
    ulaw.expected.push_back(static_cast<float>(ulaw_to_linear(static_cast<std::uint8_t>(b))) *
                            0x1p-15f);
  }
  out.push_back(alaw);
  out.push_back(ulaw);
  return out;
}

// Stores the fixture's bytes unconverted: sf_write_raw bypasses libsndfile's sample conversion, so
// the file holds exactly what `raw` says. The byte count must make whole frames.
void write_with_raw_samples(const std::filesystem::path& path, const Fixture& f) {
  SF_INFO info{};
  info.samplerate = f.rate;
  info.channels = f.channels;
  info.format = f.format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  ASSERT_EQ(sf_write_raw(file, f.raw.data(), static_cast<sf_count_t>(f.raw.size())),
            static_cast<sf_count_t>(f.raw.size()));
  // Closing completes the header, so the file may be read only after this.
  sf_close(file);
}

Result<DecodedAudio> decode_file(const std::filesystem::path& path) {
  VORPELL_TRY_ASSIGN(OpenedAudio opened, open_audio_file(path));
  return decode_all_frames(std::move(opened), DECODED_AUDIO_LIMIT);
}

// Gives the hint "flac" whatever the bytes are. The WAV and Ogg-free fixtures that pass through
// here thus also show that a wrong hint does not stop a file from decoding.
Result<DecodedAudio> decode_memory(std::vector<std::uint8_t> bytes) {
  VORPELL_TRY_ASSIGN(OpenedAudio opened,
                     open_audio_decoder(memory_source(std::move(bytes)), std::string("flac")));
  return decode_all_frames(std::move(opened), DECODED_AUDIO_LIMIT);
}

void expect_decodes_to(const std::filesystem::path& path, const Fixture& f) {
  for (const bool from_memory : {false, true}) {
    SCOPED_TRACE(f.name + (from_memory ? " from memory" : " from file"));
    const auto decoded = from_memory ? decode_memory(testing::read_bytes(path)) : decode_file(path);
    ASSERT_TRUE(decoded.ok()) << decoded.error().chain();
    EXPECT_EQ(decoded->sample_rate, static_cast<std::uint32_t>(f.rate));
    EXPECT_EQ(decoded->channels, f.channels);
    // Has to stop on a mismatch, since the loop below indexes both lists by the expected length.
    ASSERT_EQ(decoded->samples.size(), f.expected.size());
    for (std::size_t i = 0; i < f.expected.size(); ++i) {
      // Bit-exact: the table leaves no room for rounding differences.
      EXPECT_EQ(decoded->samples[i], f.expected[i]) << "sample " << i;
    }
  }
}

TEST(DecodeAllFrames, WavSamplesFollowTheConversionTableExactly) {
  TempDir dir;
  for (const Fixture& f : pcm_fixtures()) {
    const auto path = dir / (f.name + ".wav");
    write_with_raw_samples(path, f);
    expect_decodes_to(path, f);
  }
  // Without an extension there is no hint; the content alone decides.
  const Fixture u8 = pcm_fixtures().front();
  std::filesystem::copy_file(dir / "u8.wav", dir / "u8");
  expect_decodes_to(dir / "u8", u8);
}

TEST(DecodeAllFrames, FlacOfSixteenAndTwentyFourBitsIsExact) {
  TempDir dir;
  for (const Fixture& f : pcm_fixtures()) {
    const bool s16 = f.name == "s16";
    // Only the signed 16-bit and 24-bit fixtures fit the command below.
    if (!s16 && f.name != "s24") continue;
    const auto raw = dir / (f.name + ".raw");
    const auto flac = dir / (f.name + ".flac");
    testing::write_file(raw, f.raw);
    // The raw file has no header, so the command line must give its byte order, sign, channels,
    // width and rate. FLAC is lossless, so the floats expected from the WAV file hold here
    // unchanged.
    ASSERT_EQ(
        testing::run("flac --silent --force-raw-format --endian=little --sign=signed --channels=" +
                     std::to_string(f.channels) + " --bps=" + (s16 ? "16" : "24") +
                     " --sample-rate=" + std::to_string(f.rate) + " -o " + flac.string() + " " +
                     raw.string()),
        0);
    expect_decodes_to(flac, f);
  }
}

TEST(DecodeAllFrames, OggVorbisKeepsRateChannelsLengthAndSignal) {
  TempDir dir;
  const auto wav = dir / "tone.wav";
  const auto ogg = dir / "tone.ogg";
  // Left a 440 Hz tone at half scale, right silent: Vorbis is lossy, so the check is loose.
  constexpr int kFrames = 44100;
  std::vector<short> pcm(2 * kFrames, 0);
  for (int i = 0; i < kFrames; ++i) {
    // Even places are the left channel; the odd ones keep the zero they were made with. 16384 is
    // half of the 16-bit full scale.
    pcm[2 * i] = static_cast<short>(16384 * std::sin(2 * M_PI * 440 * i / 44100.0));
  }
  SF_INFO info{44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, 0, 0};
  info.frames = 0;
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(wav.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  sf_writef_short(file, pcm.data(), kFrames);
  sf_close(file);
  ASSERT_EQ(testing::run("oggenc -Q -q 6 -o " + ogg.string() + " " + wav.string()), 0);

  const auto decoded = decode_file(ogg);
  ASSERT_TRUE(decoded.ok()) << decoded.error().chain();
  EXPECT_EQ(decoded->sample_rate, 44100u);
  EXPECT_EQ(decoded->channels, 2);
  ASSERT_EQ(decoded->samples.size(), pcm.size());
  double left = 0;
  double right = 0;
  for (int i = 0; i < kFrames; ++i) {
    left += std::pow(decoded->samples[2 * i], 2);
    right += std::pow(decoded->samples[2 * i + 1], 2);
  }
  // A sine's root mean square is its peak over the square root of 2, here about 0.354. The one
  // second holds 440 whole periods, so no part period shifts the mean.
  EXPECT_NEAR(std::sqrt(left / kFrames), 0.5 / std::sqrt(2.0), 0.01);
  // A quiet right channel also shows that the two channels were not swapped or mixed.
  EXPECT_LT(std::sqrt(right / kFrames), 0.001);
}

TEST(DecodeAllFrames, HeaderWithoutAudioGivesNoSamplesButTheFormat) {
  TempDir dir;
  // No raw bytes and no expected samples: decoding must succeed with an empty list and still
  // report two channels at 22050 Hz.
  Fixture empty{"empty", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050, {}, {}};
  const auto path = dir / "empty.wav";
  write_with_raw_samples(path, empty);
  expect_decodes_to(path, empty);
}

TEST(DecodeAllFrames, FailuresCarryTheSystemOrLibraryMessage) {
  TempDir dir;
  const auto missing = decode_file(dir / "missing.ogg");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().outer(), "No such file or directory (os error 2)");

  // A thousand equal bytes match no known format. Only the presence of a message is checked here,
  // not its wording.
  const auto garbage = decode_memory(std::vector<std::uint8_t>(1000, 0x5A));
  ASSERT_FALSE(garbage.ok());
  EXPECT_FALSE(garbage.error().outer().empty());

  // A damaged block at the very end fails the whole file rather than dropping that block.
  Fixture f{"noise", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, {}, {}};
  std::uint32_t state = 1;
  for (int i = 0; i < 20000; ++i) {
    // A generator with a fixed start gives the same noise on each run. Noise hardly compresses, so
    // the last FLAC block is much longer than 40 bytes and the byte flipped below falls inside it.
    state = state * 1664525u + 1013904223u;
    append_le(f.raw, static_cast<std::int16_t>(state >> 16));
  }
  const auto raw = dir / "noise.raw";
  const auto flac = dir / "noise.flac";
  testing::write_file(raw, f.raw);
  ASSERT_EQ(testing::run("flac --silent --force-raw-format --endian=little --sign=signed "
                         "--channels=1 --bps=16 --sample-rate=44100 -o " +
                         flac.string() + " " + raw.string()),
            0);
  auto bytes = testing::read_bytes(flac);
  // The intact bytes must decode first, so that the failure afterwards can only come from the
  // flipped byte. FLAC closes each frame with a checksum, which is how such damage is noticed.
  ASSERT_TRUE(decode_memory(bytes).ok());
  bytes[bytes.size() - 40] ^= 0xFF;
  const auto damaged = decode_memory(bytes);
  ASSERT_FALSE(damaged.ok());
  EXPECT_FALSE(damaged.error().outer().empty());
}

TEST(DecodeAllFrames, StopsAtTheCallersLimitCountedOverAllChannels) {
  TempDir dir;
  // 131,072 stereo frames: 262,144 samples, 1 MiB of floats.
  Fixture f{"stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, std::string(524'288, '\0'), {}};
  const auto path = dir / "stereo.wav";
  write_with_raw_samples(path, f);
  struct Case {
    std::size_t limit;
    std::string answer;
  };
  // The limit counts samples, not frames: 262,144 just fits and one less fails, though there are
  // only 131,072 frames. The message shows the limit at four bytes a sample, so 262,143 rounds to
  // 1.00 MiB and 1,000 samples, 4,000 bytes, to 0.00.
  for (const Case& c :
       {Case{262'144, "decoded"}, Case{262'143, "decoded audio bank exceeds 1.00 MiB"},
        Case{1'000, "decoded audio bank exceeds 0.00 MiB"}}) {
    // Opened anew for each limit, since decoding takes the opened file over.
    auto opened = open_audio_file(path);
    ASSERT_TRUE(opened.ok()) << opened.error().chain();
    const auto decoded = decode_all_frames(std::move(opened).value(), c.limit);
    EXPECT_EQ(decoded.ok() ? std::string("decoded") : decoded.error().outer(), c.answer) << c.limit;
  }
}

TEST(OpenAudioDecoder, ConcurrentFailedOpensKeepTheirOwnMessages) {
  // A WAV header that ends before its audio, beside bytes of no known format.
  std::string no_data = "RIFF";
  // The RIFF size counts what follows it: 4 bytes of "WAVE", 8 of chunk header and 16 of format
  // data.
  append_le(no_data, std::uint32_t{4 + 8 + 16});
  no_data += "WAVEfmt ";
  append_le(no_data, std::uint32_t{16});
  // Format 1 is plain PCM, with one channel. The next fields agree with it: 8000 frames a second
  // at 2 bytes each make 16000 bytes a second, and 2 bytes a frame are 16 bits a sample.
  for (const std::uint16_t v : {1, 1}) append_le(no_data, v);
  for (const std::uint32_t v : {8000u, 16000u}) append_le(no_data, v);
  for (const std::uint16_t v : {2, 16}) append_le(no_data, v);
  struct Input {
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  const Input inputs[] = {
      {std::vector<std::uint8_t>(no_data.begin(), no_data.end()),
       "Error in WAV file. No 'data' chunk marker."},
      {std::vector<std::uint8_t>(1000, 0x5A), "Format not recognised."},
  };
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (const Input& input : inputs) {
    // libsndfile keeps the error of a failed open in one place for the whole process, so a message
    // read too late could be the other thread's. Two thousand rounds on each thread give such a
    // mix-up many chances to show.
    threads.emplace_back([&input, &wrong] {
      for (int i = 0; i < 2000; ++i) {
        const auto opened = open_audio_decoder(memory_source(input.bytes), std::nullopt);
        if (opened.ok() || opened.error().outer() != input.message) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vorpell::soundpack
