// Unpacking hostile pack archives of a few KB that would write gigabytes: sparse files in every
// form tar has for them. Each runs in a child process that may write files of at most 1 MiB and
// has a minute; a crash, a signal or a hang fails the case.
#include "commands/fetch/pack_archive.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/child_process.hpp"
#include "testing/files.hpp"
#include "testing/tar_writer.hpp"
#include "testing/temp_dir.hpp"

namespace vorpell::commands::fetch {
namespace {

namespace fs = std::filesystem;
using namespace vorpell::testing;

// The sizes of all files under `folder`, holes included.
std::uint64_t bytes_under(const fs::path& folder) {
  std::uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      total += static_cast<std::uint64_t>(info.st_size);
    }
  }
  return total;
}

class HostileArchive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixtures_ = new TempDir("pack-archive-test");
    const std::string command = "PYTHONPATH=" + quoted(tar_writer_script().parent_path()) +
                                " python3 " + quoted(VORPELL_MAKE_ARCHIVES_SCRIPT) + " " +
                                quoted(*fixtures_ / "out") + " " + quoted(*fixtures_ / "work");
    ASSERT_EQ(run(command), 0);
  }
  static void TearDownTestSuite() { delete fixtures_; }

  static fs::path archive(const char* name) { return *fixtures_ / "out" / name; }

  static inline TempDir* fixtures_ = nullptr;
};

TEST_F(HostileArchive, SparseEntriesAreRefusedBeforeTheirHolesAreWritten) {
  const char* const cases[] = {
      "sparse-0.0/sp.tar",     // pax: GNU.sparse.size, .offset and .numbytes
      "sparse-0.1/sp.tar",     // pax: GNU.sparse.map
      "sparse-1.0/sp.tar",     // pax: GNU.sparse.major 1, the map in the data
      "sparse-config/sp.tar",  // the pack's own configuration of 1 GiB
      // Old GNU type S behind a long name whose size field reads "20 77777777".
      "sparse-old-long-name/sp.tar",
  };
  for (const char* name : cases) {
    SCOPED_TRACE(name);
    const std::string bytes = read_file(archive(name));
    ASSERT_FALSE(bytes.empty());
    ASSERT_LT(bytes.size(), 16384u);
    TempDir staging;
    EXPECT_EXIT(
        {
          limit_this_process(1 << 20, std::uint64_t{1} << 30, 60);
          const Status unpacked = extract_pack_archive(bytes, staging.path());
          std::fprintf(stderr, "%s\n",
                       unpacked.ok() ? "unpacked" : unpacked.error().outer().c_str());
          // What was written before the refusal still fits in the archive.
          std::_Exit(bytes_under(staging.path()) <= bytes.size() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "sound archive contains unsupported entry types");
  }
}

}  // namespace
}  // namespace vorpell::commands::fetch
