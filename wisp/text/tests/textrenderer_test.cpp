#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "wisp/api/hostfiles.h"
#include "wisp/api/tests/fontplatform.h"
#include "wisp/core/bitmapsurface.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/moviewriter.h"
#include "wisp/core/scriptcore.h"
#include "wisp/display/renderdata.h"
#include "wisp/display/tests/shapetext.h"
#include "wisp/port/devicefont.h"
#include "wisp/port/hostglyphruns.h"
#include "wisp/port/moviehost.h"
#include "wisp/port/system.h"
#include "wisp/port/tests/renderhosttestkit.h"
#include "wisp/render/edgebuilder.h"
#include "wisp/render/rendercache.h"
#include "wisp/render/spanrenderer.h"
#include "wisp/runtime/counted.h"
#include "wisp/runtime/heap.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/toolhooks.h"
#include "wisp/text/fieldtextrenderer.h"
#include "wisp/text/tests/fontfixture.h"

namespace Wisp {
namespace {

using Testing::FontSpec;
using Testing::WriteFont;

// Flags for a font that has advance and height tables and 16-bit codes. Fonts in these tests that
// drop the layout bit are there to show what happens without those tables.
constexpr u8 kLayout = FontTables::kHasLayout | FontTables::kWideCodes;

// Builds a movie from font descriptions and keeps it loaded for one test. Members are destroyed in
// reverse order, so the clip goes before the bytes it was loaded from and before the context. The
// clip also outlives every local of a test body, which is why tests undo whatever local objects
// they attach to it.
class WispTextRenderer : public Testing::ToolHooks {
 protected:
  // Writes the fonts, one export entry and one frame, then loads the result into m_Clip. The
  // export always names character 1, so the list passed in needs a font with id 1. A failed ASSERT
  // here returns from Load only; the test body would carry on with an unloaded clip.
  void Load(const std::vector<FontSpec>& fonts) {
    MovieWriter w;
    w.Begin(Rect{0, 2000, 0, 1000}, 0x0C00, 1);
    for (const FontSpec& f : fonts) WriteFont(w, f);
    w.OpenTag(56, false);  // exports font 1 as "Label"
    w.U16(1);
    w.U16(1);
    w.String("Label");
    w.CloseTag();
    w.OpenTag(1, false);
    w.CloseTag();
    m_Movie = w.Finish();
    ASSERT_TRUE(m_Clip.LoadFromMemory(m_Movie.data(), static_cast<u32>(m_Movie.size()), 0));
    // Processes tags until a call returns non-zero, so the fonts are in the clip's dictionary when
    // the test looks them up by id or name.
    while (m_Clip.ProcessTag() == 0) {
    }
  }
  // Makes one cell per UTF-16 unit up to the terminator, which itself gets no cell. The other
  // three cell values stay 0.
  std::vector<TextCell> Cells(const char16_t* text) {
    std::vector<TextCell> cells;
    for (; *text; ++text) cells.push_back({static_cast<u16>(*text), 0, 0, 0});
    return cells;
  }
  // The embed flag decides which mode the next Begin enters: true leads to kGlyphMode, false to
  // kHostMode. No style list is bound, so a renderer set up this way can measure and resolve fonts
  // but has nowhere to put fills.
  void Bind(FieldTextRenderer& r, bool embed) {
    FieldBinding field;
    field.movie = &m_Clip;
    field.embedFonts = embed;
    r.SetField(field);
  }

  Context m_Context;
  std::vector<u8> m_Movie;
  MovieClip m_Clip;
};

// Widths follow advance x size / 1024: at 240 twips an advance of 1024 gives 240, 512 gives 120
// and 2048 gives 480. The same 1024 in a tag 75 font is divided by 20 as well and gives 12. Cells
// whose code or font is not found add 0 rather than failing.
TEST_F(WispTextRenderer, RunsMeasureFromTheFontsAdvanceTables) {
  Load({{1, 48, kLayout, "Sans", {'A', 'B', 0x2014}, {1024, 512, 2048}},
        {2, 75, kLayout, "Fine", {'A'}, {1024}},
        {3, 48, kLayout | FontTables::kSmallText, "Small", {'A'}, {101}},
        {4, 48, FontTables::kWideCodes, "Bare", {'A'}, {}},
        {5, 48, FontTables::kHasLayout, "Narrow", {'A', 'B'}, {1024, 1024}}});
  const struct {
    const char* what;
    const char* font;
    s32 size;  // twips
    s32 letterSpacing;
    s32 extraPixels;
    const char16_t* text;
    s32 width;
  } cases[] = {
      {"a one-cell run takes no letter spacing", "Sans", 240, 40, 0, u"A", 240},
      {"spacing after every cell but the last", "Sans", 240, 40, 0, u"AB", 240 + 40 + 120},
      {"spacing 0 falls back to the caller's pixels x 20", "Sans", 240, 0, 3, u"AB", 240 + 60 + 120},
      {"16-bit codes", "Sans", 240, 0, 0, u"\u2014", 480},
      {"an absent code contributes nothing, not even spacing", "Sans", 240, 40, 0, u"ZA", 240},
      {"line feeds are not special in glyph mode", "Sans", 240, 0, 0, u"\n", 0},
      {"the export name resolves too", "Label", 240, 0, 0, u"B", 120},
      {"DefineFont3 gives a twentieth", "Fine", 240, 0, 0, u"A", 12},
      {"SmallText rounds 101 twips up to 120", "Small", 1024, 0, 0, u"A", 120},
      {"a font without layout does not resolve", "Bare", 240, 0, 0, u"A", 0},
      {"8-bit codes", "Narrow", 240, 0, 0, u"BA", 480},
      {"an unknown font", "Serif", 240, 0, 0, u"A", 0},
  };
  // Renderer and format are new for each case, so no font cached by an earlier case can answer for
  // a later one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FieldTextRenderer r(&m_Context);
    Bind(r, true);
    r.Begin(nullptr);
    EXPECT_EQ(r.GetMode(), TextRenderer::kGlyphMode);
    FieldCharFormat f(&m_Context);
    // The size goes in negated. Its sign does not reach the result: widths come out positive, and
    // a later test reads a scaled size of 480 from -240 at scale 2.
    f.Reset(c.font, -c.size, 0, 0xFF000000u);
    f.SetLetterSpacing(c.letterSpacing);
    r.SetFormat(f);
    const std::vector<TextCell> cells = Cells(c.text);
    // The odd start value shows that MeasureRun writes its result even when the run measures 0, as
    // with an unknown font.
    s32 width = 77;
    r.MeasureRun(cells.data(), static_cast<u32>(cells.size()), c.extraPixels, width);
    EXPECT_EQ(width, c.width);
    EXPECT_TRUE(r.HostEnd());
  }
}

// A font whose code table offset points beyond its tag is refused as a whole, while a font with no
// glyphs still resolves and simply maps no code.
TEST_F(WispTextRenderer, FontsWhoseTablesLeaveTheTagDoNotResolve) {
  Load({{1, 48, kLayout, "Sans", {'A', 'B'}, {1024, 512}},
        {2, 48, kLayout, "Past", {'A'}, {1024}, 0x7FFF},  // the code table lies past the tag
        {3, 48, kLayout, "Empty", {}, {}}});
  FieldTextRenderer r(&m_Context);
  Bind(r, true);
  const struct {
    const char* font;
    bool resolves;
  } fonts[] = {{"Sans", true}, {"Past", false}, {"Empty", true}};
  for (const auto& c : fonts) {
    SCOPED_TRACE(c.font);
    FieldCharFormat f(&m_Context);
    f.Reset(c.font, -240, 0, 0xFF000000u);
    u32 offset = 0;
    const Character* font = r.ResolveFont(f, offset);
    EXPECT_EQ(font != nullptr, c.resolves);
    // The format remembers the outcome of the lookup, so CachedFont matches what ResolveFont
    // returned, null included.
    EXPECT_EQ(f.CachedFont(), font);
    const TextCell cell = {'A', 0, 0, 0};
    // MapGlyphs returns a block with one glyph index per cell, or null when the font does not
    // resolve. The caller has to release the block. A code without a glyph gets 0xFFFF, so index 0
    // remains a real glyph, here 'A' in "Sans".
    u16* glyphs = r.MapGlyphs(f, &cell, 1);
    EXPECT_EQ(glyphs != nullptr, c.resolves);
    if (glyphs) {
      EXPECT_EQ(glyphs[0], std::string(c.font) == "Sans" ? 0 : 0xFFFF) << "no glyphs: no read";
    }
    MemFree(glyphs);
  }
  // A cached font answers without a lookup; any setter drops it.
  FieldCharFormat f(&m_Context);
  f.Reset("Sans", -240, 0, 0xFF000000u);
  u32 offset = 0;
  const Character* font = r.ResolveFont(f, offset);
  EXPECT_EQ(offset, 3u * 2 + 2);
  // Leading has no bearing on which font is chosen, yet setting it still clears the cached
  // pointer. The next ResolveFont has to search again and must arrive at the same character.
  f.SetLeading(20);
  EXPECT_EQ(f.CachedFont(), nullptr);
  EXPECT_EQ(r.ResolveFont(f, offset), font);
}

TEST_F(WispTextRenderer, MetricsComeFromTheLayoutOrTheHost) {
  Load({{1, 48, kLayout, "Sans", {'A'}, {1024}}, {2, 75, kLayout, "Fine", {'A'}, {1024}}});
  const struct {
    const char* font;
    bool embed;
    s32 ascent, descent, mid;
  } cases[] = {
      {"Sans", true, 210, 46, 128},  // 900 x 240 / 1024, 200 x 240 / 1024
      {"Fine", true, 10, 2, 6},
      {"Serif", true, 0, 0, 0},
      {"Sans", false, 0, 0, 0},  // the host answers zeros
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.font);
    FieldTextRenderer r(&m_Context);
    Bind(r, c.embed);
    r.Begin(nullptr);
    // Here the renderer's own format is edited in place and then applied, instead of handing in a
    // separate one through SetFormat. ApplyFormat is the step that fills in the ascent, descent
    // and mean height read below.
    r.Format().Reset(c.font, -240, 0, 0xFF000000u);
    r.ApplyFormat();
    EXPECT_TRUE(r.FormatApplied());
    EXPECT_EQ(r.Format().Ascent(), c.ascent);
    EXPECT_EQ(r.Format().Descent(), c.descent);
    EXPECT_EQ(r.Format().MeanHeight(), c.mid);
  }
}

