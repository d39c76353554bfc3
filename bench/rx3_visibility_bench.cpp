// The visibility query (CullScene) over a generated sector scene beside a brute-force
// frustum test of every object's bounds, on the same scene and the same camera path, at
// 2,000 and 20,000 objects. The scene is a floor of 40 x 40 x 8 sectors (4 x 4 of them,
// or 16 x 10), grid and tree volumes in turn, each joined to its neighbours by a doorway
// portal of 6 x 4 and holding one wall-like occluder and 125 objects (spheres of radius
// 0.3 to 1.5). The camera path is 32 eyes at random places of random sectors, looking
// level in random directions (90 degrees, far 1000). The reference tests the bounding
// sphere of every object, kept in one flat array, against the view's six planes and
// lists those inside. Items are queries; the counter "visible" is the objects listed per
// query.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bench/rx3_benchrenderer.h"
#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/renderlists/rx3_objectvisitor.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/bounding/boundingvolume.h"

namespace {

constexpr f32 kVisSector = 40.0f;
constexpr f32 kVisHeight = 8.0f;
constexpr u32 kVisObjectsPerSector = 125;
constexpr u32 kVisEyes = 32;

class VisBenchObject final : public RX3_Object {
 public:
  VisBenchObject(u8 scene, const mth::Vector3& at, f32 radius) : RX3_Object(0x20) {
    SetVisibilityScene(scene);
    mth::Matrix44 m;
    m.SetIdentity();
    m.SetRow(3, at, 1.0f);
    SetMatrix(m);
    SetViewDistance(1000.0f);
    Sphere* sphere = NewPooledVolume<Sphere>(mth::Vector3{0, 0, 0}, radius);
    SetBoundingVolume(sphere);
    sphere->Release();
  }
};

class VisBenchCollector final : public RX3_ObjectVisitor {
 public:
  VisBenchCollector() : RX3_ObjectVisitor(0xFFFFFFFFu) { seen.reserve(4096); }
  void Reset() override { seen.clear(); }
  void Add(RX3_Object* object) override { seen.push_back(object); }
  void Finish() override {}
  std::vector<RX3_Object*> seen;
};

struct VisBenchEye {
  mth::Matrix44 view, projection;
};

struct VisBenchSphere {
  f32 x, y, z, r;
  RX3_Object* object;
};

// The scene in a visibility scene of the renderer's manager, taken down by the destructor.
class VisBenchScene {
 public:
  VisBenchScene(RX3_VisibilityManager* manager, u32 columns, u32 rows) : m_Manager(manager) {
    // One scene of the manager serves every run; its volumes are replaced each time.
    static RX3_VisibilityManager* s_Manager = nullptr;
    static s32 s_Scene = -1;
    if (s_Manager != manager) {
      s_Manager = manager;
      s_Scene = manager->CreateScene();
    }
    m_Scene = s_Scene;
    if (m_Scene < 0) return;
    const u32 scene = static_cast<u32>(m_Scene);
    std::mt19937 random(298);
    std::uniform_real_distribution<f32> unit(0.0f, 1.0f);
    auto id = [&](u32 c, u32 r) { return 1 + c + r * columns; };
    manager->InitVolumes(scene, 1 + columns * rows);
    // The scene keeps each occluder's handle address: the handles never move.
    m_Occluders.reserve(columns * rows);
    for (u32 r = 0; r < rows; ++r)
      for (u32 c = 0; c < columns; ++c) {
        const u32 v = id(c, r);
        if ((c + r) % 2 == 0) {
          const RX3_GridParams params = {10.0f, 10.0f, 0};
          manager->CreateGridVolume(scene, v, &params);
        } else {
          const f32 leaf = 5.0f;
          manager->CreateTreeVolume(scene, v, &leaf);
        }
        manager->SetVolumeBox(scene, v, {c * kVisSector, r * kVisSector, 0.0f},
                              {(c + 1) * kVisSector, (r + 1) * kVisSector, kVisHeight});
      }
    manager->RebuildScene(scene);
    // Doorways in the walls between neighbours, off the wall's middle by up to 10.
    for (u32 r = 0; r < rows; ++r)
      for (u32 c = 0; c < columns; ++c) {
        for (u32 side = 0; side < 2; ++side) {
          if ((side == 0 && c + 1 == columns) || (side == 1 && r + 1 == rows)) continue;
          const f32 along = (side == 0 ? r : c) * kVisSector + kVisSector / 2 + (unit(random) - 0.5f) * 20.0f;
          const f32 wall = (side == 0 ? c + 1 : r + 1) * kVisSector;
          mth::Vector3 points[4];
          const f32 span[4][2] = {{-3, 0}, {3, 0}, {3, 4}, {-3, 4}};
          for (u32 k = 0; k < 4; ++k)
            points[k] = side == 0 ? mth::Vector3{wall, along + span[k][0], span[k][1]}
                                  : mth::Vector3{along + span[k][0], wall, span[k][1]};
          const RX3_LinkDescriptor link = {
              4, points, {static_cast<u16>(id(c, r)), static_cast<u16>(side == 0 ? id(c + 1, r) : id(c, r + 1))}, 1};
          manager->AddLink(scene, &link);
        }
        // A wall standing in the sector, facing x or y.
        const u16 volume = static_cast<u16>(id(c, r));
        const f32 x = c * kVisSector + 10.0f + unit(random) * 20.0f, y = r * kVisSector + 10.0f + unit(random) * 20.0f;
        const bool facingX = unit(random) < 0.5f;
        const mth::Vector3 corners[4] = {
            {x, y, 0}, facingX ? mth::Vector3{x, y + 8, 0} : mth::Vector3{x + 8, y, 0},
            facingX ? mth::Vector3{x, y + 8, 6} : mth::Vector3{x + 8, y, 6}, {x, y, 6}};
        const RX3_OccluderDescriptor occluder = {corners, 4, 1, &volume};
        m_Occluders.push_back(nullptr);
        manager->CreateCell(scene, &occluder, &m_Occluders.back());
      }
    std::uniform_real_distribution<f32> radius(0.3f, 1.5f);
    for (u32 r = 0; r < rows; ++r)
      for (u32 c = 0; c < columns; ++c)
        for (u32 i = 0; i < kVisObjectsPerSector; ++i) {
          const f32 size = radius(random);
          const mth::Vector3 at = {c * kVisSector + 2.0f + unit(random) * (kVisSector - 4.0f),
                                   r * kVisSector + 2.0f + unit(random) * (kVisSector - 4.0f),
                                   size + unit(random) * (kVisHeight - 2 * size)};
          m_Objects.push_back(std::make_unique<VisBenchObject>(static_cast<u8>(scene), at, size));
          const u16 volume = static_cast<u16>(id(c, r));
          manager->SetObjectVolumes(m_Objects.back().get(), &volume, 1);
          m_Spheres.push_back({at.x, at.y, at.z, size, m_Objects.back().get()});
        }
    for (u32 e = 0; e < kVisEyes; ++e) {
      const u32 c = static_cast<u32>(unit(random) * columns) % columns, r = static_cast<u32>(unit(random) * rows) % rows;
      const mth::Vector3 eye = {c * kVisSector + 3.0f + unit(random) * (kVisSector - 6.0f),
                                r * kVisSector + 3.0f + unit(random) * (kVisSector - 6.0f), 1.7f};
      const f32 yaw = unit(random) * 6.2831853f;
      mth::Matrix44 camera;
      camera.SetIdentity();
      camera.SetRow(0, {-std::sin(yaw), std::cos(yaw), 0}, 0);
      camera.SetRow(1, {0, 0, 1}, 0);
      camera.SetRow(2, {std::cos(yaw), std::sin(yaw), 0}, 0);
      camera.SetRow(3, eye, 1);
      VisBenchEye view;
      view.view.InvertRigid(camera);
      view.projection.SetIdentity();
      const f32 n = 0.1f, f = 1000.0f;
      view.projection.m[2][2] = f / (f - n);
      view.projection.m[2][3] = 1.0f;
      view.projection.m[3][2] = -n * f / (f - n);
      view.projection.m[3][3] = 0.0f;
      m_Eyes.push_back(view);
    }
  }
  ~VisBenchScene() {
    if (m_Scene < 0) return;
    for (auto& object : m_Objects) m_Manager->SetObjectVolumes(object.get(), nullptr, 0);
    m_Objects.clear();
    for (RX3_Occluder* occluder : m_Occluders)
      if (occluder) m_Manager->RemoveCell(static_cast<u32>(m_Scene), occluder);
    m_Manager->InitVolumes(static_cast<u32>(m_Scene), 1);
  }
  s32 Scene() const { return m_Scene; }
  const std::vector<VisBenchEye>& Eyes() const { return m_Eyes; }
  const std::vector<VisBenchSphere>& Spheres() const { return m_Spheres; }

