// Explicit little-endian encoding of fixed-width integers in byte buffers.
// Every multi-byte number in the data file goes through these helpers, so the
// file's byte order never depends on the byte order of the machine.

#ifndef KVR_FORMAT_CODING_H_
#define KVR_FORMAT_CODING_H_

#include <cstdint>

namespace kvr {

inline void encode_fixed16(std::uint8_t* dst, std::uint16_t value) {
  dst[0] = static_cast<std::uint8_t>(value);
  dst[1] = static_cast<std::uint8_t>(value >> 8);
}

inline std::uint16_t decode_fixed16(const std::uint8_t* src) {
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(src[0]) |
                                    static_cast<std::uint16_t>(src[1]) << 8);
}

// Compilers turn these shifts into one load or store on little-endian
// machines, so they serve for fast word-at-a-time work on bytes as well.
inline void encode_fixed64(std::uint8_t* dst, std::uint64_t value) {
  dst[0] = static_cast<std::uint8_t>(value);
  dst[1] = static_cast<std::uint8_t>(value >> 8);
  dst[2] = static_cast<std::uint8_t>(value >> 16);
  dst[3] = static_cast<std::uint8_t>(value >> 24);
  dst[4] = static_cast<std::uint8_t>(value >> 32);
  dst[5] = static_cast<std::uint8_t>(value >> 40);
  dst[6] = static_cast<std::uint8_t>(value >> 48);
  dst[7] = static_cast<std::uint8_t>(value >> 56);
}

inline std::uint64_t decode_fixed64(const std::uint8_t* src) {
  return static_cast<std::uint64_t>(src[0]) |
         static_cast<std::uint64_t>(src[1]) << 8 |
         static_cast<std::uint64_t>(src[2]) << 16 |
         static_cast<std::uint64_t>(src[3]) << 24 |
         static_cast<std::uint64_t>(src[4]) << 32 |
         static_cast<std::uint64_t>(src[5]) << 40 |
         static_cast<std::uint64_t>(src[6]) << 48 |
         static_cast<std::uint64_t>(src[7]) << 56;
}

// Signed values are stored as their two's-complement bit pattern.
inline void encode_signed16(std::uint8_t* dst, std::int16_t value) {
  encode_fixed16(dst, static_cast<std::uint16_t>(value));
}

inline std::int16_t decode_signed16(const std::uint8_t* src) {
  return static_cast<std::int16_t>(decode_fixed16(src));
}

}  // namespace kvr

#endif  // KVR_FORMAT_CODING_H_
