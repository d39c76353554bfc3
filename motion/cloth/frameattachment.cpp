/*
 * Reads, copies and frees the frame attachments and setups of a cloth, and pulls attached
 * particles toward their rest places in a frame rebuilt from current positions. Init borrows raw
 * pointers to the points and to both position arrays, so none of them may be resized or freed
 * before Apply has run. Apply turns weighted point differences into six directions, picks two,
 * makes a rest frame and a current frame from them, and derives the rotation and translation that
 * place each target. A setup keeps its byte array and tables as pointers into one pool, which must
 * be rebased whenever that pool moves.
 */
#include "motion/cloth/frameattachment.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>

#include "motion/cloth/clothobject.h"
#include "motion/runtime/chunkreader.h"

namespace Motion {

namespace {

// The least stream bytes one attachment takes: chunks 0x12B2 (4), 0x12B3 (empty) and
// 0x12B4 (304) with their headers.
constexpr u32 kAttachmentMinimumBytes = 3 * kChunkHeaderBytes + 4 + 304;
// The least stream bytes one setup takes: chunks 0x1153 (15), 0x1105 (56), 0x1107 (7),
// 0x1108 (12), the aerodynamics chunk (21) and 0x1154 (4) with their headers.
constexpr u32 kSetupMinimumBytes = 6 * kChunkHeaderBytes + 15 + 56 + 7 + 12 + 21 + 4;

// Rounds up to 16-byte units: 16 bytes give 1, 17 give 2 and 0 gives 0. The sum is taken in 64
// bits because a count near 0xFFFFFFFF would wrap in 32.
u32 Units(u32 bytes) { return static_cast<u32>((static_cast<u64>(bytes) + 15) / 16); }

// The settings fields both setup constructors set: the mask cleared, the coefficient
// triples at their defaults.
void SetSetupDefaults(ClothSimulationSettings& s) {
  // The clear covers the coefficients too, so it has to come before the loop that gives each
  // triple 0, 1, 1.
  std::memset(&s, 0, sizeof(s));
  for (f32* triple : {s.m_Aerodynamics.coefficientsA, s.m_Aerodynamics.coefficientsB, s.m_Aerodynamics.coefficientsC}) {
    triple[0] = 0.0f;
    triple[1] = 1.0f;
    triple[2] = 1.0f;
  }
}

}  // namespace

void ComputePointBounds(Vector4 box[2], const Vector4* points, u32 count) {
  // Starting inverted lets the first point set both bounds without a special case: x values 2 and
  // -1 take lo to 2 and then to -1, while hi goes to 2 and stays.
  __m128 lo = _mm_set1_ps(FLT_MAX);
  __m128 hi = _mm_set1_ps(-FLT_MAX);
  for (u32 i = 0; i < count; ++i) {
    const __m128 p = points[i].Load();
    lo = _mm_min_ps(lo, p);
    hi = _mm_max_ps(hi, p);
  }
  box[0].Store(lo);
  box[1].Store(hi);
}

ClothFrameAttachment::ClothFrameAttachment() = default;

// The count from the first chunk sizes the array that the second fills. When the count chunk is
// not found, n stays 0, and the second step asks for an empty array and reads nothing.
void ClothFrameAttachment::Read(ChunkReader& reader) {
  u32 n = 0;
  if (reader.FindChunk(0x12B2, 4, kClothScanLimit, true)) n = reader.ReadU32();
  if (reader.FindChunk(0x12B3, 0, kClothScanLimit, true) && reader.CountFits(n, sizeof(AttachedPoint))) {
    if (!m_Points.Resize(n, 16))
      reader.failed = 1;
    else if (n > 0)
      reader.ReadBytes(m_Points.data, 16u * n);
  }
  // The 304 bytes are the centroid (16) and six directions of 48, each a rest vector of 16 and
  // four terms of 2 + 2 + 4.
  if (reader.FindChunk(0x12B4, 304, kClothScanLimit, true)) {
    reader.ReadBytes(&m_RestCentroid, 16);
    for (FrameDirection& direction : m_Directions) {
      reader.ReadBytes(&direction.rest, 16);
      for (FrameDirectionTerm& term : direction.terms) {
        term.first = reader.ReadU16();
        term.second = reader.ReadU16();
        term.weight = reader.ReadF32();
      }
    }
  }
  // An older pair would index directions that have just been replaced, so the next ChoosePair has
  // to search from nothing.
  SetChosenPair(-1, -1);
}

// The array is sized first, so a failure returns before the other fields of other change. The
// chosen pair goes along so that the copy carries on from it instead of searching again.
bool ClothFrameAttachment::CopyTo(ClothFrameAttachment& other) const {
  if (!other.m_Points.Resize(m_Points.count, 16)) return false;
  if (m_Points.count > 0) std::memcpy(other.m_Points.data, m_Points.data, 16u * m_Points.count);
  other.m_RestCentroid = m_RestCentroid;
  std::memcpy(static_cast<void*>(other.m_Directions), m_Directions, sizeof(m_Directions));
  other.SetChosenPair(m_ChosenFirst, m_ChosenSecond);
  return true;
}

// The weight is scaled from 0..65535 to 0..1, so 32768 becomes about 0.50001.
void ClothFrameAttachment::UnpackPoint(const AttachedPoint& point, Vector4* position, u16* particle, f32* weight) {
  *position = {point.x, point.y, point.z, 0.0f};
  *particle = point.particle;
  *weight = static_cast<f32>(point.weight) * (1.0f / 65535.0f);
}

ClothSetup::ClothSetup() { SetSetupDefaults(m_Settings); }

// Counts u units for each enabled array, sizes the pool once, then hands out the pieces in the
// order Read uses, because CopyFrom copies the pool as a single block. With n = 100 and three
// arrays on, u is 115 / 16 = 7 and the pool gets 21 units.
ClothSetup::ClothSetup(const ClothSetup& other, u32 n) {
  SetSetupDefaults(m_Settings);
  // The counting, the layout and CopyFrom all test this object's own switches, so they are copied
  // before any of that.
  std::memcpy(m_Switches, other.m_Switches, kSwitches);
  const u32 u = static_cast<u32>((static_cast<u64>(n) + 15) / 16);
  u64 units = 0;
  // Switches 15 to 23 are the arrays that live in the pool. The pair list, switch 24, holds its
  // own memory and is not counted.
  for (u32 i = kByteArraySwitch; i < kPairListSwitch; ++i)
    if (m_Switches[i]) units += u;
  m_Complete = units <= 0x0FFFFFFFu && SetPoolCapacity(static_cast<u32>(units));
  if (m_Complete && m_Switches[kByteArraySwitch]) {
    m_Bytes = Take(u);
    m_ByteCount = n;
  }
  // The table parameters start at 0 here and get other's values in CopyFrom.
  for (u32 i = 0; m_Complete && i < 2; ++i)
    if (m_Switches[kTableSwitch0 + i]) m_Tables[i] = {Take(u), u, 0.0f, 0.0f, 0.0f};
  for (u32 i = 0; m_Complete && i < 6; ++i)
    if (m_Switches[kGroupSwitch0 + i]) m_Group[i] = {Take(u), u, 0.0f, 0.0f, 0.0f};
  if (m_Complete) m_Complete = CopyFrom(other);
}

// A failure leaves the members as they were. Size 0 frees the block but does not touch m_Bytes or
// the tables, which Release clears itself.
bool ClothSetup::SetPoolCapacity(u32 units) {
  if (units == m_UnitCapacity) return true;
  if (units == 0) {
    LibraryFree(m_Pool);
    m_Pool = nullptr;
    m_UnitCapacity = 0;
    m_UnitsUsed = 0;
    return true;
  }
  // The limit keeps the byte size within 32 bits: 16 * 0x0FFFFFFF is 0xFFFFFFF0.
  if (units > 0x0FFFFFFFu) return false;
  u8* old = m_Pool;
  void* pool = old ? LibraryRealloc(old, 16u * units, 16) : LibraryAlloc(16u * units, 16);
  if (!pool) return false;
  m_Pool = static_cast<u8*>(pool);
  m_UnitCapacity = units;
  if (m_UnitsUsed > units) m_UnitsUsed = units;
  // What is laid out moves with the pool.
  if (old && m_Pool != old) {
    // Each pointer keeps its distance from the start of the pool: a table at old + 32 moves to
    // m_Pool + 32. Null pointers have no place in the pool and stay null.
    if (m_Bytes) m_Bytes = m_Pool + (m_Bytes - old);
    for (QuantizedTable* table : {&m_Tables[0], &m_Tables[1], &m_Group[0], &m_Group[1], &m_Group[2], &m_Group[3],
                                  &m_Group[4], &m_Group[5]})
      if (table->bytes) table->bytes = m_Pool + (table->bytes - old);
  }
  return true;
}

// A pointer from an earlier call outlives growth only when it is stored in m_Bytes, m_Tables or
// m_Group, since those are what SetPoolCapacity rebases.
u8* ClothSetup::Take(u32 k) {
  const u64 needed = static_cast<u64>(m_UnitsUsed) + k;
  if (needed > m_UnitCapacity) {
    // With 6 of 8 units used, k = 4 needs 10 and the pool doubles to 16, while k = 20 needs 26 and
    // gets exactly that.
    const u64 doubled = 2ull * m_UnitCapacity;
    const u64 grown = doubled > needed ? doubled : needed;
    if (grown > 0x0FFFFFFFu || !SetPoolCapacity(static_cast<u32>(grown))) return nullptr;
  }
  // The start is computed after any growth, because growth can move m_Pool.
  u8* start = m_Pool + 16u * m_UnitsUsed;
  m_UnitsUsed += k;
  return start;
}

// The table is assigned only after both chunks are found and its units are taken. An earlier
// return leaves it as it was.
void ClothSetup::ReadTable(ChunkReader& reader, QuantizedTable& table, u16 countKey, u16 dataKey) {
  if (!reader.FindChunk(countKey, 16, kClothScanLimit, true)) return;
  // The mask keeps 28 bits, so that 16 * units below cannot overflow.
  const u32 units = reader.ReadU32() & 0x0FFFFFFFu;
  // The initialisers run from left to right, which fixes the stream order as scale, offset, magic.
  f32 scale = reader.ReadF32(), offset = reader.ReadF32(), magic = reader.ReadF32();
  if (!reader.FindChunk(dataKey, 0, kClothScanLimit, true) || !reader.CountFits(units, 16)) return;
  u8* bytes = Take(units);
  // With no units asked for, Take may return null from an empty pool, so null is a failure only
  // when units is above 0.
  if (!bytes && units > 0) {
    reader.failed = 1;
    return;
  }
  table = {bytes, units, scale, offset, magic};
  if (units > 0) reader.ReadBytes(bytes, 16u * units);
}

void ClothSetup::Read(ChunkReader& reader) {
  if (reader.FindChunk(0x1153, 15, kClothScanLimit, true)) {
    // The list maps stream position to switch index: the first byte sets switch 5, the twelfth
    // switch 24 and the fifteenth switch 0.
    for (u32 i : {5u, 6u, 7u, 8u, 9u, 10u, 13u, 14u, 15u, 16u, 17u, 24u, 11u, 12u, 0u})
      m_Switches[i] = reader.ReadU8() != 0 ? 1 : 0;
    // These four bytes may be missing from the end of the chunk. With 17 bytes in it, switches 1
    // and 2 are read and 3 and 4 become 0.
    for (u32 i = 1; i <= 4; ++i) m_Switches[i] = reader.PayloadLeft() > 0 && reader.ReadU8() != 0 ? 1 : 0;
  }
  // The group chunk is optional and may be short, so its switches are cleared first. With five
  // bytes, switch 23 stays 0.
  for (u32 i = kGroupSwitch0; i < kGroupSwitch0 + 6; ++i) m_Switches[i] = 0;
  if (reader.FindChunk(0x115B, 5, kClothScanLimit, false))
    for (u32 i = kGroupSwitch0; i < kGroupSwitch0 + 6 && reader.PayloadLeft() > 0; ++i)
      m_Switches[i] = reader.ReadU8() != 0 ? 1 : 0;
  m_Settings.Read(reader);
  // The stored capacity only reserves room ahead of the arrays. Take still grows the pool if they
  // need more.
  if (reader.FindChunk(0x1154, 4, kClothScanLimit, true)) {
    const u32 capacity = reader.ReadU32();
    // Units that the rest of the stream could not fill are refused.
    if (capacity > ClothStreamLeft(reader) / 16 || !SetPoolCapacity(capacity)) reader.failed = 1;
  }
  if (m_Switches[kByteArraySwitch] && reader.FindChunk(0x1155, 4, kClothScanLimit, true)) {
    const u32 length = reader.ReadU32();
    if (reader.FindChunk(0x1158, 0, kClothScanLimit, true) && reader.CountFits(length, 1)) {
      u8* bytes = Take(Units(length));
      if (!bytes && length > 0) {
        reader.failed = 1;
      } else {
        m_Bytes = bytes;
        m_ByteCount = length;
        // Any nonzero byte is stored as 1, the same rule as for the switches.
        for (u32 i = 0; i < length; ++i) m_Bytes[i] = reader.ReadU8() != 0 ? 1 : 0;
      }
    }
  }
  if (m_Switches[kTableSwitch0]) ReadTable(reader, m_Tables[0], 0x1156, 0x1159);
  if (m_Switches[kTableSwitch0 + 1]) ReadTable(reader, m_Tables[1], 0x1157, 0x115A);
  // The six group tables share one pair of keys, so only their order in the stream tells them
  // apart. The loop must run upward and skip exactly those switched off.
  for (u32 i = 0; i < 6; ++i)
    if (m_Switches[kGroupSwitch0 + i]) ReadTable(reader, m_Group[i], 0x115C, 0x115D);
  if (m_Switches[kPairListSwitch]) m_IndexPairs.Read(reader);
}

// The pool is copied as raw units without looking at the arrays in it. Their contents land in the
// right place only when both pools hold the same arrays, in the same order and sizes.
bool ClothSetup::CopyFrom(const ClothSetup& other) {
  m_Settings = other.m_Settings;
  const u32 units = other.m_UnitsUsed < m_UnitCapacity ? other.m_UnitsUsed : m_UnitCapacity;
  if (units > 0) std::memcpy(m_Pool, other.m_Pool, 16u * units);
  // Only the parameters are taken over. The byte pointers and unit counts belong to this object's
  // layout, and copying them would point into other's pool.
  for (u32 i = 0; i < 2; ++i) {
    m_Tables[i].scale = other.m_Tables[i].scale;
    m_Tables[i].offset = other.m_Tables[i].offset;
    m_Tables[i].magic = other.m_Tables[i].magic;
  }
  for (u32 i = 0; i < 6; ++i) {
    if (!m_Switches[kGroupSwitch0 + i]) continue;
    m_Group[i].scale = other.m_Group[i].scale;
    m_Group[i].offset = other.m_Group[i].offset;
    m_Group[i].magic = other.m_Group[i].magic;
  }
  if (m_Switches[kPairListSwitch]) return m_IndexPairs.CopyFrom(other.m_IndexPairs.data, other.m_IndexPairs.count);
  return true;
}

// The pointers are cleared along with the pool they pointed into. A second call is harmless,
// because a capacity of 0 makes SetPoolCapacity return at once.
void ClothSetup::Release() {
  SetPoolCapacity(0);
  m_Bytes = nullptr;
  m_ByteCount = 0;
  std::memset(m_Tables, 0, sizeof(m_Tables));
  std::memset(m_Group, 0, sizeof(m_Group));
  m_IndexPairs.Free();
}

void ClothFrameAttachmentList::ReadList(ChunkReader& reader) {
  const u32 n = reader.ReadU32();
  // The product is formed in 64 bits, so a huge count cannot wrap and pass the test.
  if (static_cast<u64>(n) * kAttachmentMinimumBytes > ClothStreamLeft(reader) || !Resize(n)) {
    reader.failed = 1;
    return;
  }
  for (u32 i = 0; i < n; ++i) {
    data[i] = new ClothFrameAttachment();
    if (!data[i]) {
      count = i;  // the list holds what was made
      reader.failed = 1;
      return;
    }
    data[i]->Read(reader);
  }
}

bool ClothFrameAttachmentList::CopyList(ClothFrameAttachmentList& clone) const {
  clone.DestroyList();
  if (!clone.Resize(count)) return false;
  for (u32 i = 0; i < count; ++i) {
    clone.data[i] = new ClothFrameAttachment();
    if (!clone.data[i] || !data[i]->CopyTo(*clone.data[i])) {
      // The count is cut back to the attachments that exist, including one whose copy failed, so
      // that DestroyList deletes no unset pointer.
      clone.count = clone.data[i] ? i + 1 : i;
      return false;
    }
  }
  return true;
}

void ClothFrameAttachmentList::DestroyList() {
  for (u32 i = 0; i < count; ++i) delete data[i];
  Free();
}

void ClothSetupList::ReadList(ChunkReader& reader) {
  if (!reader.FindChunk(0x1152, 4, kClothScanLimit, true)) return;
  const u32 n = reader.ReadU32();
  if (static_cast<u64>(n) * kSetupMinimumBytes > ClothStreamLeft(reader)) {
    reader.failed = 1;
    return;
  }
  // Capacity doubles from its present value: starting at 4, n = 9 goes through 8 to 16. The 64-bit
  // value keeps the doubling from wrapping.
  u64 grown = capacity;
  while (grown < n) grown *= 2;
  if (grown > capacity && !SetCapacity(static_cast<u32>(grown))) {
    reader.failed = 1;
    return;
  }
  for (u32 i = 0; i < n; ++i) {
    ClothSetup* setup = new ClothSetup();
    if (!setup) {
      reader.failed = 1;
      return;
    }
    // The setup joins the list before it is read, so the list owns it even if its read fails.
    items[count++] = setup;
    setup->Read(reader);
  }
}

bool ClothSetupList::CopyList(ClothSetupList& clone, u32 n) const {
  clone.DestroyList();
  u64 grown = clone.capacity;
  while (grown < count) grown *= 2;
  if (grown > clone.capacity && !clone.SetCapacity(static_cast<u32>(grown))) return false;
  for (u32 i = 0; i < count; ++i) {
    ClothSetup* setup = new ClothSetup(*items[i], n);
    if (!setup) return false;
    // An incomplete setup is listed before it is tested, so DestroyList on the clone still frees
    // it.
    clone.items[clone.count++] = setup;
    if (!setup->IsComplete()) return false;
  }
  return true;
}

void ClothSetupList::DestroyList() {
  for (u32 i = count; i-- > 0;) delete items[i];
  // The count drops to 0 before the capacity is reset, so no deleted pointer is treated as an item
  // while the storage changes.
  count = 0;
  SetCapacity(kInlineItems);
}

}  // namespace Motion