// In host mode the movie font's advances play no part: "AA" measures 0, where the tables would
// give 480. The 240 for "A\nA\n" therefore comes from the line feeds, while a carriage return adds
// nothing.
TEST_F(WispTextRenderer, HostModeMeasuresThroughTheHostAndPassesNest) {
  Load({{1, 48, kLayout, "Sans", {'A', '\n'}, {1024, 1024}}});
  FieldTextRenderer r(&m_Context);
  Bind(r, false);
  BitmapSurface* surface = nullptr;
  r.Begin(&surface);
  // A second Begin nests inside the first. It takes two HostEnd calls to return to kIdle; the
  // inner one returns false and leaves the mode alone, the outer one returns true.
  r.Begin(&surface);
  EXPECT_EQ(r.GetMode(), TextRenderer::kHostMode);
  r.Format().Reset("Sans", -240, 0, 0xFF000000u);
  // Metrics are stored by hand because no format is applied in this test, and the line feeds need
  // non-zero heights to show up in the width.
  r.Format().StoreMetrics(200, 40, 120);
  const struct {
    const char16_t* text;
    s32 width;
  } runs[] = {{u"AA", 0}, {u"A\nA\n", 240}, {u"\r", 0}};
  for (const auto& c : runs) {
    const std::vector<TextCell> cells = Cells(c.text);
    s32 width = 0;
    r.MeasureRun(cells.data(), static_cast<u32>(cells.size()), 0, width);
    EXPECT_EQ(width, c.width);
  }
  EXPECT_FALSE(r.HostEnd()) << "the nested pass only counts down";
  EXPECT_EQ(r.GetMode(), TextRenderer::kHostMode);
  EXPECT_TRUE(r.HostEnd());
  EXPECT_EQ(r.GetMode(), TextRenderer::kIdle);
}

// Clip limits are pixels and inclusive at both ends: with 4 to 20, pixel 20 is drawn and pixel 21
// is not. Horizontal and vertical lines are trimmed to that range, diagonals only to the surface.
TEST_F(WispTextRenderer, HostLinesKeepToTheClipExceptDiagonalsWhichKeepToTheSurface) {
  std::vector<u32> pixels(32 * 32, 0);
  BitmapSurface surface;
  // The surface draws into the vector's memory with a row stride of 32 x 4 bytes, so the vector
  // has to stay alive and keep its size for as long as the surface is used.
  surface.Init(nullptr, pixels.data(), 32, 32, 32 * 4, false);
  surface.SetClipOrigin(-1, -1);
  BitmapSurface* target = &surface;
  FieldTextRenderer r(&m_Context);
  Bind(r, false);
  r.Begin(&target);
  r.SetClip({4, 20, 4, 20});
  const u32 colour = 0xFF00FF00u;
  r.DrawLine(0, 2, 30, 2, colour, false);  // above the clip
  for (s32 x = 0; x < 32; ++x) EXPECT_EQ(surface.PixelAt(x, 2), 0u) << x;
  // Runs from x 0 to 10 and is trimmed to 4 to 10. The end pixel belongs to the line, hence 10 is
  // set and 11 is not.
  r.DrawLine(0, 10, 10, 10, colour, false);  // starts left of the clip
  EXPECT_EQ(surface.PixelAt(3, 10), 0u);
  EXPECT_NE(surface.PixelAt(4, 10), 0u);
  EXPECT_NE(surface.PixelAt(10, 10), 0u);
  EXPECT_EQ(surface.PixelAt(11, 10), 0u);
  r.DrawLine(12, 0, 12, 30, colour, false);  // vertical, cut to top..bottom
  EXPECT_EQ(surface.PixelAt(12, 3), 0u);
  EXPECT_NE(surface.PixelAt(12, 20), 0u);
  EXPECT_EQ(surface.PixelAt(12, 21), 0u);
  r.DrawLine(1, 1, 30, 30, colour, false);  // a diagonal border line leaves the clip
  EXPECT_NE(surface.PixelAt(25, 25), 0u);
  // By its slope this line passes x 0 at about y -71 and x 31 at about y -47, so it misses the
  // surface. The zero checks that follow would catch a stray pixel at their places.
  r.DrawLine(-5000, -4000, 9000, 7000, colour, false);  // far outside: only the surface's pixels
  // The rectangle covers the whole surface but is cut to the clip. The three pixels tested lie off
  // the lines drawn before, so they show the effect of the fill alone.
  r.HostFillRect(0, 0, 32, 32, colour);
  EXPECT_EQ(surface.PixelAt(2, 3), 0u);
  EXPECT_NE(surface.PixelAt(5, 4), 0u);
  EXPECT_EQ(surface.PixelAt(21, 5), 0u);
  EXPECT_TRUE(r.HostEnd());
}

