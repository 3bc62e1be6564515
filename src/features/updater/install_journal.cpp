#include "features/updater/install_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "support/archive_paths.hpp"
#include "support/file_io.hpp"

namespace vorpell::features::updater {
namespace {

namespace fs = std::filesystem;

// The journal while an install is under way; renamed to the committed name once every file is in
// place. The rename is the moment the install happens: before it a crash is undone, after it
// only the backups are left to remove.
constexpr std::string_view kPendingJournal = ".vorpell-update.journal";
constexpr std::string_view kCommittedJournal = ".vorpell-update.done";
constexpr std::string_view kJournalTemporary = ".vorpell-update.journal.tmp";
constexpr std::string_view kJournalHeader = "vorpell install journal 1\n";

// Beside each target: the staged new file and the backup of the old one. Fixed names, so that
// whatever an interrupted run left is found again.
constexpr std::string_view kStagedSuffix = ".vorpell-update-new";
constexpr std::string_view kBackupSuffix = ".vorpell-update-old";
// Earlier versions staged files as ".<name>.vorpell-update-<process id>" and left them behind
// when they failed.
constexpr std::string_view kOldStagedInfix = ".vorpell-update-";

enum class Kind : char { kFolder = 'd', kAdd = 'a', kReplace = 'r' };

struct Entry {
  Kind kind;
  std::string path;
};

std::error_code last_error() {
  return {errno, std::generic_category()};
}

Error failure(std::string_view what, const fs::path& path, const std::error_code& code) {
  return Error(fmt::format("{} {}: {}", what, path.string(), code.message()));
}

fs::path sibling(const fs::path& target, std::string_view suffix) {
  return target.parent_path() / fmt::format(".{}{}", target.filename().string(), suffix);
}

bool present(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Removes a file; one that is not there is no error.
std::error_code unlink_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return last_error();
}

std::error_code sync_path(const fs::path& path, bool folder) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return last_error();
  std::error_code code;
  if (::fsync(fd) != 0) code = last_error();
  ::close(fd);
  return code;
}

// Writes a new file whole and syncs it before it can be renamed into place.
std::error_code write_synced(const fs::path& path, std::string_view data, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return last_error();
  std::error_code code;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      code = n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
      break;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  // The mode given to open() is narrowed by the umask; installed files get exactly theirs.
  if (!code && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)) code = last_error();
  if (::close(fd) != 0 && !code) code = last_error();
  return code;
}

std::error_code system_rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  return last_error();
}

// The two steps whose order makes an install all or nothing, as the caller hands them in.
struct Steps {
  RenameFn rename;
  SyncFn sync;
};

Steps steps_or_system(const RenameFn& rename, const SyncFn& sync) {
  return {rename ? rename : RenameFn(system_rename), sync ? sync : SyncFn(sync_path)};
}

// The journal: a header line, then "<kind><path>" records each ended by a NUL byte, which no
// installed path holds.
std::string encode(const std::vector<Entry>& entries) {
  std::string text(kJournalHeader);
  for (const Entry& entry : entries) {
    text += static_cast<char>(entry.kind);
    text += entry.path;
    text += '\0';
  }
  return text;
}

// Every path of a journal is held to the rule of the archives the installs come from: a damaged or
// planted journal is read at each start and acted on with renames and removals, so a path that
// could reach outside the prefix refuses the whole journal before any of it is acted on. The
// journal stays where it is, for a person to look at.
Result<std::vector<Entry>> read_journal(const fs::path& path) {
  VORPELL_TRY_ASSIGN(const std::string text, read_whole_file(path));
  const auto damaged = [&] {
    return Error(fmt::format("the update journal {} is damaged", path.string()));
  };
  if (!text.starts_with(kJournalHeader)) return damaged();
  std::vector<Entry> entries;
  std::string_view rest = std::string_view(text).substr(kJournalHeader.size());
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos || end < 2) return damaged();
    const char kind = rest.front();
    if (kind != 'd' && kind != 'a' && kind != 'r') return damaged();
    const std::string_view named = rest.substr(1, end - 1);
    const ArchiveEntryPath judged = judge_archive_entry_path(named);
    if (judged.verdict != ArchiveEntryPath::Verdict::kSafe) {
      return Error(
          fmt::format("the update journal {} names an unsafe path \"{}\"", path.string(), named));
    }
    entries.push_back({static_cast<Kind>(kind), judged.relative_path()});
    rest.remove_prefix(end + 1);
  }
  return entries;
}

