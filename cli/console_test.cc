#include "cli/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/shown_text.h"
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

// The banner's bytes written out in full (testing::golden_banner): the
// block letters in their 19-column indent, the title at the end of the
// third row and the 80-column rule with its notice, byte for byte.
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

// What a line of standard error shows of a name: characters as they are,
// every control and every byte that begins no whole UTF-8 character
// escaped.
TEST(EscapedForTerminal, ShowsControlsAndStrayBytesEscaped) {
  const struct {
    std::string_view text;
    std::string_view shown;
  } cases[] = {
      {"plain C:\\data\\x.csv", "plain C:\\data\\x.csv"},
      {"M\xC3\xA4"
       "dchen \xE2\x82\xAC \xF0\x9F\x98\x80",
       "M\xC3\xA4"
       "dchen \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1b[2J\x07\x7f", "\\033[2J\\007\\177"},
      {"\xC2\x9B"
       "31m",
       "\\302\\23331m"},           // C1 CSI
      {"\xff\xC3", "\\377\\303"},  // stray, cut
      {"\xC0\xAF", "\\300\\257"},  // overlong
      // A half of a surrogate pair alone, as a Windows name carries it.
      {"a\xED\xA0\x80"
       "b\xED\xBF\xBF",
       "a\\uD800b\\uDFFF"},
      {"\xF4\x90\x80\x80", "\\364\\220\\200\\200"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escaped_for_terminal(c.text), c.shown) << c.text;
  }
}

}  // namespace
}  // namespace kvr
