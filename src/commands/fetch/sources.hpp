// Where packs, previews and links may come from. One value serves the download rules, the link
// rules and the preview address, so they cannot disagree with each other; by default it holds the
// hosts this build was configured with.
#pragma once

#include <string>

#include "support/build_settings.hpp"

namespace vorpell::commands::fetch {

struct OfficialSources {
  std::string web_host{kWebHost};
  std::string www_host{kWwwWebHost};
  std::string content_host{kContentHost};
  std::string code_host{kCodeHost};
  std::string api_host{kCodeApiHost};
  std::string raw_host{kCodeRawHost};
  std::string owner{kRepositoryOwner};
  std::string repository{kRepositoryName};
};

}  // namespace vorpell::commands::fetch
