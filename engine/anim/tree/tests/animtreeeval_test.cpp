#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/anim/clipresource.h"
#include "engine/anim/posejobs.h"
#include "engine/anim/signals.h"
#include "engine/anim/skeletondata.h"
#include "engine/anim/sklmodifier.h"
#include "engine/anim/tests/skeletonfixture.h"
#include "engine/anim/tree/animsampler.h"
#include "engine/anim/tree/animtree.h"
#include "engine/anim/tree/animtreevisitors.h"
#include "engine/base/preloader/preloader.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/stream/datafile.h"
#include "keel/memory/ref32.h"
#include "tools/pack/animclipwriter.h"
#include "tools/pack/packwriter.h"
#include "tools/pack/skeletondatawriter.h"

namespace {

constexpr u32 kEvalClipKey = 0x00700051;
constexpr u32 kEvalSkeletonKey = 0x00400051;
constexpr u32 kEvalOldSkeletonKey = 0x00400052;
constexpr u32 kEvalSignalBlock = 7;
// The clip: 31 frames at 30 per second (1 s). Bone 0 moves 2 units a second along x and
// turns 0.6 rad a second about z; bone 1 turns 1.2 rad a second about z; bone 2 holds a fixed
// rotation, translation and scale.
constexpr u32 kEvalFrames = 31;
const f32 kEvalFixedRotation[4] = {0.1f, 0.2f, 0.3f, 0.92736185f};  // normalised

std::array<f32, 4> EvalTurnZ(f32 angle) { return {0.0f, 0.0f, std::sin(angle / 2), std::cos(angle / 2)}; }

std::vector<u8> EvalClipFile() {
  pack::AnimClipWriter writer(30.0f, kEvalFrames, 8);
  std::vector<std::array<f32, 4>> rootTurn, rootMove, childTurn;
  for (u32 f = 0; f < kEvalFrames; ++f) {
    const f32 t = static_cast<f32>(f) / 30.0f;
    rootTurn.push_back(EvalTurnZ(0.6f * t));
    rootMove.push_back({2.0f * t, 0.0f, 0.0f, 0.0f});
    childTurn.push_back(EvalTurnZ(1.2f * t));
  }
  writer.AddChannel(anim::kKindRotation, 0, rootTurn);
  writer.AddChannel(anim::kKindTranslation, 0, rootMove);
  writer.AddChannel(anim::kKindRotation, 1, childTurn);
  const std::array<f32, 4> fixed = {kEvalFixedRotation[0], kEvalFixedRotation[1], kEvalFixedRotation[2],
                                    kEvalFixedRotation[3]};
  writer.AddChannel(anim::kKindRotation, 2, std::vector<std::array<f32, 4>>(kEvalFrames, fixed));
  writer.AddChannel(anim::kKindTranslation, 2, std::vector<std::array<f32, 4>>(kEvalFrames, {5.0f, 6.0f, 7.0f, 0}));
  writer.AddChannel(anim::kKindScale, 2, std::vector<std::array<f32, 4>>(kEvalFrames, {2.0f, 3.0f, 4.0f, 0}));
  std::vector<u8> block = writer.Write();
  const f32 duration = 1.0f;
  std::memcpy(block.data() + 4, &duration, 4);

  pack::OrderedBytes out;
  out.U32(ResourceData::kHasCues);
  out.F32(1.0f / 30.0f);
  // The key list: a signal key in block 7 from 0.55 s for 0.2 s, and a segment (block 60000)
  // over the whole clip, which is no signal.
  out.U16(0xC0DE);
  out.U32(1);
  out.U32(2);
  for (const auto& [blockId, start, length] : {std::tuple<u32, f32, f32>{kEvalSignalBlock, 0.55f, 0.2f},
                                               std::tuple<u32, f32, f32>{60000, 0.0f, 1.0f}}) {
    out.U32(blockId);
    out.U32(1);
    out.F32(start);
    out.F32(length);
    out.U32(3);  // the payload sees entered and ended
    out.U32(0);  // kind 0
    out.U32(42);
  }
  out.U32(static_cast<u32>(block.size()));
  out.Raw(block.data(), block.size());
  out.U32(0);
  out.F32(1.5f);  // speed
  return pack::WithDataFileHeader(ResourceTag("TRL_"), 34, out.data);
}

// Three bones in a chain: ids 0x10, 0x20, 0x30, each 1 along x from its father; from version 8
// with the runtime block of their bind poses.
std::vector<u8> EvalSkeletonFile(u32 version) {
  pack::SkeletonDataWriter writer(version);
  pack::AnimSkeletonWriter runtime;
  for (u32 i = 0; i < 3; ++i) {
    pack::SkeletonDataBoneSource bone;
    bone.translation = {i ? 1.0f : 0.0f, 0.0f, 0.0f};
    bone.father = static_cast<s32>(i) - 1;
    bone.id = 0x10 * (i + 1);
    writer.AddBone(bone);
    runtime.AddJoint({{0, 0, 0, 1}, {bone.translation.x, 0, 0, 1}, {1, 1, 1, 0}}, bone.id);
  }
  if (version >= 8) writer.SetRuntimeBlock(runtime.Write());
  return writer.Write();
}

void ExpectEvalNear(const mth::Matrix44& a, const mth::Matrix44& b, f32 tolerance = 1e-4f) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], tolerance) << "row " << r << " column " << c;
}

