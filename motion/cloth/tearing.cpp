/*
 * Tears overstretched cloth: a broken constraint gets the byte kTorn in its quantized table and a
 * broken triangle a flag in the edge table, and neither mark is taken back here. The solvers' Tear
 * builds a pass on the stack and runs it once. The triangle-list pass spreads the damage between
 * pairs and triangles through an edge set borrowed from a pool, while the grid pass finds
 * neighbours by index arithmetic. When something tore, both also break the stretching entries of
 * flagged triangles, and m_Changed tells the outcome.
 */
#include "motion/cloth/tearing.h"

#include <cmath>
#include <cstring>
#include <new>
#include <thread>

#include "motion/cloth/clothobject.h"
#include "motion/cloth/constrainttables.h"
#include "motion/cloth/cpusolver.h"
#include "motion/cloth/edgetable.h"
#include "motion/cloth/gridcloth.h"
#include "motion/cloth/particlecoefficients.h"
#include "motion/cloth/trianglelistcloth.h"
#include "motion/runtime/scratchpool.h"
#include "motion/runtime/services.h"

namespace Motion {

// Shared by the triangle-list passes; while it is null they get no edge set and their Run returns
// at once.
EdgeSetPool* g_EdgeSetPool = nullptr;

EdgeSetPool* CreateEdgeSetPool() { return MakeService<EdgeSetPool>(ServiceName::kEdgeSetPool); }

void DestroyEdgeSetPool() { DestroyService(g_EdgeSetPool, ServiceName::kEdgeSetPool); }

// Claims a slot with an atomic exchange, so several threads can tear at once. The set is built on
// a slot's first use and kept for later callers, who must clear it themselves. With all slots
// taken the call waits; it returns null only when a new set can't be allocated.
TearEdgeSet* EdgeSetPool::Acquire() {
  for (;;) {
    for (Slot& slot : m_Slots) {
      // Declared inside the loop because a failed exchange overwrites it.
      u32 free = 0;
      if (!slot.claimed.compare_exchange_strong(free, 1, std::memory_order_acquire)) continue;
      if (!slot.set) {
        auto* set = static_cast<TearEdgeSet*>(LibraryAlloc(sizeof(TearEdgeSet), 16));
        if (set) {
          new (set) TearEdgeSet();
          if (!set->Reserve(kFirstRoom)) {
            set->~TearEdgeSet();
            LibraryFree(set);
            set = nullptr;
          }
        }
        if (!set) {
          slot.claimed.store(0, std::memory_order_release);
          return nullptr;
        }
        slot.set = set;
      }
      return slot.set;
    }
    std::this_thread::yield();
  }
}

// Only the claim is dropped; the set and its memory stay in the slot. The release store pairs with
// the acquire in Acquire, so the next owner sees this one's writes.
void EdgeSetPool::Release(TearEdgeSet* set) {
  for (Slot& slot : m_Slots)
    if (set && slot.set == set) slot.claimed.store(0, std::memory_order_release);
}

// Doesn't look at the claims, so no caller may still hold a set.
void EdgeSetPool::Clear() {
  for (u32 i = kSlots; i-- > 0;) {
    Slot& slot = m_Slots[i];
    if (!slot.set) continue;
    slot.set->count = 0;
    slot.set->Reserve(0);
    slot.set->~TearEdgeSet();
    LibraryFree(slot.set);
    slot.set = nullptr;
  }
}

ClothTearing::ClothTearing(ClothObject& cloth)
    : m_Cloth(cloth),
      m_Positions(cloth.m_Vertices.data),
      m_EdgeTable(cloth.m_EdgeTable),
      m_TearFactor(cloth.m_Settings.m_TearFactor) {
  if (cloth.m_FeatureFlags[ClothFeature::kCoefficients0 + ClothParticleCoefficients::kTearFactor] &&
      cloth.m_Coefficients)
    m_TearFactors = cloth.m_Coefficients->Table(ClothParticleCoefficients::kTearFactor, cloth.m_VerticesCount);
}

// With a table, the average of both ends' factors decides. Rest length 0.1 with factors 1.5 and
// 2.5 gives 0.1 * 2 = 0.2, and reaching 0.2 is enough to tear.
bool ClothTearing::Stretched(u32 a, u32 b, f32 rest) const {
  const f32 factor = m_TearFactors ? (m_TearFactors->Value(a) + m_TearFactors->Value(b)) * 0.5f : m_TearFactor;
  const Vector4& p = m_Positions[a];
  const Vector4& q = m_Positions[b];
  const f32 dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
  return rest * factor <= std::sqrt(dx * dx + dy * dy + dz * dz);
}

// m_Lists gives the stretching entries to break for each flagged triangle. All flags are walked,
// so entries torn before are simply written again.
void ClothTearing::TearTriangleConstraints(ClothObject& cloth) {
  ClothEdgeTable* table = cloth.m_EdgeTable;
  if (!cloth.m_FeatureFlags[ClothFeature::kStretching] || !table || !table->m_Lists) return;
  QuantizedTable& stretching = cloth.GetConstraintGroups()->m_Tables[ClothConstraintTables::kStretching];
  if (!stretching.bytes) return;
  const u32 bytes = 16u * stretching.units;
  for (u32 t = 0; t < table->m_TriangleFlags.count; ++t) {
    if (!table->m_TriangleFlags.data[t]) continue;
    u32 length = 0;
    const u16* list = table->m_Lists->ListOf(t, &length);
    for (u32 i = 0; i < length; ++i)
      if (list[i] < bytes) stretching.bytes[list[i]] = ClothConstraintTables::kTorn;
  }
}

// The triangle-list pass.

TriangleListClothTearing::TriangleListClothTearing(TriangleListCloth& cloth)
    : ClothTearing(cloth),
      m_Tables(cloth.m_Tables),
      m_Triangles(cloth.m_Triangles.data),
      m_TriangleCount(cloth.m_Triangles.count),
      m_TouchedSize(cloth.m_VerticesCount) {
  // Either resource may be missing, for lack of a pool or of memory; Run checks both.
  if (g_ScratchPool && m_TouchedSize > 0) m_Touched = static_cast<u8*>(g_ScratchPool->Alloc(m_TouchedSize));
  if (g_EdgeSetPool) m_Set = g_EdgeSetPool->Acquire();
}

// The pools are used without a check here, so they have to outlive the pass.
TriangleListClothTearing::~TriangleListClothTearing() {
  if (m_Set) g_EdgeSetPool->Release(m_Set);
  if (m_Touched) g_ScratchPool->Free(m_Touched);
}

u8* TriangleListClothTearing::Flags() const { return m_EdgeTable->m_TriangleFlags.data; }
u32 TriangleListClothTearing::FlagCount() const {
  return m_EdgeTable->m_TriangleFlags.count < m_TriangleCount ? m_EdgeTable->m_TriangleFlags.count : m_TriangleCount;
}

namespace {

// A group's pairs and bytes when its table holds a byte for every pair.
struct Group {
  const u32* pairs = nullptr;
  u8* bytes = nullptr;
  u32 count = 0;
  f32 scale = 0.0f, offset = 0.0f;
};

// Returns an empty group when the table is missing or too short, which turns the callers' loops
// into no-ops.
Group GroupOf(ClothConstraintTables& tables, u32 group, u32 particles) {
  const ClothPairList& list = tables.m_PairLists[group];
  const QuantizedTable& table = tables.m_Tables[ClothConstraintTables::kBinary0 + group];
  if (!list.pairs || !table.bytes || 16ull * table.units < list.count) return {};
  // A pair naming a particle past the cloth makes the group unusable for tearing.
  for (u32 k = 0; k < list.count; ++k)
    if ((list.pairs[k] & 0xFFFF) >= particles || (list.pairs[k] >> 16) >= particles) return {};
  return {list.pairs, table.bytes, list.count, table.scale, table.offset};
}

// A pair packs two particle indices: 0x00050002 joins 2 and 5.
inline u32 First(u32 word) { return word & 0xFFFF; }
inline u32 Second(u32 word) { return word >> 16; }

}  // namespace

bool TriangleListClothTearing::TearGroup(u32 group) {
  const Group g = GroupOf(m_Tables, group, m_TouchedSize);
  bool torn = false;
  for (u32 k = 0; k < g.count; ++k) {
    // kTorn is a marker and not a length, so it is tested before the byte is decoded. This also
    // keeps an old tear from counting as a new one.
    if (g.bytes[k] == ClothConstraintTables::kTorn) continue;
    const u32 a = First(g.pairs[k]), b = Second(g.pairs[k]);
    if (!Stretched(a, b, g.bytes[k] * g.scale + g.offset)) continue;
    g.bytes[k] = ClothConstraintTables::kTorn;
    m_Touched[a] = m_Touched[b] = 1;
    m_Set->Insert(EdgeKey(a, b), 0);
    torn = true;
  }
  return torn;
}

// Runs when IsInsideKillBox is false. Pairs and triangles that use a particle marked in removed
// are torn whatever their length.
void TriangleListClothTearing::KillPass() {
  u8* removed = static_cast<u8*>(LibraryAlloc(m_TouchedSize, 16));
  if (!removed) return;
  std::memset(removed, 0, m_TouchedSize);
  m_Cloth.KillEscapedParticles(removed);
  m_Cloth.m_BoundsDirty = 1;
  m_Cloth.m_HierarchyDirty = 1;
  for (u32 group = 0; group < 2; ++group) {
    const Group g = GroupOf(m_Tables, group, m_TouchedSize);
    for (u32 k = 0; k < g.count; ++k) {
      const u32 a = First(g.pairs[k]), b = Second(g.pairs[k]);
      if (g.bytes[k] == ClothConstraintTables::kTorn || !(removed[a] || removed[b])) continue;
      g.bytes[k] = ClothConstraintTables::kTorn;
      m_Touched[a] = m_Touched[b] = 1;
      if (group == 1) m_Set->Insert(EdgeKey(a, b), 0);
    }
  }
  u8* flags = Flags();
  for (u32 t = 0; t < FlagCount(); ++t) {
    const u16* c = m_Triangles + 3 * t;
    if (removed[c[0]] || removed[c[1]] || removed[c[2]]) flags[t] = 1;
  }
  LibraryFree(removed);
}

void TriangleListClothTearing::FlagEdgeTriangles() {
  const ClothEdgeTable::EdgeMap& map = m_EdgeTable->m_Edges;
  u8* flags = m_EdgeTable->m_TriangleFlags.data;
  const u32 count = m_EdgeTable->m_TriangleFlags.count;
  for (s32 at = m_Set->NextOccupied(-1); at >= 0; at = m_Set->NextOccupied(at)) {
    const u32 entry = m_Set->EntryAt(at);
    // Value 1 means a triangle of this edge was already flagged in Run's fourth step.
    if (m_Set->values[entry] == 1) continue;
    const s32 found = map.Find(m_Set->keys[entry]);
    if (found < 0) continue;
    // Two triangle indices in one word: 0x00070003 flags 3 and 7. A half at or past the flag count
    // is passed over.
    const u32 both = map.values[map.EntryAt(found)];
    if ((both & 0xFFFF) < count) flags[both & 0xFFFF] = 1;
    if ((both >> 16) < count) flags[both >> 16] = 1;
  }
}

// Tears a group 1 pair along an edge as soon as one triangle beside it is torn, where Run's step 7
// needs both. m_Touched must hold the corners of the torn triangles by now; it spares the lookup
// for pairs away from them.
void TriangleListClothTearing::TearEdgeConstraints() {
  const ClothEdgeTable::EdgeMap& map = m_EdgeTable->m_Edges;
  const u8* flags = m_EdgeTable->m_TriangleFlags.data;
  const u32 count = m_EdgeTable->m_TriangleFlags.count;
  const Group g = GroupOf(m_Tables, 1, m_TouchedSize);
  for (u32 k = 0; k < g.count; ++k) {
    const u32 a = First(g.pairs[k]), b = Second(g.pairs[k]);
    if (!(m_Touched[a] || m_Touched[b])) continue;
    const s32 found = map.Find(EdgeKey(a, b));
    if (found < 0) continue;
    const u32 both = map.values[map.EntryAt(found)];
    const u32 t0 = both & 0xFFFF, t1 = both >> 16;
    if ((t0 < count && flags[t0]) || (t1 < count && flags[t1])) g.bytes[k] = ClothConstraintTables::kTorn;
  }
}

// The order matters: the first half goes from torn pairs to triangles, the second from torn
// triangles back to pairs. m_Touched and m_Set serve both halves with different content, hence the
// second clearing.
void TriangleListClothTearing::Run() {
  if (!m_EdgeTable || !m_Touched || !m_Set) return;
  // 1, 2: the criterion over groups 0 and 1.
  std::memset(m_Touched, 0, m_TouchedSize);
  m_Set->Clear();
  bool torn = TearGroup(0);
  // TearGroup stands first so that it runs even when group 0 tore.
  torn = TearGroup(1) || torn;
  // 3: the kill pass, or the end when nothing tore.
  if (!m_Cloth.IsInsideKillBox()) {
    KillPass();
    torn = true;
  } else if (!torn) {
    m_EdgeTable->m_Changed = 0;
    return;
  }
  u8* flags = Flags();
  const u32 triangles = FlagCount();
  auto edgesOf = [this](u32 t, u32 keys[3]) {
    const u16* c = m_Triangles + 3 * t;
    keys[0] = EdgeKey(c[0], c[1]);
    keys[1] = EdgeKey(c[1], c[2]);
    keys[2] = EdgeKey(c[2], c[0]);
  };
  // 4: a triangle with a touched corner whose edge tore is torn; the edge is marked.
  for (u32 t = 0; t < triangles; ++t) {
    const u16* c = m_Triangles + 3 * t;
    if (!(m_Touched[c[0]] || m_Touched[c[1]] || m_Touched[c[2]])) continue;
    u32 keys[3];
    edgesOf(t, keys);
    bool found = false;
    for (u32 key : keys) {
      const s32 at = m_Set->Find(key);
      if (at < 0) continue;
      m_Set->values[m_Set->EntryAt(at)] = 1;
      found = true;
    }
    if (found) flags[t] = 1;
  }
  // 5: the triangles beside a torn edge that no touched triangle marked.
  FlagEdgeTriangles();
  // 6: the edges of the torn triangles again; value 1 for an edge between two of them.
  std::memset(m_Touched, 0, m_TouchedSize);
  m_Set->Clear();
  for (u32 t = 0; t < triangles; ++t) {
    // Flags from earlier runs are still set, so old damage takes part as well.
    if (!flags[t]) continue;
    const u16* c = m_Triangles + 3 * t;
    m_Touched[c[0]] = m_Touched[c[1]] = m_Touched[c[2]] = 1;
    u32 keys[3];
    edgesOf(t, keys);
    for (u32 key : keys) {
      // An edge already present was put in by another torn triangle, so it lies between two.
      const s32 at = m_Set->Find(key);
      if (at < 0)
        m_Set->Insert(key, 0);
      else
        m_Set->values[m_Set->EntryAt(at)] = 1;
    }
  }
  // 7: constraints along an edge between two torn triangles tear.
  for (u32 group = 0; group < 2; ++group) {
    const Group g = GroupOf(m_Tables, group, m_TouchedSize);
    for (u32 k = 0; k < g.count; ++k) {
      const u32 a = First(g.pairs[k]), b = Second(g.pairs[k]);
      if (!(m_Touched[a] || m_Touched[b])) continue;
      const s32 at = m_Set->Find(EdgeKey(a, b));
      if (at >= 0 && m_Set->values[m_Set->EntryAt(at)] == 1) g.bytes[k] = ClothConstraintTables::kTorn;
    }
  }
  // 8 to 10.
  TearEdgeConstraints();
  TearTriangleConstraints(m_Cloth);
  m_EdgeTable->m_Changed = 1;
}

// The grid pass.

GridClothTearing::GridClothTearing(GridCloth& cloth)
    : ClothTearing(cloth),
      m_W(cloth.Width()),
      m_H(cloth.Height()),
      m_Blocks((cloth.Width() + 7) / 8),
      m_Tables(cloth.m_Tables) {
  // An early return leaves m_Ready false, and Run then does nothing.
  if (!m_EdgeTable || m_W == 0 || m_H == 0 || m_W * m_H > cloth.m_VerticesCount) return;
  m_Flags = m_EdgeTable->m_TriangleFlags.data;
  m_FlagCount = m_EdgeTable->m_TriangleFlags.count;
  // Both tables in the kernels' layout, and a flag for every cell's two triangles.
  for (u32 table = 0; table < 2; ++table) {
    const QuantizedTable& t = m_Tables.m_Tables[ClothConstraintTables::kBinary0 + table];
    // One 16-byte unit serves 8 particles of a row, so a width of 10 takes 2 blocks per row.
    if (!t.bytes || 16ull * t.units < 16ull * m_Blocks * m_H) return;
  }
  // Two triangles for each cell: 5 by 4 particles need 2 * 4 * 3 = 24 flags.
  m_Ready = m_Flags && m_FlagCount >= 2 * (m_W - 1) * (m_H - 1);
}

// Each particle owns two neighbouring bytes. With 2 blocks per row, x = 9, y = 1 and second = 1
// give 16 * 3 + 2 + 1 = 51.
u8& GridClothTearing::Byte(u32 table, u32 x, u32 y, u32 second) const {
  return m_Tables.m_Tables[table].bytes[16u * (y * m_Blocks + x / 8) + 2u * (x % 8) + second];
}

// A row holds 2 * m_W - 2 triangles: in a grid 5 wide, cell (2, 1) with second = 1 is 4 + 8 + 1 =
// 13.
void GridClothTearing::FlagTriangle(u32 x, u32 y, u32 second) const { m_Flags[2 * x + (2 * m_W - 2) * y + second] = 1; }

bool GridClothTearing::Flag(u32 x, u32 y, u32 second) const { return m_Flags[2 * x + (2 * m_W - 2) * y + second] != 0; }

// Visits each pair once: table 0 holds a particle's pairs to the right and below, table 1 the two
// diagonals of its cell. A null mask leaves only the stretch test; with one, a marked particle
// breaks its pairs at any length.
bool GridClothTearing::TearPairs(const u8* mask) {
  const QuantizedTable& t0 = m_Tables.m_Tables[0];
  const QuantizedTable& t1 = m_Tables.m_Tables[1];
  bool torn = false;
  auto tears = [this, mask](u32 a, u32 b, const QuantizedTable& table, u8 byte) {
    if (mask && (mask[a] || mask[b])) return true;
    return Stretched(a, b, byte * table.scale + table.offset);
  };
  for (u32 y = 0; y < m_H; ++y)
    for (u32 x = 0; x < m_W; ++x) {
      const u32 p = x + m_W * y;
      const bool right = x + 1 < m_W, down = y + 1 < m_H;
      if (right) {
        u8& byte = Byte(0, x, y, 0);
        if (byte != ClothConstraintTables::kTorn && tears(p, p + 1, t0, byte)) {
          byte = ClothConstraintTables::kTorn;
          // A horizontal edge borders the second triangle of the cell above and the first of the
          // cell below; on the grid's rim one of them is absent.
          if (y > 0) FlagTriangle(x, y - 1, 1);
          if (y < m_H - 1) FlagTriangle(x, y, 0);
          torn = true;
        }
      }
      if (down) {
        u8& byte = Byte(0, x, y, 1);
        if (byte != ClothConstraintTables::kTorn && tears(p, p + m_W, t0, byte)) {
          byte = ClothConstraintTables::kTorn;
          if (x > 0) FlagTriangle(x - 1, y, 1);
          if (x < m_W - 1) FlagTriangle(x, y, 0);
          torn = true;
        }
      }
      if (right && down) {
        u8& diagonal = Byte(1, x, y, 0);
        u8& anti = Byte(1, x, y, 1);
        const bool first = diagonal != ClothConstraintTables::kTorn && tears(p, p + m_W + 1, t1, diagonal);
        const bool second = anti != ClothConstraintTables::kTorn && tears(p + 1, p + m_W, t1, anti);
        if (first || second) {
          // Either diagonal opens the whole cell, so both bytes and both triangles go together.
          diagonal = anti = ClothConstraintTables::kTorn;
          FlagTriangle(x, y, 0);
          FlagTriangle(x, y, 1);
          torn = true;
        }
      }
    }
  return torn;
}

void GridClothTearing::Spread() {
  for (u32 y = 0; y + 1 < m_H; ++y)
    for (u32 x = 0; x + 1 < m_W; ++x) {
      const bool a = Flag(x, y, 0), b = Flag(x, y, 1);
      if (y > 0 && y + 2 < m_H && a && Flag(x, y - 1, 1)) Byte(0, x, y, 0) = ClothConstraintTables::kTorn;
      if (x > 0 && x + 2 < m_W && a && Flag(x - 1, y, 1)) Byte(0, x, y, 1) = ClothConstraintTables::kTorn;
      // The anti diagonal is the edge shared by the cell's triangles and breaks here when both are
      // torn; the other diagonal crosses them and goes with either.
      if (a || b) Byte(1, x, y, 0) = ClothConstraintTables::kTorn;
      if (a && b) Byte(1, x, y, 1) = ClothConstraintTables::kTorn;
    }
}

// Without a mask, because the cloth is inside the kill box or the allocation failed, only stretch
// can tear. Spread and TearTriangleConstraints work from the flags that TearPairs sets, so they
// follow it.
void GridClothTearing::Run() {
  if (!m_Ready) return;
  u8* mask = nullptr;
  const u32 n = m_Cloth.m_VerticesCount;
  if (!m_Cloth.IsInsideKillBox()) {
    mask = static_cast<u8*>(LibraryAlloc(n, 16));
    if (mask) {
      std::memset(mask, 0, n);
      m_Cloth.KillEscapedParticles(mask);
      m_Cloth.m_BoundsDirty = 1;
      m_Cloth.m_HierarchyDirty = 1;
    }
  }
  const bool torn = TearPairs(mask);
  if (torn) {
    Spread();
    TearTriangleConstraints(m_Cloth);
  }
  m_EdgeTable->m_Changed = torn ? 1 : 0;
  LibraryFree(mask);
}

// The solvers' tear operations.

void GridClothSolver::Tear() {
  if (!m_Grid || !m_Grid->m_FeatureFlags[ClothFeature::kTearable] || !m_Grid->m_EdgeTable) return;
  GridClothTearing pass(*m_Grid);
  pass.Run();
}

void TriangleListClothSolver::Tear() {
  if (!m_List || !m_List->m_FeatureFlags[ClothFeature::kTearable] || !m_List->m_EdgeTable) return;
  // The pass borrows its scratch bytes and edge set for this scope only; its destructor returns
  // them.
  TriangleListClothTearing pass(*m_List);
  pass.Run();
}

}  // namespace Motion
