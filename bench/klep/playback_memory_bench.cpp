// Key sounds through the real playback thread and output while a pack loads, again and again, on
// another thread: run under a small address-space limit (ulimit -v), both run short of memory.
// The output is let go after a short idle time and every eighth sound waits past it, so that the
// output opens again often. With --squeeze, a third thread takes every block of memory it can
// get, holds them for a few milliseconds and lets them go, again and again, so that every thread
// of the process meets allocations that fail, as when the machine's memory has run out.
//
// Ends with status 0 once the last sound has been handled and every thread has ended; a death by
// a signal is the fault this looks for. The driver's own troubles (a thread it cannot start,
// memory it cannot get before the sounds start) end it with other statuses, so that they are
// never taken for the playback thread's.
//
//   bench_klep_playback_memory <pack folder> [--sounds N (400)] [--idle-ms N (20)]
//                              [--sound-ms N (30)] [--squeeze] [--no-load]
//
// --sound-ms is the length of the sounds of the pack made in memory, which the keys play from
// until a load is done.
// --no-load leaves the pack alone and plays from a small pack made in memory: under --squeeze a
// pack load, which decodes through other libraries, may well end the process before the
// playback thread has met a failed allocation. Under --squeeze the sound server's client library
// also ends the process itself when it finds no memory ("Not enough memory", then SIGQUIT or exit
// status 1), on whichever thread it runs; playback_memory_runs.py tells the deaths apart by their
// backtraces.
//
// The pack has sounds for KeyA..KeyZ and Num0..Num9; playback_memory_runs.py makes one and runs
// the driver under a series of limits.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vorpell/klep/playback_thread.hpp"
#include "vorpell/soundpack/pack_loader.hpp"