class AnimTreeEval : public SkeletonWorldFixture {
 protected:
  void SetUp() override {
    SkeletonWorldFixture::SetUp();
    ASSERT_TRUE(loa::Init());
    files.files[kEvalClipKey] = EvalClipFile();
    files.files[kEvalSkeletonKey] = EvalSkeletonFile(21);
    files.files[kEvalOldSkeletonKey] = EvalSkeletonFile(7);
    big::SetInterface(&files);
    loa::SetInterface(&service);
  }
  void TearDown() override {
    SkeletonWorldFixture::TearDown();  // the skeletons first: they may hold pose jobs
    AnimationBuffers::Free();
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    loa::Shutdown();
  }
  SklModifier* MakeSkeleton(u32 key = kEvalSkeletonKey) {
    SklModifier* skeleton = AddSkeleton(MakeObject());
    SkeletonData* data = SkeletonData::Load(key);
    EXPECT_NE(data, nullptr);
    skeleton->SetSkeletonData(data);
    return skeleton;
  }
  // A tree over skeleton whose root is a clip node playing the clip over start..end.
  std::unique_ptr<AnimTree> MakeTree(SklModifier* skeleton, ClipNode** clipOut, f32 start = -1.0f, f32 end = -1.0f) {
    auto tree = std::make_unique<AnimTree>();
    tree->SetSkeleton(skeleton);
    tree->SetSignalSet(&signals);
    auto* clip = static_cast<ClipNode*>(tree->CreateNode(AnimTreeNode::kClip, nullptr));
    EXPECT_TRUE(clip->SetClipByKey(kEvalClipKey));
    clip->SetClip(clip->GetClip(), start, end);
    *clipOut = clip;
    return tree;
  }
  const anim::AnimClip* Clip() {
    return static_cast<ResourceData*>(service.ObjectOf(kEvalClipKey))->GetClip();
  }
  // Bone i of the clip at time as the runtime evaluates it.
  mth::Matrix44 Expected(const SklModifier* skeleton, u32 bone, f32 time) {
    anim::AnimJoint joint = {{0, 0, 0, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}};
    anim::AnimClip::EvaluateJoint(&joint, Clip(), skeleton->GetSkeletonData()->GetRuntimeSkeleton(), bone, time);
    mth::Matrix44 m;
    JointToMatrix(m, joint);
    return m;
  }
  // The open signal instance of the clip's signal key, or null.
  SignalInstance* OpenSignal() const {
    SignalSet::Entry* entry = signals.FindEntry(kEvalSignalBlock);
    return entry && entry->instances->Count() ? static_cast<SignalInstance*>(entry->instances->Data()[0]) : nullptr;
  }

