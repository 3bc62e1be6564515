// Fetching and installing packs from a real HTTPS server on 127.0.0.1, with archives made by
// GNU tar and by Python's tarfile.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "commands/fetch/pack_install.hpp"
#include "commands/fetch/preview_fetch.hpp"
#include "testing/allocation_failures.hpp"
#include "testing/child_process.hpp"
#include "testing/files.hpp"
#include "testing/local_https_server.hpp"
#include "testing/tar_writer.hpp"

namespace vorpell::commands::fetch {
namespace {

namespace fs = std::filesystem;
using vorpell::testing::LocalHttpsServer;
using vorpell::testing::quoted;
using vorpell::testing::read_file;

const OfficialSources kSources;
constexpr std::size_t kCap = 10485760;

LocalHttpsServer& server() {
  return *LocalHttpsServer::instance;
}

url::Url parsed(const std::string& text) {
  Result<url::Url> url = url::parse(text);
  EXPECT_TRUE(url.ok()) << text;
  return *url;
}

// Whether a request log line ("<Host> <path>") starts with `prefix`.
bool logged(const std::string& prefix) {
  for (const std::string& line : server().requests()) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

struct FetchCase {
  const char* address;
  const char* error;  // nullptr: the body arrives whole
  std::size_t size;   // the expected body size when it arrives
};

TEST(FetchSoundArchive, KeepsTheCapAndTheRules) {
  const FetchCase cases[] = {
      {"https://vorpell.app/packs/x.tar?size=1000", nullptr, 1000},
      {"https://vorpell.app/packs/x.tar?status=404", "sound archive download failed", 0},
      {"https://vorpell.app/packs/x.tar?status=500", "sound archive download failed", 0},
      {"https://vorpell.app/packs/x.tar?size=10485760", nullptr, kCap},
      {"https://vorpell.app/packs/x.tar?size=10485760&nolength=1", nullptr, kCap},
      {"https://vorpell.app/packs/x.tar?size=10485761", "sound archive is larger than 10 MiB", 0},
      {"https://vorpell.app/packs/x.tar?size=10485761&nolength=1",
       "sound archive is larger than 10 MiB", 0},
      // One byte follows the stated length and then the connection closes: reading the body
      // would end in a transfer error instead of the cap's message.
      {"https://vorpell.app/packs/x.tar?declare=10485761", "sound archive is larger than 10 MiB",
       0},
      {"https://vorpell.app/packs/x.tar?redirect=https://foreign.test/packs/x.tar",
       "sound downloads must come from an official Vorpell source", 0},
      {"https://vorpell.app/packs/x.tar?redirect=http://vorpell.app/packs/x.tar",
       "sound downloads must use HTTPS URLs", 0},
      {"https://vorpell.app/packs/x.tar?redirect=/other/x.tar",
       "sound downloads must come from the official pack path", 0},
      {"https://vorpell.app/packs/x.tar?redirect=https://cdn.vorpell.app/packs/y.tar%3Fsize%3D7",
       nullptr, 7},
  };
  for (const FetchCase& c : cases) {
    SCOPED_TRACE(c.address);
    const Result<std::string> body = fetch_sound_archive(parsed(c.address), kSources);
    if (c.error == nullptr) {
      ASSERT_TRUE(body.ok()) << body.error().chain();
      EXPECT_EQ(body->size(), c.size);
    } else {
      ASSERT_FALSE(body.ok());
      EXPECT_EQ(body.error().outer(), c.error) << body.error().chain();
    }
  }
  // A refused redirect target never receives a request; an accepted one does.
  EXPECT_FALSE(logged("foreign.test"));
  EXPECT_TRUE(logged("vorpell.app /packs/x.tar?redirect=https://foreign.test"));
  EXPECT_TRUE(logged("cdn.vorpell.app /packs/y.tar?size=7"));
}

TEST(FetchSoundArchive, StatusErrorKeepsTheStatusAsCause) {
  const Result<std::string> body =
      fetch_sound_archive(parsed("https://vorpell.app/packs/x.tar?status=404"), kSources);
  ASSERT_FALSE(body.ok());
  ASSERT_NE(body.error().cause(), nullptr);
  EXPECT_NE(body.error().cause()->outer().find("404"), std::string::npos);
}

TEST(FetchPreviewBytes, ChecksStatusAndSizeWithoutRetrying) {
  const FetchCase cases[] = {
      {"https://cdn.vorpell.app/previews/a/config.json?size=10485760", nullptr, kCap},
      {"https://cdn.vorpell.app/previews/a/config.json?size=10485760&nolength=1", nullptr, kCap},
      {"https://cdn.vorpell.app/previews/a/config.json?size=10485761",
       "preview is larger than 10 MiB", 0},
      {"https://cdn.vorpell.app/previews/a/config.json?size=10485761&nolength=1",
       "preview is larger than 10 MiB", 0},
      {"https://cdn.vorpell.app/previews/a/config.json?status=404", "preview download failed", 0},
      {"https://cdn.vorpell.app/previews/a/config.json?status=503", "preview download failed", 0},
  };
  for (const FetchCase& c : cases) {
    SCOPED_TRACE(c.address);
    server().clear_requests();
    const Result<std::string> body = fetch_preview_bytes(parsed(c.address));
    if (c.error == nullptr) {
      ASSERT_TRUE(body.ok()) << body.error().chain();
      EXPECT_EQ(body->size(), c.size);
    } else {
      ASSERT_FALSE(body.ok());
      EXPECT_EQ(body.error().outer(), c.error);
    }
    EXPECT_EQ(server().requests().size(), 1u);
  }
}

// Running out of memory while a body comes in: the request fails with an error as any failed one
// does, is not tried again, and the client serves the next request as before.
TEST(FetchBodies, RunningOutOfMemoryIsAnError) {
  using Fetch = Result<std::string> (*)(const url::Url&);
  const Fetch archive = [](const url::Url& address) {
    return fetch_sound_archive(address, kSources);
  };
  const struct {
    const char* address;
    Fetch fetch;
  } cases[] = {
      {"https://vorpell.app/packs/x.tar?size=8388608", archive},
      {"https://vorpell.app/packs/x.tar?size=8388608&nolength=1", archive},
      {"https://cdn.vorpell.app/previews/a/sound.flac?size=8388608", &fetch_preview_bytes},
      {"https://cdn.vorpell.app/previews/a/sound.flac?size=8388608&nolength=1",
       &fetch_preview_bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const url::Url address = parsed(c.address);
    server().clear_requests();
    {
      // The body's buffer doubles as it grows: it cannot pass 4 MiB.
      const vorpell::testing::LargeAllocationsFail out_of_memory(4 * 1024 * 1024);
      const Result<std::string> body = c.fetch(address);
      ASSERT_FALSE(body.ok());
      EXPECT_EQ(body.error().outer(), "out of memory receiving the response body");
    }
    EXPECT_EQ(server().requests().size(), 1u);
    const Result<std::string> body = c.fetch(address);
    ASSERT_TRUE(body.ok()) << body.error().chain();
    EXPECT_EQ(body->size(), 8388608u);
  }
}

// Stands in for the real pack loader: a pack folder must hold its configuration.
Status test_load(const std::string& folder) {
  if (!fs::is_regular_file(fs::path(folder) / "config.json")) return Error("missing config.json");
  return {};
}

class InstallPack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path packs = server().root / "packs";
    fs::create_directories(packs);
    const fs::path scratch = server().base / "archive-sources";
    fs::create_directories(scratch);
    // The archive script writes them with the shared tar writer.
    const std::string command =
        "PYTHONPATH=" + quoted(vorpell::testing::tar_writer_script().parent_path()) + " python3 " +
        quoted(VORPELL_MAKE_ARCHIVES_SCRIPT) + " " + quoted(packs) + " " + quoted(scratch);
    ASSERT_EQ(vorpell::testing::run(command), 0);
  }

  void SetUp() override {
    home = server().base / ("home-" + std::to_string(++counter));
    sounds = home / "data" / "sounds";
  }

  // Installs an older pack of that name, to show whether it survives.
  void install_previous(const std::string& name) {
    fs::create_directories(sounds / name);
    std::ofstream(sounds / name / "config.json") << "previous";
  }

  // What exists under `home`, apart from the sounds folder's own packs.
  std::vector<std::string> listing() const {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
      entries.push_back(fs::relative(entry.path(), home).string());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  fs::path home;
  fs::path sounds;
  static inline int counter = 0;
};

struct InstallCase {
  const char* archive;  // "<case>/<pack name>.tar" under /packs/
  const char* error;    // nullptr: installs
};

TEST_F(InstallPack, RefusesBadArchivesAndKeepsThePreviousPack) {
  const InstallCase cases[] = {
      {"gnu-symlink/linked.tar", "sound archive contains unsupported entry types"},
      {"gnu-hard-link/hard.tar", "sound archive contains unsupported entry types"},
      {"gnu-fifo/fifo.tar", "sound archive contains unsupported entry types"},
      {"py-symlink/tf.tar", "sound archive contains unsupported entry types"},
      {"py-hard-link/tf.tar", "sound archive contains unsupported entry types"},
      {"py-fifo/tf.tar", "sound archive contains unsupported entry types"},
      {"py-global-header/tf.tar", "sound archive contains unsupported entry types"},
      {"py-dot-dot/tf.tar", "sound archive contains an unsafe path"},
      {"py-absolute/tf.tar", "sound archive contains an unsafe path"},
      {"py-backslash-root/tf.tar", "sound archive contains an unsafe path"},
      {"py-backslash-dot-dot/tf.tar", "sound archive contains an unsafe path"},
      {"py-drive/tf.tar", "sound archive contains an unsafe path"},
      {"py-drive-relative/tf.tar", "sound archive contains an unsafe path"},
      {"gnu-dot-first/plain.tar", "sound archive contains an empty entry path"},
      {"py-dot-slash-first/tf.tar", "sound archive contains an empty entry path"},
      {"gnu-wrong-top/expected.tar", "sound archive does not contain the expected pack"},
      {"gnu-top-level-files/plain.tar", "sound archive does not contain the expected pack"},
      {"empty-body/tf.tar", "sound archive does not contain the expected pack"},
      {"gnu-no-config/nocfg.tar", "sound archive does not contain a playable pack"},
      {"missing/tf.tar", "sound archive download failed"},
  };
  for (const InstallCase& c : cases) {
    SCOPED_TRACE(c.archive);
    SetUp();
    const std::string name = fs::path(c.archive).stem().string();
    install_previous(name);
    const std::vector<std::string> before = listing();

    const Result<InstalledPack> installed = install_pack_from_url(
        sounds, std::string("https://vorpell.app/packs/") + c.archive, kSources, &test_load);
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().outer(), c.error) << installed.error().chain();
    // The previous pack is untouched, no staging folder is left, nothing else was written.
    EXPECT_EQ(read_file(sounds / name / "config.json"), "previous");
    EXPECT_EQ(listing(), before);
  }
}

TEST_F(InstallPack, InstallsAndReplacesGoodPacks) {
  const InstallCase cases[] = {
      {"gnu-good/good.tar", nullptr},
      {"gnu-pax-long-name/longpax.tar", nullptr},
      {"gnu-gnu-long-name/longgnu.tar", nullptr},
      {"py-good-ustar/tf.tar", nullptr},
  };
  for (const InstallCase& c : cases) {
    SCOPED_TRACE(c.archive);
    for (const bool replace : {false, true}) {
      SetUp();
      const std::string name = fs::path(c.archive).stem().string();
      if (replace) {
        install_previous(name);
        std::ofstream(sounds / name / "stale.ogg") << "old";
      }
      const Result<InstalledPack> installed = install_pack_from_url(
          sounds, std::string("https://vorpell.app/packs/") + c.archive, kSources, &test_load);
      ASSERT_TRUE(installed.ok()) << installed.error().chain();
      EXPECT_EQ(installed->name, name);
      EXPECT_EQ(installed->folder, sounds / name);
      EXPECT_EQ(installed->value, (sounds / name).string());
      EXPECT_EQ(read_file(sounds / name / "config.json"), "{\"name\": \"test pack\"}\n");
      EXPECT_FALSE(fs::exists(sounds / name / "stale.ogg"));
      // Only the pack is left in the sounds folder: no staging folder, no backup.
      std::vector<std::string> top;
      for (const auto& entry : fs::directory_iterator(sounds)) {
        top.push_back(entry.path().filename().string());
      }
      EXPECT_EQ(top, std::vector<std::string>{name});
    }
  }
  // Permissions come from us, not from the archive (its folder lacked the search bit).
  EXPECT_EQ(fs::status(sounds / "tf").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

// A run killed during a download leaves its staging folder behind; the next install removes it,
// and nothing else that merely looks like one.
TEST_F(InstallPack, RemovesStagingFoldersThatAnEarlierRunLeftBehind) {
  const std::string own_pid = std::to_string(::getpid());
  const auto make = [&](const std::string& path, const char* text) {
    vorpell::testing::write_file(sounds / path, text);
  };
  make(".staging-1-1700000000000000000/tf/config.json", "half unpacked");
  make(".staging-" + own_pid + "0-1/sp/big.bin", "killed during the test load");
  // A backup that a failed restore named: the previous pack.
  make(".staging-1-1700000000000000000.old/config.json", "previous pack");
  // A pack that happens to have such a name, a download of this process still running, other
  // names and a file.
  make(".staging-2-3/config.json", "a pack");
  make(".staging-" + own_pid + "-1/tf/config.json", "running download");
  make(".staging-x/config.json", "a pack");
  make(".staging-4-5", "a file");
  make("other/config.json", "a pack");

  const Result<InstalledPack> installed = install_pack_from_url(
      sounds, "https://vorpell.app/packs/gnu-good/good.tar", kSources, &test_load);
  ASSERT_TRUE(installed.ok()) << installed.error().chain();

  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(sounds)) {
    top.push_back(entry.path().filename().string());
  }
  std::vector<std::string> kept = {".staging-" + own_pid + "-1",
                                   ".staging-1-1700000000000000000.old",
                                   ".staging-2-3",
                                   ".staging-4-5",
                                   ".staging-x",
                                   "good",
                                   "other"};
  std::sort(top.begin(), top.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(top, kept);
  EXPECT_EQ(read_file(sounds / ".staging-1-1700000000000000000.old" / "config.json"),
            "previous pack");
}

TEST_F(InstallPack, RefusesAddressesBeforeFetching) {
  const struct {
    const char* address;
    const char* error;
  } cases[] = {
      {"not a url", "invalid sound download URL"},
      {"http://vorpell.app/packs/a.tar", "sound downloads must use HTTPS URLs"},
      {"https://evil.test/packs/..tar",
       "sound downloads must come from an official Vorpell source"},
      {"https://vorpell.app/packs/..tar", "sound pack name must be a plain folder name"},
  };
  server().clear_requests();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    SetUp();
    const Result<InstalledPack> installed =
        install_pack_from_url(sounds, c.address, kSources, &test_load);
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().outer(), c.error);
    // The sounds folder is made even for a refused address.
    EXPECT_TRUE(fs::is_directory(sounds));
  }
  EXPECT_TRUE(server().requests().empty());
}

}  // namespace
}  // namespace vorpell::commands::fetch

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new vorpell::testing::LocalHttpsServer);
  return RUN_ALL_TESTS();
}
