#include "features/updater/updater.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "features/updater/manifest.hpp"
#include "support/url/percent.hpp"
#include "support/url/url.hpp"

namespace vorpell::features::updater {
namespace {

// The name of the file a download address asks for: its last path segment, percent-decoded as
// the server reads it. Empty when the address has no such segment.
Result<std::string> download_file_name(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed.ok()) return std::move(parsed).error().context("invalid update download address");
  if (parsed->has_opaque_path || parsed->path.empty()) return std::string();
  return url::percent_decode(parsed->path.back());
}

// A field that the signed comment must carry: once, and not empty.
Result<std::string_view> required_signed_field(std::string_view comment, std::string_view name) {
  VORPELL_TRY_ASSIGN(const auto value, trusted_comment_field(comment, name));
  if (!value || value->empty()) {
    return Error(fmt::format("the update's signed comment names no {}", name));
  }
  return *value;
}

// The manifest key of the releases for `architecture`, or why a build for it takes none.
Result<std::string> release_platform_key(std::string_view architecture) {
  auto key = platform_key(architecture);
  if (!key) {
    return Error(fmt::format("no release is made for this program's processor architecture {}",
                             architecture));
  }
  return std::move(*key);
}

}  // namespace

Result<Updater> Updater::build(UpdaterSettings settings, std::string package_name,
                               std::string current_version, FetchFn fetch, InstallTarget target) {
  if (settings.endpoints.empty()) return Error("the updater has no endpoints");
  if (package_name.empty()) return Error("the updater has no package name");
  if (!fetch) return Error("the updater has no HTTP client");
  // A key that cannot be read would fail every update; say so before anything is downloaded.
  if (auto key = decode_public_key(settings.pubkey); !key.ok()) {
    return std::move(key).error().context("invalid updater public key");
  }
  Updater updater;
  VORPELL_TRY_ASSIGN(updater.current_version_, parse_semantic_version(current_version));
  updater.settings_ = std::move(settings);
  updater.package_name_ = std::move(package_name);
  updater.current_version_text_ = std::move(current_version);
  updater.fetch_ = std::move(fetch);
  updater.target_ = std::move(target);
  return updater;
}

Result<std::optional<Update>> Updater::check() const {
  // A build for a processor that no release is made for has nothing to ask the endpoints.
  VORPELL_TRY_ASSIGN(const std::string key, release_platform_key(target_.architecture));
  // When every endpoint fails, each one's reason goes into the one line: the first endpoint's is
  // usually the telling one, and the last one's alone would hide it.
  std::vector<std::string> failures;
  for (const std::string& endpoint : settings_.endpoints) {
    auto result = check_endpoint(endpoint, key);
    if (result.ok()) return result;
    failures.push_back(fmt::format("endpoint {} failed: {}", endpoint, result.error().chain()));
  }
  return Error(fmt::format("{}", fmt::join(failures, "; ")))
      .context("could not fetch a valid update manifest from any endpoint");
}

Result<std::optional<Update>> Updater::check_endpoint(const std::string& endpoint,
                                                      const std::string& release_key) const {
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

  const auto platform = manifest.platforms.find(release_key);
  if (platform == manifest.platforms.end()) {
    return Error(fmt::format("the manifest offers no release for platform {}", release_key));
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

// The manifest is not signed: only the version in the signed comment says what the bytes are.
// Without this, whoever serves a manifest could offer any older signed release as a new one.
Status Updater::check_signed_version(std::string_view trusted_comment,
                                     std::string_view offered_version) const {
  VORPELL_TRY_ASSIGN(const std::string_view signed_version,
                     required_signed_field(trusted_comment, "version"));
  if (signed_version != offered_version) {
    return Error(fmt::format("the update is signed as version {}, not the offered {}",
                             signed_version, offered_version));
  }
  auto parsed = parse_semantic_version(signed_version);
  if (!parsed.ok()) return std::move(parsed).error().context("the update's signed version");
  if (compare_precedence(*parsed, current_version_) <= 0) {
    return Error(fmt::format("the update's signed version {} is not newer than the running {}",
                             signed_version, current_version_text_));
  }
  return {};
}

// The version alone does not say which platform a release was built for: an artifact of another
// architecture, signed for the same version and put in this platform's slot of the manifest,
// would install a program that cannot start here, and so cannot update itself back.
Status Updater::check_signed_file(std::string_view trusted_comment,
                                  std::string_view expected_file) const {
  VORPELL_TRY_ASSIGN(const std::string_view signed_file,
                     required_signed_field(trusted_comment, "file"));
  if (signed_file != expected_file) {
    return Error(
        fmt::format("the update is signed as file {}, not {}", signed_file, expected_file));
  }
  return {};
}

Status Updater::download_and_install(const Update& update, const ChunkCallback& on_chunk,
                                     const FinishedCallback& on_finished) const {
  // Refused before anything is downloaded: the manifest's address must ask for the very file
  // that the signature is then required to name.
  VORPELL_TRY_ASSIGN(const std::string key, release_platform_key(target_.architecture));
  const std::string expected_file = release_artifact_name(package_name_, update.version, key);
  VORPELL_TRY_ASSIGN(const std::string address_file, download_file_name(update.download_url));
  if (address_file != expected_file) {
    return Error(fmt::format("the update's download address names the file \"{}\", not {}",
                             address_file, expected_file));
  }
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

  auto comment = verified_trusted_comment(settings_.pubkey, update.signature, bytes);
  if (!comment.ok()) {
    return std::move(comment).error().context("the update's signature does not verify");
  }
  VORPELL_TRY(check_signed_version(*comment, update.version));
  VORPELL_TRY(check_signed_file(*comment, expected_file));
  return install_update(bytes, update.download_url, target_);
}

}  // namespace vorpell::features::updater
