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
class NavMesh;
template <class T>
class Array;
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

  // Tessellates an actor's outline together with the polygons it is cut into, in mask
  // mode, and appends the triangles to the caller's lists (see below). Each contour is
  // turned clockwise in x-y first, reversed in place (with its indices) when needed.
  // The outline goes with every batch of up to 30 polygons. Triangles get the code
  // (p << 1) | inside: inside tells that the triangle lies inside the outline, p - 1 is
  // the last-listed polygon containing it (p = 0: none). Vertices made where edges cross
  // go into the mesh's vertex pool. No polygon: true at once. False when a batch fails
  // (earlier batches stay appended) or the lists cannot grow.
  bool TessellatePatch(Array<Vector4>* const* polygonPoints, Array<s32>* const* polygonIndices, u32 polygonCount,
                       Array<Vector4>& outlinePoints, Array<s32>& outlineVertices, Array<s32>& triangles,
                       Array<s32>& neighbours, NavMesh* mesh);
  // Tessellates one contour as given, no masks, every triangle with code 1. Fewer than 3
  // points empty both lists and answer false; a failed run leaves them as they were.
  bool TessellateContour(const Array<Vector4>& contour, const Array<s32>& indices, Array<s32>& triangles,
                         Array<s32>& neighbours, NavMesh* mesh);

  TessMemPool* pool;        // null when its allocation was refused
  TessAllocator allocator;
};

// The appended records: per triangle four words in triangles (the pool indices of the
// tessellator's corners 1, 0 and 2, which turns them back to counter-clockwise, then
// the code) and three in neighbours (for the edges corner 0 to 1, 1 to 2, 2 to 0 the
// position of the triangle across in the caller's whole list, -1 for none).

// Called for a vertex the sweep creates where two edges cross: its coordinates in,
// the vertex index it is to carry out.
using TessNewVertexCallback = void (*)(const f32* coordinates, void* userData, s32* outIndex);

// The callback Init installs: the point goes into the vertex pool of the NavMesh given as
// user data, unused and fixed, and its pool index comes out. Without a mesh, or when the
// pool cannot grow, the index stays -1.
void AddIntersectionVertex(const f32* coordinates, void* userData, s32* outIndex);

// Twice the polygon's vector area: the sum of p(i) x p(i + 1), z positive for a polygon
// turning counter-clockwise in x-y; zero for fewer than 3 points. A triangle with a side
// whose squared length is below 0.001 answers (0, 0, 1, 0).
Vector4 PolygonNormal(const Array<Vector4>& polygon);
void ReversePoints(Array<Vector4>& polygon);
void ReversePointsAndIndices(Array<Vector4>& polygon, Array<s32>& indices);

// One run of the tessellator. Init, AddContour once per contour, Tessellate, read the
// outputs, ReleaseOutputs. Not reused for a second run.
struct TessState {
  // Copies the allocator record (the C heap's when null), stores the mask mode, installs
  // AddIntersectionVertex with the user data and clears everything else.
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
