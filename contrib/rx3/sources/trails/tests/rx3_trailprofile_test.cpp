#include <gtest/gtest.h>

#include <cmath>

#include "contrib/rx3/sources/trails/rx3_trails.h"
#include "contrib/rx3/sources/visuals/rx3_trailvisual.h"
#include "engine/base/math/matrix.h"

namespace {

mth::Vector3 ProfileVec(f32 x, f32 y, f32 z) { return {x, y, z}; }

void ExpectNear(const mth::Vector3& got, const mth::Vector3& want) {
  EXPECT_NEAR(got.x, want.x, 1e-5f);
  EXPECT_NEAR(got.y, want.y, 1e-5f);
  EXPECT_NEAR(got.z, want.z, 1e-5f);
}

class RX3TrailProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RX3_TrailSetKind(m_Trail, kTrailProfiler));
    // The visual is turned a quarter around Z (X row = world Y, Y row = -world X) and stands at (10, 20, 30).
    mth::Matrix44 m;
    m.SetIdentity();
    m.SetRow(0, {0, 1, 0}, 0);
    m.SetRow(1, {-1, 0, 0}, 0);
    m.SetRow(3, {10, 20, 30}, 1);
    m_Trail.SetWorldMatrix(m);
  }
  TrailProfilerData& P() { return *m_Trail.mpt_Profiler(); }
  const ProfileModel& M() { return P().t_ProfilModel; }
  RX3_TRG m_Trail;
};

TEST_F(RX3TrailProfile, CirclesCloseTheLoopWithAtLeastFourPoints) {
  P().localSpace = 1;
  P().radius = 2.0f;
  ASSERT_TRUE(RX3_TrailMakeCircle(m_Trail, false));
  ASSERT_EQ(M().pointCount, 4u) << "asked for 2";
  ASSERT_EQ(M().segmentCount, 4u);
  EXPECT_EQ(M().segments[3].first, 3u);
  EXPECT_EQ(M().segments[3].second, 0u) << "the last segment closes on point 0";
  EXPECT_EQ(M().segments[1].u0, 0.25f);
  EXPECT_EQ(M().segments[3].u1, 1.0f);
  // Axis 0: (0, sin a r, cos a r) around the centre.
  ExpectNear(M().pt_PrfPoints[0].t_vPos, ProfileVec(0, 0, 2));
  ExpectNear(M().pt_PrfPoints[1].t_vPos, ProfileVec(0, 2, 0));
  // The working copies, the ring and the head's flag follow.
  EXPECT_EQ(P().workingPointCount, 4u);
  EXPECT_EQ(P().workingSegmentCount, 4u);
  EXPECT_EQ(P().ringSize, 10u);
  EXPECT_EQ(P().ringReady, 1u);
  EXPECT_EQ(P().sectionFlags[0], 1u);
  ExpectNear(P().workingPoints[1].t_vPos, ProfileVec(0, 2, 0));

  // Appending follows the existing points; without local space the visual's position is added.
  P().localSpace = 0;
  P().axis = 1;
  P().radius = 1.0f;
  P().generatorPoints = 4;
  ASSERT_TRUE(RX3_TrailMakeCircle(m_Trail, true));
  ASSERT_EQ(M().pointCount, 8u);
  EXPECT_EQ(M().segments[7].second, 4u);
  ExpectNear(M().pt_PrfPoints[3].t_vPos, ProfileVec(0, -2, 0));
  // Axis 1: (sin a r, 0, cos a r).
  ExpectNear(M().pt_PrfPoints[5].t_vPos, ProfileVec(11, 20, 30));
  EXPECT_EQ(P().workingPointCount, 8u);

  // Axes 3 to 5 turn the offset by the visual's rows; axis 5: (cos a r, sin a r, 0).
  P().localSpace = 1;
  P().axis = 5;
  ASSERT_TRUE(RX3_TrailMakeCircle(m_Trail, false));
  ExpectNear(M().pt_PrfPoints[0].t_vPos, ProfileVec(0, 1, 0));
  ExpectNear(M().pt_PrfPoints[1].t_vPos, ProfileVec(-1, 0, 0));
  P().axis = 2;
  ASSERT_TRUE(RX3_TrailMakeCircle(m_Trail, false));
  ExpectNear(M().pt_PrfPoints[1].t_vPos, ProfileVec(0, 1, 0));
}

