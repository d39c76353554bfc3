/*
 * Checks the geometry underneath visibility queries: volume shapes, the tree that sorts volumes by
 * splitting planes, and the view frustums objects are culled with. The shape tests set a box,
 * oriented box or hull on a stub volume and compare distances and plane projections with values
 * worked out by hand. The tree tests share a fixture that owns both the volumes and the root, fill
 * it with boxes, build, and then inspect the nodes. The frustum tests build plane and corner data
 * from a view and a projection, then pass that data on to the clip view used by bounding volumes.
 * Planes point outward throughout, so a negative distance means inside.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "contrib/rx3/sources/rx3_visibility.h"
#include "contrib/rx3/sources/visibility/rx3_frustum.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visibility/rx3_volumebsp.h"
#include "contrib/rx3/sources/visibility/rx3_volumeshape.h"
#include "contrib/rx3/sources/visibility/tests/rx3_stubtestvolume.h"
#include "engine/base/math/bounding/boundingkinds.h"

namespace {

using mth::Vector3;

// A volume kind that only keeps its shape and links: enough for shapes and the BSP.
class RX3TestVolume final : public RX3StubTestVolume {
 public:
  explicit RX3TestVolume(u16 id) : RX3StubTestVolume(id) {}
  // A link that arrives with a portal is dropped, so each link stored here is an open one with a
  // null portal.
  void AddLink(RX3_VisibilityVolume* other, RX3_PortalLink* portal) override {
    if (!portal) AddOpenLink(other);
  }
  void RemoveLinksTo(RX3_VisibilityVolume* other) override { RemoveOpenLinksTo(other); }
};

// The tolerance is absolute and applies to each component, so callers with large coordinates have
// to pass a wider one.
void ExpectVector(const Vector3& actual, const Vector3& expected, f32 tolerance = 1e-5f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// ---- shapes ----

TEST(RX3VolumeShape, BoxProjectionBoxAndDistance) {
  RX3TestVolume volume(1);
  volume.SetShapeBox({0, 0, 0}, {2, 4, 6});
  const RX3_VolumeShape* shape = volume.GetShape();
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->GetKind(), RX3_VolumeShape::kBox);
  CenterHalf box;
  shape->GetBox(box);
  ExpectVector(box.center, {1, 2, 3});
  ExpectVector(box.half, {1, 2, 3});
  // The projection yields the largest and smallest signed distance of the shape from the plane.
  // The box spans x 0 to 2 and the plane is x = 5, so front is 2 - 5 = -3 and back is 0 - 5 = -5.
  f32 front, back;
  shape->ProjectOnPlane({1, 0, 0, -5}, front, back);
  EXPECT_FLOAT_EQ(front, -3.0f);
  EXPECT_FLOAT_EQ(back, -5.0f);
  // Inside, the distance is minus the gap to the nearest face: the centre is 1 from the x faces, 2
  // from the y faces and 3 from the z faces, giving -1. A point on a face gives 0, and x = 5 lies
  // 5 - 2 = 3 outside.
  EXPECT_FLOAT_EQ(shape->PointDistance({1, 2, 3}), -1.0f);
  EXPECT_FLOAT_EQ(shape->PointDistance({2, 2, 3}), 0.0f);
  EXPECT_FLOAT_EQ(shape->PointDistance({5, 2, 3}), 3.0f);
}

TEST(RX3VolumeShape, OrientedBoxFromAScaledRotatedMatrix) {
  RX3TestVolume volume(1);
  mth::Matrix44 scale;
  scale.SetIdentity();
  // Only the x row is stretched. The scale has to move into the half size, 1 * 2 = 2, while the
  // orientation keeps rows of unit length; that is why row 0 is compared after multiplying by 0.5.
  scale.m[0][0] = 2.0f;
  volume.SetShapeOrientedBox(scale, {-1, -1, -1}, {1, 1, 1});
  const auto* shape = static_cast<const RX3_OrientedBoxShape*>(volume.GetShape());
  ASSERT_NE(shape, nullptr);
  ASSERT_EQ(shape->GetKind(), RX3_VolumeShape::kOrientedBox);
  ExpectVector(shape->GetHalf(), {2, 1, 1});
  for (int r = 0; r < 3; ++r) ExpectVector(shape->GetOrientation().GetRow(r), scale.GetRow(r) * (r == 0 ? 0.5f : 1.0f));
  EXPECT_FLOAT_EQ(shape->PointDistance({0, 0, 0}), -1.0f);

  // Rotated a quarter turn about z, scaled 3 along the local x, moved to (10, 0, 0): the
  // local box (0..2) x (-1..1) x (-1..1) spans y 0..6 in the world.
  mth::Matrix44 m;
  m.SetIdentity();
  // Points are row vectors here: local x maps to (0, 3, 0) and local y to (-1, 0, 0), with the
  // translation in row 3. The local centre (1, 0, 0) therefore lands on (10, 3, 0).
  m.m[0][0] = 0.0f;
  m.m[0][1] = 3.0f;
  m.m[1][0] = -1.0f;
  m.m[1][1] = 0.0f;
  m.m[3][0] = 10.0f;
  volume.SetShapeOrientedBox(m, {0, -1, -1}, {2, 1, 1});
  shape = static_cast<const RX3_OrientedBoxShape*>(volume.GetShape());
  ASSERT_NE(shape, nullptr);
  ExpectVector(shape->GetCenter(), {10, 3, 0});
  // The half size is measured along the box's own axes, so the stretched side stays first as (3,
  // 1, 1). The enclosing world box below has it along y instead, as (1, 3, 1).
  ExpectVector(shape->GetHalf(), {3, 1, 1});
  CenterHalf box;
  shape->GetBox(box);
  ExpectVector(box.half, {1, 3, 1});
  f32 front, back;
  // Against the plane y = 0 the box reaches 3 + 3 = 6 in front and 3 - 3 = 0 behind.
  shape->ProjectOnPlane({0, 1, 0, 0}, front, back);
  EXPECT_FLOAT_EQ(front, 6.0f);
  EXPECT_FLOAT_EQ(back, 0.0f);
  EXPECT_FLOAT_EQ(shape->PointDistance({10, 6, 0}), 0.0f);
  EXPECT_FLOAT_EQ(shape->PointDistance({10, 8, 0}), 2.0f);

  // A row without length makes no shape, and the previous one is gone.
  mth::Matrix44 flat = scale;
  // A zero row cannot be normalised into an axis. The old shape must not survive the failed call,
  // or the volume would go on answering with stale geometry.
  flat.m[1][1] = 0.0f;
  volume.SetShapeOrientedBox(flat, {-1, -1, -1}, {1, 1, 1});
  EXPECT_EQ(volume.GetShape(), nullptr);
}

TEST(RX3VolumeShape, HullsOfACubeAndOfTooFewPoints) {
  std::vector<Vector3> corners;
  // The three low bits of i choose the signs of x, y and z, so 0 to 7 gives each corner of the
  // cube once; 5 gives (1, -1, 1).
  for (int i = 0; i < 8; ++i)
    corners.push_back({(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f});
  RX3TestVolume volume(1);
  volume.SetShapeHull(corners.data(), 8);
  const auto* hull = static_cast<const RX3_HullShape*>(volume.GetShape());
  ASSERT_NE(hull, nullptr);
  ASSERT_EQ(hull->GetKind(), RX3_VolumeShape::kHull);
  // Triangles of the same face share one plane, so a cube ends with 6 planes and not one for each
  // of 12 triangles.
  EXPECT_EQ(hull->GetPlaneCount(), 6);
  EXPECT_EQ(hull->GetPointCount(), 8);
  // Outward planes: the centre is 1 inside, a point beyond a face outside.
  EXPECT_NEAR(hull->PointDistance({0, 0, 0}), -1.0f, 1e-5f);
  EXPECT_NEAR(hull->PointDistance({0, 0, 3}), 2.0f, 1e-5f);
  CenterHalf box;
  hull->GetBox(box);
  ExpectVector(box.center, {0, 0, 0});
  ExpectVector(box.half, {1, 1, 1});
  f32 front, back;
  // The plane is z = 5 and the cube spans z -1 to 1, hence 1 - 5 = -4 in front and -1 - 5 = -6
  // behind.
  hull->ProjectOnPlane({0, 0, 1, -5}, front, back);
  EXPECT_FLOAT_EQ(front, -4.0f);
  EXPECT_FLOAT_EQ(back, -6.0f);

  // Three points enclose no solid, so the hull keeps them but has no planes.
  const Vector3 three[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  volume.SetShapeHull(three, 3);
  hull = static_cast<const RX3_HullShape*>(volume.GetShape());
  ASSERT_NE(hull, nullptr);
  EXPECT_EQ(hull->GetPlaneCount(), 0);
  EXPECT_EQ(hull->GetPointCount(), 3);
  // Without planes there is nothing to measure against, and the hull returns a fixed marker value.
  // The comparison is exact because no arithmetic is involved.
  for (const Vector3& p : three) EXPECT_EQ(hull->PointDistance(p), RX3_VolumeShape::kNoPlanesDistance);
  // Projection works from the points and needs no hull planes: the x values run from 0 to 1.
  hull->ProjectOnPlane({1, 0, 0, 0}, front, back);
  EXPECT_FLOAT_EQ(front, 1.0f);
  EXPECT_FLOAT_EQ(back, 0.0f);

  // A count of zero removes the shape even though the pointer is valid.
  volume.SetShapeHull(three, 0);
  EXPECT_EQ(volume.GetShape(), nullptr);
}

// The three kinds of the same cube classify a sphere alike through the bounding volume.
TEST(RX3VolumeShape, TestWithAgreesAcrossKinds) {
  std::vector<Vector3> corners;
  for (int i = 0; i < 8; ++i)
    corners.push_back({(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f});
  mth::Matrix44 identity;
  identity.SetIdentity();
  RX3TestVolume box(1), oriented(2), hull(3);
  box.SetShapeBox({-1, -1, -1}, {1, 1, 1});
  oriented.SetShapeOrientedBox(identity, {-1, -1, -1}, {1, 1, 1});
  hull.SetShapeHull(corners.data(), 8);
  // The sphere comes from a pool and is reference counted, so the test gives its own reference
  // back at the end instead of deleting it.
  Sphere* sphere = NewPooledVolume<Sphere>(Vector3{0, 0, 0}, 0.25f);
  ASSERT_NE(sphere, nullptr);
  // The cube ends at x = 1 and the sphere has radius 0.25. At 0 it is wholly inside, at 10 wholly
  // outside, and at 1 it spans 0.75 to 1.25 and crosses the face, so neither flag holds.
  const struct {
    f32 x;
    bool inside, outside;
  } placements[] = {{0.0f, true, false}, {10.0f, false, true}, {1.0f, false, false}};
  for (const auto& p : placements) {
    mth::Matrix44 world = identity;
    world.m[3][0] = p.x;
    for (const RX3TestVolume* v : {&box, &oriented, &hull}) {
      f32 front, back;
      v->GetShape()->TestWith(*sphere, world, front, back);
      // A negative front means that even the sphere's farthest part is inside. A positive back
      // means that even its nearest part is outside.
      EXPECT_EQ(front < 0.0f, p.inside) << p.x << " kind " << v->GetShape()->GetKind();
      EXPECT_EQ(back > 0.0f, p.outside) << p.x << " kind " << v->GetShape()->GetKind();
    }
  }
  sphere->Release();
}

TEST(RX3VisibilityVolume, OpenLinksAndDefaults) {
  RX3TestVolume a(1), b(2), c(3);
  EXPECT_EQ(a.GetLayerMask(), 1);
  EXPECT_EQ(a.GetKind(), RX3_VisibilityVolume::kPlain);
  EXPECT_EQ(a.GetShape(), nullptr);
  a.AddLink(&b, nullptr);
  a.AddLink(&c, nullptr);
  // Repeated links are not merged, so b is listed twice, and removing the links to b has to take
  // out both entries and leave c.
  a.AddLink(&b, nullptr);
  ASSERT_EQ(a.GetLinkCount(), 3u);
  a.RemoveLinksTo(&b);
  ASSERT_EQ(a.GetLinkCount(), 1u);
  EXPECT_EQ(a.GetLink(0).volume, &c);
  EXPECT_EQ(a.GetLink(0).portal, nullptr);
}

// ---- the volume BSP ----

class RX3VolumeBsp : public ::testing::Test {
 protected:
  // Leaves hold plain pointers to the volumes, so the tree goes first and no leaf is left pointing
  // at a deleted volume. It also has to cope with a null root, which is what the first round of
  // the axis test passes in.
  void TearDown() override {
    RX3_VisibilityManager::DestroyVolumeBsp(m_Root);
    for (RX3TestVolume* v : m_Volumes) delete v;
  }
  RX3TestVolume* Box(const Vector3& min, const Vector3& max) {
    // Ids start at 1 and follow the list position, so m_Volumes[i] has id i + 1.
    auto* v = new RX3TestVolume(static_cast<u16>(m_Volumes.size() + 1));
    v->SetShapeBox(min, max);
    m_Volumes.push_back(v);
    return v;
  }
  // count unit boxes one apart along the axis.
  void Row(u32 count, const Vector3& axis) {
    for (u32 i = 0; i < count; ++i) {
      // Starts are two units apart along the axis: for x, box 4 spans 8 to 9 and box 5 spans 10 to
      // 11. With an axis of (1, 1, 1) the boxes step diagonally.
      const Vector3 min = axis * (2.0f * static_cast<f32>(i));
      Box(min, min + Vector3{1, 1, 1});
    }
  }
  void Build() {
    // An array of derived pointers cannot be passed as an array of base pointers, so the list is
    // converted element by element first.
    std::vector<RX3_VisibilityVolume*> list(m_Volumes.begin(), m_Volumes.end());
    RX3_VisibilityManager::BuildVolumeBsp(&m_Root, static_cast<u32>(list.size()), list.data());
  }
  // A null or inner node answers false, so a test can pass a child without checking its kind.
  static bool Holds(const RX3_VolumeBspNode* leaf, const RX3_VisibilityVolume* v) {
    if (!leaf || !leaf->leaf) return false;
    for (u32 i = 0; i < leaf->count; ++i)
      if (leaf->volumes[i] == v) return true;
    return false;
  }

  std::vector<RX3TestVolume*> m_Volumes;
  RX3_VolumeBspNode* m_Root = nullptr;
};

TEST_F(RX3VolumeBsp, TenBoxesInARowSplitFiveAndFive) {
  Row(10, {1, 0, 0});
  Build();
  ASSERT_NE(m_Root, nullptr);
  ASSERT_EQ(m_Root->leaf, 0u);
  EXPECT_FLOAT_EQ(m_Root->plane.a, 1.0f);
  // The row covers x 0 to 19, and x = 9.5 falls in the gap between box 4, ending at 9, and box 5,
  // starting at 10. No box is cut, which gives five on each side.
  EXPECT_FLOAT_EQ(m_Root->plane.d, -9.5f);
  ASSERT_TRUE(m_Root->front && m_Root->back);
  ASSERT_EQ(m_Root->front->leaf, 1u);
  ASSERT_EQ(m_Root->back->leaf, 1u);
  EXPECT_EQ(m_Root->front->count, 5u);
  EXPECT_EQ(m_Root->back->count, 5u);
  EXPECT_TRUE(Holds(m_Root->back, m_Volumes[0]));
  EXPECT_TRUE(Holds(m_Root->front, m_Volumes[9]));
  // A point on the plane goes to the front child; one just behind it to the back.
  EXPECT_EQ(RX3_VolumeBspNode::FindLeaf(m_Root, {9.5f, 0.5f, 0.5f}), m_Root->front);
  EXPECT_EQ(RX3_VolumeBspNode::FindLeaf(m_Root, {9.4f, 0.5f, 0.5f}), m_Root->back);
}

TEST_F(RX3VolumeBsp, FewVolumesMakeOneLeaf) {
  Row(3, {1, 0, 0});
  Build();
  ASSERT_NE(m_Root, nullptr);
  EXPECT_EQ(m_Root->leaf, 1u);
  EXPECT_EQ(m_Root->count, 3u);
  // With no plane to test, the root leaf is returned for every point, even one far outside its
  // boxes. Finding a leaf does not mean that the point is in one of its volumes.
  EXPECT_EQ(RX3_VolumeBspNode::FindLeaf(m_Root, {100, 0, 0}), m_Root);

  // The build overwrites the pointer it is given, here with null. A copy is passed so that m_Root
  // still refers to the first tree and TearDown can free it.
  RX3_VolumeBspNode* none = m_Root;
  RX3_VisibilityManager::BuildVolumeBsp(&none, 0, nullptr);
  EXPECT_EQ(none, nullptr);
}

TEST_F(RX3VolumeBsp, TheBestAxisWinsAndTiesGoToTheFirst) {
  const struct {
    Vector3 direction;
    Vector3 normal;
  } cases[] = {
      {{0, 0, 1}, {0, 0, 1}},  // stacked along z only
      {{1, 1, 1}, {1, 0, 0}},  // x, y, the diagonal and z score alike
      {{0, 1, 0}, {0, 1, 0}},
  };
  for (const auto& c : cases) {
    // Frees the previous row by hand. The list and the root have to be cleared afterwards, because
    // the framework calls TearDown once more at the end and would otherwise free them twice.
    TearDown();
    m_Volumes.clear();
    m_Root = nullptr;
    Row(10, c.direction);
    Build();
    ASSERT_NE(m_Root, nullptr);
    ASSERT_EQ(m_Root->leaf, 0u);
    ExpectVector(m_Root->plane.Normal(), c.normal);
  }
}

TEST_F(RX3VolumeBsp, AStraddlingVolumeIsOnBothSides) {
  Row(10, {1, 0, 0});
  // This box spans the whole row and crosses x = 9.5, so it is listed in both children, and each
  // count goes from 5 to 6.
  RX3TestVolume* wide = Box({0, 0, 0}, {19, 1, 1});
  Build();
  ASSERT_NE(m_Root, nullptr);
  ASSERT_EQ(m_Root->leaf, 0u);
  EXPECT_FLOAT_EQ(m_Root->plane.d, -9.5f);
  EXPECT_TRUE(Holds(m_Root->front, wide));
  EXPECT_TRUE(Holds(m_Root->back, wide));
  EXPECT_EQ(m_Root->front->count, 6u);
  EXPECT_EQ(m_Root->back->count, 6u);
}

// Eight small boxes and eight that span them all: the split leaves every volume behind
// its plane, so that side ends in a leaf instead of splitting the same set forever.
TEST_F(RX3VolumeBsp, ASideThatKeepsEveryVolumeEnds) {
  for (int i = 0; i < 8; ++i) Box({0, 0, 0}, {1, 1, 1});
  for (int i = 0; i < 8; ++i) Box({0, 0, 0}, {100, 1, 1});
  Build();
  ASSERT_NE(m_Root, nullptr);
  ASSERT_EQ(m_Root->leaf, 0u);
  ASSERT_NE(m_Root->back, nullptr);
  EXPECT_EQ(m_Root->back->leaf, 1u);
  EXPECT_EQ(m_Root->back->count, 16u);
  ASSERT_NE(m_Root->front, nullptr);
  // The small boxes end at x = 1 and lie wholly behind the plane, so only the eight long ones
  // reach the front.
  EXPECT_EQ(m_Root->front->count, 8u);
}

TEST_F(RX3VolumeBsp, OnlyLocatableShapedVolumesBeyondTheRootQualify) {
  // The boxes are identical, so what separates the entries is the slot, the location bytes or the
  // missing shape. The entry in slot 0 is passed over although it has a shape, and the null slot
  // is skipped.
  RX3TestVolume* root = Box({0, 0, 0}, {1, 1, 1});
  RX3TestVolume* shaped = Box({0, 0, 0}, {1, 1, 1});
  RX3TestVolume* hidden = Box({0, 0, 0}, {1, 1, 1});
  hidden->SetLocationBytes(1, 0);
  RX3TestVolume* shapeless = Box({0, 0, 0}, {1, 1, 1});
  shapeless->ClearShape();
  RX3_VisibilityVolume* table[] = {root, shaped, nullptr, hidden, shapeless};
  RX3_VisibilityVolume* out[5] = {};
  ASSERT_EQ(RX3_CollectLocatableVolumes(table, 5, out), 1u);
  EXPECT_EQ(out[0], shaped);
}

// ---- view frustums ----

TEST(RX3Frustum, SymmetricPerspective) {
  mth::Matrix44 view, projection;
  view.SetIdentity();
  projection.SetPerspectiveFov(1.5707963f, 1.0f, 0.1f, 500.0f);  // horizontal scale 1
  RX3_FrustumData data;
  // The last argument caps the far distance. 100000 is beyond the projection's 500 and has no
  // effect here, while the 300 used further down does.
  data.Build(view, projection, 100000.0f);
  EXPECT_EQ(data.perspective, 1);
  EXPECT_EQ(data.orthographic, 0);
  EXPECT_NEAR(data.nearDistance, 0.1f, 1e-6f);
  EXPECT_NEAR(data.farDistance, 500.0f, 0.05f);  // single-precision projection terms
  ExpectVector(data.nearCorners[RX3_FrustumData::kLeftTop], {-0.1f, 0.1f, 0.1f});
  ExpectVector(data.nearCorners[RX3_FrustumData::kRightBottom], {0.1f, -0.1f, 0.1f});
  // The near plane's distance is 0.1 - z, so a point at z = 10 gives -9.9 and counts as inside.
  ExpectVector(data.planes[RX3_FrustumData::kNear].Normal(), {0, 0, -1});
  EXPECT_NEAR(data.planes[RX3_FrustumData::kNear].d, 0.1f, 1e-6f);
  EXPECT_NEAR(data.planes[RX3_FrustumData::kFar].d, -500.0f, 0.05f);
  // Outward normals: a point on the axis is inside every plane, one off to the left not.
  for (u32 i = 0; i < RX3_FrustumData::kBackward; ++i)
    EXPECT_LT(data.planes[i].Distance({0, 0, 10}), 0.0f) << i;
  // With a scale of 1 the left side at depth 10 is at x = -10, so x = -20 is outside.
  EXPECT_GT(data.planes[RX3_FrustumData::kLeft].Distance({-20, 0, 10}), 0.0f);

  // Exact values replace the rounded ones so the result can be checked closely: (500 - 0.1) * 1.05
  // = 524.895. With a cap of 300 it is 300 * 1.05 = 315.
  data.planes[RX3_FrustumData::kNear].d = 0.1f;
  data.planes[RX3_FrustumData::kFar].d = -500.0f;
  EXPECT_NEAR(data.GetPublishedFarDistance(100000.0f), 524.895f, 1e-3f);
  EXPECT_NEAR(data.GetPublishedFarDistance(300.0f), 315.0f, 1e-3f);
  data.Build(view, projection, 300.0f);
  EXPECT_FLOAT_EQ(data.farDistance, 300.0f);
}

TEST(RX3Frustum, OrthographicAndAProjectionMeasuredThroughItsInverse) {
  mth::Matrix44 view, projection;
  view.SetIdentity();
  projection.SetOrthographic(-100.0f, 100.0f, -50.0f, 50.0f, 1.0f, 101.0f);
  ASSERT_FLOAT_EQ(projection.m[0][0], 0.01f);
  RX3_FrustumData data;
  data.Build(view, projection, 100000.0f);
  EXPECT_EQ(data.orthographic, 1);
  EXPECT_EQ(data.perspective, 0);
  EXPECT_NEAR(data.nearDistance, 1.0f, 1e-5f);
  EXPECT_NEAR(data.farDistance, 101.0f, 1e-3f);
  ExpectVector(data.nearCorners[RX3_FrustumData::kLeftTop], {-100, 50, 1}, 1e-3f);
  ExpectVector(data.nearCorners[RX3_FrustumData::kRightBottom], {100, -50, 1}, 1e-3f);

  // A perspective whose w column has an x term: corners come from the inverse.
  projection.SetPerspectiveFov(1.5707963f, 1.0f, 1.0f, 10.0f);
  projection.m[0][3] = 0.0f;
  // This small term in the w column makes the matrix match neither of the two recognised forms, so
  // both flags end up 0. It is tiny enough that the corners stay within the tolerance of a plain
  // perspective.
  projection.m[1][3] = 1e-6f;
  data.Build(view, projection, 100000.0f);
  EXPECT_EQ(data.orthographic, 0);
  EXPECT_EQ(data.perspective, 0);
  EXPECT_NEAR(data.nearDistance, 1.0f, 1e-3f);
  EXPECT_NEAR(data.farDistance, 10.0f, 0.05f);
  ExpectVector(data.nearCorners[RX3_FrustumData::kLeftTop], {-1, 1, 1}, 1e-3f);
}

TEST(RX3Frustum, ALookStraightDownFacesBackwardAlongX) {
  mth::Matrix44 camera, view, projection;
  // The rows of the camera matrix are its axes and position: up is -y, forward is -z and the eye
  // is at (3, 4, 10). The view matrix is the inverse of this rigid transform.
  camera.SetIdentity();
  camera.SetRow(1, {0, -1, 0}, 0.0f);
  camera.SetRow(2, {0, 0, -1}, 0.0f);
  camera.SetRow(3, {3, 4, 10}, 1.0f);
  view.InvertRigid(camera);
  projection.SetPerspectiveFov(1.5707963f, 1.0f, 0.1f, 500.0f);
  RX3_FrustumData data;
  data.Build(view, projection, 100000.0f);
  ExpectVector(data.planes[RX3_FrustumData::kBackward].Normal(), {1, 0, 0});
  // The plane passes through the eye: 1 * 3 - 3 = 0.
  EXPECT_NEAR(data.planes[RX3_FrustumData::kBackward].d, -3.0f, 1e-5f);
  ExpectVector(data.camera.GetRow(3), {3, 4, 10});
  // The camera-space corner (-0.1, 0.1, 0.1) goes through the camera rows: x is 3 - 0.1, while y
  // and z become 4 - 0.1 and 10 - 0.1 because both axes are flipped.
  ExpectVector(data.nearCorners[RX3_FrustumData::kLeftTop], {2.9f, 3.9f, 9.9f});
}

TEST(RX3Frustum, ClipViewsFromTheDataOrTheOverride) {
  mth::Matrix44 view, projection;
  view.SetIdentity();
  projection.SetPerspectiveFov(1.5707963f, 1.0f, 0.1f, 500.0f);
  RX3_FrustumData data;
  data.Build(view, projection, 100000.0f);
  RX3_ClipViewBuffers clip;
  clip.Build(data, nullptr);
  // The view points into the same buffers object, so it can be used only as long as clip exists.
  EXPECT_EQ(clip.view.main, &clip.frustum);
  EXPECT_EQ(clip.view.groupCount, 0);
  EXPECT_EQ(clip.frustum.count, 5);
  EXPECT_EQ(clip.frustum.leadingCount, 1);
  ASSERT_EQ(clip.frustum.pointCount, 4);
  // The near plane comes first, as the single leading plane, followed by the four sides. The far
  // plane is not among the five; the cull call takes a separate reach instead.
  const u32 order[] = {RX3_FrustumData::kNear, RX3_FrustumData::kLeft, RX3_FrustumData::kRight,
                       RX3_FrustumData::kBottom, RX3_FrustumData::kTop};
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(clip.frustum.planes[i].d, data.planes[order[i]].d) << i;
  for (u32 i = 0; i < 4; ++i) ExpectVector(clip.frustum.points[i], data.nearCorners[i]);

  // The clip view is the bounding volumes' cull record: a sphere ahead is inside it, one
  // behind the eye or past the reach is not.
  Sphere* sphere = NewPooledVolume<Sphere>(Vector3{0, 0, 0}, 0.5f);
  ASSERT_NE(sphere, nullptr);
  const mth::Plane nearPlane = data.planes[RX3_FrustumData::kNear];
  // The last sphere, at z = 200, is well within the projection's 500, so it is the reach of 100
  // that rejects it.
  const struct {
    f32 z, reach;
    bool visible;
  } placements[] = {{20.0f, 100.0f, true}, {-20.0f, 100.0f, false}, {200.0f, 100.0f, false}};
  for (const auto& p : placements) {
    mth::Matrix44 world;
    world.SetIdentity();
    world.m[3][2] = p.z;
    EXPECT_EQ(sphere->IsInsideCullVolume(world, clip.view, p.reach, nearPlane), p.visible) << p.z;
  }
  sphere->Release();

  // An override is copied as it is, at most 13 planes and points.
  mth::Plane planes[14];
  Vector3 points[14];
  for (u32 i = 0; i < 14; ++i) {
    planes[i] = {0, 0, 1, -static_cast<f32>(i)};
    points[i] = {static_cast<f32>(i), 0, 0};
  }
  RX3_ClipFrustum override = {};
  // The override's own counts replace those derived from the data: 3 planes are used although 14
  // exist, and the leading count becomes 0 instead of 1. The 14 points are cut to 13, which makes
  // index 12 the last one.
  override.count = 3;
  override.leadingCount = 0;
  override.pointCount = 14;
  override.planes = planes;
  override.points = points;
  clip.Build(data, &override);
  EXPECT_EQ(clip.frustum.count, 3);
  EXPECT_EQ(clip.frustum.leadingCount, 0);
  EXPECT_EQ(clip.frustum.pointCount, 13);
  EXPECT_EQ(clip.frustum.planes[2].d, -2.0f);
  ExpectVector(clip.frustum.points[12], points[12]);
}

}  // namespace