  FakeBigFiles files;
  loa::Implementation service;
  SignalSet signals;
};

TEST_F(AnimTreeEval, CollectWritesTheRootsRecords) {
  SklModifier* skeleton = MakeSkeleton();
  ClipNode* clip = nullptr;
  auto tree = MakeTree(skeleton, &clip, 0.25f, 0.75f);
  EXPECT_EQ(tree->Collect(), 0x8000u);
  EXPECT_EQ(tree->GetBranches().Count(), 0u);
  ASSERT_EQ(tree->GetLeaves().Count(), 1u);
  const BlendLeaf& leaf = tree->GetLeaves()[0];
  EXPECT_EQ(leaf.address.Get(), reinterpret_cast<const u8*>(Clip()));
  EXPECT_EQ(leaf.reserved4, Clip()->playerWord);
  EXPECT_EQ(leaf.flags, 0u);
  EXPECT_EQ(leaf.time, 0.25f);
  EXPECT_EQ(tree->GetLeaves().Capacity(), 8u);  // the first growth of an empty list

  // A node without a clip answers 0 and leaves both lists empty.
  clip->SetClip(nullptr, -1.0f, -1.0f);
  AnimTree bare;
  bare.SetSkeleton(skeleton);
  bare.CreateNode(AnimTreeNode::kClip, nullptr);
  EXPECT_EQ(bare.Collect(), 0u);
  EXPECT_EQ(bare.GetLeaves().Count() + bare.GetBranches().Count(), 0u);

  // A tree without a root submits nothing and writes nothing to the skeleton.
  AnimTree empty;
  empty.SetSkeleton(skeleton);
  const mth::Matrix44 before = skeleton->GetBoneLocalMatrix(0);
  EXPECT_EQ(empty.Collect(), 0u);
  empty.SubmitPose();
  EXPECT_EQ(skeleton->GetPendingPoseJob(), nullptr);
  ExpectEvalNear(skeleton->GetLocalPose()[0], before, 0.0f);
  EXPECT_TRUE(skeleton->IsPoseCurrent());
}

TEST_F(AnimTreeEval, ClipNodeStepsThroughItsRange) {
  SklModifier* skeleton = MakeSkeleton();
  ClipNode* clip = nullptr;
  auto tree = MakeTree(skeleton, &clip, 0.2f, 0.6f);
  clip->SetWeight(0.5f);
  clip->SetInvokingAction(7);
  ClipPlayState& play = clip->GetPlayState();

  // An advance of 0 leaves the time, runs no event and moves nothing.
  EXPECT_EQ(clip->Advance(0.0f, 1), 0.0f);
  EXPECT_EQ(play.time, 0.2f);
  EXPECT_EQ(signals.EntryCount(), 0u);
  ExpectEvalNear(clip->GetRootMotion(), mth::Matrix44().SetIdentity(), 1e-5f);

  EXPECT_EQ(clip->Advance(0.3f, 1), 0.0f);
  EXPECT_NEAR(play.time, 0.5f, 1e-6f);
  EXPECT_NEAR(clip->GetPhase(), 0.75f, 1e-5f);
  // Only 0.1 s is left: the node stops at the range end, past the signal key's start, and
  // answers the rest.
  EXPECT_NEAR(clip->Advance(0.3f, 1), 0.2f, 1e-5f);
  EXPECT_NEAR(play.time, 0.6f, 1e-6f);
  EXPECT_NEAR(clip->GetPhase(), 1.0f, 1e-5f);
  SignalInstance* signal = OpenSignal();
  ASSERT_NE(signal, nullptr);
  EXPECT_EQ(signal->startMarker, 0.5f);
  EXPECT_EQ(signal->spare[1], 7);
  EXPECT_EQ(signal->spare[0], clip->GetId());
  EXPECT_EQ(signals.FindEntry(60000), nullptr);  // the segment table is no signal block

  // SetPhase places the time in the range and stops the signals.
  clip->SetPhase(0.25f);
  EXPECT_NEAR(play.time, 0.3f, 1e-6f);
  EXPECT_TRUE(clip->IsFirstSample());
  EXPECT_EQ(signal->flags & signalstate::kStopped, signalstate::kStopped);

  // Speed 2 halves the duration; the clip time still moves by dt.
  clip->SetSpeed(2.0f);
  EXPECT_NEAR(clip->GetDuration(), 0.2f, 1e-6f);
  EXPECT_EQ(clip->GetCharacteristicSpeed(), 3.0f);
  EXPECT_EQ(clip->Advance(0.05f, 1), 0.0f);
  EXPECT_NEAR(play.time, 0.35f, 1e-6f);
  // Flag bit 0 holds the node when the tree asks it to.
  clip->SetFlags(clip->GetFlags() | 1);
  EXPECT_EQ(clip->Advance(0.05f, 1), 0.0f);
  EXPECT_NEAR(play.time, 0.35f, 1e-6f);
  EXPECT_EQ(clip->GetDuration(), -1.0f);

  // Start and end -1 play the whole clip.
  clip->SetClip(clip->GetClip(), -1.0f, -1.0f);
  EXPECT_EQ(clip->GetRangeStart(), 0.0f);
  EXPECT_EQ(clip->GetRangeEnd(), 1.0f);
  EXPECT_EQ(play.rangeEnd, 1.0f);
  EXPECT_EQ(play.time, 0.0f);
}

