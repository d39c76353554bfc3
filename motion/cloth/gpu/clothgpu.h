// The GPU cloth solver's resources: the host's compute device (process-wide, installed by
// a host; nothing in the system installs one), the records the compute program reads, the
// packed constraint records, the shader set with its four programs, the GPU buffer
// allocator that sub-allocates every GPU cloth's block from large buffers, and the engine
// loop, the per-cloth list of host commands queued for the program.
#pragma once

#include <cstddef>

#include "keel/core/types.h"
#include "keel/thread/criticalsection.h"
#include "motion/runtime/arrays.h"
#include "motion/runtime/blockpool.h"
#include "motion/runtime/registeredobject.h"

namespace pd3d11 {
class ClothGpuBuffer;
class ClothGpuDevice;
class ClothGpuShader;
}  // namespace pd3d11

namespace Motion {

// The host's device and its context word: null until a host sets them. Every GPU call is
// made only while a device is installed.
extern pd3d11::ClothGpuDevice* g_ClothGpuDevice;
extern void* g_ClothGpuContext;
// How a GPU data clone copies its buffers: false through the source's description (slot
// 3), true by sharing the source's storage (slot 5).
extern bool g_ClothGpuSharedBuffers;

// ---- records the compute program reads (little-endian, byte-exact) ----
struct BinaryConstraintsGpuProperties {
  u32 m_ConstraintsCount;
  u32 m_FirstConstraintOffset;
  f32 m_Stiffness;
  f32 m_MinCorrectionFactor;
  f32 m_MaxCorrectionFactor;
  f32 m_RestingDistanceOffset;
  f32 m_RestingDistanceScale;
};
struct UnaryConstraintsGpuProperties {
  u32 m_FirstConstraintOffset;
  f32 m_DistanceOffset;
  f32 m_DistanceScale;
  f32 m_DistanceMagicValue;
};
struct StretchingConstraintsGpuProperties {
  u32 m_ConstraintsCount;
  u32 m_FirstConstraintOffset;
  f32 m_DistanceOffset;
  f32 m_DistanceScale;
  u32 m_AttachedPointsCount;
};
struct ClothGpuDefinition {
  u32 m_VerticesCount;
  u32 m_FirstVertexOffset;
  u32 m_FirstPreviousVertexOffset;
  u32 m_FirstNormalOffset;
  u32 m_FirstNeighborsFansOffset;
  u32 m_FirstTriangleWithAdditionalVerticesOffset;
  f32 m_DeltaTime;
  f32 m_Damping;
  f32 m_Gravity[3];
  f32 m_MaxSpeed;
  BinaryConstraintsGpuProperties m_BinaryConstraints[3];
  UnaryConstraintsGpuProperties m_MaxDistanceConstraints;
  UnaryConstraintsGpuProperties m_BackStopConstraints;
  StretchingConstraintsGpuProperties m_StretchingConstraints;
  u32 m_TrianglesWithAdditionalVerticesCount;
  f32 m_MassPerSurfaceUnit;
  f32 m_EnvironmentDensity;
  f32 m_WindVelocity[3];
  u32 m_ClothEngineLoopOffset;
  u32 m_ClothEngineLoopSize;
  u32 m_ClothEngineLoopParamsOffset;
  u32 m_FirstColliderIndex;
  u32 m_CollidersCount;
  u32 m_FirstMappedMeshDataOffset;
  u32 m_MappedMeshesCount;
  u32 m_FirstReferenceVertexOffset;  // 0xFFFFFFFF: no reference vertices
  u32 m_FirstReferenceNormalOffset;
  f32 m_dummy[3];
};
// A collider of the program: 0 sphere, 1 box, 2 capsule.
struct Collider {
  f32 m_Center[3];
  u32 m_Type;
  u32 m_Orientation[2];  // packed quaternion (x, y | z, w), 16 bits each
  u32 m_Dimension[2];    // radius (f32); box half extents as one packed particle; capsule half length (f32)
};
struct MappedMeshesGpuProperties {
  u32 m_VerticesCount;
  u32 m_FirstMappedMeshVertexOffset;
  f32 m_BarycentricCoordinatesOffset;
  f32 m_BarycentricCoordinatesScale;
  f32 m_VertexDistanceOffset;
  f32 m_VertexDistanceScale;
  f32 m_NormalBarycentricCoordinatesOffset;
  f32 m_NormalBarycentricCoordinatesScale;
  f32 m_NormalDistanceOffset;
  f32 m_NormalDistanceScale;
  u32 m_MappedVerticesOffset;
  u32 m_MappedNormalsOffset;
};
static_assert(sizeof(BinaryConstraintsGpuProperties) == 28 && sizeof(UnaryConstraintsGpuProperties) == 16 &&
                  sizeof(StretchingConstraintsGpuProperties) == 20,
              "constraint property records");
static_assert(sizeof(ClothGpuDefinition) == 256 && offsetof(ClothGpuDefinition, m_BinaryConstraints) == 48 &&
                  offsetof(ClothGpuDefinition, m_StretchingConstraints) == 164 &&
                  offsetof(ClothGpuDefinition, m_ClothEngineLoopOffset) == 208 &&
                  offsetof(ClothGpuDefinition, m_FirstReferenceNormalOffset) == 240,
              "the definition's layout");
static_assert(sizeof(Collider) == 32 && sizeof(MappedMeshesGpuProperties) == 48, "collider and mapped-mesh records");

// The program's working memory: what one cloth may hold to be given to it.
inline constexpr u32 kGpuMaxParticles = 2046;
inline constexpr u32 kGpuMaxColliders = 64;
// Whether a cloth of these counts fits the program; a cloth that does not stays on the
// CPU solver.
inline bool FitsClothGpuProgram(u32 particles, u32 colliders) {
  return particles <= kGpuMaxParticles && colliders <= kGpuMaxColliders;
}

// ---- packed constraint records ----
// A 5-byte stream record (u16 a, u16 b, u8 rest) as one word: a's and b's low 12 bits,
// the rest byte on top.
inline u32 PackBinaryConstraint(u16 a, u16 b, u8 rest) {
  return (a & 0xFFFu) | (u32(b & 0xFFFu) << 12) | (u32(rest) << 24);
}
// A 21-byte neighbour-fan record (ten u16, one u8 k) into 128 bits (four words).
void PackNeighborFan(const u16 values[10], u8 k, u32 out[4]);
// A 13-byte additional-vertex record (u16 a, b, c; u8 d, e, f; u32 g) into 64 bits.
u64 PackAdditionalVertices(u16 a, u16 b, u16 c, u8 d, u8 e, u8 f, u32 g);

// ---- the shader set ----
class ClothGpuShaderSet final : public LibraryObject {
 public:
  static constexpr u32 kVariants = 4;
  static constexpr u32 kThreads[kVariants] = {64, 128, 256, 512};
  static constexpr const char* kNames[kVariants] = {"ClothGpuSolver64", "ClothGpuSolver128", "ClothGpuSolver256",
                                                    "ClothGpuSolver512"};
  // The registry identifiers of the four programs.
  static constexpr u32 kIdentifiers[kVariants] = {0xC1070040u, 0xC1070080u, 0xC1070100u, 0xC1070200u};

