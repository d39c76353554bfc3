#include "engine/anim/skeletondata.h"

#include "engine/base/memory/allocator.h"

namespace {

struct SharedBuffer {
  void* data;
  u32 size;
};
SharedBuffer g_Buffers[AnimationBuffers::kBufferCount];

}  // namespace

s32 SkeletonData::AddBone(u32 bone) {
  if (m_BoneCount >= kMaxBones) return -1;
  m_Bones[m_BoneCount] = bone;
  return static_cast<s32>(m_BoneCount++);
}

s32 SkeletonData::FindBoneIndex(u32 bone) const {
  for (u32 i = 0; i < m_BoneCount; ++i)
    if (m_Bones[i] == bone) return static_cast<s32>(i);
  return -1;
}

void* AnimationBuffers::Get(u32 index, u32 size) {
  if (index >= kBufferCount) return nullptr;
  SharedBuffer& buffer = g_Buffers[index];
  if (buffer.data && buffer.size >= size) return buffer.data;
  void* grown = mem::AllocatorAlloc(size ? size : 1, 16);
  if (!grown) return nullptr;
  if (buffer.data) mem::AllocatorFree(buffer.data);
  buffer.data = grown;
  buffer.size = size;
  return grown;
}

u32 AnimationBuffers::GetSize(u32 index) { return index < kBufferCount ? g_Buffers[index].size : 0; }

void AnimationBuffers::Free() {
  for (SharedBuffer& buffer : g_Buffers) {
    if (buffer.data) mem::AllocatorFree(buffer.data);
    buffer = {nullptr, 0};
  }
}
