// The pack tool's physics step: a mesh description becomes a chunk stream the physics
// library loads as it was built; errors name the line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "motion/interface/trianglemeshcalls.h"
#include "motion/runtime/motion.h"
#include "motion/shapes/trianglemesh.h"
#include "tools/pack/physicssource.h"

namespace {

TEST(PhysicsSource, AMeshDescriptionLoadsAsBuilt) {
  const std::string source =
      "physicsmesh   # a square and a triangle with two corners in one place\n"
      "vertex -5 -20 -1\n"
      "vertex 35 -20 -1\n"
      "vertex 35 20 -1\n"
      "vertex -5 20 -1\n"
      "triangle 0 1 2\n"
      "triangle 0 0 3\n"
      "triangle 0 2 3\n";
  ASSERT_TRUE(pack::IsPhysicsSource(source));
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompilePhysicsSource(source, "ground.wtx", 0x00300070, out, &error)) << error;
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ("ground.phm", out[0].name);
  EXPECT_EQ(0x00300070u, out[0].key);

  Motion::SetWorkerThreads(0, nullptr);
  ASSERT_EQ(0, Motion::Initialize());
  Motion::TriangleMesh* mesh = Motion::CreateTriangleMeshFromData(out[0].data.data(), static_cast<u32>(out[0].data.size()));
  ASSERT_NE(nullptr, mesh);
  EXPECT_EQ(2u, mesh->triangles.count);
  EXPECT_EQ(1, mesh->tree.nodeCount);
  EXPECT_EQ(5u, mesh->edges.count);  // the shared diagonal and four open sides
  EXPECT_EQ(2, mesh->regionIds[0]);
  EXPECT_EQ(2, mesh->regionIds[1]);
  EXPECT_EQ(2u, mesh->InputIndex(1));  // the caller's numbers survive the removal
  EXPECT_FLOAT_EQ(-20.0f, mesh->tree.minimum[1]);
  Motion::Shutdown();  // releases the mesh
}

TEST(PhysicsSource, ErrorsNameTheLine) {
  struct Case {
    std::string source;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"physicsmesh\nvertex 0 0 x\n", "m.wtx:2: a vertex is three numbers"},
      {"physicsmesh\nvertex 0 0 0\ntriangle 0 0 1\n", "m.wtx:3: a triangle names three vertices given before it"},
      {"physicsmesh\n\nbox 1\n", "m.wtx:3: unknown or malformed statement for a physics mesh: box"},
      {"physicsmesh extra\n", "m.wtx:1: the first statement is physicsmesh"},
  };
  for (const Case& c : cases) {
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_FALSE(pack::CompilePhysicsSource(c.source, "m.wtx", 1, out, &error));
    EXPECT_EQ(c.error, error);
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
