// Fuzz target: the rewrite pass of both programs over arbitrary data-file
// bytes, on files in memory, each result checked against the rules of the
// record layout by a model written apart from the pass.
//
// The first input byte picks the program (even: renumber, odd: convert);
// the rest is the data file. The records are also built by every other
// vector kernel of the processor, and by the portable code, and compared
// with the pass's.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "convert/convert_profile.h"
#include "format/coding.h"
#include "format/kernels.h"
#include "format/layout_verdict.h"
#include "format/record_builder.h"
#include "pass/record_stream.h"
#include "pass/rewrite.h"
#include "renumber/renumber_profile.h"
#include "testing/mem_env.h"

namespace {

using bytes = std::string;

void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "rule broken: %s\n", what);
    std::abort();
  }
}

// The output record after one input record, by the layout's rule: each
// string up to and including its NUL (a whole unterminated string, with a
// NUL behind it when the new field is wider), nothing else written.
void model_record(const kvr::pass_profile& profile, const bytes& input,
                  std::size_t at, int number, bytes& output) {
  for (const kvr::field_map_entry& entry : profile.fields) {
    const kvr::field& to = kvr::data_record_field(entry.destination);
    const std::string_view source = std::string_view(input).substr(
        at + entry.source.offset, entry.source.width);
    const auto nul = source.find('\0');
    if (nul != std::string_view::npos) {
      output.replace(to.offset, nul + 1, source.substr(0, nul + 1));
    } else {
      output.replace(to.offset, source.size(), source);
      if (to.width > source.size()) output[to.offset + source.size()] = '\0';
    }
  }
  output[0] = static_cast<char>(number & 0xFF);
  output[1] = static_cast<char>(number >> 8);
}

// Whether `content` read as records of `size` bytes fits that size and is
// numbered: each number from 1 to 32767, running one way.
bool fits_and_numbered(const bytes& content, std::size_t size) {
  if (content.empty() || content.size() % size != 0) return false;
  bool rising = true;
  bool falling = true;
  std::int64_t previous = 0;
  for (std::size_t i = 0; i * size < content.size(); ++i) {
    const auto* at =
        reinterpret_cast<const std::uint8_t*>(content.data()) + i * size;
    const std::int64_t number = kvr::decode_signed16(at);
    if (number < 1) return false;
    if (i > 0 && number < previous) rising = false;
    if (i > 0 && number > previous) falling = false;
    previous = number;
  }
  return rising || falling;
}

bool fits(const bytes& content, std::size_t size) {
  return !content.empty() && content.size() % size == 0;
}

// The layout a pass must take `content` to be in, by the rules of the
// verdict, written out apart from the code under test.
kvr::record_layout model_verdict(const bytes& content) {
  const bool current = fits_and_numbered(content, kvr::kDataRecordSize);
  const bool earlier = fits_and_numbered(content, kvr::kOldDataRecordSize);
  const bool fits_current = fits(content, kvr::kDataRecordSize);
  const bool fits_earlier = fits(content, kvr::kOldDataRecordSize);
  if (current != earlier) {
    return current ? kvr::record_layout::current : kvr::record_layout::earlier;
  }
  if (fits_current != fits_earlier) {
    return fits_current ? kvr::record_layout::current
                        : kvr::record_layout::earlier;
  }
  return kvr::record_layout::unclear;
}

// Whether a profile's check refuses the file `name` of `files`.
bool check_refuses(const kvr::pass_profile& profile,
                   kvr::testing::mem_env& files) {
  kvr::platform::file_ptr data;
  bool regular = false;
  if (files.open_for_reading(kvr::kDataFileName, &data, &regular).failed()) {
    return false;
  }
  std::uint64_t size = 0;
  static_cast<void>(data->size(&size));
  // One block for every run: a fresh one would be allocated and cleared at
  // each of the hundreds of thousands of runs.
  static std::vector<std::uint8_t> scratch(kvr::io_buffers::kLeastInputBlock);
  return profile.check_input(*data, size, scratch).what() ==
         kvr::failure::input_refused;
}

void check_converted(const kvr::pass_profile& profile, const bytes& input,
                     const bytes& output) {
  const std::size_t records = input.size() / profile.input_record_size;
  require(output.size() == records * kvr::kDataRecordSize,
          "one output record per whole input record");
  bytes expected(kvr::kDataRecordSize, '\0');
  for (std::size_t i = 0; i < records; ++i) {
    model_record(profile, input, i * profile.input_record_size,
                 static_cast<int>(i + 1), expected);
    require(output.compare(i * kvr::kDataRecordSize, kvr::kDataRecordSize,
                           expected) == 0,
            "each record as the layout says");
  }
}

