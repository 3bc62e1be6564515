// The update facility: finds a newer release in the update manifests, downloads it, verifies its
// minisign signature against the built-in key and installs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/updater/fetcher.hpp"
#include "features/updater/installer.hpp"
#include "features/updater/minisign.hpp"
#include "support/error.hpp"
#include "support/semver.hpp"

namespace vorpell::features::updater {

// The largest update download accepted, checked against the announced length and the bytes
// received: far above a real release (a few MiB), yet a server cannot make the program hold
// gigabytes before the signature is checked.
inline constexpr std::size_t MAX_UPDATE_BYTES = std::size_t{256} * 1024 * 1024;
// The largest update manifest accepted; a real one is a few hundred bytes.
inline constexpr std::size_t MAX_UPDATE_MANIFEST_BYTES = std::size_t{1024} * 1024;

struct UpdaterSettings {
  // Tried in order; a later one only when the ones before it fail.
  std::vector<std::string> endpoints;
  // Base64 of the minisign public key file.
  std::string pubkey;
  std::string windows_install_mode = "passive";
};

struct Update {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string download_url;
  std::string signature;  // base64 of the minisign signature file
};

// Called with the size of each received chunk and the total length the response announced.
using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;
using FinishedCallback = std::function<void()>;

class Updater {
 public:
  // `package_name` and the offered version name the one release file this build installs
  // (release_artifact_name).
  static Result<Updater> build(UpdaterSettings settings, std::string package_name,
                               std::string current_version, FetchFn fetch, InstallTarget target);

  // No value when the manifest offers nothing newer than the running version.
  Result<std::optional<Update>> check() const;

  // Downloads the update, verifies it and installs it; nothing is installed unless the download
  // address names this build's release file for the offered version, the signature verifies and
  // its trusted comment names exactly that version, newer than the running one, and exactly that
  // file. On Windows a started installer ends the process inside this call.
  Status download_and_install(const Update& update, const ChunkCallback& on_chunk,
                              const FinishedCallback& on_finished) const;

 private:
  Updater() = default;
  Result<std::optional<Update>> check_endpoint(const std::string& endpoint,
                                               const std::string& release_key) const;
  Status check_signed_version(std::string_view trusted_comment,
                              std::string_view offered_version) const;
  Status check_signed_file(std::string_view trusted_comment, std::string_view expected_file) const;

  UpdaterSettings settings_;
  std::string package_name_;
  std::string current_version_text_;
  SemanticVersion current_version_;
  FetchFn fetch_;
  InstallTarget target_;
};

}  // namespace vorpell::features::updater
