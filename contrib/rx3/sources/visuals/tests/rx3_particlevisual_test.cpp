/*
 * Tests of how a particle visual simulates, prepares its draw and takes in records, with the
 * particle code itself replaced by small callbacks. The fixture installs these callbacks, which
 * log their arguments in a shared record and answer from it. A test sets the answers, calls the
 * visual, then reads the log. The callbacks capture nothing, so they find the running fixture
 * through two globals that are valid from SetUp to TearDown. The last test works without the
 * fixture and sends values through a renderer's command list instead.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/particles/rx3_particlevisual.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/trails/rx3_trails.h"
#include "contrib/rx3/sources/visuals/lighting/rx3_objectlighting.h"
#include "contrib/rx3/sources/visuals/rx3_trailvisual.h"
#include "engine/grd/grd_renderelement.h"

namespace {

// What the particle operations were asked, and what they answer.
struct ParticleTestCalls {
  // One entry per warm-up slice, holding that slice's length, so both the count and the split can
  // be checked.
  std::vector<f32> warmUps;
  std::vector<f32> emitterSteps;
  std::vector<f32> particleSteps;
  // The answers are shared: every system in a test reports this same particle count and state.
  u32 particles = 0;
  u32 state = 0;
  // Handed back by the bounds callback; the tests use 1 to hold up the particle step and 0 to let
  // it run.
  u32 bounds = 0;
  u32 tints = 0;
  std::vector<const RX3_InstanceMaterialList*> installed;  // the draw object's list per element
};
ParticleTestCalls* g_ParticleTestCalls = nullptr;
RX3_PARticule* g_ParticleTestVisual = nullptr;

class RX3ParticleVisual : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ParticleTestCalls = &calls;
    RX3_ParticleOperations ops = {};
    ops.warmUp = [](RX3_ParticleSystem*, const mth::Matrix44&, const mth::Vector3&, const mth::Vector3&, f32 step) {
      g_ParticleTestCalls->warmUps.push_back(step);
    };
    ops.updateEmitters = [](RX3_ParticleSystem*, f32 t) { g_ParticleTestCalls->emitterSteps.push_back(t); };
    ops.updateParticles = [](RX3_ParticleSystem*, f32 t) { g_ParticleTestCalls->particleSteps.push_back(t); };
    ops.particleCount = [](const RX3_ParticleSystem*) { return g_ParticleTestCalls->particles; };
    ops.state = [](const RX3_ParticleSystem*) { return g_ParticleTestCalls->state; };
    ops.setTint = [](RX3_ParticleSystem*, f32, u32, bool) { ++g_ParticleTestCalls->tints; };
    ops.updateBounds = [](RX3_PARticule*, RX3_SceneObject*, f32) { return g_ParticleTestCalls->bounds; };
    // Records which list the draw object holds at the moment of the call. Looking after
    // PrepareDraw would be too late, because the list is taken off again by then.
    ops.prepareElement = [](RX3_ParticleSystem*, RX3_SceneObject*, u32) {
      g_ParticleTestCalls->installed.push_back(g_ParticleTestVisual->GetDrawObject().GetMaterialInstances());
    };
    RX3_SetParticleOperations(&ops);
    visual = std::make_unique<RX3_PARticule>();
    g_ParticleTestVisual = visual.get();
  }
  // The visual is destroyed first, while the operations and the globals are still in place for
  // anything its destructor calls. Resetting the seams drops a camera tracker callback that a test
  // has set, which would otherwise carry over into the next test.
  void TearDown() override {
    visual.reset();
    RX3_SetParticleOperations(nullptr);
    RX3_GetRendererSeams() = {};
    g_ParticleTestCalls = nullptr;
    g_ParticleTestVisual = nullptr;
  }
  // n systems sharing one generator.
  void AddSystems(u32 n) {
    // Call this once per test. The slots are numbered from 0 on each call while the vector keeps
    // growing, so after a second call systems[i] and slot i would no longer match.
    visual->SetSlotCount(n);
    for (u32 i = 0; i < n; ++i) {
      systems.push_back(std::make_unique<RX3_ParticleSystem>(&generator, 0, 0.0f));
      visual->SetSystem(i, systems.back().get());
    }
  }
  void MoveEmitter(const mth::Vector3& position) {
    mth::Matrix44 world;
    world.SetIdentity();
    // Row 3 holds the translation, so the emitter moves without turning or scaling.
    world.SetRow(3, position, 1.0f);
    visual->GetDrawObject().SetMatrix(world);
  }

  ParticleTestCalls calls;
  // Declared ahead of the systems that point at it. Members are destroyed in reverse order, so the
  // generator outlives them.
  RX3_ParticleDefinition generator = {0, 0, 0.0f};
  std::vector<std::unique_ptr<RX3_ParticleSystem>> systems;
  std::unique_ptr<RX3_PARticule> visual;
};

TEST_F(RX3ParticleVisual, WarmUpRunsInSlicesBeforeTheScaledUpdate) {
  generator.warmUpTime = 0.1f;
  AddSystems(1);
  calls.particles = 1;
  visual->Simulate(&visual->GetDrawObject(), 0.02f);
  ASSERT_EQ(calls.warmUps.size(), 3u);
  EXPECT_FLOAT_EQ(calls.warmUps[0], 1.0f / 30.0f);
  EXPECT_FLOAT_EQ(calls.warmUps[1], 1.0f / 30.0f);
  // 0.1 is three slices of 1/30. The last one is what remains after two are taken off, so it
  // carries rounding error and gets a tolerance.
  EXPECT_NEAR(calls.warmUps[2], 0.1f - 2.0f / 30.0f, 1e-6f);
  EXPECT_EQ(calls.emitterSteps, (std::vector<f32>{0.02f}));
  EXPECT_EQ(calls.particleSteps, (std::vector<f32>{0.02f}));
  EXPECT_EQ(calls.tints, 1u) << "mode 0 tints every frame";

  // Warmed up: no more slices; time scale 5 runs at half the frame time.
  visual->SetTimeScale(5);
  visual->Simulate(&visual->GetDrawObject(), 0.02f);
  EXPECT_EQ(calls.warmUps.size(), 3u);
  EXPECT_FLOAT_EQ(calls.emitterSteps.back(), 0.01f);
}

TEST_F(RX3ParticleVisual, DirtyFollowsWhetherAnySystemLives) {
  AddSystems(2);
  struct Case {
    u32 particles;
    u32 state;
    f32 step;
    u8 dirty;
  };
  const Case cases[] = {
      {0, RX3_PARticule::kStateFinished, 0.02f, 0},  // all empty and finished
      {0, 2, 0.02f, 1},                              // empty but not finished
      {4, 2, 0.02f, 1},                              // alive
      {4, 2, 0.0f, 0},                               // no step: cleared
      {4, 2, -1.0f, 0},
  };
  for (const Case& c : cases) {
    calls.particles = c.particles;
    calls.state = c.state;
    // Starting from 1 means that a 0 afterwards was written by Simulate and is not left over from
    // the case before.
    visual->SetDirtyByte(1);
    visual->Simulate(&visual->GetDrawObject(), c.step);
    EXPECT_EQ(visual->GetDirty(), c.dirty) << c.particles << "/" << c.state << "/" << c.step;
  }
  // The bounds code can stop the step, and so can the running camera tracker.
  calls.particleSteps.clear();
  calls.particles = 4;
  calls.bounds = 1;
  visual->Simulate(&visual->GetDrawObject(), 0.02f);
  EXPECT_TRUE(calls.particleSteps.empty());
  // Bounds go back to 0 so that only the camera tracker can hold up the next step.
  calls.bounds = 0;
  RX3_GetRendererSeams().cameraTrackerActive = [] { return true; };
  visual->Simulate(&visual->GetDrawObject(), 0.02f);
  EXPECT_TRUE(calls.particleSteps.empty());
  RX3_GetRendererSeams().cameraTrackerActive = [] { return false; };
  visual->Simulate(&visual->GetDrawObject(), 0.02f);
  // One entry for each of the two systems, all from this last call, since the two held-up calls
  // added none.
  EXPECT_EQ(calls.particleSteps.size(), 2u);
}

TEST_F(RX3ParticleVisual, TheMovedFlagIgnoresTinyMoves) {
  AddSystems(1);
  calls.particles = 1;
  MoveEmitter({1.0f, 2.0f, 3.0f});
  // Makes the current place the baseline that later moves are measured from.
  visual->ResetPreviousPosition();
  visual->SetMovedFlag(0);
  // In float, 2 + 1e-7 and 3 + 1e-7 round back to 2 and 3, while 1 + 1e-7 becomes the next value
  // above 1, about 1.2e-7 higher. The move to be ignored is therefore that single step in x.
  MoveEmitter({1.0f + 1e-7f, 2.0f + 1e-7f, 3.0f + 1e-7f});
  visual->Simulate(&visual->GetDrawObject(), 0.02f);
  EXPECT_EQ(visual->GetMovedFlag(), 0u);
  MoveEmitter({1.0f, 2.5f, 3.0f});
  visual->Simulate(&visual->GetDrawObject(), 0.0f);
  EXPECT_EQ(visual->GetMovedFlag(), 0u) << "only a positive step looks";
  // The move from y = 2 to 2.5 is still noticed here, so the call with step 0 can't have taken
  // over the new position. This call does, as the next check shows.
  visual->Simulate(&visual->GetDrawObject(), 0.02f);
  EXPECT_EQ(visual->GetMovedFlag(), 1u);
  EXPECT_EQ(visual->GetPreviousPosition().y, 2.5f);
}

TEST_F(RX3ParticleVisual, RecordsSetThePreviousPositionOnly) {
  struct PositionRecord {
    RX3_Renderer::CommandHeader header;
    f32 position[3];
    u32 pad[2];
  };
  PositionRecord record = {{nullptr, 0, RX3_Renderer::kRecordSet, 12, 32}, {4.0f, 5.0f, 6.0f}, {}};
  EXPECT_EQ(visual->Execute(reinterpret_cast<CommandRecord*>(&record)), 1u);
  EXPECT_EQ(visual->GetPreviousPosition().z, 6.0f);
  // The records from here on carry 9, so a z that stays 6 proves that none of them was written.
  record.position[2] = 9.0f;
  record.header.id = 1;
  EXPECT_EQ(visual->Execute(reinterpret_cast<CommandRecord*>(&record)), 0u);
  record.header.id = 0;
  record.header.kind = RX3_Renderer::kRecordGet;
  EXPECT_EQ(visual->Execute(reinterpret_cast<CommandRecord*>(&record)), 0u);
  record.header.kind = RX3_Renderer::kRecordSet;
  // The floats alone take 12 bytes, yet 20 is refused, so the length counts the header in front of
  // them too.
  record.header.length = 20;  // shorter than the three floats
  EXPECT_EQ(visual->Execute(reinterpret_cast<CommandRecord*>(&record)), 0u);
  EXPECT_EQ(visual->GetPreviousPosition().z, 6.0f);
  // A command record counts as handled even with the short length still set, but it leaves the
  // position alone.
  record.header.kind = RX3_Renderer::kRecordCommand;
  EXPECT_EQ(visual->Execute(reinterpret_cast<CommandRecord*>(&record)), 1u);
  EXPECT_EQ(visual->GetPreviousPosition().z, 6.0f);
}

TEST_F(RX3ParticleVisual, MaterialFlagsOfTheGenerators) {
  EXPECT_EQ(visual->GetMaterialFlags(nullptr, nullptr), 0x60u) << "no systems";
  AddSystems(1);
  generator.mode = 4;
  generator.firstDataWord = 1;
  EXPECT_EQ(visual->GetMaterialFlags(nullptr, nullptr), 0x20000008u | 0x60u) << "no multi-material adds 0x60";

  RX3_MultiMaterial given;
  ASSERT_TRUE(given.SetCount(2, true));
  // The second index lies outside the two sets and adds nothing, so the expected flags include
  // those of set 1 only.
  const u16 indices[2] = {1, 0xFFFF};
  generator.materialIndices = indices;
  generator.materialIndexCount = 2;
  const u32 flags = visual->GetMaterialFlags(&given, nullptr);
  EXPECT_EQ(systems[0]->multiMaterial, &given) << "adopted";
  EXPECT_EQ(flags, 0x20000008u | given.GetSet(1)->GetCombinedFlags());

  // A result of 0 becomes the plain flags.
  generator.mode = 0;
  generator.materialIndexCount = 0;
  EXPECT_EQ(visual->GetMaterialFlags(&given, nullptr), 0x60u);
  // The multi-material is a local and dies before the fixture's systems, so the system must not go
  // on pointing at it.
  systems[0]->multiMaterial = nullptr;
}

TEST_F(RX3ParticleVisual, InstanceListsAreInstalledOnlyAroundTheirOwnSystem) {
  AddSystems(3);
  // A made-up address: the checks compare the pointer and never read through it.
  auto* list = reinterpret_cast<RX3_InstanceMaterialList*>(0x1000);
  systems[1]->instanceMaterials = list;
  visual->PrepareDraw(&visual->GetDrawObject(), 0);
  EXPECT_EQ(calls.installed, (std::vector<const RX3_InstanceMaterialList*>{nullptr, list, nullptr}));
  EXPECT_EQ(visual->GetDrawObject().GetMaterialInstances(), nullptr);
}

TEST_F(RX3ParticleVisual, OneLightGatheringServesEverySystemElement) {
  int window = 0;
  ASSERT_TRUE(rx3test::StartRenderer(&window));
  AddSystems(3);
  RX3_SceneObject& object = visual->GetDrawObject();
  const GRD_RenderElement::Request request = {1, 1, 1, 0, 0, 0, true, false, false};
  object.SetRenderElementCount(3);
  const u32 stamp = RX3_Renderer::Get()->GetSceneCounter();
  for (u32 i = 0; i < 3; ++i) {
    GRD_RenderElement* element = GRD_RenderElement::Create(request);
    ASSERT_NE(element, nullptr);
    element->preparedStamp = i == 2 ? stamp + 1 : stamp;  // the last one is not of this frame
    // Each element gets its own fill, 0x50, 0x51 and 0x52, so equal blocks after the draw can only
    // come from a copy, and an untouched block still shows its fill.
    std::memset(element->LightList(), 0x50 + i, RX3_LightBlock::kSize);
    object.SetRenderElement(element, i);
  }
  object.SetPassMask(object.GetPassMask() | RX3_PARticule::kPassForwardLit);
  visual->PrepareDraw(&object, 1);
  const u8* first = object.GetRenderElement(0)->LightList();
  const u8* second = object.GetRenderElement(1)->LightList();
  EXPECT_EQ(first[RX3_LightBlock::kCounts], 0u) << "packed: no lights reach the object";
  EXPECT_EQ(std::memcmp(first, second, RX3_LightBlock::kSize), 0) << "copied";
  EXPECT_EQ(object.GetRenderElement(2)->LightList()[0], 0x52) << "another frame's element is left";
  object.ReleaseRenderElements();
  // The elements and the visual have to go before the renderer stops. TearDown's own reset then
  // finds the pointer already empty.
  visual.reset();
  rx3test::StopRenderer();
}

TEST_F(RX3ParticleVisual, SlotsObjectsAndTheDrawObject) {
  AddSystems(2);
  EXPECT_EQ(visual->GetSystemCount(), 2u);
  visual->SetSlotCount(2);  // the same count keeps the systems
  EXPECT_EQ(visual->GetSystem(1), systems[1].get());

  // A system's objects join and leave the draw object's chain.
  RX3_SceneObject a, b;
  RX3_Object* objects[2] = {&a, &b};
  systems[0]->objects = objects;
  systems[0]->objectCount = 2;
  visual->AttachSystemObjects(systems[0].get());
  // Each object is put in directly behind the draw object, so attaching a and then b gives the
  // order draw object, b, a.
  EXPECT_EQ(visual->GetDrawObject().GetNext(), &b);
  EXPECT_EQ(b.GetNext(), &a);
  visual->DetachSystemObjects(systems[0].get());
  EXPECT_EQ(visual->GetDrawObject().GetNext(), nullptr);
  EXPECT_EQ(a.GetFlags() & RX3_Object::kFlagChained, 0u);

  // The draw object gets an empty multi-material of its own, the identity and the volume.
  EXPECT_EQ(visual->GetDrawObject().GetRenderMask(), 0x014E4231u);
  visual->InitDrawObject();
  ASSERT_NE(visual->GetDrawObject().GetOverride(), nullptr);
  EXPECT_EQ(visual->GetDrawObject().GetOverride()->GetCount(), 0u);
  EXPECT_EQ(visual->GetDrawObject().GetBoundingVolume(), visual->GetBoundingVolume());
  visual->SetSlotCount(3);
  EXPECT_EQ(visual->GetSystem(0), nullptr) << "a new count starts empty";
  visual->Clear();
  EXPECT_EQ(visual->GetSystemCount(), 0u);
  EXPECT_EQ(visual->GetDrawObject().GetOverride(), nullptr);
  EXPECT_EQ(visual->GetBoundingVolume(), nullptr);
}

// The suite needs its own name, because GoogleTest doesn't let TEST and TEST_F share one.
TEST(RX3ParticleVisualRecords, QueuedPositionAndTrailParametersArriveThroughTheCommandList) {
  RX3_Renderer* renderer = RX3_CreateRenderer();
  ASSERT_NE(renderer, nullptr);
  renderer->CreateCommandLists();
  RX3_SetCurrentCommandList(RX3_Renderer::kSharedCommandList);
  {
    auto* visual = new RX3_PARticule();
    RX3_PARticule::PushPreviousPosition(visual, {1.0f, 2.0f, 3.0f});
    // The push only queues a record aimed at the visual, so the list has to run before the
    // position is read and before the visual is deleted.
    renderer->ExecuteCommandList(RX3_Renderer::kSharedCommandList);
    EXPECT_EQ(visual->GetPreviousPosition().y, 2.0f);
    delete visual;

    auto* trail = new RX3_TRG();
    // The kind is chosen before the records run, because parameters 102 and 100 end up in the
    // profiler's own fields, t_vFrictionXYZ and gravity.
    ASSERT_TRUE(RX3_TrailSetKind(*trail, kTrailProfiler));
    RX3_TRG::PushIntParam(trail, RX3_TRG::kParamMaterialIndex, 7);
    RX3_TRG::PushVectorParam(trail, 102, {0.0f, 0.0f, 5.0f});
    RX3_TRG::PushFloatParam(trail, 100, 1.0f);
    renderer->ExecuteCommandList(RX3_Renderer::kSharedCommandList);
    EXPECT_EQ(trail->GetMaterialIndex(), 7u);
    EXPECT_EQ(trail->mpt_Profiler()->t_vFrictionXYZ.z, 5.0f);
    EXPECT_EQ(trail->mpt_Profiler()->gravity, 1.0f);
    delete trail;
  }
  RX3_DestroyRenderer();
}

}  // namespace
