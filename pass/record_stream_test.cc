#include "pass/record_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "testing/mem_env.h"
#include "testing/test_support.h"

namespace kvr {
namespace {

using testing::bytes;

// A file of `count` records of `size` bytes, record i filled with byte i,
// followed by `remainder` stray bytes.
bytes numbered_records(std::size_t count, std::size_t size,
                       std::size_t remainder) {
  bytes content;
  for (std::size_t i = 0; i < count; ++i) {
    // The fill byte wraps: record 256 is filled with 0 again, like record 0.
    content.append(size, static_cast<char>(i));
  }
  content.append(remainder, '\x7F');
  return content;
}

std::vector<bytes> read_all(const std::filesystem::path& path,
                            std::size_t record_size) {
  const auto files = platform::make_system_env(stop_request());
  platform::file_ptr source;
  EXPECT_TRUE(files->open_for_update(path.string(), &source).ok());
  io_buffers buffers(platform::kIoBlockSize, record_size);
  record_reader reader(*source, record_size, buffers.input());
  std::vector<bytes> records;
  for (;;) {
    std::span<const std::uint8_t> record;
    bool got = false;
    EXPECT_TRUE(reader.next(&record, &got).ok());
    if (!got) break;
    // Copied, because the span is valid only until the next call of next().
    records.emplace_back(record.begin(), record.end());
  }
  return records;
}

TEST(RecordReader, YieldsWholeRecordsAcrossBlocksAndDropsTheRemainder) {
  // No file content at all, a remainder alone, single and few records, and longer files with and
  // without a remainder.
  const struct {
    std::size_t count;
    std::size_t remainder;
  } cases[] = {{0, 0}, {0, 451}, {1, 0}, {3, 100}, {2900, 451}, {1160, 0}};
  testing::scratch_dir dir;
  for (const auto& c : cases) {
    const bytes content =
        numbered_records(c.count, kDataRecordSize, c.remainder);
    testing::write_file(dir / "records", content);
    const std::vector<bytes> records =
        read_all(dir / "records", kDataRecordSize);
    // Stops here on a wrong count, so that the loop below takes no slice beyond the content; the
    // message names the case, such as 2900+451.
    ASSERT_EQ(records.size(), c.count) << c.count << "+" << c.remainder;
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i],
                content.substr(i * kDataRecordSize, kDataRecordSize));
    }
  }
}

// Several blocks, each handed to the file's own writer while the next
// fills.
TEST(RecordWriter, AppendsEveryRecordInOrderAcrossBlocks) {
  testing::scratch_dir dir;
  // 6000 records of 292 bytes make 1,752,000 bytes.
  const bytes expected = numbered_records(6000, 292, 0);
  {
    // The inner scope closes the file and drops the buffers before the result is read back.
    const auto files =
        platform::make_system_env(stop_request(), dir.path().string());
    platform::file_ptr target;
    ASSERT_TRUE(files->create_new("out", &target).ok());
    io_buffers buffers(platform::kIoBlockSize, 292);
    record_writer writer(*target, buffers.output());
    for (std::size_t i = 0; i < 6000; ++i) {
      const auto* record =
          reinterpret_cast<const std::uint8_t*>(expected.data()) + i * 292;
      ASSERT_TRUE(writer.append({record, 292}).ok());
    }
    // Without the flush, the records in the last, partly filled block would not reach the file.
    ASSERT_TRUE(writer.flush().ok());
  }
  EXPECT_EQ(testing::read_file(dir / "out"), expected);
}

// A file that writes each block at once has one block filled again, no
// further than kWrittenAtOnce, so that the rest of the ring is never
// touched; each record is still built from the one appended before it, at
// a block's start too, and where a block holds a single record the writer
// goes round the ring.
TEST(RecordWriter, RefillsABlockTheFileWroteAtOnce) {
  constexpr std::uint8_t kUntouched = 0xEE;
  const struct {
    std::size_t size;
    std::size_t block;
    std::size_t records;
    std::size_t touched;  // 0: the whole ring
  } cases[] = {
      {16, 16, 10, 0},
      {16, 32, 10, 32},
      {16, 48, 10, 48},
      {kDataRecordSize, platform::kIoBlockSize, 1000,
       record_writer::kWrittenAtOnce},
  };
  for (const auto& c : cases) {
    testing::mem_env memory;
    platform::env& files = memory;
    platform::file_ptr target;
    ASSERT_TRUE(files.create_new("out", &target).ok());
    std::vector<std::uint8_t> ring(record_writer::kBlocks * c.block,
                                   kUntouched);
    record_writer writer(*target, ring);
    // Each byte one more than the record before's. A builder may write
    // before it has read all of `previous`.
    const auto next = [&](std::uint8_t* slot, const std::uint8_t* previous) {
      std::fill_n(slot, c.size, 0);
      for (std::size_t j = 0; j < c.size; ++j) {
        slot[j] = static_cast<std::uint8_t>(previous[j] + 1);
      }
    };
    for (std::size_t i = 0; i < c.records; ++i) {
      ASSERT_TRUE(writer.append_built(c.size, next).ok());
    }
    ASSERT_TRUE(writer.flush().ok());
    bytes expected;
    for (std::size_t i = 0; i < c.records; ++i)
      expected.append(c.size, static_cast<char>(i + 1));
    EXPECT_EQ(memory.contents("out"), expected) << c.size << " " << c.block;
    const auto beyond = std::span(ring).subspan(c.touched);
    EXPECT_EQ(std::count(beyond.begin(), beyond.end(), kUntouched),
              c.touched == 0 ? 0 : std::ssize(beyond))
        << c.size << " " << c.block;
  }
}

}  // namespace
}  // namespace kvr
