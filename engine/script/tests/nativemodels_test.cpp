// The native model library list and the native hook, with the library nmtest_f.so built
// beside the test program (class "tm::NativeGuard"). The test holds the file open itself
// to read the counters the library's objects keep.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/com/classmanager.h"
#include "engine/base/com/modulelist.h"
#include "engine/base/file/fileutil.h"
#include "engine/script/aidllmodule.h"
#include "engine/script/nativemodels.h"
#include "engine/script/scrmodifier.h"
#include "engine/script/testsupport/scriptfilewriter.h"
#include "engine/script/tests/runnerfixture.h"
#include "engine/script/tests/scriptfilesfixture.h"
#include "keel/core/system.h"

namespace {

struct GuardCounters {
  int* live;
  int* calls;
  int* restarts;
  int* updates;
  float* lastFrameTime;
  void** lastBase;
  void** lastInstance;
};

struct DataSetNamed : FakeBigFiles {
  void GetName(char* dst, u32 size) override { std::snprintf(dst, size, "%s", "aitestdata"); }
};

// The native script library aitestdata_f.so loaded by its module and published, so that
// it is active; the test holds the file open as well to reach its exported words.
struct ActiveScriptLibrary {
  bool Start() {
    if (!script.Load((std::filesystem::path(GetExecutableFolder()) / "aitestdata_f.so").c_str())) return false;
    big::Interface* previous = big::GetInterface();
    big::SetInterface(&named);
    const bool loaded = module.Load();
    big::SetInterface(previous);
    if (loaded) com::PublishObject(aidll::AiLibraryModule::s_ClassRecord, &module, "aidll::EngineInterface");
    return loaded;
  }
  ~ActiveScriptLibrary() { aidll::AiLibraryModule::s_ClassRecord.Unregister(); }
  void* Symbol(const char* name) const { return script.GetSymbol(name); }

  Keel::DynamicLibrary script;
  DataSetNamed named;
  aidll::AiLibraryModule module;
};

// A published class manager, the module list and the test library held open.
struct NativeEnvironment {
  void Start() {
    com::PublishObject(com::ClassManager::s_ClassRecord, &classes, "com::ClassManagerInterface");
    ASSERT_TRUE(com::ModuleList::Create());
    ASSERT_TRUE(held.Load((std::filesystem::path(GetExecutableFolder()) / "nmtest_f.so").c_str()));
    counters = {Word<int>("nmtest_Live"),           Word<int>("nmtest_Calls"),   Word<int>("nmtest_Restarts"),
                Word<int>("nmtest_Updates"),        Word<float>("nmtest_LastFrameTime"),
                Word<void*>("nmtest_LastBase"),     Word<void*>("nmtest_LastInstance")};
    *counters.live = *counters.calls = *counters.restarts = *counters.updates = 0;
  }
  void Stop() {
    NativeModelDllList::Destroy();
    com::ModuleList::Destroy();
    held.Unload();
    com::ClassManager::s_ClassRecord.Unregister();
  }
  template <typename T>
  T* Word(const char* name) {
    auto* word = static_cast<T*>(held.GetSymbol(name));
    EXPECT_NE(nullptr, word) << name;
    return word;
  }

  com::ClassManager classes;
  Keel::DynamicLibrary held;
  GuardCounters counters{};
};

class NativeModelTest : public testing::Test {
 protected:
  void SetUp() override {
    env.Start();
    counters = env.counters;
  }
  void TearDown() override {
    for (ScriptModel* m : models) delete m;
    env.Stop();
  }
  ScriptModel* Model(const char* library, const char* className = "tm::NativeGuard") {
    auto* m = new ScriptModel{};
    m->tag = ScriptModel::kTag;
    m->tableVarTableCount = -1;
    std::strncpy(m->nativeLibrary, library, sizeof(m->nativeLibrary));
    std::strncpy(m->nativeClass, className, sizeof(m->nativeClass));
    models.push_back(m);
    return m;
  }
  // An instance of the model, restarted once (the hook boots).
  static ScrModifier* Instance(ScriptModel* m) {
    ScrModifier* s = ScrModifier::CreateInstance(nullptr);
    s->model = Keel::ToRef32(m);
    s->nativeHook->Boot(s);
    return s;
  }
  static void Delete(ScrModifier* s) {
    s->model = 0;  // the test owns the model
    delete s;      // teardown detaches the hook
  }
  static const com::ModuleRecord* Record(const NativeModelLibrary* library) {
    return com::ModuleList::GetRecord(library->handle);
  }

