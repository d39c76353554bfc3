/*
 * Runs the object passes of the deferred pipeline on a logged D3D9 test device and checks the
 * state they set up. The fixture builds a renderer, runs one plain frame, binds the back buffer
 * and empties the call log, so a test starts with no logged calls. Tests then drive a pass through
 * Execute, a Begin and End pair, the pipeline's list walk or a whole frame. Results are read back
 * from the pass state, shader constants, device state and call log. The renderer and pipeline are
 * shared by the steps of a test, so changed modes and flags carry over from one step to the next.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_rendercontext.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/pipeline/rx3_passes.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_passcontext.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "platform/d3d9/d3d9control.h"

namespace {

namespace control = pd3d9::control;

// Gives each global define a bit of its own across two 32-bit words, leaving the low eight bits of
// the first word free. Index 0 becomes low bit 8, index 23 low bit 31 and index 24 high bit 0. The
// index must stay below 56, or the shift in the high word would run past its 32 bits.
GRD_DefineMask ObjectPassesTestBit(u32 i) {
  return i < 24 ? GRD_DefineMask(1u << (8 + i), 0) : GRD_DefineMask(0, 1u << (i - 24));
}

// A draw item without render elements: its visual draw is counted.
class ObjectPassesTestItem : public RX3_DrawItem {
 public:
  // With a count of zero there is no element to ask for, so the null returned below is never a
  // valid element and a pass can show its work through DrawWithVisual alone.
  u32 GetRenderElementCount() const override { return 0; }
  GRD_RenderElement* GetRenderElement(u32) const override { return nullptr; }
  void DrawWithVisual() override { ++draws; }
  u32 draws = 0;
};

class RX3ObjectPasses : public ::testing::Test {
 protected:
  // The device comes first, then the global defines and the effect database, and the renderer
  // last, so that both are in place when it is created. The ASSERT macros leave this function at
  // the first failed step.
  void SetUp() override {
    grdtest::BeginDeviceTest();
    ASSERT_NE(grdtest::CreatePlainDevice(), nullptr);
    for (u32 i = 0; i < RX3_kGlobalDefineCount; ++i) {
      const GRD_DefineMask bit = ObjectPassesTestBit(i);
      ASSERT_TRUE(GRD_AddGlobalDefine(&GRD_GetPixelGlobalDefines(), RX3_GlobalDefineNames[i], bit.low, bit.high));
    }
    // An empty database is installed, so these tests run without any effect files.
    GRD_SetEffectDatabase(&m_Effects);
    ASSERT_TRUE(rx3test::CreateEngineRenderer(&m_Window));
    renderer = RX3_Renderer::Get();
    pipeline = renderer->GetPipeline();
    ASSERT_NE(pipeline, nullptr);
    device = renderer->GetDevice();
    // The frame brings the renderer through one full cycle before a test looks at it. Its calls,
    // and those of the back buffer binding, are dropped from the log so that exact call counts in
    // the tests hold.
    rx3test::RunPlainFrame(*renderer);
    rx3test::BindBackBuffer(*renderer);
    control::ClearCallLog();
  }
  // Undoes SetUp in reverse. Forward mode is switched off while the renderer still exists, and the
  // global database pointer is cleared before the database behind it is freed.
  void TearDown() override {
    renderer->SetForwardMode(false);
    RX3_Renderer::Shutdown();
    RX3_GetRendererSeams() = {};
    GRD_SetEffectDatabase(nullptr);
    GRD_FreeEffectDatabase(&m_Effects);
    grdtest::EndDeviceTest();
  }
  // Filters the device log by exact call name and keeps the logged order. The result covers
  // everything since the last ClearCallLog, so a test that counts per case has to clear the log in
  // each round.
  static std::vector<control::LoggedCall> Calls(const std::string& name) {
    std::vector<control::LoggedCall> out;
    for (const control::LoggedCall& c : control::CallLog())
      if (c.name == name) out.push_back(c);
    return out;
  }
  std::array<float, 4> Pixel(u32 reg) const { return control::PixelConstantOf(device->GetD3DDevice(), reg); }
  std::array<float, 4> Vertex(u32 reg) const { return control::VertexConstantOf(device->GetD3DDevice(), reg); }
  // Takes a pair of mask words, low then high, and reports whether the define's bit is set in
  // either. Callers with a longer array pass a pointer to the start of the pair they mean.
  static bool Has(const u32 words[2], RX3_GlobalDefine define) {
    const GRD_DefineMask bit = RX3_GlobalDefineMasks[define];
    return ((words[0] & bit.low) | (words[1] & bit.high)) != 0;
  }

  // Its address is what matters: it serves as the window given to CreateEngineRenderer.
  int m_Window = 0;
  GRD_EffectDatabase m_Effects{};
  RX3_Renderer* renderer = nullptr;
  RX3_DeferredPipeline* pipeline = nullptr;
  GRD_Device* device = nullptr;
};

// ---- construction ----

TEST_F(RX3ObjectPasses, DepthStencilStatesAtConstruction) {
  struct Case {
    RX3_NamedPass* pass;
    u32 plainDepth, testedDepth;
  };
  // Slot 0 holds the depth state of the plain case and slot 1 that of the tested one. The shadow
  // map pass differs from the other two by using depth modes 5 and 4 in place of 0 and 1.
  for (const Case& c : {Case{pipeline->FinalShadingPass(), 0, 1}, Case{pipeline->CrackDirtPass(), 0, 1},
                        Case{pipeline->ShadowMapPass(), 5, 4}}) {
    SCOPED_TRACE(c.pass->GetName());
    EXPECT_EQ(c.pass->GetPassState()->depthStates[0], renderer->GetDepthStencilState(c.plainDepth, 0));
    EXPECT_EQ(c.pass->GetPassState()->depthStates[1], renderer->GetDepthStencilState(c.testedDepth, 0));
  }
}

// ---- final shading ----

TEST_F(RX3ObjectPasses, FinalShadingFollowsTheRenderModeOnEveryExecuteAndBegin) {
  RX3_FinalShadingPass& pass = *pipeline->FinalShadingPass();
  ObjectPassesTestItem item;
  RX3_DrawItem* items[] = {&item};
  struct Case {
    bool forward;
    u32 mask, variant, kind;
  };
  // The third row repeats the first on purpose: after a deferred run the pass must return to its
  // forward values, so nothing chosen in an earlier Execute may stick. The forward mask 0x140 is
  // the deferred 0x100 with bit 0x40 added.
  for (const Case c : {Case{true, 0x140, 0, 5}, Case{false, 0x100, 3, 4}, Case{true, 0x140, 0, 5}}) {
    SCOPED_TRACE(testing::Message() << "forward " << c.forward);
    renderer->SetForwardMode(c.forward);
    pass.Execute({items, 1});
    EXPECT_EQ(pass.GetPassMask(), c.mask);
    EXPECT_EQ(pass.GetDeclarationVariant(), c.variant);
    EXPECT_EQ(pass.GetPassState()->passMask, c.mask);
    EXPECT_EQ(pass.GetPassState()->passKind, c.kind);
    EXPECT_NE(pass.GetPassState()->passFlags & GRD_PassContext::kSkipOccluded, 0u);
    // Either of the first two components may be zero, but not both; the exact values are left
    // open.
    EXPECT_EQ(Vertex(13)[0] != 0.0f || Vertex(13)[1] != 0.0f, true);
    EXPECT_EQ(Pixel(16), (std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(Pixel(17)[0], 1.0f);
    EXPECT_EQ(Pixel(17)[1], 0.0f);
  }
  // One draw for each of the three Execute calls, so both modes do reach the item.
  EXPECT_EQ(item.draws, 3u);
}

// The clear needs forward mode and the fill switch together; the other two rows each take one of
// them away and expect no clear at all.
TEST_F(RX3ObjectPasses, ForwardFinalShadingClearsTheColourTargetsWithTheFillSwitch) {
  RX3_FinalShadingPass& pass = *pipeline->FinalShadingPass();
  // Read from the low byte up, this is red 0x40, green 0x80 and blue 0xFF. With red and blue
  // swapped for the device it becomes 0x004080FF, the value expected below.
  renderer->SetBackgroundColor(0x00FF8040u);
  struct Case {
    bool forward;
    u32 fill;
    size_t clears;
  };
  for (const Case c : {Case{true, 1, 1}, Case{true, 0, 0}, Case{false, 1, 0}}) {
    SCOPED_TRACE(testing::Message() << "forward " << c.forward << " fill " << c.fill);
    renderer->SetForwardMode(c.forward);
    pipeline->SetFillHoleSwitch(c.fill);
    control::ClearCallLog();
    pass.Execute({nullptr, 0});  // an empty list still clears
    const auto clears = Calls("Clear");
    ASSERT_EQ(clears.size(), c.clears);
    if (c.clears) {
      EXPECT_EQ(clears[0].args[1], pd3d9::D3DCLEAR_TARGET) << clears[0].text;  // neither depth nor stencil
      // The renderer's word holds red in its low byte; the device clears with A8R8G8B8.
      EXPECT_EQ(static_cast<u32>(clears[0].args[2]), 0x004080FFu) << clears[0].text;
    }
  }
}

// The empty list reaches the final shading pass through the pipeline's list walk as well.
TEST_F(RX3ObjectPasses, EmptyListsReachPassesThatWorkEveryFrame) {
  RX3_RenderList empty;
  renderer->SetForwardMode(true);
  pipeline->SetFillHoleSwitch(1);
  // A list walk that returned early on an empty list would lose the background clear, and the pass
  // mask would not be updated to its forward value either.
  pipeline->DrawList(pipeline->FinalShadingPass(), "FinalShading", empty);
  EXPECT_EQ(Calls("Clear").size(), 1u);
  EXPECT_EQ(pipeline->FinalShadingPass()->GetPassMask(), 0x140u);
}

// A forward frame on the render thread: the Z prepass fills the normal/position target and
// the final shading pass clears the colour targets to the background.
TEST_F(RX3ObjectPasses, ForwardFrameRunsThePrepassAndTheBackgroundClear) {
  // One context level is popped for the frame and pushed again at the end of the test, so the
  // test's own calls balance.
  renderer->PopContext();
  renderer->SetForwardMode(true);
  // The frame takes the background from the view's settings.
  renderer->GetViewportParams(0)->backgroundColor = 0x00FF8040u;
  pipeline->SetFillHoleSwitch(1);
  pipeline->EnableTrace(true);
  RenderViewRecord v = rx3test::PlainView();
  control::ClearCallLog();
  renderer->AddView(v);
  renderer->RunFrame(0, 0);
  // The frame runs on the render thread, so the trace and the call log may be read once this wait
  // has returned.
  renderer->WaitRenderThread();
  bool prepass = false, finalShading = false;
  for (u32 i = 0; i < pipeline->GetTraceCount(); ++i) {
    // The flags gather over the whole trace, so this proves that both steps ran but says nothing
    // about their order.
    prepass |= std::string(pipeline->GetTrace(i).step) == "ZPrepass";
    finalShading |= std::string(pipeline->GetTrace(i).step) == "FinalShading";
  }
  EXPECT_TRUE(prepass);
  EXPECT_TRUE(finalShading);
  u32 backgroundClears = 0;
  for (const control::LoggedCall& c : Calls("Clear"))
    if (c.args[1] == pd3d9::D3DCLEAR_TARGET && static_cast<u32>(c.args[2]) == 0x004080FFu) ++backgroundClears;
  // Other clears may occur in the frame; exactly one must be a pure colour clear with the
  // converted background.
  EXPECT_EQ(backgroundClears, 1u);
  // The prepass's depth and stencil clear.
  u32 depthClears = 0;
  // Counts clears that include depth and leave colour out. The stencil bit may be set as well,
  // since it is not tested.
  for (const control::LoggedCall& c : Calls("Clear"))
    if ((c.args[1] & pd3d9::D3DCLEAR_ZBUFFER) && !(c.args[1] & pd3d9::D3DCLEAR_TARGET)) ++depthClears;
  EXPECT_GE(depthClears, 1u);
  renderer->PushContext();
}

// ---- crack dirt and Z colour 2 ----

TEST_F(RX3ObjectPasses, CrackDirtSkipsMirroredViewsAndKeepsItsForwardSettings) {
  RX3_CrackDirtPass& pass = *pipeline->CrackDirtPass();
  ObjectPassesTestItem item;
  RX3_DrawItem* items[] = {&item};
  // The position of the argument decides the effect: the flag passed first makes the pass skip its
  // item, and passed second, as below, it lets the item draw again.
  renderer->SetFlagByte(RX3_Renderer::kFlagMirroredView, 0);
  pass.Execute({items, 1});
  EXPECT_EQ(item.draws, 0u);
  renderer->SetFlagByte(0, RX3_Renderer::kFlagMirroredView);
  pass.Execute({items, 1});
  EXPECT_EQ(item.draws, 1u);
  EXPECT_EQ(pass.GetPassState()->passKind, 2u);
  renderer->SetForwardMode(true);
  pass.Execute({items, 1});
  renderer->SetForwardMode(false);
  // Back in deferred mode the pass still reports mask 0x1440 and kind 5, unlike final shading,
  // which follows the mode on each run. The kind was 2 before the first forward run.
  pass.Execute({items, 1});
  EXPECT_EQ(pass.GetPassMask(), 0x1440u);
  EXPECT_EQ(pass.GetPassState()->passKind, 5u);
  EXPECT_NE(pass.GetPassState()->passFlags & GRD_PassContext::kForwardLights, 0u);
  // End leaves no depth bias behind.
  device->SetDepthBias(0.5f);
  // Both biases are set to values other than zero first, as otherwise the zeros read after End
  // would prove nothing.
  device->SetSlopeScaledDepthBias(0.25f);
  pass.End();
  EXPECT_EQ(device->GetDepthBias(), 0.0f);
  EXPECT_EQ(device->GetSlopeScaledDepthBias(), 0.0f);
}

// End has to undo the pass's own define without running the shared End, which is seen from three
// traces: the changed-targets mark survives, the define is gone and the current pass stays.
TEST_F(RX3ObjectPasses, ZColor2EndSkipsTheBaseEnd) {
  RX3_ZColor2Pass& pass = *pipeline->ZColor2Pass();
  renderer->SetHdr(true);
  pass.Begin();
  // The offset skips the first pair of define words and hands the second pair to Has.
  EXPECT_TRUE(Has(renderer->GetPassDefineWords() + 2, RX3_kUseRgb10A2));
  RX3_Pass* current = renderer->GetCurrentPass();
  GRD_PassContext& state = *pass.GetPassState();
  state.targetsChanged = 1;  // the base End would put the kept targets back and clear this
  pass.End();
  EXPECT_EQ(state.targetsChanged, 1u);
  EXPECT_FALSE(Has(renderer->GetPassDefineWords() + 2, RX3_kUseRgb10A2));
  EXPECT_EQ(renderer->GetCurrentPass(), current);
  // Cleared by hand because this End leaves the mark standing, and a later base End would
  // otherwise act on it.
  state.targetsChanged = 0;
  renderer->SetHdr(false);
}

// ---- transparency ----

TEST_F(RX3ObjectPasses, TransparencyLeavesTheBasePassCurrentAndFlag1Clear) {
  RX3_TransparencyPass& pass = *pipeline->TransparencyPass();
  ObjectPassesTestItem item;
  RX3_DrawItem* items[] = {&item};
  // Another pass is made current beforehand, so finding the base pass afterwards must be the work
  // of Execute.
  renderer->SetCurrentPass(pipeline->ZColorPass());
  pass.Execute({items, 1});
  EXPECT_EQ(item.draws, 1u);
  EXPECT_EQ(renderer->GetCurrentPass(), renderer->GetBasePass());
  EXPECT_EQ(renderer->GetRenderFlags() & 0x1, 0u);
}

TEST_F(RX3ObjectPasses, TransparencyBeginConstantsAndDefines) {
  RX3_TransparencyPass& pass = *pipeline->TransparencyPass();
  GRD_PassContext& state = *pass.GetPassState();
  renderer->SetFrameTime(0.5f);
  control::ClearCallLog();
  pass.Begin();
  u32 uploads = 0;
  // Matches an upload that starts at register 10 and covers seven registers, 10 to 16. Exactly one
  // is expected, so the block goes up in a single call.
  for (const control::LoggedCall& c : Calls("SetVertexShaderConstantF"))
    if (c.args[0] == 10 && c.args[1] == 7) ++uploads;
  EXPECT_EQ(uploads, 1u);
  EXPECT_EQ(Vertex(10)[3], 1.0f);
  // The 0.5 is the frame time set before Begin.
  EXPECT_EQ(Vertex(11)[3], 0.5f);
  EXPECT_EQ(Pixel(0), Vertex(10));
  EXPECT_EQ(state.depthStates[0], renderer->GetDepthStencilState(0, 0));
  EXPECT_EQ(state.depthStates[1], renderer->GetDepthStencilState(1, 0));
  EXPECT_EQ(state.textures[0], renderer->GetDefaultTexture()->GetDeviceTexture());

  // Render flag 0x40 strips the box environments from both stages.
  for (bool noViews : {false, true}) {
    renderer->SetNoViewsFlag(noViews);
    pass.Begin();
    for (RX3_GlobalDefine d : {RX3_kBoxEnv0, RX3_kBoxEnv1}) {
      // A define whose bit is missing from an And word is stripped from that stage. The fog define
      // checked after this loop keeps its bit in both rounds, which shows that the mask is not
      // simply zero.
      EXPECT_EQ(Has(state.vertexAnd, d), !noViews);
      EXPECT_EQ(Has(state.pixelAnd, d), !noViews);
    }
    EXPECT_TRUE(Has(state.pixelAnd, RX3_kUseFog));
  }
  renderer->SetNoViewsFlag(false);
  pass.End();
}

TEST_F(RX3ObjectPasses, TransparencyFogAndSmogDefines) {
  RX3_TransparencyPass& pass = *pipeline->TransparencyPass();
  RX3_RenderParams& params = *renderer->GetCurrentViewportRecord();
  // The second half writes the viewport record's fog flags directly, so the original word is kept
  // here and put back at the end.
  const u32 saved = params.fog.flags;
  GRD_PassContext& state = *pass.GetPassState();
  // "USE_FOG" in both words follows the fog switch.
  for (bool fog : {true, false}) {
    RX3_FogParams f = renderer->GetFog();
    f.flags = fog ? (f.flags | RX3_FogParams::kFogOn) : (f.flags & ~RX3_FogParams::kFogOn);
    renderer->SetFog(f);
    pass.Begin();
    EXPECT_EQ(Has(state.vertexOr, RX3_kUseFog), fog);
    EXPECT_EQ(Has(state.pixelOr, RX3_kUseFog), fog);
    pass.End();
  }
  // "USE_SMOG" needs the smog buffer, the smog flag and no smog debug flag.
  struct Case {
    bool buffer;
    u32 flags;
    bool smog;
  };
  // The row without a buffer has to come first: the buffer is made by the first row that needs it
  // and then stays until ReleaseBuffer.
  for (const Case c : {Case{false, 0x20, false}, Case{true, 0, false}, Case{true, 0x20, true},
                       Case{true, 0x20 | RX3_FogParams::kSmogDebug, false}}) {
    SCOPED_TRACE(testing::Message() << "buffer " << c.buffer << " flags " << c.flags);
    if (c.buffer && !pipeline->SmogPass()->GetSmogBuffer()) pipeline->SmogPass()->Execute({nullptr, 0});
    ASSERT_EQ(pipeline->SmogPass()->GetSmogBuffer() != nullptr, c.buffer);
    // Both smog bits are taken out of the original flags before the row's own are added, so rows
    // do not build on each other and the remaining fog bits stay as they were.
    params.fog.flags = (saved & ~(0x20u | RX3_FogParams::kSmogDebug)) | c.flags;
    pass.Begin();
    EXPECT_EQ(Has(state.pixelOr, RX3_kUseSmog), c.smog);
    EXPECT_FALSE(Has(state.vertexOr, RX3_kUseSmog));
    pass.End();
  }
  params.fog.flags = saved;
  pipeline->SmogPass()->ReleaseBuffer();
}

TEST_F(RX3ObjectPasses, TransparencyAlternateTargetsHoldTheShaderCopy) {
  RX3_TransparencyPass& pass = *pipeline->TransparencyPass();
  GRD_PassContext& state = *pass.GetPassState();
  // Without the copy target the saved sets stay untouched.
  pass.Begin();
  EXPECT_EQ(state.stateBlocks, nullptr);
  pass.End();
  ASSERT_NE(pipeline->GetCurrentCollector(), nullptr);
  RX3_RenderListCollector& collector = *pipeline->GetCurrentCollector();
  RX3_Object reader(RX3_DeferredPipeline::kAccumulatedShaderCopy);
  collector.AddObject(&reader);
  // The order matters: the reader is in the collector before the copy is made, and the copy target
  // exists before the next Begin, which looks for it when it fills the saved target sets.
  pipeline->CopyBackBufferForShaders();
  RX3_Texture* copy = pipeline->GetShaderCopyTarget();
  ASSERT_NE(copy, nullptr);
  pass.Begin();
  ASSERT_NE(state.stateBlocks, nullptr);
  const GRD_TargetSet& current = renderer->GetCurrentContext()->targetSet;
  // Set 0 is the context's present target and set 1 the shader copy. Texture slots 1 and 2 offer
  // the copy and the back buffer to the shaders.
  EXPECT_EQ(state.stateBlocks[0].color[0].texture, current.color[0].texture);
  EXPECT_EQ(state.stateBlocks[1].color[0].texture, copy->GetDeviceTexture());
  EXPECT_EQ(state.textures[1], copy->GetDeviceTexture());
  EXPECT_EQ(state.textures[2], renderer->GetBackBufferColor()->GetDeviceTexture());
  pass.End();
  // Empties the collector before the local reader object goes out of scope.
  collector.Reset();
}

// ---- refraction, lens flare ----

TEST_F(RX3ObjectPasses, RefractionBeginStates) {
  RX3_RefractionPass& pass = *pipeline->RefractionPass();
  pass.Begin();
  EXPECT_EQ(pass.GetPassState()->depthStates[0], renderer->GetDepthStencilState(0, 0));
  EXPECT_EQ(pass.GetPassState()->depthStates[1], renderer->GetDepthStencilState(4, 0));
  // Culling is read from the device itself, so Begin must have applied it there and not just noted
  // it in the pass state.
  EXPECT_EQ(control::RenderStateOf(device->GetD3DDevice(), pd3d9::D3DRS_CULLMODE), u32(pd3d9::D3DCULL_NONE));
  pass.End();
}

TEST_F(RX3ObjectPasses, LensFlareBlendFollowsTheQuerySwitch) {
  RX3_LensFlarePass& pass = *pipeline->LensFlarePass();
  // Preset 5 differs from both values the pass uses itself, 20 and 0. With the switch off it must
  // survive Begin and End; with it on, Begin selects 20 and End leaves 0.
  renderer->SetBlendPreset(5);
  pass.SetQuerySwitch(0);
  pass.Begin();
  EXPECT_EQ(device->GetBlendState(), renderer->GetBlendState(5));
  pass.End();
  EXPECT_EQ(device->GetBlendState(), renderer->GetBlendState(5));
  pass.SetQuerySwitch(1);
  pass.Begin();
  EXPECT_EQ(device->GetBlendState(), renderer->GetBlendState(20));
  pass.End();
  EXPECT_EQ(device->GetBlendState(), renderer->GetBlendState(0));
}

// ---- depth passes ----

TEST_F(RX3ObjectPasses, ZColorClearsAndRunsFlareQueriesWithAnEmptyList) {
  RX3_ZColorPass& pass = *pipeline->ZColorPass();
  // Starts from zero so that the value 1 read at the end can be credited to the ZColor pass.
  pipeline->LensFlarePass()->SetQuerySwitch(0);
  RX3_RenderList empty;
  pipeline->DrawList(&pass, "ZColor", empty);
  const auto clears = Calls("Clear");
  ASSERT_EQ(clears.size(), 1u);
  // The mask keeps just the depth and colour bits, so depth must be cleared and colour must not,
  // while stencil may go either way.
  EXPECT_EQ(clears[0].args[1] & (pd3d9::D3DCLEAR_ZBUFFER | pd3d9::D3DCLEAR_TARGET), pd3d9::D3DCLEAR_ZBUFFER);
  EXPECT_EQ(pipeline->LensFlarePass()->GetQuerySwitch(), 1u);
}

TEST_F(RX3ObjectPasses, ZColorDrawsPlainElementsWithDepthMode5AndCaptures) {
  RX3_ZColorPass& pass = *pipeline->ZColorPass();
  renderer->SetFrameTime(0.25f);
  pass.Begin();
  // The capture flag lives between Begin and End: it is set here and must be gone after End.
  EXPECT_NE(renderer->GetRenderFlags() & RX3_Renderer::kRenderSceneCapture, 0u);
  GRD_PassContext& state = *pass.GetPassState();
  EXPECT_EQ(state.depthStates[0], renderer->GetDepthStencilState(5, 0));
  EXPECT_EQ(state.depthStates[1], renderer->GetDepthStencilState(4, 0));
  EXPECT_NE(state.passFlags & GRD_PassContext::kQueried, 0u);
  EXPECT_EQ(device->GetBlendState(), renderer->GetBlendState(20));
  EXPECT_EQ(Vertex(11), (std::array<float, 4>{0.25f, 0.25f, 0.25f, 0.25f}));
  for (RX3_GlobalDefine d : {RX3_kUseFog, RX3_kUseSun, RX3_kBoxEnv0}) {
    EXPECT_FALSE(Has(state.vertexAnd, d));
    EXPECT_FALSE(Has(state.pixelAnd, d));
  }
  // The variance shadow define is stripped from the pixel stage alone; the vertex stage keeps it.
  EXPECT_FALSE(Has(state.pixelAnd, RX3_kUseVsm));
  EXPECT_TRUE(Has(state.vertexAnd, RX3_kUseVsm));
  pass.End();
  EXPECT_EQ(renderer->GetRenderFlags() & RX3_Renderer::kRenderSceneCapture, 0u);
  EXPECT_EQ(device->GetBlendState(), renderer->GetBlendState(0));
}

TEST_F(RX3ObjectPasses, ZPrepassFillsTheNormalPositionTargetWithTheFarDistance) {
  RX3_ZPrepass& pass = *pipeline->ZPrepass();
  // The target must not exist yet, so that this run is the one that has to deal with its absence.
  ASSERT_EQ(pipeline->GetNormalPositionTarget(), nullptr);
  // Taken before the run to check that each context the prepass pushes is popped again.
  const u32 depth = renderer->GetContextDepth();
  ObjectPassesTestItem item;
  RX3_DrawItem* items[] = {&item};
  pass.Execute({items, 1});
  // The prepass's depth and stencil clear.
  u32 depthClears = 0;
  for (const control::LoggedCall& c : Calls("Clear"))
    if ((c.args[1] & pd3d9::D3DCLEAR_ZBUFFER) && !(c.args[1] & pd3d9::D3DCLEAR_TARGET)) ++depthClears;
  EXPECT_GE(depthClears, 1u);
  EXPECT_EQ(item.draws, 1u);
  EXPECT_EQ(renderer->GetContextDepth(), depth);
  EXPECT_EQ(renderer->GetRenderFlags() & RX3_Renderer::kRenderSceneCapture, 0u);
  EXPECT_EQ(pass.GetPassState()->depthStates[0], renderer->GetDepthStencilState(5, 2));
  EXPECT_EQ(pass.GetPassState()->depthStates[1], renderer->GetDepthStencilState(4, 2));
  EXPECT_EQ(Calls("Clear").size(), 1u);  // depth and stencil; the colour fill is a shader clear
  EXPECT_EQ(renderer->GetCurrentViewportRecord()->distances.values[0], 10000.0f);
  // The shader clear's colour is zero in the first three components and holds the far distance in
  // the fourth, the same 10000 as in the viewport record.
  EXPECT_EQ(Pixel(0), (std::array<float, 4>{0.0f, 0.0f, 0.0f, 10000.0f}));
}

TEST_F(RX3ObjectPasses, ShadowMapBlendFlagsAndBiasReset) {
  RX3_ShadowMapPass& pass = *pipeline->ShadowMapPass();
  GRD_PassContext& state = *pass.GetPassState();
  pass.projectionKind = 1;
  // The values 3, 7 and 9 differ from each other, so a term copied to the wrong vector or slot
  // would show up below.
  pass.depthRangeTerms[2] = 3.0f;
  pass.positionTerms[1] = 7.0f;
  pipeline->GetShadowMatrix().SetIdentity();
  pipeline->GetShadowMatrix().m[3][0] = 9.0f;
  const bool depthShadow = device->IsFeatureBit2() != 0;
  for (u32 colour : {0u, 1u}) {
    SCOPED_TRACE(testing::Message() << "colour shadow " << colour);
    pass.colourShadow = colour;
    pass.Begin();
    // Preset 20 needs a device with depth shadows and no colour shadow. With colour shadows on, or
    // without the device feature, the preset is 0, so the test fits both kinds of device.
    const u32 blend = depthShadow && !colour ? 20 : 0;
    EXPECT_EQ(device->GetBlendState(), renderer->GetBlendState(blend));
    EXPECT_EQ((state.passFlags & GRD_PassContext::kShadowVariance) != 0, colour != 0);
    EXPECT_EQ((state.passFlags & GRD_PassContext::kShadowDepthBias) != 0, depthShadow);
    EXPECT_NE(state.passFlags & GRD_PassContext::kShadowSecondScale, 0u);
    EXPECT_EQ((state.passFlags & GRD_PassContext::kMirrored) != 0, pipeline->GetMirrorWord() != 0);
    EXPECT_EQ(state.shadowVector1[2], 3.0f);
    EXPECT_EQ(state.shadowVector2[1], 7.0f);
    // Set as element [3][0] and found at [0][3]: the matrix reaches the pass state transposed.
    EXPECT_EQ(state.matrixE.m[0][3], 9.0f);
    device->SetDepthBias(0.5f);
    pass.End();
    // End resets the bias just where depth shadows are in use. Elsewhere the 0.5 remains, which is
    // why the next line clears it before the following round.
    EXPECT_EQ(device->GetDepthBias(), depthShadow ? 0.0f : 0.5f);
    device->SetDepthBias(0.0f);
  }
  pass.projectionKind = 0;
  pass.Begin();
  EXPECT_EQ(state.passFlags & GRD_PassContext::kShadowSecondScale, 0u);
  pass.End();
}

// ---- post-effect objects ----

TEST_F(RX3ObjectPasses, BloomUploadsTheFourthPowerAndMaskResetsItsStates) {
  RX3_BloomObjectsPass& bloom = *pipeline->BloomObjectsPass();
  // The upload is the fourth power of this value, 2 * 2 * 2 * 2 = 16, repeated in all four
  // components.
  renderer->GetCurrentViewportRecord()->valueE1 = 2.0f;
  bloom.Begin();
  EXPECT_EQ(Vertex(6), (std::array<float, 4>{16.0f, 16.0f, 16.0f, 16.0f}));
  EXPECT_EQ(device->GetBlendState(), renderer->GetBlendState(5));
  EXPECT_EQ(device->GetDepthStencilState(), renderer->GetDepthStencilState(1, 0));
  bloom.End();
  EXPECT_EQ(device->GetBlendState(), renderer->GetBlendState(0));
  EXPECT_EQ(device->GetDepthStencilState(), renderer->GetDepthStencilState(0, 0));
  RX3_PostProcessMaskPass& mask = *pipeline->PostProcessMaskPass();
  mask.Begin();
  EXPECT_EQ(mask.GetPassState()->depthStates[1], renderer->GetDepthStencilState(4, 0));
  EXPECT_EQ(device->GetDepthStencilState(), renderer->GetDepthStencilState(1, 0));
  mask.End();
  EXPECT_EQ(device->GetDepthStencilState(), renderer->GetDepthStencilState(0, 0));
}

// ---- forward sun shadow ----

TEST_F(RX3ObjectPasses, ForwardSunShadowDefinesNeedBothSunFlags) {
  u32 vertex[2] = {}, pixel[2] = {};
  pipeline->SetupForwardSunShadow(vertex, pixel);  // deferred: the shadow target on stage 12
  EXPECT_EQ(vertex[0] | vertex[1] | pixel[0] | pixel[1], 0u);
  renderer->SetForwardMode(true);
  control::ClearCallLog();
  pipeline->SetupForwardSunShadow(vertex, pixel);  // no sun: the shadow target on stage 12
  // The same words went through both calls, so neither the deferred call nor the forward one
  // without a sun may set a bit.
  EXPECT_EQ(vertex[0] | vertex[1] | pixel[0] | pixel[1], 0u);
  RX3_Light sun;
  sun.SetType(RX3_Light::kTypeSun);
  renderer->SetSunLight(&sun);
  struct Case {
    u32 flags;
    bool defines, fade;
  };
  // Either sun flag alone gives no defines; 0x800040 holds both and gives all three. Adding bit
  // 0x100000 makes 0x900040, which also turns on the cascade fade.
  for (const Case c : {Case{0x800000, false, false}, Case{0x40, false, false}, Case{0x800040, true, false},
                       Case{0x900040, true, true}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags);
    sun.SetLightFlags(c.flags);
    // Fresh zeroed words for each row keep the defines of one row out of the next.
    u32 v[2] = {}, p[2] = {};
    pipeline->SetupForwardSunShadow(v, p);
    for (RX3_GlobalDefine d : {RX3_kUseShadowForward, RX3_kUseSunShadow, RX3_kUseSun}) {
      EXPECT_EQ(Has(v, d), c.defines) << RX3_GlobalDefineNames[d];
      EXPECT_EQ(Has(p, d), c.defines) << RX3_GlobalDefineNames[d];
    }
    EXPECT_EQ(Has(p, RX3_kCascadedViewportFade), c.fade);
  }
  // The sun is a local object, so the renderer's pointer to it is cleared before it goes out of
  // scope and before TearDown runs.
  renderer->SetSunLight(nullptr);
}

}  // namespace
