#include "support/file_io.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/os_error.hpp"

namespace vorpell {
namespace {

// The few system calls below, behind one small shape: an open file that is closed on scope exit
// unless closed explicitly, with the system's code on every failure.
#ifdef _WIN32

std::error_code last_error() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

class File {
 public:
  static std::optional<File> open_for_reading(const std::filesystem::path& path,
                                              std::error_code& error) {
    // The sharing of the C library's own fopen, which this read replaced.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A folder is refused by the open itself; a device or a pipe is not a file on disk.
    if (handle == INVALID_HANDLE_VALUE) {
      error = last_error();
      return std::nullopt;
    }
    File file(handle);
    if (GetFileType(handle) != FILE_TYPE_DISK) file.regular_ = false;
    return file;
  }
  // The access rights of a new file come from its folder on Windows; `like` is not needed.
  static std::optional<File> create_for_writing(const std::filesystem::path& path,
                                                const std::filesystem::path& /*like*/,
                                                std::error_code& error) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      error = last_error();
      return std::nullopt;
    }
    return File(handle);
  }

  File(File&& other) noexcept
      : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)), regular_(other.regular_) {}
  File& operator=(File&&) = delete;
  ~File() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  // Whether an open for reading found a regular file rather than a device or a pipe.
  [[nodiscard]] bool regular() const { return regular_; }

  // The count read, 0 at the end of the file; nothing on failure.
  std::optional<std::size_t> read(char* into, std::size_t size, std::error_code& error) {
    const DWORD chunk =
        static_cast<DWORD>((std::min)(size, std::size_t{(std::numeric_limits<DWORD>::max)()}));
    DWORD count = 0;
    if (!ReadFile(handle_, into, chunk, &count, nullptr)) {
      error = last_error();
      return std::nullopt;
    }
    return count;
  }
  bool write_all(std::string_view bytes, std::error_code& error) {
    while (!bytes.empty()) {
      const DWORD chunk = static_cast<DWORD>(
          (std::min)(bytes.size(), std::size_t{(std::numeric_limits<DWORD>::max)()}));
      DWORD written = 0;
      if (!WriteFile(handle_, bytes.data(), chunk, &written, nullptr)) {
        error = last_error();
        return false;
      }
      bytes.remove_prefix(written);
    }
    return true;
  }
  // Asks for the written bytes to be on the disk before it returns.
  bool sync(std::error_code& error) {
    if (FlushFileBuffers(handle_)) return true;
    error = last_error();
    return false;
  }
  bool close(std::error_code& error) {
    const bool closed = CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0;
    if (!closed) error = last_error();
    return closed;
  }

 private:
  explicit File(HANDLE handle) : handle_(handle) {}
  HANDLE handle_;
  bool regular_ = true;  // set by open_for_reading only
};

bool rename_over(const std::filesystem::path& from, const std::filesystem::path& to,
                 std::error_code& error) {
  // Write-through: the move is on the disk when the call returns.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  error = last_error();
  return false;
}

#else

std::error_code last_error() {
  return {errno, std::generic_category()};
}

