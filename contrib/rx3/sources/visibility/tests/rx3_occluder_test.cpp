#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/visibility/tests/rx3_placedtestobject.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/renderlists/rx3_objectvisitor.h"
#include "contrib/rx3/sources/visibility/rx3_occluder.h"
#include "contrib/rx3/sources/visibility/rx3_plainvolume.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visibility/rx3_visibilityscene.h"
#include "engine/base/math/bounding/boundingkinds.h"

namespace {

using mth::Vector3;
using RX3OcclPoint = RX3_Occluder::ScreenPoint;

class RX3OcclRecorder final : public RX3_ObjectVisitor {
 public:
  RX3OcclRecorder() : RX3_ObjectVisitor(0xFFFFFFFFu) {}
  void Reset() override { seen.clear(); }
  void Add(RX3_Object* object) override { seen.push_back(object); }
  void Finish() override {}
  bool Saw(const RX3_Object* object) const { return std::count(seen.begin(), seen.end(), object) == 1; }
  std::vector<RX3_Object*> seen;
};

using RX3OcclObject = RX3PlacedTestObject;

// A roof outline whose front edge is a wall from (x0, y) to (x1, y) at height z: a flat
// triangle pointing away from the origin, so that the front corners are its screen ends.
struct RX3OcclRoof {
  Vector3 points[3];
  RX3OcclRoof(f32 x0, f32 x1, f32 y, f32 z) : points{{x0, y, z}, {x1, y, z}, {0.5f * (x0 + x1), y + 0.5f, z}} {}
};

// The renderer's camera at the origin looking along +y with a 90-degree square
// perspective, or looking as asked.
class RX3Occluders : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Renderer = RX3_CreateRenderer();
    ASSERT_NE(m_Renderer, nullptr);
    m_Manager = m_Renderer->GetVisibilityManager();
    Look({0, 1, 0}, {0, 0, 1}, false);
  }
  void TearDown() override {
    // the scene's occluders clear their handles (m_Cells) when released
    m_Manager->InitVolumes(0, 1);
    for (RX3_Occluder* o : m_Loose) delete o;
    m_Manager->ReleaseQueryBuffers();
    m_Renderer->SetThreaded(false);
    RX3_DestroyRenderer();
  }
  // The camera at the origin; mirrored: its right axis turned round.
  void Look(const Vector3& forward, const Vector3& up, bool orthographic, bool mirrored = false) {
    mth::Matrix44 camera;
    camera.SetIdentity();
    camera.FromSightAndUp(forward, up);
    if (mirrored) camera.SetRow(0, camera.GetRow(0) * -1.0f, 0);
    mth::Matrix44 view;
    view.InvertRigid(camera);
    if (orthographic)
      m_Projection.SetOrthographic(-20, 20, -20, 20, 0.1f, 1000);
    else
      m_Projection.SetPerspectiveFov(1.5707964f, 1.0f, 0.1f, 1000);
    m_Renderer->UpdateViewMatrices(view, m_Projection);
    // what CullScene sets up first, for the steps run by hand
    RX3_FrustumData data;
    data.Build(view, m_Projection, 100000.0f);
    m_Manager->SetupOccluderCamera(view, m_Projection);
    m_Manager->SetTraversalView(data, {0, 0, 0});
    m_View = view;
  }
  // An occluder outside any scene (freed by the fixture).
  RX3_Occluder* Make(const RX3OcclRoof& roof) {
    auto* o = new RX3_Occluder();
    const RX3_OccluderDescriptor d = {roof.points, 3, 0, nullptr};
    EXPECT_TRUE(o->Build(d));
    m_Loose.push_back(o);
    return o;
  }
  const RX3_OccluderView& View() const { return m_Manager->GetOccluderView(); }
  // The main clip frustum of the current view.
  const RX3_ClipFrustum& Frustum() {
    m_Clip.Build(m_Manager->GetPublishedFrustum(), nullptr);
    return m_Clip.frustum;
  }

  RX3_Renderer* m_Renderer = nullptr;
  RX3_VisibilityManager* m_Manager = nullptr;
  mth::Matrix44 m_Projection, m_View;
  RX3_ClipViewBuffers m_Clip;
  std::vector<RX3_Occluder*> m_Loose;
  // Handles of the occluders filed in scenes: they outlive each test's body.
  RX3_Occluder* m_Cells[32] = {};
};

