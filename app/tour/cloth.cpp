// The cloth tour: the sample cloth placed in the frame world with its sphere collider, its swing
// watched every frame and reported in the physics section.
#include "app/tour/cloth.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/tour/report.h"
#include "app/tour/sample.h"
#include "app/tour/tour.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/types/physics/physicsmodule.h"
#include "motion/cloth/clothbody.h"
#include "motion/cloth/collisionkernels.h"
#include "motion/cloth/cpusolver.h"
#include "motion/cloth/gpu/clothgpudata.h"
#include "motion/cloth/gpu/clothgpuhost.h"
#include "motion/cloth/gpu/clothgpuprogram.h"
#include "motion/cloth/gridcloth.h"
#include "motion/interface/bodycalls.h"
#include "motion/interface/worldcalls.h"
#include "motion/world/bodygroup.h"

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
  Motion::ClothBody* sampleCloth = nullptr;
  bool sampleClothTried = false;
  SampleClothWatch clothWatch;
};
ClothState g_Cloth;

// The sample's cloth: one cloth body's stream that the pack tool wrote from its grid (8 x 8
// particles, the top row pinned, with normals). In the frame the load ends it is opened by
// key, read alone through the library's body factories and put, in a body group of its
// own, into the frame world, where the library keeps it until it shuts down.

// The sample cloth's one collider: a still sphere of radius 0.5 in the cloth's frame (its
// particles' coordinates, relative to the body's position), 1.2 under the middle of the
// pinned row in the plane the cloth hangs in, where the middle of the swinging cloth meets
// it while its side columns swing past.
constexpr f32 kSampleSphereRadius = 0.5f;
Motion::ClothCollider MakeSampleSphere() {
  Motion::ClothCollider sphere;
  sphere.m_Kind = Motion::kColliderSphere;
  sphere.m_Current.SetIdentity();
  sphere.m_Current.translation = {0.875f, 0.0f, -1.2f, 0.0f};
  sphere.m_Previous.CopyFrom(sphere.m_Current);
  sphere.m_Dimensions[0] = kSampleSphereRadius;
  return sphere;
}
const Motion::ClothCollider g_SampleSphere = MakeSampleSphere();

void PlaceSampleCloth() {
  g_Cloth.sampleClothTried = true;
  auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  if (!physics || !physics->FrameWorld()) return;
  const std::vector<u8> bytes = ReadSampleFile("cloth stream", kSampleCloth);
  const u32 got = static_cast<u32>(bytes.size());
  if (got == 0) return;
  Motion::Body* body = Motion::CreateBodyFromData(bytes.data(), got);
  if (!body || !body->IsKindOf(Motion::BodyKind::kCloth)) {
    SayRefusedFile("cloth stream", kSampleCloth, body ? "its body is not a cloth" : "it holds no body that could be read");
    Motion::DestroyBody(&body);
    return;
  }
  Motion::BodyGroup* group = nullptr;
  Motion::CreateBodyGroup(&group, "sample cloth");
  if (!group || !group->AddBody(body)) {
    Motion::DestroyBody(&body);
    Motion::DestroyBodyGroup(&group);
    return;
  }
  Motion::WorldAddBodyGroup(physics->FrameWorld(), group, false);
  g_Cloth.sampleCloth = static_cast<Motion::ClothBody*>(body);
  g_Cloth.sampleCloth->SetColliders(&g_SampleSphere, 1);
  g_Cloth.clothWatch.stepsAtPlace = physics->WorldStepCount();
}