TEST_F(RX3TrailProfile, LinesSpanTheirAxisAndSetTheNormal) {
  P().localSpace = 1;
  P().generatorPoints = 1;
  ASSERT_TRUE(RX3_TrailMakeLine(m_Trail, false));
  ASSERT_EQ(M().pointCount, 2u) << "asked for 1";
  ASSERT_EQ(M().segmentCount, 1u);
  EXPECT_EQ(M().segments[0].u0, 0.0f);
  EXPECT_EQ(M().segments[0].u1, 1.0f);
  ExpectNear(M().pt_PrfPoints[1].t_vPos, ProfileVec(1, 0, 0));
  EXPECT_EQ(P().t_vNormal, ProfileVec(0, 1, 0)) << "axis 0";
  EXPECT_EQ(P().ringReady, 1u);

  // Centred on the profile centre, along world Y.
  P().generatorPoints = 3;
  P().spacing = 2.0f;
  P().centred = 1;
  P().axis = 1;
  P().centre = {0, 0, 5};
  ASSERT_TRUE(RX3_TrailMakeLine(m_Trail, false));
  ASSERT_EQ(M().pointCount, 3u);
  ExpectNear(M().pt_PrfPoints[0].t_vPos, ProfileVec(0, -2, 5));
  ExpectNear(M().pt_PrfPoints[2].t_vPos, ProfileVec(0, 2, 5));
  EXPECT_EQ(M().segments[1].u0, 0.5f);
  EXPECT_EQ(P().t_vNormal, ProfileVec(1, 0, 0));
  EXPECT_EQ(P().workingSegmentCount, 2u);

  // Axes 3 to 5 follow the visual's rows; axis 3 leaves the normal; appending keeps the old points.
  P().centred = 0;
  P().centre = {0, 0, 0};
  P().axis = 3;
  P().t_vNormal = {5, 5, 5};
  ASSERT_TRUE(RX3_TrailMakeLine(m_Trail, true));
  ASSERT_EQ(M().pointCount, 6u);
  ASSERT_EQ(M().segmentCount, 4u);
  EXPECT_EQ(M().segments[2].first, 3u);
  EXPECT_EQ(M().segments[3].second, 5u);
  ExpectNear(M().pt_PrfPoints[5].t_vPos, ProfileVec(0, 4, 0));
  EXPECT_EQ(P().t_vNormal, ProfileVec(5, 5, 5));
  P().axis = 4;
  P().localSpace = 0;
  ASSERT_TRUE(RX3_TrailMakeLine(m_Trail, false));
  // The visual's Y row from its position.
  ExpectNear(M().pt_PrfPoints[2].t_vPos, ProfileVec(6, 20, 30));
  EXPECT_EQ(P().t_vNormal, ProfileVec(1, 0, 0));
}

