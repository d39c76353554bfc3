// The AINATIVE type over generated ".ai" and ".ref" files: a model class of the test
// registered with a class manager of its own, whose operations record their calls, a
// reflected stored part written with the chunk writer, and the world manager's lists
// filled by hand.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "engine/base/reflx/tests/reflxfixture.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/modules/classmanager.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/script/ai/aidata.h"
#include "engine/script/ai/ainative.h"
#include "engine/script/ai/aiengine.h"
#include "engine/script/datamanager.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/enginetypes.h"
#include "engine/world/gameobject.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"

namespace {

using reflxtest::Id;

// The name ties everything together: it is the name in the class record, the string stored in the
// files and, hashed by Id, the class id of the stored state.
constexpr char kBrain[] = "tm::Brain";

// Kept apart from Brain, which has virtual methods, so that offsetof can describe the members. The
// texture and curve keys serve the resource test and are 0 elsewhere.
struct BrainData {
  u32 value;
  u32 other;
  ai::TextureRef texture;
  ai::KeyRef curve;
};

// Members that a duplication remaps: an object handle and a trigger.
struct RemapPart {
  ai::ObjectRef ref;
  ai::Trigger trigger;
};
// The fixture describes these members by offsetof, which the language guarantees for
// standard-layout types.
static_assert(std::is_standard_layout_v<RemapPart>);

// The model's methods append here, so a test compares the exact order of calls; it is cleared
// wherever earlier calls would blur that.
std::vector<std::string> g_Log;
reflx::IdentifiableServices* g_Services = nullptr;
ai::Engine* g_Engine = nullptr;
// Counted in Brain's destructor; shows that an instance is destroyed once and at the expected
// moment.
int g_Destroyed = 0;
ai::LocalizationInterface* g_Localization = nullptr;

com::Interface* MakeBrain(void* memory);
// The object size is 0 here because Brain is not yet complete; the fixture sets it before the
// record is registered. Brain itself needs the record, hence the declaration of MakeBrain ahead of
// both.
com::ClassRecord g_BrainRecord = {kBrain, &MakeBrain, 0, nullptr, nullptr, nullptr};

// The model class under test. Its overrides log their name, and its stored part is read and
// visited through the reflected services like that of a real model.
class Brain : public ai::ModelInstance {
 public:
  ~Brain() override { ++g_Destroyed; }
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &g_BrainRecord; }
  void Start() override { g_Log.push_back("start"); }
  void Restart() override { g_Log.push_back("restart"); }
  void LateStart() override { g_Log.push_back("late"); }
  void FirstApply() override { g_Log.push_back("first"); }
  void Apply(f32) override { g_Log.push_back("apply"); }
  u32 GetClassId() const override { return Id(kBrain); }
  bool Deserialise(ChunkReader& reader, const ChunkHeader& header, u32 filter, u32) override {
    // The filter tells the reads apart: 255 is the full stored state, 1 the default data.
    g_Log.push_back("read " + std::to_string(filter));
    return g_Services->ReadObjectAs(&data, GetClassId(), reader, header, filter, nullptr);
  }
  // Offers both parts to a visitor, while Deserialise fills only data. The handle and trigger in
  // remap are therefore set by the tests and changed only through visits.
  void VisitMembers(reflx::ObjectVisitor& visitor, u32 flag) override {
    g_Services->VisitObject(&data, GetClassId(), reflx::kContainerSingle, visitor, flag);
    g_Services->VisitObject(&remap, Id("tm::Remap"), reflx::kContainerSingle, visitor, flag);
  }
  // Logs the engine flag as it stands during the call, so "after 0" and "after 1" tell the load
  // pass from a re-read.
  void AfterData() override { g_Log.push_back(g_Engine ? "after " + std::to_string(g_Engine->GetFlag()) : "after"); }
  ai::LocalizationInterface* GetLocalization() override { return g_Localization; }
  BrainData data;
  RemapPart remap;
};

// Builds the model in memory provided by the caller, who takes the size from the class record.
com::Interface* MakeBrain(void* memory) { return new (memory) Brain; }

// Writes the low byte first, so 0x10 becomes 10 00 00 00 and the files are the same on any host.
void Put32(std::vector<u8>& out, u32 v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
}
void Put16(std::vector<u8>& out, u16 v) {
  out.push_back(static_cast<u8>(v));
  out.push_back(static_cast<u8>(v >> 8));
}

// A data file: header, payload, reference table (three words per entry).
std::vector<u8> DataFile(const char* tag, u32 version, const std::vector<u8>& payload,
                         const std::vector<u32>& refWords = {}) {
  // The header is eight words, 32 bytes. The second and third give the sizes of payload and
  // reference table in bytes: two references make 6 words, so 24.
  std::vector<u8> out;
  Put32(out, 0);
  Put32(out, static_cast<u32>(payload.size()));
  Put32(out, static_cast<u32>(refWords.size() * 4));
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, ResourceTag(tag));
  Put32(out, version);
  Put32(out, 0);
  out.insert(out.end(), payload.begin(), payload.end());
  for (u32 word : refWords) Put32(out, word);
  return out;
}

