// Slicing-by-8 over the core library's CRC-32 byte table; the eight-byte step
// reads its words big-endian, which is what the stored checksums were made with.
// That makes the checksum the plain reflected CRC-32 of the data with the bytes
// of every 4-byte word reversed (up to the last whole 8-byte step), so on
// processors with carry-less multiplication the long part is folded 64 bytes at
// a time over the reversed words, and the table finishes the rest.
#include "engine/base/containers/crc.h"
#include "engine/filesys/devices/blockcodec.h"

#include "keel/math/hash.h"

namespace {

struct SliceTables {
  u32 t[8][256];
  SliceTables() {
    const u32* t0 = CRC32::Table();
    for (u32 i = 0; i < 256; ++i) t[0][i] = t0[i];
    for (u32 k = 1; k < 8; ++k)
      for (u32 i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
};

const SliceTables& Tables() {
  static const SliceTables tables;
  return tables;
}

u32 ReadBigEndian(const u8* p) {
  return (static_cast<u32>(p[0]) << 24) | (static_cast<u32>(p[1]) << 16) | (static_cast<u32>(p[2]) << 8) | p[3];
}

}  // namespace

u32 BlockCrc32(const void* data, u32 length, u32 seed) {
  const auto& T = Tables().t;
  const u8* p = static_cast<const u8*>(data);
  u32 crc = ~seed;
  // Whole 16-byte blocks of the part the 8-byte steps would cover.
  const u32 folded = (length & ~7u) & ~15u;
  if (folded >= 64 && Keel::Crc32CanFold()) {
    crc = Keel::Crc32FoldBlocks(p, folded, crc, true);
    p += folded;
    length -= folded;
  }
  while (length >= 8) {
    const u32 a = ReadBigEndian(p) ^ crc;
    const u32 b = ReadBigEndian(p + 4);
    crc = T[7][a & 0xFF] ^ T[6][(a >> 8) & 0xFF] ^ T[5][(a >> 16) & 0xFF] ^ T[4][a >> 24] ^ T[3][b & 0xFF] ^
          T[2][(b >> 8) & 0xFF] ^ T[1][(b >> 16) & 0xFF] ^ T[0][b >> 24];
    p += 8;
    length -= 8;
  }
  while (length--) crc = (crc >> 8) ^ T[0][(crc ^ *p++) & 0xFF];
  return ~crc;
}
