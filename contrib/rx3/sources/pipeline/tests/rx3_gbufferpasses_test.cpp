/*
 * Checks the passes that fill and amend the G-buffer: the fill itself, stencil marks, decals,
 * projected textures and smog. Most tests push the G-buffer's contexts by hand, call a pass
 * directly and read states, constants, targets and shader keys back from the device; the last two
 * run real frames. The fixture registers defines and effects before it creates the renderer, so
 * that techniques and define masks can be looked up at start-up. Contexts and targets taken by a
 * test have to be given back in reverse order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_rendercontext.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/pipeline/rx3_passes.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlist.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visuals/rx3_projector.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_passcontext.h"
#include "engine/grd/grd_textures.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "keel/memory/ref32.h"
#include "platform/d3d9/d3d9control.h"

namespace {

namespace control = pd3d9::control;

// The global define bits the fixture gives each renderer define: low bits from 8 upwards,
// then the high word (effect defines take the low bits by position).
GRD_DefineMask GBufferPassesTestBit(u32 i) { return i < 24 ? GRD_DefineMask(1u << (8 + i), 0) : GRD_DefineMask(0, 1u << (i - 24)); }

// A draw item without render elements: its visual draw is counted.
class GBufferPassesTestItem : public RX3_DrawItem {
 public:
  // With a count of 0 the item offers no index to ask GetRenderElement for, so a null answer is
  // enough. What remains is DrawWithVisual, and its counter tells how often a pass drew the item.
  u32 GetRenderElementCount() const override { return 0; }
  GRD_RenderElement* GetRenderElement(u32) const override { return nullptr; }
  void DrawWithVisual() override { ++draws; }
  u32 draws = 0;
};

// Holds the effect database as a member because the global pointer refers to it for the whole
// test. The renderer owns the pipeline, so that pointer holds only until the renderer is shut
// down.
class RX3GBufferPasses : public ::testing::Test {
 protected:
  void SetUp() override {
    grdtest::BeginDeviceTest();
    ASSERT_NE(grdtest::CreatePlainDevice(), nullptr);
    for (u32 i = 0; i < RX3_kGlobalDefineCount; ++i) {
      // Define 0 gets bit 8 of the low word, define 23 bit 31, and define 24 starts again at bit 0
      // of the high word. No two defines share a bit, so a mask check cannot mistake one for
      // another.
      const GRD_DefineMask bit = GBufferPassesTestBit(i);
      ASSERT_TRUE(GRD_AddGlobalDefine(&GRD_GetPixelGlobalDefines(), RX3_GlobalDefineNames[i], bit.low, bit.high));
    }
    GRD_EffectEntry* utils = GRD_AppendEffect(&m_Effects, "core/utils.fx");
    for (const char* name : {"tech_Copy", "tech_MulConst", "tech_FillConst", "tech_QuadStencil", "tech_GeomStencil",
                             "tech_LinearizeZBuffer", "tech_CopyW", "tech_MulAdd", "tech_ComputeNormal", "tech_FillZPos"})
      GRD_AppendTechnique(utils, name, "VS", "PS");
    for (const char* name : {"USE_MRT1", "TEST_ENVLIGHT_INTENSITY", "EXCLUDE_LIGHTMAPPED_OBJECTS"})
      GRD_AppendEffectDefine(utils, name, 0);
    GRD_EffectEntry* projection = GRD_AppendEffect(&m_Effects, "core/textureProjection.fx");
    GRD_AppendTechnique(projection, "tech_TextureProjection_Deferred", "VS", "PS");
    for (const char* name : {"USE_NORMAL_ATTENUATION", "USE_LIGHT_ATTENUATION"})
      GRD_AppendEffectDefine(projection, name, 0);
    GRD_EffectEntry* smog = GRD_AppendEffect(&m_Effects, "quorrel/smog.fx");
    for (const char* name : {"tech_2D", "tech_FixSmogMaskedByOpaque", "tech_DownscaleDepthBuffer", "tech_EdgeDetect",
                             "tech_UpscaleReducedBuffer", "tech_FixupEdges", "tech_BlurHiResolutionEdges",
                             "tech_ClipFrontFaces"})
      GRD_AppendTechnique(smog, name, "VS", "PS");
    for (const char* name : {"SMOG_DEBUG", "USE_SMOG_TEX"}) GRD_AppendEffectDefine(smog, name, 0);
    // Has to come before the renderer is created: the passes look their effects up at start-up and
    // would otherwise find none of them.
    GRD_SetEffectDatabase(&m_Effects);
    ASSERT_TRUE(rx3test::CreateEngineRenderer(&m_Window));
    renderer = RX3_Renderer::Get();
    pipeline = renderer->GetPipeline();
    ASSERT_NE(pipeline, nullptr);
    device = renderer->GetDevice();
    Frame({View(0)});  // sets the back-buffer targets up
    // Drops the calls of start-up and of the first frame, so tests that count log lines see only
    // their own.
    control::ClearCallLog();
  }
  void TearDown() override {
    // The renderer goes first because its passes use the database. The global pointer is then
    // cleared before the entries behind it are freed, and the device goes last.
    RX3_Renderer::Shutdown();
    RX3_GetRendererSeams() = {};
    GRD_SetEffectDatabase(nullptr);
    GRD_FreeEffectDatabase(&m_Effects);
    grdtest::EndDeviceTest();
  }
  static RenderViewRecord View(u32 list) {
    RenderViewRecord v{};
    v.listIndex = list;
    v.viewIndex = list;
    v.viewport.width = 640;
    v.viewport.height = 480;
    v.viewport.left = v.viewport.top = 0;
    v.viewport.SetScreen(0, 0, 640, 480);
    v.viewport.camera.InitPerspective();
    v.viewport.camera.SetFieldOfView(1.0f);
    v.viewport.SizeView();
    v.mainCameraMatrix.SetIdentity();
    return v;
  }
  void Frame(std::initializer_list<RenderViewRecord> views) {
    for (const RenderViewRecord& v : views) renderer->AddView(v);
    renderer->RunFrame(0, 0);
    renderer->WaitRenderThread();
  }
  // The G-buffer's context as the frame pushes it over the view's: normal/position, light
  // parameters, albedo and the scene colour, with the back-buffer depth.
  void PushGBuffer(bool withView = true) {
    // The view's own context lies below the G-buffer's. A caller that still has it on the stack
    // passes false, so the stack does not grow and the pops in PopGBuffer still match.
    if (withView) renderer->PushContext()->SetColorTarget(0, renderer->GetBackBufferColor(), 0, 0);
    // The targets must exist before the context below can name them.
    pipeline->AcquireGBufferTargets();
    RX3_RenderContext* context = renderer->PushContext();
    ASSERT_NE(context, nullptr);
    context->SetColorTarget(0, pipeline->GetNormalPositionTarget(), 0, 0);
    context->SetColorTarget(1, pipeline->GetLightParamTarget(), 0, 0);
    context->SetColorTarget(2, pipeline->GetAlbedoTarget(), 0, 0);
    context->SetColorTarget(3, renderer->GetBackBufferColor(), 0, 0);
    context->SetDepthTarget(renderer->GetBackBufferDepth());
    // Setting targets on the context does not by itself put them on the device. Tests read the
    // device's target set, so the context is applied once everything is filled in.
    renderer->ApplyContext();
  }
  void PopGBuffer() {
    // Two pops for the two pushes, the G-buffer's context and the view's. The targets are released
    // only when no context names them any more.
    renderer->PopContext();
    renderer->PopContext();
    pipeline->ReleaseGBufferTargets();
  }
  static u64 Draws() { return control::TotalDrawCallCount(); }
  std::array<float, 4> Pixel(u32 reg) const { return control::PixelConstantOf(device->GetD3DDevice(), reg); }
  std::array<float, 4> Vertex(u32 reg) const { return control::VertexConstantOf(device->GetD3DDevice(), reg); }
  // The pixel define mask of the shader key bound last.
  GRD_DefineMask BoundPixelMask() const {
    const u32* words = device->GetBoundKeyWords();
    // Word 2 is the low half of the pixel define mask and the low 20 bits of word 3 the high half.
    // The upper 12 bits of word 3 are not part of the mask and are cut off so that masks can be
    // compared.
    return {words[2], words[3] & 0xFFFFF};
  }
  static bool Has(GRD_DefineMask mask, RX3_GlobalDefine define) {
    const GRD_DefineMask bit = RX3_GlobalDefineMasks[define];
    // True when at least one bit of the define is in the mask. A define with an empty mask would
    // give false every time, which is why the fixture registers them all.
    return ((mask.low & bit.low) | (mask.high & bit.high)) != 0;
  }
  static bool Has(const u32 words[2], RX3_GlobalDefine define) { return Has(GRD_DefineMask(words[0], words[1]), define); }

  int m_Window = 0;
  GRD_EffectDatabase m_Effects{};
  RX3_Renderer* renderer = nullptr;
  RX3_DeferredPipeline* pipeline = nullptr;
  GRD_Device* device = nullptr;
};

// ---- G-buffer ----

TEST_F(RX3GBufferPasses, GBufferBeginSetsStatesMasksAndConstants) {
  // These defines leave both the vertex and the pixel mask in deferred mode. The next list leaves
  // the pixel mask only, and the baked-lighting list depends on the switch word and not on the
  // mode.
  static constexpr RX3_GlobalDefine kVertexLost[] = {RX3_kUseFog,          RX3_kBoxEnv1,     RX3_kBoxEnv0,
                                                     RX3_kUseShadowForward, RX3_kUseSunShadow, RX3_kUseSun};
  static constexpr RX3_GlobalDefine kPixelOnlyLost[] = {RX3_kSunShadow3Viewports, RX3_kSunShadow2Viewports, RX3_kUseVsm,
                                                        RX3_kCascadedViewportFade};
  static constexpr RX3_GlobalDefine kBaked[] = {RX3_kUseSh, RX3_kUseRnm, RX3_kUseLightmap};
  RX3_GBufferPass& pass = *pipeline->GBufferPass();
  GRD_PassContext& state = *pass.GetPassState();
  RX3_RenderParams& params = *renderer->GetCurrentViewportRecord();
  // The colours have four different bytes or nearly so, to pin the order of the channels:
  // 0xFF336699 arrives as 0x99, 0x66, 0x33 over 255 with alpha 1, and 0x80402010 as 0x10, 0x20,
  // 0x40, 0x80 over 255.
  renderer->SetAmbientColor(0xFF336699u);
  params.secondAmbientColor = 0x80402010u;
  renderer->SetFrameTime(0.25f);
  renderer->GetPassDefineWords()[2] = 0x12345678u;  // Begin starts the words afresh

  struct Case {
    bool forward;
    bool noBaked;
  };
  // The same pass object goes through all four combinations, so Begin has to set define bits again
  // as well as remove them; a mask that only ever loses bits fails in the third case.
  for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << "forward " << c.forward << " no baked lighting " << c.noBaked);
    renderer->SetForwardMode(c.forward);
    params.switchWord = c.noBaked ? 1 : 0;
    // Cleared by hand before each Begin, so that finding it set afterwards proves that Begin sets
    // it.
    state.passFlags &= ~GRD_PassContext::kSkipOccluded;
    pass.Begin();
    for (RX3_GlobalDefine d : kVertexLost) {
      EXPECT_EQ(Has(state.vertexAnd, d), c.forward) << RX3_GlobalDefineNames[d];
      EXPECT_EQ(Has(state.pixelAnd, d), c.forward) << RX3_GlobalDefineNames[d];
    }
    for (RX3_GlobalDefine d : kPixelOnlyLost) {
      EXPECT_TRUE(Has(state.vertexAnd, d)) << RX3_GlobalDefineNames[d];
      EXPECT_EQ(Has(state.pixelAnd, d), c.forward) << RX3_GlobalDefineNames[d];
    }
    for (RX3_GlobalDefine d : kBaked) {
      EXPECT_TRUE(Has(state.vertexAnd, d)) << RX3_GlobalDefineNames[d];
      EXPECT_EQ(Has(state.pixelAnd, d), !c.noBaked) << RX3_GlobalDefineNames[d];
    }
    // Instancing is in none of the three lists. It stands for the defines that have to get
    // through, so a mask that was simply zeroed would be caught.
    EXPECT_TRUE(Has(state.pixelAnd, RX3_kUseInstancing));
    EXPECT_EQ(state.pixelOr[0] | state.pixelOr[1], 0u);
    EXPECT_EQ(renderer->GetPassDefineWords()[2], 0u);
    // The four slots follow one pattern, slot i using (i & 1, 2 + (i >> 1)): slot 1 gives (1, 2)
    // and slot 2 gives (0, 3).
    EXPECT_EQ(state.depthStates[0], renderer->GetDepthStencilState(0, 2));
    EXPECT_EQ(state.depthStates[1], renderer->GetDepthStencilState(1, 2));
    EXPECT_EQ(state.depthStates[2], renderer->GetDepthStencilState(0, 3));
    EXPECT_EQ(state.depthStates[3], renderer->GetDepthStencilState(1, 3));
    EXPECT_NE(state.passFlags & GRD_PassContext::kSkipOccluded, 0u);
    const std::array<float, 4> ambient = {0x99 / 255.0f, 0x66 / 255.0f, 0x33 / 255.0f, 1.0f};
    const std::array<float, 4> second = {0x10 / 255.0f, 0x20 / 255.0f, 0x40 / 255.0f, 0x80 / 255.0f};
    EXPECT_EQ(Pixel(26), ambient);
    EXPECT_EQ(Pixel(27), second);
    EXPECT_EQ(Vertex(10), (std::array<float, 4>{0.25f, 0.25f, 0.25f, 0.25f}));
    EXPECT_EQ(device->GetBlendState(), renderer->GetBlendState(0));
    pass.End();
    // End must put the plain state back, or the G-buffer's stencil states would stay on for
    // whatever is drawn next.
    EXPECT_EQ(device->GetDepthStencilState(), renderer->GetDepthStencilState(0, 0));
  }
}

TEST_F(RX3GBufferPasses, FillHolesDrawsTheBackgroundOnlyWithItsSwitch) {
  RX3_GBufferPass& pass = *pipeline->GBufferPass();
  renderer->SetBackgroundColor(0x00FF8040u);
  PushGBuffer();
  const u32 depth = renderer->GetContextDepth();
  // With the switch off the call may neither draw nor touch the context stack, so the depth is
  // compared as well as the draw count.
  pipeline->SetFillHoleSwitch(0);
  u64 before = Draws();
  pass.FillHoles(0);
  EXPECT_EQ(Draws(), before);
  EXPECT_EQ(renderer->GetContextDepth(), depth);

  pipeline->SetFillHoleSwitch(1);
  const f32 far = renderer->GetDefaultView()->GetFar();
  struct Case {
    u32 view;
    bool highRange;
    u32 blend, depthMode;
  };
  // The view number alone changes the blend and depth states. High range changes only the colour's
  // scale, which is why its states equal those of the first case.
  for (const Case c : {Case{0, false, 0, 1}, Case{1, false, 18, 0}, Case{0, true, 0, 1}}) {
    SCOPED_TRACE(testing::Message() << "view " << c.view << " high range " << c.highRange);
    renderer->SetHdr(c.highRange);
    before = Draws();
    pass.FillHoles(c.view);
    EXPECT_EQ(Draws(), before + 1);
    EXPECT_EQ(renderer->GetContextDepth(), depth) << "the G-buffer context is replaced, not stacked";
    // Normal/position and the scene colour (the G-buffer context's target 3).
    const GRD_TargetSet& set = device->GetCurrentTargetSet();
    EXPECT_EQ(set.colorCount, 2u);
    // The fill writes two targets: normal/position stays in slot 0 and the scene colour moves from
    // slot 3 to slot 1.
    EXPECT_EQ(set.color[0].texture, pipeline->GetNormalPositionTarget()->GetDeviceTexture());
    EXPECT_EQ(set.color[1].texture, renderer->GetBackBufferColor()->GetDeviceTexture());
    EXPECT_EQ(device->GetBlendState(), renderer->GetBlendState(c.blend));
    EXPECT_EQ(device->GetDepthStencilState(), renderer->GetDepthStencilState(c.depthMode, 0));
    // High range divides the colour by 4 more: the lowest byte 0x40 becomes 64 / 1020, about
    // 0.063, instead of 64 / 255. The far distance in the fourth component is not scaled.
    const f32 k = c.highRange ? 4.0f : 1.0f;
    EXPECT_EQ(Pixel(0), (std::array<float, 4>{0x40 / (255.0f * k), 0x80 / (255.0f * k), 0xFF / (255.0f * k), far}));
    // The largest float below 1. It puts the quad just in front of depth 1 instead of exactly on
    // it.
    EXPECT_EQ(Vertex(device->GetQuadConstantRegister() + 2)[0], 0.99999994f);
    // The first key word holds the effect in its low 7 bits and the technique in the 4 bits above.
    // Effect 5 with technique 3 would be 3 << 7 | 5 = 389.
    EXPECT_EQ(device->GetBoundKeyWords()[0] & 0x7F, pass.GetEffect());
    EXPECT_EQ((device->GetBoundKeyWords()[0] >> 7) & 0xF, pass.GetTechnique(0));
    EXPECT_EQ(BoundPixelMask(), renderer->GetCoreDefine(0));
    // Put the G-buffer context back for the next case.
    renderer->PopContext();
    // The pop above removed the context that FillHoles left in place of the G-buffer's. The view's
    // context is still below, hence false.
    PushGBuffer(false);
  }
  renderer->SetHdr(false);
  PopGBuffer();
}

// ---- stencil marks ----

TEST_F(RX3GBufferPasses, StencilRectangleAndVolumeMarks) {
  PushGBuffer();
  const RX3_Rect rect = {0.25f, 0.5f, 0.75f, 1.0f};
  for (bool restore : {false, true}) {
    SCOPED_TRACE(restore ? "restoring the blend" : "keeping the blend");
    const u64 before = Draws();
    renderer->PrepareStencilRect(rect, restore);
    EXPECT_EQ(Draws(), before + 1);
    EXPECT_EQ(device->GetDepthStencilState(), renderer->GetDepthStencilState(0, 6));
    // Blend state 20 is used for the mark. Without the restore it stays bound, which saves the
    // caller a change when another mark follows; with it state 0 comes back.
    EXPECT_EQ(device->GetBlendState(), renderer->GetBlendState(restore ? 0 : 20));
    EXPECT_EQ(device->GetBoundKeyWords()[0] & 0x7F, renderer->GetUtilsEffect());
    EXPECT_EQ((device->GetBoundKeyWords()[0] >> 7) & 0xF, renderer->GetCoreTechnique(3));
    EXPECT_EQ(BoundPixelMask(), renderer->GetCoreDefine(0)) << "USE_MRT1: the G-buffer binds four targets";
  }
  // One colour target: no USE_MRT1. The clear runs whatever the device's clear-on-pass
  // capability (its projector caller skips it then).
  renderer->PushContext()->SetColorTarget(0, renderer->GetBackBufferColor(), 0, 0);
  renderer->ApplyContext();
  // A precondition of the check that follows: only with a single colour target may the USE_MRT1
  // define be absent.
  ASSERT_EQ(device->GetCurrentTargetSet().colorCount, 1u);
  renderer->SetStencilClearOnPass(true);
  u64 before = Draws();
  renderer->PrepareStencilRect(rect, true);
  EXPECT_EQ(Draws(), before + 1);
  EXPECT_TRUE(BoundPixelMask().IsEmpty());
  renderer->SetStencilClearOnPass(false);
  renderer->PopContext();
  // The pop changes the stack only. Applying the context puts the four G-buffer targets back on
  // the device, which the volume mark below needs for its USE_MRT1 check.
  renderer->ApplyContext();

  mth::Matrix44 view, projection, world;
  view.SetIdentity();
  view.SetRow(3, {0.0f, 0.0f, 10.0f}, 1.0f);
  projection.SetPerspectiveFov(1.0f, 4.0f / 3.0f, 0.1f, 100.0f);
  renderer->UpdateViewMatrices(view, projection);
  world.SetIdentity();
  // An x scale of 2 and an uneven shift make the matrix lopsided, so swapped factors or a missing
  // transpose would change the constants.
  world.SetRow(0, {2.0f, 0.0f, 0.0f}, 0.0f);
  world.SetRow(3, {1.0f, -1.0f, 3.0f}, 1.0f);
  mth::Matrix44 worldView, toClip;
  worldView.Mul4x4(world, view);
  toClip.Mul4x4(worldView, projection);
  before = Draws();
  renderer->MarkVolumeStencil(pipeline->GetLightBox(), world, true);
  EXPECT_EQ(Draws(), before + 1);
  EXPECT_EQ(device->GetDepthStencilState(), renderer->GetDepthStencilState(1, 7));
  EXPECT_EQ(device->GetBlendState(), renderer->GetBlendState(20));
  EXPECT_EQ(device->GetCullMode(), 0u);
  EXPECT_EQ((device->GetBoundKeyWords()[0] >> 7) & 0xF, renderer->GetCoreTechnique(4));
  EXPECT_EQ(BoundPixelMask(), renderer->GetCoreDefine(0)) << "USE_MRT1 with the G-buffer's targets";
  // The shader gets the matrix transposed: register 4 + r holds column r of the product world x
  // view x projection. The x shift, m[3][0], therefore ends up in the last component of register
  // 4.
  for (u32 r = 0; r < 4; ++r)
    for (u32 c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(Vertex(4 + r)[c], toClip.m[c][r]) << r << c;
  // Without the technique the caller's shaders stay bound.
  device->BindShaderVariant(renderer->GetUtilsEffect(), renderer->GetCoreTechnique(0), {}, {});
  renderer->MarkVolumeStencil(pipeline->GetLightBox(), world, false);
  EXPECT_EQ((device->GetBoundKeyWords()[0] >> 7) & 0xF, renderer->GetCoreTechnique(0));
  PopGBuffer();
}

// ---- decals ----

TEST_F(RX3GBufferPasses, DecalTargetsMasksAndSampler) {
  RX3_GBufferDecalPass& pass = *pipeline->GBufferDecalPass();
  PushGBuffer();
  const u32 depth = renderer->GetContextDepth();
  GRD_Texture* gbuffer[3] = {pipeline->GetNormalPositionTarget()->GetDeviceTexture(),
                             pipeline->GetLightParamTarget()->GetDeviceTexture(),
                             pipeline->GetAlbedoTarget()->GetDeviceTexture()};
  // With three targets the pass writes the albedo as well and its mask is 0x400; with two it
  // leaves the albedo out and the mask is 0x200.
  for (bool three : {true, false}) {
    SCOPED_TRACE(three ? "three targets" : "two targets");
    pass.PushTargets(three);
    EXPECT_EQ(renderer->GetContextDepth(), depth + 1);
    EXPECT_EQ(pass.GetPassMask(), three ? 0x400u : 0x200u);
    EXPECT_EQ(pass.GetPassState()->passMask, pass.GetPassMask());
    const GRD_TargetSet& set = device->GetCurrentTargetSet();
    EXPECT_EQ(set.colorCount, three ? 3u : 2u);
    for (u32 i = 0; i < set.colorCount; ++i) EXPECT_EQ(set.color[i].texture, gbuffer[i]) << i;
    EXPECT_EQ(set.depth, renderer->GetBackBufferDepth()->GetDeviceTexture());
    // The albedo is on stage 14 only when it is not a target, since Direct3D 9 does not define
    // reading a texture that is being drawn into.
    EXPECT_EQ(device->GetStageTexture(14) == gbuffer[2], !three);
    pass.PopTargets(three);
    EXPECT_EQ(renderer->GetContextDepth(), depth);
    // After the pop the albedo is a target of the G-buffer's context again, so it must be off the
    // sampler stage in both cases.
    EXPECT_NE(device->GetStageTexture(14), gbuffer[2]);
    EXPECT_EQ(device->GetCurrentTargetSet().colorCount, 4u);
  }
  PopGBuffer();
}

TEST_F(RX3GBufferPasses, DecalsDrawNothingMirroredAndEndResetsDepthBias) {
  RX3_GBufferDecalPass& pass = *pipeline->GBufferDecalPass();
  GBufferPassesTestItem item;
  RX3_DrawItem* items[1] = {&item};
  // The mirrored view is tried first. The count still being 0 then, and 1 after the same list runs
  // unmirrored, shows that the view and not the list stopped the draw.
  renderer->SetMirroredView(true);
  pass.Execute({items, 1});
  EXPECT_EQ(item.draws, 0u);
  renderer->SetMirroredView(false);
  pass.Execute({items, 1});
  EXPECT_EQ(item.draws, 1u);
  // Begin: plain elements untested, tested ones less-or-equal; the baked-lighting defines go.
  EXPECT_EQ(pass.GetPassState()->depthStates[0], renderer->GetDepthStencilState(0, 0));
  EXPECT_EQ(pass.GetPassState()->depthStates[1], renderer->GetDepthStencilState(1, 0));
  EXPECT_FALSE(Has(pass.GetPassState()->pixelAnd, RX3_kUseSh));
  // The baked-lighting define is taken from the pixel mask only; the vertex mask keeps it.
  EXPECT_TRUE(Has(pass.GetPassState()->vertexAnd, RX3_kUseSh));
  f32 transform[4];
  RX3_GetScreenTexCoordTransform(transform, false);
  EXPECT_EQ(Vertex(10), (std::array<float, 4>{transform[0], transform[1], transform[2], transform[3]}));

  // Both biases are set to values other than 0, so that End has something to reset.
  device->SetDepthBias(0.5f);
  device->SetSlopeScaledDepthBias(2.0f);
  pass.End();
  EXPECT_EQ(device->GetDepthBias(), 0.0f);
  EXPECT_EQ(device->GetSlopeScaledDepthBias(), 0.0f);
  EXPECT_EQ(device->GetBlendState(), renderer->GetBlendState(0));
  // Without a bias set nothing is sent.
  control::ClearCallLog();
  // The biases are 0 by now. A second End that sends no render state shows that the reset is
  // skipped when there is nothing to undo.
  pass.End();
  EXPECT_EQ(control::CallCount("SetRenderState"), 0u);
}

// ---- texture projection ----

class RX3TextureProjection : public RX3GBufferPasses {
 protected:
  // Makes a projector 5 units along z with a 2 x 2 opening and a far distance of 3. The fixture
  // keeps and deletes it, since render lists hold plain pointers. Link 0 means no light is needed.
  RX3_Projector* Make(u8 link = 0) {
    RX3_ProjDesc descriptor;
    descriptor.position[2] = 5.0f;
    descriptor.width = descriptor.height = 2.0f;
    descriptor.far = 3.0f;
    descriptor.link = link;
    auto* projector = new RX3_Projector();
    projector->ApplyDescriptor(descriptor);
    m_Made.push_back(projector);
    return projector;
  }
  void TearDown() override {
    // The projectors are deleted while the renderer still exists; the base class shuts it down
    // afterwards.
    for (RX3_Projector* p : m_Made) delete p;
    RX3GBufferPasses::TearDown();
  }
  std::vector<RX3_Projector*> m_Made;
};

TEST_F(RX3TextureProjection, LifetimeRemovesSwapsAndFades) {
  RX3_TextureProjectionPass& pass = *pipeline->TextureProjectionPass();
  renderer->SetClock(10.0);
  RX3_Projector* forever = Make();
  // This projector gets no lifetime, so its fade must still be 0.3 after the walk and not be
  // worked out from the clock.
  forever->SetFade(0.3f);
  RX3_Projector* expired = Make();
  expired->SetLifetime(5.0f, 5.0, 1.0f);  // age 5 = lifetime
  RX3_Projector* fading = Make();
  fading->SetLifetime(10.0f, 8.0, 16.0f);  // age 2: (10 - 2) / 16
  RX3_RenderList projectors, lights;
  for (RX3_Projector* p : {forever, expired, fading}) projectors.Add(p);
  PushGBuffer();
  pass.PushTargets();
  const u64 before = Draws();
  // The expired projector sits in the middle on purpose. Removing it moves the last one into slot
  // 1, so the walk has to look at slot 1 again; moving on to slot 2 would leave the fading
  // projector undrawn.
  pass.DrawProjectors(projectors, lights);
  pass.PopTargets();
  PopGBuffer();
  ASSERT_EQ(projectors.Count(), 2u);
  EXPECT_EQ(projectors.Get(0), forever);
  EXPECT_EQ(projectors.Get(1), fading);
  EXPECT_FLOAT_EQ(forever->GetFade(), 0.3f);
  EXPECT_FLOAT_EQ(fading->GetFade(), 0.5f);
  EXPECT_FALSE(fading->IsProbeLookupPending()) << "the swapped-in projector is walked";
  // Each drawn projector: the stencil rectangle, the box mark and its quad.
  EXPECT_EQ(Draws(), before + 6);
  EXPECT_EQ(renderer->GetCurrentPass(), &pass);
}

TEST_F(RX3TextureProjection, StencilStepsPerProjectorAndTargets) {
  RX3_TextureProjectionPass& pass = *pipeline->TextureProjectionPass();
  ASSERT_NE(pass.GetBlendState(), nullptr);
  RX3_RenderList projectors, lights;
  projectors.Add(Make());
  PushGBuffer();
  pass.PushTargets();
  EXPECT_EQ(pass.GetPassMask(), 0x200u);
  const GRD_TargetSet& set = device->GetCurrentTargetSet();
  EXPECT_EQ(set.colorCount, 2u);
  // The order differs from the G-buffer's: albedo is in slot 0 and the light parameters in slot 1.
  // Normal/position is not a target here, which leaves it free to be read from stage 15.
  EXPECT_EQ(set.color[0].texture, pipeline->GetAlbedoTarget()->GetDeviceTexture());
  EXPECT_EQ(set.color[1].texture, pipeline->GetLightParamTarget()->GetDeviceTexture());
  EXPECT_EQ(device->GetStageTexture(15), pipeline->GetNormalPositionTarget()->GetDeviceTexture());
  for (bool clearsOnPass : {false, true}) {
    SCOPED_TRACE(clearsOnPass ? "device clears stencil on pass" : "stencil rectangle");
    renderer->SetStencilClearOnPass(clearsOnPass);
    control::ClearCallLog();
    const u64 before = Draws();
    pass.DrawProjectors(projectors, lights);
    // A device that clears the stencil while it draws the projector needs no rectangle draw first:
    // the box mark and the quad make 2, and the rectangle makes it 3 otherwise.
    EXPECT_EQ(Draws(), before + (clearsOnPass ? 2u : 3u));
    EXPECT_EQ(rx3test::LoggedLineCount("SetRenderState(STENCILREF, 3)"), 1u);
    EXPECT_EQ(device->GetDepthStencilState(), renderer->GetDepthStencilState(0, 5));
    EXPECT_EQ(device->GetBlendState(), pass.GetBlendState());
    EXPECT_EQ(device->GetBoundKeyWords()[0] & 0x7F, pass.GetEffect());
    EXPECT_EQ((device->GetBoundKeyWords()[0] >> 7) & 0xF, pass.GetTechnique());
    const GRD_DefineMask normal(GRD_EffectID("core/textureProjection.fx"), "USE_NORMAL_ATTENUATION");
    // No light is linked, so only the normal attenuation is compiled in. The linked case in the
    // next test adds the light attenuation.
    EXPECT_EQ(BoundPixelMask(), normal);
  }
  renderer->SetStencilClearOnPass(false);
  pass.PopTargets();
  // Normal/position becomes a target again once the pass's context is popped, so it may not stay
  // on a sampler stage.
  EXPECT_NE(device->GetStageTexture(15), pipeline->GetNormalPositionTarget()->GetDeviceTexture());
  PopGBuffer();
}

TEST_F(RX3TextureProjection, LinkedSpotLightShapesTheProjector) {
  RX3_TextureProjectionPass& pass = *pipeline->TextureProjectionPass();
  RX3_Light spot;
  spot.SetType(RX3_Light::kTypeSpot);
  spot.SetProjectorLinkId(7);
  spot.SetRadii(2.0f, 1.0f);    // range below the start: 2.0001 is used
  spot.SetAngles(0.5f, 0.4f);   // inner past the outer: 0.399 is used
  mth::Matrix44 place;
  place.SetIdentity();
  place.SetRow(3, {1.0f, 2.0f, 3.0f}, 1.0f);
  spot.SetMatrix(place);
  RX3_Light omni;
  // The omni light carries the same link as the orphan. The orphan staying undrawn therefore shows
  // that the type of the light is checked and not just the number.
  omni.SetProjectorLinkId(9);  // an omni light never links
  RX3_RenderList projectors, lights;
  lights.Add(&omni);
  lights.Add(&spot);
  RX3_Projector* linked = Make(7);
  RX3_Projector* orphan = Make(9);
  // The orphan comes first, so the walk has to step over it without removing it to reach the
  // linked projector.
  projectors.Add(orphan);
  projectors.Add(linked);
  mth::Matrix44 view, projection;
  view.SetIdentity();
  projection.SetPerspectiveFov(1.0f, 4.0f / 3.0f, 0.1f, 100.0f);
  renderer->UpdateViewMatrices(view, projection);
  PushGBuffer();
  pass.PushTargets();
  const u64 before = Draws();
  pass.DrawProjectors(projectors, lights);
  pass.PopTargets();
  PopGBuffer();
  EXPECT_EQ(Draws(), before + 3) << "the orphan is skipped";
  ASSERT_EQ(projectors.Count(), 2u) << "and stays in the list";
  // The lookup is still pending because a skipped projector is left before that stage. In the
  // lifetime test the flag is cleared for the one that is drawn.
  EXPECT_TRUE(orphan->IsProbeLookupPending());
  EXPECT_EQ(Pixel(30), (std::array<float, 4>{1.0f, 2.0f, 3.0f, 0.0f}));
  const f32 n = 2.0f, r = 2.0001f, cosO = std::cos(0.4f), cosI = std::cos(0.399f);
  const std::array<float, 4> terms = Pixel(31);
  // The first two terms form a line over the distance d, d x terms[0] + terms[1], that is 1 at the
  // start and 0 at the range. Here they are about -10000 and 20001, which stays finite only
  // because the range was pushed past the start.
  EXPECT_FLOAT_EQ(terms[0], -1.0f / (r - n));
  EXPECT_FLOAT_EQ(terms[1], r / (r - n));
  // The last two terms do the same for the cosine of the angle, 0 at the outer cone and 1 at the
  // inner one. The two cosines differ by only about 0.0004, so float rounding is large and the
  // tolerance is relative.
  EXPECT_NEAR(terms[2], 1.0f / (cosI - cosO), std::fabs(terms[2]) * 1e-3f);
  EXPECT_NEAR(terms[3], cosO / (cosO - cosI), std::fabs(terms[3]) * 1e-3f);
  EXPECT_EQ(Pixel(32), (std::array<float, 4>{0.0f, 1.0f, 0.0f, 0.0f}));
  const GRD_DefineMask both = GRD_DefineMask(GRD_EffectID("core/textureProjection.fx"), "USE_NORMAL_ATTENUATION") |
                              GRD_DefineMask(GRD_EffectID("core/textureProjection.fx"), "USE_LIGHT_ATTENUATION");
  EXPECT_EQ(BoundPixelMask(), both);
}

TEST(RX3LightLink, OwnByteAndTemplateByte) {
  RX3_Light light;
  light.SetProjectorLinkId(0x21);
  light.SetTemplateFlags(0x44);
  // The two bytes differ, so an answer taken from the wrong source would show. The argument picks
  // the template's byte over the light's own.
  EXPECT_EQ(light.GetProjectorLinkId(false), 0x21);
  EXPECT_EQ(light.GetProjectorLinkId(true), 0x44);
}

// ---- smog ----

class RX3Smog : public RX3GBufferPasses {
 protected:
  void SetFog(u32 flags, f32 density = 500.0f) {
    // Starts from the renderer's current fog, so fields not named here keep their values. The
    // result goes both to the renderer and to the current viewport's record, which keeps the two
    // copies the same for code that reads either.
    RX3_FogParams fog = renderer->GetFog();
    fog.flags = flags;
    fog.density = density;
    fog.color = 0x00804020u;
    fog.smogA = 0.25f;
    fog.smogB = 3.0f;
    fog.smogC = 0.7f;
    fog.smogTexScale[0] = 0.125f;
    fog.smogTexScale[1] = 0.5f;
    renderer->SetFog(fog);
    renderer->GetCurrentViewportRecord()->fog = fog;
  }
};

TEST_F(RX3Smog, BufferIsAcquiredOnceFilledAndReleased) {
  RX3_SmogPass& pass = *pipeline->SmogPass();
  SetFog(RX3_FogParams::kSmogOn);
  renderer->SetFarLimit(800.0f);
  PushGBuffer();
  const u32 depth = renderer->GetContextDepth();
  GBufferPassesTestItem item;
  RX3_DrawItem* items[1] = {&item};
  pass.Execute({items, 1});
  RX3_Texture* buffer = pass.GetSmogBuffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(item.draws, 1u);
  EXPECT_EQ(renderer->GetContextDepth(), depth);
  const RX3_Texture* target0 = pipeline->GetNormalPositionTarget();
  EXPECT_EQ(buffer->GetWidth(), target0->GetWidth());
  EXPECT_EQ(buffer->GetHeight(), target0->GetHeight());
  EXPECT_EQ(GRD_TexCode(buffer->GetDeviceTexture()->m_Desc.format), 3u);
  // The buffer is cleared by a shader constant made from the far limit, stored negative: 800 gives
  // -800 in the second component.
  EXPECT_EQ(Pixel(0), (std::array<float, 4>{0.0f, -800.0f, 0.0f, 0.0f}));
  // An empty list still goes through Execute. The same pointer afterwards shows that a second call
  // in the frame reuses the buffer and does not take another one from the pool.
  pass.Execute({items, 0});
  EXPECT_EQ(pass.GetSmogBuffer(), buffer) << "acquired once per frame";
  pass.ReleaseBuffer();
  EXPECT_EQ(pass.GetSmogBuffer(), nullptr);

  // The debug flag keeps the buffer and tests and writes depth for tested elements.
  SetFog(RX3_FogParams::kSmogOn | RX3_FogParams::kSmogDebug);
  pass.Execute({items, 1});
  ASSERT_NE(pass.GetSmogBuffer(), nullptr);
  EXPECT_EQ(pass.GetPassState()->depthStates[1], renderer->GetDepthStencilState(4, 0));
  pass.ReleaseBuffer();
  pass.ReleaseFrameData();
  // While the debug flag is set neither of the two releases above gives the buffer back.
  EXPECT_NE(pass.GetSmogBuffer(), nullptr);
  SetFog(RX3_FogParams::kSmogOn);
  EXPECT_EQ(pass.GetPassState()->depthStates[0], renderer->GetDepthStencilState(0, 0));
  // The flag is off again at this point, so this release takes effect. It comes before the
  // G-buffer's contexts are popped.
  pass.ReleaseBuffer();
  PopGBuffer();
}

TEST_F(RX3Smog, ConstantsFollowTheSettingsAndTheClockAdvancesPerCall) {
  RX3_SmogPass& pass = *pipeline->SmogPass();
  renderer->SetFrameTime(0.5f);
  PushGBuffer();
  const f32 W = static_cast<f32>(pipeline->GetNormalPositionTarget()->GetWidth());
  const f32 H = static_cast<f32>(pipeline->GetNormalPositionTarget()->GetHeight());
  struct Case {
    f32 density;
    f32 term;  // log2(1 - density x 0.0001), the argument at least 1e-6
  };
  // A density of 500 gives 1 - 0.05 = 0.95. At 10000 the argument would be 0 and at 20000 it would
  // be -1, where the logarithm is infinite or not a number; the lower limit of 1e-6 keeps both
  // finite.
  for (const Case c : {Case{500.0f, std::log2(0.95f)}, Case{10000.0f, std::log2(1e-6f)}, Case{20000.0f, std::log2(1e-6f)}}) {
    SCOPED_TRACE(c.density);
    SetFog(RX3_FogParams::kSmogOn, c.density);
    const f32 clock = pass.GetSmogClock();
    pass.SetConstants();
    pass.SetConstants();
    // Each call adds the frame time of 0.5, so two calls move the clock by 1. A caller that sets
    // the constants twice in a frame makes the smog run twice as fast.
    EXPECT_FLOAT_EQ(pass.GetSmogClock(), clock + 1.0f);
    f32 transform[4];
    RX3_GetScreenTexCoordTransform(transform, false);
    EXPECT_EQ(Vertex(39), (std::array<float, 4>{transform[0], transform[1], transform[2], transform[3]}));
    const f32* reconstruction = pipeline->GetPositionReconstruction();
    EXPECT_EQ(Vertex(40), (std::array<float, 4>{reconstruction[0], reconstruction[1], reconstruction[2],
                                                reconstruction[3]}));
    // The sizes are those of a quarter-size buffer rounded down to whole texels before the
    // reciprocal is taken: a width of 642 gives 160 and so 1 / 160, not 4 / 642.
    EXPECT_EQ(Vertex(41), (std::array<float, 4>{1.0f / std::floor(W / 4), 1.0f / std::floor(H / 4), -1.0f,
                                                pass.GetSmogClock()}));
    EXPECT_EQ(Vertex(101), (std::array<float, 4>{c.term, 0.75f, 0.0f, 0.0f}));
    EXPECT_TRUE(std::isfinite(Vertex(101)[0]));
    EXPECT_EQ(Pixel(210), (std::array<float, 4>{3.0f * 0.1f, 0.7f, 0.0f, 0.0f}));
    // The fog colour 0x00804020 is unpacked from its lowest byte up, giving 0x20, 0x40, 0x80 over
    // 255. The density term takes the place of alpha.
    EXPECT_EQ(Pixel(211), (std::array<float, 4>{0x20 / 255.0f, 0x40 / 255.0f, 0x80 / 255.0f, c.term}));
    EXPECT_EQ(Pixel(212), (std::array<float, 4>{1.0f / W, 1.0f / H, 0.75f, c.term}));
  }
  PopGBuffer();
}

TEST_F(RX3Smog, CompositeTextureDefinesAndRgb10) {
  RX3_SmogPass& pass = *pipeline->SmogPass();
  const GRD_EffectID smog("quorrel/smog.fx");
  const GRD_DefineMask smogTex(smog, "USE_SMOG_TEX"), debug(smog, "SMOG_DEBUG");
  ASSERT_FALSE(smogTex.IsEmpty());
  SetFog(RX3_FogParams::kSmogOn);
  PushGBuffer();
  GBufferPassesTestItem item;
  RX3_DrawItem* items[1] = {&item};
  pass.Execute({items, 1});
  RX3_Texture* buffer = pass.GetSmogBuffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(device->GetCurrentTargetSet().color[0].texture, pipeline->GetNormalPositionTarget()->GetDeviceTexture())
      << "the composite draws into the context below the smog buffer's";
  renderer->SetHdr(true);
  u64 before = Draws();
  pass.Composite();
  EXPECT_EQ(Draws(), before + 1);
  // High range without a smog texture or the debug flag leaves the 10-bit define as the only one
  // in the key. The second half of the test switches every one of these the other way.
  EXPECT_EQ(BoundPixelMask(), RX3_GlobalDefineMasks[RX3_kUseRgb10A2]);
  EXPECT_EQ(device->GetStageTexture(12), buffer->GetDeviceTexture());
  EXPECT_EQ(device->GetBlendState(), renderer->GetBlendState(0)) << "restored";
  EXPECT_EQ(device->GetCullMode(), 1u);

  // A smog texture: USE_SMOG_TEX, c10-c14 and the texture on stage 0; the debug define.
  RX3_Texture* texture = buffer;  // any texture with a device texture will do
  SetFog(RX3_FogParams::kSmogOn | RX3_FogParams::kSmogDebug);
  // Set after SetFog, because that call replaces the record's whole fog block and would wipe the
  // texture reference.
  renderer->GetCurrentViewportRecord()->fog.smogTexture = Keel::ToRef32(texture);
  renderer->SetHdr(false);
  mth::Matrix44 view, projection;
  view.SetIdentity();
  view.SetRow(3, {4.0f, 5.0f, 6.0f}, 1.0f);
  projection.SetIdentity();
  renderer->UpdateViewMatrices(view, projection);
  before = Draws();
  pass.Composite();
  EXPECT_EQ(Draws(), before + 1);
  EXPECT_EQ(BoundPixelMask(), smogTex | debug);
  EXPECT_EQ(device->GetStageTexture(0), texture->GetDeviceTexture());
  // The view matrix moves the world by (4, 5, 6), so its inverse has -4 as x shift. The inverse is
  // sent transposed, which puts that shift in the fourth component of c10.
  EXPECT_EQ(Pixel(10), (std::array<float, 4>{1.0f, 0.0f, 0.0f, -4.0f}));
  EXPECT_EQ(Pixel(14), (std::array<float, 4>{0.125f, 0.5f, 0.0f, 0.0f}));
  // The record refers to the smog buffer itself, so the reference is removed before the buffer
  // goes back to the pool.
  renderer->GetCurrentViewportRecord()->fog.smogTexture = 0;
  SetFog(RX3_FogParams::kSmogOn);
  pass.ReleaseBuffer();
  PopGBuffer();
}

TEST_F(RX3Smog, BeginAddsRgb10AndEndRemovesIt) {
  RX3_SmogPass& pass = *pipeline->SmogPass();
  const GRD_DefineMask rgb10 = RX3_GlobalDefineMasks[RX3_kUseRgb10A2];
  for (bool highRange : {false, true}) {
    renderer->SetHdr(highRange);
    pass.Begin();
    // The define goes into the renderer's pass words and into the pass state's or-mask. With high
    // range off neither may have it, even right after a round that did.
    EXPECT_EQ(renderer->GetPassDefineWords()[2], highRange ? rgb10.low : 0u);
    EXPECT_EQ(Has(pass.GetPassState()->pixelOr, RX3_kUseRgb10A2), highRange);
    pass.End();
    // End clears the word again, so the define does not reach the shader keys of the passes that
    // follow.
    EXPECT_EQ(renderer->GetPassDefineWords()[2], 0u);
  }
  renderer->SetHdr(false);
}

// ---- the real frame ----

TEST_F(RX3GBufferPasses, FrameFillsHolesInTheFirstViewWithTheSwitchOn) {
  pipeline->SetFillHoleSwitch(1);
  renderer->GetViewportParams(0)->backgroundColor = 0x00102030u;
  control::ClearCallLog();
  Frame({View(0)});
  // The fill's quad: the depth just below 1, the background / 255 in c0.
  bool filled = false;
  for (const std::string& line : control::CallLogText())
    filled = filled || line.rfind("SetPixelShaderConstantF(0, ", 0) == 0;
  EXPECT_TRUE(filled);
  // A real frame acquires the G-buffer targets itself, and it must also have given them back by
  // its end.
  EXPECT_EQ(pipeline->GetNormalPositionTarget(), nullptr);
  pipeline->SetFillHoleSwitch(0);
}

// A projector and a smog object filed in the visibility scene reach their lists in a real
// frame: the projector is drawn with its stencil steps, the smog buffer is filled, laid
// over the scene and given back after the transparency passes (kept with the debug flag).
TEST_F(RX3GBufferPasses, FrameDrawsFiledProjectorsAndSmog) {
  RX3_VisibilityManager* manager = renderer->GetVisibilityManager();
  ASSERT_NE(manager, nullptr);
  manager->InitVolumes(0, 1);
  manager->RebuildScene(0);
  RX3_ProjDesc descriptor;
  // The fixture's view looks along y from the origin, so the projector at y = 5, aimed along y,
  // and the smog object at the same place are both in sight.
  descriptor.position[1] = 5.0f;
  descriptor.direction[1] = 1.0f;
  descriptor.direction[2] = 0.0f;
  descriptor.width = descriptor.height = 4.0f;
  descriptor.far = 3.0f;
  auto* projector = new RX3_Projector();
  projector->ApplyDescriptor(descriptor);
  projector->SetRenderMask(0x1);
  RX3_Object smog(0x2000);
  smog.SetRenderMask(0x1);
  mth::Matrix44 at;
  at.SetIdentity();
  at.SetRow(3, {0.0f, 5.0f, 0.0f}, 1.0f);
  smog.SetMatrix(at);
  u16 root = 0;
  manager->SetObjectVolumes(projector, &root, 1);
  manager->SetObjectVolumes(&smog, &root, 1);
  // Filing an object only queues a request. Without this call the frame would be drawn before the
  // two objects are in the scene.
  manager->ApplyQueuedRequests();
  pipeline->EnableTrace(true);
  RX3_RenderParams& params = *renderer->GetViewportParams(0);
  // The plain case runs first. With the debug flag the buffer outlives its frame, so in the other
  // order the plain case would start with a buffer already there.
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "smog debug" : "smog");
    params.fog.flags = RX3_FogParams::kSmogOn | (debug ? RX3_FogParams::kSmogDebug : 0);
    pipeline->ClearTrace();
    control::ClearCallLog();
    Frame({View(0)});
    std::vector<std::string> passes;
    for (u32 i = 0; i < pipeline->GetTraceCount(); ++i)
      if (pipeline->GetTrace(i).listSize >= 0) passes.push_back(pipeline->GetTrace(i).step);
    EXPECT_NE(std::find(passes.begin(), passes.end(), std::string("Smog")), passes.end());
    EXPECT_EQ(rx3test::LoggedLineCount("SetRenderState(STENCILREF, 3)"), 2u) << "the projector's box mark, then the lighting's albedo mark";
    EXPECT_EQ(pipeline->SmogPass()->GetSmogBuffer() != nullptr, debug);
  }
  params.fog.flags = 0;
  // The flags were set to 0 just before, because the debug flag would make this release keep the
  // buffer.
  pipeline->SmogPass()->ReleaseBuffer();
  // An empty volume list takes the object out of the scene. Both requests are applied before the
  // projector is deleted and the smog object goes out of scope, so the manager holds no pointer to
  // either.
  manager->SetObjectVolumes(projector, nullptr, 0);
  manager->SetObjectVolumes(&smog, nullptr, 0);
  manager->ApplyQueuedRequests();
  delete projector;
}

}  // namespace
