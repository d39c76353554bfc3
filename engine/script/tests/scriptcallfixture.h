// Test support for the call and variable keywords: script files written with
// ScriptFileWriter (a root model of 16 integer globals, a model derived from it, their
// function tables and tracks, a global library), instances of them, and node lists run on
// an instance the way slot 0 runs its track, with a probe keyword that notes the VM state.
#pragma once

#include <cstring>
#include <deque>
#include <vector>

#include "engine/script/scriptcall.h"
#include "engine/script/scriptconfig.h"
#include "engine/script/scriptkeywords.h"
#include "engine/script/scriptruntime.h"
#include "engine/script/scrmodifier.h"
#include "engine/script/testsupport/scriptassembler.h"
#include "engine/script/testsupport/scriptfilewriter.h"
#include "engine/script/tests/scriptfilesfixture.h"
#include "engine/script/trackrunner.h"
#include "engine/world/gameobject.h"

namespace calltest {

constexpr u32 kRoot = 0x0A000101;
constexpr u32 kDerived = 0x0A000102;
constexpr u32 kRootTable = 0x0C000101;
constexpr u32 kRootTable2 = 0x0C000102;
constexpr u32 kDerivedTable = 0x0C000103;
constexpr u32 kLibraryTable = 0x0C000104;
constexpr u32 kLibraryFile = 0x0E000101;
constexpr u32 kFirstData = 0x0F000101;

// Root globals (offsets): mark 0, other 4 (a reference to another instance), extra 8, an
// array of four at 12, padding to 64. The derived model adds "own" at 64.
constexpr s32 kMark = 0;
constexpr s32 kOtherRef = 4;
constexpr s32 kExtra = 8;
constexpr s32 kArray = 12;

// The probe: a one-unit keyword that notes the frame and the stacks.
constexpr u32 kProbeId = ScriptRegistry::MakeId(0x7201, 0xFFFE);
struct Probe {
  u32 frameIndex;
  u32 localsBase;
  u32 statementByteTop;
  u32 statementCount;
  u32 byteTop;
  u32 count;
};
inline std::vector<Probe>& Probes() {
  static std::vector<Probe> probes;
  return probes;
}
inline u8* EvalProbe(u8* node) {
  const ScriptFrame& f = ScriptVm::Frame();
  Probes().push_back({ScriptVm::Context()->frameIndex, f.localsBase, f.statementByteTop, f.statementCount,
                      ScriptStack::ByteTop(), ScriptStack::Count()});
  return node + 8;
}

struct LibraryConfig {
  static inline u32 key = 0;
  static u32 Key(const char* name, bool* found) {
    const u32 k = std::strcmp(name, "SCR_GlobalLibrary") == 0 ? key : 0;
    if (found) *found = k != 0;
    return k;
  }
};

// globals[offset] = value.
inline void Store(ScriptAssembler& a, s32 offset, s32 value) {
  a.Keyword("globalvar", {offset, 4}).Int(value).Keyword("affect4");
}
inline std::vector<u32> StoreList(s32 offset, s32 value) {
  ScriptAssembler a;
  Store(a, offset, value);
  return a.Words();
}
inline ScriptFunctionSpec Fn(const char* name, std::vector<u32> nodes, u16 flags = 0x1,
                             ScriptVarBlockSpec locals = ScriptVarBlockSpec::Empty()) {
  return {std::move(locals), name, flags, std::move(nodes)};
}

class CallTest : public scripttest::ScriptFilesTest {
 protected:
  void SetUp() override {
    ScriptFilesTest::SetUp();
    ASSERT_TRUE(WorldManager::Get().CreatePools());
    ASSERT_TRUE(ScriptKeyword::Register());
    ScriptFunctionRecord probe{};
    probe.evaluate = &EvalProbe;
    probe.id = kProbeId;
    probe.kind = kScriptKindKeyword;
    probe.name = "probe";
    ASSERT_TRUE(ScriptRegistry::Register(probe));
    Probes().clear();
    LibraryConfig::key = 0;
    script::SetConfigQueries({nullptr, &LibraryConfig::Key});
  }
  void TearDown() override {
    ScriptLibrary::Release();
    for (GameObject* o : objects) {
      while (o->ModifierCount()) o->RemoveModifier(o->ModifierAt(0));
      delete o;
    }
    for (ScrModifier* s : instances) {
      service.Release(s);
      delete s;
    }
    script::SetConfigQueries({nullptr, nullptr});
    ScriptFilesTest::TearDown();
  }

