// The pack tool's physics step: a mesh description becomes a chunk stream the physics
// library loads as it was built; errors name the line.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "motion/cloth/clothbody.h"
#include "motion/cloth/gridcloth.h"
#include "motion/interface/bodycalls.h"
#include "motion/interface/trianglemeshcalls.h"
#include "motion/joints/customjoint.h"
#include "motion/joints/joints.h"
#include "motion/runtime/bodyfactory.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/motion.h"
#include "motion/runtime/root.h"
#include "motion/shapes/convexhull.h"
#include "motion/shapes/heightfield.h"
#include "motion/shapes/trianglemesh.h"
#include "motion/world/bodygroup.h"
#include "motion/world/rigidbody.h"
#include "tools/pack/physhapewriter.h"
#include "tools/pack/physicssource.h"
#include "tools/pack/zdewriter.h"

namespace {

// The compiler has to drop the triangle that repeats a corner, and the library has to load what is
// left. Corners 0 0 3 enclose no area, so three described triangles become two, and the second
// survivor must still answer to its original number, 2. The source also opens with a trailing #
// comment on its first statement, so the parser's comment handling is exercised too.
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
  // The output name is the source name with its extension replaced, .wtx by .phm for a mesh. The
  // key passed in comes back unchanged on the produced file.
  EXPECT_EQ("ground.phm", out[0].name);
  EXPECT_EQ(0x00300070u, out[0].key);

  // The thread count is set before Initialize in each test that loads the library, with zero
  // workers. Keep that order when copying this block into a new test.
  Motion::SetWorkerThreads(0, nullptr);
  ASSERT_EQ(0, Motion::Initialize());
  Motion::TriangleMesh* mesh = Motion::CreateTriangleMeshFromData(out[0].data.data(), static_cast<u32>(out[0].data.size()));
  // ASSERT rather than EXPECT, because it returns from the test at once, and the lines below would
  // dereference a null mesh.
  ASSERT_NE(nullptr, mesh);
  // Three triangles were described and the one with two equal corners is gone. Two triangles have
  // six sides between them; the diagonal 0-2 is counted once, which gives the five edges checked
  // below.
  EXPECT_EQ(2u, mesh->triangles.count);
  EXPECT_EQ(1, mesh->tree.nodeCount);
  EXPECT_EQ(5u, mesh->edges.count);  // the shared diagonal and four open sides
  // Both triangles lie in the plane z = -1 and share an edge, and they are expected to carry the
  // same region id.
  EXPECT_EQ(2, mesh->regionIds[0]);
  EXPECT_EQ(2, mesh->regionIds[1]);
  EXPECT_EQ(2u, mesh->InputIndex(1));  // the caller's numbers survive the removal
  // The tree's lower bound in y is the lowest y among the vertices, -20.
  EXPECT_FLOAT_EQ(-20.0f, mesh->tree.minimum[1]);
  Motion::Shutdown();  // releases the mesh
}