// The input's whole records built by the kernel in use (or, with
// `field_by_field`, by the builder's own copy of each field in turn), each
// over the one before, the first over zeros, as the pass's output holds
// them.
bytes built_by(const kvr::pass_profile& profile, const bytes& input,
               bool field_by_field) {
  static const std::vector<kvr::string_copy> renumber_copies =
      kvr::string_copies(kvr::kRenumberProfile);
  static const std::vector<kvr::string_copy> convert_copies =
      kvr::string_copies(kvr::kConvertProfile);
  const std::vector<kvr::string_copy>& copies =
      &profile == &kvr::kRenumberProfile ? renumber_copies : convert_copies;
  kvr::record_builder builder =
      field_by_field
          ? kvr::record_builder(copies, profile.input_record_size, nullptr)
          : kvr::record_builder(copies, profile.input_record_size);
  const std::size_t count = input.size() / profile.input_record_size;
  bytes out((count + 1) * kvr::kDataRecordSize, '\0');
  auto* slots = reinterpret_cast<std::uint8_t*>(out.data());
  const auto* records = reinterpret_cast<const std::uint8_t*>(input.data());
  for (std::size_t i = 0; i < count; ++i) {
    builder.build(records + i * profile.input_record_size,
                  slots + i * kvr::kDataRecordSize,
                  static_cast<std::int16_t>(i + 1),
                  slots + (i + 1) * kvr::kDataRecordSize);
  }
  return out.substr(kvr::kDataRecordSize);
}

// The pass built `output` with the kernel in use (KVR_KERNEL's, or the
// fastest), and check_converted has held it to the rule: every other
// kernel of this processor, the portable one among them, must build the
// same bytes, and so must the builder's copy of each field in turn, which
// runs only where copies suit no kernel (here for half the inputs, by
// their first byte).
void check_other_kernels(const kvr::pass_profile& profile, const bytes& input,
                         const bytes& output, bool field_by_field_too) {
  const std::string_view in_use = kvr::kernel_in_use_name();
  for (const std::string_view name : kvr::kernel_names_here()) {
    if (name == in_use) continue;
    kvr::use_kernel(name);
    require(built_by(profile, input, false) == output,
            "every kernel builds what the rule says");
  }
  kvr::use_kernel(in_use);
  if (field_by_field_too) {
    require(built_by(profile, input, true) == output,
            "the copy of each field in turn builds what the rule says");
  }
}

}  // namespace

// A smaller quarantine of freed memory than AddressSanitizer's default
// 256 MiB: every pass frees its blocks, and reusing their memory sooner
// spares the page faults of fresh memory at each run, while a freed block
// still waits through many runs before it is reused. No fill of new
// memory: the pass's blocks are written before they are read, and filling
// the first 4 KiB of each of them was a tenth of every run.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16:max_malloc_fill_size=0";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const kvr::pass_profile& profile =
      data[0] % 2 == 0 ? kvr::kRenumberProfile : kvr::kConvertProfile;
  const bytes input(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The files in memory: a pass takes microseconds, not a disk's syncs.
  kvr::testing::mem_env files;
  // The least blocks a pass is given: its output ring (twice a block, in
  // four) then fits the sanitizer's largest size class, where larger
  // memory is mapped afresh and unmapped at every run (a third of each run
  // was in the kernel), and every 36 records of an input meet a hand-over
  // from one block to the next.
  files.set_io_block_size(std::size_t{32} * 1024);
  files.put_file(kvr::kDataFileName, input);
  // The pass reports to nobody: no console is needed to fuzz it.
  kvr::no_events events;
  const kvr::status outcome = kvr::rewrite_pass(profile, files, events);
  const bytes output = files.contents(kvr::kDataFileName).value_or("");
  require(!files.contents(kvr::kTempFileName), "no temporary file is left");

  const bool refused = outcome.what() == kvr::failure::input_refused;
  const kvr::record_layout verdict = model_verdict(input);
  const bool other_layout = &profile == &kvr::kConvertProfile
                                ? verdict == kvr::record_layout::current
                                : verdict == kvr::record_layout::earlier;
  require(refused == other_layout,
          "a pass refuses exactly the files in the other layout");
  // The other pass's check on the same file: no file is refused by both.
  const kvr::pass_profile& other = &profile == &kvr::kConvertProfile
                                       ? kvr::kRenumberProfile
                                       : kvr::kConvertProfile;
  files.put_file(kvr::kDataFileName, input);
  require(!(refused && check_refuses(other, files)),
          "no file is refused by both passes");
  if (refused) {
    require(output == input, "a refused file is left as it was");
    return 0;
  }
  // A file too long to be numbered whole in the layout the pass reads.
  if (outcome.what() == kvr::failure::too_many_records) {
    require(input.size() / profile.input_record_size >
                static_cast<std::size_t>(kvr::kMaxRecords),
            "only a file of more than 32767 records is too long");
    require(output == input, "a file too long is left as it was");
    return 0;
  }
  require(outcome.is_ok(), "the pass completes");
  check_converted(profile, input, output);
  check_other_kernels(profile, input, output, (data[0] & 2) != 0);
  return 0;
}
