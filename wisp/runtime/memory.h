// The player's own memory-block and C-string routines (it calls no C run-time), its
// pointer vector, and the pool set and context that hand out blocks for its common
// objects. No locks: callers hold their player handle's lock.
#pragma once

#include "keel/core/types.h"
#include "wisp/runtime/fixedpool.h"
#include "wisp/runtime/heap.h"
#include "wisp/runtime/sanitizer.h"

namespace Wisp {

// Forward copy, a word at a time when both ends are 4-byte aligned; no overlap. Returns dest.
void* MemCopy(void* dest, const void* src, u32 n);
void* MemSet(void* dest, int value, u32 n);
// Clears n / 4 whole words.
void ZeroWords(void* dest, u32 n);
// 0 for n = 0; else the difference of the last pair of unsigned bytes compared.
int MemCmp(const void* a, const void* b, u32 n);
u32 StrLen(const char* s);
char* StrCopy(char* dest, const char* src);
// Exactly n bytes: the source's characters, then NUL padding.
char* StrCopyN(char* dest, const char* src, u32 n);
char* StrCat(char* dest, const char* src);
const char* StrChrNull(const char* s, int c);
const char* StrStr(const char* haystack, const char* needle);
// Null-tolerant: null equals "" and is greater than any non-empty text.
int StrCmp(const char* a, const char* b);
int StrNCmp(const char* a, const char* b, u32 n);
// Folds 'A'..'Z' only (bytes from 0x80 stay); not null-tolerant.
int StrCmpNoCase(const char* a, const char* b);
int StrNCmpNoCase(const char* a, const char* b, u32 n);

// Pools for the two most common player objects, shared by name over one allocator.
class PoolSet {
 public:
  static constexpr const char* kScriptThreadName = "ScriptThread";
  static constexpr const char* kSObjectName = "SObject";
  static constexpr u32 kSlotSizes[6] = {60, 28, 12, 52, 320, 224};

  // Without a context the set has no pools (every size comes from the heap).
  explicit PoolSet(HandlePoolSet* context);
  // The pool of a slot size when asked for exactly that size, else null (use the heap).
  FixedPool* GetPool(u32 size) const;
  // size bytes for the context's owner, from "ScriptThread" when size is 320.
  void* AllocateClip(u32 size, u32 tag1 = 0, u32 tag2 = 0);
  HandlePoolSet* Context() const { return m_Context; }

 private:
  FixedPool* m_Slots[6] = {};
  HandlePoolSet* m_Context;
};

// A player's allocation context: its pool set and the allocator of the set's context.
class Context {
 public:
  static constexpr u32 kMaxSpareDoubles = 256;

