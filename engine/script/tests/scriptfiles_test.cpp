// The script file loaders, node conversion and the link pass, over files the script file
// writer makes, in both byte orders.
#include <cstring>
#include <string>

#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/script/scriptkeywords.h"
#include "engine/script/scriptvaluetypes.h"
#include "engine/script/testsupport/scriptassembler.h"
#include "engine/script/testsupport/scriptfilewriter.h"
#include "engine/script/tests/scriptfilesfixture.h"
#include "engine/world/gameobject.h"
#include "engine/world/world.h"

namespace {

using scripttest::ScriptFilesTest;

// Tests also derive neighbouring keys such as kTrack + 1. kModel + 1 is the same number as
// kParent, so a test that puts a second model there cannot have a separate parent file as well.
constexpr u32 kModel = 0x0B000001;
constexpr u32 kParent = 0x0B000002;
constexpr u32 kTrack = 0x0B000010;
constexpr u32 kTable = 0x0B000020;
constexpr u32 kRules = 0x0B000030;
constexpr u32 kData = 0x0B000040;

u32 Kw(const char* name) { return ScriptKeyword::Id(ScriptKeyword::NumberOf(name)); }

// A variable block read from the writer's bytes; ok tells a bad block.
struct ReadBlock {
  // Writes the spec to bytes and reads them back with the same byte order, so one spec serves both
  // the file and the expectation.
  ReadBlock(const ScriptVarBlockSpec& spec, bool big = false) {
    ScriptFileWriter w(big);
    w.VarBlock(spec);
    bytes = w.Payload();
    MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(&stream, big);
    block = ScriptLoader::ReadVarBlock(reader, static_cast<u32>(bytes.size()), -1, &ok);
    // The query takes no block, so its answer is copied right after the read it belongs to.
    old = ScriptLoader::OldVariableFormat();
  }
  // Also runs for empty and refused blocks, whose pointer is null. Each ReadBlock owns its block,
  // so it must not be copied, or the block would be freed twice.
  ~ReadBlock() { ScriptLoader::FreeVarBlock(block); }
  // Kept after the read so that a test can cut a well-formed block short and read it again.
  std::vector<u8> bytes;
  ScriptVarBlock* block = nullptr;
  bool ok = false;
  bool old = false;
};

// The defaults describe a 4-byte integer, the type that the assembler's Int literals also use.
ScriptVarSpec Var(u32 slot, const char* name, u32 offset, u32 type = 0x140000, u32 size = 4) {
  return ScriptVarSpec::Of(slot, name, offset, type, size);
}

// ---- Variable blocks ------------------------------------------------------------------------

TEST_F(ScriptFilesTest, VariableBlockFormsAndTheirSecondWord) {
  struct Case {
    ScriptVarBlockSpec::Form form;
    u32 version;
    u32 second;  // expected
    bool old;
  };
  // Only the versioned form yields the second word from the file; for the marker and old forms the
  // loader answers 0x10000.
  for (const Case& c : {Case{ScriptVarBlockSpec::kVersioned, 1, 0x1234, false},
                        Case{ScriptVarBlockSpec::kVersioned, 2, 0x1234, false},
                        Case{ScriptVarBlockSpec::kMarker, 0, 0x10000, false},
                        Case{ScriptVarBlockSpec::kOld, 0, 0x10000, true}}) {
    // The expectations are the same for both byte orders, so a value left unswapped fails in the
    // big round.
    for (bool big : {false, true}) {
      ScriptVarBlockSpec spec;
      spec.form = c.form;
      spec.version = c.version;
      // The old form is checked with base 0 and the others with 8, so a base that was dropped on
      // reading would show.
      spec.baseOffset = c.form == ScriptVarBlockSpec::kOld ? 0 : 8;
      const u32 base = static_cast<u32>(spec.baseOffset);
      // Entries arrive in any order and fill the slot they name.
      spec.entries = {Var(1, "Second", base + 4), Var(0, "First", base)};
      // Both entries get the same word whatever the form, so a different value after reading comes
      // from the loader and not from the spec.
      spec.entries[0].second = spec.entries[1].second = 0x1234;
      spec.entries[0].flags = 0x200;
      spec.entries[0].a = {1, 2, 3};
      spec.bufferSize = 8;
      spec.hasInitialData = true;
      spec.initialData = {0x11223344, 0x55667788};
      ReadBlock r(spec, big);
      ASSERT_TRUE(r.ok);
      ASSERT_NE(r.block, nullptr);
      EXPECT_EQ(r.old, c.old);
      EXPECT_EQ(r.block->baseOffset, static_cast<s32>(base));
      ASSERT_EQ(r.block->entryCount, 2u);
      EXPECT_STREQ(r.block->entries[0].name, "First");
      EXPECT_STREQ(r.block->entries[1].name, "Second");
      // spec.entries[0] names slot 1, so its flags come out in entries[1].
      EXPECT_EQ(r.block->entries[1].flags, 0x200);
      EXPECT_EQ(r.block->entries[0].second, c.second);
      // Four different bytes in each word make a wrong byte order visible.
      EXPECT_EQ(r.block->initialData[0], 0x11223344u);
      EXPECT_EQ(r.block->initialData[1], 0x55667788u);
    }
  }
}

TEST_F(ScriptFilesTest, NestedDescriptionsAndEmptyBlocks) {
  // A structure of two ints, and one whose sub-marker says "no description".
  auto element = std::make_shared<ScriptVarBlockSpec>();
  // The nested description uses the old form although the block around it is versioned; after
  // reading, its base offset is -1.
  element->form = ScriptVarBlockSpec::kOld;
  element->entries = {Var(0, "x", 0), Var(1, "y", 4)};
  element->bufferSize = 8;
  ScriptVarBlockSpec spec;
  spec.version = 2;
  // Pair takes 16 bytes, two elements of the 8-byte structure, and Opaque follows at 16 with 4
  // more, which makes the buffer 20 bytes.
  spec.entries = {Var(0, "Pair", 0, 0x2F0000, 16), Var(1, "Opaque", 16, 0x2F0000, 4)};
  spec.entries[0].nested = element;
  spec.bufferSize = 20;
  ReadBlock r(spec);
  ASSERT_TRUE(r.ok);
  ASSERT_NE(r.block->entries[0].nested, nullptr);
  EXPECT_EQ(r.block->entries[0].nested->baseOffset, -1);
  EXPECT_STREQ(r.block->entries[0].nested->entries[1].name, "y");
  EXPECT_EQ(r.block->entries[1].nested, nullptr);

  // An empty block is no block; a top-level count of -1 is 0 entries.
  ReadBlock empty(ScriptVarBlockSpec::Empty());
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.block, nullptr);
  ScriptVarBlockSpec minusOne;
  minusOne.form = ScriptVarBlockSpec::kOld;
  minusOne.oldCount = 0xFFFFFFFF;
  minusOne.bufferSize = 4;
  minusOne.hasInitialData = true;
  minusOne.initialData = {9};
  ScriptFileWriter w;
  // The block word by word: a count of -1, a buffer size of 4, the mark that initial data follows,
  // and the data word 9.
  w.U32(0xFFFFFFFF).U32(4).U32(1).U32(9);
  MemoryStream stream(w.Payload().data(), static_cast<u32>(w.Payload().size()));
  StreamReader reader(&stream, false);
  bool ok = false;
  ScriptVarBlock* block = ScriptLoader::ReadVarBlock(reader, static_cast<u32>(w.Payload().size()), -1, &ok);
  ASSERT_TRUE(ok);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->entryCount, 0u);
  EXPECT_EQ(block->initialData[0], 9u);
  // No ReadBlock owns this block, so the test frees it itself.
  ScriptLoader::FreeVarBlock(block);
}