  static std::vector<std::pair<std::string, u32>> RootGlobals() {
    std::vector<std::pair<std::string, u32>> g = {{"mark", 0}, {"other", 0}, {"extra", 0}};
    for (u32 i = 3; i < 16; ++i) g.push_back({"g" + std::to_string(i), 0});
    return g;
  }
  // The two models: the root with the given function tables and tracks, the derived one
  // (parent: the root) with its own.
  void PutModels(std::vector<ScriptReferenceSpec> rootRefs, std::vector<ScriptReferenceSpec> derivedRefs = {}) {
    ScriptModelSpec root;
    root.globals = ScriptVarBlockSpec::Ints(RootGlobals());
    root.references = std::move(rootRefs);
    ScriptModelSpec derived;
    derived.parentKey = kRoot;
    derived.globals = ScriptVarBlockSpec::Ints({{"own", 0}}, 64);
    derived.references = std::move(derivedRefs);
    Put(kRoot, ScriptFileWriter::WriteModel(root));
    Put(kDerived, ScriptFileWriter::WriteModel(derived));
  }
  void PutTable(u32 key, std::vector<ScriptFunctionSpec> functions, u32 nativeId = 0) {
    ScriptFunctionTableSpec t;
    t.functions = std::move(functions);
    t.nativeTableId = nativeId;
    Put(key, ScriptFileWriter::WriteFunctionTable(t));
  }
  void PutTrack(u32 key, const char* name, std::vector<u32> nodes, u32 flags = 0) {
    ScriptTrackSpec t;
    t.name = name;
    t.flags = flags;
    t.nodes = std::move(nodes);
    Put(key, ScriptFileWriter::WriteTrack(t));
  }
  // The global library of the given tables.
  void PutLibrary(const std::vector<u32>& tables) {
    ScriptFileWriter list;
    list.U32(0);
    for (u32 t : tables) list.Reference(t, 0, -1);
    Put(kLibraryFile, list.File(0x5F42494C, 0));
    LibraryConfig::key = kLibraryFile;
    ASSERT_EQ(ScriptLibrary::Load(), static_cast<u32>(tables.size()));
  }
  // A built and restarted instance of the model, owned by no object.
  ScrModifier* Instance(u32 modelKey) {
    ScriptInstanceSpec data;
    data.modelKey = modelKey;
    const u32 key = kFirstData + static_cast<u32>(instances.size());
    Put(key, ScriptFileWriter::WriteInstance(data));
    auto* s = Load<ScrModifier>(key, &ScriptLoader::LoadInstanceData);
    if (!s) return nullptr;
    instances.push_back(s);
    s->BuildInstance();
    s->flags |= Modifier::kWorldLevel;
    return s;
  }
  GameObject* Object(u32 key) {
    auto* o = new GameObject;
    o->key = key;
    objects.push_back(o);
    return o;
  }

  // Converts and links the assembled words into a node list of the test's; its first node.
  u8* Build(const ScriptAssembler& a) {
    const std::vector<u32> words = a.Words();
    EXPECT_TRUE(a.Ok()) << a.Error();
    std::vector<u64>& units = lists.emplace_back(words.size() + 1, 0);
    const u32 count = static_cast<u32>(words.size());
    EXPECT_TRUE(ScriptLoader::ConvertNodes(words.data(), count, units.data()));
    EXPECT_TRUE(ScriptLoader::LinkNodeList(units.data(), count));
    return reinterpret_cast<u8*>(units.data());
  }
  // Starts a run of the instance (me and target: the instance) with a track of localsSize
  // bytes of locals running in slot 0, and runs the list from its first node.
  u8* RunOn(ScrModifier* s, u8* list, u16 localsSize = 0) {
    TrackRunner::BeginInstance(s);
    track = {};
    track.tag = kScriptTagTrack;
    track.localsSize = localsSize;
    track.nodes = reinterpret_cast<u64*>(list);
    ScriptFrame& f = ScriptVm::Frame();
    f.track = &track;
    f.function = nullptr;
    f.rule = nullptr;
    f.kind = ScriptFrame::kTrack;
    f.trackSlot = 0;
    f.runMode = ScriptFrame::kContinuedRun;
    f.ruleIndex = -1;
    return TrackRunner::RunNodes(list);
  }
  u8* RunOn(ScrModifier* s, const ScriptAssembler& a, u16 localsSize = 0) { return RunOn(s, Build(a), localsSize); }
  // Runs more nodes in the same run (the VM state as the last run left it).
  u8* Continue(const ScriptAssembler& a) { return TrackRunner::RunNodes(Build(a)); }

  static u32 Global(const ScrModifier* s, s32 offset) { return ScriptStack::Read<u32>(s->globalCurrent + offset); }
  static void SetGlobal(ScrModifier* s, s32 offset, u32 value) { std::memcpy(s->globalCurrent + offset, &value, 4); }
  static ScriptFunction* FunctionOf(ScriptModel* m, u32 table, u32 index) { return &m->FunctionTable(table)->functions[index]; }

  std::vector<ScrModifier*> instances;
  std::vector<GameObject*> objects;
  std::deque<std::vector<u64>> lists;
  ScriptTrack track{};
};

}  // namespace calltest
