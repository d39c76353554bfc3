#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/types/physics/hoststreams.h"
#include "engine/types/physics/physicsmodule.h"
#include "engine/types/physics/tests/recordinglibraryallocator.h"
#include "motion/interface/bodycalls.h"
#include "motion/interface/jointcalls.h"
#include "motion/interface/worldcalls.h"
#include "tools/pack/physicssource.h"

namespace {

f32 HostStreamsFrameTime() { return 1.0f / 60.0f; }

// The streams the pack tool writes from a description.
std::vector<u8> Compile(const std::string& source) {
  std::vector<pack::PackFile> files;
  std::string error;
  EXPECT_TRUE(pack::CompilePhysicsSource(source, "host streams test", 0x00300001, files, &error)) << error;
  return files.empty() ? std::vector<u8>{} : files[0].data;
}

// A ball dropped onto a box, and a ball hung from a fixed body by a spherical joint whose
// anchors meet at z = 9.
const char kScene[] =
    "physicsscene\n"
    "group\n"
    "static 0 0 0\n"
    "box 5 5 0.5\n"
    "rigid 0 0 1.2 1\n"
    "sphere 0.5\n"
    "static 3 0 10\n"
    "sphere 0.1\n"
    "rigid 3 0 8 1\n"
    "sphere 0.25\n"
    "spherical 3 2 0 0 1 0 0 -1\n";

const char kCloth[] =
    "physicscloth\n"
    "grid 4 4 0.25\n"
    "pin 0\n"
    "normals\n";

// The physics service over a recording allocator: whatever the host streams made is back
// when the library stops.
class HostStreams : public testing::Test {
 protected:
  void SetUp() override {
    PhysicsModule::UseLibraryAllocator(&m_Allocator);
    m_Module.SetFrameTimeSource(&HostStreamsFrameTime);
    m_Module.Initialize();
    ASSERT_TRUE(m_Module.IsLibraryRunning());
  }
  void TearDown() override {
    m_Module.Shutdown();
    EXPECT_TRUE(m_Allocator.sizes.empty());
    PhysicsModule::UseLibraryAllocator(nullptr);
  }

