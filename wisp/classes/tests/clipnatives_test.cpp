// MovieClip's natives over small movies: an empty clip made and drawn into (its bounds read
// back through getBounds, its commands from its drawing list), the drawing methods'
// argument rules, and the depth, mask and drag methods.
#include <cmath>
#include <vector>

#include "wisp/classes/displaynatives.h"
#include "wisp/classes/tests/classfixture.h"
#include "wisp/display/bitmapdata.h"
#include "wisp/display/drawinglist.h"
#include "wisp/display/renderdata.h"
#include "wisp/script/librarynatives.h"

namespace Wisp::Testing {
namespace {

// this.createEmptyMovieClip("box", depth), kept in the variable "box".
std::string MakeBox(s32 depth = 1) { return Set("box", Method(This(), "createEmptyMovieClip", {S("box"), I(depth)})); }
// Calls a method of the clip in the variable box as a statement: the Pop drops the answer, so a
// long script of such calls leaves nothing on the stack.
std::string OnBox(const std::string& method, const std::vector<std::string>& arguments = {}) {
  return Method(Get("box"), method, arguments) + "Pop\n";
}

// The helpers find the clip and its drawing list through the display list, not through script
// variables, so a test can set what a script reads beside the native state.
class WispClipNatives : public ClassTest {
 protected:
  // Script depth d is display depth 0x4000 + d, so this finds the clip MakeBox puts at its default
  // depth 1. A box moved to another depth, or a movie without one, gives null.
  DisplayObject* Box() {
    DisplayObject* root = m_Root->Object();
    for (DisplayObject* c = root ? root->firstChild : nullptr; c; c = c->next)
      if (c->depth == 0x4000 + 1) return c;
    return nullptr;
  }
  const DrawingList* Drawing() {
    DisplayObject* box = Box();
    return box ? box->drawing : nullptr;
  }
};

TEST_F(WispClipNatives, AttachAndCreateKeepToTheScriptDepths) {
  // Adding 0x4000 shows the refused values: -16385 becomes -1, below zero; 0x7EFFBFFE becomes
  // 0x7EFFFFFE; 0x7FFFFFFF no longer fits in 32 signed bits.
  ASSERT_TRUE(Run(Set("a", Method(This(), "createEmptyMovieClip", {S("a"), I(0)})) +
                  Set("low", Method(This(), "createEmptyMovieClip", {S("low"), I(-16385)})) +
                  Set("high", Method(This(), "createEmptyMovieClip", {S("high"), I(0x7EFFBFFE)})) +
                  Set("wrap", Method(This(), "createEmptyMovieClip", {S("wrap"), I(0x7FFFFFFF)})) +
                  Set("att", Method(This(), "attachMovie", {S("a"), S("b"), I(-16385)}))));
  EXPECT_EQ(Var("a"), "movieclip _level0.a");
  for (const char* name : {"low", "high", "wrap", "att"}) EXPECT_EQ(Var(name), "undefined undefined") << name;
  std::vector<s32> depths;
  // Looks at what was really placed: an undefined answer alone would not show that a refused call
  // left no clip behind.
  for (DisplayObject* c = m_Root->Object()->firstChild; c; c = c->next) depths.push_back(c->depth);
  EXPECT_EQ(depths, std::vector<s32>{0x4000}) << "depth 0 lands at 0x4000; the others create nothing";
}

TEST_F(WispClipNatives, EmptyClipDrawnIntoReportsItsBounds) {
  // The path runs from (10, 0) along the top, through a curve with control point (100, 0), down to
  // (100, 50) and back to (0, 50). Its extremes give x from 0 to 100 and y up to 50, which
  // getBounds reports in pixels.
  ASSERT_TRUE(Run(MakeBox() + OnBox("beginFill", {I(0x3366CC)}) + OnBox("moveTo", {I(10), I(0)}) +
                  OnBox("lineTo", {I(90), I(0)}) + OnBox("curveTo", {I(100), I(0), I(100), I(10)}) +
                  OnBox("lineTo", {I(100), I(50)}) + OnBox("lineTo", {I(0), I(50)}) + OnBox("endFill") +
                  Set("b", Method(Get("box"), "getBounds")) + Set("x0", Field(Get("b"), "xMin")) +
                  Set("x1", Field(Get("b"), "xMax")) + Set("y1", Field(Get("b"), "yMax")) +
                  Set("d", Method(Get("box"), "getDepth"))));
  ASSERT_NE(Box(), nullptr);
  EXPECT_EQ(Var("box"), "movieclip _level0.box");
  EXPECT_EQ(Var("x0"), "number 0");
  EXPECT_EQ(Var("x1"), "number 100");
  EXPECT_EQ(Var("y1"), "number 50");
  // getDepth takes the 0x4000 off again: display depth 0x4001 reads as 1.
  EXPECT_EQ(Var("d"), "number 1");
  const DrawingList* list = Drawing();
  ASSERT_NE(list, nullptr);
  // Solid fill, red at alpha 100 when the colour comes alone.
  EXPECT_EQ(list->At(1).type, DrawCommand::kSolidFill);
  EXPECT_EQ(list->At(1).a2, 0x3366CC);
  EXPECT_EQ(list->At(1).a3, 100);
  EXPECT_EQ(list->At(3).a1, 200);  // moveTo in twips
}

TEST_F(WispClipNatives, DrawingArgumentRules) {
  // Strings are converted to numbers first, so "0.9" is a width and "x" is NaN. The last two calls
  // lack one argument each.
  ASSERT_TRUE(Run(MakeBox() + OnBox("beginFill") + OnBox("lineStyle") + OnBox("lineStyle", {S("0.9")}) +
                  OnBox("moveTo", {S("x"), I(5)}) + OnBox("moveTo", {I(5)}) + OnBox("curveTo", {I(1), I(2), I(3)})));
  const DrawingList* list = Drawing();
  ASSERT_NE(list, nullptr);
  // The fill and the move each take two entries, with their values in the second, and a line style
  // takes one: 2 + 1 + 1 + 2 = 6. Hence the indices 1, 2, 3 and 5 read below.
  ASSERT_EQ(list->Count(), 6u) << "moveTo with one argument and curveTo with three add nothing";
  EXPECT_EQ(list->At(1).a1, 1) << "beginFill() has no colour";
  EXPECT_EQ(list->At(2).type, DrawCommand::kLineStyle);
  EXPECT_EQ(list->At(2).a4, 1) << "lineStyle() turns lines off";
  EXPECT_EQ(list->At(3).a1, 0) << "0.9 is a hairline";
  EXPECT_EQ(list->At(3).a4, 0);
  EXPECT_EQ(list->At(5).a1, 0) << "NaN is 0";
  EXPECT_EQ(list->At(5).a2, 100);
}

TEST_F(WispClipNatives, GradientFills) {
  // Builds a call of Array with the values as arguments. Whether a lone number, as in
  // array({100}), is taken as an element or as a length, the result does not have two entries,
  // which is what the unequal case needs.
  auto array = [](std::initializer_list<s32> values) {
    std::vector<std::string> items;
    for (s32 v : values) items.push_back(I(v));
    return Call("Array", items);
  };
  const std::string matrix = Set("m", New("Object")) + S("m") + "GetVariable\n" + S("matrixType") + S("box") +
                             "SetMember\n" + Get("m") + S("x") + I(0) + "SetMember\n" + Get("m") + S("y") + I(0) +
                             "SetMember\n" + Get("m") + S("w") + I(100) + "SetMember\n" + Get("m") + S("h") +
                             I(100) + "SetMember\n" + Get("m") + S("r") + I(0) + "SetMember\n";
  const std::string two = array({0xFF0000, 0x0000FF}), alphas = array({100, 100}), ratios = array({0, 255});
  const std::string nine = array({1, 2, 3, 4, 5, 6, 7, 8, 9});
  const std::string nineRatios = array({0, 10, 20, 30, 40, 50, 60, 70, 80});
  // Two calls are refused, one for the missing matrix and one for alphas that do not match the two
  // colours; the linear and radial fills after them are accepted and take two entries each.
  ASSERT_TRUE(Run(MakeBox() + matrix + OnBox("beginGradientFill", {S("linear"), two, alphas, ratios}) +
                  OnBox("beginGradientFill", {S("linear"), two, array({100}), ratios, Get("m")}) +
                  OnBox("beginGradientFill", {S("linear"), two, alphas, ratios, Get("m")}) +
                  OnBox("beginGradientFill", {S("radial"), nine, nine, nineRatios, Get("m")})));
  const DrawingList* list = Drawing();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Count(), 4u) << "four arguments or unequal arrays add nothing";
  const DrawCommand& linear = list->At(1);
  ASSERT_NE(linear.matrix, nullptr);
  EXPECT_EQ(linear.a3, 1);
  // The gradient square is 32768 units wide and the scale is 16.16 fixed point: 100 pixels are
  // 2000 twips, so a is 2000 * 65536 / 32768 = 4000. The translation is the centre of the box, 50
  // pixels or 1000 twips.
  EXPECT_EQ(linear.matrix->a, 2000 * 65536 / 32768);
  EXPECT_EQ(linear.matrix->d, 2000 * 65536 / 32768);
  EXPECT_EQ(linear.matrix->tx, 1000);
  EXPECT_EQ(linear.matrix->ty, 1000);
  EXPECT_EQ(list->At(3).gradient->count, 8) << "nine stops use eight";
}

TEST_F(WispClipNatives, DepthsMasksAndDrags) {
  // The box's own depth and its children's depths are separate spaces: its child b at 5 does not
  // hinder swapDepths(5) on the box, which moves it among level 0's children. After that Box() no
  // longer finds it, so everything is read by script. The last swap changes nothing because box is
  // the parent of a, not its sibling.
  ASSERT_TRUE(Run(MakeBox() + Set("n0", Method(Get("box"), "getNextHighestDepth")) +
                  Method(Get("box"), "createEmptyMovieClip", {S("a"), I(0)}) + "Pop\n" +
                  Method(Get("box"), "createEmptyMovieClip", {S("b"), I(5)}) + "Pop\n" +
                  Set("n6", Method(Get("box"), "getNextHighestDepth")) +
                  Set("far", Method(Get("box"), "getInstanceAtDepth", {I(0x7EFFBFFE)})) +
                  Set("at5", Method(Get("box"), "getInstanceAtDepth", {I(5)})) +
                  Set("self", Method(Get("box"), "setMask", {Get("box")})) +
                  Set("none", Method(Get("box"), "setMask", {"Push b:2\n"})) +
                  Set("tab", Method(Get("box"), "swapDepths", {I(5)})) + Set("d5", Method(Get("box"), "getDepth")) +
                  Set("big", Method(Get("box"), "swapDepths", {I(0x7FFFFFF0)})) +
                  Set("d5b", Method(Get("box"), "getDepth")) +
                  Method(Field(Get("box"), "a"), "swapDepths", {Get("box")}) + "Pop\n" +
                  Set("db", Method(Field(Get("box"), "a"), "getDepth"))));
  EXPECT_EQ(Var("n0"), "number 0");
  EXPECT_EQ(Var("n6"), "number 6");
  EXPECT_EQ(Var("far"), "undefined undefined");
  EXPECT_EQ(Var("at5"), "movieclip _level0.box.b");
  EXPECT_EQ(Var("self"), "boolean false");
  EXPECT_EQ(Var("none"), "boolean true");
  EXPECT_EQ(Var("d5"), "number 5") << "swapDepths(5) moved it to display depth 16389";
  EXPECT_EQ(Var("d5b"), "number 5") << "a depth past the script range is refused";
  EXPECT_EQ(Var("db"), "number 0") << "a clip of another parent is not swapped with";
}

TEST_F(WispClipNatives, StartDragWithTwoArgumentsIsUnconstrained) {
  P().SetPlatformFeatures(Player::kHasMouse);
  // A lock flag and one more number do not make a rectangle, so the constraint stays empty, which
  // kEmptyCoord in xmin shows.
  ASSERT_TRUE(Run(MakeBox() + OnBox("startDrag", {"Push b:5 b:1\n" + std::string(), I(10)})));
  ASSERT_NE(P().Drag().object, nullptr);
  EXPECT_EQ(P().Drag().constraint.xmin, kEmptyCoord);
  ASSERT_TRUE(Run(MakeBox() + OnBox("startDrag", {"Push b:5 b:0\n", I(1), I(2), I(3), I(4)})));
  // The four numbers are left, top, right and bottom in pixels, kept in twips: 1 * 20 = 20 and 4 *
  // 20 = 80.
  EXPECT_EQ(P().Drag().constraint.xmin, 20);
  EXPECT_EQ(P().Drag().constraint.ymax, 80);
  ASSERT_TRUE(Run(MakeBox() + OnBox("stopDrag")));
  EXPECT_EQ(P().Drag().object, nullptr);
}


// object.name = value as text. SetMember takes all three from the stack and pushes nothing, so no
// Pop follows.
std::string SetM(const std::string& object, const std::string& name, const std::string& value) {
  return object + S(name) + value + "SetMember\n";
}
// new object.name(arguments...)
std::string NewM(const std::string& object, const std::string& name, const std::vector<std::string>& arguments = {}) {
  // The arguments are pushed last to first, then their count, the object and the name, so the
  // first argument lies just under the count.
  std::string text;
  for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) text += *it;
  return text + I(static_cast<s32>(arguments.size())) + object + S(name) + "NewMethod\n";
}
std::string Geom() { return Field(Get("flash"), "geom"); }

