// Turns one encoded audio file (Ogg Vorbis, FLAC, WAV and whatever else the decoding library
// recognises) into all of its audio as interleaved 32-bit float samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"

struct sf_private_tag;  // the decoding library's file handle

namespace vorpell::soundpack {

// A whole decoded file. The frame count is samples.size() / channels.
struct DecodedAudio {
  std::vector<float> samples;  // interleaved: frame after frame, channel 0 first
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// Bytes for the decoder to read: an open file or a buffer in memory. The decoding library calls
// these from its C frames, so they cannot throw: a failure is told by the return value alone.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::int64_t length() noexcept = 0;
  virtual std::int64_t seek(std::int64_t offset, int whence) noexcept = 0;  // -1 on failure
  virtual std::int64_t read(void* into, std::int64_t count) noexcept = 0;
  virtual std::int64_t tell() noexcept = 0;
};

// Opens `path` for reading through a 64 KiB buffer; the error is the operating system's. Only a
// regular file (after links) is opened: a FIFO, a device or a folder is refused at once.
[[nodiscard]] Result<std::unique_ptr<ByteSource>> file_source(const std::filesystem::path& path);
[[nodiscard]] std::unique_ptr<ByteSource> memory_source(std::vector<std::uint8_t> bytes);

// A probed file, ready to decode. Owns the decoder and the source.
class OpenedAudio {
 public:
  OpenedAudio(OpenedAudio&&) noexcept;
  OpenedAudio& operator=(OpenedAudio&&) noexcept;
  ~OpenedAudio();

  [[nodiscard]] std::uint32_t track_id() const { return track_id_; }
  [[nodiscard]] std::uint32_t sample_rate() const { return sample_rate_; }
  [[nodiscard]] std::uint16_t channels() const { return channels_; }

 private:
  friend Result<OpenedAudio> open_audio_decoder(std::unique_ptr<ByteSource> source,
                                                std::optional<std::string> hint);
  friend Result<DecodedAudio> decode_all_frames(OpenedAudio opened, std::size_t max_samples);
  OpenedAudio() = default;
  void close();

  sf_private_tag* file_ = nullptr;
  std::unique_ptr<ByteSource> source_;
  std::uint32_t track_id_ = 0;
  std::uint32_t sample_rate_ = 0;
  std::uint16_t channels_ = 0;
  int subtype_ = 0;
  std::int64_t declared_frames_ = 0;  // the header's length, a hint that may lie
};

// Opens the file at `path`, with its extension (as written, without the dot) as the hint.
[[nodiscard]] Result<OpenedAudio> open_audio_file(std::filesystem::path path);
// Probes `source`. The format is recognised from the content; `hint` is the expected
// extension, which the decoding library needs for none of the formats a pack may use.
[[nodiscard]] Result<OpenedAudio> open_audio_decoder(std::unique_ptr<ByteSource> source,
                                                     std::optional<std::string> hint);
// Decodes everything; any read or decode error fails the whole file. More than `max_samples`
// samples (over all channels) fail with decoded_audio_too_large(max_samples) as soon as the
// audio outgrows them; the list of samples never holds more.
[[nodiscard]] Result<DecodedAudio> decode_all_frames(OpenedAudio opened, std::size_t max_samples);

// "decoded audio bank exceeds {} MiB", the limit given as floats.
[[nodiscard]] Error decoded_audio_too_large(std::size_t max_samples);

}  // namespace vorpell::soundpack
