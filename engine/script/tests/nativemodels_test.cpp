// The native model library list and the native hook, with the library nmtest_f.so built
// beside the test program (class "tm::NativeGuard"). The test holds the file open itself
// to read the counters the library's objects keep.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/modules/modulelist.h"
#include "engine/base/file/fileutil.h"
#include "engine/script/aidllmodule.h"
#include "engine/script/nativemodels.h"
#include "engine/script/scriptrules.h"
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
  void** lastObjectThroughSingleton;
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
                Word<void*>("nmtest_LastBase"),     Word<void*>("nmtest_LastInstance"),
                Word<void*>("nmtest_LastObjectThroughSingleton")};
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

TEST(NativeModelSingleton, TheListAndTheSingletonAreMadeOnceWithTheirRecord) {
  com::ClassRecord& record = SCR_AIDll_ModelSingletonImpl::s_ClassRecord;
  EXPECT_EQ(nullptr, record.singleton);
  NativeModelDllList* list = NativeModelDllList::Get();
  ASSERT_NE(nullptr, list);
  com::Interface* singleton = record.singleton;
  ASSERT_NE(nullptr, singleton);
  EXPECT_EQ(list, NativeModelDllList::Get());
  EXPECT_EQ(singleton, record.singleton);
  EXPECT_STREQ("SCR_AIDll_ModelSingletonBase", record.interfaceName);
  EXPECT_STREQ("SCR_AIDll_ModelSingletonImpl", singleton->GetClassRecord()->className);
  EXPECT_EQ(1u, singleton->GetInterfaceVersion());
  NativeModelDllList::Destroy();
  EXPECT_EQ(nullptr, record.singleton);
  EXPECT_EQ(nullptr, record.interfaceName);
}

TEST(NativeModelSingleton, CallFunctionRunsTheCallableAndTheGettersAnswerNullWithoutAModifier) {
  alignas(8) static u8 storage[sizeof(SCR_AIDll_ModelSingletonImpl)];
  auto* singleton = static_cast<SCR_AIDll_ModelSingletonImpl*>(SCR_AIDll_ModelSingletonImpl::Create(storage));
  ASSERT_EQ(static_cast<void*>(storage), static_cast<void*>(singleton));
  struct Doubler : NativeCallable {
    s32 offset;
    NativeCallable* seen;
  };
  Doubler callable;
  callable.function = [](NativeCallable* self, s32 argument) {
    auto* d = static_cast<Doubler*>(self);
    d->seen = self;
    return argument * 2 + d->offset;
  };
  callable.offset = 100;
  callable.seen = nullptr;
  EXPECT_EQ(114, singleton->CallFunction(0xDEADBEEFu, &callable, 7));
  EXPECT_EQ(&callable, callable.seen);

  EXPECT_EQ(nullptr, singleton->GetNativeObject(nullptr));
  EXPECT_EQ(nullptr, singleton->GetInitialVariables(nullptr));
  EXPECT_EQ(nullptr, singleton->GetVariables(nullptr));
  ScrModifier unhooked;  // no native hook
  EXPECT_EQ(nullptr, singleton->GetNativeObject(&unhooked));
  singleton->~SCR_AIDll_ModelSingletonImpl();
}