// Pixels are mostly compared with each other instead of with the two colour constants, so the
// checks hold whatever pixel format the surface stores.
TEST_F(WispTextRenderer, HostBoxesFillTheirBackgroundAndDrawTheirBorderInsideTheClip) {
  std::vector<u32> pixels(16 * 16, 0);
  BitmapSurface surface;
  surface.Init(nullptr, pixels.data(), 16, 16, 16 * 4, false);
  surface.SetClipOrigin(-1, -1);
  BitmapSurface* target = &surface;
  FieldTextRenderer r(&m_Context);
  Bind(r, false);
  r.Begin(&target);
  r.SetClip({0, 15, 0, 15});
  const u32 border = 0xFF0000FFu, fill = 0xFF00FF00u;
  // The two flags switch the border and the background separately. The border lies on the
  // outermost row and column of the box, and the background shows inside it.
  r.DrawBox(2, 2, 8, 8, border, fill, true, true);
  EXPECT_EQ(surface.PixelAt(5, 2), surface.PixelAt(2, 5)) << "top row and left side in the border colour";
  EXPECT_NE(surface.PixelAt(5, 2), surface.PixelAt(5, 5)) << "the inside in the background colour";
  EXPECT_NE(surface.PixelAt(5, 5), 0u);
  EXPECT_EQ(surface.PixelAt(9, 9), 0u);
  // A box of one row: its top and bottom lines only.
  r.DrawBox(10, 12, 14, 12, border, fill, true, false);
  EXPECT_NE(surface.PixelAt(12, 12), 0u);
  EXPECT_EQ(surface.PixelAt(10, 13), 0u);
  EXPECT_TRUE(r.HostEnd());
}

// Matrix entries are 16.16 fixed point, so 0x20000 is 2.0 and turns 240 into 480. For a rotated
// field d alone would give 0; the length of (b, d), here (1, 0), keeps the size at 240. The format
// is set again after each SetField, because the scaled size is worked out from the field bound at
// that time.
TEST_F(WispTextRenderer, SetFormatKeepsTheSizeScaledByTheFieldsVerticalScale) {
  FieldTextRenderer r(&m_Context);
  FieldBinding field;
  field.matrix.d = 0x20000;  // twice as high
  r.SetField(field);
  FieldCharFormat f(&m_Context);
  f.Reset("Sans", -240, 0, 0xFF000000u);
  r.SetFormat(f);
  EXPECT_EQ(r.ScaledSize(), 480);
  field.matrix.b = 0x10000;  // rotated: the length of (b, d)
  field.matrix.d = 0;
  r.SetField(field);
  r.SetFormat(f);
  EXPECT_EQ(r.ScaledSize(), 240);
}

// Glyph outlines: boxes 1024 twips tall standing on the baseline, of the given width.
std::string Box(s32 width, s32 unit = 1) {
  return "m 0 " + std::to_string(-1024 * unit) + " f1 1 L " + std::to_string(width * unit) + " 0 L 0 " +
         std::to_string(1024 * unit) + " L " + std::to_string(-width * unit) + " 0 L 0 " +
         std::to_string(-1024 * unit);
}

// The distinct x of the vertical edges of a list (freed), each checked to carry fill, and
// the list's top and bottom.
struct EdgeSummary {
  std::vector<s32> xs;
  // Start values are reversed extremes, so the first edge replaces both. An empty list leaves top
  // above bottom, which is why callers look at them only when edges are expected.
  s32 top = 1 << 30, bottom = -(1 << 30);
};
// Takes ownership of the list and frees it, so the caller must not touch its edges afterwards. A
// null list gives no x values. Each edge is also checked to have the given fill on its first side.
EdgeSummary Summarise(Edge* list, u16 fill) {
  EdgeSummary out;
  for (Edge* e = list; e; e = e->next) {
    EXPECT_EQ(e->fill0, fill);
    // Only an edge with equal x at both ends counts, and each x is noted once. Two boxes that
    // share a side, such as a mark placed on a letter's left edge, therefore give one value for
    // it.
    if (e->x0 == e->x1 && std::find(out.xs.begin(), out.xs.end(), e->x0) == out.xs.end()) out.xs.push_back(e->x0);
    out.top = std::min(out.top, std::min(e->y0, e->y1));
    out.bottom = std::max(out.bottom, std::max(e->y0, e->y1));
  }
  std::sort(out.xs.begin(), out.xs.end());
  EdgeBuilder::FreeEdges(list);
  return out;
}

// Collects the error codes a display list passes to its player, in order, so that a test can check
// both which error was raised and how often. Script actions are accepted without being run.
class Errors : public PlayerServices {
 public:
  bool InterpretActions(const FrameQueueItem&) override { return true; }
  void ReportError(s32 code) override { codes.push_back(code); }
  std::vector<s32> codes;
};

// Colours hold alpha in the top byte, then blue, green and red, with red in the lowest byte.
constexpr u32 kRed = 0xFF0000FFu;

