/*
 * Checks pose sampling, local-to-model chaining and event signalling by calling the job functions
 * directly on the test's thread. In most cases a JobDesc is filled first, a JobFrame is wrapped
 * around it with whatever scratch the case wants, and the matrices left in the caller's arrays are
 * compared with ones built here from angles and translations. SamplePose is also called without a
 * descriptor. The sampling cases share one fixture, which owns the skeleton, clip, scratch and
 * output arrays that the jobs point into.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/anim/compressed/tests/animdecode_testsupport.h"
#include "engine/anim/posejobs.h"
#include "engine/anim/skeletondata.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/thread/thread.h"
#include "tools/pack/animclipwriter.h"

namespace {

using Key = std::array<f32, 4>;
// Sine and cosine of 45 degrees are equal, so this one value fills both z and w of the quaternion
// for a 90 degree turn about z.
constexpr f32 kQuarterSin = 0.70710677f;

// Three joints in a chain, bind translations (1, 0, 0) each, no rotation; a clip turning each
// a quarter about z and moving joint 1 to (0, 2, 0); joint weights 0, 255 and 128.
struct SampleFixture {
  SampleFixture(bool weighted) {
    pack::AnimSkeletonWriter skeletonWriter;
    for (u32 j = 0; j < 3; ++j) skeletonWriter.AddJoint({{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 1, 1}}, 0x7000 + j);
    skeletonWriter.SetWithoutHashes();
    skeleton = animtest::AlignedBlock(skeletonWriter.Write());
    pack::AnimClipWriter clipWriter(30.0f, 2, 1);
    // Both keys of a channel are equal, so the sampled pose does not hinge on interpolation
    // between them.
    for (u16 j = 0; j < 3; ++j)
      clipWriter.AddChannel(anim::kKindRotation, j, std::vector<Key>(2, Key{0, 0, kQuarterSin, kQuarterSin}));
    clipWriter.AddChannel(anim::kKindTranslation, 1, std::vector<Key>(2, Key{0, 2, 0, 0}));
    if (weighted) clipWriter.SetWeights({0, 255, 128, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    clip = animtest::AlignedBlock(clipWriter.Write());
    // The leaf refers to the bytes owned by clip, so clip must be filled first and stay alive as
    // long as the leaf is used.
    leaf.address = Keel::Ref32<const u8>(clip.Data());
    leaf.time = 0.0f;
    // The scratch constant counts bytes; the division turns it into a number of joints.
    scratch.resize(kSampleJobScratch / sizeof(anim::AnimJoint));
  }
  const anim::AnimSkeleton* Skeleton() const { return reinterpret_cast<const anim::AnimSkeleton*>(skeleton.Data()); }

  animtest::AlignedBlock skeleton, clip;
  anim::BlendLeaf leaf = {};
  std::vector<anim::AnimJoint> scratch;
  s32 parents[4] = {-1, 0, 1, 0};
  mth::Matrix44 local[3], model[3];
};

void ExpectPoseNear(const mth::Matrix44& a, const mth::Matrix44& b, f32 tolerance) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], tolerance) << "row " << r << " column " << c;
}

// Builds the expected matrix from a half-angle quaternion: for 1.5707964 both sine and cosine come
// to about 0.7071, the same rotation the clip's keys hold.
mth::Matrix44 TurnAboutZ(f32 angle, const mth::Vector3& t) {
  mth::Matrix44 m;
  const anim::AnimJoint joint = {{0, 0, std::sin(angle / 2), std::cos(angle / 2)}, {t.x, t.y, t.z, 1}, {1, 1, 1, 0}};
  JointToMatrix(m, joint);
  return m;
}

TEST(SampleAnimationJob, WeightsBlendEachJointWithItsBindPose) {
  // Slots name memory of the engine arena: the fixture lives on the heap.
  auto fixture = std::make_unique<SampleFixture>(true);
  SampleFixture& f = *fixture;
  PoseSpillTable* spill = GetPoseSpillTable();
  ASSERT_NE(spill, nullptr);
  alignas(128) JobDesc desc;
  InitSampleAnimationJob(&desc, f.Skeleton(), spill, nullptr, 0, &f.leaf, 1, f.local, f.model, f.parents);
  JobFrame frame{&desc, nullptr, f.scratch.data(), &desc.result, 0, 1};
  SampleAnimationJob(&frame);
  EXPECT_EQ(frame.result, 1u);
  EXPECT_EQ(spill->claimed.load(), 0u);  // the spill slot is free again
  ExpectPoseNear(f.local[0], TurnAboutZ(0.0f, {1, 0, 0}), 1e-5f);                   // weight 0: bind pose
  ExpectPoseNear(f.local[1], TurnAboutZ(1.5707964f, {0, 2, 0}), 1e-3f);             // 255: the clip
  // Both rotations share the z axis, so a slerp scales the angle linearly: 128/255 is about 0.502,
  // which turns joint 2 by about 0.788 instead of 1.571. Its translation stays (1, 0, 0) because
  // the clip moves only joint 1.
  const f32 half = 128.0f / 255.0f;
  ExpectPoseNear(f.local[2], TurnAboutZ(1.5707964f * half, {1, 0, 0}), 1e-3f);      // 128: the slerp
  // The model matrices chain the local ones through the parents; the root is its local matrix.
  ExpectPoseNear(f.model[0], f.local[0], 0.0f);
  mth::Matrix44 chained;
  chained.Compose(f.local[1], f.model[0]);
  ExpectPoseNear(f.model[1], chained, 1e-5f);
  chained.Compose(f.local[2], f.model[1]);
  ExpectPoseNear(f.model[2], chained, 1e-5f);
  AnimationBuffers::Free();
}

TEST(SampleAnimationJob, WithoutWeightsEveryJointIsTheClipsAndLeafZeroIsTheTree) {
  auto fixture = std::make_unique<SampleFixture>(false);
  SampleFixture& f = *fixture;
  SamplePose(f.Skeleton(), nullptr, nullptr, 0, &f.leaf, 1, f.local, f.model, f.parents, f.scratch.data(),
             kSampleJobScratch);
  ExpectPoseNear(f.local[0], TurnAboutZ(1.5707964f, {1, 0, 0}), 1e-3f);
  ExpectPoseNear(f.local[2], TurnAboutZ(1.5707964f, {1, 0, 0}), 1e-3f);
  // A tree the evaluator cannot run (a leaf count of 0) leaves the bind pose.
  SamplePose(f.Skeleton(), nullptr, nullptr, 0, &f.leaf, 0, f.local, f.model, f.parents, f.scratch.data(),
             kSampleJobScratch);
  // The first call left joint 1 turned and at (0, 2, 0), so finding (1, 0, 0) unturned shows that
  // the bind pose was written, not that the array was left alone.
  ExpectPoseNear(f.local[1], TurnAboutZ(0.0f, {1, 0, 0}), 1e-6f);
}

TEST(SampleAnimationJob, WithoutScratchThePoseStays) {
  auto fixture = std::make_unique<SampleFixture>(false);
  SampleFixture& f = *fixture;
  // The marker matches neither the bind pose nor the clip, so a write of either one would show.
  const mth::Matrix44 marker = TurnAboutZ(0.7f, {3, 2, 1});
  for (u32 j = 0; j < 3; ++j) f.local[j] = f.model[j] = marker;
  alignas(128) JobDesc desc;
  InitSampleAnimationJob(&desc, f.Skeleton(), nullptr, nullptr, 0, &f.leaf, 1, f.local, f.model, f.parents);
  // The scheduler hands a null scratch when it cannot grow the worker's block.
  JobFrame frame{&desc, nullptr, nullptr, &desc.result, 0, 1};
  SampleAnimationJob(&frame);
  // The job still reports 1, although it wrote no matrix.
  EXPECT_EQ(frame.result, 1u);
  for (u32 j = 0; j < 3; ++j) {
    ExpectPoseNear(f.local[j], marker, 0.0f);
    ExpectPoseNear(f.model[j], marker, 0.0f);
  }
}

TEST(PoseJobs, ChainAndSignalJobsThroughTheirDescriptors) {
  // Bones 0 and 2 are roots (2 after a child), 1 hangs from 0, 3 from 2.
  struct Chain {
    mth::Matrix44 local[4], model[4];
    s32 parents[4] = {-1, 0, -1, 2};
  };
  auto chain = std::make_unique<Chain>();
  mth::Matrix44* local = chain->local;
  mth::Matrix44* model = chain->model;
  const s32* parents = chain->parents;
  // Each bone gets its own angle (0.3, 0.6, 0.9, 1.2) and x translation, so a bone chained to the
  // wrong parent gives a different matrix.
  for (u32 i = 0; i < 4; ++i) local[i] = TurnAboutZ(0.3f * static_cast<f32>(i + 1), {1.0f + i, 2.0f, -1.0f});
  alignas(128) JobDesc desc;
  InitChainJointMatricesJob(&desc, local, parents, 4, model);
  JobFrame frame{&desc, nullptr, nullptr, &desc.result, 0, 1};
  OwnerPoseJobEntry(&frame);
  EXPECT_EQ(frame.result, 1u);
  ExpectPoseNear(model[0], local[0], 0.0f);
  ExpectPoseNear(model[2], local[2], 0.0f);
  mth::Matrix44 expected;
  expected.Compose(local[1], local[0]);
  ExpectPoseNear(model[1], expected, 1e-5f);
  expected.Compose(local[3], local[2]);
  ExpectPoseNear(model[3], expected, 1e-5f);

  auto* event = new thr::Event;
  ASSERT_TRUE(event->Create("pose", true));
  // The descriptor still holds the chain job's parameters, so it is cleared before being set up
  // again.
  std::memset(static_cast<void*>(&desc), 0, sizeof(desc));
  desc.Init(&SignalEventJob, 1, 0, 0, 0, 0, 0);
  // The parameter's place is looked up through layout, which the memset zeroed, so this has to
  // follow Init.
  desc.params[desc.layout[3]] = Keel::ToRef32(event);
  frame = {&desc, nullptr, nullptr, &desc.result, 0, 1};
  EXPECT_FALSE(event->IsSet());
  SignalEventJob(&frame);
  EXPECT_TRUE(event->IsSet());
  EXPECT_EQ(frame.result, 1u);
  delete event;
}

}  // namespace
