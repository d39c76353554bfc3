// Path queries over the navigation library itself (no fakes): a mesh built in code, a
// synchronous search, an asynchronous one served by the editor's frame job, and a search
// round a blocking actor's patch.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/app/services/navigation/navigationeditor.h"
#include "engine/app/services/navigation/navigationservice.h"
#include "engine/app/services/navigation/pathquery.h"
#include "engine/base/jobs/jobscheduler.h"
#include "tovar/actor.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace {

using navigation::PathQuery;

// A floor of 10 x 10 unit squares with a wall of holes across x = 4 from y = 0 to 7.
Tovar::NavMesh* Floor() {
  // Vertices go in row by row, 11 to a row, so the one at (i, j) has index j * 11 + i. The
  // triangles below rely on that order.
  Tovar::NavMeshBuilder builder;
  for (u32 j = 0; j <= 10; ++j)
    for (u32 i = 0; i <= 10; ++i) builder.AddVertex({static_cast<f32>(i), static_cast<f32>(j), 0.0f, 0.0f});
  for (u32 j = 0; j < 10; ++j)
    for (u32 i = 0; i < 10; ++i) {
      // Leaving out i == 4 for j 0 to 7 opens a hole over x 4 to 5 and y 0 to 8. Only the squares
      // of rows 8 and 9 still join the two halves.
      if (i == 4 && j < 8) continue;
      // For i = 2, j = 1 the corners are 13, 14, 24 and 25; both triangles share the diagonal
      // v00-v11 and wind the same way.
      const s32 v00 = static_cast<s32>(j * 11 + i), v10 = v00 + 1, v01 = v00 + 11, v11 = v01 + 1;
      builder.AddTriangle(v00, v10, v11);
      builder.AddTriangle(v00, v11, v01);
    }
  Tovar::NavMesh* mesh = builder.Build(7);
  if (mesh) mesh->SetSurfaceType(1);
  return mesh;
}

struct RealPathQueries : ::testing::Test {
  void SetUp() override {
    // The editor is built on the service, so the service is made first and deleted last.
    service = new navigation::Implementation();
    editor = new navigation::EditorImplementation(service);
    ASSERT_NE(Tovar::GetNavMeshManager(), nullptr);
    ASSERT_TRUE(Tovar::GetNavMeshManager()->RegisterNavMesh(Floor()));
  }
  // gtest calls this even after a failed assertion in SetUp; the members start as null, so
  // deleting them is harmless then.
  void TearDown() override {
    delete editor;
    delete service;
  }
  // The ends lie 7 units apart at y = 1.2 on either side of the hole, so the straight line between
  // them leaves the mesh.
  static navigation::QueryParameters Around() {
    navigation::QueryParameters p{};
    p.startPosition = {1.5f, 1.2f, 0.0f};
    p.goalPosition = {8.5f, 1.2f, 0.0f};
    p.startArea = p.goalArea = Tovar::kNoTriangle;
    p.startWord = p.goalWord = 1;
    p.flags[0] = 1;
    p.flags[1] = 1;
    return p;
  }
  // A failed ASSERT here returns from this helper only; the calling test carries on.
  void ExpectPathAroundTheWall(PathQuery* query) {
    EXPECT_EQ(query->GetState(), u32(Tovar::kPathFound));
    ASSERT_TRUE(query->IsValid());
    navigation::PathPoint first{}, last{};
    ASSERT_TRUE(query->First(&first));
    ASSERT_TRUE(query->PointAt(query->GetPointCount() - 1, &last));
    EXPECT_FLOAT_EQ(first.position.x, 1.5f);
    EXPECT_FLOAT_EQ(last.position.x, 8.5f);
    EXPECT_EQ(first.offMesh, 0);
    EXPECT_EQ(last.offMesh, 0);
    // A lower bound only: the ends are 8.5 - 1.5 = 7 apart, less a little for rounding.
    EXPECT_GT(query->GetLength(), 6.9f);
  }

  navigation::Implementation* service = nullptr;
  navigation::EditorImplementation* editor = nullptr;
};

TEST_F(RealPathQueries, RunSearchesAtOnce) {
  PathQuery* query = service->CreatePathQuery();
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->Run(Around()), u32(Tovar::kPathFound));
  ExpectPathAroundTheWall(query);
  query->Release();
}

TEST_F(RealPathQueries, StartIsServedByTheEditorsFrameJob) {
  PathQuery* query = service->CreatePathQuery();
  ASSERT_NE(query, nullptr);
  // No frame job has been queued yet, so the query must still be pending after this call.
  EXPECT_EQ(query->Start(Around()), u32(Tovar::kPathPending));
  EXPECT_TRUE(query->IsPending());
  JobScheduler::SetQuitting(false);
  ASSERT_TRUE(JobScheduler::Initialize());
  // Each pass queues one frame job and waits for it. The limit of 1000 turns a search that never
  // ends into a failed check below instead of a hang.
  for (int frame = 0; frame < 1000 && query->IsPending(); ++frame) {
    editor->QueueFrameJob();
    JobScheduler::FlushThreadJobs();
    JobScheduler::WaitThreadJobs();
  }
  JobScheduler::Shutdown();
  EXPECT_FALSE(query->IsPending());
  ExpectPathAroundTheWall(query);

  // Ends off the mesh are refused at once.
  navigation::QueryParameters off = Around();
  off.goalPosition = {95.0f, 1.0f, 0.0f};
  // The query still holds the path found above; the refusal must also make that old path invalid.
  EXPECT_EQ(query->Start(off), u32(Tovar::kPathDestinationRejected));
  EXPECT_FALSE(query->IsPending());
  EXPECT_FALSE(query->IsValid());
  query->Release();
}

