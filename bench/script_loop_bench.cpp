// The script interpreter beside Lua 5.4 on the same loop: a counter taken from 0 to
// 1,000,000 by one script track run through TrackRunner::Run,
//   loop: i; 1000000; intless; jumpfalsesp end; i; i; intplus_cst 1; store; jump loop
// (nine nodes per turn; "i" pushes the counter's address and "store" writes the value
// below it, as the variable and assignment keywords do), and by the Lua function
//   local i = 0 while i < n do i = i + 1 end
// Items are loop turns, so the ratio compares whole turns; ns_per_node is the script
// interpreter's time per node.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstring>
#include <vector>

#include "engine/base/timer/timer.h"
#include "engine/script/scriptkeywords.h"
#include "engine/script/scriptloader.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/scriptvm.h"
#include "engine/script/scrmodifier.h"
#include "engine/script/testsupport/scriptassembler.h"
#include "engine/script/trackrunner.h"
#include "keel/memory/ref32.h"

namespace {

constexpr s32 kTurns = 1000000;
constexpr u32 kNodesPerTurn = 9;
constexpr u32 kCounterNumber = 0x7101;
constexpr u32 kStoreNumber = 0x7102;

s32 g_Counter = 0;

u8* PushCounter(u8* node) {
  ScriptStack::PushAddress(&g_Counter, 4);
  return node + 8;
}

// Pops the value, writes it through the address below it and ends the statement.
u8* StoreInt(u8* node) {
  const s32 value = ScriptStack::PopInt();
  std::memcpy(ScriptStack::Peek(0), &value, 4);
  ScriptVm::ResetToStatementBase();
  return node + 8;
}

struct ScriptLoop {
  ScriptModel* model = nullptr;
  ScrModifier* instance = nullptr;
  ScriptTrack track{};
  std::vector<u64> units;
  bool ok = false;

  ScriptLoop() {
    if (ScriptRegistry::Create() != 1 || !ScriptKeyword::Register()) return;
    ScriptFunctionRecord record{};
    record.kind = kScriptKindFunction;
    record.name = "bench counter";
    record.evaluate = &PushCounter;
    record.id = ScriptLibraryFunctionId(kCounterNumber);
    ScriptRegistry::Register(record);
    record.name = "bench store";
    record.evaluate = &StoreInt;
    record.id = ScriptLibraryFunctionId(kStoreNumber);
    ScriptRegistry::Register(record);

    ScriptAssembler a;
    auto counter = [&a]() { a.Function(kCounterNumber, ScriptRegistry::kOwnerNone); };
    a.Label("loop");
    counter();
    a.Int(kTurns).Keyword("intless").Jump("jumpfalsesp", "end");
    counter();
    counter();
    a.Keyword("intplus_cst", {1}).Function(kStoreNumber, ScriptRegistry::kOwnerNone).Jump("jump", "loop");
    a.Label("end").Keyword("returntrack");
    const std::vector<u32> words = a.Words();
    units.assign(words.size() + 1, 0);
    const u32 count = static_cast<u32>(words.size());
    if (!ScriptLoader::ConvertNodes(words.data(), count, units.data()) || !ScriptLoader::LinkNodeList(units.data(), count))
      return;

    model = new ScriptModel{};
    model->tag = kScriptTagModel;
    track.tag = kScriptTagTrack;
    track.nodes = units.data();
    track.unitCount = count;
    instance = ScrModifier::CreateInstance(nullptr);
    instance->flags |= Modifier::kWorldLevel;
    instance->model = Keel::ToRef32(model);
    instance->requestedTracks[0] = instance->runningTracks[0] = &track;
    instance->resumeNodes[0] = reinterpret_cast<u8*>(units.data());
    ok = true;
  }
  ~ScriptLoop() {
    if (instance) {
      instance->model = 0;
      delete instance;
    }
    delete model;
    ScriptRegistry::Destroy();
  }
};

void BM_ScriptTrackLoop(benchmark::State& state) {
  ScriptLoop loop;
  if (!loop.ok) {
    state.SkipWithError("script loop not built");
    return;
  }
  for (auto _ : state) {
    g_Counter = 0;
    TrackRunner::Run(loop.instance);
    benchmark::DoNotOptimize(g_Counter);
  }
  if (g_Counter != kTurns) state.SkipWithError("the script loop did not count to the end");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTurns);
  state.counters["ns_per_node"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kTurns * kNodesPerTurn * 1e-9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LuaLoop(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  if (luaL_dostring(L, "function count(n) local i = 0 while i < n do i = i + 1 end return i end") != LUA_OK) {
    state.SkipWithError("lua loop not built");
    lua_close(L);
    return;
  }
  lua_Integer result = 0;
  for (auto _ : state) {
    lua_getglobal(L, "count");
    lua_pushinteger(L, kTurns);
    lua_call(L, 1, 1);
    result = lua_tointeger(L, -1);
    lua_pop(L, 1);
    benchmark::DoNotOptimize(result);
  }
  if (result != kTurns) state.SkipWithError("the lua loop did not count to the end");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTurns);
  lua_close(L);
}

}  // namespace

BENCHMARK(BM_ScriptTrackLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaLoop)->Unit(benchmark::kMillisecond);
