/*
 * Carves one dynamic vertex buffer into byte ranges for the player. Allocate looks through the
 * free list first and raises the top only when no entry fits; Free sorts the range back in by
 * offset, joins it to its neighbours and lowers the top where it can. Resize replaces the buffer
 * and empties the bookkeeping in one step.
 */
#include <cstring>

#include "contrib/rx3/sources/pipeline/rx3_wisprenderhost.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_buffers.h"

RX3_WispVertexHeap::~RX3_WispVertexHeap() {
  delete m_Buffer;
  if (m_Free) mem::AllocatorFree(m_Free);
}

void RX3_WispVertexHeap::Resize(u32 capacity) {
  if (capacity == m_Capacity) return;
  delete m_Buffer;
  m_Buffer = capacity ? new GRD_VertexBuffer(capacity, GRD_Buffer::kDynamic | GRD_Buffer::kWriteOnly) : nullptr;
  m_Capacity = capacity;
  m_Top = 0;
  m_FreeCount = 0;
}

RX3_WispVertexRange* RX3_WispVertexHeap::Allocate(u32 size, u32& shortfall) {
  shortfall = 0;
  // The smallest free range that holds the request; an exact fit ends the search.
  s32 best = -1;
  for (u32 i = 0; i < m_FreeCount; ++i) {
    if (m_Free[i].size < size) continue;
    if (best < 0 || m_Free[i].size < m_Free[best].size) best = static_cast<s32>(i);
    if (m_Free[i].size == size) break;
  }
  u32 offset;
  if (best >= 0) {
    FreeRange& range = m_Free[best];
    offset = range.offset;
    if (range.size == size) {
      std::memmove(&m_Free[best], &m_Free[best + 1], (m_FreeCount - best - 1) * sizeof(FreeRange));
      --m_FreeCount;
    } else {
      // Taking the front leaves the entry at its place in the offset order: 64 bytes at 128 that
      // serve a request of 16 become 48 bytes at 144.
      range.offset += size;
      range.size -= size;
    }
  } else {
    // The sum is 64-bit so that a huge size cannot wrap. With capacity 1000 and top 900 a request
    // of 100 is refused with shortfall 0, so the null handle tells of the failure, not the
    // shortfall.
    if (static_cast<u64>(m_Top) + size >= m_Capacity) {
      shortfall = static_cast<u32>(static_cast<u64>(m_Top) + size - m_Capacity);
      return nullptr;
    }
    offset = m_Top;
    m_Top += size;
  }
  auto* handle = new RX3_WispVertexRange();
  handle->heap = this;
  handle->buffer = m_Buffer;
  handle->offset = offset;
  handle->size = size;
  return handle;
}

void RX3_WispVertexHeap::Free(RX3_WispVertexRange* range) {
  if (!range) return;
  const FreeRange given = {range->offset, range->size};
  delete range;
  if (m_FreeCount == m_FreeCapacity) {
    const u32 capacity = m_FreeCapacity ? m_FreeCapacity * 2 : 16;
    void* grown = m_Free ? mem::AllocatorRealloc(m_Free, capacity * sizeof(FreeRange), 16)
                         : mem::AllocatorAlloc(capacity * sizeof(FreeRange), 16);
    // Without room the range stays lost to this heap until it is resized; nothing breaks.
    if (!grown) return;
    m_Free = static_cast<FreeRange*>(grown);
    m_FreeCapacity = capacity;
  }
  u32 at = 0;
  while (at < m_FreeCount && m_Free[at].offset <= given.offset) ++at;
  std::memmove(&m_Free[at + 1], &m_Free[at], (m_FreeCount - at) * sizeof(FreeRange));
  m_Free[at] = given;
  ++m_FreeCount;
  // Neighbours that touch become one range.
  u32 out = 0;
  // One given range can close a gap on both sides: 0 to 16, 16 to 32 and 32 to 48 end as a single
  // entry of 48 bytes.
  for (u32 i = 1; i < m_FreeCount; ++i) {
    if (m_Free[out].offset + m_Free[out].size == m_Free[i].offset) m_Free[out].size += m_Free[i].size;
    else m_Free[++out] = m_Free[i];
  }
  m_FreeCount = out + 1;
  // Free space at the top goes back to the top.
  while (m_FreeCount && m_Free[m_FreeCount - 1].offset + m_Free[m_FreeCount - 1].size == m_Top) {
    m_Top = m_Free[m_FreeCount - 1].offset;
    --m_FreeCount;
  }
}
