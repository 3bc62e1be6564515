// Installs a pack from an address as the download command does, with every host routed to a
// local HTTPS server: for the checks that run it under limits with the optimised build.
//
//   bench_install_pack <sounds folder> <address> <port> <certificate authority file>
//
// Requests go to 127.0.0.1:<port>, whose certificate authority is trusted. The unpacked pack is
// test-loaded for 48 kHz stereo, so that no audio device is needed. Prints "installed <folder>"
// and exits with 0, or prints the error (the outermost message, then the chain) and exits with 1.
#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "commands/fetch/pack_install.hpp"
#include "support/http/http_client_testing.hpp"
#include "vorpell/soundpack/pack_loader.hpp"

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  const std::string_view port_text = argc == 5 ? argv[3] : "";
  const auto [end, error] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (argc != 5 || error != std::errc{} || end != port_text.data() + port_text.size()) {
    std::fprintf(stderr, "usage: %s <sounds folder> <address> <port> <CA file>\n", argv[0]);
    return 2;
  }
  using namespace vorpell;
  if (Status routed = http::testing::route_every_host_to_local_server(port, argv[4]); !routed) {
    fmt::print("{}\n{}\n", routed.error().outer(), routed.error().chain());
    return 1;
  }
  const auto test_load = [](const std::string& candidate) -> Status {
    VORPELL_TRY(soundpack::load_soundpack_for_format(candidate, soundpack::OutputFormat{48000, 2}));
    return {};
  };
  const Result<commands::fetch::InstalledPack> installed = commands::fetch::install_pack_from_url(
      argv[1], argv[2], commands::fetch::OfficialSources{}, test_load);
  if (!installed.ok()) {
    fmt::print("{}\n{}\n", installed.error().outer(), installed.error().chain());
    return 1;
  }
  fmt::print("installed {}\n", installed->folder.string());
  return 0;
}
