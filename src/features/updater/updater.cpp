#include "features/updater/updater.hpp"

#include <fmt/format.h>

#include "features/updater/manifest.hpp"

namespace vorpell::features::updater {

Result<Updater> Updater::build(UpdaterSettings settings, std::string current_version, FetchFn fetch,
                               InstallTarget target) {
  if (settings.endpoints.empty()) return Error("the updater has no endpoints");
  if (!fetch) return Error("the updater has no HTTP client");
  // A key that cannot be read would fail every update; say so before anything is downloaded.
  if (auto key = decode_public_key(settings.pubkey); !key.ok()) {
    return std::move(key).error().context("invalid updater public key");
  }
  Updater updater;
  VORPELL_TRY_ASSIGN(updater.current_version_, parse_semantic_version(current_version));
  updater.settings_ = std::move(settings);
  updater.current_version_text_ = std::move(current_version);
  updater.fetch_ = std::move(fetch);
  updater.target_ = std::move(target);
  return updater;
}

Result<std::optional<Update>> Updater::check() const {
  std::optional<Error> last_error;
  for (const std::string& endpoint : settings_.endpoints) {
    auto result = check_endpoint(endpoint);
    if (result.ok()) return result;
    last_error = std::move(result).error().context(fmt::format("endpoint {} failed", endpoint));
  }
  return std::move(*last_error)
      .context("could not fetch a valid update manifest from any endpoint");
}

Result<std::optional<Update>> Updater::check_endpoint(const std::string& endpoint) const {
  const BodyLimit limit{MAX_UPDATE_MANIFEST_BYTES,
                        fmt::format("update manifest is larger than {} MiB",
                                    MAX_UPDATE_MANIFEST_BYTES / (1024 * 1024))};
  VORPELL_TRY_ASSIGN(const HttpResponse response,
                     fetch_(endpoint, {{"Accept", "application/json"}}, limit, nullptr));
  if (response.status < 200 || response.status > 299) {
    return Error(
        fmt::format("manifest request failed with status: {}", status_text(response.status)));
  }
  VORPELL_TRY_ASSIGN(const UpdateManifest manifest, parse_manifest(response.body));
  VORPELL_TRY_ASSIGN(const SemanticVersion offered, parse_semantic_version(manifest.version));
  if (compare_precedence(offered, current_version_) <= 0) return std::optional<Update>();

  const auto platform = manifest.platforms.find(std::string(current_platform_key()));
  if (platform == manifest.platforms.end()) {
    return Error(
        fmt::format("the manifest offers no release for platform {}", current_platform_key()));
  }
  Update update;
  update.version = manifest.version;
  update.current_version = current_version_text_;
  update.notes = manifest.notes;
  update.pub_date = manifest.pub_date;
  update.download_url = platform->second.url;
  update.signature = platform->second.signature;
  return std::optional<Update>(std::move(update));
}

Status Updater::download_and_install(const Update& update, const ChunkCallback& on_chunk,
                                     const FinishedCallback& on_finished) const {
  const auto status_error = [](int status) {
    return Error(fmt::format("Download request failed with status: {}", status_text(status)));
  };
  std::optional<int> refused_status;
  const OnChunk receive = [&](const HttpResponse& head, std::string_view chunk) -> Status {
    if (head.status < 200 || head.status > 299) {
      refused_status = head.status;
      return status_error(head.status);
    }
    if (on_chunk) on_chunk(chunk.size(), head.content_length);
    return {};
  };
  const BodyLimit limit{MAX_UPDATE_BYTES, fmt::format("update is larger than {} MiB",
                                                      MAX_UPDATE_BYTES / (1024 * 1024))};
  auto response =
      fetch_(update.download_url, {{"Accept", "application/octet-stream"}}, limit, receive);
  if (refused_status) return status_error(*refused_status);
  if (!response.ok()) return std::move(response).error();
  if (response->status < 200 || response->status > 299) return status_error(response->status);
  const std::string bytes = std::move(response->body);
  if (on_finished) on_finished();

  if (Status verified = verify_minisign(settings_.pubkey, update.signature, bytes);
      !verified.ok()) {
    return std::move(verified).error().context("the update's signature does not verify");
  }
  return install_update(bytes, update.download_url, target_);
}

}  // namespace vorpell::features::updater
