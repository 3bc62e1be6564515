/*
 * Moves whole files between disk and memory in binary mode, so that line ends and NUL bytes pass
 * unchanged on every platform.
 */
#include "testing/files.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace vorpell::testing {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view bytes) {
  // A bare name such as "a.txt" has no parent path, so there is no folder to make.
  if (path.has_parent_path()) {
    std::error_code ignored;  // the write below fails visibly if the folder is not there
    fs::create_directories(path.parent_path(), ignored);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace vorpell::testing