TEST_F(ScriptFilesTest, BadVariableBlocksAreRefused) {
  // A valid block of one integer in a 4-byte buffer. Each case spoils one thing in a fresh copy,
  // so a refusal can have only that cause.
  const auto base = [] {
    ScriptVarBlockSpec s;
    s.entries = {Var(0, "A", 0)};
    s.bufferSize = 4;
    s.hasInitialData = true;
    s.initialData = {1};
    return s;
  };
  std::vector<std::pair<const char*, ScriptVarBlockSpec>> cases;
  ScriptVarBlockSpec s = base();
  s.entries[0].slot = 1;  // slot not below the count
  cases.emplace_back("slot", s);
  s = base();
  s.entries[0].offset = 2;  // runs past the buffer
  cases.emplace_back("offset", s);
  s = base();
  // At offset 0 the entry would now cover 8 bytes of a 4-byte buffer.
  s.entries[0].size = 8;
  cases.emplace_back("size", s);
  // Nested descriptions deeper than the bound.
  s = base();
  std::shared_ptr<ScriptVarBlockSpec> inner;
  // Built from the inside out: each round wraps the level before it, and the first one wraps a
  // null pointer, so the chain ends there. It comes out one level longer than the bound.
  for (u32 d = 0; d < ScriptLoader::kMaxNestedDepth + 1; ++d) {
    auto level = std::make_shared<ScriptVarBlockSpec>();
    level->form = ScriptVarBlockSpec::kOld;
    level->entries = {Var(0, "n", 0, 0x2F0000, 4)};
    level->entries[0].nested = inner;
    level->bufferSize = 4;
    inner = level;
  }
  s.entries[0].typeId = 0x2F0000;
  s.entries[0].nested = inner;
  cases.emplace_back("depth", s);
  for (const auto& [what, spec] : cases) {
    ReadBlock r(spec);
    EXPECT_FALSE(r.ok) << what;
    EXPECT_EQ(r.block, nullptr) << what;
  }
  // Initial data beyond the end of the file.
  ReadBlock whole(base());
  // Two bytes less leave half of the single 4-byte data word, while everything before it is
  // intact.
  std::vector<u8> cut(whole.bytes.begin(), whole.bytes.end() - 2);
  MemoryStream stream(cut.data(), static_cast<u32>(cut.size()));
  StreamReader reader(&stream, false);
  // Starts as true, so the false expected below must have been written by the reader.
  bool ok = true;
  EXPECT_EQ(ScriptLoader::ReadVarBlock(reader, static_cast<u32>(cut.size()), -1, &ok), nullptr);
  EXPECT_FALSE(ok);
}

// ---- Node lists -----------------------------------------------------------------------------

TEST_F(ScriptFilesTest, ConvertNodesFollowsTheNodeLengths) {
  // A mix of nodes of different lengths. The test walks the converted list with NodeUnits alone,
  // so one wrong length would put every later check on the wrong unit.
  ScriptAssembler a;
  a.String("abc")                                   // 3 words: id, n = 1, "abc\0"
      .Named("call", {5}, "Target")                 // name at unit 3
      .Named("mcall", {5, 6}, "Method")             // name at unit 4
      .Named("mmcall", {5, 6, 7}, "Other")          // name at unit 5
      .Int(-2)                                      // sign-extended
      .WideString(u"hi")
      .Literal("vector", {0x3F800000, 0x40000000, 0xC0400000});
  ASSERT_TRUE(a.Ok());
  const std::vector<u32> words = a.Words();
  // One unit more than there are words. The 0xDEAD filling shows at the end that the converter
  // itself wrote the closing zero.
  std::vector<u64> units(words.size() + 1, 0xDEAD);
  ASSERT_TRUE(ScriptLoader::ConvertNodes(words.data(), static_cast<u32>(words.size()), units.data()));
  u32 p = 0;
  EXPECT_EQ(ScriptLoader::NodeUnits(&units[p]), 3u);
  // The text is not widened: its bytes lie packed from unit 2 on, so it can be read as a plain C
  // string.
  EXPECT_STREQ(reinterpret_cast<const char*>(&units[p + 2]), "abc");
  p += 3;
  EXPECT_EQ(units[p], Kw("call"));
  EXPECT_STREQ(reinterpret_cast<const char*>(&units[p + 3]), "Target");
  // The step comes from the node itself, because the length of a named call depends on both its
  // operands and its name.
  p += ScriptLoader::NodeUnits(&units[p]);
  EXPECT_STREQ(reinterpret_cast<const char*>(&units[p + 4]), "Method");
  p += ScriptLoader::NodeUnits(&units[p]);
  EXPECT_STREQ(reinterpret_cast<const char*>(&units[p + 5]), "Other");
  p += ScriptLoader::NodeUnits(&units[p]);
  EXPECT_EQ(ScriptLoader::NodeUnits(&units[p]), 2u);
  // The word 0xFFFFFFFE becomes a 64-bit -2, not 4294967294.
  EXPECT_EQ(units[p + 1], static_cast<u64>(-2));
  p += 2;
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(&units[p + 2])), u"hi");
  p += ScriptLoader::NodeUnits(&units[p]);
  ASSERT_EQ(ScriptLoader::NodeUnits(&units[p]), 4u);
  f32 v[3];
  // A vector takes one unit for the id and three for its words, but the 12 bytes are packed at the
  // front of those three. v[2] is therefore read from byte 8, where 0xC0400000 is -3.0.
  std::memcpy(v, &units[p + 1], 12);
  EXPECT_EQ(v[2], -3.0f);
  // The vector is the last node, so its end has to meet the word count: conversion keeps one unit
  // for each word, and word positions stay valid as unit positions.
  EXPECT_EQ(p + 4, words.size());
  EXPECT_EQ(units[words.size()], 0u);

  // One unit for a non-zero high half and for ids above the last sized type.
  const u64 wide[2] = {0x100170000ull, 5};
  const u64 high[2] = {0x2AFA0000ull, 5};
  EXPECT_EQ(ScriptLoader::NodeUnits(wide), 1u);
  EXPECT_EQ(ScriptLoader::NodeUnits(high), 1u);
  // A value type another library registers takes its length from its record.
  const u64 hdr[1] = {0x2AF9FFFFull};
  // Measured before the registration on purpose: without a record the id counts as a single unit.
  EXPECT_EQ(ScriptLoader::NodeUnits(hdr), 1u);
  ASSERT_TRUE(ScriptRegistry::Register({&ScriptEvalStructured<184>, nullptr, 0x2AF9FFFF, kScriptTypeStructured,
                                        kScriptKindType, "TYPE_Hdr", 184}));
  // 184 bytes are 46 words, and the id adds one unit.
  EXPECT_EQ(ScriptLoader::NodeUnits(hdr), 47u);
}

TEST_F(ScriptFilesTest, NodesThatLeaveTheirListAreRefused) {
  // A string claiming more words than the list has; a string with no room for its text.
  for (const std::vector<u32>& words : {std::vector<u32>{0x170000, 5, 0}, std::vector<u32>{0x170000, 0},
                                        std::vector<u32>{Kw("call"), 1, 9}}) {
    // In the last list the call's name claims 9 words and none follow.
    std::vector<u64> units(words.size() + 1);
    EXPECT_FALSE(ScriptLoader::ConvertNodes(words.data(), static_cast<u32>(words.size()), units.data()));
    // The buffer starts zeroed and a refused list must leave unit 0 that way. A zero unit leads to
    // the reserved record, which stops a run.
    EXPECT_EQ(units[0], 0u);
  }
}

// A linked list of the words (converted, then linked); the units.
std::vector<u64> Linked(const std::vector<u32>& words, bool* ok = nullptr) {
  // The extra unit is the closing zero that ConvertNodes writes behind the list.
  std::vector<u64> units(words.size() + 1);
  EXPECT_TRUE(ScriptLoader::ConvertNodes(words.data(), static_cast<u32>(words.size()), units.data()));
  // Linking works in place: the ids become registry indices and the keys in reference literals
  // become addresses. A test therefore finds its nodes at the unit positions they had as words.
  const bool linked = ScriptLoader::LinkNodeList(units.data(), static_cast<u32>(words.size()));
  if (ok) *ok = linked;
  return units;
}

