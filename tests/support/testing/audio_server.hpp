// The real audio tests and the test scripts' sound server (scripts/services/30-pulseaudio.sh).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace vorpell::testing {

// Whether the test scripts' sound server is there: it sets PULSE_SERVER.
inline bool audio_server_running() {
  const char* server = std::getenv("PULSE_SERVER");
  return server != nullptr && *server != '\0';
}

// Whether a real audio test must fail, rather than be skipped, without that server: on CI, or
// when VORPELL_REQUIRE_AUDIO_SERVER is set.
inline bool audio_server_required() {
  return std::getenv("CI") != nullptr || std::getenv("VORPELL_REQUIRE_AUDIO_SERVER") != nullptr;
}

}  // namespace vorpell::testing

// In a test body or SetUp: skips the test without the sound server, or fails it where the server
// is required.
#define VORPELL_NEED_AUDIO_SERVER()                                                              \
  do {                                                                                           \
    if (!::vorpell::testing::audio_server_running()) {                                           \
      if (::vorpell::testing::audio_server_required()) {                                         \
        FAIL() << "PULSE_SERVER is not set: the audio server of the test scripts did not start"; \
      }                                                                                          \
      GTEST_SKIP() << "PULSE_SERVER is not set; start the test scripts' PulseAudio service "     \
                      "(scripts/services/30-pulseaudio.sh) to run the real audio tests";         \
    }                                                                                            \
  } while (false)
