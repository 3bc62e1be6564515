#include "features/updater/install_journal.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace vorpell::features::updater {
namespace {

namespace fs = std::filesystem;
using namespace vorpell::testing;
using Tree = std::map<std::string, std::string>;

// Every name under `root` with its permission bits and content ("/" for folders): two trees are
// the same when these are equal.
Tree snapshot(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      tree[name] = "/";
    } else {
      const auto mode = static_cast<unsigned>(entry.status().permissions());
      tree[name] = fmt::format("{:o} {}", mode, read_file(entry.path()));
    }
  }
  return tree;
}

void install_old_tree(const fs::path& root) {
  write_file(root / "bin" / "vorpell", "old program");
  fs::permissions(root / "bin" / "vorpell", fs::perms(0755));
  write_file(root / "share" / "applications" / "vorpell.desktop", "old entry");
  fs::permissions(root / "share" / "applications" / "vorpell.desktop", fs::perms(0644));
  write_file(root / "share" / "doc" / "unrelated.txt", "not part of the update");
  fs::permissions(root / "share" / "doc" / "unrelated.txt", fs::perms(0644));
}

const Tree kOldTree = {
    {"bin", "/"},
    {"bin/vorpell", "755 old program"},
    {"share", "/"},
    {"share/applications", "/"},
    {"share/applications/vorpell.desktop", "644 old entry"},
    {"share/doc", "/"},
    {"share/doc/unrelated.txt", "644 not part of the update"},
};

// Two replaced files, one added in folders that do not exist yet.
NewTree next_tree() {
  NewTree tree;
  tree.folders = {"bin", "share/icons/hicolor/32x32/apps"};
  tree.files = {
      {"bin/vorpell", "new program", true},
      {"share/applications/vorpell.desktop", "new entry", false},
      {"share/icons/hicolor/32x32/apps/vorpell.png", "new icon", false},
  };
  return tree;
}

const Tree kNewTree = {
    {"bin", "/"},
    {"bin/vorpell", "755 new program"},
    {"share", "/"},
    {"share/applications", "/"},
    {"share/applications/vorpell.desktop", "644 new entry"},
    {"share/doc", "/"},
    {"share/doc/unrelated.txt", "644 not part of the update"},
    {"share/icons", "/"},
    {"share/icons/hicolor", "/"},
    {"share/icons/hicolor/32x32", "/"},
    {"share/icons/hicolor/32x32/apps", "/"},
    {"share/icons/hicolor/32x32/apps/vorpell.png", "644 new icon"},
};

std::error_code real_rename(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  return error;
}

// How many renames a whole install makes, counted on a scratch copy.
int renames_of_an_install(const NewTree& tree) {
  TempDir dir;
  install_old_tree(dir / "prefix");
  int count = 0;
  const Status installed = install_new_tree(dir / "prefix", tree, [&](auto& from, auto& to) {
    ++count;
    return real_rename(from, to);
  });
  EXPECT_TRUE(installed.ok()) << installed.error().chain();
  EXPECT_EQ(snapshot(dir / "prefix"), kNewTree);
  return count;
}

// Runs `work` in a child process and answers how it ended: the signal that ended it, or 0 when
// it exited with status 0; a child that exited otherwise fails the test.
int in_child(const std::function<void()>& work, std::chrono::microseconds kill_after = {}) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    work();
    ::_exit(0);
  }
  EXPECT_GT(pid, 0);
  if (kill_after.count() > 0) {
    std::this_thread::sleep_for(kill_after);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return 0;
}

TEST(InstallJournal, ReplacesAndAddsFilesAndLeavesNothingBehind) {
  TempDir dir;
  const fs::path root = dir / "prefix";
  install_old_tree(root);
  // What earlier versions left when an install failed: a staged file named after its process.
  write_file(root / "bin" / ".vorpell.vorpell-update-4242", "staged by an older version");

  const Status installed = install_new_tree(root, next_tree());
  ASSERT_TRUE(installed.ok()) << installed.error().chain();
  EXPECT_EQ(snapshot(root), kNewTree);
}

