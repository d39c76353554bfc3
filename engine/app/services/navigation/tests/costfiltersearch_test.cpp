/*
 * Checks that a cost filter steers the corridor search, using a small mesh built by hand and
 * registered with a real mesh manager. The same search object runs twice between the same two
 * triangles, first with the plain distance evaluator as a control and then with the filter. The
 * search is driven directly with ready-made locate results, so neither the pathfinder nor point
 * location takes part.
 */
#include <gtest/gtest.h>

#include "engine/app/services/navigation/costfilter.h"
#include "tovar/mesh/meshrecords.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/pathfinding/astarwithfanning.h"
#include "tovar/tovar.h"

namespace costfiltersearchtest {

namespace T = Tovar;

// A 5 x 5 grid of unit squares (area 1) with a band of area 2 on column 2, rows 0-2. The
// straight way from (0.5, 1) to (4.5, 1) crosses one unit of band; going round it above
// costs less than crossing it ten times over.
TEST(CostFilterSearch, AnAreaMultiplierSendsTheCorridorRoundTheBand) {
  T::Initialize(0, 0, 0, nullptr, 0, 0);
  T::NavMeshManager* manager = T::GetNavMeshManager();
  const T::Vector4 centre;
  manager->Init(&centre, 1500.0f);
  T::NavMeshBuilder builder;
  constexpr s32 kSide = 5;
  for (s32 j = 0; j <= kSide; ++j)
    for (s32 i = 0; i <= kSide; ++i) builder.AddVertex({static_cast<f32>(i), static_cast<f32>(j), 0.0f, 0.0f});
  for (s32 j = 0; j < kSide; ++j)
    for (s32 i = 0; i < kSide; ++i) {
      // Rows hold 6 vertices, so cell (2, 1) starts at vertex 8 and is split into triangles 8, 9,
      // 15 and 8, 15, 14, both counter-clockwise.
      const s32 v = j * (kSide + 1) + i;
      const u8 area = (i == 2 && j <= 2) ? 2 : 1;
      builder.AddTriangle(v, v + 1, v + kSide + 2, area);
      builder.AddTriangle(v, v + kSide + 2, v + kSide + 1, area);
    }
  T::NavMesh* mesh = builder.Build(1);
  ASSERT_NE(mesh, nullptr);
  mesh->SetSurfaceType(1);
  ASSERT_TRUE(manager->RegisterNavMesh(mesh));

  const auto at = [&](s32 i, s32 j) {
    T::LocateResult r;
    // Relies on the triangles keeping the order they were added in, two per cell: cell (0, 1)
    // starts at triangle 10 and cell (4, 1) at 18.
    const u16 t = static_cast<u16>(2 * (j * kSide + i));
    r.triangle = T::MakeTriangleId(mesh->GetIndex(), t);
    r.localPoint = mesh->GetTriangle(t)->centre;
    r.worldPoint = r.localPoint;
    return r;
  };
  const T::LocateResult from = at(0, 1), to = at(4, 1);
  const auto crossesBand = [&](const T::Path& path) {
    for (const T::PathCorridorEntry& e : path.corridor)
      if (mesh->GetTriangle(T::TriangleIndexOf(e.triangle))->area == 2) return true;
    return false;
  };

  auto* search = new T::AStarWithFanning();
  T::PathRequest request;
  T::Path plain;
  T::DistanceCostEvaluator distance;
  distance.SetGoal(to.triangle);
  search->SetEvaluator(&distance);
  ASSERT_EQ(search->Run(request, from, to, &plain), T::kAStarFound);
  // Without this control the second result would prove nothing, as the corridor might avoid the
  // band anyway.
  EXPECT_TRUE(crossesBand(plain));

  navigation::CostFilter filter;
  // Multiplies the cost of area 2 by 10 and leaves area 1 alone.
  ASSERT_TRUE(filter.Add({navigation::kFilterAreaMultiplier, 0, 0, 2, 10.0f, nullptr}));
  filter.SetGoal(to.triangle);
  search->SetEvaluator(&filter);
  T::Path weighted;
  ASSERT_EQ(search->Run(request, from, to, &weighted), T::kAStarFound);
  EXPECT_FALSE(crossesBand(weighted));
  EXPECT_LT(weighted.cost, 10.0f);

  // Both paths are locals that outlive the Shutdown call below, so their contents are released
  // while the library is still running.
  plain.Clear();
  weighted.Clear();
  delete search;
  manager->Clear();
  T::Shutdown();
}

}  // namespace costfiltersearchtest
