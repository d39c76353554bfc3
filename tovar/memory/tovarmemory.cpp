/*
 * Sends the library's allocations through a table of three function pointers that starts out on
 * the engine allocator. Alloc, Realloc and Free read the table on every call, so SetMemoryHooks
 * redirects later calls at once, and a block may be freed by other hooks than those that allocated
 * it.
 */
#include "tovar/memory/tovarmemory.h"

#include "engine/base/memory/allocator.h"

namespace Tovar {
namespace {

const char* const kCategoryNames[] = {
    "Tovar::Undefined",         "Tovar::Managers",      "Tovar::NavMesh",        "Tovar::NavMeshManager",
    "Tovar::NavMeshGenerator",  "Tovar::Recast",        "Tovar::WildMagic",      "Tovar::Tesselation",
    "Tovar::Container",         "Tovar::MemStack_Internal", "Tovar::PathFinding", "Tovar::StackContainer",
    "Tovar::Keel",              "Tovar::Pool",          "Tovar::Links",          "Tovar::UseMemStack",
    nullptr,                    nullptr,                nullptr};
// One entry per value from Undefined to Last, 0x12 + 1 = 19, so a valid category cannot index past
// the table.
static_assert(sizeof(kCategoryNames) / sizeof(kCategoryNames[0]) == Category::Last - Category::Undefined + 1);

MemoryHooks g_Hooks = {&EngineAlloc, &EngineRealloc, &EngineFree};

}  // namespace

const char* GetCategoryName(u32 category) {
  if (category < Category::Undefined || category > Category::Last) return nullptr;
  return kCategoryNames[category - Category::Undefined];
}

void* EngineAlloc(u32 size, u32 alignment, u32 category, const char* tag) {
  return mem::AllocatorAlloc(size, alignment, category, 0, tag ? tag : "Unknown file", 0);
}
void* EngineRealloc(void* block, u32 size, u32 alignment) { return mem::AllocatorRealloc(block, size, alignment); }
void EngineFree(void* block) { mem::AllocatorFree(block, 0, 0); }

void* Alloc(u32 size, u32 alignment, u32 category, const char* tag) {
  return g_Hooks.alloc(size, alignment, category, tag);
}
void* Realloc(void* block, u32 size, u32 alignment) { return g_Hooks.realloc(block, size, alignment); }
// Null stops here, so a free hook is not called for it.
void Free(void* block) {
  if (block) g_Hooks.free(block);
}

void SetMemoryHooks(const MemoryHooks* hooks) {
  // Each member falls back on its own, so a table with only alloc set keeps the engine's realloc
  // and free. The pointers are copied, and the caller's table need not outlive the call.
  g_Hooks = {hooks && hooks->alloc ? hooks->alloc : &EngineAlloc,
             hooks && hooks->realloc ? hooks->realloc : &EngineRealloc,
             hooks && hooks->free ? hooks->free : &EngineFree};
}

}  // namespace Tovar
