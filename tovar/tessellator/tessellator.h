// The polygon tessellator: closed contours in, connected triangles out, with one bit
// per contour telling which contours contain each triangle. A run lives in a TessState
// and takes all its memory from a TessAllocator record; the Tessellator's record hands
// out bump allocations from TessMemPool, an arena of at most four 64 KiB blocks that
// is reset before every run, so a run never reaches the engine allocator once the blocks
// exist. Only one run at a time in the whole library (one arena, one scratch stack).
#pragma once

#include "keel/core/types.h"

namespace Tovar {

struct Vector4;
struct TessDict;
class TessEventQueue;
class TessMesh;
struct TessVertex;

// Where a run's memory comes from. Requests are sizes in bytes; reallocate may be null
// (the event queue then cannot grow). userData is the first argument of all three.
struct TessAllocator {
  void* (*allocate)(void* userData, u32 size);
  void* (*reallocate)(void* userData, void* block, u32 size);
  void (*free)(void* userData, void* block);
  void* userData;
  u32 sizes[5];        // carried and never read
  u32 extraVertices;   // spare event-queue slots beyond the vertex count (at least 8 are kept)
};

// The C heap's record (malloc, realloc, free), used when Init gets none.
void* TessDefaultAlloc(void* userData, u32 size);
void* TessDefaultRealloc(void* userData, void* block, u32 size);
void TessDefaultFree(void* userData, void* block);
extern const TessAllocator kTessDefaultAllocator;

// One 64 KiB block of the arena.
struct Block {
  u8* data;
  u32 fill;     // bytes handed out
  Block* next;
};

// The tessellator's arena: blocks in use (newest first, its head the current block)
// and emptied spare blocks, together at most maxBlocks. Main thread, one run at a time.
class TessMemPool {
 public:
  // Makes one spare block ready (none when the engine allocator refuses it).
  TessMemPool();
  TessMemPool(const TessMemPool&) = delete;
  TessMemPool& operator=(const TessMemPool&) = delete;

  // A new empty block, or null when the pool holds maxBlocks or memory is refused.
  Block* NewBlock();
  // The record's allocate function: size bytes from the current block, a spare block or
  // a new one; null when none can take it. A request larger than a block is refused.
  // Sizes are rounded up to 8 bytes so that records of pointers stay aligned.
  static void* Alloc(void* pool, u32 size);
  // Every block in use becomes a spare block again; nothing goes back to the engine.
  static void Reset(TessMemPool* pool);
  // Frees every block of one list through the engine allocator; the head becomes empty.
  static void FreeBlockList(Block** head);

  Block* inUse = nullptr;
  Block* spare = nullptr;
  u32 blockSize = 65536;
  u32 maxBlocks = 4;
  u32 inUseCount = 0;
  u32 spareCount = 0;
};

// The tessellator the dynamic-operation manager owns: its arena and the allocator
// record every run gets (the pool's bump allocation, no reallocate, a free that does
// nothing, 16 extra queue slots).
class Tessellator {
 public:
  // Allocated and constructed under the manager's memory category; null when refused.
  static Tessellator* Create();
  // Frees both block lists of the pool, the pool and the tessellator.
  static void Destroy(Tessellator* tessellator);

  Tessellator();
  Tessellator(const Tessellator&) = delete;
  Tessellator& operator=(const Tessellator&) = delete;

  TessMemPool* pool;        // null when its allocation was refused
  TessAllocator allocator;
};

// Called for a vertex the sweep creates where two edges cross: its coordinates in,
// the vertex index it is to carry out.
using TessNewVertexCallback = void (*)(const f32* coordinates, void* userData, s32* outIndex);

// One run of the tessellator. Init, AddContour once per contour, Tessellate, read the
// outputs, ReleaseOutputs. Not reused for a second run.
struct TessState {
  // Copies the allocator record (the C heap's when null), stores the mask mode and the
  // callback's user data and clears everything else.
  void Init(const TessAllocator* allocator, bool maskMode, void* callbackUserData);
  // Replaces the new-vertex callback (null: intersection vertices get index -1).
  void SetNewVertexCallback(TessNewVertexCallback callback, void* userData);
  // Adds one closed contour of count points (x, y, z; w ignored), with the caller's
  // vertex indices or, for null, the run's counter. A failure sets outOfMemory, which
  // makes Tessellate answer 0. In mask mode a 32nd contour is refused the same way
  // (its bit would wrap the end marker to 0), and so is a point that is not finite.
  void AddContour(const Vector4* points, const s32* indices, u32 count);
  // Tessellates the contours with the positive winding rule: 1 on success, 0 on failure.
  // Frees the previous outputs first. Never throws.
  int Tessellate();
  // Frees the mesh (with its elements), the sweep's structures and the output arrays.
  void ReleaseOutputs();

  TessMesh* mesh;
  f32 bounds[4];               // minimum s, minimum t, maximum s, maximum t
  s32 windingRule;             // 2: inside where the winding number is above zero
  TessDict* dict;
  TessEventQueue* eventQueue;
  TessVertex* event;           // the sweep's current event
  s32 vertexIndexCounter;
  f32* outVertices;            // x, y, z per output vertex
  s32* outVertexIndices;       // one index per output vertex
  s32 outVertexCount;
  s32* outElements;            // per triangle: 3 vertex numbers, 3 neighbour numbers (-1: none)
  u32* outElementMasks;        // per triangle (mask mode)
  s32 outElementCount;
  bool maskMode;
  u32 contourBit;              // the bit of the last contour added; 0 before the first
  TessNewVertexCallback newVertexCallback;
  void* callbackUserData;
  TessAllocator allocator;
  bool outOfMemory;

 private:
  void FreeOutputs();
  void FreeRunStructures();
};

}  // namespace Tovar
