#include "testing/temp_dir.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#endif

namespace vorpell::testing {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
  const fs::path base = fs::temp_directory_path();
#ifdef _WIN32
  // No mkdtemp: the process and a counter name a folder, taken only if it is new.
  static std::atomic<unsigned> counter{0};
  const std::string stem =
      std::string(prefix) + "-" + std::to_string(::GetCurrentProcessId()) + "-";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const fs::path candidate = base / (stem + std::to_string(counter.fetch_add(1)));
    std::error_code error;
    if (fs::create_directory(candidate, error) && !error) {
      path_ = candidate;
      return;
    }
  }
#else
  std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) != nullptr) {
    path_ = pattern;
    return;
  }
#endif
  // Nothing a test can do without its folder.
  std::fprintf(stderr, "cannot make a temporary folder in %s\n", base.string().c_str());
  std::abort();
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace vorpell::testing
