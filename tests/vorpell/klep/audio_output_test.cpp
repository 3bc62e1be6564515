/*
 * Checks how an output stream is opened and when it asks to be replaced, using a fake backend that
 * refuses whatever a case tells it to. The opening tests compare the whole of stderr, so the order
 * and wording of the reported steps count as much as the stream that results. The error test takes
 * the callback handed to the backend and calls it directly, as a device would.
 */
#include "vorpell/klep/audio_output.hpp"

#include <gtest/gtest.h>

#include "fake_output_backend.hpp"

namespace vorpell::klep {
namespace {

using testing::FakeOutputBackend;

struct OpenCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*arrange)(FakeOutputBackend&);
  std::string expected_lines;
  std::optional<BufferSize> expected_buffer;  // none: nothing opens
  OutputConfig expected_config{};
};

TEST(OpenOutputStream, TriesFixedSizesThenTheDefaultBufferAndReportsEachStep) {
  // The reason "too small" comes from refuse_every_fixed_size, and the three sizes have to match
  // OUTPUT_BUFFER_SIZES in order.
  const std::string refused_all =
      "audio buffer 512 frames unavailable: too small\n"
      "audio buffer 1024 frames unavailable: too small\n"
      "audio buffer 2048 frames unavailable: too small\n"
      "using the audio device default buffer size\n";
  const OpenCase cases[] = {
      {"accepts 512",
       [](FakeOutputBackend&) {},
       "audio output opened with Fixed(512)\n",
       BufferSize::Fixed(512),
       {48000, 2}},
      {"refuses 512",
       [](FakeOutputBackend& b) { b.refused_fixed[512] = "period too short"; },
       "audio buffer 512 frames unavailable: period too short\n"
       "audio output opened with Fixed(1024)\n",
       BufferSize::Fixed(1024),
       {48000, 2}},
      {"falls back to another configuration",
       [](FakeOutputBackend& b) {
         b.refuse_every_fixed_size();
         // With the default buffer, the device's own 48000/2 fails first, then the supported
         // 44100/2. 22050/1 is the one that opens, ahead of 16000/1. These refusals add no lines
         // to the output.
         b.refused_default_configs = {{48000, 2}, {44100, 2}};
         b.supported = {{44100, 2}, {22050, 1}, {16000, 1}};
       },
       refused_all + "audio output opened with Default\n",
       BufferSize::Default(),
       {22050, 1}},
      {"no device", [](FakeOutputBackend& b) { b.device.reset(); },
       "using the audio device default buffer size\n", std::nullopt},
      {"nothing opens",
       [](FakeOutputBackend& b) {
         b.refuse_every_fixed_size();
         // The device's format and the one supported alternative are both refused, so the report
         // stops after the default buffer line and no stream is returned.
         b.refused_default_configs = {{48000, 2}, {44100, 1}};
         b.supported = {{44100, 1}};
       },
       refused_all, std::nullopt},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOutputBackend backend;
    c.arrange(backend);
    ::testing::internal::CaptureStderr();
    auto output = open_output_stream(backend);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected_lines);
    // Fatal on a mismatch, because the checks below dereference both optionals.
    ASSERT_EQ(output.has_value(), c.expected_buffer.has_value());
    if (!output) continue;
    EXPECT_EQ(output->stream->buffer_size(), *c.expected_buffer);
    // The mixer has to run in the format that was opened, which after a fallback differs from the
    // device's default.
    EXPECT_EQ(output->stream->mixer().sample_rate(), c.expected_config.sample_rate);
    EXPECT_EQ(output->stream->mixer().channels(), c.expected_config.channels);
    EXPECT_FALSE(output->needs_reopen());
  }
}

TEST(OnStreamError, OnlyALostDeviceOrInvalidatedStreamAsksForAReopen) {
  FakeOutputBackend backend;
  ::testing::internal::CaptureStderr();
  auto output = open_output_stream(backend);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(output.has_value());
  // A copy of the callback, so that it can still be called once the output has been destroyed.
  const StreamErrorCallback on_error = backend.opened.at(0).on_error;

  ::testing::internal::CaptureStderr();
  for (const StreamErrorKind ignored :
       {StreamErrorKind::BufferUnderrun, StreamErrorKind::BufferOverrun,
        StreamErrorKind::DeviceBusy, StreamErrorKind::BackendSpecific}) {
    // These kinds leave the stream usable, so they stay silent even though they carry a message.
    on_error(StreamError{ignored, "ignored"});
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(output->needs_reopen());

  ::testing::internal::CaptureStderr();
  // Without a message of its own the error gets a built-in phrase, while the next one is reported
  // in its own words. The second is printed although the first has already asked for a reopen.
  on_error(StreamError{StreamErrorKind::DeviceNotAvailable, std::nullopt});
  on_error(StreamError{StreamErrorKind::StreamInvalidated, "sample rate changed"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "audio stream requires reopen: the audio device is no longer available\n"
            "audio stream requires reopen: sample rate changed\n");
  EXPECT_TRUE(output->needs_reopen());

  // The device thread may still report after the output is gone: the flag stays alive.
  output.reset();
  ::testing::internal::CaptureStderr();
  on_error(StreamError{StreamErrorKind::DeviceNotAvailable, std::nullopt});
  EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace vorpell::klep
