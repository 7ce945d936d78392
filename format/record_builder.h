// Output records built from input records by string copies, straight into
// the memory they are written from.
//
// An output record starts as the record built before it (the first as all
// zeros) and takes, for each string copy, the source field's string: its
// bytes up to and including the first NUL, at the destination's start
// (copy_string's rule). So the bytes behind a copied NUL are those of the
// previous output record, as they were when the same output record was
// reused from one input record to the next.

#ifndef KVR_FORMAT_RECORD_BUILDER_H_
#define KVR_FORMAT_RECORD_BUILDER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "format/data_record.h"

namespace kvr {

// Record bytes at most: the widest layout with room to spare.
inline constexpr std::size_t kMostRecordBytes = 512;
// The 64-bit words of bits of an output record, a bit a byte.
inline constexpr std::size_t kRecordBitWords = (kDataRecordSize + 63) / 64;

// The kernels a builder may use (format/vector_kernels.h, internal).
struct vector_kernels;

// One string copy: the field of the input record that fills a field of the
// output record.
struct string_copy {
  field source;
  field destination;
};

class record_builder {
 public:
  static constexpr std::size_t kMostCopies = 32;

  // `copies` are applied first to last and must outlive the builder;
  // input records are `input_size` bytes, output records kDataRecordSize.
  // The processor's fastest kernels are used where the copies allow them
  // (destinations in rising order, none overlapping the next, at most
  // kMostCopies), else the portable rule.
  record_builder(std::span<const string_copy> copies, std::size_t input_size);
  // The same with the given kernels (format/vector_kernels.h); null for
  // the builder's own copy of each field in turn, copy_string's rule.
  record_builder(std::span<const string_copy> copies, std::size_t input_size,
                 const vector_kernels* kernels);

  // Builds in `out` the record made from `input` (input_size bytes) over
  // `previous` (the record built before, or zeros), numbered `number`.
  // `out` may not overlap `input` or `previous`.
  void build(const std::uint8_t* input, const std::uint8_t* previous,
             std::int16_t number, std::uint8_t* out);

  const vector_kernels* kernels() const { return kernels_; }

 private:
  void build_portable(const std::uint8_t* input, const std::uint8_t* previous,
                      std::uint8_t* out) const;
  void build_vector(const std::uint8_t* input, const std::uint8_t* previous,
                    std::uint8_t* out);

  using bit_words = std::array<std::uint64_t, kRecordBitWords>;

  std::span<const string_copy> copies_;
  std::size_t input_size_;
  const vector_kernels* kernels_;
  // Every copy takes its field where it lies, to the same place: the input
  // record itself holds what the output takes.
  bool in_place_ = false;
  // A bit for each destination's first byte, and for the last it may
  // take: its last, or the one behind the source's width where the
  // destination is wider.
  bit_words starts_{};
  bit_words ends_{};
  // Where a NUL ends a string that has none in a wider destination.
  std::array<std::size_t, kMostCopies> pads_{};
  std::size_t pad_count_ = 0;

  // The input's strings moved to their output places, where they are not
  // in place, each field's bytes by two fixed-size moves of at most kRoom
  // bytes between them.
  static constexpr std::size_t kRoom = 96;

 public:
  // The widest field the vector build moves: its bytes and the NUL a wider
  // destination puts behind it fit in kRoom.
  static constexpr std::size_t kWidestMoved = kRoom - 1;

 private:
  std::array<std::uint8_t, kMostRecordBytes + kRoom> moved_{};
};

}  // namespace kvr

#endif  // KVR_FORMAT_RECORD_BUILDER_H_
