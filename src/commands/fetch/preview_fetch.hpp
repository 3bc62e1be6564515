// Fetching one file of a catalogue preview: retried only while no response can be had.
#pragma once

#include <cstddef>
#include <string>

#include "support/error.hpp"
#include "support/url/url.hpp"

namespace vorpell::commands::fetch {

inline constexpr std::size_t MAX_PREVIEW_BYTES = 10 * 1024 * 1024;
inline constexpr int PREVIEW_FETCH_ATTEMPTS = 3;

Result<std::string> fetch_preview_bytes(const url::Url& address);

}  // namespace vorpell::commands::fetch
