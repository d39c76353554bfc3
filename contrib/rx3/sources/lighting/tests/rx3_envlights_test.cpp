/*
 * Exercises the environment lights of the deferred pipeline on a recording device, so that results
 * are read back as shader constants, render states, logged calls, trace steps and draw counts. The
 * path under test runs from collecting a render list into a draw list and a refresh list, through
 * capturing a cube for a refreshed light and filtering and copying it into a cache entry, to
 * drawing the light from that entry. The steps share the pipeline's environment light state, and a
 * capture must be begun before its faces, filter or copies run and is ended by FilterEnvCube. Some
 * tests call these steps one at a time, while the last two run whole frames and check where the
 * steps fall within them. The fixture owns the effects and the lights and takes them down in a
 * fixed order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <utility>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_envcubecache.h"
#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/core/rx3_rendercontext.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "contrib/rx3/sources/lighting/rx3_shadowmappool.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/pipeline/rx3_envlights.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlist.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_rendererwords.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "platform/d3d9/d3d9control.h"

namespace {

namespace envcontrol = pd3d9::control;
using EnvRow = std::array<float, 4>;
using namespace pd3d9;  // NOLINT: the stand-in's state names

// BoundTechnique reads a four-bit technique number, so an effect can have at most sixteen
// techniques told apart by these tests. The twelve here fit, and a list longer than sixteen would
// make two names compare equal.
const char* const kEnvTestLightingTechniques[] = {
    "tech_OmniLighting2D", "tech_SpotLighting2D",  "tech_BoxLightDir2D",   "tech_SunLight2D",
    "tech_SunStencil",     "tech_SphericEnvLight", "tech_BoxEnvLight",     "tech_InfiniEnvLight",
    "tech_EnvLightBatchs", "tech_SunStencilShadow", "tech_InitAmbientFromAlbedo", "tech_2DLightmap"};

// The renderer on the recording device with the utility, deferred-light and environment
// effects; one frame has run, so the view and projection are the view's.
class RX3EnvLights : public ::testing::Test {
 protected:
  // Builds from the bottom up: the device, then the complete effect database, then the renderer
  // that looks its effects up in it. The fixture's pointers are fetched once the renderer exists,
  // and the effect numbers are resolved by name, so the tests do not depend on the order in which
  // effects were appended.
  void SetUp() override {
    grdtest::BeginDeviceTest();
    ASSERT_NE(grdtest::CreatePlainDevice(), nullptr);
    rx3test::AppendUtilsEffect(&m_Effects);
    GRD_EffectEntry* lighting = GRD_AppendEffect(&m_Effects, "lighting/deferredLight.fx");
    for (const char* name : kEnvTestLightingTechniques) GRD_AppendTechnique(lighting, name, "VS", "PS");
    for (const char* name : {"USE_DIFFUSE", "USE_SPECULAR", "USE_SELFILLUM", "USE_AMBIANT_OCCLUSION"})
      GRD_AppendEffectDefine(lighting, name, 0);
    GRD_EffectEntry* environment = GRD_AppendEffect(&m_Effects, "lighting/environmentLight.fx");
    for (const char* name : {"tech_EnvFilter", "tech_EnvCopy", "tech_EnvBlend2", "tech_EnvBlend3"})
      GRD_AppendTechnique(environment, name, "VS", "PS");
    GRD_EffectEntry* occlusion = GRD_AppendEffect(&m_Effects, "lighting/ambientOcclusion.fx");
    for (const char* name : {"tech_ComputePosFromZ", "tech_AmbientOcclusion", "tech_AmbientOcclusion8",
                             "tech_AmbientOcclusion16", "tech_AmbientOcclBlur", "tech_AmbientApply", "tech_AmbientStatic",
                             "tech_AmbientOcclEdge", "tech_AmbientOcclStencil", "tech_AmbientOcclCopy"})
      GRD_AppendTechnique(occlusion, name, "VS", "PS");
    // Installed after the last technique was appended and before the renderer is created. The
    // database is passed by address, which is why it is a member and why TearDown installs null
    // before freeing it.
    GRD_SetEffectDatabase(&m_Effects);
    ASSERT_TRUE(rx3test::CreateEngineRenderer(&m_Window));
    renderer = RX3_Renderer::Get();
    pipeline = renderer->GetPipeline();
    ASSERT_NE(pipeline, nullptr);
    device = renderer->GetDevice();
    cache = renderer->GetEnvCubeCache();
    ASSERT_NE(cache, nullptr);
    renderer->AddView(View());
    renderer->RunFrame(0, 0);
    renderer->WaitRenderThread();
    lightingEffect = GRD_EffectID("lighting/deferredLight.fx");
    environmentEffect = GRD_EffectID("lighting/environmentLight.fx");
    // Drops what set-up and the first frame logged, so that a later count holds only a test's own
    // calls.
    envcontrol::ClearCallLog();
  }
  // Undoes SetUp from the top down. Textures planted by a test are taken out of the records before
  // the lights die, then the renderer goes while its device still exists, and the database is
  // uninstalled before it is freed.
  void TearDown() override {
    for (auto& light : m_Lights)
      if (RX3_Light::EnvRecord* env = light->GetEnvRecord()) env->texture = nullptr;  // not table references
    m_Lights.clear();
    // The draw and refresh lists hold plain pointers to the lights just destroyed. With both
    // counts at zero, nothing in the shutdown that follows can walk them.
    pipeline->GetEnvLightState().count = pipeline->GetEnvLightState().refreshCount = 0;
    RX3_Renderer::Shutdown();
    RX3_GetRendererSeams() = {};
    GRD_SetEffectDatabase(nullptr);
    GRD_FreeEffectDatabase(&m_Effects);
    grdtest::EndDeviceTest();
  }
  // The camera looks down world +y from the origin.
  static RenderViewRecord View() {
    RenderViewRecord v = rx3test::PlainView();
    return v;
  }
  // The light lives on the heap and the vector only holds its owner, so the returned reference
  // stays valid while later calls make the vector grow. It lasts until TearDown. The type is set
  // first because the box and the radii below belong to particular types.
  RX3_Light& MakeLight(u8 type, const mth::Vector3& position) {
    m_Lights.push_back(std::make_unique<RX3_Light>());
    RX3_Light& light = *m_Lights.back();
    light.SetType(type);
    light.SetLightFlags(0);
    mth::Matrix44 world;
    world.SetIdentity();
    // Translation sits in row 3, as points are row vectors multiplied from the left.
    world.SetRow(3, position, 1.0f);
    light.SetMatrix(world);
    // The near and far sizes differ on each axis, so a draw that mixes up axes gives wrong
    // constants. The far values 4, 5 and 6 over near minus far give the scales checked in the box
    // test.
    if (type == RX3_Light::kTypeBoxEnvironment) light.SetEnvironmentBox({1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f});
    if (type == RX3_Light::kTypeSphericEnvironment) light.SetRadii(2.0f, 6.0f);
    return light;
  }
  // Gives the light cache slot i as its current entry.
  RX3_EnvCacheEntry& GiveEntry(RX3_Light& light, u32 i) {
    // Every slot gets its cube first, so that no later Acquire takes this one.
    for (u32 k = 0; k < RX3_EnvCubeCache::kSlotCount; ++k)
      while (!cache->GetSlot(k).texture) cache->Acquire();
    RX3_EnvCacheEntry& slot = cache->GetSlot(i);
    slot.dirty = 0;
    light.GetEnvRecord()->cacheEntry = &slot;
    // An entry counts as current when the light's stamp equals the slot's generation. Tests make a
    // light stale by adding 1 to the stamp, and dirty by setting the slot's own flag afterwards.
    // Several lights may be given the same slot, since nothing here claims it for one.
    light.GetEnvRecord()->cacheStamp = slot.generation;
    return slot;
  }
  EnvRow Pixel(u32 reg) const { return envcontrol::PixelConstantOf(device->GetD3DDevice(), reg); }
  EnvRow Vertex(u32 reg) const { return envcontrol::VertexConstantOf(device->GetD3DDevice(), reg); }
  DWORD State(D3DRENDERSTATETYPE state) const { return envcontrol::RenderStateOf(device->GetD3DDevice(), state); }
  // Key word 0 holds the effect in its low 7 bits and the technique in the 4 bits above. A word of
  // 0x385, for example, means effect 5 and technique 7. The result is unique only within one
  // effect.
  u32 BoundTechnique() const { return (device->GetBoundKeyWords()[0] >> 7) & 0xF; }
  // The pixel define mask of the variant bound last.
  u64 BoundPixelMask() const {
    // The mask spans two words: word 2 gives bits 0 to 31 and the low 20 bits of word 3 give bits
    // 32 to 51. The cast to 64 bits comes before the shift, without which the upper part would be
    // lost.
    const u32* words = device->GetBoundKeyWords();
    return (u64(words[3] & 0xFFFFF) << 32) | words[2];
  }
  // Searching backwards from position 0 can only match at the start of a line, so a prefix can fix
  // the leading arguments of a call and leave the rest open.
  u32 Calls(const std::string& prefix) const {
    u32 n = 0;
    for (const std::string& line : envcontrol::CallLogText()) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // Compares whole step names, so "EnvLight" does not count "EnvLights" or "EnvFace" entries. A
  // test has to enable the trace and clear it before the work it wants counted.
  u32 TraceCount(const char* step) const {
    u32 n = 0;
    for (u32 i = 0; i < pipeline->GetTraceCount(); ++i) n += std::string(pipeline->GetTrace(i).step) == step;
    return n;
  }

  int m_Window = 0;
  GRD_EffectDatabase m_Effects{};
  RX3_Renderer* renderer = nullptr;
  RX3_DeferredPipeline* pipeline = nullptr;
  GRD_Device* device = nullptr;
  RX3_EnvCubeCache* cache = nullptr;
  u32 lightingEffect = 0, environmentEffect = 0;
  std::vector<std::unique_ptr<RX3_Light>> m_Lights;
};

// Covers what CollectEnvLights admits, how many it keeps and when it gives up altogether. Draw
// counts confirm that DrawEnvLights works from the collected list and not from the render list.
TEST_F(RX3EnvLights, ListsKeepTheFirstTenAndSkipUsageOneAndTheSwitchEmptiesThem) {
  RX3_RenderList list;
  // The omni light comes first on purpose: it must not take a place, so the first listed light has
  // to be the first environment light.
  list.Add(&MakeLight(RX3_Light::kTypeOmni, {0.0f, 10.0f, 0.0f}));
  std::vector<RX3_Light*> expected;
  // Twelve environment lights less the one with usage 1 leave eleven candidates for ten places.
  // Those with i from 0 to 10, without 3, are kept, and the one with i = 11 falls off the end.
  for (u32 i = 0; i < 12; ++i) {
    RX3_Light& light = MakeLight(RX3_Light::kTypeInfiniteEnvironment, {0.0f, 10.0f, 0.0f});
    // All of them share slot 0, and each stamp matches it, so none needs a refresh.
    GiveEntry(light, 0);
    if (i == 3) light.mu8_Usage = 1;
    else expected.push_back(&light);
    list.Add(&light);
  }
  RX3_EnvLightState& state = pipeline->GetEnvLightState();
  EXPECT_EQ(pipeline->CollectEnvLights(list), 0u) << "every entry is current";
  ASSERT_EQ(state.count, 10u);
  for (u32 i = 0; i < 10; ++i) EXPECT_EQ(state.lights[i], expected[i]) << i;

  // Only the ten listed draw: ten times one light's draws.
  u64 before = GRD_GetDrawCallCount();
  // One light's cost is measured instead of written down, which keeps the test independent of how
  // many quads a light takes. The check that it is above zero matters, as ten times nothing would
  // pass without any drawing.
  pipeline->DrawInfiniEnvLight(*expected[0]);
  const u64 one = GRD_GetDrawCallCount() - before;
  ASSERT_GT(one, 0u);
  before = GRD_GetDrawCallCount();
  pipeline->DrawEnvLights();
  EXPECT_EQ(GRD_GetDrawCallCount() - before, 10 * one);

  // Renderer flags 0x08 or 0x40, or the switch off (a capture), leave both lists empty.
  for (const u32 flags : {0x08u, 0x40u, 0u}) {
    SCOPED_TRACE(flags);
    expected[0]->GetEnvRecord()->cacheStamp += 1;  // stale: it would be refreshed
    // The first argument gives the bits to set and the second the bits to clear, so the call at
    // the end of the loop body undoes this one. In the last round no bits are set and the switch
    // alone is off.
    renderer->SetRenderFlagBits(flags, 0);
    state.enabled = flags != 0;
    pipeline->CollectEnvLights(list);
    EXPECT_EQ(state.count, 0u);
    EXPECT_EQ(state.refreshCount, 0u);
    renderer->SetRenderFlagBits(0, flags);
    state.enabled = true;
  }
}

// Five lights, one for each state a cube can be in: a texture of its own, current, stale, dirty
// and no entry at all. The refresh list keeps the render list's order, so stale, dirty and none
// land at 0, 1 and 2, and these are the indices that the captures below take.
TEST_F(RX3EnvLights, RefreshListAndTheNewEntryRule) {
  RX3_Light& own = MakeLight(RX3_Light::kTypeInfiniteEnvironment, {});
  RX3_Light& current = MakeLight(RX3_Light::kTypeBoxEnvironment, {});
  RX3_Light& stale = MakeLight(RX3_Light::kTypeSphericEnvironment, {});
  RX3_Light& dirty = MakeLight(RX3_Light::kTypeInfiniteEnvironment, {});
  RX3_Light& none = MakeLight(RX3_Light::kTypeInfiniteEnvironment, {});
  static u32 ownTexture = 0;  // stands for a texture of its own: never dereferenced here
  // The planted pointer must not outlive the test body's use of it, so TearDown sets it back to
  // null before the light is destroyed.
  own.GetEnvRecord()->texture = reinterpret_cast<RX3_Texture*>(&ownTexture);
  GiveEntry(own, 0).dirty = 1;  // even a dirty entry does not matter with a texture of its own
  RX3_EnvCacheEntry& currentEntry = GiveEntry(current, 1);
  // Reset so that the frame number written by CollectEnvLights can be seen.
  currentEntry.lastUse = 0;
  GiveEntry(stale, 2);
  stale.GetEnvRecord()->cacheStamp += 1;
  RX3_EnvCacheEntry& dirtyEntry = GiveEntry(dirty, 3);
  dirtyEntry.dirty = 1;
  RX3_RenderList list;
  for (RX3_Light* light : {&own, &current, &stale, &dirty, &none}) list.Add(light);

  RX3_EnvLightState& state = pipeline->GetEnvLightState();
  ASSERT_EQ(pipeline->CollectEnvLights(list), 3u);
  EXPECT_EQ(state.refresh[0], &stale);
  EXPECT_EQ(state.refresh[1], &dirty);
  EXPECT_EQ(state.refresh[2], &none);
  EXPECT_EQ(currentEntry.lastUse, RX3_FrameCounter) << "a current entry is only marked used";

  // A dirty but current entry is reused and cleaned.
  const u32 dirtyGeneration = dirtyEntry.generation;
  RX3_RenderContext context;
  // Index 1 of the refresh list is the dirty light. Its stamp still matches, so the capture writes
  // into the same entry, and the generation stays as it was, which keeps the stamps of lights
  // sharing the entry valid.
  pipeline->BeginEnvCapture(1, context);
  EXPECT_EQ(dirty.GetEnvRecord()->cacheEntry, &dirtyEntry);
  EXPECT_EQ(dirtyEntry.generation, dirtyGeneration);
  EXPECT_EQ(dirtyEntry.dirty, 0u);
  // Ends the capture before the next one begins, since the capture state has room for one set of
  // targets and saved values. No faces are rendered here, as only the choice of entry is of
  // interest.
  pipeline->FilterEnvCube(1);

  // A new entry: the least recently used, the lowest index among equals; its generation
  // (advanced) becomes the record's stamp.
  for (u32 i = 0; i < RX3_EnvCubeCache::kSlotCount; ++i) cache->GetSlot(i).lastUse = 100 + i;
  // Slots 4 and 7 tie at 50 while the others hold 100 or more, so the capture has to choose slot
  // 4.
  cache->GetSlot(7).lastUse = cache->GetSlot(4).lastUse = 50;
  const u32 generation = cache->GetSlot(4).generation;
  pipeline->BeginEnvCapture(2, context);
  RX3_Light::EnvRecord* record = none.GetEnvRecord();
  EXPECT_EQ(record->cacheEntry, &cache->GetSlot(4));
  // Advancing the generation is what takes the entry away from a former user: a light still
  // stamped with the old number no longer matches and has to be captured again.
  EXPECT_EQ(cache->GetSlot(4).generation, generation + 1);
  EXPECT_EQ(record->cacheStamp, generation + 1);
  pipeline->FilterEnvCube(2);
  EXPECT_EQ(none.GetEnvTexture(), cache->GetSlot(4).texture);
  EXPECT_EQ(cache->GetSlot(4).dirty, 0u) << "the capture wrote it";
  // The record's stamp set to 0 makes the entry stale again.
  record->cacheStamp = 0;
  // The record still points at the slot here. The mismatched stamp alone makes the lookup return
  // null.
  EXPECT_EQ(none.GetEnvTexture(), nullptr);
}

// Follows one capture through its three stages, begin, faces and filter, and checks that what the
// first stage changes in the renderer is given back by the last. The state seen by the faces is
// read from a record kept during the capture, as it is gone afterwards.
TEST_F(RX3EnvLights, CaptureTakesItsTargetsAndRunsTheViewSixTimesInCaptureMode) {
  RX3_Light& light = MakeLight(RX3_Light::kTypeInfiniteEnvironment, {10.0f, 20.0f, 30.0f});
  RX3_Light::EnvRecord* record = light.GetEnvRecord();
  // Each override has a value of its own, different from the renderer's 5000 and 0xFF101010 set
  // below. Both the change during the capture and the return to the old value can therefore be
  // told from doing nothing.
  record->t_OffsetRendering = {1.0f, 2.0f, 3.0f};
  record->e8 = 250.0f;
  record->e9 = 0xFF204060u;
  record->e1 = 1.0f;
  RX3_RenderList list;
  list.Add(&light);
  renderer->SetFarLimit(5000.0f);
  renderer->SetAmbientColor(0xFF101010u);
  RX3_VisibilityManager* visibility = renderer->GetVisibilityManager();
  ASSERT_NE(visibility, nullptr);
  // These are read before the capture so that later checks compare with the state found, whatever
  // it was, and not with fixed defaults.
  const u32 visibilityFlags = visibility->GetFlags();
  const u32 contexts = renderer->GetContextDepth();
  const bool mirrored = (renderer->GetFlagByte() & RX3_Renderer::kFlagMirroredView) != 0;
  const u32 capturesBegun = pipeline->GetShadowMapPool()->GetCapturesBegun();
  RX3_EnvLightState& state = pipeline->GetEnvLightState();
  RX3_RenderTargetPool* pool = renderer->GetRenderTargetPool();

  // Begin: saved values, capture mode, the targets and the context.
  ASSERT_EQ(pipeline->CollectEnvLights(list), 1u);
  RX3_RenderContext context;
  pipeline->BeginEnvCapture(0, context);
  EXPECT_NE(renderer->GetRenderFlags() & 0x40u, 0u);
  EXPECT_EQ(visibility->GetFlags(), visibilityFlags | 0x8000u);
  EXPECT_EQ(renderer->GetFarLimit(), 250.0f);
  // Each level is half the width of the one before: 128, 64, 32, 16 and so on. The targets share
  // one label, and the user word tells which level each one is.
  for (u32 i = 0; i < RX3_EnvLightState::kCaptureLevels; ++i) {
    RX3_Texture* target = state.targets[i];
    ASSERT_NE(target, nullptr) << i;
    EXPECT_STREQ(pool->GetLabel(target), "RenderTargetID_EnvLight");
    EXPECT_EQ(pool->GetUserWord(target), i);
    EXPECT_EQ(target->GetWidth(), 128u >> i);
    EXPECT_EQ(target->GetFaceCount(), 6u);
    EXPECT_EQ(target->GetFlags() & 0x100000u, 0x100000u);
    EXPECT_EQ(target->GetFormat(), 15u) << "A2R10G10B10";
  }
  // One depth buffer is enough, as it matches level 0, the level into which the faces are
  // rendered.
  ASSERT_NE(state.depth, nullptr);
  EXPECT_STREQ(pool->GetLabel(state.depth), "RenderTargetID_EnvLight_DepthBuffer");
  EXPECT_EQ(state.depth->GetWidth(), 128u);
  EXPECT_EQ(state.depth->GetFormat(), 8u) << "D24S8";
  EXPECT_EQ(context.colorTargets[0], state.targets[0]);
  EXPECT_EQ(context.depthTarget, state.depth);
  EXPECT_EQ(pipeline->GetSceneDepthTexture(), state.depth);
  // The capture point is the light's position plus the record's offset: 10 + 1, 20 + 2 and 30 + 3.
  const mth::Vector3 p = {11.0f, 22.0f, 33.0f};
  EXPECT_EQ(state.capturePoint.x, p.x);
  EXPECT_EQ(state.capturePoint.z, p.z);
  // A field of view of pi / 2 and aspect 1: both scales 1.
  EXPECT_NEAR(state.projection.m[0][0], 1.0f, 1e-5f);
  EXPECT_NEAR(state.projection.m[1][1], 1.0f, 1e-5f);

  // Faces: six whole views in the pass trace, each in capture mode.
  pipeline->EnableTrace(true);
  pipeline->ClearTrace();
  const u32 frames = pipeline->GetFrameCount();
  pipeline->CaptureEnvFaces(context);
  EXPECT_EQ(pipeline->GetFrameCount() - frames, 6u);
  EXPECT_EQ(TraceCount("EnvFace"), 6u);
  EXPECT_EQ(TraceCount("Query"), 6u);
  EXPECT_EQ(TraceCount("GBufferTargets"), 6u);
  EXPECT_EQ(TraceCount("Lighting"), 6u);
  // The record describes the face rendered last. It is needed because the mirrored flag and the
  // pool's capturing state are already back to normal when CaptureEnvFaces returns.
  const RX3_EnvLightState::FaceRecord& face = state.lastFace;
  EXPECT_NE(face.renderFlags & 0x40u, 0u);
  EXPECT_NE(face.visibilityFlags & 0x8000u, 0u);
  EXPECT_EQ(face.ambient, 0xFF204060u) << "e9 is the ambient colour";
  EXPECT_EQ(face.farLimit, 250.0f) << "e8 is the far distance";
  // The flag is flipped and not simply set, so the expected value depends on what the view had
  // before.
  EXPECT_EQ(face.mirrored, !mirrored);
  EXPECT_TRUE(face.poolCapturing);
  EXPECT_EQ(face.screenWidth, 128);
  EXPECT_EQ(face.screenHeight, 128);
  // Faces run from 0 to 5, so the last record must match the view of face 5 from the capture
  // point.
  const mth::Matrix44 last = EnvCubeFaceView(5, p);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(face.view.m[r][c], last.m[r][c], 1e-4f) << r << c;
  EXPECT_NEAR(face.projection.m[0][0], 1.0f, 1e-5f);
  EXPECT_EQ((renderer->GetFlagByte() & RX3_Renderer::kFlagMirroredView) != 0, mirrored) << "restored";
  // The pool is told once for the whole cube, not once for each face.
  EXPECT_EQ(pipeline->GetShadowMapPool()->GetCapturesBegun(), capturesBegun + 1);
  EXPECT_FALSE(pipeline->GetShadowMapPool()->IsCapturing()) << "told at the end";
  // Each face runs a whole view, which collects lights again. FilterEnvCube below takes an index
  // into the refresh list, so the outer view's list has to be intact when the faces are done.
  EXPECT_EQ(state.count, 1u) << "the view's lists survive the capture's own";
  EXPECT_EQ(state.refreshCount, 1u);

  // Filter and copy: everything given back.
  pipeline->FilterEnvCube(0);
  EXPECT_EQ(renderer->GetRenderFlags() & 0x40u, 0u);
  EXPECT_EQ(visibility->GetFlags(), visibilityFlags);
  EXPECT_EQ(renderer->GetFarLimit(), 5000.0f);
  EXPECT_EQ(renderer->GetAmbientColor(), 0xFF101010u);
  EXPECT_TRUE(state.enabled);
  for (RX3_Texture* target : state.targets) EXPECT_EQ(target, nullptr);
  EXPECT_EQ(state.depth, nullptr);
  // The context put in place by the capture has been removed again, so the caller's depth is what
  // it was.
  EXPECT_EQ(renderer->GetContextDepth(), contexts);
  EXPECT_NE(light.GetEnvTexture(), nullptr);
  // The next view finds the entry current: nothing to capture.
  EXPECT_EQ(pipeline->UpdateEnvLights(list), 0u);
}

// Checks the view matrix of each cube face against a table of its right, up and forward axes, in
// Direct3D's face order +x, -x, +y, -y, +z, -z.
TEST_F(RX3EnvLights, CubeFaceViewsFollowTheFaceTable) {
  struct Face {
    mth::Vector3 right, up, forward;
  };
  const Face faces[6] = {{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},  {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
                         {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
                         {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},   {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}};
  const mth::Vector3 p = {1.0f, 2.0f, 3.0f};
  for (u32 f = 0; f < 6; ++f) {
    SCOPED_TRACE(f);
    const mth::Matrix44 v = EnvCubeFaceView(f, p);
    const mth::Vector3 axes[3] = {faces[f].right, faces[f].up, faces[f].forward};
    // The axes are the columns of the matrix, as a row vector is multiplied by it. For face 0 and
    // p = (1, 2, 3) the right axis is (0, 0, -1), so the last row becomes (3, -2, -1, 1), and p
    // itself is taken to the origin.
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(v.m[0][c], axes[c].x);
      EXPECT_EQ(v.m[1][c], axes[c].y);
      EXPECT_EQ(v.m[2][c], axes[c].z);
      EXPECT_FLOAT_EQ(v.m[3][c], -mth::Dot(p, axes[c])) << "-p in the face's axes";
    }
    EXPECT_EQ(v.m[3][3], 1.0f);
  }
}

// Checks the constants of the filter and copy passes, then records the quads of one copied level
// to check the edge and corner geometry that lets neighbouring faces meet.
TEST_F(RX3EnvLights, FilterWidthsAndTheCopyIntoTheEntry) {
  RX3_Light& light = MakeLight(RX3_Light::kTypeInfiniteEnvironment, {});
  RX3_Light::EnvRecord* record = light.GetEnvRecord();
  record->e1 = 1.0f;
  record->e2 = 0.5f;
  record->e3 = 2.0f;
  record->e4 = 0.25f;
  light.SetColor(0xFF8000);
  light.SetIntensity(2.0f);
  RX3_RenderList list;
  list.Add(&light);
  ASSERT_EQ(pipeline->CollectEnvLights(list), 1u);
  RX3_RenderContext context;
  pipeline->BeginEnvCapture(0, context);
  // The width doubles with each level. Level 0 is left out because it holds the rendered faces
  // themselves.
  const f32 widths[4] = {0.04f, 0.08f, 0.16f, 0.32f};
  for (u32 h = 1; h <= 4; ++h) {
    pipeline->FilterEnvLevel(h);
    EXPECT_FLOAT_EQ(Pixel(0)[0], widths[h - 1]) << h;
    // The reciprocal of the level's width, so one texel: 1/64 at level 1 and 1/8 at level 4.
    EXPECT_FLOAT_EQ(Vertex(0)[3], 1.0f / static_cast<f32>(128 >> h)) << h;
    EXPECT_EQ(Pixel(1), (EnvRow{1.0f, 1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(BoundTechnique(), GRD_TechniqueID(environmentEffect, "tech_EnvFilter"));
  }
  for (const bool hdr : {false, true}) {
    SCOPED_TRACE(hdr);
    renderer->SetHdr(hdr);
    envcontrol::ClearCallLog();
    const u64 before = GRD_GetDrawCallCount();
    pipeline->CopyEnvLevel(2);
    // The light's intensity of 2 is used as it is without HDR and is four times as large with it.
    // The colour 0xFF8000 then gives (2, 1.004, 0) or (8, 4.016, 0), while the fourth component
    // stays 1.
    const f32 k = hdr ? 8.0f : 2.0f;
    EXPECT_EQ(Pixel(0), (EnvRow{k, 128.0f / 255.0f * k, 0.0f, 1.0f}));
    EXPECT_EQ(Pixel(1), (EnvRow{1.5f, -1.0f, 1.25f, 0.0f})) << "(e2 + 1, -e3 e2, e4 + 1, 0)";
    EXPECT_FLOAT_EQ(Vertex(0)[3], 1.0f / 32.0f);
    // Each face: cleared to black with alpha 1, then the copy, four edge strips and four
    // corner squares with blend 27 (colour without alpha, no blending).
    EXPECT_EQ(Calls("Clear(0, 0x1, 0xff000000,"), 6u);
    EXPECT_EQ(GRD_GetDrawCallCount() - before, 6u * 9u);
    // Bits 1, 2 and 4 are red, green and blue. Alpha is not written, so the 1 left by the clear
    // survives the copy and the strips.
    EXPECT_EQ(State(D3DRS_COLORWRITEENABLE), 0x7u);
    EXPECT_EQ(State(D3DRS_ALPHABLENDENABLE), 0u);
    // The corner squares come last on each face, so theirs is the technique still bound at the
    // end.
    EXPECT_EQ(BoundTechnique(), GRD_TechniqueID(environmentEffect, "tech_EnvBlend3"));
  }
  renderer->SetHdr(false);

  // Face 0's quads: the copy, then the edge strips (top, bottom, left, right) with their
  // edge directions, then the corner squares with two directions each.
  struct Quad {
    u32 technique;
    RX3_Rect rect;
    EnvRow c3, c4;
  };
  std::vector<Quad> quads;
  // The observer runs at each quad, while that quad's constants and technique are still on the
  // device. It takes a plain function pointer, so the lambda captures nothing and reaches the
  // vector through the user argument.
  RX3_SetScreenQuadObserver(
      [](void* user) {
        GRD_Device* d = GRD_GetDevice();
        IDirect3DDevice9* d3d = d->GetD3DDevice();
        // The register holds width and height in x and y, and the left and top corner in z and w.
        // A right-hand strip of (1/32, 1, 31/32, 0) becomes the rectangle from (31/32, 0) to (1,
        // 1).
        const EnvRow r = envcontrol::VertexConstantOf(d3d, d->GetQuadConstantRegister());
        static_cast<std::vector<Quad>*>(user)->push_back({(d->GetBoundKeyWords()[0] >> 7) & 0xF,
                                                           {r[2], r[3], r[2] + r[0], r[3] + r[1]},
                                                           envcontrol::VertexConstantOf(d3d, 3),
                                                           envcontrol::VertexConstantOf(d3d, 4)});
      },
      &quads);
  pipeline->CopyEnvLevel(2);
  // Removed at once, as the observer holds the address of a local vector.
  RX3_SetScreenQuadObserver(nullptr, nullptr);
  ASSERT_EQ(quads.size(), 6u * 9u);
  // v is one texel of level 2, whose width is 128 >> 2 = 32. h is the length of each part of a
  // unit vector halfway between two axes: on face 0 the top edge lies between +x and +y, giving
  // (h, h, 0).
  const f32 v = 1.0f / 32.0f, h = std::sqrt(0.5f);
  const u32 blend2 = GRD_TechniqueID(environmentEffect, "tech_EnvBlend2");
  const u32 blend3 = GRD_TechniqueID(environmentEffect, "tech_EnvBlend3");
  EXPECT_EQ(quads[0].technique, GRD_TechniqueID(environmentEffect, "tech_EnvCopy"));
  // Face 0 looks along +x, up +y, right -z.
  const EnvRow top = {h, h, 0.0f, 0.0f}, bottom = {h, -h, 0.0f, 0.0f}, left = {h, 0.0f, h, 0.0f},
               right = {h, 0.0f, -h, 0.0f};
  const Quad expected[8] = {{blend2, {0.0f, 0.0f, 1.0f, v}, top, {}},
                            {blend2, {0.0f, 1.0f - v, 1.0f, 1.0f}, bottom, {}},
                            {blend2, {0.0f, 0.0f, v, 1.0f}, left, {}},
                            {blend2, {1.0f - v, 0.0f, 1.0f, 1.0f}, right, {}},
                            {blend3, {0.0f, 0.0f, v, v}, top, left},
                            {blend3, {1.0f - v, 0.0f, 1.0f, v}, top, right},
                            {blend3, {0.0f, 1.0f - v, v, 1.0f}, bottom, left},
                            {blend3, {1.0f - v, 1.0f - v, 1.0f, 1.0f}, bottom, right}};
  for (u32 i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    // Quad 0 is the plain copy, so the strips and squares start at 1.
    const Quad& q = quads[1 + i];
    const Quad& e = expected[i];
    EXPECT_EQ(q.technique, e.technique);
    EXPECT_NEAR(q.rect.left, e.rect.left, 1e-6f);
    EXPECT_NEAR(q.rect.top, e.rect.top, 1e-6f);
    EXPECT_NEAR(q.rect.right, e.rect.right, 1e-6f);
    EXPECT_NEAR(q.rect.bottom, e.rect.bottom, 1e-6f);
    for (u32 k = 0; k < 3; ++k) EXPECT_NEAR(q.c3[k], e.c3[k], 1e-6f) << k;
    // Only a corner blends along two directions. A strip has no second one, its entry in the table
    // is left empty, and whatever c4 holds then is not compared.
    if (e.technique == blend3) {
      for (u32 k = 0; k < 3; ++k) EXPECT_NEAR(q.c4[k], e.c4[k], 1e-6f) << k;
    }
  }

  // The whole step copies levels 0 to 4 only.
  envcontrol::ClearCallLog();
  // This also ends the capture begun at the top. Five levels of six faces make 30 clears.
  pipeline->FilterEnvCube(0);
  EXPECT_EQ(Calls("Clear(0, 0x1, 0xff000000,"), 30u);
}

// The lighting draws read the view's matrices; the light's cube is its cache entry's.
TEST_F(RX3EnvLights, BoxAndSphereDrawConstants) {
  renderer->GetCurrentViewportRecord()->environmentValue = 0.5f;
  RX3_Light& box = MakeLight(RX3_Light::kTypeBoxEnvironment, {1.0f, 40.0f, 2.0f});
  box.GetEnvRecord()->e0 = 0.75f;
  // Without a current entry the draw would return before it set anything.
  GiveEntry(box, 0);
  pipeline->DrawBoxEnvLight(box);
  EXPECT_EQ(BoundTechnique(), GRD_TechniqueID(lightingEffect, "tech_BoxEnvLight"));
  EXPECT_EQ(State(D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_ONE));
  EXPECT_EQ(State(D3DRS_DESTBLEND), static_cast<DWORD>(D3DBLEND_ONE));
  EXPECT_EQ(State(D3DRS_STENCILENABLE), 0u) << "ends with (0, 0)";
  // s = far / (min(near, far - 0.001) - far) per axis.
  const f32 s[3] = {4.0f / (1.0f - 4.0f), 5.0f / (2.0f - 5.0f), 6.0f / (3.0f - 6.0f)};
  // The near sizes are below the far ones, so the clamp does not act here and the scales are -4/3,
  // -5/3 and -2. The fourth component is the light's e0.
  EXPECT_EQ(Pixel(4), (EnvRow{s[0], s[1], s[2], 0.75f}));
  EXPECT_EQ(Pixel(5)[3], 0.5f) << "the viewport's environment value";
  // c0..c2 take a view-space point to s x its box coordinates.
  mth::Matrix44 proxy, inverseProxy, inverseView;
  box.BuildBoxEnvVolume(proxy);
  inverseProxy.Invert4x4Sse(proxy);
  inverseView.InvertAffine(renderer->GetViewMatrix());
  const mth::Vector3 q = {0.5f, -1.0f, 30.0f};
  // The point goes from view space to the world and then into the box. The shader constants
  // combine both steps with the scale, so each dot product below must give s times the matching
  // coordinate.
  const mth::Vector3 local = mth::TransformPoint(mth::TransformPoint(q, inverseView), inverseProxy);
  const f32 expected[3] = {local.x, local.y, local.z};
  for (u32 i = 0; i < 3; ++i) {
    const EnvRow c = Pixel(i);
    EXPECT_NEAR(c[0] * q.x + c[1] * q.y + c[2] * q.z + c[3], s[i] * expected[i], 1e-3f) << i;
  }
  // Row 3 of the inverse view is the camera's position in the world.
  const mth::Vector3 eyeInBox = mth::TransformPoint(inverseView.GetRow(3), inverseProxy);
  EXPECT_NEAR(Pixel(3)[0], eyeInBox.x, 1e-4f);
  EXPECT_NEAR(Pixel(3)[2], eyeInBox.z, 1e-4f);
  EXPECT_EQ(Pixel(3)[3], 1.0f);
  // c6..c9: the inverse view, transposed.
  EXPECT_NEAR(Pixel(6)[3], inverseView.m[3][0], 1e-4f);
  // The cube at stage 1, trilinear and clamped.
  EXPECT_EQ(envcontrol::TextureOf(device->GetD3DDevice(), 1) != nullptr, true);
  EXPECT_EQ(envcontrol::SamplerStateOf(device->GetD3DDevice(), 1, D3DSAMP_MIPFILTER),
            static_cast<DWORD>(D3DTEXF_LINEAR));
  EXPECT_EQ(envcontrol::SamplerStateOf(device->GetD3DDevice(), 1, D3DSAMP_ADDRESSU),
            static_cast<DWORD>(D3DTADDRESS_CLAMP));

  RX3_Light& sphere = MakeLight(RX3_Light::kTypeSphericEnvironment, {0.0f, 30.0f, 0.0f});
  sphere.GetEnvRecord()->e0 = 0.25f;
  GiveEntry(sphere, 1);
  pipeline->DrawSphericEnvLight(sphere);
  EXPECT_EQ(BoundTechnique(), GRD_TechniqueID(lightingEffect, "tech_SphericEnvLight"));
  // Radii 2 and 6 give c1.x = -1/32 and c1.y = 1.125: 4 x -1/32 + 1.125 = 1 and 36 x -1/32 + 1.125
  // = 0. The other two components are e0 and the viewport value of 0.5 set for the box.
  const EnvRow c1 = Pixel(1);
  EXPECT_EQ(c1[2], 0.25f);
  EXPECT_EQ(c1[3], 0.5f);
  // The falloff d^2 x c1.x + c1.y: 1 at the near radius 2, 0 at the far radius 6.
  EXPECT_NEAR(4.0f * c1[0] + c1[1], 1.0f, 1e-5f);
  EXPECT_NEAR(36.0f * c1[0] + c1[1], 0.0f, 1e-5f);
  // The camera looks along world +y, so the light's y of 30 becomes its depth in view space.
  EXPECT_NEAR(Pixel(0)[2], 30.0f, 1e-3f) << "view-space position";
  EXPECT_EQ(State(D3DRS_STENCILENABLE), 0u);
}

// Checks the infinite light's constants and states, then the flag pair that leaves only the
// stencil mark, then that a light without a current cube costs no draw calls in any of the three
// draw methods.
TEST_F(RX3EnvLights, InfiniteDrawMarksTheStencilAndMayDrawNothing) {
  RX3_Light& light = MakeLight(RX3_Light::kTypeInfiniteEnvironment, {});
  light.GetEnvRecord()->e0 = 0.5f;
  renderer->GetCurrentViewportRecord()->environmentValue = 2.0f;
  GiveEntry(light, 0);
  u64 before = GRD_GetDrawCallCount();
  pipeline->DrawInfiniEnvLight(light);
  const u64 drawn = GRD_GetDrawCallCount() - before;
  EXPECT_EQ(BoundTechnique(), GRD_TechniqueID(lightingEffect, "tech_InfiniEnvLight"));
  EXPECT_EQ(Pixel(0), (EnvRow{0.0f, 0.0f, 0.5f, 2.0f}));
  EXPECT_EQ(State(D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_ONE));
  EXPECT_EQ(State(D3DRS_DESTBLEND), static_cast<DWORD>(D3DBLEND_ONE));
  EXPECT_EQ(State(D3DRS_COLORWRITEENABLE), 0x7u) << "blend 26: RGB only";
  EXPECT_EQ(State(D3DRS_STENCILENABLE), 0u);
  // Flags 0x1000000 and 0x80000 together: the stencil is marked, the light not drawn. The
  // mark is the utility quad testing the light intensity, excluding lightmapped objects
  // with flag 0x8000000.
  const GRD_EffectID utils("core/utils.fx");
  const u64 testIntensity = GRD_DefineMask(utils, "TEST_ENVLIGHT_INTENSITY").Get();
  const u64 exclude = GRD_DefineMask(utils, "EXCLUDE_LIGHTMAPPED_OBJECTS").Get();
  for (const bool excluding : {false, true}) {
    SCOPED_TRACE(excluding);
    light.SetLightFlags(0x1000000 | 0x80000 | (excluding ? 0x8000000 : 0));
    before = GRD_GetDrawCallCount();
    pipeline->DrawInfiniEnvLight(light);
    // The stencil mark still draws. The one draw missing against the normal case is the light
    // itself, which is why the utility technique is the last one bound.
    EXPECT_EQ(GRD_GetDrawCallCount() - before, drawn - 1);
    EXPECT_EQ(BoundTechnique(), GRD_TechniqueID(utils, "tech_QuadStencil"));
    EXPECT_NE(BoundPixelMask() & testIntensity, 0u);
    EXPECT_EQ((BoundPixelMask() & exclude) != 0, excluding);
    EXPECT_EQ(State(D3DRS_STENCILENABLE), 0u);
  }

  // Without a cube (the entry went stale) no kind draws anything.
  for (u8 type : {RX3_Light::kTypeBoxEnvironment, RX3_Light::kTypeSphericEnvironment,
                  RX3_Light::kTypeInfiniteEnvironment}) {
    RX3_Light& bare = MakeLight(type, {0.0f, 20.0f, 0.0f});
    GiveEntry(bare, 2);
    bare.GetEnvRecord()->cacheStamp += 1;
    before = GRD_GetDrawCallCount();
    // Each light goes through all three methods, also those meant for other types, so the check
    // for a cube has to come before anything that depends on the type.
    pipeline->DrawBoxEnvLight(bare);
    pipeline->DrawSphericEnvLight(bare);
    pipeline->DrawInfiniEnvLight(bare);
    EXPECT_EQ(GRD_GetDrawCallCount() - before, 0u) << int(type);
  }
}

// The real frame: the light set-up captures a light the view's query finds (each face a
// whole view of the scene around it), the lighting pass draws it, and the next frame finds
// its cube current.
TEST_F(RX3EnvLights, TheFrameCapturesInItsLightSetUpAndDrawsInItsLightingPass) {
  for (const u32 samples : {0u, 2u}) {
    SCOPED_TRACE(samples);
    if (samples) {
      // Again on a multisampled device: the faces draw no resolve of their own.
      RX3_Renderer::Shutdown();
      // The device goes after the renderer built on it, and a new pair is made in the opposite
      // order.
      GRD_Shutdown();
      const GRD_DeviceSettings settings = {640, 480, 16, 8, 1, samples, 0, GRD_DeviceSettings::kWindowed,
                                           reinterpret_cast<void*>(0x5150)};
      ASSERT_EQ(GRD_Create(settings), 1);
      ASSERT_EQ(RX3_Renderer::Create(&m_Window, 0, 0), 1);
      renderer = RX3_Renderer::Get();
      // The old pipeline died with its renderer. The member has to be fetched again for the checks
      // below and for TearDown.
      pipeline = renderer->GetPipeline();
      ASSERT_EQ(renderer->GetMsaaSampleCount(), samples);
    }
    RX3_Light& light = MakeLight(RX3_Light::kTypeInfiniteEnvironment, {0.0f, 30.0f, 0.0f});
    light.SetRenderMask(0x1);
    light.SetPassMask(0x4000);  // filed in the light list
    light.GetEnvRecord()->e8 = 100.0f;  // the capture's far distance
    light.UpdateBounds();
    RX3_VisibilityManager* visibility = renderer->GetVisibilityManager();
    // The volumes are set up before objects are assigned to them. Assignments are queued, so
    // ApplyQueuedRequests must run before the first frame, or the view's query would not find the
    // light or the objects.
    visibility->InitVolumes(0, 1);
    visibility->RebuildScene(0);
    const u16 root[] = {0};
    visibility->SetObjectVolumes(&light, root, 1);
    // Two opaque objects around the capture point: one on its +x side, one on its -z side.
    RX3_Object objects[2];
    // Both lie 10 units from the light, well inside its capture distance of 100, and each on the
    // axis of one face, so the other four faces see nothing.
    const mth::Vector3 places[2] = {{10.0f, 30.0f, 0.0f}, {0.0f, 30.0f, -10.0f}};
    for (u32 i = 0; i < 2; ++i) {
      mth::Matrix44 at;
      at.SetIdentity();
      at.SetRow(3, places[i], 1.0f);
      objects[i].SetMatrix(at);
      objects[i].SetRenderMask(0x1);
      objects[i].SetPassMask(0x20);
      visibility->SetObjectVolumes(&objects[i], root, 1);
    }
    visibility->ApplyQueuedRequests();
    pipeline->EnableTrace(true);
    // Frame 0 finds no cube and captures one. Frame 1 finds it current and must not capture again,
    // though it still draws the light.
    for (const u32 frame : {0u, 1u}) {
      SCOPED_TRACE(frame);
      pipeline->ClearTrace();
      renderer->AddView(View());
      renderer->RunFrame(0, 0);
      renderer->WaitRenderThread();
      EXPECT_EQ(TraceCount("EnvLights"), frame == 0 ? 1u : 0u);
      EXPECT_EQ(TraceCount("EnvFace"), frame == 0 ? 6u : 0u);
      if (frame == 0) {
        // Each face's opaque list holds what that face sees: face 0 (+x) and face 5 (-z).
        std::vector<s32> opaque;
        for (u32 i = 0; i < pipeline->GetTraceCount(); ++i)
          if (std::string(pipeline->GetTrace(i).step) == "ZColor") opaque.push_back(pipeline->GetTrace(i).listSize);
        // The faces are rendered during the light set-up, before the view's own opaque pass, so
        // their six entries come first. The view's entry is last and its size is left unchecked.
        ASSERT_EQ(opaque.size(), 7u) << "six faces and the view";
        EXPECT_EQ(std::vector<s32>(opaque.begin(), opaque.begin() + 6), (std::vector<s32>{1, 0, 0, 0, 0, 1}));
      }
      // The main view's lighting plus none in the faces (a capture is lit without them).
      EXPECT_EQ(TraceCount("EnvLight"), 1u);
      EXPECT_NE(light.GetEnvTexture(), nullptr);
      EXPECT_EQ(renderer->GetContextDepth(), 0u);
      EXPECT_EQ(pipeline->GetEnvLightState().count, 0u) << "the lists do not outlive the view";
      EXPECT_EQ(pipeline->GetEnvironmentCollector().OpaqueList.Count(), 0u);
    }
    // The objects are locals about to go out of scope. They are taken out of their volumes, and
    // the queue is applied, while they are still alive.
    visibility->SetObjectVolumes(&light, nullptr, 0);
    for (RX3_Object& object : objects) visibility->SetObjectVolumes(&object, nullptr, 0);
    visibility->ApplyQueuedRequests();
    light.GetEnvRecord()->cacheEntry = nullptr;  // the cache goes with this renderer
  }
}

// The lighting pass draws the environment lights first and applies the ambient occlusion
// after them (the local lights that follow are not occluded), by the order of its draws.
TEST_F(RX3EnvLights, AmbientOcclusionIsAppliedAfterTheEnvironmentLights) {
  RX3_Light& light = MakeLight(RX3_Light::kTypeInfiniteEnvironment, {0.0f, 30.0f, 0.0f});
  light.SetRenderMask(0x1);
  light.SetPassMask(0x4000);
  light.UpdateBounds();
  RX3_VisibilityManager* visibility = renderer->GetVisibilityManager();
  visibility->InitVolumes(0, 1);
  visibility->RebuildScene(0);
  const u16 root[] = {0};
  visibility->SetObjectVolumes(&light, root, 1);
  visibility->ApplyQueuedRequests();
  // Bundles the device with the recorded keys, because the observer gets a single user pointer.
  struct Drawn {
    GRD_Device* device;
    std::vector<std::pair<u32, u32>> keys;  // effect, technique of each screen quad
  } drawn{device, {}};
  RX3_SetScreenQuadObserver(
      [](void* user) {
        auto* self = static_cast<Drawn*>(user);
        const u32 word = self->device->GetBoundKeyWords()[0];
        self->keys.emplace_back(word & 0x7F, (word >> 7) & 0xF);
      },
      &drawn);
  for (u32 frame = 0; frame < 2; ++frame) {  // the first frame captures the light's cube
    // Keeps only the second frame's quads. The first frame also holds those of the cube capture,
    // which would blur the order being checked.
    drawn.keys.clear();
    renderer->GetCurrentViewportRecord()->lighting.word = 1;  // occlusion on
    renderer->AddView(View());
    renderer->RunFrame(0, 0);
    renderer->WaitRenderThread();
  }
  // The observer points at a local, so it is removed before the results are read.
  RX3_SetScreenQuadObserver(nullptr, nullptr);
  const GRD_EffectID occlusion("lighting/ambientOcclusion.fx");
  const std::pair<u32, u32> envLight{lightingEffect, GRD_TechniqueID(lightingEffect, "tech_InfiniEnvLight")};
  const std::pair<u32, u32> apply{occlusion, GRD_TechniqueID(occlusion, "tech_AmbientApply")};
  const auto env = std::find(drawn.keys.begin(), drawn.keys.end(), envLight);
  const auto ao = std::find(drawn.keys.begin(), drawn.keys.end(), apply);
  ASSERT_NE(env, drawn.keys.end()) << "the environment light drew";
  ASSERT_NE(ao, drawn.keys.end()) << "the occlusion was applied";
  // Each search returned the first match, and the two checks above rule out a missing one, which
  // would otherwise stand at the end and could pass as later.
  EXPECT_LT(env - drawn.keys.begin(), ao - drawn.keys.begin());
  // TearDown destroys the lights before the renderer, so the visibility manager has to let go of
  // this one first.
  visibility->SetObjectVolumes(&light, nullptr, 0);
  visibility->ApplyQueuedRequests();
  light.GetEnvRecord()->cacheEntry = nullptr;
}

}  // namespace
