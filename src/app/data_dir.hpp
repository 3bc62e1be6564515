// Where the program keeps its per-user data. Looking a folder up never creates it; whoever
// writes into it creates what it needs first.
#pragma once

#include <filesystem>

#include "support/error.hpp"

namespace vorpell::app {

// The folder under which per-user application data roams: the roaming application-data known
// folder on Windows, the XDG data home elsewhere.
[[nodiscard]] Result<std::filesystem::path> data_dir();

// This program's own folder inside it, named by the application identifier.
[[nodiscard]] Result<std::filesystem::path> app_data_dir();

}  // namespace vorpell::app
