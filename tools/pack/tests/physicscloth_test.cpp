// The cloth statements of the pack tool's physics step: a description compiles to a body
// stream that the physics library loads, and the loaded cloth tears, carries its mapped
// mesh, keeps its frame and collides as described; bad statements name their line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "motion/cloth/clothbody.h"
#include "motion/cloth/collidermesh.h"
#include "motion/cloth/collisionkernels.h"
#include "motion/cloth/cpusolver.h"
#include "motion/cloth/edgetable.h"
#include "motion/cloth/frameattachment.h"
#include "motion/cloth/gridcloth.h"
#include "motion/cloth/mappedmesh.h"
#include "motion/cloth/trianglelistcloth.h"
#include "motion/interface/bodycalls.h"
#include "motion/runtime/bodyfactory.h"
#include "motion/runtime/motion.h"
#include "tools/pack/physicssource.h"

namespace {

// The running library for a test's length; Load compiles a description and reads its
// one body back.
class PhysicsCloth : public testing::Test {
 protected:
  void SetUp() override {
    Motion::SetWorkerThreads(0, nullptr);
    ASSERT_EQ(0, Motion::Initialize());
  }
  void TearDown() override {
    Motion::DestroyBody(&m_Body);
    Motion::Shutdown();
  }
  Motion::Body* Load(const std::string& source) {
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_TRUE(pack::CompilePhysicsSource(source, "cloth.wtx", 7, out, &error)) << error;
    if (out.size() != 1) return nullptr;
    EXPECT_EQ("cloth.phc", out[0].name);
    Motion::DestroyBody(&m_Body);
    const char* reason = nullptr;
    m_Body = Motion::CreateBodyFromData(out[0].data.data(), static_cast<u32>(out[0].data.size()), &reason);
    EXPECT_NE(nullptr, m_Body) << (reason ? reason : "");
    return m_Body;
  }
  Motion::ClothObject* LoadCloth(const std::string& source) {
    Motion::Body* body = Load(source);
    if (!body || !body->IsKindOf(Motion::BodyKind::kCloth)) return nullptr;
    return static_cast<Motion::ClothBody*>(body)->m_Cloth;
  }
  Motion::Body* m_Body = nullptr;
};

// "tear F" makes a tearable grid with that factor and "friction M" sets the friction: the
// loaded sheet, its lower rows pulled 0.5 down (each vertical pair of row 1 stretched to
// three times its rest length of 0.25), tears them on its first step, and only them.
TEST_F(PhysicsCloth, ATearableGridLoadsAndTears) {
  Motion::ClothObject* cloth =
      LoadCloth("physicscloth\ngrid 8 4 0.25\npin 0\nstiffness 0 1\nstiffness 1 0.5\ntear 1.5\nfriction 0.4\n");
  ASSERT_NE(nullptr, cloth);
  ASSERT_EQ(Motion::ClothObject::kGrid, cloth->m_Topology);
  auto& grid = static_cast<Motion::GridCloth&>(*cloth);
  EXPECT_EQ(1, cloth->m_FeatureFlags[Motion::ClothFeature::kTearable]);
  EXPECT_FLOAT_EQ(1.5f, cloth->m_Settings.m_TearFactor);
  EXPECT_FLOAT_EQ(0.4f, cloth->m_Settings.m_Friction);
  ASSERT_NE(nullptr, cloth->m_EdgeTable);
  ASSERT_EQ(grid.GetTriangleCount(), cloth->m_EdgeTable->m_TriangleFlags.count);
  for (u32 i = 16; i < 32; ++i) {
    cloth->m_Vertices.data[i].z -= 0.5f;
    cloth->m_PreviousVertices.data[i].z -= 0.5f;
  }
  Motion::GridClothSolver solver;
  solver.Begin(cloth);
  solver.Tear();
  solver.End();
  EXPECT_EQ(1, cloth->m_EdgeTable->m_Changed);
  const Motion::QuantizedTable& structural = grid.m_Tables.m_Tables[0];
  for (u32 c = 0; c < 8; ++c) {
    EXPECT_EQ(Motion::ClothConstraintTables::kTorn, structural.bytes[16 + 2 * c + 1]) << c;  // row 1 down
    EXPECT_NE(Motion::ClothConstraintTables::kTorn, structural.bytes[2 * c + 1]) << c;       // row 0 down
  }
  u32 torn = 0;
  for (u32 t = 0; t < cloth->m_EdgeTable->m_TriangleFlags.count; ++t)
    torn += cloth->m_EdgeTable->m_TriangleFlags.data[t];
  EXPECT_GT(torn, 0u);
}

// A triangle list (a 3 x 3 sheet of 8 triangles) with a mapped mesh: its pairs (16 edges
// in group 0, a pair across each of the 8 shared edges in group 1, each its length as
// made), and the render vertices, on the sheet, off it along its normal and past its
// edge, put back by the update within the tables' rounding; moved with the cloth.
TEST_F(PhysicsCloth, ATriangleListCarriesItsMappedMesh) {
  std::string source = "physicscloth\n";
  for (u32 i = 0; i < 9; ++i)
    source += "vertex " + std::to_string(0.5f * (i % 3)) + " " + std::to_string(0.5f * (i / 3)) + " 0\n";
  for (u32 y = 0; y < 2; ++y)
    for (u32 x = 0; x < 2; ++x) {
      const u32 a = 3 * y + x;
      source += "triangle " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + 3) + "\n";
      source += "triangle " + std::to_string(a + 1) + " " + std::to_string(a + 4) + " " + std::to_string(a + 3) + "\n";
    }
  const f32 render[][3] = {
      {0.1f, 0.1f, 0.0f}, {0.6f, 0.3f, 0.05f}, {0.9f, 0.8f, -0.03f}, {0.25f, 0.75f, 0.02f}, {1.0f, 1.0f, 0.0f}};
  for (const auto& v : render)
    source += "mapped " + std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + "\n";
  source += "fix 0\nfix 2\nstiffness 0 1\nstiffness 1 0.5\nthickness 0.01\n";
  Motion::ClothObject* cloth = LoadCloth(source);
  ASSERT_NE(nullptr, cloth);
  ASSERT_EQ(Motion::ClothObject::kTriangleList, cloth->m_Topology);
  auto& list = static_cast<Motion::TriangleListCloth&>(*cloth);
  EXPECT_EQ(9u, cloth->m_VerticesCount);
  EXPECT_EQ(8u, cloth->GetTriangleCount());
  EXPECT_EQ(-1.0f, cloth->m_Vertices.data[2].w);
  EXPECT_EQ(0.0f, cloth->m_Vertices.data[1].w);
  const Motion::ClothPairList* pairs = list.m_Tables.m_PairLists;
  ASSERT_EQ(16u, pairs[0].count);
  ASSERT_EQ(8u, pairs[1].count);
  EXPECT_EQ(0u, pairs[0].solverCount);  // a block of eight pairs needs 16 particles
  for (u32 g = 0; g < 2; ++g) {
    const Motion::QuantizedTable& table = list.m_Tables.m_Tables[g];
    for (u32 i = 0; i < pairs[g].count; ++i) {
      const Motion::Vector4 &a = cloth->m_Vertices.data[pairs[g].pairs[i] & 0xFFFF],
                            &b = cloth->m_Vertices.data[pairs[g].pairs[i] >> 16];
      EXPECT_NEAR(std::hypot(a.x - b.x, a.y - b.y), table.Value(i), table.scale) << g << " " << i;
    }
  }
  // The update writes through outputs the cloth's owner sets.
  ASSERT_EQ(1u, cloth->m_MappedMeshes.count);
  Motion::ClothMappedMesh& mesh = *cloth->m_MappedMeshes[0];
  ASSERT_EQ(5u, mesh.VertexCount());
  f32 positions[5][3] = {}, normals[5][3] = {};
  ASSERT_TRUE(
      mesh.SetOutputs(&positions[0][0], &normals[0][0], nullptr, nullptr, mesh.m_VertexCountAndFlags, 12, 12, 0, 0));
  for (f32 shift : {0.0f, 1.0f}) {
    for (u32 i = 0; i < 9; ++i) cloth->m_Vertices.data[i].x += shift;
    Motion::TriangleListClothSolver solver;
    solver.Begin(cloth);
    solver.ComputeNormals();
    solver.UpdateMappedMesh(0);
    solver.End();
    for (u32 k = 0; k < 5; ++k) {
      EXPECT_NEAR(render[k][0] + shift, positions[k][0], 0.004f) << k;
      EXPECT_NEAR(render[k][1], positions[k][1], 0.004f) << k;
      EXPECT_NEAR(render[k][2], positions[k][2], 0.004f) << k;
      EXPECT_NEAR(1.0f, std::fabs(normals[k][2]), 1e-3f) << k;
    }
  }
}

