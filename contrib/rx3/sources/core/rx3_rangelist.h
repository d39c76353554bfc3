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
  virtual void SetRangeCount(u32 n);
  virtual void SetRange(u32 index, const RX3_DrawRange& range);
  // Moves the later ranges down by one and decrements the count.
  void RemoveRange(u32 index);
  // Keeps the slot's chunk when it has the element size, the kind and room for `count`
  // indices; otherwise frees it and makes a new one. Null when the slot does not exist.
  virtual RX3_IndexChunk* AllocateChunk(u32 slot, u32 count, u32 elementSize, const char* name, u32 kind, u32 extra);
  // A plain record {0, 0, a, b, c} in the slot in place of an index chunk with a buffer.
  void SetChunkRecord(u32 slot, u32 a, u32 b, u32 c);
  // Copies count 16-bit indices into the slot's chunk and stores the vertex count.
  virtual bool FillIndices(u32 slot, const u16* source, u32 count, u32 vertexCount);
  void FreeChunks();
  // Where the indices of a freshly loaded slot go when they do not live in a device buffer:
  // null here (the loaders lock the chunk's buffer).
  virtual u16* GetIndexStore(u32 /*slot*/, u32 /*count*/) { return nullptr; }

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

class RX3_SceneObject;
class RX3_View;

// A range list for geometry drawn back to front: every index stays in system memory, and
// each sort for a view writes the ranges' indices into the renderer's dynamic index buffer
// (one lock), the triangles of ranges whose material set has any of kSortedMaterialFlags
// ordered from the farthest to the nearest, the others copied as they are. Each range's
// start then names its place in the dynamic buffer; its loaded start is kept. A list has
// one index copy, in slot 0, described by a plain record (no device buffer of its own);
// the sort points that record at the dynamic buffer it wrote.
// Threads: sorted by the thread that draws, under the renderer lock.
class RX3_PrimitiveList : public RX3_RangeList {
 public:
  static constexpr u32 kSortedMaterialFlags = 0x1608;

  explicit RX3_PrimitiveList(u32 capacity);
  ~RX3_PrimitiveList() override;

  // Its triangles are ordered for each object it draws.
  bool WantsPerObjectUpdate() const override { return true; }
  // The per-object update of a draw preparation: the list is sorted for the view being drawn.
  void UpdateForObject(RX3_SceneObject* object, const RenderViewRecord* view) override;
  // n zeroed ranges and n zeroed loaded starts.
  void SetRangeCount(u32 n) override;
  // Stores the range and remembers its start as the range's loaded start.
  void SetRange(u32 index, const RX3_DrawRange& range) override;
  // The index copy (16-bit indices only; slot 0) for count indices, zeroed, and the plain
  // record {0, 0, count, element size, extra} in the slot. Null for another slot or size.
  RX3_IndexChunk* AllocateChunk(u32 slot, u32 count, u32 elementSize, const char* name, u32 kind,
                                u32 extra) override;
  // Copies min(count, the copy's count) indices into the copy; the vertex count becomes
  // the record's first word.
  bool FillIndices(u32 slot, const u16* source, u32 count, u32 vertexCount) override;
  u16* GetIndexStore(u32 slot, u32 count) override {
    return slot == 0 && count <= m_IndexCount ? m_IndexCopy : nullptr;
  }

  // Writes every range into the dynamic index buffer for the view's eye, taken into the
  // object's space with the inverse of its world matrix. The keys are squared distances of
  // triangle centres (times 3) from the eye, through the object's visual's position array
  // and its vertex remap table. False (ranges left as they were) when the dynamic buffer
  // cannot take the list. Ranges past the index copy draw empty; indices past the last
  // whole triangle of a sorted range are copied as they are; a triangle whose vertex has
  // no position sorts with key 0 (reported once per list).
  bool SortForView(const RX3_SceneObject& object, const RX3_View& view);
  // SortForView with the renderer's default view.
  bool SortForMainView(const RX3_SceneObject& object);

  // The loaded start of each range (its start in the index copy).
  u32* GetLoadedStarts() const { return m_LoadedStarts; }
  const u16* GetIndexCopy() const { return m_IndexCopy; }
  u32 GetIndexCount() const { return m_IndexCount; }
  // Temporary blocks the sorts have taken (statistics).
  u32 GetSortBlockCount() const { return m_SortBlocks; }

 private:
  u32* m_LoadedStarts = nullptr;
  u32 m_StartCapacity = 0;
  u16* m_IndexCopy = nullptr;
  u32 m_IndexCount = 0;
  u32 m_SortBlocks = 0;
  bool m_Reported = false;
};

// The same element under the name the particle and sprite code knows it by (the shared quad index
// element is one).
using RX3_SortedArray = RX3_RangeList;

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