TEST_F(WispClipNatives, TransformsOfClips) {
  // The box is scaled to 200 percent, so a and d are 2. The matrix is read into m, changed there
  // and assigned back to t before _x is read. inner has no scale of its own, so the 2 in its
  // concatenated matrix comes from the box.
  ASSERT_TRUE(Run(MakeBox() + Method(Get("box"), "createEmptyMovieClip", {S("inner"), I(0)}) + "Pop\n" +
                  SetM(Get("box"), "_xscale", I(200)) + SetM(Get("box"), "_yscale", I(200)) +
                  Set("t", NewM(Geom(), "Transform", {Get("box")})) + Set("a", Field(Field(Get("t"), "matrix"), "a")) +
                  Set("d", Field(Field(Get("t"), "matrix"), "d")) + Set("m", Field(Get("t"), "matrix")) +
                  SetM(Get("m"), "tx", I(10)) + SetM(Get("t"), "matrix", Get("m")) + Set("x", Field(Get("box"), "_x")) +
                  Set("inner", Field(Get("box"), "inner")) +
                  Set("ca", Field(Field(Field(Get("inner"), "transform"), "concatenatedMatrix"), "a")) +
                  Set("pb", Field(Field(Get("inner"), "transform"), "pixelBounds")) +
                  Set("pw", Field(Get("pb"), "width")) + Set("px", Field(Get("pb"), "x")) +
                  Set("none", NewM(Geom(), "Transform", {I(5)})) + Set("nm", Field(Get("none"), "matrix"))));
  EXPECT_EQ(Var("a"), "number 2");
  EXPECT_EQ(Var("d"), "number 2");
  EXPECT_EQ(Var("x"), "number 10") << "a matrix with tx = 10 moves the clip 10 pixels";
  EXPECT_EQ(Var("ca"), "number 2") << "the parent's scale";
  EXPECT_EQ(Var("pw"), "number 0");
  // inner has nothing drawn in it, so x and width are zero even though its parent stands at 10.
  EXPECT_EQ(Var("px"), "number 0");
  EXPECT_EQ(Var("nm"), "undefined undefined") << "a Transform of no clip answers nothing";
}

