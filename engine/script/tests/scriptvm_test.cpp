#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/big/interface.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/stream/growablestream.h"
#include "engine/script/aidllmodule.h"
#include "engine/script/aimanager.h"
#include "engine/base/com/classmanager.h"
#include "engine/base/com/modulelist.h"
#include "engine/script/datamanager.h"
#include "engine/script/scriptruntime.h"
#include "engine/script/scriptconfig.h"
#include "engine/script/scriptflags.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptvm.h"
#include "engine/script/scriptuniverse.h"

namespace {

// A configuration of a few text values; keys are their hexadecimal texts.
struct FakeConfig {
  static inline std::string list;
  static inline bool hasList = false;
  static inline u32 universeKey = 0;
  static const char* Text(const char* name) {
    return std::strcmp(name, "AI_LibrariesList") == 0 && hasList ? list.c_str() : nullptr;
  }
  static u32 Key(const char* name, bool* found) {
    const bool has = std::strcmp(name, "SCR_Universe") == 0 && universeKey;
    if (found) *found = has;
    return has ? universeKey : 0;
  }
};

class ScriptConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    FakeConfig::hasList = false;
    FakeConfig::universeKey = 0;
    script::SetConfigQueries({&FakeConfig::Text, &FakeConfig::Key});
  }
  void TearDown() override {
    script::SetConfigQueries({nullptr, nullptr});
    big::SetInterface(nullptr);
    ScriptUniverse::Release();
  }
  void SetList(const char* text) {
    FakeConfig::list = text;
    FakeConfig::hasList = true;
  }
};

TEST(AiLibraryBuildSuffix, LettersByConfiguration) {
  EXPECT_STREQ("d", AiLibraryBuildSuffix(0));
  EXPECT_STREQ("r", AiLibraryBuildSuffix(1));
  EXPECT_STREQ("o", AiLibraryBuildSuffix(2));
  EXPECT_STREQ("f", AiLibraryBuildSuffix(3));
  EXPECT_STREQ("f", AiLibraryBuildSuffix(9));
}

TEST_F(ScriptConfigTest, UniverseIsNamedAfterTheFirstListedLibrary) {
  ai::Manager manager;
  ASSERT_TRUE(manager.Init());
  manager.CreateUniverse();
  EXPECT_FALSE(manager.HasUniverse());  // no list, no universe
  manager.ApplyUniverse();
  EXPECT_EQ(0u, manager.UniverseApplyCount());

  SetList("Foo;Bar");
  manager.CreateUniverse();
  ASSERT_TRUE(manager.HasUniverse());
  EXPECT_STREQ("Foo::Universe", manager.UniverseClassName());
  manager.ApplyUniverse();
  EXPECT_EQ(1u, manager.UniverseApplyCount());
  EXPECT_STREQ("Foo::WispLocalizer", manager.LocalizerClassName());
  EXPECT_STREQ("Foo::TXDLine", manager.TextLineClassName());

  const std::string longName(70, 'n');
  SetList((longName + ";Bar").c_str());
  manager.CreateUniverse();
  EXPECT_EQ(std::string(63, 'n'), manager.UniverseClassName());
  const std::string room(59, 'n');  // 59 + "::Universe" cut at 63
  SetList((room + ";Bar").c_str());
  manager.CreateUniverse();
  EXPECT_EQ(room + "::Un", manager.UniverseClassName());
  manager.DestroyUniverse();
  EXPECT_FALSE(manager.HasUniverse());
}

