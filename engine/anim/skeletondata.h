// Skeleton data: the bones of a skeleton by 32-bit name key, and the animation
// runtime's three shared buffers (freed at shutdown). Main thread only.
#pragma once

#include "keel/core/types.h"

class SkeletonData {
 public:
  static constexpr u32 kMaxBones = 255;  // 255 means "no bone"

  // Adds a bone; its index, or -1 when the skeleton is full.
  s32 AddBone(u32 bone);
  // The index of the bone, or -1 for an unknown bone.
  s32 FindBoneIndex(u32 bone) const;
  static s32 FindBoneIndex(const SkeletonData* skeleton, u32 bone) {
    return skeleton ? skeleton->FindBoneIndex(bone) : -1;
  }
  u32 GetBoneCount() const { return m_BoneCount; }

 private:
  u32 m_Bones[kMaxBones] = {};
  u32 m_BoneCount = 0;
};

class AnimationBuffers {
 public:
  static constexpr u32 kBufferCount = 3;
  // The shared buffer, grown to at least size bytes; null when memory runs out.
  static void* Get(u32 index, u32 size);
  static u32 GetSize(u32 index);
  // Frees the three buffers.
  static void Free();
};
