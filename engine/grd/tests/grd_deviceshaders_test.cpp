/*
 * Checks how the device turns shader keys and bindings into bound shaders, and how its clears,
 * quad draws, read-backs, frame pacing and start-up reach Direct3D 9. The fixture writes small
 * effect files, and a test then calls Start() to bring up the shader system over them, so
 * different effect text has to be written before that call. Bindings enter the cache's table under
 * their key, and the device later takes shaders and flags from them. The clear tests add
 * InitShaderBindings() and four colour targets on top. Results are read from the recorded call log
 * and from the device's registers and states, so the log is cleared just before the calls that are
 * counted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <string>
#include <vector>

#include "engine/base/timer/timer.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_idlepresenter.h"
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
// The empty #ifdef blocks add no code, so the programs stay the same whichever defines are set,
// yet the define names occur in the effect and can be looked up by name, as the default pixel
// shader test does with USE_MRT0 to USE_MRT2.
const char* const kDefaultFx =
    "#ifdef USE_MRT0\n#endif\n#ifdef USE_MRT1\n#endif\n#ifdef USE_MRT2\n#endif\n#ifdef USE_MRT3\n#endif\n"
    "#ifdef USE_COMPRESSED_POS\n#endif\n"
    "technique tech_DefaultShader { pass p { VertexShader = compile vs_3_0 MainVS(); PixelShader = compile ps_3_0 MainPS(); } }\n";

// Device and shader system with the system effects; the effect programs come from the
// fixture's program text, appended to each effect.
class GRDDeviceShaders : public CacheFixture {
 protected:
  // Writes the sources but does not start the shader system; that is left to the test, which can
  // still replace a file before Start(). The device already exists once the base fixture is set
  // up.
  void SetUp() override {
    CacheFixture::SetUp();
    WriteText(shaders / "system" / "system.fx", std::string(kProgramSource) + kSystemFx);
    WriteText(shaders / "system" / "default.fx", std::string(kProgramSource) + kDefaultFx);
    WriteText(shaders / "a.fx", std::string(kProgramSource) +
                                    "#ifdef USE_COMPRESSED_POS\n#endif\n"
                                    "technique T0 { pass p { VertexShader = compile vs_3_0 MainVS(); PixelShader = compile ps_3_0 MainPS(); } }\n");
    // Puts the compressed position define at bit 20 of the low vertex word. The literal 0x100000
    // in the tests below depends on this line, so change them together.
    WriteText(shaders / "VS_defines.txt", "USE_COMPRESSED_POS 0x0000000000100000\n");
    device = GRD_GetDevice();
  }
  // The fixture owns the binding and deletes it in TearDown(); a test may call Forget() on it but
  // must not delete it.
  GRD_ShaderBinding* NewBinding() {
    bindings.push_back(new GRD_ShaderBinding);
    return bindings.back();
  }
  // Each binding leaves the table before it is deleted, or the table would keep a pointer to freed
  // memory. This has to come before the base fixture is torn down, and it is harmless for bindings
  // a test has already forgotten or never keyed.
  void TearDown() override {
    for (GRD_ShaderBinding* b : bindings) {
      b->Forget();
      delete b;
    }
    CacheFixture::TearDown();
  }
  // The caller releases the texture. The default size of 64 x 32 is relied on by the quad test,
  // which expects half-texel offsets of 0.5/64 and 0.5/32.
  GRD_Texture* Target(u16 width = 64, u16 height = 32, u32 code = 0) {
    GRD_TextureDesc desc = {GRD_kTexRenderTarget | GRD_kTexSampled, width, height, GRD_TexFormatWord(1, 1, 1, code), 0};
    return GRD_CreateTexture(&desc);
  }
  // Same size as the default colour target, so the two can be bound together. The code picks the
  // depth format; the stencil test passes 7 for one without stencil and 8 for one with it.
  GRD_Texture* DepthTarget(u32 code) {
    GRD_TextureDesc desc = {GRD_kTexSpecial | GRD_kTexRenderTarget, 64, 32, GRD_TexFormatWord(1, 1, 1, code), 0};
    return GRD_CreateTexture(&desc);
  }
  // Returns copies in call order, so the result stays usable after the log is cleared. Pointer
  // arguments are not in the log: for Clear the flags are args[1] and the colour args[2], although
  // the Direct3D call has a rectangle pointer before them.
  static std::vector<control::LoggedCall> Calls(const std::string& name) {
    std::vector<control::LoggedCall> out;
    for (const control::LoggedCall& c : control::CallLog())
      if (c.name == name) out.push_back(c);
    return out;
  }
  // Not owned. It has to be fetched again when a test shuts the device down and creates another.
  GRD_Device* device = nullptr;
  std::vector<GRD_ShaderBinding*> bindings;
};

// Follows one binding through a second SetKey(), then fills the table and removes every other
// binding. Removal is the delicate part: a lookup that walks a probe run must still reach entries
// stored behind one that has left.
TEST_F(GRDDeviceShaders, BindingsKeepOneEntryEachAndSurviveNeighboursLeaving) {
  ASSERT_NE(Start(), nullptr);
  GRD_BindingTable& table = Cache().GetBindings();
  GRD_ShaderBinding* first = NewBinding();
  // SetKey() returns 1 when it makes a new table entry and 0 when the binding already had one; in
  // the second case the key in that entry is replaced, so the live count stays at 1.
  EXPECT_EQ(first->SetKey(0, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(first->SetKey(0, 0, 0, 0, 5, 0x123456), 0) << "already in the table";
  EXPECT_EQ(table.GetLiveCount(), 1u);
  // The reference is used only before more bindings are added, since a growing table may move its
  // slots.
  const GRD_BindingSlot& slot = table.GetSlot(u32(table.Find(first)));
  EXPECT_EQ(slot.shaderKey[2], 5u);
  // Word 3 has room for 20 bits of the pixel high word: 0x123456 & 0xFFFFF = 0x23456.
  EXPECT_EQ(slot.shaderKey[3], 0x23456u) << "the second key, pixel high word cut to 20 bits";
  EXPECT_EQ(first->m_Flags & GRD_ShaderBinding::kFlagRegistered, 1u);
  EXPECT_NE(first->m_VertexShader.Get(), nullptr);

  GRD_ShaderBinding never;
  never.Forget();  // never keyed: nothing happens (and nothing to find)
  EXPECT_EQ(table.GetLiveCount(), 1u);

  // Enough bindings to grow the table and to share probe runs; then half of them leave.
  std::vector<GRD_ShaderBinding*> many;
  // The keys differ only in the low pixel word, which is set to i, so shaderKey[2] later tells
  // whose entry a lookup returned.
  for (u32 i = 0; i < 100; ++i) {
    many.push_back(NewBinding());
    many.back()->SetKey(0, 0, 0, 0, i, 0);
  }
  EXPECT_EQ(table.GetLiveCount(), 101u);
  EXPECT_GE(table.GetSlotCount(), 128u);
  // Fifty of the hundred leave, which with the first binding makes 101 - 50 = 51 live entries.
  for (u32 i = 0; i < 100; i += 2) many[i]->Forget();
  EXPECT_EQ(table.GetLiveCount(), 51u);
  for (u32 i = 0; i < 100; ++i) {
    // Find() gives a negative index for a binding without an entry, so the sign is checked before
    // the cast to unsigned.
    const s32 at = table.Find(many[i]);
    if (i % 2 == 0) {
      EXPECT_LT(at, 0) << i;
      // The flag says that the binding was keyed once, not that it still has an entry. Find() is
      // the way to learn the latter.
      EXPECT_EQ(many[i]->m_Flags & GRD_ShaderBinding::kFlagRegistered, 1u) << "flags stay";
    } else {
      ASSERT_GE(at, 0) << i;
      EXPECT_EQ(table.GetSlot(u32(at)).shaderKey[2], i);
    }
  }
}

TEST_F(GRDDeviceShaders, CompressedBitStaysAndUnregisteredBindingsAreKeyedAgain) {
  ASSERT_NE(Start(), nullptr);
  // The mask is read from VS_defines.txt. If it were empty, the flag checks below would have
  // nothing to react to.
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
  // Shaders and flags are wiped by hand while the table entry stays, so the stored key is the one
  // source from which EnsureResolved() can bring them back. It must return the same vertex shader
  // object as before.
  other->m_VertexShader = nullptr;
  other->m_PixelShader = nullptr;
  other->m_Flags = 0;
  GRD_ShaderBinding::EnsureResolved(device, other);
  EXPECT_EQ(other->m_VertexShader.Get(), resolved);
  EXPECT_NE(other->m_PixelShader.Get(), nullptr);
  EXPECT_EQ(other->m_Flags & GRD_ShaderBinding::kFlagRegistered, 1u);
  // A registered one is left alone; one not in the table too.
  other->m_VertexShader = nullptr;
  GRD_ShaderBinding::EnsureResolved(device, other);
  EXPECT_EQ(other->m_VertexShader.Get(), nullptr);
  // This binding has its registered bit clear like the one above, so here it is the missing table
  // entry that leaves the shader null.
  GRD_ShaderBinding* stray = NewBinding();
  GRD_ShaderBinding::EnsureResolved(device, stray);
  EXPECT_EQ(stray->m_VertexShader.Get(), nullptr);

  GRD_TechniqueBinding technique;
  technique.Init();
  EXPECT_EQ(u8(technique.effect), 255);
  EXPECT_EQ(u8(technique.technique), 143);
  EXPECT_EQ(technique.binding.m_Flags, 0u);
}

// Binds the same masks by separate arguments and by a packed key, and expects the device flag to
// follow bit 20 of the low vertex word alone: 0x100001 sets it, while bit 0 of the low or the high
// word does not.
TEST_F(GRDDeviceShaders, BindingASetsTheCompressedFlagByTheVertexMask) {
  ASSERT_NE(Start(), nullptr);
  const struct {
    u32 low, high;
    bool set;
  } cases[] = {{0x100000, 0, true}, {0x100001, 0, true}, {0x1, 0, false}, {0, 0x1, false}};
  for (const auto& c : cases) {
    // SetFlags() takes the bits to set first and the bits to clear second. The flag starts as the
    // opposite of the expected value, so a bind that leaves it untouched fails the check.
    device->SetFlags(c.set ? 0 : GRD_Device::kFlagCompressedPosition, c.set ? GRD_Device::kFlagCompressedPosition : 0);
    device->BindTechnique(0, 0, c.low, c.high, 0, 0);
    EXPECT_EQ((device->GetFlags() & GRD_Device::kFlagCompressedPosition) != 0, c.set) << c.low;
    GRD_ShaderKey key;
    key.Set(0, 0, c.low, c.high, 0, 0, 0);
    // The first bind has just put the flag at its expected value, so it is turned round again
    // before the key path is tried.
    device->SetFlags(c.set ? 0 : GRD_Device::kFlagCompressedPosition, c.set ? GRD_Device::kFlagCompressedPosition : 0);
    device->BindShaderKey(key);
    EXPECT_EQ((device->GetFlags() & GRD_Device::kFlagCompressedPosition) != 0, c.set) << c.low;
  }
  // SetTechnique takes the flag from the binding.
  GRD_ShaderBinding* binding = NewBinding();
  binding->SetKey(0, 0, 0x100000, 0, 0, 0);
  // The flag is cleared after SetKey() and before SetTechnique(), which shows that it comes from
  // the binding's own flag at the time of binding.
  device->SetFlags(0, GRD_Device::kFlagCompressedPosition);
  control::ClearCallLog();
  device->SetTechnique(binding);
  EXPECT_TRUE(device->GetFlags() & GRD_Device::kFlagCompressedPosition);
  EXPECT_EQ(control::CallCount("SetVertexShader"), 1u);
}

// A key, binding or packet naming a technique (or effect) the shader system does not hold
// draws nothing; the next known one draws again. On an effect of 19 techniques too, whose
// fifteenth has the key's none value as its position: the none technique and positions 15 to
// 18, which a key cannot hold, draw nothing rather than with techniques 15 and 0 to 2.
TEST_F(GRDDeviceShaders, AMissingTechniqueDrawsNothing) {
  std::string many = std::string(kProgramSource) + "#ifdef USE_COMPRESSED_POS\n#endif\n";
  for (u32 t = 0; t < 19; ++t)
    many += "technique T" + std::to_string(t) +
            " { pass p { VertexShader = compile vs_3_0 MainVS(); PixelShader = compile ps_3_0 MainPS(); } }\n";
  // Replaces the fixture's a.fx and therefore has to come before Start().
  WriteText(shaders / "a.fx", many);
  ASSERT_NE(Start(), nullptr);
  const GRD_EffectID effect("a.fx");
  ASSERT_NE(u32(effect), u32(GRD_kNoEffect));
  const GRD_TechniqueID known(effect, "T14");
  const GRD_TechniqueID missing(effect, "NoSuchTechnique");
  ASSERT_EQ(u32(missing), u32(GRD_kNoTechnique));
  // Cut to four bits, 15 is the none value, 16 becomes 0 and 18 becomes 2. These positions must be
  // refused before they are packed into a key, or the draw would use the wrong technique.
  const u32 unkeyed[] = {15, 16, 18};
  // Issues one plain and one indexed draw and returns how many reached Direct3D: 2 with a
  // technique bound, 0 without. DrawPrimitive() still reports D3D_OK when it is dropped.
  auto draws = [this] {
    control::ClearCallLog();
    EXPECT_EQ(device->DrawPrimitive(0, 0, 1), D3D_OK);
    device->DrawIndexedPrimitive(0, 0, 0, 3, 0, 1);  // no index buffer: refused when it reaches the device
    return control::CallCount("DrawPrimitive") + control::CallCount("DrawIndexedPrimitive");
  };
  // After the first, each case that draws nothing follows one that draws, so shaders left over
  // from the previous bind would show up as two unexpected calls.
  const struct {
    u32 effect, technique;
    u32 draws;
  } cases[] = {{effect, missing, 0},    {effect, known, 2},      {GRD_kNoEffect, GRD_kNoTechnique, 0},
               {effect, known, 2},      {effect, unkeyed[0], 0}, {effect, GRD_TechniqueID(effect, "T0"), 2},
               {effect, unkeyed[1], 0}, {effect, known, 2},      {effect, unkeyed[2], 0}};
  // Runs the case twice, by binding the variant directly and through a keyed binding. Both routes
  // have to drop the same draws.
  for (const auto& c : cases) {
    device->BindShaderVariant(c.effect, c.technique, {}, {});
    EXPECT_EQ(draws(), c.draws) << c.technique;
    GRD_ShaderBinding* binding = NewBinding();
    binding->SetKey(c.effect, c.technique, 0, 0, 0, 0);
    device->SetTechnique(binding);
    EXPECT_EQ(draws(), c.draws) << c.technique;
  }
}

// The shader system started as the device's second stage: bindings, defaults, clear states.
class GRDDeviceClears : public GRDDeviceShaders {
 protected:
  // InitShaderBindings() looks up the system and default effects, so it can only follow Start().
  // The assertions end the set-up early on failure, which can leave some targets null.
  void SetUp() override {
    GRDDeviceShaders::SetUp();
    ASSERT_NE(Start(), nullptr);
    ASSERT_EQ(device->InitShaderBindings(), 1);
    for (u32 i = 0; i < 4; ++i) {
      targets[i] = Target();
      ASSERT_NE(targets[i], nullptr);
    }
  }
  // The default target set is bound first so that the device no longer has the targets bound when
  // they are released. The null check covers a set-up that stopped half way.
  void TearDown() override {
    device->BindTargetSet(&device->GetDefaultTargetSet(), 0);
    for (GRD_Texture* t : targets)
      if (t) t->Release();
    GRDDeviceShaders::TearDown();
  }
  // Binds the first count targets and an optional depth target. The log is cleared last, so a test
  // sees only the calls made after the targets were bound.
  void BindTargets(u32 count, GRD_Texture* depth) {
    GRD_TargetSet set = {};
    for (u32 i = 0; i < count; ++i) set.SetColorTarget(i, targets[i], 0, 0);
    set.SetDepthTarget(depth);
    device->BindTargetSet(&set, 0);
    control::ClearCallLog();
  }
  // The objects set as render targets 0-3, in call order.
  GRD_Texture* targets[4] = {};
};

TEST_F(GRDDeviceClears, ColourTargetsOneAndThreeOfFourAreClearedThroughATwoTargetSet) {
  BindTargets(4, device->GetDefaultDepthTarget());
  const u32 zero[4] = {};
  // 0xA is binary 1010 and selects targets 1 and 3. Clear works on whatever is bound, so these two
  // are bound alone for the call and the full set is bound again afterwards.
  device->ClearTargets(0xA, zero, 1.0f, 0);
  const auto clears = Calls("Clear");
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0].args[1], s64(D3DCLEAR_TARGET));
  // During the clear: targets 1 and 3 at 0 and 1, no 2 and 3; after it the four-target set.
  std::vector<std::pair<s64, s64>> during, after;
  // Splits the SetRenderTarget calls at the Clear, which tells the temporary set from the restored
  // one.
  bool cleared = false;
  for (const control::LoggedCall& c : control::CallLog()) {
    if (c.name == "Clear") cleared = true;
    if (c.name == "SetRenderTarget") (cleared ? after : during).push_back({c.args[0], c.args[1]});
  }
  auto surface = [&](u32 i) { return s64(control::ObjectId(targets[i]->GetTopSurface())); };
  // Checks for presence and not for order, so extra or reordered calls do not fail the test.
  // Object id 0 means that the target was unbound.
  auto has = [](const std::vector<std::pair<s64, s64>>& calls, s64 index, s64 object) {
    return std::find(calls.begin(), calls.end(), std::make_pair(index, object)) != calls.end();
  };
  EXPECT_TRUE(has(during, 0, surface(1)));
  EXPECT_TRUE(has(during, 1, surface(3)));
  EXPECT_TRUE(has(during, 2, 0));
  EXPECT_TRUE(has(during, 3, 0));
  for (u32 i = 0; i < 4; ++i) EXPECT_TRUE(has(after, i, surface(i))) << i;
  EXPECT_EQ(device->GetCurrentTargetSet().colorCount, 4u);
}

// A device Clear has a single colour for the targets it covers. Equal colours can therefore share
// one call with depth, while different ones need the drawn pass, after which depth is still
// cleared by a Clear without the target flag.
TEST_F(GRDDeviceClears, EqualColoursUseOneDeviceClearAndDifferentOnesTheMRTTechnique) {
  BindTargets(4, device->GetDefaultDepthTarget());
  const u32 zero[4] = {};
  device->ClearTargets(0xF | GRD_Device::kClearDepth, zero, 1.0f, 0);
  ASSERT_EQ(control::CallCount("Clear"), 1u);
  EXPECT_EQ(Calls("Clear")[0].args[1], s64(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER));
  EXPECT_EQ(control::CallCount("DrawPrimitiveUP"), 0u);

  control::ClearCallLog();
  const u32 mixed[4] = {0, 0xFFFFFFFF, 0, 0};
  device->ClearTargets(0xF | GRD_Device::kClearDepth, mixed, 1.0f, 0);
  ASSERT_EQ(control::CallCount("Clear"), 1u);
  EXPECT_EQ(Calls("Clear")[0].args[1], s64(D3DCLEAR_ZBUFFER)) << "colour went to the pass";
  ASSERT_EQ(control::CallCount("DrawPrimitiveUP"), 1u);
  // The colour of target i goes to pixel register i, and 0xFFFFFFFF becomes four times 1.0.
  EXPECT_EQ(control::PixelConstantOf(device->GetD3DDevice(), 1), (std::array<float, 4>{1, 1, 1, 1}));
}

// Direct3D 9 fails a Clear that asks for stencil when the depth surface has none, and the colour
// would then be lost too. The stencil flag therefore has to be dropped for the format without
// stencil and when no depth target is bound.
TEST_F(GRDDeviceClears, StencilOnlyWithAStencilFormatAndColourSwappedForTheDevice) {
  GRD_Texture* d16 = DepthTarget(7);
  GRD_Texture* d24s8 = DepthTarget(8);
  ASSERT_NE(d16, nullptr);
  ASSERT_NE(d24s8, nullptr);
  const u32 colours[4] = {0x44332211, 0, 0, 0};
  const struct {
    GRD_Texture* depth;
    s64 flags;
  } cases[] = {{d16, D3DCLEAR_TARGET}, {nullptr, D3DCLEAR_TARGET}, {d24s8, D3DCLEAR_TARGET | D3DCLEAR_STENCIL}};
  for (const auto& c : cases) {
    BindTargets(1, c.depth);
    // The mask 0xF names four targets though one is bound; the others are ignored and no rebinding
    // takes place. The colour goes from 0x44332211 to 0x44112233: bytes 0 and 2 change places,
    // green and alpha stay.
    device->ClearTargets(0xF | GRD_Device::kClearStencil, colours, 1.0f, 7);
    const auto clears = Calls("Clear");
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0].args[1], c.flags);
    EXPECT_EQ(clears[0].args[2], s64(0x44112233)) << "red and blue swapped";
    EXPECT_EQ(control::CallCount("SetRenderTarget"), 0u) << "one target: cleared directly";
  }
  // Unbinds the depth texture of the last case before both are released.
  BindTargets(1, nullptr);
  d16->Release();
  d24s8->Release();
}

TEST_F(GRDDeviceClears, PerColourClearUploadsFourRegisters) {
  BindTargets(2, nullptr);
  // Red is in the lowest byte here, so 0xFF0000FF becomes (1, 0, 0, 1).
  const u32 colours[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF};
  device->ClearTargetsPerColor(colours);
  const std::array<float, 4> red = {1, 0, 0, 1}, green = {0, 1, 0, 1};
  EXPECT_EQ(control::PixelConstantOf(device->GetD3DDevice(), 0), red);
  EXPECT_EQ(control::PixelConstantOf(device->GetD3DDevice(), 1), green);
  // With two targets bound, registers 2 and 3 repeat colour 0; the third and fourth colours passed
  // in are not used.
  EXPECT_EQ(control::PixelConstantOf(device->GetD3DDevice(), 2), red);
  EXPECT_EQ(control::PixelConstantOf(device->GetD3DDevice(), 3), red);
  EXPECT_EQ(control::CallCount("DrawPrimitiveUP"), 1u);
  EXPECT_EQ(device->GetCullMode(), 1u) << "culling back as it was";

  control::ClearCallLog();
  // The float version uploads the components as given, without the byte conversion above.
  device->ClearColorTargets(0.25f, 0.5f, 0.75f, 1.0f);
  EXPECT_EQ(control::PixelConstantOf(device->GetD3DDevice(), 0), (std::array<float, 4>{0.25f, 0.5f, 0.75f, 1.0f}));
  EXPECT_EQ(control::CallCount("DrawPrimitiveUP"), 1u);
}

TEST_F(GRDDeviceClears, QuadsUploadTheirConstantsAndForgetTheStreamCache) {
  BindTargets(1, nullptr);
  device->DrawFullScreenQuad();
  const u32 reg = device->GetQuadConstantRegister();
  EXPECT_EQ(reg, 236u);
  IDirect3DDevice9* d3d = device->GetD3DDevice();
  EXPECT_EQ(control::VertexConstantOf(d3d, reg), (std::array<float, 4>{1, 1, 0, 0}));
  // Direct3D 9 places pixel centres half a texel away from texel centres, so the quad is shifted
  // by half a texel of the bound target, here 64 x 32.
  EXPECT_EQ(control::VertexConstantOf(d3d, reg + 1), (std::array<float, 4>{1, 1, -0.5f / 64, -0.5f / 32}));
  EXPECT_EQ(control::VertexConstantOf(d3d, reg + 2), (std::array<float, 4>{0.5f, 1, 0, 0}));
  const auto draws = Calls("DrawPrimitive");
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].args[2], 2);

  // Fills the stream cache first; without this the last check would pass even if the cache were
  // never reset.
  device->SetQuadStreams();
  control::ClearCallLog();
  // DrawPrimitiveUP leaves stream 0 of the Direct3D device unset. The cached stream has to be
  // dropped as well, or the next SetQuadStreams() would skip a call that is needed.
  device->DrawQuadFromMemory();
  const auto up = Calls("DrawPrimitiveUP");
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].args[1], 2);
  EXPECT_EQ(up[0].args[2], 16);
  EXPECT_EQ(control::CallCount("SetVertexDeclaration"), 1u);
  control::ClearCallLog();
  device->SetQuadStreams();
  EXPECT_EQ(control::CallCount("SetStreamSource"), 1u) << "stream 0 was forgotten";
}

TEST_F(GRDDeviceClears, DepthCopyRestoresSamplerDepthStateAndWriteMask) {
  BindTargets(1, device->GetDefaultDepthTarget());
  // Sets known sampler and depth states through the device, so there is something definite to
  // restore after the copy.
  device->SetDefaultSampler(0);
  device->SetDefaultDepthStencil();
  IDirect3DDevice9* d3d = device->GetD3DDevice();
  const DWORD address = control::SamplerStateOf(d3d, 0, D3DSAMP_ADDRESSU);
  const DWORD zfunc = control::RenderStateOf(d3d, D3DRS_ZFUNC);
  const DWORD mask = control::RenderStateOf(d3d, D3DRS_COLORWRITEENABLE);
  control::ClearCallLog();
  // A null source is replaced by the device's null texture, which stays bound at stage 0
  // afterwards; sampler, depth function and colour write mask are put back.
  device->CopyDepthFromTexture(0, nullptr);
  EXPECT_EQ(control::CallCount("DrawPrimitiveUP"), 1u);
  EXPECT_EQ(control::TextureOf(d3d, 0), static_cast<IDirect3DBaseTexture9*>(device->GetNullTexture()->m_Object));
  EXPECT_EQ(control::SamplerStateOf(d3d, 0, D3DSAMP_ADDRESSU), address);
  EXPECT_EQ(control::RenderStateOf(d3d, D3DRS_ZFUNC), zfunc);
  EXPECT_EQ(control::RenderStateOf(d3d, D3DRS_COLORWRITEENABLE), mask);
  // Guards the check above: if the state before the copy were already ALWAYS, a copy that left
  // ALWAYS behind would go unnoticed.
  EXPECT_NE(zfunc, DWORD(D3DCMP_ALWAYS));
}

TEST_F(GRDDeviceClears, ReadBackOfCubeFacesAndThroughTheSpecialCompanion) {
  // Both textures have the same size and format code, since GetRenderTargetData copies only
  // between surfaces that match in both.
  GRD_TextureDesc cubeDesc = {GRD_kTexRenderTarget | GRD_kTexSampled, 16, 16, GRD_TexFormatWord(1, 6, 1, 0), 0};
  GRD_Texture* cube = GRD_CreateTexture(&cubeDesc);
  GRD_TextureDesc specialDesc = {GRD_kTexSpecial | GRD_kTexRenderTarget, 16, 16, GRD_TexFormatWord(1, 1, 1, 0), 0};
  GRD_Texture* special = GRD_CreateTexture(&specialDesc);
  GRD_Texture* plain = Target(16, 16);
  ASSERT_TRUE(cube && special && plain);
  control::ClearCallLog();
  // A cube has faces 0 to 5. Face 6 is refused before any Direct3D call is made, which the next
  // line confirms.
  EXPECT_FALSE(device->ReadRenderTarget(cube, special, 6));
  EXPECT_EQ(control::CallCount("GetRenderTargetData"), 0u);
  EXPECT_TRUE(device->ReadRenderTarget(cube, special, 5));
  EXPECT_TRUE(device->ReadRenderTarget(plain, special, 0));
  const auto copies = Calls("GetRenderTargetData");
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[1].args[0], control::ObjectId(plain->GetTopSurface()));
  // The copy ends in the companion's surface and not in that of the special texture itself.
  EXPECT_EQ(copies[1].args[1], control::ObjectId(special->GetCompanion()->GetTopSurface()));
  cube->Release();
  special->Release();
  plain->Release();
}

TEST_F(GRDDeviceClears, MissingPixelShaderIsReplacedByTheDefaultForThreeTargets) {
  BindTargets(3, nullptr);
  const GRD_EffectID effect("system\\default.fx");
  GRD_ShaderKey key;
  key.Set(effect, GRD_TechniqueID(effect, "tech_DefaultShader"), 0, 0, 0, 0, 0);
  const GRD_DefineMask three = GRD_DefineMask(effect, "USE_MRT0") | GRD_DefineMask(effect, "USE_MRT1") |
                               GRD_DefineMask(effect, "USE_MRT2");
  // Word 2 is the low word of the pixel defines, so the vertex half of the key stays without
  // defines. Three colour targets set three USE_MRT defines, and the matching default is at index
  // 2, the target count minus one.
  key.words[2] = three.low;
  GRD_VertexShader* vertex = nullptr;
  GRD_PixelShader* expected = nullptr;
  Cache().FindShaderPair(key, &vertex, &expected);
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(device->GetDefaultPixelShader(2), expected);

  // A pixel shader object without a device shader. GetDefaultShaders() sees that through the slot
  // and swaps in the default; the null vertex argument means that no vertex shader is asked for.
  GRD_PixelShader notCompiled;
  GRD_PixelShader* slot = &notCompiled;
  device->GetDefaultShaders(nullptr, &slot, false, false);
  EXPECT_EQ(slot, expected);

  // A pair not made yet is resolved on the spot and kept.
  device->ReleaseShaderResources();
  EXPECT_EQ(device->GetDefaultPixelShader(2), nullptr);
  // The first call has replaced the slot, so it is pointed at the uncompiled shader again before
  // the second lookup.
  slot = &notCompiled;
  device->GetDefaultShaders(nullptr, &slot, false, false);
  EXPECT_EQ(slot, expected);
  EXPECT_EQ(device->GetDefaultPixelShader(2), expected);
}

TEST_F(GRDDeviceShaders, IdlePresenterEventAndLifetime) {
  GRD_IdlePresenter* presenter = device->GetIdlePresenter();
  ASSERT_NE(presenter, nullptr) << "made with the first frame";
  EXPECT_EQ(presenter->GetThread(), nullptr) << "no thread runs";
  EXPECT_TRUE(presenter->m_WakeUp.IsSet()) << "created set";
  device->PauseIdlePresenter();
  EXPECT_FALSE(presenter->m_WakeUp.IsSet());
  device->ResumeIdlePresenter();
  EXPECT_TRUE(presenter->m_WakeUp.IsSet());
  // Deletes the presenter, so the local pointer must not be used after this line.
  device->DestroyIdlePresenter();
  EXPECT_EQ(device->GetIdlePresenter(), nullptr);
  device->PauseIdlePresenter();  // nothing without one
}

TEST_F(GRDDeviceShaders, FrameTimeEstimateAndBlackFrames) {
  ASSERT_EQ(device->GetRefreshRate(), 60.0f);
  // Slow start-up frames, then a steady 60 Hz: the smoothed time comes down to 1/60, never below.
  FrameTimer::SetDeltaTime(1.0f / 30.0f);
  // The long frames lift the smoothed time above 1/60, and the 300 frames that follow let it
  // approach 1/60 from above. The flag must stay off, because keeping up needs a smoothed time
  // below the refresh interval.
  for (u32 i = 0; i < 50; ++i) device->PrePresent();
  FrameTimer::SetDeltaTime(1.0f / 60.0f);
  for (u32 i = 0; i < 300; ++i) {
    device->PrePresent();
    ASSERT_FALSE(device->GetFlags() & GRD_Device::kFlagKeepsUp) << "1/60 is not above the smoothed time " << i;
  }
  FrameTimer::SetDeltaTime(1.0f / 120.0f);
  u32 frames = 0;
  // The limit of 1000 frames ends the loop when the flag never comes on; the checks after it then
  // fail instead of the test hanging.
  while (!(device->GetFlags() & GRD_Device::kFlagKeepsUp) && frames < 1000) {
    device->PrePresent();
    ++frames;
  }
  EXPECT_LT(device->GetSmoothedFrameTime(), 1.0f / 60.0f);
  EXPECT_TRUE(device->GetFlags() & GRD_Device::kFlagKeepsUp);
  for (u32 i = 0; i < 300; ++i) device->PrePresent();
  FrameTimer::SetDeltaTime(1.0f / 53.0f);
  // One frame of 1/53 s, longer than the 1/60 s refresh interval, clears the flag at once, even
  // though the smoothed time has had 300 fast frames to settle.
  device->PrePresent();
  EXPECT_FALSE(device->GetFlags() & GRD_Device::kFlagKeepsUp);
  FrameTimer::SetDeltaTime(1.0f / 120.0f);
  for (u32 i = 0; i < 4; ++i) {
    device->PrePresent();
    EXPECT_FALSE(device->GetFlags() & GRD_Device::kFlagKeepsUp) << "a slow frame among the last five " << i;
  }
  // After the slow frame, four fast ones still share a window of five with it. The fifth pushes it
  // out, and the flag may return.
  device->PrePresent();
  EXPECT_TRUE(device->GetFlags() & GRD_Device::kFlagKeepsUp);

  control::ClearCallLog();
  // Five presents with a count of three give three black clears; the count then stays at 0 instead
  // of wrapping round.
  device->SetBlackFrames(3);
  for (u32 i = 0; i < 5; ++i) device->Present();
  const auto clears = Calls("Clear");
  ASSERT_EQ(clears.size(), 3u);
  EXPECT_EQ(clears[0].args[1], s64(D3DCLEAR_TARGET));
  EXPECT_EQ(clears[0].args[2], 0);
  EXPECT_EQ(device->GetBlackFrames(), 0u);
  // The delta time is static and outlives the test, so an ordinary value is put back for the tests
  // that follow.
  FrameTimer::SetDeltaTime(1.0f / 60.0f);
}

TEST_F(GRDDeviceShaders, GammaToLinearOnlyWhenForcedOrLinear) {
  f32 colour[4] = {0.5f, 0.25f, 1.0f, 0.5f};
  // Clears the linear flag first, so that the unforced call has to leave the colour unchanged.
  // Forced, 0.5 becomes 0.5 ^ 2.2, about 0.218.
  device->SetFlags(0, GRD_Device::kFlagLinearColour);
  GammaToLinear(colour, false);
  EXPECT_EQ(colour[0], 0.5f);
  GammaToLinear(colour, true);
  EXPECT_FLOAT_EQ(colour[0], std::pow(0.5f, 2.2f));
  EXPECT_FLOAT_EQ(colour[1], std::pow(0.25f, 2.2f));
  EXPECT_EQ(colour[2], 1.0f);
  EXPECT_EQ(colour[3], 0.5f) << "alpha kept";
  device->SetFlags(GRD_Device::kFlagLinearColour, 0);
  // An array of three has no alpha, so its last component is converted too, unlike the fourth
  // component above.
  f32 three[3] = {0.5f, 0.5f, 0.5f};
  GammaToLinear(three, false);
  EXPECT_FLOAT_EQ(three[2], std::pow(0.5f, 2.2f));
}

TEST_F(GRDDeviceShaders, CreationPresentsABlackFrameAndTheShaderSystemGetsReady) {
  // Removes the fixture's device and resets the recorded state, so that the counts below belong to
  // the new device alone.
  GRD_Shutdown();
  control::ResetControls();
  const GRD_DeviceSettings settings = {640, 480, 16, 8, 1, 0, 0, GRD_DeviceSettings::kWindowed,
                                       reinterpret_cast<void*>(0x5150)};
  ASSERT_EQ(GRD_Create(settings), 1);
  device = GRD_GetDevice();
  EXPECT_TRUE(device->IsReady());
  const auto clears = Calls("Clear");
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0].args[1], s64(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL));
  EXPECT_EQ(clears[0].args[2], 0);
  EXPECT_EQ(control::CallCount("Present"), 1u);
  EXPECT_EQ(control::LastPresentedColour(device->GetD3DDevice()), 0u);

  GRD_SetDataFolder(root.c_str());
  // The folder is renamed by way of a second name. On a file system that ignores case, a direct
  // rename between names that differ only in case could have no effect.
  fs::rename(shaders, root / "Shaders2");
  fs::rename(root / "Shaders2", root / "Shaders");
  // Reads the shaders below the data folder set above and also fills the device's own bindings, so
  // no separate InitShaderBindings() call is needed here.
  EXPECT_EQ(GRD_InitShaderSystem(), 1);
  EXPECT_TRUE(device->AreShadersReady());
  EXPECT_NE(device->GetZCopyBinding().m_VertexShader.Get(), nullptr);
  EXPECT_NE(device->GetDefaultVertexShader(7), nullptr);
  // The data folder is a global setting and would otherwise still name this test's directory later
  // on.
  GRD_SetDataFolder(nullptr);
}

TEST_F(GRDDeviceShaders, SampleSystemShadersCompileIntoEveryDeviceBinding) {
  // The sample data's sources, found from this file's place in the source tree.
  const fs::path sample = fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "data" / "shaders";
  ASSERT_TRUE(fs::exists(sample / "system" / "system.fx")) << sample;
  fs::remove_all(shaders);
  fs::copy(sample, shaders, fs::copy_options::recursive);
  // Written after the copy, so that it replaces a file of the same name that may come with the
  // sample.
  WriteText(shaders / "VS_defines.txt", "USE_COMPRESSED_POS 0x0000000000100000\n");
  ASSERT_NE(Start(), nullptr);
  ASSERT_EQ(device->InitShaderBindings(), 1);
  const GRD_ShaderBinding& z = device->GetZCopyBinding();
  ASSERT_TRUE(z.m_VertexShader && z.m_PixelShader);
  EXPECT_TRUE(z.m_VertexShader->HasDeviceShader());
  EXPECT_TRUE(z.m_PixelShader->HasDeviceShader());
  for (u32 i = 0; i < 8; ++i) {
    ASSERT_TRUE(device->GetDefaultVertexShader(i) && device->GetDefaultPixelShader(i)) << i;
    EXPECT_TRUE(device->GetDefaultVertexShader(i)->HasDeviceShader()) << i;
    EXPECT_TRUE(device->GetDefaultPixelShader(i)->HasDeviceShader()) << i;
    // The shader manager's own default would also have a device shader, so this comparison is what
    // shows that the effect's technique was used and not a fallback.
    EXPECT_NE(device->GetDefaultVertexShader(i), GRD_GetShaderManager()->GetDefaultVertexShader()) << i;
  }
  const GRD_EffectID utils("core/utils.fx");
  EXPECT_NE(u8(GRD_TechniqueID(utils, "tech_Copy")), GRD_TechniqueID::kNone);
  EXPECT_FALSE(GRD_DefineMask(utils, "SKIP_COMPUTEPOSUV").IsEmpty());
  // The basic opaque material's effect: its two techniques and twenty defines.
  const GRD_EffectID opaque("material/basicOpaque.fx");
  for (const char* name : {"tech_CreateGBufMono", "tech_ForwardRender"})
    EXPECT_NE(u8(GRD_TechniqueID(opaque, name)), GRD_TechniqueID::kNone) << name;
  for (const char* name :
       {"USE_COLOR2_MOD", "USE_UV2DETAILS", "USE_ATLAS", "USE_NORMALMAP_BC5", "USE_NORMAL_OBJECT_SPACE",
        "USE_INSTANCECOLOR", "USE_UV_TRANSFORM", "USE_DIFFUSE_DETAIL_TEXTURE", "USE_DIFFUSE_DETAIL_MASK_TEXTURE",
        "USE_MASK", "USE_MASK_TEXTURE", "USE_SHININESS", "USE_SHININESS_TEXTURE", "USE_SHININESS_DETAIL_TEXTURE",
        "USE_SHININESS_DETAIL_MASK_TEXTURE", "USE_FRESNEL", "USE_BUMP_TEXTURE", "USE_BUMP_DETAIL_TEXTURE",
        "USE_BUMP_DETAIL_MASK_TEXTURE", "USE_XYZ_MAPPING"})
    EXPECT_FALSE(GRD_DefineMask(opaque, name).IsEmpty()) << name;
  // Both techniques compile with no define and with every define.
  for (const char* name : {"tech_CreateGBufMono", "tech_ForwardRender"}) {
    // 0xFFFFF sets bits 0 to 19, one for each of the twenty defines. It ends just below 0x100000,
    // so compressed positions stay off. The same mask goes to the vertex and the pixel half.
    for (u32 mask : {0u, 0xFFFFFu}) {
      GRD_ShaderBinding* binding = NewBinding();
      binding->SetKey(opaque, GRD_TechniqueID(opaque, name), mask, 0, mask, 0);
      ASSERT_TRUE(binding->m_VertexShader && binding->m_PixelShader) << name << mask;
      EXPECT_TRUE(binding->m_VertexShader->HasDeviceShader()) << name << mask;
      EXPECT_TRUE(binding->m_PixelShader->HasDeviceShader()) << name << mask;
    }
  }
}

}  // namespace
