#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "motion/interface/bodycalls.h"
#include "motion/runtime/blockpool.h"
#include "motion/shapes/heightfield.h"
#include "motion/shapes/meshshape.h"
#include "motion/shapes/primitives.h"
#include "motion/shapes/trianglemesh.h"
#include "motion/world/contactpair.h"
#include "motion/world/rigidbody.h"
#include "motion/world/tests/bodyfixture.h"

namespace {

using Motion::Body;
using Motion::ContactPair;
using Motion::ContactReport;
using Motion::StaticBody;

constexpr u32 kReportSentinel = 0xA5A5A5A5u;

class MotionContactReports : public MotionBodyTest {
 protected:
  void TearDown() override {
    for (ContactPair* pair : pairs) ContactPair::Destroy(pair);
    for (Body* body : bodies) delete body;
    for (u32 pool : {5u, 6u, 7u}) EXPECT_EQ(0u, Motion::g_BlockPools[pool]->liveCount) << pool;
    MotionBodyTest::TearDown();
  }

  template <class B>
  B* Track(B* body, const Motion::Transform& at) {
    body->SetTransform(at);
    bodies.push_back(body);
    return body;
  }
  // A body of one entry holding the shape, placed by local.
  StaticBody* Holding(bool moving, Motion::Shape* shape, const Motion::Transform& at,
                      const Motion::Transform& local = *Motion::g_IdentityTransform) {
    StaticBody* body = moving ? Motion::RigidBody::Create(nullptr) : StaticBody::Create(nullptr);
    body->AddShape(shape, local);
    return Track(body, at);
  }
  // A contact pair of a and b with one manifold of the given points (shape indices 0, 0).
  ContactPair* Touch(Body* a, Body* b, const std::vector<Motion::ContactPoint>& points) {
    ContactPair* pair = Pair(a, b);
    AddPoints(pair, 0, 0, points);
    return pair;
  }
  // A contact pair of a and b without manifolds, in both bodies' lists.
  ContactPair* Pair(Body* a, Body* b) {
    ContactPair* pair = ContactPair::Create();
    pair->key = Motion::BodyPairKey::Make(a, b);
    pair->Link(Motion::PairList::kContact);
    pairs.push_back(pair);
    return pair;
  }
  // One more manifold of the pair, between shape entries shapeA of its first body and
  // shapeB of its second.
  static void AddPoints(ContactPair* pair, u16 shapeA, u16 shapeB, const std::vector<Motion::ContactPoint>& points) {
    Motion::ContactManifold* manifold = Motion::TakeManifold(nullptr);
    for (u32 i = 0; i < points.size(); ++i)
      manifold->points[i] = Motion::ManifoldPoint{points[i], 0, 0, shapeA, shapeB, 0};
    manifold->pointCount = static_cast<s32>(points.size());
    EXPECT_TRUE(pair->AddManifold(shapeA, shapeB, points.empty() ? 0 : points[0].tag, manifold));
  }
  // The reports of body, the unwritten records left as the sentinel.
  std::vector<ContactReport> Reports(const Body* body, u32 capacity, u32* total) {
    std::vector<ContactReport> out(capacity + 1);
    std::memset(out.data(), 0xA5, out.size() * sizeof(ContactReport));
    *total = Motion::BodyGetContacts(body, out.data(), capacity);
    return out;
  }

