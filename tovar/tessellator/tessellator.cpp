/*
 * Supplies the memory and the run control for turning closed contours into triangles. A TessState
 * is set up by Init, takes its contours through AddContour, which builds one half-edge loop per
 * contour in a shared mesh, and hands that mesh through projection, sweep, triangulation and
 * output in Tessellate. Failures while contours are added are only recorded in outOfMemory, so
 * callers learn of them from Tessellate's result. With the Tessellator's record, memory comes from
 * a bump arena whose blocks move between an in-use and a spare list, and outputs must be read
 * before the next Reset.
 */
#include "tovar/tessellator/tessellator.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "tovar/memory/tovarmemory.h"
#include "tovar/types/navtypes.h"
#include "tovar/tessellator/tessmesh.h"
#include "tovar/tessellator/tessqueue.h"
#include "tovar/tessellator/tesssweep.h"

namespace Tovar {
namespace {

constexpr u32 kPoolAlignment = 8;  // the pool hands out records of pointers
constexpr u32 kTessellatorExtraVertices = 16;
constexpr u32 kMaskModeLastContourBit = 0x40000000u;  // bit of the 31st contour

// A bump arena cannot take back a single allocation; the memory returns when Reset recycles the
// blocks. The function must exist because FreeOutputs calls the record's free without testing it
// for null.
void PoolFree(void*, void*) {}

}  // namespace

// --- Allocator records ---

void* TessDefaultAlloc(void*, u32 size) { return std::malloc(size); }
void* TessDefaultRealloc(void*, void* block, u32 size) { return std::realloc(block, size); }
void TessDefaultFree(void*, void* block) { std::free(block); }

const TessAllocator kTessDefaultAllocator = {&TessDefaultAlloc, &TessDefaultRealloc, &TessDefaultFree, nullptr,
                                             {0, 0, 0, 0, 0},   0};

// --- Arena ---

TessMemPool::TessMemPool() {
  // A refusal here leaves the pool empty but usable, since Alloc asks for a block again when both
  // lists are empty.
  if (Block* block = NewBlock()) {
    block->next = spare;
    spare = block;
    ++spareCount;
  }
}

// The new block is neither linked nor counted here; the caller must do both, or the limit of
// blocks no longer holds.
Block* TessMemPool::NewBlock() {
  if (inUseCount + spareCount >= maxBlocks) return nullptr;
  Block* block = static_cast<Block*>(Tovar::Alloc(sizeof(Block), alignof(Block), Category::NavMesh, "Block"));
  if (!block) return nullptr;
  block->data = static_cast<u8*>(Tovar::Alloc(blockSize, kPoolAlignment, Category::NavMesh, nullptr));
  if (!block->data) {
    Tovar::Free(block);
    return nullptr;
  }
  block->fill = 0;
  block->next = nullptr;
  return block;
}

void* TessMemPool::Alloc(void* poolData, u32 size) {
  TessMemPool* pool = static_cast<TessMemPool*>(poolData);
  // A request no block can take is refused: the run fails instead of overrunning one.
  if (size > pool->blockSize) return nullptr;
  // Rounds up to a multiple of 8: 13 becomes 20, then 16 once the low bits are cleared. As
  // blockSize is itself a multiple of 8, a size that passed the check above still fits an empty
  // block.
  size = (size + kPoolAlignment - 1) & ~(kPoolAlignment - 1);
  Block* block = pool->inUse;
  // Only the newest block is tried. With 65000 bytes filled, 536 remain, so a request for 600
  // moves on and that tail stays unused until Reset.
  if (!block || pool->blockSize - block->fill < size) {
    if (pool->spare) {
      block = pool->spare;
      pool->spare = block->next;
      --pool->spareCount;
    } else {
      block = pool->NewBlock();
      if (!block) return nullptr;
    }
    block->next = pool->inUse;
    pool->inUse = block;
    ++pool->inUseCount;
  }
  void* result = block->data + block->fill;
  block->fill += size;
  return result;
}

void TessMemPool::Reset(TessMemPool* pool) {
  while (Block* block = pool->inUse) {
    pool->inUse = block->next;
    // Alloc takes spare blocks without clearing them, so fill must return to 0 here.
    block->fill = 0;
    block->next = pool->spare;
    pool->spare = block;
    --pool->inUseCount;
    ++pool->spareCount;
  }
}

// The pool's counts are not adjusted, so this suits only a pool about to be destroyed, as in
// Destroy.
void TessMemPool::FreeBlockList(Block** head) {
  while (Block* block = *head) {
    *head = block->next;
    Tovar::Free(block->data);
    Tovar::Free(block);
  }
}

// --- Tessellator ---

Tessellator* Tessellator::Create() {
  void* block = Tovar::Alloc(sizeof(Tessellator), alignof(Tessellator), Category::NavMeshManager, "Tessellator");
  return block ? new (block) Tessellator() : nullptr;
}

void Tessellator::Destroy(Tessellator* tessellator) {
  if (!tessellator) return;
  // The blocks go first, because the pool holds the only list heads that lead to them.
  if (TessMemPool* pool = tessellator->pool) {
    TessMemPool::FreeBlockList(&pool->inUse);
    TessMemPool::FreeBlockList(&pool->spare);
    pool->~TessMemPool();
    Tovar::Free(pool);
  }
  tessellator->~Tessellator();
  Tovar::Free(tessellator);
}

Tessellator::Tessellator() {
  void* block = Tovar::Alloc(sizeof(TessMemPool), alignof(TessMemPool), Category::NavMesh, "TessMemPool");
  pool = block ? new (block) TessMemPool() : nullptr;
  allocator = {};
  allocator.allocate = &TessMemPool::Alloc;
  allocator.free = &PoolFree;
  // Alloc is static and finds its pool through this pointer. Init copies the record, so the
  // Tessellator must outlive every state that uses it.
  allocator.userData = pool;
  allocator.extraVertices = kTessellatorExtraVertices;
}

// --- One run ---

void TessState::Init(const TessAllocator* record, bool maskModeOn, void* userData) {
  mesh = nullptr;
  for (f32& b : bounds) b = 0.0f;
  windingRule = 0;
  dict = nullptr;
  eventQueue = nullptr;
  event = nullptr;
  vertexIndexCounter = 0;
  outVertices = nullptr;
  outVertexIndices = nullptr;
  outVertexCount = 0;
  outElements = nullptr;
  outElementMasks = nullptr;
  outElementCount = 0;
  maskMode = maskModeOn;
  contourBit = 0;
  newVertexCallback = &AddIntersectionVertex;
  callbackUserData = userData;
  allocator = record ? *record : kTessDefaultAllocator;
  outOfMemory = false;
}

// Call it after Init, which would otherwise put the default callback back.
void TessState::SetNewVertexCallback(TessNewVertexCallback callback, void* userData) {
  newVertexCallback = callback;
  callbackUserData = userData;
}

void TessState::AddContour(const Vector4* points, const s32* indices, u32 count) {
  if (maskMode && contourBit >= kMaskModeLastContourBit) {
    outOfMemory = true;
    return;
  }
  // The sweep cannot order a point that is not finite.
  for (u32 i = 0; i < count; ++i) {
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y) || !std::isfinite(points[i].z)) {
      outOfMemory = true;
      return;
    }
  }
  if (!mesh) {
    mesh = TessMesh::Create(&allocator);
    if (!mesh) {
      outOfMemory = true;
      return;
    }
  }
  // The bit advances once per accepted contour: 1, 2, 4 and so on, with 0 meaning none yet.
  contourBit = contourBit == 0 ? 1u : contourBit << 1;
  TessHalfEdge* e = nullptr;
  for (u32 i = 0; i < count; ++i) {
    if (!e) {
      // The first point: a one-edge loop.
      e = mesh->MakeEdge();
      if (!e || !mesh->Splice(e, e->twin)) {
        outOfMemory = true;
        return;
      }
    } else {
      // Split the current edge; the new vertex is the origin of its left-next.
      if (!mesh->SplitEdge(e)) {
        outOfMemory = true;
        return;
      }
      e = e->lNext;
    }
    TessVertex* v = e->org;
    v->x = points[i].x;
    v->y = points[i].y;
    v->z = points[i].z;
    // The counter runs on across contours: one of 4 points and one of 3 get indices 0 to 3 and 4
    // to 6.
    v->index = indices ? indices[i] : vertexIndexCounter++;
    // The two halves carry opposite values, so crossing the edge one way adds a turn and crossing
    // back removes it.
    e->winding = 1;
    e->twin->winding = -1;
    v->contourMask |= contourBit;
  }
}

