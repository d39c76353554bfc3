/*
 * Registers rays, swept spheres, capsules and boxes and overlap queries in the slots of the cast
 * manager, runs a slot with ExecuteAll, and compares the results with distances worked out by hand
 * or with a brute-force loop. A test sets up bodies and shapes in a CastWorld, places the groups,
 * adds entries to one slot's typed lists, executes that slot, and only then reads results through
 * the handles that AddEntry returned. A listed cast also raises pendingCasts of the groups it
 * names, and execution has to take that back, so many cases check the counter beside the hits.
 * CastWorld starts and shuts down the library as a whole, so one of them lives at a time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "motion/interface/bodycalls.h"
#include "motion/interface/castcalls.h"
#include "motion/interface/shapecalls.h"
#include "motion/interface/worldcalls.h"
#include "motion/query/castmanager.h"
#include "motion/runtime/motion.h"
#include "motion/runtime/services.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/runtime/workerpool.h"
#include "motion/shapes/heightfield.h"
#include "motion/shapes/material.h"
#include "motion/shapes/meshshape.h"
#include "motion/shapes/primitives.h"
#include "motion/shapes/trianglemesh.h"
#include "motion/world/bodygroup.h"
#include "motion/world/clothcollidable.h"
#include "motion/contact/collisionagent.h"
#include "motion/world/dynamictreebroadphase.h"
#include "motion/world/staticbody.h"
#include "motion/world/world.h"

namespace {

using namespace Motion;

// Nine rotation values, then a zero translation. It serves both as the local transform of shapes
// centred on their body and as the template that PackAt copies before writing the last three
// values.
const f32 kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// A packed transform (rotation rows, translation): turned by angle about a unit axis.
void PackTransform(f32 out[12], const f32 axis[3], f32 angle, f32 x, f32 y, f32 z) {
  Matrix33 m;
  m.SetFromAxisAngle(Vector4{axis[0], axis[1], axis[2], 0.0f}, angle);
  // The rows go into the first nine values one after another, so element (r, c) lands at r * 3 +
  // c; row 1, column 2 is value 5.
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 3; ++c) out[r * 3 + c] = m.Row(r)[c];
  out[9] = x;
  out[10] = y;
  out[11] = z;
}
void PackAt(f32 out[12], f32 x, f32 y, f32 z) {
  std::copy(kIdentity, kIdentity + 12, out);
  out[9] = x;
  out[10] = y;
  out[11] = z;
}

// The library over a counting allocator with a given number of threads, and one world.
class CastWorld {
 public:
  // Threads, allocator and processor count are set before Initialize, so the library starts up
  // with them in place. The worker setting is one less than the thread count: 1 thread passes 0, 4
  // threads pass 3.
  explicit CastWorld(u32 threads) {
    g_SystemProcessorCount = 8;
    SetWorkerThreads(static_cast<s32>(threads) - 1, nullptr);
    SetAllocator(&m_Host);
    // The world is created only when Initialize returned 0. A failure leaves ok false, which
    // callers check before they touch the world or the manager.
    ok = Initialize() == 0 && *CreateWorld(&world, "casts") != nullptr;
    manager = g_CastManager;
  }
  // Teardown runs in the reverse order of setup: groups leave the world and are destroyed, then
  // the world goes, then the library. Only after Shutdown can the allocator's live count be
  // expected to be zero, which makes each user of CastWorld a leak check as well.
  ~CastWorld() {
    // Taken by reference because DestroyBodyGroup wants the address of the stored pointer.
    for (BodyGroup*& group : groups) {
      WorldRemoveBodyGroup(group);
      DestroyBodyGroup(&group);
    }
    DestroyWorld(&world);
    Shutdown();
    SetWorkerThreads(-1, nullptr);
    EXPECT_EQ(0u, m_Host.Live());
  }
  CastWorld(const CastWorld&) = delete;
  CastWorld& operator=(const CastWorld&) = delete;

  // The group is recorded here so that Place can add it to the world and the destructor can
  // destroy it; tests must not destroy it themselves. Until Place runs it is outside the world and
  // no world cast can gather its bodies.
  BodyGroup* Group() {
    BodyGroup* group = nullptr;
    CreateBodyGroup(&group, "group");
    groups.push_back(group);
    return group;
  }
  // Creates the body in the group and moves it, without any shape; callers add shapes afterwards.
  // It also works for a group already in the world, which two cases below use to add a body late.
  StaticBody* Static(BodyGroup* group, f32 x, f32 y, f32 z) {
    Body* body = nullptr;
    CreateStaticBody(&body, "body", group);
    f32 at[12];
    PackAt(at, x, y, z);
    BodySetTransform(body, at);
    return static_cast<StaticBody*>(body);
  }
  // May be called again after more groups were created, since groups already in the world are
  // skipped.
  void Place() {
    for (BodyGroup* group : groups)
      if (!group->InWorld()) WorldAddBodyGroup(world, group, false);
  }
  // A registration for a cast over the whole world with filter words 2, 3 and 6 fully set. Tests
  // then narrow single words: 1 takes a dependency's handle, 4 the required query bits, 6 the
  // material bits. A maxHits of 0 asks only whether anything is hit and yields no records.
  CastRegistration OnWorld(u32 maxHits, u32 flags = 0) const {
    CastRegistration r;
    r.broadPhase = world->broadPhase;
    r.maxHits = maxHits;
    r.options.words[0] = flags;
    r.options.words[2] = r.options.words[3] = ~0u;
    r.options.words[6] = ~0u;
    return r;
  }
  // Starts from the world registration and switches the mode, so that groups names the bodies to
  // test. Without that switch the same two fields name groups to leave out. Only the pointer is
  // stored here, so the array has to live at least until AddEntry has taken the registration.
  CastRegistration Listed(BodyGroup* const* listed, u32 count, u32 maxHits, u32 flags = 0) const {
    CastRegistration r = OnWorld(maxHits, flags);
    r.mode = CastMode::kListed;
    r.groups = listed;
    r.groupCount = count;
    return r;
  }

  CountingAllocator m_Host;
  // False when startup failed; the remaining members are then not fit for use.
  bool ok = false;
  World* world = nullptr;
  CastManager* manager = nullptr;
  std::vector<BodyGroup*> groups;
};

// Brings the direction to unit length, so hit distances come out in world units whatever length
// the caller's vector has. The vector must not be zero, as its length is the divisor. For (1, -1,
// 0) the stored direction is about (0.707, -0.707, 0).
CastRay Ray(f32 x, f32 y, f32 z, f32 dx, f32 dy, f32 dz, f32 length) {
  CastRay ray;
  ray.origin[0] = x;
  ray.origin[1] = y;
  ray.origin[2] = z;
  const f32 n = std::sqrt(dx * dx + dy * dy + dz * dz);
  ray.direction[0] = dx / n;
  ray.direction[1] = dy / n;
  ray.direction[2] = dz / n;
  ray.length = length;
  return ray;
}

CastSphere Sphere(f32 x, f32 y, f32 z, f32 radius, f32 dx, f32 dy, f32 dz, f32 length) {
  const CastRay ray = Ray(x, y, z, dx, dy, dz, length);
  CastSphere s;
  std::copy(ray.origin, ray.origin + 3, s.centre);
  std::copy(ray.direction, ray.direction + 3, s.direction);
  s.length = length;
  s.radius = radius;
  for (u32 i = 0; i < 3; ++i) {
    s.bounds.lower[i] = s.centre[i] - radius;
    s.bounds.upper[i] = s.centre[i] + radius;
  }
  return s;
}

// ---- Processing of an entry ----

class MotionCastWalk : public ::testing::Test {};

// A cloth body's triangle source over fixed triangles (indices three per triangle, one
// group each), every triangle a candidate of every ray.
class FixedClothTriangles final : public ClothCollidable {
 public:
  // Only the pointers are kept, so the arrays must outlive this object and any cast that runs
  // while a body refers to it.
  FixedClothTriangles(const Vector4* points, const u16* indices, const u8* groups, u32 count)
      : m_Indices(indices), m_Groups(groups), m_Count(count) {
    vertices = points;
  }
  u32 TriangleCount() const override { return m_Count; }
  // Writes the three vertex indices and returns the triangle's group, the number that the skip
  // table is indexed with.
  u32 GetTriangle(u32 t, u32* i0, u32* i1, u32* i2) const override {
    *i0 = m_Indices[3 * t];
    *i1 = m_Indices[3 * t + 1];
    *i2 = m_Indices[3 * t + 2];
    return m_Groups[t];
  }
  // The ray is ignored, which leaves the exact triangle test to the caller. The count is cut to
  // capacity so that out is not overrun; with 2 triangles and room for 1, only triangle 0 is
  // reported.
  u32 TrianglesCrossingRay(const f32*, const f32*, f32, u16* out, u32 capacity) const override {
    const u32 n = std::min(m_Count, capacity);
    for (u32 t = 0; t < n; ++t) out[t] = static_cast<u16>(t);
    return n;
  }

 private:
  const u16* m_Indices;
  const u8* m_Groups;
  u32 m_Count;
};

// Three unit balls stand at z = 0, 4 and 8, one per group. The ray from z = 20 meets their tops at
// distances 19, 15 and 11. The cases share world and slot, so each one has to leave the groups'
// use counts at zero for the next.
TEST_F(MotionCastWalk, ProcessingCases) {
  CastWorld w(1);
  ASSERT_TRUE(w.ok);
  BodyGroup* groups[3] = {w.Group(), w.Group(), w.Group()};
  for (u32 g = 0; g < 3; ++g) {
    StaticBody* body = w.Static(groups[g], 0, 0, static_cast<f32>(g) * 4.0f);
    ShapeHandle shape;
    BodyAddSphereShape(&shape, "ball", 1.0f, body, kIdentity);
  }
  w.Place();
  CastList& slot = *w.manager->Slot(0);
  const CastRay down = Ray(0, 0, 20, 0, 0, -1, 30);

  {
    SCOPED_TRACE("inactive: done with its user value, no walk, no use count given back");
    const CastHandle h = slot.rayCast.AddEntry(slot, w.Listed(groups, 1, 4), down);
    w.manager->SetUserValue(h, 77);
    // Index 0 is the cast just added, because nothing was put in this slot's ray list before it.
    slot.rayCast.entries.data[0].entry.limitWord &= ~CastEntry::kActive;
    w.manager->ExecuteAll(0, 1);
    const CastResult* r = w.manager->GetResult(h);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(CastResult::State(true, false, 0, 0), r->state);
    EXPECT_EQ(77u, r->userValue);
    // Registration took one use, and an inactive entry never reaches the code that gives it back.
    // The count is therefore cleared by hand, or the later checks for zero would fail.
    EXPECT_EQ(1u, groups[0]->pendingCasts);
    groups[0]->pendingCasts = 0;
  }
  {
    SCOPED_TRACE("a world gather of nothing is done without a hit");
    // Starts far away from all three balls and points further off, so the gather comes back empty.
    // The result still has to be marked as done.
    const CastHandle h = slot.rayCast.AddEntry(slot, w.OnWorld(4), Ray(50, 50, 50, 1, 0, 0, 5));
    w.manager->ExecuteAll(0, 1);
    EXPECT_EQ(CastResult::State(true, false, 0, 0), w.manager->GetResult(h)->state);
  }
  {
    SCOPED_TRACE("listed: a removed group is skipped untouched; the others give back one use each");
    const CastHandle h = slot.rayCast.AddEntry(slot, w.Listed(groups, 3, 4), down);
    // The removal falls between registration and execution, so the entry already names the group
    // and holds a use of it. The call goes to the cast manager alone; the group stays in the world
    // and can be listed again by the cases below.
    w.manager->RemoveBodyGroup(groups[1]);
    w.manager->ExecuteAll(0, 1);
    EXPECT_EQ(0u, groups[0]->pendingCasts);
    EXPECT_EQ(1u, groups[1]->pendingCasts);
    EXPECT_EQ(0u, groups[2]->pendingCasts);
    u32 count = 0;
    CastHit* hits = nullptr;
    ASSERT_TRUE(w.manager->GetHits(h, &count, &hits));
    ASSERT_EQ(2u, count);  // the balls of groups 2 and 0, nearest first
    EXPECT_EQ(groups[2], hits[0].group);
    EXPECT_EQ(groups[0], hits[1].group);
    // The ball at z = 8 has its top at 9, and 20 - 9 = 11. The middle ball at distance 15 is
    // missing because its group was removed.
    EXPECT_NEAR(11.0f, hits[0].distance, 1e-4f);
    // The skipped group kept its use, so the count is put back for the next case.
    groups[1]->pendingCasts = 0;
  }
  {
    SCOPED_TRACE("listed, any hit: the first group answers, all three give back one use");
    // With a maximum of 0 the walk can stop at its first hit, and the groups it then never visits
    // must be released all the same.
    const CastHandle h = slot.rayCast.AddEntry(slot, w.Listed(groups, 3, 0), down);
    w.manager->ExecuteAll(0, 1);
    for (BodyGroup* g : groups) EXPECT_EQ(0u, g->pendingCasts);
    // The mask leaves bits 2 to 6 and bit 31 out of the comparison, so the check rests on the done
    // and hit flags and the other fields.
    EXPECT_EQ(CastResult::State(true, true, 0, 0), w.manager->GetResult(h)->state & 0x7FFFFF83u);
  }
  {
    SCOPED_TRACE("a listed cast skipped by its dependency gives back every group once");
    // Added before the dependent cast, because its handle goes into that cast's word 1. It hits a
    // ball, which meets the skip condition.
    const CastHandle first = slot.rayCast.AddEntry(slot, w.OnWorld(1), down);
    CastRegistration dependent = w.Listed(groups, 3, 4, CastOptions::kSkipIfDependencyHit);
    dependent.options.words[1] = first;
    const CastHandle h = slot.rayCast.AddEntry(slot, dependent, down);
    w.manager->ExecuteAll(0, 1);
    EXPECT_TRUE(w.manager->GetResult(first)->Hit());
    // The same ray would hit three balls if it were walked. A result that is done and without a
    // hit shows that the walk was skipped, while the group uses were still released.
    EXPECT_EQ(CastResult::State(true, false, 0, 0), w.manager->GetResult(h)->state);
    for (BodyGroup* g : groups) EXPECT_EQ(0u, g->pendingCasts);
  }
  {
    SCOPED_TRACE("cloth flags: 0x200 only cloth bodies, 0x400 none of them, both nothing");
    // Stands at x = 10, well clear of the balls at x = 0, so the rays fired down there can meet no
    // other body.
    StaticBody* cloth = w.Static(groups[0], 10, 0, 0);
    ShapeHandle shape;
    BodyAddSphereShape(&shape, "cloth", 1.0f, cloth, kIdentity);
    // The kind is overwritten directly on an ordinary static body and has to be put back at the
    // end of the case.
    cloth->state->kind = BodyKind::kCloth;
    struct Case {
      u32 flags;
      bool hit;
    };
    // Bounds only: any gathered body of another kind than static or rigid is a hit.
    for (const Case c : {Case{0x200, true}, Case{0x400, false}, Case{0x600, false}}) {
      const CastHandle h =
          slot.rayCast.AddEntry(slot, w.OnWorld(4, c.flags | CastOptions::kBoundsOnly), Ray(10, 0, 5, 0, 0, -1, 10));
      w.manager->ExecuteAll(0, 1);
      EXPECT_EQ(c.hit, w.manager->GetResult(h)->Hit()) << c.flags;
    }
    // Without a triangle source the cloth query finds nothing: the walk goes on as after
    // a miss.
    const CastHandle h = slot.rayCast.AddEntry(slot, w.OnWorld(4), Ray(10, 0, 5, 0, 0, -1, 10));
    w.manager->ExecuteAll(0, 1);
    EXPECT_FALSE(w.manager->GetResult(h)->Hit());
    // With one, the ray down through the body's second triangle (z = 0.5, relative to the
    // body) records that triangle as the feature with a zero normal.
    const Vector4 points[6] = {{-1, -1, 3, 0}, {1, -1, 3, 0}, {0, 1, 3, 0},
                               {-1, -1, 0.5f, 0}, {1, -1, 0.5f, 0}, {0, 1, 0.5f, 0}};
    const u16 triangles[6] = {0, 1, 2, 3, 4, 5};
    const u8 groupsOf[2] = {1, 0};
    // Triangle 0 lies at z = 3 and belongs to group 1, which is marked to be skipped; triangle 1
    // lies at z = 0.5 in group 0. From z = 5 the ray would meet them at 2 and 4.5, so a distance
    // of 4.5 proves that the table was consulted.
    const u8 skip[2] = {0, 1};
    FixedClothTriangles source(points, triangles, groupsOf, 2);
    source.skipTable = skip;
    source.hasSkipTable = 1;  // the nearer triangle's group is skipped
    cloth->cloth = &source;
    const CastHandle hit = slot.rayCast.AddEntry(slot, w.OnWorld(4), Ray(10, 0, 5, 0, 0, -1, 10));
    w.manager->ExecuteAll(0, 1);
    u32 count = 0;
    CastHit* records = nullptr;
    ASSERT_TRUE(w.manager->GetHits(hit, &count, &records));
    ASSERT_EQ(1u, count);
    const CastHit& record = records[0];
    EXPECT_EQ(cloth, record.body);
    EXPECT_EQ(1, record.featureIndex);
    EXPECT_EQ(-1, record.shapeIndex2);
    EXPECT_NEAR(4.5f, record.distance, 1e-5f);
    EXPECT_NEAR(0.5f, record.point[2], 1e-5f);
    // Compares the squared length with exactly zero, so no component of the normal may hold a
    // leftover value.
    EXPECT_EQ(0.0f, record.normal[0] * record.normal[0] + record.normal[1] * record.normal[1] + record.normal[2] * record.normal[2]);
    // The source is a local of this block, so the body must let go of it before the block ends.
    cloth->cloth = nullptr;
    cloth->state->kind = BodyKind::kStatic;
  }
}

// An agent of two spheres that always overlaps and writes as many contacts as asked.
class CountingAgent final : public CollisionAgent {
 public:
  // Does not log the call. An empty capacities list therefore means that no contacts were asked
  // for, even though the overlap itself was found.
  bool OverlapsFiltered(const AgentPair&, u32, u32) override { return true; }
  // Fills all the room it is given and reports that much, so the cast has to cut the result down
  // to its own maximum. The logged capacity shows how much room the cast offered.
  s32 CollideFiltered(const AgentPair&, ContactPoint* contacts, s32 capacity, u32, u32) override {
    capacities.push_back(static_cast<u32>(capacity));
    for (s32 k = 0; k < capacity; ++k) contacts[k] = ContactPoint{{0, 0, 1}, 0.5f, {0, 0, 0}, 0, {0, 0, 0}, 0};
    return capacity;
  }
  std::vector<u32> capacities;
};

// Checks how much contact room a shape overlap hands to the agent against how many hits it keeps.
// The agent reports an overlap in any case, so the hit flag is expected in all four cases, with or
// without records.
TEST_F(MotionCastWalk, ShapeOverlapContactScratch) {
  CastWorld w(1);
  ASSERT_TRUE(w.ok);
  BodyGroup* group = w.Group();
  StaticBody* body = w.Static(group, 0, 0, 0);
  ShapeHandle shape;
  BodyAddSphereShape(&shape, "ball", 1.0f, body, kIdentity);
  w.Place();
  CollisionAgentMatrix& matrix = *w.manager->AgentMatrix();
  CountingAgent* agent = new CountingAgent();
  // Installed for the pair (2, 2), the one looked up here for the cast's sphere against the ball.
  ASSERT_TRUE(matrix.SetAgent(2, 2, agent));
  CastList& slot = *w.manager->Slot(1);
  CastPrimitive primitive;
  primitive.sphere.radius = 1.0f;
  primitive.transform.SetIdentity();
  primitive.transform.translation = {1, 0, 0, 0};
  // The bounds have to agree with the sphere: radius 1 around x = 1 spans 0 to 2 in x and -1 to 1
  // in y and z.
  primitive.bounds = {{0, -1, -1}, {2, 1, 1}};
  struct Case {
    u32 flags;
    u32 maximum;
    u32 capacity;  // handed to the agent, 0: not asked for contacts
    u32 hits;
  };
  // A maximum of 1 still gives the agent room for 2 contacts, of which 1 is kept. A maximum of 0
  // asks for none and records none. A maximum of 5 passes 5 straight through. Without the contact
  // flag the agent's contact routine stays uncalled and one hit stands for the overlap, although 3
  // were allowed.
  for (const Case c : {Case{CastOptions::kCollectContacts, 1, 2, 1}, Case{CastOptions::kCollectContacts, 0, 0, 0},
                       Case{CastOptions::kCollectContacts, 5, 5, 5}, Case{0, 3, 0, 1}}) {
    // The same agent serves all cases, so the log of the previous one must go first.
    agent->capacities.clear();
    const CastHandle h = slot.shapeOverlap.AddEntry(slot, w.OnWorld(c.maximum, c.flags), primitive);
    w.manager->ExecuteAll(1, 1);
    EXPECT_TRUE(w.manager->GetResult(h)->Hit()) << c.maximum;
    u32 count = 0;
    OverlapHit* hits = nullptr;
    w.manager->GetShapeOverlapHits(h, &count, &hits);
    EXPECT_EQ(c.hits, count) << c.maximum;
    if (c.capacity) {
      ASSERT_EQ(1u, agent->capacities.size());
      EXPECT_EQ(c.capacity, agent->capacities[0]);
    } else {
      EXPECT_TRUE(agent->capacities.empty());
    }
  }
}

// ---- Body tests ----

TEST_F(MotionCastWalk, BodyTestCases) {
  CastWorld w(1);
  ASSERT_TRUE(w.ok);
  BodyGroup* group = w.Group();
  BodyGroup* other = w.Group();
  // Five balls on one body along -z at depths giving hits 5, 1, 4, 2, 3 from z = 10.
  StaticBody* five = w.Static(group, 0, 0, 0);
  for (f32 travel : {5.0f, 1.0f, 4.0f, 2.0f, 3.0f}) {
    f32 at[12];
    // The centre sits one radius below the wanted hit, so the top of the ball is at 10 - travel:
    // travel 5 puts the centre at 4.5 and the top at 5. Shape indices follow the order of this
    // list, not the depth.
    PackAt(at, 0, 0, 10.0f - travel - 0.5f);
    ShapeHandle shape;
    BodyAddSphereShape(&shape, "ball", 0.5f, five, at);
  }
  StaticBody* empty = w.Static(group, 20, 0, 0);
  // A floor in a group of its own, for the ray to reach once the balls' group is left out. Its top
  // face is at z = -19, which is 29 below the ray's start at z = 10.
  StaticBody* excluded = w.Static(other, 0, 0, -20);
  ShapeHandle shape;
  BodyAddBoxShape(&shape, "floor", std::array<f32, 3>{5, 5, 1}.data(), excluded, kIdentity);
  w.Place();
  CastList& slot = *w.manager->Slot(2);
  const CastRay down = Ray(0, 0, 10, 0, 0, -1, 40);

  {
    SCOPED_TRACE("maximum 3 over five shapes keeps 1, 2, 3 nearest first");
    const CastHandle h = slot.rayCast.AddEntry(slot, w.Listed(&group, 1, 3), down);
    w.manager->ExecuteAll(2, 1);
    u32 count = 0;
    CastHit* hits = nullptr;
    ASSERT_TRUE(w.manager->GetHits(h, &count, &hits));
    ASSERT_EQ(3u, count);
    // Travels 1, 2 and 3 were added second, fourth and fifth, hence indices 1, 3 and 4. Taken in
    // shape order, 5, 1 and 4 fill the three records; then 2 has to displace 5, and 3 has to
    // displace 4.
    const u32 shapes[3] = {1, 3, 4};
    for (u32 k = 0; k < 3; ++k) {
      EXPECT_NEAR(static_cast<f32>(k + 1), hits[k].distance, 1e-4f);
      EXPECT_EQ(shapes[k], hits[k].shapeIndex);
      EXPECT_EQ(five, hits[k].body);
    }
    // The same with spheres swept down.
    const CastHandle s = slot.sphereCast.AddEntry(slot, w.Listed(&group, 1, 3), Sphere(0, 0, 10.25f, 0.25f, 0, 0, -1, 40));
    w.manager->ExecuteAll(2, 1);
    ASSERT_TRUE(w.manager->GetHits(s, &count, &hits));
    ASSERT_EQ(3u, count);
    for (u32 k = 0; k < 3; ++k) EXPECT_NEAR(static_cast<f32>(k + 1), hits[k].distance, 2e-3f);
  }
  {
    SCOPED_TRACE("maximum 0: the hit bit, no record");
    const CastHandle h = slot.rayCast.AddEntry(slot, w.OnWorld(0), down);
    w.manager->ExecuteAll(2, 1);
    // Keeps bit 31 in the comparison and drops only bits 2 to 6.
    EXPECT_EQ(CastResult::State(true, true, 0, 0), w.manager->GetResult(h)->state & 0xFFFFFF83u);
  }
  {
    SCOPED_TRACE("an excluded group's body is passed over; a body without entries adds nothing");
    // A world registration that names groups treats them as exclusions, so the balls drop out and
    // the floor below is found.
    CastRegistration excluding = w.OnWorld(8);
    excluding.groups = &group;
    excluding.groupCount = 1;
    const CastHandle h = slot.rayCast.AddEntry(slot, excluding, down);
    // Passes over the body without shapes at x = 20. The floor reaches only to x = 5, so nothing
    // else can account for a hit.
    const CastHandle e = slot.rayCast.AddEntry(slot, w.OnWorld(8), Ray(20, 0, 10, 0, 0, -1, 40));
    w.manager->ExecuteAll(2, 1);
    u32 count = 0;
    CastHit* hits = nullptr;
    ASSERT_TRUE(w.manager->GetHits(h, &count, &hits));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(excluded, hits[0].body);
    EXPECT_NEAR(29.0f, hits[0].distance, 1e-4f);
    EXPECT_FALSE(w.manager->GetResult(e)->Hit());
    (void)empty;
  }
  {
    SCOPED_TRACE("bounds only: the hit bit without records, with bit 31 on any body");
    // The five balls' entries carry query filter bit 0x1 only.
    five->SetAllRayCastFlags(0x1);
    // The body keeps unions of its entries' flags, which must be recomputed after the entries
    // change; otherwise the body-level filter would go on using the old bits.
    five->RecomputeUnions();
    struct Case {
      u32 flags;
      u32 required;
      bool hit;
    };
    // Required bit 0x1 matches the balls' flags and hits, and 0x2 does not. With kFullFilter
    // added, the same 0x2 hits again because the bounds test then takes the body whatever its
    // bits. The ray is 15 long and ends at z = -5, so the floor at -19 cannot supply the hit.
    for (const Case c : {Case{CastOptions::kBoundsOnly, 0x1, true}, Case{CastOptions::kBoundsOnly, 0x2, false},
                         Case{CastOptions::kBoundsOnly | CastOptions::kFullFilter, 0x2, true}}) {
      CastRegistration r = w.OnWorld(8, c.flags);
      r.options.words[4] = c.required;
      const CastHandle h = slot.rayCast.AddEntry(slot, r, Ray(0, 0, 10, 0, 0, -1, 15));
      w.manager->ExecuteAll(2, 1);
      EXPECT_EQ(CastResult::State(true, c.hit, 0, 0), w.manager->GetResult(h)->state & 0xFFFFFF83u) << c.required;
    }
    // Restores full flags and unions, since later cases use the same body.
    five->SetAllRayCastFlags(~0ull);
    five->RecomputeUnions();
  }
  {
    SCOPED_TRACE("a body of a kind the cast does not know is passed over");
    // Only the kind changes; shapes and position stay as in the first case, where this
    // registration found three hits. The miss therefore comes from the kind alone.
    five->state->kind = BodyKind::kClothSecond;
    const CastHandle h = slot.rayCast.AddEntry(slot, w.Listed(&group, 1, 3), down);
    w.manager->ExecuteAll(2, 1);
    EXPECT_FALSE(w.manager->GetResult(h)->Hit());
    five->state->kind = BodyKind::kStatic;
  }
  {
    SCOPED_TRACE("a cloth body meets no sphere cast");
    five->state->kind = BodyKind::kCloth;
    // Shape and path are those of the earlier sweep, which hit the balls, so a miss here can only
    // come from the body's kind.
    const CastHandle s = slot.sphereCast.AddEntry(slot, w.Listed(&group, 1, 3), Sphere(0, 0, 10.25f, 0.25f, 0, 0, -1, 9));
    w.manager->ExecuteAll(2, 1);
    EXPECT_FALSE(w.manager->GetResult(s)->Hit());
    five->state->kind = BodyKind::kStatic;
  }
  {
    SCOPED_TRACE("the ray's segment-box test of a listed body takes a graze within 1e-4 of the half size");
    // A diagonal ray in x-y passing the box edge at (1, 1) of a body's box from -1 to 1.
    StaticBody* corner = w.Static(other, 0, 0, 40);
    BodyAddBoxShape(&shape, "corner", std::array<f32, 3>{1, 1, 1}.data(), corner, kIdentity);
    for (f32 gap : {0.0f, 1e-5f, 1e-3f}) {
      // Along the ray x + y stays at 2 + gap, so at x = 1 it passes y = 1 + gap, just outside the
      // edge at (1, 1). Gaps of 0 and 1e-5 fall within the tolerance and count as hits, while 1e-3
      // does not. Bounds-only mode keeps the exact box shape test from deciding the matter.
      const CastHandle h = slot.rayCast.AddEntry(
          slot, w.Listed(&other, 1, 4, CastOptions::kBoundsOnly | CastOptions::kFullFilter),
          Ray(-4, 6 + gap, 40, 1, -1, 0, 20.0f * std::sqrt(2.0f)));
      w.manager->ExecuteAll(2, 1);
      EXPECT_EQ(gap < 1e-4f, w.manager->GetResult(h)->Hit()) << gap;
    }
  }
}

TEST_F(MotionCastWalk, MeshMaterialFilter) {
  CastWorld w(1);
  ASSERT_TRUE(w.ok);
  BodyGroup* group = w.Group();
  StaticBody* body = w.Static(group, 0, 0, 0);
  // One triangle in the plane z = 0 around the origin, so the ray down from z = 5 crosses it
  // whichever material is in force.
  const f32 vertices[9] = {-3, -3, 0, 3, -3, 0, 0, 4, 0};
  const u16 indices[3] = {0, 1, 2};
  TriangleMesh* mesh = TriangleMesh::Create(vertices, 3, indices, 3, 1, 0);
  ASSERT_NE(nullptr, mesh);
  ASSERT_GE(body->AddShape(new MeshShape(mesh), *g_IdentityTransform), 0);
  MeshShape& shape = static_cast<MeshShape&>(*body->Entry(0).shape);
  // The shape's own material is swapped by hand: remember the old one, install the new one, count
  // the shape's reference to it, then release the old. Leaving out either count would upset the
  // balance that the material's lifetime depends on.
  Material* own = shape.material;
  shape.material = MaterialCreate("failing", 0.5f, 0x1, 0.0f);
  shape.material->refCount.fetch_add(1);
  own->Release();
  w.Place();
  CastList& slot = *w.manager->Slot(3);
  CastRegistration r = w.OnWorld(4);
  // The cast asks for bit 0x2 while the shape's material carries 0x1. They share no bit, so the
  // triangle is rejected.
  r.options.words[6] = 0x2;
  // Without per-triangle bytes the shape's material fails words 6-7.
  CastHandle h = slot.rayCast.AddEntry(slot, r, Ray(0, 0, 5, 0, 0, -1, 10));
  w.manager->ExecuteAll(3, 1);
  EXPECT_FALSE(w.manager->GetResult(h)->Hit());
  // With them the triangle's own material decides.
  Material* passing = MaterialCreate("passing", 0.5f, 0x2, 0.0f);
  // Counts the reference that the shape's material list is about to hold.
  passing->refCount.fetch_add(1);
  // The room has to be reserved first, because the two appends below write at count and do not
  // grow the arrays. Both are needed: the index byte 0 of triangle 0 selects materials[0].
  ASSERT_TRUE(shape.materials.SetCapacity(1) && shape.materialIndices.SetCapacity(1));
  shape.materials[shape.materials.count++] = passing;
  shape.materialIndices[shape.materialIndices.count++] = 0;
  h = slot.rayCast.AddEntry(slot, r, Ray(0, 0, 5, 0, 0, -1, 10));
  w.manager->ExecuteAll(3, 1);
  u32 count = 0;
  CastHit* hits = nullptr;
  ASSERT_TRUE(w.manager->GetHits(h, &count, &hits));
  ASSERT_EQ(1u, count);
  // The record names the triangle's material rather than the shape's, which still fails the
  // filter.
  EXPECT_EQ(passing, hits[0].material);
}

// ---- End to end: random worlds against a brute-force loop of the shape routines ----

struct WorldHit {
  Body* body;
  u32 shape;
  s32 feature;
  f32 distance;
};
// For a cast with maximum 0 the list stays empty although hit may be true, so hit cannot be
// derived from the list.
struct CastOutcome {
  bool hit;
  std::vector<WorldHit> hits;
};

// What one run of the random world gives: the outcome of every cast, and the brute
// force's answer for it.
struct RandomRun {
  // Entry i of casts and of expected belong to the same cast, and likewise for the two overlap
  // lists. The Body pointers serve only for comparison within one run: the world they came from is
  // destroyed before the run is returned.
  std::vector<CastOutcome> casts;
  std::vector<CastOutcome> expected;
  std::vector<std::vector<std::pair<Body*, u32>>> overlaps;
  std::vector<std::vector<std::pair<Body*, u32>>> expectedOverlaps;
};

// Asks the shape routines about each shape of each body in turn, without broad phase, body filter
// or early stop, and merges the answers. Bodies of the excluded group are passed over. It checks
// how the walk gathers, prunes and orders hits, but not the shape routines themselves, since both
// sides use those.
template <class Q>
void BruteForce(const Q& world, u32 maximum, const std::vector<StaticBody*>& bodies, const BodyGroup* excluded,
                CastOutcome* out) {
  std::vector<WorldHit> all;
  for (StaticBody* body : bodies) {
    if (body->state->group == excluded) continue;
    for (u32 k = 0; k < body->EntryCount(); ++k) {
      const Shape* shape = body->Entry(k).shape;
      if (!shape) continue;
      // A minimal entry built by hand: the query is constructed in the entry's storage, the
      // material word lets everything through, and the limit is 64. That limit must not exceed the
      // sizes of hits and order below, as the routine writes up to it.
      TypedCastEntry<Q> entry{};
      ::new (static_cast<void*>(entry.shape)) Q(world);
      entry.entry.options.words[6] = ~0u;
      entry.entry.limitWord = 64 | CastEntry::kActive;
      const ShapeQuery query{&entry.entry};
      Transform transform;
      body->GetShapeWorldTransform(k, &transform);
      CastHit hits[64];
      u16 order[64];
      u32 count = 0;
      // Chosen at compile time, so only the calls that fit Q are compiled; whatever is not a ray,
      // sphere or capsule is handled as a box. In each branch the query is moved into the shape's
      // frame before hits are collected, starting anew from the world query so that nothing
      // carries over between shapes.
      if constexpr (std::is_same_v<Q, CastRay>) {
        query.MoveRayToShapeFrame(transform, world);
        query.CollectRayHits(body, k, *shape, transform, nullptr, nullptr, hits, order, &count);
      } else if constexpr (std::is_same_v<Q, CastSphere>) {
        query.MoveSphereToShapeFrame(transform, world);
        query.CollectSphereHits(body, k, *shape, transform, nullptr, nullptr, hits, order, &count);
      } else if constexpr (std::is_same_v<Q, CastCapsule>) {
        query.MoveCapsuleToShapeFrame(transform, world);
        query.CollectCapsuleHits(body, k, *shape, transform, nullptr, nullptr, hits, order, &count);
      } else {
        query.MoveBoxToShapeFrame(transform, world);
        query.CollectBoxHits(body, k, *shape, transform, nullptr, nullptr, hits, order, &count);
      }
      // The records are reached through order, which holds the position in hits of each of the
      // count results.
      for (u32 j = 0; j < count; ++j)
        all.push_back(WorldHit{body, k, hits[order[j]].featureIndex, hits[order[j]].distance});
    }
  }
  // A stable sort leaves hits at equal distance in body and shape order, so the expectation is the
  // same on each run.
  std::stable_sort(all.begin(), all.end(), [](const WorldHit& a, const WorldHit& b) { return a.distance < b.distance; });
  // Taken before the list is cut, so a maximum of 0 still reports a hit. With five hits and a
  // maximum of 3, the three nearest remain.
  out->hit = !all.empty();
  if (maximum && all.size() > maximum) all.resize(maximum);
  if (maximum) out->hits = all;
}

// Bodies of every shape kind scattered over a heightfield and a mesh; casts of the four
// swept kinds, world and listed, some excluding a group; run with the given threads.
RandomRun RunRandomWorld(u32 seed, u32 threads) {
  RandomRun run;
  CastWorld w(threads);
  // An EXPECT followed by a return, because the fatal ASSERT macros cannot be used in a function
  // that returns a value.
  EXPECT_TRUE(w.ok);
  if (!w.ok) return run;
  // All random values come from this one generator, so equal seeds give equal bodies and casts for
  // either thread count. Drawing a value in a way that depends on threads would break the
  // comparison between runs.
  std::mt19937 random(seed);
  std::uniform_real_distribution<f32> place(-10.0f, 10.0f), size(0.3f, 1.5f), unit(-1.0f, 1.0f), turn(0.0f, 3.0f);
  BodyGroup* groups[3] = {w.Group(), w.Group(), w.Group()};
  std::vector<StaticBody*> bodies;
  // Group 0 receives the eight rigid bodies, groups 1 and 2 eight static ones each. As 3 and 4
  // share no factor, the 24 bodies pair each of the four shape kinds with each group twice.
  for (u32 i = 0; i < 24; ++i) {
    Body* body = nullptr;
    if (i % 3 == 0)
      CreateRigidBody(&body, "rigid", groups[i % 3]);
    else
      CreateStaticBody(&body, "static", groups[i % 3]);
    // The added 2 keeps the z part between 1 and 3, so the axis can never have zero length when it
    // is normalized.
    f32 axis[3] = {unit(random), unit(random), unit(random) + 2.0f};
    const f32 n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    for (f32& a : axis) a /= n;
    f32 at[12];
    PackTransform(at, axis, turn(random), place(random), place(random), place(random));
    BodySetTransform(body, at);
    f32 local[12];
    PackTransform(local, axis, turn(random), unit(random), unit(random), unit(random));
    ShapeHandle shape;
    switch (i % 4) {
      case 0: BodyAddSphereShape(&shape, "s", size(random), body, kIdentity); break;
      case 1: {
        const f32 half[3] = {size(random), size(random), size(random)};
        BodyAddBoxShape(&shape, "b", half, body, local);
        break;
      }
      case 2: BodyAddCapsuleShape(&shape, "c", size(random), size(random), body, local); break;
      default: {
        f32 points[24];
        for (f32& p : points) p = unit(random) * 1.5f;
        BodyAddConvexHullShape(&shape, "h", points, 8, body, local, 0.01f);
        break;
      }
    }
    // Bodies 0, 5, 10, 15 and 20 get a second shape, so that shape indices other than 0 turn up in
    // the hits.
    if (i % 5 == 0) BodyAddSphereShape(&shape, "extra", size(random), body, local);
    bodies.push_back(static_cast<StaticBody*>(body));
  }
  {
    // A bumpy mesh at z = -12 and a heightfield at z = 12 turned upside down.
    std::vector<f32> vertices;
    std::vector<u16> indices;
    // A grid of 6 by 6 vertices at a spacing of 4.8, running from -12 to 12, with random heights
    // between -1 and 1.
    for (u32 j = 0; j < 6; ++j)
      for (u32 i = 0; i < 6; ++i) vertices.insert(vertices.end(), {-12.0f + 4.8f * i, -12.0f + 4.8f * j, unit(random)});
    for (u16 j = 0; j < 5; ++j)
      for (u16 i = 0; i < 5; ++i) {
        // a is the cell's corner of lowest index. Cell 0 gives the triangles 0, 1, 7 and 0, 7, 6,
        // which share the diagonal from 0 to 7 and wind the same way. The 25 cells make 50
        // triangles.
        const u16 a = static_cast<u16>(j * 6 + i);
        indices.insert(indices.end(), {a, static_cast<u16>(a + 1), static_cast<u16>(a + 7), a, static_cast<u16>(a + 7),
                                       static_cast<u16>(a + 6)});
      }
    TriangleMesh* mesh = TriangleMesh::Create(vertices.data(), 36, indices.data(), static_cast<u32>(indices.size()), 1, 0);
    Body* body = nullptr;
    CreateStaticBody(&body, "mesh", groups[1]);
    f32 at[12];
    PackAt(at, 0, 0, -12);
    BodySetTransform(body, at);
    ShapeHandle shape;
    BodyAddMeshShape(&shape, "mesh", mesh, body, kIdentity);
    bodies.push_back(static_cast<StaticBody*>(body));

    std::vector<f32> heights(64);
    for (f32& h : heights) h = unit(random);
    CreateStaticBody(&body, "field", groups[2]);
    const f32 xAxis[3] = {1, 0, 0};
    // Half a turn about x points the field's upper side down at the bodies in the middle.
    PackTransform(at, xAxis, 3.14159265f, 0, 0, 12);
    BodySetTransform(body, at);
    auto* field = new HeightField(8, 8, heights.data(), HeightField::Sizes{24.0f, 24.0f, 1.0f}, 0);
    static_cast<StaticBody*>(body)->AddShape(field, *g_IdentityTransform);
    bodies.push_back(static_cast<StaticBody*>(body));
  }
  w.Place();

  CastList& slot = *w.manager->Slot(4);
  struct Pending {
    CastHandle handle;
    u32 maximum;
  };
  std::vector<Pending> pending;
  // World queries, world queries excluding group 0, and queries listing groups 1 and 2.
  BodyGroup* const listed[2] = {groups[1], groups[2]};
  // Besides the registration it tells the brute force which group to leave out. Listing groups 1
  // and 2 comes to the same as excluding group 0, since there are only three groups, so both modes
  // share one expectation.
  auto registration = [&](u32 i, u32 maximum, BodyGroup* const** excluded) {
    CastRegistration r = w.OnWorld(maximum);
    *excluded = nullptr;
    // Changes every four casts, so each mode is used with all four shape kinds: casts 0 to 3 take
    // the plain world, 4 to 7 the exclusion, 8 to 11 the list.
    const u32 mode = (i / 4) % 3;
    if (mode == 1) {
      r.groups = &groups[0];
      r.groupCount = 1;
      *excluded = &groups[0];
    } else if (mode == 2) {
      r = w.Listed(listed, 2, maximum);
      *excluded = &groups[0];
    }
    return r;
  };
  // Kind, maximum and mode repeat only after 60 casts, so the 120 casts go through each
  // combination twice.
  for (u32 i = 0; i < 120; ++i) {
    const u32 kind = i % 4;
    const u32 maximum = i % 5;
    f32 dir[3] = {unit(random), unit(random), unit(random)};
    // The small addend keeps the divisor above zero. The result is slightly short of unit length,
    // which Ray corrects.
    const f32 n = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]) + 1e-3f;
    for (f32& d : dir) d /= n;
    const f32 origin[3] = {place(random) * 1.2f, place(random) * 1.2f, place(random) * 1.2f};
    const f32 length = 5.0f + 20.0f * std::fabs(unit(random));
    BodyGroup* const* excluded = nullptr;
    const CastRegistration r = registration(i, maximum, &excluded);
    CastOutcome expected;
    CastHandle h = 0;
    if (kind == 0) {
      const CastRay ray = Ray(origin[0], origin[1], origin[2], dir[0], dir[1], dir[2], length);
      h = slot.rayCast.AddEntry(slot, r, ray);
      BruteForce(ray, maximum, bodies, excluded ? *excluded : nullptr, &expected);
    } else if (kind == 1) {
      const CastSphere sphere = Sphere(origin[0], origin[1], origin[2], size(random), dir[0], dir[1], dir[2], length);
      h = slot.sphereCast.AddEntry(slot, r, sphere);
      BruteForce(sphere, maximum, bodies, excluded ? *excluded : nullptr, &expected);
    } else if (kind == 2) {
      CastCapsule capsule;
      const CastRay ray = Ray(origin[0], origin[1], origin[2], dir[0], dir[1], dir[2], length);
      std::copy(ray.origin, ray.origin + 3, capsule.centre);
      std::copy(ray.direction, ray.direction + 3, capsule.direction);
      capsule.length = length;
      capsule.halfHeight = size(random);
      capsule.radius = size(random) * 0.5f;
      for (u32 k = 0; k < 3; ++k) {
        // The extent of a capsule along one coordinate: the axis's share of the half height plus
        // the radius. An axis along z with half height 1 and radius 0.5 reaches 1.5 in z and 0.5
        // in x and y.
        const f32 reach = std::fabs(capsule.axis[k]) * capsule.halfHeight + capsule.radius;
        capsule.bounds.lower[k] = capsule.centre[k] - reach;
        capsule.bounds.upper[k] = capsule.centre[k] + reach;
      }
      h = slot.capsuleCast.AddEntry(slot, r, capsule);
      BruteForce(capsule, maximum, bodies, excluded ? *excluded : nullptr, &expected);
    } else {
      CastBox box;
      const CastRay ray = Ray(origin[0], origin[1], origin[2], dir[0], dir[1], dir[2], length);
      box.centre = {origin[0], origin[1], origin[2], 0};
      std::copy(ray.direction, ray.direction + 3, box.direction);
      box.length = length;
      Matrix33 m;
      // The axis is of unit length already, as 0.36 + 0.64 = 1; only the angle is random.
      m.SetFromAxisAngle(Vector4{0.6f, 0.0f, 0.8f, 0.0f}, turn(random));
      for (u32 k = 0; k < 3; ++k) {
        box.rotation[k] = Vector4{m.Row(k).x, m.Row(k).y, m.Row(k).z, 0.0f};
        box.halfExtents[k] = size(random) * 0.5f;
      }
      for (u32 k = 0; k < 3; ++k) {
        f32 reach = 0.0f;
        // Row j is the box's axis j in world space, so its part along k, times that half extent,
        // is what the axis adds to the bounds. Half extents of 1 and 1 turned by 45 degrees in
        // their plane reach about 1.41.
        for (u32 j = 0; j < 3; ++j) reach += std::fabs(box.rotation[j][k]) * box.halfExtents[j];
        box.bounds.lower[k] = origin[k] - reach;
        box.bounds.upper[k] = origin[k] + reach;
      }
      h = slot.boxCast.AddEntry(slot, r, box);
      BruteForce(box, maximum, bodies, excluded ? *excluded : nullptr, &expected);
    }
    pending.push_back({h, maximum});
    // Pushed together with the handle, so position i means the same cast in both lists.
    run.expected.push_back(expected);
  }
  // Sphere overlaps of the solver's list: the same bodies and shapes as the proximity
  // routine finds over every shape of the bodies whose boxes the swept sphere's box meets
  // (small spheres, so that none fills its 30 hits).
  std::vector<CastHandle> overlaps;
  for (u32 i = 0; i < 30; ++i) {
    f32 dir[3] = {unit(random), unit(random), unit(random)};
    const f32 n = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]) + 1e-3f;
    for (f32& d : dir) d /= n;
    const CastSphere sphere = Sphere(place(random), place(random), place(random), 0.5f, dir[0], dir[1], dir[2],
                                     1.0f + 2.0f * std::fabs(unit(random)));
    overlaps.push_back(slot.sphereOverlap.AddEntry(slot, w.OnWorld(30), sphere));
    std::vector<std::pair<Body*, u32>> found;
    for (StaticBody* body : bodies)
      for (u32 k = 0; k < body->EntryCount(); ++k) {
        // The cast tests shapes only in bodies whose bounds the sweep meets, so the expectation
        // has to apply the same box test first. This reads the bounds of the placed bodies.
        if (!body->Entry(k).shape || !CastSweptBoxTest(sphere, body->state->bounds)) continue;
        TypedCastEntry<CastSphere> entry{};
        ::new (static_cast<void*>(entry.shape)) CastSphere(sphere);
        entry.entry.options.words[6] = ~0u;
        // The limit of 30 matches the two arrays below and the maximum given in the registration.
        entry.entry.limitWord = 30 | CastEntry::kActive;
        const ShapeQuery query{&entry.entry};
        Transform transform;
        body->GetShapeWorldTransform(k, &transform);
        query.MoveSphereToShapeFrame(transform, sphere);
        ContactPoint contacts[30];
        OverlapHit hits[30];
        u32 count = 0;
        // A pair is noted once per reported hit, not once per shape, so the comparison covers the
        // number of hits as well.
        if (query.CollectSphereOverlaps(body, k, *body->Entry(k).shape, transform, nullptr, contacts, hits, nullptr,
                                        &count))
          for (u32 j = 0; j < count; ++j) found.emplace_back(body, k);
      }
    // The order in which overlaps are found is not part of the expectation, so both sides are
    // sorted before they are compared.
    std::sort(found.begin(), found.end());
    run.expectedOverlaps.push_back(found);
  }
  // All 150 queries are registered by now and run in one pass, which gives several workers
  // something to share. The results must be read before w goes out of scope.
  w.manager->ExecuteAll(4, 1);
  for (CastHandle h : overlaps) {
    std::vector<std::pair<Body*, u32>> found;
    u32 count = 0;
    OverlapHit* hits = nullptr;
    if (w.manager->GetOverlapHits(h, &count, &hits))
      for (u32 k = 0; k < count; ++k) found.emplace_back(hits[k].body, hits[k].shapeIndex);
    std::sort(found.begin(), found.end());
    run.overlaps.push_back(found);
  }
  for (const Pending& p : pending) {
    CastOutcome outcome;
    const CastResult* result = w.manager->GetResult(p.handle);
    // A missing result counts as no hit, so it shows up as a mismatch wherever a hit is expected.
    outcome.hit = result && result->Hit();
    u32 count = 0;
    CastHit* hits = nullptr;
    if (w.manager->GetHits(p.handle, &count, &hits))
      for (u32 k = 0; k < count; ++k)
        outcome.hits.push_back(WorldHit{hits[k].body, hits[k].shapeIndex, hits[k].featureIndex, hits[k].distance});
    run.casts.push_back(outcome);
  }
  return run;
}

TEST_F(MotionCastWalk, RandomWorldsMatchBruteForceOnOneAndFourWorkers) {
  for (u32 seed : {11u, 12u}) {
    const RandomRun one = RunRandomWorld(seed, 1);
    const RandomRun four = RunRandomWorld(seed, 4);
    ASSERT_EQ(one.casts.size(), one.expected.size());
    ASSERT_EQ(one.casts.size(), four.casts.size());
    u32 hitCasts = 0;
    for (size_t i = 0; i < one.casts.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " cast " << i << " kind " << i % 4 << " max " << i % 5);
      const CastOutcome& got = one.casts[i];
      const CastOutcome& want = one.expected[i];
      EXPECT_EQ(want.hit, got.hit);
      hitCasts += got.hit;
      // Fatal on a difference, because the loop below indexes both lists with the same k.
      ASSERT_EQ(want.hits.size(), got.hits.size());
      for (size_t k = 0; k < got.hits.size(); ++k) {
        // Distances are compared at each rank even when two hits tie, since a tie can swap the
        // shapes but not the distances.
        EXPECT_NEAR(want.hits[k].distance, got.hits[k].distance, 2e-3f) << k;
        // A hit of the same distance may come from a neighbour triangle or shape.
        const bool tie = (k + 1 < got.hits.size() && std::fabs(want.hits[k + 1].distance - want.hits[k].distance) < 2e-3f) ||
                         (k > 0 && std::fabs(want.hits[k - 1].distance - want.hits[k].distance) < 2e-3f);
        // Body and shape are compared only when no neighbour in the list lies within 2e-3, as such
        // hits may trade places.
        if (!tie) {
          EXPECT_EQ(want.hits[k].body, got.hits[k].body) << k;
          EXPECT_EQ(want.hits[k].shape, got.hits[k].shape) << k;
        }
      }
      // Four workers: the same outcome (the bodies are rebuilt, so compare what they were).
      const CastOutcome& other = four.casts[i];
      EXPECT_EQ(got.hit, other.hit);
      ASSERT_EQ(got.hits.size(), other.hits.size());
      for (size_t k = 0; k < got.hits.size(); ++k) {
        // Compared for exact equality, unlike the brute force: the number of workers must not
        // change even the last bit of a result.
        EXPECT_EQ(got.hits[k].distance, other.hits[k].distance);
        EXPECT_EQ(got.hits[k].shape, other.hits[k].shape);
        EXPECT_EQ(got.hits[k].feature, other.hits[k].feature);
      }
    }
    // Guards against a test that passes because nearly all casts miss; more than 20 of the 120
    // have to hit.
    EXPECT_GT(hitCasts, 20u);
    ASSERT_EQ(one.overlaps.size(), one.expectedOverlaps.size());
    u32 overlapHits = 0;
    for (size_t i = 0; i < one.overlaps.size(); ++i) {
      EXPECT_EQ(one.expectedOverlaps[i], one.overlaps[i]) << "seed " << seed << " overlap " << i;
      // The bodies of the two runs live at different addresses, so only the number of overlaps can
      // be compared here.
      EXPECT_EQ(one.overlaps[i].size(), four.overlaps[i].size()) << "seed " << seed << " overlap " << i;
      overlapHits += static_cast<u32>(one.overlaps[i].size());
    }
    EXPECT_GT(overlapHits, 0u);
  }
}

// Many listed casts of one run, on four workers, all naming one group: every one gives
// its use back, none is lost.
TEST_F(MotionCastWalk, ListedUseCountsOnFourWorkers) {
  CastWorld w(4);
  ASSERT_TRUE(w.ok);
  BodyGroup* group = w.Group();
  StaticBody* body = w.Static(group, 0, 0, 0);
  ShapeHandle shape;
  BodyAddSphereShape(&shape, "ball", 1.0f, body, kIdentity);
  w.Place();
  CastList& slot = *w.manager->Slot(5);
  // Several rounds on the same group, so that a count left over by one round fails the check for
  // 300 in the next.
  for (u32 round = 0; round < 3; ++round) {
    for (u32 i = 0; i < 300; ++i)
      slot.rayCast.AddEntry(slot, w.Listed(&group, 1, i % 3), Ray(0, 0, 5, 0, 0, -1, 10));
    // Each registration adds one use, with maximum 0, 1 or 2 in turn, so the any-hit path is mixed
    // in with the recording ones.
    EXPECT_EQ(300u, group->pendingCasts);
    w.manager->ExecuteAll(5, 1);
    EXPECT_EQ(0u, group->pendingCasts);
  }
}

// One world slot registers listed casts naming a group while another slot executes casts
// that name it: neither side loses a change of the group's use count.
TEST_F(MotionCastWalk, ListedUseCountsAcrossTwoSlots) {
  // Slot 5 gets its 300 casts before the second thread starts, so what runs at the same time is
  // the release of those uses here and the addition of 300 new ones there. Each slot's own list is
  // handled by one side only; the group's counter is what they share.
  CastWorld w(4);
  ASSERT_TRUE(w.ok);
  BodyGroup* group = w.Group();
  StaticBody* body = w.Static(group, 0, 0, 0);
  ShapeHandle shape;
  BodyAddSphereShape(&shape, "ball", 1.0f, body, kIdentity);
  w.Place();
  CastList& executed = *w.manager->Slot(5);
  CastList& registering = *w.manager->Slot(3);
  for (u32 round = 0; round < 4; ++round) {
    for (u32 i = 0; i < 300; ++i)
      executed.rayCast.AddEntry(executed, w.Listed(&group, 1, i % 3), Ray(0, 0, 5, 0, 0, -1, 10));
    std::thread other([&] {
      for (u32 i = 0; i < 300; ++i)
        registering.sphereCast.AddEntry(registering, w.Listed(&group, 1, 1), Sphere(0, 0, 5, 0.5f, 0, 0, -1, 10));
    });
    w.manager->ExecuteAll(5, 1);
    // The thread has to be finished before the counter is read and before slot 3 is executed,
    // since it is still adding to that slot until then.
    other.join();
    // From 300, the registering side adds 300 and the executing side takes 300 away, in any
    // interleaving. A lost change would leave some other number. The remaining 300 belong to slot
    // 3 and go when that slot runs.
    EXPECT_EQ(300u, group->pendingCasts);
    w.manager->ExecuteAll(3, 1);
    EXPECT_EQ(0u, group->pendingCasts);
  }
}

}  // namespace