TEST_F(ScriptFilesTest, LinkingLiteralsAndIds) {
  // Stands in for a loaded object. The service only knows the address given to it, so the test
  // takes the entry out and frees the memory itself at the end.
  u32* object = static_cast<u32*>(mem::AllocatorAlloc(16, 16));
  service.Register(7, object);
  const u32 encoded = ScriptObjectRef::Encode(3, 1, false);
  ScriptAssembler a;
  // Four literals of two units each fill units 0 to 7; the unknown id is unit 8, and the integer
  // takes units 9 and 10.
  a.Literal("objectref", {3}).Literal("objectref", {7}).Literal("objectref", {8}).Literal("mdfref", {encoded});
  a.Word(0x7FFF0000).Int(5);
  std::vector<u64> units = Linked(a.Words());
  const u32 objectRef = ScriptRegistry::IndexOf(0x190000);
  EXPECT_EQ(units[0], objectRef);
  // 3 is a selector, not a key, so it is kept although no object is registered under it.
  EXPECT_EQ(units[1], 3u);
  EXPECT_EQ(units[3], Keel::ToRef32(object));
  EXPECT_EQ(units[5], 0u);  // key 8 is not loaded
  EXPECT_EQ(units[6], ScriptRegistry::IndexOf(0x1A0000));
  // An encoded modifier reference is not looked up while linking, so it comes through bit for bit.
  EXPECT_EQ(units[7], encoded);
  EXPECT_EQ(units[8], ScriptRegistry::IndexOf(0x20000));  // an unknown id links to the placeholder that stops
  EXPECT_EQ(units[9], ScriptRegistry::IndexOf(0x140000));
  EXPECT_EQ(units[10], 5u);
  service.Release(object);
  mem::AllocatorFree(object);
}

// Entry 0 of an engine type's library (owner 0x50) sorts below every value type; it still
// links to an index a node can carry and runs, while index 0 stays the reserved record that an
// unknown id maps to.
u32 g_LowRuns = 0;
// Returns the address one 8-byte unit on, so evaluation goes on with the node after the call.
u8* CountLowRun(u8* node) {
  ++g_LowRuns;
  return node + 8;
}

