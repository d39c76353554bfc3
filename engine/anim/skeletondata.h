// Skeleton data: the shared description of one skeleton, loaded by key from its data file
// and shared by use count among the skeleton modifiers that name it. Bones in index order
// (id, tag, flags, value, name), father indices, the bind pose in local and owner space with
// the inverse of the latter, the id map, the channel table, named bone buffers and the block
// the compressed-animation runtime samples clips against. Nothing changes it after it is
// loaded, so any thread may read it. Also the animation runtime's three shared buffers.
#pragma once

#include "engine/base/containers/array.h"
#include "engine/base/containers/inthashmap.h"
#include "engine/base/math/matrix.h"

namespace loa {
struct RequestSlot;
}
namespace anim {
struct AnimSkeleton;
}
class StreamReader;
class DataFileHeader;

struct SkeletonBone {
  static constexpr u16 kTakesChannels = 0x2;
  u16 flags = 1;
  u32 id = 255;
  u16 tag = 255;
  u32 value = 255;
  char* name = nullptr;  // owned; null reads as empty
};

struct SkeletonChannel {
  static constexpr u16 kTranslation = 0x1;
  static constexpr u16 kRotation = 0x2;
  u32 boneId;
  u16 flags;
  mth::Vector3 translation;  // zero without kTranslation
  mth::Matrix44 rotation;    // identity without kRotation
};

struct SkeletonChannelGroup {
  u32 channelCount;
  SkeletonChannel* channels;
};

struct SkeletonChannelTable {
  u32 groupCount;
  SkeletonChannelGroup* groups;
};

// A named set of one 32-bit value per bone.
struct SkeletonBuffer {
  char* name = nullptr;  // owned
  Array<u32> boneIds;
  Array<u32> values;
  Array<u32> boneIndices;  // FindBoneIndex of each id, -1 where none
};

class SkeletonData {
 public:
  // The newest format version of skeleton data files.
  static constexpr u32 kCurrentVersion = 21;

  SkeletonData() = default;
  ~SkeletonData();
  SkeletonData(const SkeletonData&) = delete;
  SkeletonData& operator=(const SkeletonData&) = delete;

  // Reads the skeleton data file of key through the big-file service: null when it cannot
  // be opened or is refused (a father not below its bone, counts beyond the data); an empty
  // skeleton when the opened stream is not open.
  static SkeletonData* Load(u32 key);
  // The same as the loading service's loader callback.
  static void* Loader(loa::RequestSlot* slot);
  // Reads the file's payload (the data-file header already read); key names the file in
  // messages. Null when refused.
  static SkeletonData* Read(StreamReader& reader, const DataFileHeader& header, u32 key);
  // Drops one use through the loading service; the last one deletes the data. Data the
  // service does not know is deleted at once.
  void Release();

  // The index of the bone of that id, or -1; an id that occurs twice names the first bone.
  s32 FindBoneIndex(u32 boneId) const;
  static s32 FindBoneIndex(const SkeletonData* skeleton, u32 boneId) {
    return skeleton ? skeleton->FindBoneIndex(boneId) : -1;
  }
  // The bone carrying the tag (the later of two), or -1.
  s32 FindBoneByTag(u32 tag) const { return tag < m_TagCount ? m_Tags[tag] : -1; }

  u32 GetBoneCount() const { return m_BoneCount; }
  const SkeletonBone& GetBone(u32 i) const { return m_Bones[i]; }
  s32 GetFather(u32 i) const { return m_Fathers[i]; }
  const s32* GetFathers() const { return m_Fathers; }
  const mth::Matrix44* GetLocalBindPose() const { return m_LocalBind; }
  const mth::Matrix44* GetOwnerBindPose() const { return m_OwnerBind; }
  const mth::Matrix44* GetInverseOwnerBindPose() const { return m_InverseBind; }
  const SkeletonChannelTable* GetChannelTable() const { return m_Channels; }
  u32 GetBufferCount() const { return m_BufferCount; }
  const SkeletonBuffer& GetBuffer(u32 i) const { return m_Buffers[i]; }
  // The runtime's skeleton block, or null (none in the file, or one that does not fit this
  // skeleton).
  const anim::AnimSkeleton* GetRuntimeSkeleton() const {
    return reinterpret_cast<const anim::AnimSkeleton*>(m_Runtime);
  }
  u32 GetRuntimeSkeletonSize() const { return m_RuntimeSize; }

  // Builds the bones of an in-memory skeleton (tools and tests): n bones with ids, fathers
  // and local bind matrices, then the id map, tag table and bind poses. False when memory
  // runs out or a father is not below its bone.
  bool Build(u32 n, const u32* ids, const s32* fathers, const mth::Matrix44* localBind);

 private:
  bool Allocate(u32 n);
  bool Finish();
  void Clear();

  u32 m_BoneCount = 0;
  s32* m_Fathers = nullptr;
  mth::Matrix44* m_LocalBind = nullptr;
  mth::Matrix44* m_OwnerBind = nullptr;
  SkeletonBone* m_Bones = nullptr;
  SkeletonChannelTable* m_Channels = nullptr;
  mth::Matrix44* m_InverseBind = nullptr;
  IntHashMap m_IdMap;
  SkeletonBuffer* m_Buffers = nullptr;
  u32 m_BufferCount = 0;
  u8* m_Runtime = nullptr;
  u32 m_RuntimeSize = 0;
  u32 m_TagCount = 0;
  s32* m_Tags = nullptr;
};

class AnimationBuffers {
 public:
  static constexpr u32 kBufferCount = 3;
  // The shared buffer, grown to at least size bytes; null when memory runs out.
  static void* Get(u32 index, u32 size);
  static u32 GetSize(u32 index);
  // Frees the three buffers.
  static void Free();
  // Counts the calls of Free: what was prepared in a buffer under another count is gone, even
  // when the buffer came back at the same address.
  static u32 Generation();
};