// At size 1024 one font unit is one twip, so the expected x values can be added up by hand. Left
// to right from 100, 'A' covers 100 to 612 and its advance of 600 puts the next at 700. Right to
// left the advance is taken off first: 2000 - 600 = 1400, then 800. A '(' there uses the ')'
// glyph, so it starts at 2000 - 300 = 1700 and is 200 wide.
TEST_F(WispTextRenderer, GlyphRunsAddEachOutlineAtThePenInTheColoursStyle) {
  Load({{1, 48, kLayout, "Out", {'(', ')', 'A', 0x064E}, {300, 300, 600, 400}, -1,
         {Box(100), Box(200), Box(512), Box(50)}},
        {2, 75, kLayout, "Out3", {'A'}, {12000}, -1, {Box(512, 20)}}});
  const Rect wide{-100000, 100000, -100000, 100000};
  const struct {
    const char* what;
    const char* font;
    s32 x;
    s32 letterSpacing;
    u8 direction;
    const char16_t* text;
    Rect clip;
    std::vector<s32> xs;
  } cases[] = {
      {"left to right, each glyph at the pen", "Out", 100, 0, 0, u"AA", wide, {100, 612, 700, 1212}},
      {"letter spacing between glyphs", "Out", 100, 40, 0, u"AA", wide, {100, 612, 740, 1252}},
      {"right to left, the pen moves leftwards", "Out", 2000, 0, 1, u"AA", wide, {800, 1312, 1400, 1912}},
      {"right to left mirrors brackets", "Out", 2000, 0, 1, u"(", wide, {1700, 1900}},
      {"a combining mark takes no advance and sits on the glyph before", "Out", 2000, 0, 1, u"A\u064E(", wide,
       {1100, 1300, 1400, 1450, 1912}},
      {"glyphs wholly outside the clip are skipped", "Out", 100, 0, 0, u"AA", Rect{0, 650, 0, 4000}, {100, 612}},
      {"DefineFont3 outlines and advances are a twentieth", "Out3", 100, 0, 0, u"AA", wide, {100, 612, 700, 1212}},
      {"an absent code draws nothing", "Out", 100, 0, 0, u"Z", wide, {}},
      {"a lone line feed draws nothing", "Out", 100, 0, 0, u"\n", wide, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The renderer adds fills to this list through the field binding, but the test owns it and
    // frees it after the pass. It stays null when the run produces no style, so the id is read
    // only if there is one.
    SpanFill* styles = nullptr;
    FieldTextRenderer r(&m_Context);
    FieldBinding field;
    field.movie = &m_Clip;
    field.embedFonts = true;
    field.styles = &styles;
    r.SetField(field);
    r.Begin(nullptr);
    FieldCharFormat f(&m_Context);
    f.Reset(c.font, -1024, 0, kRed);  // one twip to the font unit
    f.SetLetterSpacing(c.letterSpacing);
    r.SetFormat(f);
    const std::vector<TextCell> cells = Cells(c.text);
    // The baseline is at 2000, so a box of height 1024 spans 976 to 2000. The clip drops whole
    // glyphs only: with a right limit of 650 the first box, ending at 612, is kept and the second,
    // starting at 700, is left out.
    r.DrawRun(c.clip, c.x, 2000, cells.data(), static_cast<u32>(cells.size()), kRed, 0, c.direction, nullptr);
    const EdgeSummary edges = Summarise(r.GetFillBuilder()->TakeEdges(), styles ? styles->id : 0);
    EXPECT_EQ(edges.xs, c.xs);
    if (!c.xs.empty()) {
      EXPECT_EQ(edges.top, 2000 - 1024);
      EXPECT_EQ(edges.bottom, 2000);
    }
    EXPECT_TRUE(r.HostEnd());
    FreeFills(styles);
  }
}

TEST_F(WispTextRenderer, AGlyphShapeOffsetOutsideTheFontRaisesError3AndEndsTheRun) {
  // The last value gives glyph 1, 'B', the offset that leaves the font. 'A' at index 0 stays
  // intact and can be drawn first.
  Load({{1, 48, kLayout, "Broken", {'A', 'B'}, {600, 600}, -1, {Box(512), Box(512)}, 1}});
  Errors player;
  ScriptCore core{&m_Context};
  DisplayList list{&m_Context, &core, &player};
  // The error reaches the player through the clip's display list, so the clip needs one for this
  // test. The list itself is given the script core and the player, both declared before it and so
  // destroyed after it.
  m_Clip.SetDisplayList(&list);
  SpanFill* styles = nullptr;
  FieldTextRenderer r(&m_Context);
  FieldBinding field;
  field.movie = &m_Clip;
  field.embedFonts = true;
  field.styles = &styles;
  r.SetField(field);
  r.Begin(nullptr);
  FieldCharFormat f(&m_Context);
  f.Reset("Broken", -1024, 0, kRed);
  r.SetFormat(f);
  const std::vector<TextCell> cells = Cells(u"ABA");
  r.DrawRun(Rect{-100000, 100000, -100000, 100000}, 0, 2000, cells.data(), 3, kRed, 0, 0, nullptr);
  // One code is expected although the run holds three cells. Had the run gone on past 'B', the
  // last 'A' would have added edges at 1200 and 1712.
  EXPECT_EQ(player.codes, std::vector<s32>{3});
  // The first glyph was drawn; the run stopped at the second.
  EXPECT_EQ(Summarise(r.GetFillBuilder()->TakeEdges(), styles->id).xs, (std::vector<s32>{0, 512}));
  EXPECT_TRUE(r.HostEnd());
  FreeFills(styles);
  // The clip outlives this body while the list does not, so the link is cut before the list is
  // destroyed.
  m_Clip.SetDisplayList(nullptr);
}

// Without a subpixel factor the pen rounds to the nearest 20 twips, so 110 goes to 120 and 109 to
// 100. With a factor of 4 the field's offset counts too: 100 + 2 = 102 becomes 104, and with a
// factor of 2, 100 + 3 = 103 becomes 104. A font without the small text flag stays at 109 + 2 =
// 111.
TEST_F(WispTextRenderer, SmallTextGlyphsStartOnWholePixels) {
  const u8 small = kLayout | FontTables::kSmallText;
  Load({{1, 48, small, "Small", {'A'}, {600}, -1, {Box(512)}},
        {2, 48, kLayout, "Plain", {'A'}, {600}, -1, {Box(512)}}});
  Errors player;
  ScriptCore core{&m_Context};
  DisplayList list{&m_Context, &core, &player};
  const struct {
    const char* what;
    const char* font;
    u32 shift;  // subpixel factor 1 << shift
    s32 x;
    s32 fieldX;
    std::vector<s32> xs;
  } cases[] = {
      {"twips rounded to whole pixels, 10 up", "Small", 0, 110, 0, {120, 632}},
      {"9 twips down", "Small", 0, 109, 0, {100, 612}},
      {"device x to a multiple of 4", "Small", 2, 100, 2, {104, 616}},
      {"device x to a multiple of 2", "Small", 1, 100, 3, {104, 616}},
      {"other fonts keep their place", "Plain", 2, 109, 2, {111, 623}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The shift is read from the display list, so each case sets it before binding the clip to the
    // list and drawing.
    list.SetStageTransform(Rect{0, 2000, 0, 1000}, Rect{}, c.shift, 3);
    m_Clip.SetDisplayList(&list);
    SpanFill* styles = nullptr;
    FieldTextRenderer r(&m_Context);
    FieldBinding field;
    field.movie = &m_Clip;
    field.embedFonts = true;
    field.styles = &styles;
    field.matrix.tx = c.fieldX;
    r.SetField(field);
    r.Begin(nullptr);
    FieldCharFormat f(&m_Context);
    f.Reset(c.font, -1024, 0, kRed);
    r.SetFormat(f);
    const std::vector<TextCell> cells = Cells(u"A");
    r.DrawRun(Rect{-100000, 100000, -100000, 100000}, c.x, 2000, cells.data(), 1, kRed, 0, 0, nullptr);
    // The fill's id is read on the next line, so a missing style has to stop the test here.
    ASSERT_NE(styles, nullptr);
    EXPECT_EQ(Summarise(r.GetFillBuilder()->TakeEdges(), styles->id).xs, c.xs);
    EXPECT_TRUE(r.HostEnd());
    FreeFills(styles);
    m_Clip.SetDisplayList(nullptr);
  }
}

// Asking twice for one colour returns the same fill. Ids are not a simple counter: after the first
// fill is renumbered to 7 the next one gets 8, so ids already in the list are not handed out
// again. No Begin is needed to ask for a style.
TEST_F(WispTextRenderer, SolidStylesAreCachedPerColourAndNumberedAboveTheLargest) {
  SpanFill* styles = nullptr;
  FieldTextRenderer r(&m_Context);
  FieldBinding field;
  field.styles = &styles;
  r.SetField(field);
  SpanFill* red = r.GetSolidStyle(kRed);
  ASSERT_NE(red, nullptr);
  EXPECT_EQ(red->id, 1);
  EXPECT_EQ(r.GetSolidStyle(kRed), red);
  red->id = 7;
  SpanFill* blue = r.GetSolidStyle(0x80FF0000u);
  ASSERT_NE(blue, nullptr);
  EXPECT_EQ(blue->id, 8);
  EXPECT_EQ(styles, blue) << "a new style heads the list";
  // Each colour word packs two channels 16 bits apart, alpha and red in the high word, green and
  // blue in the low one.
  EXPECT_EQ(blue->color.high, 0x800000u) << "alpha 0x80, red 0";
  EXPECT_EQ(blue->color.low, 0xFFu) << "green 0, blue 0xFF";
  // A field that clips or masks keeps its styles but makes none.
  field.masking = true;
  r.SetField(field);
  EXPECT_EQ(r.GetSolidStyle(kRed), red);
  EXPECT_EQ(r.GetSolidStyle(0xFF00FF00u), nullptr);
  FreeFills(styles);
  // Without a list there is no style.
  r.SetField(FieldBinding{});
  EXPECT_EQ(r.GetSolidStyle(kRed), nullptr);
}

// With a scale of 2 and an x offset of 1000, x 100 becomes 1200 and 500 becomes 2000; y has no
// offset, so 100 becomes 200 and 300 becomes 600.
TEST_F(WispTextRenderer, GlyphModeBoxesAndLinesBecomeEdgesThroughTheFieldsMatrix) {
  SpanFill* styles = nullptr;
  SpanFill* lineStyles = nullptr;
  FieldTextRenderer r(&m_Context);
  FieldBinding field;
  field.movie = &m_Clip;
  field.embedFonts = true;
  field.styles = &styles;
  field.lineStyles = &lineStyles;
  field.matrix.a = field.matrix.d = 0x20000;  // twice the size
  field.matrix.tx = 1000;
  r.SetField(field);
  r.Begin(nullptr);
  ASSERT_EQ(r.GetMode(), TextRenderer::kGlyphMode);
  const u32 border = 0xFF00FF00u;
  r.DrawBox(100, 100, 500, 300, border, kRed, true, true);
  SpanFill* red = r.GetSolidStyle(kRed);
  // The second argument names the list to search. Both lookups return fills that DrawBox has
  // already made, so they add nothing to either list.
  SpanFill* green = r.GetSolidStyle(border, &lineStyles);
  ASSERT_NE(red, nullptr);
  ASSERT_NE(green, nullptr);
  // This has to come before the single lines below, because the underline case adds the border
  // colour to the glyph list.
  EXPECT_EQ(styles->next, nullptr) << "the border's style is in the line list only";
  const EdgeSummary fill = Summarise(r.GetFillBuilder()->TakeEdges(), red->id);
  EXPECT_EQ(fill.xs, (std::vector<s32>{1200, 2000}));
  EXPECT_EQ(fill.top, 200);
  EXPECT_EQ(fill.bottom, 600);
  // The border is stroked around the same rectangle.
  const EdgeSummary lines = Summarise(r.GetLineBuilder()->TakeEdges(), green->id);
  ASSERT_FALSE(lines.xs.empty());
  // A stroke has width and reaches beyond the line it follows, so its limits are tested with
  // inequalities and not exact values.
  EXPECT_LE(lines.xs.front(), 1200);
  EXPECT_GE(lines.xs.back(), 2000);
  EXPECT_LE(lines.top, 200);
  EXPECT_GE(lines.bottom, 600);
  // One line alone: a stroke between its end points, an outline in the line builder, any
  // other line (an underline) in the fill builder with the glyphs' styles.
  for (const bool outline : {true, false}) {
    r.DrawLine(100, 400, 100, 450, border, outline);
    const u16 id = outline ? green->id : r.GetSolidStyle(border)->id;
    Edge* edges = outline ? r.TakeLineEdges() : r.TakeFillEdges();
    // Taking the edges empties a builder, so each turn of the loop starts clean and the builder
    // that was not used must give null.
    EXPECT_EQ(outline ? r.TakeFillEdges() : r.TakeLineEdges(), nullptr) << outline;
    const EdgeSummary line = Summarise(edges, id);
    ASSERT_FALSE(line.xs.empty()) << outline;
    EXPECT_LE(line.top, 800);
    EXPECT_GE(line.bottom, 900);
  }
  EXPECT_TRUE(r.HostEnd());
  FreeFills(styles);
  FreeFills(lineStyles);
}

// A host font of an atlas of one 20-pixel page with A and B (10 px squares), or (nominal 0)
// a scalable source.
IntrusivePtr<HostFont> HostFontFile(u16 nominal) {
  const std::string b = nominal ? Testing::RunFontFile(nominal, 1,
                                                       {{'A', 0, 0, 0, 1, 1, 0, 1, 10, 10},
                                                        {'B', 0, 0, 0, 1, 1, 0, 1, 10, 10}})
                                : Testing::RunFontFile(0, 0, {});
  IntrusivePtr<HostFont> font(NewCounted<HostFont>());
  // EXPECT is used because ASSERT can only appear in functions that return void.
  EXPECT_EQ(font->Parse(reinterpret_cast<const u8*>(b.data()), static_cast<u32>(b.size()), nullptr), 0);
  return font;
}

// A quarter pixel is 5 twips. Pen 116 plus the field's 3 is 119, or 23.8 quarters, cut to 23 when
// nothing is snapped. Snapping gives 24, which is 6 whole pixels as well as 12 half pixels, so
// both subpixel cases expect the same numbers.
TEST_F(WispTextRenderer, AFontTheHostSuppliesDrawsItsRunAsOneHostGlyphRunAtSnappedQuarterPixels) {
  // DefineFont3: 600-twip advances at 1024 twips, ascent 900 / 20 = 45 twips.
  Load({{1, 75, kLayout, "Label", {' ', 'A', 'B'}, {6000, 12000, 12000}},
        {2, 48, FontTables::kWideCodes, "Device", {'A'}, {}},
        {3, 48, FontTables::kWideCodes, "Bare", {'A'}, {}}});
  IntrusivePtr<HostFont> atlas = HostFontFile(20);
  IntrusivePtr<HostFont> scalable = HostFontFile(0);
  Bitmap page{nullptr};
  // The texture setter belongs to the atlas kind of source. The cast gives null for any other
  // kind, so it is checked before use.
  auto* glyphs = dynamic_cast<AtlasFont*>(atlas->Source());
  ASSERT_NE(glyphs, nullptr);
  glyphs->SetPageTexture(0, &page);
  m_Clip.FindCharacter(1)->hostFont = atlas.Get();
  m_Clip.FindCharacter(2)->hostFont = scalable.Get();
  Errors player;
  ScriptCore core{&m_Context};
  DisplayList list{&m_Context, &core, &player};
  PlayerHost host;
  const struct {
    const char* what;
    const char* font;
    u32 shift;  // subpixel factor 1 << shift
    bool resolves;
    std::vector<s32> xs;  // the run's glyphs (-1: no run)
  } cases[] = {
      // Pens 116, 716 (space), 1016, 1616 plus the field's 3, times 0.2: 23, 203, 323.
      {"glyphs at the pen in quarter pixels, the space left out", "Label", 0, true, {23, 203, 323}},
      {"x snapped to whole pixels at subpixel factor 4", "Label", 2, true, {24, 204, 324}},
      {"x snapped to half pixels at subpixel factor 2", "Label", 1, true, {24, 204, 324}},
      {"a device font resolves without layout; the host has no glyphs for it", "Device", 2, true, {}},
      {"without layout or a device host font nothing resolves", "Bare", 0, false, {-1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    list.SetStageTransform(Rect{0, 2000, 0, 1000}, Rect{}, c.shift, 3);
    m_Clip.SetDisplayList(&list);
    SpanFill* styles = nullptr;
    // Collects the glyph runs that DrawRun adds for this case. Being new each time, its run count
    // starts at 0.
    HostTextRenderer texts(&host, 1.0f);
    FieldTextRenderer r(&m_Context);
    FieldBinding field;
    field.movie = &m_Clip;
    field.embedFonts = true;
    field.styles = &styles;
    field.matrix.tx = 3;
    r.SetField(field);
    r.SetRunTarget(nullptr, &texts);
    r.Begin(nullptr);
    FieldCharFormat f(&m_Context);
    f.Reset(c.font, -1024, 0, 0xFF3020A0u);
    r.SetFormat(f);
    u32 offset = 0;
    EXPECT_EQ(r.ResolveCurrentFont(offset) != nullptr, c.resolves);
    const std::vector<TextCell> cells = Cells(u"A BA");
    r.DrawRun(Rect{-1000, 100000, -100000, 100000}, 116, 2000, cells.data(), 4, 0xFF3020A0u, 0, 0, nullptr);
    std::vector<s32> xs;
    // The -1 separates a case without any run from one whose run holds no glyphs. "Bare" expects
    // the former, "Device" the latter.
    if (texts.RunCount() == 0) xs.push_back(-1);
    ASSERT_LE(texts.RunCount(), 1u) << "one run for the line";
    if (texts.RunCount() == 1) {
      const HostTextRun& run = *texts.RunAt(0);
      // The device font's size is brought to whole pixels: 1024 twips are 51.2 pixels, and 51
      // pixels are 1020 twips. The atlas font keeps 1024 even at the same subpixel factor.
      EXPECT_EQ(run.SizeTwips(), c.shift == 2 && std::string(c.font) == "Device" ? 1020 : 1024);
      for (u32 p = 0; p < run.PageCount(); ++p)
        for (u32 i = 0; i < run.PageAt(p).glyphs->Count(); ++i) {
          xs.push_back((*run.PageAt(p).glyphs)[i].x);
          EXPECT_EQ((*run.PageAt(p).glyphs)[i].y, 390) << "the cell's top 1955 in quarter pixels";
        }
      // A glyph is a quad of two triangles, so six vertices. Equality shows that no glyph was
      // dropped by the clip.
      EXPECT_EQ(run.WrittenVertices(), 6 * run.GlyphCount()) << "laid out within the clip";
    }
    EXPECT_EQ(xs, c.xs);
    // An embedded font with layout gets its outline style in addition to the host run, so the two
    // kinds of output exist side by side for "Label".
    EXPECT_EQ(styles == nullptr, std::string(c.font) != "Label") << "outlines only for the embedded font";
    EXPECT_TRUE(r.HostEnd());
    FreeFills(styles);
    m_Clip.SetDisplayList(nullptr);
  }
  // The clip outlives the fonts and the page bitmap of this body, so its characters let go of the
  // fonts and the atlas lets go of its texture first.
  m_Clip.FindCharacter(1)->hostFont = nullptr;
  m_Clip.FindCharacter(2)->hostFont = nullptr;
  glyphs->SetPageTexture(0, nullptr);
}

TEST_F(WispTextRenderer, AFieldsLineInAHostFontIsDrawnAsOneHostRunOfQuads) {
  // At 400 twips the DefineFont3 advances are 234 (letters) and 117 (space) twips.
  Load({{1, 75, kLayout, "Label", {' ', 'A', 'B'}, {6000, 12000, 12000}}});
  IntrusivePtr<HostFont> atlas = HostFontFile(20);
  Bitmap page{nullptr};
  auto* glyphs = dynamic_cast<AtlasFont*>(atlas->Source());
  ASSERT_NE(glyphs, nullptr);
  glyphs->SetPageTexture(0, &page);
  m_Clip.FindCharacter(1)->hostFont = atlas.Get();
  Testing::RecordingRenderHost renderer;
  PlayerHost player;
  player.renderer = &renderer;
  MovieHost host{&player};
  // Builds a new field for every call, so the second drawing shares no state with the first. A
  // failed ASSERT inside leaves the lambda only.
  auto draw = [&](const Rect* clip) {
    TextField field(nullptr, Rect{0, 4080, 0, 1080});
    field.BindContext(&m_Context);
    field.SetFlags(TextField::kFlagUseOutlines);
    field.DefaultCharFormat().Reset("Label", 400, 0, 0xFF3020A0u);
    field.BindMovie(&m_Clip);
    field.InsertUtf8("AB A", false, false);
    TextField::DrawContext context;
    context.host = &host;
    ASSERT_TRUE(field.Draw(context, clip));
    EXPECT_EQ(field.LinesDrawn(), 1);
  };
  draw(nullptr);
  ASSERT_EQ(renderer.draws.size(), 1u) << "one run for the line";
  EXPECT_EQ(renderer.draws[0].call, "DrawVertices");
  EXPECT_EQ(renderer.draws[0].count, 18u) << "three quads, the space left out";
  ASSERT_EQ(renderer.textures.size(), 1u);
  EXPECT_EQ(renderer.textures[0].first, &page);
  ASSERT_EQ(renderer.colours.size(), 1u);
  // The text colour 0xFF3020A0 reads from its lowest byte upwards as red A0, green 20 and blue 30.
  EXPECT_EQ(renderer.colours[0].r, 0xA0);
  EXPECT_EQ(renderer.colours[0].g, 0x20);
  EXPECT_EQ(renderer.colours[0].b, 0x30);
  EXPECT_EQ(renderer.colours[0].a, 255) << "runs are opaque";
  // Pens 40, 274 and 625 (the text rectangle starts 40 in) in quarter pixels.
  auto lefts = [&renderer] {
    std::vector<f32> out;
    // Three quads of six vertices with four floats each make 72 values, 24 to a quad, and the
    // first of them is the left x. With fewer values the result stays empty and the comparison
    // fails instead of reading past the end.
    for (u32 quad = 0; quad < 3 && renderer.drawnVertices.size() >= 72; ++quad)
      out.push_back(renderer.drawnVertices[quad * 24]);
    return out;
  };
  // A pen exactly on a quarter pixel ends up one below it: 40 / 5 is 8 but the quad starts at 7,
  // and 625 / 5 is 125 but gives 124. In between, 274 / 5 = 54.8 gives 54.
  EXPECT_EQ(lefts(), (std::vector<f32>{7, 54, 124}));
  // A text clip in force cuts the quads at its left limit, 100 twips: 19 quarter pixels less 4.
  const Rect clip{100, 100000, -100000, 100000};
  draw(&clip);
  EXPECT_EQ(lefts(), (std::vector<f32>{15, 54, 124}));
  m_Clip.FindCharacter(1)->hostFont = nullptr;
  glyphs->SetPageTexture(0, nullptr);
}

// Only character 1 gets a host font. "Plain" has the same tables, so the difference between the
// cases comes from the host font alone.
TEST_F(WispTextRenderer, AFieldWithAHostRunKeepsItsResourceInTheRenderCacheUntilEvicted) {
  Load({{1, 75, kLayout, "Label", {' ', 'A', 'B'}, {6000, 12000, 12000}},
        {2, 75, kLayout, "Plain", {' ', 'A', 'B'}, {6000, 12000, 12000}}});
  IntrusivePtr<HostFont> atlas = HostFontFile(20);
  m_Clip.FindCharacter(1)->hostFont = atlas.Get();
  Testing::RecordingRenderHost renderer;
  PlayerHost player;
  player.renderer = &renderer;
  MovieHost host{&player};
  RenderCache cache{nullptr};
  // Only a field that made a host run registers; the others give the resource back at once.
  const struct {
    const char* font;
    bool cached;
  } cases[] = {{"Label", true}, {"Plain", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.font);
    // Held by pointer so that the field can be destroyed while the cache is still alive, which is
    // what the last check of the loop needs.
    auto field = std::make_unique<TextField>(nullptr, Rect{0, 4080, 0, 1080});
    field->BindContext(&m_Context);
    field->SetFlags(TextField::kFlagUseOutlines);
    field->DefaultCharFormat().Reset(c.font, 400, 0, 0xFF3020A0u);
    field->BindMovie(&m_Clip);
    field->InsertUtf8("AB A", false, false);
    TextField::DrawContext context;
    context.host = &host;
    context.cache = &cache;
    // The second frame shows that drawing again reuses the existing entry: the cache still has one
    // entry, and its head has no successor.
    for (int frame = 0; frame < 2; ++frame) {
      ASSERT_TRUE(field->Draw(context, nullptr));
      ASSERT_NE(field->CacheEntry(), nullptr);
      EXPECT_EQ(field->CacheEntry()->IsCached(), c.cached);
      EXPECT_EQ(cache.Head() == field->CacheEntry(), c.cached) << "one entry however often drawn";
      EXPECT_EQ(cache.Head() ? cache.Head()->Next() : nullptr, nullptr);
      EXPECT_EQ(field->RenderState(), c.cached ? TextField::kRenderFixed : TextField::kRenderNone);
      if (c.cached) {
        EXPECT_EQ(field->CacheEntry()->Age(), 1) << "idle after the drawing";
        EXPECT_EQ(field->CacheEntry()->memoryKinds, RenderCacheEntry::kHostResource);
      }
    }
    if (c.cached) {
      // Eviction applies because the entry is idle after drawing. It takes the entry out of the
      // cache and resets the field's render state, but the field stays usable and registers again
      // when next drawn.
      cache.EvictIdle();
      EXPECT_EQ(field->RenderState(), TextField::kRenderNone) << "the eviction gave the resource back";
      EXPECT_FALSE(field->CacheEntry()->IsCached());
      ASSERT_TRUE(field->Draw(context, nullptr));
      EXPECT_TRUE(field->CacheEntry()->IsCached()) << "registered again by its next run";
    }
    field.reset();
    EXPECT_EQ(cache.Head(), nullptr) << "a destroyed field leaves the cache";
  }
  m_Clip.FindCharacter(1)->hostFont = nullptr;
}

// A field with outlines keeps what its drawing built - glyph, background and underline
// edges with their fills, stroked border edges with theirs - until its next drawing, which
// builds them anew, or a release; a field that is a mask makes no fills.
TEST_F(WispTextRenderer, AFieldWithOutlinesKeepsItsRenderListsUntilItsNextDrawing) {
  Load({{1, 48, kLayout, "Out", {' ', 'A'}, {300, 600}, -1, {"", Box(512)}}});
  // Works for edges and fills alike, since both are linked through next. A null list counts 0.
  auto count = [](auto* list) {
    u32 n = 0;
    for (; list; list = list->next) ++n;
    return n;
  };
  const struct {
    const char* what;
    u32 flags;
    u32 charFlags;
    u32 glyphFills;  // colours: text, and background
    u32 lineFills;   // border
  } cases[] = {
      {"text alone", TextField::kFlagUseOutlines, 0, 1, 0},
      {"underlined, in a box", TextField::kFlagUseOutlines | TextField::kFlagBorder | TextField::kFlagBackground,
       CharFormat::kUnderline, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TextField field(nullptr, Rect{0, 4080, 0, 1080});
    field.BindContext(&m_Context);
    field.SetFlags(c.flags);
    // The colour is set in both cases but matters only where the background flag is on, so plain
    // text still has a single fill. The underline shares the text colour and adds no third fill in
    // the boxed case.
    field.SetBackgroundColour(0xFF00FF00u);
    field.DefaultCharFormat().Reset("Out", 400, c.charFlags, 0xFF3020A0u);
    field.BindMovie(&m_Clip);
    field.InsertUtf8("A A", false, false);
    ASSERT_TRUE(field.Draw(TextField::DrawContext{}, nullptr));
    ASSERT_NE(field.GlyphEdges(), nullptr);
    EXPECT_EQ(count(field.GlyphFills()), c.glyphFills);
    EXPECT_EQ(count(field.LineFills()), c.lineFills);
    EXPECT_EQ(field.LineEdges() != nullptr, c.lineFills > 0);
    // Counts are kept instead of pointers, because the next drawing replaces these lists.
    const u32 edges = count(field.GlyphEdges());
    const u32 lines = count(field.LineEdges());
    // Every edge takes one of the kept fills.
    for (Edge* e = field.GlyphEdges(); e; e = e->next) {
      bool found = false;
      // An edge may carry its fill on either side, so a match with one of the two ids is enough.
      for (SpanFill* f = field.GlyphFills(); f; f = f->next) found |= f->id == e->fill0 || f->id == e->fill1;
      EXPECT_TRUE(found) << "edge of fill " << e->fill0 << "/" << e->fill1;
    }
    ASSERT_TRUE(field.Draw(TextField::DrawContext{}, nullptr));
    EXPECT_EQ(count(field.GlyphEdges()), edges) << "built anew, not added to";
    EXPECT_EQ(count(field.LineEdges()), lines);
    EXPECT_EQ(count(field.GlyphFills()), c.glyphFills);
    field.ReleaseRender();
    EXPECT_EQ(field.GlyphEdges(), nullptr);
    EXPECT_EQ(field.GlyphFills(), nullptr);
    EXPECT_EQ(field.LineEdges(), nullptr);
    EXPECT_EQ(field.LineFills(), nullptr);
  }
  // A field used as a mask has no fills to draw its glyphs with.
  DisplayObject node;
  // The clip depth on the node is what makes the field a mask. Without fills its run adds no edges
  // either, so both lists stay null.
  node.clipDepth = 3;
  TextField masking(&node, Rect{0, 4080, 0, 1080});
  masking.BindContext(&m_Context);
  masking.SetFlags(TextField::kFlagUseOutlines);
  masking.DefaultCharFormat().Reset("Out", 400, 0, 0xFF3020A0u);
  masking.BindMovie(&m_Clip);
  masking.InsertUtf8("A", false, false);
  masking.Draw(TextField::DrawContext{}, nullptr);
  EXPECT_EQ(masking.GlyphFills(), nullptr);
  EXPECT_EQ(masking.GlyphEdges(), nullptr);
}

// Records the field's render state and the pen and clip each run is drawn with.
class PenRecorder : public FieldTextRenderer {
 public:
  using FieldTextRenderer::FieldTextRenderer;
  // Notes the arguments and draws nothing, so no host run is ever registered. The render state is
  // read here, during the drawing, because the field gives it back once Draw is done.
  void DrawRun(const Rect& clip, s32 x, s32 y, const TextCell*, u32, u32, s32, u8, const Matrix*) override {
    runs.push_back({field->RenderState(), x, y, clip.xmin, clip.ymin, clip.xmax, clip.ymax});
  }
  // Must be set before the first drawing, since DrawRun reads the field's state through it.
  const TextField* field = nullptr;
  std::vector<std::vector<s32>> runs;
};

// Only the scalable font changes state and coordinates; the atlas font gives the same numbers as
// no host font at all. For the scalable one the pen at 53 becomes 63.5 and rounds down to 60,
// while the clip's left edge at 53 becomes 53.5 and rounds down to 40.
TEST_F(WispTextRenderer, AScalableHostFontSetsRenderStateTwoAndSnapsPenAndClipToWholePixels) {
  Load({{1, 75, kLayout, "Label", {' ', 'A', 'B'}, {6000, 12000, 12000}}});
  IntrusivePtr<HostFont> atlas = HostFontFile(20);
  IntrusivePtr<HostFont> scalable = HostFontFile(0);
  Testing::RecordingRenderHost renderer;
  PlayerHost player;
  player.renderer = &renderer;
  MovieHost host{&player};
  // The text rectangle {53, 4033, 47, 1033}, the baseline 17 below its top (the host font
  // without a platform has no metrics). For a scalable font the pens (+ 10.5) and the
  // clip's near edges (+ 0.5) are rounded down to 20 twips, its far edges kept whole.
  const struct {
    HostFont* font;
    std::vector<s32> run;  // render state, pen x, pen y, clip left, top, right, bottom
  } cases[] = {
      {nullptr, {TextField::kRenderFixed, 53, 64, 53, 47, 4033, 1033}},
      {atlas.Get(), {TextField::kRenderFixed, 53, 64, 53, 47, 4033, 1033}},
      {scalable.Get(), {TextField::kRenderScalable, 60, 40, 40, 40, 4033, 1033}},
  };
  for (const auto& c : cases) {
    m_Clip.FindCharacter(1)->hostFont = c.font;
    // The corners lie off the 20-twip grid, so that rounding to whole pixels is visible in the
    // recorded values.
    TextField field(nullptr, Rect{13, 4073, 7, 1073});
    field.BindContext(&m_Context);
    field.SetFlags(TextField::kFlagUseOutlines);
    field.DefaultCharFormat().Reset("Label", 400, 0, 0xFF3020A0u);
    field.BindMovie(&m_Clip);
    auto recorder = std::make_unique<PenRecorder>(&m_Context);
    // The field takes over the renderer below, so this plain pointer is the way back to the
    // recorded runs and is valid only while the field lives.
    PenRecorder* runs = recorder.get();
    runs->field = &field;
    field.SetRenderer(std::move(recorder));
    field.InsertUtf8("AB", false, false);
    RenderCache cache{nullptr};
    TextField::DrawContext context;
    context.host = &host;
    context.cache = &cache;
    ASSERT_TRUE(field.Draw(context, nullptr));
    EXPECT_EQ(field.RenderState(), TextField::kRenderNone) << "no run registered: given back";
    ASSERT_EQ(runs->runs.size(), 1u);
    EXPECT_EQ(runs->runs[0], c.run);
  }
  m_Clip.FindCharacter(1)->hostFont = nullptr;
}

TEST_F(WispTextRenderer, AFontMissingFromTheFieldsMovieIsTakenFromAnotherLoadedMovie) {
  Load({{1, 48, kLayout, "Label", {'A'}, {1024}}});
  MovieWriter w;
  w.Begin(Rect{0, 2000, 0, 1000}, 0x0C00, 1);
  WriteFont(w, {1, 48, kLayout, "Far", {'A'}, {512}});
  WriteFont(w, {2, 48, kLayout, "Label", {'A'}, {256}});
  w.OpenTag(1, false);
  w.CloseTag();
  const std::vector<u8> bytes = w.Finish();
  MovieClip other;
  ASSERT_TRUE(other.LoadFromMemory(bytes.data(), static_cast<u32>(bytes.size()), 0));
  while (other.ProcessTag() == 0) {
  }
  // A null here would equal the result of a failed lookup, and the "Far" case would then pass
  // without a font having been found.
  ASSERT_NE(other.FindCharacter(1), nullptr);
  Errors player;
  ScriptCore core{&m_Context};
  DisplayList list{&m_Context, &core, &player};
  // The other movie is registered first, so the preference for the field's own "Label" cannot come
  // from the order of registration.
  list.RegisterClip(&other);
  list.RegisterClip(&m_Clip);
  FieldTextRenderer r(&m_Context);
  Bind(r, true);
  const struct {
    const char* font;
    u32 style;
    const Character* resolved;
  } cases[] = {
      {"Far", 0, other.FindCharacter(1)},     // only the other movie has it
      {"Label", 0, m_Clip.FindCharacter(1)},  // the field's own movie first
      {"Far", CharFormat::kBold, nullptr},    // the style must match
      {"None", 0, nullptr},
  };
  // Name and style both have to match: "Far" exists only in the plain style, so asking for it in
  // bold finds nothing in either movie.
  for (const auto& c : cases) {
    FieldCharFormat f(&m_Context);
    f.Reset(c.font, 400, c.style, kRed);
    u32 offset = 0;
    EXPECT_EQ(r.ResolveFont(f, offset), c.resolved) << c.font;
  }
  // Both clips leave the list and drop their link to it before the list is destroyed. The
  // fixture's clip lives on after this body.
  list.ForgetClip(&m_Clip);
  list.ForgetClip(&other);
  m_Clip.SetDisplayList(nullptr);
  other.SetDisplayList(nullptr);
}

TEST_F(WispTextRenderer, DeviceFontsMeasureThroughTheHostAtTheFieldsDisplayScale) {
  Testing::FontPlatform platform;  // 1000 units per em, advances 500, metrics 800 and 200
  ResultCode result;
  // The platform has to be in place before the font is used. The inner block ends the life of the
  // font and the renderer before the platform is taken away again.
  ASSERT_EQ(System::SetPlatformObject(&platform, result), kResultOk);
  {
    Load({{1, 48, FontTables::kWideCodes, "Device", {'A'}, {}}});
    IntrusivePtr<HostFont> scalable = HostFontFile(0);
    m_Clip.FindCharacter(1)->hostFont = scalable.Get();
    FieldTextRenderer r(&m_Context);
    FieldBinding field;
    field.movie = &m_Clip;
    field.embedFonts = true;
    field.displayScale = 1.5f;
    r.SetField(field);
    r.Begin(nullptr);
    FieldCharFormat f(&m_Context);
    f.Reset("Device", -400, 0, kRed);
    r.SetFormat(f);
    // 20 px at scale 1.5 is measured at 30 px: 15 px (300 twips) a glyph, codes absent from
    // the movie font included; the sum mapped back through the scale.
    const struct {
      const char16_t* text;
      s32 spacing;
      s32 width;
    } cases[] = {{u"AB", 0, 400}, {u"A\nB", 0, 400}, {u"AB", 2, 427}};
    // At 30 pixels each glyph is 15 pixels or 300 twips wide, so two give 600, and 600 / 1.5 =
    // 400. Spacing of 2 pixels adds 40 twips once, between the glyphs and before the scale is
    // undone: 640 / 1.5 = 426.7, rounded to 427. The line feed adds nothing.
    for (const auto& c : cases) {
      const std::vector<TextCell> cells = Cells(c.text);
      s32 width = 0;
      r.MeasureRun(cells.data(), static_cast<u32>(cells.size()), c.spacing, width);
      EXPECT_EQ(width, c.width);
    }
    // One entry shows that the font was opened once, at the scaled size of 30 pixels, and reused
    // by all three measurements.
    EXPECT_EQ(platform.opened, std::vector<u32>{30});
    s32 ascent = 0, descent = 0, mid = 0;
    // The descent is 200 units at 30 pixels, which is 6 pixels or 120 twips, and 80 after the
    // scale is undone. The third value is the mean (320 + 80) / 2.
    r.GetMetrics(ascent, descent, mid);
    EXPECT_EQ(ascent, 320) << "24 px, 480 twips, through the scale";
    EXPECT_EQ(descent, 80);
    EXPECT_EQ(mid, 200);
    EXPECT_TRUE(r.HostEnd());
    m_Clip.FindCharacter(1)->hostFont = nullptr;
  }
  System::SetPlatformObject(nullptr, result);
}

// The replacement swaps the code, not the font: Z is looked up as B in the movie font and takes
// its advance of 256. The atlas file itself has a glyph for 'A' only.
TEST_F(WispTextRenderer, ACodeAbsentFromTheFontTakesTheHostFontsReplacementGlyph) {
  Load({{1, 48, kLayout, "Label", {'A', 'B'}, {512, 256}}});
  // The atlas file as version 8 with the replacement marker 1 and code B.
  std::string bytes = Testing::RunFontFile(20, 1, {{'A', 0, 0, 0, 1, 1, 0, 1, 10, 10}});
  bytes[0] = 8;
  // The length is given explicitly because the data contains zero bytes, at the first of which a
  // plain literal would end.
  bytes += std::string("\0\0\1B\0", 5);
  IntrusivePtr<HostFont> font(NewCounted<HostFont>());
  ASSERT_EQ(font->Parse(reinterpret_cast<const u8*>(bytes.data()), static_cast<u32>(bytes.size()), nullptr), 0);
  FieldTextRenderer r(&m_Context);
  Bind(r, true);
  r.Begin(nullptr);
  FieldCharFormat f(&m_Context);
  f.Reset("Label", -1024, 0, kRed);
  r.SetFormat(f);
  const std::vector<TextCell> cells = Cells(u"AZ");
  s32 width = 0;
  r.MeasureRun(cells.data(), 2, 0, width);
  EXPECT_EQ(width, 512) << "without a host font Z contributes nothing";
  // Attaching the host font is enough to change the next measurement. The format is not set again,
  // so the replacement is looked up while measuring.
  m_Clip.FindCharacter(1)->hostFont = font.Get();
  r.MeasureRun(cells.data(), 2, 0, width);
  EXPECT_EQ(width, 512 + 256) << "Z measured as B";
  EXPECT_TRUE(r.HostEnd());
  m_Clip.FindCharacter(1)->hostFont = nullptr;
}

}  // namespace
}  // namespace Wisp
