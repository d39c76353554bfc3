/*
 * Drives ModuleList through the life of a module: add, load, register its class chain, call its
 * main object, unload. The fixture publishes a fresh ClassManager in the manager's static class
 * record, and the list registers loaded chains there, so the tests check both the module records
 * and the manager's entries. Handles come from Add, while module ids are given on a successful
 * load, and the tests keep the two apart. The comtest libraries serve as modules and report back
 * through exported variables and an Events argument. The last test checks path resolution alone
 * and needs neither list nor manager.
 */
#include "engine/base/modules/modulelist.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "engine/base/modules/classmanager.h"
#include "engine/base/com/tests/modules/comtest.h"
#include "keel/core/system.h"

namespace {

// A main object built into the program.
class BuiltInMain : public com::ModuleObject {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory) { return memory ? new (memory) BuiltInMain() : new BuiltInMain(); }
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  // The load argument is cast without a check, so whoever loads or unloads a module with this main
  // object must pass an Events.
  void OnModuleLoad(void* argument) override { static_cast<comtest::Events*>(argument)->loads++; }
  void OnModuleUnload(void* argument) override { static_cast<comtest::Events*>(argument)->unloads++; }
};
// The next word is null, so this record is a whole chain of one and the fixture's manager starts
// with a single entry.
com::ClassRecord BuiltInMain::s_ClassRecord = {"comtest::BuiltInMain", &BuiltInMain::Create, sizeof(BuiltInMain),
                                               nullptr, nullptr, nullptr};

// A fresh registry holding BuiltInMain, published as the class manager, and a fresh list.
class ModuleListTest : public ::testing::Test {
 protected:
  // The manager has to be published before the list is used, as loading a module registers its
  // classes with the published one.
  void SetUp() override {
    m_Previous = com::ClassManager::s_ClassRecord.singleton;
    m_PreviousName = com::ClassManager::s_ClassRecord.interfaceName;
    com::ClassManager::s_ClassRecord.Register(&m_Manager, "com::ClassManagerInterface");
    ASSERT_TRUE(com::ModuleList::Create());
  }
  // The list goes first: destroying it unloads the remaining modules, which takes their classes
  // out of m_Manager while that is still published. A test may already have called Destroy, so
  // this can be the second call.
  void TearDown() override {
    com::ModuleList::Destroy();
    com::ClassManager::s_ClassRecord.Register(m_Previous, m_PreviousName);
  }
  // Looks up an exported variable of a loaded library. Answers null for an unknown handle, an
  // unloaded library or a missing symbol; T is a pointer type.
  template <class T>
  T ModuleSymbol(s32 handle, const char* name) {
    const com::ModuleRecord* r = com::ModuleList::GetRecord(handle);
    return r && r->module ? static_cast<T>(r->module->GetSymbol(name)) : nullptr;
  }

  com::ClassManager m_Manager{&BuiltInMain::s_ClassRecord};
  com::Interface* m_Previous = nullptr;
  const char* m_PreviousName = nullptr;
};

}  // namespace

TEST_F(ModuleListTest, LoadAnswersByWhatTheLibraryHas) {
  // Add gives handles from 0 in the order of the calls and does not look for the library: the
  // missing one gets a handle too and fails only at Load.
  const s32 missing = com::ModuleList::Add("comtest_missing.dll", "AILib_start", 1, nullptr, 2);
  const s32 noEntry = com::ModuleList::Add("comtest_noentry.dll", "AILib_start", 1, nullptr, 2);
  const s32 alpha = com::ModuleList::Add("comtest_alpha.dll", "AILib_start", 1, nullptr, 2);
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(noEntry, 1);
  EXPECT_EQ(alpha, 2);

  EXPECT_EQ(com::ModuleList::Load(missing, nullptr), com::kModuleLoadFailed);
  EXPECT_EQ(com::ModuleList::GetRecord(missing)->moduleId, com::kModuleNotLoaded);

  // Without the entry point the library stays loaded, not registered, until Unload frees it.
  EXPECT_EQ(com::ModuleList::Load(noEntry, nullptr), com::kModuleEntryPointMissing);
  // The pointer is used again after Unload, so the record must stay in place when its library is
  // freed.
  const com::ModuleRecord* r = com::ModuleList::GetRecord(noEntry);
  EXPECT_EQ(r->moduleId, com::kModuleNotLoaded);
  ASSERT_NE(r->module, nullptr);
  EXPECT_NE(r->module->GetSymbol("comtest_NoEntry"), nullptr);
  EXPECT_TRUE(com::ModuleList::Unload(noEntry, nullptr));
  EXPECT_EQ(r->module, nullptr);
  EXPECT_FALSE(com::ModuleList::Unload(missing, nullptr));  // nothing to free

  EXPECT_EQ(com::ModuleList::Load(alpha, nullptr), com::kModuleLoaded);
  // Handle 2 but module id 0: the two failed loads before it used up no id.
  EXPECT_EQ(com::ModuleList::GetRecord(alpha)->moduleId, 0);
  // The module's entry point stored the size and id it was called with, which shows what the
  // loader passed.
  EXPECT_EQ(*ModuleSymbol<u32*>(alpha, "comtest_StartSize"), sizeof(com::ModuleStartInfo));
  EXPECT_EQ(*ModuleSymbol<s32*>(alpha, "comtest_StartModuleId"), 0);
}

