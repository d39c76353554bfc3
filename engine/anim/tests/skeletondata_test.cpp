#include <gtest/gtest.h>

#include <cstring>

#include "engine/anim/compressed/animclip.h"
#include "engine/anim/skeletondata.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/math/quaternion.h"
#include "engine/base/stream/refusedfile.h"
#include "tools/pack/animclipwriter.h"
#include "tools/pack/skeletondatawriter.h"

namespace {

constexpr u32 kSkeletonKey = 0x00400010;

// Three bones: a root, its child turned about z and moved, and a grandchild scaled.
std::vector<pack::SkeletonDataBoneSource> ThreeBones() {
  std::vector<pack::SkeletonDataBoneSource> bones(3);
  const f32 s = std::sin(0.25f), c = std::cos(0.25f);
  bones[0].translation = {1.0f, 2.0f, 3.0f};
  bones[0].id = 0x100;
  bones[0].name = "root";
  bones[1].translation = {0.0f, 4.0f, 0.0f};
  bones[1].rotation[2] = s;
  bones[1].rotation[3] = c;
  bones[1].father = 0;
  bones[1].id = 0x200;
  bones[1].tag = 7;
  bones[1].flags = 3;
  bones[1].name = "spine";
  bones[2].translation = {0.5f, 0.0f, 1.0f};
  bones[2].scale = {2.0f, 1.0f, 0.5f};
  bones[2].father = 1;
  bones[2].id = 0x100;  // shares bone 0's id
  bones[2].tag = 7;     // and bone 1's tag
  bones[2].name = "hand";
  return bones;
}

std::vector<u8> RuntimeBlock(u32 joints) {
  pack::AnimSkeletonWriter writer;
  anim::AnimJoint joint = {{0, 0, 0, 1}, {0, 0, 0, 1}, {1, 1, 1, 0}};
  for (u32 j = 0; j < joints; ++j) writer.AddJoint(joint, 0x1000 + j);
  return writer.Write();
}

void ExpectMatrixNear(const mth::Matrix44& a, const mth::Matrix44& b, f32 tolerance = 1e-5f) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], tolerance) << "row " << r << " column " << c;
}

class SkeletonDataFiles : public ::testing::Test {
 protected:
  void SetUp() override { big::SetInterface(&files); }
  void TearDown() override { big::SetInterface(nullptr); }
  SkeletonData* Load(const std::vector<u8>& file) {
    files.files[kSkeletonKey] = file;
    return SkeletonData::Load(kSkeletonKey);
  }
  FakeBigFiles files;
};

TEST_F(SkeletonDataFiles, EachVersionReadsItsFieldsInBothByteOrders) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    {
      // Version 8: identity poses, no fathers, default ids; the runtime block is kept.
      pack::SkeletonDataWriter writer(8, 8);
      for (const auto& bone : ThreeBones()) writer.AddBone(bone);
      writer.SetRuntimeBlock(RuntimeBlock(3));
      SkeletonData* data = Load(writer.Write(big));
      ASSERT_NE(data, nullptr);
      ASSERT_EQ(data->GetBoneCount(), 3u);
      mth::Matrix44 identity;
      identity.SetIdentity();
      for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(data->GetFather(i), -1);
        EXPECT_EQ(data->GetBone(i).id, 255u);
        ExpectMatrixNear(data->GetLocalBindPose()[i], identity);
        ExpectMatrixNear(data->GetInverseOwnerBindPose()[i], identity);
      }
      EXPECT_EQ(data->FindBoneIndex(255), 0);
      ASSERT_NE(data->GetRuntimeSkeleton(), nullptr);
      EXPECT_EQ(data->GetRuntimeSkeleton()->jointCount, 3u);
      EXPECT_EQ(data->GetChannelTable(), nullptr);
      data->Release();
    }
    {
      // Header version 12, payload version 14: translation, quaternion and scale; ids and
      // names; no tags; channel ids as 16 bits.
      pack::SkeletonDataWriter writer(14, 12);
      for (const auto& bone : ThreeBones()) writer.AddBone(bone);
      pack::SkeletonDataChannelSource channel;
      channel.boneId = 0x200;
      channel.flags = 1;
      channel.translation = {2.0f, 0.0f, 0.0f};
      writer.AddChannelGroup({channel});
      SkeletonData* data = Load(writer.Write(big));
      ASSERT_NE(data, nullptr);
      ASSERT_EQ(data->GetBoneCount(), 3u);
      for (u32 i = 0; i < 3; ++i) ExpectMatrixNear(data->GetLocalBindPose()[i], writer.LocalMatrix(ThreeBones()[i]));
      EXPECT_EQ(data->GetFather(2), 1);
      EXPECT_EQ(data->GetBone(1).id, 0x200u);
      EXPECT_STREQ(data->GetBone(1).name, "spine");
      EXPECT_EQ(data->GetBone(1).tag, 255u);
      ASSERT_NE(data->GetChannelTable(), nullptr);
      ASSERT_EQ(data->GetChannelTable()->groupCount, 1u);
      EXPECT_EQ(data->GetChannelTable()->groups[0].channels[0].boneId, 0x200u);
      EXPECT_FLOAT_EQ(data->GetChannelTable()->groups[0].channels[0].translation.x, 2.0f);
      // Owner bind pose: a chain of local x father's owner matrices.
      mth::Matrix44 owner1, owner2;
      owner1.Compose(data->GetLocalBindPose()[1], data->GetLocalBindPose()[0]);
      owner2.Compose(data->GetLocalBindPose()[2], owner1);
      ExpectMatrixNear(data->GetOwnerBindPose()[2], owner2);
      mth::Matrix44 product;
      product.Compose(data->GetOwnerBindPose()[2], data->GetInverseOwnerBindPose()[2]);
      mth::Matrix44 identity;
      ExpectMatrixNear(product, identity.SetIdentity(), 1e-4f);
      data->Release();
    }
    {
      // Version 21: pose matrices, tags, buffers and the runtime block.
      pack::SkeletonDataWriter writer(21);
      for (const auto& bone : ThreeBones()) writer.AddBone(bone);
      writer.AddBuffer("weights", {{2, 77}, {9, 5}, {0, 11}});  // bone 9 does not exist
      writer.SetRuntimeBlock(RuntimeBlock(3));
      SkeletonData* data = Load(writer.Write(big));
      ASSERT_NE(data, nullptr);
      for (u32 i = 0; i < 3; ++i) ExpectMatrixNear(data->GetLocalBindPose()[i], writer.LocalMatrix(ThreeBones()[i]));
      EXPECT_EQ(data->FindBoneIndex(0x100), 0);  // the earlier of two bones with the id
      EXPECT_EQ(data->FindBoneIndex(0x200), 1);
      EXPECT_EQ(data->FindBoneIndex(0x300), -1);
      EXPECT_EQ(data->FindBoneByTag(7), 2);  // the later of two bones with the tag
      EXPECT_EQ(data->FindBoneByTag(3), -1);
      ASSERT_EQ(data->GetBufferCount(), 1u);
      const SkeletonBuffer& buffer = data->GetBuffer(0);
      EXPECT_STREQ(buffer.name, "weights");
      ASSERT_EQ(buffer.values.Count(), 3u);
      EXPECT_EQ(buffer.values[0], 11u);
      EXPECT_EQ(buffer.values[1], 0u);
      EXPECT_EQ(buffer.values[2], 77u);
      EXPECT_EQ(buffer.boneIndices[2], 0u);  // bone 2's id names bone 0 first
      EXPECT_NE(data->GetRuntimeSkeleton(), nullptr);
      data->Release();
    }
  }
}