  NativeEnvironment env;
  GuardCounters counters{};
  std::vector<ScriptModel*> models;
};

TEST(NativeModelNames, OnlyPlainNamesOfBoundedLengthAreLibraryNames) {
  for (const char* name : {"Guard", "guard_2", "_", "A1"}) EXPECT_TRUE(NativeModelDllList::IsLibraryName(name)) << name;
  const std::string tooLong(NativeModelLibrary::kNameSize, 'a');
  for (const char* name : {"", "../guard", "a/b", "a b", "guard.dll", "gu\\ard", tooLong.c_str()})
    EXPECT_FALSE(NativeModelDllList::IsLibraryName(name)) << name;
  EXPECT_FALSE(NativeModelDllList::IsLibraryName(nullptr));
}

TEST_F(NativeModelTest, RegisteringANameTwiceInAnyCaseGivesOneEntryWithItsModuleRecord) {
  EXPECT_EQ(nullptr, com::FindService(NativeModelDllList::kSingletonName));
  NativeModelDllList* list = NativeModelDllList::Get();
  ASSERT_NE(nullptr, list);
  com::Interface* base = com::FindService(NativeModelDllList::kSingletonName);
  ASSERT_NE(nullptr, base);
  EXPECT_EQ(&NativeModelSingletonBase::s_ClassRecord, base->GetClassRecord());
  EXPECT_EQ(list, NativeModelDllList::Get());

  NativeModelLibrary* guard = list->Register("Guard");
  ASSERT_NE(nullptr, guard);
  EXPECT_EQ(guard, list->Register("guard"));
  EXPECT_EQ(guard, list->Register("GUARD"));
  EXPECT_EQ(guard, list->Find("gUaRd"));
  EXPECT_EQ(nullptr, list->Find("Guards"));
  EXPECT_EQ(1u, list->Count());
  EXPECT_STREQ("Guard_f.so", guard->path);
  EXPECT_EQ(NativeModelLibrary::kNotAsked, guard->state);
  EXPECT_EQ(0u, guard->ownerCount);
  const com::ModuleRecord* record = Record(guard);
  ASSERT_NE(nullptr, record);
  EXPECT_STREQ("Guard_f.so", record->libraryPath);
  EXPECT_STREQ("COM_libraryBootFunction", record->entryPointName);
  EXPECT_STREQ("Library_Guard", record->mainObjectClass);
  EXPECT_EQ(nullptr, record->module);  // registering loads nothing

  for (const char* refused : {"", "../nmtest", "nm test"}) EXPECT_EQ(nullptr, list->Register(refused)) << refused;
  EXPECT_EQ(1u, list->Count());
}

TEST_F(NativeModelTest, TwoInstancesShareOneLoadedLibraryUntilTheLastDetaches) {
  ScriptModel* m = Model("nmtest");
  ScrModifier* first = Instance(m);
  ScrModifier* second = Instance(m);
  NativeModelLibrary* library = NativeModelDllList::Get()->Find("NMTEST");
  ASSERT_NE(nullptr, library);
  EXPECT_EQ(library, first->nativeHook->registration);
  EXPECT_EQ(library, second->nativeHook->module);
  EXPECT_EQ(NativeModelLibrary::kLoaded, library->state);
  EXPECT_EQ(2u, library->ownerCount);
  EXPECT_EQ(2, *counters.live);
  EXPECT_EQ(2, *counters.restarts);  // each boot restarts its own object
  EXPECT_EQ(com::FindService(NativeModelDllList::kSingletonName), *counters.lastBase);
  EXPECT_EQ(second, *counters.lastInstance);

  Delete(first);
  EXPECT_EQ(1, *counters.live);
  EXPECT_EQ(1u, library->ownerCount);
  EXPECT_NE(nullptr, Record(library)->module);  // still loaded for the second instance

  Delete(second);
  EXPECT_EQ(0, *counters.live);
  EXPECT_EQ(0u, library->ownerCount);
  EXPECT_EQ(NativeModelLibrary::kNotAsked, library->state);
  EXPECT_EQ(nullptr, Record(library)->module);
  EXPECT_EQ(com::kModuleNotLoaded, Record(library)->moduleId);

  // The entry stays: the next instance loads the file again.
  ScrModifier* third = Instance(m);
  EXPECT_EQ(library, third->nativeHook->module);
  EXPECT_EQ(NativeModelLibrary::kLoaded, library->state);
  EXPECT_NE(nullptr, Record(library)->module);
  EXPECT_NE(nullptr, third->nativeHook->nativeObject);
  Delete(third);
  EXPECT_EQ(0, *counters.live);
}

TEST_F(NativeModelTest, TheHookRestartsUpdatesAndCallsTheNativeObject) {
  ScrModifier* s = Instance(Model("nmtest"));
  ScrNativeHook* hook = s->nativeHook;
  ASSERT_NE(nullptr, hook->nativeObject);
  EXPECT_EQ(1, *counters.restarts);
  // A boot of an attached hook with its object only restarts it.
  hook->Boot(s);
  EXPECT_EQ(2, *counters.restarts);
  EXPECT_EQ(1, *counters.live);
  EXPECT_EQ(1u, hook->module->ownerCount);

  hook->Update(0.25f);
  EXPECT_EQ(1, *counters.updates);
  EXPECT_FLOAT_EQ(0.25f, *counters.lastFrameTime);
  EXPECT_EQ(305, hook->Call(3, 5));
  EXPECT_EQ(1, *counters.calls);

  hook->Detach();
  EXPECT_EQ(nullptr, hook->module);
  EXPECT_EQ(nullptr, hook->nativeObject);
  EXPECT_EQ(0, *counters.live);
  EXPECT_EQ(-2, hook->Call(3, 5));
  hook->Update(0.5f);
  EXPECT_EQ(1, *counters.updates);
  hook->Detach();  // not attached: nothing
  Delete(s);
}

// Cases where the instance keeps running interpreted: the hook has no native object and
// its call answers -2.
TEST_F(NativeModelTest, WithoutALoadableLibraryOrAClassTheHookHasNoObject) {
  struct Case {
    const char* library;
    const char* className;
    bool registered;
    bool attached;
  };
  for (const Case& c : {Case{"", "tm::NativeGuard", false, false}, Case{"../nmtest", "tm::NativeGuard", false, false},
                        Case{"nolibraryhere", "tm::NativeGuard", true, false},
                        Case{"nmtest", "tm::NoSuchClass", true, true},
                        Case{"nmtest", "com::ClassManager", true, true}}) {
    SCOPED_TRACE(std::string(c.library) + " " + c.className);
    ScrModifier* s = Instance(Model(c.library, c.className));
    ScrNativeHook* hook = s->nativeHook;
    EXPECT_EQ(c.registered, hook->registration != nullptr);
    EXPECT_EQ(c.attached, hook->module != nullptr);
    EXPECT_EQ(nullptr, hook->nativeObject);
    EXPECT_EQ(-2, hook->Call(1, 2));
    hook->Update(0.1f);
    hook->Boot(s);  // a failed load is not tried again; nothing changes
    EXPECT_EQ(c.attached, hook->module != nullptr);
    EXPECT_EQ(nullptr, hook->nativeObject);
    Delete(s);
  }
  EXPECT_EQ(0, *counters.live);
  EXPECT_EQ(0, *counters.updates);
  NativeModelLibrary* missing = NativeModelDllList::Get()->Find("nolibraryhere");
  ASSERT_NE(nullptr, missing);
  EXPECT_EQ(NativeModelLibrary::kLoadFailed, missing->state);
  EXPECT_EQ(0u, missing->ownerCount);
  NativeModelLibrary* loaded = NativeModelDllList::Get()->Find("nmtest");
  ASSERT_NE(nullptr, loaded);
  EXPECT_EQ(NativeModelLibrary::kNotAsked, loaded->state);  // unloaded with its last hook
}

// The track runner updates the native object with the frame time at the start of every run.
class NativeRunTest : public scripttest::RunnerTest {
 protected:
  void SetUp() override {
    RunnerTest::SetUp();
    env.Start();
  }
  void TearDown() override {
    if (instance->nativeHook) instance->nativeHook->Detach();
    env.Stop();
    RunnerTest::TearDown();
  }
  NativeEnvironment env;
};

TEST_F(NativeRunTest, EveryRunUpdatesTheNativeObjectWithTheFrameTime) {
  std::strcpy(model->nativeLibrary, "nmtest");
  std::strcpy(model->nativeClass, "tm::NativeGuard");
  instance->nativeHook->Boot(instance);
  ASSERT_NE(nullptr, instance->nativeHook->nativeObject);
  TrackRunner::Run(instance);
  EXPECT_EQ(1, *env.counters.updates);
  EXPECT_FLOAT_EQ(0.02f, *env.counters.lastFrameTime);
  SetFrameTime(0.05f);
  TrackRunner::Run(instance);
  EXPECT_EQ(2, *env.counters.updates);
  EXPECT_FLOAT_EQ(0.05f, *env.counters.lastFrameTime);
}

// Teardown gives the native script library's instance back to the library, only while the
// library's module is resident.
TEST_F(NativeModelTest, TeardownDestroysTheNativeInstanceOnlyWhileTheLibraryIsResident) {
  ActiveScriptLibrary script;
  ASSERT_TRUE(script.Start());
  auto* destroyed = static_cast<int*>(script.Symbol("aitest_NativeDestroyed"));
  auto* last = static_cast<void**>(script.Symbol("aitest_NativeLastDestroyed"));
  ASSERT_TRUE(destroyed && last);
  *destroyed = 0;
  aidll::AiLibraryModule& module = script.module;

  int marker = 0;
  ScrModifier* s = Instance(Model(""));
  s->nativeInstance = &marker;
  Delete(s);
  EXPECT_EQ(1, *destroyed);
  EXPECT_EQ(&marker, *last);

  s = Instance(Model(""));
  s->nativeInstance = &marker;
  com::ModuleList::Unload(module.ModuleId(), nullptr);
  ASSERT_FALSE(module.IsResident());
  Delete(s);
  EXPECT_EQ(1, *destroyed);
}

// While the native script library is active, a signal bound to a function record (the
// library holds no native function for it) is still interpreted.
TEST_F(NativeRunTest, ASignalBoundToAFunctionRecordIsInterpretedWhileTheLibraryIsActive) {
  ActiveScriptLibrary script;
  ASSERT_TRUE(script.Start());
  ASSERT_TRUE(TrackRunner::NativeActive());

  TrackRunner::BeginInstance(instance);
  auto* function = new ScriptFunction{};
  function->nodes = List({{scripttest::kReturnStockNode}})->units.data();
  ScriptSignal signal{};
  signal.function = function;
  ScriptStock stock{};
  stock.words[0] = 41;
  EXPECT_EQ(42u, TrackRunner::CallSignal(&signal, &stock, true));
  delete function;
}

struct TrackProbe {
  static Keel::uptr Run(void* native, s32 one) {
    seen.push_back({native, one});
    return 0;
  }
  static inline std::vector<std::pair<void*, s32>> seen;
};

// A track with a native callback runs it (native instance, 1) in place of its nodes while
// the native script library is active, and its nodes otherwise.
TEST_F(NativeRunTest, ATrackWithANativeCallbackRunsItWhileTheLibraryIsActive) {
  TrackProbe::seen.clear();
  int marker = 0;
  instance->nativeInstance = &marker;
  ScriptTrack* track = Track({{scripttest::kRecordNode, 1}});
  track->nativeCallback = reinterpret_cast<void*>(&TrackProbe::Run);
  Request(0, track);
  TrackRunner::Run(instance);
  EXPECT_TRUE(TrackProbe::seen.empty());
  EXPECT_EQ(1u, scripttest::Visits().size());

  ActiveScriptLibrary script;
  ASSERT_TRUE(script.Start());
  scripttest::Visits().clear();
  Request(0, track);
  TrackRunner::Run(instance);
  ASSERT_EQ(1u, TrackProbe::seen.size());
  EXPECT_EQ(&marker, TrackProbe::seen[0].first);
  EXPECT_EQ(1, TrackProbe::seen[0].second);
  EXPECT_TRUE(scripttest::Visits().empty());
  instance->nativeInstance = nullptr;
}

struct CreatorProbe {
  static void* Create(ScrModifier* s) {
    made.push_back(s);
    return &made;
  }
  static inline std::vector<ScrModifier*> made;
};

// The model's native instance creator makes the native instance of every built and
// duplicated instance while the library is active; teardown gives it back through slot 7.
TEST_F(NativeRunTest, TheModelsCreatorMakesEachBuiltAndDuplicatedInstancesNativeInstance) {
  CreatorProbe::made.clear();
  model->nativeCreator = reinterpret_cast<void*>(&CreatorProbe::Create);
  instance->BuildInstance();
  EXPECT_EQ(nullptr, instance->nativeInstance);  // not active: not asked

  ActiveScriptLibrary script;
  ASSERT_TRUE(script.Start());
  auto* destroyed = static_cast<void**>(script.Symbol("aitest_NativeLastDestroyed"));
  instance->BuildInstance();
  EXPECT_EQ(&CreatorProbe::made, instance->nativeInstance);
  auto* copy = static_cast<ScrModifier*>(instance->Duplicate(nullptr, 0, nullptr));
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(&CreatorProbe::made, copy->nativeInstance);
  EXPECT_EQ((std::vector<ScrModifier*>{instance, copy}), CreatorProbe::made);
  *destroyed = nullptr;
  copy->model = 0;  // the test owns the model
  delete copy;
  EXPECT_EQ(&CreatorProbe::made, *destroyed);
  instance->nativeInstance = nullptr;
  model->nativeCreator = nullptr;
}

// While the native script library is active, the loaders ask it for a model's instance
// creator and a track's callback; a track bound natively reads past its node words.
class NativeLoaderTest : public scripttest::ScriptFilesTest {
 protected:
  void SetUp() override {
    ScriptFilesTest::SetUp();
    env.Start();
  }
  void TearDown() override {
    env.Stop();
    ScriptFilesTest::TearDown();
  }
  NativeEnvironment env;
};

TEST_F(NativeLoaderTest, AnActiveNativeScriptLibraryBindsTheModelsAndTracksItHolds) {
  constexpr u32 kModel = 0x0B000001, kNativeTrack = 0x0B000010, kPlainTrack = 0x0B000011;
  Keel::DynamicLibrary script;
  ASSERT_TRUE(script.Load((std::filesystem::path(GetExecutableFolder()) / "aitestdata_f.so").c_str()));
  *static_cast<u32*>(script.GetSymbol("aitest_NativeModelKey")) = kModel;
  *static_cast<u32*>(script.GetSymbol("aitest_NativeTrackKey")) = kNativeTrack;
  // Nodes the interpreter refuses (text beyond the list): only a native track loads them.
  ScriptTrackSpec spec;
  spec.nodes = {0x170000, 3, 0x41414141};
  Put(kNativeTrack, ScriptFileWriter::WriteTrack(spec));
  Put(kPlainTrack, ScriptFileWriter::WriteTrack(spec));
  Put(kModel, ScriptFileWriter::WriteModel(ScriptModelSpec{}));

  // Not active yet: nothing is asked.
  ScriptModel* model = LoadModel(kModel);
  ASSERT_NE(nullptr, model);
  EXPECT_EQ(nullptr, model->nativeCreator);
  ScriptLoader::ReleaseModel(model);
  EXPECT_EQ(nullptr, LoadTrack(kNativeTrack));

  DataSetNamed named;
  big::SetInterface(&named);
  aidll::AiLibraryModule module;
  ASSERT_TRUE(module.Load());
  big::SetInterface(&files);
  com::PublishObject(aidll::AiLibraryModule::s_ClassRecord, &module, "aidll::EngineInterface");

  model = LoadModel(kModel);
  ASSERT_NE(nullptr, model);
  EXPECT_EQ(script.GetSymbol("aitest_NativeCreator"), model->nativeCreator);
  ScriptLoader::ReleaseModel(model);
  ScriptTrack* track = LoadTrack(kNativeTrack);
  ASSERT_NE(nullptr, track);
  EXPECT_EQ(script.GetSymbol("aitest_NativeTrack"), track->nativeCallback);
  EXPECT_EQ(nullptr, track->nodes);
  EXPECT_EQ(nullptr, track->nodeWords);
  ScriptLoader::ReleaseTrack(track);
  EXPECT_EQ(nullptr, LoadTrack(kPlainTrack));  // the library holds no callback for it


  // Rules: the rule of priority 1 is held natively (entry condition and action), its
  // refused nodes read past; the exit condition and the other rule stay interpreted.
  constexpr u32 kRules = 0x0B000020;
  *static_cast<u32*>(script.GetSymbol("aitest_NativeRuleSetKey")) = kRules;
  ScriptRuleSetSpec rules;
  rules.rules.resize(2);
  rules.rules[0].priority = 1;
  rules.rules[0].nodes[0] = spec.nodes;
  rules.rules[0].nodes[2] = spec.nodes;
  Put(kRules, ScriptFileWriter::WriteRuleSet(rules));
  auto* set = Load<ScriptRuleSet>(kRules, &ScriptLoader::LoadRuleSet);
  ASSERT_NE(nullptr, set);
  ASSERT_EQ(2u, set->ruleCount);
  const ScriptRule& held = set->rules[0];
  EXPECT_EQ(script.GetSymbol("aitest_NativeRuleEntry"), held.nativeCallbacks[0]);
  EXPECT_EQ(nullptr, held.nativeCallbacks[1]);
  EXPECT_EQ(script.GetSymbol("aitest_NativeRuleAction"), held.nativeCallbacks[2]);
  EXPECT_EQ(nullptr, held.nodes[0]);
  EXPECT_EQ(nullptr, held.nodes[2]);
  for (void* callback : set->rules[1].nativeCallbacks) EXPECT_EQ(nullptr, callback);
  ScriptLoader::ReleaseRuleSet(set);
  rules.rules[1].nodes[2] = spec.nodes;  // the interpreted rule refuses them
  Put(kRules + 1, ScriptFileWriter::WriteRuleSet(rules));
  EXPECT_EQ(nullptr, Load<ScriptRuleSet>(kRules + 1, &ScriptLoader::LoadRuleSet));

  aidll::AiLibraryModule::s_ClassRecord.Unregister();
}

}  // namespace
