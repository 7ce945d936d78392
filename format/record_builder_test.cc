#include "format/record_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "format/coding.h"
#include "format/kernels.h"
#include "format/old_data_record.h"
#include "format/vector_kernels.h"

namespace kvr {
namespace {

// Every string field of a layout into the current record's field of the
// same position, as the two passes copy.
template <std::size_t N>
std::vector<string_copy> copies_by_position(const std::array<field, N>& from) {
  std::vector<string_copy> copies;
  for (std::size_t i = 1; i < N; ++i) {
    copies.push_back({from[i], kDataRecordFields[i]});
  }
  return copies;
}

using bytes = std::vector<std::uint8_t>;

// Input records that find the corners of the rule: no NUL anywhere, NULs
// everywhere, a NUL at every position of every field (each field's first
// and last byte among them), then random bytes with NULs rare and common.
std::vector<bytes> tricky_records(std::span<const field> fields,
                                  std::size_t size) {
  std::vector<bytes> records;
  records.emplace_back(size, 0x41);
  records.emplace_back(size, 0);
  for (std::size_t at = 0; at < fields.back().width + 1; ++at) {
    bytes record(size, 0xDB);
    for (const field& f : fields) {
      if (at < f.width) record[f.offset + at] = 0;
    }
    records.push_back(record);
  }
  std::mt19937 random(452);
  for (int n = 0; n < 3000; ++n) {
    bytes record(size);
    const unsigned zero_one_in = 2 + static_cast<unsigned>(n % 97);
    for (std::uint8_t& byte : record) {
      byte = random() % zero_one_in == 0
                 ? 0
                 : static_cast<std::uint8_t>(1 + random() % 255);
    }
    records.push_back(record);
  }
  return records;
}

// Builds every record in turn, each over the one before, the first over
// zeros, as a pass does; answers the output records one after the other.
bytes build_all(record_builder& builder, const std::vector<bytes>& inputs) {
  bytes out(inputs.size() * kDataRecordSize);
  const bytes zeros(kDataRecordSize, 0);
  const std::uint8_t* previous = zeros.data();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::uint8_t* slot = out.data() + i * kDataRecordSize;
    builder.build(inputs[i].data(), previous, static_cast<std::int16_t>(i + 1),
                  slot);
    previous = slot;
  }
  return out;
}

// The rule as the pass always applied it: one output record reused, each
// string copied over it with copy_string.
bytes copied_one_by_one(std::span<const string_copy> copies,
                        const std::vector<bytes>& inputs) {
  bytes out;
  data_record output{};
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    for (const string_copy& copy : copies) {
      copy_string(inputs[i], copy.source, output, copy.destination);
    }
    set_record_number(output, static_cast<std::int16_t>(i + 1));
    out.insert(out.end(), output.begin(), output.end());
  }
  return out;
}

// Where two runs of records first differ, for a readable failure: "same"
// or "record R byte B: X, expected Y".
std::string first_difference(const bytes& got, const bytes& expected) {
  if (got.size() != expected.size()) return "sizes differ";
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != expected[i]) {
      return "record " + std::to_string(i / kDataRecordSize) + " byte " +
             std::to_string(i % kDataRecordSize) + ": " +
             std::to_string(got[i]) + ", expected " +
             std::to_string(expected[i]);
    }
  }
  return "same";
}

struct layout_case {
  const char* name;
  std::vector<string_copy> copies;
  std::vector<field> fields;
  std::size_t size;
};

std::vector<layout_case> both_layouts() {
  return {
      {"current",
       copies_by_position(kDataRecordFields),
       {kDataRecordFields.begin() + 1, kDataRecordFields.end()},
       kDataRecordSize},
      {"earlier",
       copies_by_position(kOldDataRecordFields),
       {kOldDataRecordFields.begin() + 1, kOldDataRecordFields.end()},
       kOldDataRecordSize},
  };
}

// Each of this processor's kernels, and the portable code, build exactly
// the records the reused record and copy_string always built, for both
// layouts, the bytes behind each NUL included.
TEST(RecordBuilder, EveryKernelBuildsWhatCopyStringBuilt) {
  for (const layout_case& layout : both_layouts()) {
    const auto inputs = tricky_records(layout.fields, layout.size);
    const bytes expected = copied_one_by_one(layout.copies, inputs);
    record_builder portable(layout.copies, layout.size, nullptr);
    EXPECT_EQ(first_difference(build_all(portable, inputs), expected), "same")
        << layout.name;
    for (const vector_kernels& kernels : vector_kernels_here()) {
      record_builder builder(layout.copies, layout.size, &kernels);
      ASSERT_EQ(builder.kernels(), &kernels) << layout.name;
      EXPECT_EQ(first_difference(build_all(builder, inputs), expected), "same")
          << layout.name << " with " << kernels.name;
    }
  }
  if (vector_kernels_here().size() == 1) {
    std::printf("only the portable kernels on this processor or build\n");
  }
}

