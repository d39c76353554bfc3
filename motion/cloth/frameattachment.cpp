#include "motion/cloth/frameattachment.h"

#include <cfloat>
#include <cstring>
#include <initializer_list>
#include <new>

#include "motion/runtime/chunkreader.h"

namespace Motion {

namespace {

// The least stream bytes one attachment takes: chunks 0x12B2 (4), 0x12B3 (empty) and
// 0x12B4 (304) with their headers.
constexpr u32 kAttachmentMinimumBytes = 3 * kChunkHeaderBytes + 4 + 304;
// The least stream bytes one setup takes: chunks 0x1153 (15), 0x1105 (56), 0x1107 (7),
// 0x1108 (12), the aerodynamics chunk (21) and 0x1154 (4) with their headers.
constexpr u32 kSetupMinimumBytes = 6 * kChunkHeaderBytes + 15 + 56 + 7 + 12 + 21 + 4;

u32 Units(u32 bytes) { return static_cast<u32>((static_cast<u64>(bytes) + 15) / 16); }

// The settings fields both setup constructors set: the mask cleared, the coefficient
// triples at their defaults.
void SetSetupDefaults(ClothSimulationSettings& s) {
  std::memset(&s, 0, sizeof(s));
  for (f32* triple : {s.m_Aerodynamics.coefficientsA, s.m_Aerodynamics.coefficientsB, s.m_Aerodynamics.coefficientsC}) {
    triple[0] = 0.0f;
    triple[1] = 1.0f;
    triple[2] = 1.0f;
  }
}

}  // namespace

void ComputePointBounds(Vector4 box[2], const Vector4* points, u32 count) {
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

void ClothFrameAttachment::Read(ChunkReader& reader) {
  u32 n = 0;
  if (reader.FindChunk(0x12B2, 4, kClothScanLimit, true)) n = reader.ReadU32();
  if (reader.FindChunk(0x12B3, 0, kClothScanLimit, true) && reader.CountFits(n, sizeof(AttachedPoint))) {
    if (!m_Points.Resize(n, 16))
      reader.failed = 1;
    else if (n > 0)
      reader.ReadBytes(m_Points.data, 16u * n);
  }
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
  SetChosenPair(-1, -1);
}

bool ClothFrameAttachment::CopyTo(ClothFrameAttachment& other) const {
  if (!other.m_Points.Resize(m_Points.count, 16)) return false;
  if (m_Points.count > 0) std::memcpy(other.m_Points.data, m_Points.data, 16u * m_Points.count);
  other.m_RestCentroid = m_RestCentroid;
  std::memcpy(static_cast<void*>(other.m_Directions), m_Directions, sizeof(m_Directions));
  other.SetChosenPair(m_ChosenFirst, m_ChosenSecond);
  return true;
}

void ClothFrameAttachment::UnpackPoint(const AttachedPoint& point, Vector4* position, u16* particle, f32* weight) {
  *position = {point.x, point.y, point.z, 0.0f};
  *particle = point.particle;
  *weight = static_cast<f32>(point.weight) * (1.0f / 65535.0f);
}

ClothSetup::ClothSetup() { SetSetupDefaults(m_Settings); }

ClothSetup::ClothSetup(const ClothSetup& other, u32 n) {
  SetSetupDefaults(m_Settings);
  std::memcpy(m_Switches, other.m_Switches, kSwitches);
  const u32 u = static_cast<u32>((static_cast<u64>(n) + 15) / 16);
  u64 units = 0;
  for (u32 i = kByteArraySwitch; i < kPairListSwitch; ++i)
    if (m_Switches[i]) units += u;
  m_Complete = units <= 0x0FFFFFFFu && SetPoolCapacity(static_cast<u32>(units));
  if (m_Complete && m_Switches[kByteArraySwitch]) {
    m_Bytes = Take(u);
    m_ByteCount = n;
  }
  for (u32 i = 0; m_Complete && i < 2; ++i)
    if (m_Switches[kTableSwitch0 + i]) m_Tables[i] = {Take(u), u, 0.0f, 0.0f, 0.0f};
  for (u32 i = 0; m_Complete && i < 6; ++i)
    if (m_Switches[kGroupSwitch0 + i]) m_Group[i] = {Take(u), u, 0.0f, 0.0f, 0.0f};
  if (m_Complete) m_Complete = CopyFrom(other);
}

bool ClothSetup::SetPoolCapacity(u32 units) {
  if (units == m_UnitCapacity) return true;
  if (units == 0) {
    LibraryFree(m_Pool);
    m_Pool = nullptr;
    m_UnitCapacity = 0;
    m_UnitsUsed = 0;
    return true;
  }
  if (units > 0x0FFFFFFFu) return false;
  u8* old = m_Pool;
  void* pool = old ? LibraryRealloc(old, 16u * units, 16) : LibraryAlloc(16u * units, 16);
  if (!pool) return false;
  m_Pool = static_cast<u8*>(pool);
  m_UnitCapacity = units;
  if (m_UnitsUsed > units) m_UnitsUsed = units;
  // What is laid out moves with the pool.
  if (old && m_Pool != old) {
    if (m_Bytes) m_Bytes = m_Pool + (m_Bytes - old);
    for (QuantizedTable* table : {&m_Tables[0], &m_Tables[1], &m_Group[0], &m_Group[1], &m_Group[2], &m_Group[3],
                                  &m_Group[4], &m_Group[5]})
      if (table->bytes) table->bytes = m_Pool + (table->bytes - old);
  }
  return true;
}

u8* ClothSetup::Take(u32 k) {
  const u64 needed = static_cast<u64>(m_UnitsUsed) + k;
  if (needed > m_UnitCapacity) {
    const u64 doubled = 2ull * m_UnitCapacity;
    const u64 grown = doubled > needed ? doubled : needed;
    if (grown > 0x0FFFFFFFu || !SetPoolCapacity(static_cast<u32>(grown))) return nullptr;
  }
  u8* start = m_Pool + 16u * m_UnitsUsed;
  m_UnitsUsed += k;
  return start;
}

void ClothSetup::ReadTable(ChunkReader& reader, QuantizedTable& table, u16 countKey, u16 dataKey) {
  if (!reader.FindChunk(countKey, 16, kClothScanLimit, true)) return;
  const u32 units = reader.ReadU32() & 0x0FFFFFFFu;
  f32 scale = reader.ReadF32(), offset = reader.ReadF32(), magic = reader.ReadF32();
  if (!reader.FindChunk(dataKey, 0, kClothScanLimit, true) || !reader.CountFits(units, 16)) return;
  u8* bytes = Take(units);
  if (!bytes && units > 0) {
    reader.failed = 1;
    return;
  }
  table = {bytes, units, scale, offset, magic};
  if (units > 0) reader.ReadBytes(bytes, 16u * units);
}

void ClothSetup::Read(ChunkReader& reader) {
  if (reader.FindChunk(0x1153, 15, kClothScanLimit, true)) {
    for (u32 i : {5u, 6u, 7u, 8u, 9u, 10u, 13u, 14u, 15u, 16u, 17u, 24u, 11u, 12u, 0u})
      m_Switches[i] = reader.ReadU8() != 0 ? 1 : 0;
    for (u32 i = 1; i <= 4; ++i) m_Switches[i] = reader.PayloadLeft() > 0 && reader.ReadU8() != 0 ? 1 : 0;
  }
  for (u32 i = kGroupSwitch0; i < kGroupSwitch0 + 6; ++i) m_Switches[i] = 0;
  if (reader.FindChunk(0x115B, 5, kClothScanLimit, false))
    for (u32 i = kGroupSwitch0; i < kGroupSwitch0 + 6 && reader.PayloadLeft() > 0; ++i)
      m_Switches[i] = reader.ReadU8() != 0 ? 1 : 0;
  m_Settings.Read(reader);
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
        for (u32 i = 0; i < length; ++i) m_Bytes[i] = reader.ReadU8() != 0 ? 1 : 0;
      }
    }
  }
  if (m_Switches[kTableSwitch0]) ReadTable(reader, m_Tables[0], 0x1156, 0x1159);
  if (m_Switches[kTableSwitch0 + 1]) ReadTable(reader, m_Tables[1], 0x1157, 0x115A);
  for (u32 i = 0; i < 6; ++i)
    if (m_Switches[kGroupSwitch0 + i]) ReadTable(reader, m_Group[i], 0x115C, 0x115D);
  if (m_Switches[kPairListSwitch]) m_IndexPairs.Read(reader);
}

bool ClothSetup::CopyFrom(const ClothSetup& other) {
  m_Settings = other.m_Settings;
  const u32 units = other.m_UnitsUsed < m_UnitCapacity ? other.m_UnitsUsed : m_UnitCapacity;
  if (units > 0) std::memcpy(m_Pool, other.m_Pool, 16u * units);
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
    clone.items[clone.count++] = setup;
    if (!setup->IsComplete()) return false;
  }
  return true;
}

void ClothSetupList::DestroyList() {
  for (u32 i = count; i-- > 0;) delete items[i];
  count = 0;
  SetCapacity(kInlineItems);
}

}  // namespace Motion
