#include "dump/record_batch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#include "format/data_record.h"

namespace kvr::dump {
namespace {

// A write that fails ends the writing: no batch's text is written after
// it, neither from room() when it waits for a batch's place, nor from
// take() or finish(), so that the failure is told once. Records enough for
// the batches in flight to fill the ring, each way the failure may come.
TEST(RecordBatch, NothingIsWrittenAfterAWriteFailed) {
  const record_text text(text_format::csv, kDataRecordFields);
  for (const std::size_t helpers : {0u, 1u, 3u}) {
    for (const int failing : {1, 2, 4}) {
      int writes = 0;
      record_batch batch(text, kDataRecordSize, helpers,
                         [&](std::string_view) { return ++writes < failing; });
      bool going = true;
      for (int i = 0; i < 20 && going; ++i) {
        const std::span<std::uint8_t> room = batch.room();
        if (room.empty()) break;
        std::memset(room.data(), 0, room.size());
        going = batch.take(record_batch::kBatchRecords, false);
      }
      EXPECT_FALSE(batch.finish()) << helpers << " " << failing;
      EXPECT_FALSE(batch.take(1, true)) << helpers << " " << failing;
      EXPECT_TRUE(batch.room().empty()) << helpers << " " << failing;
      EXPECT_EQ(writes, failing) << helpers << " helpers, failing " << failing;
    }
  }
}

}  // namespace
}  // namespace kvr::dump
