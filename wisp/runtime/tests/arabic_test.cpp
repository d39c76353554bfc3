#include <gtest/gtest.h>

#include <string>

#include "wisp/runtime/arabic.h"
#include "wisp/runtime/tests/toolhooks.h"

namespace Wisp {
namespace {

class WispArabic : public Testing::ToolHooks {
 protected:
  void SetUp() override {
    ToolHooks::SetUp();
    shaper = ArabicShaper::Create(nullptr);
    ASSERT_NE(shaper, nullptr);
  }
  void TearDown() override {
    ArabicShaper::Destroy();
    ToolHooks::TearDown();
  }
  std::u16string Run(const std::u16string& text) const {
    std::u16string out(text.size(), 0);
    out.resize(shaper->ShapeRun(text.data(), static_cast<u32>(text.size()), out.data()));
    return out;
  }
  ArabicShaper* shaper = nullptr;
};

constexpr char16_t kBeh = 0x0628, kAlef = 0x0627, kDal = 0x062F, kLam = 0x0644, kYeh = 0x064A, kHamza = 0x0621;

TEST_F(WispArabic, FormsFromTheNeighbours) {
  bool consumed = true;
  struct Case {
    char16_t previous, current, next, want;
  } cases[] = {
      {kBeh, kBeh, kBeh, 0xFE92},       // medial
      {0, kBeh, kBeh, 0xFE91},          // initial at the start of a word
      {u' ', kBeh, kAlef, 0xFE91},      // a space does not join
      {kBeh, kBeh, 0, 0xFE90},          // final
      {0, kBeh, 0, 0xFE8F},             // isolated
      {kBeh, kAlef, 0, 0xFE8E},         // alef after beh: final
      {kDal, kAlef, 0, 0xFE8D},         // alef after dal (right-joining only): isolated
      {kDal, kBeh, kBeh, 0xFE91},       // after a right-joining letter a word starts again
      {kBeh, kDal, kBeh, 0xFEAA},       // no initial form: final
      {0, 0x0686, kBeh, 0xFB7C},        // tcheh initial
      {0x0640, kBeh, 0x0640, 0xFE92},   // tatweel joins both ways and keeps itself
      {kBeh, u'a', kBeh, u'a'},         // not a letter: unchanged
      {kBeh, kBeh, 0x060C, 0xFE90},     // Arabic comma does not join
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shaper->Shape(c.previous, c.current, c.next, &consumed), c.want) << std::hex << u32(c.current);
    EXPECT_FALSE(consumed);
  }
  EXPECT_EQ(shaper->Shape(kBeh, 0x0640, 0, &consumed), 0x0640);
}

TEST_F(WispArabic, LamAlefLigatures) {
  bool consumed = false;
  EXPECT_EQ(shaper->Shape(0, kLam, kAlef, &consumed), 0xFEFB);
  EXPECT_TRUE(consumed);
  EXPECT_EQ(shaper->Shape(kBeh, kLam, 0x0623, &consumed), 0xFEF8);
  EXPECT_TRUE(consumed);
  EXPECT_EQ(Run(u"\u0644\u0627"), u"\uFEFB");  // the alef is consumed
  EXPECT_EQ(Run(u"\u0628\u0644\u0622"), std::u16string(u"\uFE91\uFEF6"));
}

TEST_F(WispArabic, YehBeforeAFinalHamzaAndDiacritics) {
  bool consumed = false;
  EXPECT_EQ(shaper->Shape(kBeh, kYeh, kHamza, &consumed, 0), 0xFEF2);      // final, not medial
  EXPECT_EQ(shaper->Shape(kBeh, kYeh, kHamza, &consumed, kBeh), 0xFEF4);   // hamza inside a word
  // Beh, fatha, beh: the diacritic stays and the letters join across it.
  EXPECT_EQ(Run(u"\u0628\u064E\u0628"), std::u16string(u"\uFE91\u064E\uFE90"));
}

TEST_F(WispArabic, ClassesAndTable) {
  EXPECT_TRUE(shaper->IsDualJoining(kBeh));
  EXPECT_FALSE(shaper->IsDualJoining(kAlef));
  EXPECT_FALSE(shaper->IsDualJoining(0x0649));
  EXPECT_TRUE(shaper->IsNonJoining(u'a'));
  EXPECT_TRUE(shaper->IsNonJoining(0x061F));
  EXPECT_FALSE(shaper->IsNonJoining(kHamza));
  EXPECT_TRUE(IsArabic(0x0750) && IsArabic(0xFEFF) && IsArabic(0xFB50));
  EXPECT_FALSE(IsArabic(0x0780) || IsArabic(0xFE6F));
  EXPECT_TRUE(IsArabicDiacritic(0x064B) && IsArabicDiacritic(0x065F) && !IsArabicDiacritic(0x0660));
  EXPECT_FALSE(IsLeftToRight(u'?') || IsLeftToRight(kBeh));
  EXPECT_TRUE(IsLeftToRight(u'a') && IsLeftToRight(u','));
  EXPECT_TRUE(IsNeutral(u' ') && IsNeutral(u'[') && IsNeutral(0x2014) && !IsNeutral(u'0') && !IsNeutral(u'A'));
  EXPECT_TRUE(IsBracket(u'{') && !IsBracket(u'<'));
  EXPECT_EQ(MirrorBracket(u'('), u')');
  EXPECT_EQ(MirrorBracket(u']'), u'[');
  EXPECT_EQ(MirrorBracket(u'x'), u'x');
  EXPECT_EQ(ArabicShaper::Create(nullptr), shaper);  // one table per process
}

}  // namespace
}  // namespace Wisp
