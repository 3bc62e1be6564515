// tar_writer.py (beside this file): writes tar archives with exactly the entries given, including
// ones that no careful archiver would make, or with GNU tar from a folder. POSIX only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vorpell::testing {

// The script; its folder is what a fixture script that imports it needs on PYTHONPATH.
std::filesystem::path tar_writer_script();

// Writes the archive `out` (gzip-compressed when it ends in .gz, GNU format) with `entries` in
// this order, each "KIND|NAME[|TEXT]" as the script's usage says; returns its exit status.
int write_tar(const std::filesystem::path& out, const std::vector<std::string>& entries);

}  // namespace vorpell::testing
