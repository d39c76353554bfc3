// The skinning instance a scene object owns (declared in sources/visuals/), beside the skin
// modifier whose palette its bone remap follows.
#include "contrib/rx3/sources/visuals/rx3_skinninginstance.h"

#include <cstring>
#include <new>

#include "contrib/rx3/sources/visuals/modifiers/rx3_modifiers.h"
#include "engine/base/memory/allocator.h"

RX3_SkinningInstance::RX3_SkinningInstance() { matrix.SetIdentity(); }

void RX3_SkinningInstance::Clear() {
  active = 0;
  boneCount = 0;
  boneRemap = nullptr;
  remapCount = 0;
  firstMatrices = nullptr;
  secondMatrices = nullptr;
}

bool RX3_SkinningInstance::BuildBoneRemap(const RX3_SkinModifier* skin, const u32* ids, u32 count) {
  ReleaseRemap();
  const u32 n = skin ? skin->boneCount : 0;
  if (!n) return true;
  const u32 bytes = (n + 15u) & ~15u;
  boneRemap = static_cast<u8*>(mem::AllocatorAlloc(bytes, 16));
  if (!boneRemap) return false;
  std::memset(boneRemap, kNoBone, bytes);
  remapCount = n;
  // Position 0 carries the bone count, no matrix: the tables start with position 1, and the
  // search starts there so that a bone whose id equals the count is still found.
  for (u32 i = 0; i < n; ++i)
    for (u32 j = 1; ids && j < count; ++j)
      if (ids[j] == skin->boneIds[i]) {
        boneRemap[i] = static_cast<u8>(j - 1 < kNoBone ? j - 1 : kNoBone);
        break;
      }
  return true;
}

void RX3_SkinningInstance::ReleaseRemap() {
  if (boneRemap) mem::AllocatorFree(boneRemap);
  boneRemap = nullptr;
  remapCount = 0;
}

bool RX3_SkinningInstance::GetBoneMatrix(u32 i, mth::Matrix44& out) const {
  if (i >= boneCount || !firstMatrices) return false;
  out = firstMatrices[i];
  return true;
}

RX3_SkinningInstance* RX3_CreateSkinningInstance() {
  void* block = mem::AllocatorAlloc(sizeof(RX3_SkinningInstance), 16);
  if (!block) return nullptr;
  auto* instance = new (block) RX3_SkinningInstance();
  instance->Clear();
  instance->active = 1;
  return instance;
}

void RX3_DestroySkinningInstance(RX3_SkinningInstance* instance) {
  if (!instance) return;
  instance->ReleaseRemap();
  instance->~RX3_SkinningInstance();
  mem::AllocatorFree(instance);
}
