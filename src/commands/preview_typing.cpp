/*
 * Sends a press and a release for each stroke to the player's channel, with keys and pauses drawn
 * from a generator seeded by the clock. A start function copies the sender and the shared counter
 * out of the player and takes a new generation, so the detached thread never refers to the player
 * object itself. Both kinds of preview share one typing loop and differ only in how an event
 * becomes a play request.
 */
#include "commands/preview_typing.hpp"

#include <chrono>
#include <thread>

#include "framework/thread.hpp"
#include "vorpell/klep/playback_state.hpp"

namespace vorpell::commands {

namespace {

using listen_key::KeyEvent;

template <class Send>
void type_strokes(const PreviewGeneration& counter, std::uint64_t own_generation, int strokes,
                  const Send& send) {
  std::uint64_t state = preview_seed(clock_in_100ns_since_1601());
  for (int stroke = 0; stroke < strokes; ++stroke) {
    // Checked only between strokes, so a press already sent still gets its release before a
    // superseded thread ends.
    if (counter->load() != own_generation) return;
    const listen_key::Key key = PREVIEW_KEYS[preview_draw(state) % PREVIEW_KEYS.size()];
    send(KeyEvent::press(key));
    // The key is held for 70 to 110 ms, then 120 to 220 ms pass before the next stroke.
    std::this_thread::sleep_for(std::chrono::milliseconds(70 + preview_draw(state) % 41));
    send(KeyEvent::release(key));
    std::this_thread::sleep_for(std::chrono::milliseconds(120 + preview_draw(state) % 101));
  }
}

}  // namespace

std::uint64_t clock_in_100ns_since_1601() {
  const auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  // Floor division, so that a clock before 1970 still counts whole intervals from 1601.
  std::int64_t intervals = since_1970 / 100;
  // Division truncates toward zero: -150 ns gives -1, and the remainder of -50 lowers it to -2.
  if (since_1970 % 100 < 0) --intervals;
  // Before 1601 the sum below would be negative and wrap to a huge unsigned value.
  if (intervals < 0 && static_cast<std::uint64_t>(-intervals) > kUnixEpochIn100ns) return 0;
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(kUnixEpochIn100ns) + intervals);
}

std::uint64_t preview_seed(std::uint64_t clock_100ns_since_1601) {
  if (clock_100ns_since_1601 < kUnixEpochIn100ns) return kFallbackPreviewSeed;
  const std::uint64_t d = clock_100ns_since_1601 - kUnixEpochIn100ns;
  // For d = 10'000'003 this is one second and three intervals, giving 1'000'000'301. The added one
  // makes the seed odd, so it is never zero, a state from which xorshift draws only zeros.
  return (d / 10'000'000) * 1'000'000'000 + (d % 10'000'000) * 100 + 1;
}

klep::PlayRequest resolve_preview_event(const soundpack::SoundPack& pack, KeyEvent event) {
  if (auto sound = klep::sound_for_event(pack, event)) {
    return klep::PlayRequest::Resolved(std::move(*sound));
  }
  return klep::PlayRequest::Event(KeyEvent::reset());
}

void run_key_preview_typing(klep::PlaySender sender, PreviewGeneration counter,
                            std::uint64_t own_generation, int strokes) {
  type_strokes(counter, own_generation, strokes, [&](KeyEvent event) {
    (void)klep::send_play_request(sender, klep::PlayRequest::Event(event));
  });
}

void run_pack_preview_typing(klep::PlaySender sender, PreviewGeneration counter,
                             std::uint64_t own_generation, SharedPreviewPack pack, int strokes) {
  type_strokes(counter, own_generation, strokes, [&](KeyEvent event) {
    (void)klep::send_play_request(sender, resolve_preview_event(*pack, event));
  });
}

void start_key_preview(const klep::AudioPlayer& player) {
  klep::PlaySender sender = player.sender;
  PreviewGeneration counter = player.preview_generation;
  // fetch_add returns the old value: if the counter was 4, it becomes 5 and own is 5, which stops
  // the thread of generation 4. Being atomic, it gives simultaneous starts different numbers.
  const std::uint64_t own = counter->fetch_add(1) + 1;
  framework::spawn_detached([sender = std::move(sender), counter = std::move(counter),
                             own]() mutable {
    run_key_preview_typing(std::move(sender), std::move(counter), own, kCurrentPackPreviewStrokes);
  });
}

void start_pack_preview(const klep::AudioPlayer& player, SharedPreviewPack pack) {
  klep::PlaySender sender = player.sender;
  PreviewGeneration counter = player.preview_generation;
  const std::uint64_t own = counter->fetch_add(1) + 1;
  framework::spawn_detached([sender = std::move(sender), counter = std::move(counter), own,
                             pack = std::move(pack)]() mutable {
    run_pack_preview_typing(std::move(sender), std::move(counter), own, std::move(pack),
                            kCatalogPreviewStrokes);
  });
}

}  // namespace vorpell::commands