// Collects the first failure of a series of steps that all run regardless.
class FirstError {
 public:
  void note(std::optional<Error> error) {
    if (error && !first_) first_ = std::move(error);
  }
  void note(std::string_view what, const fs::path& path, const std::error_code& code) {
    if (code) note(failure(what, path, code));
  }
  Status status() && {
    if (first_) return std::move(*first_);
    return {};
  }

 private:
  std::optional<Error> first_;
};

std::set<fs::path> parent_folders(const fs::path& root, const std::vector<Entry>& entries) {
  std::set<fs::path> folders{root};
  for (const Entry& entry : entries) folders.insert((root / entry.path).parent_path());
  return folders;
}

void sync_folders(const std::set<fs::path>& folders, const Steps& steps, FirstError& errors) {
  for (const fs::path& folder : folders) {
    if (present(folder)) errors.note("failed to sync", folder, steps.sync(folder, true));
  }
}

// The last step of an undo or a clean-up: the folders of `entries` synced, then, only if nothing
// before failed, the journal named `name` removed and the root synced. The journal goes last, so
// an interrupted run is found and run again at the next start.
Status drop_journal(const fs::path& root, const std::vector<Entry>& entries, const Steps& steps,
                    FirstError errors, std::string_view name) {
  sync_folders(parent_folders(root, entries), steps, errors);
  VORPELL_TRY(std::move(errors).status());
  const fs::path journal = root / name;
  if (const std::error_code code = unlink_if_present(journal)) {
    return failure("failed to remove", journal, code);
  }
  if (const std::error_code code = steps.sync(root, true)) {
    return failure("failed to sync", root, code);
  }
  return {};
}

// Puts every old file back, removes every new one and every folder the install made, then the
// journal. Each step can be repeated, so an undo that is itself interrupted is simply run again.
Status undo(const fs::path& root, const std::vector<Entry>& entries, const Steps& steps) {
  FirstError errors;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->kind == Kind::kFolder) continue;
    const fs::path target = root / it->path;
    const fs::path backup = sibling(target, kBackupSuffix);
    if (it->kind == Kind::kReplace && present(backup)) {
      const std::error_code code = steps.rename(backup, target);
      errors.note("failed to restore", target, code);
      // The backup is a second name of the old file; while the new one is not in place yet the
      // rename finds both names on one file and leaves them.
      if (!code) errors.note("failed to remove", backup, unlink_if_present(backup));
    } else if (std::error_code ignored;
               it->kind == Kind::kAdd && !fs::is_directory(fs::symlink_status(target, ignored))) {
      errors.note("failed to remove", target, unlink_if_present(target));
    }
    const fs::path staged = sibling(target, kStagedSuffix);
    errors.note("failed to remove", staged, unlink_if_present(staged));
  }
  sync_folders(parent_folders(root, entries), steps, errors);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->kind != Kind::kFolder) continue;
    const fs::path folder = root / it->path;
    // A folder that is not empty holds something that is not ours: it stays.
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST) {
      errors.note("failed to remove", folder, last_error());
    }
  }
  return drop_journal(root, entries, steps, std::move(errors), kPendingJournal);
}