TEST_F(ScriptFilesTest, AnIdBelowTheValueTypesLinksToARecordThatRuns) {
  const u32 low = ScriptRegistry::MakeId(0, 0x50);
  // The record is added while sorting is put off. Ending the deferral has to leave the table in
  // order, because the id is looked up by index straight afterwards.
  ScriptRegistry::SetDeferredSort(true);
  ASSERT_TRUE(ScriptRegistry::Register({&CountLowRun, nullptr, low, 0, kScriptKindFunction, "LOW_Function", 0}));
  ScriptRegistry::SetDeferredSort(false);
  // The lowest id registered here takes the first place after the reserved record at index 0.
  EXPECT_EQ(1u, ScriptRegistry::IndexOf(low));
  ASSERT_NE(nullptr, ScriptRegistry::Find(low));
  EXPECT_EQ(low, ScriptRegistry::Find(low)->id);

  bool ok = false;
  // Two calls of one unit and an integer literal of two make four units, so a complete run ends at
  // units[4].
  std::vector<u64> units = Linked({low, low, 0x140000, 9}, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(units[0], 1u);
  EXPECT_EQ(units[1], 1u);
  g_LowRuns = 0;
  u8* end = scripttest::EvaluateEach(reinterpret_cast<u8*>(units.data()));
  EXPECT_EQ(end, reinterpret_cast<u8*>(&units[4]));  // both calls ran, then the literal, to the end
  EXPECT_EQ(2u, g_LowRuns);

  // Index 0: the reserved record of id 0; it cannot be registered or found, and it stops.
  const ScriptFunctionRecord* reserved = ScriptRegistry::At(0);
  EXPECT_EQ(ScriptRegistry::kReservedId, reserved->id);
  EXPECT_EQ(kScriptKindReserved, reserved->kind);
  EXPECT_EQ(nullptr, ScriptRegistry::Find(ScriptRegistry::kReservedId));
  // Cleared so that the single error counted below is the one from the refused registration.
  scripttest::Errors().clear();
  EXPECT_FALSE(ScriptRegistry::Register({&CountLowRun, nullptr, 0, 0, kScriptKindFunction, "ZERO_Function", 0}));
  EXPECT_EQ(1u, scripttest::Errors().size());
  EXPECT_EQ(nullptr, ScriptRegistry::Find(0));
  // For an id without a record IndexOf answers 0, the index of the reserved record, so a result of
  // 0 means "not found".
  EXPECT_EQ(0u, ScriptRegistry::IndexOf(ScriptRegistry::MakeId(4444, 0)));
  // A hand-made node that holds index 0, as a zeroed list would.
  u64 node[2] = {0, 0};
  EXPECT_EQ(ScriptStatusOf(ScriptVm::Evaluate(reinterpret_cast<u8*>(node))), kScriptStatusStop);
  // An unknown id still links to the placeholder that stops, never to index 0.
  units = Linked({ScriptRegistry::MakeId(4444, 0)}, &ok);
  EXPECT_EQ(units[0], ScriptRegistry::IndexOf(0x20000));
}

TEST_F(ScriptFilesTest, JumpTargetsMustLandOnNodesOfTheList) {
  ScriptAssembler good;
  // Covers conditional and plain jumps, a switch and a meta node, with targets both before and
  // after the node that names them.
  good.Label("top").Int(1).Jump("jumpfalse", "end").Switch("", {{1, "top"}, {2, "end"}}).Meta("top");
  // The label "end" stands behind the last node: the end of the list is a valid target.
  good.String("x").Jump("jump", "top").Label("end");
  bool ok = false;
  std::vector<u64> units = Linked(good.Words(), &ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(scripttest::Errors().empty());

  for (int bad = 0; bad < 3; ++bad) {
    ScriptAssembler a;
    a.Int(1).Label("inside").String("abcdefg");
    if (bad == 0) a.Jump("jump", "inside");  // lands inside the string's text
    // A raw operand can name a target that no label could: 100 is far beyond this list of a few
    // units.
    if (bad == 1) a.Keyword("jump", {100});  // outside the list
    if (bad == 2) a.Keyword("switch", {2, 0, 0, 4, 50});
    std::vector<u32> words = a.Words();
    // Changed after assembly, because a label can only stand between nodes. The target was the
    // string's first unit and is now one unit into it.
    if (bad == 0) words[words.size() - 1] += 1;  // inside the string node
    scripttest::Errors().clear();
    units = Linked(words, &ok);
    EXPECT_FALSE(ok) << bad;
    // The list is disabled at its head and not at the bad jump: unit 0 becomes a stop node, so
    // nothing before the jump runs either.
    EXPECT_EQ(units[0], ScriptRegistry::IndexOf(ScriptRegistry::MakeId(2, 0))) << bad;
    EXPECT_EQ(units[1], 0u);
    EXPECT_FALSE(scripttest::Errors().empty());
    // The stop node stops the instance.
    EXPECT_EQ(ScriptStatusOf(ScriptVm::Evaluate(reinterpret_cast<u8*>(units.data()))), kScriptStatusStop);
  }
}

// ---- Models ------------------------------------------------------------------------------

std::vector<u8> TrackFile(const std::vector<u32>& nodes, const char* name = "Main", bool big = false) {
  ScriptTrackSpec t;
  t.name = name;
  t.flags = 0x6 | 0x8;
  t.nodes = nodes;
  return ScriptFileWriter::WriteTrack(t, big);
}

TEST_F(ScriptFilesTest, ModelNativeNamesNeedExactly512BytesLeft) {
  // 0 writes the two names; -1 and 1 write filler of 511 and 513 bytes in their place, one byte to
  // either side of the size that counts.
  for (int extra : {0, -1, 1}) {
    ScriptModelSpec spec;
    spec.initialTracks = {kTrack};
    spec.nativeNames = extra == 0;
    spec.nativeLibrary = "Lib";
    spec.nativeClass = "Class";
    if (extra < 0) spec.extra.assign(511, 'x');
    if (extra > 0) spec.extra.assign(513, 'x');
    Put(kModel, ScriptFileWriter::WriteModel(spec));
    ScriptModel* model = LoadModel(kModel);
    ASSERT_NE(model, nullptr) << extra;
    // With the wrong number of bytes left the names stay empty, but the model still loads.
    EXPECT_STREQ(model->nativeLibrary, extra == 0 ? "Lib" : "") << extra;
    EXPECT_STREQ(model->nativeClass, extra == 0 ? "Class" : "") << extra;
    // Before linking, an initial track is just the key from the file; no track file exists in this
    // test.
    EXPECT_EQ(model->initialTracks[0], kTrack);
    // Each round puts another file under the same key, so the model must be gone before the next
    // load.
    ScriptLoader::ReleaseModel(model);
  }
}

TEST_F(ScriptFilesTest, ModelReferencesAreRequestedInTableOrder) {
  Put(kTrack, TrackFile({}, "A"));
  Put(kTrack + 1, TrackFile({}, "B"));
  Put(kTable, ScriptFileWriter::WriteFunctionTable({}));
  Put(kRules, ScriptFileWriter::WriteRuleSet({}));
  Put(kData, ScriptFileWriter::WriteDataSet({}));
  ScriptModelSpec spec;
  // The third number picks the list: -1 tracks, -2 function tables, -3 rule sets, -4 data sets. Of
  // the five entries with -1, the one with key 0 and the one with 0x10000000 take no slot, which
  // leaves B, A and the absent key: 3 tracks. The entry with 5 joins no list, so there is one data
  // set.
  spec.references = {{kTrack + 1, 0, -1}, {kTable, 0, -2}, {0, 0, -1},        {kTrack, 0x10000000, -1},
                     {kTrack, 0, -1},     {kRules, 0, -3}, {kData, 0, -4},     {0x0B0000FF, 0, -1},
                     {kData, 0, 5}};
  Put(kModel, ScriptFileWriter::WriteModel(spec));
  ScriptModel* model = LoadModel(kModel);
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->trackCount, 3u);
  // B is listed first although its key is the higher one: slots follow the table, not the keys.
  EXPECT_STREQ(model->Track(0)->name, "B");
  EXPECT_STREQ(model->Track(1)->name, "A");
  EXPECT_EQ(model->Track(2), nullptr);  // no such file
  EXPECT_EQ(model->functionTableCount, 1u);
  EXPECT_NE(model->FunctionTable(0), nullptr);
  EXPECT_EQ(model->ruleSetCount, 1u);
  EXPECT_NE(model->RuleSet(0), nullptr);
  EXPECT_EQ(model->dataSetCount, 1u);
  EXPECT_NE(model->DataSet(0), nullptr);
  EXPECT_EQ(model->key, kModel);
  ScriptLoader::ReleaseModel(model);
  // The model held the last use of its tracks, so releasing it unloads them too.
  EXPECT_EQ(service.ObjectOf(kTrack), nullptr);
}

TEST_F(ScriptFilesTest, LinkingAModelChainOnce) {
  // The parent's track jumps; the child's track refers to object 7.
  u32* object = static_cast<u32*>(mem::AllocatorAlloc(16, 16));
  service.Register(7, object);
  ScriptAssembler parentCode;
  parentCode.Label("top").Keyword("wait").Jump("jump", "top");
  Put(kTrack, TrackFile(parentCode.Words()));
  ScriptAssembler childCode;
  childCode.Literal("objectref", {7});
  Put(kTrack + 1, TrackFile(childCode.Words()));
  ScriptModelSpec parent;
  // Two 4-byte integers, so the parent's globals fill bytes 0 to 7.
  parent.globals = ScriptVarBlockSpec::Ints({{"Lives", 3}, {"Score", 0}});
  parent.initialTracks = {kTrack};
  parent.references = {{kTrack, 0, -1}};
  Put(kParent, ScriptFileWriter::WriteModel(parent));
  ScriptModelSpec child;
  child.parentKey = kParent;
  child.globals = ScriptVarBlockSpec::Ints({{"Speed", 1}});  // base 0 in the file
  // The second initial track is not among the child's own references; it has to be found in the
  // parent.
  child.initialTracks = {kTrack + 1, kTrack};
  child.references = {{kTrack + 1, 0, -1}};
  Put(kModel, ScriptFileWriter::WriteModel(child));

  ScriptModel* model = LoadModel(kModel);
  ASSERT_NE(model, nullptr);
  ASSERT_NE(model->parent.Get(), nullptr);
  // Moves the child's globals behind the parent's 8 bytes: the base goes from 0 to 8, and "Speed"
  // goes with it. The parent's "Score" stays at 4.
  ScriptModel::PlaceGlobalVariables(model);
  EXPECT_EQ(model->globals->baseOffset, 8);
  EXPECT_EQ(model->globals->entries[0].offset, 8u);
  EXPECT_EQ(model->parent->globals->entries[1].offset, 4u);

  // Called for the child only; the parent is linked along with it.
  ScriptModel::Link(model);
  EXPECT_TRUE(model->stateFlags & ScriptModel::kLinked);
  EXPECT_TRUE(model->parent->stateFlags & ScriptModel::kLinked);
  ScriptTrack* own = model->Track(0);
  EXPECT_EQ(model->InitialTrack(0), own);
  EXPECT_EQ(model->InitialTrack(1), model->parent->Track(0));
  EXPECT_EQ(own->nodes[1], Keel::ToRef32(object));
  EXPECT_TRUE(own->flags & ScriptTrack::kLinked);
  EXPECT_EQ(own->flags & 0x6, 0x6);  // from the file; 0x8 is not kept

  // A second link changes nothing, even with the object gone.
  service.Release(object);
  // A second pass over the nodes would take the stored address for a key, find nothing under it
  // and write 0. The linked flags prevent that.
  ScriptModel::Link(model);
  EXPECT_EQ(own->nodes[1], Keel::ToRef32(object));
  EXPECT_EQ(model->InitialTrack(0), own);
  ScriptLoader::ReleaseModel(model);
  // Freed after the model, whose track still holds the object's address until then.
  mem::AllocatorFree(object);
}

TEST_F(ScriptFilesTest, ReleasingAModelFreesItsPartsInOrder) {
  // Static so that the observer, a lambda without captures, can reach it. A static keeps its
  // content if the test is repeated, hence the clear.
  static std::vector<std::string> steps;
  steps.clear();
  ScriptLoader::SetReleaseObserver([](const char* step) { steps.push_back(step); });
  Put(kTrack, TrackFile({0x140000, 1}));
  ScriptModelSpec parent;
  Put(kParent, ScriptFileWriter::WriteModel(parent));
  ScriptModelSpec spec;
  spec.parentKey = kParent;
  spec.globals = ScriptVarBlockSpec::Ints({{"A", 1}});
  spec.references = {{kTrack, 0, -1}};
  Put(kModel, ScriptFileWriter::WriteModel(spec));
  ScriptModel* model = LoadModel(kModel);
  ASSERT_NE(model, nullptr);
  ScriptModel* again = LoadModel(kModel);  // a second user
  EXPECT_EQ(again, model);
  ScriptLoader::ReleaseModel(model);
  // The first release only gives back one of the two uses; no part may be freed yet.
  EXPECT_TRUE(steps.empty());
  ScriptLoader::ReleaseModel(model);
  // Removed before the checks, so that no later release adds to the list.
  ScriptLoader::SetReleaseObserver(nullptr);
  const std::vector<std::string> own = {"call sites", "parent", "tracks", "function tables",
                                        "rule sets",  "data sets", "globals", "record"};
  // The parent's release runs inside the model's "parent" step.
  ASSERT_EQ(steps.size(), 2 * own.size());
  EXPECT_EQ(steps[0], "call sites");
  EXPECT_EQ(steps[1], "parent");
  // Of the 16 steps, 0 and 1 are the model's first two, 2 to 9 are the parent's complete eight,
  // and 10 to 15 are the model's remaining six.
  EXPECT_EQ(std::vector<std::string>(steps.begin() + 2, steps.begin() + 10), own);
  EXPECT_EQ(std::vector<std::string>(steps.begin() + 10, steps.end()),
            std::vector<std::string>(own.begin() + 2, own.end()));
  EXPECT_EQ(service.ObjectOf(kModel), nullptr);
  EXPECT_EQ(service.ObjectOf(kParent), nullptr);
  EXPECT_EQ(service.ObjectOf(kTrack), nullptr);
}

TEST_F(ScriptFilesTest, AKeyLoadedAsAnotherKindReadsAsMissing) {
  // The model names its own key as its parent and as a track.
  ScriptModelSpec spec;
  spec.parentKey = kModel;
  spec.initialTracks = {kModel};
  spec.references = {{kModel, 0, -1}};
  Put(kModel, ScriptFileWriter::WriteModel(spec));
  ScriptModel* model = LoadModel(kModel);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->Parent(), model);
  EXPECT_EQ(model->Track(0), nullptr);
  // This model is its own parent, so a walk up the parent chain that waited for a null parent
  // would never end. Both calls have to return.
  ScriptModel::PlaceGlobalVariables(model);
  ScriptModel::Link(model);
  EXPECT_EQ(model->InitialTrack(0), nullptr);
  // Its own two uses: the load and the parent slot (the loading service answers no track request
  // with a model).
  EXPECT_EQ(service.UseCountOfObject(model), 2);
  // Gives back the use that the model holds on itself through its parent slot, which makes the
  // release that follows the last one.
  service.Release(model);
  ScriptLoader::ReleaseModel(model);
  EXPECT_EQ(service.ObjectOf(kModel), nullptr);
}