TEST_F(WispClipNatives, ColorAndColorTransform) {
  const std::string color = Set("c", New("Color", {Get("box")}));
  // The order matters: setRGB comes before setTransform, whose object has ra alone, so red's
  // offset from setRGB is still there for rb to read: 0x12, or 18. half.concat(add) applies add
  // first and half second: 0.5 * (x + 100) = 0.5x + 50, hence the 0.5 and 50 read at the end.
  ASSERT_TRUE(Run(MakeBox() + SetM(Get("box"), "_alpha", I(50)) + color +
                  Method(Get("c"), "setRGB", {I(0x123456)}) + "Pop\n" + Set("rgb", Method(Get("c"), "getRGB")) +
                  Set("byPath", Method(New("Color", {S("box")}), "getRGB")) +
                  Set("o", New("Object")) + SetM(Get("o"), "ra", I(50)) + Method(Get("c"), "setTransform", {Get("o")}) +
                  "Pop\n" + Set("ra", Field(Method(Get("c"), "getTransform"), "ra")) +
                  Set("rb", Field(Method(Get("c"), "getTransform"), "rb")) +
                  Set("seven", NewM(Geom(), "ColorTransform", {I(2), I(2), I(2), I(2), I(9), I(9), I(9)})) +
                  Set("m7", Field(Get("seven"), "redMultiplier")) +
                  Set("ct", NewM(Geom(), "ColorTransform")) + SetM(Get("ct"), "alphaMultiplier", S("0.5")) +
                  SetM(Get("ct"), "rgb", I(0xFF8000)) + Set("r0", Field(Get("ct"), "redOffset")) +
                  Set("g0", Field(Get("ct"), "greenOffset")) + Set("rm", Field(Get("ct"), "redMultiplier")) +
                  Set("am", Field(Get("ct"), "alphaMultiplier")) + Set("back", Field(Get("ct"), "rgb")) +
                  Set("half", NewM(Geom(), "ColorTransform", {S("0.5"), I(1), I(1), I(1), I(0), I(0), I(0), I(0)})) +
                  Set("add", NewM(Geom(), "ColorTransform", {I(1), I(1), I(1), I(1), I(100), I(0), I(0), I(0)})) +
                  Method(Get("half"), "concat", {Get("add")}) + "Pop\n" +
                  Set("cm", Field(Get("half"), "redMultiplier")) + Set("co", Field(Get("half"), "redOffset"))));
  EXPECT_EQ(Var("rgb"), "number 1193046");
  EXPECT_EQ(Var("byPath"), "number 1193046") << "a target path from the clip the actions run in";
  const DisplayObject* box = Box();
  ASSERT_NE(box, nullptr);
  // _alpha 50 is 50 * 256 / 100 = 128, and neither setRGB nor a setTransform without an alpha
  // member changes it.
  EXPECT_EQ(box->transform.color.channels[ColorTransform::kAlpha].multiplier, 128) << "alpha left alone";
  EXPECT_EQ(box->transform.color.channels[ColorTransform::kRed].multiplier, 128) << "ra 50 is 128 / 256";
  EXPECT_EQ(Var("ra"), "number 50");
  EXPECT_EQ(Var("rb"), "number 18") << "the offset setRGB left";
  // All eight numbers are needed, so the 2 given for red is dropped as well.
  EXPECT_EQ(Var("m7"), "number 1") << "seven arguments keep the identity";
  // Setting rgb to 0xFF8000 splits it into the offsets 255, 128 and 0 and zeroes the red
  // multiplier, while the alpha multiplier keeps its 0.5. Reading rgb joins the offsets again:
  // 16744448.
  EXPECT_EQ(Var("r0"), "number 255");
  EXPECT_EQ(Var("g0"), "number 128");
  EXPECT_EQ(Var("rm"), "number 0");
  EXPECT_EQ(Var("am"), "number 0.5");
  EXPECT_EQ(Var("back"), "number 16744448");
  // A multiplier below 1 scales what it is concatenated with rather than dropping to 0.
  EXPECT_EQ(Var("cm"), "number 0.5");
  EXPECT_EQ(Var("co"), "number 50");
}

