#include "format/record_builder.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "format/coding.h"
#include "format/old_data_record.h"
#include "format/vector_kernels.h"

namespace kvr {
namespace {

constexpr std::uint64_t low_bits(std::size_t count) {
  return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

void set_bits(std::uint64_t* bits, std::size_t from, std::size_t count) {
  while (count > 0) {
    const std::size_t shift = from % 64;
    const std::size_t here = std::min(count, 64 - shift);
    bits[from / 64] |= low_bits(here) << shift;
    from += here;
    count -= here;
  }
}

// Copies `count` bytes, fewer than 96 (the widest field moved), by two
// fixed-size moves that overlap where the count falls between their sizes:
// inlined, where a call to copy a few bytes cost more than the copy.
void copy_few(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
  if (count >= 32) {
    if (count > 64) {
      std::memcpy(to, from, 64);
    } else {
      std::memcpy(to, from, 32);
    }
    std::memcpy(to + count - 32, from + count - 32, 32);
  } else if (count >= 8) {
    if (count > 16) {
      std::memcpy(to, from, 16);
      std::memcpy(to + count - 16, from + count - 16, 16);
    } else {
      std::memcpy(to, from, 8);
      std::memcpy(to + count - 8, from + count - 8, 8);
    }
  } else if (count >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + count - 4, from + count - 4, 4);
  } else if (count > 0) {
    to[0] = from[0];
    to[count / 2] = from[count / 2];
    to[count - 1] = from[count - 1];
  }
}

// Whether the destinations lie in rising order inside the output record,
// none reaching into the next, and every field fits the room behind it:
// what the vector build's moves need.
bool suits_vectors(std::span<const string_copy> copies,
                   std::size_t input_size) {
  if (input_size > kMostRecordBytes) return false;
  if (copies.size() > record_builder::kMostCopies) return false;
  std::size_t next = 0;
  for (const string_copy& copy : copies) {
    if (copy.destination.offset < next) return false;
    if (copy.source.width > record_builder::kWidestMoved ||
        copy.destination.width > record_builder::kWidestMoved) {
      return false;
    }
    next = copy.destination.offset + copy.destination.width;
  }
  return next <= kDataRecordSize;
}

// Whether every copy takes its field to the same place, and the fields do
// not overlap (suits_vectors has checked their order).
bool copies_in_place(std::span<const string_copy> copies,
                     std::size_t input_size) {
  if (input_size != kDataRecordSize) return false;
  return std::all_of(copies.begin(), copies.end(), [](const string_copy& c) {
    return c.source.offset == c.destination.offset &&
           c.source.width == c.destination.width;
  });
}

// The widest field of both layouts.
constexpr std::size_t widest_field() {
  std::size_t widest = 0;
  for (const field& f : kDataRecordFields) widest = std::max(widest, f.width);
  for (const field& f : kOldDataRecordFields) {
    widest = std::max(widest, f.width);
  }
  return widest;
}
static_assert(widest_field() <= record_builder::kWidestMoved,
              "every field of the layouts is moved in one copy");

}  // namespace

record_builder::record_builder(std::span<const string_copy> copies,
                               std::size_t input_size)
    : record_builder(copies, input_size, &kernels_in_use()) {}

record_builder::record_builder(std::span<const string_copy> copies,
                               std::size_t input_size,
                               const vector_kernels* kernels)
    : copies_(copies),
      input_size_(input_size),
      kernels_(suits_vectors(copies, input_size) ? kernels : nullptr),
      in_place_(copies_in_place(copies, input_size)) {
  if (kernels_ == nullptr) return;
  for (const string_copy& copy : copies_) {
    const field& to = copy.destination;
    const std::size_t taken = std::min(to.width, copy.source.width + 1);
    set_bits(starts_.data(), to.offset, 1);
    set_bits(ends_.data(), to.offset + taken - 1, 1);
    if (copy.source.width < to.width) {
      pads_[pad_count_++] = to.offset + copy.source.width;
    }
  }
}

void record_builder::build(const std::uint8_t* input,
                           const std::uint8_t* previous, std::int16_t number,
                           std::uint8_t* out) {
  if (kernels_ != nullptr) {
    build_vector(input, previous, out);
  } else {
    build_portable(input, previous, out);
  }
  encode_signed16(out + data_record_field(data_field::number).offset, number);
}

void record_builder::build_portable(const std::uint8_t* input,
                                    const std::uint8_t* previous,
                                    std::uint8_t* out) const {
  std::memcpy(out, previous, kDataRecordSize);
  const std::span<const std::uint8_t> in(input, input_size_);
  const std::span<std::uint8_t> to(out, kDataRecordSize);
  for (const string_copy& copy : copies_) {
    copy_string(in, copy.source, to, copy.destination);
  }
}

// Puts the input's strings where the output takes them (where they are
// not there already), finds every NUL among them at once, works out from
// those how many bytes each copy takes, and blends the output from them
// and the previous record.
void record_builder::build_vector(const std::uint8_t* input,
                                  const std::uint8_t* previous,
                                  std::uint8_t* out) {
  // In place, the input record is as long as the output one.
  const std::uint8_t* strings = input;
  if (!in_place_) {
    // Each field's own bytes, straight from the input. Moving a fixed 96
    // bytes a field from a copy just made of the record cost six times the
    // blend: each load waited for the copy's stores, each store for room.
    for (const string_copy& copy : copies_) {
      copy_few(moved_.data() + copy.destination.offset,
               input + copy.source.offset, copy.source.width);
    }
    // A string without a NUL ends with one where its destination is
    // wider; one with a NUL ends at that.
    for (std::size_t i = 0; i < pad_count_; ++i) moved_[pads_[i]] = 0;
    strings = moved_.data();
  }
  // All fields at once: a field's bytes from its start to its first NUL,
  // or to the last byte it may take, are those where subtracting the
  // field's first bit from its NULs and last byte borrows, and the one that
  // ends the borrow. No borrow leaves a field, since each ends in a set bit.
  kernels_->build(strings, previous, starts_.data(), ends_.data(), out);
}

}  // namespace kvr
