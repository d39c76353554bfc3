// The AI engine service: the function table built from mapping texts over a script
// registry holding two library functions, the fixed operations, member look-up through
// base classes and trigger binding over models made from a test class.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/reflx/tests/reflxfixture.h"
#include "engine/script/ai/ainative.h"
#include "engine/script/ai/aiengine.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptvm.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldfiles.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"

namespace {

// The empty bodies are enough because the tests only compare these addresses with what the
// function table holds and never call through them.
void VecNormNative() {}
void PosSetNative() {}

// The name is the part the mapping text is matched against. The number only gives each record its
// own library function id.
ScriptFunctionRecord FunctionRecord(u32 number, const char* name, void (*native)()) {
  return ScriptFunctionRecord{nullptr, native, ScriptLibraryFunctionId(number), 0, kScriptKindFunction, name, 0};
}

// A script registry with MTH_VecNorm and OBJ_PosSet.
class AiMappingTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, ScriptRegistry::Create());
    ASSERT_TRUE(ScriptRegistry::Register(FunctionRecord(4000, "MTH_VecNorm", &VecNormNative)));
    ASSERT_TRUE(ScriptRegistry::Register(FunctionRecord(4001, "OBJ_PosSet", &PosSetNative)));
  }
  void TearDown() override { ScriptVm::Release(); }
  void Load(const std::string& text) { engine.LoadFunctionsMappingText(text.data(), static_cast<u32>(text.size())); }
  // The index is not checked here, so it must stay below TableSize(), and a mapping text must have
  // been loaded first: before that the table pointer is null.
  ai::Engine::Function Entry(u32 i) { return engine.GetFunctionTable()[i]; }

  ai::Engine engine;
};

TEST_F(AiMappingTest, MappedNamesTakeTheirIndexAndTheRestStaysNull) {
  // One text covers the accepted line forms: an apostrophe comment, CR LF and bare LF endings, an
  // empty line, and a space or a tab between index and name. The two usable lines give 2 mapped
  // names, and the highest index 31 makes a table of 31 + 1 = 32 entries.
  Load("' the engine's functions\r\n30 MTH_VecNorm\n\n31\tOBJ_PosSet ignored third token\n");
  EXPECT_EQ(2u, engine.MappedCount());
  EXPECT_EQ(31u, engine.GetHighestIndex());
  ASSERT_EQ(32u, engine.TableSize());
  // Entries 25 to 29 lie between the last fixed entry, 24, and the first mapped one, 30. They must
  // read as null, not as leftover memory.
  for (u32 i = 25; i < 30; ++i) EXPECT_EQ(nullptr, Entry(i)) << i;
  EXPECT_EQ(reinterpret_cast<ai::Engine::Function>(&VecNormNative), Entry(30));
  EXPECT_EQ(reinterpret_cast<ai::Engine::Function>(&PosSetNative), Entry(31));
  // The fixed entries: all but 2 and 3 filled.
  for (u32 i = 0; i < 25; ++i) EXPECT_EQ(i != 2 && i != 3, Entry(i) != nullptr) << i;
  // The allocate and release functions each appear twice, at 0 and 21 and at 1 and 23, so
  // replacing the lower entry by a mapping still leaves the engine's own one reachable.
  EXPECT_EQ(Entry(0), Entry(21));
  EXPECT_EQ(Entry(1), Entry(23));
}

