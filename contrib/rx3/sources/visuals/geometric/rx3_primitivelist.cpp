// Primitive lists: range lists whose indices stay in system memory and are written into the
// dynamic index buffer per view, transparent triangles ordered back to front.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_view.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "engine/base/memory/globalservices.h"
#include "keel/core/debugoutput.h"

namespace {

// One triangle of a sorted range: its key and its three indices (12 bytes).
struct PrimitiveListEntry {
  f32 key;
  u16 index[3];
};
// SortForView sizes its temporary block from this type, so an added field would raise the cost of
// each sorted view.
static_assert(sizeof(PrimitiveListEntry) == 12, "a sort entry is 12 bytes");

// The positions a sort reads: the visual's points, through its vertex remap table when it
// has one.
struct PrimitiveListPositions {
  // A null remap means vertex numbers are point numbers already.
  const mth::Vector3* points = nullptr;
  u32 pointCount = 0;
  const u16* remap = nullptr;
  u32 remapCount = 0;

  // False when the vertex has no position.
  bool Get(u16 vertex, mth::Vector3& out) const {
    // With a remap, vertex 5 and remap[5] = 2 read points[2]. Both steps are bounds-checked, since
    // the indices and the remap come from loaded data.
    u32 point = vertex;
    if (remap) {
      if (vertex >= remapCount) return false;
      point = remap[vertex];
    }
    if (point >= pointCount) return false;
    out = points[point];
    return true;
  }
};

// The low 16 bits of word0 choose the material set. A range without a set is not sorted and keeps
// its file order.
bool PrimitiveListIsSorted(const RX3_MultiMaterial* multiMaterial, const RX3_SceneObject& object, u32 word0) {
  RX3_MaterialSet* set = RX3_MultiMaterial::GetMaterialSet(multiMaterial, word0 & 0xFFFF, &object);
  if (!set) return false;
  u32 flags = set->GetCombinedFlags();
  // kNoFlags stands for flags not worked out yet, so they are computed here before the test.
  if (flags == RX3_MaterialSet::kNoFlags) flags = set->UpdateFlags();
  return (flags & RX3_PrimitiveList::kSortedMaterialFlags) != 0;
}

}  // namespace

RX3_PrimitiveList::RX3_PrimitiveList(u32 capacity) : RX3_RangeList(capacity, 1, kIndexedList) {
  m_LoadedStarts = capacity ? new u32[capacity]() : nullptr;
  m_StartCapacity = capacity;
}

RX3_PrimitiveList::~RX3_PrimitiveList() {
  delete[] m_LoadedStarts;
  delete[] m_IndexCopy;
}

// Clears every range and loaded start, so SetRange has to be called again for each range
// afterwards. The start array only ever grows; a smaller count reuses it.
void RX3_PrimitiveList::SetRangeCount(u32 n) {
  RX3_RangeList::SetRangeCount(n);
  if (n) std::memset(static_cast<void*>(m_Ranges), 0, n * sizeof(RX3_DrawRange));
  if (m_StartCapacity < n) {
    delete[] m_LoadedStarts;
    m_LoadedStarts = new u32[n];
    m_StartCapacity = n;
  }
  if (n) std::memset(m_LoadedStarts, 0, n * sizeof(u32));
}

// The start is stored twice: SortForView overwrites the one in m_Ranges with a position in the
// dynamic buffer, while m_LoadedStarts keeps the offset into the index copy. An index past the
// count is ignored.
void RX3_PrimitiveList::SetRange(u32 index, const RX3_DrawRange& range) {
  if (index >= m_RangeCount) return;
  m_Ranges[index] = range;
  m_LoadedStarts[index] = range.start;
}

// Accepts only slot 0 with 2-byte indices; other requests return null and leave the present copy
// untouched. An accepted one replaces the copy with a zeroed one, so FillIndices must follow.
RX3_IndexChunk* RX3_PrimitiveList::AllocateChunk(u32 slot, u32 count, u32 elementSize, const char*, u32,
                                                 u32 extra) {
  if (slot != 0 || slot >= m_ChunkCount || elementSize != 2) return nullptr;
  delete[] m_IndexCopy;
  m_IndexCopy = count ? new u16[count]() : nullptr;
  m_IndexCount = count;
  SetChunkRecord(slot, count, elementSize, extra);
  return m_Chunks[slot];
}

bool RX3_PrimitiveList::FillIndices(u32 slot, const u16* source, u32 count, u32 vertexCount) {
  RX3_IndexChunk* chunk = GetChunk(slot);
  if (slot != 0 || !chunk || !source) return false;
  // Clamped to the allocated copy. With a shorter source the remaining indices keep their previous
  // values, zero after AllocateChunk.
  const u32 n = std::min(count, m_IndexCount);
  if (n) std::memcpy(m_IndexCopy, source, n * sizeof(u16));
  chunk->first = vertexCount;
  return true;
}

void RX3_PrimitiveList::UpdateForObject(RX3_SceneObject* object, const RenderViewRecord*) {
  // The view being drawn was made current in the renderer's default view.
  if (object) SortForMainView(*object);
}

bool RX3_PrimitiveList::SortForMainView(const RX3_SceneObject& object) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  return renderer && SortForView(object, *renderer->GetDefaultView());
}