// A scene description becomes a stream the library's scene loader reads whole: the groups
// with their bodies in order, the shapes as described (a hull built from its points, the
// heightfield's heights), rigid masses, and the joints with their anchors and limits.
TEST(PhysicsSource, ASceneDescriptionLoadsWhole) {
  const std::string source =
      "physicsscene\n"
      "group\n"
      "static 1 2 3\n"
      "heightfield 3 2 4 2\n"
      "heights 0 0.5 0\n"
      "heights 0.25 0 1\n"
      "rigid 0 0 5 2\n"
      "hull 0 0 0  1 0 0  0 1 0  0 0 1  0.2 0.2 0.2  0.6 0.6 0.6\n"  // the fifth point is inside
      "capsule 0.2 0.3\n"
      "group\n"
      "static 0 0 3\n"
      "sphere 0.1\n"
      "rigid 0.6 0 3 1\n"
      "box 0.2 0.2 0.2\n"
      "spherical 1 0 -0.3 0 0 0.3 0 0\n"
      "cone 1.5 1.25\n"
      "sixdof 1 0 0 0 0.5 0 0 0\n"
      "limit 2 -0.3 0.3\n"
      "custom 1 0\n"
      "row 0 0 1  0 0 0  0 0 0  0 0 0  0\n"
      "row 1 0 0  0 0 0  0 0 -1  0 0 0  0.5\n";
  ASSERT_TRUE(pack::IsPhysicsSource(source));
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompilePhysicsSource(source, "scene.wtx", 0x00300120, out, &error)) << error;
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ("scene.phs", out[0].name);

  Motion::SetWorkerThreads(0, nullptr);
  ASSERT_EQ(0, Motion::Initialize());
  Motion::Root& root = *Motion::g_Root;
  // The root's group count is taken before loading, and the checks index from it, so they hold
  // whether or not the root already has groups after Initialize.
  const u32 groupsBefore = root.bodyGroups.count;
  const u8 broadPhase = 1;
  {
    // The reader lives only for the load. What is checked afterwards belongs to the root, apart
    // from the failed flag, which must be read inside this block.
    Motion::ChunkReader reader(out[0].data.data(), static_cast<u32>(out[0].data.size()));
    root.LoadScene(reader, &broadPhase);
    EXPECT_EQ(0, reader.failed);
  }
  // These counts are asserted because the indexing below relies on them: a missing group or body
  // would otherwise be read out of range.
  ASSERT_EQ(groupsBefore + 2, root.bodyGroups.count);
  auto* ground = static_cast<Motion::BodyGroup*>(root.bodyGroups[groupsBefore]);
  auto* chain = static_cast<Motion::BodyGroup*>(root.bodyGroups[groupsBefore + 1]);
  ASSERT_EQ(2u, ground->BodyCount());
  ASSERT_EQ(2u, chain->BodyCount());
  f32 at[3];
  Motion::BodyGetPosition(ground->GetBody(0), at);
  EXPECT_EQ(std::vector<f32>({1, 2, 3}), std::vector<f32>(at, at + 3));
  const auto* field = static_cast<const Motion::StaticBody*>(ground->GetBody(0))->Entry(0).shape;
  // The shape kind has to be confirmed before the downcast on the next line, since static_cast
  // does no check of its own.
  ASSERT_EQ(Motion::ShapeKind::kHeightField, field->kind);
  const auto& heights = static_cast<const Motion::HeightField&>(*field);
  EXPECT_EQ(3, heights.columns);
  EXPECT_EQ(2, heights.rows);
  // The two heights statements fill one array in reading order: 3 columns by 2 rows is six values,
  // and index 5 is the last value of the second line.
  EXPECT_FLOAT_EQ(1.0f, heights.heights[5]);
  const auto* rock = static_cast<const Motion::RigidBody*>(ground->GetBody(1));
  EXPECT_FLOAT_EQ(2.0f, rock->mass);
  ASSERT_EQ(2u, rock->EntryCount());
  ASSERT_EQ(Motion::ShapeKind::kConvexHull, rock->Entry(0).shape->kind);
  // Six points go in and five come out. The point (0.2, 0.2, 0.2) has a coordinate sum of 0.6,
  // inside the slanted face where the sum is 1, so it is dropped; (0.6, 0.6, 0.6) sums to 1.8,
  // lies outside and stays.
  EXPECT_EQ(5u, static_cast<const Motion::ConvexHullShape*>(rock->Entry(0).shape)->VertexCount());
  EXPECT_EQ(Motion::ShapeKind::kCapsule, rock->Entry(1).shape->kind);
  ASSERT_EQ(0u, ground->JointCount());
  ASSERT_EQ(3u, chain->JointCount());
  const auto* spherical = static_cast<const Motion::SphericalJoint*>(chain->GetJoint(0));
  ASSERT_EQ(Motion::SphericalJoint::kKind, spherical->GetKind());
  // The joint reads "spherical 1 0", so the body named first, number 1, must be the first of the
  // pair. Swapping the two would also swap which anchor belongs to which body.
  EXPECT_EQ(chain->GetBody(1), spherical->key.first);
  EXPECT_FLOAT_EQ(-0.3f, spherical->descriptor.anchorA.x);
  EXPECT_FLOAT_EQ(1.25f, spherical->descriptor.coneLimit2);
  const auto* sixDof = static_cast<const Motion::SixDofJoint*>(chain->GetJoint(1));
  ASSERT_EQ(Motion::SixDofJoint::kKind, sixDof->GetKind());
  // Only axis 2 is named by a limit statement, which gives the axis, then the minimum and the
  // maximum.
  EXPECT_EQ(Motion::SixDofFreedom::kLimited, sixDof->descriptor.axes[2].freedom);
  EXPECT_FLOAT_EQ(0.3f, sixDof->descriptor.axes[2].limitMax);
  EXPECT_FLOAT_EQ(0.5f, sixDof->descriptor.anchorA.z);
  // The custom joint keeps its rows as written (the stream carries no callback).
  const auto* custom = static_cast<const Motion::CustomJoint*>(chain->GetJoint(2));
  ASSERT_EQ(Motion::CustomJoint::kKind, custom->GetKind());
  ASSERT_EQ(2u, custom->rowCount);
  EXPECT_EQ(nullptr, custom->callback);
  // In a row the first three numbers are linearA, the third group of three is linearB, and the
  // last number is the target speed. The second row's -1 is the ninth number and so lands in
  // linearB[2].
  EXPECT_FLOAT_EQ(1.0f, custom->rows[0].linearA[2]);
  EXPECT_FLOAT_EQ(-1.0f, custom->rows[1].linearB[2]);
  EXPECT_FLOAT_EQ(0.5f, custom->rows[1].targetSpeed);
  // A row statement has no place for force limits, so the lower limit is expected to be the most
  // negative finite float, which leaves the row unbounded in practice.
  EXPECT_EQ(-std::numeric_limits<f32>::max(), custom->rows[1].lowerLimit);
  // The call gets the address of the loop's own copy, so ground and chain keep their old values
  // and must not be used after this loop. The groups are destroyed while the library is still up,
  // before Shutdown.
  for (Motion::BodyGroup* group : {ground, chain}) Motion::DestroyBodyGroup(&group);
  Motion::Shutdown();
}

