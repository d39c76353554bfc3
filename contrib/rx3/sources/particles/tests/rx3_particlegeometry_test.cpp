#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/particles/rx3_particlegenerator.h"
#include "contrib/rx3/sources/particles/rx3_particles.h"
#include "contrib/rx3/sources/particles/rx3_particlevertexbuffer.h"
#include "contrib/rx3/sources/particles/rx3_particlevisual.h"
#include "contrib/rx3/sources/particles/tests/rx3_particletestsupport.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/math/color.h"
#include "engine/base/math/tables.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/timer/timer.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_geometrybinding.h"
#include "engine/grd/grd_renderelement.h"
#include "engine/grd/grd_rendererwords.h"

namespace {

using rx3particletest::ExpectNear;

// A generator of `phases` phases and a system whose pool holds `capacity` slots, on the
// started renderer with its particle vertex buffer locked; particles are placed by hand.
class RX3ParticleGeometry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    mth::InitTables();
    FrameTimer::SetDeltaTime(0.1f);
    RX3_ParticleSystem::SetSpriteJobToggle(false);
    RX3_Renderer::Get()->GetParticleVertexBuffer()->Lock();
  }
  void TearDown() override {
    RX3_ParticleSystem::SetSpriteJobToggle(false);
    system.generator = nullptr;
    system.phaseLiveCounts = nullptr;
    system.Reset();
    rx3test::StopRenderer();
  }
  void Make(u32 capacity, u32 phases = 1, u32 renderMode = 0) {
    generator.SetPhaseCount(phases, true);
    for (u32 i = 0; i < phases; ++i) {
      generator.phases[i].lifeMin = generator.phases[i].lifeMax = 10.0f;
      generator.phases[i].word = static_cast<u16>(7 + i);
    }
    generator.emissionMode = 0;
    generator.burstSize = static_cast<u16>(capacity);
    generator.burstCount = 1;
    generator.renderFamily = renderMode;
    generator.orientationMode = 15;
    system.generator = &generator;
    system.phaseLiveCounts = liveCounts;
    system.phaseLiveCountLength = phases;
    system.AllocateParticles();
    ASSERT_TRUE(system.CreateBuffers());
    for (u32 i = 0; i < system.capacity; ++i) P(i).phase = -1;
  }
  RX3_Particle& P(u32 slot) { return *system.ParticleAt(slot); }
  // A live particle in the slot: centre, sizes, white-ish colour and the full UV square.
  RX3_Particle& Add(u32 slot, mth::Vector3 at, u32 phase = 0) {
    RX3_Particle& p = P(slot);
    std::memset(static_cast<void*>(&p), 0, sizeof(p));
    p.phase = static_cast<s32>(phase);
    p.position = at;
    p.current.size[0] = 2.0f, p.current.size[1] = 4.0f, p.current.size[2] = 1.0f;
    p.current.colour = 0x11FF7F00u;
    p.current.u0 = 0.0f, p.current.v0 = 0.25f, p.current.u1 = 0.5f, p.current.v1 = 0.75f;
    p.inversePhaseLife = 0.5f;
    p.age = 0.5f;
    p.direction = {0.0f, 0.0f, 1.0f};
    ++liveCounts[phase];
    ++system.liveCount;
    system.highWater = std::max(system.highWater, slot + 1);
    return p;
  }
  // The drawing thread's start of a build: counts and camera as PrepareVertices sets them.
  void Camera() {
    system.UpdateDrawCounts();
    system.cameraAxes[0] = {1.0f, 0.0f, 0.0f};
    system.cameraAxes[1] = {0.0f, 1.0f, 0.0f};
    system.cameraAxes[2] = {0.0f, 0.0f, 1.0f};
    system.cameraPosition = {0.0f, 0.0f, -10.0f};
  }
  // The system's vertices as the locked stand-in buffer holds them.
  const u8* Vertices() {
    RX3_GeometryChunk probe;
    const u8* at = static_cast<const u8*>(RX3_Renderer::Get()->GetParticleVertexBuffer()->Reserve(&probe, 0));
    return at - probe.offset + system.vertexChunk->offset;
  }
  static mth::Vector3 Position(const u8* vertex) {
    f32 f[3];
    std::memcpy(f, vertex, sizeof(f));
    return {f[0], f[1], f[2]};
  }
  static f32 Float(const u8* at) {
    f32 f;
    std::memcpy(&f, at, 4);
    return f;
  }
  static u32 Word(const u8* at) {
    u32 w;
    std::memcpy(&w, at, 4);
    return w;
  }
  const RX3_DrawRange& Range(u32 i) { return RX3_ParticleSystem::GetQuadIndexElement()->GetRange(i); }

  int m_Window = 0;
  u16 liveCounts[4] = {};
  RX3_ParticleGenerator generator;
  RX3_ParticleSystem system;
};

