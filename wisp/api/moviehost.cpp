/*
 * Provides the vertex memory a movie draws from and hands host objects back when that may happen.
 * Batches go into memory lent by the renderer, or into a heap block when it lends none, and
 * FlushBatch draws what is pending. Resources and counted objects given up outside the
 * release-at-once scope wait in lists that ReleaseDeferred empties.
 */
#include "wisp/port/moviehost.h"

#include "wisp/api/hostinterfaces.h"
#include "wisp/api/playerhandle.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/port/hostapi.h"
#include "wisp/runtime/counted.h"
#include "wisp/runtime/heap.h"

namespace Wisp {

u32 VertexKindSize(u32 kind) {
  static constexpr u32 kSizes[4] = {8, 16, 12, 20};
  return kind < 4 ? kSizes[kind] : 0;
}

void PlayerHost::Bind(PlayerHandle* player) {
  handle = player;
  // Without an implementation only the handle is stored; the other fields keep their former
  // values.
  if (!player || !player->Impl()) return;
  PlayerHandleImpl& impl = *player->Impl();
  heap = impl.Owner();
  scriptHost = impl.scriptHost;
  renderer = impl.renderHost;
  player->GetViewportOrigin(viewportX, viewportY);
  resourceByteLimit = impl.bufferSize[0];
  heapVertexByteLimit = impl.bufferSize[1];
}

bool PlayerHost::HostBuffers() const {
  return handle && handle->Impl() ? handle->Impl()->hostBuffers : hostBuffers;
}

u32 PlayerHost::MinResourceVertices() const {
  return handle && handle->Impl() ? handle->Impl()->hostBufferThreshold : minResourceVertices;
}

RenderHost& PlayerHost::Renderer() const { return renderer ? *renderer : NullRenderHost::Instance(); }

MovieHost::MovieHost(PlayerHost* owner) : current(&stacks.transform), m_Owner(owner), m_Deferred(owner->heap),
      m_Sounds(owner->heap),
      m_Counted{PlayerArray<CountedObject*>(owner->heap), PlayerArray<CountedObject*>(owner->heap),
                PlayerArray<CountedObject*>(owner->heap)} {}

MovieHost::~MovieHost() {
  // Kind 0 is a heap block owned here; kind 1 memory belongs to the renderer and is not freed.
  if (batchKind == 0) MemFree(block);
  ReleaseDeferred();
}

// Pending vertices are dropped by the reset at the end, so FlushBatch has to come first.
bool MovieHost::RefillBatch() {
  u32 capacity = 0;
  if (void* memory = Renderer().GetVertexMemory(capacity)) {
    if (batchKind == 0) MemFree(block);
    block = static_cast<u8*>(memory);
    batchKind = 1;
    blockCapacity = capacity;
  } else if (batchKind != 0 || !block || blockCapacity != capacity) {
    if (batchKind == 0) MemFree(block);
    // Multiplied in 64 bits, so a huge capacity fails the limit test below instead of wrapping to
    // a small block.
    const u64 bytes = u64(capacity) * kBatchVertexBytes;
    HeapOwner* heap = m_Owner->heap;
    block = bytes && bytes <= 0x7FFFFFFF ? static_cast<u8*>(MemAlloc(&heap, nullptr, static_cast<u32>(bytes), 0, 0))
                                         : nullptr;
    batchKind = 0;
    blockCapacity = block ? capacity : 0;
  }
  remaining = block ? blockCapacity : 0;
  writeBase = block;
  pending = 0;
  return block != nullptr;
}

void MovieHost::FlushBatch() {
  if (!pending) return;
  if (movieBegun && writeBase) {
    s32 result = RenderHost::kOk;
    Renderer().DrawBatch(result, writeBase, pending);
  }
  // Lent memory is used up front to back: with 100 remaining and 30 pending, writeBase moves on 30
  // vertices and 70 remain. A heap block is written again from the same place.
  if (batchKind == 1 && writeBase) {
    writeBase += u64(pending) * kBatchVertexBytes;
    remaining = remaining > pending ? remaining - pending : 0;
  }
  pending = 0;
}

void MovieHost::ReleaseResource(Resource* resource, u32 bytes) {
  if (!resource) return;
  // When the push fails, the resource is released at once instead of being lost.
  if (!releaseAtOnce && m_Deferred.Push({resource, bytes})) return;
  s32 result = RenderHost::kFailed;
  Renderer().ReleaseResource(result, resource);
  // A size above the count subtracts nothing: with 100 in use, 40 leaves 60, but 200 leaves 100.
  if (result >= 0) m_Owner->resourceBytesInUse -= bytes <= m_Owner->resourceBytesInUse ? bytes : 0;
}

void MovieHost::ReleaseDeferred() {
  const u32 count = m_Deferred.Count();
  for (u32 i = 0; i < count; ++i) {
    s32 result = RenderHost::kFailed;
    Renderer().ReleaseResource(result, m_Deferred[i].resource);
    const u32 bytes = m_Deferred[i].bytes;
    if (result >= 0) m_Owner->resourceBytesInUse -= bytes <= m_Owner->resourceBytesInUse ? bytes : 0;
  }
  m_Deferred.Clear();
  for (u32 i = 0; i < m_Sounds.Count(); ++i) HostApi::ReleaseSoundHandle(m_Sounds[i]);
  m_Sounds.Clear();
  for (PlayerArray<CountedObject*>& list : m_Counted) {
    // Count is read again on each turn, so an object that a Release appends to this list is still
    // reached before Clear.
    for (u32 i = 0; i < list.Count(); ++i) list[i]->Release();
    list.Clear();
  }
}

void MovieHost::ReleaseCounted(CountedList list, CountedObject* object) {
  if (!object || list >= kCountedLists) return;
  if (!releaseAtOnce && m_Counted[list].Push(object)) return;
  object->Release();
}

}  // namespace Wisp
