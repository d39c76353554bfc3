#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/particles/rx3_particlevertexbuffer.h"
#include "contrib/rx3/sources/particles/rx3_particles.h"
#include "engine/base/jobs/jobscheduler.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/tests/grd_testdevice.h"

namespace {

namespace pvbcontrol = pd3d9::control;

// The calls of one name whose second argument (a length) is the given size.
std::vector<pvbcontrol::LoggedCall> ParticleVertexCalls(const char* name, std::int64_t size, u32 sizeArg) {
  std::vector<pvbcontrol::LoggedCall> out;
  for (const pvbcontrol::LoggedCall& call : pvbcontrol::CallLog())
    if (call.name == name && call.args.size() > sizeArg && call.args[sizeArg] == size) out.push_back(call);
  return out;
}

class RX3ParticleVertexBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    grdtest::BeginDeviceTest();
    ASSERT_NE(grdtest::StartPlainDevice(), nullptr);
  }
  void TearDown() override { grdtest::EndDeviceTest(); }
};

TEST_F(RX3ParticleVertexBufferTest, CreatesTwoDynamicBuffersAndLocksTheCurrentOneWhole) {
  RX3_ParticleVertexBuffer vertices(RX3_ParticleVertexBuffer::kDefaultSize);
  EXPECT_FALSE(vertices.Lock()) << "no buffers yet";
  vertices.CreateBuffers();
  const auto created = ParticleVertexCalls("CreateVertexBuffer", 0x100000, 0);
  ASSERT_EQ(created.size(), 2u);
  for (const auto& call : created) {
    EXPECT_EQ(call.args[1], pd3d9::D3DUSAGE_DYNAMIC | pd3d9::D3DUSAGE_WRITEONLY);
    EXPECT_EQ(call.args[3], pd3d9::D3DPOOL_DEFAULT);
  }
  pvbcontrol::ClearCallLog();
  ASSERT_TRUE(vertices.Lock());
  const auto locks = ParticleVertexCalls("Lock", 0x100000, 1);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].args[0], 0);
  EXPECT_EQ(locks[0].args[2], vertices.GetBuffer(0)->GetLockFlags(GRD_Buffer::kLockNoOverwrite));
  EXPECT_EQ(locks[0].args[2], pd3d9::D3DLOCK_NOSYSLOCK | pd3d9::D3DLOCK_NOOVERWRITE);
  EXPECT_TRUE(vertices.GetBuffer(0)->IsLocked());
  EXPECT_EQ(vertices.Unlock(), 1u) << "nothing reserved still reports one byte written";
  EXPECT_EQ(pvbcontrol::CallCount("Unlock"), 1u);
  EXPECT_FALSE(vertices.IsLocked());
}

TEST_F(RX3ParticleVertexBufferTest, ReservesUntilTheFrameIsFullAndFlipsToTheOtherBuffer) {
  RX3_ParticleVertexBuffer vertices(RX3_ParticleVertexBuffer::kDefaultSize);
  vertices.CreateBuffers();
  RX3_GeometryChunk first, second, third, unlocked;
  EXPECT_EQ(vertices.Reserve(&unlocked, 16), nullptr) << "not locked";
  ASSERT_TRUE(vertices.Lock());
  u8* a = static_cast<u8*>(vertices.Reserve(&first, 0x80000));
  u8* b = static_cast<u8*>(vertices.Reserve(&second, 0x80000));
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(b, a + 0x80000);
  EXPECT_EQ(first.buffer, vertices.GetBuffer(0));
  EXPECT_EQ(first.offset, 0u);
  EXPECT_EQ(second.buffer, vertices.GetBuffer(0));
  EXPECT_EQ(second.offset, 0x80000u);
  a[0] = 1;
  b[0x7FFFF] = 2;  // the last byte of the buffer is writable
  third.offset = 77;
  EXPECT_EQ(vertices.Reserve(&third, 1), nullptr);
  EXPECT_EQ(vertices.Reserve(&third, 0xFFFFFFFFu), nullptr) << "a huge size does not wrap";
  EXPECT_EQ(third.buffer, nullptr);
  EXPECT_EQ(third.offset, 77u);
  EXPECT_EQ(vertices.GetOffset(), 0x100000u);
  EXPECT_EQ(vertices.Unlock(), 0x100000u);
  vertices.Flip();
  EXPECT_EQ(vertices.GetOffset(), 0u);
  EXPECT_EQ(vertices.GetCurrentIndex(), 1u);
  pvbcontrol::ClearCallLog();
  ASSERT_TRUE(vertices.Lock());
  ASSERT_NE(vertices.Reserve(&third, 1), nullptr);
  EXPECT_EQ(third.buffer, vertices.GetBuffer(1));
  EXPECT_EQ(third.offset, 0u);
  EXPECT_TRUE(vertices.GetBuffer(1)->IsLocked());
  EXPECT_FALSE(vertices.GetBuffer(0)->IsLocked());
  EXPECT_EQ(vertices.Unlock(), 1u);
  vertices.Flip();
  EXPECT_EQ(vertices.GetCurrentIndex(), 0u);
}

