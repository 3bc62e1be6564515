// Starting the real audio library before the sound server is there: the first open finds no
// output, and the first open after the server has come up plays. A process of its own, since the
// library is started once per process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/temp_dir.hpp"
#include "vorpell/klep/audio_output.hpp"

namespace vorpell::klep {
namespace {

TEST(SdlOutputStart, AStartThatFailedIsTriedAgainAtTheNextOpen) {
  const char* server = std::getenv("PULSE_SERVER");
  if (server == nullptr || *server == '\0') {
    if (std::getenv("CI") != nullptr || std::getenv("VORPELL_REQUIRE_AUDIO_SERVER") != nullptr) {
      FAIL() << "PULSE_SERVER is not set: the audio server of the test scripts did not start";
    }
    GTEST_SKIP() << "PULSE_SERVER is not set; start the test scripts' PulseAudio service "
                    "(scripts/services/30-pulseaudio.sh) to run the real audio tests";
  }
  const std::string real_server = server;
  const testing::TempDir dir;
  // As at login: the sound server's socket is not there yet.
  ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  ::setenv("PULSE_SERVER", ("unix:" + (dir / "not-yet").string()).c_str(), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(open_output_stream().has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "using the audio device default buffer size\n");

  ::setenv("PULSE_SERVER", real_server.c_str(), 1);
  ::testing::internal::CaptureStderr();
  const std::optional<AudioOutput> output = open_output_stream();
  const std::string lines = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(output.has_value()) << lines;
  EXPECT_THAT(lines, ::testing::EndsWith("audio output opened with Fixed(512)\n"));
}

}  // namespace
}  // namespace vorpell::klep
