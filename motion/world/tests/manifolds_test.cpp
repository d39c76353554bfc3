/*
 * Checks how contacts between two shapes are grouped into manifolds by key, cut down to four
 * points and matched with the previous step's points so that impulses carry over. The fixture
 * holds one contact pair, the two shape indices it is updated for and a stack of free manifolds.
 * Update sends contacts through UpdateManifolds, which puts manifolds it drops onto that stack,
 * while the pair keeps those in use. Some tests call SetPoints, ReduceContactGroup or the key
 * comparisons directly instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "motion/runtime/blockpool.h"
#include "motion/shapes/primitives.h"
#include "motion/world/contactpair.h"
#include "motion/world/staticbody.h"
#include "motion/world/tests/bodyfixture.h"

namespace manifolds_test {

using Motion::Contact;
using Motion::ContactManifold;
using Motion::ContactPair;
using Motion::ManifoldStack;
using Motion::ShapePairInfo;
using Motion::StaticBody;

// Two bodies of one sphere each, a contact pair between them and a free-manifold stack.
class MotionManifolds : public MotionBodyTest {
 protected:
  void SetUp() override {
    MotionBodyTest::SetUp();
    for (StaticBody*& body : bodies) {
      body = StaticBody::Create(nullptr);
      ASSERT_NE(nullptr, body);
      body->AddShape(new Motion::SphereShape(1.0f), *Motion::g_IdentityTransform);
    }
    pair = ContactPair::Create();
    ASSERT_NE(nullptr, pair);
    info = ShapePairInfo{bodies[0], bodies[1], 0, 0};
  }
  // Destroying the pair and emptying the free stack together account for the manifolds taken from
  // the pool, so a live count above zero means one was held by neither.
  void TearDown() override {
    ContactPair::Destroy(pair);
    for (u32 i = 0; i < stack.count; ++i) Motion::GiveBackPooled(Motion::PairPool::kManifolds, stack[i]);
    stack.Free();
    for (StaticBody* body : bodies) delete body;
    EXPECT_EQ(0u, Motion::g_BlockPools[Motion::PairPool::kManifolds]->liveCount);
    MotionBodyTest::TearDown();
  }

  // The key lands in tag, which decides the manifold a contact joins; the feature id lands in
  // reserved, which decides the old point whose impulse it takes over.
  static Contact C(u32 key, u32 featureId = 0, f32 x = 0.0f, f32 z = 0.0f) {
    return Contact{{0, 1, 0}, -0.01f, {x, 0, z}, featureId, {x, -0.01f, z}, key};
  }
  // The keys of the pair's entries in list order.
  std::vector<u32> Keys() const {
    std::vector<u32> keys;
    for (u32 i = 0; i < pair->entryCount; ++i) keys.push_back(pair->entries[i].key);
    return keys;
  }
  // The contacts are taken by value, so the call works on a copy. With fullKey 1 the whole key
  // names the manifold, with 0 just its low 16 bits.
  void Update(std::vector<Contact> contacts, u32 fullKey) {
    Motion::UpdateManifolds(pair, contacts.data(), static_cast<u32>(contacts.size()), info, &stack, fullKey);
  }

  StaticBody* bodies[2] = {};
  ContactPair* pair = nullptr;
  ShapePairInfo info{};
  ManifoldStack stack;
};

TEST_F(MotionManifolds, WarmStartsByFeatureId) {
  ContactManifold* m = Motion::TakeManifold(&stack);
  ASSERT_NE(nullptr, m);
  ASSERT_TRUE(pair->AddManifold(0, 0, 0, m));
  const Contact old[4] = {C(0, 1), C(0, 2), C(0, 3), C(0, 3)};
  ContactManifold::SetPoints(m, info, old, 4);
  // Impulses 10, 20, 30 and 40 differ, so a carried value tells which old slot it came from. The
  // row index starts at 7 to make its reset to 0 visible.
  for (u32 k = 0; k < 4; ++k) {
    m->points[k].impulse = 10.0f * static_cast<f32>(k + 1);
    m->points[k].rowIndex = 7;
  }
  // Old point 2's id (and not 0's or 1's) gets its impulse; id 3 twice gives the lower slot.
  const Contact next[3] = {C(0, 3), C(0, 9), C(0, 2)};
  ContactManifold::SetPoints(m, info, next, 3);
  ASSERT_EQ(3, m->pointCount);
  const f32 impulses[3] = {30.0f, 0.0f, 20.0f};
  for (u32 k = 0; k < 3; ++k) {
    EXPECT_EQ(impulses[k], m->points[k].impulse) << k;
    EXPECT_EQ(0u, m->points[k].rowIndex);
    EXPECT_EQ(next[k].reserved, m->points[k].contact.reserved);
  }
  // A convex pair touching again after count 0: nothing carries over.
  m->pointCount = 0;
  // Slot 0 still holds id 3 with impulse 30, since just the count was cleared. A search that
  // ignored the count would match it and return 30 instead of 0.
  ContactManifold::SetPoints(m, info, next, 1);
  EXPECT_EQ(0.0f, m->points[0].impulse);
  // More than four given: four stored, nothing written past them.
  Contact six[6] = {C(0, 1), C(0, 2), C(0, 3), C(0, 4), C(0, 5), C(0, 6)};
  ContactManifold::SetPoints(m, info, six, 6);
  EXPECT_EQ(4, m->pointCount);
}

TEST_F(MotionManifolds, StoresBodyLocalPoints) {
  Motion::Transform& t = bodies[0]->transform;
  // The axis has unit length (0.36 + 0.64 = 1). The tilted rotation together with the offset makes
  // a skipped or swapped step in the conversion show up.
  t.rotation.SetFromAxisAngle(Motion::Vector4{0.6f, 0.0f, 0.8f, 0.0f}, 1.1f);
  t.translation = Motion::Vector4{1.0f, -2.0f, 3.0f, 0.0f};
  bodies[1]->transform.translation = Motion::Vector4{0.0f, 5.0f, 0.0f, 0.0f};
  ContactManifold* m = Motion::TakeManifold(&stack);
  ASSERT_TRUE(pair->AddManifold(0, 0, 0, m));
  const Contact c{{0, 1, 0}, -0.1f, {2.5f, -1.0f, 4.0f}, 1, {0.5f, 4.0f, 0.25f}, 0xFFFF0000u};
  ContactManifold::SetPoints(m, info, &c, 1);
  for (u32 i = 0; i < 3; ++i) {
    // World to body space: subtract the translation, here leaving (1.5, 1, 1), then project onto
    // row i of the rotation.
    const Motion::Vector4& r = t.rotation.Row(i);
    const f32 expected = (c.point0[0] - 1.0f) * r.x + (c.point0[1] + 2.0f) * r.y + (c.point0[2] - 3.0f) * r.z;
    EXPECT_NEAR(expected, m->points[0].contact.point0[i], 1e-6f) << i;
  }
  // Body 1 is only shifted by 5 along y, so 4 becomes -1. The normal and the tag are stored
  // unchanged.
  EXPECT_NEAR(-1.0f, m->points[0].contact.point1[1], 1e-6f);
  EXPECT_EQ(c.normal[1], m->points[0].contact.normal[1]);
  EXPECT_EQ(c.tag, m->points[0].contact.tag);
}

TEST_F(MotionManifolds, TriangleGroups) {
  // Heightfield keys 7 and 9: two manifolds; a step on 9 alone releases key 7's.
  Update({C(9, 1), C(7, 2), C(9, 3)}, 1);
  std::vector<u32> keys = Keys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ((std::vector<u32>{7, 9}), keys);
  ContactManifold* seven = pair->FindManifold(0, 0, 7);
  ASSERT_NE(nullptr, seven);
  EXPECT_EQ(1, seven->pointCount);
  EXPECT_EQ(2, pair->FindManifold(0, 0, 9)->pointCount);
  const u32 free = stack.count;
  // Key 9 finds its own manifold again and takes none from the stack, so the count rises by
  // exactly the one that key 7 gives up, emptied and on top.
  Update({C(9, 1)}, 1);
  EXPECT_EQ((std::vector<u32>{9}), Keys());
  EXPECT_EQ(free + 1, stack.count);
  EXPECT_EQ(seven, stack[stack.count - 1]);
  EXPECT_EQ(0, seven->pointCount);

  // Six contacts of one key become four points.
  std::vector<Contact> six;
  // The points lie 60 degrees apart on a unit circle (1.0472 radians).
  for (u32 k = 0; k < 6; ++k)
    six.push_back(C(9, k, std::cos(1.0472f * static_cast<f32>(k)), std::sin(1.0472f * static_cast<f32>(k))));
  Update(six, 1);
  EXPECT_EQ(4, pair->FindManifold(0, 0, 9)->pointCount);

  // Mesh contacts group by the face id (the low 16 bits).
  Motion::ReleaseManifolds(pair, 0, 0, &stack);
  EXPECT_EQ(0u, pair->entryCount);
  // The first two keys share the low half 5 and so share a manifold; the third gets one of its own
  // under 4.
  Update({C(0x00010005, 1), C(0x00020005, 2), C(0x00030004, 3)}, 0);
  keys = Keys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ((std::vector<u32>{4, 5}), keys);
  EXPECT_EQ(2, pair->FindManifold(0, 0, 5)->pointCount);

  // An entry moved into a freed slot is looked at in the next step.
  Motion::ReleaseManifolds(pair, 0, 0, &stack);
  Update({C(7), C(8), C(9)}, 1);
  // The order matters for the next step: 8 has to be released while 9 is the last entry, so that 9
  // moves into slot 1 after the walk has passed it.
  ASSERT_EQ((std::vector<u32>{7, 8, 9}), Keys());
  Update({C(7)}, 1);
  EXPECT_EQ((std::vector<u32>{7, 9}), Keys());  // 9 took 8's slot and waits
  Update({C(7)}, 1);
  EXPECT_EQ((std::vector<u32>{7}), Keys());
}

// Each update works out anew whether the manifold is active, and a missing response or valid bit
// on either side's entry turns it off. Key 3 keeps its manifold throughout, so m stays usable.
TEST_F(MotionManifolds, SolveFollowsTheResponseBits) {
  Update({C(3)}, 1);
  ContactManifold* m = pair->FindManifold(0, 0, 3);
  ASSERT_NE(nullptr, m);
  EXPECT_TRUE(m->IsActive());
  bodies[1]->Entry(0).entryFlags &= static_cast<u8>(~Motion::EntryFlag::kResponds);
  Update({C(3)}, 1);
  EXPECT_FALSE(m->IsActive());
  bodies[1]->Entry(0).entryFlags |= Motion::EntryFlag::kResponds;
  bodies[0]->Entry(0).entryFlags &= static_cast<u8>(~Motion::EntryFlag::kValid);
  Update({C(3)}, 1);
  EXPECT_FALSE(m->IsActive());
  bodies[0]->Entry(0).entryFlags |= Motion::EntryFlag::kValid;
  Update({C(3)}, 1);
  EXPECT_TRUE(m->IsActive());
}

TEST_F(MotionManifolds, ReductionAndKeyOrders) {
  // A square of four corners and its centre twice: the corners are chosen.
  Contact group[6] = {C(1, 0, 0, 0), C(1, 1, 1, 1), C(1, 2, -1, 1), C(1, 3, 0, 0), C(1, 4, -1, -1), C(1, 5, 1, -1)};
  u32 n = 6;
  // The group is reduced in place and n is rewritten. The ids are sorted before comparing because
  // the order of the four survivors is not part of the check.
  Motion::ReduceContactGroup(group, &n);
  ASSERT_EQ(4u, n);
  std::vector<u32> ids;
  for (u32 k = 0; k < 4; ++k) ids.push_back(group[k].reserved);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ((std::vector<u32>{1, 2, 4, 5}), ids);
  n = 3;
  Motion::ReduceContactGroup(group, &n);
  EXPECT_EQ(3u, n);

  // Keys compare as unsigned: read as signed, 0x90000000 would be negative and sort before 1.
  EXPECT_LT(Motion::CompareManifoldKeys(C(1), C(0x90000000u)), 0);
  EXPECT_GT(Motion::CompareManifoldKeys(C(0x90000000u), C(1)), 0);
  EXPECT_EQ(0, Motion::CompareManifoldKeys(C(5), C(5)));
  // Just the low halves count here, so 1 sorts before 2 despite the large high half.
  EXPECT_LT(Motion::CompareFaceIds(C(0xFFFF0001u), C(0x00000002u)), 0);
  EXPECT_EQ(0, Motion::CompareFaceIds(C(0x00010005u), C(0x00020005u)));
}

}  // namespace manifolds_test
