// The plugins that the framework offers, for Builder::plugin(). One keeps a single running
// instance; each of the others offers one desktop facility, which the application manages as
// state once it is built. Each is defined beside what it offers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace vorpell::framework {

// One instance at a time, over the session bus (gtk/single_instance.cpp). A second start hands
// its arguments (argv, the program path first) and working folder to the running program and ends
// with exit code 0 while its application is being built.
using SecondInstanceCallback =
    std::function<void(const App&, const std::vector<std::string>& args, const std::string& cwd)>;
std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback callback);

// Start at login, as app.state<AutoLaunch>() (xdg/autostart.cpp): an entry named after the
// application's name that starts this executable with `args` (none for a plain start).
std::unique_ptr<Plugin> autostart_plugin(std::vector<std::string> args = {});

// Message dialogs, as app.state<Dialogs>() (gtk/dialog.cpp).
std::unique_ptr<Plugin> dialog_plugin();

// The system's default handler for addresses and folders, as app.state<Opener>()
// (gtk/opener.cpp).
std::unique_ptr<Plugin> opener_plugin();

}  // namespace vorpell::framework
