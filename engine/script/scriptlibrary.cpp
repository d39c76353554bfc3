/*
 * Loads the function tables that the configured global library file lists, and holds them together
 * with their variable buffers until they are released. Load queues one request per reference,
 * flushes the loader service and then prepares the tables that arrived; it starts with Release, so
 * a second Load drops the earlier set first. Lookups go through the parallel arrays g_Tables and
 * g_Keys, which share one index and g_TableCount. Table(i) is null for an entry that did not load,
 * so a walk has to test it.
 */
#include <cstring>

#include "engine/base/loa/interface.h"
#include "engine/base/memory/allocator.h"
#include "engine/script/scriptconfig.h"
#include "engine/script/scriptloader.h"
#include "engine/script/scriptruntime.h"

namespace {

// The library file lists its function tables as references of kind -1.
constexpr s32 kLibraryTableKind = -1;
u32* g_Tables = nullptr;  // Ref32 words of the loaded tables
u32* g_Keys = nullptr;    // their file keys, in the same order
u32 g_TableCount = 0;

// A holder: an array of one buffer pointer, the buffer of size bytes (zeroed).
u8** NewHolder(u32 size) {
  auto** holder = static_cast<u8**>(mem::AllocatorAlloc(sizeof(u8*), 16));
  if (!holder) return nullptr;
  holder[0] = static_cast<u8*>(mem::AllocatorAlloc(size, 16));
  // The outer pointer is returned even if this buffer could not be allocated, so users test
  // holder[0] as well as the holder.
  if (holder[0]) std::memset(holder[0], 0, size);
  return holder;
}

}  // namespace

u32 ScriptLibrary::Load() {
  Release();
  const u32 fileKey = script::ConfigKey("SCR_GlobalLibrary");
  loa::Interface* service = loa::GetInterface();
  if (fileKey == 0 || !service) return 0;
  const u32 count = ScriptLoader::ListReferences(fileKey, kLibraryTableKind, nullptr, 0);
  if (count == 0) return 0;
  auto* keys = static_cast<u32*>(mem::AllocatorAlloc(count * 4, 16));
  g_Tables = static_cast<u32*>(mem::AllocatorAlloc(count * 4, 16));
  if (!keys || !g_Tables) {
    if (keys) mem::AllocatorFree(keys);
    if (g_Tables) mem::AllocatorFree(g_Tables);
    g_Tables = nullptr;
    return 0;
  }
  const u32 listed = ScriptLoader::ListReferences(fileKey, kLibraryTableKind, keys, count);
  // ListReferences returns how many it found, not how many it stored, so the count is clamped to
  // the room in keys.
  g_TableCount = listed < count ? listed : count;
  std::memset(g_Tables, 0, count * 4);
  for (u32 i = 0; i < g_TableCount; ++i)
    service->Request(keys[i], &g_Tables[i], &ScriptLoader::LoadFunctionTable, 0, 0);
  g_Keys = keys;
  // The loop below reads the tables at once, so the queued requests must be carried out first.
  service->Flush();
  u32 loaded = 0;
  for (u32 i = 0; i < g_TableCount; ++i) {
    ScriptFunctionTable* table = Table(i);
    if (!table) continue;
    ++loaded;
    const u32 size = table->vars ? table->vars->bufferSize : 0;
    if (size && !table->holders.initial) {
      table->holders.initial = NewHolder(size);
      table->holders.current = NewHolder(size);
      u8* initial = table->holders.initial ? table->holders.initial[0] : nullptr;
      // The loader keeps bufferSize / 4 words: with a size of 10 there are 8 bytes to copy, and
      // the last 2 stay zero.
      if (initial && table->vars->hasInitialData && table->vars->initialData)
        std::memcpy(initial, table->vars->initialData, size & ~3u);  // whole words only
    }
    for (u32 k = 0; k < table->count; ++k) table->functions[k].flags |= ScriptFunction::kSharedVars;
    if (!(table->flags & ScriptFunctionTable::kLinked)) {
      for (u32 k = 0; k < table->count; ++k)
        ScriptLoader::LinkNodeList(table->functions[k].nodes, table->functions[k].unitCount);
      table->flags |= ScriptFunctionTable::kLinked;
    }
  }
  return loaded;
}

void ScriptLibrary::Release() {
  // Advanced before the tables go, because a bound signal can point at a function inside one of
  // them.
  ScriptModel::AdvanceBindingGeneration();
  for (u32 i = 0; i < g_TableCount; ++i)
    if (ScriptFunctionTable* table = Table(i)) ScriptLoader::ReleaseFunctionTable(table);
  if (g_Tables) mem::AllocatorFree(g_Tables);
  if (g_Keys) mem::AllocatorFree(g_Keys);
  g_Tables = nullptr;
  g_Keys = nullptr;
  g_TableCount = 0;
}

u32 ScriptLibrary::TableKey(u32 i) { return i < g_TableCount && g_Keys ? g_Keys[i] : 0; }

u8* ScriptLibrary::VariablesOfKey(u32 key) {
  // Key 0 matches nothing, and the first table with the key decides, even if it has no buffer.
  for (u32 i = 0; key && i < g_TableCount; ++i) {
    if (TableKey(i) != key) continue;
    const ScriptFunctionTable* table = Table(i);
    return table && table->holders.current ? table->holders.current[0] : nullptr;
  }
  return nullptr;
}

u32 ScriptLibrary::TableCount() { return g_TableCount; }

ScriptFunctionTable* ScriptLibrary::Table(u32 i) {
  return i < g_TableCount ? ScriptRecordAt<ScriptFunctionTable>(g_Tables[i]) : nullptr;
}

void ScriptLibrary::ResetFlaggedVariables() {
  for (u32 i = 0; i < g_TableCount; ++i) {
    const ScriptFunctionTable* table = Table(i);
    if (!table || !table->vars || !table->holders.initial || !table->holders.current) continue;
    const ScriptVarBlock& block = *table->vars;
    u8* initial = table->holders.initial[0];
    u8* current = table->holders.current[0];
    if (!initial || !current) continue;
    const s64 base = block.baseOffset < 0 ? 0 : block.baseOffset;
    for (u32 k = 0; k < block.entryCount; ++k) {
      const ScriptVarEntry& e = block.entries[k];
      const s64 start = static_cast<s64>(e.offset) - base;
      // With a base of 100, an entry at offset 108 of size 4 covers bytes 8 to 11 of both buffers;
      // one that leaves the buffer is skipped.
      if (!(e.flags & ScriptVarEntry::kFlagReset) || start < 0 || start + e.size > block.bufferSize) continue;
      std::memcpy(current + start, initial + start, e.size);
    }
  }
}
