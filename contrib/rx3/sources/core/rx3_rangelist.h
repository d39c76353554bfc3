// Range lists: the draw ranges of a piece of geometry with the index chunks they draw
// from, and the readers of the stored forms of range lists, index chunks and vertex chunks
// inside visual files. Every count and size a reader takes from the file is checked
// against the bytes the stream has left: a damaged file is refused (null, reported),
// never read, allocated or locked past.
// Threads: made by the loaders and drawn by the thread that draws, under the renderer lock.
#pragma once

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"

class RX3_SceneObject;
class StreamReader;
struct RenderViewRecord;

struct RX3_DrawRange {
  u32 word0;
  u32 word1;
  u32 start;  // first index
  u32 count;  // indices
};
static_assert(sizeof(RX3_DrawRange) == 16, "a draw range is four words");

class RX3_RangeList {
 public:
  // Primitive kind words.
  static constexpr u32 kIndexedList = 0;
  static constexpr u32 kTriangleList = 4;  // not indexed; any other value: indexed strip

  // `ranges` zeroed ranges and `chunks` empty chunk slots.
  RX3_RangeList(u32 ranges, u32 chunks, u32 kind);
  virtual ~RX3_RangeList();
  RX3_RangeList(const RX3_RangeList&) = delete;
  RX3_RangeList& operator=(const RX3_RangeList&) = delete;

  // Keeps the array when it holds at least n ranges, else replaces it by n zeroed ranges.
  void SetRangeCount(u32 n);
  void SetRange(u32 index, const RX3_DrawRange& range);
  // Moves the later ranges down by one and decrements the count.
  void RemoveRange(u32 index);
  // Keeps the slot's chunk when it has the element size, the kind and room for `count`
  // indices; otherwise frees it and makes a new one. Null when the slot does not exist.
  RX3_IndexChunk* AllocateChunk(u32 slot, u32 count, u32 elementSize, const char* name, u32 kind, u32 extra);
  // A plain record {0, 0, a, b, c} in the slot in place of an index chunk with a buffer.
  void SetChunkRecord(u32 slot, u32 a, u32 b, u32 c);
  // Copies count 16-bit indices into the slot's chunk and stores the vertex count.
  bool FillIndices(u32 slot, const u16* source, u32 count, u32 vertexCount);
  void FreeChunks();

  u32 GetRangeCount() const { return m_RangeCount; }
  RX3_DrawRange* GetRanges() const { return m_Ranges; }
  const RX3_DrawRange& GetRange(u32 index) const { return m_Ranges[index]; }
  u32 GetChunkCount() const { return m_ChunkCount; }
  RX3_IndexChunk* GetChunk(u32 slot) const { return slot < m_ChunkCount ? m_Chunks[slot] : nullptr; }
  u32 GetKind() const { return m_Kind; }
  void SetKind(u32 kind) { m_Kind = kind; }
  // The vertex count indexed ranges are drawn with: the first word of chunk 0.
  u32 GetVertexCount() const { return m_ChunkCount && m_Chunks[0] ? m_Chunks[0]->first : 0; }
  // Whether the list is updated for every object drawing it (before its ranges are copied
  // into the object's geometry binding), and that update; the plain list has none.
  virtual bool WantsPerObjectUpdate() const { return false; }
  virtual void UpdateForObject(RX3_SceneObject* /*object*/, const RenderViewRecord* /*view*/) {}
  u8 flags = 0;

 protected:
  u32 m_RangeCount = 0;
  u32 m_RangeCapacity = 0;
  RX3_DrawRange* m_Ranges = nullptr;
  u32 m_ChunkCount = 0;
  RX3_IndexChunk** m_Chunks = nullptr;
  u32 m_Kind = 0;
};

// A range list with one index word per range (the stored form 0x1000), one index buffer,
// and the per-object update flag that the geometric visual's draw preparation asks for.
class RX3_PrimitiveList : public RX3_RangeList {
 public:
  explicit RX3_PrimitiveList(u32 capacity);
  ~RX3_PrimitiveList() override;

  u32* GetIndexWords() const { return m_IndexWords; }
  bool WantsPerObjectUpdate() const override { return perObjectUpdate != 0; }
  u32 perObjectUpdate = 0;

 private:
  u32* m_IndexWords = nullptr;
};

// The stored forms. Each answers null for a damaged or short stream, after reporting it.
// swap: the index data is big-endian (the caller asks; the words follow the reader).
RX3_RangeList* LoadRangeList(StreamReader& reader, bool swapIndices);
// Reads one index chunk into the list's slot; false for a damaged chunk.
bool LoadIndexChunk(StreamReader& reader, RX3_RangeList* list, u32 slot, bool swapIndices);
// A new static vertex chunk holding the stored bytes.
RX3_GeometryChunk* LoadVertexChunk(StreamReader& reader, const char* name = "vertex chunk");
// Locks a chunk's vertices, lets the writer copy from the source (the chunk's own data when
// null) and unlocks; false when the chunk cannot be locked.
using RX3_VertexWriter = void (*)(void* destination, const void* source, u32 bytes, void* user);
bool FillVertexChunk(RX3_GeometryChunk* chunk, RX3_VertexWriter writer, const void* source, void* user);

// An index count the readers refuse beyond (16M indices): the file's count sizes an
// allocation that no data of the stream bounds in the range-per-index form.
constexpr u32 RX3_kMaxStoredIndices = 0x1000000;