// A grid's mapped mesh names its cells' triangles by 512 row + 2 column + half: render
// vertices over the four cells of a level 3 x 3 sheet come back from the grid's update.
TEST_F(PhysicsCloth, AGridCarriesItsMappedMesh) {
  const f32 render[][3] = {{0.1f, -0.1f, 0.02f}, {0.9f, -0.2f, 0.0f}, {0.2f, -0.8f, -0.04f}, {0.7f, -0.9f, 0.01f}};
  std::string source = "physicscloth\ngrid 3 3 0.5\nlevel\npin 0\n";
  for (const auto& v : render)
    source += "mapped " + std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + "\n";
  Motion::ClothObject* cloth = LoadCloth(source);
  ASSERT_NE(nullptr, cloth);
  ASSERT_EQ(1u, cloth->m_MappedMeshes.count);
  Motion::ClothMappedMesh& mesh = *cloth->m_MappedMeshes[0];
  ASSERT_EQ(4u, mesh.VertexCount());
  EXPECT_EQ(0u, mesh.m_TriangleIds[0] & ~1u);         // cell (0, 0)
  EXPECT_EQ(2u, mesh.m_TriangleIds[1] & ~1u);         // cell (1, 0)
  EXPECT_EQ(512u, mesh.m_TriangleIds[2] & ~1u);       // cell (0, 1)
  EXPECT_EQ(512u + 2u, mesh.m_TriangleIds[3] & ~1u);  // cell (1, 1)
  f32 positions[4][3] = {}, normals[4][3] = {};
  ASSERT_TRUE(
      mesh.SetOutputs(&positions[0][0], &normals[0][0], nullptr, nullptr, mesh.m_VertexCountAndFlags, 12, 12, 0, 0));
  Motion::GridClothSolver solver;
  solver.Begin(cloth);
  solver.UpdateMappedMesh(0);
  solver.End();
  for (u32 k = 0; k < 4; ++k)
    for (u32 axis = 0; axis < 3; ++axis) EXPECT_NEAR(render[k][axis], positions[k][axis], 0.004f) << k << " " << axis;
}

