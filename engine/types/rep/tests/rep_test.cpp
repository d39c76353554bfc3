/*
 * Checks the REP modifier and its script library against a fake file store and the script adapter
 * fixture. File tests write a small text description, compile it with the pack tool's compiler and
 * run the real loader on the bytes, so reader and packer are tested together. Tests that expect
 * exact random values first set the shared generator to its initial state, since each modifier
 * built moves it on. Modifiers passed through Keep are destroyed in TearDown.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/math/tables.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/types/rep/replibrary.h"
#include "engine/types/rep/repmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "keel/memory/ref32.h"
#include "tools/pack/worldsource.h"

namespace {

// Load writes the same number into the source name it gives the compiler, so the two have to
// change together.
constexpr u32 kRepFileKey = 0x00300152;

// Brings up the engine type table with REP's factory and libraries, and owns the modifiers a test
// makes.
class RepFixture : public scripttest::ScriptAdapterTest<WorldObjectsFixture> {
 protected:
  void SetUp() override {
    ScriptAdapterTest::SetUp();
    EngineTypeTable::Build();
    big::SetInterface(&files);
    // The factory is installed before the libraries are registered, because REP registers its
    // library through a virtual method of the modifier.
    EngineTypeTable::SetPrototypeFactory(RepModifier::kType, &RepModifier::CreatePrototype);
    EngineTypeTable::RegisterScriptLibraries();
  }
  void TearDown() override {
    // The modifiers go first, while the base fixture and the type table they were made under still
    // exist.
    for (Modifier* m : m_Made) m->Destroy(1);
    ScriptAdapterTest::TearDown();
    big::SetInterface(nullptr);
    EngineTypeTable::Destroy();
  }
  // Hands ownership to TearDown and lets null through, so a refused load can be compared with
  // nullptr directly. The cast is unchecked: pass REP modifiers only.
  RepModifier* Keep(Modifier* m) {
    if (m) m_Made.push_back(m);
    return static_cast<RepModifier*>(m);
  }
  // Compiles a pack-tool description of a REP file (header statements, then its data) and
  // loads it.
  RepModifier* Load(const std::string& head, const std::string& data) {
    std::vector<pack::PackFile> out;
    std::string error;
    const std::string description = "modifier\ntag REP\ntype 45\n" + head + data;
    EXPECT_TRUE(pack::CompileWorldSource(description, "0x00300152_r.wtx", kRepFileKey, out, &error)) << error;
    if (out.empty()) return nullptr;
    // Each Load replaces the file stored under the one key; modifiers loaded earlier hold their
    // own copies of the fields.
    files.files[kRepFileKey] = out[0].data;
    loa::RequestSlot slot = {kRepFileKey, 0, nullptr, &LoadRepObject};
    return Keep(static_cast<Modifier*>(LoadRepObject(&slot)));
  }
  // The count is in bytes and should be a multiple of 4: 72 gives eighteen words, while a
  // remainder would be dropped.
  static std::string Zeros(u32 bytes) {
    std::string s;
    for (u32 i = 0; i < bytes / 4; ++i) s += "word 0\n";
    return s;
  }

  FakeBigFiles files;
  std::vector<Modifier*> m_Made;
};

TEST_F(RepFixture, TheFirstModifierDrawsFromTheGeneratorsStart) {
  mth::QuickRandom::state = mth::QuickRandom::kInitialState;
  RepModifier* rep = Keep(new RepModifier);
  // The state after exactly two draws, one for the byte and one for the phase; a third draw in the
  // constructor would fail here.
  EXPECT_EQ(mth::QuickRandom::state.load(), 60760u);
  EXPECT_EQ(rep->randomByte, 221);
  // Above period + 1 = 51, because the draw behind it is about 1.857 times 32767.
  EXPECT_NEAR(rep->randomPhase, 94.714f, 0.001f);
  // The other defaults.
  EXPECT_EQ(rep->byteSetting, 1);
  EXPECT_EQ(rep->period, 50u);
  EXPECT_EQ(rep->setting2, 1u);
  EXPECT_EQ(rep->setting3, 0xFFFFFFFFu);
  EXPECT_EQ(rep->words[0], 1u);
  EXPECT_EQ(rep->self, rep);
  EXPECT_EQ(rep->TypeFlags(), 1u);
}

TEST_F(RepFixture, FilesCarryTheirFieldsByVersionInBothByteOrders) {
  // The same values must come out whichever byte order the file is written in.
  for (const char* order : {"", "bigendian\n"}) {
    SCOPED_TRACE(order);
    // Version 5: switches, setting 1, the byte, 72 skipped bytes, then nothing more.
    RepModifier* five = Load(std::string("version 5\n") + order,
                             "word 4\nword 77\nbyte 9\n" + Zeros(72));
    ASSERT_NE(five, nullptr);
    // Word 4 has only bit 2 set: 4 & 3 is 0, while 4 & 5 is not.
    EXPECT_EQ(five->firstSwitch, 0);
    EXPECT_EQ(five->secondSwitch, 1);
    EXPECT_EQ(five->setting1, 77u);
    EXPECT_EQ(five->byteSetting, 9);
    EXPECT_EQ(five->flags & 0x3FF0000u, 0x33F0000u);  // 0x3F0000, and the fifth pair for the third
    EXPECT_EQ(five->setting3, 0xFFFFFFFFu);
    // Version 8 reads setting 3; version 9 setting 2 and the period as well.
    RepModifier* eight = Load(std::string("version 8\n") + order, "word 2\nword 1\nbyte 3\nword 44\n");
    ASSERT_NE(eight, nullptr);
    // Word 2 is the opposite case: 2 & 3 is non-zero and 2 & 5 is 0.
    EXPECT_EQ(eight->firstSwitch, 1);
    EXPECT_EQ(eight->secondSwitch, 0);
    EXPECT_EQ(eight->flags & 0x3FF0000u, 0u);
    EXPECT_EQ(eight->setting3, 44u);
    // Version 8 carries no period, so the default stays.
    EXPECT_EQ(eight->period, 50u);
    // Setting 3 comes before setting 2 in the file, hence 44 and then 6, with the period last.
    RepModifier* nine = Load(std::string("version 9\n") + order, "word 1\nword 1\nbyte 3\nword 44\nword 6\nword 25\n");
    ASSERT_NE(nine, nullptr);
    EXPECT_EQ(nine->setting3, 44u);
    EXPECT_EQ(nine->setting2, 6u);
    EXPECT_EQ(nine->period, 25u);
  }
  // Version 6 skips 72 bytes too; version 0 carries nothing; files cut short are refused.
  RepModifier* six = Load("version 6\n", "word 0\nword 0\nbyte 0\n" + Zeros(72));
  ASSERT_NE(six, nullptr);
  // The old-file bits stop at version 5, although version 6 has the same skipped block.
  EXPECT_EQ(six->flags & 0x3FF0000u, 0u);
  RepModifier* zero = Load("version 0\n", "");
  ASSERT_NE(zero, nullptr);
  // Even a file without fields gets the flags of an old file, since they depend on the version
  // alone.
  EXPECT_EQ(zero->flags & 0x3FF0000u, 0x33F0000u);
  // A requested third pair in the common header brings the fifth pair up to version 8.
  RepModifier* seven = Load("version 7\nflags 0x100000\n", "word 0\nword 0\nbyte 0\n");
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(seven->flags & 0x3FF0000u, 0x3100000u);
  // After the 32-byte skip 36 bytes remain, four short of the 40 the second skip needs.
  EXPECT_EQ(Load("version 5\n", "word 0\nword 0\nbyte 0\n" + Zeros(68)), nullptr);
  // Stops after setting 2, so the read of the period fails.
  EXPECT_EQ(Load("version 9\n", "word 0\nword 0\nbyte 0\nword 0\nword 0\n"), nullptr);
}

TEST_F(RepFixture, ReinitDuplicateAndDestroy) {
  GameObject* owner = MakeObject();
  RepModifier* rep = Keep(EngineTypeTable::GetPrototype(RepModifier::kType)->Create(owner, nullptr));
  ASSERT_NE(rep, nullptr);
  // Reinit copies each requested bit into its current bit and clears the pointer.
  rep->flags |= 0x10000 | 0x400000 | 0x80000;
  rep->pointer = rep;
  rep->Reinit();
  // The lone 0x80000 is gone because its request, 0x40000, was not set; the two requested bits
  // each gained the bit above.
  EXPECT_EQ(rep->flags & 0x3FF0000u, 0x10000u | 0x20000u | 0x400000u | 0x800000u);
  EXPECT_EQ(rep->pointer, nullptr);

  rep->firstSwitch = 1;
  rep->setting1 = 5;
  rep->setting2 = 6;
  rep->setting3 = 7;
  rep->words[0] = 8;
  rep->words[1] = 9;
  rep->byteSetting = 10;
  rep->period = 1000;
  // Lets the draws made inside Duplicate be replayed below from the same start.
  mth::QuickRandom::state = mth::QuickRandom::kInitialState;
  RepModifier* copy = Keep(rep->Duplicate(MakeObject(), 0, nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->firstSwitch, 1);
  EXPECT_EQ(copy->setting1, 5u);
  EXPECT_EQ(copy->setting2, 6u);
  EXPECT_EQ(copy->setting3, 7u);
  EXPECT_EQ(copy->words[0], 1u);  // only the second word is copied
  EXPECT_EQ(copy->words[1], 9u);
  EXPECT_EQ(copy->byteSetting, 10);
  EXPECT_EQ(copy->period, 1000u);
  EXPECT_EQ(copy->flags & 0x3FF0000u, rep->flags & 0x3FF0000u);
  // The copy drew again after its construction's draws, its phase over its own period.
  mth::QuickRandom::state = mth::QuickRandom::kInitialState;
  // Lives on the stack and so stays out of Keep, whose Destroy(1) would delete it.
  RepModifier fresh;
  const u8 constructionByte = fresh.randomByte;
  // The constructor's draws used period 50; setting 1000 before the redraw matches the order in
  // Duplicate.
  fresh.period = 1000;
  fresh.DrawRandom();
  EXPECT_EQ(copy->randomByte, fresh.randomByte);
  EXPECT_EQ(copy->randomPhase, fresh.randomPhase);
  // Without a second draw in Duplicate the copy would still hold this construction byte.
  EXPECT_NE(copy->randomByte, constructionByte);

  // Destroy raises its event once.
  static u32 raised = 0;
  // The counter is static so that the captureless callback can reach it, and is reset in case the
  // test runs more than once in a process.
  raised = 0;
  copy->AddCallback([](ModifierCallback* node, void*) { raised += node->event == RepModifier::kEventDestroyed; },
                    RepModifier::kEventDestroyed, nullptr, nullptr, nullptr, nullptr, 0);
  // Destroy(1) deletes the copy, so it leaves the list first or TearDown would destroy it again.
  m_Made.erase(std::find(m_Made.begin(), m_Made.end(), copy));
  copy->Destroy(1);
  EXPECT_EQ(raised, 1u);
}

TEST_F(RepFixture, LibraryNamesAndFixedAnswers) {
  u32 count = 0;
  const ScriptFunctionRecord* functions = RepLibraryFunctions(&count);
  EXPECT_EQ(count, 22u);
  for (u32 i = 0; i < count; ++i) {
    // Ties array order to entry number: record i must be entry 5500 + i.
    EXPECT_EQ(functions[i].id, ScriptRegistry::MakeId(5500 + i, RepModifier::kType));
    const ScriptFunctionRecord* record = ScriptRegistry::Find(functions[i].id);
    ASSERT_NE(record, nullptr) << functions[i].name;
    EXPECT_STREQ(record->name, functions[i].name);
  }
  // The loop above compares the table with the registry built from it; these literal pairs also
  // catch a name sitting under the wrong number.
  const struct {
    u32 entry;
    const char* name;
  } names[] = {{5500, "REP_IsReplicationMaster"}, {5506, "REP_SetObserver"}, {5512, "REP_EnableAutomaticReplication"},
               {5519, "REP_SectorGet"}, {5520, "REP_UpdatePosDeadReckoning"}, {5521, "REP_RefGet"}};
  for (const auto& n : names) {
    const ScriptFunctionRecord* record = ScriptRegistry::Find(ScriptRegistry::MakeId(n.entry, RepModifier::kType));
    ASSERT_NE(record, nullptr) << n.name;
    EXPECT_STREQ(record->name, n.name);
  }
  RepModifier* rep = Keep(new RepModifier);
  CallAdapter(5519, RepModifier::kType, rep);  // REP_SectorGet
  // The native returns 64 bits, but the script stack holds a 4-byte result, and -2 must keep its
  // sign.
  EXPECT_EQ(ScriptStack::Read<s32>(ScriptStack::Pop(4)), -2);
  CallAdapter(5500, RepModifier::kType, rep);  // REP_IsReplicationMaster
  EXPECT_EQ(ScriptStack::Read<s32>(ScriptStack::Pop(4)), 0);
  // The arguments are taken and nothing is left behind.
  const mth::Vector3 vectors[2] = {{1, 2, 3}, {4, 5, 6}};
  ScriptStack::Push(&vectors[0], 12);
  ScriptStack::Push(&vectors[1], 12);
  CallAdapter(5520, RepModifier::kType, rep);  // REP_UpdatePosDeadReckoning
  // The adapter has to take both 12-byte vectors and, for a void function, push no result.
  EXPECT_EQ(ScriptStack::Count(), 0u);
  const u32 value = 3;
  ScriptStack::Push(&value, 4);
  CallAdapter(5521, RepModifier::kType, rep);  // REP_RefGet
  // A null object reaches the script as a 32-bit reference of 0.
  EXPECT_EQ(ScriptStack::Read<u32>(ScriptStack::Pop(4)), 0u);
}

}  // namespace