TEST_F(RX3ParticleGeometry, Format32CornersUvNormalAndTangent) {
  Make(4);
  Add(0, {1.0f, 2.0f, 3.0f});
  Add(1, {0.0f, 0.0f, 0.0f}).age = 0.05f;  // age - frame time < 0
  Camera();
  system.BuildSprites32();
  const u8* v = Vertices();
  const mth::Vector3 corners[4] = {{-1.0f, 6.0f, 3.0f}, {-1.0f, -2.0f, 3.0f}, {3.0f, -2.0f, 3.0f}, {3.0f, 6.0f, 3.0f}};
  const f32 uv[4][2] = {{0.0f, 0.75f}, {0.0f, 0.25f}, {0.5f, 0.25f}, {0.5f, 0.75f}};
  for (u32 i = 0; i < 4; ++i) {
    const u8* at = v + 32 * i;
    ExpectNear(Position(at), corners[i]);
    EXPECT_FLOAT_EQ(Float(at + 12), uv[i][0]);
    EXPECT_FLOAT_EQ(Float(at + 16), uv[i][1]);
    EXPECT_EQ(Word(at + 20), 0x11FF7F00u) << "an instance colour of 0xFFFFFFFF passes the colour";
    EXPECT_EQ(Word(at + 24) >> 24, 51u) << "round(255 x (0.5 - 0.1) x 0.5)";
    EXPECT_EQ(Word(at + 28), 0xFF8080FFu) << "tangent (1, 0, 0), z >= 0";
  }
  // Corner 2's normal: 0.25 Z - (X + Y) normalised.
  const f32 len = std::sqrt(0.0625f + 4.0f + 16.0f);
  EXPECT_EQ(Word(v + 32 + 24) & 0xFFFFFF, PackNormalToRGB8(-2.0f / len, -4.0f / len, 0.25f / len));
  EXPECT_EQ(Word(v + 4 * 32 + 24) >> 24, 0u) << "a negative previous age is 0";

  // Orientation 16 with the X axis pointing down z: the tangent's fourth byte is 0.
  system.generator->orientationMode = 16;
  P(0).axisA = {1.0f, 0.0f, 0.0f}, P(0).axisB = {0.0f, 1.0f, 0.0f};
  system.instanceColour = 0x80808080u;
  RX3_Renderer::Get()->GetDynamicBuffer().NextFrame();
  system.BuildSprites32();
  v = Vertices();
  EXPECT_EQ(Word(v + 28) >> 24, 0u);
  EXPECT_EQ(Word(v + 20), 0x09804000u) << "each channel round(c x 128 / 255)";
}

TEST_F(RX3ParticleGeometry, Formats36And44) {
  Make(2);
  generator.parFlags = 0x200000;
  generator.words102[0] = 1;
  generator.value104 = 10.0f;
  Add(0, {0.0f, 0.0f, 0.0f}).age = 0.25f;  // 2.5 frames: blend 0.5
  Camera();
  system.BuildSprites36();
  const u8* v = Vertices();
  EXPECT_FLOAT_EQ(Float(v + 20), Float(v + 12) + 0.125f);
  EXPECT_FLOAT_EQ(Float(v + 24), Float(v + 16));
  EXPECT_EQ(Word(v + 28), 0x11FF7F00u);
  EXPECT_EQ(Word(v + 32), 127u << 24);
  EXPECT_EQ(Word(v + 36 + 32), 127u << 24);

  // 44 bytes: one copy whatever the table says; the centre moves half the radius away
  // from the camera.
  generator.parFlags = 0x400000;
  RX3_EmitterDescriptor copies[3] = {};
  generator.emitterPoints = copies;
  generator.emitterPointCount = 3;
  EXPECT_EQ(system.SpriteCopies(), 1u);
  RX3_Renderer::Get()->GetDynamicBuffer().NextFrame();
  system.BuildSprites44();
  v = Vertices();
  EXPECT_FLOAT_EQ(Float(v + 20), 0.8f) << "0.4 x min(2, 4)";
  EXPECT_NEAR(Float(v + 24), (0.25f - 0.1f) * 0.5f, 1e-6f);
  EXPECT_EQ(Word(v + 28), 0x11FF7F00u);
  ExpectNear(Position(v + 32), {0.0f, 0.0f, 0.4f});
  EXPECT_EQ(liveCounts[0] * 6u, Range(0).count);
  generator.emitterPoints = nullptr;
  generator.emitterPointCount = 1;
}