// A 5 x 5 triangle list's 56 edges come in blocks of eight pairs with no particle twice
// (the pair kernel's solver count), the rest after: the loaded cloth, stretched to 1.5
// times its size, gets from one pass of group 0 what solving every pair one at a time
// gives, its edges' errors cut by more than a quarter.
TEST_F(PhysicsCloth, ATriangleListsPairsComeInConflictFreeBlocks) {
  std::string source = "physicscloth\n";
  for (u32 i = 0; i < 25; ++i)
    source += "vertex " + std::to_string(0.2f * (i % 5)) + " " + std::to_string(0.2f * (i / 5)) + " 0\n";
  for (u32 y = 0; y < 4; ++y)
    for (u32 x = 0; x < 4; ++x) {
      const u32 a = 5 * y + x;
      source += "triangle " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + 5) + "\n";
      source += "triangle " + std::to_string(a + 1) + " " + std::to_string(a + 6) + " " + std::to_string(a + 5) + "\n";
    }
  source += "stiffness 0 1\n";
  Motion::ClothObject* cloth = LoadCloth(source);
  ASSERT_NE(nullptr, cloth);
  auto& list = static_cast<Motion::TriangleListCloth&>(*cloth);
  const Motion::ClothPairList& edges = list.m_Tables.m_PairLists[0];
  ASSERT_EQ(56u, edges.count);
  EXPECT_EQ(0u, list.m_Tables.m_PairLists[1].count);  // group 1 not switched on
  EXPECT_GT(edges.solverCount, 0u);
  EXPECT_EQ(0u, edges.solverCount % 8);
  for (u32 block = 0; block < edges.solverCount; block += 8) {
    std::vector<u32> seen;
    for (u32 i = block; i < block + 8; ++i) {
      for (u32 end : {edges.pairs[i] & 0xFFFF, edges.pairs[i] >> 16}) {
        EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), end)) << i;
        seen.push_back(end);
      }
    }
  }
  // The sum of the edges' errors, and the particles after one pass of group 0 with the
  // given solver count.
  auto error = [&] {
    f32 off = 0.0f;
    const Motion::QuantizedTable& table = list.m_Tables.m_Tables[0];
    for (u32 i = 0; i < edges.count; ++i) {
      const Motion::Vector4 &a = cloth->m_Vertices.data[edges.pairs[i] & 0xFFFF],
                            &b = cloth->m_Vertices.data[edges.pairs[i] >> 16];
      off += std::fabs(std::hypot(a.x - b.x, a.y - b.y) - table.Value(i));
    }
    return off;
  };
  EXPECT_LT(error(), 0.02f);
  for (u32 i = 0; i < 25; ++i) {
    cloth->m_Vertices.data[i].x *= 1.5f;
    cloth->m_Vertices.data[i].y *= 1.5f;
  }
  const f32 stretched = error();
  const std::vector<Motion::Vector4> start(cloth->m_Vertices.data, cloth->m_Vertices.data + 25);
  auto solve = [&](u32 solverCount) {
    std::copy(start.begin(), start.end(), cloth->m_Vertices.data);
    list.m_Tables.m_PairLists[0].solverCount = solverCount;
    Motion::TriangleListClothSolver solver;
    solver.Begin(cloth);
    solver.SolveConstraints(0);
    solver.End();
    return std::vector<Motion::Vector4>(cloth->m_Vertices.data, cloth->m_Vertices.data + 25);
  };
  const std::vector<Motion::Vector4> single = solve(0), blocked = solve(edges.solverCount);
  for (u32 i = 0; i < 25; ++i)
    for (u32 lane = 0; lane < 3; ++lane) EXPECT_NEAR(single[i][lane], blocked[i][lane], 1e-4f) << i;
  EXPECT_LT(error(), 0.75f * stretched);
}

