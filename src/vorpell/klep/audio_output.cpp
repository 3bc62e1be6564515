/*
 * Opens the output by trying small fixed buffers in rising order, then the device's own buffer
 * size; only that last attempt also walks the device's other configurations. Each search creates
 * one reopen flag, shared between the error callback given to the backend and the returned
 * AudioOutput, so an error on the device thread reaches whoever polls the output. The settings
 * stored with an output let a later reopen repeat the same open directly, with the full search as
 * the fallback.
 */
#include "vorpell/klep/audio_output.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace vorpell::klep {

namespace {

// One whole line per write, so lines from the device thread never interleave with ours.
void write_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
}

const char* describe(StreamErrorKind kind) {
  switch (kind) {
    case StreamErrorKind::DeviceNotAvailable:
      return "the audio device is no longer available";
    case StreamErrorKind::StreamInvalidated:
      return "the audio stream configuration is no longer valid";
    case StreamErrorKind::DeviceBusy:
      return "the audio device is busy";
    case StreamErrorKind::BufferUnderrun:
      return "audio buffer underrun";
    case StreamErrorKind::BufferOverrun:
      return "audio buffer overrun";
    case StreamErrorKind::BackendSpecific:
      break;
  }
  return "audio backend error";
}

}  // namespace

std::string BufferSize::debug_text() const {
  return fixed_frames ? fmt::format("Fixed({})", *fixed_frames) : std::string("Default");
}

std::string StreamError::text() const {
  // A message that is present but empty still wins over the description.
  return message ? *message : describe(kind);
}

void on_stream_error(const ReopenFlag& flag, const StreamError& error) {
  if (error.kind != StreamErrorKind::DeviceNotAvailable &&
      error.kind != StreamErrorKind::StreamInvalidated) {
    return;
  }
  // Raised before the line is formatted, so the flag stands even if formatting throws. Relaxed
  // order is enough, because the flag publishes no other data.
  flag->store(true, std::memory_order_relaxed);
  write_line(fmt::format("audio stream requires reopen: {}", error.text()));
}

std::unique_ptr<OutputStream> open_stream_with_fallback(OutputBackend& backend,
                                                        const OutputDevice& device,
                                                        BufferSize buffer_size,
                                                        const StreamErrorCallback& on_error) {
  // The buffer size stays the same for every configuration tried, and the reasons for refusals are
  // dropped.
  if (auto opened = backend.open_stream(device, device.default_config, buffer_size, on_error)) {
    return std::move(opened).value();
  }
  for (const OutputConfig& config : backend.supported_configs(device)) {
    // The default was already refused above, so a list that repeats it costs no second attempt.
    if (config == device.default_config) continue;
    if (auto opened = backend.open_stream(device, config, buffer_size, on_error)) {
      return std::move(opened).value();
    }
  }
  return nullptr;
}

namespace {

// Holds its own share of the flag, so a late error still lands in a live flag after the output
// has been released.
StreamErrorCallback raises(const ReopenFlag& flag) {
  return [flag](const StreamError& error) { on_stream_error(flag, error); };
}

AudioOutput output_of(std::unique_ptr<OutputStream> stream, ReopenFlag flag,
                      const OutputConfig& device_default) {
  // Read from the stream before it is moved away below; after a fallback this can differ from the
  // device default.
  const OutputConfig config{stream->mixer().sample_rate(), stream->mixer().channels()};
  const BufferSize buffer_size = stream->buffer_size();
  return AudioOutput{std::move(stream), std::move(flag),
                     OutputSettings{device_default, config, buffer_size}};
}

}  // namespace

std::optional<AudioOutput> open_output_stream(OutputBackend& backend) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  const StreamErrorCallback on_error = raises(flag);

  std::unique_ptr<OutputStream> stream;
  OutputConfig device_default;
  for (const std::uint32_t frames : OUTPUT_BUFFER_SIZES) {
    // Asked again for each size, so a default device that changes between attempts is picked up.
    // If 512 is refused and 1024 opens, 2048 is not tried.
    const auto device = backend.default_output_device();
    if (!device) continue;
    auto opened =
        backend.open_stream(*device, device->default_config, BufferSize::Fixed(frames), on_error);
    if (opened) {
      stream = std::move(opened).value();
      device_default = device->default_config;
      break;
    }
    write_line(
        fmt::format("audio buffer {} frames unavailable: {}", frames, opened.error().chain()));
  }

  if (!stream) {
    write_line("using the audio device default buffer size");
    const auto device = backend.default_output_device();
    if (!device) return std::nullopt;
    stream = open_stream_with_fallback(backend, *device, BufferSize::Default(), on_error);
    if (!stream) return std::nullopt;
    device_default = device->default_config;
  }

  write_line(fmt::format("audio output opened with {}", stream->buffer_size().debug_text()));
  return output_of(std::move(stream), std::move(flag), device_default);
}

std::optional<AudioOutput> reopen_output_stream(OutputBackend& backend,
                                                const OutputSettings& kept) {
  // With a kept default of 48000 Hz and 2 channels, a device now at 44100 Hz goes straight to the
  // full search.
  if (const auto device = backend.default_output_device();
      device && device->default_config == kept.device_default) {
    // A new flag, because a raised one is never lowered and would mark this stream for reopening
    // at once.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto opened = backend.open_stream(*device, kept.config, kept.buffer_size, raises(flag));
    if (opened) return output_of(std::move(opened).value(), std::move(flag), kept.device_default);
  }
  return open_output_stream(backend);
}

std::optional<AudioOutput> open_output_stream() {
  return open_output_stream(system_output_backend());
}

}  // namespace vorpell::klep
