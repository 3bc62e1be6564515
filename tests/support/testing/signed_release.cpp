/*
 * Produces signed release archives by running minisign and tar in a shell. make_signed_release is
 * the whole path: key pair, install tree, archive, signature, each step using files that earlier
 * ones left in the same folder. A tool that fails is recorded with ADD_FAILURE, which does not
 * stop the function, so the later steps still run.
 */
#include "testing/signed_release.hpp"

#include <sodium.h>

#include <cstdlib>
#include <ctime>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/child_process.hpp"
#include "testing/files.hpp"

namespace vorpell::testing {

namespace fs = std::filesystem;

std::string base64(std::string_view bytes) {
  // Repeated calls are fine: sodium_init returns 1 when the library is already set up, and only a
  // negative result is a failure.
  if (sodium_init() < 0) std::abort();
  // The length macro counts the terminating NUL: 3 bytes give 5 here, and the resize below leaves
  // the 4 characters of text.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string KeyPair::pubkey_setting() const {
  return base64(read_file(public_key));
}

KeyPair make_key_pair(const fs::path& folder, const std::string& name) {
  KeyPair pair{folder / (name + ".pub"), folder / (name + ".key")};
  const int status = run_quietly(
      fmt::format("minisign -G -W -p {} -s {}", quoted(pair.public_key), quoted(pair.secret_key)));
  if (status != 0) ADD_FAILURE() << "minisign -G failed with status " << status;
  return pair;
}

std::string release_comment(const std::string& file_name, const std::string& version) {
  return fmt::format("timestamp:{}\tfile:{}\tversion:{}", std::time(nullptr), file_name, version);
}

void sign_file(const KeyPair& key, const fs::path& file, const fs::path& signature, bool legacy,
               const std::string& trusted_comment) {
  // Without `legacy` the first placeholder leaves only an extra space, which the shell drops. The
  // comment goes through fs::path because quoted() takes a path; its tabs and spaces then stay
  // inside one shell word.
  const int status = run_quietly(fmt::format(
      "minisign -S {} -s {} -m {} -x {} -t {}", legacy ? "-l" : "", quoted(key.secret_key),
      quoted(file), quoted(signature), quoted(fs::path(trusted_comment))));
  if (status != 0) ADD_FAILURE() << "minisign -S failed with status " << status;
}

SignedRelease make_signed_release(const fs::path& folder, const std::string& version,
                                  std::size_t icon_size, unsigned noise_seed,
                                  const std::string& file_name) {
  SignedRelease release;
  release.key = make_key_pair(folder, "release");
  const fs::path tree = folder / "release";
  write_file(tree / "bin" / "vorpell", "program " + version);
  write_file(tree / "share" / "applications" / "vorpell.desktop", "entry " + version);
  std::mt19937 noise(noise_seed);
  std::string icon(icon_size, '\0');
  // Each character keeps the low byte of one draw. The standard fixes the output of mt19937, so a
  // seed gives the same icon everywhere.
  for (char& c : icon) c = static_cast<char>(noise());
  write_file(tree / "share" / "icons" / "vorpell.png", icon);

  release.archive = folder / file_name;
  // With -C the entries are stored relative to the tree, as bin/... and share/..., without the
  // temporary folder's path.
  const int packed = run_quietly(
      fmt::format("tar -C {} -czf {} bin share", quoted(tree), quoted(release.archive)));
  if (packed != 0) ADD_FAILURE() << "tar failed with status " << packed;
  release.artifact = read_file(release.archive);
  const fs::path signature = folder / (file_name + ".minisig");
  release.trusted_comment = release_comment(release.archive.filename().string(), version);
  sign_file(release.key, release.archive, signature, false, release.trusted_comment);
  release.signature = base64(read_file(signature));
  return release;
}

}  // namespace vorpell::testing
