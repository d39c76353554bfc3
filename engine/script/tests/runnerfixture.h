// Test support for the track runner: evaluators of the tests' own registered in the
// registry (a recorder, a node answering a status, a yield that stores its resume node, a
// node that switches its slot's track), hand-made tracks and a model, and a script
// instance to run them on with a fixed frame time.
#pragma once

#include <vector>

#include "engine/base/timer/timer.h"
#include "engine/script/scrmodifier.h"
#include "engine/script/trackrunner.h"
#include "engine/script/tests/scriptvmfixture.h"

namespace scripttest {

// Ids of the test evaluators (owner 0xFFFE is no engine type's).
constexpr u32 kTestOwner = 0xFFFE;
enum : u32 { kRecordNode = 0x7001, kStatusNode, kYieldNode, kSwitchNode, kReturnStockNode, kMarkNode };
constexpr u32 TestId(u32 entry) { return ScriptRegistry::MakeId(entry, kTestOwner); }

struct Visit {
  s32 tag;
  s32 slot;
  s32 mode;
  s32 rule;
  u32 byteTop;
  u32 frameIndex;
  u32 callbackEvent;
};

inline std::vector<Visit>& Visits() {
  static std::vector<Visit> visits;
  return visits;
}
inline ScriptTrack*& SwitchTarget() {
  static ScriptTrack* target = nullptr;
  return target;
}
// What the return-stock node saw of its stock argument.
inline u32& SeenStockWords() {
  static u32 words = 0;
  return words;
}
inline void*& SeenStock() {
  static void* stock = nullptr;
  return stock;
}

inline s32 Operand(const u8* node) {
  s32 v;
  std::memcpy(&v, node + 8, 4);
  return v;
}

// [record, tag]: notes the frame, continues.
inline u8* EvalRecord(u8* node) {
  const ScriptVmContext& c = *ScriptVm::Context();
  const ScriptFrame& f = ScriptVm::Frame();
  Visits().push_back({Operand(node), f.trackSlot, f.runMode, f.ruleIndex, ScriptStack::ByteTop(), c.frameIndex,
                      c.callbackEvent});
  return node + 16;
}
// [status, n]: answers n.
inline u8* EvalStatus(u8* node) { return ScriptStatusResult(static_cast<u32>(Operand(node))); }
// [yield]: the slot (or rule) resumes after this node next frame.
inline u8* EvalYield(u8* node) {
  const ScriptFrame& f = ScriptVm::Frame();
  auto* s = static_cast<ScrModifier*>(f.instance);
  if (f.trackSlot >= 0) {
    s->resumeNodes[f.trackSlot] = node + 8;
  } else {
    for (ScriptRuleState* st = s->executionList; st; st = st->next)
      if (static_cast<s32>(st->index) == f.ruleIndex) st->resume = node + 8;
  }
  return ScriptStatusResult(kScriptStatusYield);
}
// [switch]: outside a leaving run, requests SwitchTarget() for the slot and answers 5.
inline u8* EvalSwitch(u8* node) {
  const ScriptFrame& f = ScriptVm::Frame();
  if (f.runMode == ScriptFrame::kLeavingRun) return node + 8;
  static_cast<ScrModifier*>(f.instance)->requestedTracks[f.trackSlot] = SwitchTarget();
  return ScriptStatusResult(kScriptStatusSwitched);
}
// [returnstock]: pops the 140-byte stock, pushes its word 0 + 1 as the result, returns.
inline u8* EvalReturnStock(u8*) {
  auto* stock = static_cast<u32*>(ScriptStack::Pop(140));
  SeenStock() = stock;
  u32 nonZero = 0;
  for (u32 i = 0; i < 35; ++i) nonZero += stock[i] != 0;
  SeenStockWords() = nonZero;
  ScriptStack::PushWord(stock[0] + 1);
  return ScriptStatusResult(kScriptStatusReturn);
}

// [mark]: one unit (node lists read from files); records tag -1, continues.
inline u8* EvalMark(u8* node) {
  EvalRecord(node);
  Visits().back().tag = -1;
  return node + 8;
}

// Registers the evaluators above into the created registry.
inline bool RegisterTestEvaluators() {
  Visits().clear();
  SwitchTarget() = nullptr;
  const ScriptFunctionRecord records[] = {
      {&EvalRecord, nullptr, TestId(kRecordNode), 0, kScriptKindKeyword, "record", 0},
      {&EvalStatus, nullptr, TestId(kStatusNode), 0, kScriptKindKeyword, "status", 0},
      {&EvalYield, nullptr, TestId(kYieldNode), 0, kScriptKindKeyword, "yield", 0},
      {&EvalSwitch, nullptr, TestId(kSwitchNode), 0, kScriptKindKeyword, "switch", 0},
      {&EvalReturnStock, nullptr, TestId(kReturnStockNode), 0, kScriptKindKeyword, "returnstock", 0},
      {&EvalMark, nullptr, TestId(kMarkNode), 0, kScriptKindKeyword, "mark", 0},
  };
  for (const ScriptFunctionRecord& r : records)
    if (!ScriptRegistry::Register(r)) return false;
  return true;
}

class RunnerTest : public ScriptVmTest {
 protected:
  void SetUp() override {
    ScriptVmTest::SetUp();
    ASSERT_TRUE(RegisterTestEvaluators());
    model = new ScriptModel{};
    model->tag = ScriptModel::kTag;
    model->tableVarTableCount = -1;
    instance = ScrModifier::CreateInstance(nullptr);
    instance->model = Keel::ToRef32(model);
    SetFrameTime(0.02f);
  }
  void TearDown() override {
    instance->model = 0;  // the test owns the model
    delete instance;
    delete model;
    for (ScriptTrack* t : tracks) delete t;
    for (NodeList* l : lists) delete l;
    ScrModifier::Hooks() = {};
    FrameTimer::SetForcedDeltaTime(0.0f);
    FrameTimer::Reset();
    ScriptVmTest::TearDown();
  }

  static void SetFrameTime(f32 seconds) {
    FrameTimer::SetForcedDeltaTime(seconds);
    FrameTimer::Reset();
    FrameTimer::Update();
  }

  // A node list from {id entry, operand...} groups; operands follow their header.
  NodeList* List(std::initializer_list<std::vector<s32>> nodes) {
    auto* list = new NodeList;
    for (const std::vector<s32>& node : nodes) {
      list->Header(TestId(static_cast<u32>(node[0])));
      for (size_t i = 1; i < node.size(); ++i) list->Operand(node[i]);
    }
    list->End();
    lists.push_back(list);
    return list;
  }
  ScriptTrack* Track(std::initializer_list<std::vector<s32>> nodes, u16 flags = 0) {
    auto* t = new ScriptTrack{};
    t->tag = ScriptTrack::kTag;
    t->flags = flags;
    NodeList* l = List(nodes);
    t->nodes = l->units.data();
    t->unitCount = static_cast<u32>(l->units.size() - 1);
    tracks.push_back(t);
    return t;
  }
  // Requests the track in the slot as a restart would.
  void Request(u32 slot, ScriptTrack* track) {
    instance->requestedTracks[slot] = track;
    instance->resumeNodes[slot] = reinterpret_cast<u8*>(track->nodes);
  }
  std::vector<s32> Tags() const {
    std::vector<s32> tags;
    for (const Visit& v : Visits()) tags.push_back(v.tag);
    return tags;
  }

  ScriptModel* model = nullptr;
  ScrModifier* instance = nullptr;
  std::vector<ScriptTrack*> tracks;
  std::vector<NodeList*> lists;
};

}  // namespace scripttest
