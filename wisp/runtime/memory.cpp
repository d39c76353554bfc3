/*
 * Implements the player's allocation entry points, its byte and text routines, and the objects
 * that hand out or keep track of blocks. Requests made through PoolSet and Context end in
 * MemAlloc, which uses a given pool or else passes the owner on to the heap; MemFree needs just
 * the address. Context adds lists of spare blocks, which must be emptied before it is bound to
 * another heap. PtrVector stores 32-bit references and keeps the index of its first hole, so that
 * freed slots are filled before the array grows.
 */
#include "wisp/runtime/memory.h"

#include "keel/memory/ref32.h"

namespace Wisp {

namespace {

// 'A' is 65 and 'a' is 97, so the two differ in the bit worth 32 and an XOR is enough to fold.
constexpr u8 FoldOf(u32 c) { return c >= 'A' && c <= 'Z' ? 32 : 0; }

// XOR with 32 folds 'A'..'Z' to lower case; every other byte is left alone.
constexpr struct FoldTable {
  u8 v[256];
  constexpr FoldTable() : v() {
    for (u32 i = 0; i < 256; ++i) v[i] = FoldOf(i);
  }
} kFold;

int Folded(u8 c) { return c ^ kFold.v[c]; }

}  // namespace

void* MemAlloc(HeapOwner* const* context, FixedPool* pool, u32 size, u32 tag1, u32 tag2) {
  if (pool) return pool->Allocate(size, tag1, tag2);
  return Heap::Allocate(size, 8, context ? *context : nullptr, tag1, tag2);
}

void MemFree(void* block) { Heap::Free(block); }

void* MemFitsBlock(void* block, u32 size) { return Heap::CheckPoolBlock(block, size); }

void* MemCopy(void* dest, const void* src, u32 n) {
  auto* d = static_cast<u8*>(dest);
  const auto* s = static_cast<const u8*>(src);
  // Both ends must be aligned for the word loop. An aligned copy of 11 bytes moves 2 words here
  // and leaves 3 bytes for the byte loop.
  if (n >= 4 && !(reinterpret_cast<Keel::uptr>(d) & 3) && !(reinterpret_cast<Keel::uptr>(s) & 3)) {
    const u32 words = n / 4;
    for (u32 i = 0; i < words; ++i) reinterpret_cast<u32*>(d)[i] = reinterpret_cast<const u32*>(s)[i];
    d += 4 * words;
    s += 4 * words;
    n &= 3;
  }
  while (n--) *d++ = *s++;
  return dest;
}

void* MemSet(void* dest, int value, u32 n) {
  auto* d = static_cast<u8*>(dest);
  const u8 byte = static_cast<u8>(value);
  // The multiplication repeats the byte in all four positions: 0xAB becomes 0xABABABAB.
  const u32 word = byte * 0x01010101u;
  const u32 words = n / 4;
  // The 4-byte memcpy stores a word without requiring dest to be aligned.
  for (u32 i = 0; i < words; ++i) __builtin_memcpy(d + 4 * i, &word, 4);
  for (u32 i = 4 * words; i < n; ++i) d[i] = byte;
  return dest;
}

// The mask drops the last one to three bytes: n = 10 clears 8.
void ZeroWords(void* dest, u32 n) { MemSet(dest, 0, n & ~3u); }

int MemCmp(const void* a, const void* b, u32 n) {
  const auto* x = static_cast<const u8*>(a);
  const auto* y = static_cast<const u8*>(b);
  int difference = 0;
  for (u32 i = 0; i < n; ++i) {
    difference = int(x[i]) - int(y[i]);
    if (difference) break;
  }
  return difference;
}

u32 StrLen(const char* s) {
  u32 n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}

char* StrCopy(char* dest, const char* src) {
  if (!dest) return nullptr;
  u32 i = 0;
  if (src)
    for (; src[i]; ++i) dest[i] = src[i];
  dest[i] = 0;
  return dest;
}

char* StrCopyN(char* dest, const char* src, u32 n) {
  if (!dest) return nullptr;
  // Even with n = 0 a NUL is written, so dest needs room for one byte.
  if (!src || !n) {
    dest[0] = 0;
    return dest;
  }
  for (u32 i = 0; i < n; ++i) {
    dest[i] = *src;
    // The source stops at its NUL, which then pads the rest. A source of n or more characters
    // leaves dest without a terminator.
    if (*src) ++src;
  }
  return dest;
}

char* StrCat(char* dest, const char* src) {
  if (!src) return dest;
  if (!dest) return nullptr;
  StrCopy(dest + StrLen(dest), src);
  return dest;
}

const char* StrChrNull(const char* s, int c) {
  if (!s) return nullptr;
  const char wanted = static_cast<char>(c);
  // Searching for NUL gives null, unlike strchr, which would return the end of the text.
  if (!wanted) return nullptr;
  for (; *s; ++s)
    if (*s == wanted) return s;
  return nullptr;
}

const char* StrStr(const char* haystack, const char* needle) {
  if (!haystack) return nullptr;
  if (!needle || !*needle) return haystack;
  if (!needle[1]) return StrChrNull(haystack, needle[0]);
  const u32 h = StrLen(haystack);
  const u32 k = StrLen(needle);
  // The test is an addition because h - k would wrap around in unsigned arithmetic when the needle
  // is the longer text.
  for (u32 i = 0; i + k <= h; ++i)
    if (!MemCmp(haystack + i, needle, k)) return haystack + i;
  return nullptr;
}

int StrCmp(const char* a, const char* b) {
  if (!a) return b && *b ? 1 : 0;
  if (!b) return -static_cast<signed char>(*a);
  const auto* x = reinterpret_cast<const u8*>(a);
  const auto* y = reinterpret_cast<const u8*>(b);
  while (*x && *x == *y) ++x, ++y;
  return int(*x) - int(*y);
}

int StrNCmp(const char* a, const char* b, u32 n) {
  // A zero length counts as a difference, not as equality; callers that may pass 0 must expect
  // that.
  if (!n) return 1;
  if (!a) return b && *b ? 1 : 0;
  if (!b) return -static_cast<signed char>(*a);
  int difference = 0;
  for (u32 i = 0; i < n; ++i) {
    // Bytes compare as signed here: 0xE9 is -23 and sorts before 'A', while StrCmp compares
    // unsigned and puts it after.
    difference = int(static_cast<signed char>(a[i])) - int(static_cast<signed char>(b[i]));
    if (difference || !a[i]) break;
  }
  return difference;
}

int StrCmpNoCase(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const u8*>(a);
  const auto* y = reinterpret_cast<const u8*>(b);
  while (*x && Folded(*x) == Folded(*y)) ++x, ++y;
  return Folded(*x) - Folded(*y);
}

int StrNCmpNoCase(const char* a, const char* b, u32 n) {
  // As in StrNCmp, comparing no characters gives 1.
  if (!n) return 1;
  if (!a) return b && *b ? 1 : 0;
  if (!b) return -static_cast<signed char>(*a);
  const auto* x = reinterpret_cast<const u8*>(a);
  const auto* y = reinterpret_cast<const u8*>(b);
  int difference = 0;
  for (u32 i = 0; i < n; ++i) {
    difference = Folded(x[i]) - Folded(y[i]);
    if (difference || !x[i]) break;
  }
  return difference;
}

PoolSet::PoolSet(HandlePoolSet* context) : m_Context(context) {
  if (!context) return;
  // The indexes must match kSlotSizes: entry 4 is 320 and entry 5 is 224. The other four slots
  // stay null, so GetPool answers null for their sizes as well.
  m_Slots[4] = context->CreatePool(kScriptThreadName, 320, 8);
  m_Slots[5] = context->CreatePool(kSObjectName, 224, 4);
}

FixedPool* PoolSet::GetPool(u32 size) const {
  for (u32 i = 0; i < 6; ++i)
    if (kSlotSizes[i] == size) return m_Slots[i];
  return nullptr;
}

void* PoolSet::AllocateClip(u32 size, u32 tag1, u32 tag2) {
  // If the pool could not be created, 320-byte requests go to the heap like other sizes.
  if (size == 320 && m_Slots[4]) return m_Slots[4]->Allocate(size, tag1, tag2);
  HeapOwner* owner = m_Context ? m_Context->Context() : nullptr;
  return MemAlloc(&owner, nullptr, size, tag1, tag2);
}

void Context::Bind(PoolSet* pools, HandlePoolSet* allocator) {
  GiveBackSpares();
  m_Pools = pools;
  m_Allocator = allocator;
}

void Context::GiveBackSpares() {
  // TakeSpare unlinks and unpoisons the block before MemFree gets it; the link to the next spare
  // lives inside the block, so it has to be read first.
  for (SpareList& list : m_Spares)
    while (void* block = TakeSpare(list)) MemFree(block);
}

HeapOwner* Context::Owner() const { return m_Allocator ? m_Allocator->Context() : nullptr; }

void* Context::Allocate(u32 size, u32 tag1, u32 tag2) {
  HeapOwner* owner = Owner();
  return MemAlloc(&owner, nullptr, size, tag1, tag2);
}

char* Context::DuplicateString(Context* context, const char* text) {
  return text ? DuplicateStringN(context, text, StrLen(text)) : nullptr;
}

char* Context::DuplicateStringN(Context* context, const char* text, u32 n) {
  // For n = 0xFFFFFFFF the size n + 1 would wrap to 0.
  if (!context || !text || n == 0xFFFFFFFFu) return nullptr;
  auto* copy = static_cast<char*>(context->Allocate(n + 1));
  if (!copy) return nullptr;
  MemCopy(copy, text, n);
  copy[n] = 0;
  return copy;
}

char* Context::Concat(Context* context, const char* a, const char* b) {
  if (!context || !a || !b) return nullptr;
  // The lengths are added in 64 bits so the sum cannot wrap before it is checked; the limit leaves
  // room for the NUL.
  const u64 first = StrLen(a);
  const u64 second = StrLen(b);
  if (first + second >= 0xFFFFFFFFu) return nullptr;
  auto* joined = static_cast<char*>(context->Allocate(static_cast<u32>(first + second + 1)));
  if (!joined) return nullptr;
  MemCopy(joined, a, static_cast<u32>(first));
  MemCopy(joined + first, b, static_cast<u32>(second));
  joined[first + second] = 0;
  return joined;
}

void* Context::AllocBlock(Context* context, u32 n) { return context ? context->Allocate(n) : nullptr; }

void Context::Free(Context* context, void* block) {
  if (context && block) MemFree(block);
}

bool PtrVector::Push(void* p) {
  if (m_Count == m_Capacity) {
    // Capacities run 16, 36, 76 and so on.
    const u64 grown = m_Capacity ? 2ull * m_Capacity + 4 : 16;
    // This bound keeps grown * 4 within 32 bits: 0x3FFFFFFF * 4 is 0xFFFFFFFC.
    if (grown > 0x3FFFFFFF) return false;
    auto* items = static_cast<u32*>(MemAlloc(&m_Owner, nullptr, static_cast<u32>(grown * 4), 0, 0));
    // The old array is still in place at this point, so a failed growth loses nothing.
    if (!items) return false;
    if (m_Items) {
      MemCopy(items, m_Items, m_Count * 4);
      MemFree(m_Items);
    }
    m_Items = items;
    m_Capacity = static_cast<u32>(grown);
  }
  // m_FirstFree equal to m_Count means there is no known hole, and it must then move along with
  // the count. A lower value marks a real hole and stays.
  const bool followed = m_FirstFree == m_Count;
  m_Items[m_Count++] = Keel::ToRef32(p);
  if (followed) m_FirstFree = m_Count;
  return true;
}

bool PtrVector::InsertInFreeSlot(void* p) {
  if (m_FirstFree >= m_Count) return Push(p);
  m_Items[m_FirstFree] = Keel::ToRef32(p);
  u32 next = m_FirstFree + 1;
  while (next < m_Count && m_Items[next]) ++next;
  // When the scan finds no further hole, next equals m_Count, which is the no-hole state Push
  // checks for.
  m_FirstFree = next;
  return true;
}

bool PtrVector::Remove(void* p) {
  const u32 ref = Keel::ToRef32(p);
  for (u32 i = 0; i < m_Count; ++i) {
    if (m_Items[i] != ref) continue;
    m_Items[i] = 0;
    // The count drops by one at most, so holes just below the removed item stay. With three items
    // and no holes, removing the last leaves m_Count and m_FirstFree both at 2.
    if (i + 1 == m_Count) --m_Count;
    if (i < m_FirstFree) m_FirstFree = i;
    return true;
  }
  return false;
}

void PtrVector::Free() {
  MemFree(m_Items);
  m_Items = nullptr;
  m_Count = m_Capacity = m_FirstFree = 0;
}

}  // namespace Wisp