TEST_F(SkeletonDataFiles, DamagedFilesAreRefusedOrLoseOnlyTheDamagedPart) {
  const u32 refusedBefore = RefusedFileCount();
  // A father that is not below its bone.
  std::vector<pack::SkeletonDataBoneSource> bones = ThreeBones();
  bones[1].father = 2;
  pack::SkeletonDataWriter looping(21);
  for (const auto& bone : bones) looping.AddBone(bone);
  EXPECT_EQ(Load(looping.Write()), nullptr);
  EXPECT_EQ(RefusedFileCount(), refusedBefore + 1);

  // A bone count beyond the data, and a file cut inside a bone name.
  pack::SkeletonDataWriter good(21);
  for (const auto& bone : ThreeBones()) good.AddBone(bone);
  std::vector<u8> file = good.Write();
  std::vector<u8> counted = file;
  const u32 huge = 0x10000000;
  std::memcpy(counted.data() + 32, &huge, 4);
  EXPECT_EQ(Load(counted), nullptr);
  // The same at version 8, whose bones carry no father word: each still takes its value.
  pack::SkeletonDataWriter early(8);
  for (const auto& bone : ThreeBones()) early.AddBone(bone);
  std::vector<u8> earlyCounted = early.Write();
  std::memcpy(earlyCounted.data() + 36, &huge, 4);  // after the version word
  EXPECT_EQ(Load(earlyCounted), nullptr);
  std::vector<u8> cut(file.begin(), file.begin() + 32 + 4 + 64 + 4 + 2 + 4 + 4 + 2 + 4 + 2);
  const u32 payload = static_cast<u32>(cut.size() - 32);
  std::memcpy(cut.data() + 4, &payload, 4);
  EXPECT_EQ(Load(cut), nullptr);

  // A root after a child is still a root; a runtime block for another joint count is dropped.
  bones = ThreeBones();
  bones[2].father = -1;
  pack::SkeletonDataWriter late(21);
  for (const auto& bone : bones) late.AddBone(bone);
  late.SetRuntimeBlock(RuntimeBlock(4));
  SkeletonData* data = Load(late.Write());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->GetFather(2), -1);
  ExpectMatrixNear(data->GetOwnerBindPose()[2], data->GetLocalBindPose()[2]);
  EXPECT_EQ(data->GetRuntimeSkeleton(), nullptr);
  data->Release();

  // A missing file gives nothing; an empty skeleton loads with no bones.
  EXPECT_EQ(SkeletonData::Load(0x00400011), nullptr);
  pack::SkeletonDataWriter empty(21);
  data = Load(empty.Write());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->GetBoneCount(), 0u);
  EXPECT_EQ(data->FindBoneIndex(255), -1);
  data->Release();
}

TEST(AnimationBuffers, GrowAndFree) {
  void* a = AnimationBuffers::Get(0, 64);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(AnimationBuffers::Get(0, 32), a);  // big enough already
  ASSERT_NE(AnimationBuffers::Get(0, 4096), nullptr);
  EXPECT_EQ(AnimationBuffers::GetSize(0), 4096u);
  EXPECT_EQ(AnimationBuffers::Get(3, 8), nullptr);
  AnimationBuffers::Free();
  EXPECT_EQ(AnimationBuffers::GetSize(0), 0u);
}

}  // namespace
