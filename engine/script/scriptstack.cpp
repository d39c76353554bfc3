/*
 * Implements the parts of the script stacks that are not inlined: allocation and release, popping
 * several arguments at once, resolving object references, and the fault paths. The inlined pushes
 * compare against s_ByteLimit and s_PointerLimit, which Allocate opens only once every block
 * exists. Faulted pushes and pops are given the sink, so callers get a usable address even before
 * allocation.
 */
#include "engine/script/scriptstack.h"

#include "engine/base/memory/globalservices.h"
#include "engine/script/scriptvm.h"
#include "engine/world/gameobject.h"
#include "keel/memory/ref32.h"

namespace {

ScriptObjectRef::WorldModifierLookup s_WorldLookup = nullptr;

// The sink before the stacks exist (faults only); the allocated one lives in the arena.
alignas(16) u8 s_StaticSink[ScriptStack::kSinkSize];

void* AllocateBlock(u32 size) {
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  void* block = allocator ? allocator->AllocateAlignedPlain(size, 16) : nullptr;
  if (block) std::memset(block, 0, size);
  return block;
}

void FreeBlock(void* block) {
  if (!block) return;
  if (mem::AllocatorInterface* allocator = mem::GetGlobalAllocator()) allocator->FreeAligned(block);
}

}  // namespace

u8* ScriptStack::s_Sink = s_StaticSink;

u32 ScriptObjectRef::Of(const void* objectOrModifier) { return Keel::ToRef32(objectOrModifier); }

void* ScriptObjectRef::Resolve(u32 value, GameObject* target) {
  // Encode(5, 2, false) gives 0xA0005: bit 0 marks it encoded, bit 16 is clear, so occurrence 2 of
  // type 5 is looked up on the target object.
  if (!IsEncoded(value)) return Keel::FromRef32(value);
  if (InWorld(value)) return s_WorldLookup ? s_WorldLookup(TypeOf(value), OccurrenceOf(value)) : nullptr;
  return target ? target->GetModifier(TypeOf(value), OccurrenceOf(value)) : nullptr;
}

void ScriptObjectRef::SetWorldModifierLookup(WorldModifierLookup lookup) { s_WorldLookup = lookup; }

bool ScriptStack::Allocate() {
  // Each block is tested on its own, so a call after a partial failure allocates only what is
  // still missing.
  if (!s_Bytes) s_Bytes = static_cast<u8*>(AllocateBlock(kByteCapacity));
  if (!s_Pointers) s_Pointers = static_cast<void**>(AllocateBlock(kPointerCapacity * sizeof(void*)));
  if (!s_Extents) s_Extents = static_cast<u32*>(AllocateBlock(kPointerCapacity * sizeof(u32)));
  if (!s_Locals) s_Locals = static_cast<u8*>(AllocateBlock(kLocalsCapacity));
  if (!s_Held) s_Held = static_cast<u64*>(AllocateBlock(kLocalsCapacity / 4 * sizeof(u64)));
  if (s_Sink == s_StaticSink) {
    if (u8* sink = static_cast<u8*>(AllocateBlock(kSinkSize))) s_Sink = sink;
  }
  // After a partial failure the limits stay 0, so pushes fault instead of writing through a null
  // block.
  const bool whole = s_Bytes && s_Pointers && s_Extents && s_Locals && s_Held && s_Sink != s_StaticSink;
  s_ByteLimit = whole ? kByteCapacity : 0;
  s_PointerLimit = whole ? kPointerCapacity : 0;
  Reset();
  return whole;
}

void ScriptStack::Free() {
  s_ByteLimit = s_PointerLimit = 0;
  Reset();
  FreeBlock(s_Locals);
  FreeBlock(s_Bytes);
  FreeBlock(s_Pointers);
  FreeBlock(s_Extents);
  FreeBlock(s_Held);
  if (s_Sink != s_StaticSink) FreeBlock(s_Sink);
  s_Locals = s_Bytes = nullptr;
  s_Pointers = nullptr;
  s_Extents = nullptr;
  s_Held = nullptr;
  // Back to the static sink, since a fault after release still needs memory to hand out.
  s_Sink = s_StaticSink;
}

void ScriptStack::TopsBeyondStacks() { ScriptVm::Fault("a statement base beyond the script stacks"); }

bool ScriptStack::PopArguments(void** addresses, u32 count, u32 bytes, u32* extents) {
  // Both bounds are checked before either top moves, so a failed call takes nothing off the
  // stacks.
  if (count > s_Count || bytes > s_ByteTop) {
    void* sink = Underflow(kSinkSize);
    for (u32 i = 0; i < count; ++i) addresses[i] = sink;
    if (extents)
      for (u32 i = 0; i < count; ++i) extents[i] = 0;
    return false;
  }
  s_Count -= count;
  s_ByteTop -= bytes;
  // Lowering the count leaves the entries in place: popping 2 of 5 sets it to 3 and reads slots 3
  // and 4, first argument first.
  for (u32 i = 0; i < count; ++i) addresses[i] = s_Pointers[s_Count + i];
  if (extents)
    for (u32 i = 0; i < count; ++i) extents[i] = s_Extents[s_Count + i];
  return true;
}

void* ScriptStack::PopObjectRef() {
  const u32 value = PopWord();
  ScriptVmContext* context = ScriptVm::Context();
  return ScriptObjectRef::Resolve(value, context ? context->targetObject : nullptr);
}

void* ScriptStack::Underflow(u32 size) {
  ScriptVm::Fault("a pop below the bottom of the script stacks");
  // Cleared on each underflow, because an earlier faulted push may have left its value there.
  std::memset(s_Sink, 0, size < kSinkSize ? size : kSinkSize);
  return s_Sink;
}

void* ScriptStack::Overflow(u32) {
  ScriptVm::Fault("a push beyond the script stacks");
  return s_Sink;
}
