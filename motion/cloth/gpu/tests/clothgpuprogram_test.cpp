// The compute program on the stand-in device: the packed particle, the op string and its
// host commands, the stages, the refusal of data that does not fit, and a grid stepped by
// the program against the CPU solver's step.
#include "motion/cloth/gpu/clothgpuprogram.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "motion/cloth/constrainttables.h"
#include "motion/cloth/cpusolver.h"
#include "motion/cloth/gpu/clothgpu.h"
#include "motion/cloth/gpu/clothgpudata.h"
#include "motion/cloth/gpu/clothgpuhost.h"
#include "motion/cloth/gridcloth.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/root.h"
#include "motion/runtime/tests/countingallocator.h"
#include "platform/d3d11/clothgpudevice.h"
#include "tools/pack/clothwriter.h"

namespace {

using Motion::ClothGpuDefinition;
using Motion::ClothGpuFrame;

class MotionClothGpuProgram : public RunningMotionLibrary {
 protected:
  void SetUp() override {
    RunningMotionLibrary::SetUp();
    Motion::g_ClothGpuDevice = &m_Device;
    Motion::g_Root->ModuleAttached("MotionGpu");
    m_Shader = Motion::g_ClothGpuShaderSet->m_Shaders[0];
    ASSERT_NE(nullptr, m_Shader);
    Motion::ResetClothGpuProgramCounts();
  }
  void TearDown() override {
    Motion::g_Root->ModuleDetached("MotionGpu");
    Motion::g_ClothGpuDevice = nullptr;
    RunningMotionLibrary::TearDown();
  }

  // One cloth of the given particles (driven flags beside them), previous positions equal
  // to the current ones, the op string and its parameters.
  u32 AddCloth(const std::vector<std::array<f32, 3>>& particles, const std::vector<bool>& driven,
               const std::vector<u8>& ops, const std::vector<u8>& params = {}) {
    const u32 g = m_Frame.AddDefinition();
    std::vector<u64> packed;
    for (size_t i = 0; i < particles.size(); ++i) packed.push_back(Motion::EncodeGpuParticle(particles[i].data(), driven[i]));
    ClothGpuDefinition& d = m_Frame.Definition(g);
    d.m_VerticesCount = static_cast<u32>(particles.size());
    d.m_FirstVertexOffset = ClothGpuFrame::Append(m_Frame.data, packed.data(), 8 * d.m_VerticesCount);
    d.m_FirstPreviousVertexOffset = ClothGpuFrame::Append(m_Frame.data, packed.data(), 8 * d.m_VerticesCount);
    d.m_DeltaTime = 0.1f;
    d.m_MaxSpeed = 1000.0f;
    d.m_Gravity[2] = -10.0f;
    d.m_MassPerSurfaceUnit = 1.0f;
    d.m_ClothEngineLoopSize = static_cast<u32>(ops.size());
    d.m_ClothEngineLoopOffset = ClothGpuFrame::Append(m_Frame.loops, ops.data(), d.m_ClothEngineLoopSize);
    d.m_ClothEngineLoopParamsOffset = ClothGpuFrame::Append(m_Frame.params, params.data(), static_cast<u32>(params.size()));
    return g;
  }
  std::array<f32, 3> Position(u32 group, u32 i) const {
    const ClothGpuDefinition& d = *reinterpret_cast<const ClothGpuDefinition*>(&m_Frame.definitions[256u * group]);
    u64 packed;
    std::memcpy(&packed, &m_Frame.data[d.m_FirstVertexOffset + 8 * i], 8);
    std::array<f32, 3> v;
    Motion::DecodeGpuParticle(packed, v.data());
    return v;
  }
  bool Driven(u32 group, u32 i) const {
    const ClothGpuDefinition& d = *reinterpret_cast<const ClothGpuDefinition*>(&m_Frame.definitions[256u * group]);
    u64 packed;
    std::memcpy(&packed, &m_Frame.data[d.m_FirstVertexOffset + 8 * i], 8);
    return Motion::GpuParticleDriven(packed);
  }
  bool Run() { return m_Frame.Dispatch(m_Device, m_Shader, static_cast<u32>(m_Frame.definitions.size() / 256)); }