  std::vector<Body*> bodies;
  std::vector<ContactPair*> pairs;
};

Motion::Transform ReportAt(f32 x, f32 y, f32 z) {
  Motion::Transform t;
  t.SetIdentity();
  t.translation = Motion::Vector4{x, y, z, 0.0f};
  return t;
}

u32 Word(const void* record, u32 index) {
  u32 word;
  std::memcpy(&word, static_cast<const unsigned char*>(record) + index * 4, 4);
  return word;
}

void Expect3(const f32* expected, const f32* actual, const char* what) {
  for (u32 i = 0; i < 3; ++i) EXPECT_NEAR(expected[i], actual[i], 1e-5f) << what << " " << i;
}

TEST_F(MotionContactReports, ReportsAreSeenFromTheAskingBody) {
  StaticBody* ball = Holding(true, new Motion::SphereShape(1.0f), ReportAt(0, 0, 2));
  StaticBody* rock = Holding(false, new Motion::SphereShape(1.0f), ReportAt(5, 0, 0));
  StaticBody* lonely = Holding(false, new Motion::SphereShape(1.0f), ReportAt(9, 9, 9));
  const Motion::ContactPoint first{{0, 0, 1}, -0.25f, {0, 0, -1}, 0, {1, 2, 3}, 0};
  const Motion::ContactPoint second{{1, 0, 0}, 0.5f, {1, 0, 0}, 0, {0, 0, 1}, 0};
  Touch(rock, ball, {first, second});
  ASSERT_EQ(ball, pairs[0]->key.first);  // the moving body comes first

  u32 total = 0;
  // No pairs: nothing written, 0.
  std::vector<ContactReport> out = Reports(lonely, 4, &total);
  EXPECT_EQ(0u, total);
  EXPECT_EQ(kReportSentinel, Word(&out[0], 0));
  // No room: the point count all the same.
  out = Reports(ball, 0, &total);
  EXPECT_EQ(2u, total);
  EXPECT_EQ(kReportSentinel, Word(&out[0], 0));
  // Room for one of two.
  out = Reports(ball, 1, &total);
  EXPECT_EQ(2u, total);
  EXPECT_EQ(kReportSentinel, Word(&out[1], 0));

  const std::vector<ContactReport> fromBall = Reports(ball, 2, &total);
  const std::vector<ContactReport> fromRock = Reports(rock, 2, &total);
  ASSERT_EQ(2u, total);
  const ContactReport& a = fromBall[0];
  const ContactReport& b = fromRock[0];
  EXPECT_EQ(ball, a.body);
  EXPECT_EQ(rock, a.other);
  EXPECT_EQ(ball, a.first);
  EXPECT_EQ(rock, a.second);
  EXPECT_EQ(-1, a.firstFeature);
  EXPECT_EQ(-1, a.secondFeature);
  const f32 zero[3] = {0, 0, 0};
  Expect3(zero, a.firstTriangleNormal, "convex triangle normal");
  Expect3(zero, a.secondTriangleNormal, "convex triangle normal");
  Expect3(first.point0, a.firstLocal, "local");
  const f32 ballWorld[3] = {0, 0, 1};
  const f32 rockWorld[3] = {6, 2, 3};
  Expect3(ballWorld, a.firstWorld, "world");
  Expect3(rockWorld, a.secondWorld, "world");
  Expect3(first.normal, a.normal, "normal");
  EXPECT_EQ(-0.25f, a.separation);
  EXPECT_EQ(0.5f, fromBall[1].separation);
  // The rock's view is the mirror image, the normal turned round, the separation kept.
  EXPECT_EQ(rock, b.body);
  EXPECT_EQ(ball, b.other);
  EXPECT_EQ(rock, b.first);
  EXPECT_EQ(ball, b.second);
  Expect3(a.firstLocal, b.secondLocal, "mirrored local");
  Expect3(a.secondLocal, b.firstLocal, "mirrored local");
  Expect3(a.firstWorld, b.secondWorld, "mirrored world");
  const f32 turned[3] = {0, 0, -1};
  Expect3(turned, b.normal, "mirrored normal");
  EXPECT_EQ(a.separation, b.separation);

  // Without flag bit 7 the last 36 words stay as given; with it and no snapshot the
  // velocities are 0 and the transforms the identity; a snapshot is copied and mirrored.
  const u32 snapshotWord = offsetof(ContactReport, firstVelocities) / 4;
  for (u32 w = snapshotWord; w < snapshotWord + 36; ++w) EXPECT_EQ(kReportSentinel, Word(&a, w)) << w;
  EXPECT_NE(kReportSentinel, Word(&a, snapshotWord - 1));  // the separation
  ball->bodyFlags |= Motion::BodyFlag::kKeepPairSnapshots;
  rock->bodyFlags |= Motion::BodyFlag::kKeepPairSnapshots;
  out = Reports(ball, 2, &total);
  const f32 identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  for (u32 i = 0; i < 6; ++i) EXPECT_EQ(0.0f, out[0].firstVelocities[i]);
  for (u32 i = 0; i < 12; ++i) EXPECT_EQ(identity[i], out[0].secondTransform[i]);
  auto* snapshot = static_cast<Motion::PairSnapshot*>(Motion::TakePooled(Motion::PairPool::kSnapshots));
  ASSERT_NE(nullptr, snapshot);
  for (u32 i = 0; i < 6; ++i) {
    snapshot->velocitiesA[i] = 1.0f + static_cast<f32>(i);
    snapshot->velocitiesB[i] = -1.0f - static_cast<f32>(i);
  }
  for (u32 i = 0; i < 12; ++i) {
    snapshot->transformA[i] = 10.0f + static_cast<f32>(i);
    snapshot->transformB[i] = 30.0f + static_cast<f32>(i);
  }
  pairs[0]->snapshot = snapshot;
  out = Reports(ball, 2, &total);
  EXPECT_EQ(1.0f, out[0].firstVelocities[0]);
  EXPECT_EQ(30.0f, out[0].secondTransform[0]);
  out = Reports(rock, 2, &total);
  EXPECT_EQ(-1.0f, out[0].firstVelocities[0]);
  EXPECT_EQ(10.0f, out[0].secondTransform[0]);
  EXPECT_EQ(41.0f, out[0].firstTransform[11]);
}

// A body in several pairs, first in one and second in another, with several manifolds:
// its reports follow its contact list and each pair's manifolds in order, each seen from
// it (its own shape index first), packed at consecutive places until the room runs out.
// A removed pair or manifold is no longer reported; the snapshot part follows the flag of
// the asking body alone.
TEST_F(MotionContactReports, EveryPairAndManifoldOfTheBodyInTurn) {
  StaticBody* mover = Holding(true, new Motion::SphereShape(1.0f), ReportAt(-3, 0, 0));
  StaticBody* hub = Holding(true, new Motion::SphereShape(1.0f), ReportAt(0, 0, 0));
  hub->AddShape(new Motion::BoxShape(0.5f, 0.5f, 0.5f), ReportAt(0, 0, 1));
  StaticBody* rock = Holding(false, new Motion::SphereShape(1.0f), ReportAt(3, 0, 0));
  const auto at = [](f32 separation) {
    return Motion::ContactPoint{{1, 0, 0}, separation, {0, 0, 0}, 0, {0, 0, 0}, 0};
  };

  ContactPair* onRock = Touch(hub, rock, {at(-0.1f), at(-0.2f)});
  AddPoints(onRock, 1, 0, {at(-0.3f)});
  ContactPair* fromMover = Pair(mover, hub);
  AddPoints(fromMover, 0, 1, {at(-0.4f)});
  ASSERT_EQ(hub, onRock->key.first);
  ASSERT_EQ(hub, fromMover->key.second);
  ASSERT_EQ(onRock, hub->contactList);

  struct Expected {
    Body* other;
    u32 ownShape;
    f32 separation;
    f32 normalX;  // turned round where the hub is the pair's second body
  };
  const std::vector<Expected> expected = {
      {rock, 0, -0.1f, 1}, {rock, 0, -0.2f, 1}, {rock, 1, -0.3f, 1}, {mover, 1, -0.4f, -1}};
  u32 total = 0;
  std::vector<ContactReport> out = Reports(hub, 4, &total);
  ASSERT_EQ(4u, total);
  for (u32 i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(hub, out[i].body);
    EXPECT_EQ(hub, out[i].first);
    EXPECT_EQ(expected[i].other, out[i].other);
    EXPECT_EQ(expected[i].other, out[i].second);
    EXPECT_EQ(expected[i].ownShape, out[i].firstShape);
    EXPECT_EQ(0u, out[i].secondShape);
    EXPECT_EQ(expected[i].separation, out[i].separation);
    EXPECT_EQ(expected[i].normalX, out[i].normal[0]);
  }
  EXPECT_EQ(kReportSentinel, Word(&out[4], 0));
  // Room for three: the last pair's point finds none, and is counted all the same.
  out = Reports(hub, 3, &total);
  EXPECT_EQ(4u, total);
  EXPECT_EQ(-0.3f, out[2].separation);
  EXPECT_EQ(kReportSentinel, Word(&out[3], 0));
  // The mover sees its one point with the hub's box as the other shape.
  out = Reports(mover, 4, &total);
  ASSERT_EQ(1u, total);
  EXPECT_EQ(0u, out[0].firstShape);
  EXPECT_EQ(1u, out[0].secondShape);

  // The snapshot part: written for the hub, which keeps snapshots, and left alone for
  // the mover in the same pair, which does not.
  hub->bodyFlags |= Motion::BodyFlag::kKeepPairSnapshots;
  const u32 snapshotWord = offsetof(ContactReport, firstVelocities) / 4;
  out = Reports(hub, 4, &total);
  EXPECT_EQ(1.0f, out[3].secondTransform[0]);  // identity: the pair has no snapshot
  out = Reports(mover, 4, &total);
  for (u32 w = snapshotWord; w < snapshotWord + 36; ++w) EXPECT_EQ(kReportSentinel, Word(&out[0], w)) << w;

  // A manifold taken out, then a whole pair.
  Motion::GiveBackManifold(onRock->RemoveManifold(0, 0, 0), nullptr);
  out = Reports(hub, 4, &total);
  ASSERT_EQ(2u, total);
  EXPECT_EQ(-0.3f, out[0].separation);
  EXPECT_EQ(-0.4f, out[1].separation);
  ContactPair::Destroy(onRock);
  pairs.erase(pairs.begin());
  out = Reports(hub, 4, &total);
  ASSERT_EQ(1u, total);
  EXPECT_EQ(mover, out[0].other);
  out = Reports(rock, 4, &total);
  EXPECT_EQ(0u, total);
  EXPECT_EQ(kReportSentinel, Word(&out[0], 0));
}

TEST_F(MotionContactReports, TriangleSidesReportTheirTriangleAndItsWorldNormal) {
  // Two triangles given, the first without area: the mesh keeps one and numbers it 1.
  const f32 vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0};
  const u16 indices[] = {0, 1, 3, 0, 1, 2};
  Motion::TriangleMesh* mesh = Motion::TriangleMesh::Create(vertices, 4, indices, 6, 0, 0);
  ASSERT_NE(nullptr, mesh);
  ASSERT_EQ(1u, mesh->triangles.count);
  auto* meshShape = new Motion::MeshShape(mesh);
  meshShape->scale[0] = 2.0f;
  meshShape->scale[1] = 3.0f;
  // The entry turns local z into -y.
  Motion::Transform turned;
  turned.SetIdentity();
  turned.rotation.r1 = Motion::Vector4{0, 0, 1, 0};
  turned.rotation.r2 = Motion::Vector4{0, -1, 0, 0};
  StaticBody* ground = Holding(false, meshShape, ReportAt(0, 0, 0), turned);

