/*
 * Drives portal links, open links, scene links and grid volumes through a visibility manager that
 * the fixture makes current, then checks which volumes a view reaches and how the frustum is cut
 * on the way. Look publishes a view to the manager and builds a clip view from the same data. Most
 * tests then hand that clip frustum to a link or volume, and a probe volume behind the portal
 * records what arrives. Look has to run again whenever the eye changes, because the published view
 * and the clip frustum must describe the same camera. The grid tests add volume 1 of scene 0 and
 * compare cells or visible counts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/visibility/tests/rx3_placedtestobject.h"
#include "contrib/rx3/sources/visibility/tests/rx3_stubtestvolume.h"
#include "contrib/rx3/sources/visibility/rx3_gridvolume.h"
#include "contrib/rx3/sources/visibility/rx3_plainvolume.h"
#include "contrib/rx3/sources/visibility/rx3_portallink.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visibility/rx3_visibilityscene.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/polygon.h"

namespace {

using mth::Vector3;

// Counts its traversals and keeps the frustum of the last; may re-enter a portal.
class RX3PgProbe final : public RX3StubTestVolume {
 public:
  // Takes whatever manager is current at construction, so a probe has to be created after SetUp
  // has installed the fixture's manager.
  explicit RX3PgProbe(u16 id) : RX3StubTestVolume(id) { m_Manager = RX3_VisibilityManager::Current(); }
  void Traverse(RX3_ClipFrustum* frustum, bool, const RX3_ClipFrustum*, u32) override {
    ++traversals;
    // The struct copy still shares the caller's plane array. The points are copied out, so tests
    // can read them after the traversal has returned.
    last = *frustum;
    points.assign(frustum->points, frustum->points + frustum->pointCount);
    // Runs while the first pass through the link is still on the stack and names this probe as the
    // target again, so only a refusal by the link ends the recursion.
    if (reenter) reenter->Traverse(frustum, this, nullptr, 0);
  }

  int traversals = 0;
  RX3_ClipFrustum last = {};
  std::vector<Vector3> points;
  RX3_PortalLink* reenter = nullptr;
};

// A camera at the eye looking along +x (z up); near 0.05, far 1000, 90 degrees.
RX3_FrustumData RX3PgView(const Vector3& eye, bool orthographic = false) {
  mth::Matrix44 camera, view, projection;
  camera.SetIdentity();
  // Rows 0 to 2 are the camera's right, up and forward axes in world space and row 3 is its
  // position. Forward is +x, so after the inversion a point's view z is its x distance from the
  // eye.
  camera.SetRow(0, {0, 1, 0}, 0);
  camera.SetRow(1, {0, 0, 1}, 0);
  camera.SetRow(2, {1, 0, 0}, 0);
  camera.SetRow(3, eye, 1);
  view.InvertRigid(camera);
  projection.SetIdentity();
  const f32 n = 0.05f, f = 1000.0f;
  if (orthographic) {
    // A scale of 0.1 maps view x and y of 10 to 1, so the orthographic view is 20 units wide and
    // high at every depth.
    projection.m[0][0] = projection.m[1][1] = 0.1f;
    projection.m[2][2] = 1.0f / (f - n);
    projection.m[3][2] = -n / (f - n);
  } else {
    // Depth comes out as 0 at z = n and 1 at z = f after the divide by w. The x and y scales of 1
    // left by SetIdentity give the 90 degrees: at distance x the view spans |y| <= x, which the
    // expected values in the tests rely on.
    projection.m[2][2] = f / (f - n);
    projection.m[2][3] = 1.0f;
    projection.m[3][2] = -n * f / (f - n);
    // Clears the 1 from SetIdentity; otherwise w would be z + 1 and not z.
    projection.m[3][3] = 0.0f;
  }
  RX3_FrustumData data;
  data.Build(view, projection, 100000.0f);
  return data;
}

// A manager with query buffers, the view published and a clip view built from it.
class RX3Portals : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Previous = RX3_VisibilityManager::SetCurrent(&m_Manager);
    ASSERT_TRUE(m_Manager.AcquireQueryBuffers());
    Look({0, 0, 0});
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the buffers go back while this manager is still the current one,
    // then the previous manager is restored.
    m_Manager.ReleaseQueryBuffers();
    RX3_VisibilityManager::SetCurrent(m_Previous);
  }
  void Look(const Vector3& eye, bool orthographic = false) {
    m_Data = RX3PgView(eye, orthographic);
    m_Manager.SetTraversalView(m_Data, eye);
    m_Clip.Build(m_Data, nullptr);
  }
  // A square portal in the plane x = at, |y - y0| <= h, |z| <= h, between a and b.
  void MakeLink(RX3_PortalLink& link, f32 at, f32 h, RX3_VisibilityVolume* a, RX3_VisibilityVolume* b, f32 y0 = 0) {
    const Vector3 points[4] = {{at, y0 - h, -h}, {at, y0 + h, -h}, {at, y0 + h, h}, {at, y0 - h, h}};
    RX3_LinkDescriptor descriptor = {4, points, {0, 0}, 1};
    ASSERT_TRUE(link.Build(descriptor));
    // the volume on the plane's positive side is A: entering it the eye is on the negative side
    if (link.GetPlane().a > 0)
      link.SetVolumes(b, a);
    else
      link.SetVolumes(a, b);
  }

  RX3_VisibilityManager m_Manager;
  RX3_VisibilityManager* m_Previous = nullptr;
  RX3_FrustumData m_Data = {};
  RX3_ClipViewBuffers m_Clip;
};

// Largest |y| over the points, or -1e30 for an empty list, which fails a comparison with an
// expected size.
f32 RX3PgLargestY(const std::vector<Vector3>& points) {
  f32 y = -1e30f;
  for (const Vector3& p : points) y = std::max(y, std::fabs(p.y));
  return y;
}

// Each case moves a square of half size 1 to another distance. At 0.5 the view spans |y| <= 0.5,
// so clipping leaves 0.5; at 0.005 it leaves 0.005; the unclipped portal keeps its full 1. Shifted
// by 6, the square covers y from 5 to 7 and lies outside at both distances.
TEST_F(RX3Portals, NearPortalsSkipTheFrustumTestAndThenTheClip) {
  struct Case {
    f32 distance, sideways;
    int traversals;
    f32 largestY;  // 0: not checked
  };
  const Case cases[] = {
      {0.0005f, 0, 1, 1.0f},   // passed as it is
      {0.005f, 0, 1, 0.005f},  // clipped to the frustum, not tested against it
      {0.5f, 0, 1, 0.5f},      // tested and clipped
      {0.5f, 6, 0, 0},         // outside the view at that distance
      {0.005f, 6, 0, 0},       // near, but nothing of it is left after clipping
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    // New probes and a new link for each case, so the traversal counts start at zero.
    RX3PgProbe from(1), into(2);
    RX3_PortalLink link(&m_Manager);
    MakeLink(link, c.distance, 1.0f, &from, &into, c.sideways);
    link.Traverse(&m_Clip.frustum, &into, nullptr, 0);
    ASSERT_EQ(into.traversals, c.traversals);
    if (c.traversals) {
      EXPECT_EQ(into.last.leadingCount, 0);
      // The tolerance scales with the expected value: for 0.005 it is 0.000005, where a fixed 1e-3
      // would be a fifth of the result.
      EXPECT_NEAR(RX3PgLargestY(into.points), c.largestY, 1e-3f * c.largestY);
    }
  }
}

TEST_F(RX3Portals, FrustumAndBehindTests) {
  RX3PgProbe from(1), into(2);
  RX3_PortalLink link(&m_Manager);
  // every point lies just outside the left plane while the centre is within the radius of it
  MakeLink(link, 2.0f, 1.0f, &from, &into, 3.05f);
  mth::Plane side = m_Clip.frustum.planes[1];
  // At x = 2 the view ends at y = 2 and the square covers y from 2.05 to 4.05. Its centre is 1.05
  // / sqrt(2), about 0.74, outside, while the corners are sqrt(2), about 1.41, from the centre. A
  // sphere test alone would keep the link, so the rejection below has to come from the points.
  EXPECT_LT(side.Distance(link.GetCenter()), link.GetRadius());
  EXPECT_FALSE(link.InFrustum(m_Clip.frustum));

  // from behind: only within 0.1 of the portal
  RX3_PortalLink behind(&m_Manager);
  MakeLink(behind, 1.0f, 1.0f, &from, &into);
  // The portal stands at x = 1 and the eye looks away from it along +x. From 1.05 it is 0.05
  // behind and still passed; from 1.5 it is 0.5 behind and refused.
  for (const auto& [eyeX, passes] : {std::pair{1.05f, 1}, std::pair{1.5f, 0}}) {
    into.traversals = 0;
    Look({eyeX, 0, 0});
    behind.Traverse(&m_Clip.frustum, &into, nullptr, 0);
    EXPECT_EQ(into.traversals, passes) << eyeX;
  }

  // a closed portal is never passed
  Look({0, 0, 0});
  into.traversals = 0;
  // From the origin this portal is in front of the eye and in view, so the zero count comes from
  // closing the link and not from its position.
  behind.SetEnabled(0);
  behind.Traverse(&m_Clip.frustum, &into, nullptr, 0);
  EXPECT_EQ(into.traversals, 0);
}

TEST_F(RX3Portals, APortalOnALoopIsNotEnteredAgain) {
  RX3PgProbe from(1), into(2);
  RX3_PortalLink link(&m_Manager);
  MakeLink(link, 3.0f, 1.0f, &from, &into);
  into.reenter = &link;
  link.Traverse(&m_Clip.frustum, &into, nullptr, 0);
  EXPECT_EQ(into.traversals, 1);
  // The mark that stops the second entry has to be cleared on the way out, or the link would stay
  // shut for later traversals.
  EXPECT_EQ(link.IsInTraversal(), 0);
}

TEST_F(RX3Portals, OccludersHideOrClipThePortal) {
  RX3PgProbe from(1), into(2);
  RX3_PortalLink link(&m_Manager);
  MakeLink(link, 5.0f, 1.0f, &from, &into);
  // hides x >= 3 within |y|, |z| <= 2; the variant's y edge stops at 0.5
  mth::Plane planes[5] = {{-1, 0, 0, 3}, {0, 1, 0, -2}, {0, -1, 0, -2}, {0, 0, 1, -2}, {0, 0, -1, -2}};
  // The planes are written so that a hidden point has a distance <= 0 to each of them: -x + 3 <= 0
  // means x >= 3. The portal at x = 5 with |y|, |z| <= 1 fits entirely inside, so nothing of it
  // remains.
  RX3_ClipFrustum occluder = {};
  occluder.count = 5;
  occluder.planes = planes;
  link.Traverse(&m_Clip.frustum, &into, &occluder, 1);
  EXPECT_EQ(into.traversals, 0);

  // The occluder points at this local array, so the edit changes it for the next traversal. It now
  // hides only y <= 0.5, which leaves the strip from 0.5 to 1 of the portal.
  planes[1] = {0, 1, 0, -0.5f};
  link.Traverse(&m_Clip.frustum, &into, &occluder, 1);
  ASSERT_EQ(into.traversals, 1);
  for (const Vector3& p : into.points) EXPECT_LE(p.y, 1.0f + 1e-5f);
  for (const Vector3& p : into.points) EXPECT_GE(p.y, 0.5f - 1e-5f);
}

TEST_F(RX3Portals, PortalFrustumsReverseAndFollowTheOrthographicView) {
  const Vector3 square[4] = {{4, -1, -1}, {4, 1, -1}, {4, 1, 1}, {4, -1, 1}};
  RX3_ClipFrustum* forward = m_Manager.BuildPortalFrustum(square, 4, false);
  RX3_ClipFrustum* reversed = m_Manager.BuildPortalFrustum(square, 4, true);
  ASSERT_TRUE(forward && reversed);
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(reversed->points[i].y, square[3 - i].y);
  // every plane passes through the eye in a perspective view
  for (u32 i = 0; i < 4; ++i) EXPECT_NEAR(forward->planes[i].d, 0.0f, 1e-5f);

  // BuildPortalFrustum receives only the points and the order flag; the newly published view is
  // what changes the planes for the same square.
  Look({0, 0, 0}, true);
  ASSERT_EQ(m_Manager.GetPublishedFrustum().orthographic, 1);
  RX3_ClipFrustum* ortho = m_Manager.BuildPortalFrustum(square, 4, false);
  ASSERT_TRUE(ortho);
  for (u32 i = 0; i < 4; ++i) {
    EXPECT_NEAR(ortho->planes[i].a, 0.0f, 1e-6f);  // along the forward direction
    // The corners lie on the inner side, at distance <= 0. Those on an edge have a distance of
    // about zero, hence the small allowance.
    for (const Vector3& p : square) EXPECT_LE(ortho->planes[i].Distance(p), 1e-5f);
  }
}

TEST_F(RX3Portals, OpenLinksDropContainingPlanesAndSkipShapesOutside) {
  RX3PgProbe from(1), inside(2), outside(3);
  inside.SetShapeBox({3, -0.5f, -0.5f}, {4, 0.5f, 0.5f});
  outside.SetShapeBox({3, 50, -0.5f}, {4, 51, 0.5f});
  from.AddOpenLink(&inside);
  from.AddOpenLink(&outside);
  // The first box has |y|, |z| <= 0.5 at x from 3 to 4, where the view spans at least 3, so it is
  // inside each plane and no plane needs testing further in. The second starts at y = 50, where
  // the view reaches only 4.
  from.TraverseOpenLinks(&m_Clip.frustum, nullptr, 0);
  ASSERT_EQ(inside.traversals, 1);
  EXPECT_EQ(inside.last.count, 0);
  EXPECT_EQ(inside.last.leadingCount, 0);
  // Dropping planes leaves the outline alone: the four points still arrive.
  EXPECT_EQ(inside.last.pointCount, 4);
  EXPECT_EQ(outside.traversals, 0);
}

TEST_F(RX3Portals, ScenesRegisterLinksWithBothVolumesAndCloseThem) {
  RX3_VisibilityScene* scene = m_Manager.GetScene(0);
  scene->InitVolumes(3);
  scene->CreateVolume(1);
  scene->CreateVolume(2);
  scene->GetVolume(1)->SetShapeBox({-10, -10, -10}, {2, 10, 10});
  scene->GetVolume(2)->SetShapeBox({2, -10, -10}, {20, 10, 10});
  const Vector3 square[4] = {{2, -1, -1}, {2, 1, -1}, {2, 1, 1}, {2, -1, 1}};
  RX3_LinkDescriptor descriptor = {4, square, {1, 2}, 1};
  const u16 index = m_Manager.AddLink(0, &descriptor);
  ASSERT_EQ(index, 0);
  RX3_PortalLink* link = scene->GetLink(0);
  // the eye's volume (1) is on the negative side when entering 2
  EXPECT_EQ(link->GetVolumeA(), scene->GetVolume(2));
  // The casts are unchecked and depend on CreateVolume having made plain volumes. The references
  // are read again after the link is closed and moved.
  auto& contents1 = static_cast<RX3_PlainVolume*>(scene->GetVolume(1))->GetContents();
  auto& contents2 = static_cast<RX3_PlainVolume*>(scene->GetVolume(2))->GetContents();
  ASSERT_EQ(contents1.GetLinkRecordCount(), 1u);
  ASSERT_EQ(contents2.GetLinkRecordCount(), 1u);

  scene->GetVolume(1)->Traverse(&m_Clip.frustum, true, nullptr, 0);
  // The count runs on across both traversals: volumes 1 and 2 give 2 here, and the pass with the
  // closed link adds one more for 3.
  EXPECT_EQ(m_Manager.GetVisibleCount(), 2u);
  m_Manager.SetLinkByte(0, 0, 0);
  scene->GetVolume(1)->Traverse(&m_Clip.frustum, true, nullptr, 0);
  EXPECT_EQ(m_Manager.GetVisibleCount(), 3u);  // only volume 1 again

  const Vector3 moved[4] = {{3, -1, -1}, {3, 1, -1}, {3, 1, 1}, {3, -1, 1}};
  descriptor.points = moved;
  m_Manager.UpdateLink(0, 0, &descriptor);
  // The link is rebuilt in place: the pointer fetched earlier shows the new centre, and volume 1
  // still has one record, not a second one for the moved portal.
  EXPECT_EQ(contents1.GetLinkRecordCount(), 1u);
  EXPECT_NEAR(link->GetCenter().x, 3.0f, 1e-6f);
}

// ---- grid ----

using RX3PgObject = RX3PlacedTestObject;

class RX3Grids : public RX3Portals {
 protected:
  // Puts the grid in slot 1 of scene 0, gives it its box and then rebuilds the scene. The result
  // belongs to the scene, and the cast depends on slot 1 holding a grid.
  RX3_GridVolume* MakeGrid(const Vector3& min, const Vector3& max, RX3_GridParams params) {
    RX3_VisibilityScene* scene = m_Manager.GetScene(0);
    scene->InitVolumes(4);
    m_Manager.CreateGridVolume(0, 1, &params);
    m_Manager.SetVolumeBox(0, 1, min, max);
    m_Manager.RebuildScene(0);
    return static_cast<RX3_GridVolume*>(scene->GetVolume(1));
  }
  // Searches each cell of the grid for the object and returns (column, row) pairs. Being a set, it
  // shows where an object is filed but not whether a cell holds it twice.
  std::set<std::pair<u32, u32>> CellsOf(RX3_GridVolume* grid, RX3_Object* object) {
    std::set<std::pair<u32, u32>> cells;
    for (u32 r = 0; r < grid->GetRows(); ++r)
      for (u32 c = 0; c < grid->GetColumns(); ++c) {
        RX3_VolumeContents* cell = grid->GetCell(c, r);
        for (u32 i = 0; i < cell->GetObjectCount(); ++i)
          if (cell->GetObject(i) == object) cells.insert({c, r});
      }
    return cells;
  }
};

TEST_F(RX3Grids, LayoutFromTheBoxAndTheWantedCells) {
  struct Case {
    Vector3 min, max;
    u32 snap;
    u32 columns, rows;
    f32 width, startX;
  };
  // Cells of 10 are wanted. A width of 100 gives 10 columns of 10; a width of 95 gives 10 columns
  // narrowed to 9.5. With snapping the cells keep 10 and the edges move out to multiples of it:
  // -25 to 25 becomes -30 to 30, which is 6 columns.
  const Case cases[] = {
      {{0, 0, 0}, {100, 40, 10}, 0, 10, 4, 10.0f, 0.0f},
      {{0, 0, 0}, {95, 40, 10}, 0, 10, 4, 9.5f, 0.0f},
      {{-25, 0, 0}, {25, 40, 10}, 1, 6, 4, 10.0f, -30.0f},
  };
  for (const Case& c : cases) {
    RX3_GridVolume* grid = MakeGrid(c.min, c.max, {10, 10, c.snap});
    ASSERT_NE(grid, nullptr);
    RX3_GridInfo info = {};
    m_Manager.GetGridInfo(0, 1, &info);
    EXPECT_EQ(info.columns, c.columns);
    EXPECT_EQ(info.rows, c.rows);
    EXPECT_FLOAT_EQ(grid->GetCellWidth(), c.width);
    EXPECT_FLOAT_EQ(info.minX, c.startX);
    EXPECT_FLOAT_EQ(info.maxZ, c.max.z);
  }
}

TEST_F(RX3Grids, ObjectsAreFiledIntoTheCellsTheyOverlap) {
  RX3_GridVolume* grid = MakeGrid({0, 0, 0}, {100, 40, 10}, {10, 10, 0});
  // The sphere covers 11 to 19 on both axes and so lies in cell (1, 1). The object without bounds
  // counts as a point and falls into column 3, row 2.
  RX3PgObject box({15, 15, 0}, 4), point({35, 25, 0}, 0);
  const u16 id = 1;
  m_Manager.SetObjectVolumes(&box, &id, 1);
  m_Manager.SetObjectVolumes(&point, &id, 1);
  EXPECT_EQ(CellsOf(grid, &point), (std::set<std::pair<u32, u32>>{{3, 2}}));
  const std::set<std::pair<u32, u32>> before = {{1, 1}};
  EXPECT_EQ(CellsOf(grid, &box), before);

  // Now x runs from 12 to 20 and y from 10 to 18. Touching the cell borders at 20 and 10 does not
  // count as overlapping the neighbours.
  box.Place({16, 14, 0});  // within its cell range
  m_Manager.ObjectMoved(&box);
  EXPECT_EQ(CellsOf(grid, &box), before);
  box.Place({17, 17, 0});  // reaches into the next column and row
  m_Manager.ObjectMoved(&box);
  EXPECT_EQ(CellsOf(grid, &box), (std::set<std::pair<u32, u32>>{{1, 1}, {2, 1}, {1, 2}, {2, 2}}));
  // The sphere now covers x 23 to 31 and y 13 to 21, so the old column 1 has to be given up as
  // well as column 3 gained.
  box.Place({27, 17, 0});  // one column on
  m_Manager.ObjectMoved(&box);
  EXPECT_EQ(CellsOf(grid, &box), (std::set<std::pair<u32, u32>>{{2, 1}, {3, 1}, {2, 2}, {3, 2}}));
  // An empty list takes an object out of its cells, done while both locals still exist.
  m_Manager.SetObjectVolumes(&box, nullptr, 0);
  m_Manager.SetObjectVolumes(&point, nullptr, 0);
  EXPECT_TRUE(CellsOf(grid, &box).empty());
}

TEST_F(RX3Grids, TraversalVisitsTheCellsInViewAndTheirPortals) {
  RX3_GridVolume* grid = MakeGrid({0, -50, -5}, {100, 50, 5}, {10, 10, 0});
  std::vector<std::unique_ptr<RX3PgObject>> objects;
  const u16 id = 1;
  for (u32 r = 0; r < 10; ++r)
    for (u32 c = 0; c < 10; ++c) {
      // One object of radius 1 at the centre of each of the 100 cells, so none reaches a second
      // cell.
      objects.push_back(std::make_unique<RX3PgObject>(Vector3{c * 10.0f + 5, r * 10.0f - 45, 0}, 1.0f));
      m_Manager.SetObjectVolumes(objects.back().get(), &id, 1);
    }
  RX3PgProbe beyond(3);
  RX3_PortalLink link(&m_Manager);
  MakeLink(link, 60.0f, 1.0f, grid, &beyond);
  grid->AddLink(&beyond, &link);

  struct Case {
    Vector3 eye;
    bool away;
    bool seen;
  };
  for (const Case& c : {Case{{-10, 0, 0}, false, true}, Case{{150, 0, 0}, true, false}}) {
    Look(c.eye);
    // Restarts the query for this case: the second one expects a visible count of 0 after the
    // first left more than 10. The view is published again after the buffers have been acquired.
    m_Manager.AcquireQueryBuffers();
    m_Manager.SetTraversalView(m_Data, c.eye);
    beyond.traversals = 0;
    grid->Traverse(&m_Clip.frustum, false, nullptr, 0);
    EXPECT_EQ(beyond.traversals, c.seen ? 1 : 0);
    if (c.away) {
      EXPECT_EQ(m_Manager.GetVisibleCount(), 0u);
    } else {
      // a 90-degree view along +x from x = -10: the cells of rows near y = 0, not the corners
      EXPECT_GT(m_Manager.GetVisibleCount(), 10u);
      // At x = 10, the far edge of the first column, the view spans |y| <= 20, which touches 4 of
      // the 10 rows, so the total has to stay below 100.
      EXPECT_LT(m_Manager.GetVisibleCount(), 100u);
    }
  }
  for (auto& object : objects) m_Manager.SetObjectVolumes(object.get(), nullptr, 0);
}

TEST_F(RX3Grids, RowScanMatchesEveryCellCentreTest) {
  RX3_GridVolume* grid = MakeGrid({-100, -80, 0}, {100, 80, 10}, {7, 9, 0});
  // The fixed seed makes the view number in a failure message reproducible.
  std::mt19937 random(1234);
  std::uniform_real_distribution<f32> coordinate(-140.0f, 140.0f);
  for (int view = 0; view < 300; ++view) {
    Vector3 raw[6];
    const u16 n = static_cast<u16>(3 + view % 4);
    for (u16 i = 0; i < n; ++i) raw[i] = {coordinate(random), coordinate(random), 0};
    Vector3 polygon[6];
    u16 count = 0;
    mth::BuildConvexPolygon(polygon, &count, raw, n, 0.01f);
    // Points that collapse to fewer than three corners enclose no area and have no footprint to
    // scan.
    if (count < 3) continue;
    mth::Plane edges[RX3_VisibilityVolume::kMaxFootprintEdges];
    const u32 edgeCount = grid->FootprintEdges(polygon, count, edges);
    std::set<std::pair<u32, u32>> scanned, expected;
    grid->ScanFootprint(polygon, count, edges, edgeCount, [&](u32 c, u32 r) { scanned.insert({c, r}); });

    f32 lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
    for (u16 i = 0; i < count; ++i) {
      lo[0] = std::min(lo[0], polygon[i].x), lo[1] = std::min(lo[1], polygon[i].y);
      hi[0] = std::max(hi[0], polygon[i].x), hi[1] = std::max(hi[1], polygon[i].y);
    }
    // The box is 200 by 160. A polygon whose bounds miss it must yield no cells, so the range from
    // RangeOf is not walked then.
    const bool under = !(hi[0] < grid->GetMinX() || lo[0] > grid->GetMinX() + 200 || hi[1] < grid->GetMinY() ||
                         lo[1] > grid->GetMinY() + 160);
    const RX3_GridVolume::CellRange range = grid->RangeOf(lo[0], lo[1], hi[0], hi[1]);
    const f32 hw = grid->GetCellWidth() / 2, hd = grid->GetCellDepth() / 2;
    for (u32 r = range.firstRow; under && r <= range.lastRow; ++r)
      for (u32 c = range.firstColumn; c <= range.lastColumn; ++c) {
        const f32 x = c * grid->GetCellWidth() + grid->GetMinX() + hw;
        const f32 y = r * grid->GetCellDepth() + grid->GetMinY() + hd;
        bool in = true;
        // A cell stays unless it lies wholly outside one edge. The right side is how far the cell
        // reaches from its centre along the edge normal: for a = 0.6, b = 0.8 and half sizes 3 and
        // 4 that is 1.8 + 3.2 = 5.
        for (u32 e = 0; e < edgeCount && in; ++e)
          in = edges[e].a * x + edges[e].b * y + edges[e].d <= std::fabs(edges[e].a) * hw + std::fabs(edges[e].b) * hd;
        if (in) expected.insert({c, r});
      }
    ASSERT_EQ(scanned, expected) << "view " << view;
  }
}

}  // namespace
