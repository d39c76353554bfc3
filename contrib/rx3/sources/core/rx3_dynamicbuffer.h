// Geometry chunks and the per-frame dynamic buffers. A geometry chunk names a range of
// vertex data: a static chunk owns a vertex buffer, a dynamic chunk is a slice of the
// shared per-frame buffer. An index chunk names a run of 16- or 32-bit indices.
// RX3_DynamicBuffer (embedded in the renderer) hands out slices of two vertex buffers and
// two index buffers that alternate per frame, so that the frame being written never
// overwrites what the previous frame still draws from. Nothing is reclaimed inside a frame.
// Threads: the thread that draws the frame, or code preparing per-frame geometry under the
// renderer lock; no lock of its own.
#pragma once

#include "keel/core/types.h"

class GRD_VertexBuffer;
class GRD_IndexBuffer;

struct RX3_GeometryChunk {
  // Stamp word: bits 31-30 kind, 29-24 stream format, 23-0 frame stamp.
  static constexpr u32 kKindMask = 0xC0000000u;
  static constexpr u32 kKindStatic = 0x40000000u;   // a buffer of its own
  static constexpr u32 kKindDynamic = 0x80000000u;  // a slice of the dynamic vertex buffer
  static constexpr u32 kFresh = 0x80ffffffu;        // dynamic, format 0, no frame

  // A fresh chunk: no buffer, stamp word kFresh.
  static RX3_GeometryChunk* Create();
  // A static chunk is freed with its buffer, a dynamic one alone; others stay untouched.
  static void Release(RX3_GeometryChunk* chunk);

  u32 size = 0;  // bytes of vertex data (static chunks)
  u32 instanceCount = 0;  // non-zero: an instance stream, the streams before it drawn this many times
  u32 stamp = kFresh;
  u8 flags = 0;  // bit 0: a constant stream (a global vertex colour), bound with stride 0
  u8 pad[3] = {};
  u32 offset = 0;  // byte offset of the data in the buffer
  GRD_VertexBuffer* buffer = nullptr;
};

struct RX3_IndexChunk {
  // An index chunk with an index buffer of its own (size 2 or 4 bytes); null when the
  // buffer cannot be made.
  static RX3_IndexChunk* Create(u32 count, u32 indexSize, u32 userWord, bool dynamic);
  // Locks the whole buffer (with discard when dynamic); false and null without a buffer.
  static bool Lock(RX3_IndexChunk* chunk, void** data);
  static void Unlock(RX3_IndexChunk* chunk);
  // Deletes the buffer unless it is borrowed from the dynamic buffer, then the chunk.
  static void Free(RX3_IndexChunk* chunk);

  u32 first = 0;  // a range list's chunk: the vertex count its indexed ranges draw with
  u32 dynamic = 0;
  u32 count = 0;
  u32 indexSize = 2;
  u32 userWord = 0;
  GRD_IndexBuffer* buffer = nullptr;
  u32 borrowed = 0;  // 1: the buffer belongs to the dynamic buffer
};

class RX3_DynamicBuffer {
 public:
  static constexpr u32 kVertexBytes = 0x200000;  // per vertex buffer
  static constexpr u32 kIndexCount = 0x10000;    // 16-bit indices per index buffer
  static constexpr u32 kVertexFlags = 35;
  static constexpr u32 kIndexFlags = 3;
  static constexpr u32 kNoOverwrite = 0x200;

  // Frame counter 0, no buffers, offsets 0.
  void Init();
  // Vertex and index buffers 0 and 1; the current ones are buffers 0.
  void CreateBuffers();
  void ReleaseBuffers();
  // Switches to the other buffer pair (odd counter: pair 0, even: pair 1); offsets 0.
  void NextFrame();

  // Locks `bytes` at the write offset of the current vertex buffer and points the chunk
  // there (kind dynamic, the format's 6 bits, the frame stamp). A request past the buffer's
  // end answers null and leaves the chunk and the offset as they were.
  void* AllocateVertices(u32 bytes, u32 format, RX3_GeometryChunk* chunk);
  // Without locking: the write offset rounded up to the alignment (a power of two) and the
  // current buffer; the offset advances past the bytes. ~0u (nothing reserved) past the end.
  u32 ReserveVertices(u32 bytes, GRD_VertexBuffer** buffer, u32 alignment);
  // Locks `count` indices at the index write offset; the chunk borrows the current index
  // buffer. Answers the first index, or ~0u (data null, chunk unchanged) past the end.
  u32 AllocateIndices(u32 count, u32 indexSize, RX3_IndexChunk* chunk, void** data);
  void UnlockVertexBuffer();
  void UnlockIndexBuffer();

  // A static chunk of `bytes` with a vertex buffer of its own; the name is for debugging.
  static RX3_GeometryChunk* CreateStaticChunk(u32 bytes, const char* name, bool dynamic);
  // Locks the whole chunk buffer; restamp replaces the stamp bits below the kind.
  void* LockChunk(RX3_GeometryChunk* chunk, bool restamp);
  void* LockChunkRange(RX3_GeometryChunk* chunk, u32 offset, u32 bytes, bool restamp);
  static void UnlockChunk(RX3_GeometryChunk* chunk);
  // Locks the whole chunk buffer, leaving the stamp alone; null when it cannot be locked.
  static void* LockChunkStatic(RX3_GeometryChunk* chunk);
  static void FreeStaticChunk(RX3_GeometryChunk* chunk);

  s32 GetFrameCounter() const { return m_FrameCounter; }
  u32 GetVertexOffset() const { return m_VertexOffset; }
  u32 GetIndexOffset() const { return m_IndexOffset; }
  GRD_VertexBuffer* GetCurrentVertexBuffer() const { return m_CurrentVertex; }
  GRD_VertexBuffer* GetVertexBuffer(u32 i) const { return m_Vertex[i & 1]; }
  GRD_IndexBuffer* GetCurrentIndexBuffer() const { return m_CurrentIndex; }
  GRD_IndexBuffer* GetIndexBuffer(u32 i) const { return m_Index[i & 1]; }
  // Allocations refused this frame for want of room.
  u32 GetRefusedCount() const { return m_Refused; }

 private:
  u32 Stamp() const { return static_cast<u32>(m_FrameCounter) & 0xFFFFFF; }
  void Refuse(const char* what, u32 bytes);
  void* LockChunkWith(RX3_GeometryChunk* chunk, u32 offset, u32 bytes, u32 request, bool restamp);

  s32 m_FrameCounter = 0;
  GRD_VertexBuffer* m_CurrentVertex = nullptr;
  GRD_VertexBuffer* m_Vertex[2] = {};
  u32 m_VertexOffset = 0;
  u32 m_IndexOffset = 0;
  GRD_IndexBuffer* m_CurrentIndex = nullptr;
  GRD_IndexBuffer* m_Index[2] = {};
  u32 m_Refused = 0;
};
