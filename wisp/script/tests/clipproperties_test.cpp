// Clip properties, target paths and the player's service side of the display list, on a
// player that serves a real display list with a small movie: level 0 holds clip "a",
// which holds clip "b".
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "wisp/core/displaylist.h"
#include "wisp/core/moviewriter.h"
#include "wisp/core/scriptstring.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/runtime/tests/toolhooks.h"
#include "wisp/script/player.h"
#include "wisp/script/targetpath.h"
#include "wisp/script/tests/moviefixture.h"

namespace Wisp {
namespace {

// The base provides the loaded movie, the clips a and b, and the helpers that read a property as
// text or write it as a number or text.
class WispClipProperties : public Testing::MoviePlayerTest {};

TEST_F(WispClipProperties, ThePlayerServesTheDisplayListAndDrainsItsQueues) {
  EXPECT_EQ(m_List->Services(), m_Player.get());
  EXPECT_FALSE(m_List->ActionQueue().Empty()) << "the frame action waits for the player";
  EXPECT_TRUE(m_Player->DoActions(true, 0));
  EXPECT_TRUE(m_List->ActionQueue().Empty());
  m_Player->ReportError(7);
  EXPECT_EQ(m_Player->LastError(), 7);
  const Rect viewport = m_Player->Viewport();
  EXPECT_EQ(viewport.xmax, 72) << "the level 0 frame rectangle in pixels";
  // Comes last, because an aborted player runs no further actions and DoActions answers false from
  // then on.
  m_Player->Abort();
  EXPECT_FALSE(m_Player->DoActions(true, 0));
}

TEST_F(WispClipProperties, PropertiesReadBackAsWritten) {
  MovieClip* a = ClipA();
  ASSERT_NE(a, nullptr);
  // Positions are stored in twentieths of a pixel: 10.07 * 20 = 201.4 is kept as 201, which reads
  // back as 201 / 20 = 10.05.
  EXPECT_TRUE(WriteNumber(a, Player::kPropX, 10.07));
  EXPECT_EQ(a->Object()->transform.matrix.tx, 201);
  EXPECT_EQ(Read(a, Player::kPropX), "10.05");
  EXPECT_TRUE(a->Object()->flags & DisplayObject::kScriptPlaced);

  // The multiplier counts in 256ths, so 50 percent is 128, and 128 * 100 / 256 reads 50 again.
  EXPECT_TRUE(WriteNumber(a, Player::kPropAlpha, 50));
  EXPECT_EQ(a->Object()->transform.color.channels[ColorTransform::kAlpha].multiplier, 128);
  EXPECT_EQ(Read(a, Player::kPropAlpha), "50");

  // A rotation is read back in the half turn either side of zero: 270 - 360 = -90.
  EXPECT_TRUE(WriteNumber(a, Player::kPropRotation, 270));
  EXPECT_EQ(Read(a, Player::kPropRotation), "-90");

  // A blend mode can be set by number or by name in any letter case. The number 15 and the name
  // "glow" match no mode and give "normal" instead of keeping the previous one; the row before 15
  // leaves "hardlight", so the reset is visible.
  struct BlendCase {
    bool number;
    double n;
    const char* text;
    const char* reads;
  } blends[] = {
      {true, 14, nullptr, "hardlight"}, {false, 0, "HARDLIGHT", "hardlight"}, {true, 15, nullptr, "normal"},
      {false, 0, "glow", "normal"},     {false, 0, "Multiply", "multiply"},
  };
  for (const BlendCase& c : blends) {
    if (c.number) WriteNumber(a, Player::kPropBlendMode, c.n);
    else WriteText(a, Player::kPropBlendMode, c.text);
    EXPECT_EQ(Read(a, Player::kPropBlendMode), c.reads) << (c.text ? c.text : "number");
  }

  // The write reports success although the name is unchanged, so the return value alone doesn't
  // tell whether a name was taken.
  EXPECT_TRUE(WriteText(a, Player::kPropName, ""));
  EXPECT_EQ(Read(a, Player::kPropName), "a") << "an empty name keeps the old one";
  EXPECT_EQ(Read(a, Player::kPropXMouse), "0") << "no mouse on this platform";

  // The number 1 is accepted but doesn't switch the setting on; the text "TRUE" does.
  EXPECT_TRUE(WriteNumber(a, Player::kPropForceFrameRate, 1));
  EXPECT_FALSE(m_Player->ForceFrameRate());
  EXPECT_TRUE(WriteText(a, Player::kPropForceFrameRate, "TRUE"));
  EXPECT_TRUE(m_Player->ForceFrameRate());

  EXPECT_FALSE(WriteNumber(a, Player::kPropY, std::nan(""))) << "NaN writes nothing";
  EXPECT_EQ(Read(nullptr, Player::kPropX), "(unread)");
}

TEST_F(WispClipProperties, OutOfRangeNumbersConvertWithoutUndefinedBehaviour) {
  MovieClip* a = ClipA();
  ASSERT_NE(a, nullptr);
  const double inf = std::numeric_limits<double>::infinity();
  // Both huge finite values and the infinities have no 32-bit position, and the write still
  // reports success.
  for (double v : {1e300, -1e300, inf, -inf}) {
    EXPECT_TRUE(WriteNumber(a, Player::kPropX, v));
    EXPECT_EQ(a->Object()->transform.matrix.tx, 0) << v << ": out-of-range positions become 0";
  }
  // NaN and values outside the 32-bit range all give the smallest integer. Values in range lose
  // their fraction toward zero, so -7.9 becomes -7 and not -8.
  EXPECT_EQ(Player::TruncateToInt32(std::nan("")), static_cast<s32>(0x80000000u));
  EXPECT_EQ(Player::TruncateToInt32(3e10), static_cast<s32>(0x80000000u));
  EXPECT_EQ(Player::TruncateToInt32(-7.9), -7);
  EXPECT_TRUE(WriteNumber(a, Player::kPropAlpha, 1e20));
  EXPECT_EQ(a->Object()->transform.color.channels[ColorTransform::kAlpha].multiplier, 0);
  EXPECT_TRUE(WriteNumber(a, Player::kPropRotation, 1e12));  // scaled without overflow
}

TEST_F(WispClipProperties, PropertyNamesQualityAndTargetPaths) {
  // Names match in any letter case, and -1 means no such property. The blend mode is also found
  // without its underscore, but "x" is not.
  struct {
    const char* name;
    s32 number;
  } names[] = {{"_x", 0},           {"_X", 0},          {"_alpha", 6},    {"_blendMode", 23}, {"blendMode", 23},
               {"_wispRenderOptions", 25}, {"x", -1}, {"_", -1},         {"bogus", -1},      {"_nothing", -1}};
  for (const auto& c : names) EXPECT_EQ(Player::PropertyIndex(c.name), c.number) << c.name;

  MovieClip* b = ClipB();
  ASSERT_NE(b, nullptr);
  // The root of level 0 is "/" in slash syntax but "_level0" in dot syntax. Clips below it drop
  // the level name in the first form and keep it in the second.
  struct {
    MovieClip* clip;
    char separator;
    const char* path;
  } paths[] = {{m_Root.get(), '/', "/"}, {m_Root.get(), '.', "_level0"}, {b, '/', "/a/b"}, {b, '.', "_level0.a.b"}};
  for (const auto& c : paths) {
    StringBuffer out(&m_Context, 5);
    EXPECT_TRUE(m_Player->BuildTargetPath(out, c.clip, c.separator));
    EXPECT_STREQ(out.CStr(), c.path);
  }
  EXPECT_EQ(Read(b, Player::kPropTarget), "/a/b");

  EXPECT_STREQ(m_Player->QualityName(), "HIGH");
  // The quality belongs to the player, not to the clip it is written through: 2 selects BEST and 0
  // selects LOW.
  WriteNumber(m_Root.get(), Player::kPropHighQuality, 2);
  EXPECT_STREQ(m_Player->QualityName(), "BEST");
  EXPECT_EQ(Read(m_Root.get(), Player::kPropHighQuality), "2");
  WriteNumber(m_Root.get(), Player::kPropHighQuality, 0);
  EXPECT_STREQ(m_Player->QualityName(), "LOW");
}

// Path texts need no player or movie, just a context for the string buffers.
class WispTargetPath : public Testing::ToolHooks {
 protected:
  Context m_Context;
};

TEST_F(WispTargetPath, LevelTargetsSeparatorsAndVariableKeys) {
  // The same text can differ by mode: "_level1x" is level 1 when lax and -1 when strict. The
  // number 99999999999 doesn't fit 32 bits and gives -1 instead of a wrapped level.
  struct {
    const char* text;
    bool lax;
    s32 level;
  } levels[] = {{"_level0", false, 0},  {"_level3", false, 3},    {"_flash2", false, 2},    {"_Level0", true, -1},
                {"_level", true, -1},   {"_level1/", false, 1},   {"_level1.5", false, 1},  {"_level1x", false, -1},
                {"_level1x", true, 1},  {"_level1/a", false, -1}, {"_level99999999999", true, -1}};
  for (const auto& c : levels) EXPECT_EQ(ParseLevelTarget(c.text, c.lax), c.level) << c.text;

  EXPECT_TRUE(IsSlashPath("/a.b"));
  EXPECT_FALSE(IsSlashPath("a.b/c"));
  EXPECT_FALSE(IsSlashPath("a:b/c"));
  const char* text = "a/b.c:d";
  // Offset 5 is the ":", which lies after the "." at offset 3; the later of the two counts.
  EXPECT_EQ(LastPathSeparator(text), text + 5);
  EXPECT_EQ(LastPathSeparator("abc"), nullptr);

  const char* inBC[] = {"b", "c"};
  const std::string longName(kMaxPathSegment + 1, 'n');
  // Needs a variable of its own, since the table below keeps a pointer into its text. Its middle
  // segment is one character too long.
  const std::string longPath = "a." + longName + ":v";
  // From b/c, "../a" drops c and names a variable of b: "_level0/b:a". In "/a/b.c" the slash turns
  // dots off, so "b.c" is one name. "_root" and level names discard the base. An empty key marks a
  // path that must fail.
  struct {
    s32 level;
    const char* const* names;
    u32 count;
    const char* path;
    const char* key;
  } keys[] = {
      {0, nullptr, 0, "a.b:c", "_level0/a/b:c"},
      {0, inBC, 2, "../a", "_level0/b:a"},
      {0, inBC, 2, "_parent.x", "_level0/b:x"},
      {0, inBC, 2, "/a/b.c", "_level0/a:b.c"},
      {0, inBC, 2, "_root.a:v", "_level0/a:v"},
      {0, nullptr, 0, "_level2/menu:v", "_level2/menu:v"},
      {3, nullptr, 0, "_global.v", "_global:v"},
      {0, nullptr, 0, longPath.c_str(), ""},
      {0, nullptr, 0, "", ""},
  };
  for (const auto& c : keys) {
    StringBuffer out(&m_Context, 5);
    EXPECT_EQ(NormalizeVariablePath(c.level, c.names, c.count, c.path, out), c.key[0] != 0) << c.path;
    EXPECT_STREQ(out.CStr(), c.key) << c.path;
  }
  StringBuffer level(&m_Context, 5);
  // Both names land in one buffer, which shows that the function appends and doesn't clear.
  EXPECT_TRUE(AppendLevelName(level, kGlobalLevel));
  EXPECT_TRUE(AppendLevelName(level, 4));
  EXPECT_STREQ(level.CStr(), "_global_level4");
}

}  // namespace
}  // namespace Wisp

