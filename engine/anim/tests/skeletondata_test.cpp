#include <gtest/gtest.h>

#include "engine/anim/skeletondata.h"

namespace {

TEST(SkeletonData, FindBoneIndex) {
  SkeletonData skeleton;
  EXPECT_EQ(skeleton.FindBoneIndex(0x1234), -1);
  EXPECT_EQ(skeleton.AddBone(0x1234), 0);
  EXPECT_EQ(skeleton.AddBone(0xBEEF), 1);
  EXPECT_EQ(skeleton.FindBoneIndex(0xBEEF), 1);
  EXPECT_EQ(skeleton.FindBoneIndex(0x1234), 0);
  EXPECT_EQ(skeleton.FindBoneIndex(0x9999), -1);
  EXPECT_EQ(SkeletonData::FindBoneIndex(nullptr, 0x1234), -1);
  for (u32 i = 2; i < SkeletonData::kMaxBones; ++i) EXPECT_GE(skeleton.AddBone(0x10000 + i), 0);
  EXPECT_EQ(skeleton.AddBone(0xFFFF), -1);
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
