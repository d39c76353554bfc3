// Processor identification decoding and the byte helpers (no operating-system calls).
#include "keel/core/system.h"

#include <cstring>

#include "keel/core/assert.h"

namespace Keel {

// Compares exactly 12 bytes, so the text needs no terminator; spaces count, as in "UMC UMC UMC ".
// No match gives CPU_UNKNOWN.
u32 VendorCodeFromText(const char text[12]) {
  struct Entry {
    const char* text;
    u32 code;
  };
  static const Entry kVendors[] = {
      {"AuthenticAMD", CPU_AMD},   {"AMD ISBETTER", CPU_AMD},     {"GenuineIntel", CPU_INTEL},
      {"Geode By NSC", CPU_NSC},   {"UMC UMC UMC ", CPU_UMC},     {"CyrixInstead", CPU_CYRIX},
      {"NexGenDriven", CPU_NEXGEN}, {"CentaurHauls", CPU_CENTAUR}, {"RiseRiseRise", CPU_RISE},
      {"GenuineTMx86", CPU_TRANSMETA}, {"TransmetaCPU", CPU_TRANSMETA},
  };
  for (const Entry& e : kVendors)
    if (std::memcmp(text, e.text, 12) == 0) return e.code;
  return CPU_UNKNOWN;
}

// Needs info's vendor, family and model already decoded. Older models of some vendors are refused
// before the processor is asked for its highest extended leaf.
bool IsExtendedLeafAvailable(u32 leaf, const SystemInfo& info, CpuidFunction cpuid, void* context) {
  const u32 f = info.family, m = info.model;
  switch (info.vendor) {
    case CPU_AMD:
      if (f < 5 || (f == 5 && m < 6)) return false;
      break;
    case CPU_INTEL:
      // The decoded family is the 4-bit base field, so Intel processors reporting family 6 stop
      // here and get their cache sizes from DecodeLeaf2().
      if (f < 15) return false;
      break;
    case CPU_CYRIX:
      if (f < 5 || (f == 5 && m < 4) || (f == 6 && m < 5)) return false;
      break;
    case CPU_CENTAUR:
      if (f < 5 || (f == 5 && m < 8)) return false;
      break;
    case CPU_TRANSMETA:
      if (f < 5) return false;
      break;
    default:
      break;
  }
  CpuidRegs r{};
  if (!cpuid(0x80000000u, r, context)) return false;
  // Compares without the top bit: a highest leaf of 0x80000008 allows 0x80000006, since 8 >= 6.
  return (r.eax & 0x7FFFFFFFu) >= (leaf & 0x7FFFFFFFu);
}

// Gathers cache sizes in KB from one-byte descriptors. Each size starts at -1, meaning not
// reported, and keeps the largest value seen. If a read fails, info keeps the sizes the caller
// set.
void DecodeLeaf2(SystemInfo& info, CpuidFunction cpuid, void* context) {
  s32 I = -1, D = -1, T = -1, L2 = -1, L3 = -1;
  auto raise = [](s32& v, s32 size) {
    if (v < size) v = size;
  };
  bool ok = true;
  u32 reads = 1;
  for (u32 n = 0; n < reads && ok; ++n) {
    CpuidRegs r{};
    if (!cpuid(2, r, context)) return;
    // The low byte of the first EAX is the number of reads to make, not a descriptor, which is why
    // the EAX loop starts at the second byte. That leaves 3 + 4 + 4 + 4 = 15 descriptors per read.
    if (n == 0) reads = r.eax & 0xFF;
    u8 bytes[15];
    for (u32 i = 0; i < 3; ++i) bytes[i] = static_cast<u8>(r.eax >> (8 * (i + 1)));
    for (u32 i = 0; i < 4; ++i) {
      bytes[3 + i] = static_cast<u8>(r.ebx >> (8 * i));
      bytes[7 + i] = static_cast<u8>(r.ecx >> (8 * i));
      bytes[11 + i] = static_cast<u8>(r.edx >> (8 * i));
    }
    for (u8 d : bytes) {
      switch (d) {
        case 0: case 1: case 2: case 3: case 4: case 80: case 81: case 82:
        case 91: case 92: case 93: case 144: case 150: case 155: break;
        case 6: raise(I, 8); break;
        case 8: case 21: case 119: raise(I, 16); break;
        case 10: case 102: raise(D, 8); break;
        case 12: case 16: case 103: raise(D, 16); break;
        case 104: raise(D, 32); break;
        case 112: raise(T, 12); break;
        case 113: raise(T, 16); break;
        case 114: raise(T, 32); break;
        case 26: raise(L2, 96); break;
        case 57: case 65: case 121: case 129: raise(L2, 128); break;
        case 60: case 66: case 122: case 126: case 130: raise(L2, 256); break;
        // Records a size of 0, which differs from the -1 of a size that was not reported.
        case 64: raise(L2, 0); break;
        case 67: case 123: case 131: raise(L2, 512); break;
        case 68: case 124: case 132: raise(L2, 1024); break;
        case 69: case 133: raise(L2, 2048); break;
        case 34: raise(L3, 512); break;
        case 35: raise(L3, 1024); break;
        case 37: case 136: raise(L3, 2048); break;
        case 41: case 137: raise(L3, 4096); break;
        case 138: raise(L3, 8192); break;
        case 141: raise(L3, 3072); break;
        // One unknown descriptor ends decoding and discards the sizes found so far, so a partial
        // result is not reported as complete.
        default: ok = false; break;
      }
      if (!ok) break;
    }
  }
  if (!ok) {
    info.l1CacheSize = info.l2CacheSize = info.l3CacheSize = -1;
    return;
  }
  if (I >= 0 && D >= 0) info.l1CacheSize = I + D;
  else if (I >= 0) info.l1CacheSize = I;
  else if (D >= 0) info.l1CacheSize = D;
  else info.l1CacheSize = T;
  info.l2CacheSize = L2;
  info.l3CacheSize = L3;
}

// Works through a callback, so register values can come from any source. Vendor, family and model
// are filled first because the extended-leaf checks depend on them.
void DecodeProcessorInfo(SystemInfo& info, CpuidFunction cpuid, void* context) {
  info.cacheLineSize = 0;
  CpuidRegs r0{}, r1{};
  const bool haveLeaf0 = cpuid(0, r0, context);
  const bool haveLeaf1 = haveLeaf0 && cpuid(1, r1, context);
  if (haveLeaf0) {
    char text[12];
    // The vendor text is spread over EBX, EDX and ECX in that order, not in register order.
    std::memcpy(text, &r0.ebx, 4);
    std::memcpy(text + 4, &r0.edx, 4);
    std::memcpy(text + 8, &r0.ecx, 4);
    info.vendor = VendorCodeFromText(text);
  }
  if (haveLeaf1) {
    // For EAX = 0x000306A9 this gives family 6 and model 10; the extended family and model fields
    // are not added.
    info.family = (r1.eax >> 8) & 0xF;
    info.model = (r1.eax >> 4) & 0xF;
  }
  bool extended = false;
  info.l1CacheSize = info.l2CacheSize = info.l3CacheSize = -1;
  if (haveLeaf0) {
    CpuidRegs r{};
    if (IsExtendedLeafAvailable(0x80000005u, info, cpuid, context) && cpuid(0x80000005u, r, context)) {
      // The top bytes of EDX and ECX hold the L1 instruction and data sizes in KB, so 64 and 64
      // give 128.
      info.l1CacheSize = static_cast<s32>((r.edx >> 24) + (r.ecx >> 24));
      extended = true;
    }
    if (IsExtendedLeafAvailable(0x80000006u, info, cpuid, context) && cpuid(0x80000006u, r, context)) {
      info.l2CacheSize = static_cast<s32>(r.ecx >> 16);
      extended = true;
    }
    info.l3CacheSize = -1;
    // The descriptors are a fallback for when neither extended leaf could be read.
    if (!extended) DecodeLeaf2(info, cpuid, context);
  }
  // Bit 19 of EDX says the line-size field is valid; it counts 8-byte units, so 8 means 64 bytes.
  if (haveLeaf1 && (r1.edx & (1u << 19))) info.cacheLineSize = ((r1.ebx >> 8) & 0xFF) * 8;
}

// Tests single bytes up to an 8-byte boundary, then whole words. Returns nullptr when every byte
// equals value, which includes a length of 0.
const void* FindFirstDifferentByte(const void* buffer, u8 value, uptr length) {
  const u8* p = static_cast<const u8*>(buffer);
  const u8* end = p + length;
  while (p < end && (reinterpret_cast<uptr>(p) & 7)) {
    if (*p != value) return p;
    ++p;
  }
  // The multiplication repeats the byte in all eight positions: 0xAB becomes 0xABABABABABABABAB.
  const u64 pattern = 0x0101010101010101ull * value;
  while (end - p >= 8) {
    u64 word;
    std::memcpy(&word, p, 8);
    // A differing word only ends the fast loop; the byte loop below finds the exact position.
    if (word != pattern) break;
    p += 8;
  }
  for (; p < end; ++p)
    if (*p != value) return p;
  return nullptr;
}

// Mirrors the forward search from the end of the buffer, so p - 1 is the byte under test and the
// result is the highest differing address.
const void* FindLastDifferentByte(const void* buffer, u8 value, uptr length) {
  const u8* begin = static_cast<const u8*>(buffer);
  const u8* p = begin + length;  // one past the byte to test
  while (p > begin && (reinterpret_cast<uptr>(p) & 7)) {
    if (p[-1] != value) return p - 1;
    --p;
  }
  const u64 pattern = 0x0101010101010101ull * value;
  while (p - begin >= 8) {
    u64 word;
    std::memcpy(&word, p - 8, 8);
    if (word != pattern) break;
    p -= 8;
  }
  for (; p > begin; --p)
    if (p[-1] != value) return p - 1;
  return nullptr;
}

void MemCopy(void* destination, const void* source, uptr length) {
  const uptr d = reinterpret_cast<uptr>(destination), s = reinterpret_cast<uptr>(source);
  // Ranges may touch: with d = 100 and length 16, s = 116 passes and s = 115 is reported.
  if (!((d + length) <= s || d >= (s + length)))
    AssertFailed("(((size_t)dest + num) <= (size_t)src) || ((size_t)dest >= ((size_t)src + num))", "",
                 "inc\\keel/core/system", __LINE__);
  // memmove keeps an overlapping copy (already reported) well defined.
  std::memmove(destination, source, length);
}

}  // namespace Keel
