// The one rule for the entry paths of every archive the program unpacks (sound packs and update
// install trees): which names are safe to write under the folder being unpacked into.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorpell {

struct ArchiveEntryPath {
  enum class Verdict {
    kSafe,    // `components` name a place inside the folder
    kUnsafe,  // a root, a drive or other prefix, or ".."
    kEmpty,   // nothing is left once "." and empty components are skipped
  };
  Verdict verdict = Verdict::kEmpty;
  std::vector<std::string> components;  // only for kSafe: plain names, in order

  // The components joined by "/": the place as a relative path, empty when there is none.
  [[nodiscard]] std::string relative_path() const;
};

// Judges an entry path by Windows path rules, where the packs come from and where they are
// unpacked: "/" and "\" both separate components. A path that begins with a separator has a
// root (also "\\server\share" and "\\?\" forms); a first component holding ":" is a drive or
// other prefix ("C:", "c:x", and "0:", which Windows reads as a drive as well); a NUL cannot be
// part of any name; ".." anywhere climbs out. Each of these is unsafe. "." and empty components
// are skipped, so the first component is the first one that is kept.
[[nodiscard]] ArchiveEntryPath judge_archive_entry_path(std::string_view path);

}  // namespace vorpell
