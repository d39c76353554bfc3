/*
 * Tests a per-frame zone store that holds one record and turns a point into a push vector. A
 * caller takes the record, fills it in, and then asks for pushes until BeginFrame drops the count
 * to zero. Push first selects by mask and flag, then measures the distance to a sphere centre or a
 * capsule's axis segment, and finally pushes along the line from there or along the zone's axis.
 */
#include <gtest/gtest.h>

#include "contrib/rx3/sources/core/rx3_globalzone.h"

namespace {

GlobalZoneRecord MakeZone(u32 kind, u32 mode) {
  GlobalZoneRecord zone = {};
  zone.kind = kind;
  zone.radius = 2.0f;
  zone.halfLength = 3.0f;
  // Bits 1 and 2: an include mask of 0x2 meets it, 0x1 misses it, and an exclude mask of 0x4 rules
  // the zone out.
  zone.mask = 0x6;
  zone.axis = {0.0f, 0.0f, 1.0f};
  zone.position = {10.0f, 0.0f, 0.0f};
  zone.mode = mode;
  zone.strength = 0.5f;
  return zone;
}

// Distances and directions involve rounding, so components are compared with a small tolerance.
void ExpectNear(const mth::Vector3& a, const mth::Vector3& b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);
}

}  // namespace

TEST(RX3GlobalZones, OneRecordAFrame) {
  RX3_GlobalZones zones;
  EXPECT_EQ(zones.Count(), 0u);
  GlobalZoneRecord* first = zones.Take();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(zones.Take(), nullptr);  // taken: the count never passes one
  EXPECT_EQ(zones.Count(), 1u);
  zones.BeginFrame();
  EXPECT_EQ(zones.Count(), 0u);
  // The same storage is handed out again, so a pointer from an earlier frame refers to the new
  // frame's record.
  EXPECT_EQ(zones.Take(), first);
}

TEST(RX3GlobalZones, PushBySelectionShapeAndMode) {
  // Each row gives the zone settings, the query and the expected push. A full hit gives 0.75 x 0.5
  // = 0.375. The end cap point (10, 0, 4) is 1 beyond the segment end at z = 3, so its line push
  // runs along z, while z = 5.5 is 2.5 away and outside the radius. At the sphere centre the line
  // has no direction, and the push is zero.
  struct Case {
    const char* name;
    u32 kind, mode, include, exclude, flags, flagBit;
    mth::Vector3 point, push;
  };
  // Sphere at (10, 0, 0), radius 2, strength 0.5: at distance 1 the weight is 0.75 x 0.5.
  // Capsule along z, half length 3: (11, 0, 2.5) is 1 from the axis segment.
  const Case cases[] = {
      {"sphere line", 0, 0, 0x2, 0, 0, 0, {11.0f, 0.0f, 0.0f}, {0.375f, 0.0f, 0.0f}},
      {"sphere axis", 0, 1, 0x2, 0, 0, 0, {11.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.375f}},
      {"sphere centre line", 0, 0, 0x2, 0, 0, 0, {10.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
      {"sphere outside", 0, 0, 0x2, 0, 0, 0, {12.5f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
      {"capsule line", 1, 0, 0x2, 0, 0, 0, {11.0f, 0.0f, 2.5f}, {0.375f, 0.0f, 0.0f}},
      {"capsule axis", 1, 1, 0x2, 0, 0, 0, {11.0f, 0.0f, 2.5f}, {0.0f, 0.0f, 0.375f}},
      {"capsule end cap", 1, 0, 0x2, 0, 0, 0, {10.0f, 0.0f, 4.0f}, {0.0f, 0.0f, 0.375f}},
      {"capsule outside", 1, 0, 0x2, 0, 0, 0, {10.0f, 0.0f, 5.5f}, {0.0f, 0.0f, 0.0f}},
      {"include misses", 0, 0, 0x1, 0, 0, 0, {11.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
      {"exclude meets", 0, 0, 0x2, 0x4, 0, 0, {11.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
      {"flag bit differs", 0, 0, 0x2, 0, 1, 0, {11.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
      {"flag bit asked", 0, 0, 0x2, 0, 1, 1, {11.0f, 0.0f, 0.0f}, {0.375f, 0.0f, 0.0f}},
      {"rectangle pushes nothing", 2, 0, 0x2, 0, 0, 0, {10.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RX3_GlobalZones zones;
    GlobalZoneRecord* record = zones.Take();
    ASSERT_NE(record, nullptr);
    *record = MakeZone(c.kind, c.mode);
    // Set after the whole record has been assigned, since MakeZone leaves the flags at zero.
    record->flags = c.flags;
    ExpectNear(zones.Push(c.point, c.include, c.exclude, c.flagBit), c.push);
    // The record keeps its contents; only the count of zero stops it from pushing.
    zones.BeginFrame();  // no counted zone: nothing selected
    ExpectNear(zones.Push(c.point, c.include, c.exclude, c.flagBit), {0.0f, 0.0f, 0.0f});
  }
}
