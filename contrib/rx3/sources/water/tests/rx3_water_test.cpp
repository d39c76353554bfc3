/*
 * Drives whole ocean frames through a Direct3D 9 device that logs its calls, and checks the CPU
 * grid functions apart from any renderer. The fixture starts the renderer; its Make step then
 * configures an ocean, plants the camera for the first projection, binds a scene target and clears
 * the log, so a test reads the calls made after that. An observer on the full-screen quads notes
 * the technique and first pixel constant of each pass. The grid tests fill simulation records by
 * hand and compare with worked values.
 */
#include "contrib/rx3/sources/water/rx3_water.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_rendercontext.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/core/rx3_view.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "engine/grd/grd_shaderkey.h"
#include "platform/d3d9/d3d9control.h"

namespace {

namespace waterctl = pd3d9::control;

// A camera 20 units above the water looking down at 45 degrees along +y (rows: right, up,
// forward, position).
mth::Matrix44 WaterTestCamera(f32 height) {
  // Up (0, s, s) and forward (0, s, −s) are perpendicular. From a height of 20 the middle ray
  // meets the plane z = 0 after 20 / 0.7071, about 28.3 units, at y = 20.
  mth::Matrix44 camera;
  camera.SetIdentity();
  const f32 s = 0.70710678f;
  const f32 rows[4][3] = {{1, 0, 0}, {0, s, s}, {0, s, -s}, {0, 0, height}};
  for (u32 r = 0; r < 4; ++r)
    for (u32 k = 0; k < 3; ++k) camera.m[r][k] = rows[r][k];
  return camera;
}

RX3_OceanConfig WaterTestConfig(bool gpu) {
  RX3_OceanConfig config;
  config.gpuMode = gpu;
  config.effect = 3;
  // Each slot gets its enum index plus one, so a recorded number names one technique:
  // kOceanTechFoam, index 4, is seen as 5.
  for (u8 i = 0; i < 8; ++i) config.techniques[i] = static_cast<u8>(i + 1);
  config.resolution = 8;
  config.simulationLevel = 3;
  config.displayLevel = 3;
  return config;
}

// The renderer on the stand-in; the quads' techniques as they are drawn.
class WaterFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rx3test::StartRenderer(&m_Window));
    RX3_SetScreenQuadObserver(
        [](void* user) {
          auto* self = static_cast<WaterFrameTest*>(user);
          const u32* words = RX3_Renderer::Get()->GetDevice()->GetBoundKeyWords();
          // The technique sits in the four bits from bit 7 of the first key word, which has room
          // for the values 1 to 8 used here. The shift binds before the mask.
          self->techniques.push_back(words[0] >> 7 & 0xF);
          self->passConstants.push_back(waterctl::PixelConstantOf(self->D3D(), 0));
        },
        this);
  }
  void TearDown() override {
    // The observer holds a pointer to this fixture, so it is removed first; the ocean goes next,
    // while the renderer that its textures and chunks belong to still runs.
    RX3_SetScreenQuadObserver(nullptr, nullptr);
    delete ocean;
    rx3test::StopRenderer();
  }
  pd3d9::IDirect3DDevice9* D3D() const { return RX3_Renderer::Get()->GetDevice()->GetD3DDevice(); }
  void Make(const RX3_OceanConfig& config, f32 cameraHeight = 20.0f) {
    ocean = new RX3_Ocean();
    ASSERT_TRUE(RX3_OceanConfigure(ocean, config));
    // Configuring replaces the surface record, so the camera has to be set after it. A frame
    // projects the grid from this stored matrix, normally the one left by the frame before, and a
    // new ocean has had none.
    RX3_OceanGetSurface(ocean)->camera = WaterTestCamera(cameraHeight);
    // The context of the pass that meets the ocean.
    RX3_Renderer* renderer = RX3_Renderer::Get();
    m_Scene = renderer->GetRenderTargetPool()->Acquire("Scene", 0, 64, 64, 0, 0, nullptr, 0, 1, 1, 0);
    if (RX3_RenderContext* context = renderer->PushContext()) context->SetColorTarget(0, m_Scene, 0, 0);
    renderer->ApplyContext();
    // Clearing last keeps the setup's own calls, such as creating the displacement textures, out
    // of what the tests count.
    waterctl::ClearCallLog();
  }
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const std::string& line : waterctl::CallLogText())
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
  }

  int m_Window = 0;
  RX3_Texture* m_Scene = nullptr;
  RX3_Ocean* ocean = nullptr;
  // One entry per full-screen quad, in drawing order. The vectors are not cleared between frames,
  // so a test of the chain reads them after its first frame.
  std::vector<u32> techniques;
  std::vector<std::array<float, 4>> passConstants;
};


