#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "contrib/rx3/sources/pipeline/rx3_pass.h"
#include "engine/grd/grd_debugtext.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_vertexdecl.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "platform/d3d9/d3d9control.h"

namespace {

namespace control = pd3d9::control;

// The renderer on the recording stand-in, with or without core/utils.fx in the database.
class RX3Builtins : public ::testing::Test {
 protected:
  void SetUp() override {
    grdtest::BeginDeviceTest();
    RX3_GetRendererSeams() = {};
    const GRD_DeviceSettings settings = {640, 480, 16, 8, 1, 0, 0, GRD_DeviceSettings::kWindowed,
                                         reinterpret_cast<void*>(0x5150)};
    ASSERT_EQ(GRD_Create(settings), 1);
  }
  void TearDown() override {
    RX3_DestroyRenderer();
    GRD_Shutdown();
    GRD_SetEffectDatabase(nullptr);
    GRD_FreeEffectDatabase(&m_Effects);
    control::ResetControls();
    GRD_SetPlatformHooks(nullptr);
  }
  RX3_Renderer* Start(bool withUtils) {
    if (withUtils) {
      GRD_EffectEntry* utils = GRD_AppendEffect(&m_Effects, "core/utils.fx");
      for (const char* name : {"tech_Copy", "tech_MulConst", "tech_FillConst", "tech_QuadStencil"})
        GRD_AppendTechnique(utils, name, "VS", "PS");
      GRD_AppendEffectDefine(utils, "USE_MRT1", 0);
    }
    GRD_SetEffectDatabase(&m_Effects);
    RX3_Renderer* renderer = RX3_CreateRenderer();
    if (!renderer || RX3_CreateDisplaySurface(&m_Window, 0, 0) != 1) return nullptr;
    control::ClearCallLog();
    return renderer;
  }
  int m_Window = 0;
  GRD_EffectDatabase m_Effects = {};
};

TEST_F(RX3Builtins, TexturesHoldTheirColoursInDeviceOrder) {
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  const u32 expected[6][4] = {
      {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu},
      {0x008080ffu, 0x008080ffu, 0x008080ffu, 0x008080ffu},  // 0x00ff8080 with red and blue exchanged
      {0, 0, 0, 0},
      {0xff000000u, 0xff000000u, 0xff000000u, 0xff000000u},
      {0xffff00ffu, 0xffffff00u, 0xffffff00u, 0xffff00ffu},  // magenta on the diagonal, yellow off it
      {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu},
  };
  for (u32 slot = 0; slot < 6; ++slot) {
    RX3_Texture* texture = renderer->GetBuiltinTexture(slot);
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(texture->GetFlags() & RX3_kTexNoLoaderRelease);
    u32 pixels[4] = {};
    ASSERT_TRUE(renderer->ReadTexture(texture, reinterpret_cast<u8*>(pixels), 8, 2, 2, 0, 0, false)) << slot;
    for (u32 p = 0; p < 4; ++p) EXPECT_EQ(pixels[p], expected[slot][p]) << "slot " << slot << " pixel " << p;
  }
}

TEST_F(RX3Builtins, GeometryDeclarationsAndSamplerPresetsFollowTheirTables) {
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  // Quad 999 of the sprite extrusion indices.
  void* data = nullptr;
  ASSERT_TRUE(RX3_IndexChunk::Lock(renderer->GetSpriteIndices(), &data));
  const u16* quad = static_cast<const u16*>(data) + 999 * 6;
  EXPECT_EQ(std::vector<u16>(quad, quad + 6), (std::vector<u16>{3996, 3997, 3998, 3996, 3998, 3999}));
  RX3_IndexChunk::Unlock(renderer->GetSpriteIndices());
  EXPECT_EQ(renderer->GetGlobalChunk(1)->flags & 1, 1);
  EXPECT_EQ(renderer->GetGlobalChunk(3)->size, 16000u);

  const u32 strides[5] = {24, 16, 12, 20, 24};
  for (u32 i = 0; i < 5; ++i) {
    ASSERT_NE(renderer->GetVertexDeclaration(i), nullptr);
    EXPECT_EQ(renderer->GetVertexDeclaration(i)->Stride(), strides[i]) << i;
    EXPECT_NE(renderer->GetVertexDeclaration(i)->Declaration(), nullptr) << i;
  }

  const u8 table[14][3] = {{1, 0, 6}, {4, 0, 6}, {6, 0, 6}, {2, 0, 6}, {1, 1, 6}, {4, 1, 6}, {6, 1, 6},
                           {1, 4, 6}, {4, 4, 6}, {2, 4, 6}, {1, 2, 6}, {4, 2, 6}, {2, 2, 6}, {4, 0, 3}};
  GRD_SamplerState* presets[14];
  u32 uses[14];
  for (u32 i = 0; i < 14; ++i) {
    presets[i] = renderer->GetSamplerPreset(i);
    ASSERT_NE(presets[i], nullptr);
    const GRD_SamplerDesc& d = presets[i]->desc;
    EXPECT_EQ(d.filter, table[i][0]) << i;
    EXPECT_TRUE(d.addressU == table[i][1] && d.addressV == table[i][1] && d.addressW == table[i][1]) << i;
    EXPECT_EQ(d.unused, table[i][2]) << i;
    presets[i]->AddRef();  // kept alive to see the teardown drop its use
    uses[i] = presets[i]->GetUseCount();
  }
  renderer->ReleaseDeviceResources();
  for (u32 i = 0; i < 14; ++i) {
    EXPECT_EQ(renderer->GetSamplerPreset(i), nullptr);
    EXPECT_LT(presets[i]->GetUseCount(), uses[i]) << i;
    presets[i]->Release();
  }
}

TEST_F(RX3Builtins, DescribedStatePresetsAndPlaceholders) {
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  const struct {
    u32 preset;
    bool enabled;
    u32 source, destination, writeMask;
  } blends[] = {
      {0, false, pd3d9::D3DBLEND_ONE, pd3d9::D3DBLEND_ZERO, 0xFFFF},
      {1, true, pd3d9::D3DBLEND_SRCALPHA, pd3d9::D3DBLEND_INVSRCALPHA, 0xFFFF},
      {5, true, pd3d9::D3DBLEND_ONE, pd3d9::D3DBLEND_ONE, 0xFFFF},
      {16, true, pd3d9::D3DBLEND_INVDESTCOLOR, pd3d9::D3DBLEND_ONE, 0xFFFF},
      {20, false, pd3d9::D3DBLEND_ONE, pd3d9::D3DBLEND_ZERO, 0},
      {29, true, pd3d9::D3DBLEND_SRCALPHA, pd3d9::D3DBLEND_INVSRCALPHA, 0x7777},
      {42, true, pd3d9::D3DBLEND_INVSRCALPHA, pd3d9::D3DBLEND_SRCALPHA, 0x7777},
      {7, false, pd3d9::D3DBLEND_ONE, pd3d9::D3DBLEND_ZERO, 0xFFFF},  // a placeholder
  };
  for (const auto& b : blends) {
    const GRD_BlendState* state = renderer->GetBlendState(b.preset);
    ASSERT_NE(state, nullptr) << b.preset;
    EXPECT_EQ(state->desc.IsEnabled(), b.enabled) << b.preset;
    EXPECT_EQ(state->sourceBlend, b.source) << b.preset;
    EXPECT_EQ(state->destinationBlend, b.destination) << b.preset;
    EXPECT_EQ(state->writeMask, b.writeMask) << b.preset;
  }
  EXPECT_EQ(renderer->GetBlendState(18)->destinationBlendAlpha, pd3d9::D3DBLEND_ZERO);
  EXPECT_EQ(renderer->GetBlendState(18)->sourceBlendAlpha, pd3d9::D3DBLEND_ZERO);

  const GRD_DepthStencilState* lessEqual = renderer->GetDepthStencilState(1, 0);
  EXPECT_EQ(lessEqual->depthCompare, pd3d9::D3DCMP_LESSEQUAL);
  EXPECT_FALSE(lessEqual->desc.word & 2);
  const GRD_DepthStencilState* invert = renderer->GetDepthStencilState(0, 7);
  EXPECT_EQ(invert->stencilDepthFail, pd3d9::D3DSTENCILOP_INVERT);
  EXPECT_EQ(invert->desc.reference, 3);
  EXPECT_EQ(invert->desc.readMask, 1);
  EXPECT_EQ(invert->desc.writeMask, 2);
  // Mode 5 writes nothing unless the device clears stencil on pass.
  EXPECT_EQ(renderer->GetDepthStencilState(0, 5)->desc.writeMask, 0);
  // An undescribed stencil mode keeps its row's depth mode, stencil off.
  EXPECT_EQ(renderer->GetDepthStencilState(4, 12)->desc.word & 0x7, 0x3u);

  control::ClearCallLog();
  renderer->SetDepthStencilPreset(2, 0);
  EXPECT_EQ(renderer->GetDevice()->GetDepthStencilState(), renderer->GetDepthStencilState(2, 0));
}

TEST_F(RX3Builtins, CoreTechniquesAndDefinesAreLookedUp) {
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  EXPECT_NE(renderer->GetUtilsEffect(), 0xFF);
  EXPECT_EQ(renderer->GetCoreTechnique(3), 3);  // tech_QuadStencil
  EXPECT_EQ(renderer->GetCoreTechnique(4), 0x8F);  // tech_GeomStencil is not in this database
  EXPECT_FALSE(renderer->GetCoreDefine(0).IsEmpty());
  ASSERT_NE(renderer->GetBasePass(), nullptr);
  EXPECT_EQ(renderer->GetCurrentPass(), renderer->GetBasePass());
}

TEST_F(RX3Builtins, AnUnknownEffectKeepsItsNotFoundIds) {
  RX3_Renderer* renderer = Start(false);
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(renderer->GetUtilsEffect(), 0xFF);
  for (u32 i = 0; i < RX3_Renderer::kCoreTechniques; ++i) EXPECT_EQ(renderer->GetCoreTechnique(i), 0x8F) << i;
}

TEST(RX3BuiltinsKey, DefineBitsFrom52OnAreDropped) {
  GRD_ShaderKey key;
  key.Set(3, 2, 0x00000001u, 0xFFF00001u, 0, 0, 0);
  EXPECT_EQ(key.GetDefineMask(), 0x0000000100000001ull);
}

TEST_F(RX3Builtins, BindingNoTextureBindsWhite) {
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  renderer->BindTextureWithSampler(2, nullptr, 3);
  EXPECT_EQ(renderer->GetDevice()->GetStageTexture(2), renderer->GetWhiteTexture()->GetDeviceTexture());
  EXPECT_EQ(renderer->GetDevice()->GetStageSampler(2), renderer->GetSamplerPreset(3));
  RX3_Texture empty;  // no device texture
  renderer->BindTexture(3, &empty);
  EXPECT_EQ(renderer->GetDevice()->GetStageTexture(3), renderer->GetWhiteTexture()->GetDeviceTexture());
}

TEST_F(RX3Builtins, QuadsUploadTheirRectangles) {
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  GRD_Device* device = renderer->GetDevice();
  const u32 reg = device->GetQuadConstantRegister();
  const f32 hx = device->GetHalfPixelX(), hy = device->GetHalfPixelY();
  auto constant = [&](u32 i) { return control::VertexConstantOf(device->GetD3DDevice(), reg + i); };
  RX3_DrawRectQuad({10, 20, 110, 70});
  EXPECT_EQ(constant(0), (std::array<float, 4>{100, 50, 10, 20}));
  EXPECT_EQ(constant(1), (std::array<float, 4>{100, 50, 10 - hx, 20 - hy}));
  EXPECT_EQ(constant(2), (std::array<float, 4>{0.5f, 1, 0, 0}));
  RX3_DrawTexturedRect(0.25f, 0.25f, 0.75f, 0.5f, 0, 0, 1, 1, 0.3f);
  EXPECT_EQ(constant(0), (std::array<float, 4>{1, 1, 0, 0}));
  EXPECT_EQ(constant(1), (std::array<float, 4>{0.5f, 0.25f, 0.25f - hx, 0.25f - hy}));
  EXPECT_EQ(constant(2), (std::array<float, 4>{0.3f, 1, 0, 0}));
  EXPECT_GE(control::CallCount("DrawPrimitive") + control::CallCount("DrawPrimitiveUP"), 2u);
}

TEST_F(RX3Builtins, DebugColoursReachTheOverlayAsRedGreenBlueAlpha) {
  RX3_Renderer* renderer = Start(true);
  ASSERT_NE(renderer, nullptr);
  ASSERT_EQ(renderer->GetDevice()->CreateDebugText(), 1);
  GRD_DebugText* overlay = GRD_GetDebugText();
  ASSERT_NE(overlay, nullptr);
  renderer->DebugPrint(0.1f, 0.2f, 0x80FF0000u, 0xFF0000FFu, "frame %d", 7);
  const GRD_DebugText::Queue& queue = overlay->GetQueue(overlay->GetReadIndex() ^ 1);
  ASSERT_EQ(queue.count, 1u);
  EXPECT_STREQ(queue.data[0].text, "frame 7");
  u8 bytes[4];
  std::memcpy(bytes, &queue.data[0].colour1, 4);
  EXPECT_EQ(std::vector<u8>(bytes, bytes + 4), (std::vector<u8>{255, 0, 0, 128}));
  std::memcpy(bytes, &queue.data[0].colour2, 4);
  EXPECT_EQ(std::vector<u8>(bytes, bytes + 4), (std::vector<u8>{0, 0, 255, 255}));
}

}  // namespace
