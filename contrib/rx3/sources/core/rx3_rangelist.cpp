/*
 * Owns the draw ranges and index chunks of a piece of geometry and rebuilds them from their stored
 * form. The loaders pull words through a checking reader whose first failure sticks, so a chain of
 * reads needs only one test at its end. A list loader creates the list, fills its ranges, then has
 * the chunk loader fill each slot from the same stream position; on failure it deletes the
 * half-filled list. Chunk contents are written between a lock and an unlock, or straight into
 * memory when the list offers an index store.
 */
#include "contrib/rx3/sources/core/rx3_rangelist.h"

#include <cstring>
#include <new>

#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_buffers.h"
#include "keel/core/debugoutput.h"

namespace {

constexpr u32 kChunkMarkerExtra = 0xC0DE0000u;  // markers above it store one more word (or two)

// The reads of one stored record: every word checked, every count against the bytes left.
class RangeListInput {
 public:
  explicit RangeListInput(StreamReader& reader) : m_Reader(reader), m_Stream(reader.Stream()) {}

  u64 Left() const {
    // Without a stream this answers 0, so a loader's first Word fails and latches m_Failed before
    // Skip or Read can touch the null pointer.
    if (!m_Stream) return 0;
    const u32 size = m_Stream->GetSize();
    const u32 at = m_Stream->Tell();
    // A position at or past the end gives 0; the plain subtraction would wrap to a huge unsigned
    // count.
    return at < size ? size - at : 0;
  }
  bool Word(u32* out) {
    u32 value = 0;
    if (m_Failed || Left() < 4 || m_Reader.ReadU32(&value) != 4) return Fail("a word past the end");
    if (out) *out = value;
    return true;
  }
  bool Skip(u64 bytes) {
    if (m_Failed || bytes > Left() || !m_Stream->Skip(static_cast<u32>(bytes))) return Fail("bytes past the end");
    return true;
  }
  // count records of `each` bytes fit in what is left.
  bool Fits(u64 count, u64 each, const char* what) {
    // The product is formed in 64 bits: a u32 count times at most 16 cannot wrap and slip under
    // the limit. Nothing is consumed, so this can run before an allocation is sized by the count.
    if (m_Failed || count * each > Left()) return Fail(what);
    return true;
  }
  bool Read(void* out, u64 bytes) {
    if (m_Failed || bytes > Left() || m_Stream->Read(out, static_cast<u32>(bytes)) != bytes)
      return Fail("data past the end");
    return true;
  }
  bool Fail(const char* what) {
    // Reports only the first failure of this reader; later calls fail silently. The constant false
    // lets callers write `return Fail(...)`.
    if (!m_Failed) Keel::DebugPrintDefault("RX3: damaged geometry data refused (%s)\n", what);
    m_Failed = true;
    return false;
  }

 private:
  StreamReader& m_Reader;
  DataStream* m_Stream;
  bool m_Failed = false;
};

// m dropped pairs of two u16 (wide: two u32).
bool RangeListSkipPairs(RangeListInput& in, bool wide) {
  u32 m = 0;
  if (!in.Word(&m)) return false;
  const u64 pair = wide ? 8 : 4;
  return in.Fits(m, pair, "dropped pairs past the end") && in.Skip(u64(m) * pair);
}

// Swaps in place. Any size other than 2 is handled as 4 bytes, so callers must have checked the
// size; memcpy avoids needing aligned data.
void RangeListSwapIndices(u8* data, u32 count, u32 size) {
  for (u32 i = 0; i < count; ++i, data += size) {
    if (size == 2) {
      const u8 t = data[0];
      data[0] = data[1];
      data[1] = t;
    } else {
      u32 v;
      std::memcpy(&v, data, 4);
      v = __builtin_bswap32(v);
      std::memcpy(data, &v, 4);
    }
  }
}

}  // namespace

// ---- range lists ----

RX3_RangeList::RX3_RangeList(u32 ranges, u32 chunks, u32 kind) : m_Kind(kind) {
  // A virtual call inside a constructor runs this class's version, so a derived override does not
  // take part and must size its own arrays itself.
  SetRangeCount(ranges);
  m_ChunkCount = chunks;
  m_Chunks = chunks ? new RX3_IndexChunk*[chunks]() : nullptr;
}

RX3_RangeList::~RX3_RangeList() {
  FreeChunks();
  delete[] m_Ranges;
}

// Growing past the capacity discards the old ranges instead of copying them. Within the capacity
// nothing is cleared: going from 3 to 6 ranges in an array of 8 exposes whatever ranges 3 to 5
// held before.
void RX3_RangeList::SetRangeCount(u32 n) {
  if (m_RangeCapacity < n) {
    delete[] m_Ranges;
    m_Ranges = new RX3_DrawRange[n]();
    m_RangeCapacity = n;
  }
  m_RangeCount = n;
}

void RX3_RangeList::SetRange(u32 index, const RX3_DrawRange& range) {
  if (index < m_RangeCount) m_Ranges[index] = range;
}