  pd3d11::StandInDevice m_Device;
  pd3d11::ClothGpuShader* m_Shader = nullptr;
  ClothGpuFrame m_Frame;
};

void ExpectAt(const std::array<f32, 3>& v, f32 x, f32 y, f32 z, f32 tolerance, const char* what) {
  EXPECT_NEAR(x, v[0], tolerance) << what;
  EXPECT_NEAR(y, v[1], tolerance) << what;
  EXPECT_NEAR(z, v[2], tolerance) << what;
}

TEST(MotionClothGpuParticle, PackedParticlesKeepTheirPositionAndFlag) {
  const f32 v[3] = {53.8f, -51.0f, 0.123456f};
  f32 back[3];
  const u64 packed = Motion::EncodeGpuParticle(v, true);
  Motion::DecodeGpuParticle(packed, back);
  for (u32 k = 0; k < 3; ++k) EXPECT_NEAR(v[k], back[k], 0.00005f);
  EXPECT_TRUE(Motion::GpuParticleDriven(packed));
  const f32 moved[3] = {1.0f, 2.0f, 3.0f};
  EXPECT_TRUE(Motion::GpuParticleDriven(Motion::ReencodeGpuParticle(packed, moved)));
  // Outside the range: held at its ends, the neighbours' bits untouched.
  const f32 far[3] = {100.0f, -100.0f, 0.0f};
  Motion::DecodeGpuParticle(Motion::EncodeGpuParticle(far, false), back);
  EXPECT_NEAR(53.857f, back[0], 1e-3f);
  EXPECT_NEAR(-51.0f, back[1], 1e-3f);
  EXPECT_NEAR(0.0f, back[2], 0.00005f);
  const f32 n[3] = {0.6f, -0.8f, 0.0f};
  f32 nb[3];
  Motion::DecodeGpuNormal(Motion::EncodeGpuNormal(n), nb);
  for (u32 k = 0; k < 3; ++k) EXPECT_NEAR(n[k], nb[k], 0.002f);
}

// 6, 0, 1, 2: one integration, then each group once (stiffness 0.5 halves the error each
// time); repeating the groups in the same string halves it three more times.
TEST_F(MotionClothGpuProgram, TheOpStringIntegratesOnceAndSolvesEachGroupOnce) {
  const u32 once = AddCloth({{0, 0, 0}, {1, 0, 0}}, {false, false}, {6, 0, 1, 2});
  const u32 twice = AddCloth({{0, 0, 0}, {1, 0, 0}}, {false, false}, {6, 0, 1, 2, 0, 1, 2});
  for (u32 g : {once, twice}) {
    ClothGpuDefinition& d = m_Frame.Definition(g);
    std::vector<u32> words(64, 0);
    words[0] = Motion::PackBinaryConstraint(0, 1, 50);  // rest 0.5
    for (u32 k = 0; k < 3; ++k) {
      auto& b = d.m_BinaryConstraints[k];
      b.m_ConstraintsCount = 64;
      b.m_FirstConstraintOffset = ClothGpuFrame::Append(m_Frame.data, words.data(), 4 * 64);
      b.m_Stiffness = 0.5f;
      b.m_MinCorrectionFactor = -10.0f;
      b.m_MaxCorrectionFactor = 10.0f;
      b.m_RestingDistanceScale = 0.01f;
    }
  }
  ASSERT_TRUE(Run());
  const f32 drop = -10.0f * 0.01f;  // g dt^2
  for (u32 g : {once, twice}) {
    const f32 error = g == once ? 0.5f / 8 : 0.5f / 64;
    const auto a = Position(g, 0), b = Position(g, 1);
    EXPECT_NEAR(0.5f + error, b[0] - a[0], 2e-4f) << g;
    EXPECT_NEAR(0.5f - (0.5f + error) / 2, a[0], 2e-4f) << g;  // both moved by half
    EXPECT_NEAR(drop, a[2], 1e-4f);
    EXPECT_NEAR(drop, b[2], 1e-4f);
  }
  EXPECT_EQ(2u, Motion::GetClothGpuProgramCounts().run);
}

TEST_F(MotionClothGpuProgram, UnusedOpsChangeNothing) {
  AddCloth({{1, 2, 3}, {-4, 5, 0.5f}}, {false, true}, {5, 10, 11, 15, 16, 17, 99, 107, 255});
  const std::vector<u8> before = m_Frame.data;
  ASSERT_TRUE(Run());
  EXPECT_EQ(before, m_Frame.data);
  EXPECT_EQ(1u, Motion::GetClothGpuProgramCounts().run);
}

// 105 with bit 31 pins particle 1; the integration then puts it on its reference (or
// leaves it where it is without reference vertices). The other particle falls.
TEST_F(MotionClothGpuProgram, PinningPutsAParticleOnItsReference) {
  const u32 pin = 0x80000001u;
  std::vector<u8> params(4);
  std::memcpy(params.data(), &pin, 4);
  const u32 with = AddCloth({{0, 0, 0}, {1, 1, 1}}, {false, false}, {105, 6}, params);
  const u32 without = AddCloth({{0, 0, 0}, {1, 1, 1}}, {false, false}, {105, 6}, params);
  const f32 reference[2][3] = {{0, 0, 0}, {2, 3, 4}};
  const u64 packed[2] = {Motion::EncodeGpuParticle(reference[0], false), Motion::EncodeGpuParticle(reference[1], false)};
  m_Frame.Definition(with).m_FirstReferenceVertexOffset = ClothGpuFrame::Append(m_Frame.referenceVertices, packed, 16);
  ASSERT_TRUE(Run());
  ExpectAt(Position(with, 1), 2, 3, 4, 1e-4f, "pinned, with a reference");
  EXPECT_TRUE(Driven(with, 1));
  ExpectAt(Position(without, 1), 1, 1, 1, 1e-4f, "pinned, without a reference");
  ExpectAt(Position(with, 0), 0, 0, -0.1f, 1e-4f, "free");
}

TEST_F(MotionClothGpuProgram, HostCommandsMoveTheParticles) {
  // 102 translates the simulated particles, 106 moves one, 104 turns all (a quarter turn
  // about z), 100 resets the velocities.
  std::vector<u8> params;
  const f32 t[3] = {1, 0, 0};
  params.insert(params.end(), reinterpret_cast<const u8*>(t), reinterpret_cast<const u8*>(t) + 12);
  const u32 index = 0;
  const f32 d[3] = {0, 0, 2};
  params.insert(params.end(), reinterpret_cast<const u8*>(&index), reinterpret_cast<const u8*>(&index) + 4);
  params.insert(params.end(), reinterpret_cast<const u8*>(d), reinterpret_cast<const u8*>(d) + 12);
  const f32 rows[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  params.insert(params.end(), reinterpret_cast<const u8*>(rows), reinterpret_cast<const u8*>(rows) + 36);
  const u32 g = AddCloth({{0, 0, 0}, {0, 1, 0}}, {false, true}, {102, 106, 104}, params);
  ASSERT_TRUE(Run());
  ExpectAt(Position(g, 0), 0, 1, 2, 1e-4f, "translated, moved, turned");
  ExpectAt(Position(g, 1), -1, 0, 0, 1e-4f, "driven: only turned");
}

TEST_F(MotionClothGpuProgram, CollidersPushParticlesOut) {
  const u32 g = AddCloth({{1, 2, 3}, {5, 0, 0.2f}, {0, 0, 0.7f}, {9, 9, 9}}, {false, false, false, true}, {7});
  Motion::Collider colliders[3] = {};
  const f32 radius = 0.5f;
  colliders[0] = {{1, 2, 3}, 0, {0, 0}, {0, 0}};  // a sphere on particle 0
  std::memcpy(&colliders[0].m_Dimension[0], &radius, 4);
  colliders[1].m_Center[0] = 5;  // an unturned box 1 x 1 x 0.5 around particle 1
  colliders[1].m_Type = 1;
  const f32 identity[4] = {0, 0, 0, 1};
  Motion::EncodeGpuOrientation(identity, colliders[1].m_Orientation);
  const f32 half[3] = {1, 1, 0.5f};
  const u64 extents = Motion::EncodeGpuParticle(half, false);
  colliders[1].m_Dimension[0] = static_cast<u32>(extents);
  colliders[1].m_Dimension[1] = static_cast<u32>(extents >> 32);
  colliders[2].m_Type = 2;  // an upright capsule along y, radius 1, around particle 2
  Motion::EncodeGpuOrientation(identity, colliders[2].m_Orientation);
  const f32 capsule[2] = {1.0f, 2.0f};
  std::memcpy(colliders[2].m_Dimension, capsule, 8);
  m_Frame.Definition(g).m_CollidersCount = 3;
  ClothGpuFrame::Append(m_Frame.colliders, colliders, sizeof(colliders));
  ASSERT_TRUE(Run());
  ExpectAt(Position(g, 0), 1, 2, 3.5f, 1e-4f, "sphere: straight up by the radius");
  ExpectAt(Position(g, 1), 5, 0, 0.5f, 1e-4f, "box: out through the nearest face");
  ExpectAt(Position(g, 2), 0, 0, 1.0f, 1e-4f, "capsule: out along its normal");
  ExpectAt(Position(g, 3), 9, 9, 9, 1e-4f, "driven: untouched");
}

// The distance stages: 4 puts a driven particle on its reference and pulls a free one to
// within its distance; 3 keeps a particle its distance in front of its reference along the
// reference normal; 13 pulls the constrained particle to within its distance of the
// attached one; 101 puts every particle on its reference; 103 turns the driven particles
// and carries the simulated ones.
TEST_F(MotionClothGpuProgram, DistanceStagesAndTheTeleportAndTransformCommands) {
  const std::vector<std::array<f32, 3>> at = {{0, 0, 0}, {3, 0, 0}};
  const u32 maxDistance = AddCloth(at, {true, false}, {4});
  const u32 backStop = AddCloth({{0, 0, 0}}, {false}, {3});
  const u32 stretching = AddCloth(at, {false, false}, {13});
  const u32 teleport = AddCloth(at, {true, false}, {101});
  std::vector<u8> params(48, 0);
  const f32 transform[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 5};
  std::memcpy(params.data(), transform, 48);
  const u32 moved = AddCloth({{1, 0, 0}, {1, 0, 0}}, {true, false}, {103}, params);
  const f32 references[2][3] = {{1, 0, 0}, {0, 0, 0}};
  const u64 packed[2] = {Motion::EncodeGpuParticle(references[0], false), Motion::EncodeGpuParticle(references[1], false)};
  const u32 referenceAt = ClothGpuFrame::Append(m_Frame.referenceVertices, packed, 16);
  for (u32 g : {maxDistance, backStop, teleport}) m_Frame.Definition(g).m_FirstReferenceVertexOffset = referenceAt;
  m_Frame.Definition(backStop).m_FirstReferenceVertexOffset = referenceAt + 8;  // the origin
  const u8 distances[4] = {100, 100, 50, 0};  // 1.0, 1.0 (max distance); 0.5 (back stop)
  const u32 distanceAt = ClothGpuFrame::Append(m_Frame.data, distances, 4);
  m_Frame.Definition(maxDistance).m_MaxDistanceConstraints = {distanceAt, 0.0f, 0.01f, 2.0f};
  m_Frame.Definition(backStop).m_BackStopConstraints = {distanceAt + 2, 0.0f, 0.01f, 2.0f};
  const f32 up[3] = {0, 0, 1};
  const u32 upPacked = Motion::EncodeGpuNormal(up);
  m_Frame.Definition(backStop).m_FirstReferenceNormalOffset =
      ClothGpuFrame::Append(m_Frame.referenceNormals, &upPacked, 4);
  std::vector<u32> words(64, 0);
  words[0] = Motion::PackBinaryConstraint(0, 1, 100);  // attached 0, constrained 1, 1.0
  m_Frame.Definition(stretching).m_StretchingConstraints = {
      64, ClothGpuFrame::Append(m_Frame.data, words.data(), 4 * 64), 0.0f, 0.01f, 1};
  ASSERT_TRUE(Run());
  ExpectAt(Position(maxDistance, 0), 1, 0, 0, 1e-4f, "max distance: driven on its reference");
  ExpectAt(Position(maxDistance, 1), 1, 0, 0, 1e-4f, "max distance: pulled to 1 from the origin");
  ExpectAt(Position(backStop, 0), 0, 0, 0.5f, 2e-3f, "back stop: 0.5 in front");
  ExpectAt(Position(stretching, 1), 1, 0, 0, 1e-4f, "stretching: within 1 of the attached particle");
  ExpectAt(Position(stretching, 0), 0, 0, 0, 1e-4f, "stretching: the attached particle stays");
  ExpectAt(Position(teleport, 0), 1, 0, 0, 1e-4f, "teleport");
  ExpectAt(Position(teleport, 1), 0, 0, 0, 1e-4f, "teleport");
  EXPECT_TRUE(Driven(teleport, 0));
  ExpectAt(Position(moved, 0), 0, 1, 0, 1e-4f, "transform: driven, turned");
  ExpectAt(Position(moved, 1), 1, 0, 5, 1e-4f, "transform: simulated, carried");
}

// 18: a sphere under the middle of a triangle pushes its barycentric point out, the three
// corners moving together; 12: a mapped vertex from its triangle's positions and normals.
TEST_F(MotionClothGpuProgram, AdditionalVerticesCollideAndMappedMeshesAreWritten) {
  const u32 g = AddCloth({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {false, false, false}, {18, 12});
  ClothGpuDefinition& d = m_Frame.Definition(g);
  std::vector<u64> records(64, 0);
  records[0] = Motion::PackAdditionalVertices(0, 1, 2, 0x55, 0x55, 0x55, 1);  // the centroid, three times
  d.m_TrianglesWithAdditionalVerticesCount = 1;
  d.m_FirstTriangleWithAdditionalVerticesOffset = ClothGpuFrame::Append(m_Frame.data, records.data(), 8 * 64);
  Motion::Collider sphere{{0.25f, 0.25f, -0.1f}, 0, {0, 0}, {0, 0}};
  const f32 radius = 0.3f;
  std::memcpy(&sphere.m_Dimension[0], &radius, 4);
  d.m_CollidersCount = 1;
  ClothGpuFrame::Append(m_Frame.colliders, &sphere, sizeof(sphere));
  // Every particle's normal (0, 0, 1); one mapped vertex (u 0.3, v 0.3, 0.1 along the
  // normal; normal weights 1 and 1).
  const f32 up[3] = {0, 0, 1};
  const u32 normals[3] = {Motion::EncodeGpuNormal(up), Motion::EncodeGpuNormal(up), Motion::EncodeGpuNormal(up)};
  d.m_FirstNormalOffset = ClothGpuFrame::Append(m_Frame.data, normals, 12);
  const u32 vertex[3] = {0 | (1u << 16), 2 | (30u << 16) | (30u << 24), 100 | (100u << 8) | (10u << 16)};
  Motion::MappedMeshesGpuProperties mesh{1, ClothGpuFrame::Append(m_Frame.data, vertex, 12), 0, 0.01f, 0, 0.01f,
                                         0, 0.01f, 0, 0.01f, 0, 0};
  d.m_MappedMeshesCount = 1;
  ClothGpuFrame::Append(m_Frame.mappedMeshes, &mesh, sizeof(mesh));
  m_Frame.mappedVertices.resize(16, 0);
  m_Frame.mappedNormals.resize(16, 0);
  ASSERT_TRUE(Run());
  // The centroid ends on the sphere, every corner moved by the same push.
  std::array<f32, 3> c[3] = {Position(g, 0), Position(g, 1), Position(g, 2)};
  f32 p[3];
  for (u32 k = 0; k < 3; ++k) p[k] = (c[0][k] + c[1][k] + c[2][k]) / 3.0f;
  const f32 dx = p[0] - 0.25f, dy = p[1] - 0.25f, dz = p[2] + 0.1f;
  EXPECT_NEAR(0.3f, std::sqrt(dx * dx + dy * dy + dz * dz), 1e-3f);
  EXPECT_NEAR(c[0][2], c[1][2], 1e-4f);
  EXPECT_GT(c[0][2], 0.0f);
  // The mapped vertex: 0.3 x0 + 0.3 x1 + 0.4 x2 + 0.1 n; its normal unit(x0 + x1 - 2 x2).
  u64 packed;
  std::memcpy(&packed, m_Frame.mappedVertices.data(), 8);
  std::array<f32, 3> position;
  Motion::DecodeGpuParticle(packed, position.data());
  ExpectAt(position, 0.3f * c[0][0] + 0.3f * c[1][0] + 0.4f * c[2][0], 0.3f * c[0][1] + 0.3f * c[1][1] + 0.4f * c[2][1],
           0.3f * c[0][2] + 0.3f * c[1][2] + 0.4f * c[2][2] + 0.1f, 2e-3f, "mapped position");
  u32 normal;
  std::memcpy(&normal, m_Frame.mappedNormals.data(), 4);
  f32 n[3];
  Motion::DecodeGpuNormal(normal, n);
  const f32 s = 1.0f / std::sqrt(5.0f);
  EXPECT_NEAR(s, n[0], 5e-3f);
  EXPECT_NEAR(-2 * s, n[1], 5e-3f);
  EXPECT_NEAR(0.0f, n[2], 5e-3f);
}

// Data that does not fit is refused whole: too many particles or colliders, a loop past
// its buffer, a constraint run past the data.
TEST_F(MotionClothGpuProgram, DefinitionsThatDoNotFitAreRefused) {
  const u32 good = AddCloth({{0, 0, 0}}, {false}, {6});
  const u32 many = AddCloth({{0, 0, 0}}, {false}, {6});
  const u32 colliders = AddCloth({{0, 0, 0}}, {false}, {6});
  const u32 loop = AddCloth({{0, 0, 0}}, {false}, {6});
  const u32 run = AddCloth({{0, 0, 0}}, {false}, {0});
  m_Frame.Definition(many).m_VerticesCount = Motion::kGpuMaxParticles + 1;
  m_Frame.Definition(colliders).m_CollidersCount = Motion::kGpuMaxColliders + 1;
  m_Frame.Definition(loop).m_ClothEngineLoopSize = 1u << 20;
  m_Frame.Definition(run).m_BinaryConstraints[0] = {64, 0xFFFFFF00u, 1, 0, 1, 0, 1};
  m_Frame.data.resize(1u << 16, 0);
  const std::vector<u8> before = m_Frame.data;
  ASSERT_TRUE(Run());
  EXPECT_EQ(1u, Motion::GetClothGpuProgramCounts().run);
  EXPECT_EQ(4u, Motion::GetClothGpuProgramCounts().refused);
  ExpectAt(Position(good, 0), 0, 0, -0.1f, 1e-4f, "the good cloth ran");
  for (u32 g : {many, colliders, loop, run}) ExpectAt(Position(g, 0), 0, 0, 0, 0.0f, "refused");
}

// A W x H level grid, spacing apart, row 0 driven, with the three binary groups' rest
// lengths of the sheet as made (pairs across the seams of a grid that does not wrap off).
std::unique_ptr<Motion::GridCloth> MakeGrid(u32 w, u32 h, f32 spacing, bool normals = false) {
  Motion::ClothFeatureFlags flags{};
  flags[Motion::ClothFeature::kNormals] = flags[Motion::ClothFeature::kTriangleHierarchy] = normals ? 1 : 0;
  flags[Motion::ClothFeature::kBinaryGroup0] = flags[Motion::ClothFeature::kBinaryGroup0 + 1] =
      flags[Motion::ClothFeature::kBinaryGroup0 + 2] = 1;
  auto cloth = std::make_unique<Motion::GridCloth>(w, h, flags, 0, 0, nullptr, 0);
  for (u32 i = 0; i < w * h; ++i)
    cloth->m_Vertices.data[i] = {spacing * static_cast<f32>(i % w), -spacing * static_cast<f32>(i / w), 0.0f,
                                 i < w ? -1.0f : 0.0f};
  const u32 blocks = (w + 7) / 8;
  for (u32 group = 0; group < 3; ++group) {
    Motion::QuantizedTable& table = cloth->m_Tables.m_Tables[Motion::ClothConstraintTables::kBinary0 + group];
    const u32 step = group == 2 ? 2 : 1;
    table.scale = 0.01f;
    table.offset = 0.0f;
    table.magic = 2.55f;
    std::memset(table.bytes, Motion::ClothConstraintTables::kTorn, 16u * table.units);
    for (u32 r = 0; r < h; ++r)
      for (u32 c = 0; c < w; ++c) {
        const bool across = c + step < w, down = r + step < h;
        const u32 at = 16u * (r * blocks + c / 8) + 2u * (c % 8);
        const f32 straight = spacing * static_cast<f32>(step), diagonal = spacing * std::sqrt(2.0f);
        if (group == 1) {
          if (across && down) table.bytes[at] = table.bytes[at + 1] = static_cast<u8>(std::lround(diagonal / 0.01f));
        } else {
          if (across) table.bytes[at] = static_cast<u8>(std::lround(straight / 0.01f));
          if (down) table.bytes[at + 1] = static_cast<u8>(std::lround(straight / 0.01f));
        }
      }
  }
  return cloth;
}

// A grid swinging at up to 0.3 units a second stepped once by the CPU solver (integration,
// groups 0, 1, 2) and once by the program: the same positions within 1e-3, for two group
// sizes. (The CPU kernel takes four constraints' lengths at once, the program one batch of
// disjoint ones: the two orders differ by a share of each correction, so faster cloths
// drift further apart in one step.)
TEST_F(MotionClothGpuProgram, AGridSteppedByTheProgramMatchesTheCpuSolver) {
  for (u32 threads : {64u, 128u}) {
    SCOPED_TRACE(threads);
    auto cpu = MakeGrid(10, 9, 0.25f);
    ASSERT_TRUE(cpu->IsComplete());
    cpu->m_Settings.m_Stiffness[0] = 0.9f;
    cpu->m_Settings.m_Stiffness[1] = 0.6f;
    cpu->m_Settings.m_Stiffness[2] = 0.3f;
    cpu->m_Settings.m_Damping = 0.02f;
    for (u32 i = 0; i < cpu->m_VerticesCount; ++i) {
      Motion::Vector4& p = cpu->m_PreviousVertices.data[i];
      p = cpu->m_Vertices.data[i];
      p.x -= 0.004f * std::sin(static_cast<f32>(i));
      p.z -= 0.005f * std::cos(static_cast<f32>(3 * i));
    }
    const f32 dt = 1.0f / 60.0f;
    ClothGpuFrame frame;
    const u8 ops[4] = {6, 0, 1, 2};
    u32 group = 0;
    ASSERT_TRUE(Motion::GatherGridCloth(*cpu, nullptr, 0, dt, ops, 4, threads, frame, &group));
    EXPECT_GT(frame.Definition(group).m_BinaryConstraints[2].m_ConstraintsCount, 0u);
    pd3d11::ClothGpuShader* shader = Motion::g_ClothGpuShaderSet->m_Shaders[threads == 64 ? 0 : 1];
    ASSERT_TRUE(frame.Dispatch(m_Device, shader, 1));

    Motion::GridClothSolver solver;
    solver.Begin(cpu.get());
    solver.Integrate(dt);
    for (u32 op = 0; op < 3; ++op) solver.SolveConstraints(op);
    solver.End();

    auto gpu = MakeGrid(10, 9, 0.25f);
    Motion::ScatterGridCloth(frame, group, *gpu);
    f32 worst = 0.0f, moved = 0.0f;
    for (u32 i = 0; i < cpu->m_VerticesCount; ++i) {
      const Motion::Vector4 &a = cpu->m_Vertices.data[i], &b = gpu->m_Vertices.data[i];
      worst = std::max({worst, std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.z - b.z)});
      moved = std::max(moved, std::fabs(a.z));
    }
    EXPECT_LT(worst, 1e-3f);
    EXPECT_GT(moved, 0.006f);  // the step did move the cloth
  }
}

// A grid's GPU data record as the pack tool builds it: written and read back whole, and the
// program's normals from its fans are the CPU solver's for a bent sheet.
TEST_F(MotionClothGpuProgram, AGridsRecordRoundTripsAndItsFansGiveTheCpuNormals) {
  auto cloth = MakeGrid(9, 7, 0.25f, true);
  ASSERT_TRUE(cloth->IsComplete());
  for (u32 i = 0; i < cloth->m_VerticesCount; ++i)
    cloth->m_Vertices.data[i].z = 0.2f * std::sin(1.3f * cloth->m_Vertices.data[i].x) * std::cos(cloth->m_Vertices.data[i].y);
  Motion::ClothGpuData record;
  ASSERT_TRUE(Motion::BuildGridGpuData(*cloth, 64, record));
  EXPECT_EQ(64u, record.m_Fans.count);  // one per particle slot: 63 padded to 64
  Motion::ChunkWriter out;
  pack::ClothChunkWriter(out).GpuData(record);
  Motion::ChunkReader reader(out.Data(), out.Size());
  Motion::ClothGpuData back;
  ASSERT_TRUE(back.Read(reader));
  for (u32 k = 0; k < 3; ++k) {
    ASSERT_EQ(record.m_BinaryCounts[k], back.m_BinaryCounts[k]);
    EXPECT_EQ(0u, record.m_BinaryCounts[k] % 64);
    EXPECT_EQ(0, std::memcmp(record.m_Groups[k], back.m_Groups[k], 4u * record.m_BinaryCounts[k])) << k;
  }
  ASSERT_EQ(record.m_Fans.count, back.m_Fans.count);
  EXPECT_EQ(0, std::memcmp(record.m_Fans.data, back.m_Fans.data, 16u * record.m_Fans.count));

  ClothGpuFrame frame;
  u32 group = 0;
  const u8 ops[1] = {8};
  ASSERT_TRUE(Motion::GatherGridCloth(*cloth, nullptr, 0, 0.01f, ops, 1, 64, frame, &group, &back));
  ASSERT_TRUE(frame.Dispatch(m_Device, m_Shader, 1));
  Motion::ComputeInitialNormals(*cloth);
  for (u32 i = 0; i < cloth->m_VerticesCount; ++i) {
    f32 n[3];
    Motion::GpuNormalOf(frame, group, i, n);
    const Motion::Vector4& m = cloth->m_Normals.data[i];
    EXPECT_NEAR(m.x, n[0], 0.005f) << i;
    EXPECT_NEAR(m.y, n[1], 0.005f) << i;
    EXPECT_NEAR(m.z, n[2], 0.005f) << i;
  }
}

TEST_F(MotionClothGpuProgram, AClothTooLargeForTheProgramStaysOnTheCpu) {
  auto big = MakeGrid(64, 33, 0.1f);  // 2,112 particles
  ClothGpuFrame frame;
  u32 group = 0;
  const u8 ops[1] = {6};
  EXPECT_FALSE(Motion::GatherGridCloth(*big, nullptr, 0, 0.01f, ops, 1, 64, frame, &group));
  EXPECT_TRUE(frame.definitions.empty());
  EXPECT_FALSE(Motion::FitsClothGpuProgram(2047, 0));
  EXPECT_FALSE(Motion::FitsClothGpuProgram(10, 65));
  EXPECT_TRUE(Motion::FitsClothGpuProgram(2046, 64));
}

}  // namespace