TEST(InstallJournal, RefusesToPutAFileWhereAFolderIsAndChangesNothing) {
  TempDir dir;
  const fs::path root = dir / "prefix";
  install_old_tree(root);
  NewTree tree = next_tree();
  tree.files.push_back({"share/doc", "a file in place of a folder", false});

  const Status installed = install_new_tree(root, tree);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().chain(),
            fmt::format("cannot replace folder {} with a file", (root / "share" / "doc").string()));
  EXPECT_EQ(snapshot(root), kOldTree);
}

// Any rename that fails (a target made immutable, a full disk) undoes the whole install at once.
// When the renames of the undo fail as well, the next start restores the old tree.
TEST(InstallJournal, AFailedRenameAtAnyStepLeavesTheOldTree) {
  const int renames = renames_of_an_install(next_tree());
  ASSERT_GE(renames, 5) << "the journal, three files and the commit";
  for (const bool undo_fails_too : {false, true}) {
    for (int failing = 1; failing <= renames; ++failing) {
      SCOPED_TRACE(fmt::format("rename {} of {} fails{}", failing, renames,
                               undo_fails_too ? ", and every one after it" : ""));
      TempDir dir;
      const fs::path root = dir / "prefix";
      install_old_tree(root);
      int call = 0;
      const Status installed = install_new_tree(root, next_tree(), [&](auto& from, auto& to) {
        ++call;
        if (call == failing || (undo_fails_too && call > failing)) {
          return std::make_error_code(std::errc::operation_not_permitted);
        }
        return real_rename(from, to);
      });
      ASSERT_FALSE(installed.ok());
      if (failing == 3) {
        // The second file of the swap: the first one is in place already and must go back.
        EXPECT_EQ(installed.error().chain().substr(0, installed.error().chain().find(';')),
                  fmt::format("failed to replace {}: Operation not permitted",
                              (root / "share" / "applications" / "vorpell.desktop").string()));
      }
      if (!undo_fails_too) {
        EXPECT_EQ(snapshot(root), kOldTree);
        continue;
      }
      const Status recovered = finish_interrupted_install(root);
      ASSERT_TRUE(recovered.ok()) << recovered.error().chain();
      EXPECT_EQ(snapshot(root), kOldTree);
    }
  }
}

// The process dies just before or just after each rename. The next start then undoes the install
// when it died before the commit and completes it after; a new install after the crash starts
// from a clean tree.
TEST(InstallJournal, AnInstallKilledAtAnyRenameIsFinishedOrUndoneAtTheNextStart) {
  const int renames = renames_of_an_install(next_tree());
  for (const bool after_the_rename : {false, true}) {
    for (int dying = 1; dying <= renames; ++dying) {
      for (const bool next_start_installs_again : {false, true}) {
        SCOPED_TRACE(fmt::format("killed {} rename {} of {}, then {}",
                                 after_the_rename ? "after" : "before", dying, renames,
                                 next_start_installs_again ? "a new install" : "the start"));
        TempDir dir;
        const fs::path root = dir / "prefix";
        install_old_tree(root);
        const int signal = in_child([&] {
          int call = 0;
          (void)install_new_tree(root, next_tree(), [&](auto& from, auto& to) {
            ++call;
            if (call == dying && !after_the_rename) ::raise(SIGKILL);
            const std::error_code error = real_rename(from, to);
            if (call == dying) ::raise(SIGKILL);
            return error;
          });
        });
        ASSERT_EQ(signal, SIGKILL);

        if (next_start_installs_again) {
          const Status installed = install_new_tree(root, next_tree());
          ASSERT_TRUE(installed.ok()) << installed.error().chain();
          EXPECT_EQ(snapshot(root), kNewTree);
          continue;
        }
        const Status recovered = finish_interrupted_install(root);
        ASSERT_TRUE(recovered.ok()) << recovered.error().chain();
        const bool committed = after_the_rename && dying == renames;
        EXPECT_EQ(snapshot(root), committed ? kNewTree : kOldTree);
      }
    }
  }
}

