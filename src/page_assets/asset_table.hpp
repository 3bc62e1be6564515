// The dashboard page as the program carries it: every file of the built page, Brotli-compressed,
// in a table made when the program is built, with the hashes the page's security policy needs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorpell::page_assets {

struct EmbeddedAsset {
  std::string_view key;                // "/assets/index.js": the file's address path
  std::span<const std::uint8_t> data;  // one Brotli stream
};

enum class HashKind { Script, Style };

// A hash source of a content security policy: "'sha256-<base64>'".
struct CspHash {
  HashKind kind;
  std::string_view source;
};

struct DocumentHashes {
  std::string_view key;             // an HTML document
  std::span<const CspHash> hashes;  // of its own inline scripts and styles
};

// Constant data of the executable; copying it copies a handful of views.
struct AssetTable {
  // A perfect-hash table: a key's 64-bit hash picks a bucket, the bucket's displacement picks
  // the one slot that can hold the key. Slots without an asset have an empty key.
  std::span<const EmbeddedAsset> slots;
  std::span<const std::uint32_t> displacements;
  std::span<const CspHash> global_hashes;  // hashes of every script file, for every document
  std::span<const DocumentHashes> document_hashes;

  // The asset stored under `key`, or null.
  [[nodiscard]] const EmbeddedAsset* find(std::string_view key) const;
  // The file's plain bytes, decompressed anew; none when the key is missing or its stream is
  // broken.
  [[nodiscard]] std::optional<std::string> get(std::string_view key) const;
  // The hashes to add to the security policy of the document `key`.
  [[nodiscard]] std::vector<CspHash> csp_hashes(std::string_view key) const;
};

// The table's key hash (64-bit FNV-1a) and the slot choice, shared with the build-time generator.
[[nodiscard]] constexpr std::uint64_t asset_key_hash(std::string_view key) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : key) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

[[nodiscard]] constexpr std::size_t asset_slot(std::uint64_t hash, std::uint32_t displacement,
                                               std::size_t slot_count) {
  std::uint64_t z = hash + displacement * 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return static_cast<std::size_t>((z ^ (z >> 31)) % slot_count);
}

}  // namespace vorpell::page_assets