// After the commit every new file is in place; only the backups and the journal remain. The
// commit's rename is synced first: until it is on disk a power cut may bring back the pending
// journal, whose undo needs every backup.
Status clean_up_committed(const fs::path& root, const std::vector<Entry>& entries,
                          const Steps& steps) {
  if (const std::error_code code = steps.sync(root, true)) {
    return failure("failed to sync", root, code);
  }
  FirstError errors;
  for (const Entry& entry : entries) {
    if (entry.kind == Kind::kFolder) continue;
    const fs::path target = root / entry.path;
    for (const std::string_view suffix : {kBackupSuffix, kStagedSuffix}) {
      const fs::path left = sibling(target, suffix);
      errors.note("failed to remove", left, unlink_if_present(left));
    }
  }
  return drop_journal(root, entries, steps, std::move(errors), kCommittedJournal);
}

// What the install will do, decided before anything changes: the folders to make (parents first)
// and, for each file, whether it adds one or replaces an installed one.
Result<std::vector<Entry>> plan(const fs::path& root, const NewTree& tree) {
  std::set<std::string> folders(tree.folders.begin(), tree.folders.end());
  for (const NewFile& file : tree.files) {
    for (fs::path parent = fs::path(file.path).parent_path(); !parent.empty();
         parent = parent.parent_path()) {
      folders.insert(parent.string());
    }
  }
  std::vector<Entry> entries;
  std::error_code error;
  // In byte order a folder comes before everything inside it.
  for (const std::string& folder : folders) {
    const fs::path path = root / folder;
    const fs::file_status status = fs::status(path, error);
    if (fs::is_directory(status)) continue;
    if (fs::exists(status) || present(path)) {
      return Error(fmt::format("cannot replace {} with a folder", path.string()));
    }
    entries.push_back({Kind::kFolder, folder});
  }
  for (const NewFile& file : tree.files) {
    const fs::path target = root / file.path;
    const fs::file_status status = fs::symlink_status(target, error);
    if (fs::is_directory(status)) {
      return Error(fmt::format("cannot replace folder {} with a file", target.string()));
    }
    entries.push_back({fs::exists(status) ? Kind::kReplace : Kind::kAdd, file.path});
  }
  return entries;
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Staged files that earlier versions named after their process and never removed.
void remove_old_staged_files(const fs::path& root, const NewTree& tree) {
  std::error_code error;
  for (const NewFile& file : tree.files) {
    const fs::path target = root / file.path;
    const std::string prefix = fmt::format(".{}{}", target.filename().string(), kOldStagedInfix);
    for (fs::directory_iterator it(target.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(prefix) && all_digits(std::string_view(name).substr(prefix.size()))) {
        (void)unlink_if_present(it->path());
      }
    }
    error.clear();
  }
}

// Writes the journal of `entries` and makes it durable before anything it names is touched.
Status write_journal(const fs::path& root, const std::vector<Entry>& entries, const Steps& steps) {
  const fs::path temporary = root / kJournalTemporary;
  const fs::path journal = root / kPendingJournal;
  std::error_code code = unlink_if_present(temporary);
  if (!code) code = write_synced(temporary, encode(entries), 0644);
  if (!code) {
    code = steps.rename(temporary, journal);
    if (code) (void)unlink_if_present(temporary);
  }
  if (!code) code = steps.sync(root, true);
  if (code) return failure("failed to write the update journal", journal, code);
  return {};
}

// The steps after the journal is written; a failure here is undone by the caller.
Status stage_and_swap(const fs::path& root, const NewTree& tree, const std::vector<Entry>& entries,
                      const Steps& steps) {
  for (const Entry& entry : entries) {
    if (entry.kind != Kind::kFolder) continue;
    const fs::path folder = root / entry.path;
    if (::mkdir(folder.c_str(), 0777) != 0)
      return failure("failed to create", folder, last_error());
    if (const std::error_code code = steps.sync(folder.parent_path(), true)) {
      return failure("failed to sync", folder.parent_path(), code);
    }
  }

  // Files and their entries come in the same order; folder entries come first.
  const std::size_t first_file = entries.size() - tree.files.size();
  for (std::size_t i = 0; i < tree.files.size(); ++i) {
    const Entry& entry = entries[first_file + i];
    const NewFile& file = tree.files[i];
    const fs::path target = root / entry.path;
    const fs::path staged = sibling(target, kStagedSuffix);
    std::error_code code = unlink_if_present(staged);
    if (!code) code = write_synced(staged, file.data, file.executable ? 0755 : 0644);
    if (code) return failure("failed to write", staged, code);
    if (entry.kind == Kind::kReplace) {
      // A second name for the old file: the rename below replaces the target in one step, and
      // the backup keeps the old file until the install is committed.
      const fs::path backup = sibling(target, kBackupSuffix);
      code = unlink_if_present(backup);
      if (!code && ::link(target.c_str(), backup.c_str()) != 0) code = last_error();
      if (code) return failure("failed to back up", target, code);
    }
  }
  FirstError staged_synced;
  sync_folders(parent_folders(root, entries), steps, staged_synced);
  VORPELL_TRY(std::move(staged_synced).status());

  for (const Entry& entry : entries) {
    if (entry.kind == Kind::kFolder) continue;
    const fs::path target = root / entry.path;
    if (const std::error_code code = steps.rename(sibling(target, kStagedSuffix), target)) {
      return failure("failed to replace", target, code);
    }
  }
  FirstError swapped_synced;
  sync_folders(parent_folders(root, entries), steps, swapped_synced);
  VORPELL_TRY(std::move(swapped_synced).status());

  const fs::path journal = root / kPendingJournal;
  if (const std::error_code code = steps.rename(journal, root / kCommittedJournal)) {
    return failure("failed to commit", journal, code);
  }
  return {};
}

}  // namespace