TEST_F(RX3ParticleGeometry, OrientationModes) {
  Make(1);
  RX3_Particle& p = Add(0, {0.0f, 0.0f, 0.0f});
  p.current.size[1] = 3.0f;
  p.direction = {0.0f, 0.6f, 0.8f};
  p.axisA = {1.0f, 0.0f, 0.0f}, p.axisB = {0.0f, 1.0f, 0.0f};
  system.cameraAxes[0] = {0.6f, 0.8f, 0.0f};
  system.cameraAxes[1] = {0.0f, 0.0f, 1.0f};
  system.cameraAxes[2] = {0.8f, -0.6f, 0.0f};
  system.ownerTransform.rotation.SetIdentity();
  system.ownerTransform.rotation.SetRow(0, {0.0f, 1.0f, 0.0f}, 0.0f);
  system.ownerTransform.rotation.SetRow(1, {-1.0f, 0.0f, 0.0f}, 0.0f);
  struct Case {
    u32 mode;
    mth::Vector3 x, y, z;
  };
  const Case cases[] = {
      {0, {1.2f, 1.6f, 0.0f}, {0.0f, 0.0f, 3.0f}, {-0.8f, 0.6f, 0.0f}},
      {1, {-2.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 3.0f}, {0.0f, 1.0f, 0.0f}},
      {2, {0.0f, -2.0f, 0.0f}, {0.0f, 0.0f, 3.0f}, {-1.0f, 0.0f, 0.0f}},
      {3, {0.0f, 2.0f, 0.0f}, {-3.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},
      {4, {1.2f, 1.6f, 0.0f}, {0.0f, 0.0f, 3.0f}, {0.8f, -0.6f, 0.0f}},
      {5, {2.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 3.0f}, {0.0f, -1.0f, 0.0f}},
      {6, {0.0f, -2.0f, 0.0f}, {0.0f, 0.0f, 3.0f}, {-1.0f, 0.0f, 0.0f}},
      {7, {0.0f, 0.0f, 2.0f}, {0.0f, 3.0f, 0.0f}, {-0.8f, 0.6f, 0.0f}},
      {8, {-1.2f, -1.6f, 0.0f}, {0.0f, 0.0f, 3.0f}, {-0.8f, 0.6f, 0.0f}},
      {9, {0.0f, 0.0f, -2.0f}, {-3.0f, 0.0f, 0.0f}, {-0.8f, 0.6f, 0.0f}},
      {10, {1.029f, 1.372f, -1.029f}, {0.0f, 1.8f, 2.4f}, {0.8f, -0.6f, 0.0f}},
      {11, {-1.6f, 0.0f, 0.0f}, {0.0f, 1.8f, 2.4f}, {0.0f, 1.0f, 0.0f}},
      {12, {0.0f, -1.6f, 1.2f}, {0.0f, 1.8f, 2.4f}, {-1.0f, 0.0f, 0.0f}},
      {13, {1.2f, 0.0f, 0.0f}, {0.0f, 1.8f, 2.4f}, {0.0f, 0.0f, 1.0f}},
      {14, {2.0f, 0.0f, 0.0f}, {0.0f, -2.4f, 1.8f}, {0.0f, 0.6f, 0.8f}},
      {15, {2.0f, 0.0f, 0.0f}, {0.0f, 3.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},
      {16, {0.0f, 0.0f, -2.0f}, {0.0f, 3.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
      {17, {1.2f, 1.6f, 0.0f}, {0.0f, 0.0f, 3.0f}, {-0.8f, 0.6f, 0.0f}},
      {99, {1.2f, 1.6f, 0.0f}, {0.0f, 0.0f, 3.0f}, {-0.8f, 0.6f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    generator.orientationMode = c.mode;
    mth::Vector3 x, y, z;
    system.GetSpriteAxes(p, x, y, z);
    ExpectNear(x, c.x, 1e-3f);
    ExpectNear(y, c.y, 1e-3f);
    ExpectNear(z, c.z, 1e-3f);
  }
  // Mode 14 along the z axis: the world X and Y axes.
  generator.orientationMode = 14;
  for (f32 sign : {1.0f, -1.0f}) {
    p.direction = {0.0f, 0.0f, sign};
    mth::Vector3 x, y, z;
    system.GetSpriteAxes(p, x, y, z);
    ExpectNear(x, {2.0f, 0.0f, 0.0f});
    ExpectNear(y, {0.0f, 3.0f, 0.0f});
  }
}

TEST_F(RX3ParticleGeometry, RotationOffsetCopiesAndPivot) {
  Make(4);
  Add(0, {0.0f, 0.0f, 0.0f});
  Camera();
  auto build = [&] {
    RX3_Renderer::Get()->GetDynamicBuffer().NextFrame();
    system.BuildSprites32();
    return Vertices();
  };
  auto centre = [](const u8* v) {
    mth::Vector3 sum = {};
    for (u32 i = 0; i < 4; ++i) sum = sum + Position(v + 32 * i);
    return sum * 0.25f;
  };
  // Angle 0.0005 is below the rotation threshold; 0.002 is rotated (the table's sine of it is
  // 0, so the turn shows through the rotate offset's move of the centre).
  generator.rotateOffset = 0.5f;
  P(0).angle0 = 0.0005f;
  ExpectNear(Position(build()), {-2.0f, 4.0f, 0.0f}, 0.0f);
  P(0).angle0 = 0.002f;
  ExpectNear(centre(build()), {0.0f, 0.5f, 0.0f});
  // The rotate offset moves the centre only above 0.01.
  P(0).angle0 = 0.5f;
  generator.rotateOffset = 0.01f;
  ExpectNear(centre(build()), {0.0f, 0.0f, 0.0f});
  generator.rotateOffset = 0.011f;
  EXPECT_NEAR(mth::Length(centre(build())), 0.011f, 1e-4f);
  generator.rotateOffset = 0.0f;
  P(0).angle0 = 0.0f;

  // Pivot (0.5, -0.5, 1): the centre moves along Z by 1, the corners as tabled.
  generator.localPivot = {0.5f, -0.5f, 1.0f};
  const u8* v = build();
  ExpectNear(Position(v), {-3.0f, 6.0f, 1.0f});        // c - 1.5 X + 1.5 Y
  ExpectNear(Position(v + 32), {-3.0f, -2.0f, 1.0f});  // c - 1.5 X - 0.5 Y
  ExpectNear(Position(v + 64), {1.0f, -2.0f, 1.0f});   // c + 0.5 X - 0.5 Y
  ExpectNear(Position(v + 96), {1.0f, 6.0f, 1.0f});    // c + 0.5 X + 1.5 Y
  generator.localPivot = {};

  // A copies count of 0 or 1 draws one quad; 3 draws three, offset, scaled and flipped.
  RX3_EmitterDescriptor copies[3] = {};
  const f32 scales[3][2] = {{1.0f, 1.0f}, {2.0f, 1.0f}, {1.0f, 0.5f}};
  for (u32 i = 0; i < 3; ++i) {
    copies[i].posOffset = {10.0f * static_cast<f32>(i), 0.0f, 0.0f};
    std::memcpy(&copies[i].words[1], &scales[i][0], 4);
    std::memcpy(&copies[i].words[2], &scales[i][1], 4);
    copies[i].words[3] = i;
  }
  generator.emitterPoints = copies;
  for (u8 count : {0, 1}) {
    generator.emitterPointCount = count;
    build();
    EXPECT_EQ(Range(0).count, 6u);
    EXPECT_EQ(RX3_ParticleSystem::GetQuadIndexElement()->GetVertexCount(), 4u);
  }
  generator.emitterPointCount = 3;
  system.FreeBuffers();
  ASSERT_TRUE(system.CreateBuffers());
  EXPECT_GE(RX3_ParticleSystem::GetQuadIndexElement()->GetChunk(0)->count, 6u * 3 * system.capacity)
      << "the quad element holds every copy of the capacity";
  v = build();
  EXPECT_EQ(Range(0).count, 18u);
  EXPECT_EQ(RX3_ParticleSystem::GetQuadIndexElement()->GetVertexCount(), 12u);
  ExpectNear(Position(v + 4 * 32), {6.0f, 4.0f, 0.0f});   // copy 1: width x 2, centre + 10
  ExpectNear(Position(v + 8 * 32), {18.0f, 2.0f, 0.0f});  // copy 2: height x 0.5, centre + 20
  EXPECT_FLOAT_EQ(Float(v + 4 * 32 + 12), 0.5f) << "flip bit 0 swaps u";
  EXPECT_FLOAT_EQ(Float(v + 8 * 32 + 16), 0.25f) << "flip bit 1 swaps v";
  generator.emitterPoints = nullptr;
  generator.emitterPointCount = 1;
}

TEST_F(RX3ParticleGeometry, PhaseLayoutSecondBuildAndJobs) {
  Make(8, 2);
  Add(0, {0.0f, 0.0f, 0.0f}, 1);
  Add(1, {1.0f, 0.0f, 0.0f}, 0);
  Add(2, {2.0f, 0.0f, 0.0f}, 1);
  Add(3, {3.0f, 0.0f, 0.0f}, 0);
  Add(4, {4.0f, 0.0f, 0.0f}, 1);
  Camera();
  system.BuildSprites32();
  EXPECT_EQ(Range(0).start, 0u);
  EXPECT_EQ(Range(0).count, 12u);
  EXPECT_EQ(Range(1).start, 12u);
  EXPECT_EQ(Range(1).count, 18u);
  EXPECT_EQ(system.phaseDrawInfo[1], 7u);
  EXPECT_EQ(system.phaseDrawInfo[3], 8u);
  const u8* v = Vertices();
  // Phase 0's particles first (slots 1 and 3), then phase 1's.
  ExpectNear(Position(v), {-1.0f, 4.0f, 0.0f});
  ExpectNear(Position(v + 8 * 32), {-2.0f, 4.0f, 0.0f});
  EXPECT_TRUE(RX3_ParticleSystem::GetSpriteJobToggle()) << "the toggle flips after a build";

  // The same pass and frame again: the ranges are rewritten, no vertex is.
  auto* element = RX3_ParticleSystem::GetQuadIndexElement();
  element->SetRange(1, RX3_DrawRange{0, 0, 99, 99});
  std::vector<u8> before(v, v + 20 * 32);
  const u32 offset = RX3_Renderer::Get()->GetParticleVertexBuffer()->GetOffset();
  system.BuildSprites32();
  EXPECT_EQ(Range(1).start, 12u);
  EXPECT_EQ(RX3_Renderer::Get()->GetParticleVertexBuffer()->GetOffset(), offset);
  EXPECT_EQ(std::memcmp(before.data(), v, before.size()), 0);

  // A build with the toggle set goes to a job; with no job list it is written inline.
  RX3_Renderer::SetCurrentJobList(nullptr);
  RX3_ParticleSystem::SetSpriteJobToggle(true);
  RX3_Renderer::Get()->GetDynamicBuffer().NextFrame();
  system.BuildSprites32();
  EXPECT_FALSE(RX3_ParticleSystem::GetSpriteJobToggle());
  EXPECT_EQ(std::memcmp(before.data(), Vertices(), before.size()), 0);
  // With a job list the toggled build goes to the job worker: the particle vertex buffer
  // lies in the engine arena, so the job names it by its 32-bit reference, and the job
  // writes the same vertices, done by the time the buffer's jobs are waited for.
  JobScheduler::SetQuitting(false);
  JobScheduler::SetWorkerCount(1);
  ASSERT_TRUE(JobScheduler::Initialize());
  RX3_Renderer::SetCurrentJobList(JobScheduler::GetMainList());
  RX3_ParticleVertexBuffer* buffer = RX3_Renderer::Get()->GetParticleVertexBuffer();
  const u64 queued = buffer->GetQueuedJobTotal();
  const u64 finished = buffer->GetFinishedJobTotal();
  RX3_ParticleSystem::SetSpriteJobToggle(true);
  RX3_Renderer::Get()->GetDynamicBuffer().NextFrame();
  system.BuildSprites32();
  EXPECT_EQ(buffer->GetTrackedJobCount(), 1u);
  JobScheduler::FlushThreadJobs();
  buffer->WaitJobs();
  EXPECT_EQ(buffer->GetQueuedJobTotal(), queued + 1);
  EXPECT_EQ(buffer->GetFinishedJobTotal(), finished + 1);
  EXPECT_EQ(std::memcmp(before.data(), Vertices(), before.size()), 0);
  RX3_Renderer::SetCurrentJobList(nullptr);
  JobScheduler::Shutdown();
}

TEST_F(RX3ParticleGeometry, CopiesPastTheQuadElementAreNotDrawn) {
  Make(400);
  for (u32 i = 0; i < 400; ++i) Add(i, {0.0f, 0.0f, 0.0f});
  Camera();
  // Five copies of 400 particles is more than the element made for one copy holds.
  RX3_EmitterDescriptor copies[5] = {};
  for (RX3_EmitterDescriptor& c : copies) {
    const f32 one = 1.0f;
    std::memcpy(&c.words[1], &one, 4);
    std::memcpy(&c.words[2], &one, 4);
  }
  generator.emitterPoints = copies;
  generator.emitterPointCount = 5;
  const u32 quads = RX3_ParticleSystem::GetQuadIndexElement()->GetChunk(0)->count / 6;
  ASSERT_LT(quads, 2000u);
  system.BuildSprites32();
  EXPECT_EQ(Range(0).count, 6 * quads);
  EXPECT_EQ(RX3_ParticleSystem::GetQuadIndexElement()->GetVertexCount(), 4 * quads);
  // A capacity whose copies pass 16384 quads gets an element of 16384 quads.
  generator.emitterPointCount = 50;
  system.FreeBuffers();
  ASSERT_TRUE(system.CreateBuffers());
  EXPECT_EQ(RX3_ParticleSystem::GetQuadIndexElement()->GetChunk(0)->count, 6u * RX3_ParticleSystem::kMaxQuads);
  generator.emitterPoints = nullptr;
  generator.emitterPointCount = 1;
}

// The ribbon build's indices, read back from the dynamic index buffer.
std::vector<u16> RibbonIndices(RX3_ParticleSystem& system) {
  const RX3_DrawRange& range = system.ownIndices->GetRange(0);
  std::vector<u16> out(range.count);
  void* data = nullptr;
  GRD_IndexBuffer* buffer = system.ownIndices->GetChunk(0)->buffer;
  if (!range.count || !buffer || !buffer->Lock(&data, range.start, range.count, GRD_Buffer::kLockReadOnly)) return out;
  std::memcpy(out.data(), data, range.count * sizeof(u16));
  buffer->Unlock();
  return out;
}

TEST_F(RX3ParticleGeometry, RibbonsStartGrowAndNarrow) {
  Make(4, 1, 1);
  generator.trailNumOlds = 4;
  generator.orientationMode = 3;  // reference (0, 0, 1)
  system.FreeBuffers();
  ASSERT_TRUE(system.CreateBuffers());
  Add(0, {1.0f, 0.0f, 0.0f});
  system.UpdateDrawCounts();
  RX3_ParticleTrailRecord& trail = system.trailRecords[0];
  // A new ring starts with two equal points.
  system.BuildTrailRibbons();
  ASSERT_NE(trail.ring, nullptr);
  auto* ring = static_cast<RX3_ParticleTrailPoint*>(trail.ring);
  EXPECT_EQ(trail.head, 0u);
  EXPECT_EQ(trail.tail, 1u);
  ExpectNear(ring[0].position, {1.0f, 0.0f, 0.0f});
  ExpectNear(ring[1].position, {1.0f, 0.0f, 0.0f});
  EXPECT_EQ(system.ownIndices->GetRange(0).count, 0u);

  // Coinciding points build on (1, 0, 0), a trail shorter than 0.001 at 0.001 x the width.
  RX3_Renderer::Get()->GetDynamicBuffer().NextFrame();
  system.BuildTrailRibbons();
  const u8* v = Vertices();
  ExpectNear(Position(v), {1.0f, -0.001f, 0.0f}, 1e-6f);
  ExpectNear(Position(v + 32), {1.0f, 0.001f, 0.0f}, 1e-6f);
  EXPECT_EQ(Word(v + 24), PackNormalToRGB8(0.0f, 0.0f, -1.0f));
  EXPECT_EQ(RibbonIndices(system), (std::vector<u16>{2, 1, 0, 2, 3, 1}));

  // Width mode 2 over three points: widest at the first, a point at the particle; joints shared.
  generator.word61 = 2;
  ring[0].position = {0.0f, 0.0f, 0.0f}, ring[1].position = {1.0f, 0.0f, 0.0f}, ring[2].position = {2.0f, 0.0f, 0.0f};
  trail.head = 0, trail.tail = 2, trail.length = 2.0f;
  trail.age = 0.2f;
  generator.trailOldTimer = 0.1f;
  P(0).position = {3.0f, 0.0f, 0.0f};
  RX3_Renderer::Get()->GetDynamicBuffer().NextFrame();
  system.BuildTrailRibbons();
  v = Vertices();
  const mth::Vector3 expected[6] = {{0.0f, -1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {1.0f, -0.5f, 0.0f},
                                    {1.0f, 0.5f, 0.0f},  {2.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}};
  for (u32 i = 0; i < 6; ++i) ExpectNear(Position(v + 32 * i), expected[i]);
  EXPECT_EQ(RibbonIndices(system), (std::vector<u16>{2, 1, 0, 2, 3, 1, 4, 3, 2, 4, 5, 3}));
  // The timer ran out: the tail advanced and took the particle's position.
  EXPECT_EQ(trail.tail, 3u);
  EXPECT_EQ(trail.head, 0u);
  ExpectNear(ring[3].position, {3.0f, 0.0f, 0.0f});
  EXPECT_FLOAT_EQ(trail.length, 3.0f);
  EXPECT_FLOAT_EQ(trail.age, 0.0f);

  // A full ring: the tail reaches the head, the head advances and the oldest segment's
  // length leaves the accumulator.
  trail.age = 0.2f;
  P(0).position = {4.0f, 0.0f, 0.0f};
  RX3_Renderer::Get()->GetDynamicBuffer().NextFrame();
  system.BuildTrailRibbons();
  EXPECT_EQ(trail.head, 1u);
  EXPECT_EQ(trail.tail, 0u);
  ExpectNear(ring[0].position, {4.0f, 0.0f, 0.0f});
  EXPECT_FLOAT_EQ(trail.length, 3.0f);  // 3 walked - 1 dropped + 1 new
  // The timer still running: the last segment is rebuilt to the particle's new position.
  P(0).position = {5.0f, 0.0f, 0.0f};
  RX3_Renderer::Get()->GetDynamicBuffer().NextFrame();
  system.BuildTrailRibbons();
  EXPECT_EQ(trail.tail, 0u);
  ExpectNear(ring[0].position, {5.0f, 0.0f, 0.0f});
  EXPECT_FLOAT_EQ(trail.length, 4.0f);  // 3 walked - 1 last + 2 new
}

TEST_F(RX3ParticleGeometry, RibbonWidthTextureColourReferenceAndRollModes) {
  Make(4, 1, 1);
  generator.trailNumOlds = 4;
  system.FreeBuffers();
  ASSERT_TRUE(system.CreateBuffers());
  Add(0, {2.0f, 0.0f, 0.0f}).current.size[0] = 4.0f;  // z = 4 x 0.5; the ring's points are size 2
  system.UpdateDrawCounts();
  system.BuildTrailRibbons();
  RX3_ParticleTrailRecord& trail = system.trailRecords[0];
  auto* ring = static_cast<RX3_ParticleTrailPoint*>(trail.ring);
  ASSERT_NE(ring, nullptr);
  constexpr u32 kColour = 0xFF806040u;
  constexpr f32 kQuarterTurn = 1.5707964f;
  // Points 0, 1, 2 on the x axis (t = 0, 0.5, 1 along a trail of length 2): each point's
  // half width, v and colour; the side lies along y (reference +z) unless the case says z.
  struct Case {
    u32 orientation, width, texture, colour;
    f32 roll;
    mth::Vector3 eye;
    f32 widths[3];
    f32 v[3];
    bool sideAlongZ;
  };
  const Case cases[] = {
      {3, 0, 0, 0, 0.0f, {}, {1.0f, 1.0f, 1.0f}, {0.0f, 0.5f, 1.0f}, false},     // the points' own sizes
      {3, 1, 0, 1, 0.0f, {}, {0.0f, 1.0f, 2.0f}, {0.0f, 0.5f, 1.0f}, false},     // growing, fading in
      {3, 3, 1, 2, 0.0f, {}, {2.0f, 1.25f, 0.5f}, {0.0f, 2.0f, 4.0f}, false},    // to the end half width; tiles of 0.5
      {3, 4, 0, 0, 0.0f, {}, {2.0f, 1.5f, 1.0f}, {0.0f, 0.5f, 1.0f}, false},     // to the particle's size x end factor
      {17, 0, 0, 0, 0.0f, {0, 10, 0}, {1.0f, 1.0f, 1.0f}, {0.0f, 0.5f, 1.0f}, true},  // towards the camera
      {3, 0, 0, 0, kQuarterTurn, {}, {1.0f, 1.0f, 1.0f}, {0.0f, 0.5f, 1.0f}, true},  // rolled a quarter turn
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "orientation " << k.orientation << " width " << k.width << " texture "
                                    << k.texture << " colour " << k.colour << " roll " << k.roll);
    generator.orientationMode = k.orientation;
    generator.word61 = k.width;
    generator.flagWord = k.texture;
    generator.trailColor = k.colour;
    generator.value62 = 0.5f;
    generator.trailTileLength = 0.5f;
    generator.trailOldTimer = 10.0f;
    mth::Matrix44 camera;
    camera.SetIdentity();
    camera.SetRow(3, k.eye, 1.0f);
    RX3_Renderer::Get()->GetDefaultView()->SetMatrix(camera);
    for (u32 i = 0; i < 3; ++i) {
      ring[i] = RX3_ParticleTrailPoint{};
      ring[i].position = {static_cast<f32>(i), 0.0f, 0.0f};
      ring[i].colour = kColour;
      ring[i].size = 2.0f;
      ring[i].roll = k.roll;
    }
    trail.head = 0, trail.tail = 2, trail.length = 2.0f, trail.age = 0.0f;
    RX3_Renderer::Get()->GetDynamicBuffer().NextFrame();
    system.BuildTrailRibbons();
    const u8* v = Vertices();
    for (u32 i = 0; i < 3; ++i) {
      const f32 t = 0.5f * static_cast<f32>(i);
      const mth::Vector3 a = Position(v + 32 * (2 * i)), b = Position(v + 32 * (2 * i + 1));
      EXPECT_NEAR(mth::Length(b - a), 2.0f * k.widths[i], 1e-5f) << "point " << i;
      EXPECT_NEAR(a.x, static_cast<f32>(i), 1e-5f);
      EXPECT_NEAR(std::fabs(k.sideAlongZ ? a.y : a.z), 0.0f, 1e-5f) << "point " << i;
      EXPECT_NEAR(Float(v + 32 * (2 * i) + 16), k.v[i], 1e-5f) << "point " << i;
      const u32 colour = k.colour == 1 ? mth::ColorBlendPacked(0, kColour, t)
                                       : (k.colour == 2 ? mth::ColorBlendPacked(0, kColour, 1.0f - t) : kColour);
      EXPECT_EQ(Word(v + 32 * (2 * i) + 20), colour) << "point " << i;
    }
  }
}

TEST_F(RX3ParticleGeometry, RibbonChainAndHeadSmoothing) {
  Make(4, 1, 1);
  generator.trailNumOlds = 4;
  generator.trailMode = 2;
  generator.orientationMode = 3;
  system.FreeBuffers();
  ASSERT_TRUE(system.CreateBuffers());
  for (u32 i = 0; i < 3; ++i) Add(i, {static_cast<f32>(i), 0.0f, 0.0f});
  system.UpdateDrawCounts();
  system.BuildTrailRibbons();
  // Only the first live slot's ribbon, through the particles themselves.
  ASSERT_NE(system.trailRecords[0].ring, nullptr);
  EXPECT_EQ(system.trailRecords[1].ring, nullptr);
  EXPECT_EQ(system.trailRecords[0].tail, 2u);
  EXPECT_FLOAT_EQ(system.trailRecords[0].length, 2.0f);
  EXPECT_EQ(system.ownIndices->GetRange(0).count, 12u);

  // Head smoothing: k = trunc(5 x 0.5) = 2 points on the curve from A to B.
  generator.trailNumOlds = 6;
  generator.trailFixedFactor = 0.5f;
  RX3_ParticleTrailPoint ring[6] = {};
  for (u32 i = 0; i < 6; ++i) ring[i].position = {static_cast<f32>(i), 0.0f, 0.0f};
  RX3_ParticleTrailRecord trail{};
  trail.ring = ring;
  trail.head = 0, trail.tail = 5;
  trail.localPosition = {-1.0f, 0.0f, 0.0f};
  trail.localVelocity = {3.0f, 0.0f, 0.0f};
  system.SmoothTrailHead(&trail);
  ExpectNear(ring[0].position, {-1.0f, 0.0f, 0.0f});
  ExpectNear(ring[1].position, {0.5f, 0.0f, 0.0f});  // s = 0.5 with T0 = T1 = (1, 0, 0)
  ExpectNear(ring[2].position, {2.0f, 0.0f, 0.0f});
  trail.ring = nullptr;
}

TEST_F(RX3ParticleGeometry, SurfaceGeometry) {
  Make(1, 1, 3);
  system.UpdateDrawCounts();
  EXPECT_EQ(system.vertexCount, 0u);
  EXPECT_EQ(system.rangeCount, 0u);
  RX3_ParticleSurfaceBuilder::Vertex vertices[3] = {};
  for (u32 i = 0; i < 3; ++i) {
    vertices[i].position = {static_cast<f32>(i), 1.0f, 0.0f};
    vertices[i].normal = {0.0f, 0.0f, 1.0f};
    vertices[i].tangent[0] = 1.0f, vertices[i].tangent[3] = -1.0f;
    vertices[i].uv[0] = 0.5f;
    vertices[i].colour = 0xFF00FF00u + i;
  }
  const u16 indices[4] = {0, 1, 2, 1};  // one whole triangle
  RX3_ParticleSurfaceBuilder builder;
  builder.vertexCount = 3, builder.vertices = vertices, builder.indexCount = 4, builder.indices = indices;
  system.surfaceBuilder = &builder;
  generator.bounds.min = {-1.0f, -2.0f, -1.0f};
  generator.bounds.max = {1.0f, 2.0f, 1.0f};  // g = 2
  system.ownerTransform.position = {10.0f, 0.0f, 0.0f};
  system.UpdateDrawCounts();
  EXPECT_EQ(system.vertexCount, 3u);
  EXPECT_EQ(system.rangeCount, 1u);
  system.BuildSurfaceGeometry();
  const u8* v = Vertices();
  ExpectNear(Position(v + 64), {14.0f, 2.0f, 0.0f});
  EXPECT_EQ(Word(v + 64 + 20), 0xFF00FF02u);
  EXPECT_EQ(Word(v + 64 + 28), PackVectorToRGBA8(1.0f, 0.0f, 0.0f, -1.0f));
  EXPECT_EQ(RibbonIndices(system), (std::vector<u16>{0, 1, 2}));
  EXPECT_EQ(system.ownIndices->GetVertexCount(), 3u);
  system.surfaceBuilder = nullptr;
}

TEST_F(RX3ParticleGeometry, MeshInstances) {
  Make(3, 1, 2);
  generator.SetVisualCount(2);
  system.SetupMeshSlots();
  ASSERT_EQ(system.meshSlotCount, 2u);
  RX3_MeshList* list0 = system.meshSlotLists[0];
  RX3_MeshList* list1 = system.meshSlotLists[1];
  ASSERT_EQ(list0->GetCapacity(), 3u);
  // No used slot: every list drops to 0 and is marked changed when it held any.
  list0->SetActiveCount(2);
  list0->SetState(0);
  system.BuildMeshInstances(0);
  EXPECT_EQ(list0->GetActiveCount(), 0u);
  EXPECT_NE(list0->GetState() & RX3_MeshList::kStateUpload, 0u);

  RX3_Particle& p = Add(0, {1.0f, 2.0f, 3.0f});
  p.angle0 = 0.3f, p.angle1 = 0.5f, p.angle2 = 0.7f;
  Add(1, {0.0f, 0.0f, 0.0f}).link = 5u << 8;  // a slot that is gone: skipped
  Add(2, {0.0f, 0.0f, 0.0f}).link = 1u << 8;
  struct Case {
    u32 flags, mode;
    f32 rows[3][3];
  };
  mth::Matrix44 euler;
  euler.SetIdentity();
  euler.FromEulerAngles(0.0f, 0.5f, 0.0f);
  const Case cases[] = {
      {0, 15, {{2, 0, 0}, {0, 4, 0}, {0, 0, 1}}},
      {0, 11, {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},  // direction (0, 0, 1): columns s, n, u
      {0x400, 15,
       {{2 * euler.m[0][0], 2 * euler.m[0][1], 2 * euler.m[0][2]},
        {4 * euler.m[1][0], 4 * euler.m[1][1], 4 * euler.m[1][2]},
        {euler.m[2][0], euler.m[2][1], euler.m[2][2]}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + c.flags);
    generator.parFlags = c.flags;
    generator.orientationMode = c.mode;
    system.BuildMeshInstances(0);
    ASSERT_EQ(list0->GetActiveCount(), 1u);
    const RX3_MeshList::InstanceRecord& r = list0->GetRecords()[0];
    for (u32 row = 0; row < 3; ++row)
      for (u32 col = 0; col < 3; ++col) EXPECT_NEAR(r.rows[row][col], c.rows[row][col], 1e-5f);
    EXPECT_FLOAT_EQ(r.rows[0][3], 1.0f);
    EXPECT_FLOAT_EQ(r.rows[1][3], 2.0f);
    EXPECT_FLOAT_EQ(r.rows[2][3], 3.0f);
    EXPECT_EQ(r.colour, 0x11FF7F00u);
    EXPECT_EQ(list1->GetActiveCount(), 1u);
  }
  // The count never passes the list's capacity.
  list1->SetInstanceCount(1, true, 0);
  P(1).link = 1u << 8;
  system.BuildMeshInstances(0);
  EXPECT_EQ(list1->GetActiveCount(), 1u);
  // The particle visual's render-mode-2 step builds them.
  list0->SetActiveCount(0);
  const RX3_ParticleOperations& ops = RX3_GetParticleOperations();
  ASSERT_NE(ops.updateAttachments, nullptr);
  ops.updateAttachments(&system);
  EXPECT_EQ(list0->GetActiveCount(), 1u);
}

TEST_F(RX3ParticleGeometry, RibbonBudgetCutsTheSlotsWalked) {
  // Trail length 16 over 1000 used slots passes the 16-bit budget: the build walks
  // trunc(10922 / 16) = 682 slots. 500 particles live in slots 500 to 999.
  Make(1000, 1, 1);
  ASSERT_EQ(system.capacity, 1000u);
  generator.trailNumOlds = 16;
  generator.orientationMode = 3;
  system.FreeBuffers();
  ASSERT_TRUE(system.CreateBuffers());
  for (u32 i = 500; i < 1000; ++i) Add(i, {static_cast<f32>(i), 0.0f, 0.0f});
  system.UpdateDrawCounts();
  RX3_ParticleVertexBuffer* buffer = RX3_Renderer::Get()->GetParticleVertexBuffer();
  auto nextFrame = [&] {
    buffer->Unlock();
    buffer->Flip();
    ASSERT_TRUE(buffer->Lock());
    RX3_Renderer::Get()->GetDynamicBuffer().NextFrame();
  };
  system.BuildTrailRibbons();  // starts the rings of the slots walked
  EXPECT_NE(system.trailRecords[681].ring, nullptr);
  EXPECT_EQ(system.trailRecords[682].ring, nullptr);
  nextFrame();
  system.BuildTrailRibbons();
  EXPECT_EQ(system.ownIndices->GetRange(0).count, 6u * 182) << "one segment a ribbon, slots 500 to 681";
}

TEST_F(RX3ParticleGeometry, DrawEntryBuildsSpritesThroughTheInstalledOperation) {
  Make(2, 2);
  Add(0, {1.0f, 2.0f, 3.0f}, 1);
  RX3_MultiMaterial multi;
  ASSERT_TRUE(multi.SetCount(2, true));
  system.multiMaterial = &multi;
  RX3_PARticule owner;
  const RX3_ParticleOperations& ops = RX3_GetParticleOperations();
  ASSERT_NE(ops.prepareElement, nullptr);
  ops.prepareElement(&system, &owner.GetDrawObject(), 0);
  ASSERT_NE(system.binding, nullptr);
  EXPECT_EQ(system.binding->vertexFormat, 0x3Bu);
  EXPECT_EQ(system.binding->ranges[0].count, 0u);
  EXPECT_EQ(system.binding->ranges[1].start, 0u);
  EXPECT_EQ(system.binding->ranges[1].count, 6u);
  EXPECT_EQ(system.binding->ranges[1].baseVertex, system.vertexChunk->offset / 32);
  // Orientation 15: the world axes whatever the camera.
  ExpectNear(Position(Vertices()), {-1.0f, 6.0f, 3.0f});
  // The draw object's element draws the binding: one device range a phase, the second
  // with its two triangles, from the system's vertex chunk.
  GRD_RenderElement* element = owner.GetDrawObject().GetRenderElement(0);
  ASSERT_NE(element, nullptr);
  ASSERT_NE(system.geometry, nullptr);
  EXPECT_EQ(element->geometry.Get(), system.geometry);
  EXPECT_EQ(element->stamp, RX3_FrameCounter);
  ASSERT_EQ(system.geometry->rangeCount, 2u);
  EXPECT_EQ(system.geometry->Ranges()[0].primitiveCount, 0u);
  EXPECT_EQ(system.geometry->Ranges()[1].primitiveCount, 2u);
  EXPECT_EQ(system.geometry->Streams()[0].offset, system.vertexChunk->offset);
  system.Reset();
  EXPECT_EQ(system.geometry, nullptr) << "the reset drops the device binding";
  system.multiMaterial = nullptr;
}

}  // namespace
