// A fresh folder for one test's generated files, removed when the test ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace vorpell::soundpack::testing {

// Gives each test object its own scratch folder, which lives exactly as long as the object, plus
// helpers that write files, read them back and run shell commands.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    // The process id separates parallel test processes and the counter separates objects within
    // one: process 4210's second folder ends in "-4210-1".
    path_ = std::filesystem::temp_directory_path() /
            ("vorpell-soundpack-" + std::to_string(::getpid()) + "-" +
             std::to_string(counter.fetch_add(1)));
    // Process ids get reused, so a killed run may have left files under this same name.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would terminate the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy's destructor would delete the folder while the original still used it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(std::string_view name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that can't be opened yields an empty vector, just as an empty file does.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a fixture-making tool through the shell; true when it succeeded.
inline bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

}  // namespace vorpell::soundpack::testing
