/*
 * Checks the per-kind data block of a trail: its defaults, replacement, copying, numbered
 * parameter channels, reset and buffer capacities. RX3_TrailSetKind comes first in these tests,
 * because it allocates the block that the typed accessors, the channel setters and the later calls
 * work on. For profiler trails the channels edit working copies held beside the profile model, and
 * changing a count rebuilds the ring arrays that depend on it. Two tests install a counting loader
 * so that curve uses can be followed, and two log allocations to see what is freed and when. The
 * last test sends the same channels through the renderer's command list instead of calling the
 * setters directly.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/trails/rx3_trails.h"
#include "contrib/rx3/sources/trails/tests/rx3_trailtestsupport.h"
#include "contrib/rx3/sources/visuals/rx3_trailvisual.h"
#include "keel/memory/ref32.h"

namespace {

using rx3trailtest::CountingLoader;
using rx3trailtest::LoggingAllocator;

mth::Vector3 KindsVec(f32 x, f32 y, f32 z) { return {x, y, z}; }

// One trail passes through the kinds in turn. Each switch frees the previous block, so a reference
// such as rect or skid is dead after the next RX3_TrailSetKind, and a kind's checks have to stay
// above that call.
TEST(RX3TrailKinds, EveryKindStartsWithItsDefaults) {
  RX3_TRG trail;
  ASSERT_TRUE(RX3_TrailSetKind(trail, kTrailRect));
  const TrailRectData& rect = *trail.RectData();
  EXPECT_EQ(rect.createRequest, 0u);
  EXPECT_EQ(rect.halfWidth, 0.2f);
  EXPECT_EQ(rect.halfLength, 0.2f);
  EXPECT_EQ(rect.capacity, 0u);
  EXPECT_EQ(rect.freeHead, -1);
  EXPECT_EQ(rect.color, 0x80808080u);
  EXPECT_EQ(rect.direction, KindsVec(1, 0, 0));
  EXPECT_EQ(rect.normal, KindsVec(0, 0, 1));
  EXPECT_EQ(rect.life, 60.0f);
  EXPECT_EQ(rect.fadeTime, 0.5f);
  EXPECT_EQ(rect.identifier, -1);
  EXPECT_EQ(rect.pool, nullptr);
  // The typed accessors answer null when the trail holds another kind, so a caller can use them as
  // the kind test.
  EXPECT_EQ(trail.SkidData(), nullptr);

  ASSERT_TRUE(RX3_TrailSetKind(trail, kTrailSkid));
  const TrailSkidData& skid = *trail.SkidData();
  EXPECT_EQ(skid.segmentFrameMode, 1);
  EXPECT_EQ(skid.request, -1);
  EXPECT_EQ(skid.tileLength, 1.0f);
  EXPECT_EQ(skid.width, 0.15f);
  EXPECT_EQ(skid.minimumStep, 0.5f);
  EXPECT_EQ(skid.last, -1);
  EXPECT_EQ(skid.freeHead, -1);
  EXPECT_EQ(skid.pointFrameMode, 0);
  EXPECT_EQ(skid.color, 0x80808080u);
  EXPECT_EQ(skid.normal, KindsVec(0, 0, 1));
  EXPECT_EQ(skid.direction, KindsVec(1, 0, 0));
  EXPECT_EQ(skid.runState, 0u);

  ASSERT_TRUE(RX3_TrailSetKind(trail, kTrailProfiler));
  const TrailProfilerData& profile = *trail.mpt_Profiler();
  EXPECT_EQ(profile.preset, 0);
  EXPECT_EQ(profile.axis, 0u);
  EXPECT_EQ(profile.spacing, 1.0f);
  EXPECT_EQ(profile.radius, 1.0f);
  EXPECT_EQ(profile.generatorPoints, 2u);
  EXPECT_EQ(profile.gravity, -95.0f);
  EXPECT_EQ(profile.minimumDistance, 1.0f);
  EXPECT_EQ(profile.textureTiling, 4u);
  EXPECT_EQ(profile.t_vNormal, KindsVec(0, 0, 1));
  EXPECT_EQ(profile.t_vTangent[1], 1.0f);
  EXPECT_EQ(profile.t_vTangent[3], 0.0f);
  EXPECT_EQ(profile.t_vGX, KindsVec(1, 0, 0));
  EXPECT_EQ(profile.t_vGY, KindsVec(0, 1, 0));
  EXPECT_EQ(profile.t_vGZ, KindsVec(0, 0, 1));
  EXPECT_EQ(profile.t_ProfilModel.pointCount, 0u);
  EXPECT_EQ(profile.t_ProfilModel.ringSize, 10u);
  EXPECT_EQ(profile.t_ProfilModel.pointTemplate.floorHeight, -1000.0f);
  // -0.0f compares equal to 0.0f, so an equality check would miss the sign of a zero. This line
  // pins the sign bit and says nothing about the magnitude.
  EXPECT_TRUE(std::signbit(profile.t_ProfilModel.pointTemplate.t_vInitialSpeed.x));
  EXPECT_EQ(profile.t_ProfilModel.pointTemplate.color2, 0x80808080u);
  EXPECT_EQ(profile.emitValue, 1u);
  EXPECT_EQ(profile.ringReady, 0u);

  ASSERT_TRUE(RX3_TrailSetKind(trail, kTrailXMen));
  const TrailXMenData& bones = *trail.mpt_XMen();
  EXPECT_EQ(bones.boneCount, 1u);
  EXPECT_EQ(bones.sampleInterval, 0.033f);
  EXPECT_EQ(bones.historyExponent, 3u);
  EXPECT_EQ(bones.color, 0x80808080u);
  EXPECT_EQ(bones.fadeTime, 1.0f);
  EXPECT_EQ(bones.decayTime, 1.0f);
  EXPECT_EQ(bones.textureScale, 1.0f);
  EXPECT_EQ(bones.smoothing, 1.0f);
  ASSERT_NE(bones.pt_Trail, nullptr) << "one bone record per bone";
  EXPECT_EQ(bones.pt_Trail[0].length, 1.0f);
  EXPECT_EQ(bones.pt_Trail[0].t_vBoneDir, KindsVec(1, 0, 0));
  EXPECT_EQ(bones.samples, nullptr);

  // A kind outside 1 to 4 leaves no block; every channel then reads 0 and writes nothing.
  ASSERT_TRUE(RX3_TrailSetKind(trail, 7));
  EXPECT_EQ(trail.GetTrailBlock(), nullptr);
  // An unknown kind is still accepted: the call returns true and the number is stored. Code that
  // needs the data must therefore test the block or a typed accessor, not the return value or the
  // kind number.
  EXPECT_EQ(trail.GetTrailKind(), 7u);
  EXPECT_EQ(trail.mpt_XMen(), nullptr);
  EXPECT_FALSE(RX3_TrailSetInt(trail, 4, 1));
  EXPECT_EQ(RX3_TrailGetInt(trail, 4), 0);
}

TEST(RX3TrailKinds, AKindChangeFreesTheOldBuffersBeforeTheNewBlock) {
  CountingLoader loader;
  // The loader is a local object, so the global interface has to be cleared again before the test
  // ends. Trails that hold curves must let go of them while it is still installed.
  loa::SetInterface(&loader);
  RX3_TRG trail;
  void* pool = nullptr;
  void* block = nullptr;
  mth::Curve* curve = rx3trailtest::MakeCurve();
  {
    LoggingAllocator allocator;
    ASSERT_TRUE(RX3_TrailSetKind(trail, kTrailSkid));
    TrailSkidData& skid = *trail.SkidData();
    skid.pool = static_cast<SkidPoint*>(mem::AllocatorAlloc(64, 16));
    // The addresses are kept in plain pointers because skid dangles after the kind change. From
    // then on they serve only as keys for the log and are not dereferenced.
    pool = skid.pool;
    block = &skid;
    // The count starts at 1, so the one release made on behalf of the skid brings it to 0 and the
    // curve itself is freed, which the log can then show.
    loader.uses[curve] = 1;
    skid.alphaCurve = Keel::ToRef32(curve);
    skid.capacity = 9;
    // Dropping the setup's entries leaves only what the switch to a rectangle does, so the search
    // by size below cannot match an earlier allocation.
    allocator.Clear();
    ASSERT_TRUE(RX3_TrailSetKind(trail, kTrailRect));
    // The results are used as positions in one sequence of events: a negative value means the
    // event did not happen, and a smaller one means it happened earlier. That is why they are
    // checked against 0 before being compared with each other.
    const int poolFreed = allocator.FreeOf(pool), blockFreed = allocator.FreeOf(block),
              curveFreed = allocator.FreeOf(curve);
    const int allocated = allocator.AllocationOf(sizeof(TrailRectData));
    ASSERT_GE(poolFreed, 0);
    ASSERT_GE(blockFreed, 0);
    ASSERT_GE(curveFreed, 0) << "the curve's last use went with the skid";
    ASSERT_GE(allocated, 0);
    EXPECT_LT(poolFreed, allocated);
    EXPECT_LT(blockFreed, allocated);
    EXPECT_LT(curveFreed, allocated);

    // The same kind again: a fresh block with the defaults.
    trail.RectData()->capacity = 5;
    trail.RectData()->halfWidth = 3.0f;
    // Setting the kind a trail already has is not a no-op. The edited capacity 5 and half width 3
    // are lost, so callers must not repeat the call on a trail whose settings they want to keep.
    ASSERT_TRUE(RX3_TrailSetKind(trail, kTrailRect));
    EXPECT_EQ(trail.RectData()->capacity, 0u);
    EXPECT_EQ(trail.RectData()->halfWidth, 0.2f);

    // Profile and bone buffers go too.
    ASSERT_TRUE(RX3_TrailSetKind(trail, kTrailXMen));
    void* bones = trail.mpt_XMen()->pt_Trail;
    ASSERT_TRUE(RX3_TrailSetKind(trail, kTrailProfiler));
    EXPECT_GE(allocator.FreeOf(bones), 0);
    // Five is above the minimum of four points that a circle enforces, so the request is used as
    // it stands. Building the circle fills both the profile's points and the ring's section array,
    // giving the release two separate buffers to free.
    trail.mpt_Profiler()->generatorPoints = 5;
    ASSERT_TRUE(RX3_TrailMakeCircle(trail, false));
    void* points = trail.mpt_Profiler()->t_ProfilModel.pt_PrfPoints;
    void* sections = trail.mpt_Profiler()->sectionPoints;
    ASSERT_NE(sections, nullptr);
    RX3_TrailRelease(trail);
    EXPECT_GE(allocator.FreeOf(points), 0);
    EXPECT_GE(allocator.FreeOf(sections), 0);
    EXPECT_EQ(trail.GetTrailBlock(), nullptr);
    // A release drops the block but leaves the kind number, so a kind of kTrailProfiler does not
    // prove that profiler data exists.
    EXPECT_EQ(trail.GetTrailKind(), static_cast<u32>(kTrailProfiler));
  }
  loa::SetInterface(nullptr);
}

TEST(RX3TrailKinds, CopiesFollowTheKindsCopyRules) {
  CountingLoader loader;
  loa::SetInterface(&loader);
  // Rectangles and skids: no pool in the copy; a skid copy takes a use of each curve.
  RX3_TRG rect, rectCopy;
  ASSERT_TRUE(RX3_TrailSetKind(rect, kTrailRect));
  rect.RectData()->capacity = 4;
  rect.RectData()->halfLength = 2.5f;
  rect.RectData()->pool = static_cast<TrailRect*>(mem::AllocatorAlloc(4 * sizeof(TrailRect), 16));
  ASSERT_TRUE(RX3_TrailCopy(rectCopy, rect));
  EXPECT_EQ(rectCopy.RectData()->capacity, 4u);
  EXPECT_EQ(rectCopy.RectData()->halfLength, 2.5f);
  // The copy has capacity 4 but no pool. Code that walks the rectangles must check the pool
  // pointer, since a capacity above 0 does not mean that the memory is there.
  EXPECT_EQ(rectCopy.RectData()->pool, nullptr);

  RX3_TRG skid, skidCopy;
  ASSERT_TRUE(RX3_TrailSetKind(skid, kTrailSkid));
  mth::Curve* alpha = rx3trailtest::MakeCurve();
  mth::Curve* width = rx3trailtest::MakeCurve();
  loader.uses[alpha] = 1;
  loader.uses[width] = 1;
  skid.SkidData()->alphaCurve = Keel::ToRef32(alpha);
  skid.SkidData()->widthCurve = Keel::ToRef32(width);
  skid.SkidData()->pool = static_cast<SkidPoint*>(mem::AllocatorAlloc(sizeof(SkidPoint), 16));
  ASSERT_TRUE(RX3_TrailCopy(skidCopy, skid));
  EXPECT_EQ(skidCopy.SkidData()->pool, nullptr);
  EXPECT_EQ(RX3_TrailSkidAlphaCurve(*skidCopy.SkidData()), alpha);
  EXPECT_EQ(loader.uses[alpha], 2);
  EXPECT_EQ(loader.uses[width], 2);
  // Each curve goes from 1 use to 2 with the copy, back to 1 here, and to 0 when the copy is
  // released. Both releases happen before the loader is uninstalled at the end of the test;
  // leaving them to the destructors would be too late.
  RX3_TrailRelease(skid);
  EXPECT_EQ(loader.uses[alpha], 1) << "the copy's use stays";
  RX3_TrailRelease(skidCopy);

  // Profiles: own points and segments, a new ring with the working copies, no procedural block.
  RX3_TRG profile, profileCopy;
  ASSERT_TRUE(RX3_TrailSetKind(profile, kTrailProfiler));
  // Preset 2 gives the source a procedural block, which the copy has to leave out. It creates no
  // points itself, so the line generator supplies them afterwards: 3 points joined by 2 segments.
  ASSERT_TRUE(RX3_TrailSetPreset(profile, 2));
  profile.mpt_Profiler()->generatorPoints = 3;
  ASSERT_TRUE(RX3_TrailMakeLine(profile, false));
  // Channel 104 selects working point 1 and vector channel 101 then writes its initial speed. The
  // profile's own point keeps its old speed, so finding 7 in the copy shows that the working
  // points were copied and not refilled from the profile.
  ASSERT_TRUE(RX3_TrailSetInt(profile, 104, 1));
  ASSERT_TRUE(RX3_TrailSetVector(profile, 101, KindsVec(7, 0, 0)));
  ASSERT_TRUE(RX3_TrailCopy(profileCopy, profile));
  const TrailProfilerData& from = *profile.mpt_Profiler();
  const TrailProfilerData& to = *profileCopy.mpt_Profiler();
  EXPECT_EQ(to.procedural, nullptr);
  EXPECT_NE(from.procedural, nullptr);
  ASSERT_EQ(to.t_ProfilModel.pointCount, 3u);
  EXPECT_NE(to.t_ProfilModel.pt_PrfPoints, from.t_ProfilModel.pt_PrfPoints);
  EXPECT_EQ(to.t_ProfilModel.pt_PrfPoints[2].t_vPos, from.t_ProfilModel.pt_PrfPoints[2].t_vPos);
  EXPECT_NE(to.t_ProfilModel.segments, from.t_ProfilModel.segments);
  EXPECT_EQ(to.t_ProfilModel.segments[1].second, 2u);
  EXPECT_EQ(to.ringReady, 1u);
  EXPECT_NE(to.sectionPoints, from.sectionPoints);
  EXPECT_NE(to.workingPoints, from.workingPoints);
  EXPECT_EQ(to.workingPoints[1].t_vInitialSpeed.x, 7.0f);

  // Bone trails: own records with index, length, offset and direction; no samples.
  RX3_TRG bones, bonesCopy;
  ASSERT_TRUE(RX3_TrailSetKind(bones, kTrailXMen));
  TrailXMenData& source = *bones.mpt_XMen();
  // The kind starts with a single bone record. It is given back before the pointer is replaced, or
  // it would leak, and boneCount must be raised to match the new array because the copy relies on
  // it.
  mem::AllocatorFree(source.pt_Trail);
  source.pt_Trail = static_cast<BoneTrail*>(mem::AllocatorAlloc(2 * sizeof(BoneTrail), 16));
  std::memset(source.pt_Trail, 0, 2 * sizeof(BoneTrail));
  source.boneCount = 2;
  // The mode 2 and the frozen index 7 are run state: the copy must start with 0 in both, while the
  // index, length, offset and direction carry over.
  source.pt_Trail[1] = {5, 2.0f, KindsVec(1, 2, 3), KindsVec(0, 1, 0), 2, {KindsVec(1, 1, 1), KindsVec(2, 2, 2)}, 7};
  source.samples = static_cast<mth::Vector3*>(mem::AllocatorAlloc(sizeof(mth::Vector3) * 2, 16));
  source.userWord = 9;
  ASSERT_TRUE(RX3_TrailCopy(bonesCopy, bones));
  const TrailXMenData& copy = *bonesCopy.mpt_XMen();
  ASSERT_EQ(copy.boneCount, 2u);
  EXPECT_NE(copy.pt_Trail, source.pt_Trail);
  EXPECT_EQ(copy.pt_Trail[1].boneIndex, 5u);
  EXPECT_EQ(copy.pt_Trail[1].length, 2.0f);
  EXPECT_EQ(copy.pt_Trail[1].t_vBoneOffset, KindsVec(1, 2, 3));
  EXPECT_EQ(copy.pt_Trail[1].t_vBoneDir, KindsVec(0, 1, 0));
  EXPECT_EQ(copy.pt_Trail[1].mode, 0u);
  EXPECT_EQ(copy.pt_Trail[1].frozenIndex, 0u);
  EXPECT_EQ(copy.samples, nullptr);
  EXPECT_EQ(copy.userWord, 9);
  loa::SetInterface(nullptr);
}

// One row of the channel table: kind, type ('i', 'f', 'v'), number, whether a get reads it back.
struct KindsChannelRow {
  u32 kind;
  char type;
  u32 id;
  // For a set-only channel the set succeeds but a read answers 0 for a float and null for a
  // vector. The integer branch below compares the read only when this is true.
  bool gets;
};

TEST(RX3TrailKinds, ChannelsReachTheirFieldsByKindAndType) {
  // A number means something only together with its kind and type. On a rectangle, integer 10 is
  // the create request while float 10 is the half width, so the same id appears in several rows.
  const KindsChannelRow rows[] = {
      {kTrailRect, 'i', 4, true},       {kTrailRect, 'i', 10, false},     {kTrailRect, 'i', 12, false},
      {kTrailRect, 'i', 13, false},     {kTrailRect, 'f', 10, true},      {kTrailRect, 'f', 11, true},
      {kTrailRect, 'f', 12, true},      {kTrailRect, 'f', 13, true},      {kTrailRect, 'v', 10, true},
      {kTrailRect, 'v', 11, true},      {kTrailRect, 'v', 12, true},      {kTrailSkid, 'i', 4, true},
      {kTrailSkid, 'i', 21, true},      {kTrailSkid, 'i', 22, false},     {kTrailSkid, 'i', 23, false},
      {kTrailSkid, 'f', 20, true},      {kTrailSkid, 'f', 21, true},      {kTrailSkid, 'v', 20, true},
      {kTrailSkid, 'v', 21, true},      {kTrailSkid, 'v', 22, true},      {kTrailXMen, 'i', 4, true},
      {kTrailXMen, 'i', 30, true},      {kTrailXMen, 'i', 31, true},      {kTrailProfiler, 'f', 100, false},
      {kTrailProfiler, 'f', 104, false}, {kTrailProfiler, 'v', 102, false}, {kTrailProfiler, 'v', 106, false},
  };
  for (const KindsChannelRow& row : rows) {
    SCOPED_TRACE(::testing::Message() << "kind " << row.kind << " " << row.type << " " << row.id);
    // A new trail per row keeps a value set by one row from satisfying the read of another.
    RX3_TRG trail;
    ASSERT_TRUE(RX3_TrailSetKind(trail, row.kind));
    // The set is taken, and a get answers it where the number reads.
    if (row.type == 'i') {
      EXPECT_TRUE(RX3_TrailSetInt(trail, row.id, 3));
      if (row.gets) {
        EXPECT_EQ(RX3_TrailGetInt(trail, row.id), 3);
      }
      // Adding 50 moves the ids of the table to 54 to 81 and 150 to 156, which no row uses, so the
      // kind has to refuse them.
      EXPECT_FALSE(RX3_TrailSetInt(trail, row.id + 50, 3)) << "a number the kind does not know";
      EXPECT_EQ(RX3_TrailGetInt(trail, row.id + 50), 0);
    } else if (row.type == 'f') {
      EXPECT_TRUE(RX3_TrailSetFloat(trail, row.id, 2.5f));
      EXPECT_EQ(RX3_TrailGetFloat(trail, row.id), row.gets ? 2.5f : 0.0f);
      EXPECT_FALSE(RX3_TrailSetFloat(trail, row.id + 50, 1.0f));
    } else {
      EXPECT_TRUE(RX3_TrailSetVector(trail, row.id, KindsVec(4, 5, 6)));
      const mth::Vector3* got = RX3_TrailGetVector(trail, row.id);
      if (row.gets) {
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(*got, KindsVec(4, 5, 6));
      } else {
        EXPECT_EQ(got, nullptr);
      }
      EXPECT_FALSE(RX3_TrailSetVector(trail, row.id + 50, KindsVec(1, 1, 1)));
    }
  }

  // Fields by name for the set-only ones, and the read-only capacities.
  RX3_TRG rect;
  ASSERT_TRUE(RX3_TrailSetKind(rect, kTrailRect));
  rect.RectData()->capacity = 6;
  EXPECT_EQ(RX3_TrailGetInt(rect, 11), 6);
  EXPECT_FALSE(RX3_TrailSetInt(rect, 11, 1)) << "the capacity is read only";
  RX3_TrailSetInt(rect, 10, 5);
  RX3_TrailSetInt(rect, 13, 42);
  // The 5 sent on channel 10 is stored as 1: the field takes a flag and not the value passed.
  EXPECT_EQ(rect.RectData()->createRequest, 1u);
  EXPECT_EQ(rect.RectData()->identifier, 42);
  EXPECT_EQ(RX3_TrailGetInt(rect, 13), 0) << "set only";
  RX3_TRG skid;
  ASSERT_TRUE(RX3_TrailSetKind(skid, kTrailSkid));
  skid.SkidData()->capacity = 8;
  EXPECT_EQ(RX3_TrailGetInt(skid, 20), 8);
  RX3_TrailSetInt(skid, 23, 0);
  EXPECT_EQ(skid.SkidData()->segmentFrameMode, 0);
  // Numbers 2 and 3 reach the visual (through its parameter operations).
  skid.SetIntParam(RX3_TRG::kParamMaterialIndex, 4);
  // The colour does not fit a positive s32, so it travels as a negative number with the same bits.
  // Casting back to u32 on the way out restores 0xFF102030.
  skid.SetIntParam(4, static_cast<s32>(0xFF102030u));
  EXPECT_EQ(skid.GetMaterialIndex(), 4u);
  EXPECT_EQ(static_cast<u32>(skid.GetIntParam(4)), 0xFF102030u) << "the skid colour reads back";
  EXPECT_EQ(skid.SkidData()->color, 0xFF102030u);
  RX3_TRG bones;
  ASSERT_TRUE(RX3_TrailSetKind(bones, kTrailXMen));
  RX3_TrailSetInt(bones, 31, 5);
  EXPECT_EQ(bones.mpt_XMen()->directionMode, 5u);
  EXPECT_EQ(RX3_TrailGetFloat(bones, 13), 0.0f) << "no float channels on bone trails";
}

TEST(RX3TrailKinds, ProfileChannelsChangeTheWorkingCopiesOnly) {
  RX3_TRG trail;
  ASSERT_TRUE(RX3_TrailSetKind(trail, kTrailProfiler));
  TrailProfilerData& profile = *trail.mpt_Profiler();
  profile.generatorPoints = 3;
  ASSERT_TRUE(RX3_TrailMakeLine(trail, false));
  ASSERT_EQ(profile.workingPointCount, 3u);
  // This is a copy by value, taken before any channel is used, so that the bytes can be compared
  // after the edits.
  const ProfilePoint filePoint = profile.t_ProfilModel.pt_PrfPoints[1];

  // Channels 104 and 105 choose the current point and segment, and the sets that follow act on
  // that choice, so they must come first.
  RX3_TrailSetInt(trail, 104, 1);
  RX3_TrailSetInt(trail, 105, 1);
  RX3_TrailSetVector(trail, 100, KindsVec(1, 2, 3));
  RX3_TrailSetVector(trail, 101, KindsVec(4, 0, 0));
  RX3_TrailSetVector(trail, 107, KindsVec(0, 5, 0));
  RX3_TrailSetVector(trail, 108, KindsVec(0, 0, 6));
  RX3_TrailSetFloat(trail, 103, -3.0f);
  RX3_TrailSetInt(trail, 109, 0x11111111);
  RX3_TrailSetInt(trail, 110, 0x22222222);
  RX3_TrailSetInt(trail, 106, 0);
  RX3_TrailSetInt(trail, 107, 2);
  RX3_TrailSetFloat(trail, 101, 0.25f);
  RX3_TrailSetFloat(trail, 102, 0.75f);
  RX3_TrailSetInt(trail, 111, 9);
  RX3_TrailSetInt(trail, 112, 3);
  // These references point into the working arrays, which a count change replaces. They are good
  // up to the channel 100 call below, and later checks index the arrays afresh.
  const ProfilePoint& w = profile.workingPoints[1];
  EXPECT_EQ(w.t_vPos, KindsVec(1, 2, 3));
  EXPECT_EQ(w.t_vInitialSpeed, KindsVec(4, 0, 0));
  EXPECT_EQ(w.t_vRandomPos, KindsVec(0, 5, 0));
  EXPECT_EQ(w.t_vRandominitialSpeed, KindsVec(0, 0, 6));
  EXPECT_EQ(w.floorHeight, -3.0f);
  EXPECT_EQ(w.color, 0x11111111u);
  EXPECT_EQ(w.color2, 0x22222222u);
  const ProfileSegment& s = profile.workingSegments[1];
  EXPECT_EQ(s.first, 0u);
  EXPECT_EQ(s.second, 2u);
  EXPECT_EQ(s.u0, 0.25f);
  EXPECT_EQ(s.u1, 0.75f);
  EXPECT_EQ(profile.textureTiling, 9u);
  EXPECT_EQ(profile.spareWord, 3u);
  EXPECT_EQ(std::memcmp(&profile.t_ProfilModel.pt_PrfPoints[1], &filePoint, sizeof(filePoint)), 0)
      << "the profile read from the file is unchanged";
  EXPECT_EQ(profile.t_ProfilModel.segments[1].first, 1u);

  // Past the working counts the current point and segment channels do nothing.
  RX3_TrailSetInt(trail, 104, 3);
  RX3_TrailSetInt(trail, 105, 2);
  EXPECT_FALSE(RX3_TrailSetVector(trail, 100, KindsVec(9, 9, 9)));
  EXPECT_FALSE(RX3_TrailSetInt(trail, 109, 5));
  EXPECT_FALSE(RX3_TrailSetInt(trail, 106, 1));
  EXPECT_FALSE(RX3_TrailSetFloat(trail, 101, 9.0f));
  EXPECT_EQ(profile.workingSegments[1].first, 0u);

  // Emit: the value into the head slot; 0 also advances the head.
  RX3_TrailSetInt(trail, 103, 0);
  EXPECT_EQ(profile.sectionFlags[0], 0u);
  EXPECT_EQ(profile.head, 1u);
  RX3_TrailSetInt(trail, 103, 1);
  EXPECT_EQ(profile.sectionFlags[1], 1u);
  EXPECT_EQ(profile.head, 1u);

  // Counts: a built ring whose counts change is built again with arrays of the new size.
  RX3_TrailSetInt(trail, 100, 6);
  EXPECT_EQ(profile.ringReady, 1u);
  EXPECT_EQ(profile.workingPointCount, 6u);
  EXPECT_EQ(profile.head, 0u);
  // Index 5 was out of range before the count rose to 6. The rebuild also put the head back to 0,
  // so slots marked earlier are gone.
  RX3_TrailSetInt(trail, 104, 5);
  RX3_TrailSetVector(trail, 100, KindsVec(8, 8, 8));
  EXPECT_EQ(profile.workingPoints[5].t_vPos, KindsVec(8, 8, 8));
  RX3_TrailSetInt(trail, 102, 40);
  EXPECT_EQ(profile.ringSize, 40u);
  // Index 39 is the last flag of 40 sections, and 40 * 6 - 1 = 239 is the last section point,
  // because a section stores one entry per working point.
  profile.sectionFlags[39] = 1;  // the ring's arrays are the new size (checked by the sanitizer)
  profile.sectionPoints[40 * 6 - 1].color = 1;
  u32 vertices = 0, indices = 0;
  RX3_TrailCapacities(trail, &vertices, &indices);
  // 40 sections of 6 points give 240 vertices; the 480 indices below come to 12 per section.
  EXPECT_EQ(vertices, 240u);
  EXPECT_EQ(indices, 6u * 2 * 40);
  // A count of 0 leaves the ring unbuilt.
  RX3_TrailSetInt(trail, 101, 0);
  EXPECT_EQ(profile.ringReady, 0u);
  // The emit has nothing to write to while the ring is unbuilt and only has to return. The vector
  // set after it still succeeds, because point edits depend on the working points and not on
  // ringReady.
  RX3_TrailSetInt(trail, 103, 1);
  RX3_TrailSetInt(trail, 104, 0);
  EXPECT_TRUE(RX3_TrailSetVector(trail, 100, KindsVec(1, 1, 1)));
}

TEST(RX3TrailKinds, ResetsAndCapacitiesFollowTheKind) {
  RX3_TRG rect;
  ASSERT_TRUE(RX3_TrailSetKind(rect, kTrailRect));
  TrailRectData& r = *rect.RectData();
  // The values follow the declaration order of the struct, so moving or adding a field there
  // shifts them. The bookkeeping fields start away from their reset values, and the pool is null
  // with capacity 4, so the reset must also cope without records.
  r = {1, 0.2f, 0.2f, 4, 3, 2, 1, 2, 0, 0, 0, {}, {}, {}, 1.0f, 1.0f, 7, nullptr};
  RX3_TrailResetKind(rect);
  EXPECT_EQ(r.freeHead, -1);
  EXPECT_EQ(r.first, 0);
  EXPECT_EQ(r.highWater, 0u);
  EXPECT_EQ(r.liveCount, 0u);
  EXPECT_EQ(r.createRequest, 0u);
  EXPECT_EQ(r.identifier, -1);
  EXPECT_EQ(r.capacity, 4u);
  u32 vertices = 0, indices = 0;
  RX3_TrailCapacities(rect, &vertices, &indices);
  // A rectangle takes 4 vertices and 6 indices, so capacity 4, which the reset keeps, gives 16 and
  // 24.
  EXPECT_EQ(vertices, 16u);
  EXPECT_EQ(indices, 24u);

  RX3_TRG bones;
  ASSERT_TRUE(RX3_TrailSetKind(bones, kTrailXMen));
  RX3_TrailCapacities(bones, &vertices, &indices);
  EXPECT_EQ(vertices, 64u);
  EXPECT_EQ(indices, 3u * (64 - 8));

  RX3_TRG profile;
  ASSERT_TRUE(RX3_TrailSetKind(profile, kTrailProfiler));
  ASSERT_TRUE(RX3_TrailMakeLine(profile, false));
  // Both fields are moved off the state a fresh ring has, so the reset has to restore head 0 and
  // tooClose 1.
  profile.mpt_Profiler()->head = 3;
  profile.mpt_Profiler()->tooClose = 0;
  RX3_TrailResetKind(profile);
  EXPECT_EQ(profile.mpt_Profiler()->head, 0u);
  EXPECT_EQ(profile.mpt_Profiler()->tooClose, 1u);
}

// The trail on the running renderer: queued parameter records reach the kind's channels, the
// visual's reset resets the kind and its release frees the block.
TEST(RX3TrailKinds, QueuedChannelsAndResetsRunInTheRenderer) {
  int window = 0;
  ASSERT_TRUE(rx3test::StartRenderer(&window));
  RX3_Renderer* renderer = RX3_Renderer::Get();
  ASSERT_NE(renderer, nullptr);
  // The push calls name no list and record into the current one. It must be the list that is
  // executed below, or the records would not reach the trail.
  RX3_SetCurrentCommandList(RX3_Renderer::kSharedCommandList);
  {
    LoggingAllocator allocator;
    auto* trail = new RX3_TRG();
    ASSERT_TRUE(RX3_TrailSetKind(*trail, kTrailRect));
    void* block = trail->GetTrailBlock();
    RX3_TRG::PushIntParam(trail, 11, 0);  // read only: nothing
    RX3_TRG::PushIntParam(trail, 4, 0x12345678);
    RX3_TRG::PushFloatParam(trail, 10, 1.5f);
    RX3_TRG::PushVectorParam(trail, 12, {0.0f, 1.0f, 0.0f});
    RX3_TRG::PushIntParam(trail, 13, 5);
    renderer->ExecuteCommandList(RX3_Renderer::kSharedCommandList);
    // The reference is read again after Reset, which works because a reset changes the fields in
    // place and keeps the block.
    const TrailRectData& rect = *trail->RectData();
    EXPECT_EQ(rect.color, 0x12345678u);
    EXPECT_EQ(rect.halfWidth, 1.5f);
    EXPECT_EQ(rect.direction, KindsVec(0, 1, 0));
    EXPECT_EQ(rect.identifier, 5);
    EXPECT_EQ(rect.capacity, 0u);
    // The capacity survives the reset, and the visual then reports 2 rectangles of 4 vertices,
    // which is 8.
    trail->RectData()->capacity = 2;
    trail->Reset();
    EXPECT_EQ(rect.identifier, -1);
    EXPECT_EQ(trail->GetVertexCount(), 8u);
    // The trail is deleted inside the allocator's scope so that the free is logged, and before the
    // renderer stops.
    delete trail;
    EXPECT_GE(allocator.FreeOf(block), 0) << "the visual's end frees the kind's block";
  }
  rx3test::StopRenderer();
}

}  // namespace
