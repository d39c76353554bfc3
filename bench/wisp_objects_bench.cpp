// The UI player's script objects beside Lua 5.4 tables on the same keys: member set and
// get by name on objects of 4 and of 64 members (interned names; Lua's interned string
// keys kept on its stack), and pushing then reading 10,000 array elements (Lua: rawseti
// and rawgeti). The player's blocks come from a context's pools and heap, as in the player.
#include <benchmark/benchmark.h>

#include <lua.hpp>
#include <string>
#include <vector>

#include "bench/wisp_benchheap.h"
#include "engine/base/memory/globalservices.h"
#include "wisp/core/scriptcore.h"
#include "wisp/core/scriptobject.h"
#include "wisp/runtime/fixedpool.h"
#include "wisp/runtime/memory.h"

namespace {

using wispbench::BenchAllocate;
using wispbench::BenchFree;

constexpr u32 kChunkSize = 0x10000;
constexpr s32 kElements = 10000;

void* BenchChunk(Wisp::HeapOwner*) { return mem::GetGlobalAllocator()->AllocateAlignedPlain(kChunkSize, kChunkSize); }
void BenchChunkFree(void* chunk, Wisp::HeapOwner*) { mem::GetGlobalAllocator()->FreeAligned(chunk); }

std::string KeyText(u32 i) { return "member" + std::to_string(i * 7919u % 1000003u); }

// A player heap and script core for one benchmark run.
struct PlayerBench {
  Wisp::HostHooks saved = Wisp::g_HostHooks;
  Wisp::ChunkRegistry registry;
  Wisp::ChunkRegistry* savedRegistry = nullptr;
  Wisp::HeapOwner owner;
  Wisp::HandlePoolSet* pools = nullptr;
  Wisp::Context context;
  Wisp::ScriptCore* core = nullptr;

  PlayerBench() {
    Wisp::g_HostHooks = Wisp::HostHooks{&BenchAllocate, &BenchFree, kChunkSize, &BenchChunk, &BenchChunkFree};
    registry.Init();
    savedRegistry = Wisp::g_ChunkRegistry.exchange(&registry);
    pools = new Wisp::HandlePoolSet(&owner);
    owner.pools = pools;
    context.Bind(nullptr, pools);
    core = new Wisp::ScriptCore(&context);
    core->Start();
  }
  ~PlayerBench() {
    delete core;
    owner.pools = nullptr;
    delete pools;
    Wisp::g_ChunkRegistry.store(savedRegistry);
    registry.Destroy();
    Wisp::g_HostHooks = saved;
  }
};

void BM_WispMemberSetGet(benchmark::State& state) {
  const u32 members = static_cast<u32>(state.range(0));
  PlayerBench bench;
  std::vector<Wisp::InternedName*> names;
  for (u32 i = 0; i < members; ++i) names.push_back(bench.core->InternName(KeyText(i).c_str()));
  Wisp::ScriptObject* object = bench.core->CreateObject();
  Wisp::Value value;
  for (Wisp::InternedName* name : names) object->SetMember(name, value, false, 0, 0);
  s64 sum = 0;
  for (auto _ : state) {
    for (u32 i = 0; i < members; ++i) {
      value.word = i << 3;  // an inline integer: nothing to free
      object->SetMember(names[i], value, false, 0, 1);
    }
    for (Wisp::InternedName* name : names) sum += object->FindMember(name)->value.GetInteger();
  }
  benchmark::DoNotOptimize(sum);
  object->Release();
  for (Wisp::InternedName* name : names) Wisp::InternedName::Release(name);
  state.SetItemsProcessed(state.iterations() * members * 2);
}

void BM_LuaFieldSetGet(benchmark::State& state) {
  const int members = static_cast<int>(state.range(0));
  lua_State* L = luaL_newstate();
  lua_checkstack(L, members + 8);
  lua_createtable(L, 0, 0);  // index 1: the table; then the keys
  for (int i = 0; i < members; ++i) {
    lua_pushstring(L, KeyText(static_cast<u32>(i)).c_str());
    lua_pushvalue(L, -1);
    lua_pushinteger(L, 0);
    lua_rawset(L, 1);
  }
  lua_Integer sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < members; ++i) {
      lua_pushvalue(L, 2 + i);
      lua_pushinteger(L, i);
      lua_rawset(L, 1);
    }
    for (int i = 0; i < members; ++i) {
      lua_pushvalue(L, 2 + i);
      lua_rawget(L, 1);
      sum += lua_tointeger(L, -1);
      lua_pop(L, 1);
    }
  }
  benchmark::DoNotOptimize(sum);
  lua_close(L);
  state.SetItemsProcessed(state.iterations() * members * 2);
}

void BM_WispArrayPushRead(benchmark::State& state) {
  PlayerBench bench;
  // With state.range(0) the element names are kept interned between runs (as a player's
  // other arrays keep them), else each run interns and frees them.
  std::vector<Wisp::InternedName*> kept;
  if (state.range(0))
    for (s32 i = 0; i < kElements; ++i) kept.push_back(bench.core->InternIndex(i));
  s64 sum = 0;
  for (auto _ : state) {
    Wisp::ScriptObject* array = bench.core->CreateArray();
    Wisp::Value value;
    for (s32 i = 0; i < kElements; ++i) {
      value.word = static_cast<u32>(i) << 3;
      array->PushElement(value, 0, 1);
    }
    for (s32 i = 0; i < kElements; ++i) {
      array->GetElement(i, value);
      sum += value.GetInteger();
    }
    value.Release(&bench.context);
    array->Release();
  }
  benchmark::DoNotOptimize(sum);
  for (Wisp::InternedName* name : kept) Wisp::InternedName::Release(name);
  state.SetItemsProcessed(state.iterations() * kElements * 2);
}

void BM_LuaArrayPushRead(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  lua_Integer sum = 0;
  for (auto _ : state) {
    lua_createtable(L, 0, 0);
    for (lua_Integer i = 0; i < kElements; ++i) {
      lua_pushinteger(L, i);
      lua_rawseti(L, -2, lua_rawlen(L, -2) + 1);
    }
    for (lua_Integer i = 1; i <= kElements; ++i) {
      lua_rawgeti(L, -1, i);
      sum += lua_tointeger(L, -1);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    lua_gc(L, LUA_GCSTEP, 0);
  }
  benchmark::DoNotOptimize(sum);
  lua_close(L);
  state.SetItemsProcessed(state.iterations() * kElements * 2);
}

}  // namespace

BENCHMARK(BM_WispMemberSetGet)->Arg(4)->Arg(64);
BENCHMARK(BM_LuaFieldSetGet)->Arg(4)->Arg(64);
BENCHMARK(BM_WispArrayPushRead)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LuaArrayPushRead)->Unit(benchmark::kMicrosecond);
