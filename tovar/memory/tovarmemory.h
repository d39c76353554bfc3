// Where the navigation library's memory comes from: every allocation goes through
// Alloc, Realloc and Free, which hand it to the engine allocator's plain entry points
// with a memory category (0x0F000000-0x0F000012, the first sixteen named) and, for
// long-lived objects, a tag naming the class. The category and the tag only travel
// with the call for the engine's bookkeeping.
#pragma once

#include "keel/core/types.h"

namespace Tovar {

// The library's memory categories.
namespace Category {
constexpr u32 Undefined = 0x0F000000;  // lower bound of the valid range only
constexpr u32 Managers = 0x0F000001;   // the singletons Initialize creates
constexpr u32 NavMesh = 0x0F000002;
constexpr u32 NavMeshManager = 0x0F000003;
constexpr u32 NavMeshGenerator = 0x0F000004;
constexpr u32 Recast = 0x0F000005;
constexpr u32 WildMagic = 0x0F000006;
constexpr u32 Tesselation = 0x0F000007;
constexpr u32 Container = 0x0F000008;  // default of every container
constexpr u32 MemStack_Internal = 0x0F000009;
constexpr u32 PathFinding = 0x0F00000A;
constexpr u32 StackContainer = 0x0F00000B;  // containers that live for one call
constexpr u32 Keel = 0x0F00000C;            // the memory adapter and what it allocates
constexpr u32 Pool = 0x0F00000D;
constexpr u32 Links = 0x0F00000E;
constexpr u32 UseMemStack = 0x0F00000F;
constexpr u32 Last = 0x0F000012;  // 0x0F000010-0x0F000012 are valid and unnamed
}  // namespace Category

// The category's name ("Tovar::Container"), or null for an unnamed or invalid one.
const char* GetCategoryName(u32 category);
// The category a container allocates under: its own when valid, else Container.
constexpr u32 ValidCategory(u32 category) {
  return category >= Category::Undefined && category <= Category::Last ? category : Category::Container;
}

// A block of at least size bytes with the alignment, or null when the engine
// allocator has none. tag: the class or container name, or null.
void* Alloc(u32 size, u32 alignment, u32 category, const char* tag);
// The block moved or grown with its contents kept; null (the block stays) on failure.
void* Realloc(void* block, u32 size, u32 alignment);
// Frees memory the library allocated (null does nothing). The host releases with it the
// element storage of library arrays that library calls filled for it.
void Free(void* block);

// The three entry points behind Alloc, Realloc and Free; tests install recording or
// refusing ones. A null table, or a null member, restores the engine allocator's.
struct MemoryHooks {
  void* (*alloc)(u32 size, u32 alignment, u32 category, const char* tag);
  void* (*realloc)(void* block, u32 size, u32 alignment);
  void (*free)(void* block);
};
// Main thread, while no other thread allocates through the library.
void SetMemoryHooks(const MemoryHooks* hooks);

// The engine allocator's entry points, for hooks that forward to them.
void* EngineAlloc(u32 size, u32 alignment, u32 category, const char* tag);
void* EngineRealloc(void* block, u32 size, u32 alignment);
void EngineFree(void* block);

}  // namespace Tovar
