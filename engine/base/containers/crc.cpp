#include "engine/base/containers/crc.h"

#include "keel/math/hash.h"

namespace {

// Entry i of the non-reflected CRC-64 table: i in the top byte, shifted eight times.
constexpr u64 kCrc64Poly = 0x42F0E1EBA9EA3693ull;
struct Crc64Table {
  u64 entry[256];
  constexpr Crc64Table() : entry() {
    for (u32 i = 0; i < 256; ++i) {
      u64 r = static_cast<u64>(i) << 56;
      for (int bit = 0; bit < 8; ++bit) r = (r & (1ull << 63)) ? (r << 1) ^ kCrc64Poly : (r << 1);
      entry[i] = r;
    }
  }
};
constexpr Crc64Table kCrc64Table;

}  // namespace

const u32* CRC32::Table() { return Keel::GetCrc32Table(); }

u32 CRC32::Bytes(const void* bytes, u32 length, u32 seed) {
  // Nothing to add (and possibly no data pointer, as for an empty stream).
  if (length == 0) return seed;
  return Keel::Crc32(bytes, length, seed);
}

CRC32::CRC32(const void* bytes, s32 length)
    : m_Value(length < 0 ? Keel::Crc32String(static_cast<const char*>(bytes)) : Bytes(bytes, static_cast<u32>(length))) {}

u64 Crc64(const void* bytes, u32 length, u64 seed) {
  const u8* p = static_cast<const u8*>(bytes);
  u64 r = ~seed;
  for (u32 i = 0; i < length; ++i) r = kCrc64Table.entry[((r >> 56) ^ p[i]) & 0xFF] ^ (r << 8);
  return ~r;
}