// Writes all indices into the dynamic buffer and points the ranges at them, so m_Ranges describes
// the latest successful call only. On false the ranges are left as they were.
bool RX3_PrimitiveList::SortForView(const RX3_SceneObject& object, const RX3_View& view) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_IndexChunk* chunk = GetChunk(0);
  if (!renderer || !chunk || !m_IndexCopy || !m_IndexCount) return false;

  const RX3_MultiMaterial* multiMaterial = object.GetMultiMaterial();
  PrimitiveListPositions positions;
  if (const RX3_Visual* visual = object.GetVisual())
    if (const RX3_geometric* geometry = visual->GetGeometricFor(&object)) {
      positions.points = geometry->GetPoints();
      // A count of zero goes with missing points, which also turns sorting off for every range
      // below.
      positions.pointCount = positions.points ? geometry->GetPointCount() : 0;
      positions.remap = geometry->GetVertexPointMap();
      positions.remapCount = positions.remap ? geometry->GetVertexPointMapCount() : 0;
    }
  mth::Matrix44 inverse;
  inverse.InvertAffine(object.GetWorldMatrix());
  // The eye is moved into object space once, so the points need no transform. It is tripled
  // because the key uses the sum of three corners instead of their average, which saves a division
  // per triangle.
  const mth::Vector3 eye3 = mth::TransformPoint(view.GetMatrix().GetRow(3), inverse) * 3.0f;

  void* locked = nullptr;
  const u32 base = renderer->GetDynamicBuffer().AllocateIndices(m_IndexCount, 2, chunk, &locked);
  if (base == ~0u || !locked) return false;
  u16* out = static_cast<u16*>(locked);

  PrimitiveListEntry* entries = nullptr;
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  bool missingPosition = false, damagedRange = false;
  for (u32 i = 0; i < m_RangeCount; ++i) {
    RX3_DrawRange& range = m_Ranges[i];
    // Reading range.start here would add up the bases: a loaded start of 12 with base 600 gives
    // 612, and with base 900 on the next call must give 912, not 1512.
    const u32 start = m_LoadedStarts[i];
    // Written as a subtraction because start + count could wrap: 10 + 0xFFFFFFFF gives 9 and would
    // pass.
    if (start > m_IndexCount || range.count > m_IndexCount - start) {
      // A range past the index copy (a damaged file) draws nothing.
      damagedRange = true;
      // The zero count stays in m_Ranges, so the range remains empty until SetRange stores it
      // again.
      range.count = 0;
      range.start = base + std::min(start, m_IndexCount);
      continue;
    }
    const u16* source = m_IndexCopy + start;
    u16* target = out + start;
    const u32 triangles = range.count / 3;
    // A single triangle has nothing to be ordered against, so it is copied directly.
    bool sorted = triangles > 1 && positions.pointCount && PrimitiveListIsSorted(multiMaterial, object, range.word0);
    if (sorted && !entries && allocator) {
      // Allocated at the first sorted range and shared by the later ones. No range can need more
      // entries, as its count was checked against m_IndexCount.
      entries = static_cast<PrimitiveListEntry*>(
          allocator->AllocateTempPlain(static_cast<u32>(m_IndexCount / 3 * sizeof(PrimitiveListEntry))));
      if (entries) ++m_SortBlocks;
    }
    // Without a temporary block the range is still drawn, in file order.
    sorted = sorted && entries;
    if (!sorted) {
      std::memcpy(target, source, range.count * sizeof(u16));
    } else {
      for (u32 t = 0; t < triangles; ++t) {
        PrimitiveListEntry& entry = entries[t];
        mth::Vector3 p[3];
        bool known = true;
        for (u32 k = 0; k < 3; ++k) {
          entry.index[k] = source[t * 3 + k];
          // Get stands before known so that the loop handles all three corners; the indices are
          // needed even when a position is missing.
          known = positions.Get(entry.index[k], p[k]) && known;
        }
        // This is nine times the squared distance from the eye to the triangle's centre: a centre
        // 2 units away gives 36. The order is the same as by distance, without a square root. A
        // triangle lacking a position gets 0 and so is drawn among the last.
        const f32 key = known ? mth::LengthSquared(p[0] + p[1] + p[2] - eye3) : 0.0f;
        missingPosition = missingPosition || !known;
        // A key that is no number would break the ordering: it sorts as 0.
        entry.key = std::isnan(key) ? 0.0f : key;
      }
      // Larger keys come first, so the farthest triangle is drawn first. Triangles with equal keys
      // may land in either order.
      std::sort(entries, entries + triangles,
                [](const PrimitiveListEntry& a, const PrimitiveListEntry& b) { return a.key > b.key; });
      for (u32 t = 0; t < triangles; ++t) std::memcpy(target + t * 3, entries[t].index, 3 * sizeof(u16));
      // Indices past the last whole triangle keep their place.
      const u32 rest = range.count - triangles * 3;
      if (rest) std::memcpy(target + triangles * 3, source + triangles * 3, rest * sizeof(u16));
    }
    range.start = start + base;
  }
  // Once the buffer is locked, every path through the loop leads here; an early return added above
  // would leave it locked and leak the entries.
  renderer->GetDynamicBuffer().UnlockIndexBuffer();
  if (entries) allocator->FreeTemp(entries);
  // Reported once per list, since this runs for each view drawn. When both problems occur, the
  // message names the damaged range.
  if ((missingPosition || damagedRange) && !m_Reported) {
    m_Reported = true;
    Keel::DebugPrintDefault("RX3: primitive list with %s\n",
                            damagedRange ? "a range past its indices (drawn empty)"
                                         : "indices past the positions (sorted with key 0)");
  }
  return true;
}
