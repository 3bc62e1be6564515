// An audio library stand-in: a device whose answers a test chooses, and streams whose mixers
// outlive them so that a test can render what was played after the fact.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vorpell/klep/audio_output.hpp"

namespace vorpell::klep::testing {

class FakeOutputBackend final : public OutputBackend {
 public:
  struct Opened {
    OutputConfig config;
    BufferSize buffer_size;
    std::shared_ptr<Mixer> mixer;
    StreamErrorCallback on_error;
    std::shared_ptr<bool> alive;  // false once the stream is released
  };

  std::optional<OutputDevice> device = OutputDevice{"fake", {48000, 2}};
  std::vector<OutputConfig> supported;
  std::map<std::uint32_t, std::string> refused_fixed;  // frames -> reason
  std::set<std::pair<std::uint32_t, std::uint16_t>> refused_default_configs;
  std::vector<Opened> opened;
  // "open <n>" and "release <n>" in the order they happened, n counting opened streams from 0.
  std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();
  // Streams released so far, readable from another thread.
  std::shared_ptr<std::atomic<int>> releases = std::make_shared<std::atomic<int>>(0);
  // Streams opened and not yet released: the devices held.
  std::shared_ptr<std::atomic<int>> live = std::make_shared<std::atomic<int>>(0);

  std::optional<OutputDevice> default_output_device() override { return device; }
  std::vector<OutputConfig> supported_configs(const OutputDevice&) override { return supported; }

  Result<std::unique_ptr<OutputStream>> open_stream(const OutputDevice&, const OutputConfig& config,
                                                    BufferSize buffer_size,
                                                    StreamErrorCallback on_error) override {
    if (buffer_size.fixed_frames) {
      if (auto refused = refused_fixed.find(*buffer_size.fixed_frames);
          refused != refused_fixed.end()) {
        return Error(refused->second);
      }
    } else if (refused_default_configs.count({config.sample_rate, config.channels}) != 0) {
      return Error("configuration not supported");
    }
    // Every allocation comes before the stream exists, so that memory running out on the way
    // leaves nothing behind, as with a library that fails to open; and once it exists nothing
    // more can fail, not even its release.
    auto mixer = std::make_shared<Mixer>(config.sample_rate, config.channels);
    auto alive = std::make_shared<bool>(true);
    const std::size_t index = opened.size();
    Opened record{config, buffer_size, mixer, std::move(on_error), alive};
    opened.reserve(index + 1);
    // Its "open", and a "release" for it and for every stream still open.
    events->reserve(events->size() + 2 + static_cast<std::size_t>(live->load()));
    auto stream =
        std::make_unique<Stream>(mixer, buffer_size, alive, events, releases, live, index);
    opened.push_back(std::move(record));
    events->push_back("open " + std::to_string(index));
    return std::unique_ptr<OutputStream>(std::move(stream));
  }

  void refuse_every_fixed_size() {
    for (const std::uint32_t frames : OUTPUT_BUFFER_SIZES) refused_fixed[frames] = "too small";
  }

 private:
  class Stream final : public OutputStream {
   public:
    Stream(std::shared_ptr<Mixer> mixer, BufferSize size, std::shared_ptr<bool> alive,
           std::shared_ptr<std::vector<std::string>> events,
           std::shared_ptr<std::atomic<int>> releases, std::shared_ptr<std::atomic<int>> live,
           std::size_t index)
        : mixer_(std::move(mixer)),
          size_(size),
          alive_(std::move(alive)),
          events_(std::move(events)),
          releases_(std::move(releases)),
          live_(std::move(live)),
          index_(index) {
      live_->fetch_add(1);
    }
    ~Stream() override {
      *alive_ = false;
      events_->push_back("release " + std::to_string(index_));  // short: no allocation
      releases_->fetch_add(1);
      live_->fetch_sub(1);
    }
    Mixer& mixer() override { return *mixer_; }
    BufferSize buffer_size() const override { return size_; }

   private:
    std::shared_ptr<Mixer> mixer_;
    BufferSize size_;
    std::shared_ptr<bool> alive_;
    std::shared_ptr<std::vector<std::string>> events_;
    std::shared_ptr<std::atomic<int>> releases_;
    std::shared_ptr<std::atomic<int>> live_;
    std::size_t index_;
  };
};

// Renders `frames` frames of the mixer into a fresh buffer.
inline std::vector<float> render(Mixer& mixer, std::size_t frames) {
  std::vector<float> out(frames * mixer.channels(), 123.0f);
  mixer.render(out.data(), frames);
  return out;
}

inline AudioSource make_source(std::vector<float> samples, std::uint32_t rate = 48000,
                               std::uint16_t channels = 1) {
  return AudioSource{std::make_shared<const SampleBuffer>(std::move(samples)), 0, rate, channels};
}

}  // namespace vorpell::klep::testing
