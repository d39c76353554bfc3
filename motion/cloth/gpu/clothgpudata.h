// The GPU data record of a cloth that asks for the GPU solver (feature byte 35): the
// counts that size its share of the solver's data buffer, its allocation there, the byte
// offsets of the runs of that share, the CPU-side copies of its packed constraint
// records, its GPU buffer slots and its engine loop. It is read from chunks 0x1261 to
// 0x1269, cloned with its cloth and released with it.
#pragma once

#include "keel/core/types.h"
#include "motion/cloth/gpu/clothgpu.h"
#include "motion/runtime/arrays.h"

namespace Motion {

class ChunkReader;
struct ClothFeatureFlags;

class ClothGpuData final : public OwnedObject {
 public:
  // The runs of the share, in order.
  enum Run : u32 {
    kPositions,
    kPreviousPositions,
    kNormals,
    kBinary0,
    kBinary1,
    kBinary2,
    kStretching,
    kMaxDistances,
    kBackStops,
    kNeighborFans,
    kSurfaceSamples,
    kAdditionalVertices,
    kRuns
  };
  struct BufferSlot {
    pd3d11::ClothGpuBuffer* buffer = nullptr;
    u32 word1 = 0;
    u32 word2 = 0;
  };
  struct MappedMeshSlots {
    BufferSlot slots[2];
  };
  struct FanRecord {
    u32 words[4];
  };

  ClothGpuData() = default;
  // Releases the allocation, deletes every buffer, clears the engine loop, frees the arrays.
  ~ClothGpuData() override;
  ClothGpuData(const ClothGpuData&) = delete;
  ClothGpuData& operator=(const ClothGpuData&) = delete;

  // Stores the counts and switches (bytes 20, 6, 4, 3 and 12 of the switches record, the
  // mapped-mesh count from its byte 23), computes the share, allocates it from the GPU
  // buffer allocator (none without a device: the offsets then start at 0) and sizes the
  // CPU-side arrays. False when an array could not be had.
  bool Layout(u16 a, u16 b, u16 c0, u16 c1, u16 c2, u16 s, u16 g, u32 h, const ClothFeatureFlags& switches);
  // Chunks 0x1261 (required; without it nothing is laid out), 0x1262 to 0x1264 (required),
  // 0x1265, 0x1266 and 0x1269 (optional), look-ahead 3.
  bool Read(ChunkReader& reader);
  // Lays other out with these counts and copies the records, the engine loop and the
  // buffers. False when an allocation failed.
  bool CloneInto(ClothGpuData& other) const;
  // Slot (0 or 1) made from a source buffer (its description, or its shared storage with
  // g_ClothGpuSharedBuffers) with kind, or emptied when source is null; then its words.
  void SetBufferSlot(u32 slot, const pd3d11::ClothGpuBuffer* source, u32 word1, u32 word2, u32 kind);
  // The same for slot j of mapped mesh i.
  void SetMappedMeshSlot(u32 mesh, u32 slot, const pd3d11::ClothGpuBuffer* source, u32 word1, u32 word2, u32 kind);

  // Whether every run lies inside the allocation and the allocation inside its buffer.
  bool LayoutFits() const;
  // Writes the CPU-side records (constraint words, fans, samples) into the share, after
  // LayoutFits; false (nothing written) without a device or an allocation, or when a run
  // does not fit.
  bool UploadRecords() const;

  // The share's bytes (the sum of the runs) and the padded particle count n.
  u32 ShareSize() const { return m_ShareSize; }
  u32 PaddedCount() const { return m_Padded; }

  u16 m_ParticleCount = 0;  // a
  u16 m_Granularity = 0;    // b
  u16 m_BinaryCounts[3] = {};
  u16 m_StretchingCount = 0;  // s
  u16 m_SampleCount = 0;      // g
  u8 m_NormalsSwitch = 0;
  u8 m_StretchingSwitch = 0;
  u8 m_MaxDistanceSwitch = 0;
  u8 m_BackStopSwitch = 0;
  u8 m_SamplesSwitch = 0;
  u16 m_MappedMeshCount = 0;  // m
  u32 m_AdditionalCount = 0;  // h
  s32 m_Allocation = -1;
  ClothGpuBufferAllocator::Allocation m_Block{nullptr, 0, 0};
  u32 m_Offsets[kRuns] = {};
  BufferSlot m_Slots[2];
  ExactArray<MappedMeshSlots> m_MappedMeshes;
  WordArray<u32> m_BinaryWords;  // groups 0, 1 and 2 one after another
  u32* m_Groups[3] = {};
  WordArray<u32> m_StretchingWords;
  ExactArray<FanRecord> m_Fans;
  ExactArray<u64> m_Samples;
  ClothEngineLoop m_EngineLoop;
  s32 m_Rebuilt = 0;  // -1 after every rebuild

 private:
  void ReleaseBuffers();
  u32 m_ShareSize = 0;
  u32 m_Padded = 0;
};

}  // namespace Motion
