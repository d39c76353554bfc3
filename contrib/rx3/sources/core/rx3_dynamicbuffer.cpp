/*
 * Hands out vertex and index space from two alternating buffer pairs, and manages chunks that own
 * a buffer. Each frame starts with NextFrame, which rewinds the write offsets; allocations then
 * lock a slice and advance them, and the caller unlocks the buffer after writing. The kind bits in
 * a geometry chunk's stamp, or an index chunk's borrowed word, decide whether freeing the chunk
 * also deletes its buffer.
 */
#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"

#include "engine/grd/grd_buffers.h"
#include "keel/core/debugoutput.h"

RX3_GeometryChunk* RX3_GeometryChunk::Create() { return new RX3_GeometryChunk(); }

void RX3_GeometryChunk::Release(RX3_GeometryChunk* chunk) {
  if (!chunk) return;
  // A fresh chunk counts as dynamic, since kFresh carries that kind, so it is deleted without
  // touching a buffer.
  const u32 kind = chunk->stamp & kKindMask;
  if (kind == kKindStatic) {
    RX3_DynamicBuffer::FreeStaticChunk(chunk);
  } else if (kind == kKindDynamic) {
    delete chunk;
  }
}

RX3_IndexChunk* RX3_IndexChunk::Create(u32 count, u32 indexSize, u32 userWord, bool dynamic) {
  u32 flags = indexSize == 4 ? GRD_Buffer::kIndex32 : 0;
  if (dynamic) flags |= 3;
  auto* chunk = new RX3_IndexChunk();
  chunk->dynamic = dynamic ? 1 : 0;
  chunk->count = count;
  // Sizes other than 4 are stored as 2, matching the flags chosen above.
  chunk->indexSize = indexSize == 4 ? 4 : 2;
  chunk->userWord = userWord;
  chunk->buffer = new GRD_IndexBuffer(count, flags);
  return chunk;
}

bool RX3_IndexChunk::Lock(RX3_IndexChunk* chunk, void** data) {
  *data = nullptr;
  if (!chunk || !chunk->buffer) return false;
  return chunk->buffer->Lock(data, 0, chunk->count, chunk->dynamic ? GRD_Buffer::kLockDiscard : 0) && *data;
}

void RX3_IndexChunk::Unlock(RX3_IndexChunk* chunk) {
  if (chunk && chunk->buffer) chunk->buffer->Unlock();
}

void RX3_IndexChunk::Free(RX3_IndexChunk* chunk) {
  if (!chunk) return;
  if (!chunk->borrowed) delete chunk->buffer;
  delete chunk;
}

// Pointers are overwritten without deleting what they refer to, so existing buffers must go
// through ReleaseBuffers first.
void RX3_DynamicBuffer::Init() { *this = RX3_DynamicBuffer(); }

void RX3_DynamicBuffer::CreateBuffers() {
  for (u32 i = 0; i < 2; ++i) {
    // Buffers already present are kept, so a repeated call only fills gaps, selects pair 0 and
    // rewinds the offsets.
    if (!m_Vertex[i]) m_Vertex[i] = new GRD_VertexBuffer(kVertexBytes, kVertexFlags);
    if (!m_Index[i]) m_Index[i] = new GRD_IndexBuffer(kIndexCount, kIndexFlags);
  }
  m_CurrentVertex = m_Vertex[0];
  m_CurrentIndex = m_Index[0];
  m_VertexOffset = m_IndexOffset = 0;
}

void RX3_DynamicBuffer::ReleaseBuffers() {
  for (u32 i = 0; i < 2; ++i) {
    delete m_Vertex[i];
    delete m_Index[i];
    m_Vertex[i] = nullptr;
    m_Index[i] = nullptr;
  }
  // With no current buffers, later allocations answer null or ~0u instead of writing to deleted
  // memory.
  m_CurrentVertex = nullptr;
  m_CurrentIndex = nullptr;
}

void RX3_DynamicBuffer::NextFrame() {
  const s32 c = m_FrameCounter;
  m_FrameCounter = c + 1;
  // The old counter value picks the pair: from 0 the counter becomes 1 and pair 1 is used, from 1
  // it becomes 2 and pair 0 is used. This follows on from CreateBuffers, which starts on pair 0.
  const u32 pair = (c & 1) ? 0 : 1;
  m_CurrentVertex = m_Vertex[pair];
  m_CurrentIndex = m_Index[pair];
  m_VertexOffset = 0;
  m_IndexOffset = 0;
  m_Refused = 0;
}

void RX3_DynamicBuffer::Refuse(const char* what, u32 amount) {
  // Reported once per frame: a writer asking every draw would flood the log.
  if (m_Refused++ == 0)
    Keel::DebugPrintDefault("RX3: the dynamic %s buffer is full this frame (%u more asked)\n", what, amount);
}

