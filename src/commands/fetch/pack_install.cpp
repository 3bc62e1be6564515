/*
 * Downloads a pack archive into memory and installs it as one folder under the sounds folder. The
 * bytes are capped in size, unpacked into a staging folder and test-loaded there; only then does
 * swap_into_place rename the pack to its final place. Staging folders and backups lie in the
 * sounds folder itself, so the swap needs renames and no copying. The staging name carries the
 * process id, by which remove_leftover_staging_folders tells this process's folders from others.
 * Each failed step returns early, and the StagingFolder destructor clears up on those paths too.
 */
#include "commands/fetch/pack_install.hpp"

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "commands/fetch/address_rules.hpp"
#include "commands/fetch/pack_archive.hpp"
#include "support/http/http_client.hpp"

namespace vorpell::commands::fetch {
namespace fs = std::filesystem;
namespace {

Error system_error(const std::error_code& code) {
  return Error(code.message());
}

// Decodes one code point at a time, because the bit patterns alone would let overlong forms,
// surrogates and values above 0x10FFFF through. Empty text is valid.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t length = b < 0x80         ? 1
                         : (b >> 5) == 6  ? 2
                         : (b >> 4) == 14 ? 3
                         : (b >> 3) == 30 ? 4
                                          : 0;
    // Length 0 marks a byte that cannot start a sequence, such as a lone 0x80. The size test keeps
    // the reads at i + k inside `text`.
    if (length == 0 || i + length > text.size()) return false;
    // The mask keeps the lead byte's payload bits. For C3 A9 the length is 2, 0xC3 & 0x1F gives 3,
    // and the next byte makes (3 << 6) | 0x29 = 0xE9.
    std::uint32_t cp = length == 1 ? b : b & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    const bool overlong =
        (length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Removes the staging folder however the download ends.
class StagingFolder {
 public:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  ~StagingFolder() {
    // With the error code overload a file system failure is dropped instead of thrown out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Whether `name` is ".staging-<process id>-<nanoseconds>" (decimal numbers, as we write them)
// and the process id in it.
std::optional<std::string_view> staging_process_id(std::string_view name) {
  constexpr std::string_view kPrefix = ".staging-";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view pid = name.substr(0, dash);
  const std::string_view nanos = name.substr(dash + 1);
  const auto decimal = [](std::string_view digits) {
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // This is what spares backups: ".staging-4121-1700.old" leaves "1700.old" as the second part,
  // which is not decimal. The returned view points into the caller's characters, which must
  // outlive it.
  if (!decimal(pid) || !decimal(nanos)) return std::nullopt;
  return pid;
}

// Removes the staging folders that an earlier run left behind when it was killed or crashed
// during a download; the normal end of a download removes its own. Folders of this process are
// live downloads and stay. A backup (".old") stays too: after a failed restore it holds the
// previous pack, and a folder that holds a "config.json" of its own is a pack that happens to
// have such a name, not a staging folder.
void remove_leftover_staging_folders(const fs::path& sounds_folder) {
  const std::string own_pid = std::to_string(static_cast<long long>(::getpid()));
  std::error_code code;
  // Gathered first and removed after the walk, since it is unspecified whether a directory
  // iterator notices entries deleted while it runs.
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(sounds_folder, code), end; !code && it != end;
       it.increment(code)) {
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    const std::optional<std::string_view> pid = staging_process_id(name);
    std::error_code ignored;
    if (!pid || *pid == own_pid || !fs::is_directory(fs::symlink_status(path, ignored)) ||
        fs::exists(fs::symlink_status(path / "config.json", ignored))) {
      continue;
    }
    leftovers.push_back(path);
  }
  for (const fs::path& path : leftovers) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
}

}  // namespace

// Expects an `address` that has passed validate_download_url, as install_pack_from_url ensures;
// the handlers check redirect targets and the address that answered.
Result<std::string> fetch_sound_archive(const url::Url& address, const OfficialSources& sources) {
  std::string archive;
  http::Handlers handlers;
  handlers.allow_redirect = [&](const url::Url& target) {
    return validate_download_url(target, sources);
  };
  handlers.on_head = [&](const http::ResponseHead& head) -> Status {
    if (head.status >= 400 && head.status <= 599) {
      return Error(fmt::format("HTTP status {} for {}", head.status, head.address.href()))
          .context("sound archive download failed");
    }
    VORPELL_TRY(validate_download_url(head.address, sources));
    // Refuses early on a stated length, so 10485760 bytes pass and 10485761 do not. The header may
    // be absent, so on_body applies the same limit to what arrives.
    if (head.content_length && *head.content_length > MAX_SOUND_ARCHIVE_BYTES) {
      return Error("sound archive is larger than 10 MiB");
    }
    return {};
  };
  handlers.on_body =
      http::collect_body(archive, MAX_SOUND_ARCHIVE_BYTES, "sound archive is larger than 10 MiB");
  VORPELL_TRY(http::shared_http_client().get(address, handlers));
  return archive;
}

fs::path staging_folder_path(const fs::path& sounds_folder) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 counts as 0 below, because a minus sign would make a name that
  // staging_process_id does not recognise.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return sounds_folder /
         fmt::format(".staging-{}-{}", static_cast<long long>(::getpid()), nanos < 0 ? 0 : nanos);
}

std::error_code rename_folder(const fs::path& from, const fs::path& to) {
  std::error_code code;
  fs::rename(from, to, code);
  return code;
}

Status swap_into_place(const fs::path& candidate, const fs::path& target, const fs::path& backup,
                       const RenameFolder& rename) {
  std::error_code exists_error;
  // The link itself is looked at, not what it points to, so a dangling link at `target` counts as
  // present and is moved to the backup.
  if (!fs::exists(fs::symlink_status(target, exists_error))) {
    const std::error_code moved = rename(candidate, target);
    if (moved) return system_error(moved);
    return {};
  }
  if (const std::error_code saved = rename(target, backup)) return system_error(saved);
  const std::error_code installed = rename(candidate, target);
  if (!installed) {
    std::error_code ignored;
    fs::remove_all(backup, ignored);
    return {};
  }
  // Reached when the old pack was moved away but the new one could not take its place. If the way
  // back fails too, the error names the backup folder, which still holds the previous pack.
  if (const std::error_code restored = rename(backup, target)) {
    return Error(fmt::format("failed to install the pack ({}) and to restore the previous one "
                             "from {}",
                             installed.message(), backup.string()),
                 system_error(restored));
  }
  return system_error(installed);
}

Result<InstalledPack> install_pack_from_url(const fs::path& sounds_folder,
                                            const std::string& address,
                                            const OfficialSources& sources,
                                            const PackTestLoad& test_load) {
  std::error_code code;
  fs::create_directories(sounds_folder, code);
  if (code) return system_error(code);

  Result<url::Url> parsed = url::parse(address);
  if (!parsed.ok()) return std::move(parsed).error().context("invalid sound download URL");
  const url::Url& url = *parsed;
  // The name is derived first, but an address that breaks the rules reports the rule.
  Result<std::string> name = pack_name_from_url(url);
  VORPELL_TRY(validate_download_url(url, sources));
  if (!name.ok()) return std::move(name).error();

  VORPELL_TRY_ASSIGN(const std::string archive, fetch_sound_archive(url, sources));

  remove_leftover_staging_folders(sounds_folder);
  // Owned before the folder is created, so a partly made or partly unpacked folder is removed as
  // well.
  const StagingFolder staging(staging_folder_path(sounds_folder));
  fs::create_directories(staging.path(), code);
  if (code) return system_error(code);
  VORPELL_TRY(extract_pack_archive(archive, staging.path()));

  const fs::path candidate = staging.path() / *name;
  // A link in place of the folder is refused, as symlink_status does not follow it.
  if (!fs::is_directory(fs::symlink_status(candidate, code))) {
    return Error("sound archive does not contain the expected pack");
  }
  // The candidate path contains both the sounds folder and the pack name, so this check also
  // covers the text of `target` returned below.
  if (!is_valid_utf8(candidate.native())) return Error("invalid sound pack path");
  Status loaded = test_load(candidate.string());
  if (!loaded.ok()) {
    return std::move(loaded).error().context("sound archive does not contain a playable pack");
  }

  const fs::path target = sounds_folder / *name;
  // Appending to the path gives a sibling of the staging folder, not a child, so the StagingFolder
  // destructor leaves the backup alone.
  fs::path backup = staging.path();
  backup += ".old";
  VORPELL_TRY(swap_into_place(candidate, target, backup, &rename_folder));
  return InstalledPack{*name, target, target.string()};
}

}  // namespace vorpell::commands::fetch
