// The script interpreter beside Lua 5.4 on the same loops, written with the keywords a compiled
// script uses. A script model is loaded from its files (ScriptRun: model, track, function table)
// and its slot-0 track runs once per step through TrackRunner::Run.
//
// The counting loop takes the global integer i from 0 to 1,000,000:
//   loop: globalvar i; 1000000; intless; jumpfalsesp end;
//         globalvar i; globalvar i; intplus_cst 1; affect4; jump loop
// (nine nodes per turn), beside the Lua function
//   local i = 0 while i < n do i = i + 1 end
// The call loop calls a procedure that adds 1 to i and adds a field of a global structure
// (v.y of v = {1, 2, 3}) to the global acc:
//   loop: globalvar i; 1000000; intless; jumpfalsesp end; vcall Step;
//         globalvar acc; globalvar acc; globalvar v; field 4; intplus; affect4; jump loop
//   Step: globalvar i; globalvar i; intplus_cst 1; affect4
// (sixteen nodes per turn, the procedure's four among them), beside
//   while i < n do step() acc = acc + v.y end   with   local function step() i = i + 1 end
// Items are loop turns, so the ratio compares whole turns; ns_per_node is the script
// interpreter's time per node.
#include "bench/scriptloops.h"

namespace {

using namespace scriptloops;

void BM_ScriptTrackLoop(benchmark::State& state) { RunScript(state, false, 9); }
void BM_ScriptCallLoop(benchmark::State& state) { RunScript(state, true, 16); }

void BM_LuaLoop(benchmark::State& state) { RunLua(state, kLuaCountingLoop, kTurns); }
void BM_LuaCallLoop(benchmark::State& state) { RunLua(state, kLuaCallLoop, 2 * kTurns); }

}  // namespace

BENCHMARK(BM_ScriptTrackLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptCallLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaCallLoop)->Unit(benchmark::kMillisecond);
