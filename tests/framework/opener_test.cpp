// The opener hands an address or folder to the handler the user's desktop names for it, as one
// argument and without a shell. The handler here is a recording script registered in a private
// set of XDG folders.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/opener.hpp"
#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace vorpell::framework {
namespace {

namespace fs = std::filesystem;
using vorpell::testing::read_file;
using vorpell::testing::TempDir;

class OpenerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir("vorpell-opener");
    const fs::path& root = root_->path();
    fs::create_directories(root / "data" / "applications");
    fs::create_directories(root / "config");
    fs::create_directories(root / "empty");
    {
      std::ofstream script(root / "record.sh");
      script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (root / "out.tmp").string()
             << "\"\nmv \"" << (root / "out.tmp").string() << "\" \"" << (root / "out").string()
             << "\"\n";
    }
    chmod((root / "record.sh").c_str(), 0755);
    std::ofstream(root / "data" / "applications" / "vorpell-record.desktop")
        << "[Desktop Entry]\nType=Application\nName=Record\nExec=" << (root / "record.sh").string()
        << " %u\nMimeType=x-scheme-handler/vorpelltest;inode/directory;\n";
    std::ofstream(root / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/vorpelltest=vorpell-record.desktop\n"
           "inode/directory=vorpell-record.desktop\n";
    // Before the first use of GIO in this process, which reads these once.
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root / "empty").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root / "empty").c_str(), 1);
  }
  static void TearDownTestSuite() { delete root_; }

  // The arguments the handler was started with, one per line.
  static std::string recorded() {
    const fs::path out = *root_ / "out";
    for (int i = 0; i < 200 && !fs::exists(out); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string content = read_file(out);
    fs::remove(out);
    return content;
  }

  static TempDir* root_;
};

TempDir* OpenerTest::root_ = nullptr;

TEST_F(OpenerTest, AddressesAndFoldersReachTheDefaultHandlerAsOneArgument) {
  const Opener opener;
  const std::string url = "vorpelltest://host/a?q=$(touch%20pwned);b=`id`&c='x'";
  ASSERT_TRUE(opener.open_url(url).ok());
  EXPECT_EQ(recorded(), url + "\n");
  EXPECT_FALSE(fs::exists(*root_ / "pwned"));

  const fs::path folder = *root_ / "sounds folder";
  fs::create_directories(folder);
  ASSERT_TRUE(opener.open_path(folder).ok());
  // A local folder reaches a handler as its plain path.
  EXPECT_EQ(recorded(), folder.string() + "\n");
}

TEST_F(OpenerTest, AnAddressWithoutHandlerFailsWithText) {
  auto status = Opener().open_url("vorpellnone://host/");
  ASSERT_FALSE(status.ok());
  EXPECT_FALSE(status.error().outer().empty());
}

}  // namespace
}  // namespace vorpell::framework
