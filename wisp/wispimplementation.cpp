/*
 * Runs the player system for the engine and hands out its player slots. Construction passes the
 * engine's memory functions to the player system before initializing it, keeps the answers in
 * m_Start, then fills m_FreeSlots. From there OpenPlayer moves a slot number out of that list into
 * use and ClosePlayer puts it back, so a slot is either listed as free or holds a player. The
 * destructor closes the players first and shuts the system down last.
 */
#include "wisp/wispimplementation.h"

#include <new>

#include "engine/base/memory/globalservices.h"
#include "wisp/api/system.h"

s32 WispLogVerbosity = 2;

namespace Wisp {

com::ClassRecord Wisp_Implementation::s_ClassRecord = {"Wisp::Wisp_Implementation", &Wisp_Implementation::Create,
                                                       sizeof(Wisp_Implementation), nullptr, nullptr, nullptr};
namespace {
// Defined after the record it takes, because statics of one source file are initialized in order
// of definition.
com::ClassRecordLink s_WispLink(Wisp_Implementation::s_ClassRecord);

// The engine's hooks: memory from its allocator's aligned operations, chunks aligned to their size.
void* EngineAllocate(u32 size, u32 alignment, HeapOwner*, const u32*) {
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  return allocator ? allocator->AllocateAlignedPlain(size, alignment) : nullptr;
}
void EngineFree(void* block) {
  if (mem::AllocatorInterface* allocator = mem::GetGlobalAllocator()) allocator->FreeAligned(block);
}
void* EngineAllocateChunk(HeapOwner*) {
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  return allocator ? allocator->AllocateAlignedPlain(Wisp_Implementation::kChunkSize, Wisp_Implementation::kChunkSize)
                   : nullptr;
}
void EngineFreeChunk(void* chunk, HeapOwner*) { EngineFree(chunk); }

}  // namespace

com::Interface* Wisp_Implementation::Create(void* memory) {
  // Memory passed in must be aligned for the class and hold the size given in s_ClassRecord; with
  // null the object comes from the heap.
  return memory ? new (memory) Wisp_Implementation() : new Wisp_Implementation();
}

Wisp_Implementation::Wisp_Implementation() {
  // The set-up order the player expects; the hooks of the other kind are not supported.
  System::SetPageHooks(kChunkSize, &EngineAllocateChunk, &EngineFreeChunk, m_Start.pageHooks);
  // A failing answer does not stop the sequence; each one is only stored, and StartResults shows
  // them.
  for (ResultCode& answer : m_Start.hooks) System::SetHook(nullptr, answer);
  System::SetMemoryHooks(&EngineAllocate, &EngineFree, m_Start.memoryHooks);
  System::SetPlatformObject(nullptr, m_Start.platformObject);
  System::Initialize(m_Start.initialize);
  if (!m_FreeSlots.Reserve(kPlayerSlots) || !m_FreeSlots.Resize(kPlayerSlots)) return;  // no memory: no free slot
  for (u32 slot = 0; slot < kPlayerSlots; ++slot) m_FreeSlots[slot] = slot;
}

Wisp_Implementation::~Wisp_Implementation() {
  for (u32 slot = 0; slot < kPlayerSlots; ++slot) ClosePlayer(slot);
  // Only the answer of Initialize decides this; failed hook calls before it do not prevent the
  // shutdown.
  if (m_Start.initialize == kResultOk) System::Shutdown();
}

PlayerHandle* Wisp_Implementation::OpenPlayer(RenderHost* host) {
  if (!m_FreeSlots.Count()) return nullptr;
  auto* player = new (std::nothrow) PlayerHandle();
  ResultCode result = kResultFailed;
  // The slot is taken only after this succeeds, so a failure leaves m_FreeSlots and m_Players
  // unchanged.
  if (!player || player->SetRenderHost(result, host) != kResultOk) {
    delete player;
    return nullptr;
  }
  // The list is kept ascending, so its first entry is the lowest free slot.
  const u32 slot = m_FreeSlots[0];
  m_FreeSlots.RemoveN(0, 1);
  m_Players[slot] = player;
  return player;
}

void Wisp_Implementation::ClosePlayer(u32 slot) {
  // An empty slot returns here, so closing twice cannot list its number twice, and the destructor
  // can pass every slot.
  if (slot >= kPlayerSlots || !m_Players[slot]) return;
  delete m_Players[slot];
  m_Players[slot] = nullptr;
  // Finds the place that keeps the list ascending: with 1, 4 and 6 free, closing slot 3 stops at
  // index 1 and gives 1, 3, 4, 6.
  u32 at = 0;
  while (at < m_FreeSlots.Count() && m_FreeSlots[at] < slot) ++at;
  m_FreeSlots.InsertN(at, 1, slot);
}

}  // namespace Wisp