// A cloth description becomes one cloth body's stream that the library reads alone: the
// body where the description puts it, the grid, its pinned row, its normals computed on
// reading and its groups' settings; a wrap adds the seam's triangles.
TEST(PhysicsSource, AClothDescriptionLoadsAsOneClothBody) {
  const std::string sheet =
      "physicscloth\n"
      "grid 8 8 0.25\n"
      "at -41 -42.5 6\n"
      "pin 0\n"
      "normals\n"
      "stiffness 1 0.5\n"
      "range 1 0.01 0.2\n";
  ASSERT_TRUE(pack::IsPhysicsSource(sheet));
  Motion::SetWorkerThreads(0, nullptr);
  ASSERT_EQ(0, Motion::Initialize());
  struct Case {
    std::string source;
    // An open 8 by 8 grid has 7 x 7 squares of two triangles, 98. Wrapping one direction adds a
    // strip of 7 squares, so 8 x 7 x 2 = 112.
    u32 triangles;
    bool normals;
  };
  for (const Case& c : {Case{sheet, 98, true}, Case{"physicscloth\ngrid 8 8 0.25\nwrap 1 0\n", 112, false}}) {
    std::vector<pack::PackFile> out;
    std::string error;
    ASSERT_TRUE(pack::CompilePhysicsSource(c.source, "cloth.wtx", 0x00300121, out, &error)) << error;
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ("cloth.phc", out[0].name);
    Motion::Body* body = Motion::CreateBodyFromData(out[0].data.data(), static_cast<u32>(out[0].data.size()));
    ASSERT_NE(nullptr, body);
    ASSERT_TRUE(body->IsKindOf(Motion::BodyKind::kCloth));
    // The cast to ClothBody relies on the kind check just above, and the null check that follows
    // guards the reads of the grid.
    const auto* cloth = static_cast<const Motion::GridCloth*>(static_cast<Motion::ClothBody*>(body)->m_Cloth);
    ASSERT_NE(nullptr, cloth);
    // Both cases have 64 vertices: a wrap joins existing columns with triangles and duplicates no
    // particle along the seam.
    EXPECT_EQ(64u, cloth->m_VerticesCount);
    EXPECT_EQ(c.triangles, cloth->GetTriangleCount());
    // Normals are present exactly when the description asks for them; without the statement the
    // array pointer is null.
    ASSERT_EQ(c.normals, cloth->m_Normals.data != nullptr);
    if (c.normals) {
      f32 at[3];
      Motion::BodyGetPosition(body, at);
      EXPECT_EQ(std::vector<f32>({-41, -42.5f, 6}), std::vector<f32>(at, at + 3));
      // Row 0 on top and pinned; the sheet lies in the x-z plane, so every normal is along y.
      for (u32 i = 0; i < 64; ++i) {
        // The w component marks the pin: -1 for a fixed particle and 0 for a free one. Only row 0,
        // indices 0 to 7, is named by the pin statement.
        EXPECT_EQ(i < 8 ? -1.0f : 0.0f, cloth->m_Vertices.data[i].w) << i;
        // Vertices are relative to the body: row 0 has z = 0 although the body stands at z = 6.
        // Row 7, for example i = 60, has z = -0.25 x 7 = -1.75.
        EXPECT_FLOAT_EQ(-0.25f * static_cast<f32>(i / 8), cloth->m_Vertices.data[i].z) << i;
        // Taking the absolute value leaves the side the normals point to open; the test fixes
        // their axis and not their sign.
        EXPECT_NEAR(1.0f, std::fabs(cloth->m_Normals.data[i].y), 1e-3f) << i;
      }
      // Both settings statements name group 1: its stiffness is 0.5, and the second number of its
      // range becomes the largest correction. Group 0 is not mentioned and must stay switched off.
      EXPECT_FLOAT_EQ(0.5f, cloth->m_Settings.m_Stiffness[1]);
      EXPECT_FLOAT_EQ(0.2f, cloth->m_Settings.m_MaxCorrection[1]);
      EXPECT_EQ(1, cloth->m_Settings.Switch(1));
      EXPECT_EQ(0, cloth->m_Settings.Switch(0));
    }
    Motion::DestroyBody(&body);
  }
  Motion::Shutdown();
}

