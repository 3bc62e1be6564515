/*
 * Looks up embedded files by hash and unpacks them on each request, keeping no cache. The body and
 * the policy hashes of a document are found separately, under the same key.
 */
#include "page_assets/asset_table.hpp"

#include <brotli/decode.h>

namespace vorpell::page_assets {

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  // Both sizes are used as divisors below, so an empty table has to leave here.
  if (slots.empty() || displacements.empty()) return nullptr;
  const std::uint64_t hash = asset_key_hash(key);
  const std::uint32_t displacement = displacements[hash % displacements.size()];
  const EmbeddedAsset& slot = slots[asset_slot(hash, displacement, slots.size())];
  // A key that is not in the table also hashes to some slot, so only this comparison proves a
  // match.
  if (slot.key.empty() || slot.key != key) return nullptr;
  return &slot;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const EmbeddedAsset* asset = find(key);
  if (asset == nullptr) return std::nullopt;
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) return std::nullopt;
  std::string plain;
  std::size_t available_in = asset->data.size();
  const std::uint8_t* next_in = asset->data.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    // With no output buffer given, the decoder keeps the bytes itself and BrotliDecoderTakeOutput
    // hands them over; they are copied before the next decoding step. A size of 0 asks for all
    // that is ready.
    std::size_t available_out = 0;
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out,
                                           nullptr, nullptr);
    std::size_t size = 0;
    const std::uint8_t* out = BrotliDecoderTakeOutput(decoder, &size);
    plain.append(reinterpret_cast<const char*>(out), size);
  }
  // A stream that stops short or carries bytes after its end is as good as missing.
  const bool complete = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
  BrotliDecoderDestroyInstance(decoder);
  if (!complete) return std::nullopt;
  return plain;
}

std::vector<CspHash> AssetTable::csp_hashes(std::string_view key) const {
  // A key without an entry of its own still gets the global hashes.
  std::vector<CspHash> hashes(global_hashes.begin(), global_hashes.end());
  for (const DocumentHashes& document : document_hashes) {
    if (document.key == key)
      hashes.insert(hashes.end(), document.hashes.begin(), document.hashes.end());
  }
  return hashes;
}

}  // namespace vorpell::page_assets
