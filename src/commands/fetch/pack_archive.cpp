#include "commands/fetch/pack_archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "support/archive_paths.hpp"

namespace vorpell::commands::fetch {
namespace {

Error reader_error(struct archive* reader) {
  const char* text = archive_error_string(reader);
  return Error(text != nullptr ? text : "failed to read the sound archive");
}

// The size field of a header block read strictly: optional leading spaces, octal digits, then
// nothing but spaces and NULs. A base-256 size or a digit after the padding is no size at all.
std::optional<std::uint64_t> octal_size(std::string_view field) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  const std::size_t first_digit = i;
  std::uint64_t size = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) {
    size = size * 8 + static_cast<std::uint64_t>(field[i] - '0');
  }
  if (i == first_digit) return std::nullopt;
  for (; i < field.size(); ++i) {
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  }
  return size;
}

// Whether the records ("<length> <key>=<value>\n") of a pax extended header name a GNU sparse
// key; nothing when they are not well-formed records.
std::optional<bool> names_sparse_keys(std::string_view records) {
  while (!records.empty() && records.front() != '\0') {
    std::size_t i = 0;
    std::size_t length = 0;
    for (; i < records.size() && records[i] >= '0' && records[i] <= '9'; ++i) {
      length = length * 10 + static_cast<std::size_t>(records[i] - '0');
      if (length > records.size()) return std::nullopt;
    }
    if (i == 0 || i + 2 > length || records[i] != ' ' || records[length - 1] != '\n') {
      return std::nullopt;
    }
    const std::string_view record = records.substr(i + 1, length - i - 2);
    const std::size_t equals = record.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    if (record.substr(0, equals).starts_with("GNU.sparse.")) return true;
    records.remove_prefix(length);
  }
  return false;
}

// Whether the raw header blocks of the entry that starts at `header_offset` describe a regular
// file or a folder. The reader folds some header kinds into ordinary entries (a global extended
// header becomes a regular file, a sparse file a regular one with holes), so the blocks are read
// back: the long-name, long-link and extended-header blocks before the entry's own block are
// skipped by their stated sizes, and an extended header must not describe a sparse file. A size
// that is malformed or runs past the buffer means the blocks cannot be followed: not plain.
bool raw_headers_describe_plain_entry(std::string_view bytes, la_int64_t header_offset) {
  if (header_offset < 0) return false;
  auto offset = static_cast<std::uint64_t>(header_offset);
  for (;;) {
    if (offset > bytes.size() || bytes.size() - offset < 512) return false;
    const std::string_view block = bytes.substr(offset, 512);
    const char type = block[156];
    if (type != 'x' && type != 'L' && type != 'K') {
      return type == '0' || type == '\0' || type == '5';
    }
    const std::optional<std::uint64_t> size = octal_size(block.substr(124, 12));
    if (!size || *size > bytes.size() - offset - 512) return false;
    if (type == 'x') {
      const std::optional<bool> sparse = names_sparse_keys(bytes.substr(offset + 512, *size));
      if (!sparse || *sparse) return false;
    }
    offset += 512 + (*size + 511) / 512 * 512;
  }
}

}  // namespace

Result<std::vector<std::string>> safe_entry_components(std::string_view path) {
  ArchiveEntryPath judged = judge_archive_entry_path(path);
  switch (judged.verdict) {
    case ArchiveEntryPath::Verdict::kSafe:
      return std::move(judged.components);
    case ArchiveEntryPath::Verdict::kUnsafe:
      return Error("sound archive contains an unsafe path");
    case ArchiveEntryPath::Verdict::kEmpty:
      break;
  }
  return Error("sound archive contains an empty entry path");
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

    const auto type = archive_entry_filetype(entry);
    if (!raw_headers_describe_plain_entry(bytes, archive_read_header_position(reader.get())) ||
        archive_entry_sparse_count(entry) > 0 || archive_entry_hardlink(entry) != nullptr ||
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
  // Every byte written comes from the archive itself, one after the other, so the files together
  // never hold more than the archive does: the count below makes sure of it.
  std::uint64_t written = 0;
  return for_each_checked_entry(
      bytes,
      [&](const CheckedEntry& checked, struct archive* reader,
          struct archive_entry* entry) -> Status {
        std::filesystem::path target = staging;
        for (const std::string& component : checked.components) target /= component;
        archive_entry_set_pathname(entry, target.c_str());
        archive_entry_set_perm(entry, checked.is_folder ? 0755 : 0644);
        // Without a stated size the writer makes the file exactly as long as the bytes it is
        // given; with one it would stretch a short file to that size when the entry ends.
        archive_entry_unset_size(entry);
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
          return reader_error(writer.get());
        }
        if (!checked.is_folder) {
          const void* block = nullptr;
          std::size_t size = 0;
          la_int64_t offset = 0;
          std::uint64_t position = 0;
          for (;;) {
            const int rc = archive_read_data_block(reader, &block, &size, &offset);
            if (rc == ARCHIVE_EOF) break;
            if (rc < ARCHIVE_WARN) return reader_error(reader);
            // A block past the end of the last one would leave a hole: a sparse file.
            if (offset < 0 || static_cast<std::uint64_t>(offset) != position ||
                size > bytes.size() - written) {
              return Error("sound archive contains unsupported entry types");
            }
            if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN) {
              return reader_error(writer.get());
            }
            position += size;
            written += size;
          }
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
          return reader_error(writer.get());
        }
        return {};
      });
}

}  // namespace vorpell::commands::fetch