// "level" lays the sheet flat with its rows along -y; the binary groups switched on get
// the sheet's rest lengths (a seam pair of a grid that does not wrap, and a column past
// the width in a row's last block, 255); "damping" sets the damping, "thickness" the thickness.
TEST(PhysicsSource, ALevelClothCarriesItsRestLengths) {
  Motion::SetWorkerThreads(0, nullptr);
  ASSERT_EQ(0, Motion::Initialize());
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompilePhysicsSource("physicscloth\ngrid 5 3 0.25\nlevel\npin 0\ndamping 0.02\nthickness 0.03\n"
                                         "stiffness 0 1\nstiffness 1 1\n",
                                         "cloth.wtx", 1, out, &error))
      << error;
  ASSERT_EQ(1u, out.size());
  Motion::Body* body = Motion::CreateBodyFromData(out[0].data.data(), static_cast<u32>(out[0].data.size()));
  ASSERT_NE(nullptr, body);
  const auto* cloth = static_cast<const Motion::GridCloth*>(static_cast<Motion::ClothBody*>(body)->m_Cloth);
  ASSERT_NE(nullptr, cloth);
  EXPECT_FLOAT_EQ(0.02f, cloth->m_Settings.m_Damping);
  EXPECT_FLOAT_EQ(0.03f, cloth->m_Settings.m_Thickness);
  for (u32 i = 0; i < 15; ++i) {
    // Index i is column i % 5 of row i / 5. For i = 13 that is column 3 of row 2, at x = 0.75 and
    // y = -0.5.
    EXPECT_FLOAT_EQ(0.25f * static_cast<f32>(i % 5), cloth->m_Vertices.data[i].x) << i;
    EXPECT_FLOAT_EQ(-0.25f * static_cast<f32>(i / 5), cloth->m_Vertices.data[i].y) << i;
    EXPECT_EQ(0.0f, cloth->m_Vertices.data[i].z) << i;
  }
  const Motion::QuantizedTable& structural = cloth->m_Tables.m_Tables[0];
  const Motion::QuantizedTable& shear = cloth->m_Tables.m_Tables[1];
  // Three rows of one 16-byte block each need 48 bytes. The bound is checked first because the
  // lines below index raw bytes as far as 33.
  ASSERT_GE(16u * structural.units, 48u);  // one block of eight columns a row
  // Row 1 (bytes 16 on), column 3: right and down exist; column 4: its right pair crosses
  // the seam; columns 5 to 7 lie past the width; row 2's down pairs cross the seam.
  EXPECT_NEAR(0.25f, structural.Value(16 + 6), structural.scale);
  EXPECT_NEAR(0.25f, structural.Value(16 + 7), structural.scale);
  EXPECT_LT(structural.Value(16 + 7), structural.magic);
  // Column 4 is the last of the row, and its right neighbour would be column 0 across the seam.
  // With no wrap that pair does not exist and is marked 255, while the down pair beside it is
  // real.
  EXPECT_EQ(255, structural.bytes[16 + 8]);
  EXPECT_NEAR(0.25f, structural.Value(16 + 9), structural.scale);
  for (u32 b = 10; b < 16; ++b) EXPECT_EQ(255, structural.bytes[16 + b]) << b;
  EXPECT_EQ(255, structural.bytes[32 + 1]);
  // The shear table holds diagonals, so the rest length is 0.25 x sqrt(2), about 0.354. Byte 8 is
  // the first pair of column 4, which again would cross the seam.
  EXPECT_NEAR(0.25f * std::sqrt(2.0f), shear.Value(0), shear.scale);
  EXPECT_NEAR(0.25f * std::sqrt(2.0f), shear.Value(1), shear.scale);
  EXPECT_EQ(255, shear.bytes[8]);
  Motion::DestroyBody(&body);
  Motion::Shutdown();
}

