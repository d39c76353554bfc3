#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/types/sound/snfbind.h"
#include "engine/types/sound/snfdata.h"

namespace {

using mth::Vector3;

constexpr f32 kSnfQuarterTurn = 1.5707964f;

struct SnfShapeCase {
  s32 kind;
  std::vector<Vector3> points;
  std::vector<f32> radii;
  std::vector<f32> sides;
  f32 middle[2] = {0.5f, 0.5f};
  u32 flags = 0;
};

// A bind built the way the loader builds it: a description, then BuildBind.
struct SnfBuiltBind {
  explicit SnfBuiltBind(const SnfShapeCase& shape) {
    SnfBind description(SnfBind::kDescription);
    description.loadedKind = shape.kind;
    description.flags = shape.flags;
    description.SetPairs(shape.points.data(), static_cast<u32>(shape.points.size() / 2));
    description.SetRadii(shape.radii.data(), static_cast<u32>(shape.radii.size()));
    description.SetSides(shape.sides.data(), static_cast<u32>(shape.sides.size()));
    description.middleScale[0] = shape.middle[0];
    description.middleScale[1] = shape.middle[1];
    bind = BuildBind(description);
  }
  ~SnfBuiltBind() {
    if (bind) bind->Release();
  }
  SnfBind* operator->() const { return bind; }
  SnfBind* bind;
};

// One point of a table: whether the shape holds it, its raw progression (aperture 1) and the
// emitter points written (marked by the sentinel being replaced).
struct SnfPointCase {
  Vector3 x;
  bool inside;
  f32 progression;
  s32 emitter = -1;  // the emitter written, -1 none, 2 both 0 and 1
  Vector3 at = {0, 0, 0};
};

constexpr Vector3 kSnfSentinel = {-777, -777, -777};

void SnfCheckTable(SnfBind* bind, const std::vector<SnfPointCase>& cases) {
  for (const SnfPointCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "point " << c.x.x << ", " << c.x.y << ", " << c.x.z);
    EXPECT_EQ(bind->Contains(c.x), c.inside);
    SnfEvaluation e;
    for (Vector3& p : e.emitters) p = kSnfSentinel;
    bind->Evaluate(e, c.x, nullptr, nullptr);
    EXPECT_NEAR(e.progression, c.progression, 1e-5f);
    if (c.emitter == 0 || c.emitter == 1) {
      EXPECT_NEAR(e.emitters[c.emitter].x, c.at.x, 1e-5f);
      EXPECT_NEAR(e.emitters[c.emitter].y, c.at.y, 1e-5f);
      EXPECT_NEAR(e.emitters[c.emitter].z, c.at.z, 1e-5f);
      EXPECT_EQ(e.emitters[1 - c.emitter], kSnfSentinel);
    } else if (c.emitter == -1) {
      EXPECT_EQ(e.emitters[0], kSnfSentinel);
      EXPECT_EQ(e.emitters[1], kSnfSentinel);
    }
  }
}

std::vector<Vector3> SnfTargets(SnfBind* bind) {
  Vector3 out[4];
  const u32 n = bind->GetPoints(out);
  return std::vector<Vector3>(out, out + n);
}

// The doorway of the tests: face A from (0, 0) to (4, 0), face B from (0, 2) to (4, 2), bulges
// of 1 and corner sectors of a quarter turn outwards.
SnfShapeCase DoorShape(s32 kind) {
  return {kind, {{0, 0, 0}, {4, 0, 0}, {0, 2, 0}, {4, 2, 0}}, {1, 1, 1, 1}, {-kSnfQuarterTurn, -kSnfQuarterTurn, -kSnfQuarterTurn, -kSnfQuarterTurn}};
}

TEST(SnfBindTest, ApertureSharpensTheRawValue) {
  struct Case {
    f32 aperture, v, expected;
  } cases[] = {{1, 0.3f, 0.3f}, {1, 0.9f, 0.9f}, {0.5f, 0.25f, 0}, {0.5f, 0.75f, 1}, {0.5f, 0.6f, 0.7f},
               {0, 0.5f, 0.5f}, {0, 0.5001f, 1}, {0, 0.4999f, 0}};
  for (const Case& c : cases) EXPECT_NEAR(SnfSharpen(c.v, c.aperture), c.expected, 1e-6f) << c.aperture << " " << c.v;
  SnfBuiltBind tube({SnfBind::kTube, {{0, 0, 0}, {10, 0, 0}}, {2, 1}, {}});
  tube->SetAperture(3.0f);
  EXPECT_EQ(tube->GetAperture(), 1.0f);
  tube->SetAperture(-1.0f);
  EXPECT_EQ(tube->GetAperture(), 0.0f);
  tube->SetAperture(0.5f);
  SnfEvaluation e;
  tube->Evaluate(e, {2.5f, 0, 0}, nullptr, nullptr);  // raw 0.25
  EXPECT_EQ(e.progression, 0.0f);
}