void TessState::FreeOutputs() {
  auto release = [this](void* block) {
    if (block) allocator.free(allocator.userData, block);
  };
  release(outVertices);
  release(outElements);
  release(outVertexIndices);
  release(outElementMasks);
  outVertices = nullptr;
  outElements = nullptr;
  outVertexIndices = nullptr;
  outElementMasks = nullptr;
  outVertexCount = 0;
  outElementCount = 0;
}

void TessState::FreeRunStructures() {
  TessDict::Destroy(dict);
  dict = nullptr;
  TessEventQueue::Destroy(eventQueue);
  eventQueue = nullptr;
  event = nullptr;
  TessMesh::Destroy(mesh);
  mesh = nullptr;
}

int TessState::Tessellate() {
  FreeOutputs();
  vertexIndexCounter = 0;
  windingRule = 2;
  try {
    // There is no mesh when no contour was accepted, or when an earlier run has already freed it.
    if (!mesh) return 0;
    if (outOfMemory) {
      // A contour was cut short: the run cannot succeed, so it ends before the sweep
      // meets the half-built contour.
      FreeRunStructures();
      return 0;
    }
    mesh->maskMode = maskMode;
    // After three contours with bits 1, 2 and 4 the marker is 8, one above the last bit in use.
    contourBit = contourBit == 0 ? 1u : contourBit << 1;  // the end marker
    if (maskMode) mesh->MarkContourEdges();
    TessProjectVertices(this);
    TessComputeInterior(this);
    if (maskMode) TessPropagateContourBits(this);
    TessTriangulateInside(mesh);
    TessWriteOutputs(this);
    FreeRunStructures();
    // The flag was clear when the stages began, so 0 here means one of them set it without
    // throwing.
    return outOfMemory ? 0 : 1;
  } catch (const TessRunFailure&) {
    // The mesh and sweep structures stay allocated on this path until ReleaseOutputs frees them.
    return 0;
  }
}

void TessState::ReleaseOutputs() {
  FreeRunStructures();
  FreeOutputs();
}

}  // namespace Tovar
