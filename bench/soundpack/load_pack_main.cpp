// Loads a pack folder the way the program does, several times, and prints the median time and
// the number of sounds. On failure: the outermost message, then the whole cause chain.
//
//   bench_load_pack <pack folder> [runs, default 5]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vorpell/soundpack/pack_loader.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <pack folder> [runs]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const int runs = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
  std::vector<double> millis;
  std::size_t sounds = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto pack = vorpell::soundpack::load_soundpack(folder);
    const auto stop = std::chrono::steady_clock::now();
    if (!pack.ok()) {
      fmt::print("{}\n{}\n", pack.error().outer(), pack.error().chain());
      return 1;
    }
    sounds = pack->sounds.size();
    millis.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  std::sort(millis.begin(), millis.end());
  const std::size_t mid = millis.size() / 2;
  const double median =
      millis.size() % 2 == 1 ? millis[mid] : (millis[mid - 1] + millis[mid]) / 2.0;
  fmt::print("median load time {:.1f} ms over {} runs, {} sounds\n", median, runs, sounds);
  return 0;
}