 private:
  RX3_VisibilityManager* m_Manager;
  s32 m_Scene = -1;
  std::vector<std::unique_ptr<VisBenchObject>> m_Objects;
  std::vector<RX3_Occluder*> m_Occluders;
  std::vector<VisBenchSphere> m_Spheres;
  std::vector<VisBenchEye> m_Eyes;
};

void VisBenchLayout(u32 objects, u32* columns, u32* rows) {
  *columns = objects >= 20000 ? 16 : 4;
  *rows = objects / kVisObjectsPerSector / *columns;
}

void BM_RX3_VisibilityQuery(benchmark::State& state) {
  RX3_Renderer* renderer = rx3bench::StartRenderer();
  RX3_VisibilityManager* manager = renderer ? renderer->GetVisibilityManager() : nullptr;
  if (!manager) {
    state.SkipWithError("no visibility manager");
    return;
  }
  u32 columns, rows;
  VisBenchLayout(static_cast<u32>(state.range(0)), &columns, &rows);
  VisBenchScene scene(manager, columns, rows);
  if (scene.Scene() < 0) {
    state.SkipWithError("no visibility scene");
    return;
  }
  VisBenchCollector collector;
  // Every tree volume rebuilds its leaves at its first traversal: done before timing.
  for (const VisBenchEye& eye : scene.Eyes()) {
    renderer->UpdateViewMatrices(eye.view, eye.projection);
    manager->CullScene(static_cast<u32>(scene.Scene()), &collector);
  }
  u64 visible = 0, queries = 0;
  for (auto _ : state)
    for (const VisBenchEye& eye : scene.Eyes()) {
      renderer->UpdateViewMatrices(eye.view, eye.projection);
      manager->CullScene(static_cast<u32>(scene.Scene()), &collector);
      visible += collector.seen.size();
      ++queries;
    }
  state.counters["visible"] = queries ? static_cast<double>(visible) / static_cast<double>(queries) : 0.0;
  state.SetItemsProcessed(static_cast<int64_t>(queries));
}
BENCHMARK(BM_RX3_VisibilityQuery)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

void BM_BruteForceFrustum(benchmark::State& state) {
  RX3_Renderer* renderer = rx3bench::StartRenderer();
  RX3_VisibilityManager* manager = renderer ? renderer->GetVisibilityManager() : nullptr;
  if (!manager) {
    state.SkipWithError("no visibility manager");
    return;
  }
  u32 columns, rows;
  VisBenchLayout(static_cast<u32>(state.range(0)), &columns, &rows);
  const VisBenchScene scene(manager, columns, rows);
  const std::vector<VisBenchSphere>& spheres = scene.Spheres();
  std::vector<RX3_Object*> seen;
  seen.reserve(spheres.size());
  const f32 farLimit = renderer->GetFarLimit();
  u64 visible = 0, queries = 0;
  for (auto _ : state)
    for (const VisBenchEye& eye : scene.Eyes()) {
      RX3_FrustumData frustum;
      frustum.Build(eye.view, eye.projection, farLimit);
      mth::Plane planes[6];
      for (u32 p = 0; p < 6; ++p) planes[p] = frustum.planes[p];
      seen.clear();
      for (const VisBenchSphere& s : spheres) {
        bool inside = true;
        for (const mth::Plane& p : planes) inside &= p.a * s.x + p.b * s.y + p.c * s.z + p.d <= s.r;
        if (inside) seen.push_back(s.object);
      }
      benchmark::DoNotOptimize(seen.data());
      visible += seen.size();
      ++queries;
    }
  state.counters["visible"] = queries ? static_cast<double>(visible) / static_cast<double>(queries) : 0.0;
  state.SetItemsProcessed(static_cast<int64_t>(queries));
}
BENCHMARK(BM_BruteForceFrustum)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