// Builds the surroundings an AINATIVE modifier needs: reflected classes, a class manager, the
// engine service, files in memory and the world pools. Most of these are global, so the destructor
// has to undo them for the next test.
class AiNativeTest : public testing::Test {
 protected:
  AiNativeTest() : classes(nullptr) {
    // Must come before RegisterChain, since instances are given memory of this size.
    g_BrainRecord.objectSize = sizeof(Brain);
    schema.Class(kBrain);
    schema.Member(kBrain, "value", reflx::MakeTypeWord(reflx::kTypeU32, 1, 1), offsetof(BrainData, value), 4, 4);
    // The last argument is 2 here and 1 for the other members, which puts this member under a
    // different filter bit.
    schema.Member(kBrain, "other", reflx::MakeTypeWord(reflx::kTypeU32, 1, 2), offsetof(BrainData, other), 4, 4);
    schema.Member(kBrain, "texture", reflx::MakeTypeWord(reflx::kTypeEmbedded, 1, 1), offsetof(BrainData, texture),
                  sizeof(ai::TextureRef), sizeof(ai::TextureRef), "ai::TextureRef");
    schema.Member(kBrain, "curve", reflx::MakeTypeWord(ai::kTypeCurveKey, 1, 1), offsetof(BrainData, curve),
                  sizeof(ai::KeyRef), sizeof(ai::KeyRef));
    schema.Class("tm::Remap");
    schema.Member("tm::Remap", "ref", reflx::MakeTypeWord(ai::kTypeObjectHandle, 1, 1), offsetof(RemapPart, ref),
                  sizeof(ai::ObjectRef), sizeof(ai::ObjectRef));
    schema.Member("tm::Remap", "trigger", reflx::MakeTypeWord(reflx::kTypeEmbedded, 1, 1), offsetof(RemapPart, trigger),
                  sizeof(ai::Trigger), sizeof(ai::Trigger), "ai::Trigger");
    // Texture and trigger are embedded by class name, so those classes have to be in the same
    // registry as the model's.
    ai::RegisterAiClasses(schema.registry);
    services.SetRegistrator(&schema.registry);
    ai::RegisterAiValueConverters(services);
    g_Services = &services;
    classes.RegisterChain(&g_BrainRecord, 0);
    classes.RegisterChain(&ai::Engine::s_ClassRecord, com::kProgramModuleId);
    classes.RegisterChain(&expo::DataManager::s_ClassRecord, com::kProgramModuleId);
    com::PublishObject(com::ClassManager::s_ClassRecord, &classes, "com::ClassManagerInterface");
    com::PublishObject(ai::Engine::s_ClassRecord, &engine, "ai::EngineInterface");
    g_Engine = &engine;
    // Files are looked up by key in an in-memory map from here on; the former interface is kept so
    // that the destructor can put it back.
    previousFiles = big::GetInterface();
    big::SetInterface(&files);
    EngineTypeTable::Build();
    EXPECT_TRUE(WorldManager::Get().CreatePools());
    // Tests set world flags on the one global manager; the destructor restores this value even
    // when a test ends early.
    savedFlags = WorldManager::Get().flags;
    g_Log.clear();
    g_Destroyed = 0;
  }
  // Modifiers local to a test are gone before this runs, so their instances were released while
  // services and classes still existed.
  ~AiNativeTest() override {
    WorldManager::Get().flags = savedFlags;
    WorldManager::Get().ClearPools();
    EngineTypeTable::Destroy();
    big::SetInterface(previousFiles);
    ai::Engine::s_ClassRecord.Unregister();
    expo::DataManager::s_ClassRecord.Unregister();
    com::ClassManager::s_ClassRecord.Unregister();
    g_Engine = nullptr;
    g_Services = nullptr;
  }

  // A root node whose child is the stored part.
  std::vector<u8> State(BrainData data) {
    // The stored form of a model: a root node holding one class chunk. It is written with filter
    // 0xFF, so both member groups are in it.
    GrowableMemoryStream stream;
    ChunkWriter writer(&stream, false);
    EXPECT_TRUE(writer.BeginNode(ChunkId(Id("root"), reflx::kTypeEmbedded)));
    EXPECT_TRUE(services.WriteObject(&data, writer, Id(kBrain), reflx::kContainerSingle, 0xFF));
    writer.EndNode("root");
    return std::vector<u8>(stream.Data(), stream.Data() + stream.GetSize());
  }

  // An ".ai" file: common header, version, class name (length as given), state.
  std::vector<u8> AiFile(u32 version, const char* name, const std::vector<u8>& state, const std::vector<u32>& refs = {},
                         u32 nameLength = 0xFFFFFFFF, u32 flags = 0x3) {
    // The common header takes 18 bytes, then come the version, the name length, the name without
    // terminator and the state.
    std::vector<u8> payload;
    Put32(payload, Modifier::kHeaderMagic);
    Put16(payload, 0);
    Put32(payload, flags);
    Put16(payload, AiNativeModifier::kType);
    Put16(payload, 0);
    Put32(payload, 0);
    Put32(payload, version);
    // A version 0 payload ends with its version word; name and state are ignored.
    if (version != 0) {
      // A caller can pass a false length to build a broken file, while the name bytes themselves
      // stay as they are.
      Put32(payload, nameLength != 0xFFFFFFFF ? nameLength : static_cast<u32>(std::strlen(name)));
      payload.insert(payload.end(), name, name + std::strlen(name));
      payload.insert(payload.end(), state.begin(), state.end());
    }
    std::vector<u32> words;
    // Callers give bare keys; each becomes an entry of three words, the other two zero.
    for (u32 key : refs) words.insert(words.end(), {key, 0, 0});
    return DataFile("AI", version == 5 ? 5 : 4, payload, words);
  }