namespace Wisp {
namespace {

TEST_F(WispClipProperties, PathsNameClipsFromTheirBase) {
  MovieClip* root = m_Root.get();
  MovieClip* a = ClipA();
  MovieClip* b = ClipB();
  ASSERT_NE(b, nullptr);
  const std::string longName(kMaxPathSegment + 1, 'a');
  // "../b" from b climbs to a and descends again. The two dots closing "a.b.." climb from b to a.
  // The root has no parent, so "_parent" finds nothing there. An overlong segment and an empty
  // path also find nothing.
  struct {
    MovieClip* from;
    std::string path;
    MovieClip* names;
  } cases[] = {
      {b, "_level0", root},  {b, "_flash0", root}, {root, "_level3", nullptr}, {root, "_Level0", nullptr},
      {root, "_root.a", a},  {b, "/a", a},         {b, "../b", b},             {a, "..", root},
      {root, "_parent", nullptr}, {root, "a.b", b}, {root, "a/b", b},          {root, "a:b", b},
      {root, "/a/b.c", nullptr}, {root, "a.b..", a}, {root, longName, nullptr}, {root, "", nullptr},
      {root, "_level0.a.b", b},
  };
  for (const auto& c : cases) EXPECT_EQ(m_Player->FindClipFrom(c.from, c.path.c_str()), c.names) << c.path;
  EXPECT_EQ(m_Player->FindClip(nullptr, "a"), a) << "without a base: from the display list's level 0";

  // A second movie at level 3 is found once it exists.
  MovieClip level3;
  ASSERT_TRUE(level3.LoadFromMemory(m_Bytes.data(), static_cast<u32>(m_Bytes.size()), 0));
  level3.AttachRoot(m_List.get(), 3);
  // Entering the first frame places the clips of the second movie; "_level3/a" below depends on
  // it.
  ASSERT_EQ(level3.GotoFrame(0, false), 0);
  EXPECT_EQ(m_Player->FindClipFrom(root, "_level3"), &level3);
  MovieClip* a3 = m_Player->FindClipFrom(root, "_level3/a");
  ASSERT_NE(a3, nullptr);
  StringBuffer path(&m_Context, 5);
  EXPECT_TRUE(m_Player->BuildTargetPath(path, a3, '/'));
  EXPECT_STREQ(path.CStr(), "_level3/a");

  // A key is built from the text even when the clips don't exist: "missing.x:v" from b becomes
  // "_level0/a/b/missing/x:v".
  struct {
    MovieClip* base;
    const char* path;
    const char* key;
  } keys[] = {{root, "a.b:c", "_level0/a/b:c"}, {b, "v", "_level0/a/b:v"}, {root, "/a:v", "_level0/a:v"},
              {root, "v", "_level0:v"},         {b, "missing.x:v", "_level0/a/b/missing/x:v"},
              {root, "_level3/a.v", "_level3/a:v"}};
  for (const auto& c : keys) {
    StringBuffer key(&m_Context, 5);
    EXPECT_TRUE(m_Player->AbsoluteVariableName(c.base, c.path, key)) << c.path;
    EXPECT_STREQ(key.CStr(), c.key) << c.path;
  }
}

TEST_F(WispClipProperties, FrameReferencesNameAClipAndAFrame) {
  MovieClip* root = m_Root.get();
  MovieClip* a = ClipA();
  // Frame numbers in text start at 1 and the result at 0, so "3" gives 2 and "0" is refused.
  // Labels match in any letter case, and a label has to exist in the clip the path names.
  struct {
    const char* text;
    MovieClip* clip;
    s32 frame;
  } cases[] = {{"3", root, 2},        {"intro", root, 0},    {"/a:2", a, 1},        {"_level0:intro", root, 0},
               {"_level0.INTRO", root, 0}, {"a.intro", nullptr, 0}, {"0", nullptr, 0}, {"/nothing:1", nullptr, 0},
               {"a:-1", nullptr, 0}};
  for (const auto& c : cases) {
    // Starts at a value no case expects, so a frame that was never written shows up as a failure.
    s32 frame = -7;
    EXPECT_EQ(m_Player->ResolveFrame(c.text, root, &frame), c.clip) << c.text;
    if (c.clip) {
      EXPECT_EQ(frame, c.frame) << c.text;
    }
  }
}

TEST_F(WispClipProperties, DuplicatesGoUnderTheSourcesParent) {
  MovieClip* a = ClipA();
  MovieClip* b = ClipB();
  ASSERT_NE(b, nullptr);
  // b lives in a, so the copy must be found from a and not from the root.
  MovieClip* copy = m_Player->DuplicateClipAt(b, "c", 5, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, b);
  EXPECT_EQ(m_Player->FindClipFrom(a, "c"), copy);
  EXPECT_EQ(copy->Object()->depth, 5);
  EXPECT_EQ(m_Player->DuplicateClipAt(b, "d", Player::kLastScriptDepth + 1, nullptr), nullptr);
  EXPECT_EQ(m_Player->DuplicateClipAt(m_Root.get(), "e", 6, nullptr), nullptr) << "a level root is not copied";
  EXPECT_EQ(m_Player->DuplicateClipAt(nullptr, "f", 7, nullptr), nullptr);
}

TEST_F(WispClipProperties, UrlAndMousePositionReadPerClip) {
  MovieClip* a = ClipA();
  EXPECT_EQ(Read(a, Player::kPropUrl), "");
  // The URL is set on the root alone; a has none of its own.
  m_Root->SetUrl(Url(m_Player->GetContext(), "menus/main.uef", nullptr, false, nullptr));
  EXPECT_EQ(Read(a, Player::kPropUrl), "menus/main.uef") << "a clip shows its movie's URL";
  EXPECT_EQ(Read(m_Root.get(), Player::kPropUrl), "menus/main.uef");

  // The mouse in a clip's coordinates: only on a platform with a mouse, once it moved.
  m_List->SetStageTransform(m_Root->FrameRect(), Rect{0, 550, 0, 400}, 0, Player::kExactFit);
  ASSERT_TRUE(WriteNumber(a, Player::kPropX, 10));
  ASSERT_TRUE(WriteNumber(a, Player::kPropXScale, 200));
  // Posted before the platform has a mouse. The position is remembered, and the reads after the
  // feature is switched on need no second event.
  m_Player->PostMouseEvent(50, 30, 0, 34, 0);
  EXPECT_EQ(Read(a, Player::kPropXMouse), "0") << "no mouse on this platform";
  m_Player->SetPlatformFeatures(Player::kHasMouse);
  // The position is carried into a's coordinates: (50 - 10) / 2 = 20 with the offset 10 and the
  // scale of 200 percent. Vertically a is neither moved nor scaled, so 30 stays 30.
  EXPECT_EQ(Read(a, Player::kPropXMouse), "20");
  EXPECT_EQ(Read(a, Player::kPropYMouse), "30");
  EXPECT_EQ(Read(ClipB(), Player::kPropXMouse), "20") << "b sits at a's origin";
}

}  // namespace
}  // namespace Wisp