size_t WaterTestIndexOf(const std::vector<std::string>& log, const std::string& prefix, size_t from = 0) {
  for (size_t i = from; i < log.size(); ++i)
    if (log[i].rfind(prefix, 0) == 0) return i;
  return log.size();
}

TEST_F(WaterFrameTest, GpuFrameAcquiresRunsTheChainDrawsAndReturnsTargets) {
  Make(WaterTestConfig(true));
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_OceanSurface* surface = RX3_OceanGetSurface(ocean);
  ocean->FrameUpdate(0);
  const std::vector<std::string> log = waterctl::CallLogText();
  const std::string float4 = "CreateTexture(8, 8, 1, 0x1, A32B32G32R32F, DEFAULT)";
  // Five targets of the grid's 8 × 8 texels and then the ground target, in the order of
  // RX3_OceanTarget. The three displacement textures are absent because configuration made them
  // before the log was cleared.
  EXPECT_EQ(Lines("CreateTexture"), (std::vector<std::string>{float4, float4, float4, float4, float4,
                                                              "CreateTexture(2048, 2048, 1, 0x1, G16R16F, DEFAULT)"}));
  // Targets, then the simulation's upload, then the passes, then the surface.
  const size_t lastCreate = log.size() - 1 - static_cast<size_t>(std::find_if(log.rbegin(), log.rend(), [](const std::string& l) {
                                                                        return l.rfind("CreateTexture", 0) == 0;
                                                                      }) - log.rbegin());
  const size_t lock = WaterTestIndexOf(log, "LockRect");
  const size_t firstPass = WaterTestIndexOf(log, "DrawPrimitive(TRIANGLESTRIP");
  const size_t surfaceDraw = WaterTestIndexOf(log, "DrawIndexedPrimitive");
  EXPECT_LT(lastCreate, lock);
  EXPECT_LT(lock, firstPass);
  EXPECT_LT(firstPass, surfaceDraw);
  // 8 × 8 vertices are 64, and 7 × 7 cells of two triangles each are 98.
  EXPECT_EQ(log[surfaceDraw], "DrawIndexedPrimitive(TRIANGLELIST, 0, 0, 64, 0, 98)");
  EXPECT_EQ(waterctl::CallCount("DrawPrimitive"), 6u);
  EXPECT_EQ(techniques, (std::vector<u32>{1, 2, 3, 4, 5, 5}));
  // Every pass sees the 14-register block: the first corner on the water plane.
  for (const std::array<float, 4>& corner : passConstants) {
    EXPECT_EQ(corner[2], 0.0f);
    EXPECT_EQ(corner[3], 1.0f);
  }
  // The dry-position pass's texture-space constants, uploaded once.
  EXPECT_EQ(Lines("SetPixelShaderConstantF(60").size(), 1u);
  // Read as scale and offset, these map the ground square of half size 1024 onto texture space: x
  // = 512 gives 512 · 0.5 / 1024 + 0.5 = 0.75.
  EXPECT_EQ(waterctl::PixelConstantOf(D3D(), 60), (std::array<float, 4>{0.5f / 1024.0f, 0.5f / 1024.0f, 0.5f, 0.5f}));
  const std::array<float, 4> time = waterctl::VertexConstantOf(D3D(), 117);
  EXPECT_EQ(time[0], time[1]);
  EXPECT_EQ(time[0], time[2]);
  EXPECT_EQ(time[0], time[3]);
  EXPECT_EQ(waterctl::PixelConstantOf(D3D(), 36), (std::array<float, 4>{1, 0, 0, 0}));
  // Vertex textures: PositionAndFoam, UVs, NormalsAndColor, DryPosition.
  std::vector<std::string> vertexTextures;
  // Direct3D 9 numbers its vertex texture samplers from 257, and 14 characters keep the call up to
  // the stage number. Grouping by prefix puts 260 last whatever its place in the log.
  for (const char* prefix : {"SetTexture(25", "SetTexture(26"})
    for (const std::string& line : Lines(prefix)) vertexTextures.push_back(line.substr(0, 14));
  EXPECT_EQ(vertexTextures, (std::vector<std::string>{"SetTexture(257", "SetTexture(258", "SetTexture(259",
                                                      "SetTexture(260"}));
  for (u32 stage = 0; stage < 4; ++stage) EXPECT_NE(waterctl::TextureOf(D3D(), 257 + stage), nullptr);
  EXPECT_NE(waterctl::TextureOf(D3D(), 257), waterctl::TextureOf(D3D(), 260));
  // Stages 0 to 9 end unbound and blending off.
  for (u32 stage = 0; stage < 9; ++stage) EXPECT_EQ(waterctl::TextureOf(D3D(), stage), waterctl::TextureOf(D3D(), 9));
  EXPECT_EQ(waterctl::RenderStateOf(D3D(), pd3d9::D3DRS_ALPHABLENDENABLE), 0u);
  for (RX3_Texture* target : surface->targets) EXPECT_EQ(target, nullptr);
  // The camera of this frame is kept for the next one's projector.
  EXPECT_EQ(std::memcmp(&surface->camera, &renderer->GetDefaultView()->GetMatrix(), sizeof(mth::Matrix44)), 0);
  // A second frame takes the same targets back from the pool.
  waterctl::ClearCallLog();
  ocean->FrameUpdate(0);
  EXPECT_EQ(waterctl::CallCount("CreateTexture"), 0u);
}