  // A modifier read from an in-place file, class looked up, instance made.
  void LoadBrain(AiNativeModifier& m, u32 value = 42) {
    // The order is fixed: the file brings the class name, the look-up turns it into a class, and
    // only then can an instance be made and filled with the state.
    files.files[0x10] = AiFile(3, kBrain, State({value, 2, {0}, {nullptr, 0}}));
    ASSERT_TRUE(m.LoadData(0x10));
    m.LookUpClass();
    ASSERT_TRUE(m.CreateInstance());
    // Drops the "read" entry left by CreateInstance, so a test's log starts with its own calls.
    g_Log.clear();
  }

  // The cast holds because the tests create instances of no class but Brain; a null instance stays
  // null.
  Brain* BrainOf(const AiNativeModifier& m) { return static_cast<Brain*>(m.Instance()); }

  reflxtest::Schema schema;
  reflx::IdentifiableServices services;
  com::ClassManager classes;
  ai::Engine engine;
  FakeBigFiles files;
  big::Interface* previousFiles = nullptr;
  u32 savedFlags = 0;
};

// The table is already built by the fixture, but it can make a prototype of this type only after
// the factory has been installed.
TEST_F(AiNativeTest, TheEngineTypeTableMakesAiNativePrototypesOnceInstalled) {
  EngineTypeTable::SetPrototypeFactory(AiNativeModifier::kType, &AiNativeModifier::CreatePrototype);
  Modifier* prototype = EngineTypeTable::GetPrototype(AiNativeModifier::kType);
  ASSERT_NE(nullptr, prototype);
  EXPECT_TRUE(prototype->IsType(AiNativeModifier::kType));
  EXPECT_EQ(1u, prototype->TypeFlags());
  const EngineTypeRecord* record = EngineTypeTable::Get(AiNativeModifier::kType);
  EXPECT_STREQ("ViD_ENGTYPE_AINATIVE", record->longName);
  EXPECT_EQ(4u, record->dataFileType);
}

// Version 0 is a valid file that names no model: loading succeeds, and CreateInstance then returns
// false without a class. The second half shows the same steps with a name and a state in the file.
TEST_F(AiNativeTest, VersionZeroNamesNoModelAndOtherVersionsKeepTheStateInPlace) {
  AiNativeModifier none;
  files.files[0x10] = AiFile(0, "", {});
  ASSERT_TRUE(none.LoadData(0x10));
  none.LookUpClass();
  EXPECT_FALSE(none.CreateInstance());
  EXPECT_EQ(nullptr, none.ClassName());
  EXPECT_EQ(nullptr, none.ModelClass());
  EXPECT_EQ(nullptr, none.Instance());
  EXPECT_EQ(reflx::kNoClass, none.ModelClassId());

  AiNativeModifier m;
  LoadBrain(m, 42);
  EXPECT_STREQ(kBrain, m.ClassName());
  EXPECT_EQ(Id(kBrain), m.ModelClassId());
  ASSERT_NE(nullptr, BrainOf(m));
  EXPECT_EQ(42u, BrainOf(m)->data.value);
  EXPECT_EQ(&m, BrainOf(m)->Part()->modifier);
  // The file's flags are 0x3; loading adds 0x8, giving 0xB, and bit 0x40 of the mask stays clear.
  EXPECT_EQ(0xBu, m.flags & 0x4B);  // the common header's flags with the active bits
}

// Version 5 carries no state of its own but tries its references in order. A key without a file
// and an empty file are both passed over, and the first with content ends the search.
TEST_F(AiNativeTest, VersionFiveTakesTheStateFromTheFirstNonEmptyReferencedFile) {
  files.files[0x21] = {};                                                   // empty: skipped
  files.files[0x22] = DataFile("RFLX", 0, State({7, 0, {0}, {nullptr, 0}}));  // taken
  files.files[0x23] = DataFile("RFLX", 0, State({9, 0, {0}, {nullptr, 0}}));  // never reached
  files.files[0x10] = AiFile(5, kBrain, {}, {0x20, 0x21, 0x22, 0x23});      // 0x20 is missing
  AiNativeModifier m;
  ASSERT_TRUE(m.LoadData(0x10));
  m.LookUpClass();
  ASSERT_TRUE(m.CreateInstance());
  EXPECT_EQ(7u, BrainOf(m)->data.value);
  // Skipped files must be released as well as the one taken, or the two counts would differ.
  EXPECT_EQ(files.opened, files.released);
}