TEST_F(WispClipNatives, ColorValuesSaturate) {
  // The fields go multiplier then offset for red, green, blue and alpha, in 16.16 fixed point
  // where 65536 is 1. ToDisplay turns a multiplier into 8.8, so alpha's 1.5 becomes 384, and an
  // offset into a whole number, both held in 16 bits.
  ColorTransformData big{0x7FFFFFFF, 0x7FFFFFFF, -0x7FFFFFFF, 0, 65536, -65537, 0x18000, 0};
  const ColorTransform display = big.ToDisplay();
  EXPECT_EQ(display.channels[ColorTransform::kRed].multiplier, 32767) << "held, not wrapped";
  EXPECT_EQ(display.channels[ColorTransform::kRed].add, 32767);
  EXPECT_EQ(display.channels[ColorTransform::kGreen].multiplier, -32768);
  // -65537 lies just below -1 and truncates to -1; rounding down would give -2.
  EXPECT_EQ(display.channels[ColorTransform::kBlue].add, -1);
  EXPECT_EQ(display.channels[ColorTransform::kAlpha].multiplier, 384);
  // Negative multipliers shift toward minus infinity; offsets still truncate toward zero.
  const struct {
    s32 multiplier, offset;
    s16 display, add;
  } negatives[] = {{-0x8080, -0x18000, -129, -1}, {-0x100, -0x10000, -1, -1}, {-1, -1, -1, 0}, {-0xFF, 0, -1, 0}};
  // In the first row -0x8080 / 256 is -128.5 and goes down to -129, while the offset -0x18000 /
  // 65536 is -1.5 and goes up to -1. The third row has the negative values nearest zero: the
  // multiplier stays -1, the offset becomes 0.
  for (const auto& n : negatives) {
    ColorTransformData row{n.multiplier, n.offset, 65536, 0, 65536, 0, 65536, 0};
    const ColorTransform shown = row.ToDisplay();
    EXPECT_EQ(shown.channels[ColorTransform::kRed].multiplier, n.display) << n.multiplier;
    EXPECT_EQ(shown.channels[ColorTransform::kRed].add, n.add) << n.offset;
  }
  ColorTransformData a = big;
  // The product of the two red multipliers is far beyond 32 bits and is held at the largest value.
  a.Concat(big);
  EXPECT_EQ(a.redMultiplier, 0x7FFFFFFF);
  // A plain cast of NaN or an out-of-range double to an integer is undefined in C++, so these
  // inputs get fixed answers: 0 for NaN and the nearest limit for the others.
  EXPECT_EQ(SaturateToInt32(std::nan("")), 0);
  EXPECT_EQ(SaturateToInt32(1e300), 0x7FFFFFFF);
  EXPECT_EQ(SaturateToInt32(-1e300), -0x7FFFFFFF - 1);
}