TEST_F(RX3ParticleVertexBufferTest, ReleaseDropsOneReferenceOnEachBuffer) {
  auto* vertices = new RX3_ParticleVertexBuffer(4096);
  vertices->CreateBuffers();
  GRD_VertexBuffer* kept = vertices->GetBuffer(1);
  ++kept->m_RefCount;  // a chunk elsewhere still holds it
  vertices->Release();
  EXPECT_EQ(vertices->GetBuffer(0), nullptr);
  EXPECT_EQ(vertices->GetBuffer(1), nullptr);
  EXPECT_EQ(kept->m_RefCount, 1u);
  delete vertices;  // nothing left to drop
  EXPECT_EQ(kept->m_RefCount, 1u);
  delete kept;
}

// The renderer's frame locks the current buffer before its passes, unlocks it after them and
// flips at its end; shutting the device resources down frees both buffers.
TEST(RX3ParticleVertexBufferFrame, TheRendererLocksUnlocksAndFlipsItEveryFrame) {
  int window = 0;
  ASSERT_TRUE(rx3test::StartRenderer(&window));
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_ParticleVertexBuffer* vertices = renderer->GetParticleVertexBuffer();
  ASSERT_NE(vertices, nullptr);
  ASSERT_NE(vertices->GetBuffer(0), nullptr);
  ASSERT_NE(vertices->GetBuffer(1), nullptr);
  EXPECT_EQ(vertices->GetSize(), 0x100000u);
  pvbcontrol::ClearCallLog();
  renderer->RunFrame(0, 0);
  EXPECT_EQ(ParticleVertexCalls("Lock", 0x100000, 1).size(), 1u);
  EXPECT_FALSE(vertices->IsLocked());
  EXPECT_FALSE(vertices->GetBuffer(0)->IsLocked());
  EXPECT_EQ(vertices->GetLastWrittenSize(), 1u);
  EXPECT_EQ(vertices->GetCurrentIndex(), 1u);
  renderer->RunFrame(0, 0);
  EXPECT_EQ(vertices->GetCurrentIndex(), 0u);
  rx3test::StopRenderer();
}

std::atomic<u32> g_ParticleVertexJobFills{0};

// A particle system of one record whose sprite job writes into `out`. Heap objects: job slots
// name engine arena memory. The records are the test's, so the system lets go of them at the
// end (it frees only arrays it made).
struct OneParticleSystem {
  std::unique_ptr<RX3_ParticleDefinition> definition =
      std::make_unique<RX3_ParticleDefinition>(RX3_ParticleDefinition{0, 0, 0.0f});
  std::unique_ptr<RX3_ParticleSystem> system = std::make_unique<RX3_ParticleSystem>(definition.get(), 0, 0.0f);
  std::vector<u8> records = std::vector<u8>(RX3_ParticleSystem::kParticleRecordSize);
  std::vector<u8> out = std::vector<u8>(256);
  OneParticleSystem() {
    system->particles = records.data();
    system->capacity = 1;
  }
  ~OneParticleSystem() {
    system->particles = nullptr;
    system->capacity = 0;
  }
};