TEST_F(WaterFrameTest, BlurAddsItsPairBeforeTheFoamPair) {
  RX3_OceanConfig config = WaterTestConfig(true);
  config.blur = true;
  Make(config);
  ocean->FrameUpdate(0);
  EXPECT_EQ(techniques, (std::vector<u32>{1, 2, 3, 4, 6, 6, 5, 5}));
}

TEST_F(WaterFrameTest, CullStateIsSentOnlyWhenTheCacheDiffers) {
  Make(WaterTestConfig(true));
  GRD_Device* device = RX3_Renderer::Get()->GetDevice();
  device->SetCullMode(1);
  waterctl::ClearCallLog();
  ocean->FrameUpdate(0);
  // With mode 1 in the cache the frame has to switch to D3DCULL_NONE (1) for its own drawing, and
  // it ends on D3DCULL_CCW (3).
  EXPECT_EQ(Lines("SetRenderState(CULLMODE"),
            (std::vector<std::string>{"SetRenderState(CULLMODE, 1)", "SetRenderState(CULLMODE, 3)"}));
  device->SetCullMode(0);
  waterctl::ClearCallLog();
  ocean->FrameUpdate(0);
  // From mode 0 the cache already matches what the frame draws with, so just the closing change is
  // sent. The frame ends on a fixed mode, not on the one it found.
  EXPECT_EQ(Lines("SetRenderState(CULLMODE"), (std::vector<std::string>{"SetRenderState(CULLMODE, 3)"}));
}

TEST_F(WaterFrameTest, CameraBelowTheWaterFlipsTheSideConstant) {
  Make(WaterTestConfig(true));
  // For the view from below, forward becomes (0, s, s) and up (0, −s, s); both rows change so that
  // they stay perpendicular.
  mth::Matrix44 camera = WaterTestCamera(-5.0f);
  camera.m[1][1] = -0.70710678f;  // looking up at the surface
  camera.m[2][2] = 0.70710678f;
  RX3_OceanGetSurface(ocean)->camera = camera;
  ocean->FrameUpdate(0);
  EXPECT_EQ(waterctl::CallCount("DrawIndexedPrimitive"), 1u);
  EXPECT_EQ(waterctl::PixelConstantOf(D3D(), 36), (std::array<float, 4>{-1, 0, 0, 0}));
}

