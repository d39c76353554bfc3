// The UI player's action interpreter on the loops of script_loop_bench.cpp, beside Lua 5.4 and
// the engine's script VM (TrackRunner::Run through ScriptRun) in one run. The action code is
// the first frame's action block of a one-frame movie played as level 0, run once per
// iteration inside a frame update.
//
// The counting loop keeps i in global register 0 (Lua: a local):
//   i = 0; loop: if (!(i < 1000000)) goto end; i = i + 1; goto loop
// The call loop calls step(), which adds 1 to the timeline variable i, and adds v.y of an
// object v = {x: 1, y: 2, z: 3} (register 2) to acc (register 1):
//   while (i < 1000000) { step(); acc = acc + v.y }
// Items are loop turns, so the ratios compare whole turns.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/memory/globalservices.h"
#include "engine/script/scrmodifier.h"
#include "engine/script/testsupport/scriptassembler.h"
#include "engine/script/testsupport/scriptfilewriter.h"
#include "engine/script/testsupport/scriptrun.h"
#include "wisp/core/actionassembler.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/moviewriter.h"
#include "wisp/runtime/heap.h"
#include "wisp/runtime/memory.h"
#include "wisp/script/player.h"

namespace {

constexpr s32 kTurns = 1000000;

void* BenchAllocate(u32 size, u32 alignment, Wisp::HeapOwner*, const u32*) {
  return mem::GetGlobalAllocator()->AllocateAlignedPlain(size, alignment < 8 ? 8 : alignment);
}
void BenchFree(void* block) { mem::GetGlobalAllocator()->FreeAligned(block); }

const char kCountingLoop[] = R"(
  Push b:7 i:0
  StoreRegister b:0
  Pop
  loop:
  Push b:4 b:0 b:7 i:1000000
  Less2
  Not
  If @end
  Push b:4 b:0
  Increment
  StoreRegister b:0
  Pop
  Jump @loop
  end:
  Push b:0 s:i b:4 b:0
  SetVariable
)";

const char kCallLoop[] = R"(
  DefineFunction s:step w:0 w:@stepEnd
  Push b:0 s:i b:0 s:i
  GetVariable
  Increment
  SetVariable
  stepEnd:
  Push b:0 s:i b:7 i:0
  SetVariable
  Push b:7 i:0
  StoreRegister b:1
  Pop
  Push b:0 s:v
  GetVariable
  StoreRegister b:2
  Pop
  loop:
  Push b:0 s:i
  GetVariable
  Push b:7 i:1000000
  Less2
  Not
  If @end
  Push b:7 i:0 b:0 s:step
  CallFunction
  Pop
  Push b:4 b:1 b:4 b:2 b:0 s:y
  GetMember
  Add2
  StoreRegister b:1
  Pop
  Jump @loop
  end:
  Push b:0 s:acc b:4 b:1
  SetVariable
)";

// A player serving a display list with the loop's movie as level 0.
struct ActionLoop {
  Wisp::HostHooks saved = Wisp::g_HostHooks;
  Wisp::Context context;
  std::unique_ptr<Wisp::Player> player;
  std::unique_ptr<Wisp::DisplayList> list;
  std::vector<u8> movie;
  std::unique_ptr<Wisp::MovieClip> root;
  bool ok = false;

  explicit ActionLoop(const char* source) {
    Wisp::g_HostHooks.allocate = &BenchAllocate;
    Wisp::g_HostHooks.free = &BenchFree;
    std::vector<u8> code;
    if (!Wisp::AssembleActions(source, code, nullptr)) return;
    Wisp::MovieWriter w;
    w.Begin(Wisp::Rect{0, 2000, 0, 2000}, 0x0C00, 1);
    w.OpenTag(12, true);
    w.Bytes(code.data(), static_cast<u32>(code.size()));
    w.U8(0);
    w.CloseTag();
    w.OpenTag(1, false);
    w.CloseTag();
    movie = w.Finish();
    player = std::make_unique<Wisp::Player>(&context);
    list = std::make_unique<Wisp::DisplayList>(&context, player.get(), player.get());
    player->AttachDisplayList(list.get());
    root = std::make_unique<Wisp::MovieClip>();
    if (!root->LoadFromMemory(movie.data(), static_cast<u32>(movie.size()), 0)) return;
    root->AttachRoot(list.get(), 0);
    if (root->GotoFrame(0, false) != 0) return;
    list->ActionQueue().Clear();
    // v = {x: 1, y: 2, z: 3} on the timeline.
    Wisp::ScriptObject* v = player->CreateObject();
    v->SetNumberMember("x", 1);
    v->SetNumberMember("y", 2);
    v->SetNumberMember("z", 3);
    Wisp::Value value;
    value.InitObject(&context, v);
    v->Release();
    Wisp::InternedName* name = player->InternName("v");
    player->SetVariable(root.get(), name, value, 0, true);
    Wisp::InternedName::Release(name);
    player->SetInUpdate(true);
    ok = true;
  }
  ~ActionLoop() {
    root.reset();
    if (player) player->AttachDisplayList(nullptr);
    list.reset();
    player.reset();
    Wisp::g_HostHooks = saved;
  }
  double Variable(const char* name) {
    char* text = player->GetVariableText(root.get(), name);
    const double v = text ? std::strtod(text, nullptr) : -1;
    Wisp::MemFree(text);
    return v;
  }
};

