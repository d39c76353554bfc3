// The AI library manager and the native script library service over the test libraries
// the build writes beside this program: alpha.linux64.f.so and Beta.linux64.f.so (version
// texts 1.2.3.4.5678 and 9.8.7.6.4321), gamma.linux64.f.so (no entry point of its name)
// under AInative/bin/dll, and aitestdata_f.so. The libraries log their calls into a log
// the test hands them before the manager loads them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/modules/modulelist.h"
#include "engine/base/file/fileutil.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/growablestream.h"
#include "engine/script/ai/ainative.h"
#include "engine/script/aidllmodule.h"
#include "engine/script/ai/aiengine.h"
#include "engine/script/ai/aimanager.h"
#include "engine/script/scriptconfig.h"
#include "engine/script/tests/modules/aitest.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/worldmanager.h"
#include "keel/core/system.h"

namespace {

namespace fs = std::filesystem;

// A configuration of a few text values.
struct AiConfig {
  static inline std::string list;
  // Tells a missing list from an empty one: while it is false, Text answers null whatever list
  // holds. SetList sets both, and the fixture's constructor clears only this flag.
  static inline bool hasList = false;
  // Zero counts as not configured, so Key reports nothing found for it. The fixture does not reset
  // it between tests, so a test that sets it must put it back to 0.
  static inline u32 universeKey = 0;
  static const char* Text(const char* name) {
    // The pointer is into list's own buffer, so it is good only until the next SetList.
    return std::strcmp(name, "AI_LibrariesList") == 0 && hasList ? list.c_str() : nullptr;
  }
  static u32 Key(const char* name, bool* found) {
    const bool has = std::strcmp(name, "AI_UniverseData") == 0 && universeKey;
    if (found) *found = has;
    return has ? universeKey : 0;
  }
};

// Appends the low byte first, so 0x3 becomes 03 00 00 00 on any host.
void Put32(std::vector<u8>& out, u32 v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
}

// An AINATIVE data file naming no model class: data-file header, common header, version 0.
std::vector<u8> EmptyAiFile() {
  // The payload is built before the header because the header's second word is its size: 4 + 2 + 4
  // + 4 + 4 + 4 = 22 bytes here. With the eight header words in front, the file is 54 bytes.
  std::vector<u8> payload;
  Put32(payload, Modifier::kHeaderMagic);
  payload.insert(payload.end(), {0, 0});  // common header version
  Put32(payload, 0x3);                    // flags
  payload.insert(payload.end(), {AiNativeModifier::kType, 0, 0, 0});
  Put32(payload, 0);
  Put32(payload, 0);  // AINATIVE data version 0: no model
  std::vector<u8> out;
  for (u32 word : {0u, static_cast<u32>(payload.size()), 0u, 0u, 0u, ResourceTag("AI"), 4u, 0u}) Put32(out, word);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

fs::path LibraryFolder() { return fs::path(GetExecutableFolder()) / "AInative" / "bin" / "dll"; }

aitest::Log g_Log;

// A model whose release the log records, so that its order against the libraries' stops
// shows.
com::Interface* MakeLoggedModel(void* memory);
// The size stays 0 here because LoggedModel is still incomplete; the fixture's constructor fills
// it in. The creation function is declared ahead because the record needs it and the class in turn
// returns the record.
com::ClassRecord g_LoggedModelRecord = {"tm::Logged", &MakeLoggedModel, 0, nullptr, nullptr, nullptr};
class LoggedModel : public ai::ModelInstance {
 public:
  ~LoggedModel() override { g_Log.Add("model released"); }
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &g_LoggedModelRecord; }
  u32 GetClassId() const override { return 1; }
};
// Placement new: the caller supplies the storage, which must hold at least sizeof(LoggedModel)
// bytes.
com::Interface* MakeLoggedModel(void* memory) { return new (memory) LoggedModel; }

// A published class manager, the module list and the configuration; the test libraries
// opened ahead so that their log is set before the manager starts them.
class AiManagerTest : public testing::Test {
 protected:
  AiManagerTest() : classes(&g_LoggedModelRecord) {
    g_LoggedModelRecord.objectSize = sizeof(LoggedModel);
    com::PublishObject(com::ClassManager::s_ClassRecord, &classes, "com::ClassManagerInterface");
    EXPECT_TRUE(com::ModuleList::Create());
    script::SetConfigQueries({&AiConfig::Text, &AiConfig::Key});
    AiConfig::hasList = false;
    // g_Log is shared by all tests and written by the libraries through a raw pointer, so each
    // test starts by wiping it.
    std::memset(&g_Log, 0, sizeof(g_Log));
    for (const char* name : {"alpha", "beta"}) {
      // The system loader keeps one image of a library per process. The manager's later load
      // therefore gets the image whose log is set here, and holding this handle keeps the log
      // pointer alive when the manager unloads and loads again.
      auto& library = held.emplace_back(std::make_unique<Keel::DynamicLibrary>());
      // File names are case-sensitive, so the file needs the capital in "Beta", while the exported
      // symbol uses the lower-case name, as in beta_SetLog.
      const std::string file = std::string(name[0] == 'b' ? "Beta" : name) + ".linux64.f.so";
      // A constructor cannot use gtest's fatal assertions, so a failed load is only recorded and
      // the loop goes on.
      EXPECT_TRUE(library->Load((LibraryFolder() / file).c_str())) << file;
      using SetLog = void (*)(aitest::Log*);
      if (auto set = reinterpret_cast<SetLog>(library->GetSymbol((std::string(name) + "_SetLog").c_str())))
        set(&g_Log);
    }
  }
  ~AiManagerTest() override {
    AiNativeModifier::SetUniverse(nullptr);
    script::SetConfigQueries({nullptr, nullptr});
    // The module list goes while held still keeps alpha and Beta mapped; only then are the test's
    // own handles dropped.
    com::ModuleList::Destroy();
    held.clear();
    // classes is a member and is destroyed after this body, so it must stop being the published
    // class manager here.
    com::ClassManager::s_ClassRecord.Unregister();
  }
  void SetList(const char* text) {
    AiConfig::list = text;
    AiConfig::hasList = true;
  }
  static std::string Record(const ai::Manager& m, u32 i) {
    const com::ModuleRecord* r = com::ModuleList::GetRecord(m.LibraryModule(i));
    return r ? std::string(r->libraryPath) + " " + r->entryPointName + " " + r->mainObjectClass : "none";
  }
  // Returns the lines logged since the last call and empties the text, so each expectation covers
  // just the steps before it.
  std::string TakeLog() {
    std::string text = g_Log.text;
    g_Log.text[0] = 0;
    return text;
  }

