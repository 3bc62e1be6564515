/*
 * Checks signature verification in layers: raw Ed25519 against published vectors, then whole
 * minisign files, then the fields of the trusted comment. Keys and signatures are made afresh in a
 * TempDir by helpers, and where possible the minisign tool judges the same bytes, so the expected
 * verdicts do not rest on this code alone. The verifier takes key and signature files wrapped in
 * base64, while the parsers take the plain file text. The refusal tests start from a good
 * signature and change one thing.
 */
#include "features/updater/minisign.hpp"

#include <filesystem>
#include <fstream>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/child_process.hpp"
#include "testing/files.hpp"
#include "testing/signed_release.hpp"
#include "testing/temp_dir.hpp"

namespace vorpell::features::updater {
namespace {

namespace fs = std::filesystem;
using namespace vorpell::testing;

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  // Takes two digits at a time: "0aff" gives 0x0a and 0xff. Comparing i + 1 with the size, instead
  // of i with size - 1, keeps an empty string from wrapping around; it gives no bytes. A last
  // single digit is dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

TEST(Ed25519, EveryWycheproofVectorGivesItsExpectedResult) {
  std::ifstream in(fs::path(VORPELL_TEST_DATA_DIR) / "wycheproof" / "ed25519_test.json");
  ASSERT_TRUE(in) << "missing Wycheproof vectors";
  const auto document = nlohmann::json::parse(in);
  for (const auto& group : document.at("testGroups")) {
    const auto key = from_hex(group.at("publicKey").at("pk").get<std::string>());
    for (const auto& test : group.at("tests")) {
      const auto message = from_hex(test.at("msg").get<std::string>());
      const auto signature = from_hex(test.at("sig").get<std::string>());
      // Any result other than "valid" counts as one that must be refused.
      const bool expected = test.at("result").get<std::string>() == "valid";
      EXPECT_EQ(ed25519_verify(key, message, signature), expected)
          << "tcId " << test.at("tcId") << " " << test.at("comment");
    }
  }
}

// Each case is judged by our verification and by the minisign tool itself; both must agree with
// the expected verdict.
TEST(Minisign, AgreesWithTheMinisignTool) {
  TempDir dir;
  const KeyPair key = make_key_pair(dir.path(), "release");
  const KeyPair other_key = make_key_pair(dir.path(), "other");
  const std::string artifact = "update payload\n" + std::string(3000, 'x');
  write_file(dir / "artifact", artifact);

  // kOtherKey acts before signing, by choosing the signing key; the other changes are made to
  // copies after signing. Verification uses the first key in each case.
  enum class Change { kNone, kFlipByte, kOtherKey, kTrustedComment };
  struct Case {
    const char* name;
    bool legacy;
    Change change;
    bool accepted;
  };
  const Case cases[] = {
      {"prehashed signature", false, Change::kNone, true},
      {"legacy signature", true, Change::kNone, true},
      {"flipped byte in the artifact", false, Change::kFlipByte, false},
      {"flipped byte, legacy signature", true, Change::kFlipByte, false},
      {"signature by another key", false, Change::kOtherKey, false},
      {"altered trusted comment", false, Change::kTrustedComment, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path signature_path = dir / "artifact.minisig";
    sign_file(c.change == Change::kOtherKey ? other_key : key, dir / "artifact", signature_path,
              c.legacy);
    std::string signature = read_file(signature_path);
    std::string data = artifact;
    // Index 1234 lies in the run of x after the 15 bytes of the first line, so one 'x' (0x78)
    // becomes 'y' (0x79) and the length stays the same. The file dir / "artifact" is untouched, so
    // the next case signs the original.
    if (c.change == Change::kFlipByte) data[1234] ^= 0x01;
    if (c.change == Change::kTrustedComment) {
      const std::size_t at = signature.find("vorpell test release");
      ASSERT_NE(at, std::string::npos);
      // The replacement has the same seven letters in capitals, so the file keeps its layout and
      // still parses. Only the signature over the trusted comment can reveal the change.
      signature.replace(at, 7, "VORPELL");
    }
    write_file(dir / "checked", data);
    write_file(signature_path, signature);

    // The tool reads the two files just written and our code gets the same bytes from memory, so
    // both judge identical input. Exit status 0 means accepted.
    const bool tool_accepts =
        run_quietly(fmt::format("minisign -V -q -p {} -m {} -x {}", quoted(key.public_key),
                                quoted(dir / "checked"), quoted(signature_path))) == 0;
    const Status ours = verify_minisign(key.pubkey_setting(), base64(signature), data);
    EXPECT_EQ(tool_accepts, c.accepted);
    EXPECT_EQ(ours.ok(), c.accepted) << (ours.ok() ? "" : ours.error().chain());
  }
}

TEST(Minisign, ReadsTheKeyIdAndAlgorithmFromTheFiles) {
  TempDir dir;
  const KeyPair key = make_key_pair(dir.path(), "release");
  write_file(dir / "artifact", "data");
  sign_file(key, dir / "artifact", dir / "prehashed.minisig");
  sign_file(key, dir / "artifact", dir / "legacy.minisig", /*legacy=*/true);

  const auto parsed_key = parse_public_key_file(read_file(key.public_key));
  ASSERT_TRUE(parsed_key.ok()) << parsed_key.error().chain();
  const auto prehashed = parse_signature_file(read_file(dir / "prehashed.minisig"));
  const auto legacy = parse_signature_file(read_file(dir / "legacy.minisig"));
  ASSERT_TRUE(prehashed.ok() && legacy.ok());
  EXPECT_TRUE(prehashed->prehashed);
  EXPECT_FALSE(legacy->prehashed);
  EXPECT_EQ(prehashed->key_id, parsed_key->key_id);
  EXPECT_EQ(prehashed->trusted_comment, "vorpell test release");

  // The comment line of the key file names the key id as a hexadecimal number, most
  // significant byte first (minisign prints it without leading zeros).
  const std::string first_line =
      read_file(key.public_key).substr(0, read_file(key.public_key).find('\n'));
  const std::string prefix = "untrusted comment: minisign public key ";
  // rfind with position 0 looks only at the start of the line, so this is a prefix test.
  ASSERT_EQ(first_line.rfind(prefix, 0), 0u) << first_line;
  std::uint64_t id = 0;
  // The key id is stored least significant byte first, hence the walk from the back: bytes 0x34,
  // 0x12 give 0x12 first and then 0x1234. Comparing numbers avoids any trouble with leading zeros.
  for (auto it = parsed_key->key_id.rbegin(); it != parsed_key->key_id.rend(); ++it) {
    id = (id << 8) | *it;
  }
  EXPECT_EQ(std::stoull(first_line.substr(prefix.size()), nullptr, 16), id);
}

// A release is signed with a comment naming its file and version; minisign reports the same
// comment that our verification answers, and the version field is read from it.
TEST(Minisign, TheReleaseCommentVerifiesAndNamesTheVersion) {
  TempDir dir;
  const SignedRelease release = make_signed_release(dir.path(), "1.3.0", 100, 1);
  // No -q here, unlike above: the printed comment is what the test needs. The newline in the
  // search below makes sure the comment ends where expected.
  const std::string tool =
      output_of(fmt::format("minisign -V -p {} -m {} -x {}", quoted(release.key.public_key),
                            quoted(release.archive), quoted(dir / "release.tar.gz.minisig")));
  EXPECT_NE(tool.find("Trusted comment: " + release.trusted_comment + "\n"), std::string::npos)
      << tool;

  const auto comment =
      verified_trusted_comment(release.key.pubkey_setting(), release.signature, release.artifact);
  ASSERT_TRUE(comment.ok()) << comment.error().chain();
  EXPECT_EQ(*comment, release.trusted_comment);
  // An error also comes back as nullopt, but by then the EXPECT has failed the test, so it cannot
  // pass for an absent field.
  const auto field = [&](std::string_view name) {
    auto value = trusted_comment_field(*comment, name);
    EXPECT_TRUE(value.ok()) << value.error().chain();
    return value.ok() ? *value : std::nullopt;
  };
  EXPECT_EQ(field("version"), "1.3.0");
  EXPECT_EQ(field("file"), "release.tar.gz");
  EXPECT_TRUE(field("timestamp").has_value());

  // A field given twice is refused, whatever the values: no reader takes the first or the last.
  struct Case {
    const char* comment;
    std::optional<std::string_view> version;
    bool twice = false;
  };
  // Fields are separated by tabs and a name ends at its first colon. So "file:version:2.0.0" is a
  // field called file, and with a space instead of a tab "timestamp:1 version:2.0.0" is a single
  // timestamp field. The whole name must match: "versions" is not "version". A field that is
  // present without a value answers an empty string, not nullopt, and it still counts when looking
  // for a repeated name.
  const Case cases[] = {
      {"version:2.0.0", "2.0.0"},
      {"timestamp:1\tfile:a.tar.gz\tversion:", ""},
      {"versions:1.0.0\tversion:2.0.0", "2.0.0"},
      {"file:version:2.0.0", std::nullopt},
      {"timestamp:1 version:2.0.0", std::nullopt},
      {"vorpell test release", std::nullopt},
      {"", std::nullopt},
      {"version:2.0.0\tversion:1.0.0", std::nullopt, true},
      {"timestamp:1\tversion:2.0.0\tfile:a.tar.gz\tversion:2.0.0", std::nullopt, true},
      {"version:\tversion:2.0.0", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    const auto version = trusted_comment_field(c.comment, "version");
    if (c.twice) {
      ASSERT_FALSE(version.ok());
      EXPECT_EQ(version.error().chain(), "the update's signed comment names version twice");
      continue;
    }
    ASSERT_TRUE(version.ok()) << version.error().chain();
    EXPECT_EQ(*version, c.version);
  }
}

TEST(Minisign, RefusesMalformedKeysAndSignatures) {
  TempDir dir;
  const KeyPair key = make_key_pair(dir.path(), "release");
  write_file(dir / "artifact", "data");
  sign_file(key, dir / "artifact", dir / "artifact.minisig");
  const std::string signature = read_file(dir / "artifact.minisig");
  const std::string key_file = read_file(key.public_key);

  struct Case {
    const char* name;
    std::string pubkey;
    std::string signature;
  };
  std::string wrong_algorithm = signature;
  // The + 1 steps over the newline. In base64, U is 20 (010100) and X is 23 (010111): the upper
  // two bits belong to the first byte, which stays "E", and the lower four turn the second byte
  // from 0x44 into 0x74.
  wrong_algorithm.replace(wrong_algorithm.find("\nRU") + 1, 2, "RX");  // "ED" becomes "E?"
  const Case cases[] = {
      {"key setting not base64", "not base64!", base64(signature)},
      {"key file without its comment line", base64(key_file.substr(key_file.find('\n') + 1)),
       base64(signature)},
      {"signature not base64", base64(key_file), "%%%"},
      {"signature without its trusted comment", base64(key_file),
       base64(signature.substr(0, signature.find("trusted comment:")))},
      {"unknown signature algorithm", base64(key_file), base64(wrong_algorithm)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(verify_minisign(c.pubkey, c.signature, "data").ok()) << c.name;
  }
  // The same key, signature and data without any change are accepted, so each refusal above comes
  // from its one altered input.
  EXPECT_TRUE(verify_minisign(base64(key_file), base64(signature), "data").ok());
}

}  // namespace
}  // namespace vorpell::features::updater
