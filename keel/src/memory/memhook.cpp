/*
 * Passes memory requests along a chain of hooks to the allocator they name. The base hook forwards
 * each call to the next hook, so a derived hook overrides just the calls it wants to see. The
 * default hook ends the path by calling the allocator itself, dropping the tag and the debug data.
 * The manager lives in a static buffer between its start and stop steps; callers test that it is
 * live before they ask for the top hook.
 */
#include "keel/memory/memhook.h"

#include "core/initializer_steps.h"
#include "keel/memory/memallocdl283.h"

namespace Keel {

KEEL_DEFINE_SINGLETON(MemHook);

// ----- the base hook: everything goes to the next hook -----

void* MemHookInterface::Allocate(u32 tag, u32 size, MemInterface* allocator, const MemDebugInfo* debug) {
  // The next hook is used without a null test, so a hook with nothing behind it has to override
  // the calls that can reach it.
  return GetNextHook()->Allocate(tag, size, allocator, debug);
}
void* MemHookInterface::AllocateAligned(u32 tag, u32 size, u32 alignment, MemInterface* allocator,
                                        const MemDebugInfo* debug) {
  return GetNextHook()->AllocateAligned(tag, size, alignment, allocator, debug);
}
void* MemHookInterface::Reallocate(void* pointer, u32 size, MemInterface* allocator, const MemDebugInfo* debug) {
  return GetNextHook()->Reallocate(pointer, size, allocator, debug);
}
void* MemHookInterface::ReallocateAligned(void* pointer, u32 size, u32 alignment, MemInterface* allocator,
                                          const MemDebugInfo* debug) {
  return GetNextHook()->ReallocateAligned(pointer, size, alignment, allocator, debug);
}
void MemHookInterface::Free(u32 tag, void* pointer, MemInterface* allocator, const MemDebugInfo* debug) {
  GetNextHook()->Free(tag, pointer, allocator, debug);
}
u32 MemHookInterface::AllocatorQuery(MemInterface* allocator) { return GetNextHook()->AllocatorQuery(allocator); }
uptr MemHookInterface::ReleaseUnusedSegments(MemInterface* allocator) {
  return GetNextHook()->ReleaseUnusedSegments(allocator);
}
u32 MemHookInterface::GetSize(void* pointer, MemInterface* allocator, u32* overhead) {
  return GetNextHook()->GetSize(pointer, allocator, overhead);
}
u32 MemHookInterface::QueryA() { return GetNextHook()->QueryA(); }
void MemHookInterface::NotifyA() { GetNextHook()->NotifyA(); }
void MemHookInterface::NotifyB() { GetNextHook()->NotifyB(); }
void MemHookInterface::Mark(const char* text) { GetNextHook()->Mark(text); }
void MemHookInterface::ReadyToDestroy(MemInterface& allocator) { GetNextHook()->ReadyToDestroy(allocator); }
u32 MemHookInterface::QueryB() { return GetNextHook()->QueryB(); }
u32 MemHookInterface::QueryC() { return GetNextHook()->QueryC(); }

// ----- the default hook: calls the allocator -----

void* MemDefaultHook::Allocate(u32, u32 size, MemInterface* allocator, const MemDebugInfo*) {
  // The allocator is used without a null test. Callers settle the choice first; MemAllocate, for
  // one, serves requests without an allocator before it looks for a hook.
  return allocator->Allocate(size);
}
void* MemDefaultHook::AllocateAligned(u32, u32 size, u32 alignment, MemInterface* allocator, const MemDebugInfo*) {
  return allocator->AllocateAligned(size, alignment);
}
void* MemDefaultHook::Reallocate(void* pointer, u32 size, MemInterface* allocator, const MemDebugInfo*) {
  // Null pointers and zero sizes pass through unchanged, so their meaning is left to the
  // allocator.
  return allocator->Reallocate(pointer, size);
}
void* MemDefaultHook::ReallocateAligned(void* pointer, u32 size, u32 alignment, MemInterface* allocator,
                                        const MemDebugInfo*) {
  return allocator->ReallocateAligned(pointer, size, alignment);
}
void MemDefaultHook::Free(u32, void* pointer, MemInterface* allocator, const MemDebugInfo*) {
  // Unlike the allocating calls, a free without an allocator is accepted and does nothing.
  if (allocator) allocator->Free(pointer);
}
u32 MemDefaultHook::AllocatorQuery(MemInterface* allocator) {
  // The query exists on MemAllocDL283 alone. Other allocators, and null, make the cast yield null
  // and the answer 0.
  auto* general = dynamic_cast<MemAllocDL283*>(allocator);
  return general ? general->GetQueryC() : 0;
}
uptr MemDefaultHook::ReleaseUnusedSegments(MemInterface* allocator) {
  // An answer of 0 can thus mean that nothing was released or that the allocator is of another
  // type.
  auto* general = dynamic_cast<MemAllocDL283*>(allocator);
  return general ? general->ReleaseUnusedSegments() : 0;
}
u32 MemDefaultHook::GetSize(void* pointer, MemInterface* allocator, u32* overhead) {
  return allocator->GetSize(pointer, overhead);
}

// ----- the manager -----

MemHook::~MemHook() {
  // Other hooks have to be removed before the manager goes, as the chain should be back to the
  // default hook by now.
  KEEL_ASSERT_TEXT(GetTopHook() == &m_DefaultHook, "GetTopHook() == &m_DefaultHook", "", "src\\memory\\memhook");
  RemoveHook(m_DefaultHook);
}

// Called by allocator destructors before they give their pages back, so hooks can still look at
// the memory. Without a live manager the allocator's flag is set directly.
void MemAnnounceReadyToDestroy(MemInterface& allocator) {
  if (KEEL_IS_LIVE(MemHook))
    MemHook::s_Instance->GetTopHook()->ReadyToDestroy(allocator);
  else
    allocator.SetReadyToDestroy();
}

namespace {
// Static storage lets the manager exist without asking for memory through the chain it runs.
alignas(MemHook) unsigned char g_HookBuffer[sizeof(MemHook)];
}

void Steps::StartMemHook() { KEEL_PUBLISH(MemHook, new (g_HookBuffer) MemHook()); }

void Steps::StopMemHook() {
  // Read first, as the instance is retired before it is destroyed. From then on MemAllocate and
  // MemFree see no live manager and call allocators directly, so they do not enter a chain that is
  // being taken down.
  MemHook* hooks = MemHook::s_Instance;
  KEEL_RETIRE(MemHook);
  if (hooks && hooks != RetiredPointer<MemHook>()) hooks->~MemHook();
}

// Outside the manager's life the text is dropped silently.
void Steps::MarkMemHook(const char* text) {
  if (KEEL_IS_LIVE(MemHook)) MemHook::s_Instance->GetTopHook()->Mark(text);
}

}  // namespace Keel