// The table has the larger of 25 and the highest index + 1 entries: "40 Nobody" gives 41, while
// "12abc A" gives only 13 and so stays at 25. Names need not be registered to count or to be found
// by IndexOf.
TEST_F(AiMappingTest, TableSizeFollowsTheLargestIndexOfAnyLine) {
  const struct {
    const char* text;
    u32 highest;
    u32 size;
    s32 indexOfA;
  } cases[] = {
      {"30 A\n31 A\n", 31, 32, 30},               // the first mapping of a name stays
      {"' only\n'comments\n", 0, 25, -1},         // the fixed entries alone
      {"40 Nobody\n", 40, 41, -1},                // no function bears the name: still counted
      {"12abc A\n", 12, 25, 12},                  // atoi: the leading digits
      {"abc A\n", 0, 25, 0},                      // atoi: no digits give 0
      {"7\n", 0, 25, -1},                         // no name: skipped
      {"70000 A\n-3 A\n99999999999999999999 A\n", 0, 25, -1},  // out of range: refused
      {"26 A", 26, 27, 26},                       // no final line feed
  };
  for (const auto& c : cases) {
    // The same engine loads every case, so each load must drop the previous result. After "abc A"
    // has mapped A to 0, the line "7" must again give -1 for it.
    Load(c.text);
    EXPECT_EQ(c.highest, engine.GetHighestIndex()) << c.text;
    EXPECT_EQ(c.size, engine.TableSize()) << c.text;
    EXPECT_EQ(c.indexOfA, engine.IndexOf("A")) << c.text;
  }
}

TEST_F(AiMappingTest, AnIndexBelowTheFixedEntriesReplacesOne) {
  // Index 1 is the release entry. Replacing it does not add an entry, as 1 + 1 is still below the
  // 25 fixed ones.
  Load("1 MTH_VecNorm\n");
  EXPECT_EQ(reinterpret_cast<ai::Engine::Function>(&VecNormNative), Entry(1));
  EXPECT_EQ(25u, engine.TableSize());
}

TEST_F(AiMappingTest, ALineOver511CharactersContinuesAsTheNextLine) {
  std::string line = "26 Long";
  // "26 Long" has 7 characters, so 504 spaces are added to reach 511. No line feed follows: "27
  // MTH_VecNorm" is recognised only because the reader cuts the line there. Read as one line, 27
  // would be a third token and be ignored.
  line.resize(ai::Engine::kLineSize - 1, ' ');  // 511 characters, then the rest of the line
  Load(line + "27 MTH_VecNorm\n28 OBJ_PosSet\n");
  EXPECT_EQ(26, engine.IndexOf("Long"));
  EXPECT_EQ(27, engine.IndexOf("MTH_VecNorm"));
  EXPECT_EQ(28, engine.IndexOf("OBJ_PosSet"));
}

TEST_F(AiMappingTest, TheFileIsReadWholeAndAMissingOneFails) {
  namespace fs = std::filesystem;
  // The process id keeps test runs that go on at the same time from writing or removing each
  // other's file.
  const fs::path path = fs::temp_directory_path() / ("qex_ai_mapping_" + std::to_string(::getpid()) + ".txt");
  std::string text;
  // Each comment line has 55 characters with its line feed, so about 110,000 come before the only
  // mapping. A reader that stopped after a first block would never see index 33.
  for (int i = 0; i < 2000; ++i) text += "' a comment long enough to take the file past one read\n";
  text += "33 OBJ_PosSet\n";
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the file before the engine opens it.
  std::ofstream(path) << text;
  EXPECT_TRUE(engine.LoadFunctionsMapping(path.c_str()));
  EXPECT_EQ(33, engine.IndexOf("OBJ_PosSet"));
  fs::remove(path);
  EXPECT_FALSE(engine.LoadFunctionsMapping(path.c_str()));
  EXPECT_FALSE(engine.LoadFunctionsMapping(nullptr));
}

TEST_F(AiMappingTest, FixedEntriesAllocateAndCopyNames) {
  // Even an empty text builds the table with its fixed entries. Without this call there would be
  // no table to read from.
  Load("");
  // The table stores every entry under one function type, so each must be cast back to its real
  // signature before the call. Nothing checks that the cast matches.
  auto allocate = reinterpret_cast<void* (*)(u32)>(Entry(0));
  auto reallocate = reinterpret_cast<void* (*)(void*, u32)>(Entry(22));
  auto release = reinterpret_cast<void (*)(void*)>(Entry(1));
  void* block = allocate(16);
  ASSERT_NE(nullptr, block);
  // Reallocating may move the block, so only the returned pointer may be used or released
  // afterwards.
  block = reallocate(block, 64);
  ASSERT_NE(nullptr, block);
  release(block);
  release(nullptr);

  auto setName = reinterpret_cast<void (*)(ai::NameRecord*, const char*)>(Entry(24));
  ai::NameRecord record;
  // The fill pattern makes any byte that the call fails to write visible. With 80 characters
  // given, 63 are kept and the terminating zero must come from the call itself.
  std::memset(&record, 0x55, sizeof(record));
  setName(&record, std::string(80, 'n').c_str());
  EXPECT_EQ(std::string(63, 'n'), record.text);
  EXPECT_EQ(0u, record.spare);
  auto loaded = reinterpret_cast<void* (*)(u32)>(Entry(4));
  EXPECT_EQ(nullptr, loaded(0x1234));  // no resource loader
}