TEST_F(ScriptFilesTest, ACurveVariableNamingAnotherKindIsRefused) {
  // A model whose curve variable names the model's own key: the model is no curve, and releasing
  // the model must not free it as one.
  ScriptModelSpec spec;
  spec.globals = ScriptVarBlockSpec{};
  spec.globals.entries = {Var(0, "Fade", 0, 0x210000)};
  spec.globals.version = 2;
  spec.globals.bufferSize = 4;
  spec.globals.hasInitialData = true;
  // The curve variable's data word holds the key of the very model that is being loaded.
  spec.globals.initialData = {kModel};
  const std::vector<u8> file = ScriptFileWriter::WriteModel(spec);
  EXPECT_LT(file.size(), 256u);
  Put(kModel, file);
  ScriptModel* model = LoadModel(kModel);
  ASSERT_NE(model, nullptr);
  ASSERT_NE(model->globals, nullptr);
  // The refused request leaves 0 in the variable, not the key, so nothing can later take the key
  // for an address.
  EXPECT_EQ(model->globals->initialData[0], 0u);
  EXPECT_EQ(service.UseCountOfObject(model), 1);
  ScriptLoader::ReleaseModel(model);
  EXPECT_EQ(service.ObjectOf(kModel), nullptr);
}

TEST_F(ScriptFilesTest, ResourceVariablesAreRequestedAndReleasedWithTheModel) {
  // Static for the captureless callbacks, and set to zero each time the test runs.
  static int destroyed;
  destroyed = 0;
  ScriptLoader::SetResourceLoader(ScriptLoader::kImage, [](loa::RequestSlot* slot) -> void* {
    u32* image = static_cast<u32*>(mem::AllocatorAlloc(16, 16));
    *image = slot->key;
    return image;
  }, [](void* image) {
    ++destroyed;
    mem::AllocatorFree(image);
  });
  // Two images in a structure of two elements, and a plain integer.
  auto element = std::make_shared<ScriptVarBlockSpec>();
  element->form = ScriptVarBlockSpec::kOld;
  element->entries = {Var(0, "picture", 0, 0x4C0000)};
  element->bufferSize = 4;
  ScriptModelSpec spec;
  spec.globals = ScriptVarBlockSpec{};
  spec.globals.entries = {Var(0, "Pictures", 0, 0x2F0000, 8), Var(1, "Count", 8)};
  spec.globals.entries[0].nested = element;
  spec.globals.version = 2;
  spec.globals.bufferSize = 12;
  spec.globals.hasInitialData = true;
  spec.globals.initialData = {0x0E000001, 0x0E000001, 0x0E000002};
  Put(kModel, ScriptFileWriter::WriteModel(spec));
  ScriptModel* model = LoadModel(kModel);
  ASSERT_NE(model, nullptr);
  ASSERT_NE(model->globals, nullptr);
  const u32* data = model->globals->initialData;
  ASSERT_NE(data[0], 0u);
  // The loader callback stored the key in the image, which shows which request this address
  // answers.
  EXPECT_EQ(*static_cast<u32*>(Keel::FromRef32(data[0])), 0x0E000001u);
  EXPECT_EQ(data[1], data[0]);  // one image, used twice
  // Count holds a number that looks like an image key, but its type is integer, and the type alone
  // decides what is requested.
  EXPECT_EQ(data[2], 0x0E000002u);  // not a reference
  ScriptLoader::ReleaseModel(model);
  // Both uses of the image are given back, and it is destroyed once, with the last of them.
  EXPECT_EQ(destroyed, 1);
  // Takes the callbacks out again, so that later tests do not load or count through them.
  ScriptLoader::SetResourceLoader(ScriptLoader::kImage, nullptr, nullptr);
}

// ---- Signals, variables, retargeting ------------------------------------------------------

class ScriptObjectsTest : public ScriptFilesTest {
 protected:
  void SetUp() override {
    ScriptFilesTest::SetUp();
    ASSERT_TRUE(WorldManager::Get().CreatePools());
  }
  void TearDown() override {
    for (GameObject* o : objects) {
      // Runs from the last modifier to the first, so removing one does not shift those still to be
      // visited. Each is taken off the object before it is deleted.
      for (u32 i = o->ModifierCount(); i-- > 0;) {
        Modifier* m = o->ModifierAt(i);
        o->RemoveModifier(m);
        delete m;
      }
      delete o;
    }
    // The base fixture goes last, the reverse of SetUp.
    ScriptFilesTest::TearDown();
  }
  // Makes an object with the given number of blank script instances and registers it, so that its
  // key resolves while linking. TearDown deletes the object and its modifiers, so a test must not
  // delete them itself.
  GameObject* Object(u32 key, u32 scripts) {
    auto* o = new GameObject;
    o->key = key;
    for (u32 i = 0; i < scripts; ++i) o->InsertModifier(new ScrModifier);
    service.Register(key, o);
    objects.push_back(o);
    return o;
  }
  std::vector<GameObject*> objects;
};

// Four similar functions for binding by name. A signal for "OnHit" has to take index 2, the first
// whose name matches exactly and whose flags allow it. Index 3 would fit as well, so a search that
// kept the last match would be caught.
ScriptFunctionTableSpec Functions() {
  ScriptFunctionTableSpec t;
  t.functions.resize(4);
  t.functions[0] = {ScriptVarBlockSpec::Empty(), "OnHit", 0x0, {}};   // not bindable
  t.functions[1] = {ScriptVarBlockSpec::Empty(), "onhit", 0x1, {}};   // other case
  t.functions[2] = {ScriptVarBlockSpec::Empty(), "OnHit", 0x2, {}};   // the one
  t.functions[3] = {ScriptVarBlockSpec::Empty(), "OnHit", 0x1, {}};
  return t;
}

