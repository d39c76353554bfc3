#include "wisp/display/rendertree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "wisp/core/bitmapsurface.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptcore.h"
#include "wisp/display/bitmap.h"
#include "wisp/display/drawinglist.h"
#include "wisp/display/tests/shapetext.h"
#include "wisp/port/hostrender.h"
#include "wisp/port/moviehost.h"
#include "wisp/port/renderdevice.h"
#include "wisp/port/tests/renderhosttestkit.h"
#include "wisp/render/bitmapfillstate.h"
#include "wisp/render/drawstate.h"
#include "wisp/render/spanrenderer.h"

namespace Wisp {
namespace {

const char* const kMeshSquare = "m 0 0 f1 1 L 100 0 L 0 100 L -100 0 L 0 -100";

class MeshDrawing : public Testing::MovieHostFixture {
 protected:
  struct AnyFill : MeshFillSetup {
    bool SetFill(const StyleRecord&) override { return true; }
  };

  void SetUp() override {
    MovieHostFixture::SetUp();
    host = std::make_unique<MovieHost>(&player);
    device = std::make_unique<RenderDevice>(host.get());
    ASSERT_EQ(HostApi::BeginFrame(host.get()), 0);
    context.scratch = &scratch;
    context.host = host.get();
  }
  void TearDown() override {
    HostApi::EndFrame(host.get());
    device.reset();
    host.reset();
    MovieHostFixture::TearDown();
  }
  static Matrix Scaled(double s, double angle = 0) {
    Matrix m;
    m.a = static_cast<s32>(std::lround(65536 * s * std::cos(angle)));
    m.b = static_cast<s32>(std::lround(65536 * s * std::sin(angle)));
    m.c = -m.b;
    m.d = m.a;
    return m;
  }

  std::unique_ptr<MovieHost> host;
  std::unique_ptr<RenderDevice> device;
  ScratchArena scratch;
  RenderContext context;
  AnyFill anyFill;
  MeshDrawCounts counts;
};

TEST_F(MeshDrawing, ScaleMeshesArePowerOfTwoLevelsOfTheFirstDraw) {
  const std::vector<u8> data = ShapeFromText(1, 0, kMeshSquare);
  const Character shape = ShapeCharacter(data);
  ShapeMeshCache cache(shape);
  for (double s : {1.0, 1.9, 2.1}) EXPECT_TRUE(cache.Draw(context, Scaled(s), anyFill, counts)) << s;
  EXPECT_EQ(cache.BaseScale(), 65536);
  EXPECT_EQ(cache.Levels(), (std::vector<s32>{0, 1}));
  EXPECT_EQ(counts.built, 2u);
  EXPECT_EQ(counts.meshesDrawn, 3u);
  EXPECT_GT(counts.draws, 0u);
  EXPECT_FALSE(renderer.draws.empty()) << "the host drew the vertex sets";
  EXPECT_TRUE(cache.Draw(context, Scaled(0.4), anyFill, counts));
  EXPECT_EQ(cache.Levels(), (std::vector<s32>{-1, 0, 1}));

  // A degenerate matrix draws nothing and succeeds.
  const u32 draws = counts.draws;
  Matrix flat;
  flat.a = 65536, flat.b = 65536, flat.c = 2 * 65536, flat.d = 2 * 65536;
  EXPECT_TRUE(cache.Draw(context, flat, anyFill, counts));
  EXPECT_EQ(counts.draws, draws);

  // Released meshes give their host sets back and are built again on the next draw.
  cache.Release();
  EXPECT_TRUE(cache.Levels().empty());
  EXPECT_TRUE(cache.Draw(context, Scaled(1.0), anyFill, counts));
  EXPECT_EQ(cache.Levels(), (std::vector<s32>{0}));
}

TEST_F(MeshDrawing, ALineStyleKeepsAtMostSixteenMatrixMeshes) {
  const std::vector<u8> data = ShapeFromText(0, 1, "m 0 0 f0 0 l 1 L 100 0 L 0 100");
  const Character shape = ShapeCharacter(data);
  ShapeMeshCache cache(shape);
  for (u32 i = 0; i < 17; ++i)
    ASSERT_TRUE(cache.Draw(context, Scaled(1.0, 0.3 * (i + 1)), anyFill, counts)) << i;
  EXPECT_EQ(counts.built, 1u + 17u) << "one scale mesh, a matrix mesh per rotation";
  EXPECT_EQ(cache.MatrixMeshCount(1), ShapeMeshCache::kMaxMatrixMeshes);
  const u32 built = counts.built;
  EXPECT_TRUE(cache.Draw(context, Scaled(1.0, 0.3 * 17), anyFill, counts));
  EXPECT_EQ(counts.built, built) << "the latest rotation is kept";
}

TEST_F(MeshDrawing, FillsSharingEdgesSplitAtEachOthersRows) {
  // A 100-twip square (fill 1) and a half-height square right of it (fill 2): drawn as two
  // outlines, or sharing the edge between them.
  const char* const apart = "m 0 0 f1 1 L 100 0 L 0 100 L -100 0 L 0 -100 m 100 0 f1 2 L 100 0 L 0 50 L -100 0 L 0 -50";
  const char* const shared =
      "m 0 0 f1 1 L 100 0 f0 2 L 0 50 f0 0 L 0 50 L -100 0 L 0 -100 m 100 0 f0 0 f1 2 L 100 0 L 0 50 L -100 0";
  u32 vertices[2] = {};
  for (u32 i = 0; i < 2; ++i) {
    const std::vector<u8> data = ShapeFromText(2, 0, i ? shared : apart);
    const Character shape = ShapeCharacter(data);
    ShapeMeshCache cache(shape);
    MeshDrawCounts n;
    ASSERT_TRUE(cache.Draw(context, Scaled(1.0), anyFill, n)) << i;
    vertices[i] = n.vertices;
  }
  EXPECT_EQ(vertices[0], 12u) << "a trapezoid each";
  EXPECT_EQ(vertices[1], 18u) << "the tall square's trapezoid split at the short one's bottom row";
}

TEST_F(MeshDrawing, ARefusedAllocationFailsTheBuildAndDrawsNothing) {
  const std::vector<u8> data = ShapeFromText(1, 0, kMeshSquare);
  const Character shape = ShapeCharacter(data);
  u32 failures = 0;
  for (s32 skip = 0; skip < 64; ++skip) {
    SCOPED_TRACE(skip);
    ShapeMeshCache cache(shape);
    MeshDrawCounts n;
    Testing::g_RefuseAfter = skip;
    const bool drawn = cache.Draw(context, Scaled(1.0), anyFill, n);
    Testing::g_RefuseAfter = -1;
    if (drawn) {
      EXPECT_GT(n.draws, 0u);
      continue;
    }
    ++failures;
    EXPECT_TRUE(cache.Levels().empty()) << "the failed mesh is dropped";
    EXPECT_EQ(n.draws, 0u);
    EXPECT_TRUE(cache.Draw(context, Scaled(1.0), anyFill, n)) << "built again on the next draw";
    EXPECT_EQ(cache.Levels(), (std::vector<s32>{0}));
  }
  EXPECT_GT(failures, 0u);
}

// A display tree of shapes drawn by the traversal.
class Traversal : public MeshDrawing {
 protected:
  void SetUp() override {
    MeshDrawing::SetUp();
    ops.Install();
    spans = std::make_unique<SpanRenderer>(nullptr, nullptr, &ops);
    data = ShapeFromText(1, 0, kMeshSquare);
    shape = ShapeCharacter(data);
  }
  void TearDown() override {
    ClearTree();
    walk.Release();
    spans.reset();
    MeshDrawing::TearDown();
  }
  void ClearTree() {
    for (auto& o : objects) {
      o->character = nullptr;
      o->firstChild = o->next = o->parent = nullptr;
    }
    objects.clear();
    root.firstChild = nullptr;
  }
  DisplayObject& Add(DisplayObject* parent, s32 depth) {
    objects.push_back(std::make_unique<DisplayObject>());
    DisplayObject& o = *objects.back();
    o.character = &shape;
    o.depth = depth;
    o.flags |= DisplayObject::kVisible;
    o.transform.cache.combined = Matrix();
    o.worldBounds = {0, 100, 0, 100};
    o.parent = parent ? parent : &root;
    DisplayObject** link = &o.parent->firstChild;
    while (*link) link = &(*link)->next;
    *link = &o;
    return o;
  }
  void Draw() { walk.RenderFrame(*spans, *device, root, 1); }
  // A character of the movie over the definition data (kept by the caller).
  static Character* Define(MovieClip& movie, u16 id, u8 kind, u8 tagCode, const std::vector<u8>& data) {
    Character* c = movie.DefineCharacter(id);
    c->kind = kind;
    c->tagCode = tagCode;
    c->data = data.data();
    c->length = static_cast<u32>(data.size());
    return c;
  }