TEST(AiEngine, FixedOperationsAnswerTheirConstants) {
  ai::Engine engine;
  EXPECT_EQ(19u, engine.GetInterfaceVersion());
  EXPECT_STREQ("ai::Engine", engine.GetClassRecord()->className);
  EXPECT_EQ(nullptr, engine.GetFunctionTable());  // before the mapping
  EXPECT_STREQ("14032", engine.GetBuildText());
  EXPECT_STREQ("14032", engine.GetBuildText2());
  EXPECT_TRUE(engine.Ready());
  EXPECT_FALSE(engine.Reserved30());
  EXPECT_TRUE(engine.Reserved32());
  EXPECT_EQ(1.0f, engine.Reserved33());
  EXPECT_EQ(nullptr, engine.LookUpText("anything"));
  EXPECT_EQ(nullptr, engine.ResolveObject(0));
  // The flag starts out true in a new engine and changes only through its setter here.
  EXPECT_TRUE(engine.IsInsideModelCall());
  engine.SetInsideModelCall(false);
  EXPECT_FALSE(engine.IsInsideModelCall());

  // The shell's answers, through its hooks.
  EXPECT_FALSE(engine.HasFocus());
  // With no hooks set the engine falls back to "no focus" and language 33. This holds only if no
  // earlier test has left its hooks behind.
  EXPECT_EQ(33u, engine.GetUiLanguage());
  ai::EngineHostHooks hooks;
  hooks.hasFocus = [] { return true; };
  hooks.platformStateWord = [] { return 1u; };
  hooks.uiLanguage = [] { return 5u; };
  ai::Engine::SetHostHooks(hooks);
  EXPECT_TRUE(engine.HasFocus());
  EXPECT_EQ(1u, engine.GetPlatformStateWord());
  EXPECT_EQ(5u, engine.GetUiLanguage());
  // The hooks are set on the class, not on this engine, so they outlive the test. Setting an empty
  // record brings the fallback answers back for later tests.
  ai::Engine::SetHostHooks({});
}

TEST(AiEngine, NamedEntriesAreFoundAndSwitchedOnlyWhenTheyChange) {
  ai::Engine engine;
  // The entry without a name lies inside the counted range. The search for "Run" finds no match
  // before it, since case matters, and so has to pass over the null name without comparing it.
  ai::NamedEntry entries[] = {{"walk", 0}, {"run", 4}, {nullptr, 0}};
  ai::NamedEntryList list{entries, 3};
  EXPECT_EQ(1, engine.FindNamedEntry(&list, "run"));
  EXPECT_EQ(-1, engine.FindNamedEntry(&list, "Run"));
  EXPECT_EQ(-1, engine.FindNamedEntry(nullptr, "run"));
  EXPECT_EQ(-1, engine.FindNamedEntry(&list, nullptr));
  // The count decides what is searched: "walk" is still in the array but lies outside a list of
  // length 0.
  ai::NamedEntryList empty{entries, 0};
  EXPECT_EQ(-1, engine.FindNamedEntry(&empty, "walk"));

  // The flags go from 2 to 4 on enabling and from 4 to 0 on disabling. The result tells whether
  // anything changed, so repeating either call gives false. Index 3 equals the count and is
  // refused, as is -1.
  entries[0].flags = 2;
  EXPECT_TRUE(engine.SetEntryEnabled(&list, 0, true));
  EXPECT_EQ(4u, entries[0].flags);  // bit 2 set, bit 1 cleared
  EXPECT_FALSE(engine.SetEntryEnabled(&list, 0, true));
  EXPECT_TRUE(engine.SetEntryEnabled(&list, 0, false));
  EXPECT_EQ(0u, entries[0].flags);
  EXPECT_FALSE(engine.SetEntryEnabled(&list, 0, false));
  EXPECT_FALSE(engine.SetEntryEnabled(&list, 3, true));
  EXPECT_FALSE(engine.SetEntryEnabled(&list, -1, true));
}

