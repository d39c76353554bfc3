// World objects with the job scheduler running one worker, as at the start of a frame (the
// main list's jobs may run), and skeletons made on those objects, destroyed at the end.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "engine/anim/sklmodifier.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "tools/pack/animclipwriter.h"
#include "tools/pack/skeletondatawriter.h"

// A skeleton data file of bones in a chain along Z, one unit apart (the first at the origin),
// with ids 0x100, 0x200, ..., the last one's id replaced by lastId when it is not 0.
inline std::vector<u8> ChainSkeletonFile(u32 bones, u32 lastId = 0) {
  pack::SkeletonDataWriter writer(21);
  pack::AnimSkeletonWriter runtime;
  for (u32 i = 0; i < bones; ++i) {
    pack::SkeletonDataBoneSource bone;
    bone.translation = {0.0f, 0.0f, i ? 1.0f : 0.0f};
    bone.father = static_cast<s32>(i) - 1;
    bone.id = lastId && i + 1 == bones ? lastId : 0x100 * (i + 1);
    writer.AddBone(bone);
    runtime.AddJoint({{0, 0, 0, 1}, {0, 0, bone.translation.z, 1}, {1, 1, 1, 0}}, bone.id);
  }
  writer.SetRuntimeBlock(runtime.Write());
  return writer.Write();
}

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
