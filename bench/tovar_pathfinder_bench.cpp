// Path queries beside Detour (librecast-dev, linked into the benchmark only). The ground is
// 100 x 100 units with a point every unit and 200 unit squares cut out as holes, made by
// the engine's constrained triangulation (about 19,600 triangles); the same triangles go to
// the pathfinder's mesh (NavMeshBuilder) and to a Detour tile of three-vertex polygons with
// the same neighbours (dtCreateNavMeshData). 1,000 start and goal pairs are kept that both
// reach within their node limits (the search's pool of 2,000 nodes, dtNavMeshQuery::init
// with 2,048). Ours: Pathfinder::ComputePath, which places both ends and searches; Detour:
// two findNearestPoly and findPath. Smoothing one corridor per pair, ours (found once
// before timing), handed to both as the same triangles between the same ends: ours
// Pathfinder::SmoothPath, Detour findStraightPath over the polygons of those triangles;
// both report the points they give, which match.
#include <benchmark/benchmark.h>

#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourNavMeshQuery.h>

#include <array>
#include <cstdio>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "engine/base/math/triangulate.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/pathfinder.h"
#include "tovar/tovar.h"

namespace {

constexpr s32 kSide = 100;
constexpr u32 kHoles = 200;
constexpr u32 kPairs = 1000;
constexpr int kDetourNodes = 2048;
constexpr int kDetourPath = 2048;
constexpr u16 kNone = 0xFFFF;

struct Ground {
  std::vector<f64> points;  // (x, y)
  std::vector<s32> triangles, neighbours;
  s32 count = 0;
  std::set<std::pair<s32, s32>> holes;  // cells cut out
  std::vector<std::pair<f32, f32>> from, to;

  dtNavMesh* detour = nullptr;
  dtNavMeshQuery* query = nullptr;
  bool ready = false;