TEST(SnfBindTest, FactoryAndUses) {
  for (s32 kind : {-1, 1, 8, 9}) EXPECT_EQ(CreateSoundAreaShape(kind), nullptr) << kind;
  for (s32 kind : {0, 2, 3, 4, 5, 6, 7}) {
    SnfBind* bind = CreateSoundAreaShape(kind);
    ASSERT_NE(bind, nullptr);
    EXPECT_EQ(bind->kind, kind);
    EXPECT_EQ(bind->bounds.min, (Vector3{-1, -1, -1}));
    EXPECT_EQ(bind->AddUse(), bind);
    EXPECT_TRUE(bind->flags & SnfBind::kFlagShared);
    bind->Release();
    EXPECT_FALSE(bind->flags & SnfBind::kFlagShared);
    bind->Release();
  }
  SnfShapeCase shape = DoorShape(SnfBind::kDoorway);
  shape.flags = SnfBind::kFlagShared | SnfBind::kFlagDirectional;
  SnfBuiltBind built(shape);
  EXPECT_EQ(built->flags, SnfBind::kFlagShared | SnfBind::kFlagDirectional);
}

TEST(SnfBindTest, SegmentList) {
  SnfBuiltBind one({SnfBind::kSegments, {{0, 0, 0}, {4, 0, 0}}, {}, {}});
  SnfCheckTable(one.bind, {
                           {{6, 1, 0}, false, 1.0f},  // beyond P1
                           {{2, 3, 0}, true, 0.5f},
                           {{-1, 0, 0}, false, 0.0f},
                           {{1, 0, 50}, true, 0.25f},  // height does not matter
                       });
  EXPECT_EQ(SnfTargets(one.bind), (std::vector<Vector3>{{0, 0, 0}, {4, 0, 0}}));
  // Two gates: between them the gate is interpolated; a pair pointing the other way is skipped.
  SnfBuiltBind gates({SnfBind::kSegments, {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}, {0, 10, 0}, {4, 10, 0}}, {}, {}});
  SnfCheckTable(gates.bind, {
                             {{1, 1, 0}, true, 0.25f},   // gate at y 1 between the outer pairs
                             {{3, 8, 0}, true, 0.75f},   // from the far pair back towards the first
                             {{1, 12, 0}, true, 0.25f},  // beyond the last pair: that pair
                         });
}

TEST(SnfBindTest, Doorway) {
  SnfBuiltBind door(DoorShape(SnfBind::kDoorway));
  SnfCheckTable(door.bind, {
                            {{2, 1, 0}, true, 0.5f},
                            {{2, -0.5f, 0}, true, 0.25f, 1, {2, 0, 0}},    // face A's bulge
                            {{2, -1, 0}, true, 0.0f, 1, {2, 0, 0}},
                            {{1, 2.5f, 0}, true, 0.75f, 0, {1, 2, 0}},     // face B's bulge
                            {{-0.3f, -0.4f, 0}, true, 0.25f, 1, {0, 0, 0}},  // corner A0
                            {{4.3f, 2.4f, 0}, true, 0.75f, 0, {4, 2, 0}},   // corner B1
                            {{-0.5f, 0.5f, 0}, false, 0.0f},               // beside the doorway: by side
                            {{10, -10, 0}, false, 0.0f},                   // elsewhere on face A's side
                            {{2, 4, 0}, false, 1.0f},                      // past face B's bulge
                        });
  EXPECT_EQ(SnfTargets(door.bind), (std::vector<Vector3>{{2, -1, 0}, {2, 3, 0}}));
}

