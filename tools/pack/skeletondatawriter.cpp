/*
 * Turns a line-based skeleton description into one binary skeleton file. CompileSkeletonDataSource
 * collects bones and channel groups first and creates the SkeletonDataWriter only after the last
 * statement, so the version and byte order lines may stand anywhere after the opening one. Write
 * then emits the payload field by field, with the format version deciding which fields exist and
 * how wide they are, and wraps it in the data file header. The order of the writes is the file
 * layout, so moving one shifts everything after it.
 */
#include "tools/pack/skeletondatawriter.h"

#include <cmath>
#include <cstring>

#include "engine/base/math/quaternion.h"
#include "engine/base/stream/datafile.h"
#include "tools/pack/animclipwriter.h"
#include "tools/pack/packwriter.h"
#include "tools/pack/sourcetext.h"

namespace pack {

namespace {

struct SkeletonBytes : OrderedBytes {
  void Vec(const mth::Vector3& v) {
    F32(v.x);
    F32(v.y);
    F32(v.z);
  }
  void Matrix(const mth::Matrix44& m) {
    for (const auto& row : m.m)
      for (f32 f : row) F32(f);
  }
};

mth::Matrix44 RotationOf(const SkeletonDataBoneSource& bone) {
  mth::Matrix44 r;
  mth::Quaternion q = {bone.rotation[0], bone.rotation[1], bone.rotation[2], bone.rotation[3]};
  q.ToMatrix(r);
  return r;
}

}  // namespace

// Row i of the rotation is multiplied by scale i, so a scale of (2, 1, 1) doubles only the first
// row; the translation fills row 3. Below version 9 the result is identity because Write stores no
// pose for those versions.
mth::Matrix44 SkeletonDataWriter::LocalMatrix(const SkeletonDataBoneSource& bone) const {
  mth::Matrix44 out;
  out.SetIdentity();
  if (m_Version < 9) return out;
  const mth::Matrix44 r = RotationOf(bone);
  const f32 s[3] = {bone.scale.x, bone.scale.y, bone.scale.z};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out.m[i][j] = s[i] * r.m[i][j];
  out.SetRow(3, bone.translation, 1.0f);
  return out;
}

std::vector<u8> SkeletonDataWriter::Write(bool bigEndian) const {
  const u32 v = m_Version;
  SkeletonBytes out;
  out.big = bigEndian;
  if (m_HeaderVersion <= 12) out.U32(v);
  out.U32(static_cast<u32>(m_Bones.size()));
  for (const SkeletonDataBoneSource& bone : m_Bones) {
    // From version 21 a pose is one combined matrix of 16 floats. Versions 9 to 20 keep the parts
    // separate: at 9 to 16 that is 3 + 4 + 9 floats, at 17 to 20 it is 3 + 16 + 9, as the
    // quaternion becomes a matrix.
    if (v >= 21) {
      out.Matrix(LocalMatrix(bone));
    } else if (v >= 9) {
      out.Vec(bone.translation);
      if (v >= 17) out.Matrix(RotationOf(bone));
      else
        for (f32 q : bone.rotation) out.F32(q);
      const f32 scale[9] = {bone.scale.x, 0, 0, 0, bone.scale.y, 0, 0, 0, bone.scale.z};
      for (f32 f : scale) out.F32(f);
    }
    if (v >= 9) out.U32(static_cast<u32>(bone.father));
    if (v >= 2) out.U16(bone.flags);
    // Before version 13 only the low 16 bits of the value are kept.
    if (v >= 13) out.U32(bone.value);
    else out.U16(bone.value);
    if (v >= 3 && v <= 17) out.Zeros(v == 3 ? 4 : 2);
    if (v >= 11) out.U32(bone.id);
    if (v >= 15) out.U16(bone.tag);
    if (v >= 13) {
      // Both the length and the length with its terminator are stored, then the bytes: "bone0"
      // gives 5, 6 and six bytes. Buffer names further down store only the second count.
      const u32 length = static_cast<u32>(bone.name.size());
      out.U32(length);
      out.U32(length + 1);
      out.Raw(bone.name.c_str(), length + 1);
    }
    if (v >= 6 && v <= 19) out.Zeros(12);
    if (v >= 10 && v <= 15) out.Zeros(4);
  }
  if (v >= 4) {
    // The flag word tells a missing table (0) from a present one with no groups (1, then a count
    // of 0).
    const bool present = !m_Groups.empty() || m_EmptyTable;
    out.U32(present ? 1 : 0);
    if (present) {
      out.U32(static_cast<u32>(m_Groups.size()));
      for (const auto& group : m_Groups) {
        out.U32(static_cast<u32>(group.size()));
        for (const SkeletonDataChannelSource& c : group) {
          if (m_HeaderVersion >= 14) out.U32(c.boneId);
          else out.U16(c.boneId);
          out.U16(c.flags);
          // Only bits 0 and 1 bring data with them, so a channel's size depends on its flags.
          if (c.flags & 1) out.Vec(c.translation);
          if (c.flags & 2) out.Matrix(c.rotation);
        }
        out.Zeros(64);
      }
    }
  }
  if (v >= 7 && v <= 11) out.U32(0);
  if (v >= 19) {
    out.U32(static_cast<u32>(m_Buffers.size()));
    for (const Buffer& buffer : m_Buffers) {
      out.U32(static_cast<u32>(buffer.name.size() + 1));
      out.Raw(buffer.name.c_str(), buffer.name.size() + 1);
      out.U32(static_cast<u32>(buffer.entries.size()));
      for (const auto& [bone, value] : buffer.entries) {
        out.U32(bone);
        out.U32(value);
      }
    }
  }
  if (v >= 8) {
    // Without a runtime block the size is 0 and no bytes follow, but the closing zero word is
    // still written.
    out.U32(static_cast<u32>(m_Runtime.size()));
    out.Raw(m_Runtime.data(), m_Runtime.size());
    out.U32(0);
  }
  return WithDataFileHeader(ResourceTag("SKN_"), m_HeaderVersion, out.data, bigEndian);
}

bool IsSkeletonDataSource(const std::string& source) { return SourceFirstStatement(source) == "skeletondata"; }

bool CompileSkeletonDataSource(const std::string& source, const std::string& name, u32 key,
                               std::vector<PackFile>& out, std::string* error) {
  SourceStatements in(source, name, error);
  std::vector<std::string> w;
  if (!in.Next(w) || w.size() != 1 || w[0] != "skeletondata") return in.Fail("the first statement is skeletondata");
  u32 version = 21;
  bool big = false, runtime = false;
  std::vector<SkeletonDataBoneSource> bones;
  std::vector<std::vector<SkeletonDataChannelSource>> groups;
  while (in.Next(w)) {
    std::vector<f32> f;
    // Operands are read as floats up to the first that fails, so f[i] belongs to w[i + 1]. A
    // failure is no error yet: it only keeps the bone and channel branches from matching.
    bool numbers = true;
    for (size_t i = 1; i < w.size() && numbers; ++i) {
      f32 v;
      numbers = SourceParseF32(w[i], &v);
      f.push_back(v);
    }
    u32 a = 0, b = 0;
    // The body is empty because the condition itself stores the parsed number in version.
    if (w[0] == "version" && w.size() == 2 && SourceParseU32(w[1], &version) && version >= 1) {
    } else if (w[0] == "bigendian" && w.size() == 1) {
      big = true;
    } else if (w[0] == "runtime" && w.size() == 1) {
      runtime = true;
    } else if (w[0] == "bone" && w.size() >= 6 && w.size() <= 8 && numbers && SourceParseU32(w[1], &a)) {
      SkeletonDataBoneSource bone;
      bone.id = a;
      bone.father = static_cast<s32>(f[1]);
      bone.translation = {f[2], f[3], f[4]};
      if (w.size() >= 7) {
        // A turn about z by an angle has the quaternion (0, 0, sin(half), cos(half)), with half in
        // radians: 90 degrees gives about 0.7071 for both z and w.
        const f32 half = f[5] * 0.5f * 3.14159265f / 180.0f;
        bone.rotation[2] = std::sin(half);
        bone.rotation[3] = std::cos(half);
      }
      if (w.size() == 8 && SourceParseU32(w[7], &b)) bone.flags = static_cast<u16>(b);
      bone.tag = static_cast<u16>(bones.size());
      bone.name = "bone" + std::to_string(bones.size());
      // The father is an index into the bones read so far, not an ID. The first bone therefore
      // needs a negative one such as -1, and a bone cannot name itself.
      if (bone.father >= static_cast<s32>(bones.size())) return in.Fail("a bone's father comes before it");
      bones.push_back(bone);
    } else if (w[0] == "channel" && w.size() == 6 && numbers && SourceParseU32(w[1], &a) && SourceParseU32(w[2], &b) &&
               a < 128) {
      // Group numbers may skip: naming group 3 first also creates groups 0 to 2, which are written
      // with a channel count of 0. The limit of 128 bounds this growth.
      if (groups.size() <= a) groups.resize(a + 1);
      SkeletonDataChannelSource channel;
      channel.boneId = b;
      channel.flags = 1;
      channel.translation = {f[2], f[3], f[4]};
      channel.rotation.SetIdentity();
      groups[a].push_back(channel);
    } else {
      return in.Fail("unknown or malformed statement for skeleton data: " + w[0]);
    }
  }
  SkeletonDataWriter writer(version);
  for (const SkeletonDataBoneSource& bone : bones) writer.AddBone(bone);
  for (auto& group : groups) writer.AddChannelGroup(std::move(group));
  if (runtime) {
    AnimSkeletonWriter block;
    for (const SkeletonDataBoneSource& bone : bones)
      block.AddJoint({{bone.rotation[0], bone.rotation[1], bone.rotation[2], bone.rotation[3]},
                      {bone.translation.x, bone.translation.y, bone.translation.z, 1.0f},
                      {bone.scale.x, bone.scale.y, bone.scale.z, 0.0f}},
                     bone.id);
    writer.SetRuntimeBlock(block.Write());
  }
  PackFile packed;
  packed.name = ReplaceExtension(name, ".skn");
  packed.key = key;
  packed.data = writer.Write(big);
  // Reached only once the whole source has parsed, so a failed compile adds nothing to out.
  out.push_back(std::move(packed));
  return true;
}

}  // namespace pack