TEST_F(ScriptObjectsTest, SignalsBindToAnObjectsOrAWorldsInstance) {
  Put(kTable, ScriptFileWriter::WriteFunctionTable(Functions()));
  auto* table = Load<ScriptFunctionTable>(kTable, &ScriptLoader::LoadFunctionTable);
  ASSERT_NE(table, nullptr);
  GameObject* object = Object(0x300, 2);

  ScriptSignal s = {};
  s.tableKey = kTable;
  std::strcpy(s.name, "OnHit");
  s.objectKey = object->key;
  // Occurrences count from 0, so 1 means the second of the object's two scripts.
  s.occurrence = 1;
  // Set to a wrong function beforehand, so the check shows that Bind replaces an old binding.
  s.function = &table->functions[0];
  s.Bind();
  EXPECT_EQ(s.instance.Get(), object->GetModifier(0, 1));
  EXPECT_EQ(s.function.Get(), &table->functions[2]);

  // A world, found through the world side's look-up.
  static World* world;
  // Static because the look-up passed below is a lambda without captures.
  world = new World;
  ScrModifier* worldScript = new ScrModifier;
  world->AddWorldModifier(worldScript);
  // The signal has one key field for both kinds; 0x400 belongs to no object here, so the look-up
  // is asked and answers with the world.
  ScriptSignal::SetWorldOfKey([](u32 key) { return key == 0x400 ? world : nullptr; });
  s.objectKey = 0x400;
  s.occurrence = 0;
  s.Bind();
  EXPECT_EQ(s.instance.Get(), worldScript);
  ScriptSignal::SetWorldOfKey(nullptr);

  // No table key: stays unbound; an unknown name binds no function.
  ScriptSignal none = {};
  none.Bind();
  EXPECT_EQ(none.function.Get(), nullptr);
  std::strcpy(s.name, "Missing");
  // The signal was bound to index 2 before; a name that is not found must clear that and not keep
  // it.
  s.Bind();
  EXPECT_EQ(s.function.Get(), nullptr);

  // The world does not delete the modifiers added to it, so both are deleted here, the world
  // first.
  delete world;
  delete worldScript;
  ScriptLoader::ReleaseFunctionTable(table);
}

TEST_F(ScriptObjectsTest, FindVariableSearchesTheChainWithoutCase) {
  ScriptModelSpec parent;
  parent.globals = ScriptVarBlockSpec::Ints({{"Lives", 3}});
  Put(kParent, ScriptFileWriter::WriteModel(parent));
  ScriptModelSpec child;
  child.parentKey = kParent;
  child.globals = ScriptVarBlockSpec::Ints({{"Speed", 1}});
  Put(kModel, ScriptFileWriter::WriteModel(child));
  ScriptInstanceSpec data;
  data.modelKey = kModel;
  // The instance has its own "speed" entry, spelled in lower case, so that the search result shows
  // where it came from.
  data.vars = ScriptVarBlockSpec::Ints({{"speed", 9}});
  data.trailing = {1, 2, 3};
  Put(0x0C000001, ScriptFileWriter::WriteInstance(data));
  GameObject* owner = Object(0x300, 0);
  // The last argument becomes the owner of the new instance; it is passed as a 32-bit reference.
  auto* instance = Load<ScrModifier>(0x0C000001, &ScriptLoader::LoadInstanceData, Keel::ToRef32(owner));
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->dataKey, 0x0C000001u);
  EXPECT_EQ(instance->owner, owner);
  ASSERT_NE(instance->Model(), nullptr);
  ASSERT_NE(instance->vars, nullptr);
  EXPECT_EQ(instance->vars->initialData[0], 9u);
  const ScriptVarEntry* speed = ScriptModel::FindVariable(instance, "SPEED");
  const ScriptVarEntry* lives = ScriptModel::FindVariable(instance, "lives");
  ASSERT_NE(speed, nullptr);
  ASSERT_NE(lives, nullptr);
  // The capital S shows that the entry comes from the model's globals and not from the instance's
  // own variables.
  EXPECT_STREQ(speed->name, "Speed");
  EXPECT_EQ(lives, &instance->Model()->parent->globals->entries[0]);
  EXPECT_EQ(ScriptModel::FindVariable(instance, "Missing"), nullptr);
  // The instance is taken out of the service before it is deleted, so the service keeps no freed
  // address.
  service.Release(instance);
  delete instance;  // releases its model
  EXPECT_EQ(service.ObjectOf(kModel), nullptr);
}

TEST_F(ScriptObjectsTest, ARefusedInstanceFileFreesItsVariablesWithoutTheirResources) {
  static int loads;
  static int destroyed;
  loads = destroyed = 0;
  ScriptLoader::SetResourceLoader(ScriptLoader::kImage, [](loa::RequestSlot*) -> void* {
    ++loads;
    return nullptr;
  }, [](void*) { ++destroyed; });
  // Its variables read well and name an image; the trailing block then claims more bytes
  // than the file holds. The image word is still the file's own key, never a loaded image.
  ScriptInstanceSpec data;
  data.modelKey = kModel;
  data.vars = ScriptVarBlockSpec::Ints({{"Picture", 0x0E000001}, {"Count", 2}});
  // Ints makes integer entries; changing the type turns the first one into an image variable.
  data.vars.entries[0].typeId = 0x4C0000;
  std::vector<u8> file = ScriptFileWriter::WriteInstance(data);
  // Four equal bytes give the same count, 0x7F7F7F7F, in either byte order, far more than the file
  // can hold.
  for (int i = 1; i <= 4; ++i) file[file.size() - i] = 0x7F;  // the trailing count, last in the file
  Put(0x0C000001, file);
  scripttest::Errors().clear();
  EXPECT_EQ(Load<ScrModifier>(0x0C000001, &ScriptLoader::LoadInstanceData, Keel::ToRef32(Object(0x300, 0))), nullptr);
  EXPECT_TRUE(ErrorMentions(0x0C000001));
  EXPECT_EQ(loads, 0);
  // Freeing the variables must not release resources here: the destroy callback would be handed a
  // file key in place of an image.
  EXPECT_EQ(destroyed, 0);
  ScriptLoader::SetResourceLoader(ScriptLoader::kImage, nullptr, nullptr);
}

TEST_F(ScriptObjectsTest, ResolvingABufferKeepsSelectorsAndEncodedReferences) {
  GameObject* object = Object(0x300, 0);
  ScriptVarBlockSpec spec;
  // As 4-byte words: Target is words 0 to 2, Mdf is word 3, and Stock begins at word 4 with 140 /
  // 4 = 35 words. That makes 39 words or 156 bytes.
  spec.entries = {Var(0, "Target", 0, 0x190000, 12), Var(1, "Mdf", 12, 0x1A0000), Var(2, "Stock", 16, 0x1D0000, 140)};
  spec.bufferSize = 156;
  ReadBlock r(spec);
  ASSERT_TRUE(r.ok);
  std::vector<u32> buffer(39, 0);
  buffer[0] = 0x300;
  buffer[1] = 3;  // a selector
  buffer[2] = 0x999;  // not loaded
  buffer[3] = ScriptObjectRef::Encode(5, 2, true);
  buffer[4 + 11] = 0x300;  // the stock's object slot 11
  // Works on a buffer supplied by the caller; the block only describes where references lie in it.
  r.block->ResolveReferences(reinterpret_cast<u8*>(buffer.data()));
  EXPECT_EQ(buffer[0], Keel::ToRef32(object));
  EXPECT_EQ(buffer[1], 3u);
  EXPECT_EQ(buffer[2], 0u);
  EXPECT_EQ(buffer[3], ScriptObjectRef::Encode(5, 2, true));
  EXPECT_EQ(buffer[4 + 11], Keel::ToRef32(object));
}