TEST_F(WispClipNatives, BooleanAndConversions) {
  // Run's default version 8 matters here: from version 7 on a non-empty string such as "x" is
  // true, where older movies convert it to a number first. ASnative hands back a native function
  // for a pair of numbers; it is kept in a variable and called by that name, (3, 1) converting to
  // a number and (3, 2) to a boolean.
  ASSERT_TRUE(Run(Set("f", New("Boolean", {I(0)})) + Set("s", Method(Get("f"), "toString")) +
                  Set("v", Method(Get("f"), "valueOf")) + Set("t", Method(New("Boolean", {S("x")}), "valueOf")) +
                  Set("none", Call("Boolean")) + Set("plain", Method(New("Object"), "valueOf")) +
                  Set("n", Call("ASnative", {I(3), I(1)})) + Set("five", Call("n", {S("5")})) +
                  Set("b", Call("ASnative", {I(3), I(2)})) + Set("yes", Call("b", {S("x")})) +
                  Set("two", Call("b", {S("x"), S("y")}))));
  EXPECT_EQ(Var("s"), "string false");
  EXPECT_EQ(Var("v"), "boolean false");
  EXPECT_EQ(Var("t"), "boolean true");
  EXPECT_EQ(Var("none"), "undefined undefined") << "Boolean() answers nothing";
  EXPECT_EQ(Var("five"), "number 5");
  EXPECT_EQ(Var("yes"), "boolean true");
  EXPECT_EQ(Var("two"), "undefined undefined") << "conversions take exactly one argument";
}

