/*
 * Follows debug text from the queue to the vertices on a Direct3D 9 device whose calls can be
 * logged and made to fail. AddText fills the write queue, Clear makes it the read queue, and the
 * end of a scene draws the read queue once, with two triangles per glyph. The tests compare draw
 * counts, vertices read back from the buffer and the resulting device state. A text therefore
 * shows up only after a Clear and then a scene, in that order.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <cstdarg>
#include <string>
#include <thread>
#include <vector>

#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_debugtext.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_texture.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/shaders/tests/grd_shadercachefixture.h"

using namespace pd3d9;
using namespace grdcachetest;

namespace {

const char* const kDebugTextFx =
    "technique tech_debug_text { pass p { VertexShader = compile vs_3_0 MainVS(); PixelShader = compile ps_3_0 MainPS(); } }\n";

using Vertex = GRD_DebugText::Vertex;

// A 640 x 480 device, the shader system over a system effect with the overlay's technique,
// and the overlay.
class GRDDebugTextTest : public CacheFixture {
 protected:
  void SetUp() override {
    CacheFixture::SetUp();
    // The effect file must exist before Start, because the overlay takes its technique from the
    // system effect.
    WriteText(shaders / "system" / "system.fx", std::string(kProgramSource) + kDebugTextFx);
    ASSERT_NE(Start(), nullptr);
    device = GRD_GetDevice();
    ASSERT_EQ(device->CreateDebugText(), 1);
    overlay = GRD_GetDebugText();
    ASSERT_NE(overlay, nullptr);
  }
  void TearDown() override {
    // The overlay goes first, while the device and the shader system of the base fixture still
    // exist.
    device->DeleteDebugText();
    EXPECT_EQ(GRD_GetDebugText(), nullptr);
    CacheFixture::TearDown();
  }
  void Add(const std::string& text, f32 x = 0.0f, f32 y = 0.0f, u32 follow = 0, u32 c1 = 0xFF00FF00u,
           u32 c2 = 0x11223344u) {
    overlay->AddText(x, y, c1, c2, text.c_str(), follow);
  }
  // Passes its arguments on as a va_list, which is the form the overlay takes. The colours 1 and 2
  // differ so that a swap would show.
  void Formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    overlay->AddTextFormatted(0, 0, 0, 1, 2, format, args);
    va_end(args);
  }
  // There are two queues, so flipping the lowest bit of the read index gives the other one, which
  // receives new texts.
  const GRD_DebugText::Queue& WriteQueue() const { return overlay->GetQueue(overlay->GetReadIndex() ^ 1); }
  // One scene; answers the triangle counts of its draws.
  std::vector<u32> Scene() {
    // Emptied first so that the counts belong to this scene only. The third argument of
    // DrawPrimitive is the number of primitives.
    control::ClearCallLog();
    device->BeginScene();
    device->EndScene();
    std::vector<u32> counts;
    for (const control::LoggedCall& c : control::CallLog())
      if (c.name == "DrawPrimitive") counts.push_back(u32(c.args[2]));
    return counts;
  }
  // The vertices of the last batch, read back from the device buffer.
  std::vector<Vertex> Vertices(u32 count) {
    // Reads from the start of the buffer, so count has to be the vertex count of the most recent
    // draw.
    auto* buffer = static_cast<IDirect3DVertexBuffer9*>(overlay->GetVertexBuffer()->m_Object);
    void* data = nullptr;
    EXPECT_EQ(buffer->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
    std::vector<Vertex> out(static_cast<const Vertex*>(data), static_cast<const Vertex*>(data) + count);
    buffer->Unlock();
    return out;
  }
  // Queues the text, moves it to the read queue and draws it; answers its vertices.
  std::vector<Vertex> DrawOne(const std::string& text, f32 x = 0.0f, f32 y = 0.0f, u32 follow = 0) {
    Add(text, x, y, follow);
    overlay->Clear();
    const std::vector<u32> draws = Scene();
    if (draws.empty()) return {};
    // Three vertices per triangle, so one glyph comes back as six.
    return Vertices(draws.back() * 3);
  }

  GRD_Device* device = nullptr;
  GRD_DebugText* overlay = nullptr;
};

TEST_F(GRDDebugTextTest, QueuingCutsLongTextsAndRefusesEmptyOnesAndADisabledOverlay) {
  const std::string longText(2000, 'q');
  Add(longText);
  ASSERT_EQ(WriteQueue().count, 1u);
  const GRD_DebugText::Entry& entry = WriteQueue().data[0];
  EXPECT_EQ(entry.length, GRD_DebugText::kMaxTextLength);
  EXPECT_EQ(std::string(entry.text), longText.substr(0, GRD_DebugText::kMaxTextLength));
  EXPECT_EQ(entry.colour1, 0xFF00FF00u);
  EXPECT_EQ(entry.colour2, 0x11223344u);

  // An empty text, a null text and a text for a disabled overlay are all dropped, which leaves the
  // count at 1.
  Add("");
  overlay->AddText(0, 0, 0, 0, nullptr, 0);
  overlay->SetEnabled(false);
  Add("disabled");
  EXPECT_EQ(WriteQueue().count, 1u);
  overlay->SetEnabled(true);

  // Follow is set only by the value 1.
  Add("f", 0, 0, 1);
  Add("g", 0, 0, 2);
  EXPECT_EQ(WriteQueue().data[1].follow, 1u);
  EXPECT_EQ(WriteQueue().data[2].follow, 0u);

  // A full queue grows by a quarter, the new room zero-filled.
  for (u32 i = 3; i < 70; ++i) Add("x");
  EXPECT_EQ(WriteQueue().count, 70u);
  EXPECT_EQ(WriteQueue().capacity, 80u);
  // Index 75 lies behind the last entry but inside the capacity, so it shows the zero fill and
  // reads no foreign memory.
  EXPECT_EQ(WriteQueue().data[75].text[0], 0);
}

TEST_F(GRDDebugTextTest, FormattedTextsAreCutAndTerminated) {
  Formatted("%d-%s", 42, "ok");
  const std::string huge(5000, 'z');
  Formatted("%s", huge.c_str());
  ASSERT_EQ(WriteQueue().count, 2u);
  EXPECT_STREQ(WriteQueue().data[0].text, "42-ok");
  EXPECT_EQ(WriteQueue().data[0].colour2, 2u);
  // The string is built up to the terminator, so this would also fail if the cut text were not
  // terminated.
  EXPECT_EQ(std::string(WriteQueue().data[1].text), huge.substr(0, GRD_DebugText::kMaxTextLength));
}

TEST_F(GRDDebugTextTest, TextOfOneFrameIsDrawnByTheFirstSceneEndAfterTheNextClear) {
  Add("frame n");  // 7 characters, 14 triangles
  EXPECT_TRUE(Scene().empty()) << "still in the write queue";
  overlay->Clear();
  // Goes to the other queue while the first text waits to be drawn, so the next scene must show 14
  // triangles and not 20.
  Add("n+1");
  EXPECT_EQ(Scene(), std::vector<u32>{14});
  // The draw cursor has moved past the only text and stays there until the next Clear, so a second
  // scene in the same frame adds nothing.
  EXPECT_TRUE(Scene().empty()) << "drawn once a frame";
  EXPECT_EQ(overlay->GetDrawCursor(), 1u);
  overlay->Clear();
  EXPECT_EQ(Scene(), std::vector<u32>{6}) << "the next frame draws only what came after";
  overlay->Clear();
  EXPECT_TRUE(Scene().empty()) << "the Clear after that discards it";
  EXPECT_EQ(device->GetFlags() & GRD_Device::kFlagInScene, 0u);
}

TEST_F(GRDDebugTextTest, ADisabledOverlayOnlyClearsTheSceneFlag) {
  Add("queued");
  overlay->Clear();
  overlay->SetEnabled(false);
  // Sets the flag by hand and calls Draw directly, so that no scene call can clear the flag or add
  // to the log.
  device->MarkInScene();
  control::ClearCallLog();
  GRD_DebugText::Draw(device);
  EXPECT_EQ(device->GetFlags() & GRD_Device::kFlagInScene, 0u);
  EXPECT_TRUE(control::CallLog().empty());
  // The text stays undrawn: a disabled overlay does not move the cursor.
  EXPECT_EQ(overlay->GetDrawCursor(), 0u);

  // No overlay at all: the flag goes as well.
  device->DeleteDebugText();
  device->MarkInScene();
  GRD_DebugText::Draw(device);
  EXPECT_EQ(device->GetFlags() & GRD_Device::kFlagInScene, 0u);
  // The old overlay is gone, so a new one is made and the fixture's pointer is set to it again.
  ASSERT_EQ(device->CreateDebugText(), 1);
  overlay = GRD_GetDebugText();
}

TEST_F(GRDDebugTextTest, GlyphQuadsCarryTheHalfPixelOffsetsColoursAndTruncatedCoordinates) {
  const std::vector<Vertex> v = DrawOne("a");
  ASSERT_EQ(v.size(), 6u);
  // Pen 0; line y = whole pixels of (1 - 0.025) x 480 = 468; glyphs 7 x 14.
  const f32 left = -0.5f, right = 6.5f, bottom = 467.5f, top = 481.5f;
  // 'a' (97) sits in column 1, row 3 of the grid: u 8/256 to 15/256, v 45/256 to 59/256.
  const s16 u0 = 1023, u1 = 1919, v0 = 5759, v1 = 7551;
  // Two triangles share the diagonal from the lower left to the upper right. The zeros stand in
  // the colour fields, which the loop compares with the queued colours instead.
  const Vertex expected[6] = {{left, top, 0, 0, u0, v0},     {left, bottom, 0, 0, u0, v1},
                              {right, top, 0, 0, u1, v0},    {right, bottom, 0, 0, u1, v1},
                              {right, top, 0, 0, u1, v0},    {left, bottom, 0, 0, u0, v1}};
  for (u32 i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(v[i].x, expected[i].x) << i;
    EXPECT_FLOAT_EQ(v[i].y, expected[i].y) << i;
    EXPECT_EQ(v[i].u, expected[i].u) << i;
    EXPECT_EQ(v[i].v, expected[i].v) << i;
    EXPECT_EQ(v[i].colour1, 0xFF00FF00u) << i;
    EXPECT_EQ(v[i].colour2, 0x11223344u) << i;
  }
  EXPECT_EQ(overlay->GetGlyph('a').left, 8.0f / 256.0f);
}

TEST_F(GRDDebugTextTest, TabsLineFeedsAndIgnoredCharactersMoveThePen) {
  struct Case {
    const char* name;
    std::string text;
    f32 x;
    f32 lastLeft;       // left edge of the last glyph
    f32 lastBottom;     // its bottom edge
    u32 glyphs;
  };
  const f32 line = 467.5f;
  // Tab stops are eight glyphs apart, 56 pixels, and a tab on a stop moves to the next one: 0 goes
  // to 56 and 56 to 112, each less the half pixel. A line feed returns to the text's own x, 0.25 x
  // 640 = 160, and goes down 14. Ignored bytes do not move the pen. The literals are split so that
  // b is not read as another hexadecimal digit.
  const Case cases[] = {
      {"a tab b", "a\tb", 0.0f, 55.5f, line, 2},
      {"tab on a stop", "\tb", 0.0f, 55.5f, line, 1},
      {"eight glyphs end on a stop", "abcdefgh\tb", 0.0f, 111.5f, line, 9},
      {"line feed returns to x", "abc\nb", 0.25f, 159.5f, line - 14.0f, 4},
      {"control and high bytes draw nothing", std::string("a\x01\x1f\x80\xff" "b"), 0.0f, 6.5f, line, 2},
      {"delete is drawn", "\x7f" "b", 0.0f, 6.5f, line, 2},
  };
  for (const Case& c : cases) {
    const std::vector<Vertex> v = DrawOne(c.text, c.x);
    ASSERT_EQ(v.size(), c.glyphs * 6) << c.name;
    // Each quad lists its lower left corner second, so in the last six vertices it is the fifth
    // from the end.
    const Vertex& last = v[v.size() - 5];  // (left, bottom) of the last quad
    EXPECT_FLOAT_EQ(last.x, c.lastLeft) << c.name;
    EXPECT_NEAR(last.y, c.lastBottom, 1e-3) << c.name;
  }
}

TEST_F(GRDDebugTextTest, FollowModeCountsLinesFromTheTop) {
  // Two lines down: y = 2 x 14 / 480; line y = whole pixels of (1 - (y + 0.025)) x 480.
  const std::vector<Vertex> v = DrawOne("a", 0.0f, 2.0f, 1);
  ASSERT_EQ(v.size(), 6u);
  const f32 y = 2.0f * (14.0f / 480.0f);
  // The exact result is 440, so float rounding may put it just below and the cut then gives 439.
  // The expected value therefore repeats the same float arithmetic, and the check against 440
  // allows a difference of one.
  const f32 lineY = static_cast<f32>(static_cast<s32>((1.0f - (y + 0.025f)) * 480.0f));
  EXPECT_FLOAT_EQ(v[1].y, lineY - 0.5f);
  EXPECT_NEAR(lineY, 440.0f, 1.0f);
  EXPECT_NEAR(overlay->GetLineHeight(), 14.0f / 480.0f, 1e-7);
}

TEST_F(GRDDebugTextTest, ManyCharactersDrawInSeveralBatchesBelowTheVertexLimit) {
  for (u32 i = 0; i < 5; ++i) Add(std::string(1000, 'm'));
  Add(std::string(300, 'n'));
  overlay->Clear();
  const std::vector<u32> draws = Scene();
  // The first batch holds four whole texts: 4000 glyphs, 8000 triangles, 24000 vertices. The fifth
  // text moves to the second batch with the short one, and 1300 glyphs make 2600 triangles.
  ASSERT_EQ(draws, (std::vector<u32>{8000, 2600}));
  for (u32 triangles : draws) EXPECT_LT(triangles * 3, GRD_DebugText::kMaxVertices);
  // The cursor counts texts, not batches.
  EXPECT_EQ(overlay->GetDrawCursor(), 6u);
}

TEST_F(GRDDebugTextTest, ALockFailureStopsTheDrawAndTheNextSceneEndGoesOn) {
  Add("abc");
  overlay->Clear();
  // The first scene cannot write its vertices and draws nothing. The cursor must not pass the
  // text, so that the second scene still draws all three glyphs.
  control::ScriptFailure("Lock", D3DERR_INVALIDCALL);
  EXPECT_TRUE(Scene().empty());
  EXPECT_EQ(Scene(), std::vector<u32>{6});
}

TEST_F(GRDDebugTextTest, TheDrawBindsTargetsViewportConstantsFontAndStream) {
  // A small target that is not the back buffer is bound first, so the test can show that the
  // overlay switches to the back buffer by itself.
  GRD_TextureDesc desc = {GRD_kTexRenderTarget | GRD_kTexSampled, 64, 32, GRD_TexFormatWord(1, 1, 1, 0), 0};
  GRD_Texture* target = GRD_CreateTexture(&desc);
  ASSERT_NE(target, nullptr);
  GRD_TargetSet set = {};
  set.SetColorTarget(0, target, 0, 0);
  device->BindTargetSet(&set, 0);

  struct Case {
    bool scissor;
    u32 width, height;
  };
  for (const Case& c : {Case{false, 640, 480}, Case{true, 300, 200}}) {
    // The scissor rectangle has an offset of 10, 20, but only its size reaches the viewport, which
    // still starts at 0, 0.
    device->SetScissor(c.scissor, {10, 20, 300, 200});
    // Unbinds the stream so that the draw has to set it again; otherwise the second pass could
    // find it already bound.
    device->SetStreamSource(0, nullptr, 0, 0);
    Add("x");
    overlay->Clear();
    ASSERT_EQ(Scene().size(), 1u);
    u32 streams = 0;
    for (const control::LoggedCall& call : control::CallLog())
      if (call.name == "SetStreamSource") {
        // Stream 0, the overlay's buffer, offset 0 and a stride of 20 bytes: two floats, two
        // colours and two 16-bit coordinates.
        EXPECT_EQ(call.args, (std::vector<std::int64_t>{0, control::ObjectId(overlay->GetVertexBuffer()->m_Object), 0, 20}));
        ++streams;
      }
    EXPECT_EQ(streams, 1u);
    EXPECT_EQ(device->GetBoundTarget(0), device->GetBackBufferTarget());
    const D3DVIEWPORT9 viewport = control::ViewportOf(device->GetD3DDevice());
    EXPECT_EQ(viewport.X, 0u);
    EXPECT_EQ(viewport.Y, 0u);
    EXPECT_EQ(viewport.Width, c.width);
    EXPECT_EQ(viewport.Height, c.height);
    EXPECT_EQ(viewport.MinZ, 0.0f);
    EXPECT_EQ(viewport.MaxZ, 1.0f);
    // Maps pixels to clip space: x = 0 becomes -1 and x = width becomes +1, and likewise for y,
    // whose scale is positive, so y points up.
    const std::array<float, 4> rows[4] = {{2.0f / f32(c.width), 0, 0, -1}, {0, 2.0f / f32(c.height), 0, -1},
                                          {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (u32 r = 0; r < 4; ++r) EXPECT_EQ(control::VertexConstantOf(device->GetD3DDevice(), r), rows[r]) << r;
  }
  // Both the Direct3D device and the engine's own record of the stage are checked, since the two
  // could drift apart.
  EXPECT_EQ(control::TextureOf(device->GetD3DDevice(), 0), overlay->GetFontTexture()->m_Object);
  EXPECT_EQ(device->GetStageTexture(0), overlay->GetFontTexture());
  EXPECT_EQ(control::RenderStateOf(device->GetD3DDevice(), D3DRS_CULLMODE), u32(D3DCULL_NONE));
  EXPECT_EQ(control::RenderStateOf(device->GetD3DDevice(), D3DRS_ALPHABLENDENABLE), 1u);
  EXPECT_EQ(control::RenderStateOf(device->GetD3DDevice(), D3DRS_SRCBLEND), u32(D3DBLEND_SRCALPHA));
  EXPECT_EQ(control::RenderStateOf(device->GetD3DDevice(), D3DRS_DESTBLEND), u32(D3DBLEND_INVSRCALPHA));
  EXPECT_EQ(control::RenderStateOf(device->GetD3DDevice(), D3DRS_ZFUNC), u32(D3DCMP_ALWAYS)) << "depth test off";
  EXPECT_EQ(control::RenderStateOf(device->GetD3DDevice(), D3DRS_ZWRITEENABLE), 0u);
  EXPECT_NE(overlay->GetShaderBinding().m_VertexShader.Get(), nullptr) << "the overlay's technique is compiled";
  EXPECT_TRUE(overlay->GetShaderBinding().m_Flags & GRD_ShaderBinding::kFlagRegistered);
  device->SetScissor(false, {});
  target->Release();
}

// Building the bitmap needs no device, so this runs without the fixture.
TEST(GRDDebugTextFont, GlyphsSitInTheirCellsOfTheGrid) {
  std::vector<u8> bitmap(GRD_DebugText::kFontSize * GRD_DebugText::kFontSize);
  GRD_DebugText::BuildFontBitmap(bitmap.data());
  // Ink only inside the 7 x 14 cells of codes 32 to 127 (rows 1 to 3 of the grid).
  u32 spaceInk = 0;
  for (u32 y = 0; y < 256; ++y)
    for (u32 x = 0; x < 256; ++x) {
      const u8 a = bitmap[y * 256 + x];
      EXPECT_TRUE(a == 0 || a == 0xFF);
      if (!a) continue;
      const u32 column = x / 8, row = y / 15;
      // Cells are 8 x 15 with glyphs of 7 x 14, which leaves a blank column and row between
      // neighbours. Ink there would bleed into the next glyph's quad.
      EXPECT_TRUE(x % 8 < 7 && y % 15 < 14 && row >= 1 && row <= 3) << x << "," << y;
      if (row == 1 && column == 0) ++spaceInk;
    }
  EXPECT_EQ(spaceInk, 0u) << "the space is blank";
  // Every printable glyph has ink.
  for (u32 code = 33; code < 128; ++code) {
    u32 ink = 0;
    // The cell follows from the code: 97 is row 3, column 1, so it starts at y = 45 and x = 8.
    for (u32 y = 0; y < 14; ++y)
      for (u32 x = 0; x < 7; ++x) ink += bitmap[(15 * (code / 32) + y) * 256 + 8 * (code % 32) + x] != 0;
    EXPECT_GT(ink, 0u) << code;
  }
}

TEST_F(GRDDebugTextTest, FontTextureHoldsTheBitmap) {
  std::vector<u8> bitmap(GRD_DebugText::kFontSize * GRD_DebugText::kFontSize);
  GRD_DebugText::BuildFontBitmap(bitmap.data());
  GRD_Texture* font = overlay->GetFontTexture();
  EXPECT_EQ(GRD_TexCode(font->m_Desc.format), 17u);
  GRD_TextureLock lock = {};
  lock.access = 1;
  ASSERT_TRUE(font->Lock(&lock));
  // Compared row by row because the pitch of the locked texture may be larger than the 256 bytes
  // of a bitmap row.
  for (u32 y = 0; y < 256; ++y)
    ASSERT_EQ(std::memcmp(static_cast<const u8*>(lock.data) + y * lock.rowPitch, &bitmap[y * 256], 256), 0) << y;
  font->Unlock(&lock);
}

// Four threads queue while the render thread draws and clears; every entry is drawn whole.
TEST_F(GRDDebugTextTest, QueuesFromManyThreadsLoseAndTearNothing) {
  constexpr u32 kThreads = 4, kTexts = 150;
  std::atomic<u32> running{kThreads};
  std::vector<std::thread> producers;
  u64 expectedTriangles = 0;
  for (u32 t = 0; t < kThreads; ++t)
    for (u32 i = 0; i < kTexts; ++i) expectedTriangles += 2 * (1 + (i + t) % 40);
  for (u32 t = 0; t < kThreads; ++t)
    producers.emplace_back([this, t, &running] {
      // The thread number is captured by value, as the loop variable changes while threads run.
      // The counter is captured by reference and outlives them, because they are joined before the
      // test ends.
      for (u32 i = 0; i < kTexts; ++i) {
        const std::string text(1 + (i + t) % 40, char('A' + t));
        // Both colours name the thread: a torn entry would mix them.
        overlay->AddText(0.1f * f32(t), 0.0f, t, ~t, text.c_str(), 0);
      }
      // Counted down only after the thread's last text, so the drawing loop runs as long as texts
      // may still arrive.
      running.fetch_sub(1);
    });
  u64 drawn = 0;
  bool torn = false;
  // Draws on the test's own thread, which is the only one that touches the device; the other
  // threads only queue.
  auto frame = [&] {
    overlay->Clear();
    for (u32 triangles : Scene()) {
      drawn += triangles;
      for (const Vertex& v : Vertices(triangles * 3)) torn |= v.colour2 != ~v.colour1 || v.colour1 >= kThreads;
    }
  };
  while (running.load() != 0) frame();
  for (std::thread& p : producers) p.join();
  // No thread adds texts after the join, so this frame draws what was queued since the last Clear.
  // The second one must add nothing, since a text drawn twice would push the sum above the
  // expected one.
  frame();
  frame();
  EXPECT_EQ(drawn, expectedTriangles);
  EXPECT_FALSE(torn);
}

}  // namespace
