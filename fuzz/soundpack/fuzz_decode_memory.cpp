// Any bytes as a downloaded preview's audio, decoded from memory.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vorpell/soundpack/decoder.hpp"
#include "vorpell/soundpack/sound_bank.hpp"

// The Vorbis reader of the decoding library leaves its stream information behind when a
// damaged Ogg header makes it give up; that is not ours to fix and would stop every run.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:vorbis_info_init\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorpell::soundpack;
  auto opened = open_audio_decoder(memory_source(std::vector<std::uint8_t>(data, data + size)),
                                   std::string("flac"));
  if (!opened.ok()) return 0;
  // The preview's own limit: a small input may declare and hold far more audio than that.
  const auto decoded = decode_all_frames(std::move(opened).value(), DECODED_AUDIO_LIMIT);
  if (decoded.ok() && decoded->channels != 0 && decoded->samples.size() % decoded->channels != 0) {
    __builtin_trap();  // the decoder only ever hands out whole frames
  }
  return 0;
}