TEST_F(WaterFrameTest, SimulationFlagGatesTheUploadAndTheRotation) {
  RX3_OceanConfig config = WaterTestConfig(true);
  config.simulate = false;
  Make(config);
  RX3_OceanSurface* surface = RX3_OceanGetSurface(ocean);
  for (int frame = 0; frame < 2; ++frame) ocean->FrameUpdate(0);
  EXPECT_EQ(waterctl::CallCount("LockRect"), 0u);
  EXPECT_EQ(surface->rotation, 0u);
  surface->simulate = true;
  std::vector<u32> rotations;
  for (int frame = 0; frame < 3; ++frame) {
    ocean->FrameUpdate(0);
    rotations.push_back(surface->rotation);
  }
  // After the third step rotation is 0, and texture 0 is the one read back below as the newest, so
  // rotation names the texture just written and not the next one to write.
  EXPECT_EQ(rotations, (std::vector<u32>{1, 2, 0}));
  EXPECT_EQ(waterctl::CallCount("LockRect"), 3u);
  // The texture written last holds (x, y, height, 1) of the displacement grid, row by row.
  const RX3_OceanSimulation* simulation = RX3_OceanGetSimulation(ocean);
  void* data = nullptr;
  u32 pitch = 0;
  ASSERT_TRUE(surface->displacement[0]->Lock(&data, &pitch, 0, 0, 0));
  // Row 5, column 6: the pitch counts bytes, hence the u8 pointer, and a texel is four floats.
  const f32* texel = reinterpret_cast<const f32*>(static_cast<const u8*>(data) + 5 * pitch) + 4 * 6;
  // The tile is 9 cells wide, one more than the texture, because its last column repeats the
  // first. The height grid is 8 wide with two floats per cell, and equal levels make its values
  // arrive unchanged.
  const f32* expected = simulation->tile + 3 * (5 * 9 + 6);
  EXPECT_EQ(std::vector<f32>(texel, texel + 4), (std::vector<f32>{expected[0], expected[1], expected[2], 1.0f}));
  EXPECT_EQ(expected[2], simulation->height[2 * (5 * 8 + 6)]);
  surface->displacement[0]->Unlock();
}

TEST_F(WaterFrameTest, OceansWithNothingToDrawAcquireNothing) {
  RX3_RenderTargetPool* pool = RX3_Renderer::Get()->GetRenderTargetPool();
  RX3_OceanConfig noGrid = WaterTestConfig(true), noEffect = WaterTestConfig(false);
  noGrid.resolution = 0;
  noEffect.effect = RX3_Ocean::kNoEffect;
  const RX3_OceanConfig* configs[3] = {&noGrid, &noEffect, nullptr};
  for (const RX3_OceanConfig* config : configs) {
    delete ocean;
    ocean = nullptr;
    if (config) {
      Make(*config);
    } else {
      ocean = new RX3_Ocean();  // no simulation record
      waterctl::ClearCallLog();
    }
    // Counted after Make, which itself acquires the scene target from the pool.
    const u32 entries = pool->GetEntryCount();
    ocean->FrameUpdate(0);
    EXPECT_EQ(pool->GetEntryCount(), entries);
    EXPECT_EQ(waterctl::CallCount("CreateTexture"), 0u);
    EXPECT_EQ(waterctl::CallCount("DrawPrimitive") + waterctl::CallCount("DrawIndexedPrimitive"), 0u);
  }
  RX3_OceanConfig tooFine = WaterTestConfig(false);
  tooFine.simulationLevel = 11;
  RX3_Ocean refused;
  EXPECT_FALSE(RX3_OceanConfigure(&refused, tooFine));
  EXPECT_EQ(RX3_OceanGetSimulation(&refused), nullptr);
}