// A sprite job queued in the frame is tracked by the buffer, and the frame waits for it and
// gives its descriptor back before unlocking.
TEST(RX3ParticleVertexBufferFrame, TheFrameWaitsForItsSpriteJobsBeforeUnlocking) {
  JobScheduler::SetQuitting(false);
  JobScheduler::SetWorkerCount(1);
  ASSERT_TRUE(JobScheduler::Initialize());
  int window = 0;
  ASSERT_TRUE(rx3test::StartRenderer(&window));
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_ParticleVertexBuffer* vertices = renderer->GetParticleVertexBuffer();
  ASSERT_NE(vertices, nullptr);
  RX3_ParticleOperations ops = {};
  g_ParticleVertexJobFills = 0;
  ops.fillStandard = [](RX3_ParticleSystem*, void*, const void*) -> u32 {
    g_ParticleVertexJobFills.fetch_add(1);
    return 0;
  };
  RX3_SetParticleOperations(&ops);
  OneParticleSystem one;
  RX3_ParticleSystem* system = one.system.get();
  std::vector<u8>& out = one.out;

  FixedPool128& pool = JobScheduler::Get()->GetPool();
  const u32 used = pool.used;
  RX3_Renderer::SetCurrentJobList(JobScheduler::GetMainList());
  JobScheduler::FlushThreadJobs();  // the engine frame publishes its list first
  ASSERT_NE(system->QueueSpriteJob(out.data(), u32(out.size())), nullptr);
  EXPECT_EQ(vertices->GetTrackedJobCount(), 1u);
  renderer->RunFrame(0, 0);
  EXPECT_EQ(vertices->GetTrackedJobCount(), 0u);
  EXPECT_EQ(g_ParticleVertexJobFills.load(), 1u);
  EXPECT_EQ(pool.used, used) << "the descriptor went back to the pool";
  JobScheduler::WaitThreadJobs();  // the frame's end
  RX3_SetParticleOperations(nullptr);
  RX3_Renderer::SetCurrentJobList(nullptr);
  rx3test::StopRenderer();
  JobScheduler::Shutdown();
}

std::atomic<bool> g_ParticleVertexSlowJobDone{false};

// A system prepared again in the frame (a second view) first waits for the sprite job its
// earlier preparation queued: that job still reads what the new preparation rewrites.
TEST(RX3ParticleVertexBufferFrame, PreparingASystemAgainWaitsForItsSpriteJob) {
  JobScheduler::SetQuitting(false);
  JobScheduler::SetWorkerCount(1);
  ASSERT_TRUE(JobScheduler::Initialize());
  int window = 0;
  ASSERT_TRUE(rx3test::StartRenderer(&window));
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_ParticleOperations ops = {};
  ops.fillStandard = [](RX3_ParticleSystem*, void*, const void*) -> u32 {
    // A job still running when the second preparation starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    g_ParticleVertexSlowJobDone.store(true);
    return 0;
  };
  RX3_SetParticleOperations(&ops);
  OneParticleSystem one;
  RX3_ParticleSystem* system = one.system.get();
  std::vector<u8>& out = one.out;
  RX3_Renderer::SetCurrentJobList(JobScheduler::GetMainList());
  JobScheduler::FlushThreadJobs();
  ASSERT_NE(system->QueueSpriteJob(out.data(), u32(out.size())), nullptr);
  EXPECT_NE(system->spriteJob, nullptr);
  system->PrepareVertices(nullptr);
  EXPECT_TRUE(g_ParticleVertexSlowJobDone.load()) << "the job finished before the system changed";
  EXPECT_EQ(system->spriteJob, nullptr);
  renderer->RunFrame(0, 0);
  JobScheduler::WaitThreadJobs();
  RX3_SetParticleOperations(nullptr);
  RX3_Renderer::SetCurrentJobList(nullptr);
  rx3test::StopRenderer();
  JobScheduler::Shutdown();
}

}  // namespace
