#include "features/updater/release_notes.hpp"

#include <cstdint>

namespace vorpell::features::updater {
namespace {

// Decodes the scalar value starting at `at` and returns its length in bytes. The notes come from
// a JSON parser that only hands out valid UTF-8, so a stray byte simply counts as one character.
std::size_t decode(std::string_view text, std::size_t at, char32_t& out) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 1;
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  if (at + length > text.size()) length = 1;
  if (length == 1) {
    out = lead;
    return 1;
  }
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte(at + i) & 0x3F);
  out = value;
  return length;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_bullet(std::string_view line) {
  return line.starts_with("- ") || line.starts_with("* ");
}

// Cuts a line to at most MAX_RELEASE_NOTE_LINE_CHARS scalar values.
std::string quote_line(std::string_view line) {
  std::size_t count = 0;
  std::size_t cut_at = line.size();  // byte offset after the 99th character
  for (std::size_t at = 0; at < line.size(); ++count) {
    if (count == MAX_RELEASE_NOTE_LINE_CHARS - 1) cut_at = at;
    char32_t ignored = 0;
    at += decode(line, at, ignored);
  }
  if (count <= MAX_RELEASE_NOTE_LINE_CHARS) return "• " + std::string(line);
  return "• " + std::string(line.substr(0, cut_at)) + "…";
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const std::size_t length = decode(text, begin, c);
    if (!is_white_space(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    decode(text, start, c);
    if (!is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> release_note_lines(std::string_view notes) {
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t feed = notes.find('\n');
    // Trimming also takes the carriage return of a CR LF ending.
    const std::string_view line = trim_unicode_space(notes.substr(0, feed));
    if (!line.empty() && !line.starts_with('#')) lines.push_back(line);
    if (feed == std::string_view::npos) return lines;
    notes.remove_prefix(feed + 1);
  }
}

std::vector<std::string_view> next_bullet_line(const std::vector<std::string_view>& lines) {
  std::vector<std::string_view> bullets;
  for (std::string_view line : lines) {
    if (is_bullet(line)) bullets.push_back(line);
  }
  return bullets;
}

std::vector<std::string> release_note_excerpt(const std::optional<std::string>& notes) {
  if (!notes) return {};
  const auto lines = release_note_lines(trim_unicode_space(*notes));
  const auto bullets = next_bullet_line(lines);
  const auto& chosen = bullets.empty() ? lines : bullets;
  std::vector<std::string> excerpt;
  for (std::string_view line : chosen) {
    if (excerpt.size() == MAX_RELEASE_NOTE_LINES) break;
    const std::size_t marks = line.find_first_not_of("-*");
    line = trim_unicode_space(marks == std::string_view::npos ? std::string_view()
                                                              : line.substr(marks));
    excerpt.push_back(quote_line(line));
  }
  return excerpt;
}

}  // namespace vorpell::features::updater