// The expected bytes come from the library's writer fed with records filled by hand, so this
// compares what the parser understood and not the byte layout. The second material leaves out its
// name, which must become an empty string. Hexadecimal and decimal words are both used, and
// 0x80000001 needs all 32 bits of an unsigned word.
TEST(PhysicsSource, AMaterialDescriptionBecomesAGameMaterialLibrary) {
  const std::string source =
      "gmat\n"
      "version 1\n"
      "bigendian\n"
      "material 3 0.5 0.25 7 8 9 0x10 0.8 0.1 0x80000001 stone\n"
      "material 9 2 0.75 1 2 3 4 0.3 0.6 5\n";
  ASSERT_TRUE(pack::IsPhysicsSource(source));
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompilePhysicsSource(source, "materials.wtx", 0x00300090, out, &error)) << error;
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ("materials.gml", out[0].name);
  EXPECT_EQ(0x00300090u, out[0].key);
  std::vector<pack::GmatSourceRecord> records(2);
  records[0] = {3, 0.5f, 0.25f, 7, 8, 9, 0x10, 0.8f, 0.1f, 0x80000001u, "stone"};
  records[1] = {9, 2.0f, 0.75f, 1, 2, 3, 4, 0.3f, 0.6f, 5, ""};
  EXPECT_EQ(pack::WriteGmatFile(records, 1, true), out[0].data);
  // Header (32 bytes), count and 4 bytes, then two records of 156 bytes.
  EXPECT_EQ(32u + 8u + 2u * 156u, out[0].data.size());
}

TEST(PhysicsSource, ErrorsNameTheLine) {
  struct Case {
    std::string source;
    std::string error;
  };
  // Several cases sit just past a limit: a seventh row, axis 6, damping exactly 1, a grid one
  // particle wide. A material with nine values is malformed, while ten values with an unreadable
  // last one get the more specific message. Equal material ids fail because the order must
  // strictly rise.
  const std::vector<Case> cases = {
      {"physicsmesh\nvertex 0 0 x\n", "m.wtx:2: a vertex is three numbers"},
      {"physicsmesh\nvertex 0 0 0\ntriangle 0 0 1\n", "m.wtx:3: a triangle names three vertices given before it"},
      {"physicsmesh\n\nbox 1\n", "m.wtx:3: unknown or malformed statement for a physics mesh: box"},
      {"physicsmesh extra\n", "m.wtx:1: the first statement is physicsmesh"},
      {"gmat\nversion 3\n", "m.wtx:2: a version is 0, 1 or 2"},
      {"gmat\nmaterial 1 1 0 0 0 0 0 0.5 0\n",
       "m.wtx:2: unknown or malformed statement for a game material library: material"},
      {"gmat\nmaterial 1 1 0 0 0 0 0 0.5 0 x\n",
       "m.wtx:2: a material is an id, two numbers, four words, two numbers and a word"},
      {"gmat\nmaterial 2 1 0 0 0 0 0 0.5 0 0\nmaterial 2 1 0 0 0 0 0 0.5 0 0\n", "m.wtx:3: material ids must rise"},
      {"physicsscene\nstatic 0 0 0\n", "m.wtx:2: a body or joint comes after a group statement"},
      {"physicsscene\ngroup\nstatic 0 0 0\nheightfield 2 2 1 1\nheights 0 0 0\n",
       "m.wtx:5: a heightfield needs columns x rows heights"},
      {"physicsscene\ngroup\nrigid 0 0 0 1\nhull 0 0 0 1 0 0 0 1 0\n", "m.wtx:4: malformed hull statement"},
      {"physicsscene\ngroup\nstatic 0 0 0\nsphere 1\nspherical 0 0 0 0 0 0 0 0\n",
       "m.wtx:5: a joint names two bodies of its group"},
      {"physicsscene\ngroup\nstatic 0 0 0\nrigid 0 0 1 1\nsixdof 1 0 0 0 0 0 0 0\nlimit 6 0 1\n",
       "m.wtx:6: a limit names an axis 0 to 5"},
      {"physicsscene\ngroup\nstatic 0 0 0\nrigid 0 0 1 1\nrow 0 0 1 0 0 0 0 0 0 0 0 0 0\n",
       "m.wtx:5: a row follows a custom joint"},
      {"physicsscene\ngroup\nstatic 0 0 0\nrigid 0 0 1 1\ncustom 1 0\n"
       "row 0 0 1 0 0 0 0 0 0 0 0 0 0\nrow 0 0 1 0 0 0 0 0 0 0 0 0 0\nrow 0 0 1 0 0 0 0 0 0 0 0 0 0\n"
       "row 0 0 1 0 0 0 0 0 0 0 0 0 0\nrow 0 0 1 0 0 0 0 0 0 0 0 0 0\nrow 0 0 1 0 0 0 0 0 0 0 0 0 0\n"
       "row 0 0 1 0 0 0 0 0 0 0 0 0 0\n",
       "m.wtx:12: a custom joint has at most 6 rows"},
      {"physicscloth\ngrid 1 8 0.25\n",
       "m.wtx:2: a grid is 2 to 255 particles wide and high, a positive spacing apart"},
      {"physicscloth\ngrid 8 8 0\n", "m.wtx:2: a grid is 2 to 255 particles wide and high, a positive spacing apart"},
      {"physicscloth\ngrid 8 8 0.25\nwrap 2 0\n", "m.wtx:3: a wrap is two switches, 0 or 1"},
      {"physicscloth\ngrid 8 8 0.25\nstiffness 3 1\n", "m.wtx:3: a stiffness names a group 0 to 2"},
      {"physicscloth\ngrid 8 8 0.25\ndamping 1\n", "m.wtx:3: a damping lies in [0, 1)"},
      {"physicscloth\ngrid 8 8 0.25\nthickness -0.1\n", "m.wtx:3: a thickness lies in [0, 1)"},
      {"physicscloth\ngrid 8 8 0.25\niterations 4\n",
       "m.wtx:3: unknown or malformed statement for a physics cloth: iterations"},
  };
  for (const Case& c : cases) {
    // Output and error are fresh for each case, so a message left from an earlier one cannot make
    // a later case pass. A failed compile must also leave no file behind.
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_FALSE(pack::CompilePhysicsSource(c.source, "m.wtx", 1, out, &error));
    EXPECT_EQ(c.error, error);
    EXPECT_TRUE(out.empty());
  }
  // Checks made once the whole description is read.
  for (const std::string source : {"physicscloth\npin 0\n", "physicscloth\ngrid 8 8 0.25\npin 8\n"}) {
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_FALSE(pack::CompilePhysicsSource(source, "m.wtx", 1, out, &error));
    EXPECT_TRUE(error.find("a cloth needs a grid statement") != std::string::npos ||
                error.find("a pinned row lies in the grid") != std::string::npos)
        << error;
  }
}

}  // namespace

