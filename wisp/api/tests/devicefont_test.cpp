/*
 * Tests the glyph records of DeviceFont against a fake font platform that logs what is opened,
 * requested, released and closed. Acquires and releases count a glyph's users; the last release
 * puts the record in a GlyphQueue, and FreeAll frees it unless it was acquired again. Other cases
 * cover immediate freeing, the limit on texture slots and a platform that gives no fonts.
 */
#include "wisp/port/devicefont.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "wisp/api/tests/fontplatform.h"
#include "wisp/runtime/tests/hostfixture.h"

namespace Wisp {
namespace {

using Testing::FakeFont;
using Testing::FontPlatform;

class WispDeviceFont : public Testing::HostFixture {
 protected:
  void TearDown() override {
    // Both objects go before the base's TearDown, so they hold nothing by the time it runs.
    queue.reset();
    font.reset();
    HostFixture::TearDown();
  }
  // Declared before the font, which is built with its address and must not outlive it.
  FontPlatform platform;
  std::unique_ptr<DeviceFont> font = std::make_unique<DeviceFont>(&platform);
  std::unique_ptr<GlyphQueue> queue = std::make_unique<GlyphQueue>();
};

TEST_F(WispDeviceFont, ReleasedGlyphsWaitForTheFrameEndAndSurviveAReacquire) {
  // A zero-terminated name of five bytes and a style word of four. Cutting the data to 6 bytes
  // leaves one byte of the style word.
  const u8 data[] = {'S', 'a', 'n', 's', 0, 1, 0, 0, 0};
  ASSERT_EQ(font->Read(data, sizeof(data)), 0);
  EXPECT_EQ(font->styleFlags, DeviceFont::kBold);
  EXPECT_EQ(font->Read(data, 6), -1) << "the style word is cut off";

  ASSERT_TRUE(font->AcquireGlyph('A', 12));
  // The cut-off read before this has not disturbed the family from the good one.
  EXPECT_EQ(platform.lastFamily, u"Sans");
  ASSERT_TRUE(font->AcquireGlyph('A', 12));
  EXPECT_EQ(platform.fonts[0]->requests, 1u) << "the second acquire uses the record";
  font->ReleaseGlyph('A', 12, *queue);
  // Two acquires need two releases: after the first, one user is left and nothing is queued.
  EXPECT_EQ(queue->Count(), 0u);
  ASSERT_NE(font->CachedGlyph('A', 12), nullptr);
  font->ReleaseGlyph('A', 12, *queue);
  EXPECT_EQ(queue->Count(), 1u);
  EXPECT_NE(font->CachedGlyph('A', 12), nullptr) << "kept until the frame update ends";

  ASSERT_TRUE(font->AcquireGlyph('A', 12));
  queue->FreeAll();
  EXPECT_NE(font->CachedGlyph('A', 12), nullptr) << "acquired again: the free is skipped";
  EXPECT_TRUE(platform.fonts[0]->released.empty());

  // The size's last glyph closes its host font; the next request opens it again.
  font->ReleaseGlyph('A', 12, *queue);
  queue->FreeAll();
  EXPECT_EQ(font->CachedGlyph('A', 12), nullptr);
  EXPECT_EQ(platform.fonts[0]->released, std::vector<u16>{'A'});
  EXPECT_EQ(platform.closed, std::vector<void*>{platform.fonts[0].get()});
  EXPECT_EQ(font->OpenSizes(), 0u);
  ASSERT_TRUE(font->AcquireGlyph('A', 12));
  // Size 12 appears twice because the freed glyph closed the host font and this acquire had to
  // open it again.
  EXPECT_EQ(platform.opened, (std::vector<u32>{12, 12}));

  // A font that goes takes its waiting records with it.
  ASSERT_TRUE(font->AcquireGlyph('B', 12));
  font->ReleaseGlyph('B', 12, *queue);
  // Only B waits here; A was acquired again above and still has a user.
  EXPECT_EQ(queue->Count(), 1u);
  font.reset();
  EXPECT_EQ(queue->Count(), 0u);
}

TEST_F(WispDeviceFont, WhileTheCoreGoesReleasedGlyphsAreFreedAtOnce) {
  ASSERT_TRUE(font->AcquireGlyph('A', 12));
  // With this set, the release frees the record without a FreeAll and closes the size as well.
  queue->immediate = true;
  font->ReleaseGlyph('A', 12, *queue);
  EXPECT_EQ(font->CachedGlyph('A', 12), nullptr);
  EXPECT_EQ(font->OpenSizes(), 0u);
}

TEST_F(WispDeviceFont, TextureSlotsAreLimitedTo256AndReusedAfterAFree) {
  // The first acquire opens the host font, so fonts[0] exists before its divisor is changed.
  ASSERT_TRUE(font->AcquireGlyph(1, 10));
  platform.fonts[0]->keyDivisor = 2;
  // With a divisor of 2, codes 2 to 512 give keys 1 to 256 and fill every slot. Code 3 also gives
  // key 1 and fits, while 600 gives 300, a new key with no slot left.
  for (u16 code = 2; code <= 2 * 256; code += 2) ASSERT_TRUE(font->AcquireGlyph(code, 10)) << code;
  EXPECT_TRUE(font->AcquireGlyph(3, 10)) << "key 1 shares a slot";
  EXPECT_EQ(font->TextureSlots(), 256u);
  EXPECT_FALSE(font->AcquireGlyph(600, 10)) << "the 257th key";
  EXPECT_FALSE(font->AcquireGlyph(600, 10)) << "the failure is remembered";
  EXPECT_EQ(font->CachedGlyph(600, 10), nullptr);
  // Free the only user of key 2 (code 4): the slot takes the next new key.
  const u8 slot = font->CachedGlyph(4, 10)->slot;
  font->ReleaseGlyph(4, 10, *queue);
  queue->FreeAll();
  // Code 700 has not failed before and gives key 350, which takes over the slot that key 2 left.
  ASSERT_TRUE(font->AcquireGlyph(700, 10));
  EXPECT_EQ(font->CachedGlyph(700, 10)->slot, slot);
  EXPECT_EQ(font->TextureKey(slot), 350u);
  EXPECT_FALSE(font->AcquireGlyph(0xFFFF, 10)) << "a host failure gives no record";
}

TEST_F(WispDeviceFont, APlatformWithoutFontsFailsEveryRequest) {
  platform.giveFonts = false;
  EXPECT_FALSE(font->AcquireGlyph('A', 12));
  EXPECT_EQ(font->ScaledAdvance('A', 12), 0);
  EXPECT_EQ(font->UnitsPerEmTwips(12), 0u);
  // Marker values: a failed call must leave both outputs untouched.
  s16 ascent = 7, descent = 9;
  font->ScaledMetrics(12, ascent, descent);
  EXPECT_EQ(ascent, 7);
  EXPECT_EQ(descent, 9);

  // The same size works once fonts are available, so the earlier failure to open it was not
  // remembered.
  platform.giveFonts = true;
  EXPECT_EQ(font->ScaledAdvance('A', 12), 6) << "500 / 1000 of 12, rounded";
  // 500 / 1000 of 13 is 6.5, which rounds up.
  EXPECT_EQ(font->ScaledAdvance('A', 13), 7);
  // 1000 units per em times 20 twips.
  EXPECT_EQ(font->UnitsPerEmTwips(12), 20000u);
  font->ScaledMetrics(12, ascent, descent);
  EXPECT_EQ(ascent, 10);
  EXPECT_EQ(descent, 2);
}

}  // namespace
}  // namespace Wisp