// A refused file must leave neither name nor state behind, and the static loader must return null
// for it just as for a key without a file.
TEST_F(AiNativeTest, BadFilesAreRefusedLikeMissingOnesAndTheLoaderDropsTheModifier) {
  const std::vector<u8> state = State({1, 0, {0}, {nullptr, 0}});
  std::vector<u8> truncated = AiFile(3, kBrain, state);
  truncated.erase(truncated.end() - 4, truncated.end());  // the state's length runs past the file
  // Shortened before the file is built around it, so the file's own sizes agree and only the
  // length inside the state is too large. In truncated it is the file header that promises too
  // much.
  const std::vector<u8> cut = std::vector<u8>(state.begin(), state.end() - 4);
  const struct {
    const char* what;
    std::vector<u8> bytes;
  } cases[] = {
      {"name longer than its buffer", AiFile(3, kBrain, state, {}, 128)},
      {"name past the payload", AiFile(3, kBrain, {}, {}, 4000)},
      {"state past the payload", AiFile(3, kBrain, cut)},
      {"truncated file", truncated},
      {"another type", DataFile("RFLX", 0, state)},
  };
  for (const auto& k : cases) {
    files.files[0x30] = k.bytes;
    // A new modifier for each case, so nothing left from the case before can hide a partial load.
    AiNativeModifier m;
    EXPECT_FALSE(m.LoadData(0x30)) << k.what;
    EXPECT_EQ(nullptr, m.ClassName()) << k.what;
    EXPECT_EQ(nullptr, m.StoredState()) << k.what;
    loa::RequestSlot slot{0x30, 0, nullptr, nullptr};
    EXPECT_EQ(nullptr, AiNativeModifier::Load(&slot)) << k.what;
  }
  loa::RequestSlot missing{0x31, 0, nullptr, nullptr};
  EXPECT_EQ(nullptr, AiNativeModifier::Load(&missing));
  EXPECT_EQ(files.opened, files.released);

  files.files[0x10] = AiFile(3, kBrain, state);
  GameObject* owner = new GameObject;
  // The slot carries the owner as a 32-bit reference; Load turns it back into the object and hands
  // it to the instance.
  loa::RequestSlot good{0x10, Keel::ToRef32(owner), nullptr, nullptr};
  auto* loaded = static_cast<AiNativeModifier*>(AiNativeModifier::Load(&good));
  ASSERT_NE(nullptr, loaded);
  ASSERT_NE(nullptr, BrainOf(*loaded));
  EXPECT_EQ(owner, BrainOf(*loaded)->Part()->owner);
  delete loaded;

  // Through an object's modifier slot: the whole pointer is stored at once, not a 32-bit
  // reference word in its low half.
  NullPreloader preloader;
  loa::SetInterface(&preloader);
  // Filled with ones beforehand: if only the low 32 bits were written, the upper half would keep
  // them and the pointer would be wrong.
  void* modifierSlot = reinterpret_cast<void*>(~0ull);
  AiNativeModifier prototype;
  EXPECT_TRUE(prototype.RequestLoad(owner, 0x10, &modifierSlot, nullptr));
  auto* placed = static_cast<AiNativeModifier*>(modifierSlot);
  ASSERT_NE(nullptr, placed);
  ASSERT_NE(nullptr, BrainOf(*placed));
  EXPECT_EQ(owner, BrainOf(*placed)->Part()->owner);
  delete placed;
  // A failed load also clears the slot, so the pointer to the modifier deleted above does not
  // remain in it.
  EXPECT_FALSE(prototype.RequestLoad(owner, 0x31, &modifierSlot, nullptr));
  EXPECT_EQ(nullptr, modifierSlot);
  // The preloader is a local object and must not stay installed when the test returns.
  loa::SetInterface(nullptr);
  delete owner;
  // One instance each from loaded and placed; the refused files never got as far as making one.
  EXPECT_EQ(2, g_Destroyed);
}

// PostLoadResolve announces the data and starts the model, and PostLoadFinish makes the late
// start. Reinit reads the state again, announces it and restarts. Flags on the world or the
// modifier take out single calls from this order.
TEST_F(AiNativeTest, LoadPassesReinitAndApplyCallTheModelInOrder) {
  AiNativeModifier m;
  LoadBrain(m);
  m.PostLoadResolve();
  EXPECT_EQ((std::vector<std::string>{"after 0", "start"}), g_Log);
  // AfterData saw 0 during the resolve pass; the flag is 1 once the pass is over.
  EXPECT_EQ(1u, engine.GetFlag());
  g_Log.clear();
  m.PostLoadFinish();
  m.Reinit();
  EXPECT_EQ((std::vector<std::string>{"late", "read 255", "after 1", "restart"}), g_Log);
  EXPECT_NE(0u, m.flags & AiNativeModifier::kFirstApplyPending);
  g_Log.clear();
  // Reinit left the first apply pending, so the first call runs FirstApply and Apply, the second
  // Apply alone.
  m.Apply();
  m.Apply();
  EXPECT_EQ((std::vector<std::string>{"first", "apply", "apply"}), g_Log);

  // World flag 0x10000 stops the late start and the restart, 0x2000 the apply.
  WorldManager::Get().flags |= AiNativeModifier::kWorldNoStart | AiNativeModifier::kWorldNoApply;
  g_Log.clear();
  m.PostLoadFinish();
  m.Reinit();
  m.Apply();
  m.Apply();
  EXPECT_EQ((std::vector<std::string>{"read 255", "after 1", "first"}), g_Log);
  // Reset here so that the silence checked next comes from the modifier's own flag and not from
  // the world's.
  WorldManager::Get().flags = savedFlags;

  // Suppressed: no model call but the data ones.
  m.flags |= AiNativeModifier::kModelCallsSuppressed;
  g_Log.clear();
  // Start is held back as well, but AfterData still runs and sees 0 again, so each resolve pass
  // clears the engine flag first.
  m.PostLoadResolve();
  m.PostLoadFinish();
  m.Reinit();
  m.Apply();
  EXPECT_EQ((std::vector<std::string>{"after 0", "read 255", "after 1"}), g_Log);

  // Without an instance nothing is called.
  AiNativeModifier empty;
  g_Log.clear();
  empty.PostLoadResolve();
  empty.PostLoadFinish();
  empty.Reinit();
  empty.Apply();
  EXPECT_TRUE(g_Log.empty());
}

