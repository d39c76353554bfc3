/*
 * Tests how shadow masks are drawn for local lights and the sun, by reading back what the renderer
 * left on a recording Direct3D 9 device. A fixture registers effects and global defines under
 * known names, starts the renderer, runs one frame and leaves a back-buffer context current. The
 * tests then build lights, call the pipeline's mask or set-up methods, and compare shader
 * constants, bound textures, defines and techniques with values worked out here. An observer
 * copies the device state at each screen quad into a global list, so passes that draw several
 * quads can be checked step by step. Lights are locals that the shadow map pool refers to, so a
 * test makes the pool forget them before they go out of scope.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_rendercontext.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "contrib/rx3/sources/core/rx3_viewrecord.h"
#include "contrib/rx3/sources/lighting/rx3_shadowmappool.h"
#include "contrib/rx3/sources/lighting/rx3_shadowmask.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlist.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/project/projectrecord.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_texture.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "platform/d3d9/d3d9control.h"

namespace {

namespace smcontrol = pd3d9::control;
using SmRow = std::array<float, 4>;

// Thirteen names, so an index fits the 4-bit technique field that SmObserve and BoundTechnique
// read from the key. A table longer than 16 would make two techniques look the same there.
const char* const kSmTechniques[] = {
    "tech_Shadow_FilteringNone",       "tech_Shadow_FilteringLow",      "tech_Shadow_FilteringHigh",
    "tech_Shadow_FilteringNoneDB",     "tech_Shadow_FilteringMediumDB", "tech_SunShadow_FilteringNone",
    "tech_SunShadow_FilteringLow",     "tech_SunShadow_FilteringHigh",  "tech_SunShadow_FilteringNoneDB",
    "tech_SunShadow_FilteringMediumDB", "tech_SunLR_Edge",              "tech_SunLR_Copy",
    "tech_SunLR_Stencil"};
// These are local defines of the filtering effect. They have to stay below bit 16, where
// SmGlobalBit starts placing the global ones, or a test could mistake one kind for the other.
const char* const kSmDefines[] = {"USE_SHADOW_COLOR",      "USE_SHADOW_MASK",         "USE_ATI_FETCH4",
                                  "DISPLAY_CASCADE_COLOR", "SUN_SHADOW_NEW_CASCADES", "USE_LIGHTMAP_SHADOWS"};
const char* const kSmLightingTechniques[] = {
    "tech_OmniLighting2D", "tech_SpotLighting2D",  "tech_BoxLightDir2D", "tech_SunLight2D",
    "tech_SunStencil",     "tech_SphericEnvLight", "tech_BoxEnvLight",   "tech_InfiniEnvLight",
    "tech_EnvLightBatchs", "tech_SunStencilShadow", "tech_InitAmbientFromAlbedo", "tech_2DLightmap"};
const char* const kSmLightingDefines[] = {
    "FAKE_HDR_LUM",     "TONEMAP_ON_THE_FLY",         "USE_DIFFUSE",          "USE_SPECULAR",
    "USE_SELFILLUM",    "USE_AMBIANT_OCCLUSION",      "DISABLE_NORMAL_ATTENUATION",
    "NORMAL_ATTENUATION_INTENSITY", "LIGHT_EMIT_SHADOWS", "USE_SHADOW_MASK", "DISPLAY_CASCADE_COLOR",
    "SUN_SHADOW_NEW_CASCADES", "SHADOW_USE_DIST_ATTENUATION"};

// Global define i at a bit no effect define of these tests uses.
GRD_DefineMask SmGlobalBit(u32 i) { return i < 16 ? GRD_DefineMask(1u << (16 + i), 0) : GRD_DefineMask(0, 1u << (i - 16)); }

// What one screen quad drew with.
struct SmQuad {
  // Both ids come from key word 0, with the effect in bits 0 to 6 and the technique in bits 7 to
  // 10.
  u32 effect, technique;
  // Pixel define bits joined from two key words, laid out as in BoundPixelMask so they can be
  // tested against Local and Global masks.
  u64 pixelDefines;
  // First colour target of the context that was current at the draw, or null when there was none.
  RX3_Texture* target;
  const GRD_DepthStencilState* depthStencil;
  const GRD_BlendState* blend;
  // Vertex register c150 at the moment of the draw. Later quads overwrite it, so it has to be
  // copied here to be checked per quad.
  SmRow vertex150;
};

// Global because the observer is a plain function that ignores its user pointer. Tests clear it
// before installing the observer, otherwise quads from an earlier case would shift the indices
// they check.
std::vector<SmQuad> g_SmQuads;

// Takes a snapshot of the bound key, target, states and c150 while they are still set for the
// quad. A key word 0 of 0x185, for example, splits into effect 5 (low seven bits) and technique 3
// (the next four).
void SmObserve(void*) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer->GetDevice();
  const u32* key = device->GetBoundKeyWords();
  const RX3_RenderContext* context = renderer->GetCurrentContext();
  g_SmQuads.push_back({key[0] & 0x7F, (key[0] >> 7) & 0xF, (u64(key[3] & 0xFFFFF) << 32) | key[2],
                       context ? context->colorTargets[0] : nullptr, device->GetDepthStencilState(),
                       device->GetBlendState(), smcontrol::VertexConstantOf(device->GetD3DDevice(), 150)});
}

// The renderer on the recording device with the utility, deferred-light and shadow-filtering
// effects and the global defines; one frame has run, the G-buffer targets are held and a
// context drawing into the back buffer is current.
class RX3ShadowMask : public ::testing::Test {
 protected:
  // Defines and effects are registered before the renderer is created, and the effect id and view
  // matrix are read after a frame has run. The ASSERT lines stop the set-up at the first failure,
  // because later lines use the pointers fetched before them.
  void SetUp() override {
    grdtest::BeginDeviceTest();
    ASSERT_NE(grdtest::CreatePlainDevice(), nullptr);
    GRD_FreeGlobalDefines();
    // Index 0 lands on bit 16 and index 16 on bit 0 of the high word. Index 35 reaches bit 19 of
    // the high word, the last one that the 20-bit masks in BoundPixelMask and SmObserve keep.
    for (u32 i = 0; i < RX3_kGlobalDefineCount; ++i) {
      const GRD_DefineMask bit = SmGlobalBit(i);
      ASSERT_TRUE(GRD_AddGlobalDefine(&GRD_GetPixelGlobalDefines(), RX3_GlobalDefineNames[i], bit.low, bit.high));
    }
    rx3test::AppendUtilsEffect(&m_Effects);
    GRD_EffectEntry* lighting = GRD_AppendEffect(&m_Effects, "lighting/deferredLight.fx");
    for (const char* name : kSmLightingTechniques) GRD_AppendTechnique(lighting, name, "VS", "PS");
    for (const char* name : kSmLightingDefines) GRD_AppendEffectDefine(lighting, name, 0);
    GRD_EffectEntry* filtering = GRD_AppendEffect(&m_Effects, "lighting/shadowFiltering.fx");
    for (const char* name : kSmTechniques) GRD_AppendTechnique(filtering, name, "VS", "PS");
    for (const char* name : kSmDefines) GRD_AppendEffectDefine(filtering, name, 0);
    GRD_SetEffectDatabase(&m_Effects);
    ASSERT_TRUE(rx3test::CreateEngineRenderer(&m_Window));
    renderer = RX3_Renderer::Get();
    pipeline = renderer->GetPipeline();
    ASSERT_NE(pipeline, nullptr);
    pool = pipeline->GetShadowMapPool();
    device = renderer->GetDevice();
    RunFrame();
    pipeline->AcquireGBufferTargets();
    rx3test::BindBackBuffer(*renderer);
    filteringEffect = GRD_EffectID("lighting/shadowFiltering.fx");
    // Takes view space back to world space. The mask methods receive it as a parameter, and the
    // tests reuse it to work out the expected constants.
    inverseView.InvertAffine(renderer->GetViewMatrix());
    // Drops whatever the set-up and the first frame recorded, so a test starts with an empty quad
    // list and call log.
    g_SmQuads.clear();
    smcontrol::ClearCallLog();
  }
  // Undoes the set-up from the outside in: observer, lights and modes first, then the renderer,
  // then the effect database and defines it was created with.
  void TearDown() override {
    RX3_SetScreenQuadObserver(nullptr, nullptr);
    // The sun was a local of the test body and no longer exists here, so the renderer's pointer to
    // it is cleared before shutdown.
    renderer->SetSunLight(nullptr);
    renderer->SetForwardMode(false);
    pipeline->GetMainCollector().LightList.Clear();
    pool->ReleaseAllFromLights();
    RX3_Renderer::Shutdown();
    RX3_GetRendererSeams() = {};
    // The database is detached before it is freed, so the global pointer does not refer to
    // released entries.
    GRD_SetEffectDatabase(nullptr);
    GRD_FreeEffectDatabase(&m_Effects);
    GRD_FreeGlobalDefines();
    grdtest::EndDeviceTest();
  }
  // Runs one frame with a single plain view and waits for the render thread, so the device and
  // pipeline state can be read from the test's own thread afterwards.
  void RunFrame() {
    RenderViewRecord v = rx3test::PlainView();
    renderer->AddView(v);
    renderer->RunFrame(0, 0);
    renderer->WaitRenderThread();
  }

  SmRow Pixel(u32 reg) const { return smcontrol::PixelConstantOf(device->GetD3DDevice(), reg); }
  SmRow Vertex(u32 reg) const { return smcontrol::VertexConstantOf(device->GetD3DDevice(), reg); }
  // Joins key word 2 with the low 20 bits of word 3 into one 52-bit value. It describes the last
  // key bound, so after several draws it tells about the final one alone; SmObserve keeps the
  // earlier ones.
  u64 BoundPixelMask() const {
    const u32* words = device->GetBoundKeyWords();
    return (u64(words[3] & 0xFFFFF) << 32) | words[2];
  }
  u32 BoundTechnique() const { return (device->GetBoundKeyWords()[0] >> 7) & 0xF; }
  // Looks the id up by name, so the expectations do not depend on the order of kSmTechniques.
  u32 Technique(const char* name) const { return GRD_TechniqueID(filteringEffect, name); }
  u64 Local(const char* name) const { return GRD_DefineMask(filteringEffect, name).Get(); }
  static u64 Global(RX3_GlobalDefine define) { return RX3_GlobalDefineMasks[define].Get(); }
  // Reads the stage bits kept in the texture's device object, bit n standing for stage n. A null
  // texture, or one without a device object, counts as not bound.
  static bool AtStage(const RX3_Texture* texture, u32 stage) {
    return texture && texture->GetDeviceTexture() && ((texture->GetDeviceTexture()->m_PixelStages >> stage) & 1);
  }

  // A shadow-casting spot light 20 units in front of the camera, looking back along -y.
  static void MakeSpot(RX3_Light& light, u8 type = RX3_Light::kTypeSpot) {
    light.SetType(type);
    light.SetLightFlags(RX3_Light::kLightFlagShadows);
    // Both record getters are checked for null, which lets the same helper build a box light when
    // it is called with kTypeBox.
    if (RX3_Light::pt_Spot* spot = light.GetSpotRecord()) {
      spot->t_Far.f32_Radius = 30.0f;
      spot->f_BigAlpha = 0.6f;
    }
    if (RX3_Light::pt_BoxDir* box = light.GetBoxDirRecord()) box->t_Far = {2.0f, 5.0f, 3.0f};
    mth::Matrix44 world;
    world.SetIdentity();
    // Negating rows 1 and 2 is a half turn about x, so the matrix stays a proper rotation. Row 1
    // carries the light's direction and row 3 its position.
    world.SetRow(1, {0.0f, -1.0f, 0.0f}, 0.0f);
    world.SetRow(2, {0.0f, 0.0f, -1.0f}, 0.0f);
    world.SetRow(3, {1.0f, 20.0f, 2.0f}, 1.0f);
    light.SetMatrix(world);
  }
  // A sun of n cascades pointing down and away from the camera.
  static void MakeSun(RX3_Light& sun, u8 cascades) {
    sun.SetType(RX3_Light::kTypeSun);
    sun.SetLightFlags(RX3_Light::kLightFlagShadows);
    RX3_Light::pt_Sun* record = sun.GetSunRecord();
    record->cascadeCount = cascades;
    // Four per frame is as many as the largest cascade count the tests ask for.
    record->cascadesPerFrame = 4;
    record->f_MaxShadowDist = 100.0f;
    record->f_CascadeFactor = 0.5f;
    // Every cascade gets the same value here, whatever count was passed in.
    for (f32& v : record->f_CascadeVP) v = 1.0f;
    record->t_SunVolumMin = {-100.0f, -100.0f, -100.0f};
    record->t_SunVolumMax = {100.0f, 100.0f, 100.0f};
    mth::Matrix44 world;
    world.SetIdentity();
    // The rows stay orthonormal: 0.8 squared plus 0.6 squared is 1, and -0.8 * 0.6 + 0.6 * 0.8 is
    // 0. Row 1 is the sun's direction, as in MakeSpot.
    world.SetRow(1, {0.0f, -0.8f, 0.6f}, 0.0f);
    world.SetRow(2, {0.0f, 0.6f, 0.8f}, 0.0f);
    sun.SetMatrix(world);
  }

  int m_Window = 0;
  // Owned by the fixture and only lent to the global database pointer, so it has to stay alive
  // until TearDown has shut the renderer down and detached it.
  GRD_EffectDatabase m_Effects{};
  // Not owned through this pointer: RX3_Renderer::Shutdown ends its life, and the pipeline, pool
  // and device pointers below are fetched from it.
  RX3_Renderer* renderer = nullptr;
  RX3_DeferredPipeline* pipeline = nullptr;
  RX3_ShadowMapPool* pool = nullptr;
  GRD_Device* device = nullptr;
  u32 filteringEffect = 0;
  mth::Matrix44 inverseView;
};

// A side is quartered and then rounded up to a multiple of 16: 720 gives 180 and then 192, 480
// gives 120 and then 128, 100 gives 25 and then 32. A height of 3 has a quarter below one texel,
// and the expected answer is 1, not 16, so a target never has a zero side.
TEST(RX3ShadowMaskSize, QuarterTargetsRoundUpToSixteen) {
  struct Case {
    u32 width, height, w4, h4;
  };
  for (const Case& c : {Case{1280, 720, 320, 192}, Case{640, 480, 160, 128}, Case{100, 3, 32, 1}}) {
    u32 w4 = 0, h4 = 0;
    RX3_ShadowMaskMiniSize(c.width, c.height, &w4, &h4);
    EXPECT_EQ(w4, c.w4) << c.width;
    EXPECT_EQ(h4, c.h4) << c.height;
  }
}

// A local light's mask: the block at c152 takes view space to the map's texture space, the
// filter offsets and technique follow flag 0x40000, the projected mask joins with flag
// 0x400; the map's sampler preset is 13 with device capabilities 1 and 2, else 0; the draw
// tests stencil bits 0 and 1 and the mask target, taken by the pass when no sun took it, is
// given back by the lighting pass.
TEST_F(RX3ShadowMask, LocalLightMaskConstantsTechniqueAndTextures) {
  RX3_Texture* projected = RX3_CreateSolidTexture(4, 4, 0, RX3_kDimPlain, 0xFFFFFFFF, 1);
  ASSERT_NE(projected, nullptr);
  projected->UploadSourceData();
  struct Case {
    bool colourDepth, projectedMask;
  };
  // The first case is a depth-buffer map with no projected mask and the second a colour-depth map
  // with one. Together they flip the technique, offsets, sampler and define that are checked
  // below.
  for (const Case& c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.colourDepth);
    RX3_Light light;
    MakeSpot(light);
    // The slot is taken up front so that its flags can be changed before ComputeShadowMask finds
    // it already held by the light.
    RX3_ShadowMap* slot = pool->Acquire(2, false, &light);
    ASSERT_NE(slot, nullptr);
    if (c.colourDepth) slot->m_Flags |= RX3_ShadowMap::kFlagFloat;
    else slot->m_Flags &= ~RX3_ShadowMap::kFlagFloat;
    // The second case's device reports capabilities 1 and 2.
    device->SetFeatures(c.colourDepth ? 0x6 : 0, c.colourDepth ? 0 : 0x6);
    if (c.projectedMask) {
      light.SetLightFlags(light.GetLightFlags() | 0x400);
      light.SetProjectedTexture(projected);
    }
    g_SmQuads.clear();
    RX3_SetScreenQuadObserver(&SmObserve, nullptr);
    // Starts empty, so any bit found afterwards was added by the call.
    GRD_DefineMask defines;
    const RX3_Rect rect{0.25f, 0.25f, 0.75f, 0.75f};
    RX3_Texture* answer = pipeline->ComputeShadowMask(light, inverseView, rect, &defines);
    RX3_SetScreenQuadObserver(nullptr, nullptr);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer, pipeline->GetSunShadowTarget()) << "the pass took the mask target itself";
    EXPECT_TRUE(defines.IsEmpty()) << "the screen-space path adds nothing to the light's defines";

    // c152-c155 against the point carried through world, clip and texture space.
    const RX3_ShadowViewport& viewport = slot->m_Viewports[0];
    const mth::Vector3 p = {1.0f, -2.0f, 30.0f};
    // Multiplies a row vector by a matrix, so output i is the dot product with column i. That is
    // why register 152 + i must hold column i of the combined matrix.
    auto apply = [](const mth::Matrix44& m, const f32 v[4], f32 out[4]) {
      for (u32 i = 0; i < 4; ++i) out[i] = v[0] * m.m[0][i] + v[1] * m.m[1][i] + v[2] * m.m[2][i] + v[3] * m.m[3][i];
    };
    f32 world[4], clip[4], texture[4];
    const f32 view[4] = {p.x, p.y, p.z, 1.0f};
    // The order matters: view to world, world to the light's clip space, then clip to texture
    // space. The pass has to fold the same three steps into four registers.
    apply(inverseView, view, world);
    apply(viewport.viewProjection, world, clip);
    apply(viewport.texture, clip, texture);
    for (u32 i = 0; i < 4; ++i) {
      const SmRow r = Pixel(152 + i);
      // The point has w = 1, so the register's fourth component is added as it stands. The
      // tolerance grows with the value: for a coordinate of 30 it is about 0.031, for one near 0
      // it is 0.001.
      EXPECT_NEAR(r[0] * p.x + r[1] * p.y + r[2] * p.z + r[3], texture[i], 1e-3f * (1.0f + std::fabs(texture[i])));
    }
    const f32 w = slot->m_Width;
    // Offsets are measured in texels of the map, so they shrink as it grows: at a width of 1024, 2
    // / w is about 0.00195. The rows are compared exactly, without a tolerance.
    const SmRow offsets = c.colourDepth ? SmRow{1.0f / w, 1.0f / w, 0.0f, 0.0f} : SmRow{2.0f / w, 0.0f, -1.0f / w, 0.0f};
    EXPECT_EQ(Pixel(156), offsets);
    EXPECT_EQ(Pixel(150), (SmRow{w, static_cast<f32>(slot->m_Height), 1.0f / w, 1.0f / slot->m_Height}));
    const SmRow halfTexels = Vertex(0);
    // Components 0 and 2 are half a texel of the map and half a texel of the 640-wide back buffer,
    // the usual Direct3D 9 shift that lines texels up with pixels.
    EXPECT_FLOAT_EQ(halfTexels[0], 0.5f / w);
    EXPECT_FLOAT_EQ(halfTexels[2], 0.5f / 640.0f);

    // An ASSERT, because the next line indexes the list and would read past its end if nothing had
    // been drawn.
    ASSERT_EQ(g_SmQuads.size(), 1u);
    const SmQuad& q = g_SmQuads[0];
    EXPECT_EQ(q.technique, Technique(c.colourDepth ? "tech_Shadow_FilteringLow" : "tech_Shadow_FilteringMediumDB"));
    EXPECT_EQ(q.target, answer);
    // The observer saw state (0, 11) during the draw, while the device afterwards is back at (0,
    // 0). Both are checked, since a stencil test left on would affect whatever is drawn next.
    EXPECT_EQ(q.depthStencil, renderer->GetDepthStencilState(0, 11));
    EXPECT_EQ(device->GetDepthStencilState(), renderer->GetDepthStencilState(0, 0));
    EXPECT_EQ((q.pixelDefines & Local("USE_SHADOW_MASK")) != 0, c.projectedMask);
    EXPECT_EQ(AtStage(projected, 9), c.projectedMask);
    EXPECT_TRUE(AtStage(slot->CurrentTarget(), 12));
    // The magnification filter tells the two sampler presets apart: linear for preset 13, point
    // for preset 0.
    EXPECT_EQ(smcontrol::SamplerStateOf(device->GetD3DDevice(), 12, pd3d9::D3DSAMP_MAGFILTER),
              pd3d9::DWORD(c.colourDepth ? pd3d9::D3DTEXF_LINEAR : pd3d9::D3DTEXF_POINT));
    EXPECT_TRUE(AtStage(pipeline->GetNormalPositionTarget(), 15));
    EXPECT_EQ(Vertex(235), (SmRow{pipeline->GetPositionReconstruction()[0], pipeline->GetPositionReconstruction()[1],
                                  pipeline->GetPositionReconstruction()[2], pipeline->GetPositionReconstruction()[3]}));

    // Gives the mask target back, so the lighting pass below starts without one and has to let the
    // mask pass take it.
    pipeline->ReleaseViewTargets();
    EXPECT_EQ(pipeline->GetSunShadowTarget(), nullptr);
    pipeline->AcquireGBufferTargets();

    // In the lighting pass without a sun, the mask pass takes the target and the pass gives
    // it back.
    pipeline->GetMainCollector().LightList.Clear();
    pipeline->GetMainCollector().LightList.Add(&light);
    g_SmQuads.clear();
    RX3_SetScreenQuadObserver(&SmObserve, nullptr);
    pipeline->RenderLighting();
    RX3_SetScreenQuadObserver(nullptr, nullptr);
    bool masked = false;
    for (const SmQuad& quad : g_SmQuads)
      masked |= quad.effect == filteringEffect && quad.target != nullptr;
    EXPECT_TRUE(masked);
    EXPECT_EQ(pipeline->GetSunShadowTarget(), nullptr);
    pipeline->GetMainCollector().LightList.Clear();
    // The light ends with this loop turn, so the pool has to drop its reference first.
    pool->ForgetLight(&light);
    // The projected texture is shared by the cases and released once after the loop, so the light
    // lets go of it before it is destroyed.
    light.DetachProjectedTextures();
  }
  // The first argument names capability bits to turn on and the second bits to turn off, so this
  // turns off capabilities 1 (0x2) and 2 (0x4).
  device->SetFeatures(0, 0x6);
  projected->Release(false);
}

// The forward path: a spot with flag 0x800000 (or the pipeline's option 0x20) answers its own
// map and USE_SHADOW_FORWARD and draws no mask; the sun never takes that answer; a light
// without a map is lit unshadowed and raises pipeline flag 0x40.
TEST_F(RX3ShadowMask, ForwardAnswersAndMissingMaps) {
  struct Case {
    u32 lightFlags;
    u8 option;
    bool forward;
  };
  // Either the light's own flag or the pipeline's option is enough for the forward answer; the
  // third case has neither and draws a mask.
  for (const Case& c : {Case{0x800000, 0, true}, Case{0, 0x20, true}, Case{0, 0, false}}) {
    SCOPED_TRACE(c.lightFlags | c.option);
    RX3_Light light;
    MakeSpot(light);
    light.SetLightFlags(light.GetLightFlags() | c.lightFlags);
    pipeline->SetFlags(c.option);
    g_SmQuads.clear();
    RX3_SetScreenQuadObserver(&SmObserve, nullptr);
    GRD_DefineMask defines;
    RX3_Texture* answer = pipeline->ComputeShadowMask(light, inverseView, {0.0f, 0.0f, 1.0f, 1.0f}, &defines);
    RX3_SetScreenQuadObserver(nullptr, nullptr);
    ASSERT_NE(light.mpt_DynamicShadowMap, nullptr) << "a slot-less spot asks the pool";
    // The forward answer is the map itself, not a screen-space mask. Comparing with c.forward also
    // checks that the third case returns something other than the map.
    EXPECT_EQ(answer == light.mpt_DynamicShadowMap->CurrentTarget(), c.forward);
    EXPECT_EQ((defines.Get() & Global(RX3_kUseShadowForward)) != 0, c.forward);
    // No quad at all may be drawn on the forward path, and at least one must be on the other.
    EXPECT_EQ(g_SmQuads.empty(), c.forward);
    if (c.forward) {
      EXPECT_TRUE(AtStage(answer, 12));
    }
    pool->ForgetLight(&light);
    pipeline->SetFlags(0);
    pipeline->GetMainCollector().LightList.Clear();
    pipeline->RenderLighting();
  }

  // The forward flag on the current sun still draws its mask.
  RX3_Light sun;
  MakeSun(sun, 2);
  // Flag 0x20000 keeps the sun on the full-resolution path. Without it the quarter-resolution
  // steps would run and end with a stencil mark, so the last bound technique would not be the
  // filtering one.
  sun.SetLightFlags(sun.GetLightFlags() | 0x800000 | 0x20000);
  renderer->SetSunLight(&sun);
  GRD_DefineMask defines;
  RX3_Texture* answer = pipeline->ComputeShadowMask(sun, inverseView, {0.0f, 0.0f, 1.0f, 1.0f}, &defines);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer, pipeline->GetSunShadowTarget());
  EXPECT_EQ(BoundTechnique(), Technique(sun.mpt_DynamicShadowMap->m_Flags & RX3_ShadowMap::kFlagFloat
                                            ? "tech_SunShadow_FilteringHigh"
                                            : "tech_SunShadow_FilteringMediumDB"));

  // Another sun gets no map: no mask, pipeline flag 0x40.
  RX3_Light other;
  MakeSun(other, 2);
  // Cleared first, so that bit 0x40 found below can only come from this call.
  pipeline->SetFlags(0);
  EXPECT_EQ(pipeline->ComputeShadowMask(other, inverseView, {0.0f, 0.0f, 1.0f, 1.0f}, &defines), nullptr);
  EXPECT_EQ(pipeline->GetFlags() & 0x40, 0x40);
  pipeline->SetFlags(0);
  pool->ForgetLight(&sun);
}

// GetLightShadowMap answers true when the light already holds a usable map, and false when it does
// not, even if the pool has just handed one out through the pointer. Mode 1 prefers the static
// slot and falls back to the dynamic one, mode 2 takes the dynamic one, and mode 0 ignores a
// static slot: holding just that, the light is given a new dynamic map.
TEST_F(RX3ShadowMask, LightShadowMapBySlotsAndMode) {
  // Slots held: which one is used.
  struct Held {
    u8 mode;
    bool hasStatic, hasDynamic;
    int expected;  // 0 none, 1 static, 2 dynamic
  };
  for (const Held& c : {Held{1, true, true, 1}, Held{1, false, true, 2}, Held{2, true, true, 2}, Held{0, true, false, 0},
                        Held{0, true, true, 2}}) {
    SCOPED_TRACE(testing::Message() << int(c.mode) << c.hasStatic << c.hasDynamic);
    RX3_Light light;
    MakeSpot(light);
    light.mu8_ShadowMode = c.mode;
    // The slots held beforehand have levels 1 and 0, so a level 2 map can be recognised as one the
    // pool gave out during the call.
    RX3_ShadowMap* staticSlot = c.hasStatic ? pool->Acquire(1, true, &light) : nullptr;
    RX3_ShadowMap* dynamicSlot = c.hasDynamic ? pool->Acquire(0, false, &light) : nullptr;
    RX3_ShadowMap* got = nullptr;
    const bool held = pipeline->GetLightShadowMap(light, &got);
    if (c.expected == 0) {
      // nothing usable held: the pool gives a dynamic slot of kind 2
      EXPECT_FALSE(held);
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->GetLevel(), 2u);
      EXPECT_EQ(got, light.mpt_DynamicShadowMap);
    } else {
      EXPECT_TRUE(held);
      EXPECT_EQ(got, c.expected == 1 ? staticSlot : dynamicSlot);
    }
    ASSERT_NE(got, nullptr);
    // Whether the map was held or newly given, its projection has been computed by the time it is
    // returned, so a caller can use its matrices straight away.
    EXPECT_TRUE(got->m_Flags & RX3_ShadowMap::kFlagProjected);
    pool->ForgetLight(&light);
  }
  // Slot-less lights by type.
  RX3_Light box, sun, other, omni;
  MakeSpot(box, RX3_Light::kTypeBox);
  MakeSun(sun, 2);
  MakeSun(other, 2);
  omni.SetType(RX3_Light::kTypeOmni);
  // Two suns exist but one is current, and that is the one that gets the sun map of level 3; the
  // other is answered with null.
  renderer->SetSunLight(&sun);
  struct Kind {
    RX3_Light* light;
    int level;  // -1 none
  };
  for (const Kind& c : {Kind{&box, 2}, Kind{&sun, 3}, Kind{&other, -1}, Kind{&omni, -1}}) {
    RX3_ShadowMap* got = nullptr;
    // The first call is false even for the box and the current sun, because they held nothing
    // before it. The repeated call below answers true with the same map.
    EXPECT_FALSE(pipeline->GetLightShadowMap(*c.light, &got));
    if (c.level < 0) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->GetLevel(), static_cast<u32>(c.level));
      RX3_ShadowMap* again = nullptr;
      EXPECT_TRUE(pipeline->GetLightShadowMap(*c.light, &again)) << "held now";
      EXPECT_EQ(again, got);
    }
  }
  // The box and the current sun were the two lights given a slot, so they are the ones to forget.
  pool->ForgetLight(&box);
  pool->ForgetLight(&sun);
}

// The sun's mask at full resolution: the cascade block and its defines.
TEST_F(RX3ShadowMask, SunMaskBlockAndDefines) {
  RX3_Light sun;
  MakeSun(sun, 4);
  renderer->SetSunLight(&sun);
  RX3_ShadowMap* slot = nullptr;
  // The answer is ignored because the sun holds nothing yet and the call returns false. What
  // matters is the slot, which comes with one viewport for each of the four cascades.
  pipeline->GetLightShadowMap(sun, &slot);
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(slot->GetViewportCount(), 4u);
  const f32 w = slot->m_Width, h = slot->m_Height;
  const RX3_Rect full{0.0f, 0.0f, 1.0f, 1.0f};
  struct Case {
    u8 viewports, cascadeMode, usage;
    u32 flags;  // light flags besides 0x40 and 0x20000
    bool colourDepth, capability1, project1;
  };
  // The cases vary one slot and one sun: viewport counts 4, 3 and 2, both kinds of map, usages 0,
  // 2 and 3, the fade flag, project 1, and the other cascade mode last.
  const Case cases[] = {
      {4, 0, 0, 0, false, true, false},         {3, 0, 0, 0x100000, true, false, false},
      {2, 0, 2, 0, false, true, false},         {4, 0, 0, 0, true, true, true},
      {4, 1, 3, 0, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.viewports) << int(c.cascadeMode) << int(c.usage) << c.project1);
    slot->SetViewportCount(c.viewports);
    if (c.colourDepth) slot->m_Flags |= RX3_ShadowMap::kFlagFloat;
    else slot->m_Flags &= ~RX3_ShadowMap::kFlagFloat;
    if (sun.GetSunRecord()->cascadeMode != c.cascadeMode) {
      sun.GetSunRecord()->cascadeMode = c.cascadeMode;
      // The projected flag is dropped so that the matrices are worked out again for the new mode.
      // The viewport count is set once more afterwards, so the case's value holds whatever
      // ComputeProjection leaves there.
      slot->m_Flags &= ~RX3_ShadowMap::kFlagProjected;
      slot->ComputeProjection(sun);
      slot->SetViewportCount(c.viewports);
    }
    sun.mu8_Usage = c.usage;
    // With 0x20000 set, the sun counts as already stencilled and takes the full-resolution path.
    sun.SetLightFlags(RX3_Light::kLightFlagShadows | 0x20000 | c.flags);
    // Touches just bit 0x2, turning it on or off. Capability 1 decides whether the soft PCF define
    // is expected below.
    device->SetFeatures(c.capability1 ? 0x2 : 0, c.capability1 ? 0 : 0x2);
    ProjectRecord* saved = GetProjectRecord();
    ProjectRecord* record = c.project1 ? ProjectRecord::Create() : nullptr;
    if (record) {
      record->Set(1);
      SetProjectRecord(record);
    }
    // Stage 14 is emptied first. Otherwise the albedo target bound by the usage 2 case would still
    // be there for the next case, which expects it to be absent.
    renderer->UnbindTextures(14, 14);
    pipeline->RenderShadowMaskPass(sun, inverseView, full, *slot);
    // The project record is put back before any check runs, so an ASSERT that leaves the test
    // early cannot leave the temporary record installed.
    if (record) {
      SetProjectRecord(saved);
      ProjectRecord::Destroy(record);
    }
    const u64 mask = BoundPixelMask();
    EXPECT_EQ(BoundTechnique(),
              Technique(c.colourDepth ? "tech_SunShadow_FilteringHigh" : "tech_SunShadow_FilteringMediumDB"));
    EXPECT_EQ((mask & Local("SUN_SHADOW_NEW_CASCADES")) != 0, c.cascadeMode == 1);
    EXPECT_EQ((mask & Global(RX3_kSunShadow2Viewports)) != 0, c.viewports == 2);
    EXPECT_EQ((mask & Global(RX3_kSunShadow3Viewports)) != 0, c.viewports == 3);
    EXPECT_EQ((mask & Global(RX3_kCascadedViewportFade)) != 0, (c.flags & 0x100000) != 0);
    EXPECT_EQ((mask & Global(RX3_kSoftPcf)) != 0, !c.capability1);
    // The threshold is 2: usages 2 and 3 read the lightmap shadows from the albedo target at stage
    // 14, while usage 0 does neither.
    EXPECT_EQ((mask & Local("USE_LIGHTMAP_SHADOWS")) != 0, c.usage >= 2);
    EXPECT_EQ(AtStage(pipeline->GetAlbedoTarget(), 14), c.usage >= 2);
    EXPECT_TRUE(AtStage(slot->CurrentTarget(), 12));
    // The 13 registers from c152 run up to c164 and so cover c156, c157, c159, c162 and c163. The
    // checks after this block would read other data there, so this case ends early.
    if (c.cascadeMode == 1) {
      // the bounded-sphere cascades' 13 registers in place of the cascade block
      ASSERT_NE(slot->m_SunConstants, nullptr);
      for (u32 i = 0; i < RX3_ShadowMap::kSunConstantRegisters; ++i) {
        const f32* r = slot->m_SunConstants[i];
        EXPECT_EQ(Pixel(152 + i), (SmRow{r[0], r[1], r[2], r[3]})) << i;
      }
      continue;
    }
    // The first pair is two texels of the map. The second pair is half a texel for a colour-depth
    // map and zero for a depth-buffer one.
    SmRow c162 = {2.0f / w, 2.0f / h, c.colourDepth ? 0.5f / w : 0.0f, c.colourDepth ? 0.5f / h : 0.0f};
    // Project 1 clears the whole of c162 but leaves c163 alone, so the next check holds in every
    // case.
    if (c.project1) c162 = {0.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_EQ(Pixel(162), c162);
    EXPECT_EQ(Pixel(163), (SmRow{0.0f, 0.0f, -1.0f / w, -1.0f / h}));
    EXPECT_EQ(Pixel(159), (SmRow{slot->m_CascadeSplits[0], slot->m_CascadeSplits[1], slot->m_CascadeSplits[2],
                                 slot->m_CascadeSplits[3]}));
    // Two viewports share a register. The first two components of viewports 2 and 3 are in c156,
    // and the last two of viewports 0 and 1 are in c157.
    EXPECT_EQ(Pixel(156), (SmRow{slot->m_Viewports[2].viewToTexture[0], slot->m_Viewports[2].viewToTexture[1],
                                 slot->m_Viewports[3].viewToTexture[0], slot->m_Viewports[3].viewToTexture[1]}));
    EXPECT_EQ(Pixel(157), (SmRow{slot->m_Viewports[0].viewToTexture[2], slot->m_Viewports[0].viewToTexture[3],
                                 slot->m_Viewports[1].viewToTexture[2], slot->m_Viewports[1].viewToTexture[3]}));
    // c152-c154: view space into the light's space.
    mth::Matrix44 toLight;
    // View to world, then world to the light's view. Register 152 + i holds column i with the
    // translation as its fourth component, so the shader needs one dot product per axis.
    toLight.Mul4x4(inverseView, slot->m_View);
    for (u32 i = 0; i < 3; ++i)
      EXPECT_EQ(Pixel(152 + i), (SmRow{toLight.m[0][i], toLight.m[1][i], toLight.m[2][i], toLight.m[3][i]}));
  }
  device->SetFeatures(0, 0x6);
  pool->ForgetLight(&sun);
}

// The quarter-resolution path, in order, and the stencil mark afterwards unless the sun uses
// its stencil-shadow pass.
TEST_F(RX3ShadowMask, SunQuarterResolutionSteps) {
  RX3_Light sun;
  MakeSun(sun, 2);
  renderer->SetSunLight(&sun);
  RX3_ShadowMap* slot = nullptr;
  pipeline->GetLightShadowMap(sun, &slot);
  ASSERT_NE(slot, nullptr);
  const u32 utils = GRD_EffectID("core/utils.fx");
  const u32 sunTechnique = Technique(slot->m_Flags & RX3_ShadowMap::kFlagFloat ? "tech_SunShadow_FilteringHigh"
                                                                               : "tech_SunShadow_FilteringMediumDB");
  for (bool stencilShadow : {false, true}) {
    SCOPED_TRACE(stencilShadow);
    // Flag 0x20000 is left out on purpose, as it would skip the quarter-resolution steps. Flag
    // 0x40000 selects the sun's own stencil-shadow pass, which removes the sixth quad.
    sun.SetLightFlags(RX3_Light::kLightFlagShadows | (stencilShadow ? 0x40000 : 0));
    g_SmQuads.clear();
    RX3_SetScreenQuadObserver(&SmObserve, nullptr);
    // The sun's mask adds no defines for the caller here, and a null pointer is accepted for them.
    pipeline->ComputeShadowMask(sun, inverseView, {0.0f, 0.0f, 1.0f, 1.0f}, nullptr);
    RX3_SetScreenQuadObserver(nullptr, nullptr);
    RX3_Texture* mask = pipeline->GetSunShadowTarget();
    ASSERT_NE(mask, nullptr);
    ASSERT_EQ(g_SmQuads.size(), stencilShadow ? 5u : 6u);
    // The path shades a small mask, finds its edges, copies it up to full size, marks the edge
    // pixels in stencil and filters again at full size. The indices depend on that order, and the
    // mark has to come before the draw that tests it.
    const SmQuad& miniDraw = g_SmQuads[0];
    const SmQuad& edge = g_SmQuads[1];
    const SmQuad& copy = g_SmQuads[2];
    const SmQuad& stencil = g_SmQuads[3];
    const SmQuad& filter = g_SmQuads[4];
    RX3_RenderTargetPool* targets = renderer->GetRenderTargetPool();
    EXPECT_EQ(miniDraw.technique, sunTechnique);
    ASSERT_NE(miniDraw.target, nullptr);
    // The back buffer is 640 by 480. A quarter is 160 by 120, and the height is then rounded up to
    // 128, a multiple of 16.
    EXPECT_EQ(miniDraw.target->GetWidth(), 160u);
    EXPECT_EQ(miniDraw.target->GetHeight(), 128u);
    EXPECT_EQ((miniDraw.pixelDefines & Local("USE_LIGHTMAP_SHADOWS")), 0u);
    EXPECT_EQ(edge.technique, Technique("tech_SunLR_Edge"));
    ASSERT_NE(edge.target, nullptr);
    EXPECT_NE(edge.target, miniDraw.target);
    // The first pair is a texel of the small source and the second half a texel of the target.
    // Here both have the small size, while the copy below uses 0.5 / 640 and 0.5 / 480 because it
    // draws into the full-size mask.
    EXPECT_EQ(edge.vertex150, (SmRow{1.0f / 160.0f, 1.0f / 128.0f, 0.5f / 160.0f, 0.5f / 128.0f}));
    EXPECT_EQ(copy.technique, Technique("tech_SunLR_Copy"));
    EXPECT_EQ(copy.target, mask);
    EXPECT_EQ(copy.depthStencil, renderer->GetDepthStencilState(0, 6));
    EXPECT_EQ(copy.vertex150, (SmRow{1.0f / 160.0f, 1.0f / 128.0f, 0.5f / 640.0f, 0.5f / 480.0f}));
    EXPECT_EQ(stencil.technique, Technique("tech_SunLR_Stencil"));
    EXPECT_EQ(stencil.depthStencil, renderer->GetDepthStencilState(0, 8));
    EXPECT_EQ(stencil.blend, renderer->GetBlendState(20));
    // The same technique as the small draw, now into the full-size mask under state (0, 11), whose
    // stencil test limits the costly filtering to the marked pixels.
    EXPECT_EQ(filter.technique, sunTechnique);
    EXPECT_EQ(filter.target, mask);
    EXPECT_EQ(filter.depthStencil, renderer->GetDepthStencilState(0, 11));
    // A null label is how the pool shows that a target is no longer handed out.
    EXPECT_EQ(targets->GetLabel(miniDraw.target), nullptr) << "the mini targets are back in the pool";
    EXPECT_EQ(targets->GetLabel(edge.target), nullptr);
    if (!stencilShadow) {
      EXPECT_EQ(g_SmQuads[5].effect, utils);
      EXPECT_EQ(g_SmQuads[5].technique, GRD_TechniqueID(utils, "tech_QuadStencil"));
      EXPECT_EQ(g_SmQuads[5].depthStencil, renderer->GetDepthStencilState(0, 8));
    }
  }
  pool->ForgetLight(&sun);
}

// The view's sun set-up: context, view-ray constant and camera matrices, the pool's maps,
// then the sun's stencil and mask; and where the frame runs it.
TEST_F(RX3ShadowMask, PrepareViewSunShadowAndItsPlaceInTheFrame) {
  RX3_Light sun;
  MakeSun(sun, 2);
  renderer->SetSunLight(&sun);
  pipeline->GetMainCollector().LightList.Clear();
  pipeline->GetMainCollector().LightList.Add(&sun);
  // Wireframe is turned on so that the fill mode check below means something: the pass has to
  // switch to solid itself, or its screen quads would be drawn as lines.
  device->SetWireframe(true);
  const mth::Matrix44 view = renderer->GetViewMatrix();
  g_SmQuads.clear();
  RX3_SetScreenQuadObserver(&SmObserve, nullptr);
  pipeline->PrepareViewSunShadow();
  RX3_SetScreenQuadObserver(nullptr, nullptr);
  EXPECT_EQ(smcontrol::RenderStateOf(device->GetD3DDevice(), pd3d9::D3DRS_FILLMODE), pd3d9::DWORD(pd3d9::D3DFILL_SOLID));
  for (u32 r = 0; r < 4; ++r)
    for (u32 c = 0; c < 4; ++c) EXPECT_EQ(pipeline->GetShadowCameraView().m[r][c], view.m[r][c]);
  mth::Matrix44 product;
  // The product with the inverse should be the identity. One diagonal element and one translation
  // element stand for the whole matrix, with a small tolerance for rounding.
  product.Mul4x4(pipeline->GetShadowCameraView(), pipeline->GetShadowCameraViewInverse());
  EXPECT_NEAR(product.m[0][0], 1.0f, 1e-5f);
  EXPECT_NEAR(product.m[3][2], 0.0f, 1e-5f);
  const f32* ray = pipeline->GetPositionReconstruction();
  EXPECT_EQ(Vertex(235), (SmRow{ray[0], ray[1], ray[2], ray[3]}));
  // No map was asked for beforehand, so the slot can only come from the set-up call itself.
  ASSERT_EQ(sun.mpt_DynamicShadowMap, pool->GetSunSlot()) << "the pool assigned the sun's map";
  EXPECT_TRUE(sun.mpt_DynamicShadowMap->m_Flags & RX3_ShadowMap::kFlagProjected);
  ASSERT_NE(pipeline->GetSunShadowTarget(), nullptr);
  // The sun points away from the camera (view z -0.8): its stencil pass, then the mask.
  const u32 lighting = GRD_EffectID("lighting/deferredLight.fx");
  // Makes sure the list is not empty before back() is used below.
  ASSERT_GE(g_SmQuads.size(), 3u);
  bool stencil = false;
  for (const SmQuad& q : g_SmQuads)
    stencil |= q.effect == lighting && q.technique == GRD_TechniqueID(lighting, "tech_SunStencil");
  EXPECT_TRUE(stencil);
  EXPECT_TRUE(sun.GetLightFlags() & 0x20000);
  // The stencil pass set flag 0x20000, so the mask is filtered at full resolution only.
  EXPECT_EQ(g_SmQuads.back().effect, filteringEffect);
  EXPECT_EQ(g_SmQuads.back().technique,
            Technique(sun.mpt_DynamicShadowMap->m_Flags & RX3_ShadowMap::kFlagFloat ? "tech_SunShadow_FilteringHigh"
                                                                                    : "tech_SunShadow_FilteringMediumDB"));
  EXPECT_EQ(g_SmQuads.back().target, pipeline->GetSunShadowTarget());

  // The frame: after the Z-colour pass in deferred mode, before the Z prepass in forward
  // mode; the mask target is given back with the view's targets.
  for (bool forward : {false, true}) {
    SCOPED_TRACE(forward);
    // The sun stays set on the renderer between the two frames, so the mode is what moves the
    // SunShadow step.
    renderer->SetForwardMode(forward);
    pipeline->EnableTrace(true);
    pipeline->ClearTrace();
    RunFrame();
    pipeline->EnableTrace(false);
    std::vector<std::string> steps;
    for (u32 i = 0; i < pipeline->GetTraceCount(); ++i) steps.push_back(pipeline->GetTrace(i).step);
    // Gives the position of the first step with this name, or -1 when it is not in the trace. The
    // strings were copied from the trace, so they do not depend on its storage.
    auto at = [&](const char* step) {
      for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i] == step) return static_cast<int>(i);
      return -1;
    };
    ASSERT_GE(at("SunShadow"), 0);
    if (forward) {
      EXPECT_LT(at("SunShadow"), at("ZPrepass"));
    } else {
      EXPECT_GT(at("SunShadow"), at("ZColor"));
      EXPECT_LT(at("SunShadow"), at("Lighting"));
    }
    EXPECT_EQ(pipeline->GetSunShadowTarget(), nullptr);
  }
  pool->ForgetLight(&sun);
}

// Forward sun shadow in render mode 1 with both sun flags; every other case binds the mask
// target at stage 12 with sampler preset 1.
TEST_F(RX3ShadowMask, ForwardSunShadowDefinesAndConstants) {
  RX3_Light sun;
  MakeSun(sun, 3);
  renderer->SetSunLight(&sun);
  renderer->SetForwardMode(true);
  // True if any bit of the define is set in either word. A define made by SmGlobalBit has its bit
  // in just one of the two, so both have to be looked at.
  auto has = [](const u32 words[2], RX3_GlobalDefine d) {
    return ((words[0] & RX3_GlobalDefineMasks[d].low) | (words[1] & RX3_GlobalDefineMasks[d].high)) != 0;
  };
  struct Case {
    bool capability1;
    u32 flags;
  };
  // 0x800040 is the forward flag 0x800000 with the shadow flag 0x40; 0x900040 adds 0x100000, which
  // asks for the cascade fade.
  for (const Case& c : {Case{false, 0x800040}, Case{true, 0x900040}}) {
    SCOPED_TRACE(c.capability1);
    sun.SetLightFlags(c.flags);
    device->SetFeatures(c.capability1 ? 0x2 : 0, c.capability1 ? 0 : 0x2);
    const f32 zero[4] = {};
    // Zeroed first, so the reconstruction values found in c151 must have been written by this call
    // and not by the case before.
    device->SetPixelShaderConstants(151, zero, 1);
    u32 vertex[2] = {}, pixel[2] = {};
    pipeline->SetupForwardSunShadow(vertex, pixel);
    // These three are needed by both shader stages. The filtering and viewport-count defines are
    // checked in the pixel words.
    for (RX3_GlobalDefine d : {RX3_kUseShadowForward, RX3_kUseSunShadow, RX3_kUseSun}) {
      EXPECT_TRUE(has(vertex, d)) << RX3_GlobalDefineNames[d];
      EXPECT_TRUE(has(pixel, d)) << RX3_GlobalDefineNames[d];
    }
    EXPECT_EQ(has(pixel, RX3_kSoftPcf), !c.capability1);
    EXPECT_EQ(has(pixel, RX3_kCascadedViewportFade), (c.flags & 0x100000) != 0);
    EXPECT_TRUE(has(pixel, RX3_kSunShadow3Viewports));
    EXPECT_FALSE(has(pixel, RX3_kSunShadow2Viewports));
    const f32* ray = pipeline->GetPositionReconstruction();
    // The forward path puts the position reconstruction in pixel register c151, whereas the
    // screen-space passes read it from vertex register c235.
    EXPECT_EQ(Pixel(151), (SmRow{ray[0], ray[1], ray[2], ray[3]}));
    ASSERT_NE(sun.mpt_DynamicShadowMap, nullptr);
    EXPECT_TRUE(AtStage(sun.mpt_DynamicShadowMap->CurrentTarget(), 12));
  }
  // Deferred mode (and a sun without both flags): the mask target at stage 12.
  pipeline->PrepareViewSunShadow();
  RX3_Texture* mask = pipeline->GetSunShadowTarget();
  ASSERT_NE(mask, nullptr);
  for (bool forward : {false, true}) {
    renderer->SetForwardMode(forward);
    // Deferred mode is tried with both sun flags and forward mode with the shadow flag alone, so
    // each case lacks exactly one of the two conditions for the forward path.
    sun.SetLightFlags(forward ? 0x40 : 0x800040);
    // Empties stage 12, so a texture left by an earlier case cannot satisfy the check.
    renderer->UnbindTextures(12, 12);
    u32 vertex[2] = {}, pixel[2] = {};
    pipeline->SetupForwardSunShadow(vertex, pixel);
    // Any define added here would pick a shader that samples the shadow map itself, while the
    // texture bound is the finished mask.
    EXPECT_EQ(vertex[0] | vertex[1] | pixel[0] | pixel[1], 0u);
    EXPECT_TRUE(AtStage(mask, 12));
    EXPECT_EQ(smcontrol::SamplerStateOf(device->GetD3DDevice(), 12, pd3d9::D3DSAMP_MAGFILTER),
              pd3d9::DWORD(pd3d9::D3DTEXF_LINEAR));
  }
  device->SetFeatures(0, 0x6);
  pool->ForgetLight(&sun);
}

}  // namespace
