// The audio output over SDL's audio subsystem.
//
// Device loss: SDL tells an opened device's loss through its SDL_AUDIODEVICEREMOVED event. The
// event is pushed from SDL's own thread (the device thread that found the stream dead, or its
// hot-plug thread), and an event watch runs synchronously on the pushing thread, so a watch
// gives us the error callback on the library's thread without a window, an event loop or a
// polling thread of our own. Only the events subsystem has to be up for the event to be sent.
#include <SDL.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "support/c_callback.hpp"
#include "vorpell/klep/audio_output.hpp"

namespace vorpell::klep {

namespace {

class SdlStream final : public OutputStream {
 public:
  SdlStream(const OutputConfig& config, BufferSize buffer_size, StreamErrorCallback on_error)
      : mixer_(config.sample_rate, config.channels),
        buffer_size_(buffer_size),
        on_error_(std::move(on_error)) {}

  ~SdlStream() override {
    if (watching_) SDL_DelEventWatch(&SdlStream::watch, this);
    // Waits for the device thread to leave the callback; the mixer is freed after that.
    if (device_ != 0) SDL_CloseAudioDevice(device_);
  }

  Status open(const OutputConfig& config) {
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(config.sample_rate);
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(config.channels);
    // 0 lets SDL choose its own buffer for the device.
    want.samples = static_cast<Uint16>(buffer_size_.fixed_frames.value_or(0));
    want.callback = &SdlStream::render;
    want.userdata = &mixer_;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts and re-buffers for us, so the mixer's format and the
    // buffer size are the ones asked for.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) return Error(SDL_GetError());
    device_ = device;
    SDL_AddEventWatch(&SdlStream::watch, this);
    watching_ = true;
    SDL_PauseAudioDevice(device_, 0);
    return {};
  }

  Mixer& mixer() override { return mixer_; }
  BufferSize buffer_size() const override { return buffer_size_; }

 private:
  // The key path: the mixer neither allocates nor throws.
  static void SDLCALL render(void* userdata, Uint8* stream, int length) noexcept {
    auto* mixer = static_cast<Mixer*>(userdata);
    const auto frame_bytes = sizeof(float) * mixer->channels();
    mixer->render(reinterpret_cast<float*>(stream), static_cast<std::size_t>(length) / frame_bytes);
  }

  static int SDLCALL watch(void* userdata, SDL_Event* event) noexcept {
    auto* self = static_cast<SdlStream*>(userdata);
    if (event->type == SDL_AUDIODEVICEREMOVED && event->adevice.iscapture == 0 &&
        event->adevice.which == self->device_) {
      guard_c_callback(
          [self] {
            self->on_error_(StreamError{StreamErrorKind::DeviceNotAvailable, std::nullopt});
          },
          [](const std::exception_ptr& thrown) {
            report_callback_failure("the audio device's loss notice", thrown);
          });
    }
    return 1;
  }

  Mixer mixer_;
  BufferSize buffer_size_;
  StreamErrorCallback on_error_;
  SDL_AudioDeviceID device_ = 0;
  bool watching_ = false;
};

class SdlBackend final : public OutputBackend {
 public:
  SdlBackend() {
    // The events subsystem would otherwise turn SIGINT and SIGTERM into quit events that nobody
    // reads, and the program could no longer be ended by them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  }

  std::optional<OutputDevice> default_output_device() override {
    if (!start().ok()) return std::nullopt;
    char* name = nullptr;
    SDL_AudioSpec spec{};
    if (shared_device_spec(spec)) {
      // Whichever device is the default, this is its format.
      const char* listed = SDL_GetAudioDeviceName(0, 0);
      name = SDL_strdup(listed != nullptr ? listed : "");
    } else if (SDL_GetDefaultAudioInfo(&name, &spec, 0) != 0) {
      // SDL can lose track of which device is the default when a device goes and another
      // comes back quickly, while it still lists the new one. Streams open on the system's
      // default anyway, so the listed device's own format stands in for it then.
      if (SDL_GetNumAudioDevices(0) <= 0 || SDL_GetAudioDeviceSpec(0, 0, &spec) != 0) {
        return std::nullopt;
      }
      const char* listed = SDL_GetAudioDeviceName(0, 0);
      name = SDL_strdup(listed != nullptr ? listed : "");
    }
    OutputDevice device;
    if (name != nullptr) device.name = name;
    SDL_free(name);
    if (spec.freq <= 0 || spec.channels == 0) return std::nullopt;
    device.default_config = {static_cast<std::uint32_t>(spec.freq), spec.channels};
    return device;
  }

  // SDL lists no configurations of its own; these are the ones nearly every device takes.
  std::vector<OutputConfig> supported_configs(const OutputDevice& /*device*/) override {
    return {{48000, 2}, {44100, 2}, {48000, 1}, {44100, 1}};
  }

  Result<std::unique_ptr<OutputStream>> open_stream(const OutputDevice& /*device*/,
                                                    const OutputConfig& config,
                                                    BufferSize buffer_size,
                                                    StreamErrorCallback on_error) override {
    VORPELL_TRY(start());
    // The stream goes to the default device itself, which is the device asked for: SDL has no
    // stable handle for it besides its display name.
    auto stream = std::make_unique<SdlStream>(config, buffer_size, std::move(on_error));
    if (auto opened = stream->open(config); !opened) return std::move(opened).error();
    // Removal events that nobody reads would pile up in SDL's queue.
    SDL_FlushEvents(SDL_AUDIODEVICEADDED, SDL_AUDIODEVICEREMOVED);
    return std::unique_ptr<OutputStream>(std::move(stream));
  }

 private:
  // The format that every listed output device has, when they all have the same one: then it is
  // the default device's too, and SDL need not be asked which device is the default. That
  // question is not safe to ask with SDL's PulseAudio driver: it compares the listed names with
  // the default's, which the driver's hot-plug thread frees and makes anew at every change of a
  // sink (a volume turned, a stream started or stopped), without a lock. The device list itself
  // is read under SDL's lock.
  static bool shared_device_spec(SDL_AudioSpec& shared) {
    const int count = SDL_GetNumAudioDevices(0);
    if (count <= 0) return false;
    for (int i = 0; i < count; ++i) {
      SDL_AudioSpec spec{};
      if (SDL_GetAudioDeviceSpec(i, 0, &spec) != 0) return false;
      if (i == 0) {
        shared = spec;
      } else if (spec.freq != shared.freq || spec.channels != shared.channels) {
        return false;
      }
    }
    return shared.freq > 0 && shared.channels > 0;
  }

  // Starts SDL's audio on first use, and again at every later use until it has started: at
  // login the sound server may not be up yet, and sound must come back once it is.
  Status start() {
    if (started_.load(std::memory_order_acquire)) return {};
    const std::lock_guard lock(start_mutex_);
    if (started_.load(std::memory_order_relaxed)) return {};
    // A failed start leaves nothing behind: SDL quits what it had started of it.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS) != 0) return Error(SDL_GetError());
    started_.store(true, std::memory_order_release);
    return {};
  }

  std::mutex start_mutex_;
  std::atomic<bool> started_{false};
};

}  // namespace

OutputBackend& system_output_backend() {
  static SdlBackend backend;
  return backend;
}

}  // namespace vorpell::klep
