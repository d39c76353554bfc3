/*
 * Builds small display trees by hand and checks what UpdateTransforms, the setters, the bounds
 * queries and the edge building leave behind in them. A local matrix goes in through SetMatrix,
 * Tree::Update carries it down under a stage scale of 4, and BuildRenderData turns the shape into
 * edges in world units. The state the tests follow is the flags: a pure move lets the next update
 * shift the finished edges, while a new linear part or geometry marked dirty makes it drop them,
 * so they have to be built again. The objects are linked by raw pointers, and a tree frees its
 * render data before they go.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/display/tests/shapetext.h"
#include "wisp/render/edgebuilder.h"
#include "wisp/runtime/tests/hostfixture.h"

namespace Wisp {
namespace {

// Edges are allocated through the host's hooks.
class WispDisplayTransforms : public Testing::HostFixture {};

constexpr s32 kS = 4;  // the sampling factor of the stage matrix

// A root with the children given, each under the one before when nested.
struct Tree {
  // Neither the root nor the vector may move after construction, because parent, firstChild and
  // next are raw pointers into them. The vector gets its full size in the constructor and is not
  // grown later.
  DisplayObject root;
  std::vector<DisplayObject> objects;
  Matrix stage;

  // Unnested, the objects are siblings pushed at the front of the root's list, so the last one
  // comes first. Nested, parent follows the loop and objects[i] becomes the one child of objects[i
  // - 1].
  explicit Tree(u32 count, bool nested) : objects(count) {
    root.Init(nullptr);
    stage.SetScale(kS * kFixedOne, kS * kFixedOne);
    DisplayObject* parent = &root;
    for (DisplayObject& o : objects) {
      o.Init(nullptr);
      o.parent = parent;
      if (nested || parent == &root) {
        o.next = parent->firstChild;
        parent->firstChild = &o;
      }
      if (nested) parent = &o;
    }
  }
  // Runs before the members are destroyed, so the walk still finds the objects linked. A tree
  // local to a test body also ends before the fixture's TearDown, while the host's hooks that own
  // the edge memory are still there.
  ~Tree() { root.FreeRenderDataTree(); }
  // With force left false the update depends on what the setters and Invalidate marked, which is
  // what most tests are after. The forced call gives a new tree its first world matrices.
  void Update(bool force = false) { root.UpdateTransforms(stage, force, nullptr); }
};

// The numbers after L are steps from the last point, not positions: right 100, down 100, left 100,
// up 100 gives the square 0 .. 100 that the tests set as bounds.
const char* const kSquare = "m 0 0 f1 1 L 100 0 L 0 100 L -100 0 L 0 -100";

// Takes the matrix by value, so the object's own matrix stays as it was until SetMatrix sees the
// changed copy and can compare the two.
Matrix Translated(Matrix m, s32 dx) {
  m.tx += dx;
  return m;
}

TEST_F(WispDisplayTransforms, AMoveShiftsTheEdgesAndARotationRebuildsThem) {
  const std::vector<u8> data = ShapeFromText(1, 0, kSquare);
  Character shape = ShapeCharacter(data);
  shape.bounds = {0, 100, 0, 100};
  Tree tree(1, false);
  DisplayObject& o = tree.objects[0];
  o.character = &shape;
  tree.Update(true);
  EXPECT_EQ(o.worldBounds.xmax, 100 * kS);
  ASSERT_TRUE(o.BuildRenderData(o.WorldMatrix(), false));
  ASSERT_TRUE(o.edges);
  EXPECT_EQ(o.edgeCount, 2u) << "the horizontal sides add nothing";
  // The pointer proves that the edges are reused, and the x values are copied out because a shift
  // rewrites the same records in place. A local move of 100 must show up as 100 * 4 = 400 in them.
  const Edge* kept = o.edges;
  const s32 x0 = kept->x0, x1 = kept->x1;

  o.SetMatrix(Translated(o.transform.matrix, 100));
  EXPECT_TRUE(o.flags2 & DisplayObject::kMovedOnly);
  tree.Update();
  ASSERT_EQ(o.edges, kept) << "only moved: the edges stay";
  EXPECT_EQ(kept->x0, x0 + 100 * kS);
  EXPECT_EQ(kept->x1, x1 + 100 * kS);
  EXPECT_EQ(o.worldBounds.xmin, 100 * kS);
  EXPECT_FALSE(o.flags & DisplayObject::kInvalidated);

  // The angle is in 16.16 degrees. The new matrix also has tx 0, so it takes back the move, but
  // the changed linear part alone rules out shifting the old edges.
  Matrix turned;
  turned.SetRotation(30 * kFixedOne);
  o.SetMatrix(turned);
  EXPECT_FALSE(o.flags2 & DisplayObject::kMovedOnly);
  tree.Update();
  EXPECT_EQ(o.edges, nullptr) << "a new linear part rebuilds";
  // The update only dropped the edges; building them is a separate step that the caller asks for.
  ASSERT_TRUE(o.BuildRenderData(o.WorldMatrix(), false));
  EXPECT_TRUE(o.edges);

  // A later move after the rotation shifts again from the rebuilt edges.
  o.SetMatrix(Translated(o.transform.matrix, -20));
  // Taken after SetMatrix and before the update, so the comparison covers the update itself: it
  // must shift these edges and not replace them.
  const Edge* rebuilt = o.edges;
  tree.Update();
  EXPECT_EQ(o.edges, rebuilt);
}

// The same square and the same move as above, now with a line style. Building a stroke leaves
// kGeometryDirty set, and that bit overrides the moved-only shortcut, so the update drops the
// edges.
TEST_F(WispDisplayTransforms, StrokedShapesRebuildAfterAPureMove) {
  const std::vector<u8> data = ShapeFromText(1, 1, "m 0 0 f1 1 l 1 L 100 0 L 0 100 L -100 0 L 0 -100");
  Character shape = ShapeCharacter(data);
  shape.bounds = {0, 100, 0, 100};
  Tree tree(1, false);
  DisplayObject& o = tree.objects[0];
  o.character = &shape;
  tree.Update(true);
  ASSERT_TRUE(o.BuildRenderData(o.WorldMatrix(), false));
  ASSERT_TRUE(o.edges);
  EXPECT_TRUE(o.flags2 & DisplayObject::kGeometryDirty);
  o.SetMatrix(Translated(o.transform.matrix, 100));
  tree.Update();
  EXPECT_EQ(o.edges, nullptr);
  EXPECT_EQ(o.worldBounds.xmin, 100 * kS);
}

// An update does not go below a hidden object, so world matrices there may be out of date. Whoever
// shows the object again has to invalidate it, or the next unforced update has no reason to go
// down.
TEST_F(WispDisplayTransforms, HiddenSubtreesKeepStaleMatricesUntilShown) {
  Character sprite, leaf;
  sprite.kind = Character::kSprite;
  leaf.kind = Character::kShape;
  leaf.bounds = {0, 10, 0, 10};
  Tree tree(2, true);
  DisplayObject& parent = tree.objects[0];
  DisplayObject& child = tree.objects[1];
  parent.character = &sprite;
  child.character = &leaf;
  tree.Update(true);
  EXPECT_EQ(child.WorldMatrix().a, kS * kFixedOne);

  // The bit is changed directly and not through SetVisible, so nothing is invalidated on the way;
  // the explicit Invalidate below stands in for that.
  parent.flags &= ~DisplayObject::kVisible;
  child.SetMatrix(Translated(child.transform.matrix, 50));
  tree.Update();
  EXPECT_EQ(child.WorldMatrix().tx, 0) << "stale while hidden";
  parent.flags |= DisplayObject::kVisible;
  parent.Invalidate();
  tree.Update();
  // The child's move of 50 was made while hidden and is applied now: 50 * 4 = 200.
  EXPECT_EQ(child.WorldMatrix().tx, 50 * kS);
  EXPECT_EQ(child.worldBounds.xmin, 50 * kS);
}

TEST_F(WispDisplayTransforms, BoundsQueries) {
  Character field, below;
  field.kind = Character::kEditText;
  field.bounds = {0, 10, 0, 10};
  below.kind = Character::kShape;
  below.bounds = {1000, 2000, 1000, 2000};
  // The shape hangs below the edit text and reaches 2000, so an xmax of 10 shows that the query
  // stopped at the field. No update has run: GetBounds works from the local matrices.
  Tree tree(2, true);
  tree.objects[0].character = &field;
  tree.objects[1].character = &below;
  const Rect r = tree.objects[0].GetBounds();
  EXPECT_EQ(r.xmax, 10) << "what lies below an edit text is not counted";
  EXPECT_EQ(r.ymax, 10);

  // An object without a character has no content, and both ways to its bounds must give an empty
  // rectangle.
  DisplayObject bare;
  bare.Init(nullptr);
  bare.ComputeBounds(Matrix());
  EXPECT_TRUE(bare.worldBounds.IsEmpty());
  EXPECT_TRUE(bare.GetBounds().IsEmpty());

  // Far out, the sums saturate instead of wrapping into a small rectangle.
  Rect huge;
  Matrix m;
  m.SetScale(4 * kFixedOne, 4 * kFixedOne);
  m.tx = 0x7FFF0000;
  // 4 * 0x40000000 is 2^32, which is 0 in 32 bits. A wrapped sum would give xmax = tx = xmin, an
  // empty rectangle for something huge; saturated, xmax stops at 0x7FFFFFFF.
  Matrix::TransformRect(m, {0, 0x40000000, 0, 10}, huge);
  EXPECT_EQ(huge.xmax, 0x7FFFFFFF);
  EXPECT_GT(huge.xmax, huge.xmin);

  // A flattened matrix builds nothing and succeeds.
  const std::vector<u8> data = ShapeFromText(1, 0, kSquare);
  Character shape = ShapeCharacter(data);
  DisplayObject flat;
  flat.Init(nullptr);
  flat.character = &shape;
  // True here means that nothing went wrong, not that there are edges: a caller must still test
  // edges for null.
  EXPECT_TRUE(flat.BuildRenderData(Matrix{0, 0, 0, 0, 10, 10}, false));
  EXPECT_EQ(flat.edges, nullptr);
}

// Checks the promise that clipping and redraw areas rest on: no edge end may lie outside
// worldBounds, whatever the matrix. A curve lies within the hull of its end and control points, so
// local bounds that hold those still hold the curve after a linear map.
TEST_F(WispDisplayTransforms, WorldBoundsHoldEveryTransformedEdgeEnd) {
  const std::vector<u8> data =
      ShapeFromText(2, 0, "m -40 -30 f1 1 L 120 0 C 40 40 -40 40 f0 2 L -30 -20 C -10 -50 -40 -40 L 0 60");
  Character shape = ShapeCharacter(data);
  shape.bounds = {-70, 160, -80, 50};  // the points and the control points
  // The seed is fixed, and the braces in the SetMatrix call draw the six values from left to
  // right, so a failing index can be run again with the same matrix.
  std::mt19937 random(384);
  std::uniform_int_distribution<s32> coefficient(-8 * kFixedOne, 8 * kFixedOne);
  std::uniform_int_distribution<s32> offset(-8000, 8000);
  u32 inside = 0;
  for (int i = 0; i < 200; ++i) {
    // A new tree per round frees the last round's edges and starts from clean flags.
    Tree tree(1, false);
    DisplayObject& o = tree.objects[0];
    o.character = &shape;
    o.SetMatrix({coefficient(random), coefficient(random), coefficient(random), coefficient(random), offset(random),
                 offset(random)});
    tree.Update(true);
    ASSERT_TRUE(o.BuildRenderData(o.WorldMatrix(), false));
    Rect edgeBounds;
    o.GetEdgeBounds(edgeBounds);
    const Rect& b = o.worldBounds;
    const s32 limit = EdgeBuilder::kClipLimit;
    // Clipped edges have lost what lay beyond the limit, so they cannot be moved back into view by
    // adding an offset. Their ends are not compared with the bounds either.
    if (b.xmin < -limit || b.xmax > limit || b.ymin < -limit || b.ymax > limit) {
      // Far out the edges are clipped to the limits, and rebuilt rather than shifted.
      EXPECT_TRUE(o.flags2 & DisplayObject::kGeometryDirty) << i;
      continue;
    }
    // Counts the rounds that reached the containment check, so that the test cannot pass by
    // skipping nearly all of them.
    ++inside;
    for (const Edge* e = o.edges; e; e = e->next) {
      for (Point p : {Point{e->x0, e->y0}, Point{e->x1, e->y1}})
        ASSERT_TRUE(o.worldBounds.Contains(p)) << i << ": " << p.x << ", " << p.y;
    }
    if (o.edges) {
      EXPECT_FALSE(edgeBounds.IsEmpty());
    }
  }
  EXPECT_GT(inside, 100u) << "most matrices keep the shape within the limits";
}

TEST_F(WispDisplayTransforms, SettersVisibilityBlendAndMasks) {
  Tree tree(4, true);  // a > b > c > d
  DisplayObject& a = tree.objects[0];
  DisplayObject& b = tree.objects[1];
  DisplayObject& c = tree.objects[2];
  DisplayObject& d = tree.objects[3];
  tree.Update(true);

  // A colour value already stored on an identity transform changes only the dirty bit.
  a.transform.dirty = 0;
  const u32 before = a.invalidations;
  // The flag picks the added term (true) or the multiplier (false). Adding 0 and multiplying by
  // 256, which stands for 1, are the identity values, so the transform keeps no colour and the
  // object is not invalidated.
  a.SetColorChannel(ColorTransform::kRed, true, 0);
  a.SetColorChannel(ColorTransform::kAlpha, false, 256);
  EXPECT_EQ(a.transform.dirty, PlainDisplayTransform::kColorDirty);
  EXPECT_TRUE(a.transform.color.IsIdentity());
  EXPECT_EQ(a.invalidations, before);
  a.SetColorChannel(ColorTransform::kGreen, true, 40);
  EXPECT_EQ(a.transform.color.flags, ColorTransform::kAdded);

  // A new translation keeps the linear part and marks the object moved only.
  Matrix scaled;
  scaled.SetScale(2 * kFixedOne, 3 * kFixedOne);
  b.SetMatrix(scaled);
  // Settles the scale first, so that the next SetMatrix is compared with an up-to-date matrix and
  // differs from it in tx alone.
  tree.Update();
  Matrix moved = scaled;
  moved.tx = 70;
  b.SetMatrix(moved);
  EXPECT_EQ(b.transform.matrix.a, 2 * kFixedOne);
  EXPECT_EQ(b.transform.matrix.d, 3 * kFixedOne);
  EXPECT_EQ(b.transform.matrix.tx, 70);
  EXPECT_TRUE(b.flags2 & DisplayObject::kMovedOnly);

  // Hiding a clears the effective visibility of its descendants down to those hidden
  // themselves: what lies below a hidden one is left alone.
  c.flags &= ~DisplayObject::kVisible;
  a.SetVisible(false);
  EXPECT_FALSE(b.flags2 & DisplayObject::kEffectivelyVisible);
  EXPECT_FALSE(c.flags2 & DisplayObject::kEffectivelyVisible);
  EXPECT_TRUE(d.flags2 & DisplayObject::kEffectivelyVisible) << "below a hidden clip";
  a.SetVisible(true);
  EXPECT_TRUE(b.flags2 & DisplayObject::kEffectivelyVisible);
  c.flags |= DisplayObject::kVisible;

  // Blend modes pass down until a descendant has its own.
  c.SetBlendMode(5);
  a.SetBlendMode(3);
  EXPECT_EQ(b.inheritedBlend, 3);
  EXPECT_EQ(c.inheritedBlend, 3);
  EXPECT_EQ(c.blendMode, 5);

  // Releasing a mask clears the masked object's link and bit and invalidates it.
  b.maskLink = &c;
  c.maskLink = &b;
  c.flags |= DisplayObject::kUsedAsMask;
  b.flags &= ~DisplayObject::kInvalidated;
  b.ReleaseMaskLink();
  EXPECT_EQ(c.maskLink, nullptr);
  EXPECT_FALSE(c.flags & DisplayObject::kUsedAsMask);
  EXPECT_TRUE(c.flags & DisplayObject::kInvalidated);
  EXPECT_EQ(b.maskLink, nullptr);
}

// With 100000 levels, one call frame per level could exhaust the stack. The transform update, edge
// bounds, blend, visibility and bounds walks each cross the whole chain here, and so does freeing
// the render data at the end.
TEST_F(WispDisplayTransforms, DeepTreesWalkWithoutRecursion) {
  Character sprite;
  sprite.kind = Character::kSprite;
  sprite.bounds = {0, 1, 0, 1};
  Tree tree(100000, true);
  for (DisplayObject& o : tree.objects) o.character = &sprite;
  tree.Update(true);
  // The matrices below the stage are identities, so the scale must arrive at the bottom exactly,
  // without rounding adding up on the way.
  EXPECT_EQ(tree.objects.back().WorldMatrix().a, kS * kFixedOne);
  Rect edges;
  tree.root.GetEdgeBounds(edges);
  EXPECT_TRUE(edges.IsEmpty());
  tree.root.SetBlendMode(2);
  EXPECT_EQ(tree.objects.back().inheritedBlend, 2);
  tree.root.SetVisible(false);
  EXPECT_FALSE(tree.objects.back().flags2 & DisplayObject::kEffectivelyVisible);
  // Hiding the root does not empty the bounds of what lies below it.
  EXPECT_EQ(tree.objects[0].GetBounds().xmax, 1);
}

}  // namespace
}  // namespace Wisp