TEST_F(RX3Occluders, ProjectionKeepsOnlyPointsBetweenOneAnd200Units) {
  RX3_Occluder* o = Make({-5, 5, 20, 3});
  ASSERT_TRUE(o->Project(View().projection));
  // the occluder view is 0.8 times as wide as the camera's
  EXPECT_NEAR(o->GetLeft().x, -0.2f, 1e-5f);
  EXPECT_NEAR(o->GetRight().x, 0.2f, 1e-5f);
  EXPECT_NEAR(o->GetLeft().depth, 1.0050251f * (1 - 1 / 20.0f), 1e-5f);
  EXPECT_NEAR(o->GetNearnessKey(), -o->GetLeft().depth, 1e-6f);
  EXPECT_FALSE(Make({-5, 5, 0.3f, 0})->Project(View().projection)) << "nearer than 1 unit";
  EXPECT_FALSE(Make({-5, 5, 300, 0})->Project(View().projection)) << "beyond 200 units";
  EXPECT_FALSE(Make({100, 120, 20, 0})->Project(View().projection)) << "right of the screen";
  // a span reaching past the screen edge is cut there (the camera looking along +y sees
  // -x on its right)
  RX3_Occluder* wide = Make({-500, 5, 20, 3});
  ASSERT_TRUE(wide->Project(View().projection));
  EXPECT_NEAR(wide->GetRight().x, 1.0f, 1e-4f);
  EXPECT_NEAR(wide->GetRight().w, 20.0f, 1e-2f);
}

TEST_F(RX3Occluders, CandidatesAreTheNearestTwentyFiveInKeyOrderAndAtMostFifteenAreSelected) {
  m_Manager->InitVolumes(0, 2);
  m_Manager->CreateVolume(0, 1);
  RX3_Occluder** handles = m_Cells;
  // distances 10, 12, ... 68 filed in a scrambled order; each farther wall's top shows
  // higher on screen, so no wall hides another
  for (u32 k = 0; k < 30; ++k) {
    const u32 i = (k * 7) % 30;
    const f32 y = 10.0f + 2.0f * static_cast<f32>(i);
    const RX3OcclRoof roof(-10, 10, y, y * (0.05f + 0.02f * static_cast<f32>(i)));
    const u16 ids[] = {1};
    const RX3_OccluderDescriptor d = {roof.points, 3, 1, ids};
    m_Manager->CreateCell(0, &d, &handles[i]);
    ASSERT_NE(handles[i], nullptr);
  }
  ASSERT_TRUE(m_Manager->AcquireQueryBuffers());
  m_Manager->NextTraversalStamp();
  RX3_Occluder* list[RX3_Occluder::kMaxCandidates];
  u32 count = 0;
  auto& contents = static_cast<RX3_PlainVolume*>(m_Manager->GetScene(0)->GetVolume(1))->GetContents();
  contents.GatherOccluders(Frustum(), list, &count);
  ASSERT_EQ(count, 25u);
  for (u32 i = 0; i < 25; ++i) EXPECT_EQ(list[i], handles[i]) << "nearest first, the five farthest left out";
  const u32 kept = m_Manager->SelectOccluders(list, count);
  EXPECT_EQ(kept, 15u);
  for (u32 i = 1; i < kept; ++i) EXPECT_GE(list[i - 1]->GetScreenArea(), list[i]->GetScreenArea());
}

