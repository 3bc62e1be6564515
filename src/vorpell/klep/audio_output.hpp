// The program's one audio output: a stream on the default output device with a mixer, opened
// with small fixed device buffers first, and a flag that the device thread raises when the
// stream has to be rebuilt.
//
// The audio library sits behind OutputBackend, so the opening rules and the playback thread
// work the same over the system library and over a stand-in.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"
#include "vorpell/klep/mixer.hpp"

namespace vorpell::klep {

inline constexpr std::array<std::uint32_t, 3> OUTPUT_BUFFER_SIZES{512, 1024, 2048};

// A stream's device buffer: a fixed number of frames, or whatever the device prefers.
struct BufferSize {
  std::optional<std::uint32_t> fixed_frames;

  static BufferSize Fixed(std::uint32_t frames) { return BufferSize{frames}; }
  static BufferSize Default() { return BufferSize{}; }
  // "Fixed(512)" or "Default".
  [[nodiscard]] std::string debug_text() const;
  friend bool operator==(const BufferSize&, const BufferSize&) = default;
};

struct OutputConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  friend bool operator==(const OutputConfig&, const OutputConfig&) = default;
};

struct OutputDevice {
  std::string name;
  OutputConfig default_config;
};

enum class StreamErrorKind {
  DeviceNotAvailable,  // the device is gone, e.g. unplugged
  StreamInvalidated,   // the stream's configuration no longer holds; it must be rebuilt
  DeviceBusy,
  BufferUnderrun,
  BufferOverrun,
  BackendSpecific,
};

struct StreamError {
  StreamErrorKind kind = StreamErrorKind::BackendSpecific;
  std::optional<std::string> message;  // the library's own words, when it has any

  // The message when there is one, otherwise a description of the kind.
  [[nodiscard]] std::string text() const;
};

using ReopenFlag = std::shared_ptr<std::atomic<bool>>;
using StreamErrorCallback = std::function<void(const StreamError&)>;

// Runs on the library's device thread. A lost device or an invalidated stream raises the flag
// and says so on standard error; every other kind of error is dropped.
void on_stream_error(const ReopenFlag& flag, const StreamError& error);

// An open stream. Releasing it stops everything that plays through it and frees the device,
// without a word.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  [[nodiscard]] virtual Mixer& mixer() = 0;
  [[nodiscard]] virtual BufferSize buffer_size() const = 0;
};

// What the program asks of an audio library.
class OutputBackend {
 public:
  virtual ~OutputBackend() = default;
  // The default output device with its default configuration, or none when either is missing.
  [[nodiscard]] virtual std::optional<OutputDevice> default_output_device() = 0;
  // The device's other configurations, in the library's order of preference.
  [[nodiscard]] virtual std::vector<OutputConfig> supported_configs(const OutputDevice& device) = 0;
  // The error message is the library's short reason for refusing.
  [[nodiscard]] virtual Result<std::unique_ptr<OutputStream>> open_stream(
      const OutputDevice& device, const OutputConfig& config, BufferSize buffer_size,
      StreamErrorCallback on_error) = 0;
};

// The default configuration first, then each other supported one, until one opens.
[[nodiscard]] std::unique_ptr<OutputStream> open_stream_with_fallback(
    OutputBackend& backend, const OutputDevice& device, BufferSize buffer_size,
    const StreamErrorCallback& on_error);

// How an output was opened, so that it can be opened again the same way.
struct OutputSettings {
  OutputConfig device_default;  // the device's default configuration at the time
  OutputConfig config;          // the configuration the stream runs with
  BufferSize buffer_size;
};

struct AudioOutput {
  std::unique_ptr<OutputStream> stream;
  ReopenFlag reopen_flag;  // shared with the stream's error callback; never lowered again
  OutputSettings settings;

  [[nodiscard]] bool needs_reopen() const noexcept {
    return reopen_flag->load(std::memory_order_relaxed);
  }
};

// Opens the output, writing each step on standard error; none when no stream opens.
[[nodiscard]] std::optional<AudioOutput> open_output_stream(OutputBackend& backend);
// The same over the system's audio library.
[[nodiscard]] std::optional<AudioOutput> open_output_stream();

// Opens again an output that was let go while nothing played. When the default device still
// has the default configuration it had, the stream opens with the same settings straight away
// and without a word: nothing about the output changed. Otherwise, or if that open fails, the
// output is opened the whole way as by open_output_stream, with its lines.
[[nodiscard]] std::optional<AudioOutput> reopen_output_stream(OutputBackend& backend,
                                                              const OutputSettings& kept);

// The system's audio library, set up on first use and kept for the life of the process.
[[nodiscard]] OutputBackend& system_output_backend();

}  // namespace vorpell::klep