class File {
 public:
  static std::optional<File> open_for_reading(const std::filesystem::path& path,
                                              std::error_code& error) {
    // Without waiting: a FIFO would otherwise block the open until some writer came along.
    std::optional<File> file = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, error);
    if (!file) return file;
    struct stat info {};
    if (::fstat(file->fd_, &info) != 0) {
      error = last_error();
      return std::nullopt;
    }
    // A folder keeps the system's own answer, the one its first read gives.
    if (S_ISDIR(info.st_mode)) {
      error = std::make_error_code(std::errc::is_a_directory);
      return std::nullopt;
    }
    file->regular_ = S_ISREG(info.st_mode);
    return file;
  }
  // Gives the file the permission bits of `like` when that is itself a regular file (a file that
  // is replaced keeps them), else the usual 0666 less the umask, as any new file gets. A link is
  // not followed: the rename replaces the link, not what it points to, and the bits of a device
  // behind it (/dev/zero has 0666) would otherwise reach the new file past the umask.
  static std::optional<File> create_for_writing(const std::filesystem::path& path,
                                                const std::filesystem::path& like,
                                                std::error_code& error) {
    struct stat existing {};
    const bool keep = ::lstat(like.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    const mode_t mode = keep ? (existing.st_mode & 07777) : 0666;
    // A temporary file left by an earlier attempt would keep its own bits through the open; gone,
    // the open creates it afresh. Whatever stops the removal (a folder) fails the open below.
    ::unlink(path.c_str());
    std::optional<File> file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode, error);
    // The open applied the umask to the kept bits; they are the old file's own, whole.
    if (file && keep && ::fchmod(file->fd_, mode) != 0) {
      error = last_error();
      return std::nullopt;
    }
    return file;
  }

  File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), regular_(other.regular_) {}
  File& operator=(File&&) = delete;
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Whether an open for reading found a regular file rather than a device or a pipe.
  [[nodiscard]] bool regular() const { return regular_; }

  // The count read, 0 at the end of the file; nothing on failure.
  std::optional<std::size_t> read(char* into, std::size_t size, std::error_code& error) {
    for (;;) {
      const ssize_t count = ::read(fd_, into, size);
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno == EINTR) continue;
      error = last_error();
      return std::nullopt;
    }
  }
  bool write_all(std::string_view bytes, std::error_code& error) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        error = last_error();
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }
  // Asks for the written bytes to be on the disk before it returns.
  bool sync(std::error_code& error) {
    for (;;) {
      if (::fsync(fd_) == 0) return true;
      if (errno == EINTR) continue;
      error = last_error();
      return false;
    }
  }
  bool close(std::error_code& error) {
    const bool closed = ::close(std::exchange(fd_, -1)) == 0;
    if (!closed) error = last_error();
    return closed;
  }

 private:
  explicit File(int fd) : fd_(fd) {}
  static std::optional<File> open(const std::filesystem::path& path, int flags,
                                  std::error_code& error) {
    return open(path, flags, 0666, error);
  }
  static std::optional<File> open(const std::filesystem::path& path, int flags, mode_t mode,
                                  std::error_code& error) {
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0) {
      error = last_error();
      return std::nullopt;
    }
    return File(fd);
  }
  int fd_;
  bool regular_ = true;  // set by open_for_reading only
};

bool rename_over(const std::filesystem::path& from, const std::filesystem::path& to,
                 std::error_code& error) {
  std::filesystem::rename(from, to, error);
  if (error) return false;
  // The rename itself is an entry in the folder, which reaches the disk with the folder's own
  // sync. The file is in place either way, so a folder that cannot be synced (some file systems
  // refuse) does not turn the replace into a failure.
  std::filesystem::path folder = to.parent_path();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
    ::close(fd);
  }
  return true;
}

#endif

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path,
                                    std::optional<std::uint64_t> max_bytes, std::string too_large) {
  std::error_code error;
  std::optional<File> file = File::open_for_reading(path, error);
  if (!file) return os_error(error);
  // A device could be read forever (/dev/zero) or block (a terminal, a FIFO's writer gone quiet).
  if (!file->regular()) {
    return Error(fmt::format("{} is not a regular file", path.filename().string()));
  }
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    std::size_t want = sizeof buffer;
    // One byte past the cap is enough to know that the file is over it.
    if (max_bytes && *max_bytes - bytes.size() < want) {
      want = static_cast<std::size_t>(*max_bytes - bytes.size()) + 1;
    }
    const std::optional<std::size_t> count = file->read(buffer, want, error);
    if (!count) return os_error(error);
    if (*count == 0) return bytes;
    bytes.append(buffer, *count);
    if (max_bytes && bytes.size() > *max_bytes) {
      if (too_large.empty()) {
        too_large = fmt::format("the file is larger than {} bytes", *max_bytes);
      }
      return Error(std::move(too_large));
    }
  }
}

std::optional<ReplaceFailure> replace_file_contents(const std::filesystem::path& target,
                                                    std::string_view bytes,
                                                    const std::filesystem::path& temporary,
                                                    TemporaryOnFailure on_failure) {
  using Step = ReplaceFailure::Step;
  std::error_code error;
  // Only a temporary file that this call created is ever removed again.
  const auto fail = [&](Step step) {
    if (on_failure == TemporaryOnFailure::kRemove) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
    }
    return ReplaceFailure{step, error};
  };
  bool written = false;
  {
    std::optional<File> file = File::create_for_writing(temporary, target, error);
    if (!file) return ReplaceFailure{Step::kWrite, error};
    // Synced before the rename: otherwise a power loss just after it can leave the new name on
    // an empty or partly written file.
    written = file->write_all(bytes, error) && file->sync(error) && file->close(error);
  }  // closed here, so that Windows lets a failed temporary file be removed
  if (!written) return fail(Step::kWrite);
  if (!rename_over(temporary, target, error)) return fail(Step::kRename);
  return std::nullopt;
}

}  // namespace vorpell
