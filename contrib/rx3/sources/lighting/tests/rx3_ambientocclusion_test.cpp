/*
 * Checks the ambient-occlusion kernel builder on its own and the pipeline's compute and apply
 * steps on a recording device. The kernel tests compare against replayed draws or a table worked
 * out by hand. The fixture registers the effects in a database, creates a renderer and installs a
 * screen-quad observer that snapshots the key, targets, constants and bindings of each occlusion
 * quad. Tests then run a frame, or call the steps directly, and address those snapshots by their
 * index in the pass order, so inserting or moving a pass shifts the indices they use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <vector>

#include "contrib/rx3/sources/core/rx3_rendercontext.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "contrib/rx3/sources/lighting/rx3_ambientocclusion.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/tests/rx3_sampleeffects.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/math/color.h"
#include "engine/base/math/tables.h"
#include "engine/base/project/projectrecord.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_shaderkey.h"
#include "engine/grd/grd_texture.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/tests/grd_shadercachefixture.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "platform/d3d9/d3d9control.h"

namespace {

using AOTRow = std::array<float, 4>;
using AOTKernel = std::array<AOTRow, kAOKernelSize>;

// Serves both the interface check of the sample effect and the fixture's effect database.
// Techniques are read back from a four-bit field of the key, so this list cannot grow past 16
// names without changing that decoding.
const char* const kAOTTechniques[] = {"tech_ComputePosFromZ",   "tech_AmbientOcclusion", "tech_AmbientOcclusion8",
                                      "tech_AmbientOcclusion16", "tech_AmbientOcclBlur", "tech_AmbientApply",
                                      "tech_AmbientStatic",     "tech_AmbientOcclEdge",  "tech_AmbientOcclStencil",
                                      "tech_AmbientOcclCopy"};

// ---- the kernel builder ----

TEST(RX3AOKernel, QuarterSizes) {
  struct Case {
    u32 size, quarter;
  };
  // The size is not always a plain quarter: 720 / 4 = 180 is expected as 192 and 480 / 4 = 120 as
  // 128, while 1280 and 640 stay at exactly a quarter. Sizes 3 and 0 give 1, so a target cannot
  // end up empty.
  for (const Case& c : {Case{1280, 320}, Case{720, 192}, Case{640, 160}, Case{480, 128}, Case{3, 1}, Case{0, 1}}) {
    EXPECT_EQ(RX3_AOQuarterSize(c.size), c.quarter) << c.size;
  }
}

TEST(RX3AOKernel, EngineTableGivesASortedZeroMeanKernelInTheUnitDisc) {
  mth::InitTables();
  // Starting at 2047 makes the first candidate take its x from the table's last entry and its y
  // from the first.
  for (u32 start : {0u, 777u, 2047u}) {
    SCOPED_TRACE(start);
    f32 kernel[kAOKernelSize][4];
    u32 cursor = start;
    ASSERT_TRUE(RX3_BuildAOKernel(kernel, kAOKernelSize, mth::RandomTable, mth::kRandomTableSize, &cursor));
    // The cursor moved by 2 for every candidate drawn, dropped ones included.
    u32 drawn = 0, accepted = 0;
    // Replays the builder's sampling: two table entries per candidate, mapped from 0..1 to -1..1,
    // until five candidates per kernel entry have been accepted. The count of draws then predicts
    // the cursor.
    for (u32 at = start; accepted < 5 * kAOKernelSize; at += 2, ++drawn) {
      const f32 x = 2.0f * mth::RandomTable[at % 2048] - 1.0f, y = 2.0f * mth::RandomTable[(at + 1) % 2048] - 1.0f;
      const f32 d = std::sqrt(x * x + y * y);
      accepted += d >= 0.01f && d <= 1.0f ? 1 : 0;
    }
    EXPECT_EQ(cursor, start + 2 * drawn);
    // Summed in double so that the test's own rounding stays well below the 1e-6 tolerance.
    double sx = 0.0, sy = 0.0;
    for (u32 i = 0; i < kAOKernelSize; ++i) {
      sx += kernel[i][0];
      sy += kernel[i][1];
      // Subtracting the mean can carry an entry a little past the rim (1.0035 from cursor 777).
      EXPECT_LE(std::sqrt(kernel[i][0] * kernel[i][0] + kernel[i][1] * kernel[i][1]), start == 777 ? 1.01f : 1.0f)
          << i;
      EXPECT_EQ(kernel[i][2], 0.0f);
      EXPECT_EQ(kernel[i][3], 0.0f);
    }
    EXPECT_NEAR(sx / kAOKernelSize, 0.0, 1e-6);
    EXPECT_NEAR(sy / kAOKernelSize, 0.0, 1e-6);
    // Both start values lie outside the kernel's range, so the first entry of each half replaces
    // them.
    f32 lowHalfTop = -2.0f, highHalfBottom = 2.0f;
    for (u32 i = 0; i < 16; ++i) lowHalfTop = std::max(lowHalfTop, kernel[i][1]);
    for (u32 i = 16; i < 32; ++i) highHalfBottom = std::min(highHalfBottom, kernel[i][1]);
    EXPECT_LE(lowHalfTop, highHalfBottom) << "the 16 smallest y values first";
    // Entry 16 begins the second half, where x starts over, so it is not compared with entry 15.
    for (u32 i = 1; i < 32; ++i)
      if (i != 16) {
        EXPECT_LE(kernel[i - 1][0], kernel[i][0]) << "each half in ascending x, at " << i;
      }
  }
}

// A hand-made table laid out from cursor 30 of 32 entries (so it wraps): seven copies of
// A = (-0.5, -0.5); three candidates to drop (the origin, (1, 1) beyond the disc, (0.004, 0)
// nearer than 0.01); then B, C, D on one line 0.25 apart. After A's copies merge, B-C and
// C-D tie: the first found (B-C) merges, then its midpoint with D.
TEST(RX3AOKernel, HandMadeTableDropsMergesAndBreaksTiesInOrder) {
  // A value v stands for the coordinate 2v - 1: 0.25 gives -0.5 and 0.502 gives 0.004. B, C and D
  // therefore sit at x = 0.25, 0.5 and 0.75 with y = 0.5. Ten usable candidates are five for each
  // of the two kernel entries.
  const f32 values[] = {0.25f,  0.25f, 0.25f, 0.25f, 0.25f,  0.25f, 0.25f,  0.25f, 0.25f,
                        0.25f,  0.25f, 0.25f, 0.25f, 0.25f,                                  // A x 7
                        0.5f,   0.5f,  1.0f,  1.0f,  0.502f, 0.5f,                           // dropped
                        0.625f, 0.75f, 0.75f, 0.75f, 0.875f, 0.75f};                         // B, C, D
  f32 table[32] = {};
  const u32 start = 30;
  // The first two values fill entries 30 and 31, and the third wraps to entry 0.
  for (u32 k = 0; k < sizeof(values) / sizeof(values[0]); ++k) table[(start + k) % 32] = values[k];
  f32 first[2][4], second[2][4];
  u32 cursor = start;
  ASSERT_TRUE(RX3_BuildAOKernel(first, 2, table, 32, &cursor));
  EXPECT_EQ(cursor, start + 26) << "13 candidates drawn, 3 of them dropped";
  // Points A and ((0.375 + 0.75) / 2, 0.5) = (0.5625, 0.5); their mean (0.03125, 0).
  const f32 expected[2][2] = {{-0.53125f, -0.5f}, {0.53125f, 0.5f}};
  for (u32 i = 0; i < 2; ++i) {
    EXPECT_FLOAT_EQ(first[i][0], expected[i][0]) << i;
    EXPECT_FLOAT_EQ(first[i][1], expected[i][1]) << i;
  }
  // The cursor has to be put back, as the first build moved it on by 26.
  cursor = start;
  ASSERT_TRUE(RX3_BuildAOKernel(second, 2, table, 32, &cursor));
  for (u32 i = 0; i < 2; ++i)
    for (u32 k = 0; k < 4; ++k) EXPECT_EQ(first[i][k], second[i][k]) << "the same cursor gives the same kernel";
}

// A table without a single usable candidate stops after one sweep instead of running on.
TEST(RX3AOKernel, TableWithoutCandidatesStops) {
  f32 table[16];
  // 0.5 maps to the origin for both coordinates, which is nearer than 0.01, so each candidate is
  // dropped.
  for (f32& v : table) v = 0.5f;
  f32 kernel[4][4];
  u32 cursor = 3;
  EXPECT_FALSE(RX3_BuildAOKernel(kernel, 4, table, 16, &cursor));
  // The sweep tries one candidate per table entry, and each takes two values: 16 candidates move
  // the cursor by 32.
  EXPECT_EQ(cursor, 3u + 2u * 16u);
  // The array was not initialised above, so these zeros have to come from the builder even though
  // it failed.
  for (const auto& entry : kernel)
    for (f32 v : entry) EXPECT_EQ(v, 0.0f);
}

// ---- the sample effect ----

class RX3AOShaders : public grdcachetest::CacheFixture {};

TEST_F(RX3AOShaders, SampleEffectHoldsTheTenTechniques) {
  const std::filesystem::path sample = rx3test::SampleShadersFolder(__FILE__);
  // The sample sources go into the fixture's shader folder before Start is called.
  rx3test::CopySampleShaders(sample, shaders);
  ASSERT_NE(Start(), nullptr);
  rx3test::ExpectEffectInterface("lighting/ambientOcclusion.fx", {std::begin(kAOTTechniques), std::end(kAOTTechniques)});
}

// ---- the pipeline's steps ----

// The state one full-screen quad of the ambient-occlusion effect draws with.
struct AOTQuad {
  // Word 0 holds the effect in its low 7 bits and the technique from bit 7 upwards.
  u32 key[4];
  RX3_Texture* target;
  RX3_Texture* depth;
  RX3_Texture* normal;  // the G-buffer's normal/position target
  // Registers 0 to 3 carry the occlusion parameters and 4 to 35 the 32 kernel entries, hence 36
  // rows.
  std::array<AOTRow, 36> pixel;
  AOTRow vertex0;
  GRD_BlendState* blend;
  GRD_DepthStencilState* depthStencil;
  GRD_SamplerState* samplers[16];
  // Captured at draw time, because later passes rebind the same textures to other stages.
  std::vector<std::pair<RX3_Texture*, u16>> stages;  // the pixel stages of every texture seen so far
};

// The renderer on the recording device with the utility, deferred-light and
// ambient-occlusion effects and one 640 x 480 view; the quads of the occlusion effect are
// recorded as they are drawn.
class RX3AmbientOcclusion : public ::testing::Test {
 protected:
  void SetUp() override {
    mth::InitTables();
    grdtest::BeginDeviceTest();
    ASSERT_NE(grdtest::CreatePlainDevice(), nullptr);
    GRD_EffectEntry* utils = GRD_AppendEffect(&m_Effects, "core/utils.fx");
    for (const char* name : {"tech_Copy", "tech_MulConst", "tech_FillConst", "tech_QuadStencil", "tech_GeomStencil"})
      GRD_AppendTechnique(utils, name, "VS", "PS");
    GRD_EffectEntry* occlusion = GRD_AppendEffect(&m_Effects, "lighting/ambientOcclusion.fx");
    for (const char* name : kAOTTechniques) GRD_AppendTechnique(occlusion, name, "VS", "PS");
    // The database is published before the renderer is created, and the effect's id is looked up
    // in it further down.
    GRD_SetEffectDatabase(&m_Effects);
    ASSERT_TRUE(rx3test::CreateEngineRenderer(&m_Window));
    renderer = RX3_Renderer::Get();
    pipeline = renderer->GetPipeline();
    ASSERT_NE(pipeline, nullptr);
    device = renderer->GetDevice();
    effect = GRD_EffectID("lighting/ambientOcclusion.fx");
    ASSERT_NE(effect, static_cast<u32>(GRD_kNoEffect));
    RenderViewRecord v = rx3test::PlainView();
    m_View = v;
    // Installed last, once the device, pipeline and effect id that the observer reads have been
    // set.
    RX3_SetScreenQuadObserver(&RX3AmbientOcclusion::Observe, this);
  }
  void TearDown() override {
    // The observer goes first so that nothing drawn during shutdown can call back into this
    // fixture. The database is likewise withdrawn before its memory is freed.
    RX3_SetScreenQuadObserver(nullptr, nullptr);
    RX3_Renderer::Shutdown();
    RX3_GetRendererSeams() = {};
    GRD_SetEffectDatabase(nullptr);
    GRD_FreeEffectDatabase(&m_Effects);
    grdtest::EndDeviceTest();
  }

  static void Observe(void* user) {
    auto* self = static_cast<RX3AmbientOcclusion*>(user);
    const u32* words = self->device->GetBoundKeyWords();
    // Quads of other effects, such as those the rest of the frame draws, are ignored.
    if ((words[0] & 0x7F) != self->effect) return;
    // Zeroed, so both targets stay null when there is no current context.
    AOTQuad q{};
    for (u32 i = 0; i < 4; ++i) q.key[i] = words[i];
    if (const RX3_RenderContext* context = self->renderer->GetCurrentContext()) {
      q.target = context->colorTargets[0];
      q.depth = context->depthTarget;
    }
    pd3d9::IDirect3DDevice9* d3d = self->device->GetD3DDevice();
    for (u32 r = 0; r < 36; ++r) q.pixel[r] = pd3d9::control::PixelConstantOf(d3d, r);
    q.vertex0 = pd3d9::control::VertexConstantOf(d3d, 0);
    q.blend = self->device->GetBlendState();
    q.depthStencil = self->device->GetDepthStencilState();
    for (u32 s = 0; s < 16; ++s) q.samplers[s] = self->device->GetStageSampler(s);
    // Remembers each texture once, in the order first met.
    auto see = [self](RX3_Texture* t) {
      if (t && std::find(self->seen.begin(), self->seen.end(), t) == self->seen.end()) self->seen.push_back(t);
    };
    q.normal = self->pipeline->GetNormalPositionTarget();
    see(q.target);
    see(q.normal);
    // Records the stage masks of all textures seen so far, not just this quad's own. One that
    // first appears in a later quad is missing here, and StagesOf then answers 0 for it.
    for (RX3_Texture* t : self->seen)
      q.stages.emplace_back(t, t->GetDeviceTexture() ? t->GetDeviceTexture()->m_PixelStages : u16(0));
    self->quads.push_back(q);
  }

  // One frame of the view with the occlusion switch and intensity of the viewport's settings.
  void Frame(u32 on, f32 intensity) {
    // Each call starts with an empty list, so quad indices count from the start of this frame.
    quads.clear();
    RX3_RenderParams* record = renderer->GetCurrentViewportRecord();
    record->lighting.word = on;
    record->lighting.value = intensity;
    // The four bytes all differ, so swapped channels would show in the apply step's colour check.
    record->ambientColor = 0x80402010u;
    renderer->AddView(m_View);
    renderer->RunFrame(0, 0);
    // The recorded quads are complete once the render thread is done, so callers can read them
    // without a race.
    renderer->WaitRenderThread();
  }
  u32 Technique(const char* name) const { return GRD_TechniqueID(effect, name); }
  std::vector<u32> Techniques() const {
    std::vector<u32> out;
    // Drops the effect's 7 bits and keeps the 4 bits of the technique.
    for (const AOTQuad& q : quads) out.push_back((q.key[0] >> 7) & 0xF);
    return out;
  }
  u16 StagesOf(const AOTQuad& q, const RX3_Texture* t) const {
    // Bit s of the mask is set when the texture is bound to pixel stage s.
    for (const auto& [texture, mask] : q.stages)
      if (texture == t) return mask;
    return 0;
  }
  static AOTKernel KernelRows(const f32 (*kernel)[4]) {
    // Copies the rows into arrays, which compare and print as whole values in the expectations.
    AOTKernel out;
    for (u32 i = 0; i < kAOKernelSize; ++i) out[i] = {kernel[i][0], kernel[i][1], kernel[i][2], kernel[i][3]};
    return out;
  }

  int m_Window = 0;
  GRD_EffectDatabase m_Effects{};
  RenderViewRecord m_View{};
  RX3_Renderer* renderer = nullptr;
  RX3_DeferredPipeline* pipeline = nullptr;
  GRD_Device* device = nullptr;
  u32 effect = 0;
  std::vector<AOTQuad> quads;
  // Grows over all frames of one test and is not cleared by Frame. The pointers are followed at
  // each recorded quad, so the textures must outlive the drawing.
  std::vector<RX3_Texture*> seen;
};

// The frame's lighting pass computes and applies the occlusion while the viewport's switch
// is on: the passes in order, each with its technique and empty define masks.
TEST_F(RX3AmbientOcclusion, FrameRunsTheStepsInOrderWhileTheSwitchIsOn) {
  Frame(1, 0.5f);
  // Nine quads belong to the compute step and the last to the apply. The occlusion is drawn twice,
  // each time with half of the kernel; two blurs run at quarter size and a third at full size.
  const std::vector<u32> expected = {
      Technique("tech_ComputePosFromZ"), Technique("tech_AmbientOcclusion16"), Technique("tech_AmbientOcclusion16"),
      Technique("tech_AmbientOcclBlur"), Technique("tech_AmbientOcclBlur"),     Technique("tech_AmbientOcclEdge"),
      Technique("tech_AmbientOcclCopy"), Technique("tech_AmbientOcclStencil"),  Technique("tech_AmbientOcclBlur"),
      Technique("tech_AmbientApply")};
  EXPECT_EQ(Techniques(), expected);
  for (const AOTQuad& q : quads) {
    // The bits above the technique, like the other key words, would be non-zero if a define were
    // set.
    EXPECT_EQ(q.key[0] >> 12, 0u);
    EXPECT_EQ(q.key[1], 0u);
    EXPECT_EQ(q.key[2], 0u);
    EXPECT_EQ(q.key[3] & 0xFFFFF, 0u);
  }
  EXPECT_EQ(pipeline->GetOcclusionResult(), nullptr) << "the apply gave the result back";
  Frame(0, 0.5f);
  EXPECT_TRUE(quads.empty()) << "switch off: neither step";
}

TEST_F(RX3AmbientOcclusion, TargetsAndTheirLifetimes) {
  Frame(1, 0.5f);
  ASSERT_EQ(quads.size(), 10u);
  RX3_RenderTargetPool* pool = renderer->GetRenderTargetPool();
  struct Case {
    u32 quad;
    const char* label;
    u32 index, width, height, format;
  };
  // 160 x 128 is the builder's quarter size of the 640 x 480 view. Quads 1 and 3 are listed
  // separately because the blur alternates between two targets with the same label.
  const Case cases[] = {
      {0, "RenderTargetID_AOPos", 0, 160, 128, 3},   {1, "RenderTargetID_AOOccl", 1, 160, 128, 0},
      {3, "RenderTargetID_AOOccl", 2, 160, 128, 0},  {6, "RenderTargetID_AOResult", 0, 640, 480, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RX3_Texture* t = quads[c.quad].target;
    ASSERT_NE(t, nullptr);
    // A target without a label is free in the pool; its size and format can still be read.
    EXPECT_STREQ(pool->GetLabel(t), nullptr) << "given back by the end of the frame";
    EXPECT_EQ(t->GetWidth(), c.width);
    EXPECT_EQ(t->GetHeight(), c.height);
    EXPECT_EQ(t->GetFormat(), c.format);
    EXPECT_EQ(t->GetFlags() & 0x10000u, 0x10000u);
  }
  // Run the compute alone: the quarter targets go back, the result stays held.
  quads.clear();
  // Called outside a frame and without the apply, so the held result can be looked at between the
  // two steps.
  pipeline->ComputeAmbientOcclusion();
  ASSERT_EQ(quads.size(), 9u);
  RX3_Texture* result = pipeline->GetOcclusionResult();
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(pool->GetLabel(result), "RenderTargetID_AOResult");
  EXPECT_EQ(pool->GetUserWord(result), 0u);
  for (u32 i : {0u, 1u, 3u}) EXPECT_EQ(pool->GetLabel(quads[i].target), nullptr) << i;
  EXPECT_NE(quads[1].target, quads[3].target) << "two occlusion targets";
  // Releasing the result is the apply's job: both the pipeline's pointer and the pool's label must
  // be gone afterwards.
  pipeline->ApplyAmbientOcclusion();
  EXPECT_EQ(pipeline->GetOcclusionResult(), nullptr);
  EXPECT_EQ(pool->GetLabel(result), nullptr);
}

// The process's kernel is built on the first use from the engine's table at the quick
// cursor, which moves on; later frames reuse it and leave the cursor alone.
TEST_F(RX3AmbientOcclusion, KernelBuiltOnceFromTheEngineTable) {
  // The kernel belongs to the process, so an earlier test may already have built it. Forgetting it
  // makes this frame the first use.
  RX3_ForgetAOKernel();
  mth::QuickRandom::cursor = 1000;
  f32 expected[kAOKernelSize][4];
  u32 cursor = 1000;
  // Builds the reference with a local cursor, which leaves the engine's own at 1000 for the frame.
  ASSERT_TRUE(RX3_BuildAOKernel(expected, kAOKernelSize, mth::RandomTable, mth::kRandomTableSize, &cursor));
  Frame(1, 0.5f);
  ASSERT_EQ(quads.size(), 10u);
  EXPECT_TRUE(RX3_HasAOKernel());
  EXPECT_EQ(mth::QuickRandom::cursor, cursor) << "the cursor written back";
  const AOTKernel kernel = KernelRows(expected);
  // Both draws read 16 entries from registers 4 to 19. The second draw finds entries 16 to 31
  // there and also still in registers 20 to 35.
  for (u32 i = 0; i < 16; ++i) {
    EXPECT_EQ(quads[1].pixel[4 + i], kernel[i]) << "first draw, entry " << i;
    EXPECT_EQ(quads[2].pixel[4 + i], kernel[16 + i]) << "second draw, entry " << 16 + i;
    EXPECT_EQ(quads[2].pixel[20 + i], kernel[16 + i]) << "second draw keeps entry " << 16 + i;
  }
  const std::array<AOTRow, 36> firstFrame = quads[1].pixel;
  Frame(1, 0.5f);
  ASSERT_EQ(quads.size(), 10u);
  // An unchanged cursor shows that no kernel was built again; the constants below show that the
  // first one is still in use.
  EXPECT_EQ(mth::QuickRandom::cursor, cursor) << "a second frame draws nothing from the table";
  EXPECT_EQ(quads[1].pixel, firstFrame);
}

TEST_F(RX3AmbientOcclusion, ConstantsBindingsAndStates) {
  Frame(1, 0.25f);
  ASSERT_EQ(quads.size(), 10u);
  const f32 qw = 160.0f, qh = 128.0f, W = 640.0f, H = 480.0f;
  // Names the targets by the quad that draws into them. The pool chooses the textures, so their
  // roles are known only from the recording.
  RX3_Texture* position = quads[0].target;
  RX3_Texture* a = quads[1].target;
  RX3_Texture* b = quads[3].target;
  RX3_Texture* result = quads[6].target;
  RX3_Texture* normal = quads[0].normal;
  ASSERT_NE(normal, nullptr);
  GRD_SamplerState* point = renderer->GetSamplerPreset(0);
  GRD_SamplerState* linear = renderer->GetSamplerPreset(1);
  // Tests one stage bit in the mask recorded with that quad, not in the current bindings.
  auto bound = [&](const AOTQuad& q, RX3_Texture* t, u32 stage) { return (StagesOf(q, t) >> stage) & 1; };

  // Positions from depth.
  EXPECT_EQ(quads[0].vertex0, (AOTRow{0.0f, 0.0f, 0.5f / qw, 0.5f / qh}));
  EXPECT_EQ(bound(quads[0], normal, 15), 1);
  EXPECT_EQ(quads[0].samplers[15], point);
  EXPECT_EQ(quads[0].blend, renderer->GetBlendState(0));
  EXPECT_EQ(quads[0].depthStencil, renderer->GetDepthStencilState(0, 0));
  // The occlusion: the two draws, the second additive.
  const AOTRow c0{0.125f, 0.125f, 1254.1245f, 0.0f}, c1{1.0f, 1.0f, 0.0f, 0.0f},
      c2{0.36f, 0.36f * W / H, 0.0f, 0.0f}, c3{-0.0625f, 1.0f, -0.6944444f, 1.0f};
  for (u32 i : {1u, 2u}) {
    SCOPED_TRACE(i);
    const AOTQuad& q = quads[i];
    EXPECT_EQ(q.target, a);
    EXPECT_EQ(q.pixel[0], c0);
    EXPECT_EQ(q.pixel[1], c1);
    EXPECT_EQ(q.pixel[2], c2);
    EXPECT_EQ(q.pixel[3], c3);
    EXPECT_EQ(q.vertex0, quads[0].vertex0);
    EXPECT_EQ(bound(q, normal, 15), 1);
    EXPECT_EQ(bound(q, position, 1), 1);
    EXPECT_EQ(q.samplers[1], point);
    // The first draw replaces the target's content and the second adds to it, so the sum covers
    // the whole kernel.
    EXPECT_EQ(q.blend, renderer->GetBlendState(i == 1 ? 0 : 5));
  }
  // The blur: B from A with step 1.5, then A from B with 3.0.
  struct Blur {
    u32 quad;
    RX3_Texture *into, *from;
    f32 step;
  };
  // The second blur writes back into A, which is why the later passes read the blurred occlusion
  // from A and leave B free for the edge mask.
  for (const Blur& c : {Blur{3, b, a, 1.5f}, Blur{4, a, b, 3.0f}}) {
    SCOPED_TRACE(c.step);
    const AOTQuad& q = quads[c.quad];
    EXPECT_EQ(q.target, c.into);
    EXPECT_EQ(bound(q, c.from, 0), 1);
    EXPECT_EQ(q.samplers[0], linear);
    EXPECT_EQ(bound(q, position, 1), 1);
    EXPECT_EQ(q.samplers[1], linear);
    EXPECT_EQ(q.pixel[0], (AOTRow{0.1f, 10.0f, 0.0f, 0.0f}));
    // Steps are in quarter-size texels: 1.5 / 160 = 0.009375 across for the first blur and twice
    // that for the second.
    EXPECT_EQ(q.vertex0, (AOTRow{c.step / qw, c.step / qh, 0.5f / qw, 0.5f / qh}));
    EXPECT_EQ(q.blend, renderer->GetBlendState(0));
  }
  // The edge mask into B.
  EXPECT_EQ(quads[5].target, b);
  EXPECT_EQ(bound(quads[5], a, 0), 1);
  EXPECT_EQ(quads[5].samplers[0], point);
  // Here the step is one whole texel, compared with 1.5 and 3 in the blurs.
  EXPECT_EQ(quads[5].vertex0, (AOTRow{1.0f / qw, 1.0f / qh, 0.5f / qw, 0.5f / qh}));
  // Full size on the scene's depth-stencil target: copy, stencil mark, edge blur.
  struct Full {
    u32 quad;
    RX3_Texture* source;
    u32 blend, stencil;
  };
  // The copy and the edge blur read the occlusion in A, while the stencil mark reads the edge mask
  // in B. Each has a depth-stencil state of its own.
  for (const Full& c : {Full{6, a, 0, 6}, Full{7, b, 20, 8}, Full{8, a, 0, 10}}) {
    SCOPED_TRACE(c.quad);
    const AOTQuad& q = quads[c.quad];
    EXPECT_EQ(q.target, result);
    EXPECT_NE(q.depth, nullptr);
    // All three must share one depth-stencil target, since marks written by one pass are of use to
    // the next only there.
    EXPECT_EQ(q.depth, quads[6].depth);
    EXPECT_EQ(bound(q, c.source, 0), 1);
    EXPECT_EQ(q.samplers[0], linear);
    EXPECT_EQ(q.blend, renderer->GetBlendState(c.blend));
    EXPECT_EQ(q.depthStencil, renderer->GetDepthStencilState(0, c.stencil));
  }
  // The step is measured in texels of the quarter-size source, while the half-texel offset belongs
  // to the full-size target.
  EXPECT_EQ(quads[8].vertex0, (AOTRow{0.75f / qw, 0.75f / qh, 0.5f / W, 0.5f / H}));
  EXPECT_EQ(bound(quads[8], normal, 15), 1);
  EXPECT_EQ(quads[8].samplers[15], point);
  EXPECT_EQ(bound(quads[8], position, 1), 1) << "the blur's position binding stays";
  EXPECT_EQ(quads[8].pixel[0], (AOTRow{0.1f, 10.0f, 0.0f, 0.0f}));
  // The apply, into the light buffer.
  const AOTQuad& apply = quads[9];
  // The occlusion result is read by this quad, so it must not be the target as well.
  EXPECT_NE(apply.target, result);
  EXPECT_EQ(quads[6].depth, apply.depth) << "the full-size steps test the scene's depth-stencil target";
  f32 colour[4];
  mth::ColorFromPacked(colour, renderer->GetAmbientColor());
  EXPECT_EQ(apply.pixel[0], (AOTRow{colour[0], colour[1], colour[2], colour[3]}));
  // The intensity x arrives as the pair (x, 1 - x), so 0.25 gives 0.25 and 0.75.
  EXPECT_EQ(apply.pixel[1], (AOTRow{0.25f, 0.75f, 0.0f, 0.0f}));
  EXPECT_EQ(bound(apply, result, 0), 1);
  EXPECT_EQ(apply.samplers[0], point);
  EXPECT_EQ(apply.blend, renderer->GetBlendState(11));
  EXPECT_EQ(apply.depthStencil, renderer->GetDepthStencilState(0, 0));
}

// The steps called directly: the context pushed for the full-size steps is gone again with
// the stencil back at (0, 0); the apply leaves blend 5; intensity 0 and 1 give c1.
TEST_F(RX3AmbientOcclusion, StepsRestoreContextAndStates) {
  // A frame with the switch off prepares the view's targets without drawing an occlusion quad.
  Frame(0, 0.0f);
  // Taken before the test's own push, so a balanced compute leaves the depth exactly one higher.
  const u32 depth = renderer->GetContextDepth();
  renderer->PushContextCopy();
  renderer->ApplyContext();
  pipeline->ComputeAmbientOcclusion();
  EXPECT_EQ(renderer->GetContextDepth(), depth + 1);
  EXPECT_EQ(device->GetDepthStencilState(), renderer->GetDepthStencilState(0, 0));
  for (f32 x : {0.0f, 1.0f}) {
    SCOPED_TRACE(x);
    pipeline->SetLightingFloat(x);
    // The first round uses the result computed above. The apply gives it back, so the second round
    // has to compute a new one.
    if (!pipeline->GetOcclusionResult()) pipeline->ComputeAmbientOcclusion();
    pipeline->ApplyAmbientOcclusion();
    EXPECT_EQ(quads.back().pixel[1], (AOTRow{x, 1.0f - x, 0.0f, 0.0f}));
    EXPECT_EQ(device->GetBlendState(), renderer->GetBlendState(5));
    EXPECT_EQ(device->GetDepthStencilState(), renderer->GetDepthStencilState(0, 0));
  }
  // Undoes the push made by the test itself.
  renderer->PopContext();
}

// In project 1 the compute does not run, and the apply binds no result it never acquired.
TEST_F(RX3AmbientOcclusion, ProjectOneSkipsBothSteps) {
  // The project record is global state, so the current one is kept and put back at the end.
  ProjectRecord* saved = GetProjectRecord();
  ProjectRecord* record = ProjectRecord::Create();
  // Checked before the new record is installed, so a failure here leaves the old one in place.
  ASSERT_NE(record, nullptr);
  SetProjectRecord(record);
  record->Set(1);
  Frame(1, 0.5f);
  EXPECT_TRUE(quads.empty());
  EXPECT_EQ(pipeline->GetOcclusionResult(), nullptr);
  // The same record with another value brings the steps back, so it is the project number and not
  // the exchanged record that turns them off.
  record->Set(0);
  Frame(1, 0.5f);
  EXPECT_EQ(quads.size(), 10u) << "project 0 computes and applies";
  // Restored before the temporary record is destroyed, so the global pointer does not refer to
  // freed memory.
  SetProjectRecord(saved);
  ProjectRecord::Destroy(record);
}

}  // namespace
