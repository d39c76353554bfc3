#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/base/timer/timer.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_shaderbinding.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/shaders/tests/grd_shadercachefixture.h"

using namespace pd3d9;
using namespace grdcachetest;

namespace {

// The system effects as the device names them, written over the quad programs.
const char* const kSystemFx =
    "#ifdef USE_MRT0\n#endif\n#ifdef USE_MRT1\n#endif\n#ifdef USE_MRT2\n#endif\n#ifdef USE_MRT3\n#endif\n"
    "#ifdef USE_PACKED_Z\n#endif\n"
    "technique tech_ClearColorBuffer { pass p { VertexShader = compile vs_3_0 MainVS(); PixelShader = compile ps_3_0 MainPS(); } }\n"
    "technique tech_ClearMRTColorBuffer { pass p { VertexShader = compile vs_3_0 OtherVS(); PixelShader = compile ps_3_0 OtherPS(); } }\n"
    "technique tech_ZCopy { pass p { VertexShader = compile vs_3_0 MainVS(); PixelShader = compile ps_3_0 OtherPS(); } }\n";
const char* const kDefaultFx =
    "#ifdef USE_MRT0\n#endif\n#ifdef USE_MRT1\n#endif\n#ifdef USE_MRT2\n#endif\n#ifdef USE_MRT3\n#endif\n"
    "#ifdef USE_COMPRESSED_POS\n#endif\n"
    "technique tech_DefaultShader { pass p { VertexShader = compile vs_3_0 MainVS(); PixelShader = compile ps_3_0 MainPS(); } }\n";

// Device and shader system with the system effects; the effect programs come from the
// fixture's program text, appended to each effect.
class GRDDeviceShaders : public CacheFixture {
 protected:
  void SetUp() override {
    CacheFixture::SetUp();
    WriteText(shaders / "system" / "system.fx", std::string(kProgramSource) + kSystemFx);
    WriteText(shaders / "system" / "default.fx", std::string(kProgramSource) + kDefaultFx);
    WriteText(shaders / "a.fx", std::string(kProgramSource) +
                                    "#ifdef USE_COMPRESSED_POS\n#endif\n"
                                    "technique T0 { pass p { VertexShader = compile vs_3_0 MainVS(); PixelShader = compile ps_3_0 MainPS(); } }\n");
    WriteText(shaders / "VS_defines.txt", "USE_COMPRESSED_POS 0x0000000000100000\n");
    device = GRD_GetDevice();
  }
  GRD_ShaderBinding* NewBinding() {
    bindings.push_back(new GRD_ShaderBinding);
    return bindings.back();
  }
  void TearDown() override {
    for (GRD_ShaderBinding* b : bindings) {
      b->Forget();
      delete b;
    }
    CacheFixture::TearDown();
  }
  GRD_Texture* Target(u16 width = 64, u16 height = 32, u32 code = 0) {
    GRD_TextureDesc desc = {GRD_kTexRenderTarget | GRD_kTexSampled, width, height, GRD_TexFormatWord(1, 1, 1, code), 0};
    return GRD_CreateTexture(&desc);
  }
  GRD_Texture* DepthTarget(u32 code) {
    GRD_TextureDesc desc = {GRD_kTexSpecial | GRD_kTexRenderTarget, 64, 32, GRD_TexFormatWord(1, 1, 1, code), 0};
    return GRD_CreateTexture(&desc);
  }
  static std::vector<control::LoggedCall> Calls(const std::string& name) {
    std::vector<control::LoggedCall> out;
    for (const control::LoggedCall& c : control::CallLog())
      if (c.name == name) out.push_back(c);
    return out;
  }
  GRD_Device* device = nullptr;
  std::vector<GRD_ShaderBinding*> bindings;
};

TEST_F(GRDDeviceShaders, BindingsKeepOneEntryEachAndSurviveNeighboursLeaving) {
  ASSERT_NE(Start(), nullptr);
  GRD_BindingTable& table = Cache().GetBindings();
  GRD_ShaderBinding* first = NewBinding();
  EXPECT_EQ(first->SetKey(0, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(first->SetKey(0, 0, 0, 0, 5, 0x123456), 0) << "already in the table";
  EXPECT_EQ(table.GetLiveCount(), 1u);
  const GRD_BindingSlot& slot = table.GetSlot(u32(table.Find(first)));
  EXPECT_EQ(slot.shaderKey[2], 5u);
  EXPECT_EQ(slot.shaderKey[3], 0x23456u) << "the second key, pixel high word cut to 20 bits";
  EXPECT_EQ(first->m_Flags & GRD_ShaderBinding::kFlagRegistered, 1u);
  EXPECT_NE(first->m_VertexShader, nullptr);

  GRD_ShaderBinding never;
  never.Forget();  // never keyed: nothing happens (and nothing to find)
  EXPECT_EQ(table.GetLiveCount(), 1u);

  // Enough bindings to grow the table and to share probe runs; then half of them leave.
  std::vector<GRD_ShaderBinding*> many;
  for (u32 i = 0; i < 100; ++i) {
    many.push_back(NewBinding());
    many.back()->SetKey(0, 0, 0, 0, i, 0);
  }
  EXPECT_EQ(table.GetLiveCount(), 101u);
  EXPECT_GE(table.GetSlotCount(), 128u);
  for (u32 i = 0; i < 100; i += 2) many[i]->Forget();
  EXPECT_EQ(table.GetLiveCount(), 51u);
  for (u32 i = 0; i < 100; ++i) {
    const s32 at = table.Find(many[i]);
    if (i % 2 == 0) {
      EXPECT_LT(at, 0) << i;
      EXPECT_EQ(many[i]->m_Flags & GRD_ShaderBinding::kFlagRegistered, 1u) << "flags stay";
    } else {
      ASSERT_GE(at, 0) << i;
      EXPECT_EQ(table.GetSlot(u32(at)).shaderKey[2], i);
    }
  }
}

TEST_F(GRDDeviceShaders, CompressedBitStaysAndUnregisteredBindingsAreKeyedAgain) {
  ASSERT_NE(Start(), nullptr);
  ASSERT_EQ(GRD_GetCompressedPositionMask(), GRD_DefineMask(0x100000, 0));
  GRD_ShaderBinding* binding = NewBinding();
  binding->SetKey(0, 0, 0x100000, 0, 0, 0);
  EXPECT_TRUE(binding->m_Flags & GRD_ShaderBinding::kFlagCompressedPosition);
  binding->SetKey(0, 0, 0, 0, 0, 0);
  EXPECT_TRUE(binding->m_Flags & GRD_ShaderBinding::kFlagCompressedPosition) << "never cleared by a key";

  // A binding whose registered bit went away is keyed again from the stored key.
  GRD_ShaderBinding* other = NewBinding();
  other->SetKey(0, 1, 0, 0, 0, 0);
  GRD_VertexShader* resolved = other->m_VertexShader;
  other->m_VertexShader = nullptr;
  other->m_PixelShader = nullptr;
  other->m_Flags = 0;
  GRD_ShaderBinding::EnsureResolved(device, other);
  EXPECT_EQ(other->m_VertexShader, resolved);
  EXPECT_NE(other->m_PixelShader, nullptr);
  EXPECT_EQ(other->m_Flags & GRD_ShaderBinding::kFlagRegistered, 1u);
  // A registered one is left alone; one not in the table too.
  other->m_VertexShader = nullptr;
  GRD_ShaderBinding::EnsureResolved(device, other);
  EXPECT_EQ(other->m_VertexShader, nullptr);
  GRD_ShaderBinding* stray = NewBinding();
  GRD_ShaderBinding::EnsureResolved(device, stray);
  EXPECT_EQ(stray->m_VertexShader, nullptr);

  GRD_TechniqueBinding technique;
  technique.Init();
  EXPECT_EQ(u8(technique.effect), 255);
  EXPECT_EQ(u8(technique.technique), 143);
  EXPECT_EQ(technique.binding.m_Flags, 0u);
}

TEST_F(GRDDeviceShaders, BindingASetsTheCompressedFlagByTheVertexMask) {
  ASSERT_NE(Start(), nullptr);
  const struct {
    u32 low, high;
    bool set;
  } cases[] = {{0x100000, 0, true}, {0x100001, 0, true}, {0x1, 0, false}, {0, 0x1, false}};
  for (const auto& c : cases) {
    device->SetFlags(c.set ? 0 : GRD_Device::kFlagCompressedPosition, c.set ? GRD_Device::kFlagCompressedPosition : 0);
    device->BindTechnique(0, 0, c.low, c.high, 0, 0);
    EXPECT_EQ((device->GetFlags() & GRD_Device::kFlagCompressedPosition) != 0, c.set) << c.low;
    GRD_ShaderKey key;
    key.Set(0, 0, c.low, c.high, 0, 0, 0);
    device->SetFlags(c.set ? 0 : GRD_Device::kFlagCompressedPosition, c.set ? GRD_Device::kFlagCompressedPosition : 0);
    device->BindShaderKey(key);
    EXPECT_EQ((device->GetFlags() & GRD_Device::kFlagCompressedPosition) != 0, c.set) << c.low;
  }
  // SetTechnique takes the flag from the binding.
  GRD_ShaderBinding* binding = NewBinding();
  binding->SetKey(0, 0, 0x100000, 0, 0, 0);
  device->SetFlags(0, GRD_Device::kFlagCompressedPosition);
  control::ClearCallLog();
  device->SetTechnique(binding);
  EXPECT_TRUE(device->GetFlags() & GRD_Device::kFlagCompressedPosition);
  EXPECT_EQ(control::CallCount("SetVertexShader"), 1u);
}

}  // namespace
