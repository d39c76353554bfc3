/*
 * Checks particle force fields, segment tests against oriented boxes, and the renderer's table of
 * particle fields. The first two tests call the evaluation functions directly and compare with
 * values worked out by hand, reusing the same result vectors, so an expectation belongs to the
 * call just above it. The third adds stack records to the renderer's table, reads them back
 * through masked queries and removes them. It needs the renderer running before the first add, and
 * the table emptied before the records go out of scope.
 */
#include <gtest/gtest.h>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/particles/rx3_particlefields.h"
#include "contrib/rx3/sources/particles/tests/rx3_particletestsupport.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"

namespace {

using rx3particletest::ExpectNear;

// The axis is fixed to +Y, and centre and mask keep the record's defaults. The expected forces
// below work out only for a centre at the origin.
RX3_ParticleField FieldsTestForce(u32 kind, u32 mode, f32 radius, f32 halfLength, f32 strength) {
  RX3_ParticleField f;
  f.kind = kind;
  f.mode = mode;
  f.radius = radius;
  f.halfLength = halfLength;
  f.strength = strength;
  f.axis = {0.0f, 1.0f, 0.0f};
  f.flags = RX3_ParticleField::kFlagForceField;
  return f;
}

// A box about the centre with half-axes (hx, 0, 0), (0, hy, 0), (0, 0, hz).
RX3_ParticleField FieldsTestBox(const mth::Vector3& c, f32 hx, f32 hy, f32 hz) {
  RX3_ParticleField box;
  box.kind = 3;
  box.centre = c;
  // Corners are points in space, not offsets, so each half-axis is added to the centre. Moving the
  // centre alone would also change the box's shape.
  box.corners[0] = c + mth::Vector3{hx, 0.0f, 0.0f};
  box.corners[1] = c + mth::Vector3{0.0f, hy, 0.0f};
  box.corners[2] = c + mth::Vector3{0.0f, 0.0f, hz};
  return box;
}

TEST(RX3ParticleFields, ForceFields) {
  mth::Vector3 f;
  const RX3_ParticleField sphere = FieldsTestForce(0, 0, 2.0f, 0.0f, 3.0f);
  // The falloff is 1 - (distance / radius)^2: at distance 1 of radius 2 that is 1 - 0.25 = 0.75,
  // times strength 3 gives 2.25.
  EvaluateForceField(f, sphere, {1.0f, 0.0f, 0.0f});
  ExpectNear(f, -2.25f, 0.0f, 0.0f, 1e-5f);  // falloff 0.75 towards the centre
  EvaluateForceField(f, sphere, {2.0f, 0.0f, 0.0f});
  ExpectNear(f, 0.0f, 0.0f, 0.0f, 1e-5f);  // on the radius: outside
  // Without a cutoff near the centre this point would get almost the full strength of 3.
  EvaluateForceField(f, sphere, {0.0005f, 0.0f, 0.0f});
  ExpectNear(f, 0.0f, 0.0f, 0.0f, 1e-5f);  // at the centre there is no direction

  RX3_ParticleField along = sphere;
  // Mode 1 keeps the same falloff but pushes along the axis instead of towards the centre.
  along.mode = 1;
  EvaluateForceField(f, along, {1.0f, 0.0f, 0.0f});
  ExpectNear(f, 0.0f, 2.25f, 0.0f, 1e-5f);
  // An unknown mode has to write zero: f still holds 2.25 from the call before, so leaving it
  // untouched would fail.
  along.mode = 7;
  EvaluateForceField(f, along, {1.0f, 0.0f, 0.0f});
  ExpectNear(f, 0.0f, 0.0f, 0.0f, 1e-5f);

  const RX3_ParticleField axial = FieldsTestForce(1, 1, 1.0f, 1.0f, 2.0f);
  // Distance counts from the segment, which runs from y = -1 to y = 1. Here it is 0.5, so the
  // force is 2 * (1 - 0.25) = 1.5.
  EvaluateForceField(f, axial, {0.5f, 0.5f, 0.0f});
  ExpectNear(f, 0.0f, 1.5f, 0.0f, 1e-5f);
  EvaluateForceField(f, axial, {0.0f, 3.0f, 0.0f});
  ExpectNear(f, 0.0f, 0.0f, 0.0f, 1e-5f);
  RX3_ParticleField inward = axial;
  inward.mode = 0;
  EvaluateForceField(f, inward, {0.5f, 0.5f, 0.0f});
  ExpectNear(f, -1.5f, 0.0f, 0.0f, 1e-5f);  // towards the axis
  // The nearest segment point is (0, 1, 0), and 0.5^2 + 0.9^2 = 1.06 exceeds the squared radius of
  // 1. Measured from the endless axis, 0.9 would still be inside.
  EvaluateForceField(f, inward, {0.0f, 1.5f, 0.9f});
  ExpectNear(f, 0.0f, 0.0f, 0.0f, 1e-5f);  // past the segment end and farther than the radius from it
  EvaluateForceField(f, inward, {0.0f, 1.25f, 0.0f});
  ExpectNear(f, 0.0f, -2.0f * (1.0f - 0.0625f), 0.0f, 1e-5f);  // beyond the end, pulled back to it

  // A field of radius 0 exerts nothing rather than dividing by zero.
  RX3_ParticleField empty = axial;
  empty.radius = 0.0f;
  EvaluateForceField(f, empty, {0.0f, 0.5f, 0.0f});
  ExpectNear(f, 0.0f, 0.0f, 0.0f, 1e-5f);
  // The renderer's entry point must agree with the free function; f is zero beforehand, so this
  // call wrote the value.
  RX3_Renderer::SampleForceField(f, sphere, {1.0f, 0.0f, 0.0f});
  ExpectNear(f, -2.25f, 0.0f, 0.0f, 1e-5f);
}

TEST(RX3ParticleFields, OrientedBox) {
  const RX3_ParticleField box = FieldsTestBox({0.0f, 0.0f, 0.0f}, 1.0f, 1.0f, 1.0f);
  mth::Vector3 p, n;
  // The second vector is a displacement, not an end point: the second segment runs from x = 3 to x
  // = 4 and misses the box.
  for (u32 mode : {1u, 2u}) {
    EXPECT_EQ(IntersectSegmentOrientedBox(box, {0.0f, 0.0f, 0.0f}, {0.5f, 0.0f, 0.0f}, p, n, mode), 0u) << mode;
    EXPECT_EQ(IntersectSegmentOrientedBox(box, {3.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, p, n, mode), 0u) << mode;
  }
  // Entering: only mode 1 reports it, with the entered face's outward normal.
  EXPECT_EQ(IntersectSegmentOrientedBox(box, {0.0f, 3.0f, 0.0f}, {0.0f, -2.5f, 0.0f}, p, n, 2), 0u);
  // The segment ends inside, at y = 0.5, and crosses the face at y = 1. The reported point is
  // moved 0.001 outwards.
  ASSERT_EQ(IntersectSegmentOrientedBox(box, {0.0f, 3.0f, 0.0f}, {0.0f, -2.5f, 0.0f}, p, n, 1), 1u);
  ExpectNear(p, 0.0f, 1.001f, 0.0f, 1e-5f);
  ExpectNear(n, 0.0f, 1.0f, 0.0f, 1e-5f);
  // Leaving through the middle of each face: 0.001 outside it, with its unit normal.
  const mth::Vector3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (const mth::Vector3& a : axes) {
    ASSERT_EQ(IntersectSegmentOrientedBox(box, a * 0.5f, a, p, n, 2), 1u) << a.x << a.y << a.z;
    ExpectNear(p, a.x * 1.001f, a.y * 1.001f, a.z * 1.001f, 1e-5f);
    ExpectNear(n, a.x, a.y, a.z, 1e-5f);
  }
  // A turned, stretched box: half-axes (0, 2, 0), (-1, 0, 0), (0, 0, 1) about (5, 0, 0).
  RX3_ParticleField turned = box;
  turned.centre = {5.0f, 0.0f, 0.0f};
  turned.corners[0] = {5.0f, 2.0f, 0.0f};
  turned.corners[1] = {4.0f, 0.0f, 0.0f};
  turned.corners[2] = {5.0f, 0.0f, 1.0f};
  // Runs from y = 1.5 to 2.5 and leaves at y = 2. The normal must have unit length although that
  // half-axis is 2 long.
  ASSERT_EQ(IntersectSegmentOrientedBox(turned, {5.0f, 1.5f, 0.0f}, {0.0f, 1.0f, 0.0f}, p, n, 2), 1u);
  ExpectNear(p, 5.0f, 2.001f, 0.0f, 1e-5f);
  ExpectNear(n, 0.0f, 1.0f, 0.0f, 1e-5f);
  EXPECT_TRUE(RX3_ParticleRayCast(turned, {5.0f, 1.5f, 0.0f}, {0.0f, 1.0f, 0.0f}, p, n, 2));
}

TEST(RX3ParticleFields, RendererTableQuery) {
  int window = 0;
  ASSERT_TRUE(rx3test::StartRenderer(&window));
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_ParticleField force = FieldsTestForce(0, 0, 1.0f, 0.0f, 1.0f);
  force.mask = 0x3;
  // No flags are set here, and the queries below expect the record to count as something other
  // than a force field.
  RX3_ParticleField collider;
  collider.mask = 0x1;
  RX3_ParticleField unmasked = force;
  unmasked.mask = 0;
  RX3_ParticleField excluded = force;
  excluded.mask = 0x5;
  RX3_ParticleField second = force;
  second.mask = 0x2;
  for (RX3_ParticleField* f : {&force, &collider, &unmasked, &excluded, &second}) EXPECT_TRUE(renderer->AddParticleField(f));
  EXPECT_FALSE(renderer->AddParticleField(&force));  // listed once
  EXPECT_FALSE(renderer->AddParticleField(nullptr));

  // The queries are given no capacity, so the array has room for a full table.
  RX3_ParticleField* out[RX3_Renderer::kMaxParticleFields] = {};
  // Exclude mask 0x4 drops the record with mask 0x5, and the final argument 1 asks for force
  // fields, which leaves out the collider.
  ASSERT_EQ(renderer->QueryParticleFields(out, 0, 0xFFFFFFFFu, 0x4, nullptr, nullptr, nullptr, 1), 2u);
  EXPECT_EQ(out[0], &force);  // table order; the zero mask and the excluded record are left out
  EXPECT_EQ(out[1], &second);
  // Three records share bit 0x1, but a final argument of 0 picks the one that is not a force
  // field.
  ASSERT_EQ(renderer->CollectParticleFields(out, 0, 0x1, 0, 0), 1u);
  EXPECT_EQ(out[0], &collider);
  EXPECT_EQ(renderer->QueryParticleFields(out, 0, 0x8, 0, nullptr, nullptr, nullptr, 1), 0u);
  out[0] = nullptr;
  EXPECT_EQ(renderer->QueryParticleFields(out, 1, 0xFFFFFFFFu, 0, nullptr, nullptr, nullptr, 1), 0u);
  EXPECT_EQ(out[0], nullptr);  // other lists write nothing

  renderer->RemoveParticleField(&force);
  // With no exclude mask the 0x5 record appears, while the zero mask still matches nothing.
  // Removal keeps the order of the rest.
  ASSERT_EQ(renderer->QueryParticleFields(out, 0, 0xFFFFFFFFu, 0, nullptr, nullptr, nullptr, 1), 2u);
  EXPECT_EQ(out[0], &excluded);
  EXPECT_EQ(out[1], &second);
  // The table holds the addresses of these locals, so they must leave it before the test returns.
  for (RX3_ParticleField* f : {&collider, &unmasked, &excluded, &second}) renderer->RemoveParticleField(f);
  EXPECT_EQ(renderer->GetParticleFieldCount(), 0u);
  rx3test::StopRenderer();
}

}  // namespace
