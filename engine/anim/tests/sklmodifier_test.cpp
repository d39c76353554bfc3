/*
 * Checks how SklModifier turns its local pose into owner and global matrices and hands them to the
 * other modifiers on its object. SkeletonFixture builds five bones directly from arrays, and
 * PoseRecorder takes the place of a skinned visual and keeps what it is given. The tests follow a
 * pose from a bone write through Update, which queues the job, to SyncRender, which hands the
 * finished buffer over and switches to the other one. The last test loads a skeleton from a file
 * instead, since it needs channel groups.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/anim/posejobs.h"
#include "engine/anim/skeletondata.h"
#include "engine/anim/sklmodifier.h"
#include "engine/anim/tests/skeletonfixture.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "tools/pack/skeletondatawriter.h"

namespace {

// What a skinned visual is handed: the binding and every pose.
class PoseRecorder : public Modifier {
 public:
  // The ids come as a counted array: the count, the ids, then a closing 0, hence count + 2 words.
  // They are copied, while the matrix arrays are kept as pointers so that a test can check which
  // buffer was passed.
  void BindSkeleton(u32 count, mth::Matrix44* pose, const mth::Matrix44* inverse, const u32* ids) override {
    ++binds;
    boneCount = count;
    boundPose = pose;
    inverseBind = inverse;
    boneIds.assign(ids, ids + count + 2);
  }
  // The matrix and point are copied because they are compared after the call has returned. The
  // pose stays a pointer, to identify the buffer.
  void SetSkeletonPose(const mth::Matrix44* matrix, const mth::Vector3* point, mth::Matrix44* pose) override {
    ++poses;
    placement = *matrix;
    reference = *point;
    lastPose = pose;
  }
  int binds = 0, poses = 0;
  u32 boneCount = 0;
  mth::Matrix44* boundPose = nullptr;
  const mth::Matrix44* inverseBind = nullptr;
  std::vector<u32> boneIds;
  mth::Matrix44 placement;
  mth::Vector3 reference = {0, 0, 0};
  mth::Matrix44* lastPose = nullptr;
};

// Rotation about Z, with t in the translation row.
mth::Matrix44 Turned(f32 angle, const mth::Vector3& t) {
  mth::Matrix44 m;
  m.FromAxisAngle({0.0f, 0.0f, 1.0f}, angle);
  m.SetRow(3, t, 1.0f);
  return m;
}

void ExpectSklNear(const mth::Matrix44& a, const mth::Matrix44& b, f32 tolerance) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], tolerance) << "row " << r << " column " << c;
}

class SkeletonFixture : public SkeletonWorldFixture {
 protected:
  // A skeleton of a root, a chain of three under it and a second root, on a new object.
  SklModifier* MakeSkeleton(GameObject** ownerOut = nullptr, u32 extraId = 0x500) {
    GameObject* o = MakeObject({10.0f, 0.0f, 0.0f});
    SklModifier* skeleton = AddSkeleton(o);
    const u32 ids[5] = {0x100, 0x200, 0x300, 0x400, extraId};
    // Indices into the same arrays: bones 1 to 3 each hang under the one before, and bone 4 is a
    // root of its own.
    const s32 fathers[5] = {-1, 0, 1, 2, -1};
    mth::Matrix44 local[5];
    // Bone 2, for example, turns by 0.4 and sits at (1, 1, 0) from its father.
    for (u32 i = 0; i < 5; ++i) local[i] = Turned(0.2f * static_cast<f32>(i), {1.0f, 0.5f * i, 0.0f});
    auto* data = new SkeletonData;
    EXPECT_TRUE(data->Build(5, ids, fathers, local));
    skeleton->SetSkeletonData(data);
    if (ownerOut) *ownerOut = o;
    return skeleton;
  }
};

TEST_F(SkeletonFixture, OwnerAndGlobalPosesFollowTheLocalPose) {
  GameObject* o = nullptr;
  SklModifier* skeleton = MakeSkeleton(&o);
  const SkeletonData* data = skeleton->GetSkeletonData();
  // The pointers are kept across the writes below, and later reads through local are expected to
  // show the new matrices.
  mth::Matrix44* local = skeleton->GetLocalPose();
  mth::Matrix44* owner = skeleton->GetOwnerPose();
  // Roots keep their local matrix; a chain of three is the product of local matrices.
  ExpectSklNear(owner[0], local[0], 0.0f);
  ExpectSklNear(owner[4], local[4], 0.0f);
  mth::Matrix44 chain;
  // Child first, then father, so chain ends as local[3] * local[2] * local[1] * local[0]. Compose
  // is used with its result as an input as well.
  chain.Compose(local[1], local[0]);
  chain.Compose(local[2], chain);
  chain.Compose(local[3], chain);
  ExpectSklNear(owner[3], chain, 1e-5f);
  ExpectSklNear(owner[3], data->GetOwnerBindPose()[3], 1e-5f);

  // A write just before a read shows in both forms of the global matrix.
  skeleton->SetBoneMatrix(1, Turned(1.0f, {0.0f, 3.0f, 0.0f}));
  // Bone 3 hangs under bone 1, so its global matrix is out of date now. The getters below are
  // called without an Update and must still include the write.
  EXPECT_FALSE(skeleton->IsPoseCurrent());
  mth::Matrix44 global, simd, expected, world;
  skeleton->GetBoneGlobalMatrixSimd(3, simd);
  skeleton->GetBoneGlobalMatrix(3, global);
  chain.Compose(local[1], local[0]);
  chain.Compose(local[2], chain);
  chain.Compose(local[3], chain);
  // The expected global matrix is the owner-space chain followed by the object's world transform.
  expected.Compose(chain, o->GetWorldTransform()->ToMatrix(world));
  ExpectSklNear(global, expected, 1e-5f);
  ExpectSklNear(simd, global, 1e-6f);

  // A local scale keeps the bone's translation and rotation.
  const mth::Matrix44 before = local[2];
  mth::Matrix44 scale;
  scale.SetScale({2.0f, 3.0f, 0.5f});
  skeleton->SetBoneLocalScale(2, scale);
  mth::Matrix44 stretch, rotation, beforeRotation;
  mth::Vector3 axes, beforeAxes;
  mth::Matrix44::ExtractRotationAndStretch(stretch, rotation, axes, local[2]);
  mth::Matrix44::ExtractRotationAndStretch(stretch, beforeRotation, beforeAxes, before);
  ExpectSklNear(rotation, beforeRotation, 1e-4f);
  // Compared exactly: the scale must not touch the translation row at all.
  EXPECT_EQ(local[2].GetRow(3).y, before.GetRow(3).y);
  // The bone turns about Z, so row 1 has no z part and its length is that of (x, y). It must equal
  // the Y scale, 3.
  EXPECT_NEAR(std::sqrt(local[2].GetRow(1).x * local[2].GetRow(1).x + local[2].GetRow(1).y * local[2].GetRow(1).y), 3.0f,
              1e-4f);
  EXPECT_EQ(skeleton->FindBoneIndex(0x300), 2);
  EXPECT_EQ(skeleton->FindBoneIndex(0x999), -1);
  SklModifier empty;
  EXPECT_EQ(empty.FindBoneIndex(0x100), -1);
}

TEST_F(SkeletonFixture, UpdateQueuesOnePoseJobAndRenderSyncSwitchesOncePerPose) {
  GameObject* o = nullptr;
  SklModifier* skeleton = MakeSkeleton(&o);
  auto* recorder = Attach(o, new PoseRecorder);
  WorldManager& manager = WorldManager::Get();
  // The list may already hold objects from the setup, so the test counts from here.
  const u32 dirtyBefore = manager.dirtyObjects.Count();
  // The bind pose is current: the first Update queues nothing but still hands it over.
  skeleton->Update();
  EXPECT_EQ(skeleton->GetPendingPoseJob(), nullptr);
  EXPECT_TRUE(skeleton->IsSwapPending());
  EXPECT_EQ(manager.dirtyObjects.Count(), dirtyBefore + 1);
  skeleton->SyncRender(Modifier::kSyncTransform);
  // The sync handed over buffer 0 and made 1 current, so the next pose goes into buffer 1.
  EXPECT_EQ(skeleton->GetCurrentBuffer(), 1u);

  // A changed bone makes the pose out of date, and that is what makes the next Update queue a job.
  skeleton->SetBoneMatrix(3, Turned(0.5f, {0.0f, 0.0f, 2.0f}));
  skeleton->Update();
  JobDesc* job = skeleton->GetPendingPoseJob();
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(manager.dirtyObjects.Count(), dirtyBefore + 1);  // registered once a frame
  skeleton->SetBoneMatrix(3, Turned(0.7f, {0.0f, 0.0f, 2.0f}));
  skeleton->Update();  // the earlier job is waited for and a new one queued
  EXPECT_NE(skeleton->GetPendingPoseJob(), nullptr);
  EXPECT_EQ(manager.dirtyObjects.Count(), dirtyBefore + 1);

  // The sync has to finish the pending job before handing the buffer over, so no job is left after
  // it.
  skeleton->SyncRender(Modifier::kSyncTransform);
  EXPECT_EQ(skeleton->GetPendingPoseJob(), nullptr);
  EXPECT_EQ(recorder->lastPose, skeleton->GetPoseBuffer(1));  // the buffer the job filled
  mth::Matrix44 expected[5];
  // Chained from the local pose as it is now, with bone 3 turned by 0.7. An exact match shows that
  // the second job's result arrived, not the first one's 0.5.
  ChainJointMatrices(expected, skeleton->GetLocalPose(), skeleton->GetSkeletonData()->GetFathers(), 5);
  ExpectSklNear(recorder->lastPose[3], expected[3], 0.0f);
  EXPECT_EQ(skeleton->GetCurrentBuffer(), 0u);
  // A second sync without a new pose does not switch.
  skeleton->SyncRender(Modifier::kSyncTransform);
  EXPECT_EQ(skeleton->GetCurrentBuffer(), 0u);
  skeleton->SyncRender(Modifier::kSyncRegister);  // no matrix change: nothing handed over
  // Three transform syncs, three poses: the one without a new pose still handed a pose over, and
  // the register sync did not.
  EXPECT_EQ(recorder->poses, 3);
}

TEST_F(SkeletonFixture, TheReferencePointIsTheReferenceBoneElseTheCullingCentreElseThePosition) {
  GameObject* o = nullptr;
  SklModifier* skeleton = MakeSkeleton(&o);
  auto* recorder = Attach(o, new PoseRecorder);
  skeleton->SyncRender(Modifier::kSyncTransform);
  EXPECT_EQ(recorder->reference.x, 10.0f);  // the owner's position
  // The centre is in the owner's space: (0, 4, 0) on an object at (10, 0, 0) gives the reference
  // point (10, 4, 0).
  Sphere* sphere = NewPooledVolume<Sphere>(mth::Vector3{0.0f, 4.0f, 0.0f}, 1.0f);
  ASSERT_NE(sphere, nullptr);
  o->cullingVolume = sphere;
  skeleton->SyncRender(Modifier::kSyncTransform);
  EXPECT_NEAR(recorder->reference.x, 10.0f, 1e-6f);
  EXPECT_NEAR(recorder->reference.y, 4.0f, 1e-6f);
  // Detached before the release, so the object does not keep a pointer to a volume given back to
  // its pool.
  o->cullingVolume = nullptr;
  sphere->Release();

  GameObject* second = nullptr;
  // Bone 4 gets the id the modifier looks for. It is a root at (1, 2, 0), so on an object at (10,
  // 0, 0) the reference point is (11, 2, 0).
  SklModifier* withBone = MakeSkeleton(&second, SklModifier::kReferenceBone);
  auto* secondRecorder = Attach(second, new PoseRecorder);
  withBone->SyncRender(Modifier::kSyncTransform);
  mth::Matrix44 global;
  withBone->GetBoneGlobalMatrix(4, global);
  EXPECT_EQ(secondRecorder->reference.x, global.GetRow(3).x);
  EXPECT_EQ(secondRecorder->reference.y, global.GetRow(3).y);
}

TEST_F(SkeletonFixture, BindToOwnerReachesEveryModifierWithTheCountedIdArray) {
  GameObject* o = nullptr;
  SklModifier* skeleton = MakeSkeleton(&o);
  auto* first = Attach(o, new PoseRecorder);
  auto* second = Attach(o, new PoseRecorder);
  // The recorders were attached after the skeleton got its data, so the single bind counted below
  // comes from this call.
  skeleton->BindToOwner(o);
  for (PoseRecorder* r : {first, second}) {
    EXPECT_EQ(r->binds, 1);
    EXPECT_EQ(r->boneCount, 5u);
    EXPECT_EQ(r->boundPose, skeleton->GetPoseBuffer(skeleton->GetCurrentBuffer()));
    EXPECT_EQ(r->inverseBind, skeleton->GetSkeletonData()->GetInverseOwnerBindPose());
    EXPECT_EQ(r->boneIds, (std::vector<u32>{5, 0x100, 0x200, 0x300, 0x400, 0x500, 0}));
  }
  skeleton->Reinit();  // rebinds
  EXPECT_EQ(first->binds, 2);
}

TEST_F(SkeletonFixture, ChannelOffsetsMoveFlaggedBonesByTheirWeights) {
  GameObject* o = MakeObject();
  auto* skeleton = new SklModifier;
  skeleton->owner = o;
  ASSERT_TRUE(o->InsertModifier(skeleton));
  m_Skeletons.push_back(skeleton);
  // From a file: bone 1 takes channel offsets, bone 0 does not; one group moves both by (2, 0, 0).
  pack::SkeletonDataWriter writer(21);
  pack::SkeletonDataBoneSource bone;
  bone.id = 0x10;
  writer.AddBone(bone);
  bone.id = 0x20;
  bone.father = 0;
  // Bone 0 was added before this flag was set, so it is written without it.
  bone.flags = SkeletonBone::kTakesChannels;
  bone.translation = {0.0f, 5.0f, 0.0f};
  writer.AddBone(bone);
  pack::SkeletonDataChannelSource channel;
  channel.flags = SkeletonChannel::kTranslation;
  channel.translation = {2.0f, 0.0f, 0.0f};
  channel.boneId = 0x20;
  pack::SkeletonDataChannelSource other = channel;
  other.boneId = 0x10;
  // Names a bone the skeleton does not have; the channel must be passed over without disturbing
  // the other two.
  pack::SkeletonDataChannelSource nobody = channel;
  nobody.boneId = 0x99;
  writer.AddChannelGroup({channel, other, nobody});
  FakeBigFiles files;
  files.files[0x00400020] = writer.Write();
  big::SetInterface(&files);
  skeleton->SetSkeletonData(SkeletonData::Load(0x00400020));
  big::SetInterface(nullptr);
  ASSERT_NE(skeleton->GetSkeletonData(), nullptr);
  SkeletonChannelState* state = skeleton->GetChannelState();
  ASSERT_NE(state, nullptr);
  skeleton->Update();
  EXPECT_EQ(skeleton->GetLocalPose()[1].GetRow(3).x, 0.0f);  // no slot active
  // Slot 3 plays group 0 at half weight: 2 * 0.5 * 1 = 1 along X, added to the bone's own
  // translation, so Y stays 5.
  state->groups[3] = 0;
  state->weights[3] = 0.5f;
  state->globalWeight = 1.0f;
  skeleton->Update();
  EXPECT_NEAR(skeleton->GetLocalPose()[1].GetRow(3).x, 1.0f, 1e-6f);
  EXPECT_NEAR(skeleton->GetLocalPose()[1].GetRow(3).y, 5.0f, 1e-6f);
  EXPECT_EQ(skeleton->GetLocalPose()[0].GetRow(3).x, 0.0f);  // not flagged
  state->groups[4] = 7;  // a group the table does not have is skipped
  skeleton->Update();
  // Still 1 after another Update: the offset is applied to the bone's base translation and does
  // not add up from one Update to the next.
  EXPECT_NEAR(skeleton->GetLocalPose()[1].GetRow(3).x, 1.0f, 1e-6f);
}

}  // namespace