TEST_F(AnimTreeEval, RootMotionIsTheRootsStepBetweenAdvances) {
  SklModifier* skeleton = MakeSkeleton();
  ClipNode* clip = nullptr;
  auto tree = MakeTree(skeleton, &clip, 0.1f, -1.0f);
  mth::Matrix44 inverse, expected;
  // The first sample after SetClip takes the root at the start as the previous root.
  clip->Advance(0.2f, 1);
  inverse.InvertRigid(Expected(skeleton, 0, 0.1f));
  expected.Compose(Expected(skeleton, 0, 0.3f), inverse);
  ExpectEvalNear(clip->GetRootMotion(), expected);
  EXPECT_NEAR(clip->GetRootMotion().m[3][0], 0.4f, 1e-3f);  // 0.2 s at 2 units a second
  clip->Advance(0.25f, 1);
  inverse.InvertRigid(Expected(skeleton, 0, 0.3f));
  expected.Compose(Expected(skeleton, 0, 0.55f), inverse);
  ExpectEvalNear(clip->GetRootMotion(), expected);
  ExpectEvalNear(clip->GetPreviousRoot(), Expected(skeleton, 0, 0.55f));
  ExpectEvalNear(tree->GetRootMotion(), clip->GetRootMotion(), 0.0f);
  AnimTree empty;
  ExpectEvalNear(empty.GetRootMotion(), mth::Matrix44().SetIdentity(), 0.0f);
}

