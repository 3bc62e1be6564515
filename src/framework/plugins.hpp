// The facilities that the program registers as plugins. Each one, once the application is built,
// is reachable as managed state: app.state<AutoLaunch>(), app.state<Dialogs>(),
// app.state<Opener>().
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace vorpell::framework {

// A second start hands its arguments (argv, the program path first) and working folder to the
// running program and ends with exit code 0 while its application is being built.
using SecondInstanceCallback =
    std::function<void(const App&, const std::vector<std::string>& args, const std::string& cwd)>;
std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback callback);

// Start at login: an entry named after the application's name that starts this executable with
// `args` (none for a plain start).
std::unique_ptr<Plugin> autostart_plugin(std::vector<std::string> args = {});

std::unique_ptr<Plugin> dialog_plugin();
std::unique_ptr<Plugin> opener_plugin();

}  // namespace vorpell::framework
