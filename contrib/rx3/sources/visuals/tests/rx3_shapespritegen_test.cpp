/*
 * Checks the generator that scatters GPU sprites over triangle shapes, from picking a triangle up
 * to handing batches to the sprite manager. Most expectations replay the engine's shared random
 * sources, so the fixture saves them, sets fixed seeds and restores them afterwards; the order in
 * which the code takes its draws is therefore part of what is tested. Shapes and records are first
 * tried alone, then property commands and binary payloads. A second fixture adds a renderer, a
 * camera and a recording manager, and runs the simulation from a frame hook.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_viewrecord.h"
#include "contrib/rx3/sources/materials/rx3_basicopaque.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/materials/rx3_spritebatchregistry.h"
#include "contrib/rx3/sources/materials/rx3_spritematerials.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_shapespritegen.h"
#include "contrib/rx3/sources/visuals/rx3_spritepack.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "contrib/rx3/sources/visuals/rx3_visualtemplate.h"
#include "engine/base/math/randomsources.h"
#include "engine/base/math/tables.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

using rx3geomtest::GeomWriter;

namespace {

// The quick generator's draw, as the engine defines it.
u32 ShapeSpriteNextDraw(u32& state) {
  // Keeps 17 bits of state and mixes the high bits into the result. From 42: 42 * 3877 + 29573 =
  // 192407, masked to 61335, and 61335 ^ 239 gives a draw of 61304. The state is advanced in
  // place, so each call moves the caller's copy on by one.
  state = (state * 3877u + 29573u) & 0x1FFFFu;
  return state ^ (state >> 8);
}
// The factor is 1 / 131071, so the largest 17-bit draw maps to about 1 and the draw 61304 to about
// 0.468.
f32 ShapeSpriteUnit(u32 draw) { return static_cast<f32>(draw) * 7.6294527e-6f; }

// Resets the shared generators before each test and puts them back after.
class RX3ShapeSpriteGen : public ::testing::Test {
 protected:
  void SetUp() override {
    mth::InitTables();
    // The shared values are saved before Reset overwrites them; after it, TearDown would put the
    // test's own seeds back.
    m_State = mth::QuickRandom::state;
    m_Cursor = mth::QuickRandom::cursor;
    std::memcpy(m_Lanes, mth::g_ColorKeyGenerator.lanes, sizeof(m_Lanes));
    Reset(42);
  }
  void TearDown() override {
    mth::QuickRandom::state = m_State;
    mth::QuickRandom::cursor = m_Cursor;
    std::memcpy(mth::g_ColorKeyGenerator.lanes, m_Lanes, sizeof(m_Lanes));
  }
  static void Reset(u32 state) {
    mth::QuickRandom::state = state;
    mth::QuickRandom::cursor = 0;
    // The expected lane fractions in the record test follow from these four seeds, so changing a
    // seed means working those numbers out again.
    const u32 lanes[4] = {42, 119, 2113, 65535};
    std::memcpy(mth::g_ColorKeyGenerator.lanes, lanes, sizeof(lanes));
  }
  // A state whose next draw's unit value is below (or above) the threshold.
  static u32 StateWithFirstUnit(bool below, f32 threshold) {
    // Returns the lowest state that fits, and works on a copy so the state handed back is the one
    // before the draw. State 1 draws 33320, or 0.254, and serves for below 0.5; the first above
    // 0.5 is state 10, with 0.523. The loop has no end of its own, so the threshold must be one
    // that some draw can meet.
    for (u32 s = 1;; ++s) {
      u32 t = s;
      const f32 unit = ShapeSpriteUnit(ShapeSpriteNextDraw(t));
      if (below ? unit < threshold : unit > threshold) return s;
    }
  }
  static RX3_SpriteFocus WideFocus() {
    RX3_SpriteFocus focus;
    focus.count = 1;
    focus.camera[0] = focus.focus[0] = {0.0f, 0.0f, 0.0f};
    // A radius of 1000 around the origin takes in the small shapes used here, so the sphere test
    // drops no point and the counts depend on the draws alone.
    focus.outerRadius = 1000.0f;
    return focus;
  }
  // Area and start are stored as given, not worked out from the corners. The default corners span
  // an area of 0.5, yet tests pass 1 or 2 to get round ranges.
  static RX3_SpriteTriangle Triangle(f32 area, f32 start, mth::Vector3 a = {0, 0, 0}, mth::Vector3 b = {1, 0, 0},
                                     mth::Vector3 c = {0, 1, 0}) {
    return {{a.x, a.y, a.z}, {b.x, b.y, b.z}, {c.x, c.y, c.z}, area, start};
  }

 private:
  u32 m_State = 0, m_Cursor = 0;
  u32 m_Lanes[4] = {};
};

// A property record: header and up to four words.
struct ShapeSpriteTestRecord {
  RX3_Renderer::CommandHeader header;
  u32 words[4];
};

// The generator index goes in the top 8 bits and the property id in the lower 24. The length is 12
// bytes plus 4 per word, so three words give 24. The record has room for four words, and the copy
// loop relies on the caller passing no more.
ShapeSpriteTestRecord ShapeSpriteRecord(u8 kind, u32 generator, u32 property, std::vector<u32> words) {
  ShapeSpriteTestRecord r = {};
  r.header = {nullptr, (generator << 24) | property, kind, 12, static_cast<u16>(12 + 4 * words.size())};
  for (size_t i = 0; i < words.size(); ++i) r.words[i] = words[i];
  return r;
}

u32 ShapeSpriteBits(f32 f) {
  u32 v;
  // Copies the bytes, because reading a float through an integer pointer would break the aliasing
  // rule.
  std::memcpy(&v, &f, 4);
  return v;
}

// A stand-alone visual whose kind the test chooses. Release deletes the object, so after a release
// the pointer is dead and just the optional outside counter can tell what happened.
struct ShapeSpriteFakeVisual : RX3_Visual {
  explicit ShapeSpriteFakeVisual(u8 kind, u32* releases = nullptr) : releases(releases) { m_Kind = kind; }
  void Release() override {
    if (releases) ++*releases;
    delete this;
  }
  u32* releases;
  RX3_VisualTemplate* GetTemplate() const override { return nullptr; }
  u32 ComputeVertexFormat() override { return 0; }
  u32 GetMaterialFlags(RX3_MultiMaterial*, RX3_SceneObject*) override { return 0; }
};

}  // namespace

TEST_F(RX3ShapeSpriteGen, TrianglesArePickedByTheirAreaRange) {
  RX3_SpriteShape shape;
  std::vector<RX3_SpriteTriangle> list;
  // Each triangle covers one unit of running area: triangle i holds i up to, but not including, i
  // + 1.
  for (u32 i = 0; i < 5; ++i) list.push_back(Triangle(1.0f, static_cast<f32>(i)));
  ASSERT_TRUE(shape.SetTriangles(list.data(), 5));
  // Looking up 1.5 falls in the range from 1 to 2 and gives triangle 1. The value 4.0 equals a
  // start and belongs to the triangle that begins there.
  struct Case {
    f32 a;
    u32 triangle;
  };
  // The first, the last, and the search that moves down, up and hits.
  for (const Case& c : {Case{0.5f, 0}, Case{4.0f, 4}, Case{4.9f, 4}, Case{1.5f, 1}, Case{3.5f, 3}, Case{2.5f, 2}})
    EXPECT_EQ(shape.FindTriangle(c.a), c.triangle) << c.a;

  // Area starts that do not ascend: the shape emits nothing and draws nothing.
  list[3].areaStart = 1.0f;
  // The starts now read 0, 1, 2, 1, 4. The list is still accepted, but the drop from 2 to 1 marks
  // the shape as unordered, and the range search needs ascending starts.
  RX3_SpriteShape broken;
  ASSERT_TRUE(broken.SetTriangles(list.data(), 5));
  EXPECT_FALSE(broken.IsOrdered());
  // A real total area makes the order, and not an empty area, the reason for emitting nothing.
  broken.totalArea = 5.0f;
  mth::Vector3 points[8];
  RX3_SpritePointOutput out = {points, 8, 0};
  broken.Emit(1.0f, 1.0f, WideFocus(), out);
  EXPECT_EQ(out.count, 0u);
  // The untouched seed shows that the shape is turned away before even the fraction draw.
  EXPECT_EQ(mth::QuickRandom::state, 42u);
}

TEST_F(RX3ShapeSpriteGen, APointIsTheAreaWeightedMixOfItsCorners) {
  RX3_SpriteShape shape;
  const RX3_SpriteTriangle triangles[2] = {Triangle(2.0f, 0.0f), Triangle(2.0f, 2.0f, {1, 2, 3}, {5, 2, 3}, {1, 6, 9})};
  ASSERT_TRUE(shape.SetTriangles(triangles, 2));
  // The total is set by hand. The expected count is rate * step * area, here 0.25 * 1 * 4 = 1.
  shape.totalArea = 4.0f;
  mth::Vector3 points[4];
  RX3_SpritePointOutput out = {points, 4, 0};
  shape.Emit(0.25f, 1.0f, WideFocus(), out);  // b = 1: one attempt (the fraction draw is still taken)
  ASSERT_EQ(out.count, 1u);
  // Replays the draws in the order Emit takes them: the fraction, whose value is dropped, the
  // place in the area, then u and v. From 42 the place is 0.464 * 4 = 1.857, which is below 2 and
  // so picks the first triangle.
  u32 s = 42;
  ShapeSpriteNextDraw(s);
  const f32 a = ShapeSpriteUnit(ShapeSpriteNextDraw(s)) * 4.0f;
  const f32 u = ShapeSpriteUnit(ShapeSpriteNextDraw(s)), v = ShapeSpriteUnit(ShapeSpriteNextDraw(s));
  // Sorting u and v gives the weights 1 - big, big - m and m, which are not negative and add up to
  // 1, so the point stays inside the triangle. With u = 0.457 and v = 0.369 they are 0.543, 0.088
  // and 0.369, which puts the point at about (0.088, 0.369, 0).
  const f32 m = u < v ? u : v, big = u < v ? v : u;
  const RX3_SpriteTriangle& t = triangles[a < 2.0f ? 0 : 1];
  for (u32 k = 0; k < 3; ++k) EXPECT_FLOAT_EQ((&points[0].x)[k], t.a[k] * (1 - big) + t.b[k] * (big - m) + t.c[k] * m);
}

TEST_F(RX3ShapeSpriteGen, TheFractionOfTheExpectedCountIsOneDrawAndTheOutputCaps) {
  RX3_SpriteShape shape;
  const RX3_SpriteTriangle triangle = Triangle(1.0f, 0.0f);
  ASSERT_TRUE(shape.SetTriangles(&triangle, 1));
  shape.totalArea = 1.0f;
  mth::Vector3 points[16];
  struct Case {
    f32 b;
    bool below;
    f32 threshold;
    u32 attempts;
  };
  // The whole part is certain and the fraction is a chance: 2.5 gives 2 points, plus a third when
  // the unit draw is below 0.5. For 0.4 the result is 1 or 0.
  for (const Case& c : {Case{2.5f, true, 0.5f, 3}, Case{2.5f, false, 0.5f, 2}, Case{0.4f, true, 0.4f, 1},
                        Case{0.4f, false, 0.4f, 0}}) {
    // Seeding this way works because the fraction draw is the first one Emit takes.
    Reset(StateWithFirstUnit(c.below, c.threshold));
    RX3_SpritePointOutput out = {points, 16, 0};
    shape.Emit(c.b, 1.0f, WideFocus(), out);
    EXPECT_EQ(out.count, c.attempts) << c.b << " " << c.below;
  }
  // The array has room for 16, but the capacity field says 3 and decides: ten expected points stop
  // at three.
  RX3_SpritePointOutput small = {points, 3, 0};
  shape.Emit(10.0f, 1.0f, WideFocus(), small);
  EXPECT_EQ(small.count, 3u);
}

TEST_F(RX3ShapeSpriteGen, PointsAreKeptInsideAFocusSphereAndOutsideTheExclusionSphere) {
  RX3_SpriteFocus focus;
  focus.count = 1;
  focus.camera[0] = {0.0f, 0.0f, 0.0f};
  // The outer sphere is centred on the focus, not the camera, and covers y from -1 to 9.
  focus.focus[0] = {0.0f, 4.0f, 0.0f};
  focus.outerRadius = 5.0f;
  EXPECT_FALSE(focus.Accepts({0.0f, 9.0f, 0.0f}));  // exactly at the outer radius
  EXPECT_TRUE(focus.Accepts({0.0f, 8.9f, 0.0f}));
  EXPECT_TRUE(focus.Accepts({0.0f, 2.0f, 0.0f}));
  // The inner sphere is centred on the camera. A point exactly at the inner radius is kept,
  // whereas one exactly at the outer radius is dropped.
  focus.innerRadius = 3.0f;
  EXPECT_FALSE(focus.Accepts({0.0f, 2.0f, 0.0f}));  // 2 from the camera
  EXPECT_TRUE(focus.Accepts({0.0f, 3.0f, 0.0f}));
  // A second view whose focus sphere holds the point accepts it.
  focus.count = 2;
  // The point (0, 2, 0) is 12 from this camera and 2 from its focus. The first view still refuses
  // it, so the exclusion counts per view and one accepting view is enough.
  focus.camera[1] = {0.0f, -10.0f, 0.0f};
  focus.focus[1] = {0.0f, 0.0f, 0.0f};
  EXPECT_TRUE(focus.Accepts({0.0f, 2.0f, 0.0f}));

  // Sphere against box: strictly closer than the radius.
  focus.count = 1;
  // The box point nearest to the focus at y = 4 is (0, 9, 0), at a distance of exactly 5, so it
  // does not touch. Starting the box at 8.9 makes the distance 4.9.
  EXPECT_FALSE(focus.AnySphereTouches({0.0f, 9.0f, -1.0f}, {1.0f, 12.0f, 1.0f}));
  EXPECT_TRUE(focus.AnySphereTouches({0.0f, 8.9f, -1.0f}, {1.0f, 12.0f, 1.0f}));
}

TEST_F(RX3ShapeSpriteGen, DistanceFadingTakesTheLargestSquaredFactor) {
  const mth::Vector3 cameras[2] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 19.3f}};
  // Reach 10, fade start 9.
  struct Case {
    mth::Vector3 p;
    u32 cameraCount;
    u32 alpha;
  };
  // Between the fade start and the reach the factor is ((10 - distance) / (10 - 9)) squared. At
  // 9.5 that is 0.25, and 0.25 * 255 = 63.75 is cut to 63. Nearer points keep full alpha and
  // farther ones get 0.
  for (const Case& c : {Case{{8.9f, 0, 0}, 1, 0xFF}, Case{{10.1f, 0, 0}, 1, 0x00}, Case{{9.5f, 0, 0}, 1, 63},
                        Case{{0, 0, 9.5f}, 2, 63},    // 9.5 (0.25) beats 9.8 (0.04)
                        Case{{0, 0, 10.5f}, 2, 0xFF}}) {  // the second camera is 8.8 away: full
    const u32 colour = RX3_ShapeSpriteGen::FadeColour(0xFF123456u, c.p, cameras, c.cameraCount, 10.0f, 9.0f);
    // Fading touches the top byte and leaves the other three colour bytes alone.
    EXPECT_EQ(colour & 0xFFFFFFu, 0x123456u);
    EXPECT_EQ(colour >> 24, c.alpha) << c.p.x << " " << c.p.z;
  }
}

TEST_F(RX3ShapeSpriteGen, ARecordFollowsTheDrawOrderFieldByField) {
  RX3_material_GPUSprite material;
  material.m_SpriteLifetime = 4.0f;
  material.m_SpriteFlags = 0x100;
  material.m_AtlasColumns = 4;
  material.m_AtlasRows = 3;
  RX3_SpriteGenerator g;
  // The low three bits, together with the material's 0x100, switch on the scalar draws that the
  // second half of the test turns off again.
  g.flags = 0x7 | 0x18;
  const f32 offMin[3] = {1, 2, 3}, offMax[3] = {3, 6, 11}, speedMin[3] = {0, -1, 0}, speedMax[3] = {2, 1, 4};
  std::memcpy(g.positionOffsetMin, offMin, 12);
  std::memcpy(g.positionOffsetMax, offMax, 12);
  std::memcpy(g.initSpeedMin, speedMin, 12);
  std::memcpy(g.initSpeedMax, speedMax, 12);
  g.lifetimeFactorMin = 0.5f;
  g.lifetimeFactorMax = 1.5f;
  g.scaleMin[0] = 1.0f;
  g.scaleMax[0] = 3.0f;
  g.scaleMin[1] = 2.0f;
  g.scaleMax[1] = 2.5f;
  g.colour = 0x80FFFFFFu;
  mth::Matrix44 world;
  world.SetIdentity();
  world.m[0][0] = 0.0f;
  world.m[0][1] = 1.0f;
  world.m[1][0] = -1.0f;
  world.m[1][1] = 0.0f;
  world.SetRow(3, {10.0f, 20.0f, 30.0f}, 1.0f);
  RX3_SpriteFocus focus = WideFocus();
  const mth::Vector3 point = {1.0f, 2.0f, 3.0f};

  RX3_GpuSpriteRecord r;
  // Filling the record with 0xAB first exposes a field that FillRecord leaves unwritten, because
  // the expected record starts from zeros.
  std::memset(&r, 0xAB, sizeof(r));
  RX3_ShapeSpriteGen::FillRecord(r, g, material, point, world, focus, 10.0f, 9.0f);

  RX3_GpuSpriteRecord e = {};
  const f32 placed[3] = {10.0f - 2.0f, 20.0f + 1.0f, 30.0f + 3.0f};  // (1, 2, 3) turned a quarter and moved
  const f32 lanes1[3] = {12119.0f / 65535.0f, 30676.0f / 65535.0f, 52478.0f / 65535.0f};
  const f32 lanes2[3] = {39092.0f / 65535.0f, 54881.0f / 65535.0f, 747.0f / 65535.0f};
  for (u32 a = 0; a < 3; ++a) {
    // For x: 10 - 2 = 8 is the placed point, and the offset is 1 + 0.185 * 2 = 1.370, so the
    // position is 9.370. The offset is added after the matrix, along world axes. Positions use the
    // first set of lane values and speeds the second.
    e.position[a] = placed[a] + offMin[a] + lanes1[a] * (offMax[a] - offMin[a]);
    e.velocity[a] = speedMin[a] + lanes2[a] * (speedMax[a] - speedMin[a]);
  }
  u32 s = 42;
  // The six scalar draws must come in this order: the two signs, rotation, phase, atlas column,
  // atlas row. Kept as separate names, they show which field moves if the order changes.
  const u32 d1 = ShapeSpriteNextDraw(s), d2 = ShapeSpriteNextDraw(s), d3 = ShapeSpriteNextDraw(s);
  const u32 d4 = ShapeSpriteNextDraw(s), d5 = ShapeSpriteNextDraw(s), d6 = ShapeSpriteNextDraw(s);
  // The factor lies between 0.5 and 1.5 and scales the material's lifetime of 4. Lifetime and the
  // two scales read the random table, not the scalar generator, and move its cursor from 0 to 3.
  e.lifetime = (0.5f + 1.0f * mth::RandomTable[0]) * 4.0f;
  // An odd draw gives -1: 61304 is even, so the first sign is +1, while 60853 is odd and makes the
  // second -1.
  e.sign[0] = (d1 & 1) ? -1 : 1;
  e.sign[1] = (d2 & 1) ? -1 : 1;
  e.scale[0] = 1.0f + 2.0f * mth::RandomTable[1];
  e.scale[1] = 2.0f + 0.5f * mth::RandomTable[2];
  // The point (1, 2, 3) is about 3.74 from the camera at the origin, inside the fade start of 9,
  // so the alpha of 0x80 stays. The placed position is much farther away.
  e.colour = 0x80FFFFFFu;  // the camera is near: full alpha
  e.rotation = ShapeSpriteUnit(d3) * 2.0f - 1.0f;
  e.phase = ShapeSpriteUnit(d4);
  // The draws 46406 and 130392 give column 46406 % 4 = 2 and row 130392 % 3 = 0.
  e.atlas[0] = static_cast<u16>(d5 % 4);
  e.atlas[1] = static_cast<u16>(d6 % 3);
  // The axes are the first two rows of the matrix, so they carry its quarter turn but not its
  // translation.
  const f32 axisX[3] = {0.0f, 1.0f, 0.0f}, axisY[3] = {-1.0f, 0.0f, 0.0f};
  std::memcpy(e.axisX, axisX, 12);
  std::memcpy(e.axisY, axisY, 12);
  for (u32 a = 0; a < 3; ++a) {
    EXPECT_FLOAT_EQ(r.position[a], e.position[a]) << a;
    EXPECT_FLOAT_EQ(r.velocity[a], e.velocity[a]) << a;
    // Once compared with a float tolerance, these fields are overwritten with the expected values;
    // otherwise a rounding difference in the last bit would fail the byte comparison below.
    r.position[a] = e.position[a];
    r.velocity[a] = e.velocity[a];
  }
  EXPECT_EQ(r.birth, 0u);  // offset 68 is the pack's
  EXPECT_EQ(std::memcmp(&r, &e, sizeof(r)), 0);
  EXPECT_EQ(mth::QuickRandom::cursor, 3u);

  // Without the flags and the atlas: no scalar draws, signs +1, rotation and phase 0.
  Reset(42);
  g.flags = 0x18;
  material.m_SpriteFlags = 0;
  RX3_ShapeSpriteGen::FillRecord(r, g, material, point, world, focus, 10.0f, 9.0f);
  // An unchanged state shows that the draws are skipped altogether, not taken and dropped, so the
  // flags also affect the values that later sprites receive.
  EXPECT_EQ(mth::QuickRandom::state, 42u);
  EXPECT_EQ(r.sign[0], 1);
  EXPECT_EQ(r.sign[1], 1);
  EXPECT_EQ(r.rotation, 0.0f);
  EXPECT_EQ(r.phase, 0.0f);
  EXPECT_EQ(r.atlas[0] | r.atlas[1], 0);
}

TEST_F(RX3ShapeSpriteGen, PropertyRecordsAddressGeneratorFields) {
  RX3_ShapeSpriteGen gen;
  EXPECT_EQ(gen.GetKind(), RX3_Visual::kKindShapeSpriteGen);
  EXPECT_EQ(gen.ComputeVertexFormat(), 0u);
  EXPECT_EQ(gen.GetMaterialFlags(nullptr, nullptr), 0u);
  // Kind 1 sets a property and kind 2 reads it. A read writes its answer into the record itself,
  // so the first word is returned next to the handled flag.
  auto run = [&](u8 kind, u32 index, u32 property, std::vector<u32> words) {
    ShapeSpriteTestRecord r = ShapeSpriteRecord(kind, index, property, words);
    const u32 handled = gen.Execute(reinterpret_cast<CommandRecord*>(&r));
    return std::pair<u32, u32>{handled, r.words[0]};
  };
  EXPECT_EQ(run(1, 0, 23, {3}).first, 1u);
  ASSERT_EQ(gen.GetGeneratorCount(), 3u);
  EXPECT_EQ(run(2, 0, 23, {0}).second, 3u);
  RX3_SpriteGenerator* g = gen.GetGenerator(1);
  EXPECT_EQ(g->flags, 0x18u);

  // Id 4 sets the base rate and id 5 multiplies it into the current rate: 2 * 1.5 = 3. The base
  // stays at 2, which the later restart depends on.
  run(1, 1, 4, {ShapeSpriteBits(2.0f)});
  run(1, 1, 5, {ShapeSpriteBits(1.5f)});
  EXPECT_EQ(g->rate, 3.0f);
  EXPECT_EQ(run(2, 1, 5, {0}).first, 0u);  // id 5 only sets
  EXPECT_EQ(run(2, 1, 3, {0}).second, ShapeSpriteBits(3.0f));
  run(1, 1, 7, {ShapeSpriteBits(1.0f), ShapeSpriteBits(2.0f), ShapeSpriteBits(3.0f)});
  EXPECT_EQ(g->positionOffsetMin[2], 3.0f);
  run(1, 1, 17, {ShapeSpriteBits(0.5f), ShapeSpriteBits(0.25f)});
  EXPECT_EQ(g->scaleMin[1], 0.25f);
  run(1, 1, 1, {7});
  EXPECT_EQ(g->materialIndex, 7u);

  struct FlagCase {
    u32 property;
    u32 bits;
  };
  for (const FlagCase& c : {FlagCase{11, 0x1}, FlagCase{12, 0x2}, FlagCase{13, 0x3}, FlagCase{14, 0x4},
                            FlagCase{25, 0x8}, FlagCase{26, 0x10}}) {
    // Setting from 0 shows that no other bit is raised, and clearing from 0x1F that no other bit
    // falls. Property 13 covers two bits: 0 becomes 0x3, and 0x1F becomes 0x1C.
    g->flags = 0;
    run(1, 1, c.property, {1});
    EXPECT_EQ(g->flags, c.bits) << c.property;
    EXPECT_EQ(run(2, 1, c.property, {0}).second, 1u) << c.property;
    g->flags = 0x1F;
    run(1, 1, c.property, {0});
    EXPECT_EQ(g->flags, 0x1Fu & ~c.bits) << c.property;
  }
  g->flags = 0x1;
  EXPECT_EQ(run(2, 1, 13, {0}).second, 1u);  // either bit reads as set

  // Generator 5 of 3, an unknown id: not handled, nothing changed.
  EXPECT_EQ(run(1, 5, 4, {ShapeSpriteBits(9.0f)}).first, 0u);
  EXPECT_EQ(run(1, 1, 99, {1}).first, 0u);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(gen.GetGeneratorBaseRate(i), i == 1 ? 2.0f : 1.0f);
  // Queries with an index past the list answer 0 instead of reading a generator.
  EXPECT_EQ(gen.GetGeneratorRate(5), 0.0f);
  EXPECT_EQ(gen.IsGeneratorActive(5), 0u);

  // The source visual: a geometric one is kept, a lod one stores null.
  auto* geometric = new ShapeSpriteFakeVisual(RX3_Visual::kKindGeometric);
  auto* lod = new ShapeSpriteFakeVisual(RX3_Visual::kKindLod);
  run(1, 0, 2, {Keel::ToRef32(geometric)});
  EXPECT_EQ(gen.GetSource(), geometric);
  EXPECT_EQ(run(2, 0, 2, {0}).second, Keel::ToRef32(geometric));
  run(1, 0, 2, {Keel::ToRef32(lod)});
  EXPECT_EQ(gen.GetSource(), nullptr);
  // The test deletes both visuals itself: replacing a source does not release the old one, and the
  // refused lod visual was not taken.
  delete geometric;
  delete lod;

  // A restart: rate = base rate, active = enabled.
  g->flags = 0x8;
  // Active but not enabled. The restart derives the active bit 0x10 from the enabled bit 0x8, so
  // this generator drops to 0 while the other goes from 0x8 to 0x18.
  gen.GetGenerator(0)->flags = 0x10;
  gen.SetDirty(nullptr);
  EXPECT_EQ(g->rate, 2.0f);
  EXPECT_EQ(g->flags, 0x18u);
  EXPECT_EQ(gen.GetGenerator(0)->flags, 0x0u);

  run(1, 0, 23, {1});
  EXPECT_EQ(gen.GetGeneratorCount(), 1u);
}

TEST_F(RX3ShapeSpriteGen, ReleaseFreesEverythingAndMarkingUsesTheGeneratorsSets) {
  RX3_VisualTemplate* registrar = RX3_GetVisualKindTemplate(RX3_VisualKindId::kShapeSpriteGen);
  // Created through the registrar and later ended with Release, so the test has no delete of its
  // own.
  auto* gen = static_cast<RX3_ShapeSpriteGen*>(registrar->Create());
  ASSERT_NE(gen, nullptr);
  EXPECT_EQ(gen->GetTemplate(), registrar);
  gen->SetGeneratorCount(2);
  gen->GetGenerator(0)->materialIndex = 1;
  gen->GetGenerator(1)->materialIndex = 9;  // past the sets: the last one

  RX3_MultiMaterial sets;
  ASSERT_TRUE(sets.SetCount(3, true));
  // Index 1 marks the second set and index 9 is held to the last of the three. The first set is
  // used by no generator and must stay unmarked.
  EXPECT_EQ(gen->MarkUsedMaterials(&sets), 1u);
  EXPECT_EQ(sets.GetSet(0)->m_Flags & 0x1000, 0);
  EXPECT_EQ(sets.GetSet(1)->m_Flags & 0x1000, 0x1000);
  EXPECT_EQ(sets.GetSet(2)->m_Flags & 0x1000, 0x1000);
  EXPECT_EQ(gen->MarkUsedMaterials(nullptr), 1u);

  auto* shape = new RX3_SpriteShape();
  const RX3_SpriteTriangle t = Triangle(1.0f, 0.0f);
  ASSERT_TRUE(shape->SetTriangles(&t, 1));
  // The shape passes to the generator's set here, and the test does not free it.
  gen->GetShapeSet()->AddShape(shape);
  u32 releases = 0;
  auto* source = new ShapeSpriteFakeVisual(RX3_Visual::kKindGeometric, &releases);
  ShapeSpriteTestRecord r = ShapeSpriteRecord(1, 0, 2, {Keel::ToRef32(source)});
  gen->Execute(reinterpret_cast<CommandRecord*>(&r));
  gen->Release();  // the shapes and generators are freed (the sanitizer sees any leak)
  // The source still held at Release is released exactly once; the fake deletes itself at that
  // point, so it must not be touched afterwards.
  EXPECT_EQ(releases, 1u);
}

namespace {

// A payload: version, no multi-material, the generators, then the shape set.
void ShapeSpriteWriteGenerator(GeomWriter& w, u32 version, u32 flags) {
  w.U8(2);
  // The stored fields grow with the version, and their order here must match the loader byte for
  // byte. A version 1 generator takes 9 bytes, a version 7 one 105. Versions 4 and 6 add no field.
  if (version >= 1) w.F32(5.0f).F32(12.0f);
  if (version >= 3) w.F32(3.0f).F32(0.2f);
  if (version >= 2) {
    w.U32(flags);
    // Four vectors counting from 0 to 11. As each number differs, a shifted read shows up: the
    // last part of the largest speed must be 11.
    for (u32 i = 0; i < 12; ++i) w.F32(static_cast<f32>(i));
    w.F32(0.5f).F32(2.0f).F32(1.0f).F32(1.0f).F32(2.0f).F32(2.0f).U32(0x11223344u);
  }
  if (version >= 5) w.F32(1.5f);
  if (version >= 7) w.U32(77);
}

void ShapeSpriteWriteShapes(GeomWriter& w, u32 triangles) {
  w.U32(0).U32(1).U32(triangles);
  for (u32 t = 0; t < triangles; ++t) {
    // The corner values count from 0 to 8, so the last part of the third corner is 8. Area and
    // start follow, making 44 bytes per triangle.
    for (u32 k = 0; k < 9; ++k) w.F32(static_cast<f32>(k));
    w.F32(1.0f).F32(static_cast<f32>(t));
  }
  // The shape's total area and box come first, then the box of the whole set, which is one unit
  // wider on each side so the two cannot be confused.
  w.F32(static_cast<f32>(triangles)).Vec({0, 0, 0}).Vec({8, 8, 8}).Vec({-1, -1, -1}).Vec({9, 9, 9});
}

}  // namespace

TEST_F(RX3ShapeSpriteGen, PayloadsOfEachVersionAndDamagedCounts) {
  // Each payload is written and read in both byte orders; the writer and the reader must be given
  // the same flag.
  for (bool big : {false, true}) {
    GeomWriter w;
    w.big = big;
    w.U32(7).U32(0).U32(2);
    ShapeSpriteWriteGenerator(w, 7, 0x7);
    ShapeSpriteWriteGenerator(w, 7, 0x10);
    ShapeSpriteWriteShapes(w, 3);
    RX3_ShapeSpriteGen gen;
    MemoryStream stream(w.data.data(), static_cast<u32>(w.data.size()));
    StreamReader reader(&stream, big);
    EXPECT_TRUE(gen.Load(reader, DataFileHeader(true)));
    ASSERT_EQ(gen.GetGeneratorCount(), 2u);
    const RX3_SpriteGenerator* g = gen.GetGenerator(0);
    EXPECT_EQ(g->materialIndex, 2u);
    EXPECT_EQ(g->baseRate, 5.0f);
    // The current rate is not stored in the payload and starts out equal to the base rate.
    EXPECT_EQ(g->rate, 5.0f);
    EXPECT_EQ(g->outerRadius, 12.0f);
    EXPECT_EQ(g->focusDistance, 3.0f);
    EXPECT_EQ(g->fadeBand, 0.2f);
    EXPECT_EQ(g->flags, 0x7u);  // version 6 on keeps the stored flags
    EXPECT_EQ(g->initSpeedMax[2], 11.0f);
    EXPECT_EQ(g->scaleMax[1], 2.0f);
    EXPECT_EQ(g->colour, 0x11223344u);
    EXPECT_EQ(g->innerRadius, 1.5f);
    EXPECT_EQ(gen.GetGeneratorUserWord(1), 77u);
    RX3_SpriteShapeSet* set = gen.GetShapeSet();
    ASSERT_EQ(set->GetShapeCount(), 1u);
    EXPECT_EQ(set->GetShape(0)->GetTriangleCount(), 3u);
    EXPECT_EQ(set->GetShape(0)->GetTriangles()[2].c[2], 8.0f);
    EXPECT_EQ(set->GetShape(0)->boxMax.y, 8.0f);
    EXPECT_EQ(set->boxMin.x, -1.0f);
    EXPECT_EQ(set->boxMax.z, 9.0f);
  }
  {
    // Version 3: one generator, no inner radius, enabled.
    GeomWriter w;
    // This version has no generator count: the single generator follows the multi-material word
    // directly.
    w.U32(3).U32(0);
    ShapeSpriteWriteGenerator(w, 3, 0x10);
    ShapeSpriteWriteShapes(w, 1);
    RX3_ShapeSpriteGen gen;
    MemoryStream stream(w.data.data(), static_cast<u32>(w.data.size()));
    StreamReader reader(&stream, false);
    gen.Load(reader, DataFileHeader(true));
    ASSERT_EQ(gen.GetGeneratorCount(), 1u);
    EXPECT_EQ(gen.GetGenerator(0)->innerRadius, 0.0f);
    // The stored word is 0x10. Before version 6 the loader adds the enabled bit 0x8, which gives
    // 0x18.
    EXPECT_EQ(gen.GetGenerator(0)->flags, 0x18u);
    EXPECT_EQ(gen.GetShapeSet()->GetShapeCount(), 1u);
  }
  {
    // Counts beyond the bytes left are refused before anything is made.
    GeomWriter w;
    w.U32(7).U32(0).U32(0x10000000u);
    RX3_ShapeSpriteGen gen;
    MemoryStream stream(w.data.data(), static_cast<u32>(w.data.size()));
    StreamReader reader(&stream, false);
    gen.Load(reader, DataFileHeader(true));
    EXPECT_EQ(gen.GetGeneratorCount(), 0u);

    GeomWriter s;
    s.U32(1).U32(0);
    ShapeSpriteWriteGenerator(s, 1, 0);
    // At 44 bytes each, this many triangles would need about 738 million bytes. The generator read
    // before it is kept, and no shape is added.
    s.U32(0).U32(1).U32(0x01000000u);  // a shape with far more triangles than bytes
    RX3_ShapeSpriteGen gen2;
    MemoryStream stream2(s.data.data(), static_cast<u32>(s.data.size()));
    StreamReader reader2(&stream2, false);
    gen2.Load(reader2, DataFileHeader(true));
    EXPECT_EQ(gen2.GetGeneratorCount(), 1u);
    EXPECT_EQ(gen2.GetShapeSet()->GetShapeCount(), 0u);
  }
}

namespace {

// Receives the generator's batches in place of the renderer's manager.
struct ShapeSpriteRecordingManager : RX3_GpuSpriteManager {
  u32 AddSprites(const RX3_GpuSpriteRecord* records, u32 count, RX3_material_GPUSprite* material,
                 u32 visibility) override {
    batches.push_back(count);
    this->material = material;
    this->visibility = visibility;
    sprites.insert(sprites.end(), records, records + count);
    // Reports every sprite as stored, so the generator carries on with its next batch. The records
    // are copied above and outlive the caller's buffer.
    return count;
  }
  std::vector<u32> batches;
  std::vector<RX3_GpuSpriteRecord> sprites;
  RX3_material_GPUSprite* material = nullptr;
  u32 visibility = 0;
};

// The renderer on the recording device with one main view at the origin looking down +z
// (its third row); Simulate runs inside the frame, where the active views exist.
class RX3ShapeSpriteGenFrame : public RX3ShapeSpriteGen {
 protected:
  void SetUp() override {
    RX3ShapeSpriteGen::SetUp();
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    // Read after the renderer has started, and put back before it stops, so the recorder is not
    // left installed when the fixture goes away.
    m_Saved = RX3_GpuSpriteManager::Current();
    RX3_GpuSpriteManager::SetCurrent(&recorder);

    auto* multiMaterial = new RX3_MultiMaterial();
    ASSERT_TRUE(multiMaterial->SetCount(2, true));
    sprite = new RX3_material_GPUSprite();
    sprite->m_SpriteLifetime = 2.0f;
    multiMaterial->GetSet(0)->SetMaterialCount(1);
    multiMaterial->GetSet(0)->SetMaterial(0, sprite);
    multiMaterial->GetSet(1)->SetMaterialCount(1);
    // The second set holds a material that is not a sprite one, for the case where a generator
    // must skip it.
    multiMaterial->GetSet(1)->SetMaterial(0, new RX3_material_BasicOpaque());
    gen.SetMultiMaterial(multiMaterial);
    // One shape of area 100 on the plane z = 5, in front of the camera.
    auto* shape = new RX3_SpriteShape();
    // Two halves of a 10 x 10 square, 50 each with starts at 0 and 50. Areas, total and boxes are
    // part of a loaded payload, so a shape made by hand must be given them.
    const RX3_SpriteTriangle t[2] = {Triangle(50.0f, 0.0f, {-5, -5, 5}, {5, -5, 5}, {5, 5, 5}),
                                     Triangle(50.0f, 50.0f, {-5, -5, 5}, {5, 5, 5}, {-5, 5, 5})};
    ASSERT_TRUE(shape->SetTriangles(t, 2));
    shape->totalArea = 100.0f;
    shape->boxMin = {-5, -5, 5};
    shape->boxMax = {5, 5, 5};
    gen.GetShapeSet()->AddShape(shape);
    gen.GetShapeSet()->boxMin = shape->boxMin;
    gen.GetShapeSet()->boxMax = shape->boxMax;
    gen.SetGeneratorCount(1);
    // The corners of the square are about 8.7 from the camera, far inside this radius, so no point
    // is dropped and the expected counts are exact.
    gen.GetGenerator(0)->outerRadius = 100.0f;
    gen.GetGenerator(0)->focusDistance = 5.0f;
    object = new RX3_SceneObject();
    object->SetVisibilityWord(0x21);
    mth::Matrix44 identity;
    identity.SetIdentity();
    object->SetMatrix(identity);
    // The hook is a plain function pointer, made by the unary plus on a lambda, and such a lambda
    // cannot capture. A static local can be used without capture, and each SetUp points it at the
    // current fixture.
    static RX3ShapeSpriteGenFrame* self;
    self = this;
    RX3_Renderer* renderer = RX3_Renderer::Get();
    ASSERT_TRUE(renderer->AddFrameHook(+[](void*, u32) { self->gen.Simulate(self->object, self->m_Step); }, nullptr,
                                       renderer, 0));
  }
  void TearDown() override {
    RX3_GpuSpriteManager::SetCurrent(m_Saved);
    // The multi-material is let go while the renderer is still running, and the random sources are
    // restored last, mirroring the order of SetUp.
    gen.SetMultiMaterial(nullptr);
    delete object;
    rx3test::StopRenderer();
    RX3ShapeSpriteGen::TearDown();
  }
  // Runs Simulate(step) inside one frame with a main view.
  void SimulateInFrame(f32 step) {
    RX3_Renderer* renderer = RX3_Renderer::Get();
    RenderViewRecord v{};
    mth::Matrix44 m;
    m.SetIdentity();
    v.viewport.camera.SetMatrix(m);
    // The view is added anew for each frame, and the step is stored before RunFrame because the
    // hook reads it from there.
    renderer->AddView(v);
    m_Step = step;
    renderer->RunFrame(0, 0);
  }

  int m_Window = 0;
  RX3_GpuSpriteManager* m_Saved = nullptr;
  ShapeSpriteRecordingManager recorder;
  RX3_material_GPUSprite* sprite = nullptr;
  RX3_ShapeSpriteGen gen;
  RX3_SceneObject* object = nullptr;
  f32 m_Step = 0.0f;
};

}  // namespace

TEST_F(RX3ShapeSpriteGenFrame, ActiveGeneratorsWithASpriteMaterialEmitInBatches) {
  RX3_SpriteGenerator* g = gen.GetGenerator(0);
  // A marker value: if it is still there afterwards, Simulate left the word alone and did not
  // write a zero.
  g->emittedPerSecond = 123;
  // Outside a frame there is no active view: nothing, and the rate word stays.
  gen.Simulate(object, 0.05f);
  EXPECT_TRUE(recorder.batches.empty());
  EXPECT_EQ(g->emittedPerSecond, 123u);

  // Not active, a set that is not a sprite material, an index past the sets: nothing.
  struct Skip {
    u32 flags;
    u8 index;
  };
  // The flags 0x8 mean enabled but not active. Index 1 names the opaque material, and index 5 lies
  // past the two sets.
  for (const Skip& s : {Skip{0x8, 0}, Skip{0x18, 1}, Skip{0x18, 5}}) {
    g->flags = s.flags;
    g->materialIndex = s.index;
    SimulateInFrame(0.05f);
    EXPECT_TRUE(recorder.batches.empty()) << s.flags << " " << s.index;
    EXPECT_EQ(g->emittedPerSecond, 123u);
  }
  g->flags = 0x18;
  g->materialIndex = 0;
  EXPECT_EQ(gen.GetGeneratorMaterial(0), sprite);

  // 20 a unit per second over 100 units for 0.2 s taken as 0.05 s: exactly 100 points.
  g->rate = 20.0f;
  SimulateInFrame(0.2f);
  // The braces make a list with the single entry 100: 20 * 100 * 0.05 = 100 points, one full
  // batch.
  EXPECT_EQ(recorder.batches, std::vector<u32>({100}));
  // The figure is points over the shortened step, 100 / 0.05 = 2000. Dividing by the 0.2 that was
  // passed in would give 500.
  EXPECT_EQ(g->emittedPerSecond, 2000u);
  EXPECT_EQ(recorder.material, sprite);
  EXPECT_EQ(recorder.visibility, 0x21u);
  for (const RX3_GpuSpriteRecord& r : recorder.sprites) {
    EXPECT_NEAR(r.position[2], 5.0f, 1e-5f);
    EXPECT_GE(r.lifetime, 2.0f);
  }

  // A frame takes at most 1000 points, handed over 100 at a time.
  recorder.batches.clear();
  g->rate = 400.0f;
  SimulateInFrame(0.05f);
  // Here the parentheses mean ten entries of 100. The rate asks for 400 * 100 * 0.05 = 2000
  // points, and the cap halves that.
  EXPECT_EQ(recorder.batches, std::vector<u32>(10, 100));
  // Counted from the points really taken, 1000 / 0.05 = 20000, and not from the 40000 a second
  // that the rate asks for.
  EXPECT_EQ(g->emittedPerSecond, 20000u);

  // The renderer's own manager stores them in a pack of the material.
  RX3_GpuSpriteManager* own = RX3_Renderer::Get()->GetGpuSpriteManager();
  // From here on the sprites bypass the recorder, so the checks below look at the packs of the
  // renderer's own manager.
  RX3_GpuSpriteManager::SetCurrent(own);
  g->rate = 20.0f;
  SimulateInFrame(0.05f);
  ASSERT_EQ(own->GetPackCount(), 1u);
  EXPECT_EQ(own->GetPack(0)->GetPack()->GetMaterial(), sprite);
  EXPECT_EQ(own->GetPack(0)->GetPack()->GetCount(), 100u);
  EXPECT_EQ(own->GetPack(0)->GetVisibilityWord(), 0x21u);
  // The material goes with the multi-material before the renderer deletes the pack.
  own->GetPack(0)->SetMaterial(nullptr);
  RX3_GpuSpriteManager::SetCurrent(&recorder);
}

TEST_F(RX3ShapeSpriteGenFrame, TheWritersQueueSetRecordsThatTheFrameApplies) {
  RX3_SpriteGenerator* g = gen.GetGenerator(0);
  g->baseRate = 4.0f;
  // The writers only queue. The scale works on the base rate, 4 * 0.5 = 2, and not on the current
  // rate of 1.
  gen.PushGeneratorRateScale(0, 0.5f);
  gen.PushGeneratorActive(0, false);
  EXPECT_EQ(g->rate, 1.0f);  // nothing before the lists run
  // A step of 0 lets the frame apply the queued records without any time passing for new points.
  SimulateInFrame(0.0f);
  EXPECT_EQ(g->rate, 2.0f);
  EXPECT_EQ(gen.IsGeneratorActive(0), 0u);
  // A second round shows that a rate can also be set directly and that a stopped generator can be
  // switched on again.
  gen.PushGeneratorRate(0, 7.0f);
  gen.PushGeneratorActive(0, true);
  SimulateInFrame(0.0f);
  EXPECT_EQ(gen.GetGeneratorRate(0), 7.0f);
  EXPECT_EQ(gen.IsGeneratorActive(0), 1u);
}