// --- Reflection and triggers -------------------------------------------------------------

using reflxtest::Id;

s32 RunOperation(void*, const ai::TypedReference&) { return 7; }

// Declared ahead because the records need the makers' addresses, while the makers need the model
// types, which in turn refer to a record.
com::Interface* MakeModel(void* memory);
com::Interface* MakeOtherModel(void* memory);
com::ClassRecord g_ModelRecord = {"tm::Model", &MakeModel, 0, nullptr, nullptr, nullptr};
// The last field links to the model's record, so handing this one to the class manager brings in
// both. The object sizes are still 0 because the model types are not defined yet; the fixture's
// constructor fills them in.
com::ClassRecord g_OtherRecord = {"tm::Other", &MakeOtherModel, 0, nullptr, nullptr, &g_ModelRecord};

// A string literal cannot be a template argument, so the parameter is the address of a named
// pointer to the string. The class id is worked out from that name at each call.
template <const char* const* Name>
class TestModel : public ai::ModelInstance {
 public:
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &g_ModelRecord; }
  u32 GetClassId() const override { return Id(*Name); }
};
const char* const kModelName = "tm::Model";
const char* const kOtherName = "tm::Other";
using Model = TestModel<&kModelName>;
using OtherModel = TestModel<&kOtherName>;
// The caller supplies the memory, which must hold at least the objectSize bytes stated in the
// class record.
com::Interface* MakeModel(void* memory) { return new (memory) Model; }
com::Interface* MakeOtherModel(void* memory) { return new (memory) OtherModel; }

// Published reflection registry and class manager; the model class has the operation
// "Run" in a base class.
class AiBindTest : public testing::Test {
 protected:
  AiBindTest() : classes(&g_OtherRecord) {
    g_ModelRecord.objectSize = sizeof(Model);
    g_OtherRecord.objectSize = sizeof(OtherModel);
    schema.Class("tm::Model");
    schema.Class("tm::Base");
    schema.Parent("tm::Model", "tm::Base", 0);
    // "Run" is added to the base only, so a search that starts at tm::Model must go through the
    // parent link to find it.
    run = std::make_unique<ai::OperationMember>(*schema.registry.GetOrCreateClass(Id("tm::Base"))->members, "Run",
                                                &RunOperation);
    classes.RegisterChain(&reflx::ClassRegistrator::s_ClassRecord, com::kProgramModuleId);
    com::PublishObject(reflx::ClassRegistrator::s_ClassRecord, &schema.registry, "reflx::ClassRegistratorInterface");
    com::PublishObject(com::ClassManager::s_ClassRecord, &classes, "com::ClassManagerInterface");
    EngineTypeTable::Build();
    // A constructor cannot use the ASSERT macros, which return from the function, so a failure
    // here is recorded and the test still runs.
    EXPECT_TRUE(WorldManager::Get().CreatePools());
  }
  // The published registry and class manager are members of this fixture. Unregistering them here
  // keeps the global records from pointing at destroyed objects and lets the next test publish its
  // own.
  ~AiBindTest() override {
    WorldManager::Get().ClearPools();
    EngineTypeTable::Destroy();
    com::ClassManager::s_ClassRecord.Unregister();
    reflx::ClassRegistrator::s_ClassRecord.Unregister();
  }
  // The order matters: the look-up works from the name, and the instance is made from the class it
  // finds. A failed ASSERT leaves only this helper, not the calling test.
  void MakeModelOn(AiNativeModifier& m, const char* className) {
    m.SetClassName(className);
    m.LookUpClass();
    ASSERT_TRUE(m.CreateInstance());
  }
  // Fills in what a trigger asks for and leaves m_operation and m_target to BindTrigger. The
  // object is 0 for the universe, a loader key, or a 32-bit object reference.
  static void Aim(ai::Trigger& t, const char* className, u32 object) {
    t.m_classId = Id(className);
    t.m_operationId = Id("Run");
    t.m_obj = object;
  }

