// Path queries over the navigation library itself (no fakes): a mesh built in code, a
// synchronous search, and an asynchronous one served by the editor's frame job.
#include <gtest/gtest.h>

#include "engine/app/services/navigation/navigationeditor.h"
#include "engine/app/services/navigation/navigationservice.h"
#include "engine/app/services/navigation/pathquery.h"
#include "engine/base/jobs/jobscheduler.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace {

using navigation::PathQuery;

// A floor of 10 x 10 unit squares with a wall of holes across x = 4 from y = 0 to 7.
Tovar::NavMesh* Floor() {
  Tovar::NavMeshBuilder builder;
  for (u32 j = 0; j <= 10; ++j)
    for (u32 i = 0; i <= 10; ++i) builder.AddVertex({static_cast<f32>(i), static_cast<f32>(j), 0.0f, 0.0f});
  for (u32 j = 0; j < 10; ++j)
    for (u32 i = 0; i < 10; ++i) {
      if (i == 4 && j < 8) continue;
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
    service = new navigation::Implementation();
    editor = new navigation::EditorImplementation(service);
    ASSERT_NE(Tovar::GetNavMeshManager(), nullptr);
    ASSERT_TRUE(Tovar::GetNavMeshManager()->RegisterNavMesh(Floor()));
  }
  void TearDown() override {
    delete editor;
    delete service;
  }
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
  EXPECT_EQ(query->Start(Around()), u32(Tovar::kPathPending));
  EXPECT_TRUE(query->IsPending());
  JobScheduler::SetQuitting(false);
  ASSERT_TRUE(JobScheduler::Initialize());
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
  EXPECT_EQ(query->Start(off), u32(Tovar::kPathDestinationRejected));
  EXPECT_FALSE(query->IsPending());
  EXPECT_FALSE(query->IsValid());
  query->Release();
}

}  // namespace
