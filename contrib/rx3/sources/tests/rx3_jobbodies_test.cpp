/*
 * Checks the particle fill, skinning palette and particle visual update jobs, both called directly
 * and run by the scheduler. The fixture installs particle operations that do no particle work but
 * record their arguments in the ParticleCalls object behind g_JobTestCalls, and the tests compare
 * those records with what they expect. Direct runs go through Run on the test's own thread.
 * Scheduled runs need the scheduler initialised first, then a flush and a wait before results are
 * read, and a shutdown at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/rx3_jobbodies.h"
#include "contrib/rx3/sources/particles/rx3_particles.h"
#include "contrib/rx3/sources/particles/rx3_particlevisual.h"
#include "contrib/rx3/sources/rx3_skinning.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/math/matrix.h"
#include "keel/memory/ref32.h"

namespace {

// What the installed particle operations saw.
struct ParticleCalls {
  std::vector<int> fills;  // 0 single vertex, 1 alternate, 2 standard
  RX3_ParticleSystem* system = nullptr;
  void* vertices = nullptr;
  const void* particles = nullptr;
  std::vector<std::pair<RX3_ParticleSystem*, f32>> warmUps;   // warm-up slices
  std::vector<std::pair<RX3_ParticleSystem*, f32>> advances;  // emitter steps
  std::vector<RX3_ParticleSystem*> ends;                      // per-family steps (the tint)
  // Answered by the particleCount operation for every system; 0 lets a system count as finished.
  u32 living = 1;
};
// The operations are plain function pointers with no context argument, so they reach the running
// test's record through this global. It is set for the length of one fixture test.
ParticleCalls* g_JobTestCalls = nullptr;

// Each value of Which makes a separate function, so the recorded number tells which of the three
// fill pointers was called.
template <int Which>
u32 RecordFill(RX3_ParticleSystem* system, void* vertices, const void* particles) {
  g_JobTestCalls->fills.push_back(Which);
  g_JobTestCalls->system = system;
  g_JobTestCalls->vertices = vertices;
  g_JobTestCalls->particles = particles;
  // Differs from the 1 the jobs must report, so a body that passed this result on as its done word
  // would fail the test.
  return 77;
}

class RX3JobBodies : public ::testing::Test {
 protected:
  void SetUp() override {
    g_JobTestCalls = &calls;
    RX3_ParticleOperations ops = {};
    ops.fillSingleVertex = &RecordFill<0>;
    ops.fillAlternate = &RecordFill<1>;
    ops.fillStandard = &RecordFill<2>;
    // Lambdas without captures convert to function pointers, which is why they too go through the
    // global. The matrix and the vectors are ignored; the system and the slice length are what the
    // tests compare.
    ops.warmUp = [](RX3_ParticleSystem* e, const mth::Matrix44&, const mth::Vector3&, const mth::Vector3&, f32 step) {
      g_JobTestCalls->warmUps.push_back({e, step});
    };
    ops.updateEmitters = [](RX3_ParticleSystem* e, f32 step) { g_JobTestCalls->advances.push_back({e, step}); };
    ops.particleCount = [](const RX3_ParticleSystem*) { return g_JobTestCalls->living; };
    // The state is fixed at finished, so the living count alone decides whether a system still has
    // work.
    ops.state = [](const RX3_ParticleSystem*) { return RX3_PARticule::kStateFinished; };
    // Stands as the mark of the per-family step: one entry here means one system went through it.
    ops.setTint = [](RX3_ParticleSystem* e, f32, u32, bool) { g_JobTestCalls->ends.push_back(e); };
    RX3_SetParticleOperations(&ops);
    desc = std::make_unique<JobDesc>();
  }
  void TearDown() override {
    // The operations go first, so that no recorder is still installed once the pointer it writes
    // through is null.
    RX3_SetParticleOperations(nullptr);
    g_JobTestCalls = nullptr;
  }
  // Runs a body as a worker would; answers the frame's done word.
  u32 Run(JobFunction body) {
    JobFrame frame = {desc.get(), nullptr, nullptr, &desc->result, 0, 1};
    body(&frame);
    return frame.result;
  }
  static u32 Ref(const void* pointer) { return Keel::ToRef32(pointer); }
  // Job parameters are 32-bit words, so a float travels as its bit pattern; memcpy gets it without
  // breaking the aliasing rules.
  static u32 FloatBits(f32 value) {
    u32 bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
  }

  ParticleCalls calls;
  std::unique_ptr<JobDesc> desc;
};

TEST_F(RX3JobBodies, ParticleFillPicksTheRoutineByTheDefinitionFlags) {
  struct Case {
    u32 flags;
    u32 alternate;
    int routine;
  };
  const Case cases[] = {
      {0x400000 | 0x200000, 1, 0},  // single vertex wins over the alternate layout
      {0x400000, 0, 0},
      {0x200000, 5, 1},
      {0x200000, 0, 2},  // no alternate-layout word: standard
      {0, 5, 2},
  };
  auto definition = std::make_unique<RX3_ParticleDefinition>();
  auto system = std::make_unique<RX3_ParticleSystem>();
  system->definition = definition.get();
  std::vector<u8> particles(2 * RX3_ParticleSystem::kParticleRecordSize);
  std::vector<u8> vertices(1024);
  for (const Case& c : cases) {
    *definition = {c.flags, c.alternate, 0.0f};
    // Emptied for each case, so the one-element comparison below also proves that the routine ran
    // exactly once.
    calls = {};
    // Two scratch slots shift the parameter and output slots.
    desc->Init(&RX3_RunParticleFillJob, 1, 1, 1, 2, 0, 0);
    // The slots are filled after Init because their positions depend on the counts it was given.
    RX3_SetJobInput(desc.get(), 0, Ref(particles.data()), u32(particles.size()));
    RX3_SetJobParameter(desc.get(), 0, Ref(system.get()), sizeof(RX3_ParticleSystem));
    RX3_SetJobOutput(desc.get(), 0, Ref(vertices.data()), u32(vertices.size()));
    EXPECT_EQ(Run(&RX3_RunParticleFillJob), 1u) << c.flags;
    EXPECT_EQ(calls.fills, std::vector<int>{c.routine}) << c.flags;
    EXPECT_EQ(calls.system, system.get());
    EXPECT_EQ(calls.vertices, vertices.data());
    EXPECT_EQ(calls.particles, particles.data());
  }
  // The input takes slot 0 and the scratch slots 1 and 2, which puts the parameter in slot 3 and
  // the output in slot 4. A slot keeps the size in its upper 32 bits and the reference in its
  // lower 32.
  EXPECT_EQ(desc->params[3] >> 32, sizeof(RX3_ParticleSystem)) << "parameter 0 after one input and two scratch slots";
  EXPECT_EQ(u32(desc->params[4]), Ref(vertices.data()));

  // Without installed operations (or without a system) the job is still done.
  RX3_SetParticleOperations(nullptr);
  EXPECT_EQ(Run(&RX3_RunParticleFillJob), 1u);
  RX3_SetJobParameter(desc.get(), 0, 0, 0);
  EXPECT_EQ(Run(&RX3_RunParticleFillJob), 1u);
  // The single entry is left from the last case of the loop: neither of the two runs above reached
  // a fill routine.
  EXPECT_TRUE(calls.fills.size() == 1);
}

// A sprite job goes to the renderer's current list with the records (the sorted ones with
// depth sorting), the system and the destination, each cut to one 16 KiB slice.
TEST_F(RX3JobBodies, QueueSpriteJobFillsTheDescriptorOrGivesItBack) {
  JobScheduler::SetQuitting(false);
  JobScheduler::SetWorkerCount(1);
  ASSERT_TRUE(JobScheduler::Initialize());
  FixedPool128& pool = JobScheduler::Get()->GetPool();
  auto definition = std::make_unique<RX3_ParticleDefinition>(RX3_ParticleDefinition{0x200000, 1, 0.0f});
  auto system = std::make_unique<RX3_ParticleSystem>(definition.get(), 0, 0.0f);
  // Smaller than the 30400 bytes the capacity stands for, yet large enough for the 16384 bytes a
  // job may be given.
  std::vector<u8> records(20000), sorted(20000), vertices(20000);
  system->particles = records.data();
  system->sortedParticles = sorted.data();
  system->capacity = 100;  // 30400 bytes of records

  // No current list, or a list without room: nothing queued, the descriptor back in the pool.
  RX3_Renderer::SetCurrentJobList(nullptr);
  // The baseline for the descriptor count: a refused job must bring the pool back to it, and so
  // must the end of the test.
  const u32 used = pool.used;
  EXPECT_EQ(system->QueueSpriteJob(vertices.data(), 100), nullptr);
  const u8 preference[8] = {0, 2, 2, 2, 1, 2, 1, 2};
  auto full = std::make_unique<JobList>(JobScheduler::Get(), 2, 10, 26, 3, 8, true, preference, 0);
  // Two empty entries use up the list's room, so the sprite job that follows is refused.
  EXPECT_TRUE(full->PushNothing());
  EXPECT_TRUE(full->PushNothing());
  RX3_Renderer::SetCurrentJobList(full.get());
  EXPECT_EQ(system->QueueSpriteJob(vertices.data(), 100), nullptr);
  EXPECT_EQ(pool.used, used);
  // No free descriptor: none.
  std::vector<void*> taken;
  while (void* d = JobScheduler::AllocJobDesc()) taken.push_back(d);
  // A list with room is current here, so the null answer can come from the drained pool alone.
  RX3_Renderer::SetCurrentJobList(JobScheduler::GetMainList());
  EXPECT_EQ(system->QueueSpriteJob(vertices.data(), 100), nullptr);
  // Returned before the cases below, which need free descriptors, and before the final count is
  // compared with the baseline.
  for (void* d : taken) JobScheduler::ReleaseJobDesc(static_cast<JobDesc*>(d));

  struct Case {
    bool depthSort;
    u32 capacity, outputBytes;
    const u8* records;
    u32 inputSize, outputSize;
  };
  // A record takes 304 bytes. 100 records make 30400, cut to 16384, as are the 20000 output bytes;
  // 10 records make 3040, which fits, and 500 output bytes stay as they are.
  const Case cases[] = {
      {true, 100, 20000, sorted.data(), 16384, 16384},
      {false, 10, 500, records.data(), 3040, 500},
  };
  for (const Case& c : cases) {
    calls = {};
    system->depthSort = c.depthSort;
    system->capacity = c.capacity;
    JobDesc* job = system->QueueSpriteJob(vertices.data(), c.outputBytes);
    ASSERT_NE(job, nullptr);
    // The recorder runs on the worker thread, so both the descriptor and calls are read after the
    // wait.
    JobScheduler::FlushThreadJobs();
    JobScheduler::WaitThreadJobs();
    EXPECT_EQ(job->result.load(), 1u);
    EXPECT_EQ(job->function, &RX3_RunParticleFillJob);
    EXPECT_EQ(RX3_GetJobParameter(job, 0), Ref(system.get()));
    // The layout entries give slot numbers: entry 3 is where the parameters begin and entry 5
    // where the outputs begin.
    EXPECT_EQ(job->params[job->layout[3]] >> 32, 0u) << "the system slot has no size";
    EXPECT_EQ(RX3_GetJobInput(job, 0), Ref(c.records));
    EXPECT_EQ(job->params[0] >> 32, c.inputSize);
    EXPECT_EQ(RX3_GetJobOutput(job, 0), Ref(vertices.data()));
    EXPECT_EQ(job->params[job->layout[5]] >> 32, c.outputSize);
    EXPECT_EQ(calls.fills, std::vector<int>{1}) << "the 36-byte writer for 0x200000 with animation";
    EXPECT_EQ(calls.particles, c.records);
    // The test gives the descriptor back itself; otherwise the count after the loop would exceed
    // the baseline.
    JobScheduler::ReleaseJobDesc(job);
  }
  EXPECT_EQ(pool.used, used);
  // The main list is still current here, so it is unset before the scheduler shuts down.
  RX3_Renderer::SetCurrentJobList(nullptr);
  full.reset();
  // The records are the test's: the system frees only arrays it made.
  system->particles = system->sortedParticles = nullptr;
  system->capacity = 0;
  JobScheduler::Shutdown();
}

// The reference: the row-vector product, its first three columns as rows.
void ExpectPaletteEntry(const f32* rows, const mth::Matrix44& a, const mth::Matrix44& b, u32 entry) {
  for (u32 column = 0; column < 3; ++column)
    for (u32 row = 0; row < 4; ++row) {
      // The fourth column of a is taken as 0, 0, 0, 1, so b's translation enters for row 3 alone.
      // Column 0 fills rows[0] to rows[3], with the x translation in rows[3].
      f32 value = row == 3 ? b.m[3][column] : 0.0f;
      for (u32 k = 0; k < 3; ++k) value += a.m[row][k] * b.m[k][column];
      EXPECT_NEAR(rows[column * 4 + row], value, 1e-4f) << "entry " << entry << " column " << column << " row " << row;
    }
}

TEST_F(RX3JobBodies, SkinningPaletteHoldsTheFirstThreeColumnsOfEachBonesProduct) {
  auto a = std::make_unique<mth::Matrix44[]>(3);
  auto b = std::make_unique<mth::Matrix44[]>(3);
  // Every bone gets different matrices, so a product made from the wrong index shows up in the
  // comparison.
  for (u32 i = 0; i < 3; ++i) {
    a[i].FromEulerAngles(0.3f * f32(i + 1), -0.2f, 0.1f * f32(i));
    a[i].SetRow(3, {1.0f + f32(i), -2.0f, 0.5f * f32(i)}, 1.0f);
    b[i].FromAxisAngle({0.0f, 0.0f, 1.0f}, 0.7f * f32(i));
    b[i].SetRow(3, {f32(i), 3.0f, -1.0f}, 1.0f);
  }
  auto bones = std::make_unique<u8[]>(3);
  // Out of order and with a repeat, so a body that walked the matrices in sequence instead of
  // through the indices would fail.
  const u8 indices[3] = {2, 0, 2};
  std::memcpy(bones.get(), indices, 3);
  // Room for four entries of 12 floats, one more than the job may write. The fill value of -7
  // shows whether the spare entry was touched.
  auto palette = std::make_unique<f32[]>(4 * 12);
  for (u32 i = 0; i < 48; ++i) palette[i] = -7.0f;

  desc->Init(&RX3_RunSkinningPaletteJob, 1, 3, 1, 0, 0, 0);
  RX3_SetJobParameter(desc.get(), 0, 3, 4);
  // A matrix of 16 floats takes 64 bytes, and a palette entry of 12 floats takes 48.
  RX3_SetJobInput(desc.get(), 0, Ref(a.get()), 3 * 64);
  RX3_SetJobInput(desc.get(), 1, Ref(bones.get()), 3);
  RX3_SetJobInput(desc.get(), 2, Ref(b.get()), 3 * 64);
  RX3_SetJobOutput(desc.get(), 0, Ref(palette.get()), 3 * 48);
  EXPECT_EQ(Run(&RX3_RunSkinningPaletteJob), 1u);
  for (u32 i = 0; i < 3; ++i) ExpectPaletteEntry(&palette[12 * i], a[indices[i]], b[indices[i]], i);
  EXPECT_EQ(palette[36], -7.0f) << "nothing past the count";

  // A count of 0 writes nothing, and the job is still done.
  for (u32 i = 0; i < 48; ++i) palette[i] = -7.0f;
  RX3_SetJobParameter(desc.get(), 0, 0, 4);
  EXPECT_EQ(Run(&RX3_RunSkinningPaletteJob), 1u);
  EXPECT_EQ(palette[0], -7.0f);
  // The direct call answers the number of entries built. Entry 1 uses bone 0, as indices[1] says.
  EXPECT_EQ(RX3_BuildSkinningPalette(2, palette.get(), a.get(), bones.get(), b.get()), 2u);
  ExpectPaletteEntry(&palette[12], a[0], b[0], 1);
}

TEST_F(RX3JobBodies, VisualUpdateWarmsUpScalesTheStepAndEndsEveryEmitter) {
  auto warm = std::make_unique<RX3_ParticleDefinition>(RX3_ParticleDefinition{0, 0, 0.05f});
  // A warm-up time of 0 means no warm-up slices, so both recorded slices must belong to the first
  // system.
  auto cold = std::make_unique<RX3_ParticleDefinition>(RX3_ParticleDefinition{0, 0, 0.0f});
  auto first = std::make_unique<RX3_ParticleSystem>(warm.get(), 1, 0.0f);
  auto second = std::make_unique<RX3_ParticleSystem>(cold.get(), 2, 0.0f);
  auto visual = std::make_unique<RX3_PARticule>();
  visual->SetSlotCount(2);
  visual->SetSystem(0, first.get());
  visual->SetSystem(1, second.get());

  auto run = [&](f32 step) {
    // Carried over the reset, which would otherwise put the living count back to 1.
    const u32 living = calls.living;
    calls = {};
    calls.living = living;
    desc->Init(&RX3_RunParticleVisualUpdateJob, 3, 0, 0, 0, 0, 0);
    RX3_SetJobParameter(desc.get(), 0, Ref(visual.get()), sizeof(RX3_PARticule));
    RX3_SetJobParameter(desc.get(), 1, 0xDEAD, 4);  // not read
    RX3_SetJobParameter(desc.get(), 2, FloatBits(step), 4);
    EXPECT_EQ(Run(&RX3_RunParticleVisualUpdateJob), 1u);
  };

  // Cleared beforehand, so the 1 checked after the run must have been set by the update.
  visual->SetBoundsChangedFlag(0);
  run(0.02f);
  // The warm emitter: a slice of 1/30 s and the rest up to 0.05 s, then the frame's step.
  ASSERT_EQ(calls.warmUps.size(), 2u);
  EXPECT_EQ(calls.warmUps[0].first, first.get());
  EXPECT_NEAR(calls.warmUps[0].second, 1.0f / 30.0f, 1e-6f);
  // The remainder is 0.05 - 0.0333, about 0.0167 s.
  EXPECT_NEAR(calls.warmUps[1].second, 0.05f - 1.0f / 30.0f, 1e-6f);
  ASSERT_EQ(calls.advances.size(), 2u);
  EXPECT_EQ(calls.advances[0], (std::pair<RX3_ParticleSystem*, f32>{first.get(), 0.02f}));
  EXPECT_EQ(calls.advances[1], (std::pair<RX3_ParticleSystem*, f32>{second.get(), 0.02f}));
  EXPECT_EQ(calls.ends, (std::vector<RX3_ParticleSystem*>{first.get(), second.get()}));
  EXPECT_EQ(visual->GetBoundsChangedFlag(), 1u);

  // Warmed up: one step each, scaled by time scale x 0.1.
  visual->SetTimeScale(5);
  run(0.02f);
  EXPECT_TRUE(calls.warmUps.empty());
  ASSERT_EQ(calls.advances.size(), 2u);
  // A time scale of 5 gives a factor of 0.5, which turns the step of 0.02 into 0.01.
  EXPECT_FLOAT_EQ(calls.advances[0].second, 0.01f);
  EXPECT_EQ(calls.ends.size(), 2u);

  // No positive step: only the per-family steps.
  for (f32 step : {0.0f, -1.0f}) {
    run(step);
    EXPECT_TRUE(calls.advances.empty()) << step;
    EXPECT_EQ(calls.ends.size(), 2u) << step;
  }

  // A warm-up that never ends is not run.
  warm->warmUpTime = INFINITY;
  // An age of 0 makes the first system due for a warm-up again, so the empty list below comes from
  // the infinite time and not from the earlier warm-up.
  first->age = 0.0f;
  run(0.02f);
  EXPECT_TRUE(calls.warmUps.empty());
  EXPECT_EQ(calls.advances.size(), 2u);

  // The routine answers 1 once every system is finished (no particle left, state 5).
  EXPECT_EQ(visual->UpdateEmitters(0, 0.02f), 0u);
  // The state operation reports finished in both calls, so this count is what changes the answer
  // from 0 to 1.
  calls.living = 0;
  EXPECT_EQ(visual->UpdateEmitters(0, 0.02f), 1u);
}

TEST(RX3JobBodiesScheduled, EveryBodyIsDoneOnTheScheduler) {
  JobScheduler::SetQuitting(false);
  JobScheduler::SetWorkerCount(1);
  ASSERT_TRUE(JobScheduler::Initialize());
  // With no operations installed, the particle jobs have nothing to call but must still be
  // reported as done.
  RX3_SetParticleOperations(nullptr);
  auto definition = std::make_unique<RX3_ParticleDefinition>(RX3_ParticleDefinition{0x400000, 0, 0.0f});
  auto system = std::make_unique<RX3_ParticleSystem>(definition.get(), 0, 0.0f);
  auto visual = std::make_unique<RX3_PARticule>();
  JobList* main = JobScheduler::GetMainList();
  ASSERT_NE(main, nullptr);
  JobDesc* fill = JobScheduler::AllocFrameJobDesc();
  fill->Init(&RX3_RunParticleFillJob, 1, 1, 1, 0, 0, 0);
  RX3_SetJobParameter(fill, 0, Keel::ToRef32(system.get()), sizeof(RX3_ParticleSystem));
  JobDesc* palette = JobScheduler::AllocFrameJobDesc();
  palette->Init(&RX3_RunSkinningPaletteJob, 1, 3, 1, 0, 0, 0);
  JobDesc* update = JobScheduler::AllocFrameJobDesc();
  update->Init(&RX3_RunParticleVisualUpdateJob, 3, 0, 0, 0, 0, 0);
  RX3_SetJobParameter(update, 0, Keel::ToRef32(visual.get()), sizeof(RX3_PARticule));
  // The three jobs are queued together and checked after one flush and one wait.
  for (JobDesc* d : {fill, palette, update}) EXPECT_TRUE(main->PushJob(d));
  JobScheduler::FlushThreadJobs();
  JobScheduler::WaitThreadJobs();
  EXPECT_EQ(fill->result.load(), 1u);
  EXPECT_EQ(palette->result.load(), 1u);
  EXPECT_EQ(update->result.load(), 1u);
  JobScheduler::Shutdown();
}

}  // namespace
