/*
 * Checks what script start-up needs and what its resets undo, in one sequence on shared global
 * state: data lists, then the stacks and flags, then the release of the VM.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/big/interface.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/stream/growablestream.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/modules/modulelist.h"
#include "engine/script/datamanager.h"
#include "engine/script/scriptruntime.h"
#include "engine/script/scriptconfig.h"
#include "engine/script/scriptflags.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptvm.h"
#include "engine/script/scriptuniverse.h"

namespace {

// The steps depend on their order. Data lists fail until the data manager is published, and
// ReleaseAndSetUp clears them again. The registry is then created, a value and flag 7 are set so
// that the world reset has something to clear, and Release finally drops both registry and stack.
TEST(ScriptRuntime, DataListsNeedTheDataManagerAndVmReleaseEmptiesTheRegistry) {
  EXPECT_FALSE(ScriptModels::BuildDataLists());
  com::Interface* manager = com::PublishService(expo::DataManager::s_ClassRecord, "expo::DataManagerInterface");
  ASSERT_NE(nullptr, manager);
  EXPECT_TRUE(ScriptModels::BuildDataLists());
  ScriptModels::ReleaseAndSetUp();
  EXPECT_FALSE(ScriptModels::ListsBuilt());
  com::ReleaseService(expo::DataManager::s_ClassRecord);

  ASSERT_EQ(1, ScriptRegistry::Create());
  ScriptStack::PushInt(1);
  ScriptFlags::Bits().SetBit(7);
  ScriptRuntime::ResetWorldState();  // a world reset empties the stacks and the script flags
  EXPECT_EQ(0u, ScriptStack::Count());
  EXPECT_FALSE(ScriptFlags::Bits().TestBit(7));
  ScriptVm::Release();
  EXPECT_FALSE(ScriptRegistry::IsCreated());
  EXPECT_FALSE(ScriptStack::IsAllocated());
}

}  // namespace
