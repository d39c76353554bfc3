// Writes skeleton data files (read by SkeletonData::Read, engine/anim/skeletondata.h) in a
// chosen format version and byte order: per bone its pose (translation, rotation quaternion
// and per-axis scale, stored as the version stores poses), father, flags, value, id, tag and
// name; the channel table; named bone buffers; and the runtime skeleton block.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/base/math/matrix.h"
#include "tools/pack/packwriter.h"

namespace pack {

struct SkeletonDataBoneSource {
  mth::Vector3 translation = {0.0f, 0.0f, 0.0f};
  f32 rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};  // quaternion x, y, z, w
  mth::Vector3 scale = {1.0f, 1.0f, 1.0f};
  s32 father = -1;
  u16 flags = 1;
  u32 value = 0;
  u32 id = 0;
  u16 tag = 0;
  std::string name;
};

struct SkeletonDataChannelSource {
  u32 boneId = 0;
  u16 flags = 0;  // bit 0 translation, bit 1 rotation
  mth::Vector3 translation = {0.0f, 0.0f, 0.0f};
  mth::Matrix44 rotation;
};

class SkeletonDataWriter {
 public:

  // version: the format version V; under a header version at or below 12 (0: V itself) V is
  // written as the payload's first word. The header version also decides the width of
  // channel ids.
  explicit SkeletonDataWriter(u32 version, u32 headerVersion = 0)
      : m_Version(version), m_HeaderVersion(headerVersion ? headerVersion : version) {}

  void AddBone(const SkeletonDataBoneSource& bone) { m_Bones.push_back(bone); }
  // A channel group (the table is written when there is at least one group, or when
  // SetEmptyChannelTable asked for a present table without groups).
  void AddChannelGroup(std::vector<SkeletonDataChannelSource> group) { m_Groups.push_back(std::move(group)); }
  void SetEmptyChannelTable() { m_EmptyTable = true; }
  // A bone buffer: its name and (bone index, value) entries, written as given.
  void AddBuffer(std::string name, std::vector<std::pair<u32, u32>> entries) {
    m_Buffers.push_back({std::move(name), std::move(entries)});
  }
  void SetRuntimeBlock(std::vector<u8> block) { m_Runtime = std::move(block); }

  // The local bind matrix the reader makes of a bone at this writer's version.
  mth::Matrix44 LocalMatrix(const SkeletonDataBoneSource& bone) const;
  // The whole file: data-file header and payload.
  std::vector<u8> Write(bool bigEndian = false) const;

 private:
  struct Buffer {
    std::string name;
    std::vector<std::pair<u32, u32>> entries;
  };
  u32 m_Version;
  u32 m_HeaderVersion;
  std::vector<SkeletonDataBoneSource> m_Bones;
  std::vector<std::vector<SkeletonDataChannelSource>> m_Groups;
  bool m_EmptyTable = false;
  std::vector<Buffer> m_Buffers;
  std::vector<u8> m_Runtime;
};

// The pack tool's skeleton data step: a ".wtx" description whose first statement is
// "skeletondata" becomes one skeleton data file (".skn") under the source's key. Statements:
//   version V (21 by default)   bigendian
//   bone ID FATHER X Y Z [TURN [FLAGS]]   (in bone order; TURN: degrees about z)
//   channel GROUP BONEID X Y Z   (a translation offset channel of group GROUP)
//   runtime   (a runtime skeleton block for the bones: their bind poses, no user channels)
bool IsSkeletonDataSource(const std::string& source);
bool CompileSkeletonDataSource(const std::string& source, const std::string& name, u32 key,
                               std::vector<PackFile>& out, std::string* error);

}  // namespace pack