// A journal is read at every start and acted on; one that is damaged or planted must not make the
// start remove, rename over or delete anything outside the prefix. Each journal below names one
// path that the archive path rule refuses, after a record that would restore a file inside the
// prefix: the whole journal is refused, nothing at all is touched, and it stays for a person to
// look at, whether the install it describes was committed or not.
TEST(InstallJournal, AJournalNamingAnUnsafePathIsRefusedWholeAndTouchesNothing) {
  struct Case {
    const char* name;
    std::string record;  // kind and path; the NUL that ends it is added
    std::string unsafe;  // the path the refusal names; empty: the journal is damaged
  };
  TempDir dir;
  const fs::path root = dir / "prefix";
  const fs::path outside = dir / "outside";
  const std::string victim = (outside / "victim.txt").string();
  const auto clear = [&] {
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
  };
  const Case cases[] = {
      {"absolute path", "a" + victim, victim},
      {"climbs out", "r../outside/other.txt", "../outside/other.txt"},
      {"climbs out to a folder", "d../outside/emptydir", "../outside/emptydir"},
      {"climbs out from inside", "abin/../../outside/victim.txt", "bin/../../outside/victim.txt"},
      {"climbs out with the other separator", "r..\\outside\\other.txt", "..\\outside\\other.txt"},
      {"drive", "aC:x", "C:x"},
      {"drive and root", "aC:/x", "C:/x"},
      {"names the prefix itself", "d.", "."},
      // A record cut by a NUL: what follows the NUL is a record of no known kind.
      {"NUL inside a path", "abin/" + std::string(1, '\0') + victim, ""},
  };
  for (const std::string_view journal_name : {".vorpell-update.journal", ".vorpell-update.done"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} in {}", c.name, journal_name));
      clear();
      install_old_tree(root);
      // Half an install: the new program in place, its backup beside it.
      write_file(root / "bin" / ".vorpell.vorpell-update-old", "old program");
      write_file(root / "bin" / "vorpell", "new program");
      // What each hostile path would reach, and the siblings an undo or a clean-up acts on.
      write_file(outside / "victim.txt", "victim");
      write_file(outside / ".victim.txt.vorpell-update-new", "staged beside the victim");
      write_file(outside / "other.txt", "other");
      write_file(outside / ".other.txt.vorpell-update-old", "planted backup");
      fs::create_directories(outside / "emptydir");
      write_file(root / "C:x", "a name with a colon");
      write_file(root / "C:" / "x", "a file in a folder with a colon");
      std::string journal = "vorpell install journal 1\n";
      for (const std::string& record : {std::string("rbin/vorpell"), c.record}) {
        journal += record;
        journal += '\0';
      }
      write_file(root / journal_name, journal);
      const Tree before = snapshot(dir.path());

      const Status finished = finish_interrupted_install(root);
      const fs::path journal_path = root / journal_name;
      EXPECT_EQ(finished.ok() ? "success" : finished.error().chain(),
                c.unsafe.empty()
                    ? fmt::format("the update journal {} is damaged", journal_path.string())
                    : fmt::format("the update journal {} names an unsafe path \"{}\"",
                                  journal_path.string(), c.unsafe));
      EXPECT_EQ(snapshot(dir.path()), before);

      // An install refuses to start over it as well, and changes nothing either.
      const Status installed = install_new_tree(root, next_tree());
      EXPECT_FALSE(installed.ok());
      EXPECT_EQ(snapshot(dir.path()), before);
    }
  }
}

