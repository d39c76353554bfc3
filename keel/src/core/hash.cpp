/*
 * Computes CRC-32 over buffers and strings, two other 32-bit hashes, and a few log path strings.
 * Crc32 picks the fastest step that the remaining length and the processor allow, and each step
 * yields the same value as going byte by byte. The CRC functions invert the register on entry and
 * on exit, so one call's result can seed the next; Crc32FoldBlocks works on the raw register
 * instead. The path helpers at the end expand name templates and strip device prefixes.
 */
#include "keel/math/hash.h"

#include <cstring>

#include "keel/core/assert.h"
#include "keel/core/system.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Keel {

namespace {

constexpr const char* kHashFile = "src\\math\\hash";

struct SlicingTables {
  // t[k][b] is what byte b contributes to the register once k more bytes have followed it.
  u32 t[16][256];
};

constexpr SlicingTables BuildTables() {
  SlicingTables s{};
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    s.t[0][i] = c;
  }
  // Each table pushes the previous table's entries through one more zero byte.
  for (u32 k = 1; k < 16; ++k)
    for (u32 i = 0; i < 256; ++i) s.t[k][i] = (s.t[k - 1][i] >> 8) ^ s.t[0][s.t[k - 1][i] & 0xFF];
  return s;
}

constexpr SlicingTables kTables = BuildTables();
// Entry 1 depends on the polynomial and the bit order, so a slip in either stops the build.
static_assert(kTables.t[0][1] == 0x77073096u);

inline u32 Step(u32 crc, u8 byte, const u32* table) { return table[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

// Built from single bytes, so it works at any alignment and on either byte order: 01 02 03 04
// gives 0x04030201.
inline u32 ReadLE32(const u8* p) {
  return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
         (static_cast<u32>(p[3]) << 24);
}

#if defined(__x86_64__)

// Lets these functions use the instructions while the rest of the file is built for the plain
// target, so they may run only after Crc32CanFold has answered true.
#define KEEL_FOLD_TARGET __attribute__((target("pclmul,ssse3")))

// 16 bytes, with each 4-byte word's bytes reversed when asked.
KEEL_FOLD_TARGET inline __m128i LoadBlock(const u8* at, bool reverseWords) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  if (!reverseWords) return block;
  return _mm_shuffle_epi8(block, _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
}

// x carried forward by the distance that k's two halves stand for, added to next.
KEEL_FOLD_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  // The low half of x is multiplied by the low half of k and the high half by the high half; xor
  // is addition here.
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Constants: x^k mod P for the reflected polynomial 0xEDB88320 (folds by 512, 128 and 64
// bits, then Barrett reduction), as in the usual folding method.
KEEL_FOLD_TARGET u32 FoldBlocks(const u8* p, u32 length, u32 crc, bool reverseWords) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

  // Needs a length of at least 64 that is a multiple of 16: the first 64 bytes are loaded
  // unchecked, and a smaller length would wrap in the subtraction below. The incoming register is
  // xored into the first four bytes, as the bytewise method does one byte at a time.
  __m128i x1 = _mm_xor_si128(LoadBlock(p, reverseWords), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = LoadBlock(p + 16, reverseWords);
  __m128i x3 = LoadBlock(p + 32, reverseWords);
  __m128i x4 = LoadBlock(p + 48, reverseWords);
  for (p += 64, length -= 64; length >= 64; p += 64, length -= 64) {
    x1 = Fold(x1, k1k2, LoadBlock(p, reverseWords));
    x2 = Fold(x2, k1k2, LoadBlock(p + 16, reverseWords));
    x3 = Fold(x3, k1k2, LoadBlock(p + 32, reverseWords));
    x4 = Fold(x4, k1k2, LoadBlock(p + 48, reverseWords));
  }
  // The four lanes lie 16 bytes apart, so each merge carries x1 forward by 128 bits, in lane
  // order.
  x1 = Fold(x1, k3k4, x2);
  x1 = Fold(x1, k3k4, x3);
  x1 = Fold(x1, k3k4, x4);
  // With 112 bytes, 64 are loaded at the start, the 64-byte loop does not run, and the remaining
  // 48 take three turns here.
  for (; length >= 16; p += 16, length -= 16) x1 = Fold(x1, k3k4, LoadBlock(p, reverseWords));

  // 128 bits to 64, then Barrett reduction to the 32-bit register.
  x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), x2);
  // Multiplying by the high half of poly gives the quotient; multiplying that by the low half
  // gives the multiple of the polynomial to xor away. The remainder is left in the second 32-bit
  // word, hence the shift by 4 on return.
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), poly, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<u32>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

#endif

}  // namespace

