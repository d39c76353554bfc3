// Texture slot blocks: the texture-coordinate channels a draw packet carries inside its
// own allocation. A block is a 16-byte header, an array of 32-byte slots, then per slot its
// own 4 x 4 matrix (when requested) and its operation records (32 bytes each). This file
// lays the block out, resets and finishes it, tests whether a request fits, and at draw
// time turns each used slot into two vertex registers holding an affine map of the
// texture coordinates (or of the vertex position, for projected slots) at the current
// animation time.
// Threads: as the packet that holds the block.
#pragma once

#include "engine/grd/grd_shaderkey.h"
#include "keel/core/types.h"

struct GRD_RenderElement;
namespace mth {
struct Matrix44;
}

// What one slot is created with.
struct GRD_TextureSlotDesc {
  u32 operationCapacity;  // operation records (at most kMaxOperations)
  u32 matrixFlag;         // non-zero: the slot has its own 4 x 4 matrix
};

struct GRD_TextureSlot {
  static constexpr u16 kNone = 0xFFFF;
  f32 plane[4];          // written by the projection step
  u8 kinds[8];           // kinds of operations 0 to 7
  u8 operationCapacity;
  u8 operationCount;
  u8 mode;               // low nibble projection, high nibble axes
  u8 bone;               // bone of a bone-projected stage (kept for its users; not read here)
  u16 matrixOffset;      // from the slot start; kNone without a matrix
  u16 operationsOffset;  // from the slot start; kNone without operations

  f32* Matrix() { return matrixOffset == kNone ? nullptr : reinterpret_cast<f32*>(reinterpret_cast<u8*>(this) + matrixOffset); }
  f32* Operation(u32 index) {
    return operationsOffset == kNone ? nullptr
                                     : reinterpret_cast<f32*>(reinterpret_cast<u8*>(this) + operationsOffset) + 8 * index;
  }
};
static_assert(sizeof(GRD_TextureSlot) == 32, "a texture slot is 32 bytes");

struct GRD_TextureSlotBlock {
  static constexpr u32 kUsedMask = 0xFF;
  static constexpr u32 kHasOwnProjection = 1u << 16;  // some used slot projects with its own matrix
  static constexpr u32 kFinished = 1u << 17;
  static constexpr u32 kActive = 1u << 18;  // some used slot has operations or a projection
  static constexpr u32 kMaxOperations = 8;  // the slot names the kinds of 8 operations
  static constexpr u32 kMaxSlots = 255;
  // Vertex registers: the plane of the first projected slot, then two per slot.
  static constexpr u32 kPlaneRegister = 46;
  static constexpr u32 kAppliedSlots = 3;  // the registers hold three slots
  // Operation kinds.
  enum Operation : u8 { kOffset = 1, kScale, kRotate, kSpriteFrame, kWaveOffset, kWaveRotate, kWaveScale, kMatrix };
  // Projection modes (low nibble of the slot mode) and axes (high nibble).
  enum Projection : u8 { kNoProjection, kOwnMatrix, kWorldAndPass, kWorld, kIdentity };
  enum Axes : u8 { kAxesYZ, kAxesXZ, kAxesXY, kAxesOblique };

  u32 word;  // bits 0-7 used slots, 8-15 slot capacity, flags above
  u16 slotsOffset;
  u8 unused[10];

  // Bytes of a block for the requests; 0 when a request cannot be laid out (more than
  // kMaxSlots slots, more than kMaxOperations operations in a slot).
  static u32 Size(u32 slotCount, const GRD_TextureSlotDesc* requests);
  // Lays the block out in its (fresh) memory, then resets it.
  void Init(u32 slotCount, const GRD_TextureSlotDesc* requests);
  // No used slot; every slot with an identity matrix and no operation.
  void Reset();
  // Computes the projection and active bits and marks the block finished.
  void Finish();
  // Recomputes the active bit only.
  void UpdateActive();
  // Slot capacity, operation capacities and own matrices cover the request.
  bool Fits(u32 slotCount, const GRD_TextureSlotDesc* requests) const;

  u32 GetUsedCount() const { return word & kUsedMask; }
  void SetUsedCount(u32 count);
  u32 GetCapacity() const { return (word >> 8) & 0xFF; }
  bool IsActive() const { return (word & kActive) != 0; }

  // The slot's two registers at the current animation time (and, for a projected slot, its
  // plane); `matrixA` and `projectionScale` are the pass's.
  void SlotTransform(u32 index, const GRD_RenderElement& element, const mth::Matrix44& matrixA, f32 projectionScale,
                     f32 out[2][4]);
  // Vertex registers 46-52 in one upload; answers the planar defines of slots 0 and 1.
  GRD_DefineMask Apply(const GRD_RenderElement& element, const mth::Matrix44& matrixA, f32 projectionScale);
  // Registers of one slot (index 0-2; others do nothing); answers its planar define when it
  // projects.
  GRD_DefineMask ApplySlot(u32 index, const GRD_RenderElement& element, const mth::Matrix44& matrixA,
                           f32 projectionScale);

  GRD_TextureSlot* Slot(u32 index) {
    return reinterpret_cast<GRD_TextureSlot*>(reinterpret_cast<u8*>(this) + slotsOffset) + index;
  }
  const GRD_TextureSlot* Slot(u32 index) const {
    return reinterpret_cast<const GRD_TextureSlot*>(reinterpret_cast<const u8*>(this) + slotsOffset) + index;
  }

 private:
  bool ComputeActive() const;
};
static_assert(sizeof(GRD_TextureSlotBlock) == 16, "a slot block header is 16 bytes");

// The axis matrix of a projection: rows 0-2 take position x, y and z to the two
// coordinates, row 3 is the offset; every entry is scaled by s. Axes 0: y and z, 1: x and
// z, 2: x and y, 3: oblique (1/sqrt 2 and 1/sqrt 3 blends); others read as 0.
void GRD_ProjectionAxes(const mth::Matrix44& p, u32 axes, f32 s, f32 out[4][2]);
// Looks up "USE_PLANAR1" and "USE_PLANAR2" in the global define tables.
void GRD_InitPlanarDefines();
GRD_DefineMask GRD_GetPlanarDefine(u32 index);
// The texture-coordinate animation time: 0 at start; the renderer resets and advances it.
void GRD_ResetUVTime();
void GRD_AdvanceUVTime(f32 frameTime);
f32 GRD_GetUVTime();
// The time four times over, for shaders that take it as a register.
const f32* GRD_GetUVTimeVector();
