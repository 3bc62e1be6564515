// Opens addresses and folders with the system's default handler. The address or path is handed
// over as one argument; no shell ever sees it.
#pragma once

#include <filesystem>
#include <string_view>

#include "support/error.hpp"

namespace vorpell::framework {

class Opener {
 public:
  Status open_url(std::string_view url) const;
  Status open_path(const std::filesystem::path& path) const;
};

}  // namespace vorpell::framework
