// Which addresses the page may make us download from or open in the browser, and the folder
// name a download installs under. Pure functions of a parsed address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/fetch/sources.hpp"
#include "support/error.hpp"
#include "support/url/url.hpp"

namespace vorpell::commands::fetch {

Status validate_download_url(const url::Url& address, const OfficialSources& sources);

// Parses `text` and checks it against the link rules; gives the address to open, as written back
// by the parser.
Result<url::Url> validate_external_url(std::string_view text, const OfficialSources& sources);

std::optional<std::string> last_path_segment(const url::Url& address);

// The last segment without ".tar", or "Unknown"; refuses names that are not one plain folder name.
Result<std::string> pack_name_from_url(const url::Url& address);

}  // namespace vorpell::commands::fetch
