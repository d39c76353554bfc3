/*
 * Drives a particle system and its generator through direct calls and recorded commands, and
 * checks capacity, buffers, draw ranges, transforms and references. The Post calls write records
 * into the renderer's shared command list, and nothing changes on the system until Run executes
 * that list; the Set calls act at once. The fixture starts a renderer on a recording device and
 * swaps in a loader that counts references, so buffers and ownership can be checked as well.
 * Several tests put fields in place by hand instead of emitting particles, and detach borrowed
 * objects before these are destroyed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/particles/rx3_particlegenerator.h"
#include "contrib/rx3/sources/particles/rx3_particles.h"
#include "contrib/rx3/sources/particles/rx3_particlevertexbuffer.h"
#include "contrib/rx3/sources/particles/rx3_particlevisual.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/command/commandbuffer.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "keel/memory/ref32.h"

namespace {

// Keeps every object alive and counts the references taken.
class ParticleSystemTestLoader final : public NullPreloader {
 public:
  // The answer says whether this was the last use. With false the caller must not free the object,
  // so a test may hand over something a unique_ptr still owns; with true the object is freed.
  bool Release(void*) override { return lastUse; }
  void AddRef(void*) override { ++addRefs; }
  u32 addRefs = 0;
  bool lastUse = false;  // answered by Release
};

// Counts the refreshes of its UV modifiers.
class ParticleSystemUVMaterial : public RX3_Material {
 public:
  ParticleSystemUVMaterial() : RX3_Material("RX3_material_ParticleTestUV") {}
  // This and CollectResources do nothing, so the material can sit in a set without shader or
  // resources and a test sees just the refreshes.
  void Prepare() override {}
  void CollectResources(PointerArray&) override {}
  void RefreshUVModifiers() override { ++refreshes; }
  u32 refreshes = 0;
};

// A generator of one phase per entry of lives (life maximum each).
std::unique_ptr<RX3_ParticleGenerator> ParticleSystemTestGenerator(std::vector<f32> lives) {
  auto g = std::make_unique<RX3_ParticleGenerator>();
  // The count comes first because it makes the phases that the loop below then indexes.
  g->SetPhaseCount(static_cast<u32>(lives.size()), true);
  for (u32 i = 0; i < lives.size(); ++i) g->phases[i].lifeMax = lives[i];
  return g;
}

// The renderer on the recording device, its shared list the one commands go to and run from.
class RX3ParticleSystem : public ::testing::Test {
 protected:
  // Order matters: the command lists are created before one is made current, and the loader is
  // swapped in after the renderer is up, so start-up does not add to its counts.
  void SetUp() override {
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    m_Renderer = RX3_Renderer::Get();
    m_Renderer->CreateCommandLists();
    RX3_SetCurrentCommandList(RX3_Renderer::kSharedCommandList);
    m_Saved = loa::GetInterface();
    loa::SetInterface(&m_Loader);
  }
  // The saved loader goes back first, so the renderer shuts down under the same interface it was
  // started with.
  void TearDown() override {
    loa::SetInterface(m_Saved);
    rx3test::StopRenderer();
  }
  // The lookup uses the renderer's current buffer index, so the pointer is good for as long as
  // that index stays the same; the tests ask again instead of keeping it across Run.
  CommandBuffer* SharedList() const {
    return m_Renderer->GetCommandBuffer(RX3_Renderer::kSharedCommandList,
                                        static_cast<u32>(m_Renderer->GetCommandBufferIndex()));
  }
  void Run() { m_Renderer->ExecuteCommandList(RX3_Renderer::kSharedCommandList); }
  // Reads the shared quad indices back through a lock. A failed lock gives an empty vector, so
  // callers check the size before they index it. The indices are 16 bits wide.
  static std::vector<u32> QuadIndices() {
    RX3_RangeList* element = RX3_ParticleSystem::GetQuadIndexElement();
    RX3_IndexChunk* chunk = element ? element->GetChunk(0) : nullptr;
    std::vector<u32> out;
    void* data = nullptr;
    if (!RX3_IndexChunk::Lock(chunk, &data)) return out;
    for (u32 i = 0; i < chunk->count; ++i) out.push_back(static_cast<const u16*>(data)[i]);
    RX3_IndexChunk::Unlock(chunk);
    return out;
  }

  // Its address serves as the window handle; the value is not used.
  int m_Window = 0;
  RX3_Renderer* m_Renderer = nullptr;
  ParticleSystemTestLoader m_Loader;
  loa::Interface* m_Saved = nullptr;
};

// Uses TEST under a suite name of its own, since googletest does not allow TEST and TEST_F to
// share a suite. No renderer is needed: the capacity is computed from the generator's fields
// alone.
TEST(RX3ParticleSystemCapacity, FollowsEmissionLifeAndLimits) {
  constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();
  constexpr f32 kInf = std::numeric_limits<f32>::infinity();
  struct Case {
    u32 emission;
    u16 burstSize, burstLimit;
    f32 period, rate, life, emitterLife;
    u32 render, parFlags, receiver;
    u32 expected;
  };
  // Bursts: size x overlapping bursts, the overlap being life / period rounded up and cut by the
  // burst limit: 2.5 / 1 gives 3, so 10 x 3 = 30, and a limit of 1 gives 10. Rate: rate x life +
  // 1, so 20 x 1.5 + 1 = 31; an emitter life of 0.5 is shorter and gives 20 x 0.5 + 1 = 11. The
  // result is clamped to 1000, or to 255 with render family 2. Emission mode 2 gives 0.
  const Case cases[] = {
      {0, 10, 3, 1.0f, 0.0f, 2.5f, 0.0f, 0, 0, 0, 30},
      // An unlimited burst count: as many bursts as the longest life overlaps (3).
      {0, 10, 0, 1.0f, 0.0f, 2.5f, 0.0f, 0, 0, 0, 30},
      {0, 10, 1, 1.0f, 0.0f, 2.5f, 0.0f, 0, 0, 0, 10},
      {1, 1, 1, 1.0f, 20.0f, 1.5f, 0.0f, 0, 0, 0, 31},
      {1, 1, 1, 1.0f, 20.0f, 1.5f, 0.5f, 0, 0, 0, 11},
      {1, 1, 1, 1.0f, 2000.0f, 1.0f, 0.0f, 0, 0, 0, 1000},
      {1, 1, 1, 1.0f, 2000.0f, 1.0f, 0.0f, 2, 0, 0, 255},
      {2, 1, 1, 1.0f, 20.0f, 1.0f, 0.0f, 0, 0, 0, 0},
      {1, 1, 1, 1.0f, 20.0f, 1.5f, 0.0f, 0, 0x8, 1, 77},  // the transfer capacity
      {1, 1, 1, 1.0f, 20.0f, 1.5f, 0.0f, 0, 0x8, 0, 31},  // receiver word clear
      // Damaged floats count as nothing or as the limit, never as an undefined integer.
      {0, 10, 0, kNaN, 0.0f, 2.5f, 0.0f, 0, 0, 0, 10},
      {0, 10, 0, 1e-30f, 0.0f, 2.5f, 0.0f, 0, 0, 0, 1000},
      {0, 10, 0, 1.0f, 0.0f, kInf, 0.0f, 0, 0, 0, 1000},
      {1, 1, 1, 1.0f, kNaN, 1.5f, 0.0f, 0, 0, 0, 1},
      {1, 1, 1, 1.0f, kInf, 1.5f, 0.0f, 2, 0, 0, 255},
      {1, 1, 1, 1.0f, -kInf, 1.5f, 0.0f, 0, 0, 0, 0},
      {1, 1, 1, 1.0f, 20.0f, kNaN, kNaN, 0, 0, 0, 11},  // the other phase's life counts
      {1, 1, 1, 1.0f, 3e38f, 3e38f, 0.0f, 0, 0, 0, 1000},
  };
  for (const Case& c : cases) {
    // The first phase has a fixed life of 0.5, so the longest life is c.life unless that is NaN;
    // then 0.5 is left and 20 x 0.5 + 1 = 11.
    auto g = ParticleSystemTestGenerator({0.5f, c.life});
    g->emissionMode = c.emission;
    g->burstSize = c.burstSize;
    g->burstCount = c.burstLimit;
    g->burstPeriod = c.period;
    g->nbPerSec = c.rate;
    g->emitterLifeTime = c.emitterLife;
    g->renderFamily = c.render;
    g->parFlags = c.parFlags;
    g->transferReceiver = c.receiver;
    g->transferCapacity = 77;
    RX3_ParticleSystem system;
    system.generator = g.get();
    EXPECT_EQ(system.ComputeCapacity(), c.expected) << "emission " << c.emission << " limit " << c.burstLimit
                                                    << " rate " << c.rate << " render " << c.render;
    // The unique_ptr owns the generator; the system just borrowed the raw pointer and gives it
    // back before its destructor runs.
    system.generator = nullptr;
  }
}

TEST_F(RX3ParticleSystem, RecordsAndExecute) {
  auto owned = std::make_unique<RX3_ParticleSystem>();  // records name engine memory
  RX3_ParticleSystem& system = *owned;
  CommandBuffer* list = SharedList();
  const u32 before = list->Used();
  system.PostFlags(0x200, 0x1);
  // A 12-byte header and the two mask words make 20 bytes, yet the record takes 32: lengths go up
  // in steps of 16, as the bare header below, which takes 16, also shows.
  ASSERT_EQ(list->Used() - before, 32u);
  const u8* bytes = list->Storage() + before;
  RX3_Renderer::CommandHeader header;
  // Copied out instead of cast, so the check does not depend on the alignment of the bytes in the
  // list.
  std::memcpy(&header, bytes, sizeof(header));
  EXPECT_EQ(header.target.Get(), static_cast<CommandTarget*>(&system));
  EXPECT_EQ(header.id, u32(RX3_ParticleSystem::kCmdFlags));
  EXPECT_EQ(header.kind, 1u);
  EXPECT_EQ(header.dataOffset, 12u);
  EXPECT_EQ(header.length, 32u);
  system.PostRestart();
  EXPECT_EQ(list->Used() - before, 48u) << "a record without payload is 16 bytes";
  list->Reset(false);
  // Reset drops the two records without running them, so the count of pending records has to be
  // zeroed by hand to agree with the empty list.
  system.PendingCountWord()->store(0);

  // Set 0x200 and clear 0x1 in one step; set and clear of one bit leaves it set.
  system.PostFlags(0x200, 0x1);
  // Clear is applied before set: 0x107 without 0x1 is 0x106, with 0x200 it is 0x306, and 0x4000,
  // both cleared and set, ends up set, giving 0x4306.
  system.PostFlags(0x4000, 0x4000);
  Run();
  EXPECT_EQ(system.flags, 0x4306u);
  // A restart restores the initial flags.
  system.PostRestart();
  Run();
  EXPECT_EQ(system.flags, 0x107u);

  // Other kinds are not applied: 0 for kind 2, 1 otherwise; unknown ids change nothing.
  struct {
    RX3_Renderer::CommandHeader header;
    u32 words[5];
  } record = {};
  record.header = {&system, RX3_ParticleSystem::kCmdFlags, 2, 12, 32};
  record.words[0] = 0x8;
  EXPECT_EQ(system.Execute(reinterpret_cast<CommandRecord*>(&record)), 0u);
  record.header.kind = 0;
  EXPECT_EQ(system.Execute(reinterpret_cast<CommandRecord*>(&record)), 1u);
  record.header.kind = 1;
  record.header.id = 99;
  EXPECT_EQ(system.Execute(reinterpret_cast<CommandRecord*>(&record)), 0u);
  EXPECT_EQ(system.flags, 0x107u);
  record.header.id = RX3_ParticleSystem::kCmdFlags;
  EXPECT_EQ(system.Execute(reinterpret_cast<CommandRecord*>(&record)), 0u);
  EXPECT_EQ(system.flags, 0x10Fu);
}

// The list refers to its target by address, so a system destroyed between Post and Run must
// withdraw its records, or Run would call into freed memory. The survivor's record, queued after
// them, must still run.
TEST_F(RX3ParticleSystem, DestructorTakesItsRecordsOutOfTheLists) {
  auto system = std::make_unique<RX3_ParticleSystem>();
  system->PostFlags(0x8, 0);
  system->PostRestart();
  auto survivor = std::make_unique<RX3_ParticleSystem>();
  survivor->PostFlags(0x8, 0);
  system.reset();
  Run();  // the destroyed system's records are skipped
  EXPECT_EQ(survivor->flags, 0x10Fu);
}

TEST_F(RX3ParticleSystem, RestartBuffersAndTheSharedQuadElement) {
  // Made with the device for 1000 quads.
  RX3_RangeList* element = RX3_ParticleSystem::GetQuadIndexElement();
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->GetChunk(0)->count, 6000u);
  EXPECT_STREQ(RX3_ParticleSystem::kQuadElementName, "Internal/Particules");

  auto g = ParticleSystemTestGenerator({1.5f});
  g->nbPerSec = 20.0f;
  auto owned = std::make_unique<RX3_ParticleSystem>();
  RX3_ParticleSystem& system = *owned;
  EXPECT_FALSE(system.CreateBuffers()) << "no generator";
  // Binding restarts the system, which computes the capacity and makes the buffers: 20 x 1.5 + 1 =
  // 31. Until then CreateBuffers has no generator to size anything by.
  system.BindGenerator(g.get());
  EXPECT_EQ(system.capacity, 31u);
  EXPECT_EQ(system.activeLimit, 31u);
  EXPECT_EQ(system.bufferCapacity, 31u);
  ASSERT_NE(system.vertexChunk, nullptr);
  EXPECT_EQ(system.ownIndices, nullptr) << "sprites use the shared element";

  // Restart: the rate back to its initial value, counters cleared.
  system.PostFloatParam(1, 0, 5.0f);
  system.PostFloatParam(30, 0, 3.0f);
  Run();
  EXPECT_EQ(g->nbPerSec, 5.0f);
  // Values other than the reset ones, so that each check below fails if its field is left out of
  // the reset.
  system.liveCount = 7;
  system.highWater = 9;
  system.freeHead = 3;
  system.transferCount = 2;
  system.state = 4;
  system.emitted = 11;
  system.ResetToInitial();
  EXPECT_EQ(g->nbPerSec, 20.0f);
  EXPECT_EQ(system.rateScale, 1.0f);
  EXPECT_EQ(system.liveCount + system.highWater + system.transferCount + system.state + system.emitted, 0u);
  EXPECT_EQ(system.freeHead, -1);
  EXPECT_EQ(system.inverseEmitterLife, 1.0f);

  // A capacity above 1000 quads grows the shared element, filled 4i, 4i+1, 4i+2, 4i+2, 4i+3, 4i.
  g->nbPerSecInit = 1000.0f;  // 1000 x 1.5 + 1 = 1501, clamped to 1000
  g->phases[0].lifeMax = 1.5f;
  system.Restart();
  EXPECT_EQ(system.capacity, 1000u);
  g->renderFamily = 0;
  {
    // Grow past the element's room with a raw capacity.
    system.capacity = 1100;
    system.FreeBuffers();
    ASSERT_TRUE(system.CreateBuffers());
    const std::vector<u32> indices = QuadIndices();
    ASSERT_EQ(indices.size(), 6600u);
    // The first two quads, the last one of the original 1000 and the last one added, so both the
    // old and the grown part are seen to be filled. Quad 1 reads 4, 5, 6, 6, 7, 4.
    for (u32 q : {0u, 1u, 999u, 1099u}) {
      const u32 expected[6] = {4 * q, 4 * q + 1, 4 * q + 2, 4 * q + 2, 4 * q + 3, 4 * q};
      for (u32 k = 0; k < 6; ++k) EXPECT_EQ(indices[6 * q + k], expected[k] & 0xFFFF) << "quad " << q;
    }
    system.Restart();
  }

  // Trails: an own element of trail length x capacity x 6 indices and zeroed trail records.
  g->nbPerSecInit = 20.0f;
  g->renderFamily = 1;
  g->trailNumOlds = 5;
  system.Restart();
  ASSERT_NE(system.ownIndices, nullptr);
  // The rate is back at 20, so the capacity is 31 and the element holds 5 x 31 x 6 = 930 indices.
  EXPECT_EQ(system.ownIndices->GetChunk(0)->count, 5u * 31u * 6u);
  ASSERT_NE(system.trailRecords, nullptr);
  for (u32 i = 0; i < system.capacity; ++i) EXPECT_EQ(system.trailRecords[i].ring, nullptr);
  g->nbPerSecInit = 40.0f;  // grows: the new records are zeroed
  system.Restart();
  // 40 x 1.5 + 1 = 61. The loop below starts at 31, the first record the old table did not have.
  EXPECT_EQ(system.capacity, 61u);
  for (u32 i = 31; i < 61; ++i) EXPECT_EQ(system.trailRecords[i].head, 0u);
  EXPECT_EQ(system.trailMode, 1u);

  // Built geometry: an own element of 3000 indices.
  g->renderFamily = 3;
  system.Restart();
  ASSERT_NE(system.ownIndices, nullptr);
  EXPECT_EQ(system.ownIndices->GetChunk(0)->count, 3000u);
  EXPECT_EQ(system.trailRecords, nullptr);

  // Capacity 0: no buffers.
  g->emissionMode = 2;
  system.Restart();
  EXPECT_EQ(system.capacity, 0u);
  EXPECT_FALSE(system.CreateBuffers());
  system.Reset();
  EXPECT_EQ(system.vertexChunk, nullptr);
}

TEST_F(RX3ParticleSystem, GeneratorRestartResetsRatesAndRefreshesUVModifiers) {
  auto g = ParticleSystemTestGenerator({1.0f});
  auto multi = std::make_unique<RX3_MultiMaterial>();
  ASSERT_TRUE(multi->SetCount(2, true));
  // The material goes into the second set while the first stays without one, so the refresh has to
  // walk past an empty set to reach it.
  auto* material = new ParticleSystemUVMaterial();
  ASSERT_NE(multi->GetSet(1), nullptr);
  ASSERT_TRUE(multi->GetSet(1)->SetMaterialCount(1));
  multi->GetSet(1)->SetMaterial(0, material);
  g->multiMaterial = Keel::ToRef32(multi.get());
  g->nbPerSec = 3.0f;
  g->emitterLifeTimeInit = 2.5f;
  auto system = std::make_unique<RX3_ParticleSystem>();
  system->BindGenerator(g.get());  // binding restarts
  EXPECT_EQ(g->nbPerSec, 20.0f);
  f32 life;
  // word34 is an integer word that carries the bits of a float, so it is copied into one instead
  // of converted.
  std::memcpy(&life, &g->word34, sizeof(life));
  EXPECT_EQ(life, 2.5f);
  EXPECT_EQ(material->refreshes, 1u);
  system->PostReset();
  Run();
  EXPECT_EQ(material->refreshes, 2u);
  system.reset();
  // The unique_ptr owns the multi-material and, declared later, is destroyed before the generator;
  // without this the generator would be left with a dangling reference.
  g->multiMaterial = 0;  // the test's
}

TEST_F(RX3ParticleSystem, MeshSlotsInRenderModeTwo) {
  RX3_PARticule owner;
  auto g = ParticleSystemTestGenerator({1.0f});
  g->renderFamily = 2;
  // Both rates are set because binding restarts and would put the initial rate over nbPerSec. The
  // number of visuals on the next line decides the number of mesh slots.
  g->nbPerSec = g->nbPerSecInit = 10.0f;
  g->SetVisualCount(2);
  auto owned = std::make_unique<RX3_ParticleSystem>(&owner);
  RX3_ParticleSystem& system = *owned;
  system.BindGenerator(g.get());
  ASSERT_EQ(system.meshSlotCount, 2u);
  // Counts what follows the owner's draw object in its chain; the draw object itself is not
  // included.
  auto childCount = [&owner] {
    u32 n = 0;
    for (RX3_Object* o = owner.GetDrawObject().GetNext(); o; o = o->GetNext()) ++n;
    return n;
  };
  EXPECT_EQ(childCount(), 2u);
  for (u32 i = 0; i < 2; ++i) {
    ASSERT_NE(system.meshSlotLists[i], nullptr);
    EXPECT_EQ(system.meshSlotLists[i]->GetCapacity(), system.ComputeCapacity());
    EXPECT_EQ(system.meshSlotObjects[i]->GetVisual(), system.meshSlotLists[i]);
    BoundingVolume* volume = system.meshSlotObjects[i]->GetBoundingVolume();
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->GetKind(), BoundingVolume::kOOBox);
  }
  // The owner's mask bits reach each slot object as a queued object command.
  const u32 before = SharedList()->Used();
  // The first argument holds the new bits and the second the mask: within 0x18, 0x8 is set and
  // 0x10 cleared. Each of the two slots gets a 32-byte record, hence 64 bytes.
  system.PushMeshSlotObjectFlags(0x8, 0x18);
  EXPECT_EQ(SharedList()->Used() - before, 64u);
  Run();
  EXPECT_EQ(system.meshSlotObjects[0]->GetVisibilityWord() & 0x18, 0x8u);
  // Hidden: the slots leave the owner's children.
  system.flags &= ~RX3_ParticleSystem::kFlagDrawn;
  // Called directly, this takes effect at once; putting the slots back further down goes through a
  // posted record and so needs Run.
  system.AttachToVisual(true);
  EXPECT_EQ(childCount(), 0u);
  system.AttachToVisual(false);
  system.flags |= RX3_ParticleSystem::kFlagDrawn;
  system.PostRebuildMeshSlots();
  Run();
  EXPECT_EQ(childCount(), 2u);
  // Another mode removes them all.
  system.SetIntParam(10, 0, 0);
  // Parameter 10 only changed the generator's render family; the restart is what brings the slots
  // into line with it.
  system.Restart();
  EXPECT_EQ(system.meshSlotCount, 0u);
  EXPECT_EQ(childCount(), 0u);
  system.Reset();
}

TEST_F(RX3ParticleSystem, DrawRangesFlagsAndStaleCapacity) {
  auto g = ParticleSystemTestGenerator({1.0f, 1.0f});
  g->drawMask = 0x100;
  RX3_PARticule owner;
  auto owned = std::make_unique<RX3_ParticleSystem>(&owner);
  RX3_ParticleSystem& system = *owned;
  system.BindGenerator(g.get());
  RX3_MultiMaterial multi;
  ASSERT_TRUE(multi.SetCount(2, true));
  system.multiMaterial = &multi;
  // No particle was emitted, so the live counts are set by hand; the total must equal the sum over
  // the phases. A quad takes 6 indices and 4 vertices: phase 0 gets 12 indices from 0, phase 1
  // gets 6 from 12, and 3 particles make 12 vertices.
  system.liveCount = 3;
  system.phaseLiveCounts[0] = 2;
  system.phaseLiveCounts[1] = 1;
  RX3_SceneObject& object = owner.GetDrawObject();
  object.SetViewDistance(10.0f);
  // The frame's particle vertices are open, as between the renderer's lock and unlock.
  ASSERT_TRUE(RX3_Renderer::Get()->GetParticleVertexBuffer()->Lock());
  system.Draw(&object, 0);
  ASSERT_NE(system.binding, nullptr);
  ASSERT_EQ(system.binding->rangeCount, 2u);
  EXPECT_EQ(system.binding->ranges[0].start, 0u);
  EXPECT_EQ(system.binding->ranges[0].count, 12u);
  EXPECT_EQ(system.binding->ranges[1].start, 12u);
  EXPECT_EQ(system.binding->ranges[1].count, 6u);
  EXPECT_EQ(system.binding->indices, RX3_ParticleSystem::GetQuadIndexElement());
  EXPECT_EQ(system.binding->ranges[1].materialSet, multi.GetSet(0)) << "phase material index 0";
  EXPECT_FLOAT_EQ(system.binding->fadeFactor, 0.5f);
  EXPECT_NE(object.GetFlags() & 0x80000, 0u) << "a new binding for the owner's draw item";
  EXPECT_EQ(system.vertexCount, 12u);

  // Hidden: the frame's ranges drop to 0 while updating goes on.
  system.PostFlags(0, RX3_ParticleSystem::kFlagDrawn);
  Run();
  system.Draw(&object, 0);
  EXPECT_EQ(system.binding->rangeCount, 0u);
  EXPECT_NE(system.flags & RX3_ParticleSystem::kFlagUpdated, 0u);

  // A capacity change without restart empties the pool at the next draw.
  system.flags |= RX3_ParticleSystem::kFlagDrawn;
  g->nbPerSec = 100.0f;
  // Recomputes the capacity from the new rate, 100 x 1 + 1 = 101, while the buffers keep the old
  // 21. Draw sees that the two differ and drops the particles instead of drawing them into buffers
  // of the wrong size.
  system.AllocateParticles();
  EXPECT_NE(system.capacity, system.bufferCapacity);
  system.highWater = 3;
  system.Draw(&object, 0);
  EXPECT_EQ(system.liveCount, 0u);
  EXPECT_EQ(system.highWater, 0u);

  // Far away the factor bottoms out at 0.001.
  system.Restart();
  system.liveCount = 1;
  object.SetViewDistance(1000.0f);
  system.InvalidateDrawItems();
  system.Draw(&object, 0);
  ASSERT_NE(system.binding, nullptr);
  EXPECT_NEAR(system.binding->fadeFactor, 0.001f, 1e-6f);
  // The multi-material is a local declared after the system, so it is destroyed first; the system
  // must not hold it by then.
  system.multiMaterial = nullptr;
}

TEST_F(RX3ParticleSystem, ParameterCommands) {
  auto g = ParticleSystemTestGenerator({1.0f, 2.0f});
  auto ownedFirst = std::make_unique<RX3_ParticleSystem>();
  auto ownedSecond = std::make_unique<RX3_ParticleSystem>();
  RX3_ParticleSystem& first = *ownedFirst;
  RX3_ParticleSystem& second = *ownedSecond;
  // Both systems share one generator, so a parameter kept there shows in both, while one kept on
  // the system shows in just one.
  first.BindGenerator(g.get());
  second.BindGenerator(g.get());
  auto dirtyWord = std::make_unique<u32>(0);  // the changed word lives in engine memory
  u32& dirty = *dirtyWord;

  // A period of 0 is stored as 1e-9, so it stays above zero.
  first.PostFloatParam(82, 0, 0.0f);
  first.PostIntParam(10, 0, 4);
  // Modifier slots count from 1, so slot 2 is blocks[1]. Its bit 25 in parFlags follows the kind:
  // raised by 7, cleared again by 0 further down.
  first.PostIntParam(201, 2, 7);
  Run();
  EXPECT_EQ(g->burstPeriod, 1e-9f);
  EXPECT_EQ(g->renderFamily, 0u) << "render mode 4 is ignored";
  EXPECT_EQ(g->blocks[1].kind, 7u);
  EXPECT_NE(g->parFlags & (1u << 25), 0u);
  first.PostIntParam(201, 2, 0);
  // The active limit is clamped to the capacity, so 1000 ends up equal to it; the 3 set below fits
  // and is kept.
  first.PostIntParam(11, 0, 1000);
  Run();
  EXPECT_EQ(g->blocks[1].kind, 0u);
  EXPECT_EQ(g->parFlags & (1u << 25), 0u);
  EXPECT_EQ(first.activeLimit, first.capacity);
  first.SetIntParam(11, 0, 3);
  EXPECT_EQ(first.activeLimit, 3u);

  // Phase material: stored, draw items invalidated.
  first.binding = new RX3_ParticleDrawBinding();
  first.binding->stamp = 5;
  // The phase sits in the second byte of the index and counts from 1: 0x200 is phase 2, that is
  // phases[1]. By the same rule 0x300 is past the two phases and 0x000 names none.
  first.SetIntParam(101, 0x200, 1);
  EXPECT_EQ(g->phases[1].word, 1u);
  EXPECT_EQ(first.binding->stamp, 0xFFFFFFFFu);

  // Vector 52 moves the origin and raises the dirty word; 100 moves it only.
  first.PostVectorParam(52, &dirty, mth::Vector3{1.0f, 2.0f, 3.0f});
  Run();
  EXPECT_EQ(g->outerShape.center.z, 3.0f);
  EXPECT_EQ(dirty, 1u);
  dirty = 0;
  first.SetVectorParam(100, Keel::ToRef32(&dirty), mth::Vector3{4.0f, 5.0f, 6.0f});
  EXPECT_EQ(g->outerShape.center.x, 4.0f);
  EXPECT_EQ(dirty, 0u);

  // Phases past the table and slots outside 1..8 are ignored.
  const f32 lifeMax = g->phases[1].lifeMax;
  first.SetFloatParam(101, 0x300, 9.0f);
  first.SetFloatParam(101, 0x000, 9.0f);
  EXPECT_EQ(g->phases[1].lifeMax, lifeMax);
  EXPECT_EQ(g->phases[0].lifeMax, 1.0f);
  // A copy of all eight blocks, so a write that strays into a neighbouring slot is caught and not
  // just one to the slot named.
  RX3_ParticleModifier blocks[8];
  std::memcpy(blocks, g->blocks, sizeof(blocks));
  first.SetFloatParam(200, 9, 1.0f);
  first.SetFloatParam(215, 0, 1.0f);
  first.SetVectorParam(313, 0, mth::Vector3{1.0f, 1.0f, 1.0f});
  first.SetIntParam(201, 9, 3);
  EXPECT_EQ(std::memcmp(blocks, g->blocks, sizeof(blocks)), 0);
  first.SetVectorParam(313, 8, mth::Vector3{1.0f, 2.0f, 3.0f});  // kept inside the slot's words
  f32 last;
  std::memcpy(&last, &g->blocks[7].words[15], sizeof(last));
  EXPECT_EQ(last, 3.0f);
  // Nothing is compared afterwards; the test is that the call returns.
  first.SetFloatParam(999, 0, 1.0f);  // outside the table: dropped

  // Shared changes reach both systems; the per-system ones do not.
  first.SetFloatParam(1, 0, 50.0f);
  first.SetFloatParam(30, 0, 2.0f);
  first.SetFloatParam(217, 0, 3.0f);
  first.SetIntParam(57, 0, 0);
  first.SetIntParam(202, 0, 0x11223344);
  EXPECT_EQ(second.generator->nbPerSec, 50.0f);
  EXPECT_EQ(second.rateScale, 1.0f);
  EXPECT_EQ(second.sizeScale, 1.0f);
  EXPECT_EQ(second.activeLimit, second.capacity);
  EXPECT_EQ(second.flags, 0x107u);
  EXPECT_EQ(second.instanceColour, 0xFFFFFFFFu);
  EXPECT_EQ(first.flags, 0x105u);
  EXPECT_EQ(first.instanceColour, 0x11223344u);

  // The multi-material command takes a reference on the new one.
  auto multi = std::make_unique<RX3_MultiMaterial>();
  // The loader counts the references taken on any object, so the difference is checked and not the
  // total.
  const u32 refs = m_Loader.addRefs;
  first.PostMaterial(multi.get());
  Run();
  EXPECT_EQ(first.multiMaterial, multi.get());
  EXPECT_EQ(m_Loader.addRefs, refs + 1);
  first.SetMaterialOverride(nullptr);  // released through the loader, which keeps it
  EXPECT_EQ(first.multiMaterial, nullptr);
}

TEST(RX3ParticleSystemTransform, FullProductOrPositionOnly) {
  RX3_ParticleSystem system;
  system.offsetTransform.position = mth::Vector3{1.0f, 0.0f, 0.0f};
  ObjectTransform owner = system.ownerTransform;  // identity
  // A quarter turn about Z: x goes to y.
  owner.rotation.SetIdentity();
  owner.rotation.m[0][0] = 0.0f;
  owner.rotation.m[0][1] = 1.0f;
  owner.rotation.m[1][0] = -1.0f;
  owner.rotation.m[1][1] = 0.0f;
  // world and rotation are separate matrices; with no scale they are equal and have to be set
  // together.
  owner.world = owner.rotation;
  owner.position = mth::Vector3{0.0f, 0.0f, 5.0f};
  // Offset first, then owner: (1, 0, 0) turns to (0, 1, 0), and the owner's position adds 5 in z.
  system.SetWorldTransform(owner);  // flags 0x107: the full product
  EXPECT_NEAR(system.systemTransform.position.y, 1.0f, 1e-6f);
  EXPECT_NEAR(system.systemTransform.position.z, 5.0f, 1e-6f);
  EXPECT_NEAR(system.systemTransform.rotation.m[0][1], 1.0f, 1e-6f);
  EXPECT_EQ(system.ownerTransform.position.z, 5.0f);
  system.flags &= ~RX3_ParticleSystem::kFlagFullTransform;
  system.SetTransform(owner);  // position carried through, own orientation kept
  EXPECT_NEAR(system.systemTransform.position.y, 1.0f, 1e-6f);
  EXPECT_NEAR(system.systemTransform.rotation.m[0][0], 1.0f, 1e-6f);
}

TEST_F(RX3ParticleSystem, ChildrenTextureAndStartUpOperations) {
  // Plain locals are enough here, since no command that would have to name them is posted.
  RX3_ParticleSystem system, child;
  system.SetChildSystem(3, &child);
  // Index 4 must not be stored. The check on slots 0 to 2 would also show it if the index wrapped
  // round to the front.
  system.SetChildSystem(4, &child);
  EXPECT_EQ(system.children[3], &child);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(system.children[i], nullptr);

  auto* texture = new RX3_Texture();  // freed by its last release
  system.SetTexture(texture);
  system.SetTexture(texture);
  EXPECT_EQ(m_Loader.addRefs, 1u) << "the held texture again does nothing";
  // For this one release the loader reports the last use, so the texture made with new is freed.
  // It is set back at once, so later releases leave their objects alone.
  m_Loader.lastUse = true;  // the release takes it out of the table
  system.SetTexture(nullptr);
  m_Loader.lastUse = false;

  // The renderer's start-up installs the system's operations.
  const RX3_ParticleOperations& ops = RX3_GetParticleOperations();
  ASSERT_NE(ops.particleCount, nullptr);
  ASSERT_NE(ops.prepareElement, nullptr);
  // Set by hand with no particles behind it, to be read back through the table, and cleared at the
  // end so the system is not destroyed claiming four live particles.
  system.liveCount = 4;
  system.state = 5;
  EXPECT_EQ(ops.particleCount(&system), 4u);
  EXPECT_EQ(ops.state(&system), 5u);
  system.liveCount = 0;
}

}  // namespace
