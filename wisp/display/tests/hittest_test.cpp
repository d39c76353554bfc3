/*
 * Checks which display object lies under a point, using a small tree of filled squares built by
 * hand. A test adds objects, calls Update to carry the stage scale down the tree, and then asks in
 * twips, which At converts to device units. FindHitObject answers for drawn content, FindObjectAt
 * for what takes the pointer. The tree is linked by raw pointers while a vector owns the objects,
 * so teardown frees the render data first and cuts the links before anything is destroyed.
 */
#include "wisp/display/hittest.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/display/tests/shapetext.h"
#include "wisp/runtime/tests/hostfixture.h"

namespace Wisp {
namespace {

// Update scales the stage by it and At multiplies by it, so the two stay in step: twip (60, 50) is
// asked as device point (240, 200).
constexpr s32 kHitS = 4;  // device units per twip of the stage matrix

// Children of a root, each a shape placed at a twip offset; world data under the stage.
class HitTesting : public Testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    root.Init(nullptr);
    square = ShapeFromText(1, 0, "m 0 0 f1 1 L 100 0 L 0 100 L -100 0 L 0 -100");
    // The inner contour runs the opposite way round from the outer one, so the same fill side
    // leaves the square from 25 to 75 empty.
    ring = ShapeFromText(1, 0,
                         "m 0 0 f1 1 L 100 0 L 0 100 L -100 0 L 0 -100 m 25 25 L 0 50 L 50 0 L 0 -50 L -50 0");
    squareShape = ShapeCharacter(square);
    squareShape.bounds = {0, 100, 0, 100};
    ringShape = ShapeCharacter(ring);
    ringShape.bounds = {0, 100, 0, 100};
  }
  void TearDown() override {
    root.FreeRenderDataTree();
    for (auto& o : objects) {
      o->character = nullptr;
      o->firstChild = o->next = o->parent = o->maskLink = nullptr;
    }
    root.firstChild = nullptr;
    objects.clear();
    HostFixture::TearDown();
  }
  // Appends to the end of the parent's child list. The depth is only stored and does not sort the
  // list, so siblings are added in rising depth. The returned reference stays valid as the vector
  // grows, because the vector holds pointers.
  DisplayObject& Add(s32 depth, s32 x, Character* shape = nullptr, DisplayObject* parent = nullptr) {
    objects.push_back(std::make_unique<DisplayObject>());
    DisplayObject& o = *objects.back();
    o.Init(nullptr);
    o.character = shape ? shape : &squareShape;
    o.depth = depth;
    o.flags |= DisplayObject::kVisible;
    o.transform.matrix.tx = x;
    o.parent = parent ? parent : &root;
    DisplayObject** link = &o.parent->firstChild;
    while (*link) link = &(*link)->next;
    *link = &o;
    return o;
  }
  void Update() {
    Matrix stage;
    stage.SetScale(kHitS * kFixedOne, kHitS * kFixedOne);
    root.UpdateTransforms(stage, true, nullptr);
  }
  static Point At(s32 x, s32 y) { return {x * kHitS, y * kHitS}; }

  DisplayObject root;
  std::vector<std::unique_ptr<DisplayObject>> objects;
  std::vector<u8> square, ring;
  Character squareShape, ringShape;
};

TEST_F(HitTesting, TheTopmostObjectUnderThePointIsFound) {
  // In x, the first square covers 0 to 100, the second 50 to 150 and the ring 300 to 400. So 60
  // lies in two squares, 20 in one and 200 in none, while 350 is 50 into the ring and inside its
  // hole.
  DisplayObject& lower = Add(1, 0);
  DisplayObject& upper = Add(2, 50);
  DisplayObject& holed = Add(3, 300, &ringShape);
  Update();
  struct Case {
    const char* name;
    Point point;
    DisplayObject* expected;
  };
  const Case cases[] = {
      {"the later of two overlapping children", At(60, 50), &upper},
      {"only the first", At(20, 50), &lower},
      {"nothing", At(200, 50), nullptr},
      {"a shape's body", At(310, 50), &holed},
      {"a point in a shape's hole misses", At(350, 50), nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(FindHitObject(root, c.point), c.expected) << c.name;
}

// Rows are half open: in a square from 0 to 100 row 0 counts and row 100 does not, so a point on
// the line between two stacked shapes belongs to one of them.
TEST_F(HitTesting, AnEdgeCountsFromItsStartRowUpToItsEndRow) {
  DisplayObject& o = Add(1, 0);
  Update();
  EXPECT_TRUE(HitTestContent(o, At(50, 0))) << "the sides start at the point's row";
  EXPECT_FALSE(HitTestContent(o, At(50, 100))) << "the sides end at the point's row";
  EXPECT_TRUE(HitTestContent(o, At(50, 99)));
  // Repeated tests answer alike: nothing of one test stays for the next.
  for (u32 i = 0; i < 3; ++i) EXPECT_TRUE(HitTestContent(o, At(50, 50)));
}

TEST_F(HitTesting, AClipDepthMaskHidesItsSiblingsOutsideIt) {
  DisplayObject& mask = Add(1, 0);
  // Covers the siblings at depths 2 to 4; those at 5 and 6 are free of it.
  mask.clipDepth = 4;
  Add(2, 200);
  Add(3, 200);
  Add(4, 200);
  DisplayObject& beyond = Add(5, 200);
  DisplayObject& inside = Add(6, 0);
  Update();
  EXPECT_TRUE(PointInMask(mask, At(50, 50)));
  EXPECT_FALSE(PointInMask(mask, At(250, 50)));
  EXPECT_EQ(FindHitObject(root, At(250, 50)), &beyond) << "the three masked siblings are skipped";
  EXPECT_EQ(FindHitObject(root, At(50, 50)), &inside);
  // A setMask link: the masked object is hit only inside its mask.
  beyond.maskLink = &inside;
  inside.maskLink = &beyond;
  inside.flags |= DisplayObject::kUsedAsMask;
  // The mask covers 0 to 100 and the masked object 200 to 300, so they share no point that could
  // be hit.
  EXPECT_EQ(FindHitObject(root, At(250, 50)), nullptr);
  beyond.maskLink = inside.maskLink = nullptr;
  inside.flags &= ~DisplayObject::kUsedAsMask;
}

TEST_F(HitTesting, TreesNestedPastTheDepthLimitAreNotDescended) {
  DisplayObject* parent = nullptr;
  // Every square sits at the same place, so without the limit the innermost one would be found.
  // The first is given no parent and hangs off the root, which makes it level 1.
  for (u32 i = 0; i < kMaxHitDepth + 8; ++i) parent = &Add(1, 0, nullptr, parent);
  Update();
  DisplayObject* hit = FindHitObject(root, At(50, 50));
  ASSERT_NE(hit, nullptr);
  u32 level = 0;
  for (DisplayObject* o = hit; o != &root; o = o->parent) ++level;
  EXPECT_EQ(level, kMaxHitDepth);
}

}  // namespace
}  // namespace Wisp