  // Members are destroyed in reverse order, so the operation member goes before the schema whose
  // class it was added to.
  reflxtest::Schema schema;
  std::unique_ptr<ai::OperationMember> run;
  com::ClassManager classes;
  ai::Engine engine;
};

TEST_F(AiBindTest, MembersAreFoundInTheClassThenItsBasesDepthFirst) {
  schema.Member("tm::Base", "own", reflx::MakeTypeWord(reflx::kTypeU32, 1), 0, 4, 4);
  schema.Class("tm::Second");
  schema.Class("tm::Deep");
  schema.Member("tm::Deep", "deep", reflx::MakeTypeWord(reflx::kTypeU32, 1), 0, 4, 4);
  // Both members are called "deep", and their offsets, 0 in tm::Deep and 4 in tm::Second, show
  // which one a search returned.
  schema.Member("tm::Second", "deep", reflx::MakeTypeWord(reflx::kTypeU32, 1), 4, 4, 4);
  schema.Parent("tm::Base", "tm::Deep", 0);
  // The search order is now Model, Base, Deep, Second. Going level by level would reach tm::Second
  // before tm::Deep and return offset 4.
  schema.Parent("tm::Model", "tm::Second", 0);
  const reflx::MemberDescriptor* found = engine.FindMember(Id("tm::Model"), Id("Run"));
  ASSERT_NE(nullptr, found);
  EXPECT_EQ(&run->operation, ai::OperationOf(found));
  // Base's own base comes before the model's second base.
  found = engine.FindMember(Id("tm::Model"), Id("deep"));
  ASSERT_NE(nullptr, found);
  EXPECT_EQ(0u, found->m_Offset);
  EXPECT_EQ(nullptr, ai::OperationOf(found));
  EXPECT_EQ(nullptr, engine.FindMember(Id("tm::Model"), Id("missing")));
  EXPECT_EQ(nullptr, engine.FindMember(Id("tm::Unknown"), Id("Run")));
  // A cycle of bases ends.
  schema.Parent("tm::Deep", "tm::Model", 0);
  // Model, Base and Deep now form a loop. A missing name is the hard case, as no match ends the
  // search early and only a guard against repeated classes or depth can.
  EXPECT_EQ(nullptr, engine.FindMember(Id("tm::Model"), Id("missing")));
}

TEST_F(AiBindTest, TheNullReferenceBindsToTheUniverseOnlyWhenItsClassMatches) {
  ai::Trigger none;
  Aim(none, "tm::Model", 0);
  EXPECT_FALSE(engine.BindTrigger(none));  // no universe
  EXPECT_EQ(ai::Trigger::kUnbound, none.Execute());

  // The universe is never handed to the engine: making the modifier and its model is enough for a
  // reference of 0 to reach it.
  AiUniverseModifier universe;
  MakeModelOn(universe, "tm::Model");
  ai::Trigger trigger;
  Aim(trigger, "tm::Model", 0);
  EXPECT_TRUE(engine.BindTrigger(trigger));
  EXPECT_EQ(&run->operation, trigger.m_operation);
  EXPECT_EQ(&universe, trigger.m_target);

  // The universe holds a tm::Model, so asking for tm::Other fails. Both result fields stay null,
  // and the universe itself remains in place.
  ai::Trigger other;
  Aim(other, "tm::Other", 0);
  EXPECT_FALSE(engine.BindTrigger(other));
  EXPECT_EQ(nullptr, other.m_operation);
  EXPECT_EQ(nullptr, other.m_target);
  EXPECT_EQ(&universe, engine.GetUniverse());
}

// One object under one key, of the kind its loader names.
void* OtherKind(loa::RequestSlot*) { return nullptr; }
class KindLoader : public NullPreloader {
 public:
  u32 key = 0;
  void* object = nullptr;
  loa::Loader kind = nullptr;
  void* ObjectOf(u32 k) override { return k == key ? object : nullptr; }
  loa::Loader KindOf(u32 k) override { return k == key ? kind : nullptr; }
};