  // Makes the placeholder "NullShader".
  ClothGpuShaderSet();
  // Destroys the placeholder; the four programs go with ReleaseShaders.
  ~ClothGpuShaderSet();

  // The "MotionGpu" event: the four programs made through the installed device, in the
  // order 64, 128, 256, 512, then registered in that order. Nothing without a device or
  // when they exist already; a program the device refuses stays null (and unregistered).
  void CreateShaders();
  // Unregisters the four identifiers, destroys the programs and nulls them.
  void ReleaseShaders();
  // The event handlers: only the exact name "MotionGpu" does anything.
  void OnModuleEvent(const char* name, bool started);

  // The compiled program of variant i (the blob a device makes a shader from).
  static const u8* ProgramBytes(u32 variant, u32* size);

  pd3d11::ClothGpuShader* m_Shaders[kVariants] = {};
  // The placeholder: a handle with no program.
  struct NullShader {
    virtual ~NullShader() = default;
    u32 identifier = 0;
    const char* name = "NullShader";
  };
  NullShader* m_NullShader = nullptr;
};

// ---- the GPU buffer allocator ----
class ClothGpuBufferAllocator final : public RegisteredObject {
 public:
  static constexpr u32 kMinimumBlock = 1u << 20;
  static constexpr u32 kNone = 0xFFFFFFFFu;
  struct Block {
    pd3d11::ClothGpuBuffer* buffer;
    u32 capacity;
    u32 freeBytes;  // free bytes at the block's end
  };
  struct Record {
    u32 live;  // 1 for a live record (in use or free); low byte cleared when released
    u32 block;
    u32 offset;
    u32 size;
  };
  struct Allocation {
    pd3d11::ClothGpuBuffer* buffer;
    u32 offset;
    u32 size;
  };

  ~ClothGpuBufferAllocator() override;
  void Trim() override {}

