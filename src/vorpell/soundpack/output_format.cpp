#include "vorpell/soundpack/output_format.hpp"

#include <SDL.h>

namespace vorpell::soundpack {

std::optional<OutputFormat> default_output_format() {
  // The audio subsystem is started once and kept: the output layer uses it too, and starting
  // it again for every query would reconnect to the sound server each time.
  static const bool audio_ready = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (!audio_ready) return std::nullopt;
  char* name = nullptr;
  SDL_AudioSpec spec{};
  if (SDL_GetDefaultAudioInfo(&name, &spec, 0) != 0) return std::nullopt;
  SDL_free(name);
  if (spec.freq < 0) return std::nullopt;
  return OutputFormat{static_cast<std::uint32_t>(spec.freq), spec.channels};
}

}  // namespace vorpell::soundpack