namespace Motion {

namespace {

f32 Dot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector4 CrossXyz(const Vector4& a, const Vector4& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
Vector4 Scaled(const Vector4& v, f32 k) { return {v.x * k, v.y * k, v.z * k, 0.0f}; }
// The rows (u, v) made orthonormal: (v x (u x v), v, u x v), the first and third unit.
void Orthonormal(Vector4 frame[3]) {
  // Both inputs are copied because frame is overwritten below. They must not be parallel, as n
  // would then have no length to divide by, and v must already be unit since it is passed through
  // unscaled.
  const Vector4 u = frame[0], v = frame[1];
  const Vector4 n = CrossXyz(u, v);
  // For unit v this is u without its part along v: u = (1, 1, 0) and v = (0, 1, 0) give n = (0, 0,
  // 1) and first = (1, 0, 0).
  const Vector4 first = CrossXyz(v, n);
  frame[2] = Scaled(n, 1.0f / std::sqrt(Dot(n, n)));
  frame[0] = Scaled(first, 1.0f / std::sqrt(Dot(first, first)));
  frame[1] = {v.x, v.y, v.z, 0.0f};
}
// The row vector v times the three rows m: v.x m0 + v.y m1 + v.z m2.
Vector4 RowTimes(const Vector4& v, const Vector4 m[3]) {
  return {v.x * m[0].x + v.y * m[1].x + v.z * m[2].x, v.x * m[0].y + v.y * m[1].y + v.z * m[2].y,
          v.x * m[0].z + v.y * m[1].z + v.z * m[2].z, 0.0f};
}

}  // namespace

// Both counts come from the cloth's vertex count, so the previous array must hold as many entries
// as the current one.
void FrameAttachmentSolver::Init(ClothObject* cloth, ClothFrameAttachment* attachment) {
  m_Attachment = attachment;
  m_Points = attachment->m_Points.data;
  m_PointCount = attachment->m_Points.count;
  m_Positions = cloth->m_Vertices.data;
  m_PositionCount = cloth->m_VerticesCount;
  m_Previous = cloth->m_PreviousVertices.data;
  m_PreviousCount = cloth->m_VerticesCount;
}

void FrameAttachmentSolver::CurrentDirections() {
  for (u32 k = 0; k < ClothFrameAttachment::kDirections; ++k) {
    const FrameDirection& direction = m_Attachment->m_Directions[k];
    Vector4 sum = {0.0f, 0.0f, 0.0f, 0.0f};
    for (const FrameDirectionTerm& term : direction.terms) {
      // Terms naming no point (an empty attachment) add nothing.
      if (term.first >= m_PointCount || term.second >= m_PointCount) continue;
      const u32 a = m_Points[term.first].particle, b = m_Points[term.second].particle;
      // A term with a particle outside the cloth is skipped alone; the direction's other terms
      // still count.
      if (a >= m_PositionCount || b >= m_PositionCount) continue;
      sum.x += term.weight * (m_Positions[b].x - m_Positions[a].x);
      sum.y += term.weight * (m_Positions[b].y - m_Positions[a].y);
      sum.z += term.weight * (m_Positions[b].z - m_Positions[a].z);
    }
    // The limit is on the squared length, so a sum no longer than 0.01 has no usable direction. It
    // gets the large vector instead, whose squared length of 3000000 makes a pair containing it
    // lose to pairs of unit length. A NaN sum fails the test and ends there too.
    const f32 square = Dot(sum, sum);
    if (square > 1e-4f)
      m_Current[k] = Scaled(sum, Dot(direction.rest, direction.rest) / std::sqrt(square));
    else
      m_Current[k] = {1000.0f, 1000.0f, 1000.0f, 0.0f};
  }
}

void FrameAttachmentSolver::ChoosePair() {
  s32 first = -1, second = -1;
  m_Attachment->GetChosenPair(&first, &second);
  const Vector4* d = m_Current;
  // For unit directions the cost is 2 plus the absolute cosine between them: 2 when perpendicular,
  // 3 when parallel. The limit 2.087 below thus allows a cosine up to about 0.087, or 85 degrees.
  auto cost = [d](u32 i, u32 j) { return Dot(d[i], d[i]) + Dot(d[j], d[j]) + std::fabs(Dot(d[i], d[j])); };
  const bool chosen = first >= 0 && second >= 0 && first < 6 && second < 6 && first != second;
  if (!chosen) {
    f32 best = FLT_MAX;
    first = 0;
    second = 1;
    for (u32 i = 0; i < 5; ++i)
      for (u32 j = i + 1; j < 6; ++j)
        if (const f32 c = cost(i, j); c < best) {
          best = c;
          first = static_cast<s32>(i);
          second = static_cast<s32>(j);
        }
  } else if (!(cost(static_cast<u32>(first), static_cast<u32>(second)) < 2.087f)) {
    // The old pair has turned too far from perpendicular: the best pair again, those
    // that continue the old directions preferred.
    const Vector4 p = d[first], q = d[second];
    // p and q were copied because first and second change during the search. For unit directions
    // each extra term is 0 for the old direction itself, 1 at right angles to it and 2 when
    // opposite.
    f32 best = FLT_MAX;
    for (u32 i = 0; i < 5; ++i)
      for (u32 j = i + 1; j < 6; ++j)
        if (const f32 c = cost(i, j) + std::fabs(1.0f - Dot(p, d[i])) + std::fabs(1.0f - Dot(q, d[j])); c < best) {
          best = c;
          first = static_cast<s32>(i);
          second = static_cast<s32>(j);
        }
  }
  m_Attachment->SetChosenPair(first, second);
  // Both frames take the same pair in the same order, so row k of one corresponds to row k of the
  // other. Apply's rotation depends on that.
  m_FrameA[0] = m_Attachment->m_Directions[first].rest;
  m_FrameA[1] = m_Attachment->m_Directions[second].rest;
  m_FrameB[0] = d[first];
  m_FrameB[1] = d[second];
}

void FrameAttachmentSolver::Apply(f32 dt) {
  CurrentDirections();
  ChoosePair();
  Orthonormal(m_FrameA);
  Orthonormal(m_FrameB);

  Vector4 sum = {0.0f, 0.0f, 0.0f, 0.0f};
  f32 weights = 0.0f;
  for (u32 i = 0; i < m_PointCount; ++i) {
    Vector4 local;
    u16 particle = 0;
    f32 weight = 0.0f;
    ClothFrameAttachment::UnpackPoint(m_Points[i], &local, &particle, &weight);
    if (particle >= m_PositionCount) continue;
    sum.x += m_Positions[particle].x * weight;
    sum.y += m_Positions[particle].y * weight;
    sum.z += m_Positions[particle].z * weight;
    weights += weight;
  }
  // No weight, no centroid: nothing is pulled.
  if (!(weights > 0.0f)) return;
  // Weights of 1 and 0.5 on x = 0 and x = 3 give 1.5 / 1.5 = 1. Skipped points add to neither sum.
  m_Centroid = Scaled(sum, 1.0f / weights);

  // R = A transposed x B: row i of R is sum over k of A[k][i] B[k].
  for (u32 i = 0; i < 3; ++i) {
    // Multiplying a row vector by R measures it along the rest axes and lays those amounts along
    // the current axes.
    const f32 a0 = m_FrameA[0][i], a1 = m_FrameA[1][i], a2 = m_FrameA[2][i];
    m_Rotation[i] = {a0 * m_FrameB[0].x + a1 * m_FrameB[1].x + a2 * m_FrameB[2].x,
                     a0 * m_FrameB[0].y + a1 * m_FrameB[1].y + a2 * m_FrameB[2].y,
                     a0 * m_FrameB[0].z + a1 * m_FrameB[1].z + a2 * m_FrameB[2].z, 0.0f};
  }
  const Vector4 turned = RowTimes(m_Attachment->m_RestCentroid, m_Rotation);
  // This choice maps the rest centroid exactly onto the current one.
  m_Translation = {m_Centroid.x - turned.x, m_Centroid.y - turned.y, m_Centroid.z - turned.z, 0.0f};

  // Rotation and translation are fixed before this loop, so moving one particle does not shift the
  // targets of the next.
  for (u32 i = 0; i < m_PointCount; ++i) {
    Vector4 local;
    u16 particle = 0;
    f32 weight = 0.0f;
    ClothFrameAttachment::UnpackPoint(m_Points[i], &local, &particle, &weight);
    if (particle >= m_PositionCount || particle >= m_PreviousCount) continue;
    const f32 k = weight * dt;
    const Vector4 local2 = RowTimes(local, m_Rotation);
    const Vector4 target = {local2.x + m_Translation.x, local2.y + m_Translation.y, local2.z + m_Translation.z, 0.0f};
    Vector4& x = m_Positions[particle];
    Vector4& p = m_Previous[particle];
    // The old position is kept because x is overwritten before p is worked out. With x = 1, p =
    // 0.9, target 2 and k = 0.5, x becomes 1.5 and p 1.4, so their difference stays 0.1.
    const Vector4 old = x;
    for (u32 lane = 0; lane < 3; ++lane) {
      x[lane] = k * target[lane] + (1.0f - k) * old[lane];
      p[lane] = x[lane] - (old[lane] - p[lane]);
    }
  }
}

}  // namespace Motion