TEST_F(AnimTreeEval, SamplerTimeEventsAndBones) {
  SklModifier* skeleton = MakeSkeleton();
  ClipNode* clip = nullptr;
  auto tree = MakeTree(skeleton, &clip, 0.5f, -1.0f);
  AnimSampler sampler;
  EXPECT_EQ(sampler.AdvanceTime(0.1f, 0), -1.0f);  // no clip, no play state
  sampler.Set(clip->GetClip(), &clip->GetPlayState());
  sampler.SetSkeleton(skeleton);
  sampler.SetSignalContext({0.25f, 3, 99});
  EXPECT_EQ(sampler.AdvanceTime(0.0f, 0), 0.0f);
  // Flag bit 0 runs no event: the key at 0.55 s is passed unseen.
  EXPECT_EQ(sampler.AdvanceTime(0.1f, 1), 0.0f);
  EXPECT_EQ(OpenSignal(), nullptr);
  clip->GetPlayState().time = 0.5f;
  EXPECT_EQ(sampler.AdvanceTime(0.1f, 0), 0.0f);
  SignalInstance* signal = OpenSignal();
  ASSERT_NE(signal, nullptr);
  EXPECT_EQ(signal->startMarker, 0.25f);
  EXPECT_EQ(signal->spare[1], 3);
  EXPECT_EQ(signal->spare[0], 99);
  EXPECT_EQ(signals.FindEntry(60000), nullptr);
  // Past the end: clamped, the excess answered.
  EXPECT_NEAR(sampler.AdvanceTime(0.6f, 0), 0.2f, 1e-5f);
  EXPECT_EQ(clip->GetPlayState().time, 1.0f);

  // Bones by id: an unknown id leaves the matrix; bone 2's fixed pose has the rows of its
  // quaternion times its scale.
  mth::Matrix44 out;
  out.SetIdentity();
  sampler.SampleBone(0x999, out);
  ExpectEvalNear(out, mth::Matrix44().SetIdentity(), 0.0f);
  sampler.SampleBone(0x30, out);
  const f32 x = kEvalFixedRotation[0], y = kEvalFixedRotation[1], z = kEvalFixedRotation[2],
            w = kEvalFixedRotation[3];
  const f32 rows[4][3] = {{2 * (1 - 2 * (y * y + z * z)), 2 * 2 * (x * y + w * z), 2 * 2 * (x * z - w * y)},
                          {3 * 2 * (x * y - w * z), 3 * (1 - 2 * (x * x + z * z)), 3 * 2 * (y * z + w * x)},
                          {4 * 2 * (x * z + w * y), 4 * 2 * (y * z - w * x), 4 * (1 - 2 * (x * x + y * y))},
                          {5, 6, 7}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out.m[r][c], rows[r][c], 2e-3f) << "row " << r << " column " << c;
  EXPECT_EQ(out.m[3][3], 1.0f);

  // Flag 1 writes bone 0 at once; with a pose job pending the job is not waited for and the
  // root follows its writes.
  clip->GetPlayState().time = 0.5f;
  sampler.SamplePose(1);
  EXPECT_EQ(skeleton->GetPendingPoseJob(), nullptr);
  ExpectEvalNear(skeleton->GetLocalPose()[0], Expected(skeleton, 0, 0.5f));
  EXPECT_TRUE(skeleton->IsPoseChanged());
  sampler.SamplePose(0);  // the whole clip at 0.5 s, as a job
  ASSERT_NE(skeleton->GetPendingPoseJob(), nullptr);
  clip->GetPlayState().time = 0.25f;
  sampler.SamplePose(1);
  EXPECT_NE(skeleton->GetPendingPoseJob(), nullptr);
  ExpectEvalNear(skeleton->GetBoneLocalMatrix(0), Expected(skeleton, 0, 0.25f));
  ExpectEvalNear(skeleton->GetLocalPose()[1], Expected(skeleton, 1, 0.5f));
  EXPECT_FALSE(skeleton->IsPoseCurrent());

  // The shared sampler does the same under its lock.
  EXPECT_NEAR(SharedAnimSampler::Get().Advance(clip->GetClip(), &clip->GetPlayState(), 0.1f, 1, nullptr), 0.0f, 1e-6f);
  EXPECT_NEAR(clip->GetPlayState().time, 0.35f, 1e-6f);
  out.SetIdentity();
  SharedAnimSampler::Get().SampleBone(clip->GetClip(), skeleton, &clip->GetPlayState(), 0x20, out);
  ExpectEvalNear(out, Expected(skeleton, 1, 0.35f));
}