  bool InHole(f32 x, f32 y) const {
    return holes.count({static_cast<s32>(x), static_cast<s32>(y)}) != 0;
  }
  bool Build();
  bool BuildDetour();
  bool OursReaches(f32 ax, f32 ay, f32 bx, f32 by);
  bool DetourReaches(f32 ax, f32 ay, f32 bx, f32 by);
};

bool Ground::Build() {
  const s32 row = kSide + 1;
  for (s32 y = 0; y <= kSide; ++y)
    for (s32 x = 0; x <= kSide; ++x) points.insert(points.end(), {static_cast<f64>(x), static_cast<f64>(y)});
  std::vector<s32> segments;
  auto segment = [&](s32 ax, s32 ay, s32 bx, s32 by) {
    segments.insert(segments.end(), {ay * row + ax, by * row + bx});
  };
  for (s32 i = 0; i < kSide; ++i) {
    segment(i, 0, i + 1, 0);
    segment(kSide, i, kSide, i + 1);
    segment(i + 1, kSide, i, kSide);
    segment(0, i + 1, 0, i);
  }
  // Holes apart from each other and from the border: cells (3i + 1, 3j + 1).
  std::mt19937 random(7);
  std::vector<f64> holePoints;
  while (holes.size() < kHoles) {
    const s32 x = 3 * static_cast<s32>(random() % 33) + 1, y = 3 * static_cast<s32>(random() % 33) + 1;
    if (!holes.insert({x, y}).second) continue;
    segment(x, y, x + 1, y);
    segment(x + 1, y, x + 1, y + 1);
    segment(x + 1, y + 1, x, y + 1);
    segment(x, y + 1, x, y);
    holePoints.insert(holePoints.end(), {x + 0.5, y + 0.5});
  }
  mth::TriangulationInput input;
  input.points = points.data();
  input.pointCount = static_cast<s32>(points.size() / 2);
  input.segments = segments.data();
  input.segmentCount = static_cast<s32>(segments.size() / 2);
  input.holes = holePoints.data();
  input.holeCount = static_cast<s32>(holePoints.size() / 2);
  const s32 capacity = 2 * kSide * kSide + 64;
  triangles.resize(3 * capacity);
  neighbours.resize(3 * capacity);
  count = mth::TriangulateConstrained(input, triangles.data(), neighbours.data(), capacity);
  if (count <= 0 || count >= 0xFFFF) return false;

  Tovar::Initialize(0, 0, 0, nullptr, 0, 0);
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  const Tovar::Vector4 centre{50.0f, 50.0f, 0.0f, 0.0f};
  manager->Init(&centre, 1500.0f);
  Tovar::NavMeshBuilder builder;
  for (size_t i = 0; i < points.size(); i += 2)
    builder.AddVertex({static_cast<f32>(points[i]), static_cast<f32>(points[i + 1]), 0.0f, 0.0f});
  for (s32 t = 0; t < count; ++t) builder.AddTriangle(triangles[3 * t], triangles[3 * t + 1], triangles[3 * t + 2]);
  Tovar::NavMesh* mesh = builder.Build(1);
  if (!mesh) return false;
  mesh->SetSurfaceType(1);
  if (!manager->RegisterNavMesh(mesh)) return false;
  if (!BuildDetour()) return false;

  // Pairs both sides reach within their node limits.
  std::uniform_real_distribution<f32> coordinate(0.3f, kSide - 0.3f);
  std::uniform_real_distribution<f32> offset(-25.0f, 25.0f);
  for (u32 tries = 0; from.size() < kPairs && tries < 100 * kPairs; ++tries) {
    const f32 ax = coordinate(random), ay = coordinate(random);
    const f32 bx = ax + offset(random), by = ay + offset(random);
    if (bx < 0.3f || by < 0.3f || bx > kSide - 0.3f || by > kSide - 0.3f) continue;
    if (InHole(ax, ay) || InHole(bx, by)) continue;
    if (!OursReaches(ax, ay, bx, by) || !DetourReaches(ax, ay, bx, by)) continue;
    from.emplace_back(ax, ay);
    to.emplace_back(bx, by);
  }
  return from.size() == kPairs;
}

bool Ground::BuildDetour() {
  // Detour's up axis is y: our (x, y) is its (x, z), height 0; one unit a cell.
  std::vector<u16> verts, polys, flags(static_cast<size_t>(count), 1);
  std::vector<u8> areas(static_cast<size_t>(count), 0);
  for (size_t i = 0; i < points.size(); i += 2)
    verts.insert(verts.end(), {static_cast<u16>(points[i]), 0, static_cast<u16>(points[i + 1])});
  // Our triangles run counter-clockwise in (x, y); with y becoming Detour's z, seen from
  // Detour's up axis they turn the other way, so each polygon takes the corners 0, 2, 1.
  // Detour's edge j runs from its corner j to j + 1; our neighbour k lies opposite corner k:
  // the polygon's edges 0, 1, 2 face our corners 1, 0, 2.
  constexpr s32 kCorner[3] = {0, 2, 1}, kFacing[3] = {1, 0, 2};
  for (s32 t = 0; t < count; ++t) {
    for (s32 j = 0; j < 3; ++j) polys.push_back(static_cast<u16>(triangles[3 * t + kCorner[j]]));
    for (s32 j = 0; j < 3; ++j) {
      const s32 n = neighbours[3 * t + kFacing[j]];
      polys.push_back(n < 0 ? kNone : static_cast<u16>(n));
    }
  }
  dtNavMeshCreateParams params{};
  params.verts = verts.data();
  params.vertCount = static_cast<int>(verts.size() / 3);
  params.polys = polys.data();
  params.polyFlags = flags.data();
  params.polyAreas = areas.data();
  params.polyCount = count;
  params.nvp = 3;
  params.bmin[0] = 0.0f;
  params.bmin[1] = -1.0f;
  params.bmin[2] = 0.0f;
  params.bmax[0] = static_cast<f32>(kSide);
  params.bmax[1] = 1.0f;
  params.bmax[2] = static_cast<f32>(kSide);
  params.walkableHeight = 2.0f;
  params.walkableRadius = 0.5f;
  params.walkableClimb = 0.5f;
  params.cs = 1.0f;
  params.ch = 1.0f;
  params.buildBvTree = true;
  unsigned char* data = nullptr;
  int size = 0;
  if (!dtCreateNavMeshData(&params, &data, &size)) return false;
  detour = dtAllocNavMesh();
  if (!detour || dtStatusFailed(detour->init(data, size, DT_TILE_FREE_DATA))) return false;
  query = dtAllocNavMeshQuery();
  return query && dtStatusSucceed(query->init(detour, kDetourNodes));
}

Tovar::PathRequest RequestOf(f32 ax, f32 ay, f32 bx, f32 by) {
  Tovar::PathRequest request;
  request.start.position = {ax, ay, 0.0f, 0.0f};
  request.end.position = {bx, by, 0.0f, 0.0f};
  return request;
}

bool Ground::OursReaches(f32 ax, f32 ay, f32 bx, f32 by) {
  Tovar::Path path;
  return Tovar::GetPathfinder()->ComputePath(RequestOf(ax, ay, bx, by), &path, nullptr) == Tovar::kPathFound;
}

const f32 kExtents[3] = {0.5f, 1.0f, 0.5f};

bool Ground::DetourReaches(f32 ax, f32 ay, f32 bx, f32 by) {
  dtQueryFilter filter;
  const f32 a[3] = {ax, 0.0f, ay}, b[3] = {bx, 0.0f, by};
  dtPolyRef start = 0, goal = 0;
  query->findNearestPoly(a, kExtents, &filter, &start, nullptr);
  query->findNearestPoly(b, kExtents, &filter, &goal, nullptr);
  if (!start || !goal) return false;
  static dtPolyRef path[kDetourPath];
  int count = 0;
  const dtStatus status = query->findPath(start, goal, a, b, &filter, path, &count, kDetourPath);
  return dtStatusSucceed(status) && !dtStatusDetail(status, DT_PARTIAL_RESULT | DT_OUT_OF_NODES) && count > 0 &&
         path[count - 1] == goal;
}

Ground& TheGround() {
  static Ground ground;
  static const bool built = [] {
    const bool ok = ground.Build();
    if (!ok) std::fprintf(stderr, "tovar_pathfinder_bench: the ground or its pairs could not be made\n");
    return ok;
  }();
  ground.ready = built;
  return ground;
}

void BM_TovarComputePath(benchmark::State& state) {
  Ground& g = TheGround();
  if (!g.ready) {
    state.SkipWithError("no ground");
    return;
  }
  Tovar::Pathfinder* pathfinder = Tovar::GetPathfinder();
  Tovar::Path path;
  u64 corridor = 0;
  for (auto _ : state) {
    for (u32 i = 0; i < kPairs; ++i) {
      const Tovar::PathRequest request = RequestOf(g.from[i].first, g.from[i].second, g.to[i].first, g.to[i].second);
      benchmark::DoNotOptimize(pathfinder->ComputePath(request, &path, nullptr));
      corridor += path.corridor.Count();
    }
  }
  state.SetItemsProcessed(static_cast<s64>(state.iterations()) * kPairs);
  state.counters["corridor"] =
      benchmark::Counter(static_cast<f64>(corridor) / static_cast<f64>(state.iterations()) / kPairs);
}

void BM_DetourFindPath(benchmark::State& state) {
  Ground& g = TheGround();
  if (!g.ready) {
    state.SkipWithError("no ground");
    return;
  }
  dtQueryFilter filter;
  std::vector<dtPolyRef> path(kDetourPath);
  u64 corridor = 0;
  for (auto _ : state) {
    for (u32 i = 0; i < kPairs; ++i) {
      const f32 a[3] = {g.from[i].first, 0.0f, g.from[i].second}, b[3] = {g.to[i].first, 0.0f, g.to[i].second};
      dtPolyRef start = 0, goal = 0;
      g.query->findNearestPoly(a, kExtents, &filter, &start, nullptr);
      g.query->findNearestPoly(b, kExtents, &filter, &goal, nullptr);
      int count = 0;
      benchmark::DoNotOptimize(g.query->findPath(start, goal, a, b, &filter, path.data(), &count, kDetourPath));
      corridor += static_cast<u64>(count);
    }
  }
  state.SetItemsProcessed(static_cast<s64>(state.iterations()) * kPairs);
  state.counters["corridor"] =
      benchmark::Counter(static_cast<f64>(corridor) / static_cast<f64>(state.iterations()) / kPairs);
}

// The corridor of every pair, found once by our search: as our paths and as the list of
// the Detour polygons of the same triangles (polygon t of the tile is triangle t), with the
// ends our search placed.
struct Corridors {
  std::vector<Tovar::Path*> ours;
  std::vector<std::vector<dtPolyRef>> detour;
  std::vector<std::pair<std::array<f32, 3>, std::array<f32, 3>>> ends;
  ~Corridors() {
    for (Tovar::Path* p : ours) delete p;
  }
};

Corridors& TheCorridors() {
  static Corridors corridors;
  static const bool made = [] {
    Ground& g = TheGround();
    if (!g.ready) return false;
    const dtNavMesh* detour = g.detour;
    const dtPolyRef base = detour->getPolyRefBase(detour->getTile(0));
    for (u32 i = 0; i < kPairs; ++i) {
      auto* path = new Tovar::Path();
      Tovar::GetPathfinder()->ComputePath(RequestOf(g.from[i].first, g.from[i].second, g.to[i].first, g.to[i].second),
                                          path, nullptr);
      corridors.ours.push_back(path);
      std::vector<dtPolyRef> polys;
      for (const Tovar::PathCorridorEntry& entry : path->corridor)
        polys.push_back(base | static_cast<dtPolyRef>(Tovar::TriangleIndexOf(entry.triangle)));
      corridors.detour.push_back(std::move(polys));
      const Tovar::Vector4& a = path->sourceLocal;
      const Tovar::Vector4& b = path->destinationLocal;
      corridors.ends.push_back({{a.x, 0.0f, a.y}, {b.x, 0.0f, b.y}});
    }
    return true;
  }();
  (void)made;
  return corridors;
}

void BM_TovarSmoothPath(benchmark::State& state) {
  Corridors& c = TheCorridors();
  if (c.ours.size() != kPairs) {
    state.SkipWithError("no ground");
    return;
  }
  Tovar::Pathfinder* pathfinder = Tovar::GetPathfinder();
  Tovar::Array<Tovar::PathPoint> points;
  u64 total = 0;
  for (auto _ : state) {
    for (u32 i = 0; i < kPairs; ++i) {
      f32 length = 0.0f;
      benchmark::DoNotOptimize(pathfinder->SmoothPath(c.ours[i], points, &length));
      total += points.Count();
    }
  }
  state.SetItemsProcessed(static_cast<s64>(state.iterations()) * kPairs);
  state.counters["points"] = benchmark::Counter(static_cast<f64>(total) / static_cast<f64>(state.iterations()) / kPairs);
}

void BM_DetourFindStraightPath(benchmark::State& state) {
  Corridors& c = TheCorridors();
  if (c.detour.size() != kPairs) {
    state.SkipWithError("no ground");
    return;
  }
  Ground& g = TheGround();
  std::vector<f32> straight(3 * kDetourPath);
  std::vector<u8> flags(kDetourPath);
  std::vector<dtPolyRef> refs(kDetourPath);
  u64 total = 0;
  for (auto _ : state) {
    for (u32 i = 0; i < kPairs; ++i) {
      const std::vector<dtPolyRef>& polys = c.detour[i];
      int count = 0;
      benchmark::DoNotOptimize(g.query->findStraightPath(c.ends[i].first.data(), c.ends[i].second.data(), polys.data(),
                                                         static_cast<int>(polys.size()), straight.data(), flags.data(),
                                                         refs.data(), &count, kDetourPath));
      total += static_cast<u64>(count);
    }
  }
  state.SetItemsProcessed(static_cast<s64>(state.iterations()) * kPairs);
  state.counters["points"] = benchmark::Counter(static_cast<f64>(total) / static_cast<f64>(state.iterations()) / kPairs);
}

BENCHMARK(BM_TovarComputePath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetourFindPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TovarSmoothPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetourFindStraightPath)->Unit(benchmark::kMillisecond);

}  // namespace