Status finish_interrupted_install(const fs::path& root, const RenameFn& rename,
                                  const SyncFn& sync) {
  const Steps steps = steps_or_system(rename, sync);
  // A journal that was never renamed into place: nothing it names was touched. (Looked at first:
  // a prefix this user may not write to is the usual case, and has nothing to remove.)
  const fs::path temporary = root / kJournalTemporary;
  if (present(temporary)) {
    if (const std::error_code code = unlink_if_present(temporary)) {
      return failure("failed to remove", temporary, code);
    }
  }
  const fs::path committed = root / kCommittedJournal;
  if (present(committed)) {
    VORPELL_TRY_ASSIGN(const std::vector<Entry> entries, read_journal(committed));
    VORPELL_TRY(clean_up_committed(root, entries, steps));
  }
  const fs::path pending = root / kPendingJournal;
  if (present(pending)) {
    VORPELL_TRY_ASSIGN(const std::vector<Entry> entries, read_journal(pending));
    VORPELL_TRY(undo(root, entries, steps));
  }
  return {};
}

Status install_new_tree(const fs::path& root, const NewTree& tree, const RenameFn& rename,
                        const SyncFn& sync) {
  const Steps steps = steps_or_system(rename, sync);
  if (Status finished = finish_interrupted_install(root, steps.rename, steps.sync);
      !finished.ok()) {
    return std::move(finished).error().context("an interrupted earlier update cannot be finished");
  }
  std::error_code error;
  fs::create_directories(root, error);
  if (error) return failure("failed to create", root, error);
  VORPELL_TRY_ASSIGN(const std::vector<Entry> entries, plan(root, tree));
  remove_old_staged_files(root, tree);
  VORPELL_TRY(write_journal(root, entries, steps));

  Status swapped = stage_and_swap(root, tree, entries, steps);
  if (!swapped.ok()) {
    Error cause = std::move(swapped).error();
    if (Status undone = undo(root, entries, steps); !undone.ok()) {
      return Error(fmt::format("{}; the old files are restored at the next start ({})",
                               cause.chain(), undone.error().chain()));
    }
    return cause;
  }
  // The new files are in place. Backups that cannot be removed now are removed at the next start.
  (void)clean_up_committed(root, entries, steps);
  return {};
}

}  // namespace vorpell::features::updater
