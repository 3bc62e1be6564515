// Packs made to hurt the loader: audio that declares or holds far more than the limits, slices
// that would resample into gigabytes, a FIFO or a device in a file's place. Each load runs in a
// child process under a memory cap and a deadline, and must end with its refusal: a crash, an
// abort, a run over the cap or a hang fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/child_process.hpp"
#include "testing/files.hpp"
#include "testing/temp_dir.hpp"
#include "vorpell/soundpack/pack_loader.hpp"

namespace vorpell::soundpack {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The decoded limit (64 MiB) and the sample budget (48 MiB) with room for the resampler's
// transforms and the program itself; far below what any of these packs asked for before.
constexpr std::uint64_t kMemoryCap = std::uint64_t{256} << 20;
constexpr std::chrono::seconds kDeadline{30};

// Big-endian bits, most significant first, for the FLAC writer below.
class Bits {
 public:
  void put(std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      byte_ = static_cast<std::uint8_t>((byte_ << 1) | ((value >> i) & 1));
      if (++filled_ == 8) {
        bytes_.push_back(static_cast<char>(byte_));
        byte_ = 0;
        filled_ = 0;
      }
    }
  }
  void put_bytes(const std::string& bytes) {
    for (const char c : bytes) put(static_cast<std::uint8_t>(c), 8);
  }
  [[nodiscard]] const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::uint8_t byte_ = 0;
  int filled_ = 0;
};

std::uint8_t crc8(const std::string& bytes) {
  std::uint8_t crc = 0;
  for (const char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int i = 0; i < 8; ++i) {
      crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
  }
  return crc;
}

std::uint16_t crc16(const std::string& bytes) {
  std::uint16_t crc = 0;
  for (const char c : bytes) {
    crc ^= static_cast<std::uint16_t>(static_cast<std::uint8_t>(c) << 8);
    for (int i = 0; i < 8; ++i) {
      crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
    }
  }
  return crc;
}

// The frame number as FLAC writes it: UTF-8's scheme, stretched to 36 bits.
std::string flac_number(std::uint64_t n) {
  if (n < 0x80) return std::string(1, static_cast<char>(n));
  int length = 2;
  while (n >= (std::uint64_t{1} << (5 * length + 1))) ++length;
  std::string out(static_cast<std::size_t>(length), '\0');
  for (int i = length - 1; i > 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(0x80 | (n & 0x3F));
    n >>= 6;
  }
  out[0] = static_cast<char>(((0xFF << (8 - length)) & 0xFF) | n);
  return out;
}

// A native FLAC file of 16-bit audio whose every block is one constant value per channel: a few
// bytes per block of up to 65,535 frames. `declared` is the STREAMINFO's total, true or not.
std::string constant_flac(std::uint32_t rate, int channels, std::uint16_t block, int blocks,
                          std::uint64_t declared, std::int16_t value) {
  Bits info;
  info.put_bytes("fLaC");
  info.put(1, 1);    // the last metadata block
  info.put(0, 7);    // STREAMINFO
  info.put(34, 24);  // its length
  info.put(block, 16);
  info.put(block, 16);
  info.put(0, 24);  // frame sizes unknown
  info.put(0, 24);
  info.put(rate, 20);
  info.put(static_cast<std::uint64_t>(channels - 1), 3);
  info.put(15, 5);  // 16 bits per sample
  info.put(declared, 36);
  for (int i = 0; i < 2; ++i) info.put(0, 64);  // no MD5 signature
  std::string file = info.bytes();
  for (int n = 0; n < blocks; ++n) {
    Bits header;
    header.put(0xFFF8, 16);  // sync code, fixed block size
    header.put(0x7, 4);      // block size: 16 bits at the end of the header
    header.put(0x0, 4);      // rate: STREAMINFO's
    header.put(static_cast<std::uint64_t>(channels - 1), 4);
    header.put(0x4, 3);  // 16 bits per sample
    header.put(0, 1);
    header.put_bytes(flac_number(static_cast<std::uint64_t>(n)));
    header.put(block - 1u, 16);
    std::string frame = header.bytes();
    frame.push_back(static_cast<char>(crc8(frame)));
    for (int c = 0; c < channels; ++c) {
      frame.push_back('\0');  // a constant subframe
      frame.push_back(static_cast<char>((value >> 8) & 0xFF));
      frame.push_back(static_cast<char>(value & 0xFF));
    }
    const std::uint16_t crc = crc16(frame);
    frame.push_back(static_cast<char>(crc >> 8));
    frame.push_back(static_cast<char>(crc & 0xFF));
    file += frame;
  }
  return file;
}