TEST_F(AiBindTest, AKeyBindsOnlyWhenItsLoadedObjectIsAGameObject) {
  auto* object = new GameObject;
  auto* native = new AiNativeModifier;
  MakeModelOn(*native, "tm::Model");
  object->InsertModifier(native);
  KindLoader loader;
  loader.key = 0x00C0FFEEu;
  loader.object = object;
  loa::SetInterface(&loader);
  struct Case {
    loa::Loader kind;
    bool binds;
  };
  // Made by the object file's loader or registered without a kind: a game object. Made by
  // another loader (a world, a sound): the same bytes are not read as one.
  for (const Case& c : {Case{&LoadObjectFile, true}, Case{nullptr, true}, Case{&OtherKind, false}}) {
    // The object and key stay the same and only the reported kind changes, so the kind alone
    // decides the result. A new trigger for each case keeps an earlier binding from showing
    // through.
    loader.kind = c.kind;
    ai::Trigger trigger;
    Aim(trigger, "tm::Model", loader.key);
    EXPECT_EQ(c.binds, engine.BindTrigger(trigger));
    EXPECT_EQ(c.binds ? native : nullptr, trigger.m_target);
  }
  // The loader is a local variable, so it is taken out of use before it goes out of scope.
  loa::SetInterface(nullptr);
  object->RemoveModifier(native);
  delete native;
  delete object;
}

TEST_F(AiBindTest, AnObjectReferenceBindsToTheFirstAiNativeModifierOfTheClass) {
  auto* object = new GameObject;
  auto* first = new AiNativeModifier;
  auto* second = new AiNativeModifier;
  auto* third = new AiNativeModifier;
  // The first modifier has the wrong class and must be passed over. The second and third both
  // match, so getting the second proves that insertion order decides.
  MakeModelOn(*first, "tm::Other");
  MakeModelOn(*second, "tm::Model");
  MakeModelOn(*third, "tm::Model");
  object->InsertModifier(first);
  object->InsertModifier(second);
  object->InsertModifier(third);
  EXPECT_EQ(first, engine.GetModifier(object, AiNativeModifier::kType, 0));
  EXPECT_EQ(nullptr, engine.GetModifier(nullptr, AiNativeModifier::kType, 0));

  ai::Trigger trigger;
  // Here the trigger carries the object's own 32-bit reference, not a key, and no loader is
  // installed to look one up.
  Aim(trigger, "tm::Model", Keel::ToRef32(object));
  EXPECT_TRUE(engine.BindTrigger(trigger));
  EXPECT_EQ(second, trigger.m_target);
  EXPECT_EQ(&run->operation, trigger.m_operation);
  EXPECT_EQ(Keel::ToRef32(object), trigger.m_objInstance);

  ai::Trigger unmatched;
  Aim(unmatched, "tm::Nothing", Keel::ToRef32(object));
  EXPECT_FALSE(engine.BindTrigger(unmatched));
  EXPECT_EQ(nullptr, unmatched.m_target);
  for (AiNativeModifier* m : {first, second, third}) {
    object->RemoveModifier(m);
    delete m;
  }
  delete object;
}

TEST_F(AiBindTest, AcquiringAModelInstanceAddsOneStrongCount) {
  AiNativeModifier m;
  MakeModelOn(m, "tm::Model");
  EXPECT_EQ(m.Instance(), engine.GetModelInstance(&m));
  ai::InstanceHandle* handle = nullptr;
  // The count is compared with its earlier value because the modifier already holds its own. The
  // added one belongs to the caller, who gives it back with ReleaseStrong.
  const s32 before = m.Handle()->StrongCount();
  engine.AcquireModelInstance(&handle, &m);
  EXPECT_EQ(m.Handle(), handle);
  EXPECT_EQ(before + 1, handle->StrongCount());
  handle->ReleaseStrong();
  AiNativeModifier empty;
  // The variable still points to the first handle. A modifier without an instance must overwrite
  // it with null, or the caller would take the old handle for a new one.
  engine.AcquireModelInstance(&handle, &empty);
  EXPECT_EQ(nullptr, handle);
}

}  // namespace
