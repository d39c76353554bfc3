/*
 * Drives text runs from a font built in memory through adding glyphs, layout and drawing, and
 * reads back the quads and the calls that a recording renderer received. A run belongs to a text
 * renderer and is made for a fixed number of glyphs; AddGlyph fills it, LayoutTextRun turns the
 * glyphs into six vertices each, and DrawTextRenderer draws the runs of that renderer. Layout must
 * therefore come after the last glyph and before the draw. Destroying the renderer ends its runs
 * as well, so the tests destroy only the renderer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wisp/api/hostfiles.h"
#include "wisp/port/devicefont.h"
#include "wisp/port/hostapi.h"
#include "wisp/port/hostglyphruns.h"
#include "wisp/port/tests/renderhosttestkit.h"
#include "wisp/runtime/counted.h"

namespace Wisp {
namespace {

using Testing::RunFontFile;

class WispGlyphRuns : public Testing::MovieHostFixture {
 protected:
  // A font of 20 px: A and B on page 0, C turned on page 0, D on page 1, E on page 2 (no
  // texture); 10 px wide and high.
  IntrusivePtr<HostFont> AtlasFont20() {
    IntrusivePtr<HostFont> font(NewCounted<HostFont>());
    // The text coordinates of C run from 1 down to 0 in u, which is what makes it the turned
    // glyph; the others run from 0 to 1 in both directions. Each glyph has x offset 0 and y offset
    // 1.
    const std::string bytes = RunFontFile(20, 3,
                                       {{'A', 0, 0, 0, 1, 1, 0, 1, 10, 10},
                                        {'B', 0, 0, 0, 1, 1, 0, 1, 10, 10},
                                        {'C', 0, 1, 0, 0, 1, 0, 1, 10, 10},
                                        {'D', 1, 0, 0, 1, 1, 0, 1, 10, 10},
                                        {'E', 2, 0, 0, 1, 1, 0, 1, 10, 10}});
    EXPECT_EQ(font->Parse(reinterpret_cast<const u8*>(bytes.data()), static_cast<u32>(bytes.size()), nullptr), 0);
    auto* atlas = dynamic_cast<AtlasFont*>(font->Source());
    EXPECT_NE(atlas, nullptr);
    if (atlas) {
      // Textures are set by hand, so no page image has to load. Page 2 is left without one on
      // purpose: E then has a glyph record but nothing to draw from.
      atlas->SetPageTexture(0, &m_Pages[0]);
      atlas->SetPageTexture(1, &m_Pages[1]);
    }
    return font;
  }
  // A run of 100 twips (5 px): the scale of 100 x 4 / 20 makes a glyph 200 units wide.
  HostTextRun* Run(HostTextRenderer* texts, HostFont* font, u32 count) {
    return HostApi::CreateTextRun(&m_Host, texts, font, 100, 10, 20, 30, 255, count);
  }

  MovieHost m_Host{&player};
  Bitmap m_Pages[2] = {{nullptr}, {nullptr}};
};

TEST_F(WispGlyphRuns, RunsAreMadeAtTheirScaledSizeOrNotAtAll) {
  IntrusivePtr<HostFont> atlas = AtlasFont20();
  IntrusivePtr<HostFont> scalable(NewCounted<HostFont>());
  const std::string bytes = RunFontFile(0, 0, {});
  ASSERT_EQ(scalable->Parse(reinterpret_cast<const u8*>(bytes.data()), static_cast<u32>(bytes.size()), nullptr), 0);
  // Twenty twips make a pixel. For a scalable font the size is cut to whole pixels before scaling
  // and rounded after it: 219 twips give 10 px and so 200, while 100 twips at 1.5 give 5 px, then
  // 7.5, then 8 px, so 160. Rounding 219 directly would give 220.
  const struct {
    const char* what;
    HostFont* font;
    u32 twips;
    f32 scale;
    s32 size;  // -1: no run
  } cases[] = {
      {"no font", nullptr, 200, 1.0f, -1},
      {"a scalable font at 10 twips and scale 1.0 scales to 0", scalable.Get(), 10, 1.0f, -1},
      {"a scalable font keeps whole pixels", scalable.Get(), 219, 1.0f, 200},
      {"a scalable font rounds the scaled pixels half up", scalable.Get(), 100, 1.5f, 160},
      {"an atlas font keeps its size", atlas.Get(), 219, 1.5f, 219},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostTextRenderer* texts = HostApi::CreateTextRenderer(&m_Host, c.scale);
    ASSERT_NE(texts, nullptr);
    HostTextRun* run = HostApi::CreateTextRun(&m_Host, texts, c.font, c.twips, 1, 2, 3, 4, 2);
    EXPECT_EQ(run ? s32(run->SizeTwips()) : -1, c.size);
    // A refused run must not stay listed in its renderer.
    EXPECT_EQ(texts->RunCount(), run ? 1u : 0u);
    HostApi::DestroyTextRenderer(&m_Host, texts);
  }
}

TEST_F(WispGlyphRuns, GlyphsWithoutRecordOrTextureTakeNoQuadAndPagesGroupTheRest) {
  IntrusivePtr<HostFont> font = AtlasFont20();
  HostTextRenderer* texts = HostApi::CreateTextRenderer(&m_Host, 1.0f);
  HostTextRun* one = Run(texts, font.Get(), 4);
  ASSERT_NE(one, nullptr);
  // PageMode has three answers: -1 while the run holds no glyph, the texture's address when its
  // glyphs share one page, and 0 when they lie on several.
  EXPECT_EQ(one->PageMode(), -1);
  HostApi::AddGlyph(&m_Host, one, 'A', 0, 0);
  HostApi::AddGlyph(&m_Host, one, 'E', 200, 0);  // its page has no texture
  HostApi::AddGlyph(&m_Host, one, 'Z', 400, 0);  // not in the font
  HostApi::AddGlyph(&m_Host, one, 'B', 600, 0);
  EXPECT_EQ(one->GlyphCount(), 2u);
  EXPECT_EQ(one->PageMode(), reinterpret_cast<std::intptr_t>(&m_Pages[0]));

  HostTextRun* two = Run(texts, font.Get(), 3);
  HostApi::AddGlyph(&m_Host, two, 'D', 0, 0);
  HostApi::AddGlyph(&m_Host, two, 'A', 200, 0);
  HostApi::AddGlyph(&m_Host, two, 'D', 400, 0);
  EXPECT_EQ(two->PageMode(), 0);
  ASSERT_EQ(two->PageCount(), 2u);

  HostApi::LayoutTextRun(&m_Host, one, -1000, 1000, false);
  HostApi::LayoutTextRun(&m_Host, two, -1000, 1000, false);
  EXPECT_EQ(one->WrittenVertices(), 12u);
  EXPECT_EQ(two->WrittenVertices(), 18u);
  // Page order: the first page's glyph A comes first although it was added second.
  EXPECT_EQ(two->Quads()[0].x, two->PageAt(0).texture == &m_Pages[0] ? 200.0f : 0.0f);

  HostApi::DrawTextRenderer(&m_Host, texts);
  // One bind for the one-page run, one per page for the other, each after its colour.
  ASSERT_EQ(renderer.textures.size(), 3u);
  EXPECT_EQ(renderer.textures[0].first, &m_Pages[0]);
  EXPECT_TRUE(renderer.textures[0].second) << "the font's flag";
  ASSERT_EQ(renderer.colours.size(), 3u);
  EXPECT_EQ(renderer.colours[0].r, 10);
  EXPECT_EQ(renderer.colours[0].a, 255);
  ASSERT_EQ(renderer.draws.size(), 3u);
  // The first run has two glyphs, so 12 vertices. The second splits its 18 into 12 for the two D
  // and 6 for A, in whichever order its pages stand.
  const u32 counts[3] = {12, two->PageAt(0).glyphs->Count() * 6, two->PageAt(1).glyphs->Count() * 6};
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(renderer.draws[i].call, "DrawVertices");
    EXPECT_EQ(renderer.draws[i].count, counts[i]);
    EXPECT_EQ(renderer.draws[i].kind, 1u);
  }
  HostApi::DestroyTextRenderer(&m_Host, texts);
}

TEST_F(WispGlyphRuns, ClippingCutsQuadsAndTheirTextureCoordinatesAtTheLimits) {
  IntrusivePtr<HostFont> font = AtlasFont20();
  HostTextRenderer* texts = HostApi::CreateTextRenderer(&m_Host, 1.0f);
  // Glyphs are 200 units wide, and layout moves each limit outwards by 4. With A at 0 and limits
  // 100 and 150 the quad is cut to 96 and 154: u starts at 96 / 200 = 0.48 and ends at 1 - 0.52 *
  // 46 / 104 = 0.77. C at -4 loses 100 of its 200 units, so v starts at 0.5 while u stays 1 to 0.
  // A glyph wholly outside keeps a quad of no width.
  const struct {
    const char* what;
    u32 code;
    s32 x;
    s32 right;
    f32 x0, x1, ua, va, ub;  // after the cut
  } cases[] = {
      {"inside", 'A', 100, 1000, 100, 300, 0, 0, 1},
      {"left limit 100 cuts at 96", 'A', 0, 1000, 96, 200, 0.48f, 0, 1},
      {"wholly left of 96 goes", 'A', -300, 1000, 96, 96, 1, 0, 1},
      {"both limits", 'A', 0, 150, 96, 154, 0.48f, 0, 1 - 0.52f * 46 / 104},
      {"a turned glyph cuts v", 'C', -4, 1000, 96, 196, 1, 0.5f, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HostTextRun* run = Run(texts, font.Get(), 1);
    HostApi::AddGlyph(&m_Host, run, c.code, c.x, 0);
    HostApi::LayoutTextRun(&m_Host, run, 100, c.right, true);
    const HostTextRun::Vertex* v = run->Quads();
    ASSERT_NE(v, nullptr);
    // Vertex 0 carries the left edge and the top, vertex 4 the right edge and vertex 5 the bottom.
    EXPECT_FLOAT_EQ(v[0].x, c.x0);
    EXPECT_FLOAT_EQ(v[4].x, c.x1);
    EXPECT_FLOAT_EQ(v[0].u, c.ua);
    EXPECT_FLOAT_EQ(v[0].v, c.va);
    EXPECT_FLOAT_EQ(v[4].u, c.ub);
    // y offset 1 and height 10 at scale 20.
    EXPECT_FLOAT_EQ(v[0].y, 20);
    EXPECT_FLOAT_EQ(v[5].y, 220);
  }
  HostApi::DestroyTextRenderer(&m_Host, texts);
}

TEST_F(WispGlyphRuns, ExtraGlyphsStopAtTheQuadBufferAndChunksHoldTheQuadsWhenTheyCan) {
  IntrusivePtr<HostFont> font = AtlasFont20();
  player.hostBuffers = true;
  player.minResourceVertices = 6;
  // Three glyphs need 18 vertices. The largest resource size is rounded down to whole quads of 6:
  // 2 becomes 0 and no chunk is made, while 14 becomes 12 and gives one full chunk and one of 6.
  const struct {
    const char* what;
    u32 maxVertices;
    u32 chunks;
    std::vector<std::pair<std::string, u32>> calls;  // uploads, then draws
  } cases[] = {
      {"a chunk size rounding down to 0 keeps the quads in memory", 2, 0, {{"DrawVertices", 18}}},
      {"chunks of 12 (14 rounded down) cut the draw at their ends", 14, 2,
       {{"UploadResource", 12}, {"UploadResource", 6}, {"DrawResource", 12}, {"DrawResource", 6}}},
      {"one chunk of exactly the count", 18, 1, {{"UploadResource", 18}, {"DrawResource", 18}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The renderer outlives each case, so calls left from the case before would spoil the
    // comparison of the whole list.
    renderer.draws.clear();
    player.maxResourceVertices = c.maxVertices;
    HostTextRenderer* texts = HostApi::CreateTextRenderer(&m_Host, 1.0f);
    HostTextRun* run = Run(texts, font.Get(), 3);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->ChunkCount(), c.chunks);
    // Chunks are paid for when the run is made, before any glyph: 18 vertices of 16 bytes are 288
    // bytes.
    EXPECT_EQ(player.resourceBytesInUse, c.chunks ? 18u * 16 : 0u);
    for (s32 i = 0; i < 5; ++i) HostApi::AddGlyph(&m_Host, run, 'A', i * 200, 0);
    EXPECT_EQ(run->GlyphCount(), 3u) << "glyphs past the count given are dropped";
    HostApi::LayoutTextRun(&m_Host, run, 0, 10000, false);
    EXPECT_EQ(run->WrittenVertices(), 18u);
    EXPECT_EQ(run->Quads() == nullptr, c.chunks != 0) << "uploaded quads leave memory";
    HostApi::DrawTextRenderer(&m_Host, texts);
    std::vector<std::pair<std::string, u32>> calls;
    for (const auto& d : renderer.draws) calls.push_back({d.call, d.count});
    EXPECT_EQ(calls, c.calls);
    // Counted just before the destruction, so the check below sees only the resources this run
    // gives back.
    const s32 live = renderer.liveResources;
    HostApi::DestroyTextRenderer(&m_Host, texts);
    EXPECT_EQ(renderer.liveResources, live - s32(c.chunks));
    EXPECT_EQ(player.resourceBytesInUse, 0u);
  }
}

}  // namespace
}  // namespace Wisp
