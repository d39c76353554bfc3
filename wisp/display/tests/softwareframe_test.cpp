// The software path of a frame: a display tree drawn through the span renderer's render
// nodes gives the pixels BitmapData.draw gives for it, antialiased edges and colour
// transforms included; gradient fills draw their ramp across the shape; a surface without
// pixels draws nothing; rows no edge touches are skipped.
#include "wisp/display/softwareframe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "wisp/core/bitmapsurface.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/moviewriter.h"
#include "wisp/display/bitmap.h"
#include "wisp/display/bitmapdata.h"
#include "wisp/display/drawinglist.h"
#include "wisp/display/tests/shapetext.h"
#include "wisp/render/spanrenderer.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/toolhooks.h"

namespace Wisp {
namespace {

// Subpixel units per pixel. InUnits scales by it and every renderer that draws a tree built by
// BuildFrame is given it, so both sides must use the same value. A pixel is 20 twips, so one unit
// is 5 twips.
constexpr u8 kFactor = 4;

// Twips to target units at the factor, as BitmapData.draw scales its matrices.
Matrix InUnits(const Matrix& m) {
  // The scale is 4 / 20 = 0.2, so an offset of 70 twips becomes 14 units, which is 3.5 pixels.
  // Rounding to the nearest integer also applies to the scale entries: 65536 becomes 13107.
  const double k = double(kFactor) / 20;
  auto r = [](double v) { return static_cast<s32>(std::lround(v)); };
  return {r(m.a * k), r(m.b * k), r(m.c * k), r(m.d * k), r(m.tx * k), r(m.ty * k)};
}

// Builds small display trees by hand and draws them. A test calls Add for each object, then
// BuildFrame, then DrawInSoftware or its own renderer. BuildFrame must run again after any change
// to a transform or to the tree, because drawing works from the matrices and edges it stored.
class WispSoftwareFrame : public Testing::ToolHooks {
 protected:
  void SetUp() override {
    ToolHooks::SetUp();
    ops.Install();
    root.Init(nullptr);
    sprite.kind = Character::kSprite;
  }
  void TearDown() override {
    // Covers objects a test has unlinked from the tree too, since it goes through the deque and
    // not the child lists. It has to come before the base class's TearDown.
    for (DisplayObject& o : objects) o.FreeRenderData();
    ToolHooks::TearDown();
  }
  // Appends a child after its existing siblings, so shapes stay in the order they were added. The
  // character is kept by pointer and has to outlive its use by the object.
  DisplayObject& Add(DisplayObject& parent, Character* character, s32 tx, s32 ty) {
    DisplayObject& o = objects.emplace_back();
    o.Init(nullptr);
    o.character = character;
    o.transform.matrix.tx = tx;
    o.transform.matrix.ty = ty;
    o.parent = &parent;
    // Following the address of the link rather than the object makes an empty child list and a
    // longer one the same case.
    DisplayObject** link = &parent.firstChild;
    while (*link) link = &(*link)->next;
    *link = &o;
    return o;
  }
  // World matrices (twips into target units) and render data for the tree, as a frame
  // of the display list makes them.
  void BuildFrame() {
    // An object waiting to be built, with the world matrix of its parent.
    struct Entry {
      DisplayObject* o;
      Matrix world;
    };
    std::vector<Entry> stack;
    // The root gets no render data and its own matrix is not applied: its children start from the
    // identity.
    for (DisplayObject* c = root.firstChild; c; c = c->next) stack.push_back({c, Matrix()});
    while (!stack.empty()) {
      Entry e = stack.back();
      stack.pop_back();
      Matrix world;
      // The local matrix is applied first, then the parent's. The unrounded result in twips is
      // what the children inherit, and only the cached copy is rounded to units, so rounding
      // errors do not add up with depth.
      Matrix::Concat(e.o->transform.matrix, e.world, world);
      e.o->flags2 |= DisplayObject::kEffectivelyVisible;
      e.o->transform.cache.combined = InUnits(world);
      // A test may call BuildFrame several times on one tree, so the edges and fills of the
      // previous call are released before new ones are made.
      e.o->FreeRenderData();
      ASSERT_TRUE(e.o->BuildRenderData(e.o->WorldMatrix(), false));
      for (DisplayObject* c = e.o->firstChild; c; c = c->next) stack.push_back({c, world});
    }
  }
  // Draws the current tree into zeroed pixels with a renderer that lives only for this call.
  // Nothing cached can carry over, which makes the result a reference for renderers that are kept
  // across frames.
  std::vector<u32> DrawInSoftware(s32 w, s32 h, SoftwareFrameCounts* counts = nullptr) {
    std::vector<u32> pixels(size_t(w) * h, 0);
    BitmapSurface surface;
    surface.Init(nullptr, pixels.data(), w, h, w * 4, false);
    SpanRenderer renderer(nullptr, nullptr, &ops);
    renderer.SetBitmapSurface(&surface, nullptr, kFactor);
    renderer.BeginFrame();
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_TRUE(DrawFrameInSoftware(renderer, root, counts));
    renderer.EndFrame();
    return pixels;
  }

