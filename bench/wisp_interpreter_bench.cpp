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
// The arithmetic loop keeps i, acc and d in global registers 0, 1 and 2 (Lua: locals):
//   while (i < 1000000) { acc = (acc + i * 3) % 1000; d = (d + 0.5) * 0.5; if (d < 0.25) acc++; i++ }
// Items are loop turns, so the ratios compare whole turns.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/scriptloops.h"
#include "bench/wisp_benchheap.h"
#include "engine/base/memory/globalservices.h"
#include "wisp/core/actionassembler.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/moviewriter.h"
#include "wisp/runtime/heap.h"
#include "wisp/runtime/memory.h"
#include "wisp/script/player.h"

namespace {

using wispbench::BenchAllocate;
using wispbench::BenchFree;

using scriptloops::kTurns;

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

// Doubles pushed as type 6: the high word, then the low one. 0.75, 0.5 and 0.25 have a low
// word of 0.
const char kArithmeticLoop[] = R"(
  Push b:7 i:0
  StoreRegister b:0
  Pop
  Push b:7 i:0
  StoreRegister b:1
  Pop
  Push b:6 i:1072168960 i:0
  StoreRegister b:2
  Pop
  loop:
  Push b:4 b:0 b:7 i:1000000
  Less2
  Not
  If @end
  Push b:4 b:1 b:4 b:0 b:7 i:3
  Multiply
  Add2
  Push b:7 i:1000
  Modulo
  StoreRegister b:1
  Pop
  Push b:4 b:2 b:6 i:1071644672 i:0
  Add2
  Push b:6 i:1071644672 i:0
  Multiply
  StoreRegister b:2
  Push b:6 i:1070596096 i:0
  Less2
  Not
  If @skip
  Push b:4 b:1
  Increment
  StoreRegister b:1
  Pop
  skip:
  Push b:4 b:0
  Increment
  StoreRegister b:0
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
void BM_WispActionArithmeticLoop(benchmark::State& state) {
  RunActions(state, kArithmeticLoop, "acc", static_cast<double>(scriptloops::ArithmeticLoopResult(kTurns)));
}

// The engine's script VM and Lua 5.4 on the same loops.
void BM_WispTrackLoop(benchmark::State& state) { scriptloops::RunScript(state, false, 9); }
void BM_WispTrackCallLoop(benchmark::State& state) { scriptloops::RunScript(state, true, 16); }
void BM_WispLuaLoop(benchmark::State& state) { scriptloops::RunLua(state, scriptloops::kLuaCountingLoop, kTurns); }
void BM_WispLuaCallLoop(benchmark::State& state) {
  scriptloops::RunLua(state, scriptloops::kLuaCallLoop, 2 * kTurns);
}
void BM_WispLuaArithmeticLoop(benchmark::State& state) {
  scriptloops::RunLua(state, scriptloops::kLuaArithmeticLoop, scriptloops::ArithmeticLoopResult(kTurns));
}

}  // namespace

BENCHMARK(BM_WispActionLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WispLuaLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WispTrackLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WispActionCallLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WispLuaCallLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WispTrackCallLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WispActionArithmeticLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WispLuaArithmeticLoop)->Unit(benchmark::kMillisecond);