// "frame W P..." attaches the particles to the frame they carry: at rest, and after the
// whole group is turned a quarter about z and moved, nothing is pulled; one particle put
// 0.2 off its place is pulled back toward it by the weight times the step.
TEST_F(PhysicsCloth, AFrameAttachmentKeepsItsShape) {
  Motion::ClothObject* cloth = LoadCloth("physicscloth\ngrid 4 4 0.25\npin 0\nframe 1 0 3 5 12 15\n");
  ASSERT_NE(nullptr, cloth);
  ASSERT_EQ(1u, cloth->m_FrameAttachments.count);
  Motion::ClothFrameAttachment& frame = *cloth->m_FrameAttachments.At(0);
  ASSERT_EQ(5u, frame.m_Points.count);
  EXPECT_EQ(65535, frame.m_Points[0].weight);
  EXPECT_EQ(12, frame.m_Points[3].particle);
  const u32 listed[5] = {0, 3, 5, 12, 15};
  auto step = [&](f32 dt) {
    Motion::FrameAttachmentSolver solver;
    solver.Init(cloth, &frame);
    solver.Apply(dt);
  };
  Motion::Vector4 rest[5];
  for (u32 i = 0; i < 5; ++i) rest[i] = cloth->m_Vertices.data[listed[i]];
  step(1.0f / 60.0f);
  for (u32 i = 0; i < 5; ++i) EXPECT_NEAR(rest[i].z, cloth->m_Vertices.data[listed[i]].z, 1e-5f) << i;
  // The quarter turn about z, (x, y, z) to (-y, x, z), and a move of (1, 2, 3).
  auto placed = [](const Motion::Vector4& p) { return Motion::Vector4{1.0f - p.y, 2.0f + p.x, 3.0f + p.z, p.w}; };
  for (u32 i = 0; i < 5; ++i)
    cloth->m_Vertices.data[listed[i]] = cloth->m_PreviousVertices.data[listed[i]] = placed(rest[i]);
  step(1.0f / 60.0f);
  for (u32 i = 0; i < 5; ++i) {
    const Motion::Vector4 want = placed(rest[i]), &got = cloth->m_Vertices.data[listed[i]];
    EXPECT_NEAR(want.x, got.x, 1e-4f) << i;
    EXPECT_NEAR(want.y, got.y, 1e-4f) << i;
    EXPECT_NEAR(want.z, got.z, 1e-4f) << i;
  }
  cloth->m_Vertices.data[5].z += 0.2f;
  const f32 before = cloth->m_Vertices.data[5].z - placed(rest[2]).z;
  step(0.5f);
  const f32 after = cloth->m_Vertices.data[5].z - placed(rest[2]).z;
  EXPECT_LT(after, 0.7f * before);
  EXPECT_GT(after, 0.0f);
}

