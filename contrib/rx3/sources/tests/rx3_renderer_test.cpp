/*
 * Checks viewport and view maths, the texture slot table, render parameter defaults, sector
 * queries and the box-in-view test, with no device set up first. Expected values are small enough
 * to work out by hand, so a failure points at one rule of rounding, clamping, slot order or
 * distance. The texture table and the sector system are static state that outlives a test, so the
 * tests using them begin with a reset. Sector tests run in a fixed order: reset, describe the
 * sectors, commit, then query, with portals and occluders added after the commit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "contrib/rx3/sources/core/rx3_settings.h"
#include "contrib/rx3/sources/core/rx3_viewport.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/rx3_visibility.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visibility/rx3_visibilityscene.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_textures.h"

namespace {

// Fractions are scaled by the screen size, rounded, then limited. In the second case 0.3333 * 800
// = 266.64 and 0.3334 * 800 = 266.72 both become 267. In the fourth, the width of 400 is cut to
// the 200 pixels right of 600. In the last, the top of 900 is pulled back to row 599, which leaves
// one row of the 60 asked for.
TEST(RX3Viewport, SetFromScreenFractions) {
  const struct {
    f32 l, t, w, h;
    s32 left, top, width, height;
  } cases[] = {
      {0.0f, 0.0f, 0.5f, 0.5f, 0, 0, 400, 300},          // plain half
      {0.3333f, 0.0f, 0.3334f, 1.0f, 267, 0, 267, 600},  // rounded to pixels
      {0.0f, 0.0f, 0.0f, 0.0001f, 0, 0, 1, 1},           // at least one pixel
      {0.75f, 0.5f, 0.5f, 2.0f, 600, 300, 200, 300},     // clamped to the screen
      {-0.5f, 1.5f, 0.1f, 0.1f, 0, 599, 80, 1},          // origin kept on the screen
  };
  for (const auto& c : cases) {
    RX3_Viewport viewport;
    // The non-zero area origin matters: with (0, 0) here, the screenX and screenY checks below
    // would pass even if the call left them alone.
    viewport.SetScreen(10, 20, 800, 600);
    viewport.SetFromScreenFractions(c.l, c.t, c.w, c.h);
    EXPECT_EQ(viewport.left, c.left) << c.l;
    EXPECT_EQ(viewport.top, c.top) << c.t;
    EXPECT_EQ(viewport.width, c.width) << c.w;
    EXPECT_EQ(viewport.height, c.height) << c.h;
    EXPECT_FLOAT_EQ(viewport.camera.GetAspect(), static_cast<f32>(c.width) / static_cast<f32>(c.height));
    // The centre is not rounded to a pixel: left 267 with width 267 gives 400.5.
    EXPECT_FLOAT_EQ(viewport.centreX, c.left + c.width / 2.0f);
    EXPECT_FLOAT_EQ(viewport.centreY, c.top + c.height / 2.0f);
    EXPECT_EQ(viewport.screenX, 0);  // the origin is relative to the area, now at (0, 0)
    EXPECT_EQ(viewport.screenY, 0);
  }
}

TEST(RX3View, SetMatrixKeepsTheRigidInverseAndTheFieldOfView) {
  RX3_View view;
  mth::Matrix44 m;
  m.FromAxisAngle({0, 1, 0}, 0.7f);
  // Row 3 carries the translation, as points are transformed as row vectors. The matrix is a
  // rotation and a move with no scale, which is what a rigid inverse requires.
  m.SetRow(3, {3, -2, 5}, 1);
  view.SetMatrix(m);
  const mth::Vector3 p = {1, 2, 3};
  const mth::Vector3 back = mth::TransformPoint(mth::TransformPoint(p, view.GetMatrix()), view.GetInverse());
  EXPECT_NEAR(back.x, p.x, 1e-5f);
  EXPECT_NEAR(back.y, p.y, 1e-5f);
  EXPECT_NEAR(back.z, p.z, 1e-5f);
  // No field of view was set, so the view must still hold the default from the settings after
  // SetMatrix.
  EXPECT_EQ(view.GetFieldOfView(), RX3_RenderSettings.defaultFieldOfView);
}

// A loader that counts uses per object.
class CountingLoader : public NullPreloader {
 public:
  // True just for the call that brings the count to 0. The pointer is ignored, so one count serves
  // whatever object is passed.
  bool Release(void*) override { return --uses == 0; }
  void AddRef(void*) override { ++uses; }
  // Starts at the one use a new object has: after one AddRef, the first Release answers false and
  // the second true.
  int uses = 1;
};

TEST(RX3TextureTable, RegisterReusesSlotsAndReleaseFreesAtTheLastUse) {
  RX3_TextureTable::Reset();
  RX3_Texture* a = new RX3_Texture();
  RX3_Texture* b = new RX3_Texture();
  RX3_Texture* c = new RX3_Texture();
  EXPECT_EQ(RX3_TextureTable::Register(a), 0);
  EXPECT_EQ(RX3_TextureTable::Register(b), 1);
  EXPECT_EQ(RX3_TextureTable::Register(a), 0);  // its stored slot
  // Frees slot 0 while b keeps slot 1, so c fills the gap and a, registered again, has to go to
  // slot 2.
  RX3_TextureTable::Unregister(a);
  EXPECT_EQ(RX3_TextureTable::Register(c), 0);  // the first free one
  EXPECT_EQ(RX3_TextureTable::Register(a), 2);
  RX3_TextureTable::ForEachTexture(1);
  EXPECT_EQ(b->GetLastNotify(), 1u);
  RX3_TextureTable::SetMode(1);
  EXPECT_TRUE(RX3_TextureTable::GetModeFlag());
  RX3_TextureTable::SetMode(2);
  EXPECT_FALSE(RX3_TextureTable::GetModeFlag());

  CountingLoader loader;
  loa::SetInterface(&loader);
  // Brings the count to 2, so the first Release below must leave b in its slot and the second must
  // empty it.
  loader.AddRef(b);
  EXPECT_FALSE(RX3_TextureTable::Release(b));
  EXPECT_EQ(RX3_TextureTable::GetAt(1), b);
  EXPECT_TRUE(RX3_TextureTable::Release(b));
  EXPECT_EQ(RX3_TextureTable::GetAt(1), nullptr);
  // Comes before the remaining releases because the count is already 0: another Release through
  // this loader would take it to -1 and answer false. It also unhooks the loader before the local
  // object goes out of scope. With no loader set, the first Release of a texture is its last.
  loa::SetInterface(nullptr);
  EXPECT_TRUE(RX3_TextureTable::Release(a));
  EXPECT_TRUE(RX3_TextureTable::Release(c));
  EXPECT_EQ(RX3_TextureTable::GetAt(0), nullptr);
  RX3_TextureTable::Reset();
}

// The constructor flag changes the second ambient colour and the fog flags: 0x00FFFFFF and 0x20 by
// default, 0 for both in the alternative set.
TEST(RX3RenderParams, DefaultsAndAlternativeDefaults) {
  RX3_RenderParams params;
  EXPECT_EQ(params.backgroundColor, 0u);
  EXPECT_EQ(params.ambientColor, 0u);
  EXPECT_EQ(params.secondAmbientColor, 0x00FFFFFFu);
  EXPECT_EQ(params.fog.flags, 0x20u);
  EXPECT_EQ(params.postProcessLoaded, 1u);
  RX3_RenderParams alternative(true);
  EXPECT_EQ(alternative.secondAmbientColor, 0u);
  EXPECT_EQ(alternative.fog.flags, 0u);
  EXPECT_EQ(alternative.switches[2], 0xFF) << "the switch bytes have one set of defaults";
  EXPECT_FLOAT_EQ(alternative.distances.values[4], 100000.0f);
  alternative.ReleaseReferences();
}

TEST(RX3SectorSystem, SphereQueryAgainstSectorVolumes) {
  RX3_SectorSystem::Reset(0, 256);
  RX3_SectorSystem::SetSectorBox(40, {0, 0, 0}, {1, 1, 1});
  RX3_SectorSystem::SetSectorBox(12, {2, 0, 0}, {3, 1, 1});
  // Slots run from 0 to 255. This box would contain the query centre, so accepting it would raise
  // the count of 2 expected below.
  RX3_SectorSystem::SetSectorBox(300, {0, 0, 0}, {9, 9, 9});  // no such sector
  u16 found[4] = {};
  u32 count = 7;
  // shapes count from the commit on
  EXPECT_EQ(RX3_SectorSystem::QuerySphere({0.5f, 0.5f, 0.5f}, 1.6f, found, 4, &count), 0u);
  RX3_SectorSystem::Commit();
  // The centre lies inside box 40 and 1.5 from box 12, whose near face is at x = 2. Radius 1.6
  // therefore reaches both, and 1.4 only the first.
  EXPECT_EQ(RX3_SectorSystem::QuerySphere({0.5f, 0.5f, 0.5f}, 1.6f, found, 4, &count), 2u);
  EXPECT_EQ(count, 2u);
  // Sorted so that the test does not depend on the order in which the query reports sectors.
  std::sort(found, found + 2);
  EXPECT_EQ(found[0], 12);
  EXPECT_EQ(found[1], 40);
  EXPECT_EQ(RX3_SectorSystem::QuerySphere({0.5f, 0.5f, 0.5f}, 1.4f, found, 4, &count), 1u);
  EXPECT_EQ(found[0], 40);
  // Room for one result caps the answer at 1, though two sectors are in reach.
  EXPECT_EQ(RX3_SectorSystem::QuerySphere({0.5f, 0.5f, 0.5f}, 1.6f, found, 1, &count), 1u);
  RX3_SectorSystem::Reset(0, 256);
  EXPECT_EQ(RX3_SectorSystem::QuerySphere({0.5f, 0.5f, 0.5f}, 10.0f, found, 4, &count), 0u);
  EXPECT_EQ(count, 0u);
}

TEST(RX3SectorSystem, SectorsBecomeVolumesOfSceneZero) {
  RX3_SectorSystem::Reset(0, 256);
  RX3_VisibilityManager* manager = RX3_VisibilityManager::Current();
  // The same scene object is kept across Reset; this pointer is used again after the reset at the
  // end of the test.
  const RX3_VisibilityScene* scene = manager->GetScene(0);
  ASSERT_EQ(scene->GetVolumeCount(), 256u);
  const u32 grid[3] = {0x41200000, 0x41200000, 1};
  RX3_SectorSystem::SetSectorShape(3, 1, grid, 3);
  RX3_SectorSystem::SetSectorShape(4, 0, nullptr, 0);
  RX3_SectorSystem::SetSectorShape(0, 0, nullptr, 0);  // slot 0 stays the root
  // Of these only 4 becomes a link: 3 is the sector itself and 77 was given no shape.
  const u32 neighbours[] = {4, 3, 77};
  RX3_SectorSystem::SetSectorNeighbours(3, neighbours, 3);
  const mth::Vector3 cube[8] = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {4, 4, 0},
                                {0, 0, 4}, {4, 0, 4}, {0, 4, 4}, {4, 4, 4}};
  RX3_SectorSystem::SetSectorHull(3, cube, 8);
  mth::Matrix44 box;
  box.SetIdentity();
  // Moves the box to x = 9 to 11, clear of the cube that ends at x = 4, so each small query sphere
  // below can touch just one sector.
  box.SetRow(3, {10, 0, 0}, 1.0f);
  RX3_SectorSystem::SetSectorOrientedBox(4, box, {-1, -1, -1}, {1, 1, 1});
  RX3_SectorSystem::SetSectorGroupMask(4, 2);
  RX3_SectorSystem::Commit();
  ASSERT_NE(scene->GetVolume(3), nullptr);
  EXPECT_EQ(scene->GetVolume(3)->GetLinkCount(), 1u);
  EXPECT_EQ(scene->GetVolume(4)->GetLayerMask(), 2);
  EXPECT_EQ(scene->GetVolume(0), scene->GetRoot());
  u16 found[4] = {};
  u32 count = 0;
  EXPECT_EQ(RX3_SectorSystem::QuerySphere({2, 2, 2}, 0.1f, found, 4, &count), 1u);
  EXPECT_EQ(found[0], 3);
  EXPECT_EQ(RX3_SectorSystem::QuerySphere({10, 0, 0}, 0.1f, found, 4, &count), 1u);
  EXPECT_EQ(found[0], 4);
  // A portal joins two sectors that have volumes; one naming an empty slot is not made.
  const mth::Vector3 door[4] = {{4, 1, 0}, {4, 3, 0}, {4, 3, 3}, {4, 1, 3}};
  EXPECT_EQ(RX3_SectorSystem::AddPortal(door, 3, 4), 0u);
  EXPECT_EQ(RX3_SectorSystem::AddPortal(door, 3, 200), 0xFFFFu);
  // The refused portal left nothing behind, so the scene counts just the first one, which got
  // index 0.
  EXPECT_EQ(scene->GetLinkCount(), 1u);
  const mth::Vector3 wall[] = {{1, 1, 3}, {3, 1, 3}, {3, 1, 1}};
  EXPECT_EQ(RX3_SectorSystem::RegisterOccluder(4, wall, 3), 1u);
  EXPECT_EQ(scene->GetOccluderCount(), 1u);
  // Reset must drop the occluders and sector volumes together.
  RX3_SectorSystem::Reset(0, 256);
  EXPECT_EQ(scene->GetOccluderCount(), 0u);
  EXPECT_EQ(scene->GetVolume(3), nullptr);
}

TEST(RX3Visibility, BoxInView) {
  mth::Matrix44 camera, place;
  camera.SetIdentity();  // looks down +Z from the origin
  place.SetIdentity();
  place.SetRow(3, {0, 0, 10}, 1);
  f32 distance = 0;
  EXPECT_EQ(RX3_BoxInView({-1, -1, -1}, {1, 1, 1}, place, camera, 1.0f, &distance), 1);
  // Measured to the box's centre; its near face is at 9.
  EXPECT_FLOAT_EQ(distance, 10.0f);
  place.SetRow(3, {0, 0, -10}, 1);  // behind the camera
  EXPECT_EQ(RX3_BoxInView({-1, -1, -1}, {1, 1, 1}, place, camera, 1.0f, &distance), 0);
  place.SetRow(3, {10, 0, 10}, 1);  // 45 degrees off, field of view ~57
  EXPECT_EQ(RX3_BoxInView({-1, -1, -1}, {1, 1, 1}, place, camera, 1.0f, &distance), 0);
  // Half of 1.6 radians is about 45.8 degrees, just past the box centre at 45. With 1.0 the half
  // angle is about 28.6, short even of the nearest edge at (9, 11), about 39 degrees off.
  EXPECT_EQ(RX3_BoxInView({-1, -1, -1}, {1, 1, 1}, place, camera, 1.6f, &distance), 1);
}

}  // namespace