// A field of every width the vector build moves, ending where its input
// record ends (so that no byte behind the record is read: each input is
// allocated to its size), into a wider destination (but for the widest)
// and one as wide.
TEST(RecordBuilder, FieldsOfEveryWidthAreMovedWhole) {
  for (std::size_t width = 1; width <= record_builder::kWidestMoved; ++width) {
    const field source{"source", 2, width};
    const std::vector<string_copy> copies = {
        {source,
         {"wider", 3, std::min(width + 1, record_builder::kWidestMoved)}},
        {source, {"as wide", 150, width}},
    };
    const auto inputs = tricky_records(std::vector<field>{source}, 2 + width);
    for (const vector_kernels& kernels : vector_kernels_here()) {
      record_builder builder(copies, 2 + width, &kernels);
      ASSERT_EQ(builder.kernels(), &kernels) << width;
      EXPECT_EQ(first_difference(build_all(builder, inputs),
                                 copied_one_by_one(copies, inputs)),
                "same")
          << width << " bytes with " << kernels.name;
    }
  }
}

// Copies whose destinations overlap or fall out of order are left to the
// portable rule, which the vector build's moves cannot follow.
TEST(RecordBuilder, CopiesOutOfOrderTakeThePortableRule) {
  const field& text1 = data_record_field(data_field::text1);
  const field& lead1 = data_record_field(data_field::lead1);
  const std::vector<string_copy> backwards = {{text1, text1}, {lead1, lead1}};
  for (const vector_kernels& kernels : vector_kernels_here()) {
    record_builder builder(backwards, kDataRecordSize, &kernels);
    EXPECT_EQ(builder.kernels(), nullptr);
    const auto inputs =
        tricky_records(std::vector<field>{lead1, text1}, kDataRecordSize);
    EXPECT_EQ(first_difference(build_all(builder, inputs),
                               copied_one_by_one(backwards, inputs)),
              "same");
  }
}

// More copies than the vector build keeps room for are left to the
// portable rule too: here 40, each into a destination one byte wider than
// its source, so that each would need a NUL put behind it.
TEST(RecordBuilder, MoreCopiesThanItsRoomTakeThePortableRule) {
  std::vector<string_copy> copies;
  std::vector<field> sources;
  for (std::size_t i = 0; i < 40; ++i) {
    const field source{"source", 2 + 3 * i, 2};
    copies.push_back({source, {"destination", 2 + 3 * i, 3}});
    sources.push_back(source);
  }
  ASSERT_GT(copies.size(), record_builder::kMostCopies);
  const auto inputs = tricky_records(sources, kDataRecordSize);
  for (const vector_kernels& kernels : vector_kernels_here()) {
    record_builder builder(copies, kDataRecordSize, &kernels);
    EXPECT_EQ(builder.kernels(), nullptr);
    EXPECT_EQ(first_difference(build_all(builder, inputs),
                               copied_one_by_one(copies, inputs)),
              "same");
  }
}

// The kernel the whole process uses can be chosen by name, among those
// this processor has (the portable one always), and the builder takes it.
TEST(Kernels, TheKernelInUseIsChosenByName) {
  const std::string_view before = kernel_in_use_name();
  const std::vector<std::string_view> names = kernel_names_here();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "portable");
  for (const std::string_view name : names) {
    ASSERT_TRUE(use_kernel(name)) << name;
    EXPECT_EQ(kernel_in_use_name(), name);
    const record_builder builder(
        std::vector<string_copy>{{data_record_field(data_field::lead1),
                                  data_record_field(data_field::lead1)}},
        kDataRecordSize);
    ASSERT_NE(builder.kernels(), nullptr) << name;
    EXPECT_EQ(builder.kernels()->name, name);
  }
  EXPECT_FALSE(use_kernel("no such kernel"));
  EXPECT_TRUE(use_kernel(before));
}

}  // namespace
}  // namespace kvr
