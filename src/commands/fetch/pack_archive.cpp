#include "commands/fetch/pack_archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace vorpell::commands::fetch {
namespace {

Error reader_error(struct archive* reader) {
  const char* text = archive_error_string(reader);
  return Error(text != nullptr ? text : "failed to read the sound archive");
}

bool is_drive_prefix(std::string_view component) {
  const bool letter = !component.empty() && ((component[0] >= 'A' && component[0] <= 'Z') ||
                                             (component[0] >= 'a' && component[0] <= 'z'));
  return letter && component.size() >= 2 && component[1] == ':';
}

// The tar type byte of the header block that described this entry. The reader folds some
// header kinds into ordinary entries (a global extended header becomes a regular file), so the
// raw block is read back: extension blocks before it are skipped by their stated sizes.
char raw_type_byte(std::string_view bytes, la_int64_t header_offset) {
  auto offset = static_cast<std::size_t>(header_offset);
  while (offset + 512 <= bytes.size()) {
    const char type = bytes[offset + 156];
    if (type != 'x' && type != 'L' && type != 'K') return type;
    std::uint64_t size = 0;
    for (std::size_t i = offset + 124; i < offset + 136; ++i) {
      const char c = bytes[i];
      if (c >= '0' && c <= '7')
        size = size * 8 + static_cast<std::uint64_t>(c - '0');
      else if (c != ' ' && c != '\0')
        return type;
    }
    offset += 512 + static_cast<std::size_t>((size + 511) / 512 * 512);
  }
  return '\0';
}

}  // namespace

Result<std::vector<std::string>> safe_entry_components(std::string_view path) {
  std::vector<std::string> components;
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) {
    return Error("sound archive contains an unsafe path");
  }
  std::size_t start = 0;
  bool first = true;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if ((first && is_drive_prefix(component)) || component == "..") {
      return Error("sound archive contains an unsafe path");
    }
    first = false;
    if (!component.empty() && component != ".") components.emplace_back(component);
    start = end + 1;
  }
  if (components.empty()) return Error("sound archive contains an empty entry path");
  return components;
}

Status for_each_checked_entry(std::string_view bytes,
                              const std::function<Status(const CheckedEntry&, struct archive*,
                                                         struct archive_entry*)>& on_entry) {
  const std::unique_ptr<struct archive, int (*)(struct archive*)> reader(archive_read_new(),
                                                                         &archive_read_free);
  if (!reader) return Error("failed to create the archive reader");
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_empty(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return reader_error(reader.get());
  }
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return reader_error(reader.get());

    const char raw_type = raw_type_byte(bytes, archive_read_header_position(reader.get()));
    const auto type = archive_entry_filetype(entry);
    const bool plain_type = raw_type == '0' || raw_type == '\0' || raw_type == '5';
    if (!plain_type || archive_entry_hardlink(entry) != nullptr ||
        archive_entry_symlink(entry) != nullptr || (type != AE_IFREG && type != AE_IFDIR)) {
      return Error("sound archive contains unsupported entry types");
    }
    const char* path = archive_entry_pathname_utf8(entry);
    if (path == nullptr) path = archive_entry_pathname(entry);
    if (path == nullptr) return reader_error(reader.get());
    VORPELL_TRY_ASSIGN(std::vector<std::string> components, safe_entry_components(path));
    VORPELL_TRY(
        on_entry(CheckedEntry{std::move(components), type == AE_IFDIR}, reader.get(), entry));
  }
}

Status extract_pack_archive(std::string_view bytes, const std::filesystem::path& staging) {
  const std::unique_ptr<struct archive, int (*)(struct archive*)> writer(archive_write_disk_new(),
                                                                         &archive_write_free);
  if (!writer) return Error("failed to create the archive writer");
  // Modification times come from the archive; permissions, owners and extended attributes do
  // not. The secure flags make the writer itself refuse links and ".." on the way down.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  return for_each_checked_entry(
      bytes,
      [&](const CheckedEntry& checked, struct archive* reader,
          struct archive_entry* entry) -> Status {
        std::filesystem::path target = staging;
        for (const std::string& component : checked.components) target /= component;
        archive_entry_set_pathname(entry, target.c_str());
        archive_entry_set_perm(entry, checked.is_folder ? 0755 : 0644);
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
          return reader_error(writer.get());
        }
        if (!checked.is_folder && archive_entry_size(entry) > 0) {
          const void* block = nullptr;
          std::size_t size = 0;
          la_int64_t offset = 0;
          for (;;) {
            const int rc = archive_read_data_block(reader, &block, &size, &offset);
            if (rc == ARCHIVE_EOF) break;
            if (rc < ARCHIVE_WARN) return reader_error(reader);
            if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN) {
              return reader_error(writer.get());
            }
          }
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
          return reader_error(writer.get());
        }
        return {};
      });
}

}  // namespace vorpell::commands::fetch
