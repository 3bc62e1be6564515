// The short excerpt of the release notes quoted in the update question.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorpell::features::updater {

inline constexpr std::size_t MAX_RELEASE_NOTE_LINES = 4;
// Counted in Unicode scalar values; a longer line is cut to one less and ends with "…".
inline constexpr std::size_t MAX_RELEASE_NOTE_LINE_CHARS = 100;

// The useful lines of the notes: trimmed, neither empty nor headings ("#...").
std::vector<std::string_view> release_note_lines(std::string_view notes);
// Of those lines, the ones that are bullets ("- " or "* ").
std::vector<std::string_view> next_bullet_line(const std::vector<std::string_view>& lines);

// The quoted lines, each starting with "• ": the bullets when there are any, else every useful
// line, at most MAX_RELEASE_NOTE_LINES of them.
std::vector<std::string> release_note_excerpt(const std::optional<std::string>& notes);

// Trims Unicode white space at both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace vorpell::features::updater
