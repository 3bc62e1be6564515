#include "features/updater/install_tree.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "features/updater/install_journal.hpp"
#include "support/archive_paths.hpp"

namespace vorpell::features::updater {
namespace {

namespace fs = std::filesystem;

struct ArchiveFile {
  std::string data;
  mode_t mode = 0644;
};

struct CheckedTree {
  std::vector<std::string> folders;
  std::map<std::string, ArchiveFile> files;  // a name given twice keeps its last content
};

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Turns an entry name into a relative path made of plain components by the rule that every
// archive follows, or fails. A name with nothing left (the "./" that starts an archive of a
// folder) gives an empty path.
Result<std::string> checked_relative_path(std::string_view name) {
  const ArchiveEntryPath judged = judge_archive_entry_path(name);
  if (judged.verdict == ArchiveEntryPath::Verdict::kUnsafe) {
    return Error(fmt::format("unsafe path in update archive: \"{}\"", name));
  }
  return judged.relative_path();
}

// The bytes of the uncompressed tar stream that the reader has taken in so far.
std::uint64_t archive_bytes(archive* reader) {
  const la_int64_t bytes = archive_filter_bytes(reader, 0);
  return bytes < 0 ? 0 : static_cast<std::uint64_t>(bytes);
}

Result<CheckedTree> read_and_check(std::string_view bytes) {
  std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return Error(
        fmt::format("the update is not a .tar.gz archive: {}", archive_error_string(reader.get())));
  }
  CheckedTree tree;
  std::uint64_t held = 0;  // the bytes of all files read so far
  archive_entry* entry = nullptr;
  while (true) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) {
      return Error(
          fmt::format("the update archive is damaged: {}", archive_error_string(reader.get())));
    }
    const char* raw_name = archive_entry_pathname(entry);
    const std::string_view name = raw_name == nullptr ? std::string_view() : raw_name;
    const auto type = archive_entry_filetype(entry);
    const auto not_plain = [&] {
      return Error(
          fmt::format("update archive entry \"{}\" is not a regular file or folder", name));
    };
    if (archive_entry_hardlink(entry) != nullptr || (type != AE_IFREG && type != AE_IFDIR) ||
        archive_entry_sparse_count(entry) > 0) {
      return not_plain();
    }
    VORPELL_TRY_ASSIGN(std::string path, checked_relative_path(name));
    if (type == AE_IFDIR) {
      if (!path.empty()) tree.folders.push_back(std::move(path));
      continue;
    }
    if (path.empty()) return Error(fmt::format("unsafe path in update archive: \"{}\"", name));
    ArchiveFile file;
    // Keep the executable bits, nothing special (no set-id, no sticky, no world write).
    file.mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
      const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read != ARCHIVE_OK) {
        return Error(
            fmt::format("the update archive is damaged: {}", archive_error_string(reader.get())));
      }
      // A block past the end of the last one would leave a hole: a sparse file.
      if (offset < 0 || static_cast<std::size_t>(offset) != file.data.size()) return not_plain();
      file.data.append(static_cast<const char*>(block), size);
      held += size;
    }
    // All files together never hold more than the tar stream that the reader has consumed, and
    // each holds the size that its header states.
    if (held > archive_bytes(reader.get()) ||
        (archive_entry_size_is_set(entry) &&
         static_cast<std::uint64_t>(archive_entry_size(entry)) != file.data.size())) {
      return not_plain();
    }
    tree.files.insert_or_assign(std::move(path), std::move(file));
  }
  return tree;
}

}  // namespace

Status install_tree_archive(std::string_view archive_bytes, const fs::path& root) {
  VORPELL_TRY_ASSIGN(CheckedTree tree, read_and_check(archive_bytes));
  if (tree.files.empty()) return Error("the update archive holds no files");

  NewTree next;
  next.folders = std::move(tree.folders);
  for (auto& [path, file] : tree.files) {
    next.files.push_back({path, std::move(file.data), (file.mode & 0111) != 0});
  }
  return install_new_tree(root, next);
}

Result<fs::path> running_install_root() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return Error(fmt::format("cannot find the running program: {}", error.message()));
  return executable.parent_path().parent_path();
}

}  // namespace vorpell::features::updater