namespace {

// Statements after a shape, such as at, material, group and shapeflags, change the latest shape
// only. The capsule that follows the box therefore keeps the record's defaults, and its expected
// record sets nothing beyond kind and size. A hull here is named by the key of its geometry,
// unlike the scene's hull, which lists points.
TEST(PhysicsSource, APhysicsObjectDescriptionBecomesItsFile) {
  const std::string source =
      "phy\n"
      "version 47\n"
      "bigendian\n"
      "library 0x00300091\n"
      "body 1\n"
      "mass 2.5\n"
      "box 0.5 0.5 0.5\n"
      "at 0 0 1\n"
      "material 7\n"
      "group 4\n"
      "shapeflags 0x18\n"
      "capsule 0.25 1\n"
      "body 0\n"
      "hull 0x003000A5\n";
  ASSERT_TRUE(pack::IsPhysicsSource(source));
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompilePhysicsSource(source, "crate.wtx", 0x00200020, out, &error)) << error;
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ("crate.mtn", out[0].name);

  pack::PhyObjectSource expected;
  expected.version = 47;
  expected.bigEndian = true;
  expected.libraryKey = 0x00300091;
  pack::PhyBodySourceRecord crate;
  crate.mass = 2.5f;
  // The description has no bodyflags statement for this body, so the 0x1 is not read from the
  // text; the compiler has to arrive at it by itself.
  crate.flags = 0x1;
  pack::PhyShapeSourceRecord box;
  box.kind = 1;
  box.halfExtents[0] = box.halfExtents[1] = box.halfExtents[2] = 0.5f;
  // Elements 12 to 14 of the transform hold the translation, so "at 0 0 1" ends up in element 14.
  box.transformInBody[14] = 1.0f;
  box.materialId = 7;
  box.collisionGroup = 4;
  box.flags = 0x18;
  pack::PhyShapeSourceRecord capsule;
  capsule.kind = 2;
  capsule.radius = 0.25f;
  capsule.halfHeight = 1.0f;
  crate.shapes = {box, capsule};
  pack::PhyBodySourceRecord ground;
  ground.kind = 0;
  pack::PhyShapeSourceRecord hull;
  hull.kind = 4;
  hull.geometryKey = 0x003000A5;
  ground.shapes = {hull};
  expected.bodies = {crate, ground};
  EXPECT_EQ(pack::WritePhyObjectFile(expected), out[0].data);
}