  RecordingLibraryAllocator m_Allocator;
  PhysicsModule m_Module;
};

TEST_F(HostStreams, ASceneComesWholeIntoAWorldOfItsOwnAndSettles) {
  const std::vector<u8> bytes = Compile(kScene);
  ASSERT_FALSE(bytes.empty());
  physics::HostScene scene;
  const f32 gravity[3] = {0.0f, 0.0f, -10.0f};
  ASSERT_TRUE(scene.Load(bytes.data(), static_cast<u32>(bytes.size()), gravity, "host scene"));
  EXPECT_FALSE(scene.Load(bytes.data(), static_cast<u32>(bytes.size()), gravity, "again"));
  ASSERT_NE(nullptr, scene.GetWorld());
  EXPECT_NE(m_Module.FrameWorld(), scene.GetWorld());
  EXPECT_FALSE(scene.Failed());
  EXPECT_EQ(1u, scene.GroupCount());
  EXPECT_EQ(4u, scene.BodyCount());
  EXPECT_EQ(4u, scene.ShapeCount());
  EXPECT_EQ(1u, scene.JointCount());
  f32 got[3];
  Motion::WorldGetGravity(scene.GetWorld(), got);
  EXPECT_EQ(-10.0f, got[2]);

  const std::vector<Motion::Body*> boxes = scene.BodiesWithShape(2);
  const std::vector<Motion::Body*> balls = scene.BodiesWithShape(1);
  ASSERT_EQ(1u, boxes.size());
  ASSERT_EQ(3u, balls.size());
  EXPECT_TRUE(scene.BodiesWithShape(6).empty());
  EXPECT_FALSE(physics::IsRigidBody(boxes[0]));
  EXPECT_TRUE(physics::IsRigidBody(balls[0]));
  const std::vector<Motion::Constraint*> joints = scene.JointsOfType(Motion::SphericalJoint::kKind);
  ASSERT_EQ(1u, joints.size());
  EXPECT_TRUE(scene.JointsOfType(Motion::SixDofJoint::kKind).empty());
  EXPECT_EQ(0.0f, physics::GetSixDofLimitMax(joints[0], 2));  // not a six-dof joint
  EXPECT_NE(nullptr, physics::GetJointBody(joints[0], 0));
  EXPECT_NE(nullptr, physics::GetJointBody(joints[0], 1));

  // Before any step nothing touches; after a second the ball rests on the box (sleeping is
  // off, so the pair keeps its manifold) and the joint holds its anchors together.
  EXPECT_EQ(0u, physics::GetPairContacts(scene.GetWorld(), boxes[0], balls[0]).points);
  scene.Step(60, 1.0f / 60.0f);
  const physics::PairContacts resting = physics::GetPairContacts(scene.GetWorld(), boxes[0], balls[0]);
  EXPECT_LT(0u, resting.points);
  EXPECT_LT(0, resting.firstPoints);
  EXPECT_LE(resting.deepest, resting.firstSeparation);
  EXPECT_GT(0.05f, std::fabs(resting.deepest));
  f32 at[3];
  Motion::BodyGetPosition(balls[0], at);
  EXPECT_NEAR(1.0f, at[2], 0.05f);
  u32 withBall = 0;
  EXPECT_LE(1u, physics::CountContactPairs(scene.GetWorld(), balls[0], &withBall));
  EXPECT_EQ(1u, withBall);
  EXPECT_LT(0u, physics::CountCollisionAgents(scene.GetWorld()));
  EXPECT_GT(0.05f, physics::GetSphericalAnchorGap(joints[0]));
}

TEST_F(HostStreams, ACutSceneReadsWithFaultsAndEmptyBytesMakeAnEmptyScene) {
  const std::vector<u8> bytes = Compile(kScene);
  const f32 gravity[3] = {0.0f, 0.0f, -10.0f};
  {
    physics::HostScene cut;
    ASSERT_TRUE(cut.Load(bytes.data(), static_cast<u32>(bytes.size() / 2), gravity, "cut scene"));
    EXPECT_TRUE(cut.Failed());
    cut.Step(2, 1.0f / 60.0f);
  }
  physics::HostScene empty;
  ASSERT_TRUE(empty.Load(nullptr, 0, gravity, "empty scene"));
  EXPECT_TRUE(empty.Failed());
  EXPECT_EQ(0u, empty.GroupCount());
  EXPECT_EQ(0u, empty.BodyCount());
}

TEST_F(HostStreams, AClothComesIntoTheWorldWithItsSphereCollider) {
  const std::vector<u8> bytes = Compile(kCloth);
  ASSERT_FALSE(bytes.empty());
  physics::HostCloth cloth;
  physics::HostCloth::Figures figures;
  EXPECT_FALSE(cloth.GetFigures(&figures));
  const f32 centre[3] = {0.375f, 0.0f, -1.0f};
  // A stream that is no cloth body, no bytes or no world place nothing.
  const std::vector<u8> scene = Compile(kScene);
  EXPECT_FALSE(cloth.Place(m_Module.FrameWorld(), scene.data(), static_cast<u32>(scene.size()), "no cloth", centre, 0.3f));
  EXPECT_FALSE(cloth.Place(m_Module.FrameWorld(), nullptr, 0, "no bytes", centre, 0.3f));
  EXPECT_FALSE(cloth.Place(nullptr, bytes.data(), static_cast<u32>(bytes.size()), "no world", centre, 0.3f));
  EXPECT_EQ(nullptr, cloth.GetBody());

  ASSERT_TRUE(cloth.Place(m_Module.FrameWorld(), bytes.data(), static_cast<u32>(bytes.size()), "cloth", centre, 0.3f));
  EXPECT_FALSE(cloth.Place(m_Module.FrameWorld(), bytes.data(), static_cast<u32>(bytes.size()), "again", centre, 0.3f));
  ASSERT_TRUE(cloth.GetFigures(&figures));
  EXPECT_EQ(16u, figures.particles);
  EXPECT_EQ(18u, figures.triangles);
  EXPECT_TRUE(figures.unitNormals);
  EXPECT_LT(0u, figures.iterations);

  // Hanging from row 0 down -z: its lowest row 0.75 under the body; no speed over no step.
  // That row's particles at x = 0.25 and 0.5 lie sqrt(0.125^2 + 0.25^2) from the sphere's
  // centre, inside its radius of 0.3.
  physics::HostCloth::Watch watch;
  ASSERT_TRUE(cloth.GetWatch(0.0f, &watch));
  EXPECT_NEAR(-0.75f, watch.lowestHeight, 1e-4f);
  EXPECT_EQ(0.0f, watch.lowestSpeed);
  EXPECT_NEAR(0.3f - std::sqrt(0.125f * 0.125f + 0.25f * 0.25f), watch.deepestInSphere, 1e-4f);

  physics::HostCloth::GpuFigures gpu;
  ASSERT_TRUE(cloth.GetGpuFigures(&gpu));
  EXPECT_FALSE(gpu.hasRecord);  // the description asks for no GPU record
  EXPECT_TRUE(gpu.compared);
  EXPECT_GT(gpu.moved, 0.0f);  // the cloth hangs as made: the step moves it by gravity
  EXPECT_LE(gpu.apart, 0.15f * gpu.moved);
}

// The cloth-world runs refuse what they cannot drive, and whatever they made (worlds,
// groups, bodies, colliders, the collider-mesh body) is back when the library stops
// (the fixture's allocator).
TEST_F(HostStreams, ClothWorldRunsRefuseWhatTheyCannotDriveAndLeaveNothingBehind) {
  const std::vector<u8> hanging =
      Compile("physicscloth\ngrid 4 4 0.25\npin 0\ndamping 0.02\nthickness 0.02\nstiffness 0 1\nstiffness 1 0.5\n");
  const std::vector<u8> tearable = Compile("physicscloth\ngrid 4 4 0.25\npin 0\npin 3\nstiffness 0 1\nstiffness 1 0.5\n"
                                           "tear 1.5\n");
  const std::vector<u8> scene = Compile(kScene);
  const std::vector<u8> mesh = Compile("physicscollidermesh\nvertex -1 -1 0\nvertex 2 -1 0\nvertex 2 1 0\n"
                                       "triangle 0 1 2\n");
  const u32 size = static_cast<u32>(hanging.size());
  {
    physics::HostClothWorld world;
    EXPECT_EQ(nullptr, world.AddCloth(scene.data(), static_cast<u32>(scene.size()), "no cloth"));
    EXPECT_EQ(nullptr, world.AddCloth(hanging.data(), 0, "no bytes"));
    EXPECT_EQ(-1, world.AddBox(nullptr, nullptr, nullptr));
    physics::HostClothWorld::TearFigures tear;
    // A cloth that is not tearable is not pulled; a tearable one tears within the steps.
    EXPECT_FALSE(physics::HostClothWorld::PullUntilTorn(world, world.AddCloth(hanging.data(), size, "whole"), 0.01f,
                                                        10, 1.0f / 60.0f, &tear));
    ASSERT_TRUE(physics::HostClothWorld::PullUntilTorn(
        world, world.AddCloth(tearable.data(), static_cast<u32>(tearable.size()), "tearable"), 0.02f, 120,
        1.0f / 60.0f, &tear));
    EXPECT_TRUE(tear.tore);
    EXPECT_GT(tear.torn, 0u);
    EXPECT_EQ(16u, tear.particles);
    EXPECT_GT(tear.stretch, 1.0f);
  }
  physics::HostClothWorld::MappedFigures mapped;
  EXPECT_FALSE(physics::HostClothWorld::FollowMappedMesh(hanging.data(), size, 10, 1.0f / 60.0f, &mapped));
  physics::HostClothWorld::FrameFigures frame;
  EXPECT_FALSE(physics::HostClothWorld::MoveFrame(hanging.data(), size, hanging.data(), size, 0.01f, 10, 1.0f / 60.0f,
                                                  &frame));
  physics::HostClothWorld::MeetFigures meet;
  // The mesh's place is taken by a cloth: refused.
  EXPECT_FALSE(physics::HostClothWorld::MeetClothAndMesh(hanging.data(), size, hanging.data(), size, hanging.data(),
                                                         size, 10, 1.0f / 60.0f, &meet));
  EXPECT_TRUE(physics::HostClothWorld::MeetClothAndMesh(hanging.data(), size, hanging.data(), size, mesh.data(),
                                                        static_cast<u32>(mesh.size()), 10, 1.0f / 60.0f, &meet));
  EXPECT_EQ(1u, meet.meshTriangles);
  physics::HostClothWorld::RestFigures rest;
  const f32 centre[3] = {0.375f, 0.0f, -3.0f};
  ASSERT_TRUE(physics::HostClothWorld::Settle(hanging.data(), size, centre, 0.3f, 0.05f, 600, 1.0f / 60.0f, &rest));
  EXPECT_TRUE(rest.rested);
  EXPECT_LT(rest.speed, 0.05f);
  EXPECT_LT(rest.lowest, -0.75f);  // its weight stretches it a little past its length
  // A box crossing a sheet's middle too fast for the regular pass: only the swept one
  // carries the sheet along.
  const std::vector<u8> sheet =
      Compile("physicscloth\ngrid 6 6 0.2\npin 0\ndamping 0.02\nthickness 0.02\nstiffness 0 1\nstiffness 1 0.5\n");
  physics::HostClothWorld::SweptBoxFigures box;
  const f32 start[3] = {0.5f, -0.6f, -0.5f};
  ASSERT_TRUE(physics::HostClothWorld::SweepBox(sheet.data(), static_cast<u32>(sheet.size()), 0.15f, start, 0.4f, 4,
                                                1.0f / 60.0f, &box));
  EXPECT_GT(box.carried, 0.03f);
  EXPECT_EQ(0.0f, box.carriedRegular);
  physics::HostClothWorld::RampFigures ramp;
  EXPECT_FALSE(physics::HostClothWorld::SlideOnRamp(scene.data(), static_cast<u32>(scene.size()), 0.3f, 10,
                                                    1.0f / 60.0f, &ramp));
}

}  // namespace
