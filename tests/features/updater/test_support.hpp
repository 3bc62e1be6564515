// Helpers shared by the updater tests: temporary folders, files, and the minisign and tar tools
// that make real fixtures at test time.
#pragma once

#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vorpell::features::updater::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vorpell-updater-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Runs a shell command; returns its exit status.
inline int run(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

inline std::string base64(const std::string& bytes) {
  if (sodium_init() < 0) std::abort();
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A minisign key pair made by the minisign tool, without a password.
struct KeyPair {
  fs::path public_key;
  fs::path secret_key;
  // The form the updater settings carry: base64 of the public key file.
  std::string pubkey_setting() const { return base64(read_file(public_key)); }
};

inline KeyPair make_key_pair(const fs::path& folder, const std::string& name) {
  KeyPair pair{folder / (name + ".pub"), folder / (name + ".key")};
  const int status = run(
      fmt::format("minisign -G -W -p {} -s {}", quoted(pair.public_key), quoted(pair.secret_key)));
  if (status != 0) ADD_FAILURE() << "minisign -G failed with status " << status;
  return pair;
}

// Signs `file` into `signature` with minisign; `legacy` makes a non-prehashed signature.
inline void sign_file(const KeyPair& key, const fs::path& file, const fs::path& signature,
                      bool legacy = false) {
  const int status =
      run(fmt::format("minisign -S {} -s {} -m {} -x {} -t 'vorpell test release'",
                      legacy ? "-l" : "", quoted(key.secret_key), quoted(file), quoted(signature)));
  if (status != 0) ADD_FAILURE() << "minisign -S failed with status " << status;
}

}  // namespace vorpell::features::updater::testing