TEST_F(RX3Occluders, CellsChangeOnlyUnderTheRendererLock) {
  // Another thread holds the renderer lock, as the render thread does for its whole frame while
  // occluder selection reads the cells: a cell made or removed meanwhile waits for it.
  m_Manager->InitVolumes(0, 2);
  m_Manager->CreateVolume(0, 1);
  const RX3OcclRoof roof(-10, 10, 20, 2);
  const u16 ids[] = {1};
  const RX3_OccluderDescriptor d = {roof.points, 3, 1, ids};
  for (int step = 0; step < 2; ++step) {
    std::atomic<bool> held{false}, released{false};
    std::thread frame([&] {
      m_Renderer->LockRenderer();
      held.store(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      released.store(true);
      m_Renderer->UnlockRenderer();
    });
    while (!held.load()) std::this_thread::yield();
    if (step == 0) {
      m_Manager->CreateCell(0, &d, &m_Cells[0]);
      EXPECT_NE(m_Cells[0], nullptr);
    } else {
      m_Manager->RemoveCell(0, m_Cells[0]);
      EXPECT_EQ(m_Manager->GetScene(0)->GetOccluderCount(), 0u);
    }
    EXPECT_TRUE(released.load()) << (step == 0 ? "made" : "removed") << " while the lock was held";
    frame.join();
  }
}

TEST_F(RX3Occluders, FrustumRejectionKeepsTheStampAndAcceptedOccludersAreProjectedOnce) {
  m_Manager->InitVolumes(0, 2);
  m_Manager->CreateVolume(0, 1);
  RX3_Occluder*& o = m_Cells[0];
  const RX3OcclRoof roof(-5, 5, 20, 3);
  const u16 ids[] = {1};
  const RX3_OccluderDescriptor d = {roof.points, 3, 1, ids};
  m_Manager->CreateCell(0, &d, &o);
  ASSERT_NE(o, nullptr);
  auto& contents = static_cast<RX3_PlainVolume*>(m_Manager->GetScene(0)->GetVolume(1))->GetContents();
  const u32 stamp = m_Manager->NextTraversalStamp();

  // a block whose frustum lies wholly left of x = -50
  const mth::Plane leftOnly[2] = {{0, -1, 0, 0.1f}, {1, 0, 0, 50}};
  RX3_ClipFrustum narrow = {};
  narrow.count = 2;
  narrow.leadingCount = 1;
  narrow.planes = leftOnly;
  RX3_Occluder* list[RX3_Occluder::kMaxCandidates];
  u32 count = 0;
  contents.GatherOccluders(narrow, list, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_NE(o->GetTraversalStamp(), stamp);

  contents.GatherOccluders(Frustum(), list, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(o->GetTraversalStamp(), stamp);
  // another block of the same traversal does not take it again
  o->SetSpan({-0.7f, 0, 0.5f, 1}, {0.7f, 0, 0.5f, 1});
  contents.GatherOccluders(Frustum(), list, &count);
  EXPECT_EQ(count, 1u);
  EXPECT_FLOAT_EQ(o->GetLeft().x, -0.7f) << "not projected again";
}

TEST_F(RX3Occluders, FusionExtendsTheFartherSpanWhereItStaysBehind) {
  RX3_Occluder& nearer = *Make({-5, 5, 20, 3});
  RX3_Occluder& farther = *Make({-5, 5, 20, 3});
  // collinear: the farther span continues the nearer one on the same depth line
  nearer.SetSpan({-0.5f, 0.2f, 0.5f, 1}, {0.0f, 0.2f, 0.6f, 1});
  farther.SetSpan({0.0f, 0.2f, 0.6f, 1}, {0.5f, 0.2f, 0.7f, 1});
  EXPECT_TRUE(farther.ExtendBy(nearer));
  EXPECT_NEAR(farther.GetLeft().x, -0.5f, 1e-6f);
  EXPECT_NEAR(farther.GetLeft().depth, 0.5f, 1e-6f);
  EXPECT_FALSE(farther.ExtendBy(nearer)) << "nothing more to extend";

  // a steeper farther line would pass in front of the nearer wall: it stops where the
  // lines cross (x = -0.15)
  nearer.SetSpan({-0.5f, 0.2f, 0.3f, 1}, {0.0f, 0.2f, 0.7f, 1});
  farther.SetSpan({-0.1f, 0.2f, 0.64f, 1}, {0.2f, 0.2f, 1.0f, 1});
  EXPECT_TRUE(farther.ExtendBy(nearer));
  EXPECT_NEAR(farther.GetLeft().x, -0.15f, 1e-5f);
  EXPECT_NEAR(farther.GetLeft().depth, 0.58f, 1e-5f);

  // spans of no width neither cover nor extend (no NaN taken as covering)
  RX3_Occluder& flat = *Make({-5, 5, 20, 3});
  flat.SetSpan({0.1f, 0.2f, 0.5f, 1}, {0.1f, 0.2f, 0.5f, 1});
  EXPECT_FALSE(flat.HidesPoint({0.1f, 0.0f, 0.9f, 1}));
  farther.SetSpan({0.1f, 0.2f, 0.9f, 1}, {0.1f, 0.2f, 0.9f, 1});
  EXPECT_FALSE(farther.ExtendBy(flat));
  EXPECT_FALSE(flat.ExtendBy(farther));
}

TEST_F(RX3Occluders, SelectionFusesWithTheSwitchAndDropsHiddenWalls) {
  ASSERT_TRUE(m_Manager->AcquireQueryBuffers());
  for (const u32 fusion : {0u, 1u}) {
    m_Renderer->SetOccluderFusion(fusion);
    // two walls end to end on the line y = 20
    RX3_Occluder* a = Make({-8, 0, 20, 3});
    RX3_Occluder* b = Make({0, 8, 20, 3});
    RX3_Occluder* list[] = {a, b};
    for (RX3_Occluder* o : list) ASSERT_TRUE(o->Project(View().projection));
    const RX3OcclPoint before[2][2] = {{a->GetLeft(), a->GetRight()}, {b->GetLeft(), b->GetRight()}};
    const f32 leftX = std::min(before[0][0].x, before[1][0].x), rightX = std::max(before[0][1].x, before[1][1].x);
    const u32 kept = m_Manager->SelectOccluders(list, 2);
    if (fusion) {
      ASSERT_EQ(kept, 1u) << "the fused span hides the other";
      EXPECT_NEAR(list[0]->GetLeft().x, leftX, 1e-5f);
      EXPECT_NEAR(list[0]->GetRight().x, rightX, 1e-5f);
    } else {
      ASSERT_EQ(kept, 2u);
      EXPECT_EQ(a->GetLeft().x, before[0][0].x);
      EXPECT_EQ(a->GetRight().x, before[0][1].x);
      EXPECT_EQ(b->GetLeft().x, before[1][0].x);
      EXPECT_EQ(b->GetRight().x, before[1][1].x);
    }
  }
  // a small wall wholly behind a larger one is removed
  RX3_Occluder* large = Make({-10, 10, 20, 5});
  RX3_Occluder* list[] = {Make({-2, 2, 40, 3}), large};
  for (RX3_Occluder* o : list) ASSERT_TRUE(o->Project(View().projection));
  std::swap(list[0], list[1]);
  ASSERT_EQ(m_Manager->SelectOccluders(list, 2), 1u);
  EXPECT_EQ(list[0], large);
}

TEST_F(RX3Occluders, ScreenEdgesDropPlanesAndAFullScreenWallKeepsOnlyItsWallPlane) {
  ASSERT_TRUE(m_Manager->AcquireQueryBuffers());
  const struct {
    RX3OcclRoof roof;
    u8 planes;
    const char* what;
  } cases[] = {
      {{-2, 2, 20, 1}, 4, "within the screen"},
      {{-2, 2, 5, 50}, 3, "top above the screen"},
      {{-50, 0, 5, 1}, 3, "past the left edge"},
      {{0, 50, 5, 1}, 3, "past the right edge"},
      {{-50, 50, 2, 1}, 2, "past both edges"},
  };
  for (const auto& c : cases) {
    RX3_Occluder* o = Make(c.roof);
    ASSERT_TRUE(o->Project(View().projection)) << c.what;
    o->BuildPlanes(View());
    const mth::Plane wall = o->GetPlanes()[RX3_Occluder::kWallPlane];
    const mth::Plane top = o->GetPlanes()[RX3_Occluder::kTopPlane];
    EXPECT_GT(o->MeasureScreenArea(View()), 0.0f) << c.what;
    EXPECT_EQ(o->GetPlaneCount(), c.planes) << c.what;
    EXPECT_FLOAT_EQ(o->GetPlanes()[0].b, wall.b) << "the wall plane stays first: " << c.what;
    bool topUsed = false;
    for (u32 i = 1; i < o->GetPlaneCount(); ++i) topUsed |= o->GetPlanes()[i].c == top.c && top.c != 0.0f;
    EXPECT_EQ(topUsed, c.roof.points[0].z < 10) << "the top plane is used while the top is on screen: " << c.what;
  }
  // a wall filling the screen is among the first three kept and uses its wall plane only
  RX3_Occluder* list[] = {Make({-3, 3, 10, 1}), Make({-2, 2, 30, 8}), Make({-400, 400, 2, 400}), Make({4, 6, 30, 2})};
  for (RX3_Occluder* o : list) ASSERT_TRUE(o->Project(View().projection));
  RX3_Occluder* full = list[2];
  m_Renderer->SetOccluderFusion(0);
  const u32 kept = m_Manager->SelectOccluders(list, 4);
  ASSERT_GE(kept, 1u);
  EXPECT_EQ(list[0], full);
  EXPECT_GT(full->GetScreenArea(), RX3_Occluder::kFullScreenArea);
  EXPECT_EQ(full->GetPlaneCount(), 1);
}

TEST_F(RX3Occluders, PlanesFaceAwayFromTheCoveredRegion) {
  for (const int kind : {0, 1, 2}) {
    const bool orthographic = kind == 1;
    Look({0, 1, 0}, {0, 0, 1}, orthographic, kind == 2);
    RX3_Occluder* o = Make({-5, 5, orthographic ? 1.5f : 20, 3});
    ASSERT_TRUE(o->Project(View().projection)) << orthographic;
    o->BuildPlanes(View());
    // the camera's own axes put +x on the screen's left; the mirrored one -x
    const f32 leftX = kind == 2 ? -5.0f : 5.0f;
    EXPECT_NEAR(o->GetLeftEnd().x, leftX, 1e-3f);
    EXPECT_NEAR(o->GetRightEnd().x, -leftX, 1e-3f);
    EXPECT_NEAR(o->GetLeftEnd().z, 3, 1e-3f);
    const mth::Plane* p = o->GetPlanes();
    const f32 y = o->GetLeftEnd().y;
    const Vector3 behind = {0, y + 10, 0};
    for (u32 i = 0; i < 4; ++i) EXPECT_LT(p[i].Distance(behind), 0.0f) << kind << " plane " << i;
    EXPECT_GT(p[RX3_Occluder::kWallPlane].Distance({0, y - 0.5f, 0}), 0.0f) << "in front of the wall";
    EXPECT_GT(p[RX3_Occluder::kLeftPlane].Distance({leftX * 2.4f, y + 20, 0}), 0.0f) << "beside the left end";
    EXPECT_GT(p[RX3_Occluder::kRightPlane].Distance({-leftX * 2.4f, y + 20, 0}), 0.0f) << "beside the right end";
    EXPECT_GT(p[RX3_Occluder::kTopPlane].Distance({0, y + 10, 20}), 0.0f) << "above the top";
    if (orthographic) {
      // the side planes run along the forward direction, not through the eye
      EXPECT_NEAR(p[RX3_Occluder::kLeftPlane].b, 0.0f, 1e-5f);
      EXPECT_NEAR(p[RX3_Occluder::kRightPlane].b, 0.0f, 1e-5f);
      EXPECT_LT(p[RX3_Occluder::kLeftPlane].Distance({-4.9f, y + 100, 0}), 0.0f);
    }
  }
}

// The screen area by a separate route: the quad's corners projected by the camera's
// view x projection, clipped to the square edge by edge, measured by the shoelace rule.
f32 RX3OcclReferenceArea(const mth::Matrix44& vp, const Vector3& l, const Vector3& r) {
  auto project = [&](const Vector3& p) {
    f32 o[4];
    for (int c = 0; c < 4; ++c) o[c] = p.x * vp.m[0][c] + p.y * vp.m[1][c] + p.z * vp.m[2][c] + vp.m[3][c];
    return std::pair<f32, f32>{o[0] / o[3], o[1] / o[3]};
  };
  auto down = [&](const Vector3& p) {
    const auto t = project(p), b = project({p.x, p.y, p.z - 100});
    return std::pair<f32, f32>{t.first + (-1 - t.second) * (b.first - t.first) / (b.second - t.second), -1.0f};
  };
  std::vector<std::pair<f32, f32>> poly = {project(l), project(r), down(r), down(l)};
  for (int side = 0; side < 4; ++side) {
    auto inside = [&](const std::pair<f32, f32>& q) {
      const f32 v = side < 2 ? q.first : q.second;
      return side % 2 == 0 ? v >= -1 : v <= 1;
    };
    std::vector<std::pair<f32, f32>> out;
    for (size_t i = 0; i < poly.size(); ++i) {
      const auto a = poly[i], b = poly[(i + 1) % poly.size()];
      if (inside(a)) out.push_back(a);
      if (inside(a) != inside(b)) {
        const f32 edge = side % 2 == 0 ? -1.0f : 1.0f;
        const f32 t = side < 2 ? (edge - a.first) / (b.first - a.first) : (edge - a.second) / (b.second - a.second);
        out.push_back({a.first + t * (b.first - a.first), a.second + t * (b.second - a.second)});
      }
    }
    poly = out;
  }
  f32 twice = 0;
  for (size_t i = 0; i < poly.size(); ++i)
    twice += poly[i].first * poly[(i + 1) % poly.size()].second - poly[(i + 1) % poly.size()].first * poly[i].second;
  return std::fabs(twice) * 0.5f;
}

TEST_F(RX3Occluders, ScreenAreaMatchesAnIndependentClipping) {
  const RX3OcclRoof roofs[] = {{-5, 5, 20, 3}, {-30, 2, 10, 4}, {3, 40, 12, -1}, {-8, -2, 15, 30}, {-60, 60, 8, 2}};
  mth::Matrix44 vp;
  vp.Mul4x4(m_View, m_Projection);
  for (const RX3OcclRoof& roof : roofs) {
    RX3_Occluder* o = Make(roof);
    ASSERT_TRUE(o->Project(View().projection));
    o->BuildPlanes(View());
    const f32 area = o->MeasureScreenArea(View());
    EXPECT_NEAR(area, RX3OcclReferenceArea(vp, o->GetLeftEnd(), o->GetRightEnd()), 1e-4f) << roof.points[0].x;
  }
  // an outline seen edge-on has no width on screen: dropped, never kept with a NaN area
  const Vector3 edgeOn[] = {{0, 20, 3}, {0, 30, 3}, {0.0001f, 25, 3}};
  auto* o = new RX3_Occluder();
  m_Loose.push_back(o);
  const RX3_OccluderDescriptor d = {edgeOn, 3, 0, nullptr};
  ASSERT_TRUE(o->Build(d));
  if (o->Project(View().projection)) {
    RX3_Occluder* list[] = {o};
    ASSERT_TRUE(m_Manager->AcquireQueryBuffers());
    EXPECT_EQ(m_Manager->SelectOccluders(list, 1), 0u);
    EXPECT_FALSE(std::isnan(o->GetScreenArea()));
  }
}

TEST_F(RX3Occluders, OccluderVolumesFollowTheMask) {
  ASSERT_TRUE(m_Manager->AcquireQueryBuffers());
  m_Manager->InitVolumes(0, 1);
  auto& contents = static_cast<RX3_PlainVolume*>(m_Manager->GetScene(0)->GetRoot())->GetContents();
  alignas(16) mth::Plane planes[3][4];
  RX3_ClipFrustum records[3] = {};
  for (u32 i = 0; i < 3; ++i) {
    for (u32 k = 0; k < 4; ++k) planes[i][k] = {static_cast<f32>(i), static_cast<f32>(k), 1, 0};
    records[i].count = static_cast<u8>(i + 2);
    records[i].planes = planes[i];
  }
  const u8 expected[8] = {0, 1, 1, 2, 1, 2, 2, 3};
  for (u32 mask = 0; mask < 8; ++mask) {
    const u32 index = m_Manager->GetVisibleCount();
    m_Manager->PushVisibleContents(&contents, const_cast<RX3_ClipFrustum*>(&Frustum()));
    m_Manager->AddOccluderVolumes(index, records, mask);
    const RX3_CullView* view = m_Manager->GetVisibleEntry(index).view;
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->groupCount, expected[mask]) << mask;
    u32 g = 0;
    for (u32 i = 0; i < 3; ++i) {
      if (!(mask & (1u << i))) continue;
      const RX3_ClipFrustum& group = view->groups[g++];
      EXPECT_EQ(group.leadingCount, 1);
      EXPECT_EQ(group.pointCount, 0);
      ASSERT_EQ(group.count, records[i].count);
      EXPECT_NE(group.planes, records[i].planes) << "a copy";
      EXPECT_FLOAT_EQ(group.planes[group.count - 1].b, static_cast<f32>(group.count - 1));
      EXPECT_FLOAT_EQ(group.planes[0].a, static_cast<f32>(i));
    }
  }
}

TEST_F(RX3Occluders, QueryHidesObjectsWhollyBehindAWall) {
  const struct {
    Vector3 forward, up;
    bool hidden;
  } views[] = {{{0, 1, 0}, {0, 0, 1}, true}, {{0, 0, -1}, {0, 1, 0}, false}};
  for (const auto& v : views) {
    Look(v.forward, v.up, false);
    m_Manager->InitVolumes(0, 2);
    m_Manager->CreateVolume(0, 1);
    m_Manager->SetVolumeBox(0, 1, {-100, -10, -50}, {100, 300, 50});
    m_Manager->SetVolumeOcclusion(0, 1, 1);
    m_Manager->RebuildScene(0);
    // for the view straight down a roof between the camera and the objects below it
    const bool down = v.forward.z < 0;
    const RX3OcclRoof roof = down ? RX3OcclRoof(-5, 5, -5, -10) : RX3OcclRoof(-5, 5, 20, 3);
    const u16 ids[] = {1};
    const RX3_OccluderDescriptor d = {roof.points, 3, 1, ids};
    RX3_Occluder*& handle = m_Cells[0];
    m_Manager->CreateCell(0, &d, &handle);
    ASSERT_NE(handle, nullptr);
    auto at = [&](f32 x, f32 y, f32 z) { return down ? Vector3{0.1f * x, 0.1f * y, -30} : Vector3{x, y, z}; };
    RX3OcclObject behind(at(0, 40, 0), 1), before(at(0, 10, 0), 1), above(at(0, 40, 10), 1),
        partly(at(10, 40, 0), 1);
    for (RX3OcclObject* o : {&behind, &before, &above, &partly}) m_Manager->SetObjectVolumes(o, ids, 1);
    RX3OcclRecorder recorder;
    m_Manager->CullScene(0, &recorder);
    EXPECT_EQ(recorder.Saw(&behind), !v.hidden) << v.forward.z;
    if (!down) {
      EXPECT_TRUE(recorder.Saw(&before));
      EXPECT_TRUE(recorder.Saw(&above));
      EXPECT_TRUE(recorder.Saw(&partly));
    }
    for (RX3OcclObject* o : {&behind, &before, &above, &partly}) m_Manager->SetObjectVolumes(o, nullptr, 0);
    m_Manager->RemoveCell(0, handle);
    EXPECT_EQ(handle, nullptr);
  }
}

}  // namespace