// A blocking box of half extents 0.6 at (6.5, 5): on the straight way from the wall's gap
// to the goal.
struct BlockingBox : Tovar::Actor {
  BlockingBox() : Actor(0x4242, 0) {
    Tovar::Matrix44 m = Tovar::Matrix44::Identity();
    // Row 3 holds the translation, so the local box covers x 5.9 to 7.1 and y 4.4 to 5.6 in the
    // world.
    m.rows[3] = {6.5f, 5.0f, 0.0f, 1.0f};
    SetTransform(m);
  }
  void GetLocalBox(Tovar::OrientedBox& out) override {
    out.FromAxisAligned({-0.6f, -0.6f, 0.0f, 0.0f}, {0.6f, 0.6f, 1.0f, 0.0f});
  }
  bool IsBlocking() override { return true; }
  void GetPolygon(Tovar::Array<Tovar::Vector4>& out) override { out.Resize(0); }
};

// Whether the segment a-b (x-y) meets the box [lo, hi].
bool SegmentMeetsBox(const mth::Vector3& a, const mth::Vector3& b, f32 lox, f32 loy, f32 hix, f32 hiy) {
  // t0 to t1 is the part of the segment inside the ranges checked so far; once it is empty there
  // is no contact. Touching an edge counts as meeting.
  f32 t0 = 0.0f, t1 = 1.0f;
  const f32 d[2] = {b.x - a.x, b.y - a.y}, p[2] = {a.x, a.y}, lo[2] = {lox, loy}, hi[2] = {hix, hiy};
  for (int k = 0; k < 2; ++k) {
    // A segment parallel to this axis would divide by zero; it is either within the range all
    // along or never.
    if (d[k] == 0.0f) {
      if (p[k] < lo[k] || p[k] > hi[k]) return false;
      continue;
    }
    // From (5, 8) to (8.5, 1.2) against x 5.95 to 7.05, y 4.45 to 5.55: x gives 0.27 to 0.59, y
    // gives 0.52 and 0.36, swapped because d is negative. The overlap 0.36 to 0.52 means a hit.
    f32 u = (lo[k] - p[k]) / d[k], v = (hi[k] - p[k]) / d[k];
    if (u > v) std::swap(u, v);
    t0 = std::max(t0, u);
    t1 = std::min(t1, v);
    if (t0 > t1) return false;
  }
  return true;
}

TEST_F(RealPathQueries, APathGoesRoundABlockingActorsPatchUnlessItAsksForEveryPatch) {
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  BlockingBox box;
  ASSERT_TRUE(Tovar::GetActorManager()->RegisterActor(&box));
  // The update is only queued here; ProcessDynamicOperations carries it out, and the patch must
  // exist before the searches run.
  manager->QueueActorUpdate(box.GetId());
  editor->ProcessDynamicOperations(1.0f, 1);
  ASSERT_TRUE(box.IsPatched());

  PathQuery* query = service->CreatePathQuery();
  ASSERT_NE(query, nullptr);
  struct Case {
    u8 patchType;
    bool throughTheBox;
  };
  // The second case is the control: with 255 the same search must cross the box, which shows that
  // the box really lies on the way.
  for (const Case c : {Case{navigation::QueryParameters{}.patchType, false}, Case{255, true}}) {
    SCOPED_TRACE(static_cast<int>(c.patchType));
    navigation::QueryParameters p = Around();
    p.patchType = c.patchType;
    ASSERT_EQ(query->Run(p), u32(Tovar::kPathFound));
    ExpectPathAroundTheWall(query);
    bool entered = false;
    navigation::PathPoint previous{}, point{};
    ASSERT_TRUE(query->First(&previous));
    // Point 0 is already in previous, so each pass tests one leg, and PointAt ends the loop past
    // the last point. The tested box is 0.05 smaller on each side than the actor's, so a path
    // skimming the edge is not counted.
    for (u32 i = 1; query->PointAt(i, &point); ++i, previous = point) {
      // The box as the patch cut it (its outline stays inside the box grown by a little).
      entered = entered || SegmentMeetsBox(previous.position, point.position, 5.95f, 4.45f, 7.05f, 5.55f);
      const Tovar::NavTriangle* t = manager->GetTriangle(point.area);
      ASSERT_NE(t, nullptr);
      if (!c.throughTheBox) {
        EXPECT_FALSE(t->flags & Tovar::NavTriangle::kCovered) << i;
      }
    }
    EXPECT_EQ(entered, c.throughTheBox);
  }
  query->Release();
  // The box is a local object, so the manager must let go of it before the test returns.
  Tovar::GetActorManager()->UnregisterActor(&box, false);
}

}  // namespace