  SpanOps ops;
  Context context;
  Character sprite;
  DisplayObject root;
  // A deque, since appending to it leaves existing elements in place. The references Add returns
  // and the parent and sibling pointers depend on that.
  std::deque<DisplayObject> objects;
};

TEST_F(WispSoftwareFrame, ATreeDrawnThroughRenderNodesGivesThePixelsOfBitmapDataDraw) {
  // A square on whole pixels, and under a tinted sprite a triangle whose slanted sides and
  // half-pixel corners leave pixels partly covered, over the square's corner.
  const std::vector<u8> squareData = ShapeFromText(1, 0, "m 0 0 f1 1 L 100 0 L 0 100 L -100 0 L 0 -100");
  // Under the sprite at (70, 30) the corners land at (80, 30), (210, 80) and (90, 140) twips, that
  // is at pixels (4, 1.5), (10.5, 4) and (4.5, 7). The square covers pixels 2 to 7 both ways, so
  // the two overlap. Fill style 2 gives the triangle a colour of its own.
  const std::vector<u8> triangleData = ShapeFromText(2, 0, "m 10 0 f1 2 L 130 50 L -120 60 L -10 -110");
  Character square = ShapeCharacter(squareData), triangle = ShapeCharacter(triangleData);
  square.bounds = {0, 100, 0, 100};
  triangle.bounds = {0, 140, 0, 110};
  Add(root, &square, 40, 40);
  DisplayObject& tinted = Add(root, &sprite, 70, 30);
  Add(tinted, &triangle, 0, 0);
  tinted.transform.color.channels[ColorTransform::kGreen] = {256, 100};
  tinted.transform.color.channels[ColorTransform::kAlpha] = {128, 0};
  // The channels were written directly, so the flags derived from them have to be brought up to
  // date before drawing.
  tinted.transform.color.ComputeFlags();
  BuildFrame();
  SoftwareFrameCounts counts;
  const std::vector<u32> software = DrawInSoftware(12, 10, &counts);
  // Three objects but two nodes: the sprite only carries a transform and has no geometry to draw.
  EXPECT_EQ(counts.nodes, 2u);

  // Transparent and filled with 0, the same start as the zeroed vector, so untouched pixels
  // compare equal as well.
  BitmapData* drawn = BitmapData::Create(&context, 12, 10, true, 0);
  ASSERT_NE(drawn, nullptr);
  ASSERT_EQ(drawn->DrawDisplayObject(root, Matrix(), drawn->surface->Bounds()), 0);
  const auto* p = static_cast<const u32*>(drawn->surface->Pixels());
  EXPECT_EQ(software, std::vector<u32>(p, p + 120));
  u32 partial = 0;
  for (u32 v : software) partial += (v >> 24) != 0 && (v >> 24) != 0xFF && (v >> 24) != 0x80;
  EXPECT_GT(partial, 0u) << "the triangle's sides are antialiased";
  drawn->Release(nullptr);
}

TEST_F(WispSoftwareFrame, GradientFillsRunTheirRampAcrossTheShape) {
  // A 200-twip square with a linear gradient from opaque black to opaque white across it.
  MovieWriter w;
  w.U8(1);
  // A linear gradient style: its matrix, the number of stops, then a ratio byte and an RGB colour
  // for each stop.
  w.U8(0x10);
  // The gradient square is 32768 wide and centred on 0. Scaled by 400 / 65536 it is 200 twips
  // wide, and the offset of 100 moves it from -100 .. 100 to 0 .. 200.
  w.MatrixRecord(Matrix{400, 0, 0, 400, 100, 100});  // the gradient square onto 0 .. 200
  w.U8(2);
  w.U8(0);
  w.Rgba(0x000000, false);
  w.U8(255);
  w.Rgba(0xFFFFFF, false);
  w.U8(0);
  // Four bits each for fill and line indices, the width WriteShapeRecords writes them with.
  w.U8(0x44);
  WriteShapeRecords(w, "m 0 0 f1 1 L 200 0 L 0 200 L -200 0 L 0 -200");
  const std::vector<u8> data = w.Take();
  Character shape = ShapeCharacter(data);
  shape.bounds = {0, 200, 0, 200};
  Add(root, &shape, 0, 0);
  BuildFrame();
  SoftwareFrameCounts counts;
  const std::vector<u32> pixels = DrawInSoftware(10, 10, &counts);
  EXPECT_EQ(counts.gradients, 1u);
  // The ramp spans 255 levels over 10 pixels, about 25 a pixel. The first pixel therefore lies
  // within 0 .. 26 and the last within 229 .. 255, inside the limits of 32 and 224, and each pixel
  // is brighter than the one before.
  for (s32 y : {0, 9}) {
    const u32* row = &pixels[size_t(y) * 10];
    EXPECT_EQ(row[0] >> 24, 0xFFu);
    EXPECT_LT(row[0] & 0xFF, 0x20u) << "dark at the left";
    EXPECT_GT(row[9] & 0xFF, 0xE0u) << "light at the right";
    for (s32 x = 1; x < 10; ++x) EXPECT_GT(row[x] & 0xFF, row[x - 1] & 0xFF) << x;
    EXPECT_EQ(row[4] & 0xFF, (row[4] >> 8) & 0xFF) << "grey";
  }
}

TEST_F(WispSoftwareFrame, ABitmapFillAtOnePixelAPixelCopiesTheBitmap) {
  // A 2 x 2 bitmap 60 twips (3 pixels) in, filling a shape of its size one pixel a pixel.
  MovieClip movie;
  // The id 7 is what the shape's fill style names below; shape.root points at this movie so that
  // the id can be looked up.
  Character* bitmap = movie.DefineCharacter(7);
  ASSERT_NE(bitmap, nullptr);
  bitmap->kind = Character::kBitmap;
  std::unique_ptr<BitmapStore, BitmapStoreDeleter> store(new BitmapStore);
  ASSERT_TRUE(store->Init(nullptr, &context, BitmapStore::kArgb32, 2, 2, nullptr, false));
  const u32 texels[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
  // Row by row, because the store's stride need not equal the 8 bytes of a row of two texels.
  for (u32 y = 0; y < 2; ++y) std::memcpy(store->pixels + y * store->stride, texels + 2 * y, 8);
  bitmap->store = std::move(store);
  MovieWriter w;
  w.U8(1);
  w.U8(0x41);  // clipped at its edges
  w.U16(7);
  // The scale is in 16.16 fixed point: 20 twips a texel is one texel a pixel, and the offset of 60
  // twips is 3 pixels.
  w.MatrixRecord(Matrix{20 << 16, 0, 0, 20 << 16, 60, 60});
  w.U8(0);
  w.U8(0x44);
  WriteShapeRecords(w, "m 60 60 f1 1 L 40 0 L 0 40 L -40 0 L 0 -40");
  const std::vector<u8> data = w.Take();
  Character shape = ShapeCharacter(data);
  shape.root = &movie;
  shape.bounds = {60, 100, 60, 100};
  Add(root, &shape, 0, 0);
  BuildFrame();
  SoftwareFrameCounts counts;
  const std::vector<u32> pixels = DrawInSoftware(6, 6, &counts);
  EXPECT_EQ(counts.bitmaps, 1u);
  EXPECT_EQ(pixels[3 * 6 + 3], texels[0]);
  EXPECT_EQ(pixels[3 * 6 + 4], texels[1]);
  EXPECT_EQ(pixels[4 * 6 + 3], texels[2]);
  EXPECT_EQ(pixels[4 * 6 + 4], texels[3]);
  // The pixel above the first texel and the one right of the second stay empty, so the fill does
  // not spill over the shape's edges.
  EXPECT_EQ(pixels[2 * 6 + 3], 0u);
  EXPECT_EQ(pixels[3 * 6 + 5], 0u);
  // The movie and its bitmap are locals, gone before TearDown runs, so the render data made from
  // them is released while they still exist.
  for (DisplayObject& o : objects) o.FreeRenderData();
}

TEST_F(WispSoftwareFrame, NothingIsDrawnWithoutPixelsAndUntouchedRowsAreSkipped) {
  const std::vector<u8> data = ShapeFromText(1, 0, "m 0 0 f1 1 L 40 0 L 0 40 L -40 0 L 0 -40");
  Character shape = ShapeCharacter(data);
  shape.bounds = {0, 40, 0, 40};
  DisplayObject& o = Add(root, &shape, 0, 60);
  BuildFrame();
  BitmapSurface empty;
  // A surface with a size and a stride but no pixel memory; drawing has to report false for it.
  empty.Init(nullptr, nullptr, 8, 8, 32, false);
  SpanRenderer renderer(nullptr, nullptr, &ops);
  renderer.SetBitmapSurface(&empty, nullptr, kFactor);
  EXPECT_FALSE(SurfaceHasPixels(&empty));
  EXPECT_FALSE(DrawFrameInSoftware(renderer, root));

  RenderNode node;
  node.edges = o.edges;
  RowBitmap rows;
  // The 2 is a shift: 1 << 2 = 4 units a row, matching kFactor. The square runs from 60 to 100
  // twips, units 12 to 20, which is rows 3 and 4. Row 5, where its lower edge lies, is not
  // checked.
  ASSERT_TRUE(rows.Build(&node, 2));
  EXPECT_EQ(rows.Top(), 3) << "60 twips: 3 pixels down";
  EXPECT_TRUE(rows.Marked(3));
  EXPECT_TRUE(rows.Marked(4));
  EXPECT_FALSE(rows.Marked(2));
  EXPECT_FALSE(rows.Marked(6));
  EXPECT_FALSE(RowBitmap().Build(nullptr, 2));
}

TEST_F(WispSoftwareFrame, RenderObjectsAreKeptMovedOrRebuiltAndEachFrameMatchesAFreshDraw) {
  const std::vector<u8> squareData = ShapeFromText(1, 0, "m 0 0 f1 1 L 100 0 L 0 100 L -100 0 L 0 -100");
  const std::vector<u8> triangleData = ShapeFromText(2, 0, "m 10 0 f1 2 L 130 50 L -120 60 L -10 -110");
  Character square = ShapeCharacter(squareData), triangle = ShapeCharacter(triangleData);
  square.bounds = {0, 100, 0, 100};
  triangle.bounds = {0, 140, 0, 110};
  DisplayObject& moved = Add(root, &square, 40, 40);
  DisplayObject& tri = Add(root, &triangle, 70, 30);
  tri.transform.color.channels[ColorTransform::kAlpha] = {128, 0};
  tri.transform.color.ComputeFlags();

  // One renderer across the frames, its surface cleared before each.
  std::vector<u32> pixels(12 * 10, 0);
  BitmapSurface surface;
  surface.Init(nullptr, pixels.data(), 12, 10, 48, false);
  SpanRenderer renderer(nullptr, nullptr, &ops);
  renderer.SetBitmapSurface(&surface, nullptr, kFactor);
  // One frame: where the square goes, and how many render objects the renderer should build, move
  // or reuse. The three counts add up to 2, one for each shape.
  struct Step {
    s32 tx, ty;  // the square's position, twips
    u32 built, moved, reused;
    const char* what;
  };
  // Order matters, as each step is judged against the object left by the one before. From 60 to 65
  // twips is one unit, a quarter pixel. From 65 to -15 is 4 whole pixels, but the square then
  // sticks out on the left. From -15 to 45 is 3 whole pixels, yet the cached object lacks the part
  // that was cut off.
  const Step steps[] = {
      {40, 40, 2, 0, 0, "first frame: both made"},
      {40, 40, 0, 0, 2, "nothing changed: both kept"},
      {60, 20, 0, 1, 1, "the square moved by whole pixels: its object moved"},
      {65, 20, 1, 0, 1, "moved by a quarter pixel: made again"},
      {65, 20, 0, 0, 2, "kept"},
      {-15, 20, 1, 0, 1, "moved by whole pixels partly out of the surface: made again"},
      {45, 20, 1, 0, 1, "back in from a clipped object: made again"},
  };
  for (const Step& step : steps) {
    moved.transform.matrix.tx = step.tx;
    moved.transform.matrix.ty = step.ty;
    // Frees and remakes the geometry even when nothing changed, so a kept object has to remain
    // valid after the edges it was built from are gone.
    BuildFrame();
    std::fill(pixels.begin(), pixels.end(), 0u);
    // The renderer's counters run on across frames, so each step compares differences.
    const u32 built = renderer.nodeObjectsBuilt, movedCount = renderer.nodeObjectsMoved,
              reused = renderer.nodeObjectsReused;
    renderer.BeginFrame();
    EXPECT_TRUE(DrawFrameInSoftware(renderer, root)) << step.what;
    renderer.EndFrame();
    EXPECT_EQ(renderer.nodeObjectsBuilt - built, step.built) << step.what;
    EXPECT_EQ(renderer.nodeObjectsMoved - movedCount, step.moved) << step.what;
    EXPECT_EQ(renderer.nodeObjectsReused - reused, step.reused) << step.what;
    EXPECT_EQ(pixels, DrawInSoftware(12, 10)) << step.what;
  }
  EXPECT_EQ(renderer.nodes.objects.size(), 2u);
  // The triangle leaves the tree: its object goes at the next frame's end.
  moved.next = nullptr;
  BuildFrame();
  renderer.BeginFrame();
  EXPECT_TRUE(DrawFrameInSoftware(renderer, root));
  renderer.EndFrame();
  EXPECT_EQ(renderer.nodes.objects.size(), 1u);
  // Cached objects are looked up by the address of their display object.
  EXPECT_NE(renderer.nodes.CachedObject(&moved), nullptr);
}

TEST_F(WispSoftwareFrame, ADrawingsGradientGoesBackToItsRendererWithoutTheFramesRamp) {
  DisplayObject& drawn = Add(root, &sprite, 0, 0);
  DrawingList* drawing = drawn.Drawing();
  ASSERT_NE(drawing, nullptr);
  s32 colours[2] = {0x000000, 0xFFFFFF}, alphas[2] = {100, 100}, ratios[2] = {0, 255};
  ASSERT_TRUE(drawing->BeginGradientFill(true, 2, colours, alphas, ratios, Matrix{400, 0, 0, 400, 100, 100},
                                         false));
  drawing->MoveTo(0, 0);
  drawing->LineTo(200, 0);
  drawing->LineTo(200, 200);
  drawing->LineTo(0, 200);
  drawing->EndFill();
  BuildFrame();
  SpanFill* gradient = nullptr;
  for (SpanFill* f = drawn.fills; f; f = f->next)
    if (f->GetKind() == SpanFill::kGradient) gradient = f;
  ASSERT_NE(gradient, nullptr);
  // Drawing lends the fill to the frame's own renderer, which DrawInSoftware destroys on return.
  // The earlier pointer is kept to check that it is put back.
  SpanRenderer* before = gradient->renderer;
  SoftwareFrameCounts counts;
  const std::vector<u32> pixels = DrawInSoftware(10, 10, &counts);
  EXPECT_EQ(counts.fills, 1u);
  EXPECT_NE(pixels[5 * 10 + 9], pixels[5 * 10 + 0]) << "the ramp was drawn";
  // The frame's renderer is gone: the fill keeps no pointer into it, nor its ramp.
  EXPECT_EQ(gradient->renderer, before);
  EXPECT_FALSE(gradient->flags & SpanFill::kSetUp);
  EXPECT_EQ(gradient->Gradient()->ramp, nullptr);
  drawn.ReleaseDrawing();
}

TEST_F(WispSoftwareFrame, ATableFillsReleaseDropsTheObjectsBuiltOverItAndReleasingNodesFreesTheirEdges) {
  std::vector<u32> pixels(8 * 8, 0);
  BitmapSurface surface;
  surface.Init(nullptr, pixels.data(), 8, 8, 32, false);
  SpanRenderer renderer(nullptr, nullptr, &ops);
  // With a factor of 1 the edge coordinates below are whole pixels.
  renderer.SetBitmapSurface(&surface, nullptr, 1);
  SpanFill fill;
  fill.Init(renderer);
  fill.SetKind(SpanFill::kSolid);
  fill.color = WidePixel::FromPacked(0xFF102030u);
  fill.flags |= SpanFill::kSetUp;
  ASSERT_NE(fill.id, 0);
  // The table is indexed by fill id, so it needs id + 1 entries; the edges name their fill by the
  // same id.
  std::vector<SpanFill*> table(fill.id + 1u, nullptr);
  table[fill.id] = &fill;
  // A 4 x 4 square in edges allocated one by one and owned by the node.
  Edge* edges = nullptr;
  const s32 xs[2] = {2, 6};
  for (s32 x : xs) {
    // The node owns its edges and frees them after drawing, so they must come from the runtime's
    // allocator, one block each.
    auto* e = static_cast<Edge*>(MemAlloc(nullptr, nullptr, sizeof(Edge), 0, 0));
    ASSERT_NE(e, nullptr);
    std::memset(e, 0, sizeof(Edge));
    *e = Edge{edges, fill.id, 0, x, 2, x, 4, x, 6, 1, 0, 1, 1, 1, 0, nullptr, nullptr};
    edges = e;
  }
  // Only the address serves as the cache key; the value is not used.
  int key = 0;
  RenderNode node;
  node.edges = edges;
  node.fills = table.data();
  node.fillCount = static_cast<u32>(table.size());
  node.key = &key;
  node.ownsEdges = true;
  ASSERT_TRUE(renderer.RenderNodes(&node));
  EXPECT_EQ(node.edges, nullptr) << "the node's geometry is released after drawing";
  EXPECT_EQ(pixels[3 * 8 + 3], 0xFF102030u);
  // The square covers columns 2 to 5: column 6, where the right edge lies, stays empty.
  EXPECT_EQ(pixels[3 * 8 + 6], 0u);
  ASSERT_NE(renderer.nodes.CachedObject(&key), nullptr);
  // The cached object outlived the node's edges but was built over this fill, so releasing the
  // fill has to remove it from the cache.
  fill.Release();
  EXPECT_EQ(renderer.nodes.CachedObject(&key), nullptr);
  EXPECT_TRUE(renderer.nodes.objects.empty());
}

}  // namespace
}  // namespace Wisp
