/*
 * Lays out one cloth's share of a pooled GPU buffer as consecutive runs and keeps packed CPU
 * copies of the constraint records that go into it. Layout is the base of the rest: Read takes the
 * counts from a stream and calls it before unpacking records, and CloneInto calls it on the target
 * before copying. Both therefore depend on the offsets, array sizes and group pointers it leaves
 * behind. UploadRecords later sends the CPU copies to those offsets, once LayoutFits has confirmed
 * them. Without a device the CPU side still works, with offsets counted from 0 and no allocation
 * to upload to.
 */
#include "motion/cloth/gpu/clothgpudata.h"

#include <cstring>

#include "motion/cloth/clothsettings.h"
#include "motion/runtime/chunkreader.h"
#include "platform/d3d11/clothgpudevice.h"

namespace Motion {

namespace {

// The switch bytes of the feature record that the GPU data keeps.
constexpr u32 kNormalsByte = 20, kStretchingByte = 6, kMaxDistanceByte = 4, kBackStopByte = 3, kSamplesByte = 12,
              kMappedMeshByte = 23;
constexpr u32 kLookAhead = 3;

u8 FlagOf(ChunkReader& reader) { return reader.ReadU8() ? 1 : 0; }

// A buffer made from a source: its description with kind, or its shared storage.
bool MakeFrom(pd3d11::ClothGpuBuffer* buffer, const pd3d11::ClothGpuBuffer* source, u32 kind) {
  // In shared mode kind has no effect, since the storage is taken as it is.
  return g_ClothGpuSharedBuffers ? buffer->CreateShared(source->SharedHandle())
                                 : buffer->CreateFrom(source->Description(), kind);
}

void EmptySlot(ClothGpuData::BufferSlot& slot) {
  delete slot.buffer;
  slot.buffer = nullptr;
}

// An existing buffer object is reused and filled again. If the device or the copy fails the slot
// ends up null, yet the two words are stored in either case, so callers must test the buffer and
// not the words.
void FillSlot(ClothGpuData::BufferSlot& slot, const pd3d11::ClothGpuBuffer* source, u32 word1, u32 word2, u32 kind) {
  if (source && g_ClothGpuDevice) {
    if (!slot.buffer) slot.buffer = g_ClothGpuDevice->CreateBuffer();
    if (slot.buffer && !MakeFrom(slot.buffer, source, kind)) EmptySlot(slot);
  } else {
    EmptySlot(slot);
  }
  slot.word1 = word1;
  slot.word2 = word2;
}

}  // namespace

ClothGpuData::~ClothGpuData() {
  // The record goes back by index and m_Block.buffer is not deleted here, because the allocator
  // owns that buffer and other cloths may share it. The allocator pointer is null outside the
  // module's running state, hence the test.
  if (m_Allocation != -1 && g_ClothGpuAllocator) g_ClothGpuAllocator->Release(static_cast<u32>(m_Allocation));
  m_Allocation = -1;
  // Must come before m_MappedMeshes is freed: the slots hold raw pointers with no destructor, so
  // freeing the array first would leak their buffers.
  ReleaseBuffers();
  m_EngineLoop.Clear();
  m_BinaryWords.Free();
  m_StretchingWords.Free();
  m_Fans.Free();
  m_Samples.Free();
  m_MappedMeshes.Free();
}

void ClothGpuData::ReleaseBuffers() {
  for (BufferSlot& slot : m_Slots) EmptySlot(slot);
  for (u32 i = 0; i < m_MappedMeshes.count; ++i)
    for (BufferSlot& slot : m_MappedMeshes[i].slots) EmptySlot(slot);
}

bool ClothGpuData::Layout(u16 a, u16 b, u16 c0, u16 c1, u16 c2, u16 s, u16 g, u32 h,
                          const ClothFeatureFlags& switches) {
  m_ParticleCount = a;
  m_Granularity = b;
  m_BinaryCounts[0] = c0, m_BinaryCounts[1] = c1, m_BinaryCounts[2] = c2;
  m_StretchingCount = s;
  m_SampleCount = g;
  m_NormalsSwitch = switches[kNormalsByte] ? 1 : 0;
  m_StretchingSwitch = switches[kStretchingByte] ? 1 : 0;
  m_MaxDistanceSwitch = switches[kMaxDistanceByte] ? 1 : 0;
  m_BackStopSwitch = switches[kBackStopByte] ? 1 : 0;
  m_SamplesSwitch = switches[kSamplesByte] ? 1 : 0;
  m_MappedMeshCount = switches[kMappedMeshByte];
  m_AdditionalCount = h;

  // n: a rounded up to a multiple of b (b is meant to be a power of two; 0 counts as 1).
  const u32 step = b ? b : 1;
  // With a = 100 and b = 64 this is (100 + 63) / 64 * 64 = 128, so the position run takes 8 * 128
  // = 1,024 bytes.
  const u32 n = (u32(a) + step - 1) / step * step;
  m_Padded = n;
  // Byte lengths in the order of the Run enum, which indexes m_Offsets; the two must change
  // together. A run that is switched off has length 0 and so shares its offset with the run after
  // it.
  const u64 runs[kRuns] = {8ull * n,
                           8ull * n,
                           m_NormalsSwitch ? 4ull * n : 0,
                           4ull * c0,
                           4ull * c1,
                           4ull * c2,
                           m_StretchingSwitch ? 4ull * s : 0,
                           m_MaxDistanceSwitch ? u64(n) : 0,
                           m_BackStopSwitch ? u64(n) : 0,
                           m_NormalsSwitch ? 16ull * n : 0,
                           m_SamplesSwitch ? 8ull * g : 0,
                           12ull * h};
  // Summed in 64 bits because h is a full u32: h = 0x20000000 alone gives 6,442,450,944 bytes,
  // which is refused here instead of wrapping to a small share.
  u64 total = 0;
  for (u64 run : runs) total += run;
  if (total > 0xFFFFFFFFull) return false;
  m_ShareSize = static_cast<u32>(total);

  // A new layout gives back the old allocation first.
  if (m_Allocation != -1 && g_ClothGpuAllocator) g_ClothGpuAllocator->Release(static_cast<u32>(m_Allocation));
  m_Allocation = -1;
  m_Block = {nullptr, 0, 0};
  // Failing to get a record does not make Layout return false; m_Block stays {null, 0, 0} and
  // LayoutFits reports it later.
  if (g_ClothGpuAllocator && g_ClothGpuDevice) {
    const u32 index = g_ClothGpuAllocator->Allocate(m_ShareSize);
    if (index != ClothGpuBufferAllocator::kNone) {
      m_Allocation = static_cast<s32>(index);
      m_Block = g_ClothGpuAllocator->Get(index);
    }
  }
  // Offsets are absolute within the shared buffer, not relative to the share. A block at 4,096
  // with n = 128 puts positions at 4,096, previous positions at 5,120 and normals at 6,144.
  u64 at = m_Block.offset;
  for (u32 r = 0; r < kRuns; ++r) {
    m_Offsets[r] = static_cast<u32>(at);
    at += runs[r];
  }
  m_Rebuilt = -1;

  bool ok = m_BinaryWords.SetCount(u32(c0) + c1 + c2, 16);
  // The groups point into m_BinaryWords, so they have to be set again whenever that array is
  // resized.
  m_Groups[0] = m_BinaryWords.data;
  m_Groups[1] = m_BinaryWords.data ? m_BinaryWords.data + c0 : nullptr;
  m_Groups[2] = m_BinaryWords.data ? m_BinaryWords.data + c0 + c1 : nullptr;
  ok &= m_StretchingWords.SetCount(m_StretchingSwitch ? s : 0, 16);
  ok &= m_Fans.Resize(m_NormalsSwitch ? n : 0, 16);
  ok &= m_Samples.Resize(m_SamplesSwitch ? g : 0, 16);
  // Buffers are deleted before the resize and the reset below, which would otherwise drop the last
  // pointers to them. The cloth's own m_Slots are left alone by a new layout.
  for (u32 i = 0; i < m_MappedMeshes.count; ++i)
    for (BufferSlot& slot : m_MappedMeshes[i].slots) EmptySlot(slot);
  ok &= m_MappedMeshes.Resize(m_MappedMeshCount, 16);
  for (u32 i = 0; i < m_MappedMeshes.count; ++i) m_MappedMeshes[i] = MappedMeshSlots{};
  return ok;
}

bool ClothGpuData::Read(ChunkReader& reader) {
  // 19 bytes are the fixed part: seven u16 and five flag bytes. The mapped-mesh count and h follow
  // only if the payload still has room for them.
  if (!reader.FindChunk(0x1261, 19, kLookAhead, true)) return false;
  const u16 a = reader.ReadU16(), c0 = reader.ReadU16(), c1 = reader.ReadU16(), c2 = reader.ReadU16(),
            s = reader.ReadU16();
  ClothFeatureFlags switches{};
  switches[kNormalsByte] = FlagOf(reader);
  switches[kMaxDistanceByte] = FlagOf(reader);
  switches[kBackStopByte] = FlagOf(reader);
  const u16 b = reader.ReadU16(), g = reader.ReadU16();
  switches[kSamplesByte] = FlagOf(reader);
  switches[kStretchingByte] = FlagOf(reader);
  u16 m = 0;
  u32 h = 0;
  if (reader.PayloadLeft() >= 2) m = reader.ReadU16();
  if (reader.PayloadLeft() >= 4) h = reader.ReadU32();
  // The mapped-mesh count travels in a byte of the switches record.
  switches[kMappedMeshByte] = static_cast<u8>(m > 255 ? 255 : m);
  // A failed layout marks the reader but parsing goes on; the null checks below skip arrays that
  // could not be had, and the mark makes Read return false at the end.
  if (!Layout(a, b, c0, c1, c2, s, g, h, switches)) reader.failed = 1;

  // One 5-byte record per word: u16 a, u16 b, u8 rest.
  auto readWords = [&](u32* out, u32 count) {
    // For example a = 5, b = 6, rest = 128 packs to 0x80006005.
    for (u32 i = 0; i < count; ++i) {
      const u16 pa = reader.ReadU16(), pb = reader.ReadU16();
      const u8 rest = reader.ReadU8();
      if (out) out[i] = PackBinaryConstraint(pa, pb, rest);
    }
  };
  for (u32 k = 0; k < 3; ++k)
    if (reader.FindChunk(static_cast<u16>(0x1262 + k), 5u * m_BinaryCounts[k], kLookAhead, true))
      readWords(m_Groups[k], m_BinaryWords.data ? m_BinaryCounts[k] : 0);
  // The size asked for follows s even when stretching is switched off; the array is then empty and
  // no record is read.
  if (reader.FindChunk(0x1265, 5u * s, kLookAhead, false)) readWords(m_StretchingWords.data, m_StretchingWords.count);
  // One record per padded particle, not per real one: 100 particles padded to 128 need 21 * 128 =
  // 2,688 bytes.
  if (reader.FindChunk(0x1266, 21u * m_Padded, kLookAhead, false) && m_Fans.data) {
    for (u32 i = 0; i < m_Fans.count; ++i) {
      u16 values[10];
      for (u16& v : values) v = reader.ReadU16();
      PackNeighborFan(values, reader.ReadU8(), m_Fans[i].words);
    }
  }
  if (reader.FindChunk(0x1269, 13u * g, kLookAhead, false) && m_Samples.data) {
    for (u32 i = 0; i < m_Samples.count; ++i) {
      const u16 pa = reader.ReadU16(), pb = reader.ReadU16(), pc = reader.ReadU16();
      const u8 d = reader.ReadU8(), e = reader.ReadU8(), f = reader.ReadU8();
      // Only one read may stay in the argument list, as C++ does not fix the order in which
      // arguments are evaluated; the other fields are read into locals first.
      m_Samples[i] = PackAdditionalVertices(pa, pb, pc, d, e, f, reader.ReadU32());
    }
  }
  m_Rebuilt = -1;
  return !reader.failed;
}

bool ClothGpuData::CloneInto(ClothGpuData& other) const {
  ClothFeatureFlags switches{};
  switches[kNormalsByte] = m_NormalsSwitch;
  switches[kStretchingByte] = m_StretchingSwitch;
  switches[kMaxDistanceByte] = m_MaxDistanceSwitch;
  switches[kBackStopByte] = m_BackStopSwitch;
  switches[kSamplesByte] = m_SamplesSwitch;
  switches[kMappedMeshByte] = static_cast<u8>(m_MappedMeshCount);
  // The same a and b give the other record the same padded count and run lengths, but its own
  // allocation, so its absolute offsets can differ.
  bool ok = other.Layout(m_ParticleCount, m_Granularity, m_BinaryCounts[0], m_BinaryCounts[1], m_BinaryCounts[2],
                         m_StretchingCount, m_SampleCount, m_AdditionalCount, switches);
  if (other.m_BinaryWords.data && m_BinaryWords.data)
    std::memcpy(other.m_BinaryWords.data, m_BinaryWords.data, 4u * other.m_BinaryWords.count);
  if (other.m_StretchingWords.data && m_StretchingWords.data)
    std::memcpy(other.m_StretchingWords.data, m_StretchingWords.data, 4u * other.m_StretchingWords.count);
  if (other.m_Fans.data && m_Fans.data) std::memcpy(other.m_Fans.data, m_Fans.data, 16u * other.m_Fans.count);
  if (other.m_Samples.data && m_Samples.data)
    std::memcpy(other.m_Samples.data, m_Samples.data, 8u * other.m_Samples.count);

  // The engine loop through a buffer: its kinds, then its parameters.
  const u32 kinds = m_EngineLoop.GetCount(), params = m_EngineLoop.GetParamsSize();
  // One buffer serves both passes in turn, so the larger size is enough; up to 2,048 bytes it
  // stays on the stack.
  const u32 need = kinds > params ? kinds : params;
  u8 local[2048];
  u8* buffer = need <= sizeof(local) ? local : static_cast<u8*>(LibraryAlloc(need));
  if (buffer) {
    m_EngineLoop.WriteKinds(buffer);
    // The kinds go first because they create the nodes that ReadParams then fills.
    ok &= other.m_EngineLoop.SetKinds(buffer, kinds);
    m_EngineLoop.WriteParams(buffer);
    other.m_EngineLoop.ReadParams(buffer);
    if (buffer != local) LibraryFree(buffer);
  } else {
    ok = false;
  }

  for (u32 i = 0; i < 2; ++i)
    if (m_Slots[i].buffer) other.SetBufferSlot(i, m_Slots[i].buffer, m_Slots[i].word1, m_Slots[i].word2, 0);
  // Unlike the two slots above, these are passed on even when empty, which carries their words
  // over as well.
  for (u32 i = 0; i < m_MappedMeshes.count && i < other.m_MappedMeshes.count; ++i)
    for (u32 j = 0; j < 2; ++j) {
      const BufferSlot& slot = m_MappedMeshes[i].slots[j];
      other.SetMappedMeshSlot(i, j, slot.buffer, slot.word1, slot.word2, 2);
    }
  other.m_Rebuilt = -1;
  return ok;
}

void ClothGpuData::SetBufferSlot(u32 slot, const pd3d11::ClothGpuBuffer* source, u32 word1, u32 word2, u32 kind) {
  if (slot < 2) FillSlot(m_Slots[slot], source, word1, word2, kind);
}

void ClothGpuData::SetMappedMeshSlot(u32 mesh, u32 slot, const pd3d11::ClothGpuBuffer* source, u32 word1, u32 word2,
                                     u32 kind) {
  if (mesh < m_MappedMeshes.count && slot < 2) FillSlot(m_MappedMeshes[mesh].slots[slot], source, word1, word2, kind);
}

bool ClothGpuData::LayoutFits() const {
  if (m_Allocation == -1 || !m_Block.buffer || m_Block.size < m_ShareSize) return false;
  const u64 end = u64(m_Block.offset) + m_Block.size;
  // The additional vertices are the last run, so its end is the end of the share. Together with
  // the first offset matching the block and the offsets never decreasing, this one bound covers
  // the runs in between.
  const u64 last = u64(m_Offsets[kAdditionalVertices]) + 12ull * m_AdditionalCount;
  if (m_Offsets[kPositions] != m_Block.offset || last > end) return false;
  for (u32 r = 1; r < kRuns; ++r)
    if (m_Offsets[r] < m_Offsets[r - 1]) return false;
  return true;
}

// Sends the constraint words, fans and samples; the other runs are not written here. A failed
// update does not stop the later ones, so false can also mean a partly written share.
bool ClothGpuData::UploadRecords() const {
  pd3d11::ClothGpuDevice* device = g_ClothGpuDevice;
  if (!device || !LayoutFits()) return false;
  bool ok = true;
  for (u32 k = 0; k < 3; ++k)
    if (m_BinaryCounts[k] && m_Groups[k])
      ok &= device->UpdateBuffer(m_Block.buffer, m_Offsets[kBinary0 + k], m_Groups[k], 4u * m_BinaryCounts[k]);
  if (m_StretchingWords.count)
    ok &= device->UpdateBuffer(m_Block.buffer, m_Offsets[kStretching], m_StretchingWords.data,
                               4u * m_StretchingWords.count);
  if (m_Fans.count) ok &= device->UpdateBuffer(m_Block.buffer, m_Offsets[kNeighborFans], m_Fans.data, 16u * m_Fans.count);
  if (m_Samples.count)
    ok &= device->UpdateBuffer(m_Block.buffer, m_Offsets[kSurfaceSamples], m_Samples.data, 8u * m_Samples.count);
  return ok;
}

}  // namespace Motion
