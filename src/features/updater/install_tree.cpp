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
  std::string path;
  for (const std::string& component : judged.components) {
    if (!path.empty()) path += '/';
    path += component;
  }
  return path;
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

Status write_file(const fs::path& target, const ArchiveFile& file) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, file.mode);
  if (fd < 0) {
    return Error(fmt::format("failed to create {}: {}", target.string(), std::strerror(errno)));
  }
  std::size_t written = 0;
  while (written < file.data.size()) {
    const ssize_t n = ::write(fd, file.data.data() + written, file.data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      return Error(fmt::format("failed to write {}: {}", target.string(), std::strerror(error)));
    }
    written += static_cast<std::size_t>(n);
  }
  // The mode given to open() is narrowed by the umask; installed files get exactly theirs.
  const bool ok = ::fchmod(fd, file.mode) == 0 && ::fsync(fd) == 0;
  const int error = errno;
  if (::close(fd) != 0 || !ok) {
    return Error(fmt::format("failed to write {}: {}", target.string(), std::strerror(error)));
  }
  return {};
}

fs::path staged_sibling(const fs::path& target) {
  return target.parent_path() /
         fmt::format(".{}.vorpell-update-{}", target.filename().string(), ::getpid());
}

}  // namespace

Status install_tree_archive(std::string_view archive_bytes, const fs::path& root) {
  VORPELL_TRY_ASSIGN(const CheckedTree tree, read_and_check(archive_bytes));
  if (tree.files.empty()) return Error("the update archive holds no files");

  std::error_code error;
  for (const std::string& folder : tree.folders) {
    fs::create_directories(root / folder, error);
    if (error) {
      return Error(
          fmt::format("failed to create {}: {}", (root / folder).string(), error.message()));
    }
  }

  std::vector<std::pair<fs::path, fs::path>> staged;  // (temporary sibling, target)
  const auto discard_staged = [&](std::size_t from) {
    for (std::size_t i = from; i < staged.size(); ++i) fs::remove(staged[i].first, error);
  };
  for (const auto& [path, file] : tree.files) {
    const fs::path target = root / path;
    if (fs::is_directory(fs::symlink_status(target))) {
      discard_staged(0);
      return Error(fmt::format("cannot replace folder {} with a file", target.string()));
    }
    fs::create_directories(target.parent_path(), error);
    if (error) {
      discard_staged(0);
      return Error(
          fmt::format("failed to create {}: {}", target.parent_path().string(), error.message()));
    }
    const fs::path sibling = staged_sibling(target);
    fs::remove(sibling, error);  // a leftover of an earlier, interrupted attempt
    if (Status written = write_file(sibling, file); !written.ok()) {
      fs::remove(sibling, error);
      discard_staged(0);
      return written;
    }
    staged.emplace_back(sibling, target);
  }

  for (std::size_t i = 0; i < staged.size(); ++i) {
    fs::rename(staged[i].first, staged[i].second, error);
    if (error) {
      const std::string message = error.message();
      discard_staged(i);
      return Error(fmt::format("failed to replace {}: {}", staged[i].second.string(), message));
    }
  }
  return {};
}

Result<fs::path> running_install_root() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return Error(fmt::format("cannot find the running program: {}", error.message()));
  return executable.parent_path().parent_path();
}

}  // namespace vorpell::features::updater
