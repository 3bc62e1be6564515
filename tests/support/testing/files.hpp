// Whole files in and out, for tests that set up or check what is on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorpell::testing {

// Writes exactly `bytes` to `path`, replacing what was there and making its folders first.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

}  // namespace vorpell::testing