TEST_F(NativeModelTest, RegisteringANameTwiceInAnyCaseGivesOneEntryWithItsModuleRecord) {
  EXPECT_EQ(nullptr, com::FindService(NativeModelDllList::kSingletonName));
  NativeModelDllList* list = NativeModelDllList::Get();
  ASSERT_NE(nullptr, list);
  com::Interface* base = com::FindService(NativeModelDllList::kSingletonName);
  ASSERT_NE(nullptr, base);
  EXPECT_EQ(&SCR_AIDll_ModelSingletonImpl::s_ClassRecord, base->GetClassRecord());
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
  // The library's code reaches the instance's native object through the singleton.
  EXPECT_EQ(second->nativeHook->nativeObject, *counters.lastObjectThroughSingleton);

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

TEST_F(NativeModelTest, ANullOwnerReleasesEveryOwnerOfTheFirstLibraryAndUnloadsIt) {
  ScriptModel* m = Model("nmtest");
  ScrModifier* first = Instance(m);
  ScrModifier* second = Instance(m);
  NativeModelDllList* list = NativeModelDllList::Get();
  NativeModelLibrary* missing = list->Register("nolibraryhere");
  ASSERT_NE(nullptr, missing);
  NativeModelLibrary* library = list->At(0);
  ASSERT_EQ(library, first->nativeHook->module);
  ASSERT_EQ(2, *counters.live);

  list->Release(nullptr);
  EXPECT_EQ(0, *counters.live);
  EXPECT_EQ(0u, library->ownerCount);
  EXPECT_EQ(NativeModelLibrary::kNotAsked, library->state);
  EXPECT_EQ(nullptr, Record(library)->module);
  for (ScrModifier* s : {first, second}) {
    EXPECT_EQ(nullptr, s->nativeHook->module);
    EXPECT_EQ(nullptr, s->nativeHook->nativeObject);
  }
  list->Release(first->nativeHook);  // no longer an owner: nothing

  // A library that cannot be loaded is asked once; every acquire then fails.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(list->Attach(missing, first->nativeHook)) << i;
    EXPECT_EQ(NativeModelLibrary::kLoadFailed, missing->state);
    EXPECT_EQ(0u, missing->ownerCount);
  }
  Delete(first);
  Delete(second);
  EXPECT_EQ(0, *counters.live);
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

// Native rule callbacks: the entry and exit conditions answer what the test sets; the
// action notes the native instance it runs with.
struct RuleProbe {
  static Keel::uptr Entry(void* native) {
    entries.push_back(native);
    return entry;
  }
  static Keel::uptr Exit(void*) { return exit; }
  static Keel::uptr Action(void* native) {
    actions.push_back(native);
    return 0;
  }
  static inline Keel::uptr entry = 0;
  static inline Keel::uptr exit = 0;
  static inline std::vector<void*> entries;
  static inline std::vector<void*> actions;
};

// Through the rule pass, a rule's native entry and exit conditions decide whether it is
// active, and its native action acts in place of its nodes. The rule shares a group (lowest
// priority wins) with an interpreted rule that acts whenever the native one does not.
TEST_F(NativeRunTest, ARulesNativeCallbacksDecideAndActThroughTheRulePass) {
  ActiveScriptLibrary script;
  ASSERT_TRUE(script.Start());
  RuleProbe::entry = RuleProbe::exit = 0;
  RuleProbe::entries.clear();
  RuleProbe::actions.clear();
  int marker = 0;
  instance->nativeInstance = &marker;
  ScriptRules::InstallHooks();

  ScriptRule rules[2] = {};
  ScriptRule* members[2] = {&rules[0], &rules[1]};
  ScriptRuleGroup group = {2, members, 0, 0, nullptr};
  ScriptRuleSet set = {};
  set.tag = ScriptRuleSet::kTag;
  set.ruleCount = 2;
  set.rules = rules;
  set.groups = &group;
  set.groupCount = 1;
  ScriptRuleState states[2] = {};
  for (u32 i = 0; i < 2; ++i) {
    rules[i].set = &set;
    rules[i].index = i;
    rules[i].priority = static_cast<u16>(i + 1);
    const scripttest::NodeList* action = List({{scripttest::kRecordNode, static_cast<s32>(100 + i)}});
    rules[i].nodes[2] = const_cast<u64*>(action->units.data());
    rules[i].unitCount[2] = static_cast<u32>(action->units.size() - 1);
    states[i] = {0, &rules[i], 0.0f, i, nullptr, reinterpret_cast<u8*>(rules[i].nodes[2])};
  }
  rules[0].nativeCallbacks[0] = reinterpret_cast<void*>(&RuleProbe::Entry);
  rules[0].nativeCallbacks[1] = reinterpret_cast<void*>(&RuleProbe::Exit);
  rules[0].nativeCallbacks[2] = reinterpret_cast<void*>(&RuleProbe::Action);
  ScriptGroupState groupState = {&group, -1};
  instance->ruleStates = states;
  instance->ruleStateCount = 2;
  instance->groupStates = &groupState;
  instance->groupStateCount = 1;

  // One frame: the tags of the interpreted actions and the native actions' instances.
  using Acted = std::pair<std::vector<s32>, std::vector<void*>>;
  auto frame = [&] {
    scripttest::Visits().clear();
    RuleProbe::actions.clear();
    TrackRunner::Run(instance);
    return Acted{Tags(), RuleProbe::actions};
  };
  const Acted interpreted{{101}, {}}, native{{}, {&marker}};
  // Entry false: the interpreted rule acts.
  EXPECT_EQ(interpreted, frame());
  ASSERT_FALSE(RuleProbe::entries.empty());
  EXPECT_EQ(&marker, RuleProbe::entries.back());
  // Entry true: the native rule wins its group and its native action runs, not its nodes.
  RuleProbe::entry = 1;
  EXPECT_EQ(native, frame());
  RuleProbe::entry = 0;
  EXPECT_EQ(native, frame());  // active: only its exit condition counts
  // Exit true: it leaves, the interpreted rule acts again.
  RuleProbe::exit = 1;
  EXPECT_EQ(interpreted, frame());
  EXPECT_EQ(0u, ScriptStack::Count());  // native conditions leave nothing on the stack

  instance->ruleStates = nullptr;
  instance->ruleStateCount = 0;
  instance->groupStates = nullptr;
  instance->groupStateCount = 0;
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

// While the native script library is ready, a function table keeps no node words for the
// functions the library holds; signals bind to those natively (one arena record per
// function, kept by the table) and call them with (native instance, argument).
TEST_F(NativeLoaderTest, SignalsBoundThroughTheLibraryCallItsFunctionsWithTheNativeInstance) {
  constexpr u32 kTable = 0x0B000030, kTableNotReady = 0x0B000031, kAbsentTable = 0x0B0000FF;
  ActiveScriptLibrary script;
  ASSERT_TRUE(script.Start());
  *static_cast<u32*>(script.Symbol("aitest_NativeTableId")) = 7;
  auto* ready = static_cast<int*>(script.Symbol("aitest_NativeReady"));
  auto* calls = static_cast<int*>(script.Symbol("aitest_NativeFunctionCalls"));
  auto* self = static_cast<void**>(script.Symbol("aitest_NativeFunctionSelf"));
  auto* argument = static_cast<void**>(script.Symbol("aitest_NativeFunctionArgument"));
  ASSERT_TRUE(ready && calls && self && argument);
  *calls = 0;

  // Nodes the interpreter refuses: only a function the library holds loads them.
  const std::vector<u32> refused = {0x170000, 3, 0x41414141};
  ScriptFunctionTableSpec spec;
  spec.nativeTableId = 7;
  spec.functions = {{ScriptVarBlockSpec::Empty(), "NativeHit", 0x1, refused},
                    {ScriptVarBlockSpec::Empty(), "NativeMiss", 0x0, refused},
                    {ScriptVarBlockSpec::Empty(), "Plain", 0x1, {}}};
  Put(kTable, ScriptFileWriter::WriteFunctionTable(spec));
  Put(kTableNotReady, ScriptFileWriter::WriteFunctionTable(spec));
  *ready = 0;  // active but not claiming tables: every list is read
  EXPECT_EQ(nullptr, Load<ScriptFunctionTable>(kTableNotReady, &ScriptLoader::LoadFunctionTable));
  *ready = 1;
  auto* table = Load<ScriptFunctionTable>(kTable, &ScriptLoader::LoadFunctionTable);
  ASSERT_NE(nullptr, table);
  ASSERT_EQ(3u, table->count);
  EXPECT_EQ(7u, table->nativeTableId);
  for (u32 i = 0; i < 2; ++i) {
    EXPECT_EQ(nullptr, table->functions[i].nodes) << i;
    EXPECT_EQ(nullptr, table->functions[i].nodeWords) << i;
  }
  EXPECT_NE(nullptr, table->functions[2].nodes);
  EXPECT_STREQ("Plain", table->functions[2].name);

  auto signal = [&](u32 tableKey, const char* name) {
    ScriptSignal s{};
    s.tableKey = tableKey;
    std::strncpy(s.name, name, sizeof(s.name));
    // What a file may hold in the bound words is never taken as code.
    s.native = 1;
    s.function = &table->functions[2];
    s.Bind();
    return s;
  };
  ScriptSignal hit = signal(kTable, "NativeHit");
  EXPECT_EQ(1u, hit.native);
  const auto* record = ScriptRecordAt<ScriptNativeFunction>(hit.function.GetRef());
  ASSERT_NE(nullptr, record);
  EXPECT_EQ(script.Symbol("aitest_NativeHit"), record->code);
  EXPECT_EQ(hit.function, signal(kTable, "NativeHit").function);  // one record per function
  ScriptSignal miss = signal(kTable, "NativeMiss");  // held natively, though not bindable by name
  EXPECT_EQ(1u, miss.native);
  EXPECT_NE(hit.function, miss.function);
  ScriptSignal plain = signal(kTable, "Plain");  // the library holds none: the function record
  EXPECT_EQ(0u, plain.native);
  EXPECT_EQ(&table->functions[2], plain.function.Get());
  ScriptSignal absent = signal(kAbsentTable, "NativeHit");
  EXPECT_EQ(0u, absent.native);
  EXPECT_EQ(nullptr, absent.function.Get());

  // Called on its bound instance with the instance's native instance and the argument; the
  // result comes back as is.
  auto* model = new ScriptModel{};
  model->tag = ScriptModel::kTag;
  model->tableVarTableCount = -1;
  ScrModifier* instance = ScrModifier::CreateInstance(nullptr);
  instance->model = Keel::ToRef32(model);
  int marker = 0;
  instance->nativeInstance = &marker;
  hit.instance = instance;
  ScriptStock stock{};
  EXPECT_EQ(0x5EEDu, TrackRunner::CallSignal(&hit, &stock, false));
  EXPECT_EQ(1, *calls);
  EXPECT_EQ(&marker, *self);
  EXPECT_EQ(&stock, *argument);
  u64 next = 0;
  EXPECT_EQ(reinterpret_cast<u8*>(0x5EED), TrackRunner::CallFunction(&hit, &stock, reinterpret_cast<u8*>(&next)));
  EXPECT_EQ(2, *calls);
  // Without a bound instance: (null, argument).
  ScriptSignal unbound = hit;
  unbound.instance = nullptr;
  EXPECT_EQ(0x5EEDu, TrackRunner::CallSignal(&unbound, &stock, false));
  EXPECT_EQ(nullptr, *self);
  // An instance whose model library made a native object still passes its native instance:
  // the function is the native script library's, not the model library's.
  std::strcpy(model->nativeLibrary, "nmtest");
  std::strcpy(model->nativeClass, "tm::NativeGuard");
  instance->nativeHook->Boot(instance);
  ASSERT_NE(nullptr, instance->nativeHook->nativeObject);
  EXPECT_EQ(0x5EEDu, TrackRunner::CallSignal(&hit, &stock, false));
  EXPECT_EQ(&marker, *self);
  EXPECT_EQ(4, *calls);

  instance->nativeInstance = nullptr;
  instance->model = 0;
  delete instance;
  delete model;
  ScriptLoader::ReleaseFunctionTable(table);  // frees the native records with the table
}

}  // namespace