bool Crc32CanFold() {
#if defined(__x86_64__)
  // Both features are needed, since the folding functions are compiled for both; the processor is
  // asked once.
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  return can;
#else
  return false;
#endif
}

// Takes and returns the register without inversion. The length must be a multiple of 16 and at
// least 64. Without x86-64 the register comes back unchanged, so callers test Crc32CanFold first.
u32 Crc32FoldBlocks(const void* data, u32 length, u32 crc, bool reverseWords) {
#if defined(__x86_64__)
  return FoldBlocks(static_cast<const u8*>(data), length, crc, reverseWords);
#else
  (void)data, (void)length, (void)reverseWords;
  return crc;
#endif
}

const u32* GetCrc32Table() { return kTables.t[0]; }

// Crc32(b, n, Crc32(a, m)) equals the CRC of a's m bytes followed by b's n bytes. Null data is
// reported and gives the seed back, even for length 0.
u32 Crc32(const void* data, u32 length, u32 seed) {
  if (!data) {
    AssertFailed("pData", "", kHashFile, __LINE__);
    return seed;
  }
  const u8* p = static_cast<const u8*>(data);
  const u32* t0 = kTables.t[0];
  u32 crc = ~seed;
  // Single bytes up to a 2-byte, then a 4-byte boundary.
  if (length && (reinterpret_cast<uptr>(p) & 1)) {
    crc = Step(crc, *p++, t0);
    --length;
  }
  if (length >= 2 && (reinterpret_cast<uptr>(p) & 2)) {
    crc = Step(crc, *p++, t0);
    crc = Step(crc, *p++, t0);
    length -= 2;
  }
  // Long runs fold 64 bytes a step with carry-less multiplication where the processor has
  // it; the rest goes sixteen bytes a step (four words, each through its own tables), then
  // eight, then one word, then single bytes.
  if (length >= 64 && Crc32CanFold()) {
    // Rounded down to whole blocks: of 100 bytes 96 are folded and 4 are left for the steps below.
    const u32 folded = length & ~15u;
    crc = Crc32FoldBlocks(p, folded, crc, false);
    p += folded;
    length -= folded;
  }
  const auto& t = kTables.t;
  while (length >= 16) {
    // The register is four bytes wide, so it goes into the first word only.
    const u32 w0 = crc ^ ReadLE32(p), w1 = ReadLE32(p + 4), w2 = ReadLE32(p + 8), w3 = ReadLE32(p + 12);
    // The table number is the count of bytes that follow within the block: 15 for the first byte,
    // 0 for the last.
    crc = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^
          t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^
          t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^
          t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t0[w3 >> 24];
    p += 16;
    length -= 16;
  }
  // Fewer than 16 bytes are left, so this step and the next run at most once each.
  if (length >= 8) {
    crc ^= ReadLE32(p);
    const u32 high = ReadLE32(p + 4);
    crc = t[7][crc & 0xFF] ^ t[6][(crc >> 8) & 0xFF] ^ t[5][(crc >> 16) & 0xFF] ^ t[4][crc >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t0[high >> 24];
    p += 8;
    length -= 8;
  }
  if (length >= 4) {
    crc ^= ReadLE32(p);
    crc = t[3][crc & 0xFF] ^ t[2][(crc >> 8) & 0xFF] ^ t[1][(crc >> 16) & 0xFF] ^ t0[crc >> 24];
    p += 4;
    length -= 4;
  }
  while (length--) crc = Step(crc, *p++, t0);
  return ~crc;
}

u32 Crc32(const void* data, u32 length) { return Crc32(data, length, 0); }

u32 Crc32String(const char* text, u32 seed) {
  if (!text) {
    AssertFailed("pStr", "", kHashFile, __LINE__);
    return seed;
  }
  // The bytes up to the terminator, taken a word at a time by Crc32; the
  // length is found first so nothing past the terminator is ever read.
  return Crc32(text, static_cast<u32>(std::strlen(text)), seed);
}

u32 Crc32String(const char* text) { return Crc32String(text, 0); }

// Hashes each unit low byte first on any machine and leaves out the terminator. 'A' goes in as 41
// 00, so the result differs from Crc32String of the same text.
u32 Crc32WideString(const char16_t* text, u32 seed) {
  if (!text) {
    AssertFailed("pStr", "", kHashFile, __LINE__);
    return seed;
  }
  const u32* t0 = kTables.t[0];
  u32 crc = ~seed;
  for (; *text; ++text) {
    crc = Step(crc, static_cast<u8>(*text & 0xFF), t0);
    crc = Step(crc, static_cast<u8>(*text >> 8), t0);
  }
  return ~crc;
}

u32 Crc32WideString(const char16_t* text) { return Crc32WideString(text, 0); }

// The table needs 256 entries of the right-shifting kind that MakeCrc32Table builds; with
// GetCrc32Table the result equals that of Crc32. Alignment changes the grouping of the steps, not
// the value.
u32 Crc32Table(const void* data, u32 length, const u32* table, u32 seed) {
  if (!data) {
    AssertFailed("pData", "", kHashFile, __LINE__);
    return seed;
  }
  const u8* p = static_cast<const u8*>(data);
  u32 crc = ~seed;
  while (length && (reinterpret_cast<uptr>(p) & 3)) {
    crc = Step(crc, *p++, table);
    --length;
  }
  while (length >= 4) {
    crc = Step(crc, p[0], table);
    crc = Step(crc, p[1], table);
    crc = Step(crc, p[2], table);
    crc = Step(crc, p[3], table);
    p += 4;
    length -= 4;
  }
  while (length--) crc = Step(crc, *p++, table);
  return ~crc;
}

u32 Crc32Table(const void* data, u32 length, const u32* table) { return Crc32Table(data, length, table, 0); }

void MakeCrc32Table(u32 polynomial, u32* table) {
  // The polynomial is given with its highest power in the top bit and is mirrored for right
  // shifts: 0x04C11DB7 becomes 0xEDB88320, which rebuilds the built-in table.
  u32 reversed = 0;
  for (int b = 0; b < 32; ++b)
    if (polynomial & (1u << b)) reversed |= 1u << (31 - b);
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ reversed : c >> 1;
    table[i] = c;
  }
}