TEST_F(AiNativeTest, StateChangesSendTheirEvents) {
  AiNativeModifier m;
  // Static because the callback is a plain function pointer: its lambda cannot capture, but it can
  // reach a static.
  static std::vector<u32> events;
  events.clear();
  for (u32 event : {AiNativeModifier::kEventApplyOn, AiNativeModifier::kEventApplyOff, AiNativeModifier::kEventRenderOn,
                    AiNativeModifier::kEventRenderOff})
    m.AddCallback([](ModifierCallback* node, void*) { events.push_back(node->event); }, event, nullptr, nullptr,
                  nullptr, nullptr, 0);
  m.OnApplyStateChanged(true, false);
  m.OnApplyStateChanged(false, false);
  m.OnRenderStateChanged(true);
  m.OnRenderStateChanged(false);
  // One event per change, in the order of the calls: apply on, apply off, render on, render off.
  EXPECT_EQ((std::vector<u32>{0x14FFFF, 0x15FFFF, 0x16FFFF, 0x17FFFF}), events);
}

// A copy gets an instance only if there is stored state to fill it from; a class name alone is
// copied but makes nothing.
TEST_F(AiNativeTest, DuplicateCopiesTheClassNameAndOnlyStoredStateMakesAnInstance) {
  AiNativeModifier bare;
  bare.SetClassName(kBrain);
  Modifier* copy = bare.Duplicate(nullptr, 0, nullptr);
  ASSERT_NE(nullptr, copy);
  auto* plain = static_cast<AiNativeModifier*>(copy);
  EXPECT_STREQ(kBrain, plain->ClassName());
  EXPECT_EQ(nullptr, plain->Instance());
  EXPECT_EQ(nullptr, plain->StoredState());
  delete plain;

  AiNativeModifier m;
  LoadBrain(m, 11);
  // Both flags are set on the source to show that the copy does not inherit them. With model calls
  // still suppressed the copy would not log "start".
  m.flags |= AiNativeModifier::kModelCallsSuppressed | AiNativeModifier::kDuplicateClearedFlag;
  auto* full = static_cast<AiNativeModifier*>(m.Duplicate(nullptr, 0, nullptr));
  ASSERT_NE(nullptr, full);
  ASSERT_NE(nullptr, BrainOf(*full));
  EXPECT_NE(BrainOf(m), BrainOf(*full));
  EXPECT_EQ(11u, BrainOf(*full)->data.value);
  // The copy reads the state, announces it and starts at once, so it needs no load passes of its
  // own.
  EXPECT_EQ((std::vector<std::string>{"read 255", "after 1", "start"}), g_Log);
  EXPECT_EQ(0u, full->flags & (AiNativeModifier::kModelCallsSuppressed | AiNativeModifier::kDuplicateClearedFlag));
  delete full;
}

// Two things react to a replacement: the table, keyed by the old object, and the instance's owner,
// changed only if it is the old object at that moment.
TEST_F(AiNativeTest, ObjectReplacementsUpdateTheOwnerAndKeepOnePairPerObject) {
  GameObject* a = new GameObject;
  GameObject* b = new GameObject;
  GameObject* c = new GameObject;
  AiNativeModifier m;
  // Set before loading, because the instance takes its owner from the modifier when it is created.
  m.owner = a;
  LoadBrain(m);
  EXPECT_EQ(a, BrainOf(m)->Part()->owner);
  m.OnHierarchyChanged(a, b);
  // The table entry for a is overwritten, from b to c, and no second one is added. The owner is b
  // by now, so this pair does not touch it.
  m.OnHierarchyChanged(a, c);
  EXPECT_EQ(1u, m.ReplacementCount());
  EXPECT_EQ(c, m.ReplacementOf(a));
  EXPECT_EQ(b, BrainOf(m)->Part()->owner);  // the second pair no longer met the owner
  delete a;
  delete b;
  delete c;
}

// OnHierarchyChanged records the pair a to b; Reinit then visits the model's members and changes
// handles and triggers that refer to a. A trigger's target is searched for again among the
// modifiers of b.
TEST_F(AiNativeTest, ReinitRemapsHandlesAndTriggersThroughTheReplacementTable) {
  GameObject* a = new GameObject;
  GameObject* b = new GameObject;
  b->key = 0x77;
  // Inserted ahead of the right one, so a search that took the first AINATIVE modifier without
  // comparing class ids would return this.
  auto* other = new AiNativeModifier;  // another model on the new object
  other->SetClassName("tm::Other");
  auto* target = new AiNativeModifier;
  target->SetClassName(kBrain);
  b->InsertModifier(other);
  b->InsertModifier(target);
  AiNativeModifier m;
  m.owner = a;
  LoadBrain(m);
  RemapPart& remap = BrainOf(m)->remap;
  // The handle stored in ref counts as a weak use and is therefore taken here. After the remap ref
  // holds the handle of b, so that one is released at the end.
  a->handle->AddWeak();
  remap.ref = {a->handle, 5};
  remap.trigger.m_obj = Keel::ToRef32(a);
  remap.trigger.m_classId = Id(kBrain);

  m.OnHierarchyChanged(a, b);
  m.Reinit();
  EXPECT_EQ(b->handle, remap.ref.handle);
  // The id follows the new object's key; the 5 stored before is gone.
  EXPECT_EQ(0x77u, remap.ref.id);
  EXPECT_EQ(Keel::ToRef32(b), remap.trigger.m_obj);
  EXPECT_EQ(target, remap.trigger.m_target);
  EXPECT_EQ(b, BrainOf(m)->Part()->owner);

  remap.ref.handle->ReleaseWeak();
  remap.ref.handle = nullptr;
  // Taken out of b before deletion, so that b is not destroyed with pointers to dead modifiers.
  b->RemoveModifier(other);
  b->RemoveModifier(target);
  delete other;
  delete target;
  delete a;
  delete b;
}