TEST_F(ModuleListTest, ModulesRegisterInLoadOrderAndUnregisterAlone) {
  comtest::Events events;
  const s32 alpha = com::ModuleList::Add("comtest_alpha.dll", "AILib_start", 1, "comtest::Main", 8);
  // One library is named .dll and the other .so; both names lead to the .so file on disk.
  const s32 beta = com::ModuleList::Add("comtest_beta.so", "AILib_start", 1, nullptr, 8);
  ASSERT_EQ(com::ModuleList::Load(alpha, &events), com::kModuleLoaded);
  ASSERT_EQ(com::ModuleList::Load(beta, nullptr), com::kModuleLoaded);
  EXPECT_EQ(com::ModuleList::GetRecord(beta)->moduleId, 1);
  EXPECT_EQ(com::ModuleList::HandleOfModule(0), alpha);
  EXPECT_EQ(com::ModuleList::HandleOfModule(1), beta);
  // An id that no loaded module has answers -1, which cannot be mistaken for a handle.
  EXPECT_EQ(com::ModuleList::HandleOfModule(5), -1);

  const com::ModuleRecord* a = com::ModuleList::GetRecord(alpha);
  ASSERT_NE(a->mainObject, nullptr);
  EXPECT_EQ(a->mainObject->GetClassRecord(), m_Manager.FindClassInModule(0, "comtest::Main")->record);
  EXPECT_EQ(events.loads, 1);
  // BuiltInMain, alpha's Main and Shared, and beta's Shared.
  EXPECT_EQ(m_Manager.GetEntryCount(), 4u);
  const com::ClassEntry* sharedOfAlpha = m_Manager.FindClassInModule(0, "comtest::Shared");
  const com::ClassEntry* sharedOfBeta = m_Manager.FindClassInModule(1, "comtest::Shared");
  ASSERT_NE(sharedOfAlpha, nullptr);
  ASSERT_NE(sharedOfBeta, nullptr);
  // Each library has a static record of its own, so equal class names still give two entries.
  EXPECT_NE(sharedOfAlpha->record, sharedOfBeta->record);

  EXPECT_TRUE(com::ModuleList::Unload(alpha, &events));
  EXPECT_EQ(events.unloads, 1);
  EXPECT_EQ(a->mainObject, nullptr);
  EXPECT_EQ(a->moduleId, com::kModuleNotLoaded);
  // Unloading alpha removes its two entries and leaves BuiltInMain, registered under -1, and
  // beta's Shared, which keeps its place under id 1.
  ASSERT_EQ(m_Manager.GetEntryCount(), 2u);
  EXPECT_NE(m_Manager.FindClassInModule(-1, "comtest::BuiltInMain"), nullptr);
  EXPECT_EQ(m_Manager.FindClass("comtest::Shared"), sharedOfBeta);
  EXPECT_EQ(com::ModuleList::HandleOfModule(0), -1);

  // Destroy unloads what is left.
  com::ModuleList::Destroy();
  // Beta's entry is gone as well; BuiltInMain belongs to the manager's own chain and stays.
  EXPECT_EQ(m_Manager.GetEntryCount(), 1u);
  EXPECT_FALSE(com::ModuleList::Exists());
}

