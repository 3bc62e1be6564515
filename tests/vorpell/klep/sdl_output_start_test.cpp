// Starting the real audio library before the sound server is there: the first open finds no
// output, and the first open after the server has come up plays. A process of its own, since the
// library is started once per process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/audio_server.hpp"
#include "testing/temp_dir.hpp"
#include "vorpell/klep/audio_output.hpp"

namespace vorpell::klep {
namespace {

TEST(SdlOutputStart, AStartThatFailedIsTriedAgainAtTheNextOpen) {
  VORPELL_NEED_AUDIO_SERVER();
  const std::string real_server = std::getenv("PULSE_SERVER");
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
