// Everything an update server sends before anything is installed: the manifest, and the
// signature in both the forms the updater reads (the file text, and its base64 as a manifest
// carries it). None of it may crash the reader, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "features/updater/manifest.hpp"
#include "features/updater/minisign.hpp"
#include "support/build_settings.hpp"

using namespace vorpell::features::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_manifest(text);
  (void)parse_public_key_file(text);
  if (auto signature = parse_signature_file(text); signature.ok()) {
    MinisignPublicKey key;
    key.key_id = signature->key_id;
    (void)verify_signature(key, *signature, "payload");
  }
  (void)verify_minisign(std::string(vorpell::kUpdaterPubkey), text, "payload");
  return 0;
}
