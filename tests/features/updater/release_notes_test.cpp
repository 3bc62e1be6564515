/*
 * Checks how release notes become the short list in the update dialog. The tests go from the
 * finished excerpt to the line and bullet helpers, and then to the full question text that quotes
 * it. They work on literal strings, so no server, key or folder is needed.
 */
#include "features/updater/release_notes.hpp"

#include <gtest/gtest.h>

#include "features/updater/update_flow.hpp"

namespace vorpell::features::updater {
namespace {

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ReleaseNotes, ExcerptTable) {
  struct Case {
    const char* name;
    std::optional<std::string> notes;
    std::vector<std::string> excerpt;
  };
  const std::string hundred = repeat("é", 100);  // two bytes each: characters, not bytes, count
  // An absent excerpt is an empty list, whether the notes are missing, blank or only headings. A
  // cut line totals 100 characters: 99 of the original and the ellipsis, so 101 characters lose
  // two.
  const Case cases[] = {
      {"no notes", std::nullopt, {}},
      {"heading, blank, two bullets and a plain line: only the bullets",
       "# Vorpell 1.3.0\n\n- Faster start\n- Fixed tray icon\nThanks to everyone!",
       {"• Faster start", "• Fixed tray icon"}},
      {"two plain lines",
       "Better sound.\nSmaller download.",
       {"• Better sound.", "• Smaller download."}},
      {"star bullets and CR LF endings", "* One\r\n* Two\r\n", {"• One", "• Two"}},
      {"six bullets: the first four", "- a\n- b\n- c\n- d\n- e\n- f", {"• a", "• b", "• c", "• d"}},
      {"only headings and blank lines", "# Title\n\n  \n## More\n", {}},
      {"blank notes", " \n\t\n", {}},
      {"a lone '-' is no bullet but loses its mark", "-\nplain", {"• ", "• plain"}},
      {"leading '---' on a plain line", "--- big release", {"• big release"}},
      {"any mix of leading marks goes", "*-*- mixed marks", {"• mixed marks"}},
      {"marks after the bullet's blank stay", "- *-* kept", {"• *-* kept"}},
      {"negative number loses its sign", "-5 dB quieter clicks", {"• 5 dB quieter clicks"}},
      {"unicode white space is trimmed", "\u00a0- spaced\u3000\n", {"• spaced"}},
      {"100 characters are quoted whole", "- " + hundred, {"• " + hundred}},
      {"101 characters are cut to 99 and an ellipsis",
       "- " + hundred + "x",
       {"• " + repeat("é", 99) + "…"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(release_note_excerpt(c.notes), c.excerpt) << c.name;
  }
}

TEST(ReleaseNotes, LinesAndBulletsKeepTheirMarks) {
  // Trimming leaves the marks on, and the heading and the blank line drop out. The lone "-" stays
  // a line but is no bullet, because no blank and text follow its mark.
  const auto lines = release_note_lines("# Head\n  - one  \n\n-\nplain\n* two");
  EXPECT_EQ(lines, (std::vector<std::string_view>{"- one", "-", "plain", "* two"}));
  EXPECT_EQ(next_bullet_line(lines), (std::vector<std::string_view>{"- one", "* two"}));
}

TEST(UpdateQuestion, QuotesTheExcerptAndTheChangesPage) {
  EXPECT_EQ(update_question_text("1.3.0", "1.2.0", "# New\n- Quieter\n- Faster"),
            "Vorpell 1.3.0 is now available. You have 1.2.0.\n\n"
            "Would you like to install it now?\n\n"
            "What's new:\n• Quieter\n• Faster\n\n"
            "See all changes at https://vorpell.app/updates");
  const std::string bare =
      "Vorpell 1.3.0 is now available. You have 1.2.0.\n\nWould you like to install it now?";
  // With nothing to quote, the link to the changes page goes too, not just the list. Notes holding
  // only a heading must read exactly like missing notes.
  EXPECT_EQ(update_question_text("1.3.0", "1.2.0", std::nullopt), bare);
  EXPECT_EQ(update_question_text("1.3.0", "1.2.0", "## only a heading"), bare);
}

}  // namespace
}  // namespace vorpell::features::updater
