/*
 * Mixes bytes into a 32-bit hash; the two-word form writes its words out low byte first, so its
 * result does not depend on the machine's byte order.
 */
#include "engine/base/containers/oneatatimehash.h"

u32 OneAtATimeHash(const void* bytes, u32 size) {
  const u8* p = static_cast<const u8*>(bytes);
  u32 h = 0;
  for (u32 i = 0; i < size; ++i) {
    h += p[i];
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

u32 OneAtATimeHash64(u32 a, u32 b) {
  u8 bytes[8];
  for (u32 i = 0; i < 4; ++i) {
    bytes[i] = static_cast<u8>(a >> (8 * i));
    bytes[4 + i] = static_cast<u8>(b >> (8 * i));
  }
  return OneAtATimeHash(bytes, 8);
}
