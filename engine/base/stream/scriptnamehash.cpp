#include "engine/base/stream/scriptnamehash.h"

u32 ScriptNameHash(const char* text, u32 bits) {
  if (!text || bits == 0) return 0;
  const u64 mask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
  u32 h = 0;
  for (const char* p = text; *p; ++p) {
    const s64 v = static_cast<s64>(static_cast<signed char>(*p)) - 32;
    const u64 t = (static_cast<u64>(h) * 61u) ^ static_cast<u64>(v);
    const u64 shifted = bits >= 64 ? 0 : t >> bits;
    h = static_cast<u32>((t ^ shifted) & mask);
  }
  return h;
}