  // A record of size bytes (the first free record that holds it, split; else carved
  // from the end of the last block with room; else from a new block). kNone when a block
  // could not be made (no device, a refused buffer) or an array could not grow.
  u32 Allocate(u32 size);
  // Gives a record back, merging it with free neighbours in its block; every block goes
  // when no record is left. Nothing for an index that names no record in use.
  void Release(u32 index);
  // The record's buffer, offset and size; {null, 0, 0} for an index that names no record.
  Allocation Get(u32 index) const;
  // A new block of max(1 MB, size rounded up to 1,024) bytes; kNone without a device or
  // when the buffer was refused.
  u32 AddBlock(u32 size);
  // Releases and destroys every block's buffer and empties the arrays.
  void ReleaseAll();

  // Records slots in use (live or free) and blocks, for tests.
  u32 RecordCount() const { return m_Records.count; }
  u32 BlockCount() const { return m_Blocks.count; }
  const Block& BlockAt(u32 i) const { return m_Blocks[i]; }
  u32 FreeListCount() const { return m_FreeList.count; }
  u32 FreeListAt(u32 i) const { return m_FreeList[i]; }

 private:
  void ReleaseSlot(u32 index);
  void DropFree(u32 position);
  bool PushFree(u32 index);

  Array<Block, u32> m_Blocks;
  Array<Record, u32> m_Records;
  Array<u16, u32> m_FreeList;
};

// ---- the engine loop and its node pool ----
struct ClothEngineLoopNode {
  ClothEngineLoopNode* next;
  u8 kind;
  u8 pad[7];
  u8 payload[48];
};
static_assert(sizeof(ClothEngineLoopNode) == 64, "a node is a pointer, the kind and 48 payload bytes");

// The host command kinds (the program's op 100 + kind).
namespace ClothGpuCommand {
inline constexpr u8 kResetVelocities = 0;
inline constexpr u8 kTeleport = 1;
inline constexpr u8 kTranslate = 2;
inline constexpr u8 kTransform = 3;
inline constexpr u8 kRotate = 4;
inline constexpr u8 kPin = 5;
inline constexpr u8 kMoveParticle = 6;
// Serialised parameter bytes of a kind (0 for a kind with none).
u32 ParamBytes(u8 kind);
}  // namespace ClothGpuCommand

// The nodes of every engine loop: 32 per block, guarded by one lock.
class ClothEngineLoopNodePool final : public RegisteredObject {
 public:
  ClothEngineLoopNodePool();
  ~ClothEngineLoopNodePool() override;
  bool Ready() const { return m_Pool && m_Pool->Ready(); }
  // A node (not cleared) or null, under the lock.
  ClothEngineLoopNode* Take();
  void Give(ClothEngineLoopNode* node);
  // Under the lock: the blocks that hold no node in use go back.
  void Trim() override;
  u32 InUse() const { return m_Pool ? m_Pool->liveCount : 0; }
  u32 Blocks() const { return m_Pool ? m_Pool->blocks.count : 0; }

 private:
  BlockPool* m_Pool = nullptr;
  Keel::CriticalSection m_Lock;
};

class ClothEngineLoop {
 public:
  ClothEngineLoop() = default;
  ~ClothEngineLoop() { Clear(); }
  ClothEngineLoop(const ClothEngineLoop&) = delete;
  ClothEngineLoop& operator=(const ClothEngineLoop&) = delete;

  // A new node of the kind at the head (payload zeroed) for the caller to fill; null
  // without a node pool or when it could not grow.
  ClothEngineLoopNode* Append(u8 kind);
  void Clear();
  u32 GetCount() const { return m_Count; }
  u32 GetParamsSize() const { return m_ParamsSize; }
  // The kinds in append order into bytes (GetCount bytes).
  void WriteKinds(u8* bytes) const;
  // Clear, then Append(bytes[i]) in order; false when a node could not be had.
  bool SetKinds(const u8* bytes, u32 count);
  // The serialised parameters in append order, packed, GetParamsSize bytes.
  void WriteParams(u8* buffer) const;
  // Reads them back into the nodes (the same layout).
  void ReadParams(const u8* buffer);
  const ClothEngineLoopNode* Head() const { return m_Head; }

 private:
  ClothEngineLoopNode* m_Head = nullptr;
  u32 m_Count = 0;
  u32 m_ParamsSize = 0;
};

// The process-wide objects of the "Cloth" module (null outside its running state).
extern ClothGpuShaderSet* g_ClothGpuShaderSet;
extern ClothGpuBufferAllocator* g_ClothGpuAllocator;
extern ClothEngineLoopNodePool* g_ClothEngineLoopNodePool;
// Made at the module's start, in this order; destroyed at its stop in reverse order.
void CreateClothGpuObjects();
void DestroyClothGpuObjects();

}  // namespace Motion
