// Texture slot blocks: the texture-coordinate channels a draw packet carries inside its
// own allocation. A block is a 16-byte header, an array of 32-byte slots, then per slot its
// own 4 x 4 matrix (when requested) and its operation records (32 bytes each). This file
// lays the block out, resets and finishes it and tests whether a request fits; the
// animation of the slots is applied at draw time by the draw executor.
// Threads: as the packet that holds the block.
#pragma once

#include "keel/core/types.h"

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
  u8 zero;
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
