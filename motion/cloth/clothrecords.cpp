/*
 * Reads a cloth's smaller records from the chunk stream, copies them into a clone's records and
 * frees what they own. A reader looks for its chunks in a fixed order, checks a stored count
 * against the bytes available, sizes its storage and only then copies the payload in. Read
 * failures are not returned: they set the reader's failed flag, so the caller learns of them
 * there. Copies that allocate answer false instead, and the target may then be partly filled.
 */
#include "motion/cloth/clothrecords.h"

#include <cstring>
#include <initializer_list>

#include "motion/cloth/clothsettings.h"
#include "motion/runtime/chunkreader.h"

namespace Motion {

namespace {

// An owned copy of text, or null (for null text or a failed allocation).
char* CopyText(const char* text, u32 length) {
  // The length leaves out the terminator, hence the extra byte.
  char* copy = static_cast<char*>(LibraryAlloc(length + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

// Replaces *slot with a copy of the string chunk the cursor points at.
void TakeString(ChunkReader& reader, char** slot) {
  const u32 length = reader.PayloadLeft() - 1;  // the string chunk ends with its one NUL
  char* copy = CopyText(reinterpret_cast<const char*>(reader.cursor), length);
  // The old string is freed only once its copy exists, so a failed allocation leaves the slot as
  // it was.
  if (!copy) {
    reader.failed = 1;
    return;
  }
  LibraryFree(*slot);
  *slot = copy;
}

bool CopyOwned(const char* from, char** to) {
  // Unlike TakeString, this frees the old string first, so from must not be the string *to holds;
  // a failed copy leaves null.
  LibraryFree(*to);
  *to = nullptr;
  // A null source counts as a successful copy: the target is now null too.
  if (!from) return true;
  *to = CopyText(from, static_cast<u32>(std::strlen(from)));
  return *to != nullptr;
}

}  // namespace

u32 ClothStreamLeft(const ChunkReader& reader) {
  if (!reader.data || !reader.nextChunk) return 0;
  return static_cast<u32>(reader.data + reader.size - reader.nextChunk);
}

void ClothIndexPairList::Read(ChunkReader& reader) {
  if (!reader.FindChunk(0x1109, 4, kClothScanLimit, true)) return;
  const u32 n = reader.ReadU32();
  // The count must fit the payload before it sizes anything: 3 pairs need 24 bytes. This also
  // keeps 8u * n below from wrapping.
  if (!reader.FindChunk(0x110A, 0, kClothScanLimit, true) || !reader.CountFits(n, 8)) return;
  if (!Resize(n, 16)) {
    reader.failed = 1;
    return;
  }
  if (n > 0) reader.ReadBytes(data, 8u * n);
}

bool ClothIndexPairList::CopyFrom(const ClothIndexPair* items, u32 n) {
  if (!Resize(n, 16)) return false;
  if (n > 0) std::memcpy(data, items, 8u * n);
  return true;
}

void ClothNames::Read(ChunkReader& reader) {
  if (reader.FindStringChunk(0x1103, 1, false)) TakeString(reader, &m_Name);
  if (!reader.FindChunk(0x1231, 0, kClothScanLimit, false)) return;
  // When both name chunks are present, this one replaces the name taken from 0x1103.
  if (reader.FindStringChunk(0x1232, kClothScanLimit, false)) TakeString(reader, &m_Name);
  if (reader.FindChunk(0x1233, 1, kClothScanLimit, true)) m_Flag = reader.ReadU8() != 0 ? 1 : 0;
  const u16 keys[3] = {0x1234, 0x1235, 0x1236};
  for (u32 i = 0; i < 3; ++i) {
    if (!reader.FindChunk(keys[i], 1, kClothScanLimit, false)) continue;
    // The string at the payload's start must end inside the payload.
    const void* end = std::memchr(reader.cursor, 0, reader.PayloadLeft());
    // Without a terminator the old string stays and the reader fails, but the loop still goes on
    // to the remaining keys.
    if (!end) {
      reader.failed = 1;
      continue;
    }
    // Bytes after the first NUL are ignored: a payload of 'a', 'b', 0, 'x' gives length 2.
    const u32 length = static_cast<u32>(static_cast<const unsigned char*>(end) - reader.cursor);
    char* copy = CopyText(reinterpret_cast<const char*>(reader.cursor), length);
    if (!copy) {
      reader.failed = 1;
      continue;
    }
    LibraryFree(m_Strings[i]);
    m_Strings[i] = copy;
  }
}

bool ClothNames::CopyTo(ClothNames& other) const {
  other.m_Flag = m_Flag;
  bool copied = CopyOwned(m_Name, &other.m_Name);
  // CopyOwned stands left of && so that it runs for each string even after a failure; the other
  // way round, later slots would keep their old strings.
  for (u32 i = 0; i < 3; ++i) copied = CopyOwned(m_Strings[i], &other.m_Strings[i]) && copied;
  return copied;
}

void ClothNames::Release() {
  LibraryFree(m_Name);
  m_Name = nullptr;
  for (char*& text : m_Strings) {
    LibraryFree(text);
    text = nullptr;
  }
}

ClothReferenceMotion::ClothReferenceMotion(u32 n) { m_Positions.Resize(n, 16); }

void ClothReferenceMotion::Read(ChunkReader& reader) {
  // The three parts are read independently: a missing chunk leaves its own values alone and the
  // later ones are still looked for.
  if (reader.FindChunk(0x1291, 4, kClothScanLimit, true)) {
    const u32 n = reader.ReadU32();
    if (reader.FindChunk(0x1292, 0, kClothScanLimit, true) && reader.CountFits(n, 16)) {
      if (!m_Positions.Resize(n, 16))
        reader.failed = 1;
      else if (n > 0)
        reader.ReadBytes(m_Positions.data, 16u * n);
    }
  }
  if (reader.FindChunk(0x1293, 8, kClothScanLimit, true)) {
    m_Factor = reader.ReadF32();
    m_PreviousFactor = reader.ReadF32();
  }
  if (reader.FindChunk(0x1294, 4, kClothScanLimit, true)) m_MotionAmount = reader.ReadF32();
}

void ClothReferenceMotion::CopyTo(ClothReferenceMotion& other) const {
  // The target is never resized: copying 100 positions into 80 copies 80, and copying 80 into 100
  // leaves the last 20 unchanged.
  const u32 n = m_Positions.count < other.m_Positions.count ? m_Positions.count : other.m_Positions.count;
  if (n > 0) std::memcpy(static_cast<void*>(other.m_Positions.data), m_Positions.data, 16u * n);
  other.m_Factor = m_Factor;
  other.m_PreviousFactor = m_PreviousFactor;
  other.m_MotionAmount = m_MotionAmount;
}

SurfaceSampleSet::SurfaceSampleSet(u32 a, u32 b) { Layout(a, b); }

u32 SurfaceSampleSet::Layout(u32 a, u32 b) {
  // Both parts are rounded up to 16 bytes, in 64 bits so that large counts cannot wrap. For a = 5
  // and b = 9, head is 15 rounded to 16, table is 18 rounded to 32, and size is 48.
  const u64 head = (3ull * a + 15) & ~15ull;
  const u64 table = (2ull * b + 15) & ~15ull;
  const u64 size = head + table;
  // The views into the block are cleared before it can move or go, so the failure returns leave no
  // dangling pointers.
  m_Counts = m_FirstSamples = nullptr;
  m_CountsTriangles = m_FirstTriangles = 0;
  m_Samples.bytes = nullptr;
  m_Samples.units = 0;
  if (size != m_BlockSize) {
    // Size 0 frees the block, which is how the destructor's Layout(0, 0) releases it; the upper
    // limit keeps the size within a u32.
    if (size == 0 || size > 0xFFFFFFF0ull) {
      LibraryFree(m_Block);
      m_Block = nullptr;
      m_BlockSize = 0;
      return 0;
    }
    void* block = m_Block ? LibraryRealloc(m_Block, static_cast<u32>(size), 16)
                          : LibraryAlloc(static_cast<u32>(size), 16);
    if (!block) {
      LibraryFree(m_Block);
      m_Block = nullptr;
      m_BlockSize = 0;
      return 0;
    }
    m_Block = static_cast<u8*>(block);
    m_BlockSize = static_cast<u32>(size);
  }
  // A new layout starts with no samples on any triangle: a cloth made from a descriptor, or read
  // without the count chunks, never sees counts left from an earlier layout or fresh memory.
  if (m_BlockSize) std::memset(m_Block, 0, m_BlockSize);
  m_Counts = m_Block;
  m_CountsTriangles = a;
  m_FirstSamples = m_Block + a;
  m_FirstTriangles = a;
  m_Samples.bytes = m_Block + head;
  m_Samples.units = static_cast<u32>(table / 16);
  // A unit is 16 bytes, or 8 samples: b = 9 gives 2 units with room for 16 samples.
  return m_Samples.units;
}

u16 SurfaceSampleSet::FirstSample(u32 t) const {
  u16 index;
  // With a = 5 the first index lies at byte 5 of the block, so a direct u16 access would be
  // misaligned. t must be below the a given to Layout.
  std::memcpy(&index, m_FirstSamples + 2u * t, 2);
  return index;
}

void SurfaceSampleSet::SetFirstSample(u32 t, u16 index) { std::memcpy(m_FirstSamples + 2u * t, &index, 2); }

void SurfaceSampleSet::Read(ChunkReader& reader) {
  if (!reader.FindChunk(0x11D1, 8, kClothScanLimit, true)) return;
  const u32 a = reader.ReadU32();
  const u32 b = reader.ReadU32();
  // The counts, the first indices and the samples come in the chunks that follow.
  if (3ull * a + 2ull * b > ClothStreamLeft(reader)) {
    reader.failed = 1;
    return;
  }
  // The check above limits 3a + 2b to a u32 byte count, so the 32-bit products 2u * a and 2u * b
  // below cannot wrap.
  Layout(a, b);
  // Having no block is a failure only if something was asked for; a = b = 0 is a valid empty set.
  if (!m_Block && (a != 0 || b != 0)) {
    reader.failed = 1;
    return;
  }
  if (reader.FindChunk(0x11D2, a, kClothScanLimit, true)) reader.ReadBytes(m_Counts, a);
  if (reader.FindChunk(0x11D3, 2u * a, kClothScanLimit, true)) reader.ReadBytes(m_FirstSamples, 2u * a);
  // An empty sample table has no chunks of its own, and asking for them as required would fail the
  // reader.
  if (b == 0) return;
  if (reader.FindChunk(0x11D4, 12, kClothScanLimit, true)) m_Samples.ReadParameters(reader);
  if (reader.FindChunk(0x11D5, 2u * b, kClothScanLimit, true)) reader.ReadBytes(m_Samples.bytes, 2u * b);
}

bool SurfaceSampleSet::CopyTo(SurfaceSampleSet& other) const {
  const u32 a = m_CountsTriangles;
  // The exact sample count is not kept, but the capacity gives the same layout: 9 samples became
  // 16, and both round to a 32-byte table.
  other.Layout(a, SampleCapacity());
  // A failed Layout leaves size 0, so comparing sizes detects it and still accepts two empty sets.
  if (other.m_BlockSize != m_BlockSize) return false;
  if (m_BlockSize > 0) std::memcpy(other.m_Block, m_Block, m_BlockSize);
  other.m_Samples.scale = m_Samples.scale;
  other.m_Samples.offset = m_Samples.offset;
  other.m_Samples.magic = m_Samples.magic;
  return true;
}

void ClothAttachmentRecord::Read(ChunkReader& reader) {
  if (!reader.FindChunk(0x1171, 5, kClothScanLimit, true)) return;
  const u32 n = reader.ReadU32();
  m_HasTransforms = reader.ReadU8() != 0 ? 1 : 0;
  if (n == 0) return;
  // Eight bytes per reference and, with the flag, 48 per transform in the chunks after.
  const u64 needed = 8ull * n + (m_HasTransforms ? 48ull * n : 0);
  // Ten references with transforms need 80 + 480 = 560 bytes. Checking that first bounds the
  // allocations and keeps 8u * n and 48u * n from wrapping.
  if (needed > ClothStreamLeft(reader) || !m_References.GrowToHold(n) ||
      (m_HasTransforms && !m_Transforms.GrowToHold(n))) {
    reader.failed = 1;
    return;
  }
  // The reader may keep fix-ups holding the addresses of these slots, so the list must not move or
  // be freed while they are pending; DropFixups removes them.
  m_References.count = n;
  for (u32 i = 0; i < n; ++i) m_References[i] = nullptr;
  if (m_HasTransforms) {
    m_Transforms.count = n;
    std::memset(static_cast<void*>(m_Transforms.data), 0, sizeof(Transform) * n);
  }
  if (!reader.FindChunk(0x1172, 8u * n, kClothScanLimit, true)) return Abandon(reader);
  for (u32 i = 0; i < n; ++i)
    if (!reader.ReadReference(&m_References[i], TypeCode::kBody)) return Abandon(reader);
  if (!m_HasTransforms) return;
  if (!reader.FindChunk(0x1173, 48u * n, kClothScanLimit, true)) return Abandon(reader);
  // Each transform is twelve floats, x, y, z for three rotation rows and then the translation; the
  // w lanes keep the zero from the memset.
  for (u32 i = 0; i < n; ++i) {
    Transform& t = m_Transforms[i];
    for (Vector4* row : {&t.rotation.r0, &t.rotation.r1, &t.rotation.r2, &t.translation}) {
      row->x = reader.ReadF32();
      row->y = reader.ReadF32();
      row->z = reader.ReadF32();
    }
  }
}

void ClothAttachmentRecord::Abandon(ChunkReader& reader) {
  reader.failed = 1;
  // This must come before the counts are cleared, because DropFixups finds the slot range from
  // m_References.count.
  DropFixups(reader);
  m_References.count = 0;
  m_Transforms.count = 0;
}

void ClothAttachmentRecord::DropFixups(ChunkReader& reader) const {
  if (m_References.count == 0) return;
  const Body* const* first = m_References.data;
  const Body* const* end = first + m_References.count;
  // Compacts the list in place: kept never passes i, so no entry is overwritten before it is
  // examined, and the survivors keep their order.
  u32 kept = 0;
  for (u32 i = 0; i < reader.fixups.count; ++i) {
    const auto* slot = static_cast<const Body* const*>(reader.fixups[i].slot);
    if (slot < first || slot >= end) reader.fixups[kept++] = reader.fixups[i];
  }
  reader.fixups.count = kept;
}

bool ClothAttachmentRecord::CopyTo(ClothAttachmentRecord& other) const {
  other.m_HasTransforms = m_HasTransforms;
  const u32 n = m_References.count;
  if (!other.m_References.GrowToHold(n)) return false;
  // Only the pointers are copied, so both records refer to the same bodies.
  if (n > 0) std::memcpy(static_cast<void*>(other.m_References.data), m_References.data, sizeof(Body*) * n);
  other.m_References.count = n;
  if (!m_HasTransforms) return true;
  const u32 t = m_Transforms.count;
  if (!other.m_Transforms.GrowToHold(t)) return false;
  for (u32 i = 0; i < t; ++i) other.m_Transforms[i] = m_Transforms[i];
  other.m_Transforms.count = t;
  return true;
}

void ClothAttachmentRecord::Release() {
  m_References.Free();
  m_Transforms.Free();
}

}  // namespace Motion
