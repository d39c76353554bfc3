/*
 * Exercises the table that picks a collision agent by the kinds of two shapes: which cells it
 * fills, who owns the agents, and how a mirrored cell reuses the routine written for the opposite
 * order. Ownership is checked by counting frees and live blocks in the host allocator and
 * destructions in a counting agent. Mirroring is checked with a scripted routine that records the
 * pair it receives and writes known contacts, which the reversing agent must hand back seen from
 * the other shape. The scripted and counting types keep their state in statics, so each test sets
 * the values it relies on before use.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <typeinfo>

#include "motion/contact/agentcells.h"
#include "motion/shapes/meshshape.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/shapes/primitives.h"

namespace collisionagent_test {

using Motion::CollisionAgent;
using Motion::CollisionAgentMatrix;
using Motion::CollisionPair;
using Motion::Contact;
using Motion::ReversedAgent;

// A shape of any kind word whose inside nobody reads (the mesh side of a pair).
class KindShape final : public Motion::Shape {
 public:
  explicit KindShape(u16 kind) : Shape(kind, false) {}
  bool IsKindOf(s32 kindIndex) const override { return IsOwnKind(kindIndex); }
  void ComputeAabb(const Motion::Transform&, Motion::Aabb* box) const override {
    *box = Motion::Aabb{{-1, -1, -1}, {1, 1, 1}};
  }
  bool RayCast(const Motion::RayQuery&, Motion::RayHitList&) const override { return false; }
  bool RayTest(const Motion::RayQuery&) const override { return false; }
  bool Read(Motion::ChunkReader&) override { return false; }
  Shape* Clone() const override { return nullptr; }
};

// A mesh-box routine that writes what it was given: contacts from the mesh (its A) up to
// the box (its B), and the pair it saw.
struct ScriptedMeshBox final : public Motion::DirectAgent<ScriptedMeshBox> {
  // Static because the pair routines are static too; every call overwrites it, so it shows the
  // latest call and must be read before the next one.
  static inline CollisionPair seen{};
  // How many records the routine tries to write; the capacity still limits it, so 2 with a
  // capacity of 1 gives one contact.
  static inline s32 write = 2;
  static bool OverlapsPair(const CollisionPair& pair) {
    seen = pair;
    return true;
  }
  static bool OverlapsFilteredPair(const CollisionPair& pair, u32, u32) { return OverlapsPair(pair); }
  // Record n differs from its neighbours in the x of both points and in the reserved word (5, 6,
  // ...), so a mix-up between records would show.
  static s32 CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity) {
    seen = pair;
    s32 n = 0;
    for (; n < write && n < capacity; ++n)
      contacts[n] = Contact{{0.0f, 1.0f, 0.0f}, -0.01f, {static_cast<f32>(n), 0.0f, 0.0f}, 5u + static_cast<u32>(n),
                            {static_cast<f32>(n), -0.01f, 0.0f}, 0x00020001u};
    return n;
  }
  static s32 CollideFilteredPair(const CollisionPair& pair, Contact* contacts, s32 capacity, u32, u32) {
    return CollidePair(pair, contacts, capacity);
  }
};

// Counts its destructions.
struct CountedAgent final : public CollisionAgent {
  static inline s32 destroyed = 0;
  ~CountedAgent() override { ++destroyed; }
};

class MotionCollisionAgents : public RunningMotionLibrary {};

// Of the 64 cells, 28 have a kind below 2 and 4 pair the kinds 6 and 7 with each other, which
// leaves the 32 filled cells counted below.
bool NullCell(u32 a, u32 b) { return a < 2 || b < 2 || (a >= 6 && b >= 6); }

TEST_F(MotionCollisionAgents, BuildFillsTheTableAndDestroyFreesEveryAgent) {
  // Taken before the matrix is allocated, so the comparison at the end covers the matrix object as
  // well as its agents.
  const size_t liveBefore = m_Host.Live();
  auto* matrix = new CollisionAgentMatrix();
  ASSERT_NE(nullptr, matrix);
  matrix->Build();
  u32 filled = 0;
  for (u32 a = 0; a < 8; ++a)
    for (u32 b = 0; b < 8; ++b) {
      EXPECT_EQ(NullCell(a, b), matrix->Agent(static_cast<u16>(a), static_cast<u16>(b)) == nullptr) << a << b;
      filled += matrix->Agent(static_cast<u16>(a), static_cast<u16>(b)) ? 1 : 0;
    }
  EXPECT_EQ(32u, filled);
  EXPECT_EQ(nullptr, matrix->Agent(6, 7));
  // Kind 8 is one past the table and must give null instead of an index into foreign memory.
  EXPECT_EQ(nullptr, matrix->Agent(8, 2));
  // Direct cells and their mirrors, one of each family.
  struct Cell {
    u32 a, b;
    const std::type_info& type;
  };
  const Cell cells[] = {
      {2, 2, typeid(Motion::SphereSphereAgent)},
      {2, 3, typeid(Motion::SphereBoxAgent)},
      {3, 2, typeid(ReversedAgent<Motion::SphereBoxAgent>)},
      {5, 4, typeid(ReversedAgent<Motion::CapsuleHullAgent>)},
      {6, 3, typeid(Motion::MeshBoxAgent)},
      {3, 6, typeid(ReversedAgent<Motion::MeshBoxAgent>)},
      {7, 5, typeid(Motion::HeightFieldHullAgent)},
      {5, 7, typeid(ReversedAgent<Motion::HeightFieldHullAgent>)},
  };
  for (const Cell& c : cells) {
    const CollisionAgent* agent = matrix->Agent(static_cast<u16>(c.a), static_cast<u16>(c.b));
    // The null check has to stop the test, since typeid of a dereferenced null pointer to a
    // polymorphic type throws.
    ASSERT_NE(nullptr, agent);
    // Applied to the object, typeid gives the dynamic type, which tells a direct agent from its
    // ReversedAgent wrapper.
    EXPECT_TRUE(typeid(*agent) == c.type) << c.a << c.b;
  }
  const s32 freesBefore = m_Host.frees;
  delete matrix;
  EXPECT_EQ(freesBefore + 33, m_Host.frees);  // 32 agents and the matrix
  EXPECT_EQ(liveBefore, m_Host.Live());
}

TEST_F(MotionCollisionAgents, SetAgentDestroysTheOldAgentOnce) {
  CollisionAgentMatrix matrix;
  matrix.Build();
  CountedAgent::destroyed = 0;
  ASSERT_TRUE(matrix.SetAgent(2, 2, new CountedAgent()));
  // The agent replaced here was the built one, not a CountedAgent, so the counter stays at 0.
  EXPECT_EQ(0, CountedAgent::destroyed);
  // Read after the first replacement, so the one free expected next belongs to the first
  // CountedAgent alone.
  const s32 frees = m_Host.frees;
  ASSERT_TRUE(matrix.SetAgent(2, 2, new CountedAgent()));
  EXPECT_EQ(1, CountedAgent::destroyed);
  EXPECT_EQ(frees + 1, m_Host.frees);
  EXPECT_TRUE(matrix.SetAgent(0, 0, nullptr));
  auto* stray = new CountedAgent();
  // A refused index leaves ownership with the caller, which is why the test deletes the stray
  // itself.
  EXPECT_FALSE(matrix.SetAgent(8, 0, stray));
  delete stray;
  EXPECT_EQ(2, CountedAgent::destroyed);
  matrix.Destroy();
  // The third destruction is the agent still in cell (2, 2); the earlier two were the replaced one
  // and the stray.
  EXPECT_EQ(3, CountedAgent::destroyed);
}

TEST_F(MotionCollisionAgents, MirrorsTurnThePairAndTheContactsRound) {
  CollisionAgentMatrix matrix;
  matrix.Build();
  Motion::BoxShape box(0.5f, 0.5f, 0.5f);
  KindShape mesh(0x0006);
  // The kind word carries a high bit besides the index 3, and the lookup by shape further down
  // must still reach cell (3, 6).
  ASSERT_EQ(0x8003, box.kind);
  CollisionPair pair{};
  pair.transformA.SetIdentity();
  pair.transformB.SetIdentity();
  // The w values 7 and 9 are marks in lanes that hold no geometry; the turned pair must arrive
  // with 0 there.
  pair.transformA.translation = Motion::Vector4{1.0f, 0.49f, 2.0f, 7.0f};
  pair.transformA.rotation.r0.w = 9.0f;
  pair.shapeA = &box;
  pair.shapeB = &mesh;
  pair.optionA = 1;
  pair.optionB = 0;

  // The built mirror of mesh-box against a mesh shape without mesh data finds nothing:
  // 0, and no record touched.
  Contact contacts[4];
  std::memset(contacts, 0x5A, sizeof contacts);
  Contact before[4];
  std::memcpy(before, contacts, sizeof contacts);
  Motion::MeshShape empty(nullptr);
  CollisionAgent* built = matrix.GetAgent(box, empty);
  ASSERT_NE(nullptr, built);
  CollisionPair emptyPair = pair;
  emptyPair.shapeB = &empty;
  EXPECT_EQ(0, built->Collide(emptyPair, contacts, 4));
  EXPECT_EQ(0, built->CollideFiltered(emptyPair, contacts, 4, ~0u, 0));
  EXPECT_FALSE(built->Overlaps(emptyPair));
  EXPECT_EQ(0, std::memcmp(before, contacts, sizeof contacts));

  // With routines that write, the records come back from the box's side.
  ASSERT_TRUE(matrix.SetAgent(3, 6, new ReversedAgent<ScriptedMeshBox>()));
  CollisionAgent* agent = matrix.GetAgent(box, mesh);
  ScriptedMeshBox::write = 2;
  ASSERT_EQ(2, agent->Collide(pair, contacts, 4));
  // A reference to the static, not a copy, so the checks after the later overlap call see that
  // call's pair.
  const CollisionPair& seen = ScriptedMeshBox::seen;
  EXPECT_EQ(&mesh, seen.shapeA);
  EXPECT_EQ(&box, seen.shapeB);
  EXPECT_EQ(0, seen.optionA);  // the options change sides for the contact operations
  EXPECT_EQ(1, seen.optionB);
  EXPECT_EQ(0.49f, seen.transformB.translation.y);
  EXPECT_EQ(0.0f, seen.transformB.translation.w);  // x, y and z lanes only
  EXPECT_EQ(0.0f, seen.transformB.rotation.r0.w);
  for (s32 k = 0; k < 2; ++k) {
    const Contact& c = contacts[k];
    EXPECT_EQ(-1.0f, c.normal[1]);  // from the box toward the mesh
    // Negating 0 gives -0, which compares equal to 0, so only the sign bit proves that x and z
    // were negated as well.
    EXPECT_TRUE(std::signbit(c.normal[0]) && std::signbit(c.normal[2]));
    EXPECT_EQ(-0.01f, c.point0[1]);  // pointA on the box's bottom
    EXPECT_EQ(0.0f, c.point1[1]);
    EXPECT_EQ(static_cast<f32>(k), c.point0[0]);
    EXPECT_EQ(-0.01f, c.separation);
    EXPECT_EQ(5u + static_cast<u32>(k), c.reserved);
    EXPECT_EQ(0x00020001u, c.tag);
  }
  // Only the records written are flipped.
  EXPECT_EQ(0, std::memcmp(&before[2], &contacts[2], 2 * sizeof(Contact)));
  // The overlap operations keep the options out.
  EXPECT_TRUE(agent->OverlapsFiltered(pair, 1, 1));
  // The pair still has optionA = 1, so a 0 here shows that the option was dropped and not merely
  // moved to the other side.
  EXPECT_EQ(0, seen.optionA);
  EXPECT_EQ(0, seen.optionB);
  EXPECT_EQ(&mesh, seen.shapeA);
  // With nothing written there is nothing to flip, so the whole buffer must keep its pattern.
  ScriptedMeshBox::write = 0;
  std::memcpy(contacts, before, sizeof contacts);
  EXPECT_EQ(0, agent->CollideFiltered(pair, contacts, 4, 1, 1));
  EXPECT_EQ(0, std::memcmp(before, contacts, sizeof contacts));
}

TEST_F(MotionCollisionAgents, FlipContactsTwiceRestoresEveryBit) {
  // Both signs of zero appear in the normals because a flip computed as 0 - x would turn each of
  // them into +0 and fail the byte comparison after two flips.
  Contact original[2] = {
      Contact{{0.0f, -0.0f, 1.0f}, -0.5f, {1, 2, 3}, 0xABCDu, {4, 5, 6}, 0xFFFF0000u},
      Contact{{0.6f, 0.8f, -0.0f}, 0.25f, {-1, -2, -3}, 7u, {-4, -5, -6}, 3u},
  };
  Contact c[2];
  std::memcpy(c, original, sizeof c);
  Motion::FlipContacts(c, c);  // empty range
  EXPECT_EQ(0, std::memcmp(original, c, sizeof c));
  Motion::FlipContacts(c, c + 2);
  // The first normal (0, -0, 1) becomes (-0, 0, -1); the two points change places while
  // separation, reserved and tag stay as they were.
  EXPECT_TRUE(std::signbit(c[0].normal[0]) && !std::signbit(c[0].normal[1]) && c[0].normal[2] == -1.0f);
  EXPECT_EQ(4.0f, c[0].point0[0]);
  EXPECT_EQ(1.0f, c[0].point1[0]);
  EXPECT_EQ(-0.5f, c[0].separation);
  EXPECT_EQ(0xABCDu, c[0].reserved);
  EXPECT_EQ(0xFFFF0000u, c[0].tag);
  Motion::FlipContacts(c, c + 2);
  EXPECT_EQ(0, std::memcmp(original, c, sizeof c));
}

}  // namespace collisionagent_test
