// The archive checks on arbitrary bytes: every entry they accept must be judged safe by the one
// entry-path rule, with the same components, and unpacking must write no more bytes than the
// archive holds.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "commands/fetch/pack_archive.hpp"
#include "support/archive_paths.hpp"

namespace {

namespace fs = std::filesystem;

// One folder for the whole run, removed at exit; each input is unpacked into a fresh folder in it.
const fs::path& scratch() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "fuzz_archive-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(scratch(), ignored);
    });
    return fs::path(pattern);
  }();
  return folder;
}

// The sizes of all files under `folder`; anything but files and folders is a failure.
std::uint64_t bytes_under(const fs::path& folder) {
  std::uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0) std::abort();
    if (S_ISREG(info.st_mode)) {
      total += static_cast<std::uint64_t>(info.st_size);
    } else if (!S_ISDIR(info.st_mode)) {
      std::abort();
    }
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vorpell::ArchiveEntryPath;
  using vorpell::commands::fetch::CheckedEntry;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)vorpell::commands::fetch::for_each_checked_entry(
      bytes,
      [](const CheckedEntry& checked, struct archive* reader,
         struct archive_entry* entry) -> vorpell::Status {
        const char* path = archive_entry_pathname_utf8(entry);
        if (path == nullptr) path = archive_entry_pathname(entry);
        if (path == nullptr) std::abort();
        const ArchiveEntryPath judged = vorpell::judge_archive_entry_path(path);
        if (judged.verdict != ArchiveEntryPath::Verdict::kSafe ||
            judged.components != checked.components) {
          std::abort();
        }
        for (const std::string& component : checked.components) {
          if (component.empty() || component == "." || component == ".." ||
              component.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
            std::abort();
          }
        }
        const void* block = nullptr;
        std::size_t length = 0;
        la_int64_t offset = 0;
        while (archive_read_data_block(reader, &block, &length, &offset) == ARCHIVE_OK) {
        }
        return {};
      });

  const fs::path folder = scratch() / "unpacked";
  std::error_code error;
  fs::remove_all(folder, error);
  if (!fs::create_directory(folder, error)) std::abort();
  (void)vorpell::commands::fetch::extract_pack_archive(bytes, folder);
  if (bytes_under(folder) > size) std::abort();
  fs::remove_all(folder, error);
  return 0;
}
