#include "vorpell/soundpack/decoder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "support/os_error.hpp"

namespace vorpell::soundpack {
namespace {

constexpr std::size_t kReadBufferBytes = 64 * 1024;
constexpr sf_count_t kFramesPerRead = 4096;

class FileSource final : public ByteSource {
 public:
  explicit FileSource(std::FILE* file) : file_(file), buffer_(kReadBufferBytes) {
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  }
  ~FileSource() override { std::fclose(file_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::int64_t length() noexcept override {
    struct stat info {};
    if (::fstat(::fileno(file_), &info) != 0) return -1;
    return info.st_size;
  }
  std::int64_t seek(std::int64_t offset, int whence) noexcept override {
    if (::fseeko(file_, offset, whence) != 0) return -1;
    return tell();
  }
  std::int64_t read(void* into, std::int64_t count) noexcept override {
    if (count <= 0) return 0;
    return static_cast<std::int64_t>(std::fread(into, 1, static_cast<std::size_t>(count), file_));
  }
  std::int64_t tell() noexcept override { return ::ftello(file_); }

 private:
  std::FILE* file_;
  std::vector<char> buffer_;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::int64_t length() noexcept override { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t seek(std::int64_t offset, int whence) noexcept override {
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = position_;
    if (whence == SEEK_END) base = length();
    if (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) return -1;
    if (base + offset < 0) return -1;
    position_ = base + offset;
    return position_;
  }
  std::int64_t read(void* into, std::int64_t count) noexcept override {
    if (count <= 0 || position_ >= length()) return 0;
    const std::int64_t n = std::min(count, length() - position_);
    std::memcpy(into, bytes_.data() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
  }
  std::int64_t tell() noexcept override { return position_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::int64_t position_ = 0;
};

ByteSource& source_of(void* user) noexcept {
  return *static_cast<ByteSource*>(user);
}

SF_VIRTUAL_IO kVirtualIo = {
    [](void* user) noexcept -> sf_count_t { return source_of(user).length(); },
    [](sf_count_t offset, int whence, void* user) noexcept -> sf_count_t {
      return source_of(user).seek(offset, whence);
    },
    [](void* into, sf_count_t count, void* user) noexcept -> sf_count_t {
      return source_of(user).read(into, count);
    },
    [](const void*, sf_count_t, void*) noexcept -> sf_count_t { return 0; },
    [](void* user) noexcept -> sf_count_t { return source_of(user).tell(); },
};

// Integer samples come from the library as full-scale 32-bit values (a 16-bit sample x as
// x * 2^16, an unsigned 8-bit one as (x - 128) * 2^24), so one scale by 2^-31 applies the
// conversion table of every integer width exactly: x * 2^-(width-1), minus 1 for unsigned.
// The library's own float normalisation is not used for these formats.
enum class ReadAs { kInteger, kFloat, kDouble };

ReadAs read_as(int subtype) {
  switch (subtype) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
      return ReadAs::kFloat;
    case SF_FORMAT_DOUBLE:
      return ReadAs::kDouble;
    default:
      return ReadAs::kInteger;
  }
}

// The text of the handle that failed; never the library's global error, which another thread's
// failing open may have written meanwhile.
Error library_error(SNDFILE* file) {
  return Error(sf_strerror(file));
}

// An open that fails leaves no handle, only the library's one global error number and text, which
// the next failing open on any thread overwrites. Opens therefore take turns, and the text is
// copied before the next one starts. Only pack loads and previews open audio files, on threads
// that may wait; the key path (listener, playback thread, audio callback) never decodes.
std::mutex& open_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The library refuses a header that declares no sample rate (its "SF_INFO struct incomplete",
// number 24) or no channels (number 32) when it opens the file. Such audio is this program's
// "invalid format" wherever it is found.
constexpr int kLibraryNoSampleRate = 24;
constexpr int kLibraryNoChannels = 32;

Error out_of_memory_decoding() {
  return Error("out of memory decoding audio");
}

}  // namespace

Result<std::unique_ptr<ByteSource>> file_source(const std::filesystem::path& path) {
  // Opened without waiting, so that a FIFO in the file's place cannot hold the load up; only a
  // regular file is read, never a device (a link to /dev/zero would never end) or a folder.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return os_error(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return os_error(error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
    return Error(fmt::format("{} is not a regular file", path.filename().string()));
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    return os_error(error);
  }
  return std::unique_ptr<ByteSource>(std::make_unique<FileSource>(file));
}

Error decoded_audio_too_large(std::size_t max_samples) {
  return Error(fmt::format("decoded audio bank exceeds {:.2f} MiB",
                           static_cast<double>(max_samples) * sizeof(float) / (1024.0 * 1024.0)));
}

std::unique_ptr<ByteSource> memory_source(std::vector<std::uint8_t> bytes) {
  return std::make_unique<MemorySource>(std::move(bytes));
}

OpenedAudio::OpenedAudio(OpenedAudio&& other) noexcept {
  *this = std::move(other);
}

OpenedAudio& OpenedAudio::operator=(OpenedAudio&& other) noexcept {
  if (this != &other) {
    close();
    file_ = std::exchange(other.file_, nullptr);
    source_ = std::move(other.source_);
    track_id_ = other.track_id_;
    sample_rate_ = other.sample_rate_;
    channels_ = other.channels_;
    subtype_ = other.subtype_;
    declared_frames_ = other.declared_frames_;
  }
  return *this;
}

OpenedAudio::~OpenedAudio() {
  close();
}

void OpenedAudio::close() {
  if (file_ != nullptr) sf_close(file_);
  file_ = nullptr;
  source_.reset();
}

Result<OpenedAudio> open_audio_file(std::filesystem::path path) {
  std::optional<std::string> hint;
  const std::string extension = path.extension().string();
  if (extension.size() > 1) hint = extension.substr(1);
  VORPELL_TRY_ASSIGN(auto source, file_source(path));
  return open_audio_decoder(std::move(source), std::move(hint));
}

Result<OpenedAudio> open_audio_decoder(std::unique_ptr<ByteSource> source,
                                       std::optional<std::string> /*hint*/) {
  SF_INFO info{};
  SNDFILE* file = nullptr;
  {
    const std::lock_guard lock(open_mutex());
    file = sf_open_virtual(&kVirtualIo, SFM_READ, &info, source.get());
    if (file == nullptr) {
      const int code = sf_error(nullptr);
      if (code == kLibraryNoSampleRate || code == kLibraryNoChannels) {
        return Error("audio has an invalid format");
      }
      return Error(sf_strerror(nullptr));
    }
  }
  OpenedAudio opened;
  opened.file_ = file;
  opened.source_ = std::move(source);
  // The library shows one audio stream per file: it is the default track.
  opened.track_id_ = 0;
  if (info.samplerate < 0) return Error("no sample rate");
  if (info.channels < 0 || info.channels > std::numeric_limits<std::uint16_t>::max()) {
    return Error("no channels");
  }
  opened.sample_rate_ = static_cast<std::uint32_t>(info.samplerate);
  opened.channels_ = static_cast<std::uint16_t>(info.channels);
  opened.subtype_ = info.format & SF_FORMAT_SUBMASK;
  opened.declared_frames_ = info.frames;
  return opened;
}

Result<DecodedAudio> decode_all_frames(OpenedAudio opened, std::size_t max_samples) {
  auto* file = opened.file_;
  DecodedAudio decoded;
  decoded.sample_rate = opened.sample_rate_;
  decoded.channels = opened.channels_;
  const auto channels = static_cast<std::size_t>(opened.channels_);
  if (channels == 0) return decoded;

  const ReadAs mode = read_as(opened.subtype_);
  std::vector<int> ints;
  std::vector<double> doubles;
  // Every block becomes floats here first, where it is still in the cache, and is then appended
  // in one copy: the file's samples are written once, not zero-filled and then written.
  std::vector<float> floats;
  const auto chunk = static_cast<std::size_t>(kFramesPerRead) * channels;
  try {
    if (mode == ReadAs::kInteger) ints.resize(chunk);
    if (mode == ReadAs::kDouble) doubles.resize(chunk);
    floats.resize(chunk);
  } catch (const std::bad_alloc&) {
    return out_of_memory_decoding();
  }
  // The header's length makes one allocation hold an honest file, with no copies as it grows. A
  // length over the limit is reserved only up to it: such a file is refused once it gets there,
  // and a header that lies about a short file costs address space, not memory. The length is
  // only a hint: when the system will not give that much room at once, the samples grow as they
  // come, and only audio that really needs more than there is fails.
  if (opened.declared_frames_ > 0) {
    const std::uint64_t declared = static_cast<std::uint64_t>(opened.declared_frames_);
    const std::size_t whole_frames = max_samples / channels;
    try {
      decoded.samples.reserve(
          (declared < whole_frames ? static_cast<std::size_t>(declared) : whole_frames) * channels);
    } catch (const std::bad_alloc&) {
    }
  }

  for (;;) {
    sf_count_t frames = 0;
    switch (mode) {
      case ReadAs::kInteger:
        frames = sf_readf_int(file, ints.data(), kFramesPerRead);
        break;
      case ReadAs::kDouble:
        frames = sf_readf_double(file, doubles.data(), kFramesPerRead);
        break;
      case ReadAs::kFloat:
        frames = sf_readf_float(file, floats.data(), kFramesPerRead);
        break;
    }
    // A fault anywhere, even in the last block, fails the whole file: no partial audio.
    if (sf_error(file) != SF_ERR_NO_ERROR) return library_error(file);
    if (frames <= 0) break;
    const std::size_t count = static_cast<std::size_t>(frames) * channels;
    const std::size_t before = decoded.samples.size();
    // Refused the moment the audio outgrows the limit, before anything beyond it is allocated:
    // a small file can declare and hold hours of silence.
    if (count > max_samples - before) return decoded_audio_too_large(max_samples);
    try {
      if (before + count > decoded.samples.capacity()) {
        decoded.samples.reserve(
            std::min(max_samples, std::max(before + count, 2 * decoded.samples.capacity())));
      }
    } catch (const std::bad_alloc&) {
      return out_of_memory_decoding();
    }
    switch (mode) {
      case ReadAs::kInteger:
        for (std::size_t i = 0; i < count; ++i) {
          floats[i] = static_cast<float>(static_cast<double>(ints[i]) * 0x1p-31);
        }
        break;
      case ReadAs::kDouble:
        for (std::size_t i = 0; i < count; ++i) floats[i] = static_cast<float>(doubles[i]);
        break;
      case ReadAs::kFloat:
        break;
    }
    // Into the room reserved above: nothing is allocated here.
    decoded.samples.insert(decoded.samples.end(), floats.begin(),
                           floats.begin() + static_cast<std::ptrdiff_t>(count));
  }
  return decoded;
}

}  // namespace vorpell::soundpack