TEST_F(ScriptConfigTest, ScanListsEachFoundLibraryOnceInByteOrder) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("qex_ai_scan_" + std::to_string(::getpid()));
  fs::create_directories(folder / "bin" / "dll" / "gamma.win32.f.so");  // a folder is no library
  std::ofstream(folder / "bin" / "dll" / "alpha.win32.f.so") << "x";
  std::ofstream(folder / "bin" / "dll" / "Beta.win32.f.so") << "x";
  std::ofstream(folder / "bin" / "dll" / "delta.win32.d.so") << "x";  // another configuration

  ai::Manager manager(3);
  manager.SetFolder(folder.c_str());
  EXPECT_EQ(0u, manager.ScanLibraries());  // no list: nothing
  SetList("Beta;Alpha;;ALPHA;gamma;delta;missing;*");
  ASSERT_EQ(2u, manager.ScanLibraries());
  EXPECT_STREQ("alpha", manager.LibraryName(0));
  EXPECT_STREQ("beta", manager.LibraryName(1));
  EXPECT_EQ(3u, manager.LibraryConfiguration(0));
  EXPECT_EQ(-1, manager.LibraryModule(0));  // no module list in this test
  ASSERT_NE(nullptr, manager.LibraryState(1));
  EXPECT_EQ(0u, manager.LibraryState(1)->GetSize());

  char path[512];
  ASSERT_TRUE(manager.LibraryPath("alpha", 0, path, sizeof(path)));
  EXPECT_EQ((folder / "bin" / "dll" / "alpha.win32.d.dll").string(), path);
  EXPECT_FALSE(manager.LibraryPath("alpha", 0, path, 8));

  // Libraries that cannot be loaded leave the manager unloaded.
  EXPECT_FALSE(manager.LoadLibraries(ai::LoadContext::firstTime));
  EXPECT_FALSE(manager.IsLoaded());
  EXPECT_TRUE(manager.UnloadLibraries(2));
  fs::remove_all(folder);
}

TEST_F(ScriptConfigTest, NoLibrariesLoadAndUnloadAsSuccess) {
  ai::Manager manager;
  EXPECT_EQ(0u, manager.ScanLibraries());
  EXPECT_TRUE(manager.LoadLibraries(ai::LoadContext::firstTime));
  EXPECT_TRUE(manager.IsLoaded());
  EXPECT_TRUE(manager.LoadLibraries(1));  // already loaded
  EXPECT_TRUE(manager.UnloadLibraries(2));
  EXPECT_FALSE(manager.IsLoaded());
}

TEST(AiLibraryModule, StartsUnloaded) {
  com::Interface* object = aidll::AiLibraryModule::s_ClassRecord.factory(nullptr);
  auto* module = static_cast<aidll::AiLibraryModule*>(object);
  EXPECT_STREQ("SCR2CPP", module->GetClassRecord()->className);
  EXPECT_EQ(1u, module->GetInterfaceVersion());
  EXPECT_FALSE(module->IsLoaded());
  EXPECT_FALSE(module->IsReady());
  EXPECT_EQ(-1, module->ModuleId());

  EXPECT_FALSE(module->Load());  // no big-file service
  FakeBigFiles files;            // its data set has no name
  big::SetInterface(&files);
  EXPECT_FALSE(module->Load());
  big::SetInterface(nullptr);
  EXPECT_FALSE(module->IsLoaded());
  EXPECT_EQ(nullptr, aidll::AiLibraryModule::Library());
  delete object;
}

// A data set whose compiled-script library is not beside the executable.
struct NamedBigFiles : FakeBigFiles {
  void GetName(char* dst, u32 size) override { std::snprintf(dst, size, "%s", "nolibraryhere"); }
};

TEST(AiLibraryModule, AMissingLibraryLeavesItUnloaded) {
  ASSERT_TRUE(com::ModuleList::Create());
  NamedBigFiles files;
  big::SetInterface(&files);
  aidll::AiLibraryModule module;
  EXPECT_FALSE(module.Load());
  EXPECT_GE(module.ModuleId(), 0);  // registered with the module list
  const com::ModuleRecord* record = com::ModuleList::GetRecord(module.ModuleId());
  ASSERT_NE(nullptr, record);
  EXPECT_STREQ("nolibraryhere_f.dll", record->libraryPath);
  EXPECT_STREQ("AILib_start", record->entryPointName);
  EXPECT_FALSE(module.IsReady());
  big::SetInterface(nullptr);
  com::ModuleList::Destroy();
}

}  // namespace

namespace {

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
