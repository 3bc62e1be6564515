// Releases as the updater receives them, made at test time with the minisign and tar tools: key
// pairs, signatures, and a signed release archive of an install tree.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorpell::testing {

// Base64 of `bytes` in the standard alphabet with padding: how the updater settings carry a
// public key and a manifest carries a signature.
std::string base64(std::string_view bytes);

// A minisign key pair made by the minisign tool, without a password.
struct KeyPair {
  std::filesystem::path public_key;
  std::filesystem::path secret_key;
  // The form the updater settings carry: base64 of the public key file.
  [[nodiscard]] std::string pubkey_setting() const;
};

// Makes <folder>/<name>.pub and <folder>/<name>.key; a failure is a test failure.
KeyPair make_key_pair(const std::filesystem::path& folder, const std::string& name);

// The trusted comment a release is signed with: minisign's own "timestamp:<n>\tfile:<name>"
// and the version the artifact is, "version:<v>".
std::string release_comment(const std::string& file_name, const std::string& version);

// Signs `file` into `signature` with minisign and `trusted_comment`; `legacy` makes a signature
// of the data itself instead of its hash. A failure is a test failure.
void sign_file(const KeyPair& key, const std::filesystem::path& file,
               const std::filesystem::path& signature, bool legacy = false,
               const std::string& trusted_comment = "vorpell test release");

// A release for the updater: the install tree <folder>/release/ packed by tar into
// <folder>/<file_name> and signed into <folder>/<file_name>.minisig with a fresh key pair
// <folder>/release.{pub,key} and the release comment naming `file_name` and `version`.
struct SignedRelease {
  KeyPair key;
  std::filesystem::path archive;
  std::string artifact;   // the archive's bytes
  std::string signature;  // base64 of the signature file, as a manifest carries it
  std::string trusted_comment;
};

// The tree holds bin/vorpell ("program <version>"), share/applications/vorpell.desktop
// ("entry <version>") and share/icons/vorpell.png: `icon_size` bytes of noise from `noise_seed`.
// Noise does not compress, so a download of the archive comes in several pieces. Each failure
// is a test failure.
SignedRelease make_signed_release(const std::filesystem::path& folder, const std::string& version,
                                  std::size_t icon_size, unsigned noise_seed,
                                  const std::string& file_name = "release.tar.gz");

}  // namespace vorpell::testing
