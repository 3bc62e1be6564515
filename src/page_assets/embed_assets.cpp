// Build-time generator: turns a built page folder into C++ source holding the asset table.
//
//   vorpell_embed_assets_tool <page folder> <output .cpp> <output .hpp> <function name>
//
// Every file becomes a Brotli stream (quality 11, 22-bit window) under the key "/" + its path in
// the folder. Every script file's SHA-256 becomes a script hash for every document; every HTML
// document gets the hashes of its own inline scripts and styles.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "page_assets/asset_table.hpp"

namespace fs = std::filesystem;
using vorpell::page_assets::asset_key_hash;
using vorpell::page_assets::asset_slot;

namespace {

struct File {
  std::string key;
  std::string plain;
  std::string compressed;
};

struct Hash {
  bool script;
  std::string source;
};

[[noreturn]] void die(const std::string& message) {
  std::cerr << "embed assets: " << message << "\n";
  std::exit(1);
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    die("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The contents of every inline <script> (one without a src attribute) and every <style>.
std::vector<Hash> inline_hashes(const std::string& html) {
  const std::string folded = lower(html);
  std::vector<Hash> hashes;
  for (const bool script : {true, false}) {
    const std::string open = script ? "<script" : "<style";
    const std::string close = script ? "</script" : "</style";
    for (std::size_t at = folded.find(open); at != std::string::npos;
         at = folded.find(open, at + 1)) {
      const char next = at + open.size() < folded.size() ? folded[at + open.size()] : '\0';
      if (next != '>' && !std::isspace(static_cast<unsigned char>(next))) continue;
      const std::size_t tag_end = folded.find('>', at);
      if (tag_end == std::string::npos) break;
      const std::string attributes = folded.substr(at + open.size(), tag_end - at - open.size());
      const std::size_t end = folded.find(close, tag_end);
      if (end == std::string::npos) break;
      bool has_src = false;
      for (std::size_t s = attributes.find("src"); s != std::string::npos;
           s = attributes.find("src", s + 1)) {
        const bool starts = s == 0 || std::isspace(static_cast<unsigned char>(attributes[s - 1]));
        const std::size_t after = attributes.find_first_not_of(" \t\r\n", s + 3);
        if (starts && (after == std::string::npos || attributes[after] == '=' ||
                       std::isspace(static_cast<unsigned char>(attributes[s + 3])))) {
          has_src = true;
        }
      }
      if (script && has_src) continue;
      hashes.push_back(
          {script, sha256_source(std::string_view(html).substr(tag_end + 1, end - tag_end - 1))});
    }
  }
  return hashes;
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Places every key in its own slot: buckets, largest first, each get the first displacement
// that sends all their keys to free slots.
std::vector<std::uint32_t> place(const std::vector<File>& files, std::vector<int>& slots) {
  const std::size_t slot_count = slots.size();
  const std::size_t bucket_count = std::max<std::size_t>(1, files.size() / 2);
  std::vector<std::vector<int>> buckets(bucket_count);
  for (std::size_t i = 0; i < files.size(); ++i) {
    buckets[asset_key_hash(files[i].key) % bucket_count].push_back(static_cast<int>(i));
  }
  std::vector<std::size_t> order(bucket_count);
  for (std::size_t i = 0; i < bucket_count; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });
  std::vector<std::uint32_t> displacements(bucket_count, 0);
  for (const std::size_t bucket : order) {
    for (std::uint32_t d = 0;; ++d) {
      if (d == UINT32_MAX) die("no perfect hash found");
      std::vector<std::size_t> chosen;
      bool fits = true;
      for (const int file : buckets[bucket]) {
        const std::size_t slot = asset_slot(asset_key_hash(files[file].key), d, slot_count);
        if (slots[slot] >= 0 || std::find(chosen.begin(), chosen.end(), slot) != chosen.end()) {
          fits = false;
          break;
        }
        chosen.push_back(slot);
      }
      if (!fits) continue;
      for (std::size_t k = 0; k < chosen.size(); ++k) slots[chosen[k]] = buckets[bucket][k];
      displacements[bucket] = d;
      break;
    }
  }
  return displacements;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) die("usage: <page folder> <output .cpp> <output .hpp> <function name>");
  if (sodium_init() < 0) die("libsodium failed to start");
  const fs::path folder = argv[1];
  const std::string function = argv[4];

  std::vector<File> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    File file;
    file.key = "/" + fs::relative(entry.path(), folder).generic_string();
    file.plain = read_all(entry.path());
    file.compressed = compress(file.plain);
    files.push_back(std::move(file));
  }
  if (files.empty()) die("no files in " + folder.string());
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

  std::vector<Hash> global;
  std::map<std::string, std::vector<Hash>> per_document;
  for (const File& file : files) {
    const fs::path key(file.key);
    if (key.extension() == ".js" || key.extension() == ".mjs") {
      global.push_back({true, sha256_source(file.plain)});
    }
    if (key.extension() == ".html") per_document[file.key] = inline_hashes(file.plain);
  }

  std::vector<int> slots(files.size(), -1);
  const std::vector<std::uint32_t> displacements = place(files, slots);

  std::ostringstream cpp;
  cpp << "// Generated from the built page by vorpell_embed_assets_tool; do not edit.\n"
      << "#include \"" << fs::path(argv[3]).filename().string() << "\"\n\n"
      << "namespace {\n\nusing namespace vorpell::page_assets;\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    cpp << "// " << files[i].key << ": " << files[i].plain.size() << " bytes, "
        << files[i].compressed.size() << " stored\n"
        << "alignas(8) const std::uint8_t kData" << i << "[] = {";
    for (std::size_t b = 0; b < files[i].compressed.size(); ++b) {
      if (b % 20 == 0) cpp << "\n   ";
      cpp << ' ' << static_cast<unsigned>(static_cast<std::uint8_t>(files[i].compressed[b])) << ',';
    }
    cpp << "\n};\n";
  }
  cpp << "\nconst EmbeddedAsset kSlots[] = {\n";
  for (const int file : slots) {
    cpp << "    {" << cpp_string(files[file].key) << ", {kData" << file << ", sizeof kData" << file
        << "}},\n";
  }
  cpp << "};\n\nconst std::uint32_t kDisplacements[] = {";
  for (const std::uint32_t d : displacements) cpp << d << ", ";
  cpp << "};\n\n";
  const auto write_hashes = [&](const std::string& name, const std::vector<Hash>& hashes) {
    cpp << "const CspHash " << name << "[] = {\n";
    for (const Hash& hash : hashes) {
      cpp << "    {HashKind::" << (hash.script ? "Script" : "Style") << ", "
          << cpp_string(hash.source) << "},\n";
    }
    // An empty array is not allowed; the span below never covers this placeholder.
    if (hashes.empty()) cpp << "    {HashKind::Script, {}},\n";
    cpp << "};\n";
  };
  write_hashes("kGlobalHashes", global);
  std::size_t index = 0;
  for (const auto& [key, hashes] : per_document)
    write_hashes("kDocument" + std::to_string(index++), hashes);
  cpp << "\nconst DocumentHashes kDocuments[] = {\n";
  index = 0;
  for (const auto& [key, hashes] : per_document) {
    cpp << "    {" << cpp_string(key) << ", {kDocument" << index++ << ", " << hashes.size()
        << "}},\n";
  }
  if (per_document.empty()) cpp << "    {{}, {}},\n";
  cpp << "};\n\n}  // namespace\n\n"
      << "vorpell::page_assets::AssetTable " << function << "() {\n"
      << "  return {kSlots, kDisplacements, {kGlobalHashes, " << global.size() << "}, {kDocuments, "
      << per_document.size() << "}};\n}\n";

  std::ostringstream hpp;
  hpp << "// Generated by vorpell_embed_assets_tool; do not edit.\n#pragma once\n\n"
      << "#include \"page_assets/asset_table.hpp\"\n\n"
      << "// The page embedded from " << folder.filename().string() << ".\n"
      << "vorpell::page_assets::AssetTable " << function << "();\n";

  // Rewrite only on change, so an unchanged page does not rebuild its users.
  const auto update = [](const fs::path& path, const std::string& text) {
    std::error_code ignored;
    if (fs::exists(path, ignored) && read_all(path) == text) return;
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) die("cannot write " + path.string());
  };
  update(argv[2], cpp.str());
  update(argv[3], hpp.str());
  return 0;
}