// "friction M" holds a sheet on a ramp (a box turned 0.3 about x) that the sheet slides
// down without it.
TEST_F(PhysicsCloth, FrictionHoldsASheetOnARamp) {
  Motion::ClothCollider ramp;
  ramp.m_Kind = Motion::kColliderBox;
  ramp.m_Current.SetIdentity();
  const f32 c = std::cos(0.3f), s = std::sin(0.3f);
  ramp.m_Current.rotation.r1 = {0.0f, c, s, 0.0f};
  ramp.m_Current.rotation.r2 = {0.0f, -s, c, 0.0f};
  ramp.m_Current.translation = {0.2f, 0.2f, -0.55f, 0.0f};
  ramp.m_Previous.CopyFrom(ramp.m_Current);
  ramp.m_Dimensions[0] = ramp.m_Dimensions[1] = 2.0f;
  ramp.m_Dimensions[2] = 0.5f;
  f32 slid[2] = {};
  for (u32 rough = 0; rough < 2; ++rough) {
    Motion::Body* body = Load(std::string("physicscloth\ngrid 3 3 0.2\nlevel\nthickness 0.02\nstiffness 0 1\n") +
                              (rough ? "friction 0.9\n" : ""));
    ASSERT_NE(nullptr, body);
    auto* cloth = static_cast<Motion::ClothBody*>(body);
    cloth->SetColliders(&ramp, 1);
    auto middle = [&] {
      f32 y = 0.0f;
      for (u32 i = 0; i < 9; ++i) y += cloth->m_Cloth->m_Vertices.data[i].y / 9.0f;
      return y;
    };
    for (u32 frame = 0; frame < 10; ++frame) body->Step(1.0f / 60.0f);  // settles onto the ramp
    const f32 start = middle();
    for (u32 frame = 0; frame < 30; ++frame) body->Step(1.0f / 60.0f);
    slid[rough] = std::fabs(middle() - start);
  }
  EXPECT_GT(slid[0], 0.05f);
  EXPECT_LT(slid[1], 0.25f * slid[0]);
}

// "physicscollidermesh" makes a collider-mesh body: its vertices, triangles and position
// as given, its box from them.
TEST_F(PhysicsCloth, AColliderMeshLoadsAsItsBody) {
  const std::string source =
      "physicscollidermesh\nat 1 2 3\nvertex -1 -1 0\nvertex 1 -1 0\nvertex 1 1 0.5\nvertex -1 1 0.5\n"
      "triangle 0 1 2\ntriangle 0 2 3\n";
  ASSERT_TRUE(pack::IsPhysicsSource(source));
  Motion::Body* body = Load(source);
  ASSERT_NE(nullptr, body);
  ASSERT_TRUE(body->IsKindOf(Motion::BodyKind::kClothSecond));
  const Motion::ColliderMesh* mesh = static_cast<Motion::ColliderMeshBody*>(body)->m_Mesh;
  ASSERT_NE(nullptr, mesh);
  ASSERT_EQ(4u, mesh->m_Vertices.count);
  ASSERT_EQ(2u, mesh->m_Triangles.count);
  EXPECT_FLOAT_EQ(0.5f, mesh->m_Vertices[2].z);
  EXPECT_EQ(3, mesh->m_Triangles.data[5]);
  f32 at[3];
  Motion::BodyGetPosition(body, at);
  EXPECT_EQ(std::vector<f32>({1, 2, 3}), std::vector<f32>(at, at + 3));
  EXPECT_FLOAT_EQ(3.5f, body->state->bounds.max[2]);
}

