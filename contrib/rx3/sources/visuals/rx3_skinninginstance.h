// A scene object's skinning state, which the scene object owns and the skin modifiers and
// projector material read: the bone matrices a skin modifier's palette combines and the
// remap from palette bones to the object's bone ids. Implemented beside the skin modifier
// (sources/visuals/modifiers/).
// Threads: the thread that updates the object, under the renderer lock.
#pragma once

#include "engine/base/math/matrix.h"
#include "keel/core/types.h"

class RX3_SkinModifier;

// The object's skinning state: the bone matrices a skin modifier's palette combines.
struct alignas(16) RX3_SkinningInstance {
  static constexpr u8 kNoBone = 255;
  mth::Matrix44 matrix;
  mth::Vector3 offset = {0.0f, 0.0f, 0.0f};
  u32 active = 1;
  u32 boneCount = 0;
  u8* boneRemap = nullptr;  // 16-byte aligned, the palette's bone count rounded up to 16
  mth::Matrix44* firstMatrices = nullptr;  // boneCount each, not owned
  mth::Matrix44* secondMatrices = nullptr;

  RX3_SkinningInstance();
  void Clear();
  // Byte i for palette bone i: j - 1 for the first position j >= 1 of the bone's id in the
  // id table (count entries, position 0 not searched), 255 when the id is missing. False when the block cannot
  // be allocated (no remap then).
  bool BuildBoneRemap(const RX3_SkinModifier* skin, const u32* ids, u32 count);
  void ReleaseRemap();
  // Matrix i of the first table; false at or past the bone count.
  bool GetBoneMatrix(u32 i, mth::Matrix44& out) const;
  // The palette bone count the remap was built for.
  u32 remapCount = 0;
};
// A cleared instance in 16-byte aligned engine memory, and its release (remap included).
RX3_SkinningInstance* RX3_CreateSkinningInstance();
void RX3_DestroySkinningInstance(RX3_SkinningInstance* instance);