TEST_F(ScriptObjectsTest, RetargetingMovesReferencesTriggersAndStocks) {
  Put(kTable, ScriptFileWriter::WriteFunctionTable(Functions()));
  auto* table = Load<ScriptFunctionTable>(kTable, &ScriptLoader::LoadFunctionTable);
  GameObject* from = Object(0x300, 1);
  GameObject* to = Object(0x301, 1);
  ScriptTrigger trigger = {};
  trigger.signal.tableKey = kTable;
  std::strcpy(trigger.signal.name, "OnHit");
  trigger.signal.objectKey = from->key;
  // Slots 10 and 14 name the old object, while slot 12 already names the new one and has to come
  // through the move unchanged.
  trigger.stock.words[10] = from->key;
  trigger.stock.words[12] = to->key;
  ScriptStock stock = {};
  stock.words[14] = from->key;
  ScriptAssembler a;
  a.Literal("objectref", {from->key}).Literal("trigger", &trigger, sizeof(trigger)).Literal("stock", &stock, sizeof(stock));
  std::vector<u64> units = Linked(a.Words());
  // Units 0 and 1 are the object literal and unit 2 is the trigger's id, so its data starts at 3.
  // The 58 are the trigger's 57 data units and the stock's id.
  auto* linkedTrigger = reinterpret_cast<ScriptTrigger*>(&units[3]);
  auto* linkedStock = reinterpret_cast<ScriptStock*>(&units[3 + 58]);
  EXPECT_EQ(units[1], Keel::ToRef32(from));
  EXPECT_EQ(linkedTrigger->signal.instance.Get(), from->GetModifier(0, 0));
  EXPECT_EQ(linkedTrigger->signal.function.Get(), &table->functions[2]);
  EXPECT_EQ(linkedTrigger->stock.words[10], Keel::ToRef32(from));
  EXPECT_EQ(linkedStock->words[14], Keel::ToRef32(from));

  // The length leaves out the closing zero unit that Linked added.
  ScriptLoader::RetargetNodeList(units.data(), static_cast<u32>(units.size() - 1), from, to);
  EXPECT_EQ(units[1], Keel::ToRef32(to));
  EXPECT_EQ(linkedTrigger->signal.objectKey, to->key);
  // The signal is bound afresh: it now names the instance with the same occurrence on the new
  // object.
  EXPECT_EQ(linkedTrigger->signal.instance.Get(), to->GetModifier(0, 0));
  EXPECT_EQ(linkedTrigger->stock.words[10], Keel::ToRef32(to));
  EXPECT_EQ(linkedTrigger->stock.words[12], Keel::ToRef32(to));
  EXPECT_EQ(linkedStock->words[14], Keel::ToRef32(to));
  ScriptLoader::ReleaseFunctionTable(table);
}

// ---- Rule sets, data sets, triggers and byte orders ----------------------------------------

TEST_F(ScriptFilesTest, RuleSetsOfEveryVersionReadBack) {
  // One spec is written in every version; fields that a version lacks have to read back as
  // defaults.
  for (u16 version = 0; version <= 3; ++version) {
    for (bool big : {false, true}) {
      ScriptRuleSetSpec spec;
      spec.version = version;
      spec.closingWord = 0xABCDEF01;
      for (u16 i = 0; i < 3; ++i) {
        ScriptRuleSpec r;
        r.name = "Rule" + std::to_string(i);
        r.flags = static_cast<u16>(i);
        // The last rule gets 0xFFFF, the value for a rule that belongs to no group.
        r.group = i == 2 ? 0xFFFF : i;
        r.priority = static_cast<u16>(10 + i);
        r.sector = static_cast<u16>(i + 1);
        r.locals = ScriptVarBlockSpec::Ints({{"t", i}});
        // Lists 0 and 2 get nodes and list 1 stays empty, so a reader that mixed the lists up
        // would be noticed.
        r.nodes[0] = {0x140000, i};
        r.nodes[2] = {0x150000, 0x3F800000, 0x140000, 2};
        spec.rules.push_back(r);
      }
      spec.groupModes = {0x10001, 2};
      Put(kRules, ScriptFileWriter::WriteRuleSet(spec, big));
      auto* set = Load<ScriptRuleSet>(kRules, &ScriptLoader::LoadRuleSet);
      ASSERT_NE(set, nullptr) << version << big;
      ASSERT_EQ(set->ruleCount, 3u);
      EXPECT_EQ(set->closingWord, 0xABCDEF01u);
      for (u32 i = 0; i < 3; ++i) {
        const ScriptRule& r = set->rules[i];
        EXPECT_EQ(std::string(r.name), "Rule" + std::to_string(i));
        EXPECT_EQ(r.flags, i);
        // Group and priority exist from version 1 and the sector from version 2. Before that a
        // rule reads as ungrouped, with 0 for the other two.
        EXPECT_EQ(r.group, version >= 1 ? spec.rules[i].group : 0xFFFF);
        EXPECT_EQ(r.priority, version >= 1 ? 10 + i : 0u);
        EXPECT_EQ(r.sector, version >= 2 ? i + 1 : 0u);
        // One 4-byte integer local.
        EXPECT_EQ(r.localsSize, 4u);
        EXPECT_EQ(r.unitCount[0], 2u);
        EXPECT_EQ(r.unitCount[1], 0u);
        EXPECT_EQ(r.nodes[0][1], i);
        EXPECT_EQ(r.nodes[2][3], 2u);
        EXPECT_EQ(r.set, set);
      }
      if (version >= 1) {
        ASSERT_EQ(set->groupCount, 2u);
        EXPECT_EQ(set->groups[0].mode, 0x10001u);
        // Group 1 lists rule 1 only: rule 0 is in group 0, and rule 2 with 0xFFFF is in none.
        ASSERT_EQ(set->groups[1].ruleCount, 1u);
        EXPECT_EQ(set->groups[1].rules[0], &set->rules[1]);
      } else {
        EXPECT_EQ(set->groupCount, 0u);
      }
      // The next round loads another file under the same key, so this set has to be gone by then.
      ScriptLoader::ReleaseRuleSet(set);
    }
  }
}

TEST_F(ScriptFilesTest, DataSetsAndFunctionTablesReadBackInBothByteOrders) {
  for (bool big : {false, true}) {
    ScriptDataSetSpec data;
    data.parentNames = true;
    data.entries.push_back({"Easy", "Base", ScriptVarBlockSpec::Ints({{"Speed", 2}})});
    data.entries.push_back({"Hard", "", ScriptVarBlockSpec::Empty()});
    Put(kData, ScriptFileWriter::WriteDataSet(data, big));
    auto* set = Load<ScriptDataSet>(kData, &ScriptLoader::LoadDataSet);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->count, 2u);
    EXPECT_STREQ(set->entries[0].name, "Easy");
    EXPECT_STREQ(set->entries[0].parentName, "Base");
    EXPECT_EQ(set->entries[0].vars->initialData[0], 2u);
    // An entry without variables has a null block and not one with zero entries.
    EXPECT_EQ(set->entries[1].vars, nullptr);
    ScriptLoader::ReleaseDataSet(set);

    ScriptFunctionTableSpec functions = Functions();
    functions.nativeTableId = 77;
    functions.vars = ScriptVarBlockSpec::Ints({{"Shared", 5}});
    ScriptAssembler code;
    code.String("hello").Int(-1);
    functions.functions[3].nodes = code.Words();
    Put(kTable, ScriptFileWriter::WriteFunctionTable(functions, big));
    auto* table = Load<ScriptFunctionTable>(kTable, &ScriptLoader::LoadFunctionTable);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->count, 4u);
    EXPECT_EQ(table->nativeTableId, 77u);
    EXPECT_EQ(table->vars->initialData[0], 5u);
    EXPECT_STREQ(table->functions[1].name, "onhit");
    EXPECT_EQ(table->functions[2].flags, 0x2);
    // Each function points back to the table that holds it.
    EXPECT_EQ(table->functions[3].table, table);
    // "hello" with its terminator is 6 bytes, so two words. The string takes units 0 to 3 with its
    // text at 2, and the integer has its id at 4 and its value at 5.
    EXPECT_STREQ(reinterpret_cast<const char*>(&table->functions[3].nodes[2]), "hello");
    EXPECT_EQ(table->functions[3].nodes[5], static_cast<u64>(-1));
    ScriptLoader::ReleaseFunctionTable(table);
  }
}

