/*
 * Splits an entry path at either separator and collects its plain components, giving up at the
 * first unsafe sign; relative_path() then joins what was kept.
 */
#include "support/archive_paths.hpp"

namespace vorpell {

ArchiveEntryPath judge_archive_entry_path(std::string_view path) {
  ArchiveEntryPath judged;
  const auto unsafe = [&] {
    judged.verdict = ArchiveEntryPath::Verdict::kUnsafe;
    // Drops what was kept before the refusal: "a/../b" had already stored "a".
    judged.components.clear();
    return judged;
  };
  if (path.find('\0') != std::string_view::npos) return unsafe();
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return unsafe();
  std::size_t start = 0;
  // For "a/b", start goes 0, 2, 4 and so passes the size, 3, which ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    start = end + 1;
    if (component == "..") return unsafe();
    if (component.empty() || component == ".") continue;
    // Testing the kept list, not the position, also catches "./C:/x", whose "." was skipped.
    if (judged.components.empty() && component.find(':') != std::string_view::npos) {
      return unsafe();
    }
    judged.components.emplace_back(component);
  }
  judged.verdict = judged.components.empty() ? ArchiveEntryPath::Verdict::kEmpty
                                             : ArchiveEntryPath::Verdict::kSafe;
  return judged;
}

std::string ArchiveEntryPath::relative_path() const {
  std::string path;
  for (const std::string& component : components) {
    if (!path.empty()) path += '/';
    path += component;
  }
  return path;
}

}  // namespace vorpell
