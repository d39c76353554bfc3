/*
 * Exercises the 2D renderer against a recording Direct3D 9 device, from queued quads, glyphs and
 * overlays down to the draw calls. Quads gather in batches of 128 slots, Render turns the batches
 * into indexed draws, Reset empties them, and EndScene moves on to the next vertex buffer. The
 * tests therefore check three places: the batch table, the vertex bytes read back from the buffer,
 * and the log of device calls. That log is shared, so tests clear it just before the step they
 * measure.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_settings.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/materials/rx3_spritematerials.h"
#include "contrib/rx3/sources/rendering2d/rx3_renderer2d.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_device.h"
#include "platform/d3d9/d3d9control.h"

namespace {

namespace control = pd3d9::control;
using Calls = std::vector<std::vector<std::int64_t>>;

// Keeps the arguments of the matching calls in the order they were made. The result is a copy, so
// clearing the log later does not change it.
Calls Renderer2DCalls(const char* name) {
  Calls out;
  for (const control::LoggedCall& call : control::CallLog())
    if (call.name == name) out.push_back(call.args);
  return out;
}

// A multi-material of one set whose first material is a simple sprite with the texture
// and blend word given (or, with sprite false, a set without materials).
struct Renderer2DSprite {
  // With sprite false it returns before a material count is set, so the set stays empty and
  // material stays null, which the destructor checks.
  explicit Renderer2DSprite(RX3_Texture* texture, u32 blend = 3, bool sprite = true) {
    multi.SetCount(1, true);
    if (!sprite) return;
    RX3_MaterialSet* set = multi.GetSet(0);
    set->SetMaterialCount(1);
    material = new RX3_material_SimpleSprite();
    material->m_FirstTexture = texture;
    material->m_BlendWord = blend;
    set->SetMaterial(0, material);
  }
  // The texture is the test's: the set's release of its materials' textures must not reach it.
  ~Renderer2DSprite() {
    // A destructor's body runs before its members are destroyed, so the pointer is already null
    // when multi lets go of the material.
    if (material) material->m_FirstTexture = nullptr;
  }
  RX3_MultiMaterial multi;
  RX3_material_SimpleSprite* material = nullptr;
};

// All twelve values differ, so a swapped corner or axis shows up in a comparison.
const f32 kRenderer2DCorners[4][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};

// The renderer with its 2D renderer on the recording stand-in.
class RX3Renderer2D : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so tests use m_2D without a null check.
  // The log is cleared last to leave the start-up calls out of the counts.
  void SetUp() override {
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    m_Renderer = RX3_Renderer::Get();
    m_2D = m_Renderer->Get2DRenderer();
    ASSERT_NE(m_2D, nullptr);
    ASSERT_NE(m_2D->GetCurrentVertexBuffer(), nullptr);
    m_Texture.SetSize(64, 32);
    control::ClearCallLog();
  }
  void TearDown() override {
    // Runs after the test body's locals are gone but before the fixture's members are destroyed,
    // so m_Texture outlives the renderer while a test's own textures do not.
    rx3test::StopRenderer();
  }
  // The four vertices of quad slot i of the current buffer, from the byte offset given.
  std::vector<RX3_Renderer2D::Vertex> ReadQuad(u32 quad, u32 start = 0) {
    // The renderer may still hold the buffer locked for writing, so that lock is ended before the
    // chunk is locked again for reading.
    m_2D->UnlockVertices();
    RX3_GeometryChunk* chunk = m_2D->GetCurrentVertexBuffer();
    const auto* data = static_cast<const u8*>(RX3_DynamicBuffer::LockChunkStatic(chunk));
    std::vector<RX3_Renderer2D::Vertex> out(4);
    if (data) std::memcpy(out.data(), data + start + 96 * quad, 96);
    RX3_DynamicBuffer::UnlockChunk(chunk);
    return out;
  }
  // Vertex 0 of these quads ends up with colour 4, because the fourth colour argument goes to the
  // first vertex.
  void AddQuads(Renderer2DSprite& sprite, u32 count) {
    for (u32 i = 0; i < count; ++i)
      m_2D->AddQuad(kRenderer2DCorners, 0, 0, 1, 1, 1, 2, 3, 4, &sprite.multi, 0);
  }

  int m_Window = 0;
  RX3_Renderer* m_Renderer = nullptr;
  RX3_Renderer2D* m_2D = nullptr;
  RX3_Texture m_Texture;
};

TEST_F(RX3Renderer2D, QuadsFillBatchesOf128AndThe33rdBatchIsRefused) {
  Renderer2DSprite sprite(&m_Texture);
  // 129 is one more than a batch holds: 128 quads fill block 0 and the last one opens a second
  // batch on block 1.
  AddQuads(sprite, 129);
  ASSERT_EQ(m_2D->GetBatchCount(), 2u);
  EXPECT_EQ(m_2D->GetBatch(0).quadCount, 128u);
  EXPECT_EQ(m_2D->GetBatch(1).quadCount, 1u);
  EXPECT_EQ(m_2D->GetBatch(1).block, 1u);
  EXPECT_EQ(m_2D->GetBatch(0).texture, &m_Texture);
  EXPECT_EQ(m_2D->GetBatch(0).blendPreset, 3u);
  EXPECT_EQ(m_2D->GetBatch(0).addressModes, 0x0101);

  // Thirty more distinct image batches fill the table; the next key is refused.
  RX3_Texture textures[31];
  // Batches 0 and 1 are taken by the quads above, so the new indices run from 2 to 31.
  for (u32 i = 0; i < 30; ++i) EXPECT_EQ(m_2D->FindOrCreateImageBatch(&textures[i], nullptr, 0, 0, 0), s32(i + 2));
  EXPECT_EQ(m_2D->FindOrCreateImageBatch(&textures[30], nullptr, 0, 0, 0), -1);
  // It has the same texture but another multi-material, so its quad cannot join batch 1, although
  // that batch still has 127 free slots. It would need a 33rd batch.
  Renderer2DSprite other(&m_Texture);
  m_2D->AddQuad(kRenderer2DCorners, 0, 0, 1, 1, 1, 2, 3, 4, &other.multi, 0);
  EXPECT_EQ(m_2D->GetTotalQuads(), 129u);  // dropped
  EXPECT_EQ(m_2D->GetBatchCount(), 32u);
}

TEST_F(RX3Renderer2D, BatchesWithoutASimpleSpriteDropTheirQuadsAndGlyphs) {
  // This multi-material has a set but no material in it, while the last quad below asks for set 5
  // where just one exists. Both cases must drop the input without a texture being bound to the
  // batch.
  Renderer2DSprite empty(&m_Texture, 3, false);
  const f32 rect[4] = {0, 1, 0, 1};
  m_2D->AddQuad(kRenderer2DCorners, 0, 0, 1, 1, 1, 2, 3, 4, &empty.multi, 0);
  m_2D->AddGlyph(0, 0, 8, 8, 0xFFFFFFFF, 0, rect, &empty.multi, 0, nullptr);
  m_2D->AddQuad(kRenderer2DCorners, 0, 0, 1, 1, 1, 2, 3, 4, &empty.multi, 5);  // no such set
  EXPECT_EQ(m_2D->GetTotalQuads(), 0u);
  EXPECT_EQ(m_2D->GetGlyphCount(), 0u);
  EXPECT_EQ(m_2D->GetBatch(0).texture, nullptr);
}

TEST_F(RX3Renderer2D, GlyphsStopAt4096AndTheCacheWordKeepsTheBatch) {
  Renderer2DSprite sprite(&m_Texture);
  const f32 rect[4] = {0, 1, 0, 1};
  // Starts at -1, which is no batch index; AddGlyph stores the batch it used here.
  s32 cache = -1;
  // 32 batches of 128 slots hold 4096 glyphs, so the last of the 4097 calls is refused. The
  // refusal leaves the cache word at 31, the last batch that took a glyph.
  for (u32 i = 0; i < 4097; ++i) m_2D->AddGlyph(0, 0, 8, 8, 0xFFFFFFFF, 0, rect, &sprite.multi, 0, &cache);
  EXPECT_EQ(m_2D->GetTotalQuads(), 4096u);
  EXPECT_EQ(m_2D->GetGlyphCount(), 4096u);
  EXPECT_EQ(m_2D->GetBatchCount(), 32u);
  EXPECT_EQ(cache, 31);
  EXPECT_EQ(m_2D->GetGlyph(4095)->firstVertex, 4u * 4095u);
  m_2D->ConvertGlyphs();
  EXPECT_EQ(m_2D->GetGlyphCount(), 0u);
}

TEST_F(RX3Renderer2D, QuadAndGlyphVerticesReadBack) {
  Renderer2DSprite sprite(&m_Texture);
  // The texture arguments are two opposite corners, (0.25, 0.5) and (0.75, 1.0). Vertex 0 takes
  // the first u with the second v, and the colours are shifted by one, so vertex 0 gets 0xC4.
  m_2D->AddQuad(kRenderer2DCorners, 0.25f, 0.5f, 0.75f, 1.0f, 0xC1, 0xC2, 0xC3, 0xC4, &sprite.multi, 0);
  const std::vector<RX3_Renderer2D::Vertex> quad = ReadQuad(0);
  const f32 uv[4][2] = {{0.25f, 1.0f}, {0.25f, 0.5f}, {0.75f, 0.5f}, {0.75f, 1.0f}};
  const u32 colours[4] = {0xC4, 0xC1, 0xC2, 0xC3};
  for (u32 k = 0; k < 4; ++k) {
    EXPECT_EQ(quad[k].x, kRenderer2DCorners[k][0]);
    EXPECT_EQ(quad[k].z, kRenderer2DCorners[k][2]);
    EXPECT_EQ(quad[k].u, uv[k][0]);
    EXPECT_EQ(quad[k].v, uv[k][1]);
    EXPECT_EQ(quad[k].colour, colours[k]) << k;
  }
  EXPECT_EQ(m_2D->GetWriteOffset(), 96u);

  // Pixel mode: the origin is added; bottom colour 0 means one colour.
  const f32 rect[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  m_2D->SetFlags(RX3_Renderer2D::kFlagScreen);
  m_2D->SetOrigin(100, 200);
  // With the origin (100, 200) the glyph starts at (110, 220), and its 8 by 16 size puts the far
  // corner at (118, 236). The rect lists both u values first, then both v values.
  m_2D->AddGlyph(10, 20, 8, 16, 0xFF00FF00, 0.5f, rect, &sprite.multi, 0, nullptr);
  // Placed mode: P(u, v) = (u, 0, v, 1) x placement, scale stored back.
  m_2D->SetFlags(RX3_Renderer2D::kFlagWorld);
  m_2D->SetScale(2.0f);
  // With this matrix a point (u, 0, v, 1) lands at x = u + 5 and y = 10 * v, so the two axes can
  // be told apart in the result.
  mth::Matrix44 placement;
  placement.SetIdentity();
  placement.m[3][0] = 5.0f;
  placement.m[2][1] = 10.0f;  // v goes to y
  m_2D->SetPlacementMatrix(placement);
  // The scale of 2 turns the 32 by 24 size into 64 by 48 but leaves the position (64, 48) alone.
  // The origin set for pixel mode plays no part here.
  m_2D->AddGlyph(64, 48, 32, 24, 0xFFFFFFFF, 0.0f, rect, &sprite.multi, 0, nullptr);
  // The quad's batch (group 2) takes the world glyph; the screen glyph opened batch 1.
  ASSERT_EQ(m_2D->GetBatchCount(), 2u);
  m_2D->ConvertGlyphs();
  // Converting sets the glyph count to 0 but leaves the records readable, which is how the scaled
  // size can still be checked.
  EXPECT_EQ(m_2D->GetGlyph(1)->width, 64.0f);
  EXPECT_EQ(m_2D->GetGlyph(1)->height, 48.0f);

  const std::vector<RX3_Renderer2D::Vertex> pixel = ReadQuad(128);  // batch 1, slot 0
  const f32 pixelPositions[4][2] = {{110, 220}, {110, 236}, {118, 236}, {118, 220}};
  const f32 rectUV[4][2] = {{0.1f, 0.4f}, {0.1f, 0.3f}, {0.2f, 0.3f}, {0.2f, 0.4f}};
  for (u32 k = 0; k < 4; ++k) {
    EXPECT_EQ(pixel[k].x, pixelPositions[k][0]);
    EXPECT_EQ(pixel[k].y, pixelPositions[k][1]);
    EXPECT_EQ(pixel[k].z, 0.5f);
    EXPECT_EQ(pixel[k].u, rectUV[k][0]);
    EXPECT_EQ(pixel[k].v, rectUV[k][1]);
    EXPECT_EQ(pixel[k].colour, 0xFF00FF00u);
  }
  u32 w = 0, h = 0;
  RX3_GetMainViewportSize(&w, &h);
  ASSERT_GT(w, 0u);
  const std::vector<RX3_Renderer2D::Vertex> placed = ReadQuad(1);  // batch 0, slot 1
  // Position and scaled size are divided by the viewport size and negated, so the far edge in u is
  // -(64 + 64) / w and in v is -(48 + 48) / h.
  const f32 ua = -64.0f / w, ub = -(64.0f + 64.0f) / w, va = -48.0f / h, vb = -(48.0f + 48.0f) / h;
  const f32 expected[4][2] = {{ua, va}, {ua, vb}, {ub, vb}, {ub, va}};
  for (u32 k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(placed[k].x, expected[k][0] + 5.0f);
    EXPECT_FLOAT_EQ(placed[k].y, expected[k][1] * 10.0f);
  }
}

TEST_F(RX3Renderer2D, RenderDrawsOneIndexedRangePerBatch) {
  Renderer2DSprite sprite(&m_Texture);
  AddQuads(sprite, 130);
  RX3_View* view = m_Renderer->GetDefaultView();
  // Set beforehand so that the check after Render proves the view's projection mode survives the
  // pass.
  view->SetPerspective(true);
  const u32 depth = m_Renderer->GetContextDepth();
  control::ClearCallLog();
  // The arguments are the screen pass, the depth and stencil clear, and the near pass.
  m_2D->Render(true, true, false);

  const RX3_RangeList* list = m_2D->GetRangeList();
  // 130 quads split into 128 and 2. At six indices a quad the first range is 768 long, and the
  // second starts at 768 with 12.
  EXPECT_EQ(list->GetRange(0).start, 0u);
  EXPECT_EQ(list->GetRange(0).count, 6u * 128u);
  EXPECT_EQ(list->GetRange(1).start, 768u);
  EXPECT_EQ(list->GetRange(1).count, 12u);
  EXPECT_EQ(list->GetVertexCount(), 4u * 130u);
  // (type, base vertex, min index, vertices, start index, triangles)
  EXPECT_EQ(Renderer2DCalls("DrawIndexedPrimitive"),
            (Calls{{pd3d9::D3DPT_TRIANGLELIST, 0, 0, 520, 0, 256}, {pd3d9::D3DPT_TRIANGLELIST, 0, 0, 520, 768, 4}}));
  const Calls clears = Renderer2DCalls("Clear");
  ASSERT_EQ(clears.size(), 1u);
  // The target bit is absent, so the colour already drawn stays under the 2D pass.
  EXPECT_EQ(clears[0][1], pd3d9::D3DCLEAR_ZBUFFER | pd3d9::D3DCLEAR_STENCIL);
  EXPECT_TRUE(view->IsPerspective());
  EXPECT_EQ(m_Renderer->GetContextDepth(), depth);
  EXPECT_EQ(m_2D->GetBatchCount(), 2u);  // kept until the view's reset
  // The shared sprite material must not keep a pointer to a texture that may be gone before the
  // next pass.
  EXPECT_EQ(m_2D->GetSpriteMaterial()->m_FirstTexture, nullptr);

  // Two batches of one quad each: the draws see the second batch's block too.
  m_2D->Reset();
  RX3_Texture second;
  m_2D->AddQuad(kRenderer2DCorners, 0, 0, 1, 1, 1, 2, 3, 4, &sprite.multi, 0);
  const f32 corners[4][3] = {};
  // Another texture needs another batch, whose block starts at slot 128 even though batch 0 holds
  // a single quad. The vertex range must then reach 4 * (128 + 1) = 516, not 8, or the second draw
  // would read past it.
  m_2D->AddImageQuad(corners, 0, 0, 1, 1, 5, &second, nullptr, 0, 0, 0);
  control::ClearCallLog();
  m_2D->Render(true, false, false);
  EXPECT_EQ(Renderer2DCalls("DrawIndexedPrimitive"),
            (Calls{{pd3d9::D3DPT_TRIANGLELIST, 0, 0, 516, 0, 2}, {pd3d9::D3DPT_TRIANGLELIST, 0, 0, 516, 768, 2}}));
  EXPECT_TRUE(Renderer2DCalls("Clear").empty());
}

// A screen pass at the view's own context (depth 1, as the main view draws it) leaves the
// renderer's world, view and projection as the view set them, not the pixel-space ones it
// drew with: later draws and the next frame's culling read them.
TEST_F(RX3Renderer2D, AScreenPassGivesTheViewItsMatricesBack) {
  while (m_Renderer->GetContextDepth()) m_Renderer->PopContext();
  RX3_RenderContext* context = m_Renderer->PushContext();
  ASSERT_NE(context, nullptr);
  mth::Matrix44 world, viewMatrix, projection;
  // The three matrices differ from identity in different elements, so neither a reset to identity
  // nor a mix-up between them could pass the comparisons.
  world.SetIdentity();
  world.m[3][0] = 5.0f;
  viewMatrix.SetIdentity();
  viewMatrix.m[3][2] = -7.0f;
  projection.SetIdentity();
  projection.m[0][0] = 1.5f;
  projection.m[2][3] = 1.0f;
  context->SetWorldMatrix(world);
  context->SetViewProjection(viewMatrix, projection);
  // Hands the context's matrices to the renderer, which is where the checks after each pass read
  // them.
  m_Renderer->ApplyContext();
  ASSERT_EQ(m_Renderer->GetContextDepth(), 1u);
  Renderer2DSprite sprite(&m_Texture);
  AddQuads(sprite, 1);
  for (const bool screen : {true, false}) {
    SCOPED_TRACE(screen ? "screen pass" : "world pass");
    control::ClearCallLog();
    m_2D->Render(screen, false, false);
    if (screen) {
      EXPECT_EQ(Renderer2DCalls("DrawIndexedPrimitive").size(), 1u);
    }
    EXPECT_EQ(m_Renderer->GetContextDepth(), 1u);
    EXPECT_EQ(0, std::memcmp(m_Renderer->GetWorldMatrix().m, world.m, sizeof(world.m)));
    EXPECT_EQ(0, std::memcmp(m_Renderer->GetViewMatrix().m, viewMatrix.m, sizeof(viewMatrix.m)));
    EXPECT_EQ(0, std::memcmp(m_Renderer->GetProjectionMatrix().m, projection.m, sizeof(projection.m)));
  }
  m_Renderer->PopContext();
}

// A scene's draws and the quads they drew are kept at its end for the next scene to read; a
// pass that draws no batch of the 2D renderer's adds none, and a scene without quads reads 0.
TEST_F(RX3Renderer2D, TheLastScenesDrawsAndQuadsAreKeptAtItsEnd) {
  Renderer2DSprite sprite(&m_Texture);
  m_2D->SetFlags(RX3_Renderer2D::kFlagScreen);
  AddQuads(sprite, 130);
  // The batch took its group when it was opened, so changing the flags afterwards does not move
  // the queued quads to another pass.
  m_2D->SetFlags(0);
  m_2D->Render(false, false, true);  // screen batches wait for the screen pass
  m_2D->Render(true, false, false);
  EXPECT_EQ(m_2D->GetLastSceneDraws(), 0u) << "counted at the scene's end";
  m_Renderer->EndScene();
  // Two draws, since 130 quads need two batches. The pass that skipped them added nothing.
  EXPECT_EQ(m_2D->GetLastSceneDraws(), 2u);
  EXPECT_EQ(m_2D->GetLastSceneQuads(), 130u);
  m_2D->Reset();
  m_2D->Render(true, false, false);
  // Ending a scene without draws overwrites the kept numbers, so the earlier 2 and 130 do not
  // linger.
  m_Renderer->EndScene();
  EXPECT_EQ(m_2D->GetLastSceneDraws(), 0u);
  EXPECT_EQ(m_2D->GetLastSceneQuads(), 0u);
}

TEST_F(RX3Renderer2D, EmptyFrameOrMissingBufferOnlyResets) {
  Renderer2DSprite sprite(&m_Texture);
  // Asks for the clear as well, which must be left out when there is nothing to draw.
  m_2D->Render(true, true, false);
  EXPECT_EQ(control::CallCount("DrawIndexedPrimitive") + control::CallCount("Clear"), 0u);

  RX3_Renderer2D detached(m_Renderer);  // no buffers
  detached.AddQuad(kRenderer2DCorners, 0, 0, 1, 1, 1, 2, 3, 4, &sprite.multi, 0);
  const f32 zero[3] = {}, size[3] = {8, 8, 0};
  // An overlay becomes a quad during Render, so this covers the missing buffer on that path as
  // well as on the direct AddQuad path.
  detached.AddOrUpdateOverlay(zero, size, &m_Texture, 0xFFFFFFFF, 1);
  detached.Render(true, true, false);
  EXPECT_EQ(detached.GetBatchCount(), 0u);
  EXPECT_EQ(control::CallCount("DrawIndexedPrimitive") + control::CallCount("Clear"), 0u);
}

TEST_F(RX3Renderer2D, GroupModesChooseThePassesThatDrawABatch) {
  Renderer2DSprite sprite(&m_Texture);
  // flags -> group mode, then draws by (screen, near) pass flags: (0,0), (0,1), (1,0).
  const struct {
    u32 flags;
    u16 group;
    u32 draws[3];
  } cases[] = {
      {0, 2, {1, 1, 1}},
      {RX3_Renderer2D::kFlagScreen, 1, {0, 0, 1}},
      {RX3_Renderer2D::kFlagWorld | RX3_Renderer2D::kFlagNear, 6, {0, 1, 0}},
  };
  // Same order as the columns of draws above, given as (screen, near).
  const bool passes[3][2] = {{false, false}, {false, true}, {true, false}};
  for (const auto& c : cases) {
    // Without it the next case would append behind the old batch, and batch 0 would still show the
    // previous group.
    m_2D->Reset();
    m_2D->SetFlags(c.flags);
    AddQuads(sprite, 1);
    ASSERT_EQ(m_2D->GetBatch(0).groupMode, c.group);
    for (u32 p = 0; p < 3; ++p) {
      control::ClearCallLog();
      // Render keeps the batches, so one queued quad serves all three passes.
      m_2D->Render(passes[p][0], false, passes[p][1]);
      EXPECT_EQ(control::CallCount("DrawIndexedPrimitive"), c.draws[p]) << c.flags << " pass " << p;
    }
  }
}

TEST_F(RX3Renderer2D, OverlaysBecomeImageQuadsOfTheirViewport) {
  RX3_Texture opaque, translucent, hidden;
  opaque.SetSize(64, 32);
  opaque.SetFormat(9);
  translucent.SetSize(16, 16);
  translucent.SetFormat(9);
  // A width and height of 0 make the overlay take its texture's size. The depths 5 and 7 are there
  // to show that they do not reach the vertices, whose z is 0.
  const f32 corner0[3] = {10, 20, 5}, sized[3] = {0, 0, 7}, big[3] = {100, 200, 0};
  EXPECT_TRUE(m_Renderer->AddOrUpdateOverlay(corner0, sized, &opaque, 0xFF112233, 1));
  EXPECT_TRUE(m_Renderer->AddOrUpdateOverlay(corner0, big, &translucent, 0x80FFFFFF, 1));
  EXPECT_TRUE(m_Renderer->AddOrUpdateOverlay(corner0, big, &hidden, 0xFFFFFFFF, 2));  // viewport 1 only
  // The same texture and mask: only the colour changes.
  EXPECT_TRUE(m_Renderer->AddOrUpdateOverlay(big, big, &translucent, 0x40FFFFFF, 1));
  ASSERT_EQ(m_Renderer->GetScreenOverlayCount(), 3u);
  EXPECT_EQ(m_Renderer->GetScreenOverlay(1)->left, 10.0f);
  EXPECT_EQ(m_Renderer->GetScreenOverlay(1)->color, 0x40FFFFFFu);

  control::ClearCallLog();
  // Overlays turn into quads here, so the batches are checked after the pass. The overlay masked
  // for the other viewport adds none, which leaves two.
  m_2D->Render(true, false, false);
  ASSERT_EQ(m_2D->GetBatchCount(), 2u);
  EXPECT_EQ(m_2D->GetBatch(0).texture, &opaque);
  // Both textures share a format, and the colour's alpha differs: 0xFF gives preset 0, 0x40 gives
  // preset 1.
  EXPECT_EQ(m_2D->GetBatch(0).blendPreset, 0u);
  EXPECT_EQ(m_2D->GetBatch(1).blendPreset, 1u);
  const std::vector<RX3_Renderer2D::Vertex> first = ReadQuad(0);
  // The 64 by 32 texture placed at (10, 20) reaches to (74, 52).
  const f32 positions[4][2] = {{10, 20}, {10, 52}, {74, 52}, {74, 20}};
  for (u32 k = 0; k < 4; ++k) {
    EXPECT_EQ(first[k].x, positions[k][0]);
    EXPECT_EQ(first[k].y, positions[k][1]);
    EXPECT_EQ(first[k].z, 0.0f);
    EXPECT_EQ(first[k].colour, 0xFF112233u);
  }
  // Alpha test follows the blend preset of each draw: off, then on.
  std::vector<std::int64_t> alphaTest;
  for (const control::LoggedCall& call : control::CallLog())
    if (call.name == "SetRenderState" && call.args[0] == pd3d9::D3DRS_ALPHATESTENABLE) alphaTest.push_back(call.args[1]);
  ASSERT_FALSE(alphaTest.empty());
  // The last value sent belongs to the second draw, the blended one.
  EXPECT_EQ(alphaTest.back(), 1);
  EXPECT_EQ(control::CallCount("DrawIndexedPrimitive"), 2u);
}

TEST_F(RX3Renderer2D, OverlayLimitAndRemovalOfEveryRecordOfATexture) {
  RX3_Texture textures[11];
  const f32 zero[3] = {}, one[3] = {1, 1, 0};
  // Records: A B A C ... with A also last, so a removal moves an A into a removed slot.
  const u32 order[10] = {0, 1, 0, 2, 3, 4, 5, 6, 7, 0};
  // The masks differ from record to record, so the three uses of texture 0 stay separate instead
  // of updating one another.
  for (u32 i = 0; i < 10; ++i) EXPECT_TRUE(m_Renderer->AddOrUpdateOverlay(zero, one, &textures[order[i]], i, 1u << i));
  EXPECT_FALSE(m_Renderer->AddOrUpdateOverlay(zero, one, &textures[10], 99, 1));
  EXPECT_EQ(m_Renderer->GetScreenOverlayCount(), 10u);
  // Removing slot 0 moves the last record, also texture 0, into it. The slot has to be tested
  // again before moving on, or one of the three would survive; 10 - 3 leaves 7.
  m_Renderer->RemoveOverlays(&textures[0]);
  ASSERT_EQ(m_Renderer->GetScreenOverlayCount(), 7u);
  for (u32 i = 0; i < 7; ++i) EXPECT_NE(m_Renderer->GetScreenOverlay(i)->texture, &textures[0]);
  m_Renderer->ClearOverlays();
  EXPECT_EQ(m_Renderer->GetScreenOverlayCount(), 0u);
}

TEST_F(RX3Renderer2D, ViewsTakeSuccessiveRegionsAndQuadsPastTheBufferAreDropped) {
  Renderer2DSprite sprite(&m_Texture);
  AddQuads(sprite, 2);
  m_2D->Render(true, false, false);
  m_2D->Reset();
  // Two quads of 96 bytes came before, so this view's region starts at byte 192.
  m_2D->BeginView();  // the second view starts after the first one's quads
  EXPECT_EQ(m_2D->GetCurrentVertexBuffer()->offset, 192u);
  m_2D->AddQuad(kRenderer2DCorners, 0.5f, 0.5f, 0.5f, 0.5f, 9, 9, 9, 9, &sprite.multi, 0);
  EXPECT_EQ(ReadQuad(0, 192)[0].colour, 9u);
  EXPECT_EQ(ReadQuad(0)[0].colour, 4u);  // the first view's quad is untouched
  control::ClearCallLog();
  m_2D->Render(true, false, false);
  bool boundAtRegion = false;
  // Argument 0 is the stream number and argument 2 the byte offset, so the region is reached
  // through the stream's offset while the indices still start at 0.
  for (const auto& args : Renderer2DCalls("SetStreamSource"))
    if (args[0] == 0 && args[2] == 192) boundAtRegion = true;
  EXPECT_TRUE(boundAtRegion);

  // A region that starts late: the grid's later blocks would end past the buffer.
  m_2D->Reset();
  // Leaves room for exactly 130 slots, so block 0 fits whole and block 1 is cut off after two.
  m_2D->GetCurrentVertexBuffer()->offset = RX3_Renderer2D::kBufferBytes - 96 * 130;
  m_2D->UnlockVertices();
  AddQuads(sprite, 128);
  AddQuads(sprite, 3);  // batch 1: slots 128 and 129 fit, 130 does not
  EXPECT_EQ(m_2D->GetTotalQuads(), 130u);
  EXPECT_EQ(m_2D->GetWriteOffset(), RX3_Renderer2D::kBufferBytes);
}

TEST_F(RX3Renderer2D, TheVertexRingAdvancesAtEachEndOfSceneAndIndicesAreWrittenOnce) {
  Renderer2DSprite sprite(&m_Texture);
  RX3_GeometryChunk* buffers[4];
  // Taken before the first scene ends, so the loop can show that the ring returns to the same four
  // buffers.
  for (u32 i = 0; i < 4; ++i) buffers[i] = m_2D->GetVertexBuffer(i);
  // The ring starts at 0 and advances before the check, so the first expected index is 1; the
  // fourth scene wraps to 0.
  const u32 ring[5] = {1, 2, 3, 0, 1};
  for (u32 expected : ring) {
    AddQuads(sprite, 1);
    m_Renderer->EndScene();
    EXPECT_EQ(m_2D->GetRingIndex(), expected);
    EXPECT_EQ(m_2D->GetCurrentVertexBuffer(), buffers[expected]);
    EXPECT_EQ(m_2D->GetWriteOffset(), 0u);
    m_2D->Reset();
  }
  RX3_IndexChunk* chunk = m_2D->GetRangeList()->GetChunk(0);
  void* data = nullptr;
  // On failure the test ends here, before the null data pointer could be read.
  ASSERT_TRUE(RX3_IndexChunk::Lock(chunk, &data));
  const auto* indices = static_cast<const u16*>(data);
  bool pattern = true;
  for (u32 i = 0; i < 4096 && pattern; ++i) {
    // Quad 1, for example, uses 4, 5, 6 and 6, 7, 4. The largest index is 4 * 4095 + 3 = 16383,
    // which fits in 16 bits.
    const u16 q = static_cast<u16>(4 * i);
    const u16 want[6] = {q, u16(q + 1), u16(q + 2), u16(q + 2), u16(q + 3), q};
    pattern = std::memcmp(indices + 6 * i, want, sizeof(want)) == 0;
  }
  RX3_IndexChunk::Unlock(chunk);
  EXPECT_TRUE(pattern);
}

}  // namespace

TEST_F(RX3Renderer2D, TransformStateUploadsNineRegistersAndSendsOnlyChangedStates) {
  mth::Matrix44 view, projection, world;
  view.SetIdentity();
  projection.SetIdentity();
  world.SetIdentity();
  // Fills the matrix with 1 to 16, so register 0 must read (1, 5, 9, 13); a matrix sent without
  // transposing would give (1, 2, 3, 4).
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) projection.m[r][c] = static_cast<f32>(1 + 4 * r + c);
  view.m[3][0] = 5.0f;   // a translation
  // Scale and translation show the order of the product: world x view keeps the translation at 5,
  // while view x world would scale it to 10.
  world.m[0][0] = 2.0f;  // a scale
  m_Renderer->UpdateViewMatrices(view, projection);
  m_Renderer->SetWorldMatrix(world);
  GRD_Device* device = m_Renderer->GetDevice();
  pd3d9::IDirect3DDevice9* d3d = device->GetD3DDevice();
  // Sets the cull mode beforehand, so the value read after BeginDraw is the one BeginDraw chose.
  device->SetCullMode(2);
  control::ClearCallLog();
  m_2D->BeginDraw();
  for (int r = 0; r < 4; ++r) {
    const std::array<float, 4> row = control::VertexConstantOf(d3d, r);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(row[c], projection.m[c][r]) << "transposed " << r << c;
  }
  for (int r = 4; r < 6; ++r) EXPECT_EQ(control::VertexConstantOf(d3d, r), (std::array<float, 4>{}));
  // world x view transposed: row 0 = (2, 0, 0, 5), row 1 = (0, 1, 0, 0), row 2 = (0, 0, 1, 0).
  EXPECT_EQ(control::VertexConstantOf(d3d, 6), (std::array<float, 4>{2, 0, 0, 5}));
  EXPECT_EQ(control::VertexConstantOf(d3d, 7), (std::array<float, 4>{0, 1, 0, 0}));
  EXPECT_EQ(control::VertexConstantOf(d3d, 8), (std::array<float, 4>{0, 0, 1, 0}));
  EXPECT_EQ(control::RenderStateOf(d3d, pd3d9::D3DRS_CULLMODE), static_cast<u32>(pd3d9::D3DCULL_NONE));
  EXPECT_EQ(control::RenderStateOf(d3d, pd3d9::D3DRS_ALPHAREF), 0u);
  EXPECT_EQ(control::RenderStateOf(d3d, pd3d9::D3DRS_ALPHAFUNC), static_cast<u32>(pd3d9::D3DCMP_GREATER));
  control::ClearCallLog();
  // A second call with nothing changed in between must find its render states in place and send
  // none.
  m_2D->BeginDraw();
  EXPECT_EQ(control::CallCount("SetRenderState"), 0u) << "the device already holds them";
}

TEST_F(RX3Renderer2D, GroupStateBindsDepthModeFourWithoutColourAndTestsAlphaForWordOne) {
  GRD_Device* device = m_Renderer->GetDevice();
  pd3d9::IDirect3DDevice9* d3d = device->GetD3DDevice();
  // Starts from a known preset, so the colour mask read next comes from SetDrawState.
  m_Renderer->SetBlendPreset(0);
  m_2D->SetDrawState(4, 1);
  EXPECT_EQ(control::RenderStateOf(d3d, pd3d9::D3DRS_COLORWRITEENABLE), 0u) << "blend preset 20";
  EXPECT_TRUE(device->IsAlphaTestEnabled());
  for (u32 word : {0u, 2u, 3u}) {
    m_2D->SetDrawState(0, word);
    EXPECT_FALSE(device->IsAlphaTestEnabled()) << word;
  }
  // The loop ended on word 3, so preset 0 is put back first; otherwise the call below would have a
  // real change to send.
  m_Renderer->SetBlendPreset(0);
  control::ClearCallLog();
  m_2D->SetDrawState(0, 0);
  EXPECT_EQ(control::CallCount("SetRenderState"), 0u) << "nothing changed";
  // Colour writes are on again, so the zero count above does not come from depth mode four still
  // being in force.
  EXPECT_NE(control::RenderStateOf(d3d, pd3d9::D3DRS_COLORWRITEENABLE), 0u);
}