void* RX3_DynamicBuffer::AllocateVertices(u32 bytes, u32 format, RX3_GeometryChunk* chunk) {
  if (!m_CurrentVertex || !chunk) return nullptr;
  // Subtracting cannot wrap because the offset never passes kVertexBytes, whereas adding a huge
  // request to the offset could. At offset 0x1FFF00, 0x100 bytes still fit and 0x101 are refused.
  if (bytes > kVertexBytes - m_VertexOffset) {
    Refuse("vertex", bytes);
    return nullptr;
  }
  void* data = nullptr;
  if (!m_CurrentVertex->Lock(&data, m_VertexOffset, bytes, kNoOverwrite) || !data) return nullptr;
  chunk->offset = m_VertexOffset;
  chunk->buffer = m_CurrentVertex;
  // Format 5 in frame 7 gives 0x85000007.
  chunk->stamp = RX3_GeometryChunk::kKindDynamic | ((format & 0x3F) << 24) | Stamp();
  // The offset moves only after a successful lock, so a failed one uses up no space.
  m_VertexOffset += bytes;
  return data;
}

u32 RX3_DynamicBuffer::ReserveVertices(u32 bytes, GRD_VertexBuffer** buffer, u32 alignment) {
  const u32 mask = alignment ? alignment - 1 : 0;
  // Offset 100 with alignment 32 gives (100 + 31) & ~31 = 128; reserving 64 bytes then leaves the
  // offset at 192. The 64-bit sum keeps a large request from wrapping past the end check.
  const u64 offset = (static_cast<u64>(m_VertexOffset) + mask) & ~static_cast<u64>(mask);
  if (!m_CurrentVertex || offset + bytes > kVertexBytes) {
    Refuse("vertex", bytes);
    if (buffer) *buffer = nullptr;
    return ~0u;
  }
  if (buffer) *buffer = m_CurrentVertex;
  m_VertexOffset = static_cast<u32>(offset) + bytes;
  return static_cast<u32>(offset);
}

u32 RX3_DynamicBuffer::AllocateIndices(u32 count, u32 indexSize, RX3_IndexChunk* chunk, void** data) {
  *data = nullptr;
  if (!m_CurrentIndex || !chunk) return ~0u;
  // The offset and this size are in bytes, while the lock and the answer count indices. The 64-bit
  // product keeps a large count from wrapping to a small size.
  const u64 bytes = static_cast<u64>(count) * indexSize;
  if (bytes > kIndexCount * 2u - m_IndexOffset) {
    Refuse("index", count);
    return ~0u;
  }
  const u32 first = m_IndexOffset / 2;
  if (!m_CurrentIndex->Lock(data, first, count, kNoOverwrite) || !*data) return ~0u;
  chunk->buffer = m_CurrentIndex;
  // Makes RX3_IndexChunk::Free leave the shared buffer alone.
  chunk->borrowed = 1;
  m_IndexOffset += static_cast<u32>(bytes);
  return first;
}

void RX3_DynamicBuffer::UnlockVertexBuffer() {
  if (m_CurrentVertex) m_CurrentVertex->Unlock();
}

void RX3_DynamicBuffer::UnlockIndexBuffer() {
  if (m_CurrentIndex) m_CurrentIndex->Unlock();
}

RX3_GeometryChunk* RX3_DynamicBuffer::CreateStaticChunk(u32 bytes, const char*, bool dynamic) {
  auto* chunk = new RX3_GeometryChunk();
  chunk->size = bytes;
  chunk->stamp = RX3_GeometryChunk::kKindStatic;
  chunk->buffer = new GRD_VertexBuffer(bytes, dynamic ? 3 : 0);
  return chunk;
}

void* RX3_DynamicBuffer::LockChunk(RX3_GeometryChunk* chunk, bool restamp) {
  return chunk ? LockChunkWith(chunk, 0, chunk->size, 0, restamp) : nullptr;
}

void* RX3_DynamicBuffer::LockChunkRange(RX3_GeometryChunk* chunk, u32 offset, u32 bytes, bool restamp) {
  // No-overwrite is a promise by the caller that the range is not in use by draws still pending.
  return LockChunkWith(chunk, offset, bytes, kNoOverwrite, restamp);
}

void* RX3_DynamicBuffer::LockChunkWith(RX3_GeometryChunk* chunk, u32 offset, u32 bytes, u32 request, bool restamp) {
  if (!chunk || !chunk->buffer) return nullptr;
  void* data = nullptr;
  if (!chunk->buffer->Lock(&data, offset, bytes, request)) return nullptr;
  // Only the kind survives, so the format bits become 0: 0x85000007 restamped in frame 8 is
  // 0x80000008.
  if (restamp) chunk->stamp = (chunk->stamp & RX3_GeometryChunk::kKindMask) | Stamp();
  return data;
}

void* RX3_DynamicBuffer::LockChunkStatic(RX3_GeometryChunk* chunk) {
  if (!chunk || !chunk->buffer) return nullptr;
  void* data = nullptr;
  return chunk->buffer->Lock(&data, 0, chunk->size, 0) ? data : nullptr;
}

void RX3_DynamicBuffer::UnlockChunk(RX3_GeometryChunk* chunk) {
  // The IsLocked test lets callers unlock even when their lock failed.
  if (chunk && chunk->buffer && chunk->buffer->IsLocked()) chunk->buffer->Unlock();
}

void RX3_DynamicBuffer::FreeStaticChunk(RX3_GeometryChunk* chunk) {
  if (!chunk) return;
  delete chunk->buffer;
  delete chunk;
}
