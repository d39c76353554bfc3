// The BitmapData class over small movies: construction limits and defaults, single
// pixels, the methods that do nothing, dispose, hitTest's second object, and the pixel
// methods' answers; then drawing into bitmaps: a bitmap drawn into one of its size, a clip
// outside, a bitmap drawn into itself, a display object drawn without its own placement,
// quadrilateral edges, and the record's listener list past its first 31 entries.
#include <string>
#include <vector>

#include "wisp/classes/tests/classfixture.h"
#include "wisp/core/displayobject.h"
#include "wisp/display/bitmapdata.h"
#include "wisp/display/tests/shapetext.h"
#include "wisp/render/edgebuilder.h"

namespace Wisp::Testing {
namespace {

class WispBitmapData : public ClassTest {};

// new flash.<package>.<name>(arguments...)
std::string NewIn(const std::string& package, const std::string& name, const std::vector<std::string>& arguments) {
  std::string text;
  // Arguments are pushed last to first, which leaves the first on top of the stack; the count, the
  // package object and the class name follow.
  for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) text += *it;
  return text + I(static_cast<s32>(arguments.size())) + Field(Get("flash"), package) + S(name) + "NewMethod\n";
}
std::string Bitmap(const std::vector<std::string>& arguments) { return NewIn("display", "BitmapData", arguments); }
std::string Rectangle(s32 x, s32 y, s32 w, s32 h) { return NewIn("geom", "Rectangle", {I(x), I(y), I(w), I(h)}); }
std::string At(s32 x, s32 y) { return NewIn("geom", "Point", {I(x), I(y)}); }
// Type 5 in a push is a boolean, followed by its one value byte.
std::string False() { return "Push b:5 b:0\n"; }
// The Pop drops the call's unused answer, so nothing is left on the stack for the code that
// follows.
std::string Statement(const std::string& expression) { return expression + "Pop\n"; }

TEST_F(WispBitmapData, ConstructionPixelsAndMethods) {
  const std::string b = Get("b");
  const struct {
    const char* what;
    std::string setup;  // run before r is set, with b a new 4 x 4 bitmap
    std::string expression;
    // Pixel values read back as signed 32-bit numbers: 0xFF203040 is -14667712, 0x80123456 is
    // -2146290602 and 0x80FF0000 is -2130771968. Opaque white, 0xFFFFFFFF, is -1, the same number
    // that the failing calls answer.
    const char* expected;
  } cases[] = {
      {"sides of 2880 are valid", "", Field(Bitmap({I(2880), I(2880)}), "width"), "number 2880"},
      {"a side of 2881 gives no bitmap", "", Field(Bitmap({I(2881), I(4)}), "width"), "number -1"},
      {"a side of 0 gives no bitmap", "", Field(Bitmap({I(4), I(0)}), "height"), "number -1"},
      {"one argument gives no bitmap", "", Field(Bitmap({I(4)}), "width"), "number -1"},
      {"transparent by default", "", Field(b, "transparent"), "boolean true"},
      {"white by default", "", Method(b, "getPixel32", {I(0), I(0)}), "number -1"},
      {"getPixel drops alpha", "", Method(b, "getPixel", {I(3), I(3)}), "number 16777215"},
      {"getPixel outside", "", Method(b, "getPixel", {I(4), I(0)}), "number -1"},
      {"the rectangle", "", Field(Field(b, "rectangle"), "width"), "number 4"},
      {"an opaque bitmap forces alpha", Statement(Method(Get("c"), "setPixel32", {I(1), I(1), I(0x10203040)})),
       Method(Get("c"), "getPixel32", {I(1), I(1)}), "number -14667712"},
      {"setPixel keeps alpha 0x80",
       Statement(Method(b, "setPixel32", {I(1), I(1), I(0x80FFFFFF)})) +
           Statement(Method(b, "setPixel", {I(1), I(1), I(0x123456)})),
       Method(b, "getPixel32", {I(1), I(1)}), "number -2146290602"},
      {"setPixel32 reads back unpremultiplied", Statement(Method(b, "setPixel32", {I(0), I(2), I(0x80FF0000)})),
       Method(b, "getPixel32", {I(0), I(2)}), "number -2130771968"},
      {"applyFilter does nothing", "", Method(b, "applyFilter", {b, Rectangle(0, 0, 4, 4), At(0, 0), I(0)}),
       "number -1"},
      {"noise changes no pixel", Statement(Method(b, "noise", {I(7)})), Method(b, "getPixel32", {I(2), I(2)}),
       "number -1"},
      {"the width setter does nothing", b + S("width") + I(9) + "SetMember\n", Field(b, "width"), "number 4"},
      {"width after dispose", Statement(Method(b, "dispose")), Field(b, "width"), "number -1"},
      {"getPixel after dispose", Statement(Method(b, "dispose")), Method(b, "getPixel", {I(0), I(0)}),
       "number -1"},
      {"fillRect clipped", Statement(Method(b, "fillRect", {Rectangle(2, -5, 10, 10), I(0xFF00FF00)})),
       Method(b, "getPixel", {I(3), I(4 - 1)}), "number 65280"},
      {"floodFill with the present colour", "", Method(b, "floodFill", {I(1), I(1), I(0xFFFFFFFF)}), "number -1"},
      {"floodFill that changes pixels", "", Method(b, "floodFill", {I(1), I(1), I(0xFF0000FF)}), "number 1"},
      {"copyPixels onto itself", "", Method(b, "copyPixels", {b, Rectangle(0, 0, 2, 2), At(1, 1)}), "number 0"},
      {"copyPixels without a bitmap", "", Method(b, "copyPixels", {I(1), Rectangle(0, 0, 2, 2), At(1, 1)}),
       "number -2"},
      {"copyChannel from channel 3", "", Method(b, "copyChannel", {b, Rectangle(0, 0, 2, 2), At(0, 0), I(3), I(1)}),
       "number -1"},
      {"colorTransform with a bad rectangle", "", Method(b, "colorTransform", {I(1), Get("c")}), "number -2"},
      {"getColorBoundsRect of white", "",
       Field(Method(b, "getColorBoundsRect", {I(-1), I(-1)}), "height"), "number 4"},
      {"clone copies pixels",
       Statement(Method(b, "setPixel32", {I(2), I(3), I(0xFF0000FF)})),
       Method(Method(b, "clone"), "getPixel", {I(2), I(3)}), "number 255"},
      // hitTest: only pixel (3, 3) is opaque; threshold 1.
      {"hitTest with a rectangle", Statement(Method(Get("t"), "setPixel32", {I(3), I(3), I(-1)})),
       Method(Get("t"), "hitTest", {At(0, 0), I(1), Rectangle(2, 2, 5, 5)}), "boolean true"},
      {"hitTest with a point", Statement(Method(Get("t"), "setPixel32", {I(3), I(3), I(-1)})),
       Method(Get("t"), "hitTest", {At(0, 0), I(1), At(2, 2)}), "boolean false"},
      {"hitTest with threshold 0 on clear pixels", "",
       Method(Get("t"), "hitTest", {At(0, 0), I(0), Rectangle(0, 0, 2, 2)}), "boolean true"},
      {"hitTest with an unusable object", "", Method(Get("t"), "hitTest", {At(0, 0), I(0), I(5)}), "number -3"},
      {"hitTest of two opaque bitmaps touching", "",
       Method(Get("c"), "hitTest", {At(0, 0), I(0), Get("c"), At(4, 4)}), "boolean true"},
      {"hitTest of a transparent bitmap's own pixel",
       Statement(Method(Get("t"), "setPixel32", {I(3), I(3), I(-1)})),
       Method(Get("c"), "hitTest", {At(0, 0), I(0), Get("t"), At(-3, -3)}), "boolean true"},
      {"hitTest of a transparent bitmap's clear pixels", "",
       Method(Get("c"), "hitTest", {At(0, 0), I(0), Get("t"), At(-3, -3)}), "boolean false"},
      {"draw without a source", "", Method(b, "draw", {I(3)}), "number -2"},
      {"draw of a bitmap", "", Method(b, "draw", {Get("t")}), "number 0"},
  };
  for (const auto& c : cases) {
    // Each case makes its bitmaps anew, so no case sees another's pixels. b has the default
    // arguments, c is opaque and black, t is transparent and clear; the setup runs after all three
    // exist.
    const std::string source = Set("b", Bitmap({I(4), I(4)})) + Set("c", Bitmap({I(4), I(4), False(), I(0)})) +
                               Set("t", Bitmap({I(4), I(4), "Push b:5 b:1\n", I(0)})) + c.setup +
                               Set("r", c.expression);
    ASSERT_TRUE(Run(source)) << c.what;
    EXPECT_EQ(Var("r"), c.expected) << c.what;
  }
}

TEST_F(WispBitmapData, LoadBitmapGivesAnExportedHostBitmapOfItsSize) {
  // A host bitmap (tag 245: id, width, height, name) exported as "icon", a shape exported as
  // "box", and a first frame asking loadBitmap for both and for a name nobody exports.
  MovieWriter w;
  w.Begin(Rect{0, 2000, 0, 2000}, 0x0C00, 1);
  w.OpenTag(245, true);
  w.U16(7);
  w.U16(24);
  w.U16(16);
  w.String("host_icon");
  w.CloseTag();
  // A filled square with sides of 100 twips. It is exported like the bitmap, so loadBitmap finds
  // the name but meets a character of another kind.
  const std::vector<u8> shape = ShapeFromText(1, 0, "m 0 0 f1 1 L 100 0 L 0 100 L -100 0 L 0 -100");
  w.OpenTag(2, true);
  w.U16(8);
  w.RectRecord(Rect{0, 100, 0, 100});
  w.Bytes(shape.data(), static_cast<u32>(shape.size()));
  w.CloseTag();
  w.OpenTag(56, false);
  // Two entries follow, each an id and its export name: 7 is the host bitmap and 8 the shape.
  w.U16(2);
  w.U16(7);
  w.String("icon");
  w.U16(8);
  w.String("box");
  w.CloseTag();
  // Code that leaves the BitmapData class on the stack; each call below starts with it.
  const std::string load = Field(Get("flash"), "display") + S("BitmapData") + "GetMember\n";
  const std::vector<u8> code =
      Assemble(Set("w", Field(Method(load, "loadBitmap", {S("icon")}), "width")) +
               Set("h", Field(Method(load, "loadBitmap", {S("icon")}), "height")) +
               Set("t", Field(Method(load, "loadBitmap", {S("icon")}), "transparent")) +
               Set("p", Method(Method(load, "loadBitmap", {S("icon")}), "getPixel32", {I(3), I(3)})) +
               Set("s", Method(load, "loadBitmap", {S("box")})) + Set("n", Method(load, "loadBitmap", {S("none")})));
  w.OpenTag(12, true);
  w.Bytes(code.data(), static_cast<u32>(code.size()));
  // A zero byte ends the action code, which the assembled bytes do not bring along here.
  w.U8(0);
  w.CloseTag();
  // Tag 1 closes the frame, so the exports and the code above belong to the first one.
  w.OpenTag(1, false);
  w.CloseTag();
  m_Bytes = w.Finish();
  m_Root = std::make_unique<MovieClip>();
  // The order matters: the movie is loaded, attached to the list and moved to its first frame
  // before that frame's code can run.
  ASSERT_TRUE(m_Root->LoadFromMemory(m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 0));
  m_Root->AttachRoot(m_List.get(), 0);
  ASSERT_EQ(m_Root->GotoFrame(0, false), 0);
  ASSERT_TRUE(RunFirstFrame());
  EXPECT_EQ(Var("w"), "number 24");
  EXPECT_EQ(Var("h"), "number 16");
  EXPECT_EQ(Var("t"), "boolean true");
  EXPECT_EQ(Var("p"), "number 0") << "the host keeps the image: transparent black";
  EXPECT_EQ(Var("s"), "undefined undefined") << "not a bitmap";
  EXPECT_EQ(Var("n"), "undefined undefined") << "not exported";
}

// ---- drawing ----

u32 Checksum(const BitmapData& b) {
  // The usual 32-bit FNV-1a constants, but taking a whole pixel per step instead of a byte. The
  // pixels are read as one run of width times height words, so rows must follow each other without
  // padding.
  u32 hash = 2166136261u;
  const auto* words = static_cast<const u32*>(b.surface->Pixels());
  for (s32 i = 0; i < b.Width() * b.Height(); ++i) hash = (hash ^ words[i]) * 16777619u;
  return hash;
}

TEST_F(WispBitmapData, DrawingABitmapReproducesItAndReportsTheArea) {
  BitmapData* source = BitmapData::Create(C(), 6, 5, true, 0);
  BitmapData* target = BitmapData::Create(C(), 6, 5, true, 0);
  ASSERT_TRUE(source && source->IsValid() && target && target->IsValid());
  // Alpha runs from 64 to 214 and red from 0 to 200 across a row, and the low byte grows by 50 per
  // row, so a swapped, shifted or blended pixel shows up.
  for (s32 y = 0; y < 5; ++y)
    for (s32 x = 0; x < 6; ++x)
      source->surface->StorePixel(x, y, true, (0x40u + 30 * x) << 24 | (x * 40) << 16 | y * 50, nullptr);
  // Copies the pixels out, so that two bitmaps can be compared as whole vectors.
  auto words = [](const BitmapData& b) {
    const auto* p = static_cast<const u32*>(b.surface->Pixels());
    return std::vector<u32>(p, p + b.Width() * b.Height());
  };
  EXPECT_EQ(target->DrawBitmap(*source, Matrix(), target->surface->Bounds(), false), 0);
  // Over a clear target the translucent pixels have to arrive word for word, without rounding on
  // the way.
  EXPECT_EQ(words(*target), words(*source));
  // Right and bottom lie one past the last changed pixel, so a full 6 by 5 draw reports 6 and 5.
  EXPECT_EQ(target->lastChange.right, 6);
  EXPECT_EQ(target->lastChange.bottom, 5);

  // A clip outside draws nothing and reports the empty area.
  BitmapData* blank = BitmapData::Create(C(), 6, 5, true, 0);
  // The clip spans columns 10 to 20 of a bitmap 6 wide. Having nothing to draw is still a success,
  // so the answer stays 0.
  EXPECT_EQ(blank->DrawBitmap(*source, Matrix(), {10, 20, 0, 5}, false), 0);
  EXPECT_TRUE(blank->lastChange.IsEmpty());
  EXPECT_EQ(blank->surface->PixelAt(0, 0), 0u);

  // Moved one pixel right (20 twips) into itself: the copy taken before the draw is read.
  Matrix right;
  right.tx = 20;
  // All 30 words, 6 by 5, are saved first because the draw overwrites the pixels the check needs.
  const std::vector<u32> before(static_cast<u32*>(source->surface->Pixels()),
                                static_cast<u32*>(source->surface->Pixels()) + 30);
  source->DrawBitmap(*source, right, source->surface->Bounds(), false);
  EXPECT_EQ(source->lastChange.left, 1);
  // Row 2 starts at word 2 * 6 = 12. Pixel x is the old pixel x - 1 blended over the old pixel x;
  // column 0 receives nothing, so the changed area begins at 1.
  for (s32 x = 1; x < 6; ++x)
    EXPECT_EQ(source->surface->PixelAt(x, 2), BlendOver(before[12 + x - 1], before[12 + x], 1))
        << "each pixel laid over its right neighbour as it was, not smeared across the row; x " << x;

  // An opaque source across transparencies into a bitmap twice its size, moved: drawn
  // beyond the source's own size.
  BitmapData* wall = BitmapData::Create(C(), 2, 2, false, 0xFF00FF00u);
  BitmapData* wide = BitmapData::Create(C(), 6, 2, true, 0);
  Matrix far;
  // 80 twips are 4 pixels, so the two green columns land at 4 and 5 and column 3 stays clear.
  far.tx = 80;
  wide->DrawBitmap(*wall, far, wide->surface->Bounds(), false);
  EXPECT_EQ(wide->surface->PixelAt(5, 1), 0xFF00FF00u);
  EXPECT_EQ(wide->surface->PixelAt(3, 1), 0u);

  // A quarter turn: the two pixels of a row stand in a column.
  BitmapData* pair = BitmapData::Create(C(), 2, 1, false, 0xFFFF0000u);
  pair->surface->StorePixel(1, 0, false, 0xFF0000FFu, nullptr);
  BitmapData* column = BitmapData::Create(C(), 3, 3, false, 0xFF000000u);
  // Maps a point (x, y) to (20 - y, x) in twips. Without the 20 the turned row would lie one pixel
  // left of the bitmap; with it the red pixel lands at (0, 0) and the blue one below it.
  const Matrix turned{0, kFixedOne, -kFixedOne, 0, 20, 0};
  column->DrawBitmap(*pair, turned, column->surface->Bounds(), false);
  EXPECT_EQ(column->surface->PixelAt(0, 0), 0xFFFF0000u);
  EXPECT_EQ(column->surface->PixelAt(0, 1), 0xFF0000FFu);
  // The neighbours keep the black background, so the turned pixels have not spread sideways or
  // further down.
  EXPECT_EQ(column->surface->PixelAt(1, 0), 0xFF000000u);
  EXPECT_EQ(column->surface->PixelAt(0, 2), 0xFF000000u);
  for (BitmapData* b : {source, target, blank, wall, wide, pair, column}) b->Release(nullptr);
}

TEST_F(WispBitmapData, QuadEdgesSkipHorizontalSides) {
  Edge edges[4];
  const Point square[4] = {{0, 0}, {40, 0}, {40, 40}, {0, 40}};
  // Top and bottom are level and give no edge, which leaves the two upright sides.
  EXPECT_EQ(MakeQuadEdges(square, 1, edges), 2u);
  EXPECT_EQ(edges[0].y0, 0);
  EXPECT_EQ(edges[0].y1, 40) << "oriented downwards";
  // The edges used are linked in array order, so a caller can walk them as a list.
  EXPECT_EQ(edges[0].next, &edges[1]);
  // A square standing on its corner has four sloping sides, and all of them count.
  const Point turned[4] = {{20, 0}, {40, 20}, {20, 40}, {0, 20}};
  EXPECT_EQ(MakeQuadEdges(turned, 1, edges), 4u);
  // All corners share y = 7, so no side has any height and no edge is made.
  const Point flat[4] = {{0, 7}, {40, 7}, {40, 7}, {0, 7}};
  EXPECT_EQ(MakeQuadEdges(flat, 1, edges), 0u);
  // The height 65536 is 0x10000, whose low 16 bits are zero; a test on 16 bits alone would take
  // these sides for level ones.
  const Point tall[4] = {{0, 0}, {10, 0}, {10, 65536}, {0, 65536}};
  EXPECT_EQ(MakeQuadEdges(tall, 1, edges), 2u) << "sides 65,536 units tall are not horizontal";
}

TEST_F(WispBitmapData, DisplayObjectsDrawWithoutTheirOwnPlacement) {
  // A parent moved far and tinted, over a middle clip that adds 100 to green, with a square
  // of 100 twips (5 pixels) at (40, 40).
  const std::vector<u8> data = ShapeFromText(1, 0, "m 0 0 f1 1 L 100 0 L 0 100 L -100 0 L 0 -100");
  Character shape = ShapeCharacter(data);
  // The bounds are set by hand to match the outline: 100 twips each way.
  shape.bounds = {0, 100, 0, 100};
  Character sprite;
  sprite.kind = Character::kSprite;
  DisplayObject parent, middle, child;
  parent.Init(nullptr);
  middle.Init(nullptr);
  child.Init(nullptr);
  parent.character = middle.character = &sprite;
  child.character = &shape;
  // The tree is linked by hand in both directions, parent and firstChild, with no display list
  // behind it.
  middle.parent = &parent;
  parent.firstChild = &middle;
  child.parent = &middle;
  middle.firstChild = &child;
  // A factor of 256 leaves green as it is and 100 is added. ComputeFlags has to follow any direct
  // change to the channels.
  middle.transform.color.channels[ColorTransform::kGreen] = {256, 100};
  middle.transform.color.ComputeFlags();
  child.transform.matrix.tx = 40;
  child.transform.matrix.ty = 40;
  parent.transform.matrix.tx = 5000;
  // Would turn every pixel's red to 255 and the shift above would push the square off the target,
  // so either of them leaking into the draw fails the checks below.
  parent.transform.color.channels[ColorTransform::kRed] = {0, 255};
  parent.transform.color.ComputeFlags();

  BitmapData* target = BitmapData::Create(C(), 10, 10, true, 0);
  Matrix one;
  // One pixel each way. With the child's 40 twips the square starts at pixel 3 and, being 5 pixels
  // wide, ends at 7.
  one.tx = one.ty = 20;
  EXPECT_EQ(target->DrawDisplayObject(parent, one, target->surface->Bounds()), 0);
  // The low byte 0x30 is red, and green 0x20 is 32, plus 100 makes 132, or 0x84.
  const u32 fill = 0xFF308410u;  // the shape's colour 0x102030 (red low), green plus 100
  EXPECT_EQ(target->surface->PixelAt(3, 3), fill);
  EXPECT_EQ(target->surface->PixelAt(7, 7), fill);
  EXPECT_EQ(target->surface->PixelAt(8, 8), 0u);
  // Column 2 lies just left of the square and pixel (8, 8) just past its far corner, which pins
  // the edges to the pixel.
  EXPECT_EQ(target->surface->PixelAt(2, 5), 0u);
  EXPECT_EQ(target->lastChange.left, 3);
  EXPECT_EQ(target->lastChange.right, 8);
  EXPECT_EQ(parent.transform.matrix.tx, 5000) << "the placement comes back";
  EXPECT_EQ(parent.transform.color.channels[ColorTransform::kRed].add, 255);
  // Covers all 100 pixels at once, including those that are not looked at one by one above.
  EXPECT_EQ(Checksum(*target), 0xFBBF77E5u) << "the stored checksum of the drawn clip";
  target->Release(nullptr);
}

TEST_F(WispBitmapData, TheNativeDestructorDropsTheObjectsCountOnItsRecord) {
  BitmapData* b = BitmapData::Create(C(), 2, 2, true, 0);
  ASSERT_NE(b, nullptr);
  ++b->references;  // a fill's count besides the object's
  BitmapData::NativeDestructor(nullptr, b);
  // Create gave one count and the line above a second; the destructor drops one of them and no
  // more.
  EXPECT_EQ(b->references, 1);
  EXPECT_NE(b->surface, nullptr) << "the pixels stay while a count remains";
  // An object without a record is accepted and nothing happens.
  BitmapData::NativeDestructor(nullptr, nullptr);
  BitmapData::NativeDestructor(nullptr, b);  // the last count: the record goes (ASan watches)
}

TEST_F(WispBitmapData, DecodedPixelsReadOnlyTheirRowsAndColours) {
  // 3 x 3 indices with rows of 4 bytes, of which only two rows are there; index 5 lies past
  // the two colours.
  const u8 indices[8] = {0, 1, 5, 0, 1, 1, 1, 0};
  const u32 colours[2] = {0xFF112233u, 0x80FF0000u};
  DecodedBitmap decoded;
  decoded.format = 3;
  decoded.hasAlpha = true;
  decoded.width = decoded.height = 3;
  decoded.stride = 4;
  decoded.data = indices;
  decoded.dataSize = sizeof(indices);
  decoded.colours = colours;
  decoded.colourCount = 2;
  BitmapData* b = BitmapData::CreateFromDecoded(C(), decoded);
  ASSERT_TRUE(b && b->IsValid());
  EXPECT_TRUE(b->transparent);
  EXPECT_EQ(b->surface->PixelAt(0, 0), 0xFF112233u);
  // Red 0xFF at alpha 0x80 is stored as 0x80.
  EXPECT_EQ(b->surface->PixelAt(1, 0), 0x80800000u) << "stored premultiplied";
  EXPECT_EQ(b->surface->PixelAt(2, 0), 0u) << "an index past the colours is transparent black";
  // Row 1, column 2 is byte 4 + 2 = 6, which holds index 1. Skipping the padding byte wrongly
  // would read another one.
  EXPECT_EQ(b->surface->PixelAt(2, 1), 0x80800000u);
  EXPECT_EQ(b->surface->PixelAt(1, 2), 0xFFFFFFFFu) << "a row past the data stays white";
  b->Release(nullptr);

  // 16-bit pixels widen their fields; an opaque record.
  const u16 words[2] = {0xF800, 0x07E0};
  // Starts from a fresh description, so the palette and the alpha flag of the first half do not
  // carry over.
  decoded = DecodedBitmap();
  decoded.format = 4;
  decoded.width = 2;
  decoded.height = 1;
  decoded.stride = 4;
  decoded.data = reinterpret_cast<const u8*>(words);
  decoded.dataSize = sizeof(words);
  b = BitmapData::CreateFromDecoded(C(), decoded);
  ASSERT_TRUE(b && b->IsValid());
  EXPECT_FALSE(b->transparent);
  EXPECT_EQ(b->surface->PixelAt(0, 0), 0xFFFF0000u);
  EXPECT_EQ(b->surface->PixelAt(1, 0), 0xFF00FF00u);
  b->Release(nullptr);
}

TEST_F(WispBitmapData, ListenersGrowPastTheFirst31) {
  BitmapData* b = BitmapData::Create(C(), 2, 2, true, 0);
  // Both vectors get their full size at once: the fills are given the clips' addresses, which
  // growing would change.
  std::vector<DisplayObject> clips(100);
  std::vector<BitmapFill> fills(100);
  for (u32 i = 0; i < 100; ++i) {
    clips[i].Init(nullptr);
    ASSERT_TRUE(fills[i].Init(b, &clips[i]));
  }
  EXPECT_EQ(b->listenerCount, 100u);
  // One count for each of the 100 fills and one from Create.
  EXPECT_EQ(b->references, 101);
  // Cleared by hand, so that a set flag below can come only from the notification.
  for (DisplayObject& clip : clips) clip.flags &= ~DisplayObject::kInvalidated;
  b->NotifyChanged({0, 1, 0, 1});
  // The last clip registered is the one checked, far beyond the first 31 entries.
  EXPECT_TRUE(clips[99].flags & DisplayObject::kInvalidated);
  EXPECT_EQ(fills[5].character.width, 2);
  b->Dispose();
  EXPECT_EQ(fills[5].Character(), nullptr) << "a disposed bitmap's fill has no pixels to read";
  EXPECT_EQ(b->references, 101) << "the record stays while fills hold it";
  // Each fill takes itself off the listener list and gives back its count, which leaves only the
  // one from Create for the last Release.
  for (BitmapFill& f : fills) f.Release();
  EXPECT_EQ(b->listenerCount, 0u);
  b->Release(nullptr);
}

}  // namespace
}  // namespace Wisp::Testing