// Two cloths that meet, and a cloth on a collider mesh, as written: a small sheet (priority
// 0, thickness 0.05) falling 0.1 onto a larger fixed one (priority 1, the higher) and,
// apart, onto a collider mesh, rests on each its thickness above it; with the priorities
// the other way round the falling sheet passes through the fixed one. (The test catches a
// particle only within the thickness of a surface: a fall of 0.1 moves a particle less
// than that in a step.)
TEST_F(PhysicsCloth, ClothsMeetEachOtherAndTheColliderMesh) {
  std::string fixedSheet = "physicscloth\ngrid 6 6 0.25\nlevel\nat -0.1 0.1 0\npriority ";
  std::string fixedRows;
  for (u32 row = 0; row < 6; ++row) fixedRows += "pin " + std::to_string(row) + "\n";
  const std::string falling =
      "physicscloth\ngrid 4 4 0.25\nlevel\nat 0.2 -0.2 0.15\nthickness 0.05\nstiffness 0 1\npriority 0\n";
  const std::string ramp =
      "physicscollidermesh\nat 0.1 -0.1 0\nvertex -1 -1 0\nvertex 2 -1 0\nvertex 2 1 0\n"
      "vertex -1 1 0\ntriangle 0 1 2\ntriangle 0 2 3\n";
  for (u32 higher : {1u, 0u}) {
    SCOPED_TRACE(higher);
    Motion::Body* lower = Load(fixedSheet + std::to_string(higher) + "\n" + fixedRows);
    ASSERT_NE(nullptr, lower);
    m_Body = nullptr;  // kept below
    Motion::Body* top = Load(falling);
    ASSERT_NE(nullptr, top);
    m_Body = nullptr;
    auto* topBody = static_cast<Motion::ClothBody*>(top);
    Motion::ClothObject* under = static_cast<Motion::ClothBody*>(lower)->m_Cloth;
    Motion::ClothCollider collider;
    collider.m_Kind = Motion::kColliderCloth;
    collider.m_Cloth = under;
    for (u32 axis = 0; axis < 3; ++axis)
      collider.m_Current.translation[axis] = lower->transform.translation[axis] - top->transform.translation[axis];
    collider.m_Previous.CopyFrom(collider.m_Current);
    topBody->SetColliders(&collider, 1);
    for (u32 frame = 0; frame < 40; ++frame) top->Step(1.0f / 60.0f);
    f32 lowest = 1.0f;
    for (u32 i = 0; i < topBody->m_Cloth->m_VerticesCount; ++i)
      lowest = std::min(lowest, topBody->m_Cloth->m_Vertices.data[i].z + top->transform.translation[2]);
    if (higher)
      EXPECT_NEAR(0.05f, lowest, 0.005f);
    else
      EXPECT_LT(lowest, -0.1f);
    Motion::DestroyBody(&top);
    Motion::DestroyBody(&lower);
  }

  Motion::Body* mesh = Load(ramp);
  ASSERT_NE(nullptr, mesh);
  m_Body = nullptr;
  Motion::Body* top = Load(falling);
  ASSERT_NE(nullptr, top);
  auto* topBody = static_cast<Motion::ClothBody*>(top);
  Motion::ClothCollider collider;
  collider.m_Kind = Motion::kColliderTriangleMesh;
  collider.m_Mesh = static_cast<Motion::ColliderMeshBody*>(mesh)->m_Mesh;
  for (u32 axis = 0; axis < 3; ++axis)
    collider.m_Current.translation[axis] = mesh->transform.translation[axis] - top->transform.translation[axis];
  collider.m_Previous.CopyFrom(collider.m_Current);
  topBody->SetColliders(&collider, 1);
  for (u32 frame = 0; frame < 40; ++frame) top->Step(1.0f / 60.0f);
  f32 lowest = 1.0f;
  for (u32 i = 0; i < topBody->m_Cloth->m_VerticesCount; ++i)
    lowest = std::min(lowest, topBody->m_Cloth->m_Vertices.data[i].z + top->transform.translation[2]);
  EXPECT_NEAR(0.05f, lowest, 0.005f);
  Motion::DestroyBody(&mesh);
}