  SpanOps ops;
  std::unique_ptr<SpanRenderer> spans;
  std::vector<u8> data;
  Character shape;
  DisplayObject root;
  std::vector<std::unique_ptr<DisplayObject>> objects;
  RenderTraversal walk;
};

TEST_F(Traversal, TransparencyMasksAndTheMeshLimitDecideWhatIsDrawn) {
  struct Case {
    const char* name;
    s16 alphaMultiplier, alphaAdd;
    u16 clipDepth;
    s32 width;
    u32 meshShapes, edgeShapes, masks, masked, transparent;
  };
  const Case cases[] = {
      // parent (depth 1) with a child; a second object at depth 5, a third at depth 6.
      {"plain", 256, 0, 0, 100, 4, 0, 0, 0, 0},
      {"alpha (0, 0) skips the object and its child", 0, 0, 0, 100, 2, 0, 0, 0, 1},
      {"alpha (0, 1) is drawn", 0, 1, 0, 100, 4, 0, 0, 0, 0},
      {"a clip depth of 5 masks depths up to 5", 256, 0, 5, 100, 2, 0, 1, 1, 0},
      {"world bounds of exactly 40960 take the edge path", 256, 0, 0, 40960, 2, 2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearTree();
    DisplayObject& first = Add(nullptr, 1);
    Add(&first, 1).worldBounds = {0, c.width, 0, c.width};
    first.worldBounds = {0, c.width, 0, c.width};
    first.clipDepth = c.clipDepth;
    first.transform.color.channels[ColorTransform::kAlpha] = {c.alphaMultiplier, c.alphaAdd};
    first.transform.color.ComputeFlags();
    Add(nullptr, 5);
    Add(nullptr, 6);
    RenderTraversal fresh;
    fresh.RenderFrame(*spans, *device, root, 1);
    const TraversalCounts& n = fresh.Counts();
    EXPECT_EQ(n.meshShapes, c.meshShapes);
    EXPECT_EQ(n.edgeShapes, c.edgeShapes);
    EXPECT_EQ(n.masks, c.masks);
    EXPECT_EQ(n.masked, c.masked);
    EXPECT_EQ(n.transparent, c.transparent);
    EXPECT_EQ(n.failed, 0u);
    EXPECT_EQ(n.lastDraws, n.meshes.draws);
  }
}

TEST_F(Traversal, TheEdgePathDrawsRenderDataAndKeepsItsSetsWhileTheEdgesStay) {
  DisplayObject& large = Add(nullptr, 1);
  large.worldBounds = {0, 40960, 0, 100};
  Draw();
  const TraversalCounts& n = walk.Counts();
  EXPECT_EQ(n.edgeShapes, 1u);
  EXPECT_EQ(n.edgeMeshes, 1u) << "one fill";
  EXPECT_EQ(n.lastDraws, 1u);
  EXPECT_EQ(n.lastVertices, 6u) << "the square's render data as two triangles";
  ASSERT_NE(large.edges, nullptr);
  Draw();
  EXPECT_EQ(n.edgeMeshes, 1u) << "kept";
  EXPECT_EQ(n.lastDraws, 1u);
  // Edges moved by the display list draw the kept sets translated.
  large.TranslateGeometry(40, 8);
  Draw();
  EXPECT_EQ(n.edgeMeshes, 1u);
  EXPECT_EQ(n.edgeShifted, 1u);
  // Rebuilt render data of another shape makes new sets.
  large.FreeRenderData();
  large.transform.cache.combined.a = 2 * 65536;
  Draw();
  EXPECT_EQ(n.edgeMeshes, 2u);
  EXPECT_EQ(n.failed, 0u);

  // A morph draws its edges at its ratio, whatever its size.
  const std::vector<u8> morphData =
      MorphFromText(kMeshSquare, "m 0 0 L 200 0 L 0 300 L -200 0 L 0 -300");
  Character morph;
  morph.kind = Character::kMorph;
  morph.tagCode = 46;
  morph.data = morphData.data();
  morph.length = static_cast<u32>(morphData.size());
  ClearTree();
  DisplayObject& box = Add(nullptr, 1);
  box.character = &morph;
  box.ratio = 32768;
  renderer.draws.clear();
  Draw();
  EXPECT_EQ(n.edgeShapes, 5u);
  EXPECT_EQ(n.lastDraws, 1u);
  EXPECT_EQ(n.lastVertices, 6u);
  ASSERT_NE(box.edges, nullptr);
  EXPECT_EQ(box.edges->x1 - box.edges->x0, 0) << "vertical sides";
  box.character = nullptr;
}

// The host calls of one frame of a fill and an outline, in order, the same on every run.
TEST_F(Traversal, AFrameMakesTheSameHostCallsEveryTime) {
  data = ShapeFromText(1, 1, "m 0 0 f1 1 l 1 L 100 0 L 0 100 L -100 0 L 0 -100");
  shape = ShapeCharacter(data);
  Add(nullptr, 1);
  Add(nullptr, 2).transform.cache.combined.tx = 300;
  using Draws = std::vector<std::tuple<std::string, u32, u32>>;
  auto frame = [&] {
    renderer.draws.clear();
    Draw();
    Draws calls;
    for (const auto& d : renderer.draws) calls.emplace_back(d.call, d.count, d.kind);
    return calls;
  };
  // Per object: the fill's two triangles, then the outline's 72 vertices in two sets (the
  // staging limit), heap vertex sets drawn directly.
  const Draws stored = {{"DrawVertices", 6, 1}, {"DrawVertices", 24, 1}, {"DrawVertices", 48, 1},
                        {"DrawVertices", 6, 1}, {"DrawVertices", 24, 1}, {"DrawVertices", 48, 1}};
  for (u32 run = 0; run < 3; ++run) EXPECT_EQ(frame(), stored) << run;
}

TEST_F(Traversal, TheEdgePathSplitsTrapezoidsBesideASecondFillAtItsRows) {
  // The squares of FillsSharingEdgesSplitAtEachOthersRows, drawn through the edge path.
  const char* const apart = "m 0 0 f1 1 L 100 0 L 0 100 L -100 0 L 0 -100 m 100 0 f1 2 L 100 0 L 0 50 L -100 0 L 0 -50";
  const char* const shared =
      "m 0 0 f1 1 L 100 0 f0 2 L 0 50 f0 0 L 0 50 L -100 0 L 0 -100 m 100 0 f0 0 f1 2 L 100 0 L 0 50 L -100 0";
  u32 vertices[2] = {};
  for (u32 i = 0; i < 2; ++i) {
    ClearTree();
    data = ShapeFromText(2, 0, i ? shared : apart);
    shape = ShapeCharacter(data);
    Add(nullptr, 1).worldBounds = {0, 40960, 0, 100};
    RenderTraversal fresh;
    fresh.RenderFrame(*spans, *device, root, 1);
    EXPECT_EQ(fresh.Counts().edgeMeshes, 2u);
    vertices[i] = fresh.Counts().lastVertices;
  }
  EXPECT_EQ(vertices[0], 12u);
  EXPECT_EQ(vertices[1], 18u) << "the tall square's side beside the short one split at its bottom row";
}

TEST_F(Traversal, RefusedAllocationsEndTheEdgePathAndMaskLayersCleanly) {
  u32 failures = 0;
  for (s32 skip = 0; skip < 200; ++skip) {
    SCOPED_TRACE(skip);
    ClearTree();
    DisplayObject& mask = Add(nullptr, 1);
    mask.clipDepth = 2;
    Add(nullptr, 2).worldBounds = {0, 40960, 0, 100};  // masked, on the edge path
    RenderTraversal fresh;
    Testing::g_RefuseAfter = skip;
    fresh.RenderFrame(*spans, *device, root, 1);
    const bool refused = Testing::g_RefuseAfter == -1;
    Testing::g_RefuseAfter = -1;
    failures += fresh.Counts().failed + fresh.Counts().meshes.failed + fresh.Counts().unmasked;
    if (!refused) break;
    // The next frame builds what failed and draws both.
    const TraversalCounts before = fresh.Counts();
    fresh.RenderFrame(*spans, *device, root, 1);
    const TraversalCounts& n = fresh.Counts();
    EXPECT_EQ(n.lastDraws, 2u);
    EXPECT_EQ(n.masked - before.masked, 1u);
  }
  EXPECT_GT(failures, 0u);
}

TEST_F(Traversal, AMaskLayerMeshIsKeptAndMovesWithItsMask) {
  DisplayObject& mask = Add(nullptr, 1);
  mask.clipDepth = 5;
  Add(&mask, 1);  // a mask's children mask with it
  Add(nullptr, 2);
  Draw();
  const TraversalCounts& n = walk.Counts();
  EXPECT_EQ(n.masks, 1u);
  EXPECT_EQ(n.masked, 1u);
  EXPECT_EQ(n.maskMeshes, 1u);
  EXPECT_EQ(n.meshShapes, 1u) << "the masked object; the mask is its layer mesh";
  const u32 draws = n.lastDraws;
  EXPECT_EQ(draws, 2u);
  Draw();
  EXPECT_EQ(n.maskMeshes, 1u) << "kept";
  mask.TranslateGeometry(16, 0);
  mask.firstChild->TranslateGeometry(16, 0);
  Draw();
  EXPECT_EQ(n.maskMeshes, 1u);
  EXPECT_EQ(n.maskMoved, 1u);
  EXPECT_EQ(n.lastDraws, draws);
  // Other edges make another mesh.
  mask.firstChild->TranslateGeometry(16, 0);
  Draw();
  EXPECT_EQ(n.maskMeshes, 2u);
  EXPECT_EQ(n.failed, 0u);
}

TEST_F(Traversal, AMaskSetByScriptMasksItsObjectAndSubtree) {
  DisplayObject& mask = Add(nullptr, 1);
  DisplayObject& masked = Add(nullptr, 2);
  Add(&masked, 1);
  Add(nullptr, 3);
  mask.flags |= DisplayObject::kUsedAsMask;
  mask.maskLink = &masked;
  masked.maskLink = &mask;
  Draw();
  const TraversalCounts& n = walk.Counts();
  EXPECT_EQ(n.masks, 1u);
  EXPECT_EQ(n.masked, 1u);
  EXPECT_EQ(n.maskMeshes, 1u);
  EXPECT_EQ(n.meshShapes, 3u) << "the masked object, its child and the last sibling; the mask only as its layer";
  EXPECT_EQ(n.lastDraws, 4u);
  mask.maskLink = masked.maskLink = nullptr;
}

TEST_F(Traversal, EachObjectDrawsWithItsOwnColourTransform) {
  data = ShapeFromText(1, 1, "m 0 0 f1 1 l 1 L 100 0 L 0 100 L -100 0 L 0 -100");
  shape = ShapeCharacter(data);
  DisplayObject& faded = Add(nullptr, 1);
  faded.transform.color.channels[ColorTransform::kAlpha] = {128, 0};
  faded.transform.color.ComputeFlags();
  DisplayObject& plain = Add(nullptr, 2);
  const DrawState& state = spans->nodes.drawState;
  Draw();
  EXPECT_EQ(state.transform.channels[ColorTransform::kAlpha].multiplier, 256) << "the last object's";
  // The other way round the faded object's fill and outline both keep its transform.
  faded.depth = 3;
  root.firstChild = &plain;
  plain.next = &faded;
  faded.next = nullptr;
  Draw();
  EXPECT_EQ(state.transform.channels[ColorTransform::kAlpha].multiplier, 128);
  EXPECT_EQ(walk.Counts().fills.flushes, 8u) << "a fill and an outline per object and frame";
}

TEST_F(Traversal, ClipsNestedPastTheDepthLimitAreNeitherDrawnNorOverflowTheStack) {
  DisplayObject* parent = nullptr;
  for (u32 i = 0; i < RenderTraversal::kMaxDepth + 10; ++i) parent = &Add(parent, 1);
  Draw();
  EXPECT_EQ(walk.Counts().meshShapes, RenderTraversal::kMaxDepth);
  EXPECT_EQ(walk.Counts().tooDeep, 1u);
  EXPECT_EQ(walk.FindCache(&shape)->Levels(), (std::vector<s32>{0})) << "one mesh for every object";
}

TEST_F(Traversal, MasksNestedPastTheStencilReferencesDrawUnmasked) {
  // Each level: a mask of clip depth 2 at depth 1 and, masked by it, the next level at depth 2.
  DisplayObject* parent = nullptr;
  const u32 levels = RenderTraversal::kMaxMaskLevels + 3;
  for (u32 i = 0; i < levels; ++i) {
    Add(parent, 1).clipDepth = 2;
    parent = &Add(parent, 2);
  }
  Draw();
  const TraversalCounts& n = walk.Counts();
  EXPECT_EQ(n.masks, levels);
  EXPECT_EQ(n.masked, RenderTraversal::kMaxMaskLevels);
  EXPECT_EQ(n.unmasked, levels - RenderTraversal::kMaxMaskLevels);
  EXPECT_EQ(n.failed, 0u);
}

TEST_F(Traversal, AMaskWhoseFirstFillIsNoStencilMasksNothing) {
  DisplayObject& mask = Add(nullptr, 1);
  ASSERT_TRUE(mask.BuildRenderData(mask.WorldMatrix(), false));  // drawn as itself: no stencil
  mask.clipDepth = 3;
  Add(nullptr, 2);
  Draw();
  EXPECT_EQ(walk.Counts().masks, 1u);
  EXPECT_EQ(walk.Counts().unmasked, 1u);
  EXPECT_EQ(walk.Counts().maskMeshes, 0u);
  // Built as a clip-depth object, its render data fills the stencil.
  mask.FreeRenderData();
  Draw();
  EXPECT_EQ(walk.Counts().masked, 1u);
  EXPECT_EQ(walk.Counts().maskMeshes, 1u);
}

TEST_F(Traversal, AMaskWithoutShapesMasksNothing) {
  Character text;
  text.kind = Character::kText;
  DisplayObject& mask = Add(nullptr, 1);
  mask.character = &text;
  mask.clipDepth = 3;
  Add(nullptr, 2);
  Add(nullptr, 3);
  Draw();
  const TraversalCounts& n = walk.Counts();
  EXPECT_EQ(n.masks, 1u);
  EXPECT_EQ(n.masked, 0u);
  EXPECT_EQ(n.unmasked, 2u) << "its siblings draw as they are";
  EXPECT_EQ(n.meshShapes, 2u);
  mask.character = nullptr;
}

TEST_F(Traversal, DrawnSpritesDrawTheirFillsAndStrokesAndMask) {
  Character sprite;
  sprite.kind = Character::kSprite;
  DisplayObject& drawn = Add(nullptr, 1);
  drawn.character = &sprite;
  DrawingList* list = drawn.Drawing();
  ASSERT_NE(list, nullptr);
  list->LineStyle(1, 0xFFFFFF, 100, false);
  list->BeginFill(0xFF0000, 50, false);
  list->LineTo(100, 0);
  list->CurveTo(100, 100, 0, 100);
  list->EndFill();
  Draw();
  const TraversalCounts& n = walk.Counts();
  EXPECT_EQ(n.drawnSprites, 1u);
  EXPECT_EQ(n.drawnFills, 2u) << "the fill and the stroke";
  EXPECT_EQ(n.meshShapes, 0u);
  EXPECT_GE(n.lastDraws, 2u);
  EXPECT_EQ(n.failed, 0u);
  // As the mask of a clip-depth layer it masks the shape after it.
  drawn.FreeRenderData();
  drawn.clipDepth = 2;
  Add(nullptr, 2);
  Draw();
  EXPECT_EQ(n.maskMeshes, 1u) << "its stencil fill and its stroke define the mask's layer mesh";
  EXPECT_EQ(n.masked, 1u);
  EXPECT_EQ(n.unmasked, 0u);
  EXPECT_EQ(n.failed, 0u);
  drawn.FreeRenderData();
  drawn.ReleaseDrawing();
  drawn.character = nullptr;
}

TEST_F(Traversal, AMaskLayerCullsWhatLiesWhollyOutsideItsBounds) {
  DisplayObject& mask = Add(nullptr, 1);
  mask.clipDepth = 4;
  DisplayObject& across = Add(nullptr, 2);
  across.worldBounds = {50, 150, 50, 150};
  DisplayObject& outside = Add(nullptr, 3);
  outside.worldBounds = {200, 300, 0, 100};
  DisplayObject& touching = Add(nullptr, 4);
  touching.worldBounds = {100, 200, 100, 200};  // meets the mask's corner
  DisplayObject& after = Add(nullptr, 5);
  after.worldBounds = {200, 300, 0, 100};
  Draw();
  const TraversalCounts& n = walk.Counts();
  EXPECT_EQ(n.masked, 3u);
  EXPECT_EQ(n.culled, 1u) << "only the sibling wholly outside the mask";
  EXPECT_EQ(n.meshShapes, 3u) << "the two masked shapes reaching the mask and the one after the layer";
  // A mask set by script clips its object's subtree the same way.
  ClearTree();
  DisplayObject& m = Add(nullptr, 1);
  m.flags |= DisplayObject::kUsedAsMask;
  DisplayObject& holder = Add(nullptr, 2);
  holder.maskLink = &m;
  holder.worldBounds = {200, 300, 0, 100};
  DisplayObject& child = Add(&holder, 1);
  child.worldBounds = {0, 50, 0, 50};
  Draw();
  EXPECT_EQ(n.culled, 2u) << "the holder's own shape lies outside, its child inside";
  EXPECT_EQ(n.meshShapes, 4u);
  holder.maskLink = nullptr;
}

// The surface the renderer is bound to (the host's target: a size, no pixels) is the visible
// area, in device units at the subpixel factor: content wholly outside it is not drawn, its
// children are still walked; without a surface nothing is culled.
// A shape's render helper (its mesh cache) is made on its first draw and kept; released, the
// next draw makes it again.
TEST_F(Traversal, ACharactersRenderHelperIsMadeOnFirstUseAndReleasedOnRequest) {
  Add(nullptr, 1);
  Add(nullptr, 2);
  Draw();
  ASSERT_NE(walk.FindCache(&shape), nullptr);
  const u32 built = walk.Counts().meshes.built;
  EXPECT_EQ(built, 1u) << "one helper for both objects";
  Draw();
  EXPECT_EQ(walk.Counts().meshes.built, built);
  walk.ReleaseCharacterHelper(&shape);
  EXPECT_EQ(walk.FindCache(&shape), nullptr);
  walk.ReleaseCharacterHelper(&shape);  // none: nothing happens
  Draw();
  EXPECT_NE(walk.FindCache(&shape), nullptr);
  EXPECT_EQ(walk.Counts().meshes.built, built + 1);
}

TEST_F(Traversal, ContentWhollyOutsideTheRenderersSurfaceIsNotDrawn) {
  BitmapSurface target;
  target.Init(nullptr, nullptr, 50, 40, 200, false);
  spans->SetBitmapSurface(&target, nullptr, 2);  // 100 x 80 device units
  DisplayObject& inside = Add(nullptr, 1);
  inside.worldBounds = {90, 150, 70, 120};  // reaches in at the corner
  DisplayObject& right = Add(nullptr, 2);
  right.worldBounds = {101, 200, 0, 80};
  Add(&right, 1).worldBounds = {0, 10, 0, 10};  // its child lies inside
  DisplayObject& below = Add(nullptr, 3);
  below.worldBounds = {0, 100, 81, 90};
  Draw();
  const TraversalCounts& n = walk.Counts();
  EXPECT_EQ(n.offStage, 2u);
  EXPECT_EQ(n.meshShapes, 2u) << "the corner object and the outside one's child";
  EXPECT_EQ(n.objects, 4u) << "the culled objects are walked";
  spans->SetBitmapSurface(nullptr, nullptr, 0);
  RenderTraversal unbound;
  unbound.RenderFrame(*spans, *device, root, 1);
  EXPECT_EQ(unbound.Counts().offStage, 0u);
  EXPECT_EQ(unbound.Counts().meshShapes, 4u);
}

class QuietServices : public PlayerServices {
 public:
  bool InterpretActions(const FrameQueueItem&) override { return true; }
};

// A shape's bitmap fill over a host bitmap: reading its styles gives the bitmap an empty
// pixel store of its size from the display list's heap, and the walk draws the fill through
// the bitmap's fill state: its fill record bound (no host texture here), the clip bit as the
// wrap mode, the texture matrix mapping the bitmap's twips onto 0 .. 1. A store freed while
// idle is made again at the next draw; a movie bitmap this player cannot decode is not drawn.
TEST_F(Traversal, ABitmapFillOfAHostBitmapDrawsThroughItsFillState) {
  Context heap;
  ScriptCore core{&heap};
  QuietServices services;
  DisplayList list{&heap, &core, &services};
  MovieClip movie;
  movie.SetDisplayList(&list);
  Character* icon = movie.DefineCharacter(40);
  icon->kind = Character::kBitmap;
  icon->tagCode = 245;
  icon->width = 24;
  icon->height = 16;
  auto bitmapShape = [](u8 type, u16 bitmap) {
    MovieWriter w;
    w.U8(1);
    w.U8(type);
    w.U16(bitmap);
    Matrix m;
    m.a = m.d = 20 << 16;  // a pixel to 20 twips from (100, 200)
    m.tx = 100;
    m.ty = 200;
    w.MatrixRecord(m);
    w.U8(0);
    w.U8(0x44);
    WriteShapeRecords(w, kMeshSquare);
    return w.Take();
  };
  const std::vector<u8> data = bitmapShape(0x41, 40);
  Character* filled = Define(movie, 1, Character::kShape, 2, data);
  DisplayObject& o = Add(nullptr, 1);
  o.character = filled;
  Draw();
  const TraversalCounts& n = walk.Counts();
  EXPECT_EQ(n.fills.bitmaps, 1u);
  EXPECT_EQ(n.fills.bitmapTextures, 0u);
  EXPECT_EQ(n.meshes.skippedFills, 0u);
  EXPECT_EQ(n.lastDraws, 1u);
  ASSERT_TRUE(icon->store);
  EXPECT_EQ(icon->store->width, 24);
  EXPECT_EQ(icon->store->height, 16);
  EXPECT_EQ(icon->store->kind, BitmapStore::kArgb32);
  EXPECT_EQ(icon->store->SamplePixel(3, 3).c[3], 0) << "transparent black";
  ASSERT_TRUE(icon->fillState);
  const DrawState& state = spans->nodes.drawState;
  EXPECT_EQ(state.fillTexture, icon->fillState->HostFill());
  EXPECT_EQ(state.filtering, 1) << "a clipped bitmap clamps";
  const mth::Matrix44& top = host->stacks.textureMatrix.Top();
  auto uv = [&top](f32 x, f32 y) {
    return std::pair<f32, f32>{top.m[0][0] * x + top.m[1][0] * y + top.m[3][0],
                               top.m[0][1] * x + top.m[1][1] * y + top.m[3][1]};
  };
  EXPECT_NEAR(uv(100, 200).first, 0.0f, 1e-5f);
  EXPECT_NEAR(uv(100, 200).second, 0.0f, 1e-5f);
  EXPECT_NEAR(uv(100 + 24 * 20, 200 + 16 * 20).first, 1.0f, 1e-5f);
  EXPECT_NEAR(uv(100 + 24 * 20, 200 + 16 * 20).second, 1.0f, 1e-5f);

  EXPECT_EQ(movie.ReleaseIdleHostBitmaps(), 1u);
  EXPECT_FALSE(icon->store);
  icon->useCount = 1;
  Draw();
  EXPECT_TRUE(icon->store) << "made again for the draw";
  EXPECT_EQ(movie.ReleaseIdleHostBitmaps(), 0u) << "a bitmap in use keeps its pixels";
  EXPECT_EQ(n.fills.bitmaps, 2u);

  // A movie bitmap (DefineBitsLossless) would need the decoder: its fill is not drawn.
  Character* lossless = movie.DefineCharacter(41);
  lossless->kind = Character::kBitmap;
  lossless->tagCode = 20;
  EXPECT_EQ(movie.PrepareHostBitmap(lossless), 1);
  const std::vector<u8> undecoded = bitmapShape(0x40, 41);
  Character* other = Define(movie, 2, Character::kShape, 2, undecoded);
  o.character = other;
  Draw();
  EXPECT_EQ(n.fills.bitmaps, 2u);
  EXPECT_EQ(n.meshes.skippedFills, 1u);
  ClearTree();
  walk.Release();
}

TEST_F(Traversal, StaticTextDrawsItsGlyphsFillByFillAndMasks) {
  MovieClip movie;
  const std::vector<u8> fontData = FontFromGlyphs({"m 0 0 f1 1 L 1000 0 L 0 1000 L -1000 0 L 0 -1000"});
  const std::vector<u8> textData =
      StaticTextFromRuns({{5, 0x0000FF, 0, {{0, 2000}, {0, 0}}}, {5, 0x00FF00, 5000, {{0, 0}}}});
  Define(movie, 5, Character::kFont, 48, fontData)->glyphCount = 1;
  Character* text = Define(movie, 6, Character::kText, 11, textData);
  DisplayObject& o = Add(nullptr, 1);
  o.character = text;
  Draw();
  const TraversalCounts& n = walk.Counts();
  EXPECT_EQ(n.staticTexts, 1u);
  EXPECT_EQ(n.textFills, 2u) << "one fill per colour, three glyphs";
  EXPECT_EQ(n.meshShapes, 0u);
  EXPECT_EQ(n.lastDraws, 2u);
  EXPECT_EQ(n.lastVertices, 18u) << "three glyph squares of one trapezoid each";
  EXPECT_EQ(n.failed, 0u);
  // Glyphs as a clip-depth mask: one stencil fill defines the layer over the shape after it.
  o.FreeRenderData();
  o.clipDepth = 2;
  Add(nullptr, 2);
  Draw();
  EXPECT_EQ(n.maskMeshes, 1u);
  EXPECT_EQ(n.masked, 1u);
  EXPECT_EQ(n.failed, 0u);
  o.FreeRenderData();
  o.character = nullptr;
}

// Notes the points at which the walk reaches and leaves objects, with the holder's role.
struct PointLog : DisplayObjectHolder {
  using Entry = std::tuple<DisplayObject*, u32, u32>;  // object, point, role
  PointLog(std::vector<Entry>& log, u32 role) : log(log), role(role) {}
  void ObjectGone(DisplayObject*, u32) override {}
  void RenderPoint(DisplayObject* object, u32 point) override { log.emplace_back(object, point, role); }
  std::vector<Entry>& log;
  u32 role;
};

TEST_F(Traversal, HostWrappersHearTheWalkReachAndLeaveEachSubtree) {
  DisplayObject& parent = Add(nullptr, 1);
  DisplayObject& child = Add(&parent, 1);
  DisplayObject& sibling = Add(nullptr, 2);
  std::vector<PointLog::Entry> log;
  PointLog element(log, 0), wrapper(log, 1);
  for (DisplayObject* o : {&parent, &child}) o->holders[0] = &element;
  for (DisplayObject* o : {&parent, &child, &sibling}) o->holders[1] = &wrapper;
  Draw();
  // Both holders: the bound element hears first on the way in, the wrapper first on the way
  // out; the sibling has its wrapper alone.
  const std::vector<PointLog::Entry> expected = {
      {&parent, 0, 0}, {&parent, 0, 1}, {&child, 0, 0},   {&child, 0, 1},   {&child, 1, 1},
      {&child, 1, 0},  {&parent, 1, 1}, {&parent, 1, 0},  {&sibling, 0, 1}, {&sibling, 1, 1}};
  EXPECT_EQ(log, expected);
  for (DisplayObject* o : {&parent, &child, &sibling}) o->holders[0] = o->holders[1] = nullptr;
}

TEST_F(Traversal, NodeCountsAddUpTheEmptyCountedObjectsOfEachSubtree) {
  DisplayObject& parent = Add(nullptr, 1);
  DisplayObject& empty = Add(&parent, 1);
  DisplayObject& hidden = Add(&parent, 2);
  DisplayObject& inner = Add(&empty, 1);
  DisplayObject& drawn = Add(nullptr, 2);
  for (DisplayObject* o : {&parent, &empty, &hidden, &inner, &drawn}) {
    o->character = nullptr;
    o->flags2 |= DisplayObject::kCountedWhenEmpty;
  }
  hidden.flags &= ~DisplayObject::kVisible;  // counted, though not drawn
  Edge edge{};
  drawn.edges = &edge;  // holds render data: not counted
  Draw();
  drawn.edges = nullptr;
  EXPECT_EQ(inner.nodeCount, 0u);
  EXPECT_EQ(empty.nodeCount, 1u) << "its child";
  EXPECT_EQ(parent.nodeCount, 3u) << "two children and a grandchild";
  EXPECT_EQ(drawn.nodeCount, 0u);
  EXPECT_EQ(root.nodeCount, 4u) << "the parent and its subtree";
}

TEST_F(Traversal, BlendModesMapToTheHostsNumbering) {
  const u8 expected[] = {0, 0, 1, 2, 3, 4, 5, 8, 6, 7, 9, 10, 11, 12, 13, 14};
  for (u32 mode = 0; mode < 16; ++mode) EXPECT_EQ(BlendModeToHost(static_cast<u8>(mode)), expected[mode]) << mode;
  EXPECT_EQ(BlendModeToHost(255), 14);
}

// With device fonts in the movie and a text batch, an edit text in a host font draws itself
// through the host: clipped to the meeting bounds of the masks set on its ancestors (their
// edges counted), unclipped without masks, not at all while its movie is aborted (it then
// draws as in a frame render). A field with embedded outlines and a movie without device
// fonts keep the frame render's path.
TEST_F(Traversal, AnEditTextDrawsThroughTheHostIntoATextBatch) {
  Context heap;
  ScriptCore core{&heap};
  QuietServices services;
  DisplayList list{&heap, &core, &services};
  list.SetFlags(DisplayList::kDeviceFonts);
  DisplayList plain{&heap, &core, &services};
  MovieClip movie;
  Character edit;
  edit.kind = Character::kEditText;
  Matrix moved;
  moved.tx = moved.ty = 50;
  struct Case {
    const char* what;
    bool masks, outlines, aborted, deviceFonts;
    u32 fields;
  };
  const Case cases[] = {
      {"two masks", true, false, false, true, 1},
      {"no masks", false, false, false, true, 1},
      {"no masks, aborted", false, false, true, true, 0},
      {"masks, aborted", true, false, true, true, 1},
      {"embedded outlines", true, true, false, true, 0},
      {"no device fonts", true, false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearTree();
    DisplayObject& outer = Add(nullptr, 1);
    DisplayObject& inner = Add(&outer, 1);
    DisplayObject& maskA = Add(nullptr, 2);
    DisplayObject& maskB = Add(nullptr, 3);
    maskB.transform.cache.combined = moved;  // 50 .. 150: the masks meet in 50 .. 100
    DisplayObject& text = Add(&inner, 1);
    text.character = &edit;
    text.owner = c.deviceFonts ? &list : &plain;
    TextField field(&text, Rect{0, 2000, 0, 400});
    if (c.outlines) field.SetFlags(TextField::kFlagUseOutlines);
    text.textField = &field;
    MovieClip aborted;
    std::vector<u8> bytes;
    if (c.aborted) {
      // A tag of negative length aborts the movie when its frames are scanned.
      MovieWriter w;
      w.Begin(Rect{0, 2000, 0, 2000}, 12 << 8, 1);
      w.U16(1 << 6 | 63);
      w.U32(0xFFFFFFFFu);
      bytes = w.Finish();
      ASSERT_TRUE(aborted.LoadFromMemory(bytes.data(), static_cast<u32>(bytes.size()), 0));
      aborted.FindFrameLabel("none", 0);
      ASSERT_TRUE(aborted.Aborted());
    }
    text.clip = c.aborted ? &aborted : &movie;
    if (c.masks) {
      maskA.flags |= DisplayObject::kUsedAsMask;
      maskB.flags |= DisplayObject::kUsedAsMask;
      outer.maskLink = &maskA;
      maskA.maskLink = &outer;
      inner.maskLink = &maskB;
      maskB.maskLink = &inner;
    }
    TextBatch batch;
    walk.RenderFrame(*spans, *device, root, 1, &batch);
    EXPECT_EQ(batch.fields, c.fields);
    if (c.fields && c.masks) {
      EXPECT_EQ(batch.clip.xmin, 50);
      EXPECT_EQ(batch.clip.xmax, 100);
      EXPECT_EQ(batch.clip.ymin, 50);
      EXPECT_EQ(batch.clip.ymax, 100);
      u32 edges = 0;
      for (const DisplayObject* m : {&maskA, &maskB})
        for (const Edge* e = m->edges; e; e = e->next) ++edges;
      EXPECT_GT(edges, 0u);
      EXPECT_EQ(batch.maskEdges, edges);
    } else {
      EXPECT_TRUE(batch.clip.IsEmpty());
      EXPECT_EQ(batch.maskEdges, 0u);
    }
    text.textField = nullptr;
    text.owner = nullptr;
    text.clip = nullptr;
    outer.maskLink = inner.maskLink = maskA.maskLink = maskB.maskLink = nullptr;
    walk.Release();
  }
  ClearTree();
}

}  // namespace
}  // namespace Wisp