TEST_F(WispClipNatives, ButtonDepthAndTabIndex) {
  ASSERT_TRUE(Run(MakeBox()));
  Character* face = m_Root->DefineCharacter(40);
  ASSERT_NE(face, nullptr);
  face->kind = Character::kButton;
  PlacementRecord placement;
  placement.character = face;
  // Display depth 0x4000 is script depth 0, the answer expected from getDepth; the box sits beside
  // it at 0x4001.
  placement.depth = 0x4000;
  placement.name = "knob";
  placement.flags = PlacementRecord::kHasCharacter | PlacementRecord::kHasName;
  DisplayObject* button = m_List->PlaceObject(m_Root->Object(), placement);
  ASSERT_NE(button, nullptr);
  ScriptObject* object = P().ClipObjectOf(button->OwnClip());
  ASSERT_NE(object, nullptr);
  ScriptObject* prototype = Own(Global("Button"), "prototype");
  ScriptObject* getDepth = Own(prototype, "getDepth");
  ASSERT_NE(getDepth, nullptr);
  Value depth = CallObject(object, getDepth, {});
  EXPECT_EQ(Describe(depth), "number 0");
  depth.Release(C());
  // A constructed Button gives the prototype its tabIndex accessor, which buttons share.
  EXPECT_EQ(object->KindCode(), ScriptObject::kButtonKind) << "the constructor ran on the placed button's object";
  // Built with no button placed for it, so the object has the button kind but nothing on the
  // display list behind it.
  Value made = CallObject(nullptr, Global("Button"), {}, true);
  ASSERT_NE(made.AsObject(), nullptr);
  EXPECT_EQ(made.AsObject()->KindCode(), ScriptObject::kButtonKind);
  Value alone = CallObject(made.AsObject(), getDepth, {});
  EXPECT_EQ(Describe(alone), "undefined undefined") << "a button object without a button";
  alone.Release(C());
  made.Release(C());
  ASSERT_NE(prototype->FindMemberByText("tabIndex"), nullptr);
  // The index is set on the display object and read through the script object, so the accessor has
  // to find its button from the receiver.
  button->SetTabIndex(4);
  Value tab;
  P().GetMemberByName(object, "tabIndex", tab, 0);
  EXPECT_EQ(Describe(tab), "number 4");
  tab.Release(C());
  // The same method on a clip that is no button answers nothing.
  Value other = CallObject(P().ClipObjectOf(Box()->OwnClip()), getDepth, {});
  EXPECT_EQ(Describe(other), "undefined undefined");
  other.Release(C());
}

TEST_F(WispClipNatives, HitTestsAndPointConversions) {
  // A right triangle with corners (0, 0), (40, 0) and (0, 40): a point is inside while x + y is
  // below 40.
  const std::string draw = OnBox("beginFill", {I(0xFF)}) + OnBox("moveTo", {I(0), I(0)}) +
                           OnBox("lineTo", {I(40), I(0)}) + OnBox("lineTo", {I(0), I(40)}) + OnBox("endFill");
  // The box stands at x = 100, so (130, 30) is its (30, 30): within the 40 by 40 bounds, but the
  // sum 60 is past the slanted side. (105, 5) is its (5, 5), inside. Without the third argument
  // hitTest goes by the bounds. localToGlobal writes into the object passed in, so p.x goes from 5
  // to 105.
  ASSERT_TRUE(Run(MakeBox() + draw + SetM(Get("box"), "_x", I(100)) +
                  Set("inBounds", Method(Get("box"), "hitTest", {I(130), I(30)})) +
                  Set("inShape", Method(Get("box"), "hitTest", {I(130), I(30), "Push b:5 b:1\n"})) +
                  Set("corner", Method(Get("box"), "hitTest", {I(105), I(5), "Push b:5 b:1\n"})) +
                  Set("outside", Method(Get("box"), "hitTest", {I(10), I(5)})) +
                  Set("self", Method(Get("box"), "hitTest", {Get("box")})) +
                  Set("p", New("Object")) + SetM(Get("p"), "x", I(5)) + SetM(Get("p"), "y", I(6)) +
                  Method(Get("box"), "localToGlobal", {Get("p")}) + "Pop\n" + Set("gx", Field(Get("p"), "x")) +
                  Set("q", New("Object")) + SetM(Get("q"), "x", S("a")) + SetM(Get("q"), "y", I(6)) +
                  Method(Get("box"), "globalToLocal", {Get("q")}) + "Pop\n" + Set("qx", Field(Get("q"), "x")) +
                  Set("b", Method(Get("box"), "getBounds", {Get("_level0")})) + Set("bx", Field(Get("b"), "xMin"))));
  EXPECT_EQ(Var("inBounds"), "boolean true");
  EXPECT_EQ(Var("inShape"), "boolean false") << "(130, 30) lies outside the triangle";
  EXPECT_EQ(Var("corner"), "boolean true");
  EXPECT_EQ(Var("outside"), "boolean false");
  EXPECT_EQ(Var("self"), "boolean true");
  EXPECT_EQ(Var("gx"), "number 105");
  EXPECT_EQ(Var("qx"), "string a") << "a point that is not two numbers is left alone";
  EXPECT_EQ(Var("bx"), "number 100") << "bounds carried into level 0's space";
  // The path is resolved from the clip given, here level 0, and must lead to the same object the
  // display list holds.
  Value path = Text("box");
  EXPECT_EQ(ValueToDisplayObject(P(), P().ClipObjectOf(m_Root.get()), path), Box());
  path.Release(C());
}

