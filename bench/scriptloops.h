// The counting, call and arithmetic loops the script benchmarks share (script_loop_bench.cpp has their node
// listings): the engine's script VM running them from a loaded script model, and Lua 5.4
// running the same loops, both with loop turns as items.
#pragma once

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstring>

#include "engine/script/scrmodifier.h"
#include "engine/script/testsupport/scriptassembler.h"
#include "engine/script/testsupport/scriptfilewriter.h"
#include "engine/script/testsupport/scriptrun.h"

namespace scriptloops {

// Assembles a small script in memory and times it, or times a Lua chunk that defines a global
// function count. ScriptLoop builds and starts the model in its constructor; RunScript then resets
// the globals, runs one frame per iteration and checks what the loop left behind. RunLua checks
// the value count returns in the same way. The caller passes the nodes per turn or the expected
// result, which must fit the loop it chose.
inline constexpr s32 kTurns = 1000000;
inline constexpr u32 kModelKey = 0x0A00B001;
inline constexpr u32 kTrackKey = 0x0B00B001;
inline constexpr u32 kTableKey = 0x0C00B001;

// Globals: i at 0, acc at 4, v (three integers) at 8.
inline constexpr s32 kI = 0;
inline constexpr s32 kAcc = 4;
// Byte offsets, in the order the constructor lists the globals, four bytes each: v covers vx, vy
// and vz, so its field at 4 is vy.
inline constexpr s32 kV = 8;

struct ScriptLoop {
  ScriptRun run;
  bool ok = false;

  explicit ScriptLoop(bool calls) {
    ScriptAssembler a;
    a.Label("loop").Keyword("globalvar", {kI, 4}).Int(kTurns).Keyword("intless").Jump("jumpfalsesp", "end");
    if (calls) {
      // Step holds the only increment of i in this variant; without the call the loop would not
      // end.
      a.Named("vcall", {0xFFFFFFFF}, "Step");
      a.Keyword("globalvar", {kAcc, 4}).Keyword("globalvar", {kAcc, 4}).Keyword("globalvar", {kV, 12});
      a.Keyword("field", {4}).Keyword("intplus").Keyword("affect4");
    } else {
      // The first i is the target affect4 stores into, the second the operand of the addition.
      a.Keyword("globalvar", {kI, 4}).Keyword("globalvar", {kI, 4}).Keyword("intplus_cst", {1}).Keyword("affect4");
    }
    a.Jump("jump", "loop").Label("end").Keyword("returntrack");
    ScriptAssembler step;
    step.Keyword("globalvar", {kI, 4}).Keyword("globalvar", {kI, 4}).Keyword("intplus_cst", {1}).Keyword("affect4");
    if (!a.Ok() || !step.Ok()) return;

    ScriptModelSpec model;
    // vy starts at 2 and no code here changes it, so the call loop leaves 2 * kTurns in acc.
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
    ok = run.Start(kModelKey);
  }
  s32 Global(s32 offset) const {
    s32 v;
    std::memcpy(&v, run.Instance()->globalCurrent + offset, 4);
    return v;
  }
  void SetGlobal(s32 offset, s32 v) { std::memcpy(run.Instance()->globalCurrent + offset, &v, 4); }
};

inline void RunScript(benchmark::State& state, bool calls, u32 nodesPerTurn) {
  ScriptLoop loop(calls);
  if (!loop.ok) {
    state.SkipWithError("script loop not built");
    return;
  }
  for (auto _ : state) {
    // Without this reset the next iteration would find i at its limit and time an empty loop; acc
    // would keep growing and fail the check below.
    loop.SetGlobal(kI, 0);
    loop.SetGlobal(kAcc, 0);
    loop.run.RunFrame(0.0f);
  }
  if (loop.Global(kI) != kTurns || loop.Global(kAcc) != (calls ? 2 * kTurns : 0))
    state.SkipWithError("the script loop did not count to the end");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTurns);
  // kIsRate divides by the time and kInvert takes the reciprocal: 9 million nodes in 0.018 s give
  // 0.009 / 0.018 = 0.5, inverted to 2 ns.
  state.counters["ns_per_node"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kTurns * nodesPerTurn * 1e-9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// No standard library is opened, so the source can use only the language itself.
inline void RunLua(benchmark::State& state, const char* source, lua_Integer expected) {
  lua_State* L = luaL_newstate();
  if (luaL_dostring(L, source) != LUA_OK) {
    state.SkipWithError("lua loop not built");
    lua_close(L);
    return;
  }
  lua_Integer result = 0;
  for (auto _ : state) {
    // lua_call consumes the function and its argument and leaves one result; popping that keeps
    // the stack level across iterations.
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

inline constexpr char kLuaCountingLoop[] =
    "function count(n) local i = 0 while i < n do i = i + 1 end return i end";
inline constexpr char kLuaCallLoop[] =
    "function count(n)\n"
    "  local v = {x = 1, y = 2, z = 3}\n"
    "  local i, acc = 0, 0\n"
    "  local function step() i = i + 1 end\n"
    "  while i < n do step() acc = acc + v.y end\n"
    "  return acc\n"
    "end";

// The arithmetic loop: integers through Multiply, Add2 and Modulo, doubles through Add2,
// Multiply and Less2 (d halves its distance to 0.5 each turn, then stays there):
//   while (i < n) { acc = (acc + i * 3) % 1000; d = (d + 0.5) * 0.5; if (d < 0.25) acc++; i++ }
inline constexpr char kLuaArithmeticLoop[] =
    "function count(n)\n"
    "  local i, acc, d = 0, 0, 0.75\n"
    "  while i < n do\n"
    "    acc = (acc + i * 3) % 1000\n"
    "    d = (d + 0.5) * 0.5\n"
    "    if d < 0.25 then acc = acc + 1 end\n"
    "    i = i + 1\n"
    "  end\n"
    "  return acc\n"
    "end";
// acc after the arithmetic loop's turns.
inline lua_Integer ArithmeticLoopResult(s32 turns) {
  // The d branch is left out because it is not taken: d goes from 0.75 to 0.625, 0.5625 and on
  // towards 0.5, staying above 0.25. Three turns give acc 0, 3, 9.
  lua_Integer acc = 0;
  for (lua_Integer i = 0; i < turns; ++i) acc = (acc + i * 3) % 1000;
  return acc;
}

}  // namespace scriptloops
