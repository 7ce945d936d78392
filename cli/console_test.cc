/*
 * Checks what the console shows at the level of bytes, since the text is code page 437 and a
 * changed glyph or space would alter the screen. Most tests call the functions that build the
 * strings and compare what they return, with no device involved. The last one drives a console
 * over a capturing device, clearing, then starting the indicator, then stepping it, and looks at
 * what has arrived after each stage.
 */
#include "cli/console.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace kvr {
namespace {

// Rows 1, 2 and 4 spell out the bytes, which pins the shared glyph constants themselves; the other
// rows can then use the names. For even n the remainder by 3 decides: 10 leaves 1 and gives
// shades, 12 leaves 0 and gives arrows.
TEST(ProgressGlyphs, FollowTheSixRecordCycle) {
  const struct {
    long n;
    std::string_view glyphs;
  } cases[] = {
      {1, "\b\b\b\xFB\xFB\xFB"},
      {2, "\b\b\b\xAF\xAF\xAF"},
      {3, kTicks},
      {4, "\b\b\b\xB0\xB1\xB2"},
      {5, kTicks},
      {6, kArrows},
      {10, kShades},
      {12, kArrows},
      {32767, kTicks},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_glyphs(c.n), c.glyphs) << "n = " << c.n;
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Banner, HasThreeLetterRowsTheTitleAndAnEightyColumnRule) {
  const std::string banner = banner_text("Renumber");
  // lines_of returns the same four lines with or without a final line end, so the line end is
  // checked here.
  ASSERT_EQ(banner.back(), '\n');
  const std::vector<std::string> lines = lines_of(banner);
  ASSERT_EQ(lines.size(), 4u);

  const std::string indent(19, ' ');
  const std::set<unsigned char> box_glyphs = {
      0xD2, 0xD6, 0xC7, 0xD3, 0xD0, 0xBA, 0xC4, 0xB3, 0xBF, 0xD9, 0xC1, 0xC2};
  for (int row = 0; row < 3; ++row) {
    const std::string& line = lines[static_cast<std::size_t>(row)];
    EXPECT_EQ(line.substr(0, 19), indent);
    EXPECT_NE(line[19], ' ') << "letters start in column 20";
    // The last letter row also carries the title. " Renumber V1.10" is 15 characters, cut off here
    // because its letters are not box glyphs.
    const std::string letters =
        row == 2 ? line.substr(19, line.size() - 19 - 15) : line.substr(19);
    for (const char c : letters) {
      // The set holds unsigned values, and a plain char may be signed, which would turn 0xD6
      // negative.
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte == ' ' || box_glyphs.count(byte) == 1)
          << "row " << row << " byte " << static_cast<int>(byte);
    }
  }
  EXPECT_TRUE(lines[2].ends_with(" Renumber V1.10"));

  const std::string& rule = lines[3];
  // One byte is one column here: 22 rule glyphs, the 31-character notice and 27 more glyphs make
  // 80.
  EXPECT_EQ(rule.size(), 80u);
  EXPECT_EQ(rule.substr(0, 22), std::string(22, '\xCD'));
  EXPECT_EQ(rule.back(), '\xCD');
}

TEST(Banner, IsTheseBytesExactly) {
  EXPECT_EQ(banner_text("Renumber"), testing::golden_banner("Renumber V1.10"));
  EXPECT_EQ(banner_text("Convert"), testing::golden_banner("Convert V1.10"));
  EXPECT_EQ(progress_line("Converting"), "\n \xFE Converting ...");
}

// A failure without a reason shows no empty parentheses, and a refusal puts its own text between
// the bullet and the closing dots.
TEST(OutcomeMessage, IsOneHouseStyleLinePerOutcome) {
  const struct {
    status outcome;
    std::string_view text;
  } cases[] = {
      {status::ok(), "\n \xFE Converation Completed.. \n"},
      {status::fail(failure::data_missing),
       "\n \xFE KALVENOR.KVR missing .. \n"},
      {status::fail(failure::temp_not_created),
       "\n \xFE KALVENOR.TMP cannot be created .. \n"},
      {status::fail(failure::data_unreadable),
       "\n \xFE KALVENOR.KVR cannot be read .. \n"},
      {status::fail(failure::temp_unwritable),
       "\n \xFE KALVENOR.TMP cannot be written .. \n"},
      {status::fail(failure::too_many_records),
       "\n \xFE KALVENOR.KVR holds more than 32767 records .. \n"},
      {status::fail(failure::data_not_replaced),
       "\n \xFE KALVENOR.KVR cannot be replaced .. \n"},
      {status::refuse("KALVENOR.KVR is already converted"),
       "\n \xFE KALVENOR.KVR is already converted .. \n"},
      {status::fail(failure::data_changed),
       "\n \xFE KALVENOR.KVR was changed during the pass .. \n"},
      {status::fail(failure::data_in_use),
       "\n \xFE KALVENOR.KVR is in use .. \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome_message(c.outcome), c.text);
}

TEST(OutcomeMessage, CarriesTheSystemReasonInParentheses) {
  // The expected text is built with describe(), so the test does not depend on how the system
  // words error 5.
  const sys_error error{5};
  EXPECT_EQ(
      outcome_message(status::fail(failure::temp_unwritable, error)),
      "\n \xFE KALVENOR.TMP cannot be written (" + describe(error) + ") .. \n");
  // The missing message is fixed text.
  EXPECT_EQ(outcome_message(status::fail(failure::data_missing, sys_error{2})),
            "\n \xFE KALVENOR.KVR missing .. \n");
}

TEST(Console, WritesEachPieceAsItHappens) {
  testing::captured_console device;
  console screen(device);
  screen.clear_screen();
  screen.begin_progress("Renumbering");
  EXPECT_EQ(device.shown, "\n \xFE Renumbering ...");
  // The three backspaces take the cursor back over the three dots, so the shades replace them on a
  // screen.
  screen.step_progress(4);
  EXPECT_EQ(device.shown, "\n \xFE Renumbering ...\b\b\b\xB0\xB1\xB2");
  EXPECT_EQ(device.clears, 1);
}

}  // namespace
}  // namespace kvr
