/*
 * Checks the SKL_ script functions against a six-bone skeleton whose owner is moved, turned and
 * scaled, so that local, owner and global space give different numbers. The first tests call the
 * functions directly: values written in one space are read back, then ids, ranks and buffers are
 * tried at and past their limits. A further test puts a slow job in front of a setter to see that
 * the write waits for it. The last test goes through the script side, where arguments are pushed
 * on ScriptStack, an adapter is run by number and the bytes left on the stack are counted.
 * MakeSkeleton needs the scheduler and world that SkeletonWorldFixture sets up, and that fixture's
 * TearDown destroys the skeletons.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "engine/anim/skeletondata.h"
#include "engine/anim/skllibrary.h"
#include "engine/anim/sklmodifier.h"
#include "engine/anim/tests/skeletonfixture.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/math/transform.h"
#include "engine/script/scriptadapter.h"
#include "keel/core/system.h"
#include "tools/pack/skeletondatawriter.h"

namespace {

// Bones: A (root), B under A, C under B, D under A, E (root), F under A.
constexpr u32 kA = 0x100, kB = 0x200, kC = 0x300, kD = 0x400, kE = 0x500, kF = 0x600;
// Carried by none of the six bones, so a lookup of it has to fail.
constexpr u32 kNoBone = 0x999;
constexpr u32 kLibSkeletonKey = 0x00400031;

// A tolerance of 0 asks for equal elements and is used where a value should come back as a plain
// copy. The default leaves room for the rounding of matrix products and inverses.
void ExpectLibNear(const mth::Matrix44& a, const mth::Matrix44& b, f32 tolerance = 1e-5f) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], tolerance) << "row " << r << " column " << c;
}

void ExpectLibNear(const mth::Vector3& a, const mth::Vector3& b, f32 tolerance = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// Rotation with t in row 3, the translation row. The axis is normalized here, so callers may pass
// one of any length but zero, such as {1, 2, 3}.
mth::Matrix44 LibTurned(const mth::Vector3& axis, f32 angle, const mth::Vector3& t) {
  mth::Matrix44 m;
  m.FromAxisAngle(mth::Normalize(axis), angle);
  m.SetRow(3, t, 1.0f);
  return m;
}

mth::Matrix44 LibIdentity() {
  mth::Matrix44 m;
  m.SetIdentity();
  return m;
}

// Atomic because the job adds to it on the worker thread while the test reads it on its own.
std::atomic<int> g_LibJobRuns{0};

// A pose job that takes its time and records that it ran.
void LibRecordingJob(JobFrame* frame) {
  // The sleep keeps the job unfinished while the test goes on to its setter. Without it the job
  // could be done before the setter runs, and a setter that does not wait would pass too.
  Keel::Sleep(20);
  g_LibJobRuns.fetch_add(1);
  frame->result = 1;
}

class SklLibraryFixture : public SkeletonWorldFixture {
 protected:
  // The six-bone skeleton, written by the pack tool's writer and loaded, on an object at
  // (10, 0, 0) turned about Z and scaled by 2.
  SklModifier* MakeSkeleton(GameObject** ownerOut = nullptr) {
    // With the owner at the origin, unturned and unscaled, owner and global space would coincide
    // and a function using the wrong one would go unnoticed.
    GameObject* o = MakeObject({10.0f, 0.0f, 0.0f});
    o->SetGlobalRotation(LibTurned({0, 0, 1}, 0.4f, {0, 0, 0}), true, true);
    mth::Matrix44 scale;
    scale.SetScale({2.0f, 2.0f, 2.0f});
    o->SetGlobalScale(scale, true, true);
    SklModifier* skeleton = AddSkeleton(o);
    pack::SkeletonDataWriter writer(21);
    const u32 ids[6] = {kA, kB, kC, kD, kE, kF};
    // Indices into the bones written so far, -1 for a root: C has 1, which is B. A father stands
    // before its children.
    const s32 fathers[6] = {-1, 0, 1, 0, -1, 0};
    for (u32 i = 0; i < 6; ++i) {
      pack::SkeletonDataBoneSource bone;
      bone.id = ids[i];
      bone.father = fathers[i];
      bone.translation = {1.0f, 0.5f * static_cast<f32>(i), 0.25f};
      // Sine and cosine of half the angle, as a quaternion needs: bone i turns by 0.2 * (i + 1),
      // so C (i = 2) turns by 0.6. The axis (0.6, 0, 0.8) has length 1, which keeps the quaternion
      // at unit length.
      const f32 s = std::sin(0.1f * static_cast<f32>(i + 1)), c = std::cos(0.1f * static_cast<f32>(i + 1));
      bone.rotation[0] = s * 0.6f;
      bone.rotation[2] = s * 0.8f;
      bone.rotation[3] = c;
      writer.AddBone(bone);
    }
    FakeBigFiles files;
    files.files[kLibSkeletonKey] = writer.Write();
    // The fake files live on this stack frame, so the interface is set just around the load and
    // cleared before they go out of scope.
    big::SetInterface(&files);
    skeleton->SetSkeletonData(SkeletonData::Load(kLibSkeletonKey));
    big::SetInterface(nullptr);
    // A load that went wrong shows here, before the tests' own checks fail for less obvious
    // reasons.
    EXPECT_EQ(skeleton->GetBoneCount(), 6u);
    if (ownerOut) *ownerOut = o;
    return skeleton;
  }
};

TEST_F(SklLibraryFixture, SettersRoundTripThroughTheirGettersInEverySpace) {
  SklModifier* skl = MakeSkeleton();
  const mth::Matrix44 m = LibTurned({1, 2, 3}, 0.7f, {3.0f, -1.0f, 2.0f});
  const mth::Matrix44 r = LibTurned({-1, 0.5f, 2}, 1.1f, {0, 0, 0});
  const mth::Vector3 v = {4.0f, -2.0f, 1.5f};
  mth::Matrix44 got;
  mth::Vector3 at;
  // For the root, owner space and local space are the same. For C a conversion has to go through B
  // and A.
  for (u32 id : {kA, kC}) {  // a root and the end of a chain
    SCOPED_TRACE(id);
    SKL_OwnerSet(skl, id, &m);
    SKL_OwnerGet(skl, id, &got);
    ExpectLibNear(got, m);
    SKL_GlobalSet(skl, id, &m);
    SKL_GlobalGet(skl, id, &got);
    ExpectLibNear(got, m);
    SKL_LocalSet(skl, id, &m);
    SKL_LocalGet(skl, id, &got);
    // The local matrix must come back exactly, while the owner and global ones above pass through
    // other matrices and get the default tolerance.
    ExpectLibNear(got, m, 0.0f);

    SKL_LocalTranslationSet(skl, id, &v);
    SKL_LocalTranslationGet(skl, id, &at);
    ExpectLibNear(at, v, 0.0f);
    SKL_OwnerTranslationSet(skl, id, &v);
    SKL_OwnerTranslationGet(skl, id, &at);
    ExpectLibNear(at, v);
    SKL_GlobalTranslationSet(skl, id, &v);
    SKL_GlobalTranslationGet(skl, id, &at);
    ExpectLibNear(at, v);

    // r has no translation, but the bone does by now, from the setters above. The comparison with
    // r therefore also checks that the rotation getters leave the translation row out.
    SKL_LocalRotationSet(skl, id, &r);
    SKL_LocalRotationGet(skl, id, &got);
    ExpectLibNear(got, r);
    SKL_OwnerRotationSet(skl, id, &r);
    SKL_OwnerRotationGet(skl, id, &got);
    ExpectLibNear(got, r);
    // The owner is scaled by 2, yet r with its rows of length 1 must come back. The bone's own
    // matrix has to make up for the owner's scale after this call.
    SKL_GlobalRotationSet(skl, id, &r);
    SKL_GlobalRotationGet(skl, id, &got);
    ExpectLibNear(got, r);
    // The axes are the rows of the matrix they name.
    SKL_GlobalSightGet(skl, id, &at);
    // Sight is row 1 of the global matrix, and the rotation set just above is what it reads.
    ExpectLibNear(at, r.GetRow(1));
  }
}

TEST_F(SklLibraryFixture, ScalesKeepPositionAndRotationAndTheOwnerScaleShows) {
  SklModifier* skl = MakeSkeleton();
  mth::Matrix44 before, after, scale, got;
  // Taken before the scale is set, as the reference for the position and rotation that must
  // survive it.
  SKL_OwnerGet(skl, kC, &before);
  scale.SetScale({1.5f, 2.0f, 0.5f});
  SKL_OwnerScaleSet(skl, kC, &scale);
  SKL_OwnerGet(skl, kC, &after);
  ExpectLibNear(after.GetRow(3), before.GetRow(3));
  mth::Matrix44 stretch, rotation;
  mth::Vector3 axes;
  // The scaled matrix has to be split into stretch and rotation first, as its rows no longer have
  // length 1 and can't be compared with the old rotation directly.
  mth::Matrix44::ExtractRotationAndStretch(stretch, rotation, axes, after);
  mth::Matrix44 unturned;
  unturned.FromRotationPart(before);
  // Both sides are reduced to their rotation: the translation was compared above and would only
  // get in the way here.
  rotation.SetRow(3, {0, 0, 0}, 1.0f);
  ExpectLibNear(rotation, unturned, 1e-4f);
  SKL_OwnerScaleGet(skl, kC, &got);
  ExpectLibNear(got, scale, 1e-4f);

  // The global matrix carries the owner's scale of 2: the rotation getter does not remove it.
  mth::Matrix44 global;
  // Bone A is a root that no setter has touched in this test, so the 2 found below comes from the
  // owner alone.
  SKL_GlobalGet(skl, kA, &global);
  SKL_GlobalRotationGet(skl, kA, &got);
  mth::Matrix44 expected;
  expected.FromRotationPart(global);
  ExpectLibNear(got, expected, 0.0f);
  EXPECT_NEAR(mth::Length(got.GetRow(0)), 2.0f, 1e-5f);
  SKL_GlobalScaleGet(skl, kA, &got);
  EXPECT_NEAR(got.m[0][0], 2.0f, 1e-4f);

  // Undoes the scale set on C above. The match is exact, so the initial matrix is restored as it
  // was and not recomputed from parts.
  SKL_LocalRestoreInit(skl, kC);
  SKL_LocalGet(skl, kC, &got);
  SKL_LocalInitGet(skl, kC, &expected);
  ExpectLibNear(got, expected, 0.0f);
}

TEST_F(SklLibraryFixture, StructureQueriesAndBuffersStayWithinTheBones) {
  SklModifier* skl = MakeSkeleton();
  EXPECT_EQ(SKL_NumBonesGet(skl), 6);
  EXPECT_EQ(SKL_FatherGet(skl, kC), static_cast<s64>(kB));
  EXPECT_EQ(SKL_FatherGet(skl, kE), -1);
  EXPECT_EQ(SKL_RankByChannelGet(skl, kD), 3);
  // The 7s mark slots that a call must leave alone; no bone has that id.
  u32 ids[4] = {7, 7, 7, 7};
  EXPECT_EQ(SKL_ChildrenGet(skl, kA, ids, 0), 0);
  EXPECT_EQ(ids[0], 7u);
  // Direct children in bone order: C is under B and does not count as a child of A. The fourth
  // slot keeps its 7.
  EXPECT_EQ(SKL_ChildrenGet(skl, kA, ids, 4), 3);
  EXPECT_EQ((std::vector<u32>(ids, ids + 4)), (std::vector<u32>{kB, kD, kF, 7}));
  // With room for two of the three children, the result is the number written, not the number that
  // exist.
  EXPECT_EQ(SKL_ChildrenGet(skl, kA, ids, 2), 2);
  EXPECT_EQ(SKL_ChildrenGet(skl, kC, ids, 4), 0);  // a leaf
  EXPECT_EQ(SKL_ChildrenGet(skl, kB, ids, 4), 1);
  EXPECT_EQ(ids[0], kC);

  // Ranks outside the bones answer -1 instead of reading past the bone array.
  for (s64 rank : {-1LL, 6LL, 1000000LL}) EXPECT_EQ(SKL_ChannelByRankGet(skl, rank), -1) << rank;
  EXPECT_EQ(SKL_ChannelByRankGet(skl, 5), static_cast<s64>(kF));

  u32 channels[8] = {};
  s32 fathers[8] = {};
  // 9 is not a bone id either, so a slot that still holds it was not written.
  std::fill(channels, channels + 8, 9u);
  EXPECT_EQ(SKL_ChannelBufferGet(skl, channels, -2), 0);  // a negative count writes nothing
  EXPECT_EQ(channels[0], 9u);
  // Eight are asked for and six exist: the result is 6 and slot 6 keeps its 9.
  EXPECT_EQ(SKL_ChannelBufferGet(skl, channels, 8), 6);
  EXPECT_EQ(channels[5], kF);
  EXPECT_EQ(channels[6], 9u);
  // This buffer holds ranks, not ids: C's father is 1 here, while SKL_FatherGet answers B's id,
  // 0x200.
  EXPECT_EQ(SKL_FatherBufferGet(skl, fathers, 3), 3);
  EXPECT_EQ((std::vector<s32>(fathers, fathers + 4)), (std::vector<s32>{-1, 0, 1, 0}));

  // For a script, the arrays' extents bound the counts: here two elements each.
  {
    // The calls above have written into these arrays, so the marks are put back before the bounded
    // calls.
    std::fill(ids, ids + 4, 7u);
    std::fill(channels, channels + 8, 9u);
    std::fill(fathers, fathers + 8, 9);
    void* addresses[3] = {ids, channels, fathers};
    const u32 extents[3] = {8, 8, 8};
    // Extents are in bytes: 8 bytes hold two 4-byte elements. The scope ends with this block, so
    // the buffer calls after it are not bound by these arrays.
    const ScriptArgumentExtents::Scope scope(addresses, extents, 3);
    struct Case {
      const char* name;
      s64 written;
      u32 after;
    };
    // The elements of a braced list are evaluated from left to right, so each call has finished
    // before the third element of its array is read.
    const Case cases[] = {
        {"SKL_ChildrenGet", SKL_ChildrenGet(skl, kA, ids, 4), ids[2]},
        {"SKL_ChannelBufferGet", SKL_ChannelBufferGet(skl, channels, 8), channels[2]},
        {"SKL_FatherBufferGet", SKL_FatherBufferGet(skl, fathers, 8), static_cast<u32>(fathers[2])},
    };
    // The mark each array was filled with, in the order of the cases.
    const u32 untouched[3] = {7u, 9u, 9u};
    for (u32 i = 0; i < 3; ++i) {
      EXPECT_EQ(cases[i].written, 2) << cases[i].name;
      EXPECT_EQ(cases[i].after, untouched[i]) << cases[i].name << ": nothing past the script's array";
    }
  }

  // More matrices than bones: only the bone count is copied, in both directions.
  std::vector<mth::Matrix44> pose(10, LibTurned({0, 1, 0}, 0.3f, {1, 2, 3}));
  // Bone 5 is the last one, so element 5 must arrive and element 6 must not.
  SKL_LocalBufferSet(skl, pose.data(), 10);
  // Filled with identities, which differ from the pose, so that an element the getter did not
  // write can be told apart.
  std::vector<mth::Matrix44> back(10, LibIdentity());
  SKL_LocalBufferGet(skl, back.data(), 10);
  ExpectLibNear(back[5], pose[5], 0.0f);
  ExpectLibNear(back[6], LibIdentity(), 0.0f);
  // The current pose was overwritten just above, yet the initial pose must still be the bind pose
  // from the skeleton data.
  SKL_LocalInitBufferGet(skl, back.data(), 10);
  ExpectLibNear(back[2], skl->GetSkeletonData()->GetLocalBindPose()[2], 0.0f);
  ExpectLibNear(back[6], LibIdentity(), 0.0f);
}

TEST_F(SklLibraryFixture, AnIdThatNamesNoBoneAnswersNeutralValuesAndChangesNothing) {
  GameObject* o = nullptr;
  SklModifier* loaded = MakeSkeleton(&o);
  auto* empty = new SklModifier;  // no skeleton data: no id names a bone
  empty->owner = o;
  ASSERT_TRUE(o->InsertModifier(empty));
  // Listed by hand, as this one is not made by AddSkeleton, so that TearDown destroys it too.
  m_Skeletons.push_back(empty);
  const ObjectTransform* t = o->GetWorldTransform();
  mth::Matrix44 ownerRotation, ownerScale;
  // What the global getters answer for an unknown bone: the owner's own rotation, scale and
  // position, as if the bone sat unmoved at the owner's origin.
  ownerRotation.FromRotationPart(t->rotation);
  t->GetScaleMatrix(ownerScale);
  for (SklModifier* skl : {loaded, empty}) {
    SCOPED_TRACE(skl == empty ? "without skeleton data" : "unknown id");
    // For the empty skeleton the count is 0, so the range is empty and nothing is read.
    const std::vector<mth::Matrix44> before(skl->GetLocalPose(), skl->GetLocalPose() + skl->GetBoneCount());
    const mth::Matrix44 m = LibTurned({1, 0, 0}, 0.5f, {1, 1, 1});
    const mth::Vector3 v = {1, 2, 3};
    // The functions in one list need the same signature for the loop to deduce a single pointer
    // type, which is why the translation setters, taking a vector, have their own loop.
    for (auto set : {&SKL_LocalSet, &SKL_OwnerSet, &SKL_GlobalSet, &SKL_LocalRotationSet, &SKL_OwnerRotationSet,
                     &SKL_GlobalRotationSet, &SKL_LocalScaleSet, &SKL_OwnerScaleSet, &SKL_GlobalScaleSet})
      set(skl, kNoBone, &m);
    for (auto set : {&SKL_LocalTranslationSet, &SKL_OwnerTranslationSet, &SKL_GlobalTranslationSet})
      set(skl, kNoBone, &v);
    SKL_LocalRestoreInit(skl, kNoBone);
    for (u32 i = 0; i < skl->GetBoneCount(); ++i) ExpectLibNear(skl->GetLocalPose()[i], before[i], 0.0f);

    mth::Matrix44 got;
    for (auto get : {&SKL_LocalGet, &SKL_LocalInitGet, &SKL_OwnerGet, &SKL_GlobalGet, &SKL_LocalRotationGet,
                     &SKL_LocalInitRotationGet, &SKL_OwnerRotationGet, &SKL_LocalScaleGet, &SKL_LocalInitScaleGet,
                     &SKL_OwnerScaleGet}) {
      // Zeros are not the identity, so a getter that leaves its output untouched fails the check.
      std::memset(static_cast<void*>(&got), 0, sizeof(got));
      get(skl, kNoBone, &got);
      // SKL_GlobalGet answers the identity as well, unlike the global rotation, scale and
      // translation getters checked below, which answer the owner's values.
      ExpectLibNear(got, LibIdentity(), 0.0f);
    }
    SKL_GlobalRotationGet(skl, kNoBone, &got);
    ExpectLibNear(got, ownerRotation, 0.0f);
    SKL_GlobalScaleGet(skl, kNoBone, &got);
    ExpectLibNear(got, ownerScale, 0.0f);
    mth::Vector3 at;
    for (auto get : {&SKL_LocalTranslationGet, &SKL_LocalInitTranslationGet, &SKL_OwnerTranslationGet,
                     &SKL_LocalHorizonGet, &SKL_OwnerSightGet, &SKL_GlobalBankingGet}) {
      // Nines, so that a zero result must have been written by the getter.
      at = {9, 9, 9};
      get(skl, kNoBone, &at);
      ExpectLibNear(at, {0, 0, 0}, 0.0f);
    }
    SKL_GlobalTranslationGet(skl, kNoBone, &at);
    ExpectLibNear(at, t->position, 0.0f);
    u32 ids[2] = {7, 7};
    EXPECT_EQ(SKL_BoneExists(skl, kNoBone), 0);
    EXPECT_EQ(SKL_RankByChannelGet(skl, kNoBone), -1);
    EXPECT_EQ(SKL_FatherGet(skl, kNoBone), -1);
    EXPECT_EQ(SKL_ChildrenGet(skl, kNoBone, ids, 2), 0);
    EXPECT_EQ(ids[0], 7u);
  }
  EXPECT_EQ(SKL_NumBonesGet(empty), 0);
  EXPECT_EQ(SKL_ChannelByRankGet(empty, 0), -1);
  EXPECT_EQ(SKL_BoneExists(loaded, kE), 1);
}

TEST_F(SklLibraryFixture, ASetterWaitsForThePendingPoseJobAndTheNextReadShowsTheWrite) {
  SklModifier* skl = MakeSkeleton();
  JobList* list = JobScheduler::GetMainList();
  ASSERT_NE(list, nullptr);
  JobDesc* job = JobScheduler::AllocJobDesc();
  ASSERT_NE(job, nullptr);
  // Cleared before Init, so that a field Init does not set starts at zero.
  std::memset(static_cast<void*>(job), 0, sizeof(JobDesc));
  job->Init(&LibRecordingJob, 0, 0, 0, 0, 0, 0);
  // Must come before the push: once the list is kicked, the worker may run the job at any moment.
  g_LibJobRuns = 0;
  EXPECT_TRUE(list->PushJob(job));
  list->Kick();
  // Makes the recording job the skeleton's pending pose job, which is the one a setter has to wait
  // for.
  skl->SetPoseJob(job, nullptr);
  const mth::Matrix44 m = LibTurned({0, 0, 1}, 0.9f, {0, 4, 0});
  SKL_OwnerSet(skl, kC, &m);
  // The job adds 1 after its sleep, so finding 1 straight after the setter means the setter did
  // not return before the job had run.
  EXPECT_EQ(g_LibJobRuns.load(), 1);
  EXPECT_EQ(skl->GetPendingPoseJob(), nullptr);
  mth::Matrix44 got;
  SKL_OwnerGet(skl, kC, &got);
  ExpectLibNear(got, m);
}

// --- Registration and stack adapters ------------------------------------------------------------

class SklLibraryScriptFixture : public scripttest::ScriptAdapterTest<SklLibraryFixture> {
 protected:
  // Runs function number through its stack adapter with me as the addressed instance.
  Keel::uptr Call(u32 number, Modifier* me) { return CallAdapter(number, SklModifier::kType, me); }
};

// The arguments a function pops, in order: i an id or index or count (4 bytes), v a
// vector (12), m a matrix (64).
struct SklCallCase {
  u32 number;
  const char* name;
  const char* arguments;
  // Bytes of the result left on the stack: 12 for a vector, 64 for a matrix, 4 for a word, 0 for
  // none.
  u32 pushed;
};

// The test compares by position, so the rows must stand in the order of SklLibraryFunctions. A
// function added there needs its row at the same place here.
constexpr SklCallCase kSklCalls[] = {
    {23, "SKL_LocalTranslationGet", "i", 12},   {24, "SKL_LocalRotationGet", "i", 64},
    {25, "SKL_LocalScaleGet", "i", 64},         {28, "SKL_LocalInitTranslationGet", "i", 12},
    {29, "SKL_LocalInitRotationGet", "i", 64},  {30, "SKL_LocalInitScaleGet", "i", 64},
    {32, "SKL_OwnerTranslationGet", "i", 12},   {33, "SKL_OwnerRotationGet", "i", 64},
    {34, "SKL_OwnerScaleGet", "i", 64},         {36, "SKL_GlobalTranslationGet", "i", 12},
    {37, "SKL_GlobalRotationGet", "i", 64},     {38, "SKL_GlobalScaleGet", "i", 64},
    {51, "SKL_LocalTranslationSet", "iv", 0},   {52, "SKL_LocalRotationSet", "im", 0},
    {53, "SKL_LocalScaleSet", "im", 0},         {61, "SKL_OwnerTranslationSet", "iv", 0},
    {62, "SKL_OwnerRotationSet", "im", 0},      {63, "SKL_OwnerScaleSet", "im", 0},
    {65, "SKL_GlobalTranslationSet", "iv", 0},  {66, "SKL_GlobalRotationSet", "im", 0},
    {67, "SKL_GlobalScaleSet", "im", 0},        {70, "SKL_LocalRestoreInit", "i", 0},
    {71, "SKL_BoneExists", "i", 4},             {72, "SKL_LocalGet", "i", 64},
    {73, "SKL_LocalInitGet", "i", 64},          {74, "SKL_OwnerGet", "i", 64},
    {75, "SKL_GlobalGet", "i", 64},             {76, "SKL_LocalSet", "im", 0},
    {77, "SKL_OwnerSet", "im", 0},              {78, "SKL_GlobalSet", "im", 0},
    {79, "SKL_FatherGet", "i", 4},              {80, "SKL_ChildrenGet", "iii", 4},
    {81, "SKL_LocalHorizonGet", "i", 12},       {82, "SKL_LocalSightGet", "i", 12},
    {83, "SKL_LocalBankingGet", "i", 12},       {84, "SKL_OwnerHorizonGet", "i", 12},
    {85, "SKL_OwnerSightGet", "i", 12},         {86, "SKL_OwnerBankingGet", "i", 12},
    {87, "SKL_GlobalHorizonGet", "i", 12},      {88, "SKL_GlobalSightGet", "i", 12},
    {89, "SKL_GlobalBankingGet", "i", 12},      {90, "SKL_LocalBufferGet", "mi", 0},
    {91, "SKL_LocalBufferSet", "mi", 0},        {92, "SKL_FatherBufferGet", "ii", 0},
    {93, "SKL_ChannelBufferGet", "ii", 0},      {94, "SKL_NumBonesGet", "", 4},
    {95, "SKL_LocalInitBufferGet", "mi", 0},    {96, "SKL_RankByChannelGet", "i", 4},
    {97, "SKL_ChannelByRankGet", "i", 4},
};

TEST_F(SklLibraryScriptFixture, EveryFunctionIsRegisteredAndItsAdapterPopsAndPushesItsBytes) {
  SklModifier* skl = MakeSkeleton();
  skl->RegisterScriptLibrary();
  u32 count = 0;
  const ScriptFunctionRecord* functions = SklLibraryFunctions(&count);
  // An assertion that ends the test, because the loop indexes kSklCalls with the library's count.
  ASSERT_EQ(count, std::size(kSklCalls));
  for (u32 k = 0; k < count; ++k) {
    const SklCallCase& c = kSklCalls[k];
    SCOPED_TRACE(c.name);
    // The number goes in the upper 16 bits and 6 in the lower: number 23 gives 0x00170006.
    EXPECT_EQ(functions[k].id, (c.number << 16) | 6u);
    const ScriptFunctionRecord* record = ScriptRegistry::Find((c.number << 16) | 6u);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->name, c.name);
    EXPECT_EQ(record->kind, kScriptKindFunction);
    EXPECT_NE(record->native, nullptr);

    // Each function starts from an empty stack, so bytes left by one cannot be counted for the
    // next.
    ScriptStack::Reset();
    const mth::Matrix44 identity = LibIdentity();
    const mth::Vector3 zero = {0, 0, 0};
    for (const char* a = c.arguments; *a; ++a) {
      if (*a == 'i') {
        // The last of several arguments is a count (1); any other is bone C's id.
        const u32 word = a[1] == 0 && a != c.arguments ? 1u : kC;
        // A count of 1 fits the single word or matrix pushed for the array argument.
        ScriptStack::Push(&word, 4);
      } else if (*a == 'v') {
        ScriptStack::Push(&zero, 12);
      } else {
        ScriptStack::Push(&identity, 64);
      }
    }
    EXPECT_EQ(Call(c.number, skl), 8u);
    // Holds only if the arguments were popped in full. SKL_OwnerSet gets 4 + 64 = 68 bytes and
    // must leave 0; SKL_OwnerGet gets 4 and must leave 64.
    EXPECT_EQ(ScriptStack::ByteTop(), c.pushed);
    EXPECT_EQ(ScriptStack::Count(), c.pushed ? 1u : 0u);
  }
  // A result from the stack: bone C's father and the bone count.
  ScriptStack::Reset();
  const u32 id = kC;
  ScriptStack::Push(&id, 4);
  // The setters run in the loop changed matrices but not the structure, so C's father is still B
  // and the count still 6.
  Call(79, skl);
  EXPECT_EQ(ScriptStack::Read<u32>(ScriptStack::Pop(4)), kB);
  Call(94, skl);
  EXPECT_EQ(ScriptStack::Read<s32>(ScriptStack::Pop(4)), 6);
}

}  // namespace
