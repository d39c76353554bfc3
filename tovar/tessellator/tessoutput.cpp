// After the sweep: contour bits carried to the vertices on and inside each contour,
// the inside faces split into triangles, and the output arrays.
#include <cstring>

#include "tovar/tessellator/tessellator.h"
#include "tovar/tessellator/tessgeom.h"
#include "tovar/tessellator/tesssweep.h"

namespace Tovar {
namespace {

constexpr u32 kScratchInitialEntries = 100;

// The vertices still to visit while flooding one contour's inside. It starts with
// 100 entries and doubles from the run's allocator when full.
class ScratchStack {
 public:
  explicit ScratchStack(const TessAllocator* allocator) : m_Allocator(allocator) {}
  ~ScratchStack() {
    if (m_Entries) m_Allocator->free(m_Allocator->userData, m_Entries);
  }
  ScratchStack(const ScratchStack&) = delete;
  ScratchStack& operator=(const ScratchStack&) = delete;

  void Push(TessVertex* v) {
    if (m_Count == m_Capacity) Grow();
    m_Entries[m_Count++] = v;
  }
  bool Empty() const { return m_Count == 0; }
  TessVertex* Pop() { return m_Entries[--m_Count]; }

 private:
  void Grow() {
    const u32 capacity = m_Capacity ? m_Capacity * 2 : kScratchInitialEntries;
    void* block = m_Allocator->allocate(m_Allocator->userData, capacity * sizeof(TessVertex*));
    if (!block) throw TessRunFailure{};
    if (m_Entries) {
      std::memcpy(block, m_Entries, m_Count * sizeof(TessVertex*));
      m_Allocator->free(m_Allocator->userData, m_Entries);
    }
    m_Entries = static_cast<TessVertex**>(block);
    m_Capacity = capacity;
  }