TEST_F(WaterFrameTest, CpuFrameAlternatesItsChunksAndRestoresState) {
  Make(WaterTestConfig(false));
  GRD_Device* device = RX3_Renderer::Get()->GetDevice();
  device->SetWireframe(true);
  std::vector<std::string> streams;
  for (int frame = 0; frame < 3; ++frame) {
    waterctl::ClearCallLog();
    ocean->FrameUpdate(0);
    const std::vector<std::string> draws = Lines("DrawIndexedPrimitive");
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0], "DrawIndexedPrimitive(TRIANGLELIST, 0, 0, 64, 0, 98)");
    const std::vector<std::string> stream = Lines("SetStreamSource");
    ASSERT_FALSE(stream.empty());
    // Comparing the last stream binding of each frame shows the two chunks being taken in turn:
    // frames 0 and 2 match, and frame 1 differs.
    streams.push_back(stream.back());
    EXPECT_EQ(waterctl::CallCount("DrawPrimitive"), 0u);  // no pass chain
  }
  EXPECT_NE(streams[0], streams[1]);
  EXPECT_EQ(streams[0], streams[2]);
  EXPECT_NE(streams[0].find(", 0, 44)"), std::string::npos);
  EXPECT_FALSE(device->IsWireframe());
  EXPECT_EQ(waterctl::RenderStateOf(D3D(), pd3d9::D3DRS_ALPHABLENDENABLE), 0u);
  for (u32 stage = 0; stage < 9; ++stage) EXPECT_EQ(waterctl::TextureOf(D3D(), stage), waterctl::TextureOf(D3D(), 9));
  // Register 80 holds the camera matrix the frame's projector worked from.
  const mth::Matrix44& camera = RX3_Renderer::Get()->GetDefaultView()->GetMatrix();
  // The matrix starts at register 80, so its row 3, the camera position, is at 83.
  const std::array<float, 4> row = waterctl::VertexConstantOf(D3D(), 83);
  EXPECT_EQ(row, (std::array<float, 4>{camera.m[3][0], camera.m[3][1], camera.m[3][2], camera.m[3][3]}));
}

// ---- the CPU grid ----

TEST(RX3OceanGrid, VerticesCarryTheGridWithRedAndBlueSwapped) {
  RX3_OceanSimulation simulation;
  f32 positions[6] = {1, 2, 3, 4, 5, 6}, normals[6] = {0, 0, 1, 0, 1, 0}, heights[2] = {0.5f, -0.5f};
  u32 colours[2] = {0xFF112233u, 0x80AABBCCu};
  simulation.gridWidth = 2;
  simulation.gridHeight = 1;
  simulation.positions = positions;
  simulation.normals = normals;
  simulation.heights = heights;
  simulation.colours = colours;
  // Two vertices of 44 bytes: ten floats, then the colour at byte 40, which puts the second
  // vertex's colour at byte 84.
  u8 out[88];
  RX3_OceanFillCpuVertices(simulation, out);
  f32 vertex[10];
  u32 colour;
  std::memcpy(vertex, out + 44, 40);
  std::memcpy(&colour, out + 84, 4);
  EXPECT_EQ(std::vector<f32>(vertex, vertex + 10), (std::vector<f32>{4, 5, 6, 0, 1, 0, 0.5f, 0, -0.5f, 0}));
  EXPECT_EQ(colour, 0x80CCBBAAu);
  std::memcpy(&colour, out + 40, 4);
  EXPECT_EQ(colour, 0xFF332211u);
  // These arrays live on the stack, so they are detached before the record's destructor runs at
  // the end of the test; the record normally owns what these pointers name.
  simulation.positions = simulation.normals = simulation.heights = nullptr;
  simulation.colours = nullptr;
}

TEST(RX3OceanGrid, ShadeFollowsTheViewAngle) {
  const struct {
    f32 cosine;
    u32 grey;
  } cases[] = {{1.0f, 1}, {0.0f, 255}, {0.5f, 128}, {-0.7f, 255}, {0.002f, 255}};
  // 256 − 255 · 0.5 = 128.5 is cut to 128, and a cosine of 0.002 gives 255.49, cut to 255.
  // Multiplying by 0x010101 copies the grey into the three colour bytes: 128 becomes 0xFF808080.
  for (const auto& c : cases) EXPECT_EQ(RX3_OceanShade(c.cosine), 0xFF000000u | c.grey * 0x010101u) << c.cosine;
}

// Fills the transform outputs of a configured CPU ocean with (x, y, h) = (row, column, index).
void WaterTestFillOutputs(RX3_OceanSimulation* simulation) {
  const u32 side = 1u << simulation->plan.N;
  for (u32 i = 0; i < side * side; ++i) {
    simulation->displacementX[2 * i] = static_cast<f32>(i / side);
    simulation->displacementY[2 * i] = static_cast<f32>(i % side);
    simulation->height[2 * i] = static_cast<f32>(i);
  }
}

