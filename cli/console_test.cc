#include "cli/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_support.h"

namespace kvr {
namespace {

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
  screen.step_progress(4);
  EXPECT_EQ(device.shown, "\n \xFE Renumbering ...\b\b\b\xB0\xB1\xB2");
  EXPECT_EQ(device.clears, 1);
}

}  // namespace
}  // namespace kvr
