// Verification of minisign signatures. Update packages are only trusted when they carry a
// signature by the key built into the program.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace vorpell::features::updater {

using KeyId = std::array<std::uint8_t, 8>;
using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

struct MinisignPublicKey {
  KeyId key_id{};
  Ed25519PublicKey key{};
};

struct MinisignSignature {
  // "ED": the signature covers the BLAKE2b-512 hash of the file; "Ed": the file itself.
  bool prehashed = true;
  KeyId key_id{};
  Ed25519Signature signature{};
  std::string trusted_comment;
  // Covers `signature` followed by `trusted_comment`, so the comment cannot be swapped.
  Ed25519Signature global_signature{};
};

// The Ed25519 check itself; every path below ends here.
[[nodiscard]] bool ed25519_verify(std::span<const std::uint8_t> public_key,
                                  std::span<const std::uint8_t> message,
                                  std::span<const std::uint8_t> signature);

// The text of a public key file: an untrusted comment line and the key line.
Result<MinisignPublicKey> parse_public_key_file(std::string_view text);
// The text of a signature file: untrusted comment, signature, trusted comment, global signature.
Result<MinisignSignature> parse_signature_file(std::string_view text);

Status verify_signature(const MinisignPublicKey& key, const MinisignSignature& signature,
                        std::string_view data);

// The forms the updater settings and update manifests carry: base64 of the whole key file and
// base64 of the whole signature file.
Result<MinisignPublicKey> decode_public_key(std::string_view base64_key_file);
Status verify_minisign(std::string_view base64_key_file, std::string_view base64_signature_file,
                       std::string_view data);
// The same, answering the trusted comment once both the data and the comment have verified.
Result<std::string> verified_trusted_comment(std::string_view base64_key_file,
                                             std::string_view base64_signature_file,
                                             std::string_view data);

// A field of a trusted comment made of tab-separated "name:value" fields, the form minisign
// writes itself ("timestamp:<n>\tfile:<name>"); the release script adds "version:<v>". No value
// when no field has that name; an error when more than one has it, since a reader that took the
// first and one that took the last would trust different things.
Result<std::optional<std::string_view>> trusted_comment_field(std::string_view comment,
                                                              std::string_view name);

}  // namespace vorpell::features::updater
