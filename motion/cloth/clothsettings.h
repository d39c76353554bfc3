// A cloth's two inline records: the feature flags (36 switch bytes fixed when the cloth
// is made; a creation descriptor has the same layout) and the simulation settings (212
// bytes of tuning values). Both are filled once, from a descriptor or from the physics
// chunk stream, whose older chunk forms are converted to the current values as they are
// read. Optional trailing fields of a chunk are read one at a time while they fit before
// the chunk's end; flags are stored as 0 or 1.
#pragma once

#include "keel/core/types.h"

namespace Motion {

class ChunkReader;

// Indices of the feature bytes that the cloth code tests by name.
namespace ClothFeature {
inline constexpr u32 kBinaryGroup0 = 0;  // groups 1 and 2 follow
inline constexpr u32 kBackStop = 3;
inline constexpr u32 kMaxDistance = 4;
inline constexpr u32 kReferenceBlend = 5;
inline constexpr u32 kStretching = 6;
inline constexpr u32 kAttachedPointsPerParticle = 7;  // 1 or 2
inline constexpr u32 kParticleHierarchy0 = 8;         // 8, 9 and 10
inline constexpr u32 kAttachmentTransforms = 11;
inline constexpr u32 kSurfaceSamples = 12;
inline constexpr u32 kWord16 = 16;  // bytes 16 to 19, one u32
inline constexpr u32 kNormals = 20;
inline constexpr u32 kAerodynamics = 21;
inline constexpr u32 kReferenceMotion = 22;
inline constexpr u32 kMappedMeshCount = 23;  // at most kMaxMappedMeshes
inline constexpr u32 kTriangleHierarchy = 25;
inline constexpr u32 kTearable = 26;
inline constexpr u32 kAttachmentRecord = 28;
inline constexpr u32 kCoefficients0 = 29;  // 29 to 34, one per coefficient table
inline constexpr u32 kGpu = 35;
}  // namespace ClothFeature

inline constexpr u32 kMaxMappedMeshes = 64;
// How many chunks ahead the cloth readers look for a chunk.
inline constexpr u32 kClothScanLimit = 3;

struct ClothFeatureFlags {
  u8 bytes[36];

  u8& operator[](u32 i) { return bytes[i]; }
  u8 operator[](u32 i) const { return bytes[i]; }

  // Chunk 0x1104 (required, at least 18 bytes, older forms shorter) and then 0x11B1
  // (optional; without it bytes 29 to 34 keep their values). A missing 0x1104 fails the
  // reader and keeps every byte it would have set.
  void Read(ChunkReader& reader);
};
static_assert(sizeof(ClothFeatureFlags) == 36, "the descriptor's and the record's layout");

// The aerodynamics sub-record: wind in world units per second, three coefficient
// triples, the environment's density and the cloth's mass per surface unit.
struct ClothAerodynamics {
  u8 enabled;
  u8 reserved[3];
  f32 wind[3];
  f32 coefficientsA[3];
  f32 coefficientsB[3];
  f32 coefficientsC[3];
  f32 unfilled;  // no chunk fills it: 0
  f32 density;
  f32 massPerArea;
};
static_assert(sizeof(ClothAerodynamics) == 64, "part of the settings' layout");

// The reference-following sub-record: catch-up and teleport distances of the reference's
// movement, six further values and a final integer that the solver carries.
struct ClothReferenceFollowing {
  u8 enabled;
  u8 reserved[3];
  f32 catchUpDistance;
  f32 teleportDistance;
  f32 values[6];
  u32 last;
};
static_assert(sizeof(ClothReferenceFollowing) == 40, "part of the settings' layout");

struct ClothSimulationSettings {
  // Switches 0 to 6 are the constraint operations in order (binary groups 0, 1, 2, back
  // stop, maximum distance, stretching, reference blend); 7 to 11 follow.
  u8 m_Switches[12];
  u32 m_MappedMeshMask[2];  // 64 bits, bit i for mapped mesh i; 4-byte aligned in the record
  u8 m_Switch12;
  u8 m_Reserved0[3];
  f32 m_Stiffness[3];  // binary groups 0, 1, 2
  f32 m_Gravity[3];
  f32 m_Damping;
  f32 m_Thickness;  // also the margin that grows the bounds on every side
  f32 m_MaxSpeed;   // a particle's step is limited to m_MaxSpeed x time step
  f32 m_ReferenceBlend;
  f32 m_Factor11;  // carried for code outside the cloth; default 1
  ClothAerodynamics m_Aerodynamics;
  ClothReferenceFollowing m_ReferenceFollowing;
  f32 m_MinCorrection[3];  // binary groups 0, 1, 2
  f32 m_MaxCorrection[3];
  u8 m_Switches13[3];  // switches 13, 14 and 15
  u8 m_CollisionPriority;
  f32 m_Friction;
  f32 m_TearFactor;
  f32 m_KillBoxHalfSize;

  // Switch i, 0 to 15, wherever it lies in the record.
  u8& Switch(u32 i) { return i < 12 ? m_Switches[i] : i == 12 ? m_Switch12 : m_Switches13[i - 13]; }
  u8 Switch(u32 i) const { return const_cast<ClothSimulationSettings*>(this)->Switch(i); }
  u64 MappedMeshMask() const { return static_cast<u64>(m_MappedMeshMask[1]) << 32 | m_MappedMeshMask[0]; }
  void SetMappedMeshMask(u64 mask) {
    m_MappedMeshMask[0] = static_cast<u32>(mask);
    m_MappedMeshMask[1] = static_cast<u32>(mask >> 32);
  }

  // Every default, then the descriptor's switches (CopyFeatureFlags).
  void SetDefaults(const ClothFeatureFlags& descriptor);
  // The switches, the aerodynamics flag, the reference-following sub-record and the
  // mapped-mesh mask from the feature bytes.
  void CopyFeatureFlags(const ClothFeatureFlags& descriptor);
  // Chunks 0x1105, 0x112E, 0x1107, 0x1108, the aerodynamics chunks (0x1106 or 0x112D,
  // then 0x112F to 0x1131), 0x112C, 0x111A and 0x112B, in this order. A missing required
  // chunk fails the reader and keeps the fields it would have set.
  void Read(ChunkReader& reader);
};
static_assert(sizeof(ClothSimulationSettings) == 212, "the settings record's layout");

}  // namespace Motion