void RX3_RangeList::RemoveRange(u32 index) {
  if (index >= m_RangeCount) return;
  // The regions overlap, hence memmove. Removing index 1 of 5 moves three ranges (48 bytes);
  // removing the last moves none.
  std::memmove(&m_Ranges[index], &m_Ranges[index + 1], (m_RangeCount - index - 1) * sizeof(RX3_DrawRange));
  --m_RangeCount;
}

RX3_IndexChunk* RX3_RangeList::AllocateChunk(u32 slot, u32 count, u32 elementSize, const char*, u32 kind,
                                             u32 extra) {
  if (slot >= m_ChunkCount) return nullptr;
  RX3_IndexChunk*& chunk = m_Chunks[slot];
  // A plain record has no buffer and so is never reused here. A chunk that is kept retains its
  // larger count and ignores `extra`.
  if (chunk && chunk->buffer && chunk->indexSize == elementSize && chunk->dynamic == kind && chunk->count >= count)
    return chunk;
  RX3_IndexChunk::Free(chunk);
  chunk = RX3_IndexChunk::Create(count, elementSize, extra, kind != 0);
  return chunk;
}

void RX3_RangeList::SetChunkRecord(u32 slot, u32 a, u32 b, u32 c) {
  if (slot >= m_ChunkCount) return;
  RX3_IndexChunk::Free(m_Chunks[slot]);
  auto* record = new RX3_IndexChunk();
  record->first = 0;
  record->dynamic = 0;
  record->count = a;
  record->indexSize = b;
  record->userWord = c;
  // The null buffer is what marks this as a plain record and makes a later AllocateChunk replace
  // it.
  record->buffer = nullptr;
  record->borrowed = 0;
  m_Chunks[slot] = record;
}

bool RX3_RangeList::FillIndices(u32 slot, const u16* source, u32 count, u32 vertexCount) {
  RX3_IndexChunk* chunk = GetChunk(slot);
  if (!chunk || count > chunk->count || chunk->indexSize != 2) return false;
  void* data = nullptr;
  if (!RX3_IndexChunk::Lock(chunk, &data)) return false;
  std::memcpy(data, source, count * sizeof(u16));
  RX3_IndexChunk::Unlock(chunk);
  // For index chunks `first` carries the vertex count, which GetVertexCount reads from chunk 0. It
  // changes only after a successful copy.
  chunk->first = vertexCount;
  return true;
}

// Drops the slots as well as the chunks: afterwards GetChunk answers null and AllocateChunk
// refuses every slot. The destructor may run it again, since a zero count and a null array make it
// do nothing.
void RX3_RangeList::FreeChunks() {
  for (u32 i = 0; i < m_ChunkCount; ++i) {
    RX3_IndexChunk::Free(m_Chunks[i]);
    m_Chunks[i] = nullptr;
  }
  delete[] m_Chunks;
  m_Chunks = nullptr;
  m_ChunkCount = 0;
}


// ---- stored forms ----

RX3_RangeList* LoadRangeList(StreamReader& reader, bool swapIndices) {
  RangeListInput in(reader);
  u32 header = 0;
  if (!in.Word(&header)) return nullptr;
  // The low 12 bits are the version and the next four the form: 0x1007 is version 7 of form
  // 0x1000, which becomes a primitive list.
  const u32 version = header & 0xFFF;
  const u32 form = header & 0xF000;
  if (form == 0x1000) {
    u32 n = 0, e = 0;
    if (!in.Word(&n) || !in.Word(&e)) return nullptr;
    // At least 16 bytes per range; the index count only sizes an allocation.
    if (!in.Fits(n, 16, "range count past the end")) return nullptr;
    // No stored bytes back this count, so a fixed cap stands in for Fits; 0x1000000 itself still
    // passes.
    if (e > RX3_kMaxStoredIndices) {
      in.Fail("index count too large");
      return nullptr;
    }
    auto* list = new RX3_PrimitiveList(n);
    // This form supplies only the index count; the loop below reads ranges and no index data.
    list->AllocateChunk(0, e, 2, "primitive list", 0, 0);
    u32 vertexCount = 0;
    bool good = version <= 4 || in.Word(&vertexCount);
    if (RX3_IndexChunk* chunk = list->GetChunk(0)) chunk->first = vertexCount;
    for (u32 i = 0; good && i < n; ++i) {
      RX3_DrawRange& range = list->GetRanges()[i];
      u32 indexWord = 0;
      good = in.Word(&range.count) && in.Word(&indexWord) && in.Skip(4) && in.Word(&range.word0);
      range.start = indexWord;
      // Sorting rewrites range.start, so the loaded value is kept separately. Writing the range
      // directly bypasses SetRange, which would otherwise have remembered it.
      list->GetLoadedStarts()[i] = indexWord;
      if (good && version > 6) good = in.Word(&range.word1);
      // Versions 3 to 5 carry pairs here, wide ones in version 3 only; the other form has them in
      // versions 3 and 4.
      if (good && version >= 3 && version <= 5) good = RangeListSkipPairs(in, version <= 3);
    }
    if (!good) {
      delete list;
      return nullptr;
    }
    return list;
  }
  u32 rangeCount = 0, chunkCount = 0, kind = 0;
  if (!in.Word(&rangeCount) || !in.Word(&chunkCount) || !in.Word(&kind)) return nullptr;
  // Each range stores at least 8 bytes and each chunk a 16-byte header.
  if (!in.Fits(rangeCount, 8, "range count past the end") || !in.Fits(chunkCount, 16, "chunk count past the end"))
    return nullptr;
  auto* list = new RX3_RangeList(rangeCount, chunkCount, kind);
  bool good = true;
  for (u32 i = 0; good && i < rangeCount; ++i) {
    RX3_DrawRange& range = list->GetRanges()[i];
    good = in.Word(&range.count) && in.Word(&range.start);
    if (good && version >= 1) good = in.Skip(4);
    // Versions 0 and 1 do not store word0 and get all bits set instead. A version 6 range takes 20
    // bytes: count, start, a skipped word, word0 and word1.
    if (good && version >= 2) good = in.Word(&range.word0);
    else range.word0 = ~0u;
    if (good && version > 5) good = in.Word(&range.word1);
    if (good && (version == 3 || version == 4)) good = RangeListSkipPairs(in, version <= 3);
  }
  for (u32 slot = 0; good && slot < chunkCount; ++slot) good = LoadIndexChunk(reader, list, slot, swapIndices);
  if (!good) {
    delete list;
    return nullptr;
  }
  return list;
}