// A local passed by reference keeps an address in a 4-byte slot; its size is the variable's
// (0x2000) or one element's (0x4000), so it may be wider than the slot. Only the slot must
// lie inside the block.
TEST_F(ScriptFilesTest, ALocalPassedByReferenceNeedsOnlyItsSlotInside) {
  // Two entries that are both wider than their slots, 12 and 32 bytes, in a block of 8 bytes. With
  // offset 4 the two 4-byte slots fill the block exactly.
  const auto locals = [](u32 offset) {
    ScriptVarBlockSpec s;
    s.entries = {ScriptVarSpec::Of(0, "v", 0, 0x160000, 12, ScriptVarEntry::kFlagByAddress),
                 ScriptVarSpec::Of(1, "list", offset, 0x2F0000, 32, ScriptVarEntry::kFlagArrayByAddress)};
    s.bufferSize = 8;
    return s;
  };
  {
    ReadBlock good(locals(4));
    EXPECT_TRUE(good.ok);
    ASSERT_NE(good.block, nullptr);
    // The entry keeps the size of the variable it refers to, not the 4 bytes of its slot.
    EXPECT_EQ(good.block->entries[0].size, 12u);
    EXPECT_EQ(good.block->entries[1].size, 32u);
  }
  ReadBlock slotOutside(locals(6));  // the slot itself runs past the block
  EXPECT_FALSE(slotOutside.ok);
  ScriptVarBlockSpec plain = locals(4);
  plain.entries[0].flags = 0;  // a 12-byte local held in place does not fit 8 bytes
  EXPECT_FALSE(ReadBlock(plain).ok);

  // The function table that declares it loads.
  ScriptFunctionTableSpec functions = Functions();
  functions.functions[2].locals = locals(4);
  Put(kTable, ScriptFileWriter::WriteFunctionTable(functions));
  auto* table = Load<ScriptFunctionTable>(kTable, &ScriptLoader::LoadFunctionTable);
  ASSERT_NE(table, nullptr);
  // The locals size counts the two address slots, not the 12 and 32 bytes behind them.
  EXPECT_EQ(table->functions[2].localsSize, 8u);
  ScriptLoader::ReleaseFunctionTable(table);
}

TEST_F(ScriptFilesTest, EveryKindReadsTheSameInBothByteOrders) {
  // Tracks and models: compare the records field by field.
  ScriptAssembler code;
  code.Literal("vector", {0x3F800000, 0, 0x40000000}).String("text").Named("call", {1}, "Fn").Int(-5);
  for (bool big : {false, true}) {
    // Adding the flag gives the big-endian files the next key, so both sets are loaded side by
    // side.
    Put(kTrack + big, TrackFile(code.Words(), "Same", big));
    ScriptModelSpec spec;
    spec.globals = ScriptVarBlockSpec::Ints({{"A", 0x01020304}});
    spec.initialTracks = {kTrack + big};
    spec.nativeNames = true;
    spec.nativeLibrary = "L";
    spec.references = {{kTrack + big, 0, -1}};
    Put(kModel + big, ScriptFileWriter::WriteModel(spec, big));
  }
  ScriptModel* little = LoadModel(kModel);
  ScriptModel* bigModel = LoadModel(kModel + 1);
  ASSERT_NE(little, nullptr);
  ASSERT_NE(bigModel, nullptr);
  EXPECT_EQ(little->globals->initialData[0], bigModel->globals->initialData[0]);
  EXPECT_STREQ(bigModel->nativeLibrary, "L");
  ScriptTrack* a = little->Track(0);
  ScriptTrack* b = bigModel->Track(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->name, "Same");
  EXPECT_EQ(a->flags, b->flags);
  ASSERT_EQ(a->unitCount, b->unitCount);
  // Compares the units as loaded, before any linking, and takes in the closing zero unit.
  EXPECT_EQ(0, std::memcmp(a->nodes, b->nodes, 8 * (a->unitCount + 1)));
  ScriptLoader::ReleaseModel(little);
  ScriptLoader::ReleaseModel(bigModel);

  // The legacy trigger, in both forms.
  for (bool marked : {false, true}) {
    // Indexed by the byte order: 0 is little and 1 is big.
    ScriptTrigger read[2];
    for (bool big : {false, true}) {
      ScriptTriggerSpec spec;
      spec.tableKey = kTable;
      spec.functionName = "OnEvent";
      spec.objectKey = 0x300;
      spec.occurrence = 2;
      spec.marked = marked;
      // Each word carries its own index, so a value that was read into the wrong slot can be
      // recognised.
      for (u32 i = 0; i < 35; ++i) spec.words[i] = 0x100 + i;
      std::vector<u8> bytes = ScriptFileWriter::WriteTrigger(spec, big);
      MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
      StreamReader reader(&stream, big);
      // The two records are compared byte for byte below, so bytes that the reader does not set
      // must start out equal.
      ClearScriptTrigger(&read[big]);
      ASSERT_TRUE(ReadScriptTrigger(&read[big], reader));
      // The reader has to use up the whole trigger, since in a file the next data would follow
      // directly.
      EXPECT_EQ(stream.Tell(), bytes.size());
      EXPECT_STREQ(read[big].signal.name, "OnEvent");
      EXPECT_EQ(read[big].signal.occurrence, 2u);
      EXPECT_EQ(read[big].stock.words[34], 0x100u + 34);
      // Word 15 is present only in the marked form; in the other it keeps the 0 from clearing,
      // although the spec gave it a value.
      EXPECT_EQ(read[big].stock.words[15], marked ? 0x100u + 15 : 0u);
    }
    EXPECT_EQ(0, std::memcmp(&read[0], &read[1], sizeof(ScriptTrigger)));
  }
}

// ---- Refused files ---------------------------------------------------------------------------

TEST_F(ScriptFilesTest, FilesBreakingTheFormatLimitsAreRefusedAndReported) {
  std::vector<std::pair<const char*, std::vector<u8>>> tracks;
  ScriptTrackSpec longName;
  longName.name = std::string(64, 'n');
  tracks.emplace_back("name of 64 bytes", ScriptFileWriter::WriteTrack(longName));
  ScriptTrackSpec locals;
  locals.locals.bufferSize = 0x10000;  // more than a u16 locals size holds
  locals.locals.form = ScriptVarBlockSpec::kVersioned;
  tracks.emplace_back("locals", ScriptFileWriter::WriteTrack(locals));
  ScriptTrackSpec text;
  // The string claims 3 words of text and the list holds only one.
  text.nodes = {0x170000, 3, 0x41414141};
  tracks.emplace_back("text beyond the list", ScriptFileWriter::WriteTrack(text));
  std::vector<u8> cut = TrackFile({0x140000, 1});
  cut.resize(cut.size() - 4);
  tracks.emplace_back("short file", cut);
  for (const auto& [what, bytes] : tracks) {
    // Cleared for each case, so that the error found below comes from this file and not from the
    // one before it.
    scripttest::Errors().clear();
    Put(kTrack, bytes);
    EXPECT_EQ(LoadTrack(kTrack), nullptr) << what;
    EXPECT_TRUE(ErrorMentions(kTrack)) << what;
  }
  ScriptModelSpec six;
  // The six initial tracks are what gets this model refused; its globals are well formed.
  six.initialTracks = {1, 2, 3, 4, 5, 6};
  // Its globals name an image: a refused file leaves no request behind that would write
  // into its freed block when the loading service flushes.
  static int loads;
  loads = 0;
  ScriptLoader::SetResourceLoader(ScriptLoader::kImage, [](loa::RequestSlot*) -> void* {
    ++loads;
    return nullptr;
  }, nullptr);
  six.globals = ScriptVarBlockSpec::Ints({{"Picture", 0x0E000001}});
  six.globals.entries[0].typeId = 0x4C0000;
  Put(kModel, ScriptFileWriter::WriteModel(six));
  EXPECT_EQ(LoadModel(kModel), nullptr);
  EXPECT_TRUE(ErrorMentions(kModel));
  // Checked only after the load has returned, so a request left waiting in the service would have
  // run by now.
  EXPECT_EQ(loads, 0);
  ScriptLoader::SetResourceLoader(ScriptLoader::kImage, nullptr, nullptr);
  // A model whose reference fails to load keeps a null slot; no file at all gives null.
  EXPECT_EQ(LoadModel(0x0BADBAD0), nullptr);
}

}  // namespace
