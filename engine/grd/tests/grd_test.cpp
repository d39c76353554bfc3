#include <gtest/gtest.h>

#include <string>

#include "engine/grd/grd_device.h"
#include "engine/grd/grd_shaderkey.h"
#include "platform/win32/displaymodes.h"

namespace {

TEST(GRDShaderKey, PacksEveryField) {
  GRD_ShaderKey key;
  key.Set(0x85, 0x13, 0xABCDE123u, 0x12345u, 0xCAFEF00Du, 0x7654321u, 0xFED);
  EXPECT_EQ(key.words[0], 0x5u | (0x3u << 7) | (0xABCDE123u << 12));
  EXPECT_EQ(key.words[0] & GRD_ShaderKey::kStageBit, 0u);
  EXPECT_EQ(key.words[1], (0x12345u << 12) | (0xABCDE123u >> 20));
  EXPECT_EQ(key.words[2], 0xCAFEF00Du);
  EXPECT_EQ(key.words[3], (0xFEDu << 20) | 0x54321u);
  EXPECT_EQ(key.GetEffect(), 5u);
  EXPECT_EQ(key.GetTechnique(), 3u);
  EXPECT_EQ(key.GetDefineMask(), ((u64(0x12345u) << 32) | 0xABCDE123u) & ((u64(1) << 52) - 1));
}

TEST(GRDShaderKey, NoneKeyAndStageBitCleared) {
  GRD_ShaderKey key;
  key.words[0] = 0xFFFFFFFFu;
  key.Set(255, 143, 0, 0, 0, 0, 0);
  EXPECT_EQ(key.words[0], 0x7Fu | (15u << 7));
  EXPECT_EQ(key.words[1], 0u);
  EXPECT_EQ(key.words[2], 0u);
  EXPECT_EQ(key.words[3], 0u);
  GRD_ShaderKey other;
  other.Set(255, 143, 0, 0, 0, 0, 0);
  EXPECT_TRUE(key == other);
}

struct ModesScope {
  explicit ModesScope(std::initializer_list<pwin32::DisplayMode> modes) {
    pwin32::SetDisplayModes(modes.begin(), static_cast<pwin32::DWORD>(modes.size()));
  }
  ~ModesScope() { pwin32::SetDisplayModes(nullptr, 0); }
};

TEST(GRDDisplayModes, LargestWidthThenLargestHeight) {
  u32 w = 1, h = 1;
  {
    ModesScope none({});
    EXPECT_FALSE(GRD_LargestDisplayMode(&w, &h));
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
  }
  ModesScope modes({{1280, 720, 60}, {1920, 1080, 60}, {1024, 768, 60}, {1920, 1200, 60}, {1920, 1080, 144}});
  EXPECT_TRUE(GRD_LargestDisplayMode(&w, &h));
  EXPECT_EQ(w, 1920u);
  EXPECT_EQ(h, 1200u);
  // a taller mode that is narrower does not win
  ModesScope tall({{1600, 1600, 60}, {1920, 1080, 60}});
  EXPECT_TRUE(GRD_LargestDisplayMode(&w, &h));
  EXPECT_EQ(w, 1920u);
  EXPECT_EQ(h, 1080u);
}

TEST(GRDDevice, CreateKeepsParametersAndNeedsAWindow) {
  int window = 0;
  GRD_DisplayParameters parameters = {};
  parameters.backBufferWidth = 800;
  parameters.backBufferHeight = 600;
  EXPECT_EQ(GRD_CreateDevice(parameters), 0);
  EXPECT_EQ(GRD_GetDevice(), nullptr);

  parameters.window = &window;
  ASSERT_EQ(GRD_CreateDevice(parameters), 1);
  ASSERT_NE(GRD_GetDevice(), nullptr);
  EXPECT_EQ(GRD_GetDevice()->GetParameters().backBufferWidth, 800u);
  EXPECT_EQ(GRD_GetDevice()->GetParameters().window, &window);
  EXPECT_EQ(GRD_InitShaders(), 1);
  EXPECT_TRUE(GRD_ShadersStarted());

  // a failed creation shuts the graphics layer down
  parameters.window = nullptr;
  EXPECT_EQ(GRD_CreateDevice(parameters), 0);
  EXPECT_EQ(GRD_GetDevice(), nullptr);
  EXPECT_FALSE(GRD_ShadersStarted());
  GRD_Shutdown();
}

TEST(GRDDevice, StateBlockCopyNeutralAndRestore) {
  int window = 0;
  GRD_DisplayParameters parameters = {};
  parameters.window = &window;
  ASSERT_EQ(GRD_CreateDevice(parameters), 1);
  GRD_Device* device = GRD_GetDevice();
  device->SetRenderState(3, 77);
  device->SetRenderState(GRD_StateBlock::kStateCount, 1);  // out of range: ignored
  const GRD_StateBlock saved = device->GetStateBlock();
  device->RestoreStateBlock(nullptr);
  EXPECT_EQ(device->GetStateBlock().states[3], 0u);
  device->RestoreStateBlock(&saved);
  EXPECT_EQ(device->GetStateBlock().states[3], 77u);
  EXPECT_EQ(device->GetStateBlockApplyCount(), 2u);

  GRD_DisplayValues& values = device->GetDisplayValues();
  values.SetValueA(0.25f);
  EXPECT_EQ(values.GetValueA(), 0.25f);
  EXPECT_EQ(values.SetState(4), 1);
  EXPECT_EQ(values.GetState(), 4);
  GRD_Shutdown();
  EXPECT_EQ(GRD_GetDevice(), nullptr);
}

TEST(GRDDebugText, QueueCutsLongTextsAndClears) {
  GRD_DebugText::Clear();
  const std::string longText(300, 'x');
  EXPECT_TRUE(GRD_DebugText::Add(1, 2, 0xFFFFFFFFu, longText.c_str()));
  EXPECT_EQ(std::string(GRD_DebugText::GetText(0)).size(), GRD_DebugText::kTextSize - 1);
  for (u32 i = 1; i < GRD_DebugText::kCapacity; ++i) EXPECT_TRUE(GRD_DebugText::Add(0, 0, 0, "t"));
  EXPECT_FALSE(GRD_DebugText::Add(0, 0, 0, "one too many"));
  EXPECT_EQ(GRD_DebugText::GetCount(), GRD_DebugText::kCapacity);
  GRD_DebugText::Clear();
  EXPECT_EQ(GRD_DebugText::GetCount(), 0u);
  EXPECT_EQ(GRD_DebugText::GetText(0), nullptr);
}

}  // namespace