TEST_F(RX3TrailProfile, PresetsWriteTheirValuesAtOnce) {
  // Preset 2 first: its block waits for the first update, and the next preset frees it.
  ASSERT_TRUE(RX3_TrailSetPreset(m_Trail, 2));
  ASSERT_NE(P().procedural, nullptr);
  for (u32 i = 0; i < TrailProfilerData::kProceduralWords; ++i) EXPECT_EQ(P().procedural[i], 0u);
  EXPECT_EQ(P().applyPreset, 1u);
  EXPECT_EQ(P().preset, 2);
  EXPECT_EQ(M().pointCount, 0u);

  struct Row {
    s32 preset;
    u32 points, segments, ring, localSpace, color, separate;
    f32 gravity, distance, floor;
    mth::Vector3 speed, randomPos, randomSpeed, force, friction;
  };
  const Row rows[] = {
      {1, 10, 9, 10, 0, 0x80808080u, 0, -95, 1.0f, -1000, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0.2f, 0.2f, 0}},
      {3, 10, 9, 8, 0, 0x80808080u, 0, -95, 1.0f, 0, {-20, 0, 0}, {0, 1, 0}, {5, 5, 5}, {-100, 10, 0}, {0.06f, 0, 0}},
      {4, 10, 10, 20, 1, 0x80808080u, 1, -95, 1.0f, -1000, {0, 0, 0}, {0.37f, 0.5f, 0.32f}, {0.24f, 0.16f, 0.14f},
       {0, 226, 20}, {0.2f, 0.2f, 0}},
      {5, 10, 10, 8, 1, 0xFF00E9FFu, 1, 20, 1.5f, -1000, {0, 10, 0}, {0.37f, 0.5f, 0.32f}, {1, 10, 2}, {0, 100, 20},
       {0.2f, 0.2f, 0.2f}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.preset);
    ASSERT_TRUE(RX3_TrailSetKind(m_Trail, kTrailProfiler));
    ASSERT_TRUE(RX3_TrailSetPreset(m_Trail, row.preset));
    EXPECT_EQ(P().procedural, nullptr);
    EXPECT_EQ(P().applyPreset, 0u);
    ASSERT_EQ(M().pointCount, row.points);
    EXPECT_EQ(M().segmentCount, row.segments);
    EXPECT_EQ(M().ringSize, row.ring);
    EXPECT_EQ(P().ringSize, row.ring);
    EXPECT_EQ(P().ringReady, 1u);
    EXPECT_EQ(P().localSpace, row.localSpace);
    EXPECT_EQ(P().separateSegments, row.separate);
    EXPECT_EQ(P().gravity, row.gravity);
    EXPECT_EQ(P().minimumDistance, row.distance);
    EXPECT_EQ(P().t_vFrictionXYZ, row.friction);
    EXPECT_EQ(P().emitValue, 1u);
    for (const ProfilePoint* points : {static_cast<const ProfilePoint*>(M().pt_PrfPoints), static_cast<const ProfilePoint*>(P().workingPoints)}) {
      const ProfilePoint& p = points[row.points - 1];
      EXPECT_EQ(p.t_vInitialSpeed, row.speed);
      EXPECT_EQ(p.t_vRandomPos, row.randomPos);
      EXPECT_EQ(p.t_vRandominitialSpeed, row.randomSpeed);
      EXPECT_EQ(p.t_vForce, row.force);
      EXPECT_EQ(p.floorHeight, row.floor);
      EXPECT_EQ(p.color, row.color);
      EXPECT_EQ(p.color2, row.color);
    }
    if (row.localSpace) {
      // The circle on axis 1 of radius 1, in the visual's space; the emitter frame is the visual's.
      ExpectNear(M().pt_PrfPoints[0].t_vPos, ProfileVec(0, 0, 1));
      EXPECT_EQ(P().t_vGT, ProfileVec(10, 20, 30));
      EXPECT_EQ(P().t_vGX, ProfileVec(0, 1, 0));
    } else {
      EXPECT_EQ(P().t_vGT, ProfileVec(0, 0, 0));
      EXPECT_EQ(P().t_vGX, ProfileVec(1, 0, 0));
      EXPECT_EQ(P().t_vGZ, ProfileVec(0, 0, 1));
    }
  }
  // The step of every update copies the visual's frame only while the local-space flag is set.
  mth::Matrix44 moved = m_Trail.GetWorldMatrix();
  moved.SetRow(3, {1, 2, 3}, 1);
  m_Trail.SetWorldMatrix(moved);
  RX3_TrailPresetStep(m_Trail);
  EXPECT_EQ(P().t_vGT, ProfileVec(1, 2, 3));
  P().localSpace = 0;
  moved.SetRow(3, {4, 4, 4}, 1);
  m_Trail.SetWorldMatrix(moved);
  RX3_TrailPresetStep(m_Trail);
  EXPECT_EQ(P().t_vGT, ProfileVec(1, 2, 3));
}

