#include "features/updater/manifest.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

namespace vorpell::features::updater {
namespace {

using nlohmann::json;

Result<std::string> required_text(const json& object, const char* key, std::string_view where) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return Error(fmt::format("{} has no text \"{}\"", where, key));
  }
  return it->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return Error(fmt::format("the manifest's \"{}\" is not text", key));
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

Result<UpdateManifest> parse_manifest(std::string_view text) {
  const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return Error("the update manifest is not valid JSON");
  if (!document.is_object()) return Error("the update manifest is not a JSON object");

  UpdateManifest manifest;
  VORPELL_TRY_ASSIGN(manifest.version, required_text(document, "version", "the manifest"));
  VORPELL_TRY_ASSIGN(manifest.notes, optional_text(document, "notes"));
  VORPELL_TRY_ASSIGN(manifest.pub_date, optional_text(document, "pub_date"));

  const auto platforms = document.find("platforms");
  if (platforms == document.end() || !platforms->is_object()) {
    return Error("the manifest has no \"platforms\" object");
  }
  for (const auto& [key, entry] : platforms->items()) {
    if (!entry.is_object()) return Error(fmt::format("platform \"{}\" is not an object", key));
    const std::string where = fmt::format("platform \"{}\"", key);
    PlatformRelease release;
    VORPELL_TRY_ASSIGN(release.url, required_text(entry, "url", where));
    VORPELL_TRY_ASSIGN(release.signature, required_text(entry, "signature", where));
    manifest.platforms.emplace(key, std::move(release));
  }
  return manifest;
}

std::string_view current_platform_key() {
#if defined(_WIN32)
#if defined(__aarch64__) || defined(_M_ARM64)
  return "windows-aarch64";
#else
  return "windows-x86_64";
#endif
#else
#if defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-x86_64";
#endif
#endif
}

std::string release_artifact_name(std::string_view package_name, std::string_view version) {
#if defined(_WIN32)
  constexpr std::string_view kExtension = ".msi";
#else
  constexpr std::string_view kExtension = ".tar.gz";
#endif
  return fmt::format("{}-{}-{}{}", package_name, version, current_platform_key(), kExtension);
}

}  // namespace vorpell::features::updater