void RunActions(benchmark::State& state, const char* source, const char* result, double expected) {
  ActionLoop loop(source);
  if (!loop.ok) {
    state.SkipWithError("action loop not built");
    return;
  }
  for (auto _ : state) loop.player->RunMovieActions(loop.root.get());
  if (loop.Variable(result) != expected) state.SkipWithError("the action loop did not count to the end");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTurns);
}

void BM_WispActionLoop(benchmark::State& state) { RunActions(state, kCountingLoop, "i", kTurns); }
void BM_WispActionCallLoop(benchmark::State& state) { RunActions(state, kCallLoop, "acc", 2.0 * kTurns); }

// The engine's script VM on the same loops (script_loop_bench.cpp has the node listings).
constexpr u32 kModelKey = 0x0A00B101;
constexpr u32 kTrackKey = 0x0B00B101;
constexpr u32 kTableKey = 0x0C00B101;
constexpr s32 kI = 0, kAcc = 4, kV = 8;

void RunTrack(benchmark::State& state, bool calls) {
  ScriptAssembler a;
  a.Label("loop").Keyword("globalvar", {kI, 4}).Int(kTurns).Keyword("intless").Jump("jumpfalsesp", "end");
  if (calls) {
    a.Named("vcall", {0xFFFFFFFF}, "Step");
    a.Keyword("globalvar", {kAcc, 4}).Keyword("globalvar", {kAcc, 4}).Keyword("globalvar", {kV, 12});
    a.Keyword("field", {4}).Keyword("intplus").Keyword("affect4");
  } else {
    a.Keyword("globalvar", {kI, 4}).Keyword("globalvar", {kI, 4}).Keyword("intplus_cst", {1}).Keyword("affect4");
  }
  a.Jump("jump", "loop").Label("end").Keyword("returntrack");
  ScriptAssembler step;
  step.Keyword("globalvar", {kI, 4}).Keyword("globalvar", {kI, 4}).Keyword("intplus_cst", {1}).Keyword("affect4");
  ScriptRun run;
  ScriptModelSpec model;
  model.globals = ScriptVarBlockSpec::Ints({{"i", 0}, {"acc", 0}, {"vx", 1}, {"vy", 2}, {"vz", 3}});
  model.initialTracks = {kTrackKey};
  model.references = {{kTrackKey, 0, -1}, {kTableKey, 0, -2}};
  ScriptTrackSpec track;
  track.nodes = a.Words();
  ScriptFunctionTableSpec table;
  ScriptFunctionSpec fn;
  fn.name = "Step";
  fn.nodes = step.Words();
  table.functions = {fn};
  run.AddFile(kModelKey, ScriptFileWriter::WriteModel(model));
  run.AddFile(kTrackKey, ScriptFileWriter::WriteTrack(track));
  run.AddFile(kTableKey, ScriptFileWriter::WriteFunctionTable(table));
  if (!a.Ok() || !step.Ok() || !run.Start(kModelKey)) {
    state.SkipWithError("script loop not built");
    return;
  }
  auto set = [&](s32 offset, s32 v) { std::memcpy(run.Instance()->globalCurrent + offset, &v, 4); };
  for (auto _ : state) {
    set(kI, 0);
    set(kAcc, 0);
    run.RunFrame(0.0f);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTurns);
}

void BM_WispTrackLoop(benchmark::State& state) { RunTrack(state, false); }
void BM_WispTrackCallLoop(benchmark::State& state) { RunTrack(state, true); }

void RunLua(benchmark::State& state, const char* source, lua_Integer expected) {
  lua_State* L = luaL_newstate();
  if (luaL_dostring(L, source) != LUA_OK) {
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
  if (result != expected) state.SkipWithError("the lua loop did not count to the end");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTurns);
  lua_close(L);
}

void BM_WispLuaLoop(benchmark::State& state) {
  RunLua(state, "function count(n) local i = 0 while i < n do i = i + 1 end return i end", kTurns);
}

void BM_WispLuaCallLoop(benchmark::State& state) {
  RunLua(state,
         "function count(n)\n"
         "  local v = {x = 1, y = 2, z = 3}\n"
         "  local i, acc = 0, 0\n"
         "  local function step() i = i + 1 end\n"
         "  while i < n do step() acc = acc + v.y end\n"
         "  return acc\n"
         "end",
         2 * kTurns);
}

}  // namespace

BENCHMARK(BM_WispActionLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WispLuaLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WispTrackLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WispActionCallLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WispLuaCallLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WispTrackCallLoop)->Unit(benchmark::kMillisecond);