// Objects in the world manager's two lists and a loaded world, each with a mix of types.
struct Scene {
  Scene() {
    WorldManager& manager = WorldManager::Get();
    first->InsertModifier(m1);
    first->InsertModifier(plain);
    first->InsertModifier(m2);
    second->InsertModifier(m3);
    world.AddWorldModifier(m4);
    world.AddWorldModifier(otherWorldLevel);
    m4->flags |= Modifier::kWorldLevel;
    manager.objects.Append(first);
    manager.pendingChildren.Append(second);
    manager.worlds.Append(&world);
  }
  ~Scene() {
    WorldManager& manager = WorldManager::Get();
    // The manager outlives the scene, so its lists must lose these entries before the objects are
    // deleted and the world member is destroyed.
    Drop(manager.objects, first);
    Drop(manager.pendingChildren, second);
    Drop(manager.worlds, &world);
    for (Modifier* m : {static_cast<Modifier*>(m1), plain, static_cast<Modifier*>(m2)}) first->RemoveModifier(m);
    second->RemoveModifier(m3);
    for (Modifier* m : {static_cast<Modifier*>(m1), static_cast<Modifier*>(m2), static_cast<Modifier*>(m3),
                        static_cast<Modifier*>(m4), plain, otherWorldLevel})
      delete m;
    delete first;
    delete second;
  }
  // Swap removal does not keep the order of the list, which does no harm here because the loop
  // ends with the first match.
  static void Drop(PointerArray& list, void* entry) {
    for (u32 i = 0; i < list.Count(); ++i)
      if (list[i] == entry) {
        list.RemoveSwap(i);
        return;
      }
  }
  // The flags switch on the first list, the second list and the world level; object tables are
  // followed in each walk.
  std::vector<Modifier*> Walk(bool a, bool b, bool w) {
    std::vector<Modifier*> found;
    ModifierIterator it(AiNativeModifier::kType, a, b, w, true);
    while (Modifier* m = it.Next()) found.push_back(m);
    return found;
  }
  GameObject* first = new GameObject;
  GameObject* second = new GameObject;
  World world;
  AiNativeModifier* m1 = new AiNativeModifier;
  AiNativeModifier* m2 = new AiNativeModifier;
  AiNativeModifier* m3 = new AiNativeModifier;
  AiNativeModifier* m4 = new AiNativeModifier;
  Modifier* plain = new Modifier;
  Modifier* otherWorldLevel = new Modifier;
};

// The order stays the same when a part is left out: without the first list the walk starts at m3,
// and m4 comes last whenever the world level is included.
TEST_F(AiNativeTest, ModifierIteratorWalksFirstListSecondListThenWorldLevel) {
  Scene scene;
  using V = std::vector<Modifier*>;
  EXPECT_EQ((V{scene.m1, scene.m2, scene.m3, scene.m4}), scene.Walk(true, true, true));
  EXPECT_EQ((V{scene.m3, scene.m4}), scene.Walk(false, true, true));
  EXPECT_EQ((V{scene.m1, scene.m2}), scene.Walk(true, false, false));
  EXPECT_EQ((V{scene.m4}), scene.Walk(false, false, true));
}

// An object table listing its objects: the object tables of the world's objects bring
// their members' modifiers in after both lists and before the world-level ones.
class ListingTable : public TblModifier {
 public:
  // Overriding count and access is enough for the iterator to see the listed objects; the table
  // does not own them.
  u32 ObjectCount() const override { return static_cast<u32>(objects.size()); }
  GameObject* ObjectAt(u32 i) const override { return objects[i]; }
  std::vector<GameObject*> objects;
};

TEST_F(AiNativeTest, ModifierIteratorVisitsGroupMembersThroughTheObjectTables) {
  Scene scene;
  // In neither of the manager's lists, so its modifier can be found only through the table.
  GameObject member;
  AiNativeModifier* inMember = new AiNativeModifier;
  ASSERT_TRUE(member.InsertModifier(inMember));
  ListingTable* table = new ListingTable;
  table->objects = {&member};
  ASSERT_TRUE(scene.second->InsertModifier(table));
  using V = std::vector<Modifier*>;
  EXPECT_EQ((V{scene.m1, scene.m2, scene.m3, inMember, scene.m4}), scene.Walk(true, true, true));
  // With the last argument false the table is not followed, and inMember stays out although its
  // table sits on a visited object.
  ModifierIterator withoutMembers(AiNativeModifier::kType, true, true, false, false);
  V found;
  while (Modifier* m = withoutMembers.Next()) found.push_back(m);
  EXPECT_EQ((V{scene.m1, scene.m2, scene.m3}), found);
  // The table has to leave second before it is deleted, and the modifier has to leave member
  // before both go.
  scene.second->RemoveModifier(table);
  member.RemoveModifier(inMember);
  delete table;
  delete inMember;
}

