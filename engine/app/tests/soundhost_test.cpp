// The sound engine's path queries through the host start-up installs, over the navigation
// service and library themselves: a mesh built in code, the search served by the
// navigation editor's frame job.
#include <gtest/gtest.h>

#include "engine/app/appshell.h"
#include "engine/app/services/navigation/navigationeditor.h"
#include "engine/app/services/navigation/navigationservice.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/jobs/jobscheduler.h"
#include "slib/core/host.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace {

// A floor of 10 x 10 unit squares with a wall of holes across x = 4 from y = 0 to 7, area
// bits 0x21 on every triangle.
Tovar::NavMesh* Floor() {
  Tovar::NavMeshBuilder builder;
  for (u32 j = 0; j <= 10; ++j)
    for (u32 i = 0; i <= 10; ++i) builder.AddVertex({static_cast<f32>(i), static_cast<f32>(j), 0.0f, 0.0f});
  for (u32 j = 0; j < 10; ++j)
    for (u32 i = 0; i < 10; ++i) {
      if (i == 4 && j < 8) continue;
      const s32 v00 = static_cast<s32>(j * 11 + i), v10 = v00 + 1, v01 = v00 + 11, v11 = v01 + 1;
      builder.AddTriangle(v00, v10, v11, 0x21);
      builder.AddTriangle(v00, v11, v01, 0x21);
    }
  Tovar::NavMesh* mesh = builder.Build(7);
  if (mesh) mesh->SetSurfaceType(1);
  return mesh;
}

TEST(SoundHost, PathQueriesFindPathsOverTheNavigationMeshes) {
  const SLib::Host before = SLib::GetHost();
  com::Interface* previous = com::ClassManager::s_ClassRecord.singleton;
  const char* previousName = com::ClassManager::s_ClassRecord.interfaceName;
  com::ClassManager classes;
  com::PublishObject(com::ClassManager::s_ClassRecord, &classes, "com::ClassManagerInterface");
  auto* service = new navigation::Implementation();
  com::PublishObject(navigation::Implementation::s_ClassRecord, service, "navigation::Interface");
  auto* editor = new navigation::EditorImplementation(service);
  ASSERT_TRUE(Tovar::GetNavMeshManager()->RegisterNavMesh(Floor()));

  InstallSoundHost();
  const SLib::Host& host = SLib::GetHost();
  void* path = host.pathCreate();
  ASSERT_NE(path, nullptr);
  const f32 from[3] = {1.5f, 1.2f, 0.0f}, to[3] = {8.5f, 1.2f, 0.0f};
  host.pathStart(path, from, to, 1, 0.5f);
  EXPECT_EQ(host.pathState(path), 0u);  // pending
  JobScheduler::SetQuitting(false);
  ASSERT_TRUE(JobScheduler::Initialize());
  for (int frame = 0; frame < 1000 && host.pathState(path) == 0; ++frame) {
    editor->QueueFrameJob();
    JobScheduler::FlushThreadJobs();
    JobScheduler::WaitThreadJobs();
  }
  JobScheduler::Shutdown();
  EXPECT_EQ(host.pathState(path), 1u);  // found
  EXPECT_GT(host.pathLength(path), 6.9f);
  f32 position[3] = {};
  u32 area = 0;
  ASSERT_TRUE(host.pathNode(path, 0, position, &area));
  EXPECT_FLOAT_EQ(position[0], 1.5f);
  EXPECT_EQ(area, 0x21u);

  // A pair off the mesh fails.
  const f32 away[3] = {95.0f, 1.0f, 0.0f};
  host.pathStart(path, from, away, 1, 0.5f);
  EXPECT_EQ(host.pathState(path), 2u);
  host.pathDelete(path);

  delete editor;
  delete service;
  navigation::Implementation::s_ClassRecord.Unregister();
  com::ClassManager::s_ClassRecord.Register(previous, previousName);
  SLib::SetHost(before);
}

}  // namespace