// Fields not set on the expected records stay at their defaults, so this also checks that the
// compiler invents nothing for what the text leaves out, the version and byte order among them.
TEST(PhysicsSource, ConstraintsAndActionsBecomeTheirRecords) {
  const std::string source =
      "phy\n"
      "body 0\n"
      "box 1 1 1\n"
      "body 1\n"
      "box 1 1 1\n"
      "constraint 1 0x00200080 1 0\n"
      "anchor base 0 0 -1\n"
      "anchor attached 0 0 1\n"
      "axis base 0 0 1 0\n"
      "axis attached 1 0 0 1\n"
      "limits -1 1 0\n"
      "constraint 0 0x00200081 0 1 2\n"
      "dof 4 2 -0.5 0.5 100 3\n"
      "action 3\n"
      "actionflags 1 0 1 0 1\n"
      "watch 0 1\n"
      "entry 1\n"
      "motionmode 2\n"
      "setmass 4\n"
      "setgroup 6\n"
      "blend 1 0.5 2\n";
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompilePhysicsSource(source, "pair.wtx", 0x00300100, out, &error)) << error;
  ASSERT_EQ(1u, out.size());

  pack::PhyObjectSource expected;
  pack::PhyBodySourceRecord body;
  pack::PhyShapeSourceRecord box;
  box.kind = 1;
  box.halfExtents[0] = box.halfExtents[1] = box.halfExtents[2] = 1.0f;
  body.shapes = {box};
  body.kind = 0;
  // push_back copies the record, so the kind can be changed and the same body pushed again without
  // touching the first copy.
  expected.bodies.push_back(body);
  body.kind = 1;
  expected.bodies.push_back(body);
  pack::PhyConstraintSourceRecord hinge;
  hinge.attachedKey = 0x00200080;
  // After the object key come the attached body and then the base body: "1 0" attaches body 1 to
  // base 0. The fifth number, the modifier index, may be left out, as it is here.
  hinge.attachedBody = 1;
  hinge.anchorOnBase = {0.0f, 0.0f, -1.0f};
  hinge.anchorOnAttached = {0.0f, 0.0f, 1.0f};
  // An axis statement gives a slot number before the vector, so "axis base 0 0 1 0" is slot 0 with
  // (0, 1, 0), and "axis attached 1 0 0 1" is slot 1 with (0, 0, 1).
  hinge.axesOnBase[0] = {0.0f, 1.0f, 0.0f};
  hinge.axesOnAttached[1] = {0.0f, 0.0f, 1.0f};
  hinge.minLimit = -1.0f;
  hinge.maxLimit = 1.0f;
  // The range -1 to 1 is stored even though the third number switches the limits off.
  hinge.useLimits = 0;
  pack::PhyConstraintSourceRecord sixDof;
  sixDof.kind = 0;
  sixDof.attachedKey = 0x00200081;
  sixDof.baseBody = 1;
  sixDof.attachedModifier = 2;
  // The first number of a dof statement picks the slot, 4, and the other five fill it in order.
  sixDof.dof[4] = {2, -0.5f, 0.5f, 100.0f, 3.0f};
  expected.constraints = {hinge, sixDof};
  pack::PhyActionSourceRecord action;
  action.id = 3;
  // The actionflags line carries five switches, three of them on, and these three fields are the
  // ones expected to be set.
  action.randomPick = 1;
  action.delayed = 1;
  action.waitForBodies = 1;
  action.watchedBodies = {0, 1};
  pack::PhyActionEntrySourceRecord entry;
  entry.bodies = {1};
  entry.motionMode = 2;
  entry.mass = 4.0f;
  // One setgroup statement fills two fields: the group number and the mark that says a group is to
  // be set.
  entry.setGroup = 1;
  entry.group = 6;
  entry.blendKind = 1;
  entry.motorTarget = 0.5f;
  entry.blendDuration = 2.0f;
  action.entries = {entry};
  expected.actions = {action};
  EXPECT_EQ(pack::WritePhyObjectFile(expected), out[0].data);
}

// Body statements are still accepted after a shape, and they go to the body: bodyflags follows the
// capsule yet fills the body's flags. Touch settings need a body of kind 4 and contact settings
// one of kind 5, which is why there are two bodies.
TEST(PhysicsSource, TouchAndContactSettingsBecomeTheirBodyData) {
  const std::string source =
      "phy\n"
      "body 4\n"
      "capsule 0.1 0.5\n"
      "bodyflags 0x2000\n"
      "touch 20 0.3 0.25 0.75\n"
      "touchbones 0x200 0x200 0x300 0x300\n"
      "body 5\n"
      "box 1 1 0.1\n"
      "contact 0.5 0\n";
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompilePhysicsSource(source, "touch.wtx", 0x00300101, out, &error)) << error;
  ASSERT_EQ(1u, out.size());

  pack::PhyObjectSource expected;
  pack::PhyBodySourceRecord touch;
  touch.kind = 4;
  pack::PhyShapeSourceRecord capsule;
  capsule.kind = 2;
  capsule.radius = 0.1f;
  capsule.halfHeight = 0.5f;
  touch.shapes = {capsule};
  touch.flags = 0x2000;
  const f32 push[4] = {20.0f, 0.3f, 0.25f, 0.75f};
  const s32 bones[4] = {0x200, 0x200, 0x300, 0x300};
  for (u32 i = 0; i < 4; ++i) {
    touch.touch[i] = push[i];
    touch.touchBones[i] = bones[i];
  }
  pack::PhyBodySourceRecord contact;
  contact.kind = 5;
  pack::PhyShapeSourceRecord box;
  box.kind = 1;
  box.halfExtents[0] = box.halfExtents[1] = 1.0f;
  box.halfExtents[2] = 0.1f;
  contact.shapes = {box};
  contact.contact[0] = 0.5f;
  contact.contact[1] = 0.0f;
  expected.bodies = {touch, contact};
  EXPECT_EQ(pack::WritePhyObjectFile(expected), out[0].data);
}

