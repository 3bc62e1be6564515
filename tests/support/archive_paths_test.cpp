// The one entry-path rule of every archive the program unpacks, on the paths that matter.
#include "support/archive_paths.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vorpell {
namespace {

using Verdict = ArchiveEntryPath::Verdict;

TEST(ArchiveEntryPath, FollowsWindowsPathRules) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view path;
    Verdict verdict;
    std::vector<std::string> components;
  } cases[] = {
      {"pack/config.json", Verdict::kSafe, {"pack", "config.json"}},
      {"pack\\sounds\\a.ogg", Verdict::kSafe, {"pack", "sounds", "a.ogg"}},
      {"./pack/./a//b/", Verdict::kSafe, {"pack", "a", "b"}},
      {"pack/x:y", Verdict::kSafe, {"pack", "x:y"}},  // past the first component, only a name
      {"pack/C:/x", Verdict::kSafe, {"pack", "C:", "x"}},
      {"...", Verdict::kSafe, {"..."}},
      {"pack/..x", Verdict::kSafe, {"pack", "..x"}},
      // Drives and other prefixes: any first component with a colon.
      {"C:", Verdict::kUnsafe, {}},
      {"C:/x", Verdict::kUnsafe, {}},
      {"C:\\x", Verdict::kUnsafe, {}},
      {"c:x", Verdict::kUnsafe, {}},
      {"0:", Verdict::kUnsafe, {}},
      {"0:/x", Verdict::kUnsafe, {}},
      {"ab:c/x", Verdict::kUnsafe, {}},
      {"./C:/x", Verdict::kUnsafe, {}},  // "." is skipped, so "C:" comes first
      {".//0:x", Verdict::kUnsafe, {}},
      // Roots.
      {"/", Verdict::kUnsafe, {}},
      {"/x", Verdict::kUnsafe, {}},
      {"\\x", Verdict::kUnsafe, {}},
      {"//server/share/x", Verdict::kUnsafe, {}},
      {"\\\\server\\share\\x", Verdict::kUnsafe, {}},
      {"\\\\?\\C:\\x", Verdict::kUnsafe, {}},
      // Climbing out.
      {"..", Verdict::kUnsafe, {}},
      {"../x", Verdict::kUnsafe, {}},
      {"x/..", Verdict::kUnsafe, {}},
      {"x/../y", Verdict::kUnsafe, {}},
      {"x\\..\\..\\y", Verdict::kUnsafe, {}},
      {"x/y\\..", Verdict::kUnsafe, {}},
      {"x\0y"sv, Verdict::kUnsafe, {}},
      // Nothing left.
      {"", Verdict::kEmpty, {}},
      {".", Verdict::kEmpty, {}},
      {"./", Verdict::kEmpty, {}},
      {".\\", Verdict::kEmpty, {}},
      {".//./", Verdict::kEmpty, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    const ArchiveEntryPath judged = judge_archive_entry_path(c.path);
    EXPECT_EQ(judged.verdict, c.verdict);
    EXPECT_EQ(judged.components, c.components);
  }
}

}  // namespace
}  // namespace vorpell