  Context() = default;
  ~Context() { GiveBackSpares(); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Binding gives back the spare blocks of the old heap first.
  void Bind(PoolSet* pools, HandlePoolSet* allocator);
  PoolSet* Pools() const { return m_Pools; }
  HandlePoolSet* Allocator() const { return m_Allocator; }

  // Blocks of a few sizes come and go with almost every action the interpreter runs: boxed
  // doubles with every number that is not an inline integer, a plain object and a scope
  // handle with every script call (its activation object). While blocks are kept (between
  // BeginKeepingSpares and the matching EndKeepingSpares: the interpreter's outermost
  // run), a freed block of such a size waits on the list of its size, up to 256 of them,
  // for the next allocation of that size; the end gives them all back to the heap.
  void* AllocateBoxedDouble(u32 tag1, u32 tag2) {
    if (void* block = TakeSpare(m_Spares[0])) return block;
    return Allocate(8, tag1, tag2);
  }
  // The block of a boxed double this context's heap gave.
  void FreeBoxedDouble(void* block) {
    if (m_KeepSpares && KeepSpare(m_Spares[0], block)) return;
    MemFree(block);
  }
  // The same for blocks of other sizes (at most kSpareSizes - 1 of them keep spares; others
  // come from and go to the heap each time). FreeKept takes a block of exactly size bytes
  // that this context's heap gave, or null.
  void* AllocateKept(u32 size, u32 tag1 = 0, u32 tag2 = 0) {
    SpareList* list = SpareListOf(size);
    if (void* block = list ? TakeSpare(*list) : nullptr) return block;
    return Allocate(size, tag1, tag2);
  }
  void FreeKept(void* block, u32 size) {
    if (!block) return;
    if (SpareList* list = m_KeepSpares ? SpareListOf(size) : nullptr; list && KeepSpare(*list, block)) return;
    MemFree(block);
  }
  void BeginKeepingSpares() { ++m_KeepSpares; }
  void EndKeepingSpares() {
    if (m_KeepSpares && --m_KeepSpares == 0) GiveBackSpares();
  }
  u32 SpareDoubleCount() const { return m_Spares[0].count; }
  // The spare blocks of that size waiting now.
  u32 SpareCount(u32 size) const {
    for (const SpareList& list : m_Spares)
      if (list.size == size) return list.count;
    return 0;
  }
  void* AllocateFunction(u32 tag1, u32 tag2) { return Allocate(92, tag1, tag2); }
  void* AllocateObject(u32 tag1, u32 tag2) { return Allocate(64, tag1, tag2); }
  void* AllocateScriptObjectRecord(u32 tag1, u32 tag2) { return Allocate(28, tag1, tag2); }
  void* AllocateStringNode(u32 tag1, u32 tag2) { return Allocate(24, tag1, tag2); }
  void* AllocateValueCopy(u32 tag1, u32 tag2) { return Allocate(8, tag1, tag2); }

  // A block of the context's heap (MemAlloc for the allocator's owner), null on failure.
  void* Allocate(u32 size, u32 tag1 = 0, u32 tag2 = 0);
  // The owner whose heap this context allocates from (null: the host hooks).
  HeapOwner* Owner() const;

  // Heap texts and blocks of a context: null for a null context or text, or on no memory.
  static char* DuplicateString(Context* context, const char* text);
  // The first n bytes of the text and a NUL.
  static char* DuplicateStringN(Context* context, const char* text, u32 n);
  // A new heap string of a followed by b; null when the context or either text is null,
  // when the length would not fit 32 bits, or on no memory.
  static char* Concat(Context* context, const char* a, const char* b);
  static void* AllocBlock(Context* context, u32 n);
  // Does nothing unless both are given.
  static void Free(Context* context, void* block);

 private:
  static constexpr u32 kSpareSizes = 4;
  struct SpareList {
    void* head = nullptr;  // each spare block's first word links the next
    u32 count = 0;
    u32 size = 0;  // 0: the list is free for a size
  };
  static void* TakeSpare(SpareList& list) {
    void* block = list.head;
    if (!block) return nullptr;
    UnpoisonSpareBlock(block, list.size);
    list.head = *static_cast<void**>(block);
    --list.count;
    return block;
  }
  static bool KeepSpare(SpareList& list, void* block) {
    if (list.count >= kMaxSpareDoubles) return false;
    *static_cast<void**>(block) = list.head;
    list.head = block;
    ++list.count;
    PoisonSpareBlock(block, list.size);
    return true;
  }
  // The list of a size: the one that has it, else a free one (it takes the size for good),
  // else null.
  SpareList* SpareListOf(u32 size) {
    for (SpareList& list : m_Spares)
      if (list.size == size || list.size == 0) {
        list.size = size;
        return &list;
      }
    return nullptr;
  }
  void GiveBackSpares();

  PoolSet* m_Pools = nullptr;
  HandlePoolSet* m_Allocator = nullptr;
  SpareList m_Spares[kSpareSizes] = {{nullptr, 0, 8}};  // the first for boxed doubles
  u32 m_KeepSpares = 0;
};

// Pointers (32-bit references) with null holes that InsertInFreeSlot fills first.
class PtrVector {
 public:
  explicit PtrVector(HeapOwner* owner = nullptr) : m_Owner(owner) {}
  ~PtrVector() { Free(); }
  PtrVector(const PtrVector&) = delete;
  PtrVector& operator=(const PtrVector&) = delete;

  // Appends; a full vector grows to 16, else to 2 x capacity + 4. False on no memory.
  bool Push(void* p);
  bool InsertInFreeSlot(void* p);
  // Nulls p's slot (the count shrinks when it was the last). False when absent.
  bool Remove(void* p);
  void Free();

  void* operator[](u32 index) const { return Keel::FromRef32(m_Items[index]); }
  u32 Count() const { return m_Count; }
  u32 Capacity() const { return m_Capacity; }
  u32 FirstFree() const { return m_FirstFree; }

 private:
  HeapOwner* m_Owner;
  u32* m_Items = nullptr;
  u32 m_Count = 0;
  u32 m_Capacity = 0;
  u32 m_FirstFree = 0;
};

}  // namespace Wisp