// These cases cover order as well as values: a sphere before any body, a placement before any
// shape, limits without a constraint and setmass without an entry are each refused. Touch and
// contact settings on the wrong kind of body are refused even when their numbers are well formed.
TEST(PhysicsSource, PhysicsObjectErrorsNameTheirLine) {
  const struct {
    const char* source;
    const char* error;
  } cases[] = {
      {"phy\nversion 57\n", "obj.wtx:2: a version is 2 to 56"},
      {"phy\nbody 6\n", "obj.wtx:2: a body kind is 0 to 5"},
      {"phy\nsphere 1\n", "obj.wtx:2: unknown statement, or one that needs a body first: sphere"},
      {"phy\nbody 1\nat 0 0 1\n", "obj.wtx:3: unknown or malformed statement for a body, or one that needs a shape first: at"},
      {"phy\nbody 1\nbox 1 2\n", "obj.wtx:3: unknown or malformed statement for a body, or one that needs a shape first: box"},
      {"phy\nconstraint 1 2 x 0\n", "obj.wtx:2: a constraint is a kind, an object key, two body indices and a modifier index"},
      {"phy\nlimits -1 1 1\n", "obj.wtx:2: unknown statement, or one that needs a body first: limits"},
      {"phy\naction 1\nsetmass 2\n", "obj.wtx:3: unknown statement, or one that needs a body first: setmass"},
      {"phy\nbody 1\ntouch 30 0.2 0.5 0.5\n", "obj.wtx:3: touch needs a touch body (body 4)"},
      {"phy\nbody 4\ntouch 30 0.2 0.5\n", "obj.wtx:3: touch is four numbers"},
      {"phy\nbody 4\nbox 1 1 1\ntouchbones 1 2 3 x\n", "obj.wtx:4: touchbones are four bone ids"},
      {"phy\nbody 2\ncontact 1 3\n", "obj.wtx:3: contact needs a contact body (body 5)"},
      {"phy\nbody 5\ncontact 1\n", "obj.wtx:3: contact is two numbers"},
  };
  for (const auto& c : cases) {
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_FALSE(pack::CompilePhysicsSource(c.source, "obj.wtx", 1, out, &error)) << c.source;
    // One side is a C string and the other a std::string, so this compares text and not pointers.
    EXPECT_EQ(c.error, error);
  }
}

// The box statement packs the shape type, the minimum corner, the maximum corner and the centre
// into ten numbers. The result is compared with the writer's bytes for a zone filled by hand.
TEST(PhysicsSource, AnEventZoneDescriptionBecomesItsFile) {
  const std::string source =
      "zde\n"
      "version 5\n"
      "bigendian\n"
      "layermask 0x4\n"
      "box 2 -1 -2 -3 1 2 3 0 0 1\n"
      "zoneflags 0\n"
      "custombits 0x30\n";
  ASSERT_TRUE(pack::IsPhysicsSource(source));
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompilePhysicsSource(source, "zone.wtx", 0x00300110, out, &error)) << error;
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ("zone.zde", out[0].name);
  pack::ZdeSource expected;
  expected.version = 5;
  expected.bigEndian = true;
  expected.layerMask = 0x4;
  expected.shapeType = 2;
  const f32 lo[3] = {-1, -2, -3}, hi[3] = {1, 2, 3};
  for (u32 i = 0; i < 3; ++i) {
    expected.boxMin[i] = lo[i];
    expected.boxMax[i] = hi[i];
  }
  expected.centre[2] = 1.0f;
  expected.zoneFlags = 0;
  expected.customBits = 0x30;
  EXPECT_EQ(pack::WriteZdeFile(expected), out[0].data);

  // Only the refusal is checked here, not the message.
  for (const char* bad : {"zde\nversion 8\n", "zde\nbox 0 1 1 1 1 1 1 0 0 0\n", "zde\nsphere 1 2\n", "zde\nshape 3\n"}) {
    // The output still holds the zone compiled above, so it is emptied before each bad source.
    out.clear();
    EXPECT_FALSE(pack::CompilePhysicsSource(bad, "zone.wtx", 1, out, &error)) << bad;
  }
}

}  // namespace