namespace {

using namespace vorpell;
using namespace std::chrono_literals;
using listen_key::Key;
using listen_key::KeyEvent;
using listen_key::KeyVariant;

constexpr KeyVariant kKeys[] = {
    KeyVariant::KeyA, KeyVariant::KeyB, KeyVariant::KeyC, KeyVariant::KeyD, KeyVariant::KeyE,
    KeyVariant::KeyF, KeyVariant::KeyG, KeyVariant::KeyH, KeyVariant::KeyI, KeyVariant::KeyJ,
    KeyVariant::KeyK, KeyVariant::KeyL, KeyVariant::KeyM, KeyVariant::KeyN, KeyVariant::KeyO,
    KeyVariant::KeyP, KeyVariant::KeyQ, KeyVariant::KeyR, KeyVariant::KeyS, KeyVariant::KeyT,
    KeyVariant::KeyU, KeyVariant::KeyV, KeyVariant::KeyW, KeyVariant::KeyX, KeyVariant::KeyY,
    KeyVariant::KeyZ, KeyVariant::Num0, KeyVariant::Num1, KeyVariant::Num2, KeyVariant::Num3,
    KeyVariant::Num4, KeyVariant::Num5, KeyVariant::Num6, KeyVariant::Num7, KeyVariant::Num8,
    KeyVariant::Num9};

struct Options {
  std::string folder;
  int sounds = 400;
  std::chrono::milliseconds idle_release{20};
  bool squeeze = false;
  bool load = true;
  int sound_ms = 30;
};

// Until the first load is done, and whenever every load fails, the keys play from this one: a
// quiet square wave of `sound_ms` for each press and each release.
std::shared_ptr<const soundpack::SoundPack> pack_in_memory(int sound_ms) {
  std::vector<float> wave(std::size_t{48000 * 2 / 1000} * static_cast<std::size_t>(sound_ms));
  for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = (i / 2 / 50) % 2 == 0 ? 0.05f : -0.05f;
  auto samples = std::make_shared<const klep::SampleBuffer>(std::move(wave));
  auto pack = std::make_shared<soundpack::SoundPack>();
  pack->path = "in memory";
  for (const KeyVariant key : kKeys) {
    for (const KeyEvent event : {KeyEvent::press(Key(key)), KeyEvent::release(Key(key))}) {
      pack->sounds.emplace(event, klep::AudioSource{samples, 0, 48000, 2});
    }
  }
  return pack;
}

// Loads the pack until `done`, each pack that loads becoming the one the keys play from.
void load_again_and_again(const std::string& folder, klep::CurrentPack& current,
                          const std::atomic<bool>& done, std::atomic<int>& loaded,
                          std::atomic<int>& failed) noexcept {
  while (!done.load()) {
    try {
      Result<soundpack::SoundPack> pack = soundpack::load_soundpack(folder);
      if (!pack.ok()) {
        ++failed;
        continue;
      }
      current.store(std::make_shared<const soundpack::SoundPack>(std::move(pack).value()));
      ++loaded;
    } catch (const std::exception&) {
      ++failed;  // no memory to keep the loaded pack
    }
  }
}

// Takes every block it can get, holds them for 10 ms, lets them go for 10 ms, until `done`. Only
// ever run under an address-space limit.
void squeeze(const std::atomic<bool>& done) noexcept {
  std::vector<void*> held;
  try {
    held.reserve(std::size_t{1} << 16);  // 4 GiB in blocks: more than any limit this runs under
  } catch (const std::exception&) {
    return;
  }
  while (!done.load()) {
    // Large blocks first, then ever smaller ones, down to the smallest chunk there is.
    for (const std::size_t size :
         {std::size_t{1} << 16, std::size_t{4096}, std::size_t{256}, std::size_t{16}}) {
      while (held.size() < held.capacity()) {
        void* block = ::operator new(size, std::nothrow);
        if (block == nullptr) break;
        held.push_back(block);
      }
    }
    std::this_thread::sleep_for(10ms);
    for (void* block : held) ::operator delete(block);
    held.clear();
    std::this_thread::sleep_for(10ms);
  }
}

// A thread for `body`, or none when it cannot be started.
template <class Body>
bool start(std::thread& thread, Body&& body) noexcept {
  try {
    thread = std::thread(std::forward<Body>(body));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

int run(const Options& options) {
  auto current = std::make_shared<klep::CurrentPack>(pack_in_memory(options.sound_ms));
  auto volume = std::make_shared<klep::SharedVolume>(1.0f);
  auto [sender, receiver] = klep::make_play_channel();
  std::atomic<bool> done{false};
  std::atomic<int> loaded{0}, failed{0};
  std::thread playback, loader, squeezer;

  // Everything below throws nothing: an exception here would end the driver with threads that
  // still run, which is a death by SIGABRT of the driver's own making.
  const auto stop = [&]() noexcept {
    { auto gone = std::move(sender); }
    if (playback.joinable()) playback.join();
    done.store(true);
    if (loader.joinable()) loader.join();
    if (squeezer.joinable()) squeezer.join();
  };
  const bool started = start(playback, [&, receiver = std::move(receiver)]() mutable {
    klep::run_playback_thread(std::move(receiver), current, volume, klep::system_output_backend(),
                              options.idle_release);
  });
  if (!started) {
    std::fputs("the playback thread did not start\n", stderr);
    return 4;
  }
  // The output opens first, as at the program's start, and the load begins while it is open.
  klep::send_play_request(sender, klep::PlayRequest::Event(KeyEvent::press(Key(kKeys[0]))));
  std::this_thread::sleep_for(200ms);
  if ((options.load &&
       !start(loader,
              [&] { load_again_and_again(options.folder, *current, done, loaded, failed); })) ||
      (options.squeeze && !start(squeezer, [&] { squeeze(done); }))) {
    stop();
    std::fputs("a thread did not start\n", stderr);
    return 4;
  }

  // Typing: a press or a release every 5 ms, and every eighth sound a pause longer than the idle
  // release, so that the next one opens the output again.
  int sent = 0;
  for (int i = 0; i < options.sounds; ++i) {
    const Key key(kKeys[(i / 2) % std::size(kKeys)]);
    const KeyEvent event = i % 2 == 0 ? KeyEvent::press(key) : KeyEvent::release(key);
    if (klep::send_play_request(sender, klep::PlayRequest::Event(event)) == SendStatus::Sent) {
      ++sent;
    }
    std::this_thread::sleep_for(i % 8 == 7 ? options.idle_release + 15ms : 5ms);
  }
  stop();
  std::printf("%d of %d sounds sent; pack loads: %d loaded, %d failed\n", sent, options.sounds,
              loaded.load(), failed.load());
  return 0;
}

bool under_a_limit() {
  rlimit limit{};
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--squeeze") {
      options.squeeze = true;
    } else if (arg == "--no-load") {
      options.load = false;
    } else if ((arg == "--sounds" || arg == "--idle-ms" || arg == "--sound-ms") && i + 1 < argc) {
      const int value = std::atoi(argv[++i]);
      if (arg == "--sounds") options.sounds = value;
      if (arg == "--sound-ms") options.sound_ms = value;
      if (arg == "--idle-ms") options.idle_release = std::chrono::milliseconds(value);
    } else if (options.folder.empty() && !arg.starts_with("--")) {
      options.folder = arg;
    } else {
      options.folder.clear();
      break;
    }
  }
  if (options.folder.empty()) {
    std::fputs(
        "usage: bench_klep_playback_memory <pack folder> [--sounds N] [--idle-ms N] "
        "[--sound-ms N] [--squeeze] [--no-load]\n",
        stderr);
    return 2;
  }
  if (std::getenv("PULSE_SERVER") == nullptr) {
    std::fputs("PULSE_SERVER is not set: start a sound server first\n", stderr);
    return 2;
  }
  if (options.squeeze && !under_a_limit()) {
    std::fputs("--squeeze takes every byte it can: run it under an address-space limit\n", stderr);
    return 2;
  }
  try {
    return run(options);
  } catch (const std::exception&) {
    std::fputs("the driver itself ran out of memory before the sounds\n", stderr);
    return 3;
  }
}
