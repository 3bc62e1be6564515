/*
 * Turns the manifest's JSON text into an UpdateManifest and builds the platform keys and file
 * names by which a release is picked. Parsing stops at the first field that is missing or of the
 * wrong type, so a manifest that is returned has a url and a signature for each platform it lists.
 * The values themselves are not judged here: an empty text passes.
 */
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

// A key that is absent and one that is null both give an empty optional; a value of any other type
// than text fails the whole manifest.
Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return Error(fmt::format("the manifest's \"{}\" is not text", key));
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

Result<UpdateManifest> parse_manifest(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value instead of a throw, so that state
  // has to be tested before the document is used.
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
  // Entries of other platforms are checked too, so one malformed entry refuses the manifest even
  // when this system's own entry is good. The keys are taken as they stand, and an empty object
  // gives a manifest without releases.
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

std::string_view build_architecture() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "i686";
#elif defined(__arm__) || defined(_M_ARM)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  // The little-endian test has to come before the plain one below, because __powerpc64__ is
  // defined for both byte orders.
  return "ppc64le";
#elif defined(__powerpc64__)
  return "ppc64";
#elif defined(__s390x__)
  return "s390x";
#elif defined(__loongarch64)
  return "loongarch64";
#else
  return "unknown";
#endif
}

std::optional<std::string> platform_key(std::string_view architecture) {
#if defined(_WIN32)
  constexpr std::string_view kSystem = "windows";
#else
  constexpr std::string_view kSystem = "linux";
#endif
  // Releases are built for these two only. Any other build would otherwise fetch, verify and
  // install one of theirs, which cannot run here.
  if (architecture != "x86_64" && architecture != "aarch64") return std::nullopt;
  return fmt::format("{}-{}", kSystem, architecture);
}

std::optional<std::string> current_platform_key() {
  return platform_key(build_architecture());
}

std::string release_artifact_name(std::string_view package_name, std::string_view version,
                                  std::string_view platform_key) {
#if defined(_WIN32)
  constexpr std::string_view kExtension = ".msi";
#else
  constexpr std::string_view kExtension = ".tar.gz";
#endif
  // The extension follows the system of this build, not the key: a Linux build given
  // "windows-x86_64" still ends the name in ".tar.gz".
  return fmt::format("{}-{}-{}{}", package_name, version, platform_key, kExtension);
}

}  // namespace vorpell::features::updater