// Bad cloth and collider-mesh statements, and descriptions that do not hold together,
// are refused with their line.
TEST_F(PhysicsCloth, BadStatementsNameTheLine) {
  const std::string sheet = "physicscloth\ngrid 8 8 0.25\n";
  const std::string list = "physicscloth\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\ntriangle 0 1 2\n";
  struct Case {
    std::string source;
    std::string error;
  };
  const std::vector<Case> cases = {
      {sheet + "tear 1\n", "m.wtx:3: a tear factor is above 1 (the stretch, over the rest length, that tears)"},
      {sheet + "stiffness 0 1\ntear 2\n",
       "m.wtx:4: a tearable cloth is a grid with binary groups 0 and 1 switched on (stiffness 0 and 1)"},
      {list + "stiffness 0 1\nstiffness 1 1\ntear 2\n",
       "m.wtx:8: a tearable cloth is a grid with binary groups 0 and 1 switched on (stiffness 0 and 1)"},
      {sheet + "friction -0.1\n", "m.wtx:3: a friction is 0 or more"},
      {sheet + "priority 256\n", "m.wtx:3: a priority is 0 to 255"},
      {sheet + "friction nan\n", "m.wtx:3: unknown or malformed statement for a physics cloth: friction"},
      {sheet + "frame 1 0 1\n", "m.wtx:3: a frame is a weight and at least three particles"},
      {sheet + "frame 0 0 1 8\n", "m.wtx:3: a frame's weight lies in (0, 1]"},
      {sheet + "frame 1 0 1 1\n", "m.wtx:3: a frame names each particle once"},
      {sheet + "frame 1 0 1 64\n", "m.wtx:3: a frame's particles lie in the cloth"},
      {sheet + "frame 1 0 1 2 3\n", "m.wtx:3: a frame's particles must not lie on one line"},
      {sheet + "vertex 0 0 0\n", "m.wtx:3: a cloth is a grid or a triangle list, not both"},
      {"physicscloth\nvertex 0 0 0\ntriangle 0 0 1\n", "m.wtx:3: a triangle names three vertices given before it"},
      {"physicscloth\nvertex 0 0 0\nvertex 1 0 0\ntriangle 0 1 1\n",
       "m.wtx:4: a triangle names three different vertices"},
      {"physicscloth\nvertex 0 0 0\n", "m.wtx:2: a cloth needs a grid statement, or vertices and triangles"},
      {list + "pin 0\n", "m.wtx:6: pin, level and wrap are for a grid cloth (fix pins a particle of a triangle list)"},
      {list + "fix 3\n", "m.wtx:6: a fixed particle lies in the cloth"},
      {list + "gpu\n", "m.wtx:6: the GPU data record is for a grid cloth"},
      {list + "stiffness 2 1\n", "m.wtx:6: a triangle-list cloth has binary groups 0 and 1"},
      {sheet + "mapped 0 0\n", "m.wtx:3: unknown or malformed statement for a physics cloth: mapped"},
      {"physicscollidermesh\nvertex 0 0 0\n", "m.wtx:2: a collider mesh needs vertices and triangles"},
      {"physicscollidermesh\nvertex 0 0 0\ntriangle 0 1 2\n",
       "m.wtx:3: a triangle names three vertices given before it"},
      {"physicscollidermesh\nsphere 1\n", "m.wtx:2: unknown or malformed statement for a collider mesh: sphere"},
  };
  for (const Case& c : cases) {
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_FALSE(pack::CompilePhysicsSource(c.source, "m.wtx", 1, out, &error)) << c.source;
    EXPECT_EQ(c.error, error);
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
