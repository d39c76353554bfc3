/*
 * Exercises light shafts from mesh building to the final composite, reading the results back from
 * a recording device. RX3_DrawLightShaft draws a spot or box light's beam into a reduced target
 * that the frame's first shaft takes from the pool. The final shading pass then blurs that target
 * and files one composite object in the transparency list, and drawing that object lays the shafts
 * over the scene and gives the target back. The clock, the shaft count, the position sum and the
 * meshes are shared by successive draws and not owned by a light, so SetUp puts the clock and the
 * call log in a known state before each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_rendercontext.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/pipeline/rx3_lightshafts.h"
#include "contrib/rx3/sources/pipeline/rx3_passes.h"
#include "contrib/rx3/sources/rx3_shadowrecord.h"
#include "contrib/rx3/sources/tests/rx3_testrenderer.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/math/color.h"
#include "engine/base/math/tables.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/tests/grd_testdevice.h"
#include "platform/d3d9/d3d9control.h"

namespace {

namespace control = pd3d9::control;
using Row = std::array<float, 4>;

// The renderer on the recording device, with the shaft effect's techniques and defines and
// the utility effect in its effect database.
class RX3LightShafts : public ::testing::Test {
 protected:
  // The effect database is filled and installed before the renderer is created, so the techniques
  // and defines are already there when the pipeline is built.
  void SetUp() override {
    grdtest::BeginDeviceTest();
    ASSERT_NE(grdtest::CreatePlainDevice(), nullptr);
    GRD_EffectEntry* utils = GRD_AppendEffect(&m_Effects, "core/utils.fx");
    for (const char* name : {"tech_Copy", "tech_MulConst", "tech_FillConst", "tech_QuadStencil"})
      GRD_AppendTechnique(utils, name, "VS", "PS");
    GRD_EffectEntry* shaft = GRD_AppendEffect(&m_Effects, "lighting/lightShaft.fx");
    for (const char* name : {"tech_Shaft", "tech_ZBufResize", "tech_ShaftBlur"})
      GRD_AppendTechnique(shaft, name, "VS", "PS");
    for (const char* name : {"NO_SHAPE", "NO_MODUL", "BOX_LIGHT"}) GRD_AppendEffectDefine(shaft, name, 0);
    GRD_SetEffectDatabase(&m_Effects);
    ASSERT_TRUE(rx3test::CreateEngineRenderer(&m_Window));
    renderer = RX3_Renderer::Get();
    pipeline = renderer->GetPipeline();
    ASSERT_NE(pipeline, nullptr);
    device = renderer->GetDevice();
    // A plain frame is run and the back buffer bound so that tests can call the shaft functions
    // directly, outside a frame. The transparency list, the clock and the call log are reset after
    // it, because the frame itself leaves traces in them.
    rx3test::RunPlainFrame(*renderer);
    rx3test::BindBackBuffer(*renderer);
    pipeline->GetMainCollector().TransparencyList.Clear();
    RX3_SetShaftClock(0.0f);
    control::ClearCallLog();
  }
  void TearDown() override {
    // The failure step outlives the fixture, so it is put back to 0 here. The renderer shuts down
    // before the effect database is detached and freed, and the device test ends last.
    RX3_SetShaftBuildFailureStep(0);
    RX3_Renderer::Shutdown();
    RX3_GetRendererSeams() = {};
    GRD_SetEffectDatabase(nullptr);
    GRD_FreeEffectDatabase(&m_Effects);
    grdtest::EndDeviceTest();
  }

  // Reads what the register holds now, so a later upload hides an earlier one. Tests that care
  // about the number or order of uploads look at the call log instead.
  Row Vertex(u32 reg) const { return control::VertexConstantOf(device->GetD3DDevice(), reg); }
  Row Pixel(u32 reg) const { return control::PixelConstantOf(device->GetD3DDevice(), reg); }
  // Counts calls by name since the last ClearCallLog, so tests clear the log right before the step
  // they measure.
  static size_t Count(const std::string& name) { return control::CallCount(name); }
  std::string LabelOf(const RX3_Texture* texture) const {
    // A texture without a label gives null, which must not reach the std::string constructor.
    const char* label = renderer->GetRenderTargetPool()->GetLabel(texture);
    return label ? label : "";
  }
  // A spot (or box) light with the shaft switch, no textures, at the matrix given.
  static void MakeLight(RX3_Light& light, u8 type, const mth::Matrix44& world) {
    light.SetType(type);
    // Both flags are needed: a spot light with kLightFlagShaftDraw alone draws no shaft.
    light.SetLightFlags(RX3_Light::kLightFlagShadows | RX3_Light::kLightFlagShaftDraw);
    light.SetMatrix(world);
    // In order: shaft scale 0.5, speed 2 and intensity 3. The expected constants below are worked
    // out from these.
    light.SetShaftParams({0.5f, 2.0f, 3.0f});
  }
  // Draws the shaft of a spot light at the origin (radii 0 to 10) through the identity volume.
  void DrawPlainSpotShaft(RX3_Light& light) {
    MakeLight(light, RX3_Light::kTypeSpot, Translation(0.0f, 0.0f, 0.0f));
    // The middle of this beam lies at 0 + 10 x 0.5 = 5 along y, which is the (0, 5, 0) expected of
    // the composite object later.
    light.SetRadii(0.0f, 10.0f);
    mth::Matrix44 volume;
    volume.SetIdentity();
    RX3_DrawLightShaft(light, volume, shadow);
  }
  static mth::Matrix44 Translation(f32 x, f32 y, f32 z) {
    mth::Matrix44 m;
    m.SetIdentity();
    // Row 3 holds the translation, as vectors are multiplied from the left.
    m.SetRow(3, {x, y, z}, 1.0f);
    return m;
  }
  // Rows 4k..4k+3 of the vertex registers as one matrix.
  mth::Matrix44 VertexMatrix(u32 first) const {
    // Register first + r becomes row r just as uploaded. No transpose is undone here, so callers
    // transpose the expected matrix where the upload is transposed.
    mth::Matrix44 m;
    for (u32 r = 0; r < 4; ++r) {
      const Row row = Vertex(first + r);
      for (u32 c = 0; c < 4; ++c) m.m[r][c] = row[c];
    }
    return m;
  }
  // Compares with a tolerance, since the expected products and inverses are calculated separately
  // by the test.
  static void ExpectMatrixNear(const mth::Matrix44& a, const mth::Matrix44& b, const char* what) {
    for (u32 r = 0; r < 4; ++r)
      for (u32 c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], 1e-4f) << what << " [" << r << "][" << c << "]";
  }

  int m_Window = 0;
  // Has to outlive the renderer, which uses it until TearDown detaches it.
  GRD_EffectDatabase m_Effects{};
  RX3_Renderer* renderer = nullptr;
  RX3_DeferredPipeline* pipeline = nullptr;
  GRD_Device* device = nullptr;
  // Left at its defaults except in the test of the spot's constants, which fills view 0.
  RX3_ShadowRecord shadow;
};

// ---- meshes ----

TEST_F(RX3LightShafts, PipelineBuildsBothMeshesWithTheirCountsAndColours) {
  // The meshes exist as soon as the renderer does: nothing has been drawn yet at this point.
  RX3_geometric* spot = RX3_GetSpotShaftMesh();
  RX3_geometric* box = RX3_GetBoxShaftMesh();
  ASSERT_NE(spot, nullptr);
  ASSERT_NE(box, nullptr);
  ASSERT_NE(RX3_GetShaftVisual(), nullptr);
  ASSERT_NE(RX3_GetShaftCompositeObject(), nullptr);
  EXPECT_EQ(RX3_GetShaftVisual()->GetKind(), 5);
  struct Case {
    RX3_geometric* mesh;
    u32 points, triangles;
  };
  // Both meshes have three parts of 20, 20 and 40 pieces. The spot's pieces have 5, 5 and 4
  // points, so 100 + 100 + 160 = 360, and 3, 3 and 2 triangles, so 60 + 60 + 80 = 200. The box's
  // have 6, 6 and 4 points (400) and 4, 4 and 2 triangles (240).
  for (const Case& c : {Case{spot, 360, 200}, Case{box, 400, 240}}) {
    EXPECT_EQ(c.mesh->GetPointCount(), c.points);
    EXPECT_EQ(c.mesh->GetUV1Count(), c.points);
    ASSERT_EQ(c.mesh->GetElementCount(), 1u);
    const RX3_GeometricElement& element = *c.mesh->GetElement(0);
    EXPECT_EQ(element.triangleCount, c.triangles);
    EXPECT_EQ(element.material, 0);
    EXPECT_EQ(element.secondMaterial, 0xFFFF);
    EXPECT_NE(c.mesh->GetFlags() & RX3_geometric::kMinimalFormat, 0u);
    // Every triangle's point triple is also its UV0, normal and UV1 triple.
    for (u32 t = 0; t < element.triangleCount; ++t)
      for (u32 k = 0; k < 3; ++k) {
        // One index serves all the streams, so a point can be given its texture coordinates
        // without a separate lookup. The UV1 indices are a flat array, hence 3 * t + k.
        ASSERT_EQ(element.triangles[t].uv0[k], element.triangles[t].points[k]);
        ASSERT_EQ(element.triangles[t].normals[k], element.triangles[t].points[k]);
        ASSERT_EQ(element.uv1Triangles[3 * t + k], element.triangles[t].points[k]);
      }
  }
  // Spot: blade 0 of part A, then the first triangles of part B and C.
  const RX3_GeometricTriangle* tri = spot->GetElement(0)->triangles;
  EXPECT_EQ(tri[1].points[0], 1);
  EXPECT_EQ(tri[1].points[1], 3);
  // Triangle 60 opens part B: 20 blades of 3 triangles and 5 points come before it, so its first
  // point is 100. Part C starts at triangle 120 and point 200, which makes triangle 121 the second
  // half of the first cross-section.
  EXPECT_EQ(tri[60].points[0], 100);
  EXPECT_EQ(tri[121].points[0], 202);
  EXPECT_EQ(tri[121].points[1], 201);
  EXPECT_EQ(tri[121].points[2], 203);
  // Box: plane k's fourth triangle, the first cross-section.
  tri = box->GetElement(0)->triangles;
  EXPECT_EQ(tri[3].points[0], 4);
  EXPECT_EQ(tri[3].points[2], 5);
  // Two parts of 20 planes with 4 triangles and 6 points each come first: 160 triangles and 240
  // points.
  EXPECT_EQ(tri[160].points[0], 240);

  const u32* spotColours = spot->GetVertexColorLayerColors(0);
  // Part C starts at point 200 with four points per cross-section. The first 20 sections are
  // opaque, and after that the alpha in the low byte falls to 0 at the last one. Section 29 lies
  // at 30 x 0.025 = 0.75 and gets 0.5, which is 127.5 and is cut to 127.
  for (u32 o = 0; o < 20; ++o)
    for (u32 k = 0; k < 4; ++k) EXPECT_EQ(spotColours[200 + 4 * o + k], 0xFFFFFFFFu) << o;
  for (u32 k = 0; k < 4; ++k) EXPECT_EQ(spotColours[200 + 4 * 39 + k], 0xFFFFFF00u);
  EXPECT_EQ(spotColours[200 + 4 * 29], 0xFFFFFF00u | 127u) << "s = 0.75: alpha 0.5 truncated";
  EXPECT_EQ(spotColours[0], 0xFFFFFFFFu);
  EXPECT_EQ(spotColours[3], 0xFFFFFF00u);
  const u32* boxColours = box->GetVertexColorLayerColors(0);
  EXPECT_EQ(boxColours[3], 0xFFFFFFFFu);
  EXPECT_EQ(boxColours[4], 0xFFFFFF00u);
  // The box counts its sections from 0, so its last one does not quite reach 0: 0.05 x 255 =
  // 12.75, cut to 12.
  EXPECT_EQ(boxColours[240 + 4 * 39], 0xFFFFFF00u | 12u) << "2 - 0.05 x 39 = 0.05";
  // Points: a spot blade's far corner and cross-section 0; a box plane across z.
  const mth::Vector3* p = spot->GetPoints();
  EXPECT_EQ(p[4], (mth::Vector3{-1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(p[103], (mth::Vector3{-1.0f, 1.0f, -1.0f}));
  // Cross-section 0 lies at 0.025 along y and reaches 0.025 to the side, while the far corners lie
  // at 1 and reach 1. The mesh therefore widens from a tip at the origin.
  EXPECT_EQ(p[200], (mth::Vector3{-0.025f, 0.025f, -0.025f}));
  EXPECT_EQ(box->GetPoints()[121], (mth::Vector3{1.0f, -1.0f, -1.0f}));
}

// The texture offsets and UV1 cycle, against a walk written out here from the table.
TEST_F(RX3LightShafts, NoiseWalkFollowsTheRandomTableAndTheUV1Cycle) {
  // The cursor is shared by whoever draws quick random numbers, so it is noted right before the
  // meshes are built again. The walk below must then read the same table entries as the build.
  const u32 cursor = mth::QuickRandom::cursor;
  ASSERT_TRUE(RX3_CreateShaftResources());
  const f32 cycle[3][2] = {{2.0f, 0.0f}, {-1.0f, 2.0f}, {-1.0f, -2.0f}};
  // Runs on from the spot mesh into the box mesh, so the order of the two in the table below
  // matters: the box starts 160 reads after the spot.
  u32 read = cursor;
  struct MeshCase {
    RX3_geometric* mesh;
    f32 step;
    u32 pieces[3], sizes[3];  // per part: pieces, points per piece
    f32 firstUV[3][2];        // UV0 of a piece's first point without the offsets
  };
  const MeshCase meshes[] = {
      {RX3_GetSpotShaftMesh(), 0.025f, {20, 20, 40}, {5, 5, 4}, {{0.5f, 0.0f}, {0.5f, 0.0f}, {0.0f, 0.0f}}},
      {RX3_GetBoxShaftMesh(), 0.1f, {20, 20, 40}, {6, 6, 4}, {{0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}}}};
  for (const MeshCase& m : meshes) {
    // Offsets and cycle position start over for each mesh but carry on across its three parts.
    f32 u = 0.0f, v = 0.0f;
    u32 c = 0, point = 0;
    for (u32 part = 0; part < 3; ++part)
      for (u32 piece = 0; piece < m.pieces[part]; ++piece) {
        f32 base[2] = {m.firstUV[part][0], m.firstUV[part][1]};
        // The step of 0.025 marks the spot mesh. Its cross-sections grow with s, and their first
        // UV0 moves out from the centre with them: 0.4875 for the first section and 0 for the
        // last, where s = 1.
        if (part == 2 && m.step == 0.025f) {
          const f32 s = static_cast<f32>(piece + 1) * 0.025f;
          base[0] = base[1] = 0.5f - s / 2.0f;
        }
        f32 uv0[2], uv1[2];
        // Checked before the offsets are advanced, so the first piece of a mesh has no offset and
        // a piece's random numbers only affect the pieces after it.
        m.mesh->ReadUV(0, point, uv0);
        ASSERT_FLOAT_EQ(uv0[0], base[0] + u) << "part " << part << " piece " << piece;
        ASSERT_FLOAT_EQ(uv0[1], base[1] + v) << "part " << part << " piece " << piece;
        for (u32 k = 0; k < m.sizes[part]; ++k) {
          m.mesh->ReadUV(1, point + k, uv1);
          ASSERT_EQ(uv1[0], cycle[c][0]);
          ASSERT_EQ(uv1[1], cycle[c][1]);
        }
        point += m.sizes[part];
        // The cursor is masked for the lookup but not wrapped itself, so the table size must be a
        // power of two, and the final comparison is with the unmasked count.
        const f32 r1 = mth::RandomTable[read++ & (mth::kRandomTableSize - 1)];
        const f32 r2 = mth::RandomTable[read++ & (mth::kRandomTableSize - 1)];
        // Turns a table value into a signed move of at most one step for values from 0 to 1: 0.75
        // gives (1.5 - 1) x 0.025 = 0.0125 on the spot.
        u += (2.0f * r1 - 1.0f) * m.step;
        v += (2.0f * r2 - 1.0f) * m.step;
        c = (c + 1) % 3;
      }
  }
  EXPECT_EQ(mth::QuickRandom::cursor, read) << "two reads per piece, 160 per mesh";
}

// ---- drawing one shaft ----

TEST_F(RX3LightShafts, SpotShaftUploadsItsConstantsAndColour) {
  mth::Matrix44 camera = Translation(1.0f, 2.0f, 3.0f);
  renderer->SetWorldMatrix(camera);
  // The product of world and view is not refreshed by setting the world matrix alone, and the
  // first uploaded matrix is built from it.
  renderer->RecomposeWorldView();
  RX3_Light light;
  MakeLight(light, RX3_Light::kTypeSpot, Translation(4.0f, 5.0f, 6.0f));
  light.SetRadii(5.0f, 3.0f);  // far below near: f = n + 0.0001
  light.SetColor(0xFF336699u);
  light.SetIntensity(-2.0f);
  light.SetDistanceFade(0.5f);
  mth::Matrix44 volume = Translation(7.0f, 8.0f, 9.0f);
  volume.m[0][0] = 2.0f;
  volume.m[1][2] = 0.5f;  // not symmetric: a transposed store would show
  // Different values for the two shadow matrices, so that using the wrong one or leaving one out
  // changes the result.
  shadow.views[0].viewProjection = Translation(0.0f, 1.0f, 0.0f);
  shadow.views[0].textureMatrix.SetIdentity();
  shadow.views[0].textureMatrix.m[0][0] = 3.0f;
  RX3_SetShaftClock(10.0f);
  // The first shaft of a frame advances the clock. With a frame time of 0 it stays at 10, which
  // the animation constant below relies on.
  renderer->SetFrameTime(0.0f);
  control::ClearCallLog();
  RX3_DrawLightShaft(light, volume, shadow);

  const std::vector<std::string> log = control::CallLogText();
  // c0 to c24 in one upload (the device hands it on in runs of eight registers).
  const std::vector<std::string> runs = {"SetVertexShaderConstantF(0, 8)", "SetVertexShaderConstantF(8, 8)",
                                         "SetVertexShaderConstantF(16, 8)", "SetVertexShaderConstantF(24, 1)"};
  // The four runs must follow each other without a gap: 8 + 8 + 8 + 1 = 25 registers. Separate
  // uploads with other calls between them would not match.
  EXPECT_NE(std::search(log.begin(), log.end(), runs.begin(), runs.end()), log.end());
  mth::Matrix44 expected, transposed;
  expected.Mul4x4(volume, renderer->GetWorldView());
  ExpectMatrixNear(VertexMatrix(0), transposed.TransposeFrom(expected), "c0-c3");
  ExpectMatrixNear(VertexMatrix(4), transposed.TransposeFrom(volume), "c4-c7");
  // The inverse is the exception among these matrices and is uploaded as it is, so the shader has
  // to read it the other way round from its neighbours.
  expected.Invert4x4Sse(volume);
  ExpectMatrixNear(VertexMatrix(8), expected, "c8-c11 not transposed");
  // Volume space to the shadow view's clip space, shared by the next two matrices: one goes on
  // through the texture matrix, the other through a fixed bias.
  mth::Matrix44 toShadow;
  toShadow.Mul4x4(volume, shadow.views[0].viewProjection);
  expected.Mul4x4(toShadow, shadow.views[0].textureMatrix);
  ExpectMatrixNear(VertexMatrix(12), transposed.TransposeFrom(expected), "c12-c15");
  // Takes clip coordinates from -1..1 to texture coordinates 0..1 with y flipped: (-1, 1) becomes
  // (0, 0) and (1, -1) becomes (1, 1).
  mth::Matrix44 bias;
  bias.SetIdentity();
  bias.m[0][0] = 0.5f;
  bias.m[1][1] = -0.5f;
  bias.m[3][0] = bias.m[3][1] = 0.5f;
  expected.Mul4x4(toShadow, bias);
  ExpectMatrixNear(VertexMatrix(16), transposed.TransposeFrom(expected), "c16-c19");
  // The world matrix moves things by (1, 2, 3), so seen from that space the camera sits at the
  // opposite point.
  EXPECT_EQ(Vertex(20), (Row{-1.0f, -2.0f, -3.0f, 0.0f})) << "the camera position";
  EXPECT_EQ(Vertex(21), (Row{0.0f, 0.0f, 1.0f, 0.0f}));
  EXPECT_EQ(Vertex(22), (Row{4.0f, 5.0f, 6.0f, 0.0f})) << "the spot's position";
  // The two constants turn a distance d into (f - d) / (f - n), which is 1 at the near end and 0
  // at the far end. The 0.0001 keeps the divisor above zero when the radii are reversed. The test
  // repeats the float arithmetic, so it can compare exactly.
  const f32 n = 5.0f, f = n + 0.0001f;
  EXPECT_EQ(Vertex(23), (Row{-1.0f / (f - n), f / (f - n), 0.0f, 0.0f}));
  // The clock times the shaft speed, 10 x 2 = 20, and the shaft scale times 4, 0.5 x 4 = 2.
  EXPECT_EQ(Vertex(24), (Row{10.0f * 2.0f, 0.5f * 4.0f, 0.0f, 0.0f}));
  f32 colour[4];
  mth::ColorFromPacked(colour, 0xFF336699u);
  // The shaft's own intensity of 3 times the luminance, lowered by the distance fade of 0.5.
  const f32 intensity = 3.0f * (light.GetLuminance() * 0.5f);
  const Row pixel = Pixel(0);
  for (u32 k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(pixel[k], colour[k] * intensity * 0.05f) << k;
  // The spot's position is the middle of its beam.
  const mth::Vector3 sum = RX3_GetShaftPositionSum();
  // Half of the raised far distance is added to the light's y: 5 + 5.0001 x 0.5, about 7.5. The
  // near distance plays no part in it.
  EXPECT_FLOAT_EQ(sum.y, 5.0f + f * 0.5f);
  EXPECT_EQ(RX3_GetShaftCount(), 1.0f);
}

TEST_F(RX3LightShafts, BoxShaftTakesItsDistancesAndPlaneFromItsCorners) {
  RX3_Light light;
  mth::Matrix44 world = Translation(1.0f, 2.0f, 3.0f);
  MakeLight(light, RX3_Light::kTypeBox, world);
  // The corner distances 1 and 4 are doubled to give n and f, so the first constant becomes -1 /
  // (8 - 2) and the second 8 / (8 - 2).
  light.SetEnvironmentBox({0.0f, 1.0f, 0.0f}, {0.0f, 4.0f, 0.0f});  // n = 2, f = 8
  mth::Matrix44 volume;
  volume.SetIdentity();
  RX3_DrawLightShaft(light, volume, shadow);
  EXPECT_EQ(Vertex(23), (Row{-1.0f / 6.0f, 8.0f / 6.0f, 0.0f, 0.0f}));
  // a = (0, 1, 0); the plane through p0 - a f/2 = (1, -2, 3).
  EXPECT_EQ(Vertex(22), (Row{0.0f, 1.0f, 0.0f, 2.0f}));
  // The spot adds the middle of its beam to the sum, whereas the box adds its light's own
  // position.
  EXPECT_EQ(RX3_GetShaftPositionSum(), (mth::Vector3{1.0f, 2.0f, 3.0f})) << "a box shaft sits at the light";
}

// Draws the same light twice in one frame. The first draw takes the target and clears it, and the
// second must add to it without a clear, or the first shaft would be lost.
TEST_F(RX3LightShafts, FirstShaftOfAFrameTakesAndClearsTheQuarterTarget) {
  RX3_Light light;
  MakeLight(light, RX3_Light::kTypeSpot, Translation(0.0f, 0.0f, 0.0f));
  light.SetRadii(0.0f, 10.0f);
  mth::Matrix44 volume;
  volume.SetIdentity();
  // Chosen so that the advance passes the wrap at 100. Without the wrap the clock would read
  // 100.05.
  RX3_SetShaftClock(99.95f);
  renderer->SetFrameTime(1.0f);
  struct Step {
    size_t clears;
    f32 shafts;
  };
  RX3_Texture* first = nullptr;
  for (const Step& step : {Step{1, 1.0f}, Step{0, 2.0f}}) {
    // Cleared per step, so the counts below belong to one draw and do not add up.
    control::ClearCallLog();
    RX3_DrawLightShaft(light, volume, shadow);
    RX3_Texture* target = pipeline->GetShaftTarget();
    ASSERT_NE(target, nullptr);
    if (!first) first = target;
    EXPECT_EQ(target, first) << "held until the composite";
    EXPECT_EQ(LabelOf(target), "RenderTargetID_Shaft");
    EXPECT_EQ(target->GetWidth(), 160u);
    EXPECT_EQ(target->GetHeight(), 120u);
    EXPECT_EQ(target->GetFormat(), 15u);
    EXPECT_EQ(Count("Clear"), step.clears);
    EXPECT_EQ(RX3_GetShaftCount(), step.shafts);
    // Each draw builds its own reduced depth (one quad) and gives it back.
    EXPECT_EQ(Count("DrawPrimitive"), 1u);
    // An empty slot after the draw means that the next shaft makes a new reduced depth and does
    // not reuse an old one.
    EXPECT_EQ(pipeline->GetShaftDepthTarget(), nullptr);
    // The clock moved once in the frame: 99.95 + 1.0 x 0.1 - 100.
    EXPECT_NEAR(RX3_GetShaftClock(), 0.05f, 1e-4f);
  }
  control::ClearCallLog();
  RX3_Texture** depth = pipeline->GetShaftDepthSlot();
  // Called directly, outside a shaft draw, so the reduced depth stays in its slot and can be
  // inspected.
  RX3_MakeShaftReducedDepth(pipeline->GetShaftTarget());
  ASSERT_NE(*depth, nullptr);
  EXPECT_EQ(LabelOf(*depth), "RenderTargetID_ShaftReducedZBuffer");
  EXPECT_EQ((*depth)->GetFormat(), 8u);
  EXPECT_EQ((*depth)->GetWidth(), 160u);
  // Half a texel of the 160 x 120 target in each direction.
  EXPECT_EQ(Vertex(0), (Row{0.5f / 160.0f, 0.5f / 120.0f, 0.0f, 0.0f}));
  const mth::Matrix44& view = renderer->GetViewMatrix();
  EXPECT_EQ(Pixel(0), (Row{view.m[2][2], view.m[3][2], 0.0f, 0.0f}));
  // Bits 7 to 10 of the first key word hold the technique.
  EXPECT_EQ((device->GetBoundKeyWords()[0] >> 7) & 0xF,
            pipeline->GetShaftTechnique(RX3_DeferredPipeline::kShaftTechniqueZBufResize));
  control::ClearCallLog();
  RX3_MakeShaftReducedDepth(pipeline->GetShaftTarget());
  EXPECT_EQ(Count("DrawPrimitive"), 0u) << "nothing while one is held";
}

// A light without a shape or modulation texture selects the matching NO_ define, and a box light
// adds its own. The five cases cover both kinds with different combinations of textures.
TEST_F(RX3LightShafts, DefinesFollowTheMissingTexturesAndTheBoxKind) {
  RX3_Texture* shape = renderer->GetBuiltinTexture(0);
  ASSERT_NE(shape, nullptr);
  const GRD_DefineMask noShape = pipeline->GetShaftDefine(RX3_DeferredPipeline::kShaftDefineNoShape);
  const GRD_DefineMask noModul = pipeline->GetShaftDefine(RX3_DeferredPipeline::kShaftDefineNoModul);
  const GRD_DefineMask boxLight = pipeline->GetShaftDefine(RX3_DeferredPipeline::kShaftDefineBoxLight);
  // Empty masks would make the cases below indistinguishable, so the lookup of all three defines
  // is checked first.
  ASSERT_FALSE(noShape.IsEmpty());
  ASSERT_FALSE(noModul.IsEmpty());
  ASSERT_FALSE(boxLight.IsEmpty());
  struct Case {
    u8 type;
    bool shape, modulation;
    GRD_DefineMask expected;
  };
  for (const Case& c : {Case{RX3_Light::kTypeSpot, false, false, noShape | noModul},
                        Case{RX3_Light::kTypeBox, false, false, noShape | noModul | boxLight},
                        Case{RX3_Light::kTypeSpot, true, false, noModul}, Case{RX3_Light::kTypeSpot, true, true, {}},
                        Case{RX3_Light::kTypeBox, false, true, noShape | boxLight}}) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " shape " << c.shape << " modulation "
                                    << c.modulation);
    RX3_Light light;
    MakeLight(light, c.type, Translation(0.0f, 0.0f, 0.0f));
    // Radii and box are both set, so one loop body serves spot and box lights alike and neither
    // works with empty distances.
    light.SetRadii(1.0f, 2.0f);
    light.SetEnvironmentBox({0.0f, 1.0f, 0.0f}, {0.0f, 2.0f, 0.0f});
    // The same built-in texture fills either role, because only its presence decides the defines.
    if (c.shape) light.SetShapeTexture(shape);
    if (c.modulation) light.SetModulationTexture(shape);
    mth::Matrix44 volume;
    volume.SetIdentity();
    RX3_DrawLightShaft(light, volume, shadow);
    // The first word packs the effect in bits 0 to 6, the technique from bit 7 and the vertex
    // define mask from bit 12. That leaves 20 bits for the mask, hence the 0xFFFFF, while the
    // third word holds the low word of the pixel mask.
    const u32* words = device->GetBoundKeyWords();
    EXPECT_EQ(words[0] & 0x7F, pipeline->GetShaftEffect());
    EXPECT_EQ((words[0] >> 7) & 0xF, pipeline->GetShaftTechnique(RX3_DeferredPipeline::kShaftTechniqueShaft));
    EXPECT_EQ(words[2], c.expected.low) << "pixel mask";
    EXPECT_EQ(words[0] >> 12, c.expected.low & 0xFFFFF) << "vertex mask";
    light.DetachProjectedTextures();  // the built-in texture is not the light's reference
  }
}

// The omni light has both flags but is of the wrong kind. The spot is of the right kind but keeps
// only kLightFlagShaftDraw, without kLightFlagShadows. Neither may take a target or move the
// clock.
TEST_F(RX3LightShafts, OtherKindsAndLightsWithoutTheSwitchDrawNothing) {
  mth::Matrix44 volume;
  volume.SetIdentity();
  RX3_Light omni;
  MakeLight(omni, RX3_Light::kTypeOmni, volume);
  RX3_Light unswitched;
  MakeLight(unswitched, RX3_Light::kTypeSpot, volume);
  unswitched.SetLightFlags(RX3_Light::kLightFlagShaftDraw);
  for (RX3_Light* light : {&omni, &unswitched}) {
    RX3_DrawLightShaft(*light, volume, shadow);
    EXPECT_EQ(pipeline->GetShaftTarget(), nullptr);
    EXPECT_EQ(RX3_GetShaftClock(), 0.0f);
  }
  EXPECT_NE(RX3_GetSpotShaftMesh()->GetVertexChunk(), nullptr) << "the spot mesh was built for the device all the same";
  // Finishing and compositing a frame without shafts do nothing.
  const size_t before = pipeline->GetMainCollector().TransparencyList.Count();
  // Both calls are made without a shaft target, so they have to return before blurring, filing the
  // composite object or drawing.
  RX3_FinishLightShafts();
  RX3_CompositeLightShafts();
  EXPECT_EQ(pipeline->GetMainCollector().TransparencyList.Count(), before);
  EXPECT_EQ(Count("DrawPrimitive"), 0u);
  EXPECT_EQ(RX3_GetShaftClock(), 0.0f);
}

// ---- finishing and composite ----

TEST_F(RX3LightShafts, FinalShadingFilesTheCompositeAndTheTransparencyPassLaysItOver) {
  RX3_Light light;
  DrawPlainSpotShaft(light);
  RX3_Texture* target = pipeline->GetShaftTarget();
  ASSERT_NE(target, nullptr);
  control::ClearCallLog();
  // The final shading pass finishes the shafts after its (here empty) list.
  pipeline->FinalShadingPass()->Execute({nullptr, 0});
  RX3_SceneObject* object = RX3_GetShaftCompositeObject();
  const RX3_SortedRenderList& list = pipeline->GetMainCollector().TransparencyList;
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.Get(0), object);
  // With a single shaft the composite object stands at that beam's middle, which gives it a place
  // among the transparent objects.
  EXPECT_EQ(object->GetWorldMatrix().GetRow(3), (mth::Vector3{0.0f, 5.0f, 0.0f}));
  EXPECT_NE(object->GetPassMask() & 0x8, 0u);
  EXPECT_EQ(object->GetVisual(), RX3_GetShaftVisual());
  EXPECT_EQ(object->GetDrawnVisual(), RX3_GetShaftVisual());
  EXPECT_EQ(object->GetEffectiveMask(), 1u);
  EXPECT_EQ(RX3_GetShaftVisual()->GetMaterialFlags(nullptr, nullptr), 8u);
  EXPECT_EQ(Count("DrawPrimitive"), 2u) << "the two blur passes";
  const f32 w = 160.0f, h = 120.0f;
  EXPECT_EQ(Vertex(0), (Row{0.0f, 1.5f / w, 0.5f / w, 0.5f / h})) << "the vertical step uses the width";
  // The blurred result ends up in the same target, which stays held because the composite has yet
  // to read it.
  EXPECT_EQ(pipeline->GetShaftTarget(), target);

  // The transparency pass reaches the object: the composite, then the target goes back.
  control::ClearCallLog();
  pipeline->TransparencyPass()->ExecuteList(list);
  EXPECT_EQ(Count("DrawPrimitive"), 1u);
  // Drawn with blend preset 16: inverse destination colour / one.
  const std::vector<std::string> log = control::CallLogText();
  // The draw splits the log in two: blending must be switched on before it and off after it. The
  // first search ends at the draw, so a miss returns draw and not log.end().
  const auto draw = std::find(log.begin(), log.end(), "DrawPrimitive(TRIANGLESTRIP, 0, 2)");
  EXPECT_NE(std::find(log.begin(), draw, "SetRenderState(ALPHABLENDENABLE, 1)"), draw);
  EXPECT_NE(std::find(draw, log.end(), "SetRenderState(ALPHABLENDENABLE, 0)"), log.end()) << "then blend 0";
  // The factors are still readable after the draw, since going back to blend 0 only switches
  // blending off. They add source x (1 - destination), so bright pixels gain little: 0.5 over 0.8
  // gives 0.5 x 0.2 + 0.8 = 0.9.
  EXPECT_EQ(control::RenderStateOf(device->GetD3DDevice(), pd3d9::D3DRS_SRCBLEND), 10u);
  EXPECT_EQ(control::RenderStateOf(device->GetD3DDevice(), pd3d9::D3DRS_DESTBLEND), 2u);
  // The constant that tech_MulConst scales the shaft target by.
  EXPECT_EQ(Pixel(0), (Row{0.25f, 0.25f, 0.25f, 0.25f}));
  EXPECT_EQ(device->GetBoundKeyWords()[0] & 0x7F, renderer->GetUtilsEffect());
  EXPECT_EQ((device->GetBoundKeyWords()[0] >> 7) & 0xF, renderer->GetCoreTechnique(1)) << "tech_MulConst";
  EXPECT_EQ(device->GetBlendState(), renderer->GetBlendState(0)) << "blend back to 0 after the draw";
  EXPECT_EQ(pipeline->GetShaftTarget(), nullptr) << "the pipeline holds no shaft target";
}

// Through a whole frame: the final shading pass files the composite into the frame's
// transparency list, and the transparency pass gives the target back.
TEST_F(RX3LightShafts, FrameFinishesAndCompositesAShaftDrawnBeforeIt) {
  RX3_Light light;
  DrawPlainSpotShaft(light);
  // The shaft is drawn before the frame is run, so its target has to survive until that frame's
  // final shading pass.
  ASSERT_NE(pipeline->GetShaftTarget(), nullptr);
  renderer->PopContext();
  // Switched on before the frame, as the trace is what shows the list size of each step
  // afterwards.
  pipeline->EnableTrace(true);
  RenderViewRecord v = rx3test::PlainView();
  renderer->AddView(v);
  renderer->RunFrame(0, 0);
  // The frame's work is finished on the render thread, so the pipeline and trace are read only
  // after this wait.
  renderer->WaitRenderThread();
  EXPECT_EQ(pipeline->GetShaftTarget(), nullptr) << "composited and given back";
  EXPECT_EQ(RX3_GetShaftCompositeObject()->GetWorldMatrix().GetRow(3), (mth::Vector3{0.0f, 5.0f, 0.0f}));
  // Stays false when no step of that name was traced, so a skipped pass fails the test as well.
  bool transparency = false;
  for (u32 i = 0; i < pipeline->GetTraceCount(); ++i)
    if (std::string(pipeline->GetTrace(i).step) == "Transparency") transparency = pipeline->GetTrace(i).listSize == 1;
  EXPECT_TRUE(transparency) << "the composite object was the transparency list's one object";
}

TEST_F(RX3LightShafts, BlurPassesUploadTheirSteps) {
  RX3_Light light;
  DrawPlainSpotShaft(light);
  RX3_Texture* target = pipeline->GetShaftTarget();
  ASSERT_NE(target, nullptr);
  const f32 w = 160.0f, h = 120.0f;
  f32 steps[2][4];
  RX3_GetShaftBlurSteps(160, 120, steps);
  // For the 160 x 120 target the blur step is 1.5 / 160 = 0.009375 and the half texels are 0.5 /
  // 160 and 0.5 / 120. The second pass uses the same 0.009375 vertically, not 1.5 / 120 = 0.0125.
  EXPECT_EQ((Row{steps[0][0], steps[0][1], steps[0][2], steps[0][3]}), (Row{1.5f / w, 0.0f, 0.5f / w, 0.5f / h}));
  EXPECT_EQ((Row{steps[1][0], steps[1][1], steps[1][2], steps[1][3]}), (Row{0.0f, 1.5f / w, 0.5f / w, 0.5f / h}))
      << "the vertical step uses the width";
  control::ClearCallLog();
  RX3_BlurShaftTarget(target);
  // Two passes, each its own c0 and quad: into the blur target, then back into the shaft
  // target, which keeps the last step.
  size_t uploads = 0;
  // A matching text adds 1. The full text is compared, so only uploads of c0 alone are counted.
  for (const std::string& text : control::CallLogText()) uploads += text == "SetVertexShaderConstantF(0, 1)";
  EXPECT_EQ(uploads, 2u);
  EXPECT_EQ(Count("DrawPrimitive"), 2u);
  EXPECT_EQ(Vertex(0), (Row{0.0f, 1.5f / w, 0.5f / w, 0.5f / h}));
  EXPECT_EQ((device->GetBoundKeyWords()[0] >> 7) & 0xF,
            pipeline->GetShaftTechnique(RX3_DeferredPipeline::kShaftTechniqueBlur));
}

// ---- resources ----

TEST_F(RX3LightShafts, FailedBuildReleasesWhatWasBuiltAndDrawsNoShafts) {
  // Makes the build fail at a different step in each round. All four resources must be gone
  // afterwards, including those SetUp had built, so later code can take one missing resource to
  // mean that there are none.
  for (u32 step = 1; step <= 4; ++step) {
    SCOPED_TRACE(step);
    RX3_SetShaftBuildFailureStep(step);
    EXPECT_FALSE(RX3_CreateShaftResources());
    EXPECT_EQ(RX3_GetSpotShaftMesh(), nullptr);
    EXPECT_EQ(RX3_GetBoxShaftMesh(), nullptr);
    EXPECT_EQ(RX3_GetShaftVisual(), nullptr);
    EXPECT_EQ(RX3_GetShaftCompositeObject(), nullptr);
    RX3_Light light;
    MakeLight(light, RX3_Light::kTypeSpot, Translation(0.0f, 0.0f, 0.0f));
    mth::Matrix44 volume;
    volume.SetIdentity();
    // Without meshes the draw has to give up before it takes a target from the pool.
    RX3_DrawLightShaft(light, volume, shadow);
    EXPECT_EQ(pipeline->GetShaftTarget(), nullptr);
  }
  // A failed build leaves nothing behind that blocks a later one.
  RX3_SetShaftBuildFailureStep(0);
  EXPECT_TRUE(RX3_CreateShaftResources());
  EXPECT_NE(RX3_GetShaftCompositeObject(), nullptr);
}

// ---- light accessors ----

TEST(RX3LightShaftAccessors, SwitchLowByteSelectsTheTemplate) {
  // Template and light get different values throughout, so a result tells which of the two
  // answered.
  RX3_Light templ;
  templ.SetType(RX3_Light::kTypeSpot);
  templ.SetAngles(0.1f, 0.2f);
  templ.SetShaftParams({11.0f, 12.0f, 13.0f});
  templ.SetIntensity(7.0f);
  RX3_Light light;
  light.SetType(RX3_Light::kTypeSpot);
  light.SetAngles(0.3f, 0.4f);
  light.SetShaftParams({1.0f, 2.0f, 3.0f});
  light.SetIntensity(-5.0f);
  light.SetLightTemplate(&templ);
  struct Case {
    u32 fromTemplate;
    f32 little, scale, speed, intensity, box, overall;
  };
  // Only the low byte of the switch counts: 0x100 has a low byte of 0 and reads the light's own
  // values just as 0 does, while 1 reads the template's.
  for (const Case& c : {Case{0, 0.3f, 1.0f, 2.0f, 3.0f, 1.0f, -5.0f}, Case{0x100, 0.3f, 1.0f, 2.0f, 3.0f, 1.0f, -5.0f},
                        Case{1, 0.1f, 11.0f, 12.0f, 13.0f, 11.0f, 7.0f}}) {
    SCOPED_TRACE(c.fromTemplate);
    EXPECT_EQ(light.GetSpotLittleAlpha(c.fromTemplate), c.little);
    EXPECT_EQ(light.GetSpotShaftScale(c.fromTemplate), c.scale);
    EXPECT_EQ(light.GetSpotShaftSpeed(c.fromTemplate), c.speed);
    EXPECT_EQ(light.GetSpotShaftIntensity(c.fromTemplate), c.intensity);
    // On a spot light the box accessor answers the spot's shaft scale, so both read the same
    // parameter.
    EXPECT_EQ(light.GetBoxShaftScale(c.fromTemplate), c.box);
    EXPECT_EQ(light.GetIntensity(c.fromTemplate), c.overall) << "the sign is kept";
  }
  // No template: 0 where one is asked for.
  light.SetLightTemplate(nullptr);
  EXPECT_EQ(light.GetSpotShaftScale(1), 0.0f);
  EXPECT_EQ(light.GetIntensity(1), 0.0f);
  // The property handler answers the light's own values.
  struct Record {
    RX3_Renderer::CommandHeader header;
    f32 value;
  };
  struct PropertyCase {
    u32 id;
    f32 value;
  };
  // The expected values show what each id answers: 139 the signed intensity, 192 the first angle,
  // 195 the shaft speed and 196 the shaft intensity, while 194, 199 and 236 all answer the shaft
  // scale.
  for (const PropertyCase& c : {PropertyCase{139, -5.0f}, PropertyCase{192, 0.3f}, PropertyCase{194, 1.0f},
                                PropertyCase{195, 2.0f}, PropertyCase{196, 3.0f}, PropertyCase{199, 1.0f},
                                PropertyCase{236, 1.0f}}) {
    // Zeroed first, so a handler that returns 1 without writing a value is caught, as none of the
    // expected values is 0.
    Record record{};
    record.header.id = c.id;
    record.header.kind = RX3_Renderer::kRecordGet;
    // Tells the handler where to write its answer: directly behind the header. The length covers
    // header and value together.
    record.header.dataOffset = sizeof(RX3_Renderer::CommandHeader);
    record.header.length = sizeof(Record);
    EXPECT_EQ(light.HandleProperty(reinterpret_cast<CommandRecord*>(&record)), 1u) << c.id;
    EXPECT_EQ(record.value, c.value) << c.id;
  }
}

TEST(RX3LightShaftAccessors, BoxAnswersItsShaftIntensityAndBlocklessKindsAnswerZero) {
  RX3_Light box;
  box.SetType(RX3_Light::kTypeBox);
  box.SetAngles(0.5f, 0.6f);
  box.SetShaftParams({4.0f, 5.0f, 6.0f});
  // For a box this accessor answers the shaft intensity, 6, and not the 0.5 given to SetAngles.
  // Callers must know the light's kind before they treat the result as an angle.
  EXPECT_EQ(box.GetSpotLittleAlpha(0), 6.0f);
  EXPECT_EQ(box.GetBoxShaftScale(0), 4.0f);
  // These kinds have no parameter block, so the angles and shaft parameters set below have nowhere
  // to go, and the accessors must answer 0 without reading a block.
  for (u8 type : {2, 12, 13, 14}) {
    SCOPED_TRACE(int(type));
    RX3_Light light;
    light.SetType(type);
    light.SetAngles(0.5f, 0.6f);
    light.SetShaftParams({4.0f, 5.0f, 6.0f});
    light.SetIntensity(2.0f);
    // The five accessors share one signature, so a member pointer can run through them.
    for (f32 (RX3_Light::*accessor)(u32) const :
         {&RX3_Light::GetSpotLittleAlpha, &RX3_Light::GetSpotShaftScale, &RX3_Light::GetSpotShaftSpeed,
          &RX3_Light::GetSpotShaftIntensity, &RX3_Light::GetBoxShaftScale})
      EXPECT_EQ((light.*accessor)(0), 0.0f);
    EXPECT_EQ(light.GetIntensity(0u), 2.0f) << "the intensity needs no parameter block";
  }
  // A template of a blockless kind answers 0 too.
  RX3_Light probe;
  probe.SetType(RX3_Light::kTypeProbeVolume);
  // The box's own shaft intensity is 6, so the 0 shows that the template was asked and that there
  // is no fallback to the light itself.
  box.SetLightTemplate(&probe);
  EXPECT_EQ(box.GetSpotShaftIntensity(1), 0.0f);
}

}  // namespace