// The rename of the journal to its done name is the commit. Until that rename is on disk, a power
// cut can bring the pending journal back, and its undo needs every backup: the prefix is synced
// right after the commit, before any backup is removed.
TEST(InstallJournal, TheCommitIsSyncedBeforeAnyBackupIsRemoved) {
  TempDir dir;
  const fs::path root = dir / "prefix";
  install_old_tree(root);
  const std::vector<fs::path> backups = {
      root / "bin" / ".vorpell.vorpell-update-old",
      root / "share" / "applications" / ".vorpell.desktop.vorpell-update-old"};
  bool committed = false;
  std::optional<std::vector<bool>> present_at_first_sync;
  const Status installed = install_new_tree(
      root, next_tree(),
      [&](const fs::path& from, const fs::path& to) {
        const std::error_code error = real_rename(from, to);
        if (!error && to == root / ".vorpell-update.done") committed = true;
        return error;
      },
      [&](const fs::path& path, bool folder) {
        if (committed && !present_at_first_sync && folder && path == root) {
          present_at_first_sync.emplace();
          for (const fs::path& backup : backups) {
            present_at_first_sync->push_back(fs::exists(backup));
          }
        }
        return std::error_code();
      });
  ASSERT_TRUE(installed.ok()) << installed.error().chain();
  ASSERT_TRUE(committed);
  ASSERT_TRUE(present_at_first_sync.has_value()) << "the prefix is never synced after the commit";
  EXPECT_EQ(*present_at_first_sync, std::vector<bool>(backups.size(), true));
  EXPECT_EQ(snapshot(root), kNewTree);
}

// SIGKILL at random moments of a larger install: whatever the moment, the next start leaves the
// whole old or the whole new tree.
TEST(InstallJournal, AnInstallKilledAtRandomMomentsLeavesTheOldOrTheNewTree) {
  NewTree tree;
  tree.folders = {"share/vorpell"};
  Tree old_tree;
  Tree new_tree;
  old_tree["share"] = new_tree["share"] = "/";
  new_tree["share/vorpell"] = "/";
  for (int i = 0; i < 40; ++i) {
    const std::string name = fmt::format("share/vorpell/part-{:02}", i);
    tree.files.push_back({name, std::string(20000, static_cast<char>('a' + i % 26)), i % 3 == 0});
    new_tree[name] = fmt::format("{:o} {}", i % 3 == 0 ? 0755 : 0644, tree.files.back().data);
  }
  for (int i = 0; i < 40; i += 2) {
    const std::string name = fmt::format("share/part-{:02}", i);
    tree.files.push_back({name, "new " + name, false});
    old_tree[name] = "644 old " + name;
    new_tree[name] = "644 new " + name;
  }
  const auto install_old = [&](const fs::path& root) {
    for (const auto& [name, content] : old_tree) {
      if (content == "/") continue;
      write_file(root / name, content.substr(4));
      fs::permissions(root / name, fs::perms(0644));
    }
  };

  // How long a whole install takes here, to spread the kills over it.
  std::chrono::microseconds whole{};
  {
    TempDir dir;
    install_old(dir / "prefix");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(in_child([&] { (void)install_new_tree(dir / "prefix", tree); }), 0);
    whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                  start);
    ASSERT_EQ(snapshot(dir / "prefix"), new_tree);
  }

  std::mt19937 random(20240611);
  std::uniform_int_distribution<long> moment(1, whole.count() + whole.count() / 5);
  int old_seen = 0;
  int new_seen = 0;
  for (int run = 0; run < 40; ++run) {
    const std::chrono::microseconds kill_after(moment(random));
    SCOPED_TRACE(
        fmt::format("killed after {} us of about {} us", kill_after.count(), whole.count()));
    TempDir dir;
    const fs::path root = dir / "prefix";
    install_old(root);
    in_child([&] { (void)install_new_tree(root, tree); }, kill_after);

    const Status recovered = finish_interrupted_install(root);
    ASSERT_TRUE(recovered.ok()) << recovered.error().chain();
    const Tree after = snapshot(root);
    EXPECT_TRUE(after == old_tree || after == new_tree);
    old_seen += after == old_tree ? 1 : 0;
    new_seen += after == new_tree ? 1 : 0;
  }
  std::printf("random kills: %d left the old tree, %d the new one\n", old_seen, new_seen);
}

}  // namespace
}  // namespace vorpell::features::updater