TEST_F(ModuleListTest, BuiltInMainObjectAndClassesTheModuleLacks) {
  comtest::Events events;
  // There is no library to open here: the class is looked up among the program's own records, and
  // the module gets the special id checked below instead of a counted one.
  const s32 builtIn = com::ModuleList::AddBuiltIn("comtest::BuiltInMain", 2);
  ASSERT_EQ(com::ModuleList::Load(builtIn, &events), com::kModuleLoaded);
  EXPECT_EQ(com::ModuleList::GetRecord(builtIn)->moduleId, com::kModuleWithoutLibrary);
  EXPECT_NE(com::ModuleList::GetRecord(builtIn)->mainObject, nullptr);
  EXPECT_EQ(events.loads, 1);
  EXPECT_TRUE(com::ModuleList::Unload(builtIn, &events));
  EXPECT_EQ(events.unloads, 1);

  // A main-object class the module does not register: loaded, without main object.
  const s32 beta = com::ModuleList::Add("comtest_beta.dll", "AILib_start", 1, "comtest::BuiltInMain", 8);
  EXPECT_EQ(com::ModuleList::Load(beta, &events), com::kModuleLoaded);
  // BuiltInMain is registered, but under -1 and not under beta's id, so it must not be taken as
  // beta's main object. No load call follows, and events.loads stays at 1.
  EXPECT_EQ(com::ModuleList::GetRecord(beta)->mainObject, nullptr);
  EXPECT_EQ(events.loads, 1);
}

TEST_F(ModuleListTest, HandlesAddNeverAnsweredAreRefused) {
  // The list is fresh and empty, so both 7 and -1 lie outside it; each call must refuse them
  // without touching a record.
  EXPECT_EQ(com::ModuleList::Load(7, nullptr), com::kModuleLoadFailed);
  EXPECT_FALSE(com::ModuleList::Unload(-1, nullptr));
  EXPECT_EQ(com::ModuleList::GetRecord(7), nullptr);
}

TEST_F(ModuleListTest, LibrariesOutsideTheExecutableFolderAreNotLoaded) {
  // In turn: a step to the parent folder, an absolute path, a foreign extension, a character that
  // is not allowed, and no extension. Add still gives a handle for each, and the refusal comes at
  // Load.
  for (const char* path : {"../comtest_alpha.dll", "/comtest_alpha.so", "comtest_alpha.exe", "comtest-alpha.dll",
                           "comtest_alpha"}) {
    const s32 handle = com::ModuleList::Add(path, "AILib_start", 1, nullptr, 2);
    EXPECT_EQ(com::ModuleList::Load(handle, nullptr), com::kModuleLoadFailed) << path;
  }
}

// Accepted paths are joined to the folder, with backslashes turned into slashes, "." and empty
// parts dropped, and a .dll ending in either case replaced by .so. For example
// "AInative\\Lib_f.DLL" becomes "/opt/game/AInative/Lib_f.so". A ".." part is refused even where
// it would stay below the folder, as in "a/../x.dll".
TEST(ModuleListPaths, OnlyPlainNamesBelowTheFolderResolve) {
  struct Case {
    const char* path;
    const char* expected;  // null: refused
  } cases[] = {
      {"AInative/ai_lib.dll", "/opt/game/AInative/ai_lib.so"},
      {"AInative\\Lib_f.DLL", "/opt/game/AInative/Lib_f.so"},
      {"./x.so", "/opt/game/x.so"},
      {"a//b.dll", "/opt/game/a/b.so"},
      {"../x.dll", nullptr},
      {"a/../x.dll", nullptr},
      {"/etc/x.so", nullptr},
      {"C:/x.dll", nullptr},
      {"x.dll/", nullptr},
      {"x.y.dll", "/opt/game/x.y.so"},
      {"AInative/bin/dll/Beta.linux64.f.so", "/opt/game/AInative/bin/dll/Beta.linux64.f.so"},
      {"x..so", nullptr},
      {"x.y.exe", nullptr},
      {"x.y-z.so", nullptr},
      {"x.exe", nullptr},
      {"x", nullptr},
      {"a b.dll", nullptr},
      {".dll", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    char out[256];
    const bool ok = com::ModuleList::ResolveLibraryPath("/opt/game", c.path, out, sizeof(out));
    EXPECT_EQ(ok, c.expected != nullptr) << c.path;
    // The buffer is compared only after success, since it is not initialised here and a refusal
    // promises nothing about its content.
    if (ok && c.expected) {
      EXPECT_STREQ(out, c.expected) << c.path;
    }
  }
  // "/opt/game/longname.so" needs 22 bytes with its terminator; in 12 the call must fail instead
  // of giving a shortened path.
  char small[12];
  EXPECT_FALSE(com::ModuleList::ResolveLibraryPath("/opt/game", "longname.dll", small, sizeof(small)));
}
