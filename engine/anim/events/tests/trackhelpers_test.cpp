// The point on a curve's Bézier segment and the release of an event-track record.
#include <gtest/gtest.h>

#include "engine/anim/events/trackhelpers.h"
#include "engine/base/memory/allocatorinterface.h"
#include "engine/base/memory/globalservices.h"
#include "engine/types/pathcurve.h"
#include "keel/memory/ref32.h"

namespace {

void ExpectPoint(const mth::Vector3& expected, const mth::Vector3& got) {
  EXPECT_EQ(expected.x, got.x);
  EXPECT_EQ(expected.y, got.y);
  EXPECT_EQ(expected.z, got.z);
}

TEST(BezierSegmentPoint, EndsAreExactAndTwoSegmentsMapTheirParameter) {
  // Two segments: 0..0.25 and 0.25..1, between the first and the last point; the curve keeps the
  // five inner points.
  mth::Vector3 points[7] = {{0.1f, 0.2f, 0.3f}, {1, 5, 0},  {2, -5, 0},       {3.3f, 0.7f, 1.9f},
                            {4, 4, 4},          {5, 6, 7},  {-1.7f, 8.9f, 2.3f}};
  f32 keys[1] = {0.25f};
  PathCurve curve;
  curve.kind = PathCurve::kPiecewise;
  curve.count = 5;
  curve.points = points + 1;
  curve.timeKeys = keys;

  f32 local = -1.0f;
  EXPECT_EQ(0, curve.FindSegment(0.125f, &local));
  EXPECT_EQ(0.5f, local);
  EXPECT_EQ(1, curve.FindSegment(0.25f, &local));  // a key at t begins the next segment
  EXPECT_EQ(0.0f, local);
  EXPECT_EQ(1, curve.FindSegment(0.625f, &local));
  EXPECT_EQ(0.5f, local);

  mth::Vector3 p;
  BezierSegment::GetPoint(curve, 0, points[0], points[6], 0.0f, &p);
  ExpectPoint(points[0], p);
  BezierSegment::GetPoint(curve, 0, points[0], points[6], 0.25f, &p);
  ExpectPoint(points[3], p);  // t = 0 of the second segment: its first point
  BezierSegment::GetPoint(curve, 0, points[0], points[6], 1.0f, &p);
  ExpectPoint(points[6], p);
  // The middle of the second segment: (P0 + 3 P1 + 3 P2 + P3) / 8.
  BezierSegment::GetPoint(curve, 0, points[0], points[6], 0.625f, &p);
  EXPECT_FLOAT_EQ((3.3f + 12.0f + 15.0f - 1.7f) / 8.0f, p.x);
  EXPECT_FLOAT_EQ((0.7f + 12.0f + 18.0f + 8.9f) / 8.0f, p.y);
  EXPECT_FLOAT_EQ((1.9f + 12.0f + 21.0f + 2.3f) / 8.0f, p.z);
}

TEST(BezierSegmentPoint, OneSegmentEndsAtItsEndAndNoSegmentGivesTheOrigin) {
  mth::Vector3 inner[2] = {{0, 0, 0}, {0, 0, 0}};
  const mth::Vector3 start{1, 2, 3}, end{9, 8, 7};
  PathCurve one;
  one.count = 2;
  one.points = inner;
  mth::Vector3 p;
  BezierSegment::GetPoint(one, 0, start, end, 1.0f, &p);
  ExpectPoint(end, p);

  PathCurve none;
  none.count = 1;
  none.points = inner;
  p = {5, 5, 5};
  BezierSegment::GetPoint(none, 0, start, end, 0.5f, &p);
  ExpectPoint({0, 0, 0}, p);
}

TEST(EventTrackRecordRelease, FreesBothBlocksAndZeroesTheRecord) {
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  ASSERT_NE(nullptr, allocator);
  const u64 used = allocator->GetUsedBytes();
  void* first = allocator->AllocatePlain(24);
  void* second = allocator->AllocatePlain(40);
  ASSERT_TRUE(first && second);
  EventTrackRecord record = {{0x11, 0x22}, Keel::ToRef32(first), Keel::ToRef32(second)};
  EventTrackRecord::Release(&record);
  EXPECT_EQ(used, allocator->GetUsedBytes());
  EXPECT_EQ(0u, record.words[0]);
  EXPECT_EQ(0u, record.words[1]);
  EXPECT_EQ(0u, record.firstBlock);
  EXPECT_EQ(0u, record.secondBlock);
  EventTrackRecord::Release(&record);  // null blocks: nothing to free
}

}  // namespace
