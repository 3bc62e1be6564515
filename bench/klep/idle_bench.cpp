// Idle cost: CPU time of every thread of the process over 10 s with a pack loaded and no key
// pressed, read from /proc: first while the real output is open (a sound keeps it from being
// let go), then once it has been let go for idleness; then the process's resident size. The
// playback thread is named "vorpell-play"; SDL names its device thread "SDLAudioP<n>". The
// peer is the same reading over the 10 s before the playback thread started.
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "vorpell/klep/playback_thread.hpp"

namespace {

using namespace vorpell::klep;
using namespace std::chrono_literals;

struct ThreadTimes {
  std::string name;
  double cpu_seconds = 0;
};

std::map<int, ThreadTimes> read_threads() {
  std::map<int, ThreadTimes> out;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    out[std::stoi(entry.path().filename())] = {line.substr(open + 1, close - open - 1),
                                               (utime + stime) / ticks};
  }
  return out;
}

std::string rss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return line.substr(6);
  }
  return "?";
}

void print_delta(const char* title, const std::map<int, ThreadTimes>& before,
                 const std::map<int, ThreadTimes>& after, double seconds) {
  std::printf("%s\n", title);
  for (const auto& [tid, t] : after) {
    const auto was = before.find(tid);
    const double used = t.cpu_seconds - (was == before.end() ? 0.0 : was->second.cpu_seconds);
    std::printf("  %-16s %7.3f s CPU  (%.3f %% of one core)\n", t.name.c_str(), used,
                100.0 * used / seconds);
  }
}

}  // namespace

int main() {
  if (std::getenv("PULSE_SERVER") == nullptr) {
    std::fprintf(stderr, "PULSE_SERVER is not set: start a sound server first\n");
    return 2;
  }
  const auto press = vorpell::listen_key::KeyEvent::press(
      vorpell::listen_key::Key(vorpell::listen_key::KeyVariant::KeyA));
  auto pack = std::make_shared<vorpell::soundpack::SoundPack>();
  pack->sounds.emplace(
      press, AudioSource{std::make_shared<const SampleBuffer>(48000 * 2 / 10, 0.1f), 0, 48000, 2});
  auto current = std::make_shared<CurrentPack>(pack);
  auto volume = std::make_shared<SharedVolume>(1.0f);
  constexpr double kSeconds = 10;

  const auto quiet_start = read_threads();
  std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
  print_delta("before the output opens:", quiet_start, read_threads(), kSeconds);

  auto [sender, receiver] = make_play_channel();
  std::thread playback([&, receiver = std::move(receiver)]() mutable {
    pthread_setname_np(pthread_self(), "vorpell-play");
    run_playback_thread(std::move(receiver), current, volume);
  });
  std::this_thread::sleep_for(1s);  // let the output open and settle

  // One sound a little shorter than the idle release, again and again, keeps the output open.
  const auto open_start = read_threads();
  const auto open_end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kSeconds);
  while (std::chrono::steady_clock::now() < open_end) {
    send_play_request(sender, PlayRequest::Event(press));
    std::this_thread::sleep_for(kOutputIdleRelease / 2);
  }
  print_delta("with the output open, playing a short sound now and then:", open_start,
              read_threads(), kSeconds);

  std::this_thread::sleep_for(kOutputIdleRelease + 1s);
  const auto start = read_threads();
  std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
  print_delta("with the output let go for idleness, no key pressed:", start, read_threads(),
              kSeconds);
  std::printf("resident size:%s\n", rss().c_str());

  { auto gone = std::move(sender); }
  playback.join();
  return 0;
}