TEST_F(WispClipNatives, TimelineDepthVersionAndLockroot) {
  ASSERT_TRUE(Run(MakeBox() + SetM(Get("box"), "_lockroot", "Push b:5 b:1\n") +
                  Set("lock", Field(Get("box"), "_lockroot")) + SetM(Get("box"), "tabIndex", I(3)) +
                  Set("tab", Field(Get("box"), "tabIndex")) +
                  Set("version", Method(This(), "getSWFVersion"))));
  EXPECT_EQ(Var("lock"), "undefined undefined");
  EXPECT_EQ(Var("version"), "number 8");
  EXPECT_EQ(Var("tab"), "number 3");
  Character* sprite = m_Root->DefineCharacter(41);
  ASSERT_NE(sprite, nullptr);
  sprite->kind = Character::kSprite;
  PlacementRecord placement;
  placement.character = sprite;
  // A timeline depth below 0x4000 reads as negative in script: 1 - 16384 = -16383.
  placement.depth = 1;
  placement.flags = PlacementRecord::kHasCharacter;
  DisplayObject* placed = m_List->PlaceObject(m_Root->Object(), placement);
  ASSERT_NE(placed, nullptr);
  ScriptObject* getDepth = Own(Own(Global("MovieClip"), "prototype"), "getDepth");
  ASSERT_NE(getDepth, nullptr);
  Value depth = CallObject(P().ClipObjectOf(placed->OwnClip()), getDepth, {});
  EXPECT_EQ(Describe(depth), "number -16383");
  depth.Release(C());
}


// new flash.display.BitmapData(arguments...)
std::string NewBitmap(const std::vector<std::string>& arguments) {
  std::string text;
  for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) text += *it;
  return text + I(static_cast<s32>(arguments.size())) + Field(Get("flash"), "display") + S("BitmapData") +
         "NewMethod\n";
}

TEST_F(WispClipNatives, BitmapFillsDrawTheBitmapsPixels) {
  // A 2 x 2 red bitmap with one green pixel at (1, 0) fills a 4 x 4 pixel square of the box;
  // the box is drawn into a fresh 4 x 4 bitmap and pixels of its first rows read back.
  const std::string opaque = "Push b:5 b:0\n";
  const std::string square = OnBox("moveTo", {I(0), I(0)}) + OnBox("lineTo", {I(4), I(0)}) +
                             OnBox("lineTo", {I(4), I(4)}) + OnBox("lineTo", {I(0), I(4)}) + OnBox("endFill");
  // Draws the box into a new bitmap and keeps four pixels in variables named by prefix, column and
  // row: r21 is column 2, row 1. The new bitmap starts black, so a pixel that no fill reached
  // reads 0.
  auto pixels = [&](const std::string& prefix) {
    std::string text = Set("out", NewBitmap({I(4), I(4), opaque, I(0)})) + Method(Get("out"), "draw", {Get("box")}) +
                       "Pop\n";
    for (const char* xy : {"00", "20", "30", "21"})
      text += Set(prefix + xy, Method(Get("out"), "getPixel", {I(xy[0] - '0'), I(xy[1] - '0')}));
    return text;
  };
  // src holds red, green in row 0 and red, red in row 1. Repeated, column 2 is column 0 again,
  // red; stretched, it takes edge column 1, green. With the matrix, a pixel centre x comes from (x
  // - 1) / 2: 0.5 gives -0.25, which wraps to column 1, green, and 2.5 gives 0.75, column 0, red.
  // Each clear takes away the earlier fill; the last pixels redraw the same list after dispose.
  ASSERT_TRUE(Run(MakeBox() + Set("src", NewBitmap({I(2), I(2), opaque, I(0xFF0000)})) +
                  Method(Get("src"), "setPixel", {I(1), I(0), I(0x00FF00)}) + "Pop\n" +
                  OnBox("beginBitmapFill", {Get("src")}) + square + pixels("r") +
                  // Not repeated: the edge pixels stretch; the matrix argument is unreadable.
                  OnBox("clear") + OnBox("beginBitmapFill", {Get("src"), Undefined(), "Push b:5 b:0\n"}) + square +
                  pixels("c") + OnBox("clear") +
                  // Twice the size, moved one pixel right.
                  Set("m", New("Object")) + SetM(Get("m"), "a", I(2)) + SetM(Get("m"), "b", I(0)) +
                  SetM(Get("m"), "c", I(0)) + SetM(Get("m"), "d", I(2)) + SetM(Get("m"), "tx", I(1)) +
                  SetM(Get("m"), "ty", I(0)) + OnBox("beginBitmapFill", {Get("src"), Get("m")}) + square +
                  pixels("m") +
                  // A disposed bitmap fills nothing.
                  Method(Get("src"), "dispose") + "Pop\n" + pixels("d")));
  const char* red = "number 16711680";
  const char* green = "number 65280";
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"r00", red}, {"r20", red}, {"r30", green}, {"r21", red},               // repeated
      {"c00", red}, {"c20", green}, {"c30", green}, {"c21", red},             // stretched
      {"m00", green}, {"m20", red}, {"m30", green}, {"m21", red},            // scaled, moved
      {"d00", "number 0"}, {"d20", "number 0"}, {"d30", "number 0"}, {"d21", "number 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Var(c.name), c.expected) << c.name;
  const DrawingList* list = Drawing();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->At(1).type, DrawCommand::kBitmapFill);
  EXPECT_EQ(list->At(1).a3, 0) << "repeated, not clipped";
  // 2 times 20 twips per pixel in 16.16; the move of one pixel is 20 twips.
  EXPECT_EQ(list->At(1).matrix->a, 40 << 16) << "the linear part maps pixels to twips";
  EXPECT_EQ(list->At(1).matrix->tx, 20);
}