namespace {
// Changes its arguments in place and names them many times, so they must be plain variables. Each
// line uses the values left by the one before, so the order is part of the hash.
#define KEEL_LOOKUP2_MIX(a, b, c) \
  do {                            \
    a -= b; a -= c; a ^= (c >> 13); \
    b -= c; b -= a; b ^= (a << 8);  \
    c -= a; c -= b; c ^= (b >> 13); \
    a -= b; a -= c; a ^= (c >> 12); \
    b -= c; b -= a; b ^= (a << 16); \
    c -= a; c -= b; c ^= (b >> 5);  \
    a -= b; a -= c; a ^= (c >> 3);  \
    b -= c; b -= a; b ^= (a << 10); \
    c -= a; c -= b; c ^= (b >> 15); \
  } while (0)
}  // namespace

u32 HashLookup2(const void* data, u32 length) {
  const u8* k = static_cast<const u8*>(data);
  u32 a = 0x9E3779B9u, b = 0x9E3779B9u, c = 0;
  u32 len = length;
  while (len >= 12) {
    a += ReadLE32(k);
    b += ReadLE32(k + 4);
    c += ReadLE32(k + 8);
    KEEL_LOOKUP2_MIX(a, b, c);
    k += 12;
    len -= 12;
  }
  // The whole length goes into the low byte of c and up, which is why the tail bytes for c below
  // start at bit 8.
  c += length;
  // The cases fall through to collect the tail. For length 14 one block is mixed and 2 bytes
  // remain, which go into the two low bytes of a.
  switch (len) {
    case 11: c += static_cast<u32>(k[10]) << 24; [[fallthrough]];
    case 10: c += static_cast<u32>(k[9]) << 16; [[fallthrough]];
    case 9: c += static_cast<u32>(k[8]) << 8; [[fallthrough]];
    case 8: b += static_cast<u32>(k[7]) << 24; [[fallthrough]];
    case 7: b += static_cast<u32>(k[6]) << 16; [[fallthrough]];
    case 6: b += static_cast<u32>(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += static_cast<u32>(k[3]) << 24; [[fallthrough]];
    case 3: a += static_cast<u32>(k[2]) << 16; [[fallthrough]];
    case 2: a += static_cast<u32>(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; break;
    default: break;
  }
  KEEL_LOOKUP2_MIX(a, b, c);
  return c;
}
#undef KEEL_LOOKUP2_MIX

u32 SuperFastHash(const void* data, u32 length) {
  const u8* p = static_cast<const u8*>(data);
  auto half = [](const u8* q) { return static_cast<u32>(q[0]) | (static_cast<u32>(q[1]) << 8); };
  // Starting from the length makes runs of zero bytes of different lengths start from different
  // states.
  u32 hash = length;
  if (length == 0 || !p) return 0;
  const u32 rem = length & 3;
  for (u32 n = length >> 2; n > 0; --n) {
    hash += half(p);
    // Four bytes a turn, as two 16-bit halves. The second half is combined with the hash before
    // the shift, so tmp must be computed first.
    const u32 tmp = (half(p + 2) << 11) ^ hash;
    hash = (hash << 16) ^ tmp;
    p += 4;
    hash += hash >> 11;
  }
  switch (rem) {
    case 3:
      hash += half(p);
      hash ^= hash << 16;
      hash ^= static_cast<u32>(p[2]) << 18;
      hash += hash >> 11;
      break;
    case 2:
      hash += half(p);
      hash ^= hash << 11;
      hash += hash >> 17;
      break;
    case 1:
      // Taken as unsigned, so a byte of 0x80 adds 128.
      hash += p[0];
      hash ^= hash << 10;
      hash += hash >> 1;
      break;
    default:
      break;
  }
  // Spreads the last bytes' effect over the whole word, since the tail steps mix them in only
  // lightly.
  hash ^= hash << 3;
  hash += hash >> 5;
  hash ^= hash << 2;
  hash += hash >> 15;
  hash ^= hash << 10;
  return hash;
}

// Replaces $N with the executable's name up to its first dot and $P with the platform name, in
// either letter case; another '$' is copied as it stands. "$N_$P.log" with "game.exe" gives
// "game_win32.log". On overflow it returns null and leaves the output without a terminator.
char* ExpandLogFileNameFor(const char* templateText, const char* executableName, char* output, u32 size) {
  // Only the expanded result must fit: a template may be as long as its output.
  if (!templateText || !output || size == 0) return nullptr;
  static const char kPlatform[] = "win32";
  u32 at = 0;
  // Appends n bytes; false when they and the terminator would not fit.
  auto append = [&](const char* text, u32 n) {
    // Equality fails too, to keep a byte for the terminator: with size 5 a 4-byte name fits, a
    // 5-byte one does not. Thus at stays below size and the subtraction cannot wrap.
    if (n >= size - at) return false;
    std::memcpy(output + at, text, n);
    at += n;
    return true;
  };
  for (const char* p = templateText; *p;) {
    if (p[0] == '$' && (p[1] == 'N' || p[1] == 'n')) {
      const char* name = executableName ? executableName : "";
      const char* dot = std::strchr(name, '.');
      const u32 n = static_cast<u32>(dot ? dot - name : std::strlen(name));
      if (!append(name, n)) return nullptr;
      p += 2;
    } else if (p[0] == '$' && (p[1] == 'P' || p[1] == 'p')) {
      if (!append(kPlatform, sizeof(kPlatform) - 1)) return nullptr;
      p += 2;
    } else {
      if (!append(p, 1)) return nullptr;
      ++p;
    }
  }
  output[at] = 0;
  return output;
}

char* ExpandLogFileName(const char* templateText, char* output, u32 size) {
  char exeName[257];
  GetExecutableName(exeName, 256);
  return ExpandLogFileNameFor(templateText, exeName, output, size);
}

// Returns a pointer into path, which must not be null. "disk:a/b" and "disk:<raw>a/b" both give
// "a/b"; with no closing '>' the result starts at the '<', and with no colon it is the whole path.
const char* SkipDevicePrefix(const char* path) {
  const char* colon = std::strchr(path, ':');
  if (!colon) return path;
  if (colon[1] == '<') {
    // The device mark closes after the colon; a '>' before it belongs to the device name.
    const char* close = std::strchr(colon + 2, '>');
    if (close) return close + 1;
  }
  return colon + 1;
}

}  // namespace Keel