// The lowest particle of the sample cloth: the lowest height it reached in the world, and
// its speed over the last step.
void WatchSampleCloth() {
  const auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  const Motion::ClothObject* cloth = g_Cloth.sampleCloth ? g_Cloth.sampleCloth->m_Cloth : nullptr;
  if (!physics || !cloth || cloth->m_VerticesCount == 0) return;
  u32 lowest = 0;
  for (u32 i = 1; i < cloth->m_VerticesCount; ++i)
    if (cloth->m_Vertices.data[i].z < cloth->m_Vertices.data[lowest].z) lowest = i;
  const auto& x = cloth->m_Vertices.data[lowest];
  const auto& p = cloth->m_PreviousVertices.data[lowest];
  const f32 height = g_Cloth.sampleCloth->transform.translation[2] + x.z;
  g_Cloth.clothWatch.lowest = g_Cloth.clothWatch.seen ? std::min(g_Cloth.clothWatch.lowest, height) : height;
  g_Cloth.clothWatch.seen = true;
  const Motion::Vector4& centre = g_SampleSphere.m_Current.translation;
  for (u32 i = 0; i < cloth->m_VerticesCount; ++i) {
    const auto& q = cloth->m_Vertices.data[i];
    if (q.w < 0.0f) continue;
    const f32 dx = q.x - centre.x, dy = q.y - centre.y, dz = q.z - centre.z;
    g_Cloth.clothWatch.deepest = std::max(g_Cloth.clothWatch.deepest, kSampleSphereRadius - std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  const f32 step = physics->LastStep();
  if (step > 0.0f) {
    const f32 dx = x.x - p.x, dy = x.y - p.y, dz = x.z - p.z;
    g_Cloth.clothWatch.fastest = std::max(g_Cloth.clothWatch.fastest, std::sqrt(dx * dx + dy * dy + dz * dz) / step);
  }
}

// The GPU cloth path: the program installs no compute device, so the "Cloth" module's
// shader set holds only its placeholder and the sample cloth stays on the CPU solver; its
// GPU data record (read with the cloth) takes no GPU memory. On a private stand-in device
// (never installed, no "MotionGpu" event) the compute program steps a copy of the sample
// cloth once with the record's constraint batches (integration, the three groups, then the
// normals from the record's neighbour fans) beside the CPU solver's step of another copy;
// the lines give the record and how far apart the two steps ended.
void ReportSampleClothGpu(const Motion::ClothObject& cloth) {
  const Motion::ClothGpuShaderSet* set = Motion::g_ClothGpuShaderSet;
  u32 programs = 0;
  for (u32 i = 0; set && i < Motion::ClothGpuShaderSet::kVariants; ++i) programs += set->m_Shaders[i] != nullptr;
  const bool idle = !Motion::g_ClothGpuDevice && set && set->m_NullShader && programs == 0;
  const Motion::ClothGpuData* record = cloth.m_GpuData;
  if (record)
    ReportLine("physics cloth GPU data record: %u particles padded to %u, constraint groups of %u, %u and %u words, "
               "%u neighbour fans, a share of %u bytes, %s",
               record->m_ParticleCount, record->PaddedCount(), record->m_BinaryCounts[0], record->m_BinaryCounts[1],
               record->m_BinaryCounts[2], record->m_Fans.count, record->ShareSize(),
               record->m_Allocation == -1 ? "no GPU allocation" : "allocated");
  if (cloth.m_Topology != Motion::ClothObject::kGrid) return;
  std::unique_ptr<Motion::ClothObject> cpu(cloth.Clone()), gpu(cloth.Clone());
  if (!cpu || !gpu) return;
  auto* cpuGrid = static_cast<Motion::GridCloth*>(cpu.get());
  auto* gpuGrid = static_cast<Motion::GridCloth*>(gpu.get());
  pd3d11::StandInDevice device;
  Motion::RegisterClothGpuProgram();
  u32 size = 0;
  const u8* program = Motion::ClothGpuShaderSet::ProgramBytes(0, &size);
  std::unique_ptr<pd3d11::ClothGpuShader> shader(
      device.CreateComputeShader(nullptr, program, size, Motion::ClothGpuShaderSet::kNames[0]));
  constexpr f32 kStep = 1.0f / 60.0f;
  const bool normals = record && record->m_Fans.count && cpu->m_Normals.data;
  const u8 ops[5] = {6, 0, 1, 2, 8};
  Motion::ClothGpuFrame frame;
  u32 group = 0;
  Motion::ResetClothGpuProgramCounts();
  if (!shader ||
      !Motion::GatherGridCloth(*gpuGrid, nullptr, 0, kStep, ops, normals ? 5 : 4, 64, frame, &group, record) ||
      !frame.Dispatch(device, shader.get(), 1) || Motion::GetClothGpuProgramCounts().run != 1) {
    ReportLine("physics cloth GPU: the compute program did not run on the sample cloth");
    return;
  }
  Motion::ScatterGridCloth(frame, group, *gpuGrid);
  Motion::GridClothSolver solver;
  solver.Begin(cpuGrid);
  solver.Integrate(kStep);
  for (u32 op = 0; op < 3; ++op) solver.SolveConstraints(op);
  if (normals) solver.ComputeNormals();
  solver.End();
  f32 apart = 0.0f, turned = 0.0f;
  for (u32 i = 0; i < cpu->m_VerticesCount; ++i) {
    const Motion::Vector4 &a = cpu->m_Vertices.data[i], &b = gpu->m_Vertices.data[i];
    apart = std::max({apart, std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.z - b.z)});
    if (!normals) continue;
    f32 n[3];
    Motion::GpuNormalOf(frame, group, i, n);
    const Motion::Vector4& m = cpu->m_Normals.data[i];
    turned = std::max({turned, std::fabs(m.x - n[0]), std::fabs(m.y - n[1]), std::fabs(m.z - n[2])});
  }
  u32 batches = 0;
  for (const auto& b : frame.Definition(group).m_BinaryConstraints) batches += b.m_ConstraintsCount / 64;
  ReportLine("physics cloth GPU: %s; on the stand-in device \"%s\" stepped the sample cloth's %u particles once "
             "(integration, 3 constraint groups in %u batches%s), within %.4f of the CPU solver's step, normals within "
             "%.3f",
             idle ? "idle without a compute device (shader set: \"NullShader\" only), the cloth on the CPU solver"
                  : "a compute device is installed",
             Motion::ClothGpuShaderSet::kNames[0], gpu->m_VerticesCount, batches,
             normals ? ", normals from the record's fans" : "", apart, turned);
}

void ReportSampleCloth() {
  if (!g_Cloth.sampleClothTried) return;
  const Motion::ClothObject* cloth = g_Cloth.sampleCloth ? g_Cloth.sampleCloth->m_Cloth : nullptr;
  if (!cloth) {
    ReportLine("physics cloth $k%08X could not be loaded", kSampleCloth);
    return;
  }
  // Computed normals are unit vectors, one per particle.
  bool unit = cloth->m_Normals.data != nullptr;
  for (u32 i = 0; unit && i < cloth->m_VerticesCount; ++i) {
    const auto& n = cloth->m_Normals.data[i];
    unit = std::fabs(n.x * n.x + n.y * n.y + n.z * n.z - 1.0f) < 1e-3f;
  }
  ReportLine("physics cloth $k%08X: %u particles, %u triangles, %s", kSampleCloth, cloth->m_VerticesCount,
             cloth->GetTriangleCount(), unit ? "normals computed" : "no normals");
  // Stepped with the frame world: it fell from level and swings from its pinned row.
  const auto* physics = static_cast<PhysicsModule*>(PhysicsModule::s_ClassRecord.singleton);
  if (physics && g_Cloth.clothWatch.seen)
    ReportLine(
        "physics cloth: %u particles, %u constraint iterations a step, lowest point at height %.2f after %u frames, "
        "largest swing speed %.2f, sphere collider: deepest particle inside by %.3f",
        cloth->m_VerticesCount, g_Cloth.sampleCloth->Iterations(), g_Cloth.clothWatch.lowest,
        physics->WorldStepCount() - g_Cloth.clothWatch.stepsAtPlace, g_Cloth.clothWatch.fastest, g_Cloth.clothWatch.deepest);
  ReportSampleClothGpu(*cloth);
}

class ClothTour final : public Tour {
 public:
  void OnLoad(WorldManager&, s32) override { PlaceSampleCloth(); }
  void Frame(WorldManager&, s32 frame) override {
    if (frame > LoadedFrame()) WatchSampleCloth();
  }
};

}  // namespace

void ReportClothLines() { ReportSampleCloth(); }

Tour& ClothTour() {
  static class ClothTour tour;
  return tour;
}

}  // namespace tour