TEST(RX3OceanGrid, TileRepeatsItsFirstRowAndColumnAndRefinesThroughThePyramid) {
  struct Case {
    u32 level, display;
    std::vector<f32> heights;  // the tile's heights, (2^display + 1)^2
  };
  // In the refined case, row 3 lies between row 2 and the wrapped row 0, so its first height is (2
  // + 0) / 2 = 1.
  const Case cases[] = {
      {1, 1, {0, 1, 0, 2, 3, 2, 0, 1, 0}},
      {1, 0, {1.5f, 1.5f, 1.5f, 1.5f}},  // the 2 × 2 average
      // Midpoints (wrapping): between 0 and 1 is 0.5, the centre of 0, 1, 2, 3 is 1.5.
      {1, 2, {0, 0.5f, 1, 0.5f, 0, 1, 1.5f, 2, 1.5f, 1, 2, 2.5f, 3, 2.5f, 2, 1, 1.5f, 2, 1.5f, 1, 0, 0.5f, 1, 0.5f, 0}},
  };
  for (const Case& c : cases) {
    RX3_Ocean ocean;
    RX3_OceanConfig config = WaterTestConfig(false);
    // No renderer is started for this test, so the ocean gets a grid resolution of 0, one that
    // draws nothing; building the tile needs just the simulation record.
    config.resolution = 0;
    config.simulationLevel = c.level;
    config.displayLevel = c.display;
    ASSERT_TRUE(RX3_OceanConfigure(&ocean, config));
    RX3_OceanSimulation* simulation = RX3_OceanGetSimulation(&ocean);
    WaterTestFillOutputs(simulation);
    RX3_OceanBuildTile(simulation);
    std::vector<f32> heights;
    for (size_t i = 0; i < c.heights.size(); ++i) heights.push_back(simulation->tile[3 * i + 2]);
    EXPECT_EQ(heights, c.heights) << c.level << " -> " << c.display;
  }
}

TEST(RX3OceanGrid, ProjectedCornersLieOnTheWaterInsideTheWidenedFrustum) {
  RX3_OceanSimulation simulation;
  simulation.gridWidth = simulation.gridHeight = 16;
  simulation.cellSize = 2.0f;
  simulation.waterLevel = 1.5f;
  const mth::Matrix44 camera = WaterTestCamera(20.0f);
  const f32 scale = 1.5f, far = 900.0f;
  ASSERT_TRUE(RX3_OceanProjectCorners(&simulation, camera, scale, scale, far));
  const f32* forward = camera.m[2];
  const f32* eye = camera.m[3];
  // The dot products below bring a corner into view space: along is its depth, while lateral and
  // vertical are its distances from the view axis.
  f32 along[4], average = 0.0f;
  for (u32 i = 0; i < 4; ++i) {
    const f32* p = simulation.corners[i];
    EXPECT_EQ(p[2], 1.5f) << i;
    const f32 d[3] = {p[0] - eye[0], p[1] - eye[1], p[2] - eye[2]};
    along[i] = d[0] * forward[0] + d[1] * forward[1] + d[2] * forward[2];
    average += along[i] / 4.0f;
    const f32 lateral = d[0] * camera.m[0][0] + d[1] * camera.m[0][1] + d[2] * camera.m[0][2];
    const f32 vertical = d[0] * camera.m[1][0] + d[1] * camera.m[1][1] + d[2] * camera.m[1][2];
    // A projection scale of 1.5 shows a half width of depth / 1.5. The limit is 5% wider plus 16
    // units: at a depth of 100 that is 70 + 16, with 0.01 for rounding.
    EXPECT_LE(std::fabs(lateral), 1.05f / scale * along[i] + 16.0f + 1e-2f) << i;
    EXPECT_LE(std::fabs(vertical), 1.04f / scale * along[i] + 16.0f + 1e-2f) << i;
    EXPECT_LE(along[i], far + 1e-2f) << i;
  }
  EXPECT_LT(along[0], average);
  EXPECT_GE(along[3], average);
  // Looking away from the water: nothing to project.
  mth::Matrix44 up = camera;
  // Forward becomes (0, s, s), 45 degrees upwards. The view's half angle is atan(1 / 1.5), about
  // 33.7 degrees, so even the lowest ray at the middle of the screen climbs by about 11.3 degrees
  // and misses the plane below the eye.
  up.m[2][2] = 0.70710678f;
  up.m[1][2] = -0.70710678f;
  EXPECT_FALSE(RX3_OceanProjectCorners(&simulation, up, scale, scale, far));
}

}  // namespace
