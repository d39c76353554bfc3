#include "engine/base/containers/crc.h"

#include <atomic>
#include <cstring>

namespace {

u32 s_Crc32Table[256];
std::atomic<bool> s_Crc32TableBuilt{false};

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

void CRC32::BuildTable() {
  // Reflected form of 0x04C11DB7; entry i is the CRC register after the single byte i.
  for (u32 i = 0; i < 256; ++i) {
    u32 r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : (r >> 1);
    s_Crc32Table[i] = r;
  }
  s_Crc32TableBuilt.store(true, std::memory_order_release);
}

const u32* CRC32::Table() {
  if (!s_Crc32TableBuilt.load(std::memory_order_acquire)) BuildTable();
  return s_Crc32Table;
}

u32 CRC32::Bytes(const void* bytes, u32 length, u32 seed) {
  const u32* table = Table();
  const u8* p = static_cast<const u8*>(bytes);
  u32 r = ~seed;
  for (u32 i = 0; i < length; ++i) r = table[(r ^ p[i]) & 0xFF] ^ (r >> 8);
  return ~r;
}

CRC32::CRC32(const void* bytes, s32 length)
    : m_Value(Bytes(bytes, length < 0 ? static_cast<u32>(std::strlen(static_cast<const char*>(bytes)))
                                      : static_cast<u32>(length))) {}

u64 Crc64(const void* bytes, u32 length, u64 seed) {
  const u8* p = static_cast<const u8*>(bytes);
  u64 r = ~seed;
  for (u32 i = 0; i < length; ++i) r = kCrc64Table.entry[((r >> 56) ^ p[i]) & 0xFF] ^ (r << 8);
  return ~r;
}