  const TessAllocator* m_Allocator;
  TessVertex** m_Entries = nullptr;
  u32 m_Count = 0;
  u32 m_Capacity = 0;
};

// Marks v inside contour b and queues it, unless it already lies on or inside b.
void Reach(TessVertex* v, u32 b, ScratchStack& stack) {
  if ((v->contourMask & b) || (v->insideMask & b)) return;
  v->insideMask |= b;
  stack.Push(v);
}

// A half-edge carrying b, or null when no edge carries it any more.
TessHalfEdge* FindEdgeCarrying(TessMesh* mesh, u32 b) {
  for (TessHalfEdge* e = mesh->eHead.e.next; e != &mesh->eHead.e; e = e->next) {
    if (e->mask & b) return e;
    if (e->twin->mask & b) return e->twin;
  }
  return nullptr;
}

void PropagateBit(TessMesh* mesh, u32 b, ScratchStack& stack, u32 halfEdgeCount) {
  TessHalfEdge* e = FindEdgeCarrying(mesh, b);
  if (!e) return;
  u32 steps = 0;
  // Along the contour: each vertex on it takes the bit, and the neighbours on its
  // inner side (counter-clockwise from the outgoing contour edge to the incoming one)
  // are reached.
  const TessVertex* start = e->org;
  do {
    e->org->contourMask |= b;
    for (TessHalfEdge* f = e->oNext; f != e && !(f->twin->mask & b); f = f->oNext) Reach(f->Dst(), b, stack);
    // On to the next contour edge; a lost mask ends the walk after one full turn.
    TessHalfEdge* next = e->lNext;
    TessHalfEdge* g = next;
    while (!(g->mask & b)) {
      g = g->oNext;
      if (g == next) return;
    }
    e = g;
    // A walk that keeps circling without meeting its start again (masks lost where a
    // contour touches itself) ends once it has taken more steps than there are edges.
  } while (e->org != start && ++steps < halfEdgeCount);
  // Flood the inside from the reached vertices.
  while (!stack.Empty()) {
    TessVertex* w = stack.Pop();
    if (w->contourMask & b) {
      // Reached before its turn on the contour walk: it lies on the contour.
      w->insideMask &= ~b;
      continue;
    }
    TessHalfEdge* f = w->anEdge;
    do {
      Reach(f->Dst(), b, stack);
      f = f->oNext;
    } while (f != w->anEdge);
  }
}

// Splits a monotone region into triangles, zig-zagging between its upper and lower
// chains from the right and fanning from the leftmost vertex at the end.
void TessellateMonoRegion(TessMesh* mesh, TessFace* face) {
  auto connect = [mesh](TessHalfEdge* a, TessHalfEdge* b) {
    TessHalfEdge* e = mesh->Connect(a, b);
    if (!e) throw TessRunFailure{};
    return e;
  };
  // Find the rightmost vertex. Where every vertex of the face lies within the
  // tolerance of the next, each walk stops after one turn.
  TessHalfEdge* up = face->anEdge;
  for (TessHalfEdge* start = up; VertLeq(up->Dst(), up->org);) {
    up = up->LPrev();
    if (up == start) break;
  }
  for (TessHalfEdge* start = up; VertLeq(up->org, up->Dst());) {
    up = up->lNext;
    if (up == start) break;
  }
  TessHalfEdge* lo = up->LPrev();
  while (up->lNext != lo) {
    if (VertLeq(up->Dst(), lo->org)) {
      while (lo->lNext != up &&
             (EdgeGoesLeft(lo->lNext) || EdgeSign(lo->org, lo->Dst(), lo->lNext->Dst()) < kTessTolerance)) {
        lo = connect(lo->lNext, lo)->twin;
      }
      lo = lo->LPrev();
    } else {
      while (lo->lNext != up &&
             (EdgeGoesRight(up->LPrev()) || -EdgeSign(up->Dst(), up->org, up->LPrev()->org) < kTessTolerance)) {
        up = connect(up, up->LPrev())->twin;
      }
      up = up->lNext;
    }
  }
  while (lo->lNext->lNext != up) lo = connect(lo->lNext, lo)->twin;
}

// The element mask of a triangle from its corners and edges (2 when no contour is
// found).
u32 ElementMask(TessHalfEdge* first) {
  u32 bits = 0;
  u32 common = ~0u;
  TessHalfEdge* e = first;
  do {
    bits |= e->org->insideMask | e->mask;
    common &= e->org->contourMask;
    e = e->lNext;
  } while (e != first);
  // Bits of contours through all three corners: inside when, turning from the
  // triangle around its first corner, the contour's incoming edge comes before its
  // outgoing one.
  const u32 undecided = common & ~bits;
  for (u32 t = 1; t != 0 && t <= undecided; t <<= 1) {
    if (!(undecided & t)) continue;
    for (TessHalfEdge* h = first->oNext; h != first; h = h->oNext) {
      if (h->mask & t) break;
      if (h->twin->mask & t) {
        bits |= t;
        break;
      }
    }
  }
  return bits ? bits : 2u;
}

template <class T>
T* AllocateOutput(TessState* state, u32 count) {
  if (count == 0) return nullptr;
  void* block = state->allocator.allocate(state->allocator.userData, count * static_cast<u32>(sizeof(T)));
  if (!block) state->outOfMemory = true;
  return static_cast<T*>(block);
}

}  // namespace

void TessPropagateContourBits(TessState* state) {
  ScratchStack stack(&state->allocator);
  TessMesh* mesh = state->mesh;
  u32 halfEdgeCount = 0;
  for (TessHalfEdge* e = mesh->eHead.e.next; e != &mesh->eHead.e; e = e->next) halfEdgeCount += 2;
  for (u32 b = 1; b != 0 && b < state->contourBit; b <<= 1) PropagateBit(mesh, b, stack, halfEdgeCount);
}

void TessTriangulateInside(TessMesh* mesh) {
  TessFace* next;
  for (TessFace* f = mesh->fHead.next; f != &mesh->fHead; f = next) {
    next = f->next;  // new triangles are linked before f and not visited again
    if (f->inside) TessellateMonoRegion(mesh, f);
  }
}

void TessWriteOutputs(TessState* state) {
  TessMesh* mesh = state->mesh;
  s32 vertexCount = 0;
  s32 elementCount = 0;
  for (TessVertex* v = mesh->vHead.next; v != &mesh->vHead; v = v->next) v->outputNumber = -1;
  for (TessFace* f = mesh->fHead.next; f != &mesh->fHead; f = f->next) {
    f->outputNumber = -1;
    if (!f->inside) continue;
    TessHalfEdge* e = f->anEdge;
    do {
      if (e->org->outputNumber == -1) e->org->outputNumber = vertexCount++;
      e = e->lNext;
    } while (e != f->anEdge);
    f->outputNumber = elementCount++;
  }

  const u32 vertices = static_cast<u32>(vertexCount);
  const u32 elements = static_cast<u32>(elementCount);
  state->outElements = AllocateOutput<s32>(state, elements * 6);
  if (state->outOfMemory) return;
  if (state->maskMode) {
    state->outElementMasks = AllocateOutput<u32>(state, elements);
    if (state->outOfMemory) return;
  }
  state->outVertices = AllocateOutput<f32>(state, vertices * 3);
  if (state->outOfMemory) return;
  state->outVertexIndices = AllocateOutput<s32>(state, vertices);
  if (state->outOfMemory) return;
  state->outVertexCount = vertexCount;
  state->outElementCount = elementCount;

  for (TessVertex* v = mesh->vHead.next; v != &mesh->vHead; v = v->next) {
    if (v->outputNumber < 0) continue;
    f32* out = state->outVertices + 3 * v->outputNumber;
    out[0] = v->x;
    out[1] = v->y;
    out[2] = v->z;
    state->outVertexIndices[v->outputNumber] = v->index;
  }
  s32* out = state->outElements;
  for (TessFace* f = mesh->fHead.next; f != &mesh->fHead; f = f->next) {
    if (!f->inside) continue;
    TessHalfEdge* e = f->anEdge;
    for (int k = 0; k < 3; ++k, e = e->lNext) out[k] = e->org->outputNumber;
    for (int k = 0; k < 3; ++k, e = e->lNext) {
      const TessFace* right = e->RFace();
      out[3 + k] = right && right->inside ? right->outputNumber : -1;
    }
    if (state->maskMode) state->outElementMasks[f->outputNumber] = ElementMask(f->anEdge);
    out += 6;
  }
}

}  // namespace Tovar