// Uses its own checking reader on the shared stream, so it continues where the caller stopped and
// reports its own failure.
bool LoadIndexChunk(StreamReader& reader, RX3_RangeList* list, u32 slot, bool swapIndices) {
  RangeListInput in(reader);
  u32 marker = 0, count = 0, size = 0, extra = ~0u, vertexCount = 0;
  if (!in.Word(&marker) || !in.Word(&count) || !in.Word(&size)) return false;
  if (size != 2 && size != 4) return in.Fail("index size other than 2 and 4");
  // The comparison is strict: a marker equal to the constant has no extra word, and `extra` stays
  // at all ones.
  if (marker > kChunkMarkerExtra && !in.Word(&extra)) return false;
  if (!in.Word(&vertexCount) || !in.Fits(count, size, "indices past the end")) return false;
  RX3_IndexChunk* chunk = list ? list->AllocateChunk(slot, count, size, "index chunk", 0, extra) : nullptr;
  // Only 2-byte indices may go to the store, because it is an array of u16.
  if (u16* store = chunk && size == 2 ? list->GetIndexStore(slot, count) : nullptr) {
    // A list that keeps its indices in memory reads them there.
    const bool read = in.Read(store, u64(count) * 2);
    if (read && swapIndices) RangeListSwapIndices(reinterpret_cast<u8*>(store), count, 2);
    chunk->first = vertexCount;
    return read;
  }
  void* data = nullptr;
  if (!chunk || !RX3_IndexChunk::Lock(chunk, &data)) {
    // Without a buffer (no device) the indices are passed over.
    if (chunk) chunk->first = vertexCount;
    // Also taken when there is no list or the slot was refused. Skipping keeps the stream in step
    // for the next chunk, and the result is still true if the bytes exist.
    return in.Skip(u64(count) * size);
  }
  const bool read = in.Read(data, u64(count) * size);
  if (read && swapIndices) RangeListSwapIndices(static_cast<u8*>(data), count, size);
  RX3_IndexChunk::Unlock(chunk);
  chunk->first = vertexCount;
  return read;
}

RX3_GeometryChunk* LoadVertexChunk(StreamReader& reader, const char* name) {
  RangeListInput in(reader);
  u32 marker = 0, size = 0;
  if (!in.Word(&marker) || !in.Word(&size)) return nullptr;
  if (marker > kChunkMarkerExtra && !in.Skip(12)) return nullptr;
  // The two tests add up: one above the constant skips 12 bytes, two or more above it skips 16.
  if (marker > kChunkMarkerExtra + 1 && !in.Skip(4)) return nullptr;
  if (!in.Fits(size, 1, "vertex bytes past the end")) return nullptr;
  RX3_GeometryChunk* chunk = RX3_DynamicBuffer::CreateStaticChunk(size, name, false);
  void* data = size ? RX3_DynamicBuffer::LockChunkStatic(chunk) : nullptr;
  // An empty chunk is never locked. If the lock fails the bytes are skipped, and the chunk is
  // returned without its stored contents.
  const bool read = data ? in.Read(data, size) : in.Skip(size);
  if (data) RX3_DynamicBuffer::UnlockChunk(chunk);
  if (!read) {
    RX3_DynamicBuffer::FreeStaticChunk(chunk);
    return nullptr;
  }
  return chunk;
}

bool FillVertexChunk(RX3_GeometryChunk* chunk, RX3_VertexWriter writer, const void* source, void* user) {
  void* data = chunk ? RX3_DynamicBuffer::LockChunkStatic(chunk) : nullptr;
  if (!data) return false;
  // With no source the writer gets the same pointer twice and must cope with rewriting in place. A
  // null writer leaves the data alone and still counts as success.
  if (writer) writer(data, source ? source : data, chunk->size, user);
  RX3_DynamicBuffer::UnlockChunk(chunk);
  return true;
}
