/*
 * Checks minisign signatures with libsodium and reads fields out of the signed comment. The key
 * and the signature each arrive as base64 of a whole minisign file; they are decoded, parsed into
 * fixed-size arrays and then checked in two steps, first the signature over the data, then the one
 * over the trusted comment. verified_trusted_comment returns the comment only after both hold, so
 * its result is what trusted_comment_field should be given.
 */
#include "features/updater/minisign.hpp"

#include <sodium.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace vorpell::features::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

void ensure_sodium() {
  // The local static runs the setup once, even when several threads arrive together. sodium_init
  // returns 1 when the library is already set up, so only a negative result is a failure.
  static const bool ready = [] {
    if (sodium_init() < 0) {
      // Without a working libsodium nothing can be verified; this never happens on a sane system.
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  ensure_sodium();
  // Room for three bytes per group of four characters, plus three for a partial group: 56
  // characters get 45 bytes, of which a key line fills 42.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at the first foreign character and still reports
  // success, so the end must be compared with the end of the text. No characters are ignored,
  // which means that even a trailing line feed fails.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Splits at line feeds; a carriage return before the feed belongs to the line ending.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. A final line feed adds no empty line:
  // "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

// Reads exactly N bytes, so callers check the decoded length before they copy.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, const std::uint8_t* source) {
  std::copy(source, source + N, target.begin());
}

}  // namespace

bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
  ensure_sodium();
  // libsodium takes bare pointers here and reads a fixed 32 bytes of key and 64 of signature; a
  // shorter span would be read past its end.
  if (public_key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) {
    return false;
  }
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     public_key.data()) == 0;
}

Result<MinisignPublicKey> parse_public_key_file(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return Error("the public key is not a minisign public key file");
  }
  const auto raw = base64_decode(lines[1]);
  // Two bytes of algorithm, eight of key id and 32 of key, 42 in all; the copies below start at
  // offsets 2 and 10 accordingly.
  if (!raw || raw->size() != 2 + 8 + 32) {
    return Error("the public key line is not valid base64 of a minisign key");
  }
  // Keys are marked "Ed" whichever way the data is signed; only the signature tells the prehashed
  // form apart.
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return Error("unsupported public key algorithm");
  }
  MinisignPublicKey key;
  copy_into(key.key_id, raw->data() + 2);
  copy_into(key.key, raw->data() + 10);
  return key;
}

Result<MinisignSignature> parse_signature_file(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return Error("the signature is not a minisign signature file");
  }
  const auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != 2 + 8 + 64) {
    return Error("the signature line is not valid base64 of a minisign signature");
  }
  MinisignSignature signature;
  // "ED" means that the signature covers a hash of the data, "Ed" that it covers the data itself.
  // The case of the second letter alone decides which check verify_signature runs.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    signature.prehashed = true;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    signature.prehashed = false;
  } else {
    return Error("unsupported signature algorithm");
  }
  copy_into(signature.key_id, raw->data() + 2);
  copy_into(signature.signature, raw->data() + 10);
  // Kept without its prefix, because the second signature covers only the text after it.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  const auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) {
    return Error("the trusted comment signature is not valid base64 of a signature");
  }
  copy_into(signature.global_signature, global->data());
  return signature;
}

Status verify_signature(const MinisignPublicKey& key, const MinisignSignature& signature,
                        std::string_view data) {
  // The id only selects the key and gives a clearer message on a mismatch; the proof comes from
  // the two signature checks below.
  if (key.key_id != signature.key_id) {
    return Error("the signature was made by a different key than the trusted public key");
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  bool valid = false;
  if (signature.prehashed) {
    // The hash is called before ed25519_verify gets to do its own setup, so the library is made
    // ready here. The digest is the full 64 bytes, the length that minisign signs.
    ensure_sodium();
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
    valid = ed25519_verify(key.key, digest, signature.signature);
  } else {
    valid = ed25519_verify(key.key, std::span(bytes, data.size()), signature.signature);
  }
  if (!valid) return Error("the signature does not match the data");

  // The second signature covers the 64 raw bytes of the first followed by the comment, so a
  // 20-character comment makes an 84-byte message. This ties the comment to this one signature: a
  // comment taken from another signature file fails.
  std::vector<std::uint8_t> covered(signature.signature.begin(), signature.signature.end());
  covered.insert(covered.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key.key, covered, signature.global_signature)) {
    return Error("the signature of the trusted comment does not match");
  }
  return {};
}

Result<MinisignPublicKey> decode_public_key(std::string_view base64_key_file) {
  // This removes the outer base64 around the whole file; the key line inside is base64 again and
  // is decoded by parse_public_key_file.
  const auto text = base64_decode(base64_key_file);
  if (!text) return Error("the public key is not valid base64");
  return parse_public_key_file(
      std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

Status verify_minisign(std::string_view base64_key_file, std::string_view base64_signature_file,
                       std::string_view data) {
  // Runs the full check, including that of the trusted comment, and drops the comment's text.
  VORPELL_TRY(verified_trusted_comment(base64_key_file, base64_signature_file, data));
  return {};
}

Result<std::string> verified_trusted_comment(std::string_view base64_key_file,
                                             std::string_view base64_signature_file,
                                             std::string_view data) {
  VORPELL_TRY_ASSIGN(const MinisignPublicKey key, decode_public_key(base64_key_file));
  const auto text = base64_decode(base64_signature_file);
  if (!text) return Error("the signature is not valid base64");
  VORPELL_TRY_ASSIGN(const MinisignSignature signature,
                     parse_signature_file(std::string_view(
                         reinterpret_cast<const char*>(text->data()), text->size())));
  VORPELL_TRY(verify_signature(key, signature, data));
  return signature.trusted_comment;
}

Result<std::optional<std::string_view>> trusted_comment_field(std::string_view comment,
                                                              std::string_view name) {
  // Fields are separated by tabs. The scan goes on after a match so that a second field of the
  // same name is an error rather than a silent choice between the two. The result points into
  // `comment`, which must outlive it.
  std::optional<std::string_view> found;
  while (true) {
    const std::size_t tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    // The colon must follow the name directly: for "file", the field "file:a.msi" gives "a.msi"
    // while "filename:a.msi" is passed over. A bare "file:" counts as found with an empty value,
    // unlike an absent field.
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':') {
      if (found) return Error(fmt::format("the update's signed comment names {} twice", name));
      found = field.substr(name.size() + 1);
    }
    if (tab == std::string_view::npos) return found;
    comment.remove_prefix(tab + 1);
  }
}

}  // namespace vorpell::features::updater