namespace Wisp {
namespace {

TEST_F(HitTesting, MouseSensitiveObjectsAreEditTextsButtonsAndButtonLikeSprites) {
  Character field;
  field.kind = Character::kEditText;
  field.bounds = {0, 100, 0, 100};
  DisplayObject& shape = Add(1, 0);
  DisplayObject& text = Add(2, 300, &field);
  TextField storage(&text, Rect{0, 100, 0, 100});
  text.textField = &storage;
  Update();
  EXPECT_EQ(FindObjectAt(root, At(50, 50)), nullptr) << "a plain shape takes no pointer";
  EXPECT_EQ(FindHitObject(root, At(50, 50)), &shape);
  EXPECT_EQ(FindObjectAt(root, At(350, 50)), &text) << "inside the field's bounds";
  EXPECT_EQ(FindObjectAt(root, At(450, 50)), nullptr);
  EXPECT_EQ(FindHitObject(root, At(350, 50)), &text) << "a press on the field hits it";
  EXPECT_EQ(HitTestSubtree(text, At(350, 50)), &text);
  text.SetVisible(false);
  EXPECT_EQ(FindObjectAt(root, At(350, 50)), nullptr) << "an invisible field";
  // storage goes at the end of the test, while the object lives on until teardown.
  text.textField = nullptr;
}

// Clip events making a sprite button-like: one onPress record (bit 10) of one action byte.
constexpr u8 kPressRecord[] = {0, 0, 0, 4, 0, 0, 0x00, 0x04, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

TEST_F(HitTesting, AButtonLikeSpriteIsHitInsideItsMaskAndAsAMask) {
  Character spriteKind;
  spriteKind.kind = Character::kSprite;
  MovieClip clips[2];
  // Links clip and object both ways and gives the clip the press handler. The ASSERT leaves only
  // the lambda, so a failure here does not stop the test itself.
  const auto buttonLike = [&](DisplayObject& o, MovieClip& clip) {
    clip.SetObject(&o);
    clip.Events().Install(kPressRecord, sizeof kPressRecord);
    o.clip = &clip;
    ASSERT_TRUE(IsButtonLike(o));
  };
  // A shape masking a button-like sprite whose content reaches beyond the mask.
  DisplayObject& mask = Add(1, 0);
  mask.clipDepth = 2;
  // The mask covers 0 to 100 and the button's child 50 to 150, so 75 lies in both and 125 in the
  // child alone.
  DisplayObject& button = Add(2, 0, &spriteKind);
  Add(1, 50, nullptr, &button);
  buttonLike(button, clips[0]);
  // A button-like sprite used as a clip-depth mask, further right.
  DisplayObject& sensitiveMask = Add(3, 400, &spriteKind);
  sensitiveMask.clipDepth = 4;
  Add(1, 0, nullptr, &sensitiveMask);
  buttonLike(sensitiveMask, clips[1]);
  Update();
  const struct {
    const char* what;
    Point point;
    DisplayObject* expected;
  } cases[] = {
      {"inside the mask and the button", At(75, 50), &button},
      {"in the button outside its mask", At(125, 50), nullptr},
      {"inside the sprite used as a mask", At(450, 50), &sensitiveMask},
      {"beside it", At(550, 50), nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindObjectAt(root, c.point), c.expected) << c.what;
    EXPECT_EQ(FindHitObject(root, c.point) != nullptr, c.expected != nullptr) << c.what;
  }
  EXPECT_EQ(FindHitObject(root, At(450, 50)), &sensitiveMask) << "tested as a mask after its layer";
  EXPECT_EQ(FindObjectAt(root, At(75, 50), true), &button) << "sprite mode";
  for (DisplayObject* o : {&button, &sensitiveMask}) o->clip = nullptr;
}

}  // namespace
}  // namespace Wisp
