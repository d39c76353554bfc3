// MovieClip's natives over small movies: an empty clip made and drawn into (its bounds read
// back through getBounds, its commands from its drawing list), the drawing methods'
// argument rules, and the depth, mask and drag methods.
#include "wisp/classes/librarynatives.h"
#include "wisp/classes/tests/classfixture.h"
#include "wisp/display/drawinglist.h"

namespace Wisp::Testing {
namespace {

std::string This() { return Get("this"); }
// this.createEmptyMovieClip("box", depth), kept in the variable "box".
std::string MakeBox(s32 depth = 1) { return Set("box", Method(This(), "createEmptyMovieClip", {S("box"), I(depth)})); }
std::string OnBox(const std::string& method, const std::vector<std::string>& arguments = {}) {
  return Method(Get("box"), method, arguments) + "Pop\n";
}

class WispClipNatives : public ClassTest {
 protected:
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

TEST_F(WispClipNatives, EmptyClipDrawnIntoReportsItsBounds) {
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
  ASSERT_TRUE(Run(MakeBox() + OnBox("beginFill") + OnBox("lineStyle") + OnBox("lineStyle", {S("0.9")}) +
                  OnBox("moveTo", {S("x"), I(5)}) + OnBox("moveTo", {I(5)}) + OnBox("curveTo", {I(1), I(2), I(3)})));
  const DrawingList* list = Drawing();
  ASSERT_NE(list, nullptr);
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
  EXPECT_EQ(linear.matrix->a, 2000 * 65536 / 32768);
  EXPECT_EQ(linear.matrix->d, 2000 * 65536 / 32768);
  EXPECT_EQ(linear.matrix->tx, 1000);
  EXPECT_EQ(linear.matrix->ty, 1000);
  EXPECT_EQ(list->At(3).gradient->count, 8) << "nine stops use eight";
}

TEST_F(WispClipNatives, DepthsMasksAndDrags) {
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
                  Set("d5b", Method(Get("box"), "getDepth"))));
  EXPECT_EQ(Var("n0"), "number 0");
  EXPECT_EQ(Var("n6"), "number 6");
  EXPECT_EQ(Var("far"), "undefined undefined");
  EXPECT_EQ(Var("at5"), "movieclip _level0.box.b");
  EXPECT_EQ(Var("self"), "boolean false");
  EXPECT_EQ(Var("none"), "boolean true");
  EXPECT_EQ(Var("d5"), "number 5") << "swapDepths(5) moved it to display depth 16389";
  EXPECT_EQ(Var("d5b"), "number 5") << "a depth past the script range is refused";
}

TEST_F(WispClipNatives, StartDragWithTwoArgumentsIsUnconstrained) {
  P().SetPlatformFeatures(Player::kHasMouse);
  ASSERT_TRUE(Run(MakeBox() + OnBox("startDrag", {"Push b:5 b:1\n" + std::string(), I(10)})));
  ASSERT_NE(P().Drag().object, nullptr);
  EXPECT_EQ(P().Drag().constraint.xmin, kEmptyCoord);
  ASSERT_TRUE(Run(MakeBox() + OnBox("startDrag", {"Push b:5 b:0\n", I(1), I(2), I(3), I(4)})));
  EXPECT_EQ(P().Drag().constraint.xmin, 20);
  EXPECT_EQ(P().Drag().constraint.ymax, 80);
  ASSERT_TRUE(Run(MakeBox() + OnBox("stopDrag")));
  EXPECT_EQ(P().Drag().object, nullptr);
}

}  // namespace
}  // namespace Wisp::Testing