// A PCM WAV header with the given rate and channel count, and four bytes of audio.
std::string pcm_wav(std::uint32_t rate, std::uint16_t channels) {
  std::string out;
  const auto le = [&out](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  out += "RIFF";
  le(4 + 24 + 8 + 4, 4);
  out += "WAVEfmt ";
  le(16, 4);
  le(1, 2);
  le(channels, 2);
  le(rate, 4);
  le(std::uint64_t{rate} * channels * 2, 4);
  le(channels * 2u, 2);
  le(16, 2);
  out += "data";
  le(4, 4);
  le(0, 4);
  return out;
}

std::string v2_config(const std::string& file, std::uint64_t frames) {
  return R"({"schemaVersion": 2, "audio": {"file": ")" + file + R"("}, "defines": {"KeyA": [[0, )" +
         std::to_string(frames) + "]]}}";
}

void make_fifo(const fs::path& path) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// The load's answer for a 48 kHz stereo device: its error message, or "loaded".
testing::BoundedRun bounded_load(const fs::path& folder) {
  return testing::run_bounded(
      [&folder] {
        const auto pack = load_soundpack_for_format(folder.string(), OutputFormat{48000, 2});
        return pack.ok() ? std::string("loaded") : pack.error().outer();
      },
      kMemoryCap, kDeadline);
}

TEST(HostilePack, EveryLoadEndsWithItsRefusalWithinTheCaps) {
  TempDir dir;
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;  // fills the pack folder
    std::string answer;
  };
  const std::string too_long = "decoded audio bank exceeds 64.00 MiB";
  const auto flac_pack = [](std::string audio, std::uint64_t slice) {
    return [audio = std::move(audio), slice](const fs::path& folder) {
      testing::write_file(folder / "sound.flac", audio);
      testing::write_file(folder / "config.json", v2_config("sound.flac", slice));
    };
  };
  const std::string small_flac = constant_flac(48000, 1, 4800, 2, 9600, 1000);
  const Case cases[] = {
      // Silence that holds 84 million samples in 6 KB, declaring even more.
      {"8 channels declaring 2^28 frames",
       flac_pack(constant_flac(44100, 8, 65535, 160, std::uint64_t{1} << 28, 0), 100), too_long},
      {"8 channels declaring 2^31 frames",
       flac_pack(constant_flac(44100, 8, 65535, 160, std::uint64_t{1} << 31, 0), 100), too_long},
      {"mono declaring 2^28 frames",
       flac_pack(constant_flac(44100, 1, 65535, 300, std::uint64_t{1} << 28, 0), 100), too_long},
      // 100,000 frames at 48 Hz become 100 million at 48 kHz: 763 MiB of stereo.
      {"a long slice at 48 Hz", flac_pack(constant_flac(48, 1, 50000, 2, 100000, 1000), 100000),
       "soundpack decoded sample budget exceeded: actual 762.94 MiB, limit 48.00 MiB"},
      // Just under the decoded limit, named by a slice that ends within the tolerance.
      {"16,777,216 frames at 48 Hz",
       flac_pack(constant_flac(48, 1, 65535, 256, 256 * 65535, 1000), 16'777'216),
       "soundpack decoded sample budget exceeded: actual 127998.05 MiB, limit 48.00 MiB"},
      {"a FIFO as config.json", [](const fs::path& folder) { make_fifo(folder / "config.json"); },
       "config.json is not a regular file"},
      {"config.json a link to /dev/zero",
       [](const fs::path& folder) { fs::create_symlink("/dev/zero", folder / "config.json"); },
       "config.json is not a regular file"},
      {"config.json a folder",
       [](const fs::path& folder) { fs::create_directory(folder / "config.json"); },
       "Is a directory (os error 21)"},
      {"config.json over 4 MiB",
       [](const fs::path& folder) {
         testing::write_file(folder / "config.json", "");
         fs::resize_file(folder / "config.json", (std::uint64_t{4} << 20) + 1);
       },
       "config.json is larger than 4194304 bytes (4 MiB)"},
      {"config.json of exactly 4 MiB",
       [&small_flac](const fs::path& folder) {
         testing::write_file(folder / "sound.flac", small_flac);
         std::string config = v2_config("sound.flac", 100);
         config.resize(std::size_t{4} << 20, ' ');
         testing::write_file(folder / "config.json", config);
       },
       "loaded"},
      {"the audio file a link to /dev/zero",
       [](const fs::path& folder) {
         fs::create_symlink("/dev/zero", folder / "sound.flac");
         testing::write_file(folder / "config.json", v2_config("sound.flac", 100));
       },
       "sound.flac is not a regular file"},
      {"a FIFO as the audio file",
       [](const fs::path& folder) {
         make_fifo(folder / "sound.flac");
         testing::write_file(folder / "config.json", v2_config("sound.flac", 100));
       },
       "sound.flac is not a regular file"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir / std::to_string(n++);
    fs::create_directories(folder);
    c.make(folder);
    EXPECT_EQ(testing::describe(bounded_load(folder)), "returned: " + c.answer);
  }
}

TEST(HostilePack, NoRateOrNoChannelsIsAnInvalidFormat) {
  TempDir dir;
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
  };
  for (const Case c : {Case{0, 1}, Case{44100, 0}, Case{0, 0}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    testing::write_file(dir / "sound.wav", pcm_wav(c.rate, c.channels));
    // Both schemas: the legacy one reads the same content under the name "sound.ogg".
    testing::write_file(dir / "sound.ogg", pcm_wav(c.rate, c.channels));
    for (const std::string& config :
         {v2_config("sound.wav", 1), std::string(R"({"defines": {}})")}) {
      testing::write_file(dir / "config.json", config);
      const auto pack = load_soundpack_for_format(dir.path().string(), OutputFormat{48000, 2});
      ASSERT_FALSE(pack.ok());
      EXPECT_EQ(pack.error().outer(), "audio has an invalid format");
    }
  }
}

}  // namespace
}  // namespace vorpell::soundpack
