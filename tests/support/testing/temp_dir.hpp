// A fresh folder of its own for a test, removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string_view>

namespace vorpell::testing {

class TempDir {
 public:
  // Makes a new folder "<prefix>-..." in the system's temporary folder: by mkdtemp (readable
  // only by this user) on POSIX systems, with the process id and a counter on Windows.
  explicit TempDir(std::string_view prefix = "vorpell-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace vorpell::testing