// Goes through the cycle of recreating, releasing, clearing and rebinding for models in each
// place, plus the universe, which Universe finds although it is in no list.
TEST_F(AiNativeTest, EngineWideOperationsVisitEveryModelAndTheUniverse) {
  Scene scene;
  const std::vector<u8> state = State({5, 0, {0}, {nullptr, 0}});
  AiUniverseModifier universe;
  std::vector<AiNativeModifier*> all = {scene.m1, scene.m2, scene.m3, scene.m4, &universe};
  for (AiNativeModifier* m : all) {
    m->SetClassName(kBrain);
    // SetStoredState takes what lies inside the root node, so the 16 bytes of the root's header
    // are skipped.
    ASSERT_TRUE(m->SetStoredState(state.data() + 16, static_cast<u32>(state.size() - 16)));  // the root's content
    m->LookUpClass();
  }
  EXPECT_EQ(&universe, AiNativeModifier::Universe());

  AiNativeModifier::RecreateInstances();
  for (AiNativeModifier* m : all) {
    ASSERT_NE(nullptr, m->Instance());
    EXPECT_EQ(5u, BrainOf(*m)->data.value);
  }
  // The universe first (no after-data), the world-level model, the object models; then
  // every AINATIVE modifier starts.
  const std::vector<std::string> recreated = {"read 255", "read 255", "after 1", "read 255", "after 1",
                                              "read 255", "after 1",  "read 255", "after 1", "start",
                                              "start",    "start",    "start"};
  // Five reads but four after-data calls and four starts: the universe gets its state and neither
  // of the other two calls.
  EXPECT_EQ(recreated, g_Log);

  // Releasing destroys the five instances and keeps the classes, so instances could be made again
  // without a look-up; ClearClasses then drops the classes too.
  AiNativeModifier::ReleaseInstances();
  EXPECT_EQ(5, g_Destroyed);
  for (AiNativeModifier* m : all) {
    EXPECT_EQ(nullptr, m->Instance());
    EXPECT_NE(nullptr, m->ModelClass());
  }
  AiNativeModifier::ClearClasses();
  for (AiNativeModifier* m : all) EXPECT_EQ(nullptr, m->ModelClass());
  AiNativeModifier::RebindClasses(false);
  for (AiNativeModifier* m : all) EXPECT_NE(nullptr, m->ModelClass());

  // With restore, operation callback records follow the current instance.
  AiNativeModifier::RecreateInstances();
  static const ai::Operation operation{1, nullptr};
  // Added without an instance part, so whatever is found in that buffer afterwards was put there
  // by the rebind. Records must follow the instance because recreating it moves it.
  ModifierCallback* node = scene.m1->AddCallback(&AiNativeModifier::OperationCallback, 9,
                                                 const_cast<ai::Operation*>(&operation), nullptr, scene.m1, nullptr, 0);
  AiNativeModifier::RebindClasses(true);
  EXPECT_EQ(scene.m1->InstancePart(), node->buffers[1]);
  scene.m1->Unlink();  // removes the operation's record
  EXPECT_EQ(nullptr, scene.m1->Callbacks());
}

// Default data is applied with filter 1 and the modifier's own state over it with 255, so a value
// in both, 1 against 42, ends as the stored one.
TEST_F(AiNativeTest, RestoreStateAppliesTheDefaultDataFirst) {
  expo::DataManager defaults;
  defaults.SetServices(&services);
  com::PublishObject(expo::DataManager::s_ClassRecord, &defaults, "expo::DataManagerInterface");
  // The list has no payload; its reference entry ties file 0x51 to the model's class id.
  files.files[0x50] = DataFile("XXXX", 0, {}, {0x51, 0, Id(kBrain)});
  files.files[0x51] = DataFile("RFXI", 0, State({1, 5, {0}, {nullptr, 0}}));
  defaults.LoadListFromKey(0x50);
  // Loaded step by step and not through LoadBrain, which would clear the two reads this test is
  // about.
  AiNativeModifier m;
  files.files[0x10] = AiFile(3, kBrain, State({42, 0, {0}, {nullptr, 0}}));
  ASSERT_TRUE(m.LoadData(0x10));
  m.LookUpClass();
  ASSERT_TRUE(m.CreateInstance());
  EXPECT_EQ((std::vector<std::string>{"read 1", "read 255"}), g_Log);
  EXPECT_EQ(42u, BrainOf(m)->data.value);
  // The manager is local, so its record must not point at it after the test.
  expo::DataManager::s_ClassRecord.Unregister();
}

// A loader that knows one loaded object per key.
class FakeLoader : public NullPreloader {
 public:
  // Only notes the key. The test decides through loaded what counts as present, so requesting and
  // acquiring can be checked apart.
  s32 Request(u32 key, u32*, loa::Loader, u32, u32) override {
    requested.push_back(key);
    return 0;
  }
  // True means that the last use is gone, which is the sign for the caller to destroy the object.
  bool Release(void* object) override { return --uses[object] == 0; }
  void AddRef(void* object) override { ++uses[object]; }
  void* ObjectOf(u32 key) override { return loaded.count(key) ? loaded[key] : nullptr; }
  s32 UseCountOfObject(void* object) override { return uses[object]; }

  std::vector<u32> requested;
  std::map<u32, void*> loaded;
  std::map<void*, s32> uses;
};

// Never called, since FakeLoader does not run loaders; it gives the texture and curve hooks a
// non-null load function.
void* NoLoad(loa::RequestSlot*) { return nullptr; }
std::vector<void*> g_DestroyedResources;