TEST(SnfBindTest, DirectionalAngleOnBothSidesOfADoorway) {
  SnfShapeCase shape = DoorShape(SnfBind::kDoorway);
  shape.flags = SnfBind::kFlagDirectional;
  SnfBuiltBind door(shape);
  const Vector3 facingY[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const Vector3 facingX[3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  struct Case {
    Vector3 x;
    const Vector3* listener;
    f32 degrees;
  } cases[] = {
      {{2, -0.5f, 0}, facingY, 180.0f},       // side A within the face: across the face
      {{1, 2.5f, 0}, facingY, 180.0f},        // side B within the face
      {{2, -0.5f, 0}, facingX, -90.0f},
      {{-0.3f, -0.4f, 0}, facingY, -36.8699f},  // side A beyond A0: towards the corner
      {{4.3f, 2.4f, 0}, facingY, -36.8699f},    // side B beyond B1: away from the corner
      {{2, 1, 0}, facingY, 180.0f},           // in the doorway: the interpolated face
  };
  for (const Case& c : cases) {
    SnfEvaluation e;
    door->Evaluate(e, c.x, c.listener, nullptr);
    EXPECT_NEAR(e.angle, c.degrees, 1e-3f) << c.x.x << ", " << c.x.y;
  }
  SnfEvaluation e;
  SnfBuiltBind plain(DoorShape(SnfBind::kDoorway));
  plain->Evaluate(e, {2, -0.5f, 0}, facingX, nullptr);
  EXPECT_EQ(e.angle, 0.0f);  // not directional
}

TEST(SnfBindTest, DirectionalAngleOfAPortalAndAPolygon) {
  const Vector3 facingY[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const Vector3 facingX[3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  // The portal's reference runs from A1 to A0 and from B0 to B1: across it towards face B.
  SnfShapeCase portal = {SnfBind::kPortal, {{0, 0, 0}, {2, 0, 0}, {2, 10, 0}, {0, 10, 0}}, {1, 3, 1, 3}, {1, 3, 1, 3}};
  portal.flags = SnfBind::kFlagDirectional;
  SnfBuiltBind built(portal);
  // The polygon measures from its nearest edge's outward normal, or from the vertex it is near
  // (reversed inside), less a half turn.
  SnfShapeCase square = {SnfBind::kPolygon,
                         {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
                         {0.5f, 2, 1, 2},
                         {}};
  square.flags = SnfBind::kFlagDirectional;
  SnfBuiltBind polygon(square);
  struct Case {
    SnfBind* bind;
    Vector3 x;
    const Vector3* listener;
    f32 degrees;
  } cases[] = {
      {built.bind, {1, -2, 0}, facingY, 0.0f},    {built.bind, {1, 12, 0}, facingY, 0.0f},
      {built.bind, {1, -2, 0}, facingX, 90.0f},   {polygon.bind, {5, -1.5f, 0}, facingY, 0.0f},
      {polygon.bind, {5, 1.5f, 0}, facingX, -270.0f}, {polygon.bind, {-0.48f, -0.64f, 0}, facingY, -36.8699f},
  };
  for (const Case& c : cases) {
    SnfEvaluation e;
    c.bind->Evaluate(e, c.x, c.listener, nullptr);
    EXPECT_NEAR(e.angle, c.degrees, 1e-3f) << c.bind->kind << " " << c.x.x << ", " << c.x.y;
  }
}

TEST(SnfBindTest, PortalWithCones) {
  // A1 faces B0 and A0 faces B1; inner and outer radii 1 and 3; cones of 60 and 180 degrees.
  SnfShapeCase shape = {SnfBind::kPortal, {{0, 0, 0}, {2, 0, 0}, {2, 10, 0}, {0, 10, 0}}, {1, 3, 1, 3}, {1.0471976f, 3.1415927f}};
  shape.sides.push_back(1.0471976f);
  shape.sides.push_back(3.1415927f);
  SnfBuiltBind portal(shape);
  // At 60 degrees off the face direction within the inner radius the cone weight is 0.5 and the
  // face subtends about half a turn: R = 0.5 * 0.5 + 0.5.
  const Vector3 coned = {1 + 0.75f, -0.6614378f, 0};
  const f32 u = std::atan2(0.6614378f, 1.75f), w = std::acos(-0.25f / std::sqrt(0.0625f + 0.4375f));
  const f32 r = 0.5f * (w - u) / 3.1415927f + 0.5f;
  SnfCheckTable(portal.bind, {
                              {{1, 5, 0}, true, 0.5f},
                              {{-0.9f, 1, 0}, true, 0.5f},  // the door reaches 3 beyond each face end
                              {{1, -1, 0}, true, 0.5f, 1, {1, 0, 0}},
                              {{1, -2, 0}, true, 0.25f, 1, {1, 0, 0}},
                              {{1, -3.5f, 0}, false, 0.0f, 1, {1, 0, 0}},
                              {coned, true, 0.5f * r, 1, {1.75f, 0, 0}},
                              {{1, 12, 0}, true, 0.75f, 0, {1, 10, 0}},
                          });
  EXPECT_EQ(SnfTargets(portal.bind), (std::vector<Vector3>{{1, -3, 0}, {1, 13, 0}}));
  // Equal radii and equal cone angles step instead of dividing by zero.
  shape.radii = {2, 2, 2, 2};
  shape.sides = {1.0f, 1.0f, 1.0f, 1.0f};
  SnfBuiltBind flat(shape);
  for (f32 y : {-1.0f, -2.0f, -2.5f, -1.5f}) {
    for (f32 x : {1.0f, 2.5f, 0.2f}) {
      SnfEvaluation e;
      flat->Evaluate(e, {x, y, 0}, nullptr, nullptr);
      EXPECT_TRUE(std::isfinite(e.progression)) << x << ", " << y;
    }
  }
  SnfEvaluation e;
  flat->Evaluate(e, {1, -2, 0}, nullptr, nullptr);
  EXPECT_EQ(e.progression, 0.5f);
  flat->Evaluate(e, {1, -2.5f, 0}, nullptr, nullptr);
  EXPECT_EQ(e.progression, 0.0f);
}

TEST(SnfBindTest, PolygonBorderBand) {
  // A counter-clockwise square of 10; outside ramp 0.5 to 2, inside ramp 1 to 2.
  const std::vector<Vector3> square = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0},
                                       {0, 0, 0}, {0, 0, 0},  {0, 0, 0},   {0, 0, 0}};
  SnfBuiltBind polygon({SnfBind::kPolygon, square, {0.5f, 2, 1, 2}, {}});
  SnfCheckTable(polygon.bind, {
                               {{5, -1.5f, 0}, true, 1.0f / 6.0f, 1, {5, -0.5f, 0}},
                               {{5, -0.25f, 0}, true, 0.5f},
                               {{5, 1.5f, 0}, true, 0.75f, 0, {5, 1, 0}},
                               {{5, 0.5f, 0}, true, 0.5f},
                               {{5, -2.5f, 0}, false, 0.0f},
                               {{5, 5, 0}, false, 0.0f},
                               {{-0.48f, -0.64f, 0}, true, 0.4f, 1, {-0.3f, -0.4f, 0}},  // near vertex 0
                           });
  const f32 d = 2.0f / std::sqrt(2.0f);
  const std::vector<Vector3> targets = SnfTargets(polygon.bind);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_NEAR(targets[0].x, -d, 1e-5f);
  EXPECT_NEAR(targets[1].y, d, 1e-5f);
  // Equal ramp ends step from the border value to the side's value.
  SnfBuiltBind step({SnfBind::kPolygon, square, {1, 1, 1, 1}, {}});
  SnfCheckTable(step.bind, {{{5, -1, 0}, true, 0.5f}, {{5, 1, 0}, true, 0.5f}, {{5, -1.1f, 0}, false, 0.0f}});
}

TEST(SnfBindTest, ClockwisePolygonIsReversedWithItsTree) {
  // Clockwise: left edge 0, top 1, right 2, bottom 3. The tree's left half holds the left
  // edge, its right half the right edge.
  SnfBind description(SnfBind::kDescription);
  description.loadedKind = SnfBind::kPolygon;
  const Vector3 points[8] = {{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10, 0, 0}};
  description.SetPairs(points, 4);
  const f32 radii[4] = {0.5f, 2, 1, 2};
  description.SetRadii(radii, 4);
  description.tree = new SnfBoundsNode;
  description.tree->bounds = {{5, 5, 0}, {-5, -5, -5}, {15, 15, 5}};
  for (u32 i = 0; i < 2; ++i) {
    SnfBoundsNode* child = description.tree->children[i] = new SnfBoundsNode;
    child->bounds = {{0, 0, 0}, {i ? 5.0f : -5.0f, -5, -5}, {i ? 15.0f : 5.0f, 15, 5}};
    child->leaves = new u16[1]{static_cast<u16>(i ? 2 : 0)};
    child->leafCount = 1;
  }
  SnfBind* polygon = BuildBind(description);
  ASSERT_NE(polygon, nullptr);
  EXPECT_EQ(polygon->Points()[0], (Vector3{10, 0, 0}));
  SnfCheckTable(polygon, {
                          {{-1.5f, 5, 0}, true, 1.0f / 6.0f, 1, {-0.5f, 5, 0}},
                          {{11.5f, 5, 0}, true, 1.0f / 6.0f, 1, {10.5f, 5, 0}},
                          {{5, -1.5f, 0}, false, 0.0f},  // the bottom edge is in no leaf
                      });
  polygon->Release();
}

TEST(SnfBindTest, Tube) {
  SnfBuiltBind tube({SnfBind::kTube, {{0, 0, 0}, {10, 0, 0}, {-1, 0, 0}, {11, 0, 0}}, {2, 1}, {}});
  SnfCheckTable(tube.bind, {
                            {{5, 0.5f, 0}, true, 0.5f, 2},
                            {{5, 0, 1.5f}, true, 0.25f, 2},  // a tube is round
                            {{5, 2.5f, 0}, false, 0.0f, 2},
                            {{11, 0, 0}, false, 1.0f, 2},
                            {{0, 0, 0}, false, 0.0f, 2},
                        });
  EXPECT_EQ(SnfTargets(tube.bind), (std::vector<Vector3>{{-1, 0, 0}, {11, 0, 0}}));
  // The emitter points are the axis ends in world space.
  SnfData data;
  data.placement.position = {100, 0, 0};
  SnfEvaluation e;
  tube->Evaluate(e, {5, 0.5f, 0}, nullptr, &data);
  EXPECT_EQ(e.emitters[0], (Vector3{100, 0, 0}));
  EXPECT_EQ(e.emitters[1], (Vector3{110, 0, 0}));
  // An inner radius at or above the outer one gives full weight.
  SnfBuiltBind even({SnfBind::kTube, {{0, 0, 0}, {10, 0, 0}}, {1, 1}, {}});
  even->Evaluate(e, {5, 0.99f, 0}, nullptr, nullptr);
  EXPECT_EQ(e.progression, 0.5f);
}

TEST(SnfBindTest, DoorwayWithAMiddleGate) {
  // Whole doorway 4 long with bulges: the progression runs (y + 1) / 4 across it.
  SnfBuiltBind gated(DoorShape(SnfBind::kGatedDoorway));
  SnfCheckTable(gated.bind, {
                             {{2, 0.5f, 0}, true, 0.375f},
                             {{2, 1.5f, 0}, true, 0.625f},
                             {{3, 2.5f, 0}, true, 0.875f, 0, {3, 2, 0}},
                             {{1, -0.5f, 0}, true, 0.125f, 1, {1, 0, 0}},
                             {{2, -1, 0}, true, 0.0f, 1, {2, 0, 0}},
                             {{-0.3f, -0.4f, 0}, true, 0.125f, 1, {0, 0, 0}},  // corner A0
                             {{4.3f, 2.4f, 0}, true, 0.875f, 0, {4, 2, 0}},    // corner B1
                         });
  EXPECT_EQ(SnfTargets(gated.bind), (std::vector<Vector3>{{2, -1, 0}, {2, 3, 0}}));
  // The gate nearer face B: the first half of the way runs from face A to it.
  SnfShapeCase shape = DoorShape(SnfBind::kGatedDoorway);
  shape.middle[0] = shape.middle[1] = 0.25f;
  SnfBuiltBind moved(shape);
  SnfCheckTable(moved.bind, {{{2, 0.75f, 0}, true, 0.375f}, {{2, 1.75f, 0}, true, 0.625f}});
}

TEST(SnfBindTest, DoorwayWithEllipticalCaps) {
  // A0 (0, 0) faces B1 (0, -2), A1 (4, 0) faces B0 (4, -2); caps reach 4 along each face and 1
  // in front of it: end values 0.25 on face A and 0.75 on face B.
  SnfBuiltBind capped({SnfBind::kCappedDoorway, {{0, 0, 0}, {4, 0, 0}, {4, -2, 0}, {0, -2, 0}}, {4, 1, 4, 4, 1, 4}, {}});
  SnfCheckTable(capped.bind, {
                              {{2, 0.5f, 0}, true, 0.25f, 1, {2, 0, 0}},
                              {{5, 0, 0}, true, 0.125f, 1, {4, 0, 0}},  // on the face line, past the face
                              {{2, 1.5f, 0}, false, 1.0f, 0, {2, -2, 0}},
                              {{2, -2.5f, 0}, true, 0.75f, 0, {2, -2, 0}},
                              {{4, -0.5f, 0}, true, 0.375f},  // the A1-B0 side edge
                              {{3, -0.5f, 0}, true, 0.4375f},
                              {{3, -1, 0}, true, 0.5f},
                              {{1, -0.5f, 0}, true, 0.4375f},  // the other half, mirrored
                          });
  EXPECT_EQ(SnfTargets(capped.bind), (std::vector<Vector3>{{2, 1, 0}, {2, -3, 0}}));
}

}  // namespace
