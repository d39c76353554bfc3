/*
 * Builds script instances from files written in memory and checks their variables, tables, rules,
 * tracks and lifetime. A test describes its data as specs, Put stores the written bytes under a
 * key, and Instance loads and builds an object from them, so a model and what it refers to must be
 * put first. An instance holds its globals twice: building fills the initial buffer, and a restart
 * or reset copies from it into the current one, which scripts change. The last tests do the same
 * for the universe instance and the global library, whose keys come from ScriptKeys. Hooks,
 * switches and configuration queries are global, so TearDown puts them back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/base/memory/allocator.h"
#include "engine/script/scriptconfig.h"
#include "engine/script/scriptkeywords.h"
#include "engine/script/scriptflags.h"
#include "engine/script/scriptruntime.h"
#include "engine/script/scriptuniverse.h"
#include "engine/script/testsupport/scriptassembler.h"
#include "engine/script/testsupport/scriptfilewriter.h"
#include "engine/script/tests/runnerfixture.h"
#include "engine/script/tests/scriptfilesfixture.h"
#include "engine/world/gameobject.h"

namespace scripttest {
namespace {

// Keys need only be distinct. The leading byte groups them by kind, and tests that need another
// model take the next free numbers after these two.
constexpr u32 kParentModel = 0x0A000001;
constexpr u32 kChildModel = 0x0A000002;
constexpr u32 kTrackA = 0x0B000001;
constexpr u32 kTrackB = 0x0B000002;
constexpr u32 kTableParent = 0x0C000001;
constexpr u32 kTableChild = 0x0C000002;
constexpr u32 kTablePlain = 0x0C000003;
constexpr u32 kRulesParent = 0x0D000001;
constexpr u32 kRulesChild = 0x0D000002;
constexpr u32 kLibraryFile = 0x0E000001;
// Instance adds the number of instances made so far, so the first data file gets 0x0F000001 and
// the second 0x0F000002.
constexpr u32 kFirstData = 0x0F000001;
constexpr u32 kInt = 0x140000;


// Offset and size are in bytes; the defaults describe one 4-byte integer without flags.
ScriptVarSpec Field(u32 slot, const char* name, u32 offset, u32 type = kInt, u32 size = 4, u16 flags = 0) {
  return ScriptVarSpec::Of(slot, name, offset, type, size, flags);
}

// The buffer size is passed in and not summed from the entries, because variables may cover more
// bytes than the initial words given. An empty list of words means a block without initial data.
ScriptVarBlockSpec Block(std::vector<ScriptVarSpec> entries, std::vector<u32> initial, u32 bytes) {
  ScriptVarBlockSpec b;
  b.entries = std::move(entries);
  b.bufferSize = bytes;
  // Must be read before the move on the next line, which leaves initial without dependable
  // contents.
  b.hasInitialData = !initial.empty();
  b.initialData = std::move(initial);
  return b;
}

// The offset counts bytes, so word i of a buffer is read with 4 * i.
u32 WordAt(const u8* bytes, u32 offset) {
  u32 v;
  std::memcpy(&v, bytes + offset, 4);
  return v;
}

// The configuration keys the universe and the global library read.
struct ScriptKeys {
  // Static because Key is passed as a plain function pointer and has no object to read the values
  // from.
  static inline u32 universe = 0;
  static inline u32 library = 0;
  // An unknown name and a key set to 0 give the same result: 0, with found set to false. found may
  // be null.
  static u32 Key(const char* name, bool* found) {
    const u32 key = std::strcmp(name, "SCR_Universe") == 0 ? universe
                    : std::strcmp(name, "SCR_GlobalLibrary") == 0 ? library
                                                                 : 0;
    if (found) *found = key != 0;
    return key;
  }
};

class ScrModifierTest : public ScriptFilesTest {
 protected:
  void SetUp() override {
    ScriptFilesTest::SetUp();
    ASSERT_TRUE(RegisterTestEvaluators());
    // The keys outlive a test, so both return to 0, which the lookup reports as not found.
    ScriptKeys::universe = ScriptKeys::library = 0;
    script::SetConfigQueries({nullptr, &ScriptKeys::Key});
    // A fixed step of 0.02 seconds keeps the results independent of real time.
    FrameTimer::SetForcedDeltaTime(0.02f);
    FrameTimer::Reset();
    FrameTimer::Update();
  }
  void TearDown() override {
    // Universe and library are released first, while the file service of the base fixture is still
    // there to take their objects back.
    ScriptUniverse::Release();
    ScriptLibrary::Release();
    for (ScrModifier* s : instances) {
      // The service lets go of the instance before it is deleted; the Destroy test keeps the same
      // order.
      service.Release(s);
      delete s;
    }
    script::SetConfigQueries({nullptr, nullptr});
    // The hooks are shared by all script instances, so a handler left here would be called in
    // later tests.
    ScrModifier::Hooks() = {};
    ScrModifier::SetStateCallbacks(true);
    FrameTimer::SetForcedDeltaTime(0.0f);
    FrameTimer::Reset();
    ScriptFilesTest::TearDown();
  }

  // Two models: the parent with 8 bytes of globals (1, 2), the child with 8 (3, 4).
  void PutChain(ScriptModelSpec parent = {}, ScriptModelSpec child = {}) {
    // Fills in globals only where a test gave none, so a test can pass its own for one model and
    // still rely on the defaults of the other. The parent key is set in either case.
    if (parent.globals.entries.empty()) parent.globals = ScriptVarBlockSpec::Ints({{"a", 1}, {"b", 2}});
    if (child.globals.entries.empty()) child.globals = ScriptVarBlockSpec::Ints({{"c", 3}, {"d", 4}});
    child.parentKey = kParentModel;
    Put(kParentModel, ScriptFileWriter::WriteModel(parent));
    Put(kChildModel, ScriptFileWriter::WriteModel(child));
  }
  // An instance of the model through its data file, built.
  ScrModifier* Instance(u32 modelKey, const ScriptVarBlockSpec& vars = ScriptVarBlockSpec::Empty()) {
    ScriptInstanceSpec data;
    data.modelKey = modelKey;
    data.vars = vars;
    const u32 key = kFirstData + static_cast<u32>(instances.size());
    Put(key, ScriptFileWriter::WriteInstance(data));
    auto* s = Load<ScrModifier>(key, &ScriptLoader::LoadInstanceData);
    // Null means the file did not load; tests assert on the result before they use it.
    if (!s) return nullptr;
    // From here on TearDown releases and deletes the instance, so a test that deletes one itself
    // must take it off this list.
    instances.push_back(s);
    s->BuildInstance();
    return s;
  }
  void PutTrack(u32 key, std::vector<u32> nodes, u32 flags = 0) {
    ScriptTrackSpec t;
    t.flags = flags;
    t.nodes = std::move(nodes);
    Put(key, ScriptFileWriter::WriteTrack(t));
  }

  std::vector<ScrModifier*> instances;
};

// The parent's a and b take bytes 0 to 7 and the child's c and d bytes 8 to 15, which gives 1, 2,
// 3, 4 in the initial buffer. The current buffer stays at 0 because nothing has restarted the
// instance yet.
TEST_F(ScrModifierTest, GlobalsOfTheChainFormOneBufferRootFirst) {
  PutChain();
  ScrModifier* s = Instance(kChildModel);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->GlobalSize(), 16u);
  for (u32 i = 0; i < 4; ++i) {
    EXPECT_EQ(WordAt(s->globalInitial, 4 * i), i + 1);
    EXPECT_EQ(WordAt(s->globalCurrent, 4 * i), 0u);
  }
  // c comes first in its own model, but its offset counts from the start of the whole chain's
  // buffer, after the parent's 8 bytes.
  EXPECT_EQ(ScriptModel::FindVariable(s, "c")->offset, 8u);
  // An instance of the parent alone sees its own 8 bytes.
  ScrModifier* parent = Instance(kParentModel);
  EXPECT_EQ(parent->GlobalSize(), 8u);
}

TEST_F(ScrModifierTest, OwnValuesOverrideByNameWithTheSmallerSize) {
  PutChain();
  // 12 bytes named "B" against the 4-byte global "b"; "nobody" matches nothing.
  ScriptVarBlockSpec own = Block({Field(0, "B", 0, kInt, 12), Field(1, "nobody", 12)}, {7, 8, 9, 5}, 16);
  ScrModifier* s = Instance(kChildModel, own);
  ASSERT_NE(s, nullptr);
  // Names match without regard to case, and the copy takes the smaller of 12 and 4 bytes: only the
  // 7 arrives at offset 4, while 8 and 9 are dropped.
  EXPECT_EQ(WordAt(s->globalInitial, 4), 7u);
  EXPECT_EQ(WordAt(s->globalInitial, 8), 3u);  // the next global is untouched
  // Each own entry remembers the global it was matched with, or null when there is none.
  EXPECT_EQ(s->vars->entries[0].global, ScriptModel::FindVariable(s, "b"));
  EXPECT_EQ(s->vars->entries[1].global, nullptr);
}

// An element is {x, y} in the model, 8 bytes, but {Y, z, X} in the instance, 12 bytes. A plain
// byte copy would mix up the fields, so they have to be paired by name, again ignoring case.
TEST_F(ScrModifierTest, StructuresOfOtherElementSizesCopyFieldByFieldByName) {
  auto global = std::make_shared<ScriptVarBlockSpec>();
  global->form = ScriptVarBlockSpec::kOld;
  global->entries = {Field(0, "x", 0), Field(1, "y", 4)};
  global->bufferSize = 8;
  auto own = std::make_shared<ScriptVarBlockSpec>();
  own->form = ScriptVarBlockSpec::kOld;
  own->entries = {Field(0, "Y", 0), Field(1, "z", 4), Field(2, "X", 8)};
  own->bufferSize = 12;
  ScriptModelSpec model;
  model.globals = Block({Field(0, "Points", 0, 0x2F0000, 16)}, {1, 2, 3, 4}, 16);
  model.globals.version = 2;
  // The nested block describes one element; the number of elements follows from the sizes: 16 / 8
  // = 2 here and 36 / 12 = 3 for the instance.
  model.globals.entries[0].nested = global;
  Put(kParentModel, ScriptFileWriter::WriteModel(model));
  // Three own elements of 12 bytes: only two fit the global structure.
  const std::vector<u32> elements = {20, 99, 10, 21, 98, 11, 22, 97, 12};
  ScriptVarBlockSpec values = Block({Field(0, "points", 0, 0x2F0000, 36)}, elements, 36);
  values.version = 2;
  values.entries[0].nested = own;
  ScrModifier* s = Instance(kParentModel, values);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->GlobalSize(), 16u);
  // The first own element, 20, 99, 10, has Y = 20 and X = 10 and becomes x = 10, y = 20. The
  // second gives 11 and 21. z has no partner, and the third element has no room.
  const u32 expected[] = {10, 20, 11, 21};
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(WordAt(s->globalInitial, 4 * i), expected[i]) << i;
}

TEST_F(ScrModifierTest, TableBuffersAndRuleStatesFollowChainSetAndRuleOrder) {
  ScriptFunctionTableSpec parentTable;
  parentTable.vars = ScriptVarBlockSpec::Ints({{"t", 5}, {"u", 6}});
  parentTable.functions = {{ScriptVarBlockSpec::Empty(), "F", 0x1, {TestId(kMarkNode)}}};
  ScriptFunctionTableSpec childTable;
  // A variable without initial data: its initial buffer must read 0.
  childTable.vars = Block({Field(0, "v", 0)}, {}, 4);
  childTable.functions = {{ScriptVarBlockSpec::Empty(), "G", 0x1, {TestId(kMarkNode)}}};
  Put(kTableParent, ScriptFileWriter::WriteFunctionTable(parentTable));
  Put(kTableChild, ScriptFileWriter::WriteFunctionTable(childTable));
  // A table without variables. It stands first among the parent's references, yet gets no buffer
  // and index -1, so it doesn't shift the others.
  Put(kTablePlain, ScriptFileWriter::WriteFunctionTable({}));
  ScriptRuleSetSpec parentRules;
  parentRules.rules.resize(2);
  parentRules.rules[0].group = 0;
  parentRules.rules[1].group = 0;
  parentRules.groupModes = {0};
  ScriptRuleSetSpec childRules;
  childRules.rules.resize(1);
  childRules.rules[0].flags = ScriptRule::kStartsPaused;
  childRules.groupModes = {1, 2};
  Put(kRulesParent, ScriptFileWriter::WriteRuleSet(parentRules));
  Put(kRulesChild, ScriptFileWriter::WriteRuleSet(childRules));
  ScriptModelSpec parent, child;
  // The last number of a reference gives its kind in a model: -1 for a track, -2 for a function
  // table, -3 for a rule set.
  parent.references = {{kTablePlain, 0, -2}, {kTableParent, 0, -2}, {kRulesParent, 0, -3}};
  child.references = {{kTableChild, 0, -2}, {kRulesChild, 0, -3}};
  PutChain(parent, child);
  ScrModifier* s = Instance(kChildModel);
  ASSERT_NE(s, nullptr);
  auto* tp = ScriptRecordAt<ScriptFunctionTable>(Keel::ToRef32(service.ObjectOf(kTableParent)));
  auto* tc = ScriptRecordAt<ScriptFunctionTable>(Keel::ToRef32(service.ObjectOf(kTableChild)));
  ASSERT_TRUE(tp && tc);
  ASSERT_EQ(s->tableCount, 2u);
  // Parent tables come before child tables, as the globals do.
  EXPECT_EQ(s->TableIndex(tp), 0);
  EXPECT_EQ(s->TableIndex(tc), 1);
  EXPECT_EQ(s->TableIndex(static_cast<ScriptFunctionTable*>(service.ObjectOf(kTablePlain))), -1);
  EXPECT_EQ(WordAt(s->tables.initial[0], 4), 6u);
  EXPECT_EQ(WordAt(s->tables.current[0], 4), 0u);
  EXPECT_EQ(WordAt(s->tables.initial[1], 0), 0u);

  // A function of the child's table runs on the instance's buffer at index 1; one that
  // shares its table's variables on the table's own holders.
  TrackRunner::BeginInstance(s);
  auto start = [](ScriptFunctionTable* t) { return reinterpret_cast<u8*>(t->functions[0].nodes); };
  // Runs one function in a frame of its own, so that the frame can then be asked which variable
  // buffer it sees.
  TrackRunner::RunInFrame(nullptr, &tc->functions[0], nullptr, ScriptFrame::kTrack, start(tc));
  EXPECT_EQ(TrackRunner::TableVariables(ScriptVm::Frame()), s->tables.current[1]);
  // Stands in for the table's own holders: one slot that points at four local bytes, used for both
  // the initial and the current side.
  u8* own[1] = {nullptr};
  u8 bytes[4];
  own[0] = bytes;
  tp->holders = {own, own};
  // The flag turns the lookup from the instance's buffers to the table's holders.
  tp->functions[0].flags |= ScriptFunction::kSharedVars;
  TrackRunner::RunInFrame(nullptr, &tp->functions[0], nullptr, ScriptFrame::kTrack, start(tp));
  EXPECT_EQ(TrackRunner::TableVariables(ScriptVm::Frame()), bytes);
  // own and bytes are locals, so the table must not keep pointers to them after the test.
  tp->holders = {};

  // The parent brings 2 rules and 1 group, the child 1 rule and 2 groups: 3 states of each kind.
  ASSERT_EQ(s->ruleStateCount, 3u);
  ASSERT_EQ(s->groupStateCount, 3u);
  for (u32 i = 0; i < 3; ++i) {
    // The index runs on through both sets, so the child's only rule has index 2. A choice of -1
    // means that the group has chosen nothing yet.
    EXPECT_EQ(s->ruleStates[i].index, i);
    EXPECT_EQ(s->ruleStates[i].rule->index, i);
    EXPECT_EQ(s->groupStates[i].choice, -1);
    EXPECT_EQ(s->groupStates[i].group->stateIndex, i);
  }
  EXPECT_EQ(s->ruleStates[2].rule->set, static_cast<ScriptRuleSet*>(service.ObjectOf(kRulesChild)));
  s->Reinit();
  EXPECT_EQ(s->ruleStates[0].flags, 0u);
  // Reinit turns the rule's kStartsPaused into the paused state; the parent's first rule starts
  // with no flags.
  EXPECT_EQ(s->ruleStates[2].flags, ScriptRuleState::kPaused);
}

TEST_F(ScrModifierTest, ReinitRestartsTracksVariablesAndGlobals) {
  PutTrack(kTrackA, {TestId(kMarkNode)});
  PutTrack(kTrackB, {TestId(kMarkNode)});
  ScriptModelSpec child;
  // After the parent's 8 bytes, c lies at offset 8 and list at 12. The 40 bytes of list are two
  // dynamic arrays of 20 bytes each, and only c has an initial value.
  child.globals = Block({Field(0, "c", 0), Field(1, "list", 4, 0x4D0000, 40)}, {3}, 44);
  // Slot 0 has no track, so its request must stay null while slot 1 gets track A.
  child.initialTracks = {0, kTrackA};
  child.references = {{kTrackA, 0, -1}, {kTrackB, 0, -1}};
  PutChain({}, child);
  ScrModifier* s = Instance(kChildModel);
  ASSERT_NE(s, nullptr);
  auto* a = static_cast<ScriptTrack*>(service.ObjectOf(kTrackA));
  auto* b = static_cast<ScriptTrack*>(service.ObjectOf(kTrackB));
  s->Reinit();
  EXPECT_EQ(s->requestedTracks[0], nullptr);
  EXPECT_EQ(s->requestedTracks[1], a);
  EXPECT_EQ(s->resumeNodes[1], reinterpret_cast<u8*>(a->nodes));
  // The script changes its tracks, variables and globals; a restart puts them back.
  s->requestedTracks[1] = b;
  s->waitTimers[1] = 3.0f;
  s->runningTracks[1] = b;
  // Covers a, b and c, 12 bytes, and stops just before the array headers.
  std::memset(s->globalCurrent, 0x55, 12);
  auto* lists = reinterpret_cast<ScriptDynArray*>(s->globalCurrent + 12);
  for (u32 i = 0; i < 2; ++i) {
    lists[i].count = 3;
    lists[i].capacity = 12;
  }
  s->SetGlobalInt(2, 9);
  s->SetGlobalFloat(3, 1.5f);
  const mth::Vector3 v = {1.0f, 2.0f, 3.0f};
  s->SetGlobalVector(0, &v);
  s->Reinit();
  EXPECT_EQ(s->requestedTracks[1], a);
  EXPECT_EQ(s->runningTracks[1], nullptr);
  EXPECT_EQ(s->waitTimers[1], 0.0f);
  EXPECT_EQ(WordAt(s->globalCurrent, 8), 3u);
  EXPECT_EQ(lists[0].count, 0u);
  EXPECT_EQ(lists[1].count, 0u);
  EXPECT_EQ(lists[0].capacity, 12u);  // the data stays allocated
  // Each array is linked in at the head, so the second one leads the list.
  EXPECT_EQ(s->dynarrays, &lists[1]);
  EXPECT_EQ(s->globalInts[2], 0);
  EXPECT_EQ(s->globalFloats[3], 0.0f);
  EXPECT_EQ(s->globalVectors[0].x, 0.0f);
  // A second restart does not link the arrays again.
  s->Reinit();
  // An array linked twice would change this count or make the list run in a circle.
  u32 linked = 0;
  for (ScriptDynArray* d = s->dynarrays; d; d = static_cast<ScriptDynArray*>(Keel::FromRef32(d->next))) ++linked;
  EXPECT_EQ(linked, 2u);
  // The restarted instance runs its track.
  TrackRunner::Run(s);
  // Slot 0 is empty, so the single visit comes from slot 1.
  ASSERT_EQ(Visits().size(), 1u);
  EXPECT_EQ(Visits()[0].slot, 1);
}

TEST_F(ScrModifierTest, GlobalsAcceptOnlyTheirIndicesAndTheirOwnDataKey) {
  PutChain();
  ScrModifier* s = Instance(kChildModel);
  ASSERT_NE(s, nullptr);
  s->SetGlobalInt(4, 1);
  // Cut to 32 bits this index would be 0 and overwrite the first integer, so the range check has
  // to see all 64 bits.
  s->SetGlobalInt(0x100000000ull, 1);
  s->SetGlobalFloat(4, 1.0f);
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(s->globalInts[i], 0);
  // Index 3 is the last valid one, and the property call stores its value 8 in the same integers.
  s->SetIntProperty(3, 8, 0);
  EXPECT_EQ(s->globalInts[3], 8);
  const u32 value = 0xABCD;
  // A write under another data key is dropped, so a message meant for a different instance can't
  // change this one.
  s->WriteGlobals(s->dataKey + 1, 4, 4, &value);
  EXPECT_EQ(WordAt(s->globalCurrent, 4), 0u);
  s->WriteGlobals(s->dataKey, 4, 4, &value);
  EXPECT_EQ(WordAt(s->globalCurrent, 4), value);
  // Bytes 14 to 17 would pass the end of the 16-byte buffer. The whole write is refused, not cut
  // short, so bytes 14 and 15 stay as they were.
  s->WriteGlobals(s->dataKey, 14, 4, &value);  // past the buffer: refused
  EXPECT_EQ(WordAt(s->globalCurrent, 12), 0u);
}

TEST_F(ScrModifierTest, GlobalsCopyFromAnInstanceOfTheSameModelButDynamicArrays) {
  ScriptModelSpec model;
  model.globals = Block({Field(0, "n", 0), Field(1, "list", 4, 0x4D0000, 20)}, {}, 24);
  constexpr u32 kSolo = 0x0A000003;
  Put(kSolo, ScriptFileWriter::WriteModel(model));
  PutChain({}, {});
  ScrModifier* a = Instance(kSolo);
  ScrModifier* b = Instance(kSolo);
  ScrModifier* other = Instance(kChildModel);
  ASSERT_TRUE(a && b && other);
  // Fills the array header with 0x11 as well. If b took it over, its data field would be a
  // meaningless address.
  std::memset(a->globalCurrent, 0x11, a->GlobalSize());
  b->CopyGlobalsFrom(a);
  EXPECT_EQ(WordAt(b->globalCurrent, 0), 0x11111111u);
  EXPECT_EQ(WordAt(b->globalCurrent, 4), 0u);  // the dynamic array is not shared
  other->CopyGlobalsFrom(a);                    // another model: nothing
  EXPECT_EQ(WordAt(other->globalCurrent, 0), 0u);
}

// A dynamic array inside a structure variable is one of the instance's arrays: a reset
// never copies file bytes over its header (a crafted header never becomes an address the
// array writes through), it joins the array list that teardown frees, and copying globals
// from another instance keeps it.
TEST_F(ScrModifierTest, ArraysInsideStructuresJoinTheListAndNeverTakeFileBytes) {
  ASSERT_TRUE(ScriptKeyword::Register());
  // A zeroed block whose address goes into the file as array data. Any write through that address
  // would show up as a non-zero word in it.
  auto* victim = static_cast<u32*>(mem::AllocatorAlloc(64, 16));
  std::memset(victim, 0, 64);
  auto element = std::make_shared<ScriptVarBlockSpec>();
  element->form = ScriptVarBlockSpec::kOld;
  element->entries = {Field(0, "n", 0), Field(1, "list", 4, 0x4D0000, 20)};
  element->bufferSize = 24;
  // Two elements {n, list}; the file holds headers naming the victim as their data.
  const u32 crafted[5] = {1, 0, 0x1000, Keel::ToRef32(victim), 0x12345678};
  // Twelve words, 48 bytes: 7 and one header, then 8 and one header. The elements start at bytes 0
  // and 24, their arrays at 4 and 28.
  std::vector<u32> initial = {7};
  initial.insert(initial.end(), crafted, crafted + 5);
  initial.push_back(8);
  initial.insert(initial.end(), crafted, crafted + 5);
  ScriptModelSpec model;
  model.globals = Block({Field(0, "pair", 0, 0x2F0000, 48)}, initial, 48);
  model.globals.version = 2;
  // The nested block is how the reset can find the arrays inside the structure; the outer entry
  // only says that it has 48 bytes.
  model.globals.entries[0].nested = element;
  model.initialTracks = {kTrackA};
  model.references = {{kTrackA, 0, -1}};
  ScriptAssembler add;  // adds 5 to the first element's list, every frame
  add.Keyword("globalvar", {4, 20}).Int(5).Keyword("dynarray_add", {4});
  PutTrack(kTrackA, add.Words());
  constexpr u32 kPair = 0x0A000005;
  Put(kPair, ScriptFileWriter::WriteModel(model));
  ScrModifier* s = Instance(kPair);
  ScrModifier* t = Instance(kPair);
  ASSERT_TRUE(s && t);
  s->Reinit();
  t->Reinit();
  auto* lists = reinterpret_cast<ScriptDynArray*>(s->globalCurrent + 4);
  auto* second = reinterpret_cast<ScriptDynArray*>(s->globalCurrent + 28);
  EXPECT_EQ(WordAt(s->globalCurrent, 0), 7u);
  EXPECT_EQ(WordAt(s->globalCurrent, 24), 8u);
  // The plain fields took the file's 7 and 8, but both headers are zero instead of holding the
  // file's words.
  for (const ScriptDynArray* a : {lists, second}) {
    EXPECT_EQ(a->growthStep, 0u);
    EXPECT_EQ(a->capacity, 0u);
    EXPECT_EQ(a->data, 0u);
  }
  u32 linked = 0;
  // Counts only the two arrays inside the structure, so it proves that both are in the list,
  // however long the list is.
  for (ScriptDynArray* d = s->dynarrays; d; d = static_cast<ScriptDynArray*>(Keel::FromRef32(d->next)))
    linked += d == lists || d == second;
  EXPECT_EQ(linked, 2u);

  TrackRunner::Run(s);
  ASSERT_EQ(lists->count, 1u);
  ASSERT_NE(lists->data, 0u);
  // The first add had to allocate, since the header started empty, and the new block is not the
  // one named in the file.
  EXPECT_NE(lists->data, Keel::ToRef32(victim));
  EXPECT_EQ(WordAt(static_cast<u8*>(Keel::FromRef32(lists->data)), 0), 5u);
  for (u32 i = 0; i < 16; ++i) EXPECT_EQ(victim[i], 0u);
  const u32 data = lists->data;
  // A restart empties the array and keeps its data; the other fields return to the file's.
  const u32 changed = 99;
  std::memcpy(s->globalCurrent, &changed, 4);
  s->Reinit();
  EXPECT_EQ(lists->count, 0u);
  EXPECT_EQ(lists->data, data);
  EXPECT_EQ(WordAt(s->globalCurrent, 0), 7u);
  // Copying the globals takes the fields, not the other instance's array.
  TrackRunner::Run(s);
  // The array of s has an element again at this point, so a header copied by mistake would give t
  // a non-zero count and the same data, which both would then free.
  t->CopyGlobalsFrom(s);
  auto* theirs = reinterpret_cast<ScriptDynArray*>(t->globalCurrent + 4);
  EXPECT_EQ(theirs->data, 0u);
  EXPECT_EQ(theirs->count, 0u);
  EXPECT_EQ(WordAt(t->globalCurrent, 0), 7u);
  mem::AllocatorFree(victim);
}

// ResetVariables(false) puts back only the variables marked kFlagReset, while Reinit restores the
// unmarked ones too.
TEST_F(ScrModifierTest, TheFlaggedResetRestoresOnlyFlaggedGlobals) {
  ScriptModelSpec model;
  model.globals = Block({Field(0, "kept", 0), Field(1, "reset", 4, kInt, 4, ScriptVarEntry::kFlagReset)}, {3, 4}, 8);
  constexpr u32 kFlagged = 0x0A000004;
  Put(kFlagged, ScriptFileWriter::WriteModel(model));
  PutChain({}, {});
  ScrModifier* s = Instance(kFlagged);
  ASSERT_TRUE(s);
  // A pattern found in neither initial value, so each word shows whether it was restored or left
  // alone.
  std::memset(s->globalCurrent, 0x22, s->GlobalSize());
  s->ResetVariables(false);
  EXPECT_EQ(WordAt(s->globalCurrent, 0), 0x22222222u);
  EXPECT_EQ(WordAt(s->globalCurrent, 4), 4u);
}

TEST_F(ScrModifierTest, ADuplicateSharesTheModelWithItsOwnBuffers) {
  ScriptFunctionTableSpec table;
  table.vars = ScriptVarBlockSpec::Ints({{"t", 5}});
  Put(kTableParent, ScriptFileWriter::WriteFunctionTable(table));
  ScriptModelSpec parent;
  parent.references = {{kTableParent, 0, -2}};
  PutChain(parent);
  ScrModifier* s = Instance(kChildModel, Block({Field(0, "a", 0)}, {42}, 4));
  ASSERT_NE(s, nullptr);
  s->Reinit();
  // Measured relative to the current count, because s itself already uses the model.
  const s32 uses = service.UseCountOfObject(s->Model());
  auto* copy = static_cast<ScrModifier*>(s->Duplicate(nullptr, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Model(), s->Model());
  EXPECT_EQ(service.UseCountOfObject(s->Model()), uses + 1);
  ASSERT_EQ(copy->GlobalSize(), 16u);
  EXPECT_NE(copy->globalInitial, s->globalInitial);
  // The initial values are carried over with the instance's own 42 in place of a, but in a
  // separate buffer.
  EXPECT_EQ(std::memcmp(copy->globalInitial, s->globalInitial, 16), 0);
  // The current values are not carried over, even though s has been restarted and holds its own: a
  // copy starts from 0.
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(WordAt(copy->globalCurrent, 4 * i), 0u);
  ASSERT_EQ(copy->tableCount, 1u);
  EXPECT_EQ(WordAt(copy->tables.initial[0], 0), 5u);
  EXPECT_EQ(copy->TableIndex(ScriptRecordAt<ScriptFunctionTable>(Keel::ToRef32(service.ObjectOf(kTableParent)))), 0);
  // The own variables are duplicated too, so deleting either instance leaves the other's intact.
  EXPECT_NE(copy->vars, s->vars);
  EXPECT_EQ(copy->vars->initialData[0], 42u);
  EXPECT_EQ(copy->ruleStateCount + copy->groupStateCount + copy->taskCount, 0u);
  EXPECT_NE(copy->nativeHook, nullptr);
  // Deleted here and not through the instances list, as Duplicate does not add it there; the use
  // count must fall back to its old value.
  delete copy;
  EXPECT_EQ(service.UseCountOfObject(s->Model()), uses);
}

TEST_F(ScrModifierTest, ReplacedObjectsLeaveReferencesAndTriggers) {
  ScriptModelSpec model;
  model.globals = Block({Field(0, "who", 0, 0x190000, 8), Field(1, "when", 8, 0x310000, 228)}, {}, 236);
  Put(kParentModel, ScriptFileWriter::WriteModel(model));
  ScrModifier* s = Instance(kParentModel);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(WorldManager::Get().CreatePools());  // objects come from the object pool
  auto* from = new GameObject;
  auto* to = new GameObject;
  from->key = 0x300;
  to->key = 0x301;
  const u32 fromRef = Keel::ToRef32(from);
  // The reference sits in the second word of the 8-byte variable; the first word is 0 and must
  // still be 0 after the replacement.
  std::memcpy(s->globalInitial + 4, &fromRef, 4);
  auto* trigger = reinterpret_cast<ScriptTrigger*>(s->globalInitial + 8);
  // A trigger names its object twice, by reference in its stock and by key in its signal, and both
  // have to follow the replacement.
  trigger->stock.words[12] = fromRef;
  trigger->signal.objectKey = 0x300;
  s->ReplaceObjectReference(from, to);
  EXPECT_EQ(WordAt(s->globalInitial, 4), Keel::ToRef32(to));
  // The current buffer never held the old object, yet it receives the new one along with the
  // initial buffer.
  EXPECT_EQ(WordAt(s->globalCurrent, 4), Keel::ToRef32(to));
  EXPECT_EQ(WordAt(s->globalInitial, 0), 0u);
  EXPECT_EQ(trigger->stock.words[12], Keel::ToRef32(to));
  EXPECT_EQ(trigger->signal.objectKey, 0x301u);
  delete from;
  delete to;
}

TEST_F(ScrModifierTest, DestroyReleasesTheModelAndTheInstancesCallbacks) {
  // Static so that the hook lambdas can reach it without capturing anything. It is cleared by hand
  // because it would keep its contents if the test ran again in one process.
  static std::vector<std::string> steps;
  steps.clear();
  ScrModifier::Hooks().deleteTasks = [](ScrModifier*, bool restart) { steps.push_back(restart ? "restart" : "tasks"); };
  ScrModifier::Hooks().freePathGraphs = [](ScrModifier*) { steps.push_back("paths"); };
  ScrModifier::Hooks().removeBlackboardUsers = [](ScrModifier*) { steps.push_back("blackboard"); };
  PutChain();
  ScrModifier* s = Instance(kChildModel, Block({Field(0, "a", 0)}, {42}, 4));
  ASSERT_NE(s, nullptr);
  instances.clear();  // Destroy frees it
  service.Release(s);
  // The record is a local variable, hence the kNotOwned flag; it names s as its modifier, which is
  // how Destroy finds it.
  WorldCallback record{};
  record.flags = WorldCallback::kNotOwned;
  record.modifier = s;
  ASSERT_TRUE(WorldManager::Get().RegisterCallback(5, &record));
  s->Destroy(1);
  EXPECT_EQ(WorldManager::Get().CallbackChain(5), nullptr);
  // The instance was the last user of the child model, and the child in turn the last user of its
  // parent, so both are gone.
  EXPECT_EQ(service.ObjectOf(kChildModel), nullptr);
  EXPECT_EQ(service.ObjectOf(kParentModel), nullptr);
  EXPECT_EQ(steps, (std::vector<std::string>{"tasks", "blackboard", "paths"}));
}

// The render variant pushes a render refresh before its callbacks.
class RecordingScript : public ScrModifier {
 public:
  // The top bit sets a refresh apart from an event in the same list: mask 1 is recorded as
  // 0x80000001, the event of render on as 0x16FFFF.
  void SyncRender(u32 mask) override { seen.push_back(0x80000000u | mask); }
  static void Note(ModifierCallback* node, void*) {
    // Note is static and has no object, so AddCallback is given the script as the first buffer and
    // it is fetched back here.
    static_cast<RecordingScript*>(node->buffers[0])->seen.push_back(node->event);
  }
  std::vector<u32> seen;
};

TEST_F(ScrModifierTest, StateChangesCallBackOnlyWhileTheSwitchIsOn) {
  auto* s = new RecordingScript;
  for (u32 event : {ScrModifier::kEventApplyOn, ScrModifier::kEventApplyOff, ScrModifier::kEventRenderOn,
                    ScrModifier::kEventRenderOff})
    s->AddCallback(&RecordingScript::Note, event, s, nullptr, nullptr, nullptr, 0);
  s->OnApplyStateChanged(true, false);
  s->OnApplyStateChanged(false, false);
  s->OnRenderStateChanged(true);
  s->OnRenderStateChanged(false);
  // An apply change records just its event, while a render change records the refresh first and
  // then its event.
  EXPECT_EQ(s->seen, (std::vector<u32>{0x14FFFF, 0x15FFFF, 0x80000001u, 0x16FFFF, 0x80000001u, 0x17FFFF}));
  s->seen.clear();
  ScrModifier::SetStateCallbacks(false);
  s->OnApplyStateChanged(true, false);
  s->OnRenderStateChanged(true);
  // The switch silences the callbacks but not the render refresh.
  EXPECT_EQ(s->seen, (std::vector<u32>{0x80000001u}));
  delete s;
}

TEST_F(ScrModifierTest, TheTypeRunsItsTracksInApplyOrInTheSecondUpdate) {
  PutTrack(kTrackA, {TestId(kMarkNode)});
  ScriptModelSpec model;
  model.initialTracks = {kTrackA};
  model.references = {{kTrackA, 0, -1}};
  Put(kParentModel, ScriptFileWriter::WriteModel(model));
  ScrModifier* s = Instance(kParentModel);
  ASSERT_NE(s, nullptr);
  s->Reinit();
  EXPECT_EQ(s->TypeFlags(), 1u);
  // Without kSecondUpdate, Update runs no track and Apply runs it: one visit from the two calls.
  s->Update();
  s->Apply();
  EXPECT_EQ(Visits().size(), 1u);
  s->flags |= ScrModifier::kSecondUpdate;
  EXPECT_EQ(s->TypeFlags(), 0x400000u);
  // With the flag set the roles are swapped. Apply adds nothing and Update makes the second visit,
  // so a track never runs twice in a frame that calls both.
  s->Apply();
  s->Update();
  EXPECT_EQ(Visits().size(), 2u);
}

TEST_F(ScrModifierTest, TheUniverseLoadsBuildsRestartsAndRuns) {
  PutTrack(kTrackA, {TestId(kMarkNode)});
  ScriptModelSpec model;
  const u16 reset = ScriptVarEntry::kFlagReset;
  model.globals = Block({Field(0, "kept", 0), Field(1, "reset", 4, kInt, 4, reset)}, {1, 2}, 8);
  model.initialTracks = {kTrackA};
  model.references = {{kTrackA, 0, -1}};
  Put(kParentModel, ScriptFileWriter::WriteModel(model));
  // The two failing loads must leave no universe behind, and a later load with a good key must
  // still work.
  EXPECT_FALSE(ScriptUniverse::Load());  // no key
  ScriptKeys::universe = kChildModel;    // no file
  EXPECT_FALSE(ScriptUniverse::Load());
  EXPECT_FALSE(ScriptUniverse::IsValid());
  ScriptKeys::universe = kParentModel;
  ASSERT_TRUE(ScriptUniverse::Load());
  ScrModifier* u = ScriptUniverse::Instance();
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->typeIndex, 0u);
  EXPECT_NE(u->requestedTracks[0], nullptr);  // restarted
  // Already holds its initial value, because loading the universe also restarts it; a plain
  // Instance would still read 0.
  EXPECT_EQ(WordAt(u->globalCurrent, 4), 2u);
  ScriptUniverse::Apply();
  ASSERT_EQ(Visits().size(), 1u);
  EXPECT_EQ(ScriptVm::Context()->meInstance, u);

  // A world reset puts back only the flagged globals, clears the script flags and moves
  // the binding generation.
  const u32 values[2] = {7, 8};
  // Changes both globals from 1 and 2 to 7 and 8. The world reset must return the flagged one to 2
  // and leave the 7 alone.
  std::memcpy(u->globalCurrent, values, 8);
  ScriptFlags::Bits().SetBit(3);
  static u32 resets;
  // Set apart from the declaration, since a static is initialised only once and the test may be
  // repeated in one process.
  resets = 0;
  ScrModifier::Hooks().resetWorldState = [] { ++resets; };
  const u8 generation = ScriptModel::BindingGeneration();
  ScriptRuntime::ResetWorldState();
  EXPECT_EQ(WordAt(u->globalCurrent, 0), 7u);
  EXPECT_EQ(WordAt(u->globalCurrent, 4), 2u);
  EXPECT_FALSE(ScriptFlags::Bits().TestBit(3));
  EXPECT_EQ(resets, 1u);
  // The cast makes the comparison wrap as the 8-bit counter does, from 255 to 0.
  EXPECT_EQ(ScriptModel::BindingGeneration(), static_cast<u8>(generation + 1));

  ScriptUniverse::Release();
  EXPECT_EQ(ScriptUniverse::Instance(), nullptr);
  EXPECT_EQ(service.ObjectOf(kParentModel), nullptr);
}

TEST_F(ScrModifierTest, TheGlobalLibraryLoadsMarksAndLinksItsTables) {
  ScriptFunctionTableSpec table;
  const u16 reset = ScriptVarEntry::kFlagReset;
  table.vars = Block({Field(0, "plain", 0), Field(1, "flagged", 4, kInt, 4, reset)}, {10, 20}, 8);
  table.functions = {{ScriptVarBlockSpec::Empty(), "F", 0x1, {TestId(kMarkNode)}},
                     {ScriptVarBlockSpec::Empty(), "G", 0x0, {}}};
  Put(kTableParent, ScriptFileWriter::WriteFunctionTable(table));
  Put(kTableChild, ScriptFileWriter::WriteFunctionTable({}));
  ScriptFileWriter list;
  list.U32(0);
  // Five references give two tables: the track's entry and the one with key 0 yield none, and
  // kTableChild, named twice with different middle values, is counted once.
  list.Reference(kTableParent, 0, -1).Reference(kTrackA, 0, -2).Reference(kTableChild, 0x10000000, -1);
  list.Reference(0, 0, -1).Reference(kTableChild, 0, -1);
  Put(kLibraryFile, list.File(ResourceTag("LIB_"), 0));
  ScriptKeys::library = kLibraryFile;
  EXPECT_EQ(ScriptLibrary::Load(), 2u);
  ASSERT_EQ(ScriptLibrary::TableCount(), 2u);
  ScriptFunctionTable* t = ScriptLibrary::Table(0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(ScriptLibrary::Table(1), service.ObjectOf(kTableChild));
  EXPECT_TRUE(t->flags & ScriptFunctionTable::kLinked);
  // Library functions have no instance buffer for their variables, so they are flagged to use the
  // table's own holders.
  for (u32 i = 0; i < t->count; ++i) EXPECT_TRUE(t->functions[i].flags & ScriptFunction::kSharedVars);
  // The file names nodes by id; after loading, the code holds their indices in the registry.
  EXPECT_EQ(t->functions[0].nodes[0], ScriptRegistry::IndexOf(TestId(kMarkNode)));
  ASSERT_NE(t->holders.initial, nullptr);
  EXPECT_EQ(WordAt(t->holders.initial[0], 4), 20u);
  // Loading the library fills only the initial side. The current value stays 0 until a reset
  // copies it.
  EXPECT_EQ(WordAt(t->holders.current[0], 4), 0u);
  // Native code reaches a table's variables by the table's key.
  EXPECT_EQ(ScriptLibrary::TableKey(0), kTableParent);
  // Native code gets the current values, the same memory that the library's functions work on.
  EXPECT_EQ(ScriptLibrary::VariablesOfKey(kTableParent), t->holders.current[0]);
  EXPECT_EQ(ScriptLibrary::VariablesOfKey(kTableChild), nullptr);  // no table variables
  EXPECT_EQ(ScriptLibrary::VariablesOfKey(0), nullptr);

  // A world reset copies the flagged entries only.
  const u32 values[2] = {1, 2};
  std::memcpy(t->holders.current[0], values, 8);
  ScriptRuntime::ResetWorldState();
  // The plain entry keeps the 1 written above, while the flagged one returns from 2 to its initial
  // 20.
  EXPECT_EQ(WordAt(t->holders.current[0], 0), 1u);
  EXPECT_EQ(WordAt(t->holders.current[0], 4), 20u);

  const u8 generation = ScriptModel::BindingGeneration();
  ScriptLibrary::Release();
  // Release moves the generation on, just as a world reset does, so bindings made to the released
  // tables can be told from new ones.
  EXPECT_EQ(ScriptModel::BindingGeneration(), static_cast<u8>(generation + 1));
  EXPECT_EQ(ScriptLibrary::TableCount(), 0u);
  EXPECT_EQ(ScriptLibrary::VariablesOfKey(kTableParent), nullptr);
  EXPECT_EQ(service.ObjectOf(kTableParent), nullptr);
  // A reload loads them again.
  EXPECT_EQ(ScriptLibrary::Reload(), 2u);
}

}  // namespace
}  // namespace scripttest
