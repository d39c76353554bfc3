// World objects with the job scheduler running one worker, as at the start of a frame (the
// main list's jobs may run), and skeletons made on those objects, destroyed at the end.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "engine/anim/sklmodifier.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/world/tests/worldobjectsfixture.h"

class SkeletonWorldFixture : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    JobScheduler::SetQuitting(false);
    JobScheduler::SetWorkerCount(1);
    ASSERT_TRUE(JobScheduler::Initialize());
    JobScheduler::FlushThreadJobs();
  }
  void TearDown() override {
    for (SklModifier* s : m_Skeletons) s->Destroy(1);
    JobScheduler::WaitThreadJobs();
    JobScheduler::Shutdown();
    WorldObjectsFixture::TearDown();
  }
  // A skeleton modifier inserted into o, destroyed by TearDown.
  SklModifier* AddSkeleton(GameObject* o) {
    auto* skeleton = new SklModifier;
    skeleton->owner = o;
    EXPECT_TRUE(o->InsertModifier(skeleton));
    m_Skeletons.push_back(skeleton);
    return skeleton;
  }
  std::vector<SklModifier*> m_Skeletons;
};
