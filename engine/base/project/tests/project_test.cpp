/*
 * Checks the order and identities of the projects, and that queries follow the published record
 * through its stages: none published, published without a selection, selected by name, cleared.
 * The second test swaps the global record, so it puts the saved one back before it destroys its
 * own.
 */
#include <gtest/gtest.h>

#include "engine/base/project/projectinfo.h"
#include "engine/base/project/projectrecord.h"

namespace {

TEST(ProjectInfo, ListOrderAndIdentities) {
  ProjectInfo* projects[kProjectCount];
  ASSERT_TRUE(CreateProjectInfos(projects));
  EXPECT_EQ(projects[0]->Index(), 0u);
  EXPECT_STREQ(projects[0]->GetClassName(), "QexGame");
  EXPECT_STREQ(projects[0]->GetDisplayName(), "Default Qex Game");
  EXPECT_EQ(projects[0]->GetProjectId(), 0xF00000u);
  EXPECT_EQ(projects[1]->Index(), 1u);
  EXPECT_STREQ(projects[1]->GetClassName(), "Quorrel");
  EXPECT_EQ(projects[1]->GetProjectId(), 0x300000u);
  // Each object answers its own buffer.
  QexGameProjectInfo another;
  // EXPECT_NE compares the two addresses, EXPECT_STREQ the characters behind them.
  EXPECT_NE(another.GetDisplayName(), projects[0]->GetDisplayName());
  EXPECT_STREQ(another.GetDisplayName(), projects[0]->GetDisplayName());
  delete projects[0];
  delete projects[1];
}

// Lower layers (the renderer's materials) ask through the published record.
TEST(ProjectRecord, IsCurrentFollowsThePublishedRecord) {
  ProjectRecord* saved = GetProjectRecord();
  SetProjectRecord(nullptr);
  EXPECT_FALSE(ProjectRecord::IsCurrent(0));
  ProjectRecord* record = ProjectRecord::Create();
  ASSERT_NE(record, nullptr);
  SetProjectRecord(record);
  EXPECT_FALSE(ProjectRecord::IsCurrent(0)) << "no project selected yet";
  // Lower-case text still selects "Quorrel"; 7 is the length of that name, without the " -w"
  // behind it.
  EXPECT_EQ(SelectProjectByName("quorrel -w"), 7u);
  EXPECT_TRUE(ProjectRecord::IsCurrent(1));
  EXPECT_FALSE(ProjectRecord::IsCurrent(0));
  ClearCurrentProject();
  EXPECT_FALSE(ProjectRecord::IsCurrent(1));
  SetProjectRecord(saved);
  ProjectRecord::Destroy(record);
}

}  // namespace