TEST_F(WispClipNatives, BitmapFillsHoldTheirBitmapWhileListed) {
  // The box's fill and its duplicate's each hold a count on the bitmap with their clip
  // listening; clear gives the box's back.
  ASSERT_TRUE(Run(MakeBox() + Set("src", NewBitmap({I(2), I(2)})) + OnBox("beginBitmapFill", {Get("src")}) +
                  OnBox("beginBitmapFill", {I(7)}) + OnBox("duplicateMovieClip", {S("copy"), I(5)})));
  // v keeps the script object alive until the release at the end, and the bitmap pointer is used
  // within that span. v adds no count on the bitmap: 3 is reached without it.
  Value v;
  ASSERT_TRUE(P().GetVariableByName(m_Root.get(), "src", v, nullptr, 0));
  BitmapData* bitmap = GetBitmapData(v);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->references, 3) << "the object and two fills; a number is no bitmap";
  EXPECT_EQ(bitmap->listenerCount, 2u);
  ASSERT_NE(Box(), nullptr);
  ASSERT_NE(Box()->drawing, nullptr);
  // The list is cleared on the box itself, which is still found at depth 1 because the copy went
  // to 5.
  Box()->drawing->Clear();
  EXPECT_EQ(bitmap->references, 2) << "the duplicate's fill remains";
  EXPECT_EQ(bitmap->listenerCount, 1u);
  v.Release(C());
}

TEST_F(WispClipNatives, AttachedBitmapsDrawTheirPixelsAtTheDepth) {
  // Snapping words are matched exactly: upper case falls back to 2.
  ASSERT_TRUE(Run(Set("src", NewBitmap({I(3), I(2), "Push b:5 b:0\n", I(0x00FF00)})) +
                  Method(This(), "attachBitmap", {Get("src"), I(1), S("ALWAYS")}) + "Pop\n" +
                  Method(This(), "attachBitmap", {Get("src"), I(2), S("always"), "Push b:5 b:1\n"}) + "Pop\n" +
                  Method(This(), "attachBitmap", {Get("src"), I(3), S("never")}) + "Pop\n" +
                  Method(This(), "attachBitmap", {I(5), I(4)}) + "Pop\n" +
                  Method(This(), "attachBitmap", {Get("src"), I(-16385)}) + "Pop\n" +
                  // Replaced at its depth: the first object goes.
                  Method(This(), "attachBitmap", {Get("src"), I(3), S("auto")}) + "Pop\n"));
  std::vector<const DisplayObject*> placed;
  for (const DisplayObject* c = m_Root->Object()->firstChild; c; c = c->next) placed.push_back(c);
  ASSERT_EQ(placed.size(), 3u) << "a number is no bitmap; depth -16385 is refused";
  // Script depths 1, 2 and 3. The last was placed with never and then replaced with auto, so its 2
  // belongs to the replacement.
  const struct {
    s32 depth;
    u8 snapping;
    bool smoothing;
  } cases[] = {{0x4001, 2, false}, {0x4002, 1, true}, {0x4003, 2, false}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Character* c = placed[i]->character;
    EXPECT_EQ(placed[i]->depth, cases[i].depth);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->kind, Character::kBitmapStream);
    EXPECT_EQ(c->id, 0xFFFF);
    EXPECT_EQ(c->snapping, cases[i].snapping);
    EXPECT_EQ(c->smoothing, cases[i].smoothing);
    EXPECT_EQ(c->bounds.xmax, 60);
    EXPECT_EQ(c->bounds.ymax, 40);
  }
  // The object's render data is one rectangle filled with the bitmap's current pixels.
  DisplayObject& o = *const_cast<DisplayObject*>(placed[0]);
  // Paired with the FreeRenderData below; the fills are read between the two calls.
  ASSERT_TRUE(o.BuildRenderData(Matrix(), true));
  ASSERT_NE(o.fills, nullptr);
  EXPECT_EQ(o.fills->GetKind(), SpanFill::kBitmap);
  ASSERT_NE(o.fills->Bitmap()->bitmap, nullptr);
  EXPECT_EQ(o.fills->Bitmap()->bitmap->width, 3);
  // The same pointer, not merely equal contents: the fill reads the bitmap's own surface, so no
  // copy is made for it.
  EXPECT_EQ(o.fills->Bitmap()->bitmap->pixels, placed[0]->character->scriptBitmap->bitmap->surface->Pixels());
  o.FreeRenderData();
  Value v;
  ASSERT_TRUE(P().GetVariableByName(m_Root.get(), "src", v, nullptr, 0));
  // Four attachments succeeded, two of them at depth 3, so with the object's own count this is 1 +
  // 4 - 1 = 4.
  EXPECT_EQ(GetBitmapData(v)->references, 4) << "the object and the three placed; the replaced one let go";
  v.Release(C());
}

}  // namespace
}  // namespace Wisp::Testing