TEST_F(AnimTreeEval, TheFramesPassPosesTheSkeleton) {
  SklModifier* skeleton = MakeSkeleton();
  ClipNode* clip = nullptr;
  auto tree = MakeTree(skeleton, &clip);
  auto frame = [&](f32 dt) {
    tree->Update();
    tree->PropagateWeights();
    tree->Advance(dt, 1);
    EXPECT_EQ(tree->Collect(), 0x8000u);
    tree->SubmitPose();
  };
  frame(0.1f);
  frame(0.2f);
  EXPECT_NE(skeleton->GetPendingPoseJob(), nullptr);
  JobScheduler::WaitThreadJobs();
  // Bones 1 and 2 hold the clip at 0.3 s, bone 0 the root motion of the last step, and the
  // owner pose is computed from them.
  EXPECT_EQ(tree->GetFrameTime(), 0.2f);
  ExpectEvalNear(skeleton->GetBoneLocalMatrix(1), Expected(skeleton, 1, 0.3f));
  ExpectEvalNear(skeleton->GetBoneLocalMatrix(2), Expected(skeleton, 2, 0.3f), 2e-3f);
  ExpectEvalNear(skeleton->GetBoneLocalMatrix(0), tree->GetRootMotion());
  EXPECT_NEAR(tree->GetRootMotion().m[3][0], 0.4f, 1e-3f);
  const mth::Matrix44* owner = skeleton->GetOwnerPose();
  const mth::Matrix44* local = skeleton->GetLocalPose();
  mth::Matrix44 chain;
  chain.Compose(local[1], local[0]);
  ExpectEvalNear(owner[1], chain);
  chain.Compose(local[2], chain);
  ExpectEvalNear(owner[2], chain, 2e-3f);
  const mth::Matrix44 jobPose[3] = {local[0], local[1], local[2]};

  // Without a descriptor the same pose is made at once, and no job is left pending.
  const u32 ranHere = PoseJobContext::GetCounters().ranHere;
  std::vector<JobDesc*> taken;
  while (JobDesc* desc = JobScheduler::AllocJobDesc()) taken.push_back(desc);
  skeleton->SetSkeletonData(SkeletonData::Load(kEvalSkeletonKey));  // back to the bind pose
  tree->Collect();
  tree->SubmitPose();
  for (JobDesc* desc : taken) JobScheduler::ReleaseJobDesc(desc);
  EXPECT_EQ(PoseJobContext::GetCounters().ranHere, ranHere + 1);
  EXPECT_EQ(skeleton->GetPendingPoseJob(), nullptr);
  for (u32 i = 0; i < 3; ++i) ExpectEvalNear(skeleton->GetLocalPose()[i], jobPose[i], 1e-6f);
  EXPECT_TRUE(skeleton->IsPoseChanged());

  // So does a job list without room.
  skeleton->SetSkeletonData(SkeletonData::Load(kEvalSkeletonKey));
  JobList* list = JobScheduler::GetMainList();
  while (list->HasRoomForJob()) ASSERT_TRUE(list->PushNothing());
  tree->Collect();
  tree->SubmitPose();
  EXPECT_EQ(PoseJobContext::GetCounters().ranHere, ranHere + 2);
  EXPECT_EQ(skeleton->GetPendingPoseJob(), nullptr);
  for (u32 i = 0; i < 3; ++i) ExpectEvalNear(skeleton->GetLocalPose()[i], jobPose[i], 1e-6f);
  JobScheduler::WaitThreadJobs();

  // Freed at shutdown, the context is prepared again at its next use.
  AnimationBuffers::Free();
  PoseJobContext* context = PoseJobContext::Get();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(reinterpret_cast<Keel::uptr>(context->GetScratch()) % PoseJobContext::kScratchAlignment, 0u);
  EXPECT_NE(context->GetRuntimeBlock()->table.slots[1].size, 0u);
  EXPECT_EQ(context->GetRuntimeBlock()->table.slots[2].size, 0u);
}

