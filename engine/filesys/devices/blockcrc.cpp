// Slicing-by-8 over the core library's CRC-32 byte table; the eight-byte step
// reads its words big-endian, which is what the stored checksums were made with.
// That makes the checksum the plain reflected CRC-32 of the data with the bytes
// of every 4-byte word reversed (up to the last whole 8-byte step), so on
// processors with carry-less multiplication the long part is folded 64 bytes at
// a time over the reversed words, and the table finishes the rest.
#include "engine/base/containers/crc.h"
#include "engine/filesys/devices/blockcodec.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)

bool CanFold() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  return can;
}

#define QEX_FOLD_TARGET __attribute__((target("pclmul,ssse3")))

// 16 bytes with each 4-byte word's bytes reversed.
QEX_FOLD_TARGET inline __m128i LoadWords(const u8* at) {
  const __m128i swap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), swap);
}

// x folded forward by the distance that k's two halves stand for, added to next.
QEX_FOLD_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Folds length bytes (a multiple of 16, at least 64) into the register crc, each 4-byte word
// taken with its bytes reversed. Constants: x^(k) mod P for the reflected polynomial 0xEDB88320
// (fold by 512, 128 and 64 bits, then Barrett reduction), as in the usual folding method.
QEX_FOLD_TARGET u32 FoldWords(const u8* p, u32 length, u32 crc) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

  __m128i x1 = _mm_xor_si128(LoadWords(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = LoadWords(p + 16);
  __m128i x3 = LoadWords(p + 32);
  __m128i x4 = LoadWords(p + 48);
  for (p += 64, length -= 64; length >= 64; p += 64, length -= 64) {
    x1 = Fold(x1, k1k2, LoadWords(p));
    x2 = Fold(x2, k1k2, LoadWords(p + 16));
    x3 = Fold(x3, k1k2, LoadWords(p + 32));
    x4 = Fold(x4, k1k2, LoadWords(p + 48));
  }
  x1 = Fold(x1, k3k4, x2);
  x1 = Fold(x1, k3k4, x3);
  x1 = Fold(x1, k3k4, x4);
  for (; length >= 16; p += 16, length -= 16) x1 = Fold(x1, k3k4, LoadWords(p));

  // 128 bits to 64, then Barrett reduction to the 32-bit register.
  x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), x2);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), poly, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<u32>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

#endif

}  // namespace

u32 BlockCrc32(const void* data, u32 length, u32 seed) {
  const auto& T = Tables().t;
  const u8* p = static_cast<const u8*>(data);
  u32 crc = ~seed;
#if defined(__x86_64__)
  // Whole 16-byte blocks of the part the 8-byte steps would cover.
  const u32 folded = (length & ~7u) & ~15u;
  if (folded >= 64 && CanFold()) {
    crc = FoldWords(p, folded, crc);
    p += folded;
    length -= folded;
  }
#endif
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
