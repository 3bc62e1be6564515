// The archive checks on arbitrary bytes: every entry they accept must be a plain relative path
// that stays inside the folder it will be unpacked into.
#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <string_view>

#include "commands/fetch/pack_archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vorpell::commands::fetch::CheckedEntry;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)vorpell::commands::fetch::for_each_checked_entry(
      bytes,
      [](const CheckedEntry& entry, struct archive* reader,
         struct archive_entry*) -> vorpell::Status {
        if (entry.components.empty()) std::abort();
        for (const std::string& component : entry.components) {
          if (component.empty() || component == "." || component == ".." ||
              component.find_first_of("/\\") != std::string::npos) {
            std::abort();
          }
        }
        const std::string& first = entry.components.front();
        if (first.size() >= 2 && first[1] == ':') std::abort();
        const void* block = nullptr;
        std::size_t length = 0;
        la_int64_t offset = 0;
        while (archive_read_data_block(reader, &block, &length, &offset) == ARCHIVE_OK) {
        }
        return {};
      });
  return 0;
}
