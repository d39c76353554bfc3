/*
 * These googletest cases check ray casts against geometric visuals, and also bounds, triangle
 * tags, the editing setters, object modifiers and triangle numbering. Visuals come from two
 * routes: RayCastMesh fills one through the setters and closes it with FinishEdit, while
 * RayCastLoad serializes a hand-built stored mesh and loads it back, which allows exact tags and
 * tree nodes. Most casts then go through RayCastRun, which prefills query and outputs with marker
 * values so that a test can tell written results from untouched ones. The filter callbacks log
 * what they were asked into file-level vectors, so a test has to clear those before it counts.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/base/math/tables.h"
#include "engine/base/math/transform.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

namespace {

// Ends a visual through Release. A plain delete would not match the block, which RayCastNewVisual
// takes from the engine allocator.
struct RayCastVisualDeleter {
  void operator()(RX3_geometric* g) const { g->Release(); }
};
using RayCastVisualPtr = std::unique_ptr<RX3_geometric, RayCastVisualDeleter>;

// Gets a 16-byte aligned block from the engine allocator and constructs the visual in place. The
// returned pointer owns it and calls Release at scope end.
RayCastVisualPtr RayCastNewVisual() {
  void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
  return RayCastVisualPtr(new (block) RX3_geometric());
}

// Corner triples of a triangle whose face looks along +z (hit by rays going down).
struct RayCastTri {
  // Point indices, clockwise when seen from +z. For example (0,0), (0,2), (2,0) faces up; swapping
  // two corners turns the face down, and a downward cast without kDoubleSided would then miss it.
  u16 a, b, c;
};

// A visual filled through the editing setters: the points, and per element its material and
// triangles; the bounds fitted to the points.
RayCastVisualPtr RayCastMesh(const std::vector<mth::Vector3>& points, const std::vector<u16>& materials,
                             const std::vector<std::vector<RayCastTri>>& elements, u32 flags = 0,
                             bool buildTree = false) {
  // The order below matters: arrays first, then points and elements, then triangles, and
  // FinishEdit last, because bounds and tree are worked out from the finished points and
  // triangles. materials needs at least one entry per element.
  RayCastVisualPtr g = RayCastNewVisual();
  // Points come first and the element count fourth; the zero counts leave out normals and texture
  // coordinates. EXPECT is used because googletest's ASSERT macros return without a value and so
  // do not compile in a function that returns one.
  EXPECT_TRUE(g->CreateArrays(static_cast<u32>(points.size()), 0, 0, static_cast<u32>(elements.size()), 0, 0, 0, 0,
                              flags, false, false));
  for (u32 i = 0; i < points.size(); ++i) g->SetPoint(i, points[i].x, points[i].y, points[i].z);
  for (u32 e = 0; e < elements.size(); ++e) {
    // SetElement gives the element its triangle count, so it has to run before SetTriangle writes
    // into that element.
    EXPECT_TRUE(g->SetElement(e, static_cast<u32>(elements[e].size()), materials[e], 0xFFFF, false));
    for (u32 t = 0; t < elements[e].size(); ++t) {
      // SetTriangle reads 15 indices. The first three are the points; the other twelve are zero
      // here, as this mesh has no arrays for them to refer to.
      const u16 indices[15] = {elements[e][t].a, elements[e][t].b, elements[e][t].c};
      g->SetTriangle(e, t, indices);
    }
  }
  g->FinishEdit(buildTree, false);
  return g;
}

// Two squares of two triangles over [0, 2] x [0, 2]: element 0 at z = 0 (material 2),
// element 1 at z = 1 (material 5).
RayCastVisualPtr RayCastTwoFloors() {
  // Each square is split along the line x + y = 2. Triangle 0 covers the side near the origin, so
  // (0.5, 0.5) lands in it, and triangle 1 covers the far side, so (1.5, 1.5) lands there. Many
  // expected triangle numbers below rest on this.
  return RayCastMesh({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}},
                     {2, 5}, {{{0, 3, 1}, {1, 3, 2}}, {{4, 7, 5}, {5, 7, 6}}});
}

RX3_RayCastQuery RayCastQueryOf(f32 length, u8 flags) {
  RX3_RayCastQuery q;
  // Gives every byte a known value before the fields are set, so that a later memcmp can show that
  // a cast left the whole query alone.
  std::memset(&q, 0x5A, sizeof(q));
  q.distance = length;
  q.flags = flags;
  // A marker: a hit overwrites it with -1, while a miss that writes nothing leaves 7.
  q.hitWord = 7;
  return q;
}

struct RayCastResult {
  bool hit;
  RX3_RayCastQuery query;
  // -9 is neither a valid index nor the -1 used for an unset hint, so an output still at -9 was
  // not written.
  s32 element = -9, triangle = -9;
};

// Casts once with a fresh query and no hint. What the cast stores in the hints is dropped here;
// the hint test calls RayCast itself.
RayCastResult RayCastRun(const RX3_geometric& g, const ObjectTransform& t, mth::Vector3 origin,
                         mth::Vector3 direction, f32 length, u8 flags, RX3_ElementFilter elementFilter = nullptr,
                         RX3_TagFilter tagFilter = nullptr) {
  RayCastResult r;
  r.query = RayCastQueryOf(length, flags);
  s32 hintE = -1, hintT = -1;
  r.hit = g.RayCast(t, origin, direction, &r.query, &r.element, &r.triangle, &hintE, &hintT, elementFilter, tagFilter);
  return r;
}

// Compares per axis with a tolerance of 1e-4, which is fine enough to notice the 0.001 margin
// checked in the bounds test.
bool RayCastNear(const mth::Vector3& a, const mth::Vector3& b) {
  return std::fabs(a.x - b.x) < 1e-4f && std::fabs(a.y - b.y) < 1e-4f && std::fabs(a.z - b.z) < 1e-4f;
}

ObjectTransform RayCastPlaced(mth::Vector3 position) {
  ObjectTransform t = mth::IdentityTransform;
  t.position = position;
  return t;
}

// A stored mesh with one element of `count` copies of one triangle and the given first tags.
rx3geomtest::StoredMesh RayCastTaggedMesh(const std::vector<u16>& firstTags) {
  rx3geomtest::StoredMesh m;
  m.flags = 0x10;
  m.points = {{0, 0, 0}, {0, 2, 0}, {2, 0, 0}};
  rx3geomtest::StoredElement e;
  // One upward-facing triangle, repeated once per tag. As the copies coincide, a ray meets them
  // all at the same distance and the tags alone decide which copy answers.
  RX3_GeometricTriangle t{};
  t.points[0] = 0, t.points[1] = 1, t.points[2] = 2;
  e.triangles.assign(firstTags.size(), t);
  m.elements = {e};
  m.tags = true;
  // One flat list per element holding two tags per triangle in turn. First tags {4, 9} become 4,
  // 1004, 9, 1009, so each table can be told apart by its values.
  m.tagPairs.resize(1);
  for (u16 tag : firstTags) {
    m.tagPairs[0].push_back(tag);
    m.tagPairs[0].push_back(static_cast<u16>(tag + 1000));
  }
  return m;
}

RayCastVisualPtr RayCastLoad(const rx3geomtest::StoredMesh& m) {
  RayCastVisualPtr g = RayCastNewVisual();
  // Has to stay alive until Load is done, because the stream reads from this buffer.
  rx3geomtest::Bytes copy = rx3geomtest::GeometricPayload(m, 46, false);
  MemoryStream stream(copy.data(), static_cast<u32>(copy.size()));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  EXPECT_TRUE(g->Load(reader, header));
  // Fits the bounds to the loaded points. A cast checks the box first, so outdated bounds could
  // reject a ray before any triangle is tested.
  g->RefitBounds();
  return g;
}

// The filter receives nothing but the material, so its log has to live outside it. It grows until
// a test clears it.
std::vector<u32> g_RayCastAskedMaterials;
bool RayCastRejectMaterial5(u32 material) {
  g_RayCastAskedMaterials.push_back(material);
  return material != 5;
}

std::vector<u16> g_RayCastAskedTags;
// Returns true to accept a tag: 7 and everything from 100 up are refused. The tag is logged before
// the decision, so refused tags are counted too.
bool RayCastTagFilter(u16 tag) {
  g_RayCastAskedTags.push_back(tag);
  return tag != 7 && tag < 100;
}
u32 RayCastAskedFor(u16 tag) {
  u32 n = 0;
  for (u16 t : g_RayCastAskedTags) n += t == tag;
  return n;
}

}  // namespace

// The visual is moved by 10 along x, so world x = 10.5 is local x = 0.5. This catches a cast that
// forgets to bring the ray into object space or the hit point back to world space.
TEST(RX3GeometricRayCast, NearestHitBackFacesAndMissedBox) {
  RayCastVisualPtr g = RayCastTwoFloors();
  const ObjectTransform moved = RayCastPlaced({10, 0, 0});
  RayCastResult r = RayCastRun(*g, moved, {10.5f, 0.5f, 5}, {0, 0, -1}, 10, 0);
  ASSERT_TRUE(r.hit);
  // From z = 5 down to the upper floor at z = 1. The lower floor would give 5, so 4 shows that the
  // nearest hit replaced the one found earlier.
  EXPECT_FLOAT_EQ(r.query.distance, 4.0f);
  EXPECT_EQ(r.query.hitWord, -1);
  EXPECT_TRUE(RayCastNear(r.query.position, {10.5f, 0.5f, 1}));
  EXPECT_TRUE(RayCastNear(r.query.normal, {0, 0, 1}));
  EXPECT_EQ(r.element, 1);
  EXPECT_EQ(r.triangle, 0);

  // Stopping at the first hit takes element 0, found first.
  r = RayCastRun(*g, moved, {10.5f, 0.5f, 5}, {0, 0, -1}, 10, RX3_RayCastQuery::kFirstHit);
  // Element 0 is the farther floor, at distance 5 instead of 4: with kFirstHit the order of
  // elements decides, not the distance.
  ASSERT_TRUE(r.hit);
  EXPECT_EQ(r.element, 0);
  EXPECT_FLOAT_EQ(r.query.distance, 5.0f);

  // From below every face looks away unless both faces count.
  r = RayCastRun(*g, moved, {11.5f, 1.5f, -5}, {0, 0, 1}, 10, 0);
  EXPECT_FALSE(r.hit);
  r = RayCastRun(*g, moved, {11.5f, 1.5f, -5}, {0, 0, 1}, 10, RX3_RayCastQuery::kDoubleSided);
  ASSERT_TRUE(r.hit);
  EXPECT_EQ(r.element, 0);
  // Local (1.5, 1.5) lies beyond the diagonal x + y = 2, hence triangle 1, and from z = -5 the
  // floor at z = 0 is 5 away.
  EXPECT_EQ(r.triangle, 1);
  EXPECT_FLOAT_EQ(r.query.distance, 5.0f);

  // Too short a segment and a missed box both answer false; the missed box leaves the query
  // and the outputs untouched.
  EXPECT_FALSE(RayCastRun(*g, moved, {10.5f, 0.5f, 5}, {0, 0, -1}, 3.5f, 0).hit);
  // Built by the same call that RayCastRun uses, so the two queries match byte for byte as long as
  // the cast writes nothing.
  const RX3_RayCastQuery before = RayCastQueryOf(10, 0);
  r = RayCastRun(*g, moved, {20, 20, 5}, {0, 0, -1}, 10, 0);
  EXPECT_FALSE(r.hit);
  EXPECT_EQ(std::memcmp(&r.query, &before, sizeof(before)), 0);
  EXPECT_EQ(r.element, -9);
}

// With a scale of 2, distances inside the object are half the world ones. Length, hit distance and
// position all have to be in world units, and the normal has to come back with unit length.
TEST(RX3GeometricRayCast, ScaledObjectsReportWorldDistancesAndZeroDirectionsMiss) {
  RayCastVisualPtr g = RayCastTwoFloors();
  ObjectTransform scaled = mth::IdentityTransform;
  mth::Matrix44 two;
  two.SetIdentity();
  two.m[0][0] = two.m[1][1] = two.m[2][2] = 2.0f;
  scaled.SetScaleMatrix(two);
  ASSERT_TRUE(scaled.IsScaled());
  // The upper floor sits at world z = 2.
  RayCastResult r = RayCastRun(*g, scaled, {1, 1, 10}, {0, 0, -1}, 20, 0);
  ASSERT_TRUE(r.hit);
  // From z = 10 to the scaled floor at z = 2. An unconverted object-space distance would be 4.
  EXPECT_NEAR(r.query.distance, 8.0f, 1e-4f);
  EXPECT_TRUE(RayCastNear(r.query.position, {1, 1, 2}));
  EXPECT_TRUE(RayCastNear(r.query.normal, {0, 0, 1}));
  // The world length limits the segment: 7.5 world units fall short of the floor.
  EXPECT_FALSE(RayCastRun(*g, scaled, {1, 1, 10}, {0, 0, -1}, 7.5f, 0).hit);

  // A zero direction inside the box reaches no triangle and writes nothing.
  r = RayCastRun(*g, mth::IdentityTransform, {0.5f, 0.5f, 0.5f}, {0, 0, 0}, 10, 0);
  // The origin lies between the floors, so the box test does not reject the ray; the miss has to
  // come from the triangle stage, and hitWord still holds its marker 7.
  EXPECT_FALSE(r.hit);
  EXPECT_EQ(r.query.hitWord, 7);
}

// A hint names the element and triangle to try before the others. It settles the cast only if
// kFirstHit is set and that triangle is hit; in the other cases here both hints come back as -1.
TEST(RX3GeometricRayCast, HintsAreTriedFirstAndKeptOnlyWhenTheyAnswer) {
  RayCastVisualPtr g = RayCastTwoFloors();
  const struct {
    u8 flags;
    s32 hintE, hintT;
    bool kept;
    s32 element;
  } cases[] = {
      {RX3_RayCastQuery::kFirstHit, 1, 0, true, 1},  // the hint hits: answered at once
      {RX3_RayCastQuery::kFirstHit, 1, 1, false, 0},  // the hint misses: the first found
      {0, 0, 0, false, 1},                             // without stop-at-first the nearest wins
      {RX3_RayCastQuery::kFirstHit, 7, 0, false, 0},  // a hint past the elements is passed over
  };
  // The ray at (0.5, 0.5) crosses triangle 0 of both floors. So hint 1/0 hits, while hint 1/1
  // names the far half of the upper floor and misses, leaving element 0 as the first found.
  for (const auto& c : cases) {
    RX3_RayCastQuery q = RayCastQueryOf(10, c.flags);
    s32 e = -9, t = -9, hintE = c.hintE, hintT = c.hintT;
    ASSERT_TRUE(g->RayCast(mth::IdentityTransform, {0.5f, 0.5f, 5}, {0, 0, -1}, &q, &e, &t, &hintE, &hintT, nullptr,
                           nullptr));
    EXPECT_EQ(e, c.element) << c.hintE << "/" << c.hintT;
    EXPECT_EQ(hintE, c.kept ? c.hintE : -1);
    EXPECT_EQ(hintT, c.kept ? c.hintT : -1);
  }
}

TEST(RX3GeometricRayCast, ElementAndTagFilters) {
  RayCastVisualPtr g = RayCastTwoFloors();
  g_RayCastAskedMaterials.clear();
  RayCastResult r = RayCastRun(*g, mth::IdentityTransform, {0.5f, 0.5f, 5}, {0, 0, -1}, 10, 0, RayCastRejectMaterial5);
  ASSERT_TRUE(r.hit);
  EXPECT_EQ(r.element, 0);
  // The filter is asked once per element, in element order, and gets the element's material.
  // Refusing 5 removes the nearer floor, so the lower one answers.
  EXPECT_EQ(g_RayCastAskedMaterials, (std::vector<u32>{2, 5}));

  // Tag 7 is rejected and asked once per cast; 64 rejected tags fill that list, so the 65th
  // is asked again whenever another tag came in between.
  std::vector<u16> tags = {7, 1, 7, 1, 7};
  // With 7 already refused, tags 100 to 162 bring the list to 64 entries, so 163 and 164 find it
  // full.
  for (u16 t = 100; t < 164; ++t) tags.push_back(t);
  for (u32 i = 0; i < 3; ++i) tags.push_back(164), tags.push_back(1);
  tags.push_back(7);
  RayCastVisualPtr tagged = RayCastLoad(RayCastTaggedMesh(tags));
  ASSERT_EQ(tagged->GetTriangleTag(0, 0, 3), 1u);
  g_RayCastAskedTags.clear();
  // The log is not cleared between the casts, so the expected counts grow with the cast number.
  // This shows that remembered answers last for one cast and are not carried into the next.
  for (u32 cast = 1; cast <= 2; ++cast) {
    r = RayCastRun(*tagged, mth::IdentityTransform, {0.5f, 0.5f, 5}, {0, 0, -1}, 10, 0, nullptr, RayCastTagFilter);
    ASSERT_TRUE(r.hit);
    EXPECT_EQ(r.triangle, 1);  // the first accepted copy; the later ones are not nearer
    EXPECT_EQ(RayCastAskedFor(7), cast);
    // Tag 1 sits on five copies but is asked once, so accepted answers are remembered as well.
    EXPECT_EQ(RayCastAskedFor(1), cast);
    // 163 no longer fits the list but occurs on one copy only, hence one question per cast.
    EXPECT_EQ(RayCastAskedFor(163), cast);
    // 164 does not fit either, and a copy with tag 1 follows each of its three uses, so it is
    // asked anew each time.
    EXPECT_EQ(RayCastAskedFor(164), 3 * cast);
  }
  g_RayCastAskedTags.clear();
  // Every copy rejected: no hit.
  RayCastVisualPtr sevens = RayCastLoad(RayCastTaggedMesh({7, 7, 7}));
  EXPECT_FALSE(RayCastRun(*sevens, mth::IdentityTransform, {0.5f, 0.5f, 5}, {0, 0, -1}, 10, 0, nullptr,
                          RayCastTagFilter)
                   .hit);
  EXPECT_EQ(g_RayCastAskedTags, (std::vector<u16>{7}));
}

// Casts the same rays at two equal meshes, one with a tree and one without, and expects the same
// answers. The plain cast serves as the reference for the tree walk.
TEST(RX3GeometricRayCast, TreeCastsMatchPlainCastsAndSkipBadCorners) {
  // A bumpy 8 x 8 grid with two large triangles across it, which the tree files under
  // several leaves.
  std::vector<mth::Vector3> points;
  for (u32 y = 0; y <= 8; ++y)
    for (u32 x = 0; x <= 8; ++x)
      points.push_back({static_cast<f32>(x), static_cast<f32>(y), 0.3f * std::sin(static_cast<f32>(x * 3 + y))});
  // Index of the first extra point: the 9 x 9 grid points take 0 to 80, so this is 81.
  const u16 base = static_cast<u16>(points.size());
  points.push_back({0, 0, 0.5f});
  points.push_back({0, 8, 0.5f});
  points.push_back({8, 0, 0.5f});
  std::vector<RayCastTri> ground, big;
  for (u16 y = 0; y < 8; ++y)
    for (u16 x = 0; x < 8; ++x) {
      const u16 i = static_cast<u16>(y * 9 + x);
      // i + 1 is the next point along x and i + 9 the next along y. Both halves of a cell keep the
      // upward corner order.
      ground.push_back({i, static_cast<u16>(i + 9), static_cast<u16>(i + 1)});
      ground.push_back({static_cast<u16>(i + 1), static_cast<u16>(i + 9), static_cast<u16>(i + 10)});
    }
  // Flat at z = 0.5, above the ground, whose height stays within 0.3. It covers the half of the
  // grid where x + y is below 8.
  big.push_back({base, static_cast<u16>(base + 1), static_cast<u16>(base + 2)});
  // Runs from corner to corner of the grid, covering the half where y is at most x.
  big.push_back({0, 80, 8});
  RayCastVisualPtr plain = RayCastMesh(points, {0, 1}, {ground, big});
  // kKeepSource is needed as well as buildTree; without that flag FinishEdit leaves the visual
  // without a tree.
  RayCastVisualPtr treed = RayCastMesh(points, {0, 1}, {ground, big}, RX3_geometric::kKeepSource, true);
  ASSERT_EQ(plain->GetTriangleTree(), nullptr);
  ASSERT_NE(treed->GetTriangleTree(), nullptr);
  const RX3_TriangleTree& tree = *treed->GetTriangleTree();
  // Counts how many leaf entries name element 1, triangle 0. In a leaf, the node word shifted
  // right by 2 is the number of lists.
  u32 listings = 0;
  for (u32 n = 0; n < tree.GetNodeCount(); ++n)
    if (!tree.GetChildren(n, nullptr))
      for (u32 l = 0; l < (tree.GetNodes()[n].word >> 2u); ++l) {
        const RX3_TriangleList& list = tree.GetNodes()[n].lists[l];
        for (u32 i = 0; i < list.count; ++i) listings += list.element == 1 && list.triangles[i] == 0;
      }
  // At least two listings are needed, or the comparison below would not cover a triangle that the
  // walk can meet more than once.
  ASSERT_GE(listings, 2u);

  // Casts through the renderer's shared bit array, which grows for the larger visual.
  ASSERT_NE(RX3_CreateRenderer(), nullptr);
  const std::vector<RayCastTri> someGround(ground.begin(), ground.begin() + 20);
  // Has 22 triangles against 130 in the large visual. Casting at this one first means the bit
  // array has to grow afterwards.
  RayCastVisualPtr smaller = RayCastMesh(points, {0, 1}, {someGround, big}, RX3_geometric::kKeepSource, true);
  ASSERT_NE(smaller->GetTriangleTree(), nullptr);
  EXPECT_TRUE(RayCastRun(*smaller, mth::IdentityTransform, {1, 1, 4}, {0, 0, -1}, 10, 0).hit);
  u32 hits = 0;
  for (f32 y = 0.21f; y < 8.0f; y += 0.73f)
    for (f32 x = 0.13f; x < 8.0f; x += 0.57f)
      for (const mth::Vector3& d : {mth::Vector3{0, 0, -1}, mth::Vector3{0.3f, -0.2f, -1}}) {
        const RayCastResult a = RayCastRun(*plain, mth::IdentityTransform, {x, y, 4}, d, 10, 0);
        const RayCastResult b = RayCastRun(*treed, mth::IdentityTransform, {x, y, 4}, d, 10, 0);
        ASSERT_EQ(a.hit, b.hit) << x << "," << y;
        // Where both miss there is no element or distance to compare.
        if (!a.hit) continue;
        ++hits;
        EXPECT_EQ(a.element, b.element) << x << "," << y;
        EXPECT_EQ(a.triangle, b.triangle) << x << "," << y;
        EXPECT_FLOAT_EQ(a.query.distance, b.query.distance);
      }
  // Makes sure that the comparison did not pass merely because nearly all rays missed.
  EXPECT_GT(hits, 100u);
  RX3_DestroyRenderer();

  // A corner past the points is skipped, not read.
  plain->GetElement(1)->triangles[0].points[2] = 500;
  // The tree visual has its own triangles and still answers with the flat triangle at z = 0.5.
  // This cast also runs after RX3_DestroyRenderer, so it must work without the renderer created
  // above.
  EXPECT_EQ(RayCastRun(*treed, mth::IdentityTransform, {1, 3, 4}, {0, 0, -1}, 10, 0).element, 1);
  // Index 500 is past the 84 points, so the flat triangle drops out. At (1, 3) the other large
  // triangle does not apply, as y is greater than x, which leaves the ground, element 0.
  const RayCastResult r = RayCastRun(*plain, mth::IdentityTransform, {1, 3, 4}, {0, 0, -1}, 10, 0);
  ASSERT_TRUE(r.hit);
  EXPECT_EQ(r.element, 0);
}

// Builds the tree by hand, so that the order of listings is fixed and the expected triangle
// follows from it. The same mesh without the tree gives the reference answers.
TEST(RX3GeometricRayCast, ATwoLeafTreeFindsATriangleThroughEitherLeafAndStopsAtTheFirstFound) {
  // Tree box [0, 4] x [0, 4] x [0, 2]; leaf 1 holds x up to 2, leaf 2 from 2 on. Triangle 0
  // (z = 1) spans both leaves and is listed under each; triangle 1 (z = 0.5) lies under
  // leaf 2 only, which lists it first; triangle 2 (z = 1.5) lies under leaf 1 only.
  rx3geomtest::StoredMesh m;
  m.flags = 0x10;
  m.points = {{0, 0, 1},        {0, 4, 1},        {4, 0, 1},        {2.5f, 0.5f, 0.5f}, {2.5f, 1.5f, 0.5f},
              {3.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 1.5f}, {0.5f, 1.5f, 1.5f}, {1.5f, 0.5f, 1.5f}};
  rx3geomtest::StoredElement e;
  // Each triangle uses three points in a row, so the first indices 0, 3 and 6 give triangles 0, 1
  // and 2.
  for (u16 first : {0, 3, 6}) {
    RX3_GeometricTriangle t{};
    t.points[0] = first, t.points[1] = static_cast<u16>(first + 1), t.points[2] = static_cast<u16>(first + 2);
    e.triangles.push_back(t);
  }
  m.elements = {e};
  m.tree = true;
  m.treeMin = {0, 0, 0};
  m.treeMax = {4, 4, 2};
  rx3geomtest::StoredTreeNode root, low, high;
  root.word = (1u << 2) | 1u;  // two children from node 1
  // Leaf 1 ends at 128 and leaf 2 starts at 127, so they overlap slightly and leave no gap around
  // x = 2.
  low.qmax[0] = 128;
  low.lists = {{0, {0, 2}}};
  high.qmin[0] = 127;
  high.lists = {{0, {1, 0}}};
  m.treeNodes = {root, low, high};
  RayCastVisualPtr treed = RayCastLoad(m);
  ASSERT_NE(treed->GetTriangleTree(), nullptr);
  ASSERT_EQ(treed->GetTriangleTree()->GetNodeCount(), 3u);
  // Stores the same mesh again without its tree; the two visuals differ in nothing else.
  m.tree = false;
  RayCastVisualPtr plain = RayCastLoad(m);
  ASSERT_EQ(plain->GetTriangleTree(), nullptr);

  // Expected answers for downward rays from z = 5. At (3.0, 0.7) triangle 0 at z = 1 is 4 away and
  // triangle 1 at z = 0.5 is 4.5 away, so 0 wins although leaf 2 lists 1 first. At (3.5, 3.5) the
  // ray is inside the tree box but crosses no triangle.
  struct Case {
    mth::Vector3 at;
    s32 triangle;  // -1: no hit
  };
  const Case cases[] = {
      {{0.7f, 0.7f, 5}, 2},  // leaf 1: the higher triangle 2 over triangle 0
      {{1.0f, 2.5f, 5}, 0},  // leaf 1 only: triangle 0 through its first listing
      {{3.0f, 0.7f, 5}, 0},  // leaf 2: triangle 0 over triangle 1, through its second listing
      {{3.5f, 3.5f, 5}, -1},
  };
  for (const Case& k : cases)
    for (u32 round = 0; round < 2; ++round) {  // the tested-triangle bits start clear every cast
      SCOPED_TRACE(testing::Message() << k.at.x << ", " << k.at.y << " round " << round);
      // A tested bit left over from the first round would make the second round skip the triangle
      // and report a miss.
      const RayCastResult a = RayCastRun(*treed, mth::IdentityTransform, k.at, {0, 0, -1}, 10, 0);
      const RayCastResult b = RayCastRun(*plain, mth::IdentityTransform, k.at, {0, 0, -1}, 10, 0);
      ASSERT_EQ(a.hit, k.triangle >= 0);
      ASSERT_EQ(b.hit, a.hit);
      if (!a.hit) continue;
      EXPECT_EQ(a.triangle, k.triangle);
      EXPECT_EQ(b.triangle, k.triangle);
      EXPECT_FLOAT_EQ(a.query.distance, b.query.distance);
    }
  // Stop at the first found: the walk answers leaf 2's first listing, the plain cast the
  // element's first triangle.
  EXPECT_EQ(RayCastRun(*treed, mth::IdentityTransform, {3.0f, 0.7f, 5}, {0, 0, -1}, 10,
                       RX3_RayCastQuery::kFirstHit).triangle,
            1);
  EXPECT_EQ(RayCastRun(*plain, mth::IdentityTransform, {3.0f, 0.7f, 5}, {0, 0, -1}, 10,
                       RX3_RayCastQuery::kFirstHit).triangle,
            0);
}

// Covers the box computed from the points, with and without a transform, and tag lookups in and
// out of range.
TEST(RX3GeometricRayCast, BoundsAndTriangleTags) {
  RayCastVisualPtr g = RayCastNewVisual();
  mth::Vector3 lo{9, 9, 9}, hi{9, 9, 9}, wlo{9, 9, 9}, whi{9, 9, 9};
  // Without points there is no box: the call returns false and the marker values of 9 stay in
  // place.
  EXPECT_FALSE(g->ComputeBounds(mth::IdentityTransform, &lo, &hi, &wlo, &whi));
  EXPECT_TRUE(RayCastNear(lo, {9, 9, 9}));
  ASSERT_TRUE(g->CreateArrays(1, 0, 0, 0, 0, 0, 0, 0, 0, false, false));
  g->SetPoint(0, 1, 2, 3);
  ASSERT_TRUE(g->ComputeBounds(RayCastPlaced({10, 0, -1}), &lo, &hi, &wlo, &whi));
  // The box is widened by 0.001 on each side, so even a single point gives a box with some volume.
  EXPECT_TRUE(RayCastNear(lo, {0.999f, 1.999f, 2.999f}));
  EXPECT_TRUE(RayCastNear(hi, {1.001f, 2.001f, 3.001f}));
  // World box: the point (1, 2, 3) moved by (10, 0, -1) is (11, 2, 2), again with the 0.001
  // margin.
  EXPECT_TRUE(RayCastNear(wlo, {10.999f, 1.999f, 1.999f}));
  EXPECT_TRUE(RayCastNear(whi, {11.001f, 2.001f, 2.001f}));

  EXPECT_EQ(g->GetTriangleTag(0, 0, 0), 0u);  // no table
  RayCastVisualPtr tagged = RayCastLoad(RayCastTaggedMesh({4, 9}));
  // which picks the first or second tag of a triangle. A third tag, a second element, triangle 2
  // of two and the largest u32 are all out of range and give 0, the same value as a visual without
  // tags, so 0 alone does not tell these apart.
  const struct {
    u32 which, element, triangle;
    u16 tag;
  } cases[] = {{0, 0, 0, 4}, {1, 0, 0, 1004}, {0, 0, 1, 9}, {1, 0, 1, 1009},
               {2, 0, 0, 0}, {0, 1, 0, 0},    {0, 0, 2, 0}, {1, 0, 0xFFFFFFFF, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(tagged->GetTriangleTag(c.which, c.element, c.triangle), c.tag) << c.which << c.element << c.triangle;
  tagged->FreeTriangleTags();
  EXPECT_EQ(tagged->GetTriangleTag(0, 0, 0), 0u);
}

// Follows the setters one by one, including which per-element arrays exist after SetElement.
TEST(RX3GeometricEdit, SettersAllocateAndCopy) {
  RayCastVisualPtr g = RayCastNewVisual();
  ASSERT_TRUE(g->CreateArrays(3, 3, 2, 2, 0, 2, 0, 0, RX3_geometric::kFaceNormals, false, true));
  ASSERT_TRUE(g->SetElement(0, 2, 3, 4, true));
  ASSERT_TRUE(g->SetElement(1, 1, 6, 0xFFFF, false));
  const RX3_GeometricElement& a = *g->GetElement(0);
  EXPECT_EQ(a.triangleCount, 2u);
  EXPECT_EQ(a.material, 3u);
  EXPECT_EQ(a.secondMaterial, 4u);
  EXPECT_EQ(a.flags, RX3_GeometricElement::kUV1Triangles);
  // Face normals come from the flag given to CreateArrays, so both elements have them; the second
  // set of triangle indices comes from SetElement's last argument, so only element 0 has it.
  EXPECT_NE(a.faceNormals, nullptr);
  EXPECT_NE(a.uv1Triangles, nullptr);
  EXPECT_EQ(g->GetElement(1)->flags, 0u);
  EXPECT_EQ(g->GetElement(1)->uv1Triangles, nullptr);
  EXPECT_NE(g->GetElement(1)->faceNormals, nullptr);
  EXPECT_EQ(g->GetTriangleCount(), 3u);

  const u16 indices[15] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  g->SetTriangle(0, 1, indices);
  // 15 indices of two bytes make 30 bytes: a triangle stores them in the order given.
  EXPECT_EQ(std::memcmp(&a.triangles[1], indices, 30), 0);
  // Copies the point indices over the normal indices. The input had other values there, so finding
  // 0 and 2 shows the copy, and tangent index 9 shows that the rest is left alone.
  g->UsePointIndicesForNormals();
  EXPECT_EQ(a.triangles[1].normals[0], 0u);
  EXPECT_EQ(a.triangles[1].normals[2], 2u);
  EXPECT_EQ(a.triangles[1].tangents[0], 9u);
  EXPECT_EQ(g->GetNormalCount(), 3u);

  g->SetUV(1, 0.25f, 0.75f, 0);
  g->SetUV(0, -1.0f, 2.0f, 1);
  f32 uv[2];
  g->ReadUV(0, 1, uv);
  EXPECT_EQ(uv[0], 0.25f);
  EXPECT_EQ(uv[1], 0.75f);
  g->ReadUV(1, 0, uv);
  EXPECT_EQ(uv[0], -1.0f);
  EXPECT_EQ(uv[1], 2.0f);

  ASSERT_TRUE(g->SetTangentCount(5));
  EXPECT_EQ(g->GetTangentCount(), 5u);
  // Writes the last of the five slots, so the array has to have really grown.
  g->GetTangents()[4] = {1, 2, 3};
  ASSERT_TRUE(g->SetBinormalCount(2));
  ASSERT_TRUE(g->SetNormalCount(0));
  // A count of zero removes the array, and the pointer reads as null.
  EXPECT_EQ(g->GetNormals(), nullptr);
  // Without normals the normal count is left alone.
  g->UsePointIndicesForNormals();
  EXPECT_EQ(g->GetNormalCount(), 0u);
}

// With kShortUV0 the first coordinate set is stored as 16-bit floats, so values with few
// significant bits come back exactly and others come back rounded.
TEST(RX3GeometricEdit, NarrowTextureCoordinatesAreHalfFloats) {
  RayCastVisualPtr g = RayCastNewVisual();
  ASSERT_TRUE(g->CreateArrays(1, 0, 4, 0, 0, 0, 0, 0, RX3_geometric::kShortUV0, false, true));
  const f32 values[4][2] = {{0.5f, -2.0f}, {1.0f / 3.0f, 1000.0f}, {1e-6f, 0.0f}, {70000.0f, -0.0f}};
  for (u32 i = 0; i < 4; ++i) g->SetUV(i, values[i][0], values[i][1], 0);
  f32 uv[2];
  g->ReadUV(0, 0, uv);
  EXPECT_EQ(uv[0], 0.5f);
  EXPECT_EQ(uv[1], -2.0f);
  g->ReadUV(0, 1, uv);
  // Near 1/3 neighbouring half floats are about 0.00024 apart, so the result is close but not
  // equal.
  EXPECT_NEAR(uv[0], 1.0f / 3.0f, 1e-3f);
  EXPECT_EQ(uv[1], 1000.0f);
  g->ReadUV(0, 2, uv);
  // Below the normal half range, where the step is about 6e-8. The value survives coarsely;
  // storing it as zero would fail this check.
  EXPECT_NEAR(uv[0], 1e-6f, 1e-7f);
  g->ReadUV(0, 3, uv);
  // The largest finite half float is 65504, so 70000 becomes infinity.
  EXPECT_TRUE(std::isinf(uv[0]));
}

TEST(RX3GeometricEdit, FinishEditTreesBoundsAndDecode) {
  std::vector<mth::Vector3> points;
  std::vector<RayCastTri> tris;
  for (u16 i = 0; i < 40; ++i) points.push_back({static_cast<f32>(i % 8), static_cast<f32>(i / 8), 0});
  // At a row end the triangle stretches back across the grid: i = 7 uses points 7, 15 and 8. That
  // does no harm, since only the tree and the bounds are checked here.
  for (u16 i = 0; i + 9 < 40; ++i) tris.push_back({i, static_cast<u16>(i + 8), static_cast<u16>(i + 1)});
  // Flag 0x10 builds a tree; without it an existing tree is dropped, and a mesh too small for
  // one gets none.
  RayCastVisualPtr g = RayCastMesh(points, {0}, {tris}, RX3_geometric::kKeepSource, true);
  ASSERT_NE(g->GetTriangleTree(), nullptr);
  g->FinishEdit(false, false);
  // With the flag still set, passing false builds nothing new but keeps the tree that is there.
  EXPECT_NE(g->GetTriangleTree(), nullptr);
  g->SetFlags(0);
  g->FinishEdit(true, false);
  EXPECT_EQ(g->GetTriangleTree(), nullptr);
  RayCastVisualPtr tiny = RayCastMesh({{0, 0, 0}, {5, 0, 0}, {0, 5, 0}}, {0}, {{{0, 1, 2}}},
                                      RX3_geometric::kKeepSource, true);
  EXPECT_EQ(tiny->GetTriangleTree(), nullptr);

  // The bounds follow the points unless visual flag bit 0 holds them.
  mth::Bounds box;
  g->GetBoundingVolume()->GetLocalBounds(box);
  EXPECT_TRUE(RayCastNear(box.max, {7, 4, 0}));
  g->SetPoint(0, -3, 0, 0);
  g->SetVisualFlags(1);
  g->RefitBounds();
  g->GetBoundingVolume()->GetLocalBounds(box);
  // The moved point at x = -3 is ignored while the flag holds the box. The exact comparison works
  // because this box, unlike the one from ComputeBounds, has no margin.
  EXPECT_EQ(box.min.x, 0.0f);
  g->SetVisualFlags(0);
  g->RefitBounds();
  g->GetBoundingVolume()->GetLocalBounds(box);
  EXPECT_EQ(box.min.x, -3.0f);

  // Position decode: only for compressed positions, scaled by the f32 with bits 0x30800200.
  g->ComputePositionDecode();
  // ComputeVertexFormat has not run yet, so the positions do not count as compressed and the scale
  // stays 1.
  EXPECT_EQ(g->GetPositionDecode()[3], 1.0f);
  g->ComputeVertexFormat();
  ASSERT_NE(g->GetVertexFormat() & 0x800u, 0u);
  g->ComputePositionDecode();
  // The first entries are the middle of the box: x runs from -3 to 7 and y from 0 to 4, so both
  // middles are 2.
  EXPECT_FLOAT_EQ(g->GetPositionDecode()[0], 2.0f);
  EXPECT_FLOAT_EQ(g->GetPositionDecode()[1], 2.0f);
  // The scale uses the largest half extent, 5 along x against 2 along y.
  EXPECT_EQ(g->GetPositionDecode()[3], 5.0f * std::bit_cast<f32>(0x30800200u));
  g->ResetPositionDecode();
  EXPECT_EQ(g->GetPositionDecode()[0], 0.0f);
  EXPECT_EQ(g->GetPositionDecode()[3], 1.0f);
}

// Setting a different multi-material releases the device form; setting the one already in place,
// null included, does nothing. The flag is set by hand before each step as a marker.
TEST(RX3GeometricEdit, NewMultiMaterialReleasesTheDeviceForm) {
  RayCastVisualPtr g = RayCastTwoFloors();
  auto* multi = new RX3_MultiMaterial();
  // A released device form clears the discarded-source flag; that shows the release.
  g->SetFlags(RX3_geometric::kSourceDiscarded);
  g->SetMultiMaterial(nullptr);
  EXPECT_EQ(g->GetFlags(), RX3_geometric::kSourceDiscarded);
  g->SetMultiMaterial(multi);
  EXPECT_EQ(g->GetMultiMaterial(), multi);
  EXPECT_EQ(g->GetFlags(), 0u);
  g->SetFlags(RX3_geometric::kSourceDiscarded);
  g->SetMultiMaterial(multi);
  EXPECT_EQ(g->GetFlags(), RX3_geometric::kSourceDiscarded);
  // The visual's release drops the multi-material.
}

namespace {

// Adds a fixed amount to the value passed in, so the final sum shows which modifiers were called.
// flags belongs to the base class and is therefore assigned in the constructor body.
class RayCastAddModifier : public RX3_GeometryModifier {
 public:
  RayCastAddModifier(u32 add, u8 modifierFlags) : m_Add(add) { flags = modifierFlags; }
  u32 ApplyToObject(RX3_SceneObject*, u32 value) override { return value + m_Add; }
  u32 m_Add;
};

}  // namespace

TEST(RX3GeometricEdit, ObjectModifiersPassTheValueAlong) {
  RayCastVisualPtr g = RayCastNewVisual();
  // Without modifiers the value comes back unchanged.
  EXPECT_EQ(g->ApplyObjectModifiers(nullptr, 3), 3u);
  g->AddModifier(new RayCastAddModifier(10, 0));
  g->AddModifier(new RayCastAddModifier(100, 1));
  g->AddModifier(new RayCastAddModifier(1000, RX3_GeometryModifier::kDeformer));
  g->AddModifier(new RayCastAddModifier(5, 0));
  // 3 + 10 + 5. The modifiers with flag 1 and with kDeformer are passed over; including them would
  // add 100 or 1000.
  EXPECT_EQ(g->ApplyObjectModifiers(nullptr, 3), 18u);
  EXPECT_EQ(g->GetModifiers()->owner, g.get());
}

namespace {

// A visual with elements of the given triangle counts (no corners set).
RayCastVisualPtr TriangleCountsVisual(const std::vector<u32>& counts) {
  // Meant for counting only: neither points nor corner indices are filled in, so these visuals are
  // not suited for casts.
  RayCastVisualPtr g = RayCastNewVisual();
  EXPECT_TRUE(g->CreateArrays(3, 0, 0, static_cast<u32>(counts.size()), 0, 0, 0, 0, 0, false, false));
  for (u32 e = 0; e < counts.size(); ++e) EXPECT_TRUE(g->SetElement(e, counts[e], 0, 0xFFFF, false));
  return g;
}

}  // namespace

// A triangle number counts through all elements in order. With counts 3, 2 and 4, element 0 owns
// numbers 0 to 2, element 1 owns 3 and 4, and element 2 owns 5 to 8, so 5 is triangle 0 of element
// 2.
TEST(RX3GeometricTriangleNumbers, NumbersRunOverTheElementsInOrder) {
  RayCastVisualPtr g = TriangleCountsVisual({3, 2, 4});
  struct Case {
    u32 number, element, triangle;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{2, 0, 2}, Case{3, 1, 0}, Case{4, 1, 1}, Case{5, 2, 0}, Case{8, 2, 3}}) {
    u32 element = 0xFFFFFFFF, triangle = 0xFFFFFFFF;
    RX3_geometric::FindElementOfTriangle(g.get(), c.number, &element, &triangle);
    EXPECT_EQ(element, c.element) << c.number;
    EXPECT_EQ(triangle, c.triangle) << c.number;
  }
  RayCastVisualPtr leadingEmpty = TriangleCountsVisual({0, 2});
  u32 element = 0xFFFFFFFF, triangle = 0xFFFFFFFF;
  RX3_geometric::FindElementOfTriangle(leadingEmpty.get(), 0, &element, &triangle);
  EXPECT_EQ(element, 1u) << "an element without triangles is passed over";
  EXPECT_EQ(triangle, 0u);
}

// 9 is the total count and so the first number out of range. The function is static, so it can be
// given a null geometry too; in each of these cases the markers 77 and 88 must survive.
TEST(RX3GeometricTriangleNumbers, NumbersOutsideTheGeometryLeaveTheOutputs) {
  RayCastVisualPtr g = TriangleCountsVisual({3, 2, 4});
  RayCastVisualPtr empty = RayCastNewVisual();
  struct Case {
    const RX3_geometric* geometry;
    u32 number;
  };
  for (const Case& c : {Case{g.get(), 9}, Case{g.get(), 0xFFFFFFFF}, Case{nullptr, 0}, Case{empty.get(), 0}}) {
    u32 element = 77, triangle = 88;
    RX3_geometric::FindElementOfTriangle(c.geometry, c.number, &element, &triangle);
    EXPECT_EQ(element, 77u) << c.number;
    EXPECT_EQ(triangle, 88u) << c.number;
  }
}