  com::ClassManager classes;
  std::vector<std::unique_ptr<Keel::DynamicLibrary>> held;
};

TEST(AiLibraryNames, BuildLettersAndTheVersionTextsBuildNumber) {
  EXPECT_STREQ("d", AiLibraryBuildSuffix(0));
  EXPECT_STREQ("r", AiLibraryBuildSuffix(1));
  EXPECT_STREQ("o", AiLibraryBuildSuffix(2));
  EXPECT_STREQ("f", AiLibraryBuildSuffix(3));
  EXPECT_STREQ("f", AiLibraryBuildSuffix(9));
  // The number is the leading digits after the fourth dot. The earlier fields need not be numeric
  // and parsing stops at the first other character, so "12x" gives 12. An empty fifth field gives
  // 0, while a missing one gives -1.
  EXPECT_EQ(5678, EngineVersions::AiBuildNumber("1.2.3.4.5678"));
  EXPECT_EQ(12, EngineVersions::AiBuildNumber("a.b.c.d.12x.9"));
  EXPECT_EQ(0, EngineVersions::AiBuildNumber("1.2.3.4."));
  EXPECT_EQ(-1, EngineVersions::AiBuildNumber("1.2.3.4"));
  EXPECT_EQ(-1, EngineVersions::AiBuildNumber(nullptr));
}

TEST_F(AiManagerTest, TheScanFindsEachListedLibraryOnceIgnoringCase) {
  const fs::path folderLibrary = LibraryFolder() / "dirlib.linux64.f.so";
  fs::create_directories(folderLibrary);  // a folder is no library
  ai::Manager manager(3);
  EXPECT_EQ(0u, manager.ScanLibraries());  // no list: nothing
  // Eight entries, two hits. The others add nothing: an empty entry, a repeat in another case, a
  // folder, a name without a file, a name with a wildcard and one with a path.
  SetList("Alpha;beta;;ALPHA;dirlib;missing;bad*name;../alpha");
  ASSERT_EQ(2u, manager.ScanLibraries());
  fs::remove(folderLibrary);
  EXPECT_STREQ("alpha", manager.LibraryName(0));
  EXPECT_STREQ("beta", manager.LibraryName(1));
  EXPECT_EQ("AInative/bin/dll/alpha.linux64.f.so alpha_Library_start alpha::Library", Record(manager, 0));
  // The path keeps the spelling of the file on disk, while the entry point and class are built
  // from the lower-case name.
  EXPECT_EQ("AInative/bin/dll/Beta.linux64.f.so beta_Library_start beta::Library", Record(manager, 1));
  EXPECT_EQ(3u, manager.LibraryConfiguration(0));
  ASSERT_NE(nullptr, manager.LibraryState(1));
  EXPECT_EQ(0u, manager.LibraryState(1)->GetSize());

  char path[ai::Manager::kPathSize];
  // Builds the path from the configuration's letter without asking for the file to exist:
  // configuration 0 gives "d", which the scan below finds no library for.
  ASSERT_TRUE(manager.LibraryPath("alpha", 0, path, sizeof(path)));
  EXPECT_EQ((fs::path(GetExecutableFolder()) / "AInative/bin/dll/alpha.linux64.d.so").string(), path);
  EXPECT_FALSE(manager.LibraryPath("alpha", 0, path, 8));
  // Another configuration's letter finds nothing.
  ai::Manager debug(0);
  EXPECT_EQ(0u, debug.ScanLibraries());
}

TEST_F(AiManagerTest, ModelClassNamesComeFromTheFirstListedName) {
  ai::Manager none;
  EXPECT_STREQ("", none.LocalizerClassName());
  SetList("Alpha;beta");
  // No scan is made here: the class names need only the list. They keep its spelling, "Alpha",
  // where LibraryName gives "alpha".
  ai::Manager manager;
  EXPECT_STREQ("Alpha::WispLocalizer", manager.LocalizerClassName());
  EXPECT_STREQ("Alpha::TXDLine", manager.TextLineClassName());
  SetList((std::string(60, 'n') + ";x").c_str());  // fits: the suffix is cut at 63
  ai::Manager cut;
  // 60 letters and "::W" make 63 characters, which leaves one of 64 bytes for the terminator.
  EXPECT_EQ(std::string(60, 'n') + "::W", cut.LocalizerClassName());
  SetList((std::string(62, 'n') + ";x").c_str());  // 64 characters do not fit
  ai::Manager tooLong;
  EXPECT_STREQ("", tooLong.LocalizerClassName());
  EXPECT_STREQ("", tooLong.TextLineClassName());

  const std::string a = "text";
  // These compare pointers, not text. The string's buffer and the literal are different storage,
  // so equality shows that equal content is mapped to one address.
  EXPECT_EQ(manager.Intern(a.c_str()), manager.Intern("text"));
  EXPECT_NE(manager.Intern("text"), manager.Intern("other"));
  EXPECT_STREQ("", manager.Intern(nullptr));
}

TEST_F(AiManagerTest, LibrariesStartWithTheirStateAndGetItBackAfterAReload) {
  SetList("alpha;Beta");
  ai::Manager manager;
  ASSERT_EQ(2u, manager.ScanLibraries());
  // Cleared first so that the 4321 checked below can only come from this load.
  WorldManager::Get().version.aiChange = 0;
  ASSERT_TRUE(manager.LoadLibraries(ai::LoadContext::firstTime));
  EXPECT_TRUE(manager.IsLoaded());
  EXPECT_EQ("alpha start 1 []\nbeta start 1 []\n", TakeLog());
  EXPECT_NE(nullptr, manager.LibraryObjectAt(0));
  EXPECT_EQ(4321u, WorldManager::Get().version.aiChange);  // the last library's number
  EXPECT_NE(nullptr, std::strstr(WorldManager::Get().version.text, "CL Ai 4321"));
  EXPECT_TRUE(manager.LoadLibraries(ai::LoadContext::firstTime));  // loaded: nothing happens
  EXPECT_EQ("", TakeLog());

  // A model instance of the universe goes before the libraries stop.
  AiUniverseModifier universe;
  universe.SetClassName("tm::Logged");
  universe.LookUpClass();
  ASSERT_TRUE(universe.CreateInstance());
  ASSERT_TRUE(manager.UnloadLibraries(2));
  EXPECT_FALSE(manager.IsLoaded());
  // The order matters: a model whose class came from a library would otherwise run its destructor
  // after that library had stopped.
  EXPECT_EQ("model released\nalpha stop 2\nbeta stop 2\n", TakeLog());
  EXPECT_EQ(nullptr, universe.Instance());
  EXPECT_EQ(nullptr, manager.LibraryObjectAt(1));
  EXPECT_TRUE(manager.UnloadLibraries(2));  // not loaded: nothing to do

  // The number a library sees at its start is not the one passed here: firstTime is logged as 1, 1
  // as 0 and 2 as 2. Stops are logged with the number passed. The bracketed text is the state
  // saved at the previous stop.
  ASSERT_TRUE(manager.LoadLibraries(1));
  EXPECT_EQ("alpha start 0 [alpha saved]\nbeta start 0 [beta saved]\n", TakeLog());
  ASSERT_TRUE(manager.UnloadLibraries(1));
  // No "model released" line comes with kind 1, unlike kind 2 above and kind 0 below.
  EXPECT_EQ("alpha stop 1\nbeta stop 1\n", TakeLog());
  ASSERT_TRUE(manager.LoadLibraries(2));
  EXPECT_EQ("alpha start 2 [alpha saved]\nbeta start 2 [beta saved]\n", TakeLog());
  // Kind 1 made the model again; kind 0 releases it first.
  ASSERT_TRUE(manager.UnloadLibraries(0));
  EXPECT_EQ("model released\nalpha stop 0\nbeta stop 0\n", TakeLog());
}

TEST_F(AiManagerTest, AFailedLibraryLeavesTheManagerNotLoaded) {
  SetList("alpha;gamma");
  ai::Manager manager;
  // The scan goes by the file, so gamma counts; its missing entry point shows only when it is
  // loaded.
  ASSERT_EQ(2u, manager.ScanLibraries());
  EXPECT_FALSE(manager.LoadLibraries(ai::LoadContext::firstTime));
  EXPECT_FALSE(manager.IsLoaded());
  EXPECT_EQ("alpha start 1 []\n", TakeLog());  // every library is tried
  // A started library keeps its object even though the load as a whole failed, so a non-null
  // object does not mean that IsLoaded is true.
  EXPECT_NE(nullptr, manager.LibraryObjectAt(0));
  EXPECT_EQ(nullptr, manager.LibraryObjectAt(1));
  EXPECT_TRUE(manager.UnloadLibraries(2));  // not loaded: nothing to stop
  EXPECT_EQ("", TakeLog());
}

TEST_F(AiManagerTest, NoLibrariesLoadAndUnloadAsSuccess) {
  ai::Manager manager;
  EXPECT_EQ(0u, manager.ScanLibraries());
  EXPECT_TRUE(manager.LoadLibraries(ai::LoadContext::firstTime));
  // Loaded is a state of its own, not a count of libraries: with none listed it still turns on and
  // off.
  EXPECT_TRUE(manager.IsLoaded());
  EXPECT_TRUE(manager.UnloadLibraries(2));
  EXPECT_FALSE(manager.IsLoaded());
}

TEST_F(AiManagerTest, InitNeedsTheMappingFileBesideTheProgram) {
  ai::Manager manager;
  EXPECT_FALSE(manager.Init());  // no engine service
  ai::Engine engine;
  classes.RegisterChain(&ai::Engine::s_ClassRecord, com::kProgramModuleId);
  com::PublishObject(ai::Engine::s_ClassRecord, &engine, "ai::EngineInterface");
  const fs::path mapping = fs::path(GetExecutableFolder()) / "AIFunctionsMapping.txt";
  fs::remove(mapping);
  EXPECT_FALSE(manager.Init());
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // Init reads it.
  std::ofstream(mapping) << "' mapping\n40 SomeFunction\n";
  EXPECT_TRUE(manager.Init());
  fs::remove(mapping);
  EXPECT_EQ(40u, engine.GetHighestIndex());
  // The engine is a local of this test and dies before the fixture's teardown, so its record must
  // let go of it here.
  ai::Engine::s_ClassRecord.Unregister();
}

TEST_F(AiManagerTest, TheUniverseIsMadeFromItsDataFileWhenTheListExists) {
  EngineTypeTable::Build();
  FakeBigFiles files;
  files.files[0x44] = EmptyAiFile();
  big::Interface* previous = big::GetInterface();
  big::SetInterface(&files);
  ai::Manager manager;
  AiConfig::universeKey = 0x44;
  manager.CreateUniverse();  // no list
  EXPECT_EQ(nullptr, manager.Universe());
  SetList("alpha");
  AiConfig::universeKey = 0;
  manager.CreateUniverse();  // no "AI_UniverseData"
  EXPECT_EQ(nullptr, manager.Universe());
  AiConfig::universeKey = 0x45;
  manager.CreateUniverse();  // a key without a file
  EXPECT_EQ(nullptr, manager.Universe());
  // A failed creation leaves both the manager and the modifier's shared pointer null, and
  // ApplyUniverse must accept that.
  EXPECT_EQ(nullptr, AiNativeModifier::Universe());
  manager.ApplyUniverse();

  AiConfig::universeKey = 0x44;
  manager.CreateUniverse();
  ASSERT_NE(nullptr, manager.Universe());
  EXPECT_EQ(manager.Universe(), AiNativeModifier::Universe());
  manager.ApplyUniverse();
  manager.CreateUniverse();  // replaces the previous one
  EXPECT_EQ(manager.Universe(), AiNativeModifier::Universe());
  manager.DestroyUniverse();
  EXPECT_EQ(nullptr, manager.Universe());
  EXPECT_EQ(nullptr, AiNativeModifier::Universe());
  // Covers every path above, the failed key and the replaced universe included: each opened file
  // was given back.
  EXPECT_EQ(files.opened, files.released);
  AiConfig::universeKey = 0;
  big::SetInterface(previous);
  EngineTypeTable::Destroy();
}

TEST_F(AiManagerTest, TheDataVersionIsReadFromItsResource) {
  FakeBigFiles files;
  // The bytes are stored without a terminating zero, so the reader cannot rely on one.
  auto put = [&files](const std::string& text) { files.files[0x1DC03EFE] = std::vector<u8>(text.begin(), text.end()); };
  big::Interface* previous = big::GetInterface();
  big::SetInterface(&files);
  VersionData& version = WorldManager::Get().version;
  version.bigFileChange = 0;
  put("977\r\n");
  EngineVersions::Refresh(nullptr);
  EXPECT_EQ(977u, version.bigFileChange);
  EXPECT_EQ(files.opened, files.released);
  put(std::string(200, '7'));  // a long text is cut, never overrun
  EngineVersions::Refresh(nullptr);
  // unsigned long has 64 bits on this platform, so overflow gives the 64-bit maximum and its low
  // 32 bits are stored. The cut text must keep at least 20 sevens for that; 19 would still fit.
  EXPECT_EQ(0xFFFFFFFFu, version.bigFileChange);  // strtoul saturates
  files.files.clear();
  version.bigFileChange = 5;
  EngineVersions::Refresh(nullptr);  // no resource: unchanged
  EXPECT_EQ(5u, version.bigFileChange);
  big::SetInterface(previous);
  version.bigFileChange = 0;
  EngineVersions::Refresh(nullptr);
}

// --- The native script library -------------------------------------------------------------

// A data set whose name decides the library's file name.
struct NamedFiles : FakeBigFiles {
  // Keeps the pointer without copying, so the name must outlive the object; the callers pass
  // literals.
  explicit NamedFiles(const char* n) : name(n) {}
  void GetName(char* dst, u32 size) override { std::snprintf(dst, size, "%s", name); }
  const char* name;
};

TEST_F(AiManagerTest, TheNativeScriptLibraryLoadsItsObjectAndForwardsTheEngineTable) {
  aidll::AiLibraryModule module;
  EXPECT_EQ(1u, module.GetInterfaceVersion());
  EXPECT_STREQ("SCR2CPP", module.GetClassRecord()->className);
  EXPECT_FALSE(module.Load());  // no big-file service
  big::Interface* previous = big::GetInterface();
  // An empty name, a path, a name with a space, and a well-formed name with no library behind it.
  // The same module object is used throughout, so a refused load must leave it able to load later.
  for (const char* refused : {"", "../aitestdata", "ai test", "nolibraryhere"}) {
    NamedFiles files(refused);
    big::SetInterface(&files);
    EXPECT_FALSE(module.Load()) << refused;
    EXPECT_FALSE(module.IsResident()) << refused;
  }
  NamedFiles files("aitestdata");
  big::SetInterface(&files);
  ASSERT_TRUE(module.Load());
  EXPECT_TRUE(module.IsLoaded());
  EXPECT_TRUE(module.IsReady());
  EXPECT_TRUE(module.IsResident());
  ASSERT_NE(nullptr, aidll::AiLibraryModule::Library());
  EXPECT_STREQ("aitestdata_f.so", com::ModuleList::GetRecord(module.ModuleId())->libraryPath);
  EXPECT_TRUE(module.Load());  // loaded before
  const com::ModuleRecord* record = com::ModuleList::GetRecord(module.ModuleId());
  auto* starts = static_cast<int*>(record->module->GetSymbol("aitest_NativeWorldStarts"));
  ASSERT_NE(nullptr, starts);
  // The counter lives in the library and may already have counted, so only the difference is
  // checked.
  const int before = *starts;
  module.BeginWorld();
  EXPECT_EQ(before + 1, *starts);

  // The engine's table, through the AI engine service.
  EXPECT_EQ(nullptr, module.GetFunctionTable());
  EXPECT_EQ(0u, module.GetHighestIndex());
  ai::Engine engine;
  // 5 is the length of the text without its terminator.
  engine.LoadFunctionsMappingText("30 X\n", 5);
  classes.RegisterChain(&ai::Engine::s_ClassRecord, com::kProgramModuleId);
  com::PublishObject(ai::Engine::s_ClassRecord, &engine, "ai::EngineInterface");
  // The same pointer is expected: the module passes on the engine's table and does not copy it.
  EXPECT_EQ(engine.GetFunctionTable(), module.GetFunctionTable());
  EXPECT_EQ(30u, module.GetHighestIndex());
  EXPECT_TRUE(module.Ready());
  ai::Engine::s_ClassRecord.Unregister();
  big::SetInterface(previous);
}

TEST_F(AiManagerTest, ANativeLibraryThatDoesNotInitialiseIsUnloadedAgain) {
  Keel::DynamicLibrary early;
  // Opened ahead so that the library's switch can be turned off before the module loads the same
  // image. This handle also keeps the switch's address valid after the module has unloaded, so it
  // can be turned on again at the end.
  ASSERT_TRUE(early.Load((fs::path(GetExecutableFolder()) / "aitestdata_f.so").c_str()));
  auto* works = static_cast<int*>(early.GetSymbol("aitest_NativeWorks"));
  ASSERT_NE(nullptr, works);
  *works = 0;
  NamedFiles files("aitestdata");
  big::Interface* previous = big::GetInterface();
  big::SetInterface(&files);
  aidll::AiLibraryModule module;
  EXPECT_FALSE(module.Load());
  EXPECT_FALSE(module.IsLoaded());
  // Holds although the early handle still keeps the library mapped: residence is about the
  // module's own load.
  EXPECT_FALSE(module.IsResident());
  EXPECT_EQ(nullptr, aidll::AiLibraryModule::Library());
  *works = 1;
  big::SetInterface(previous);
}

}  // namespace
