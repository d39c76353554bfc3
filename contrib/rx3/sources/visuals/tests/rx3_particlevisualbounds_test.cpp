#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/particles/rx3_particlegenerator.h"
#include "contrib/rx3/sources/particles/rx3_particles.h"
#include "contrib/rx3/sources/particles/rx3_particlevisual.h"
#include "contrib/rx3/sources/rendering2d/rx3_pointerlist.h"
#include "contrib/rx3/sources/rx3_jobbodies.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/timer/timer.h"
#include "keel/memory/ref32.h"

namespace {

void BoundsTestNear(const mth::Vector3& v, f32 x, f32 y, f32 z) {
  EXPECT_FLOAT_EQ(v.x, x);
  EXPECT_FLOAT_EQ(v.y, y);
  EXPECT_FLOAT_EQ(v.z, z);
}

TEST(RX3ParticleVisualBounds, UpdateBounds) {
  auto visual = std::make_unique<RX3_PARticule>();
  mth::Bounds& bounds = visual->GetBounds();
  bounds.min = {5.0f, 5.0f, 5.0f};
  visual->SetBoundsUpdateFlag(0);
  visual->UpdateBounds();  // not dirty: nothing
  EXPECT_FLOAT_EQ(bounds.min.x, 5.0f);
  visual->SetBoundsUpdateFlag(1);
  visual->UpdateBounds();  // no slot table: the unit bounds
  BoundsTestNear(bounds.min, -1.0f, -1.0f, -1.0f);
  BoundsTestNear(bounds.max, 1.0f, 1.0f, 1.0f);
  EXPECT_EQ(visual->GetBoundsUpdateFlag(), 0u);

  // A table without any system that has a model: the empty box.
  RX3_ParticleSystem bare;
  visual->SetSlotCount(3);
  visual->SetSystem(1, &bare);
  visual->SetBoundsUpdateFlag(1);
  visual->UpdateBounds();
  const f32 largest = std::bit_cast<f32>(0x7F7FFFF8u);
  EXPECT_FLOAT_EQ(largest, 3.402822e38f);
  BoundsTestNear(bounds.min, largest, largest, largest);
  BoundsTestNear(bounds.max, -largest, -largest, -largest);
  BoundsTestNear(bounds.center, 0.0f, 0.0f, 0.0f);

  // A model box of (-1..1) through the system's local transforms.
  RX3_ParticleGenerator model;
  model.bounds.min = {-1.0f, -1.0f, -1.0f};
  model.bounds.max = {1.0f, 1.0f, 1.0f};
  RX3_ParticleSystem moved;
  moved.generator = &model;
  moved.offsetTransform.position = {10.0f, 0.0f, 0.0f};
  visual->SetSystem(0, &moved);
  visual->SetBoundsUpdateFlag(1);
  visual->UpdateBounds();
  BoundsTestNear(bounds.min, 9.0f, -1.0f, -1.0f);
  BoundsTestNear(bounds.max, 11.0f, 1.0f, 1.0f);
  // A second system scaled by 2 and turned a quarter about Z widens the box.
  RX3_ParticleSystem turned;
  turned.generator = &model;
  mth::Matrix44& m = turned.offsetTransform.world;
  m.SetIdentity();
  m.m[0][0] = 0.0f, m.m[0][1] = 2.0f, m.m[1][0] = -2.0f, m.m[1][1] = 0.0f, m.m[2][2] = 2.0f;
  turned.offsetTransform.position = {0.0f, 0.0f, -1.0f};
  visual->SetSystem(2, &turned);
  visual->SetBoundsUpdateFlag(1);
  visual->UpdateBounds();
  BoundsTestNear(bounds.min, -2.0f, -2.0f, -3.0f);
  BoundsTestNear(bounds.max, 11.0f, 2.0f, 1.0f);
  moved.generator = turned.generator = nullptr;
  visual->SetSlotCount(0);
}

TEST(RX3ParticleVisualBounds, ThreadedTheBoxChangesOnlyUnderTheRendererLock) {
  // The render thread culls with these volumes and holds the renderer lock for its whole frame:
  // the main thread's push waits for it.
  RX3_Renderer* renderer = RX3_CreateRenderer();
  ASSERT_NE(renderer, nullptr);
  renderer->SetThreaded(true);
  auto visual = std::make_unique<RX3_PARticule>();
  visual->InitDrawObject();
  std::atomic<bool> held{false}, released{false};
  std::thread frame([&] {
    renderer->LockRenderer();
    held.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    released.store(true);
    renderer->UnlockRenderer();
  });
  while (!held.load()) std::this_thread::yield();
  visual->SetBoundsChangedFlag(1);
  visual->PushBounds();
  EXPECT_TRUE(released.load()) << "the volumes changed while the lock was held";
  frame.join();
  visual.reset();
  renderer->SetThreaded(false);
  RX3_DestroyRenderer();
}

TEST(RX3ParticleVisualBounds, PushBoundsHandsTheBoxToEveryVolume) {
  auto visual = std::make_unique<RX3_PARticule>();
  visual->InitDrawObject();
  RX3_ParticleGenerator model;
  RX3_ParticleSystem system;
  system.generator = &model;
  system.SetMeshSlotCount(2);
  system.PrepareMeshSlotObject(0, &visual->GetDrawObject());
  system.PrepareMeshSlotObject(1, &visual->GetDrawObject());
  for (u32 i = 0; i < 2; ++i)
    if (OOBox* box = NewPooledVolume<OOBox>()) {
      system.meshSlotLists[i]->SetBoundingVolume(box);
      box->Release();
    }
  visual->SetSlotCount(1);
  visual->SetSystem(0, &system);
  mth::Bounds& bounds = visual->GetBounds();
  bounds.center = {0.0f, 0.0f, 0.0f};
  bounds.min = {1.0f, 2.0f, 3.0f};
  bounds.max = {4.0f, 5.0f, 6.0f};

  visual->SetBoundsChangedFlag(0);
  visual->PushBounds();
  mth::Bounds read{};
  ASSERT_NE(visual->GetDrawObject().GetBoundingVolume(), nullptr);
  visual->GetDrawObject().GetBoundingVolume()->GetLocalBounds(read);
  EXPECT_NE(read.max.z, 6.0f);  // nothing pushed while unchanged

  visual->SetBoundsChangedFlag(1);
  visual->PushBounds();
  EXPECT_EQ(visual->GetBoundsChangedFlag(), 0u);
  std::vector<BoundingVolume*> volumes = {visual->GetDrawObject().GetBoundingVolume()};
  for (u32 i = 0; i < 2; ++i) {
    volumes.push_back(system.meshSlotObjects[i]->GetBoundingVolume());
    volumes.push_back(system.meshSlotLists[i]->GetBoundingVolume());
  }
  for (BoundingVolume* volume : volumes) {
    ASSERT_NE(volume, nullptr);
    volume->GetLocalBounds(read);
    BoundsTestNear(read.min, 1.0f, 2.0f, 3.0f);
    BoundsTestNear(read.max, 4.0f, 5.0f, 6.0f);
  }
  system.SetMeshSlotCount(0);
  system.generator = nullptr;
  visual->SetSlotCount(0);
}

// Counts the particle steps the visual's update makes.
u32 g_BoundsTestSteps = 0;

TEST(RX3ParticleVisualBounds, PostUpdateJob) {
  RX3_ParticleOperations ops = {};
  ops.updateParticles = [](RX3_ParticleSystem*, f32) { ++g_BoundsTestSteps; };
  ops.particleCount = [](const RX3_ParticleSystem*) { return 1u; };
  RX3_SetParticleOperations(&ops);
  RX3_ParticleDefinition definition{0, 0, 0.0f};
  RX3_ParticleSystem system(&definition, 0, 0.0f);
  auto visual = std::make_unique<RX3_PARticule>();
  visual->SetSlotCount(1);
  visual->SetSystem(0, &system);
  RX3_SceneObject& object = visual->GetDrawObject();

  // No scheduler (no descriptor pool): null, and Simulate updates inline.
  g_BoundsTestSteps = 0;
  EXPECT_EQ(RX3_PARticule::PostUpdateJob(visual.get(), &object, 0.02f), nullptr);
  visual->SetBoundsChangedFlag(0);
  visual->Simulate(&object, 0.02f);
  EXPECT_EQ(g_BoundsTestSteps, 1u);
  EXPECT_EQ(visual->GetBoundsChangedFlag(), 1u);

  JobScheduler::SetQuitting(false);
  JobScheduler::SetWorkerCount(1);
  ASSERT_TRUE(JobScheduler::Initialize());
  // No job list for the frame: null, and the descriptor went back to the pool.
  RX3_Renderer::SetCurrentJobList(nullptr);
  const u32 used = JobScheduler::Get()->GetPool().used;
  EXPECT_EQ(RX3_PARticule::PostUpdateJob(visual.get(), &object, 0.02f), nullptr);
  EXPECT_EQ(JobScheduler::Get()->GetPool().used, used);

  // A list without room for five more entries: null, the descriptor back in the pool.
  const u8 preference[8] = {};
  JobList tiny(JobScheduler::Get(), 4, 10, 26, 3, 8, false, preference, 0);
  RX3_Renderer::SetCurrentJobList(&tiny);
  EXPECT_EQ(RX3_PARticule::PostUpdateJob(visual.get(), &object, 0.02f), nullptr);
  EXPECT_EQ(JobScheduler::Get()->GetPool().used, used);

  // Posted into the published frame: the descriptor carries the visual, the scene object and the step's bits; the
  // job runs the update and sets its done word.
  JobList* main = JobScheduler::GetMainList();
  ASSERT_NE(main, nullptr);
  RX3_Renderer::SetCurrentJobList(main);
  JobScheduler::FlushThreadJobs();  // the frame's jobs may run
  g_BoundsTestSteps = 0;
  visual->SetBoundsChangedFlag(0);
  JobDesc* job = RX3_PARticule::PostUpdateJob(visual.get(), &object, 0.02f);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(visual->GetUpdateJob(), job);
  EXPECT_EQ(job->scratchSize, 8192u);
  EXPECT_EQ(Keel::FromRef32(RX3_GetJobParameter(job, 0)), visual.get());
  EXPECT_EQ(Keel::FromRef32(RX3_GetJobParameter(job, 1)), &object);
  EXPECT_EQ(RX3_GetJobParameter(job, 2), std::bit_cast<u32>(0.02f));
  JobScheduler::WaitJobDone(job);
  EXPECT_EQ(job->result.load(), 1u);
  EXPECT_EQ(g_BoundsTestSteps, 1u);
  EXPECT_EQ(visual->GetBoundsChangedFlag(), 1u);
  visual->WaitUpdateJob();  // gives the descriptor back
  EXPECT_EQ(visual->GetUpdateJob(), nullptr);
  EXPECT_EQ(JobScheduler::Get()->GetPool().used, used);

  // Simulate posts, and the next Simulate waits for the job before posting again.
  visual->Simulate(&object, 0.02f);
  visual->Simulate(&object, 0.02f);
  visual->WaitUpdateJob();
  EXPECT_EQ(g_BoundsTestSteps, 3u);

  // A job that finds every system finished clears the dirty byte once it is waited for.
  ops.particleCount = [](const RX3_ParticleSystem*) { return 0u; };
  ops.state = [](const RX3_ParticleSystem*) { return RX3_PARticule::kStateFinished; };
  RX3_SetParticleOperations(&ops);
  visual->SetDirtyByte(1);
  visual->Simulate(&object, 0.02f);
  visual->WaitUpdateJob();
  EXPECT_EQ(visual->GetDirty(), 0u);

  JobScheduler::WaitThreadJobs();  // the frame ends
  RX3_Renderer::SetCurrentJobList(nullptr);
  visual.reset();
  JobScheduler::Shutdown();
  RX3_SetParticleOperations(nullptr);
}

std::atomic<u32> g_BoundsTestFrameSteps{0};

TEST(RX3ParticleVisualBounds, TheFrameBodyPostsTheUpdateAndWaitsForIt) {
  JobScheduler::SetQuitting(false);
  JobScheduler::SetWorkerCount(1);
  ASSERT_TRUE(JobScheduler::Initialize());
  int window = 0;
  ASSERT_TRUE(rx3test::StartRenderer(&window));
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_ParticleOperations ops = {};
  g_BoundsTestFrameSteps = 0;
  ops.updateParticles = [](RX3_ParticleSystem*, f32) { g_BoundsTestFrameSteps.fetch_add(1); };
  ops.particleCount = [](const RX3_ParticleSystem*) { return 1u; };
  RX3_SetParticleOperations(&ops);
  // Heap objects: job slots name engine arena memory.
  auto definition = std::make_unique<RX3_ParticleDefinition>(RX3_ParticleDefinition{0, 0, 0.0f});
  auto system = std::make_unique<RX3_ParticleSystem>(definition.get(), 0, 0.0f);
  auto visual = std::make_unique<RX3_PARticule>();
  visual->SetSlotCount(1);
  visual->SetSystem(0, system.get());
  renderer->GetSimulatedObjects()->FindOrAppend(&visual->GetDrawObject());

  FixedPool128& pool = JobScheduler::Get()->GetPool();
  const u32 used = pool.used;
  RX3_Renderer::SetCurrentJobList(JobScheduler::GetMainList());
  JobScheduler::FlushThreadJobs();  // the engine frame publishes its list first
  renderer->MarkEngineFrame();
  const f32 delta = FrameTimer::GetDeltaTime();
  FrameTimer::SetDeltaTime(0.02f);
  renderer->RunFrame(0, 0);
  FrameTimer::SetDeltaTime(delta);
  // The frame's simulation posted the update as a job and waited for it before it ended.
  JobDesc* job = visual->GetUpdateJob();
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->result.load(), 1u);
  EXPECT_EQ(g_BoundsTestFrameSteps.load(), 1u);
  EXPECT_EQ(visual->GetBoundsChangedFlag(), 1u);
  visual->WaitUpdateJob();
  EXPECT_EQ(pool.used, used);
  JobScheduler::WaitThreadJobs();  // the frame's end

  renderer->GetSimulatedObjects()->Remove(&visual->GetDrawObject());
  visual.reset();
  RX3_SetParticleOperations(nullptr);
  RX3_Renderer::SetCurrentJobList(nullptr);
  rx3test::StopRenderer();
  JobScheduler::Shutdown();
}

}  // namespace
