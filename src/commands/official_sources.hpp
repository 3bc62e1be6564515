// Where packs, previews and links may come from. One value serves the download rules, the link
// rules and the preview address, so they cannot disagree with each other.
#pragma once

#include <string>

namespace vorpell::commands {

struct OfficialSources {
  std::string web_host = "vorpell.app";
  std::string www_host = "www.vorpell.app";
  std::string content_host = "cdn.vorpell.app";
  std::string code_host = "github.com";
  std::string api_host = "api.github.com";
  std::string raw_host = "raw.githubusercontent.com";
  std::string owner = "vorpell";
  std::string repository = "Vorpell";
};

}  // namespace vorpell::commands