// Keys found in the model's members are requested first, acquired in PostLoadResolve if loaded by
// then, and given back by ReleaseResources or together with the instance.
TEST_F(AiNativeTest, ReferencedResourcesAreRequestedAcquiredAndReleased) {
  FakeLoader loader;
  loa::Interface* previous = loa::GetInterface();
  loa::SetInterface(&loader);
  ai::ResourceHooks hooks = {};
  hooks.load[ai::ResourceHooks::kTexture] = &NoLoad;
  hooks.load[ai::ResourceHooks::kCurve] = &NoLoad;
  hooks.destroy[ai::ResourceHooks::kTexture] = [](void* object) { g_DestroyedResources.push_back(object); };
  ai::SetResourceHooks(hooks);
  g_DestroyedResources.clear();

  AiNativeModifier m;
  files.files[0x10] = AiFile(3, kBrain, State({1, 0, {0x500}, {nullptr, 0x600}}));
  ASSERT_TRUE(m.LoadData(0x10));
  m.LookUpClass();
  ASSERT_TRUE(m.CreateInstance());
  m.RequestResources();
  EXPECT_EQ((std::vector<u32>{0x500, 0x600}), loader.requested);

  int texture = 0;
  loader.loaded[0x500] = &texture;  // the curve is not loaded: skipped
  // The loader's own use. Acquiring makes it 2, and releasing brings it back to 1, so the texture
  // is not destroyed.
  loader.uses[&texture] = 1;
  m.PostLoadResolve();
  EXPECT_EQ(1u, m.AcquiredCount());
  EXPECT_EQ(2, loader.uses[&texture]);
  EXPECT_EQ(nullptr, BrainOf(m)->data.curve.resolved);
  m.ReleaseResources();
  EXPECT_EQ(0u, m.AcquiredCount());
  EXPECT_EQ(1, loader.uses[&texture]);
  EXPECT_TRUE(g_DestroyedResources.empty());
  m.PostLoadResolve();
  // The second resolve raised the count to 2; setting it to 1 leaves the modifier as the last
  // user, so its release reaches 0 and calls the destroy hook.
  loader.uses[&texture] = 1;  // the last use goes with the instance
  m.ReleaseInstance();
  EXPECT_EQ((std::vector<void*>{&texture}), g_DestroyedResources);
  EXPECT_EQ(nullptr, m.Instance());
  EXPECT_EQ(nullptr, m.ModelClass());

  // Hooks and loader are global and the loader is local to this test, so both are put back.
  ai::SetResourceHooks({});
  loa::SetInterface(previous);
}

// A UI model gets its class by name in the constructor, without a file or an owner. Localize
// returns null when the instance is lacking, and also when the instance offers no localization.
TEST_F(AiNativeTest, UiModelsAnswerThroughTheirInstancesLocalization) {
  struct Hello : ai::LocalizationInterface {
    const char16_t* Localize(const char16_t* text, u32 number, void*) override {
      return text && number == 3 ? u"hello" : nullptr;
    }
  } hello;
  AiUiModelModifier unknown("tm::Missing");
  EXPECT_EQ(nullptr, unknown.Instance());
  EXPECT_EQ(nullptr, unknown.Localize(u"key", 3, nullptr));
  AiUiModelModifier ui(kBrain);
  ASSERT_NE(nullptr, ui.Instance());
  EXPECT_EQ(nullptr, BrainOf(ui)->Part()->owner);
  EXPECT_EQ(nullptr, ui.Localize(u"key", 3, nullptr));  // no localization interface
  // Set after construction, so the modifier must ask its instance on each call and not keep the
  // earlier null.
  g_Localization = &hello;
  EXPECT_EQ(std::u16string(u"hello"), std::u16string(ui.Localize(u"key", 3, nullptr)));
  g_Localization = nullptr;
  g_Log.clear();
  ui.PostLoadResolve();
  EXPECT_EQ((std::vector<std::string>{"after 0", "start"}), g_Log);
}

// Two threads take and return both kinds of count on one handle. A lost update would leave a wrong
// total or destroy the model early.
TEST(AiInstanceHandle, CountsChangeAtomicallyAcrossThreadsAndTheLastStrongDisposes) {
  g_Destroyed = 0;
  // Placed in engine allocator memory because the handle, and not the test, disposes of the model
  // with its last strong count.
  void* memory = mem::AllocatorAlloc(sizeof(Brain), 16);
  ASSERT_NE(nullptr, memory);
  auto* handle = new ai::InstanceHandle(new (memory) Brain);
  handle->AddWeak();  // an observer outlives the instance
  auto work = [handle] {
    for (int i = 0; i < 20000; ++i) {
      // Each round is balanced, and the test's own strong count is held throughout, so AddStrong
      // must succeed every time.
      EXPECT_TRUE(handle->AddStrong());
      handle->AddWeak();
      handle->ReleaseWeak();
      handle->ReleaseStrong();
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(1, handle->StrongCount());
  // One is the observer's; the other belongs to the strong side as a whole and goes with the last
  // strong count, which is why 1 remains below.
  EXPECT_EQ(2, handle->WeakCount());
  EXPECT_EQ(0, g_Destroyed);
  handle->ReleaseStrong();
  EXPECT_EQ(1, g_Destroyed);
  EXPECT_EQ(nullptr, handle->Get());
  // The handle itself is still alive through the observer, so asking it is valid; it must refuse
  // because its instance is gone.
  EXPECT_FALSE(handle->AddStrong());  // not revived
  EXPECT_EQ(1, handle->WeakCount());
  handle->ReleaseWeak();  // frees the handle
}

}  // namespace
