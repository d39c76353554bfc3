// The cloth tour: the sample cloth placed in the frame world with its sphere collider by the
// engine's host loader, its swing watched every frame and reported in the physics section;
// there too the further sample cloths (tearing, a mapped mesh, a moving frame, a swept box,
// two cloths and a collider mesh, a friction ramp) and a second copy of the sample cloth
// at rest, each driven for a bounded number of steps in a cloth world of its own by the
// host loader.
#include "app/tour/cloth.h"

#include <algorithm>
#include <vector>

#include "app/tour/report.h"
#include "app/tour/sample.h"
#include "app/tour/tour.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/types/physics/hoststreams.h"
#include "engine/types/physics/physicsmodule.h"

namespace tour {

namespace {

// The sample cloth's swing, watched every frame after the load: the world steps counted
// from its placement, the lowest height its lowest particle reached (the swing passes
// under the pinned row and comes back up a little each time, so the lowest reached is its
// hanging length) and the largest speed that particle had; and how deep any particle in
// play came inside the sphere collider's surface (negative: it stayed that far outside; the
// collision keeps the cloth its thickness off the surface).
struct SampleClothWatch {
  u32 stepsAtPlace = 0;
  f32 lowest = 0.0f;
  f32 fastest = 0.0f;
  f32 deepest = -1e30f;
  bool seen = false;
};

// The cloth tour's state: what its samples took and hold until the report.
struct ClothState {
  physics::HostCloth sampleCloth;
  bool sampleClothTried = false;
  SampleClothWatch clothWatch;
};
ClothState g_Cloth;

// The sample's cloth: one cloth body's stream that the pack tool wrote from its grid (8 x 8
// particles, the top row pinned, with normals). No object type carries a cloth, so in the
// frame the load ends it is opened by key and put, through the engine's host loader, in a
// body group of its own into the frame world, where the library keeps it until it shuts
// down.

// The sample cloth's one collider: a still sphere of radius 0.5 in the cloth's frame (its
// particles' coordinates, relative to the body's position), 1.2 under the middle of the
// pinned row in the plane the cloth hangs in, where the middle of the swinging cloth meets
// it while its side columns swing past.
constexpr f32 kSampleSphereRadius = 0.5f;
constexpr f32 kSampleSphereCentre[3] = {0.875f, 0.0f, -1.2f};

void PlaceSampleCloth() {
  g_Cloth.sampleClothTried = true;
  auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  if (!physics || !physics->FrameWorld()) return;
  const std::vector<u8> bytes = ReadSampleFile("cloth stream", kSampleCloth);
  if (bytes.empty()) return;
  const char* why = nullptr;
  if (!g_Cloth.sampleCloth.Place(physics->FrameWorld(), bytes.data(), static_cast<u32>(bytes.size()), "sample cloth",
                                 kSampleSphereCentre, kSampleSphereRadius, &why)) {
    SayRefusedFile("cloth stream", kSampleCloth, why);
    return;
  }
  g_Cloth.clothWatch.stepsAtPlace = physics->WorldStepCount();
}

// The lowest particle of the sample cloth: the lowest height it reached in the world, and
// its speed over the last step.
void WatchSampleCloth() {
  const auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  physics::HostCloth::Watch watch;
  if (!physics || !g_Cloth.sampleCloth.GetWatch(physics->LastStep(), &watch)) return;
  SampleClothWatch& seen = g_Cloth.clothWatch;
  seen.lowest = seen.seen ? std::min(seen.lowest, watch.lowestHeight) : watch.lowestHeight;
  seen.seen = true;
  seen.deepest = std::max(seen.deepest, watch.deepestInSphere);
  seen.fastest = std::max(seen.fastest, watch.lowestSpeed);
}

// The GPU cloth path: the program installs no compute device, so the "Cloth" module's
// shader set holds only its placeholder and the sample cloth stays on the CPU solver; its
// GPU data record (read with the cloth) takes no GPU memory. On a private stand-in device
// (never installed, no "MotionGpu" event) the compute program steps a copy of the sample
// cloth once with the record's constraint batches (integration, the three groups, then the
// normals from the record's neighbour fans) beside the CPU solver's step of another copy;
// the lines give the record and how far apart the two steps ended.
void ReportSampleClothGpu() {
  physics::HostCloth::GpuFigures gpu;
  if (!g_Cloth.sampleCloth.GetGpuFigures(&gpu)) return;
  if (gpu.hasRecord)
    ReportLine("physics cloth GPU data record: %u particles padded to %u, constraint groups of %u, %u and %u words, "
               "%u neighbour fans, a share of %u bytes, %s",
               gpu.particles, gpu.padded, gpu.groups[0], gpu.groups[1], gpu.groups[2], gpu.fans, gpu.share,
               gpu.allocated ? "allocated" : "no GPU allocation");
  if (!gpu.compared) return;
  if (!gpu.programRan) {
    ReportLine("physics cloth GPU: the compute program did not run on the sample cloth");
    return;
  }
  ReportLine("physics cloth GPU: %s; on the stand-in device \"%s\" stepped the sample cloth's %u particles once "
             "(integration, 3 constraint groups in %u batches%s), %.6f from the CPU solver's step, whose largest "
             "particle move was %.6f, normals within %.3f",
             gpu.idle ? "idle without a compute device (shader set: \"NullShader\" only), the cloth on the CPU solver"
                      : "a compute device is installed",
             gpu.program, gpu.stepped, gpu.batches, gpu.normals ? ", normals from the record's fans" : "", gpu.apart,
             gpu.moved, gpu.turned);
}

// The sample cloth's rest pose: a second copy of it, with its sphere collider, stepped at
// 1/60 s in a cloth world of its own (at most 600 steps) until every particle moves
// slower than 0.05 a second; its lowest point's height then.
void ReportSampleClothRest() {
  const std::vector<u8> bytes = ReadSampleFile("cloth stream", kSampleCloth);
  physics::HostClothWorld::RestFigures rest;
  if (!physics::HostClothWorld::Settle(bytes.data(), static_cast<u32>(bytes.size()), kSampleSphereCentre,
                                       kSampleSphereRadius, 0.05f, 600, 1.0f / 60.0f, &rest))
    return;
  if (!rest.rested) {
    ReportLine("physics cloth at rest: not in %u steps, a particle still moving at %.3f", rest.steps, rest.speed);
    return;
  }
  ReportLine("physics cloth at rest after %u steps (every particle slower than 0.05, the fastest %.3f): lowest point "
             "at height %.3f",
             rest.steps, rest.speed, rest.lowest);
}

// The tearable cloth: a 6 x 6 grid pinned along its first and last rows, read alone into a
// cloth world of its own, whose last row the host loader pulls down 0.01 a step (at 1/60 s,
// at most 120 steps) until a pair tears.
void ReportTearCloth() {
  const std::vector<u8> bytes = ReadSampleFile("cloth stream", kTearCloth);
  physics::HostClothWorld world;
  Motion::ClothBody* body = world.AddCloth(bytes.data(), static_cast<u32>(bytes.size()), "tear cloth");
  physics::HostClothWorld::TearFigures tear;
  if (!physics::HostClothWorld::PullUntilTorn(world, body, 0.01f, 120, 1.0f / 60.0f, &tear)) {
    ReportLine("physics cloth $k%08X could not be torn", kTearCloth);
    return;
  }
  if (!tear.tore) {
    ReportLine("physics cloth $k%08X did not tear in %u steps", kTearCloth, tear.steps);
    return;
  }
  ReportLine("physics cloth $k%08X tore %u edges at stretch %.3f, %u particles after (pulled %u steps)", kTearCloth,
             tear.torn, tear.stretch, tear.particles, tear.steps);
}

// The mapped mesh: the triangle-list cloth's render mesh, given its output buffers, follows
// the cloth as it sags and swings for a second (60 steps at 1/60 s) in a cloth world of
// its own.
void ReportMappedCloth() {
  const std::vector<u8> bytes = ReadSampleFile("cloth stream", kMappedCloth);
  physics::HostClothWorld::MappedFigures mapped;
  if (!physics::HostClothWorld::FollowMappedMesh(bytes.data(), static_cast<u32>(bytes.size()), 60, 1.0f / 60.0f,
                                                 &mapped)) {
    ReportLine("physics cloth $k%08X: no mapped mesh followed it", kMappedCloth);
    return;
  }
  ReportLine("mapped mesh of $k%08X: %u vertices, largest distance to the cloth surface %.4f (moved up to %.3f with "
             "the cloth's %.3f)",
             kMappedCloth, mapped.vertices, mapped.distance, mapped.meshMoved, mapped.clothMoved);
}

// The moving frame: the frame cloth's pinned row, and that of the same sheet without the
// frame, moved 0.02 along x each step (1.2 a second) for 60 steps at 1/60 s in a cloth
// world of their own.
void ReportFrameCloth() {
  const std::vector<u8> framed = ReadSampleFile("cloth stream", kFrameCloth), free = ReadSampleFile("cloth stream", kFreeCloth);
  physics::HostClothWorld::FrameFigures frame;
  if (!physics::HostClothWorld::MoveFrame(framed.data(), static_cast<u32>(framed.size()), free.data(),
                                          static_cast<u32>(free.size()), 0.02f, 60, 1.0f / 60.0f, &frame)) {
    ReportLine("physics cloth $k%08X: its frame could not be moved", kFrameCloth);
    return;
  }
  ReportLine("cloth on a moving frame: lag %.3f, shape kept within %.3f (without the frame: lag %.3f, shape within "
             "%.3f), %u free particles in the frame, moved %.2f",
             frame.lag, frame.shape, frame.lagWithout, frame.shapeWithout, frame.followers, frame.moved);
}

// Two cloths that meet, and a cloth on a triangle mesh: the falling sheet let go 0.15
// above the fixed sheet (whose priority is the higher) and, a second copy, above the
// collider mesh, both at height 0, stepped 40 times at 1/60 s in a cloth world of their own.
void ReportClothMeetings() {
  const std::vector<u8> falling = ReadSampleFile("cloth stream", kFallingCloth), fixed = ReadSampleFile("cloth stream", kFixedCloth),
                        mesh = ReadSampleFile("collider mesh", kColliderMesh);
  physics::HostClothWorld::MeetFigures meet;
  if (!physics::HostClothWorld::MeetClothAndMesh(falling.data(), static_cast<u32>(falling.size()), fixed.data(),
                                                 static_cast<u32>(fixed.size()), mesh.data(),
                                                 static_cast<u32>(mesh.size()), 40, 1.0f / 60.0f, &meet)) {
    ReportLine("physics cloths $k%08X, $k%08X and $k%08X could not be met", kFallingCloth, kFixedCloth, kColliderMesh);
    return;
  }
  ReportLine("physics cloths meet: cloth $k%08X (thickness %.2f) fell onto cloth $k%08X and rests %.4f above it",
             kFallingCloth, meet.thickness, kFixedCloth, meet.aboveCloth);
  ReportLine("physics collider mesh $k%08X of %u triangles: cloth $k%08X fell onto it and rests %.4f above it",
             kColliderMesh, meet.meshTriangles, kFallingCloth, meet.aboveMesh);
}

// The moving collider: a box 0.3 wide moved through the middle of the hanging swept-box
// cloth at 0.4 a step (1/60 s), from 0.6 before its plane, so that no step ends with the
// box over the plane: 4 steps, with and without the swept pass.
void ReportSweptBox() {
  const std::vector<u8> bytes = ReadSampleFile("cloth stream", kSweptCloth);
  const f32 start[3] = {0.5f, -0.6f, -0.5f};
  physics::HostClothWorld::SweptBoxFigures box;
  if (!physics::HostClothWorld::SweepBox(bytes.data(), static_cast<u32>(bytes.size()), 0.15f, start, 0.4f, 4,
                                         1.0f / 60.0f, &box)) {
    ReportLine("physics cloth $k%08X could not be swept", kSweptCloth);
    return;
  }
  ReportLine("physics swept box: a box 0.3 wide crossing cloth $k%08X at 24 a second carried it %.3f along (the "
             "regular pass %.3f)",
             kSweptCloth, box.carried, box.carriedRegular);
}

// The friction ramp: the ramp cloth and a copy of it without friction let go on a box
// turned 20 degrees, stepped a second (60 steps at 1/60 s) in a cloth world of their own.
void ReportRampCloth() {
  const std::vector<u8> bytes = ReadSampleFile("cloth stream", kRampCloth);
  physics::HostClothWorld::RampFigures ramp;
  if (!physics::HostClothWorld::SlideOnRamp(bytes.data(), static_cast<u32>(bytes.size()), 20.0f * 3.14159265f / 180.0f,
                                            60, 1.0f / 60.0f, &ramp)) {
    ReportLine("physics cloth $k%08X could not be put on the ramp", kRampCloth);
    return;
  }
  ReportLine("friction: the cloth on the ramp slid %.3f, without friction %.3f (friction %.2f, a 20 degree ramp, 60 "
             "steps)",
             ramp.slid, ramp.slidWithout, ramp.friction);
}

void ReportSampleCloth() {
  if (!g_Cloth.sampleClothTried) return;
  physics::HostCloth::Figures cloth;
  if (!g_Cloth.sampleCloth.GetFigures(&cloth)) {
    ReportLine("physics cloth $k%08X could not be loaded", kSampleCloth);
    return;
  }
  ReportLine("physics cloth $k%08X: %u particles, %u triangles, %s", kSampleCloth, cloth.particles, cloth.triangles,
             cloth.unitNormals ? "normals computed" : "no normals");
  // Stepped with the frame world: it fell from level and swings from its pinned row.
  const auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  const SampleClothWatch& watch = g_Cloth.clothWatch;
  if (physics && watch.seen)
    ReportLine(
        "physics cloth: %u particles, %u constraint iterations a step, lowest point at height %.2f after %u frames, "
        "largest swing speed %.2f, sphere collider: deepest particle inside by %.3f",
        cloth.particles, cloth.iterations, watch.lowest, physics->WorldStepCount() - watch.stepsAtPlace, watch.fastest,
        watch.deepest);
  ReportSampleClothGpu();
}

class ClothTour final : public Tour {
 public:
  void OnLoad(WorldManager&, s32) override { PlaceSampleCloth(); }
  void Frame(WorldManager&, s32 frame) override {
    if (frame > LoadedFrame()) WatchSampleCloth();
  }
};

}  // namespace

void ReportClothLines() {
  ReportSampleCloth();
  if (!g_Cloth.sampleClothTried) return;
  ReportSampleClothRest();
  ReportTearCloth();
  ReportMappedCloth();
  ReportFrameCloth();
  ReportSweptBox();
  ReportClothMeetings();
  ReportRampCloth();
}

Motion::ClothBody* SampleClothBody() { return g_Cloth.sampleCloth.GetBody(); }

Tour& ClothTour() {
  static class ClothTour tour;
  return tour;
}

}  // namespace tour