  const f32 heights[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  StaticBody* terrain = Holding(false, new Motion::HeightField(3, 3, heights, {2.0f, 2.0f, 1.0f}, 0), ReportAt(0, 0, 0));
  // A heightfield of zero size: every triangle without area.
  StaticBody* sliver = Holding(false, new Motion::HeightField(3, 3, heights, {0.0f, 0.0f, 1.0f}, 0), ReportAt(0, 0, 0));
  StaticBody* ball = Holding(true, new Motion::SphereShape(1.0f), ReportAt(0, 0, 3));

  const Motion::ContactPoint onMesh{{0, 0, 1}, 0.0f, {0, 0, 0}, 0, {0, 0, 0}, 0u << 16 | 0x1234};
  const Motion::ContactPoint onField{{0, 0, 1}, 0.0f, {0, 0, 0}, 0, {0, 0, 0}, 3};
  struct Case {
    const char* name;
    StaticBody* other;
    Motion::ContactPoint point;
    s32 feature;
    f32 normal[3];
  };
  const Case cases[] = {
      {"mesh: the caller's number, the scaled triangle turned by entry and body", ground, onMesh, 1, {0, -1, 0}},
      {"heightfield: the triangle index, its normal up the slope", terrain, onField, 3, {0, 0, 0}},
      {"a triangle without area: a zero normal", sliver, onField, 3, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Touch(ball, c.other, {c.point});
    u32 total = 0;
    std::vector<ContactReport> out = Reports(ball, 1, &total);
    ASSERT_EQ(1u, total);
    EXPECT_EQ(-1, out[0].firstFeature);
    EXPECT_EQ(c.feature, out[0].secondFeature);
    const f32 zero[3] = {0, 0, 0};
    Expect3(zero, out[0].firstTriangleNormal, "the convex side");
    f32 expected[3] = {c.normal[0], c.normal[1], c.normal[2]};
    if (c.other == terrain) {
      // Triangle 3: cell (1, 0), corners (2, 1), (1, 1), (1, 0).
      auto* field = static_cast<Motion::HeightField*>(terrain->Entry(0).shape);
      f32 p[3][3];
      field->GetTrianglePoints(3, p[0], p[1], p[2]);
      const f32 ab[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
      const f32 ac[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
      const f32 n[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
      const f32 norm = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (u32 i = 0; i < 3; ++i) expected[i] = n[i] / norm;
      EXPECT_GT(expected[2], 0.0f);
    }
    Expect3(expected, out[0].secondTriangleNormal, "triangle normal");
    // Asked from the triangle side, the feature and normal move to the first place.
    out = Reports(c.other, 1, &total);
    EXPECT_EQ(c.feature, out[0].firstFeature);
    Expect3(expected, out[0].firstTriangleNormal, "mirrored triangle normal");
    ContactPair::Destroy(pairs.back());
    pairs.pop_back();
  }
}

}  // namespace