TEST_F(AnimTreeEval, VisitorsOfClipNodes) {
  SklModifier* skeleton = MakeSkeleton();
  ClipNode* clip = nullptr;
  auto tree = MakeTree(skeleton, &clip, 0.2f, 0.4f);
  clip->GetPlayState().time = 0.3f;
  AnimWeightVisitor weights;
  clip->Accept(weights);  // the first visit only marks the node
  EXPECT_TRUE(clip->IsVisited());
  ExpectEvalNear(clip->GetPreviousRoot(), mth::Matrix44().SetIdentity(), 0.0f);
  clip->SetWeight(0.0f);
  clip->Accept(weights);
  ExpectEvalNear(clip->GetPreviousRoot(), mth::Matrix44().SetIdentity(), 0.0f);
  tree->PropagateWeights();  // weight 1 again: the root is sampled
  EXPECT_EQ(clip->GetWeight(), 1.0f);
  ExpectEvalNear(clip->GetPreviousRoot(), Expected(skeleton, 0, 0.3f));

  ClipRangeResetVisitor ranges;
  clip->Accept(ranges);
  EXPECT_EQ(clip->GetRangeStart(), 0.0f);
  EXPECT_EQ(clip->GetRangeEnd(), 1.0f);
  ActionIndexVisitor action(12);
  clip->Accept(action);
  EXPECT_EQ(clip->GetInvokingAction(), 12);
}

TEST_F(AnimTreeEval, ClipsByKeyAndClones) {
  SklModifier* skeleton = MakeSkeleton();
  AnimTree tree;
  tree.SetSkeleton(skeleton);
  auto* clip = static_cast<ClipNode*>(tree.CreateNode(AnimTreeNode::kClip, nullptr));
  EXPECT_FALSE(clip->SetClipByKey(0x00700099));  // no such file
  ASSERT_TRUE(clip->SetClipByKey(kEvalClipKey));
  EXPECT_EQ(service.UseCountOfKey(kEvalClipKey), 1);
  EXPECT_EQ(clip->GetClipKey(), kEvalClipKey);
  EXPECT_EQ(clip->GetRangeEnd(), 1.0f);
  EXPECT_EQ(clip->GetClipSpeed(), 1.5f);
  ASSERT_TRUE(clip->SetClipByKey(kEvalClipKey));  // the same clip again
  EXPECT_EQ(service.UseCountOfKey(kEvalClipKey), 1);
  clip->SetClip(clip->GetClip(), 0.25f, 0.5f);
  clip->SetSpeed(2.0f);
  AnimTree other;
  auto* copy = static_cast<ClipNode*>(clip->Clone(&other));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetClip(), clip->GetClip());
  EXPECT_EQ(copy->GetRangeStart(), 0.25f);
  EXPECT_EQ(copy->GetRangeEnd(), 0.5f);
  EXPECT_EQ(copy->GetSpeed(), 2.0f);
  EXPECT_EQ(service.UseCountOfKey(kEvalClipKey), 2);
  delete copy;
  EXPECT_EQ(service.UseCountOfKey(kEvalClipKey), 1);
}

TEST_F(AnimTreeEval, ASkeletonWithoutRuntimeBlockGetsNoJobNorRootSample) {
  SklModifier* skeleton = MakeSkeleton(kEvalOldSkeletonKey);
  ASSERT_EQ(skeleton->GetSkeletonData()->GetRuntimeSkeleton(), nullptr);
  ClipNode* clip = nullptr;
  auto tree = MakeTree(skeleton, &clip);
  const mth::Matrix44 bind[3] = {skeleton->GetLocalPose()[0], skeleton->GetLocalPose()[1], skeleton->GetLocalPose()[2]};
  tree->PropagateWeights();
  tree->Advance(0.2f, 1);
  EXPECT_NEAR(clip->GetPlayState().time, 0.2f, 1e-6f);
  ExpectEvalNear(tree->GetRootMotion(), mth::Matrix44().SetIdentity(), 0.0f);
  EXPECT_EQ(tree->Collect(), 0x8000u);
  tree->SubmitPose();
  EXPECT_EQ(skeleton->GetPendingPoseJob(), nullptr);
  for (u32 i = 0; i < 3; ++i) ExpectEvalNear(skeleton->GetLocalPose()[i], bind[i], 0.0f);
}

}  // namespace
