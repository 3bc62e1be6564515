// Simulated typing that lets the user hear a pack without touching the keyboard. Each preview is
// one short-lived thread; starting another preview, or stopping, advances the shared generation
// counter, and a thread whose generation is no longer current stops before its next stroke.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "vorpell/common/key.hpp"
#include "vorpell/common/play_channel.hpp"
#include "vorpell/common/play_request.hpp"
#include "vorpell/common/sound_pack.hpp"

namespace vorpell::commands {

using PreviewGeneration = std::shared_ptr<std::atomic<std::uint64_t>>;
using SharedPreviewPack = std::shared_ptr<const soundpack::SoundPack>;

// The keys a preview types: the start of a well-known pangram.
inline constexpr std::array<listen_key::Key, 12> PREVIEW_KEYS = {
    listen_key::KeyVariant::KeyT,  listen_key::KeyVariant::KeyH, listen_key::KeyVariant::KeyE,
    listen_key::KeyVariant::Space, listen_key::KeyVariant::KeyQ, listen_key::KeyVariant::KeyU,
    listen_key::KeyVariant::KeyI,  listen_key::KeyVariant::KeyC, listen_key::KeyVariant::KeyK,
    listen_key::KeyVariant::KeyB,  listen_key::KeyVariant::KeyR, listen_key::KeyVariant::KeyN,
};

inline constexpr int kCurrentPackPreviewStrokes = 3;
inline constexpr int kCatalogPreviewStrokes = 4;

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01, both UTC.
inline constexpr std::uint64_t kUnixEpochIn100ns = 116'444'736'000'000'000ULL;
// The seed when the clock reads earlier than 1970.
inline constexpr std::uint64_t kFallbackPreviewSeed = 0x9E3779B97F4A7C15ULL;

// The system clock as 100-nanosecond intervals since 1601-01-01 UTC (0 when earlier than that).
std::uint64_t clock_in_100ns_since_1601();

// The typing generator's seed for a clock reading: nanoseconds since 1970 plus one.
std::uint64_t preview_seed(std::uint64_t clock_100ns_since_1601);

// One step of the xorshift generator; the new state is the drawn value.
constexpr std::uint64_t preview_draw(std::uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

// The request a catalogue preview sends for `event`: the preview pack's own sound, or a reset
// event that no pack has a sound for, so that the stroke stays silent without losing its place.
klep::PlayRequest resolve_preview_event(const soundpack::SoundPack& pack,
                                        listen_key::KeyEvent event);

void run_key_preview_typing(klep::PlaySender sender, PreviewGeneration counter,
                            std::uint64_t own_generation, int strokes);
void run_pack_preview_typing(klep::PlaySender sender, PreviewGeneration counter,
                             std::uint64_t own_generation, SharedPreviewPack pack, int strokes);

// Advance the counter and start a detached thread typing the current pack (bare key events).
void start_key_preview(const klep::AudioPlayer& player);
// The same for a catalogue preview pack, whose sounds are looked up by the typing thread.
void start_pack_preview(const klep::AudioPlayer& player, SharedPreviewPack pack);

}  // namespace vorpell::commands
