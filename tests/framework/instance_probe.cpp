// A small program for the single-instance and restart tests. It takes an identifier and a mode:
//   second   exits 3 if it ever reaches setup (a second start must end before that, with 0);
//   restart  on its first run restarts itself; the restarted run writes its arguments to
//            <folder>/restarted and exits 0.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/app.hpp"
#include "framework/plugins.hpp"

using namespace vorpell::framework;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[2];
  const std::filesystem::path folder = argc > 3 ? argv[3] : "";
  auto built = Builder(AppIdentity{argv[1], "Vorpell Probe", "1.0.0"})
                   .plugin(single_instance_plugin(nullptr))
                   .setup([&](App& app) -> vorpell::Status {
                     if (mode == "second") std::_Exit(3);
                     if (!std::filesystem::exists(folder / "started")) {
                       std::ofstream(folder / "started") << "1";
                       app.restart();
                     }
                     std::ofstream out(folder / "restarted");
                     for (int i = 0; i < argc; ++i) out << argv[i] << '\n';
                     out.close();
                     app.exit(0);
                     return {};
                   })
                   .build();
  if (!built.ok()) {
    std::fprintf(stderr, "%s\n", built.error().chain().c_str());
    return 4;
  }
  std::move(built).value().run([](const App&, const RunEvent&) {});
}