TEST_F(RX3TrailProfile, TheRingIsBuiltOnlyWhenNotReadyAndCounted) {
  TrailProfilerData& p = P();
  EXPECT_FALSE(RX3_TrailBuildRing(p)) << "no counts";
  p.workingPointCount = 3;
  p.workingSegmentCount = 2;
  EXPECT_FALSE(RX3_TrailBuildRing(p)) << "no ring size";
  p.ringSize = 4;
  p.head = 2;
  ASSERT_TRUE(RX3_TrailBuildRing(p));
  EXPECT_EQ(p.ringReady, 1u);
  EXPECT_EQ(p.head, 0u);
  EXPECT_EQ(p.tooClose, 1u);
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(p.sectionFlags[i], 0u);
  EXPECT_EQ(p.sectionPoints[11].floorHeight, 0.0f);
  EXPECT_EQ(p.workingPoints[2].color, 0u);
  SectionPoint* sections = p.sectionPoints;
  p.head = 3;
  EXPECT_FALSE(RX3_TrailBuildRing(p)) << "ready: nothing happens";
  EXPECT_EQ(p.sectionPoints, sections);
  EXPECT_EQ(p.head, 3u);

  // The refresh writes the emit value into the head slot; 0 advances the head (with wrap).
  ASSERT_TRUE(RX3_TrailAllocateProfile(p, 3, 2));
  p.t_ProfilModel.pt_PrfPoints[2].color = 0x11u;
  p.emitValue = 0;
  RX3_TrailRefreshWorking(p);
  EXPECT_EQ(p.sectionFlags[3], 0u);
  EXPECT_EQ(p.head, 0u);
  EXPECT_EQ(p.workingPoints[2].color, 0x11u);
  EXPECT_EQ(p.workingPoints[0].floorHeight, -1000.0f) << "new profile points take the defaults";
  p.emitValue = 5;
  RX3_TrailRefreshWorking(p);
  EXPECT_EQ(p.sectionFlags[0], 5u);
  EXPECT_EQ(p.head, 0u);
}

TEST_F(RX3TrailProfile, ARingThatCannotBeBuiltKeepsWorkingCopiesOfTheNewCounts) {
  // A ring of 3 points; then a profile of 16 points without segments, as a file may hold.
  TrailProfilerData& p = P();
  p.workingPointCount = 3;
  p.workingSegmentCount = 2;
  p.ringSize = 4;
  ASSERT_TRUE(RX3_TrailBuildRing(p));
  ASSERT_TRUE(RX3_TrailAllocateProfile(p, 16, 0));
  p.t_ProfilModel.pt_PrfPoints[15].color = 0x22u;
  p.ringReady = 0;
  p.workingPointCount = p.t_ProfilModel.pointCount;
  p.workingSegmentCount = p.t_ProfilModel.segmentCount;
  EXPECT_FALSE(RX3_TrailBuildRing(p));
  EXPECT_EQ(p.workingSegments, nullptr);
  EXPECT_EQ(p.sectionFlags, nullptr);
  EXPECT_EQ(p.sectionPoints, nullptr);
  RX3_TrailRefreshWorking(p);  // all 16 points land in a buffer of 16 (checked by the sanitizer)
  ASSERT_NE(p.workingPoints, nullptr);
  EXPECT_EQ(p.workingPoints[15].color, 0x22u);
  EXPECT_EQ(p.ringReady, 0u);
}

}  // namespace
