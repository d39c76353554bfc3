#include "tovar/tessellator/tesssweep.h"

#include <algorithm>

#include "tovar/tessellator/tessellator.h"
#include "tovar/tessellator/tessgeom.h"
#include "tovar/tessellator/tessqueue.h"

namespace Tovar {
namespace {

constexpr f32 kMinSentinelGap = 1.0f;

[[noreturn]] void Fail() { throw TessRunFailure{}; }

template <class T>
T* Check(T* result) {
  if (!result) Fail();
  return result;
}
void Check(bool ok) {
  if (!ok) Fail();
}

// --- Edge ordering ---

// Whether reg1's upper edge lies below (or at) reg2's at the current event. The
// comparisons allow the tolerance: x <= 0 reads x < e, x >= 0 reads -x < e.
bool EdgeLeq(const TessState* state, const TessRegion* reg1, const TessRegion* reg2) {
  const TessVertex* event = state->event;
  const TessHalfEdge* e1 = reg1->eUp;
  const TessHalfEdge* e2 = reg2->eUp;
  if (e1->Dst() == event) {
    if (e2->Dst() == event) {
      // Both edges end at the event: order by slope.
      if (VertLeq(e1->org, e2->org)) return EdgeSign(e2->Dst(), e1->org, e2->org) < kTessTolerance;
      return -EdgeSign(e1->Dst(), e2->org, e1->org) < kTessTolerance;
    }
    return EdgeSign(e2->Dst(), event, e2->org) < kTessTolerance;
  }
  if (e2->Dst() == event) return -EdgeSign(e1->Dst(), event, e1->org) < kTessTolerance;
  const f32 t1 = EdgeEval(e1->Dst(), event, e1->org);
  const f32 t2 = EdgeEval(e2->Dst(), event, e2->org);
  return t2 - t1 < kTessTolerance;
}

// --- Sweep ---

class Sweep {
 public:
  explicit Sweep(TessState* state) : m_State(state), m_Mesh(state->mesh), m_Allocator(&state->allocator) {}
  void Run();

 private:
  TessRegion* Below(TessRegion* r) const { return r->nodeUp->prev->key; }
  TessRegion* Above(TessRegion* r) const { return r->nodeUp->next->key; }
  TessDict* Dict() const { return m_State->dict; }
  TessVertex* Event() const { return m_State->event; }

  void RemoveDegenerateEdges();
  void InitEventQueue();
  void AddSentinel(f32 sMin, f32 sMax, f32 t);
  void DoneEdgeDict();
  void RemoveDegenerateFaces();

  void DeleteRegion(TessRegion* reg);
  void DeleteEdge(TessHalfEdge* e);
  void Unqueue(TessVertex* v);
  void FixUpperEdge(TessRegion* reg, TessHalfEdge* newEdge);
  TessRegion* TopLeftRegion(TessRegion* reg);
  TessRegion* TopRightRegion(TessRegion* reg);
  TessRegion* AddRegionBelow(TessRegion* regAbove, TessHalfEdge* eNewUp);
  void ComputeWinding(TessRegion* reg);
  void FinishRegion(TessRegion* reg);
  TessHalfEdge* FinishLeftRegions(TessRegion* regFirst, TessRegion* regLast);
  void AddRightEdges(TessRegion* regUp, TessHalfEdge* eFirst, TessHalfEdge* eLast, TessHalfEdge* eTopLeft,
                     bool cleanUp);
  void IntersectionData(TessVertex* isect, const TessVertex* orgUp, const TessVertex* dstUp,
                        const TessVertex* orgLo, const TessVertex* dstLo);
  bool CheckForRightSplice(TessRegion* regUp);
  bool CheckForLeftSplice(TessRegion* regUp);
  bool CheckForIntersect(TessRegion* regUp);
  void WalkDirtyRegions(TessRegion* regUp);
  void ConnectRightVertex(TessRegion* regUp, TessHalfEdge* eBottomLeft);
  void ConnectLeftDegenerate(TessRegion* regUp, TessVertex* vEvent);
  void ConnectLeftVertex(TessVertex* vEvent);
  void SweepEvent(TessVertex* vEvent);

  TessState* m_State;
  TessMesh* m_Mesh;
  const TessAllocator* m_Allocator;
};

void AddWinding(TessHalfEdge* eDst, const TessHalfEdge* eSrc) {
  eDst->winding += eSrc->winding;
  eDst->twin->winding += eSrc->twin->winding;
}

void Sweep::DeleteRegion(TessRegion* reg) {
  reg->eUp->activeRegion = nullptr;
  Dict()->Delete(reg->nodeUp);
  m_Allocator->free(m_Allocator->userData, reg);
}

// Deletes an edge that no region holds any more. The tolerant ordering is not
// transitive (vertices in a chain, each within 1e-4 of the next; rounding near 1e-4 at
// large coordinates) and can put both halves of one edge in the dictionary; the run
// then fails rather than free an edge a region still holds.
void Sweep::DeleteEdge(TessHalfEdge* e) {
  if (e->activeRegion || e->twin->activeRegion) Fail();
  Check(m_Mesh->Delete(e));
}

// Takes a vertex out of the event queue when it is still there (a vertex that has left
// it, or never entered it, carries the invalid handle).
void Sweep::Unqueue(TessVertex* v) {
  if (v->pqHandle == kTessInvalidHandle) return;
  m_State->eventQueue->Delete(v->pqHandle);
  v->pqHandle = kTessInvalidHandle;
}

// Replaces a region's temporary upper edge by a real one.
void Sweep::FixUpperEdge(TessRegion* reg, TessHalfEdge* newEdge) {
  reg->eUp->activeRegion = nullptr;
  DeleteEdge(reg->eUp);
  reg->fixUpperEdge = false;
  reg->eUp = newEdge;
  newEdge->activeRegion = reg;
}

// The region above the uppermost edge leaving reg's upper edge's origin; a temporary
// edge met there is made real first.
TessRegion* Sweep::TopLeftRegion(TessRegion* reg) {
  const TessVertex* org = reg->eUp->org;
  do {
    reg = Above(reg);
  } while (reg->eUp->org == org);
  if (reg->fixUpperEdge) {
    TessHalfEdge* e = Check(m_Mesh->Connect(Below(reg)->eUp->twin, reg->eUp->lNext));
    FixUpperEdge(reg, e);
    reg = Above(reg);
  }
  return reg;
}

// The region above the uppermost edge ending at reg's upper edge's destination.
TessRegion* Sweep::TopRightRegion(TessRegion* reg) {
  const TessVertex* dst = reg->eUp->Dst();
  do {
    reg = Above(reg);
  } while (reg->eUp->Dst() == dst);
  return reg;
}

TessRegion* Sweep::AddRegionBelow(TessRegion* regAbove, TessHalfEdge* eNewUp) {
  TessRegion* regNew = static_cast<TessRegion*>(Check(m_Allocator->allocate(m_Allocator->userData, sizeof(TessRegion))));
  regNew->eUp = eNewUp;
  regNew->windingNumber = 0;
  regNew->inside = false;
  regNew->nodeUp = Dict()->InsertBefore(regAbove->nodeUp, regNew);
  if (!regNew->nodeUp) {
    m_Allocator->free(m_Allocator->userData, regNew);
    Fail();
  }
  regNew->fixUpperEdge = false;
  regNew->sentinel = false;
  regNew->dirty = false;
  eNewUp->activeRegion = regNew;
  return regNew;
}

// The positive rule: inside where the winding number is above zero.
void Sweep::ComputeWinding(TessRegion* reg) {
  reg->windingNumber = Above(reg)->windingNumber + reg->eUp->winding;
  reg->inside = reg->windingNumber > 0;
}

void Sweep::FinishRegion(TessRegion* reg) {
  TessHalfEdge* e = reg->eUp;
  TessFace* f = e->lFace;
  f->inside = reg->inside;
  f->anEdge = e;
  DeleteRegion(reg);
}

// Finishes the regions from regFirst down to regLast (or down to the first region
// whose upper edge leaves another vertex, for null), linking their edges around the
// event in dictionary order. Answers the lowest left-going edge.
TessHalfEdge* Sweep::FinishLeftRegions(TessRegion* regFirst, TessRegion* regLast) {
  TessRegion* regPrev = regFirst;
  TessHalfEdge* ePrev = regFirst->eUp;
  while (regPrev != regLast) {
    regPrev->fixUpperEdge = false;
    TessRegion* reg = Below(regPrev);
    TessHalfEdge* e = reg->eUp;
    if (e->org != ePrev->org) {
      if (!reg->fixUpperEdge) {
        FinishRegion(regPrev);
        break;
      }
      // A temporary edge below: make it real now.
      e = Check(m_Mesh->Connect(ePrev->LPrev(), e->twin));
      FixUpperEdge(reg, e);
    }
    if (ePrev->oNext != e) {
      Check(m_Mesh->Splice(e->OPrev(), e));
      Check(m_Mesh->Splice(ePrev, e));
    }
    FinishRegion(regPrev);
    ePrev = reg->eUp;
    regPrev = reg;
  }
  return ePrev;
}

// Puts the right-going edges eFirst up to eLast (origin-next order) into the
// dictionary under regUp, orders them around their origin as the dictionary does and
// gives their regions winding numbers.
void Sweep::AddRightEdges(TessRegion* regUp, TessHalfEdge* eFirst, TessHalfEdge* eLast, TessHalfEdge* eTopLeft,
                          bool cleanUp) {
  TessHalfEdge* e = eFirst;
  do {
    AddRegionBelow(regUp, e->twin);
    e = e->oNext;
  } while (e != eLast);

  if (!eTopLeft) eTopLeft = Below(regUp)->eUp->RPrev();
  TessRegion* regPrev = regUp;
  TessHalfEdge* ePrev = eTopLeft;
  bool firstTime = true;
  for (;;) {
    TessRegion* reg = Below(regPrev);
    e = reg->eUp->twin;
    if (e->org != ePrev->org) break;
    if (e->oNext != ePrev) {
      Check(m_Mesh->Splice(e->OPrev(), e));
      Check(m_Mesh->Splice(ePrev->OPrev(), e));
    }
    reg->windingNumber = regPrev->windingNumber - e->winding;
    reg->inside = reg->windingNumber > 0;
    // Two edges leaving with one slope merge before any crossing test.
    regPrev->dirty = true;
    if (!firstTime && CheckForRightSplice(regPrev)) {
      AddWinding(e, ePrev);
      DeleteRegion(regPrev);
      DeleteEdge(ePrev);
    }
    firstTime = false;
    regPrev = reg;
    ePrev = e;
  }
  regPrev->dirty = true;
  if (cleanUp) WalkDirtyRegions(regPrev);
}

// x, y, z of a crossing vertex from the ends of both edges, weighted by closeness in
// L1 distance; its index from the new-vertex callback (-1 without one).
void Sweep::IntersectionData(TessVertex* isect, const TessVertex* orgUp, const TessVertex* dstUp,
                             const TessVertex* orgLo, const TessVertex* dstLo) {
  f32 coords[3] = {0.0f, 0.0f, 0.0f};
  auto weigh = [&](const TessVertex* org, const TessVertex* dst) {
    const f32 t1 = VertL1Dist(org, isect);
    const f32 t2 = VertL1Dist(dst, isect);
    const f32 w0 = 0.5f * t2 / (t1 + t2);
    const f32 w1 = 0.5f * t1 / (t1 + t2);
    coords[0] += w0 * org->x + w1 * dst->x;
    coords[1] += w0 * org->y + w1 * dst->y;
    coords[2] += w0 * org->z + w1 * dst->z;
  };
  weigh(orgUp, dstUp);
  weigh(orgLo, dstLo);
  isect->x = coords[0];
  isect->y = coords[1];
  isect->z = coords[2];
  isect->index = -1;
  if (m_State->newVertexCallback) m_State->newVertexCallback(coords, m_State->callbackUserData, &isect->index);
}

// Makes the origins of regUp's edge and the edge below agree with the dictionary
// order, splicing the one that lies on the wrong side into the other edge.
bool Sweep::CheckForRightSplice(TessRegion* regUp) {
  TessRegion* regLo = Below(regUp);
  TessHalfEdge* eUp = regUp->eUp;
  TessHalfEdge* eLo = regLo->eUp;
  if (VertLeq(eUp->org, eLo->org)) {
    if (EdgeSign(eLo->Dst(), eUp->org, eLo->org) > 0.0f) return false;
    if (!VertEq(eUp->org, eLo->org)) {
      Check(m_Mesh->SplitEdge(eLo->twin));
      Check(m_Mesh->Splice(eUp, eLo->OPrev()));
      regUp->dirty = regLo->dirty = true;
    } else if (eUp->org != eLo->org) {
      // Merge the two vertices, dropping eUp's origin from the queue.
      Unqueue(eUp->org);
      Check(m_Mesh->Splice(eLo->OPrev(), eUp));
    }
  } else {
    if (EdgeSign(eUp->Dst(), eLo->org, eUp->org) < 0.0f) return false;
    Above(regUp)->dirty = regUp->dirty = true;
    Check(m_Mesh->SplitEdge(eUp->twin));
    Check(m_Mesh->Splice(eLo->OPrev(), eUp));
  }
  return true;
}

// The same at the destinations (already processed vertices).
bool Sweep::CheckForLeftSplice(TessRegion* regUp) {
  TessRegion* regLo = Below(regUp);
  TessHalfEdge* eUp = regUp->eUp;
  TessHalfEdge* eLo = regLo->eUp;
  if (VertLeq(eUp->Dst(), eLo->Dst())) {
    if (EdgeSign(eUp->Dst(), eLo->Dst(), eUp->org) < 0.0f) return false;
    Above(regUp)->dirty = regUp->dirty = true;
    TessHalfEdge* e = Check(m_Mesh->SplitEdge(eUp));
    Check(m_Mesh->Splice(eLo->twin, e));
    e->lFace->inside = regUp->inside;
  } else {
    if (EdgeSign(eLo->Dst(), eUp->Dst(), eLo->org) > 0.0f) return false;
    regUp->dirty = regLo->dirty = true;
    TessHalfEdge* e = Check(m_Mesh->SplitEdge(eLo));
    Check(m_Mesh->Splice(eUp->lNext, eLo->twin));
    e->RFace()->inside = regUp->inside;
  }
  return true;
}

// Where (s, t) two edges cross, by interpolation that always lands between the two
// values it uses.
f32 Interpolate(f32 a, f32 x, f32 b, f32 y) {
  a = a < 0.0f ? 0.0f : a;
  b = b < 0.0f ? 0.0f : b;
  if (a <= b) return b == 0.0f ? (x + y) / 2.0f : x + (y - x) * (a / (a + b));
  return y + (x - y) * (b / (a + b));
}

void EdgeIntersect(const TessVertex* o1, const TessVertex* d1, const TessVertex* o2, const TessVertex* d2,
                   TessVertex* v) {
  if (!VertLeq(o1, d1)) std::swap(o1, d1);
  if (!VertLeq(o2, d2)) std::swap(o2, d2);
  if (!VertLeq(o1, o2)) {
    std::swap(o1, o2);
    std::swap(d1, d2);
  }
  if (!VertLeq(o2, d1)) {
    v->s = (o2->s + d1->s) / 2.0f;
  } else if (VertLeq(d1, d2)) {
    f32 z1 = EdgeEval(o1, o2, d1);
    f32 z2 = EdgeEval(o2, d1, d2);
    if (z1 + z2 < 0.0f) {
      z1 = -z1;
      z2 = -z2;
    }
    v->s = Interpolate(z1, o2->s, z2, d1->s);
  } else {
    f32 z1 = EdgeSign(o1, o2, d1);
    f32 z2 = -EdgeSign(o1, d2, d1);
    if (z1 + z2 < 0.0f) {
      z1 = -z1;
      z2 = -z2;
    }
    v->s = Interpolate(z1, o2->s, z2, d2->s);
  }

  if (!TransLeq(o1, d1)) std::swap(o1, d1);
  if (!TransLeq(o2, d2)) std::swap(o2, d2);
  if (!TransLeq(o1, o2)) {
    std::swap(o1, o2);
    std::swap(d1, d2);
  }
  if (!TransLeq(o2, d1)) {
    v->t = (o2->t + d1->t) / 2.0f;
  } else if (TransLeq(d1, d2)) {
    f32 z1 = TransEval(o1, o2, d1);
    f32 z2 = TransEval(o2, d1, d2);
    if (z1 + z2 < 0.0f) {
      z1 = -z1;
      z2 = -z2;
    }
    v->t = Interpolate(z1, o2->t, z2, d1->t);
  } else {
    f32 z1 = TransSign(o1, o2, d1);
    f32 z2 = -TransSign(o1, d2, d1);
    if (z1 + z2 < 0.0f) {
      z1 = -z1;
      z2 = -z2;
    }
    v->t = Interpolate(z1, o2->t, z2, d2->t);
  }
}

// Checks regUp's edge against the edge below for a crossing right of the event and
// splits both at it. Answers true when it processed the event's regions itself
// (which walked the dirty regions again).
bool Sweep::CheckForIntersect(TessRegion* regUp) {
  TessRegion* regLo = Below(regUp);
  TessHalfEdge* eUp = regUp->eUp;
  TessHalfEdge* eLo = regLo->eUp;
  TessVertex* orgUp = eUp->org;
  TessVertex* orgLo = eLo->org;
  TessVertex* dstUp = eUp->Dst();
  TessVertex* dstLo = eLo->Dst();
  TessVertex* event = Event();

  if (orgUp == orgLo) return false;
  const f32 tMinUp = std::min(orgUp->t, dstUp->t);
  const f32 tMaxLo = std::max(orgLo->t, dstLo->t);
  if (tMinUp > tMaxLo) return false;
  if (VertLeq(orgUp, orgLo)) {
    if (EdgeSign(dstLo, orgUp, orgLo) > 0.0f) return false;
  } else {
    if (EdgeSign(dstUp, orgLo, orgUp) < 0.0f) return false;
  }

  TessVertex isect{};
  EdgeIntersect(dstUp, orgUp, dstLo, orgLo, &isect);
  if (VertLeq(&isect, event)) {
    // Slightly left of the sweep line: move it onto the event.
    isect.s = event->s;
    isect.t = event->t;
  }
  const TessVertex* orgMin = VertLeq(orgUp, orgLo) ? orgUp : orgLo;
  if (VertLeq(orgMin, &isect)) {
    isect.s = orgMin->s;
    isect.t = orgMin->t;
  }
  if (VertEq(&isect, orgUp) || VertEq(&isect, orgLo)) {
    CheckForRightSplice(regUp);
    return false;
  }

  if ((!VertEq(dstUp, event) && EdgeSign(dstUp, event, &isect) >= 0.0f) ||
      (!VertEq(dstLo, event) && EdgeSign(dstLo, event, &isect) <= 0.0f)) {
    // A new edge would pass on the wrong side of the event, or through it.
    if (dstLo == event) {
      Check(m_Mesh->SplitEdge(eUp->twin));
      Check(m_Mesh->Splice(eLo->twin, eUp));
      regUp = TopLeftRegion(regUp);
      eUp = Below(regUp)->eUp;
      FinishLeftRegions(Below(regUp), regLo);
      AddRightEdges(regUp, eUp->OPrev(), eUp, eUp, true);
      return true;
    }
    if (dstUp == event) {
      Check(m_Mesh->SplitEdge(eLo->twin));
      Check(m_Mesh->Splice(eUp->lNext, eLo->OPrev()));
      regLo = regUp;
      regUp = TopRightRegion(regUp);
      TessHalfEdge* e = Below(regUp)->eUp->RPrev();
      // The region now stands for eLo's new piece, and is finished at once: its old
      // upper edge leaves the dictionary with it.
      if (regLo->eUp->activeRegion == regLo) regLo->eUp->activeRegion = nullptr;
      regLo->eUp = eLo->OPrev();
      eLo = FinishLeftRegions(regLo, nullptr);
      AddRightEdges(regUp, eLo->oNext, eUp->RPrev(), e, true);
      return true;
    }
    // Split the edge that passes on the wrong side at the event and leave the rest to
    // the right-vertex connection.
    if (EdgeSign(dstUp, event, &isect) >= 0.0f) {
      Above(regUp)->dirty = regUp->dirty = true;
      Check(m_Mesh->SplitEdge(eUp->twin));
      eUp->org->s = event->s;
      eUp->org->t = event->t;
    }
    if (EdgeSign(dstLo, event, &isect) <= 0.0f) {
      regUp->dirty = regLo->dirty = true;
      Check(m_Mesh->SplitEdge(eLo->twin));
      eLo->org->s = event->s;
      eLo->org->t = event->t;
    }
    return false;
  }

  // The general case: split both edges and splice them into the crossing vertex.
  Check(m_Mesh->SplitEdge(eUp->twin));
  Check(m_Mesh->SplitEdge(eLo->twin));
  Check(m_Mesh->Splice(eLo->OPrev(), eUp));
  eUp->org->s = isect.s;
  eUp->org->t = isect.t;
  eUp->org->pqHandle = m_State->eventQueue->Insert(eUp->org);
  if (eUp->org->pqHandle == kTessInvalidHandle) {
    TessEventQueue::Destroy(m_State->eventQueue);
    m_State->eventQueue = nullptr;
    Fail();
  }
  IntersectionData(eUp->org, orgUp, dstUp, orgLo, dstLo);
  Above(regUp)->dirty = regUp->dirty = regLo->dirty = true;
  return false;
}

// Checks every dirty region (from regUp down to the lowest, then upward) for edges
// out of dictionary order, crossings and two-edge loops.
void Sweep::WalkDirtyRegions(TessRegion* regUp) {
  TessRegion* regLo = Below(regUp);
  for (;;) {
    while (regLo->dirty) {
      regUp = regLo;
      regLo = Below(regLo);
    }
    if (!regUp->dirty) {
      regLo = regUp;
      regUp = Above(regUp);
      if (!regUp || !regUp->dirty) return;
    }
    regUp->dirty = false;
    TessHalfEdge* eUp = regUp->eUp;
    TessHalfEdge* eLo = regLo->eUp;
    if (eUp->Dst() != eLo->Dst()) {
      if (CheckForLeftSplice(regUp)) {
        // A temporary edge is no longer needed once its vertex has a real one.
        if (regLo->fixUpperEdge) {
          DeleteRegion(regLo);
          DeleteEdge(eLo);
          regLo = Below(regUp);
          eLo = regLo->eUp;
        } else if (regUp->fixUpperEdge) {
          DeleteRegion(regUp);
          DeleteEdge(eUp);
          regUp = Above(regLo);
          eUp = regUp->eUp;
        }
      }
    }
    if (eUp->org != eLo->org) {
      if (eUp->Dst() != eLo->Dst() && !regUp->fixUpperEdge && !regLo->fixUpperEdge &&
          (eUp->Dst() == Event() || eLo->Dst() == Event())) {
        if (CheckForIntersect(regUp)) return;
      } else {
        CheckForRightSplice(regUp);
      }
    }
    if (eUp->org == eLo->org && eUp->Dst() == eLo->Dst()) {
      // A loop of two edges: keep one with both windings.
      AddWinding(eLo, eUp);
      DeleteRegion(regUp);
      DeleteEdge(eUp);
      regUp = Above(regLo);
    }
  }
}

// The event has no right-going edges: connect it by a temporary edge to the nearer
// origin of the edges above and below, or splice it where they pass through it.
void Sweep::ConnectRightVertex(TessRegion* regUp, TessHalfEdge* eBottomLeft) {
  TessHalfEdge* eTopLeft = eBottomLeft->oNext;
  TessRegion* regLo = Below(regUp);
  TessHalfEdge* eUp = regUp->eUp;
  TessHalfEdge* eLo = regLo->eUp;
  bool degenerate = false;
  if (eUp->Dst() != eLo->Dst()) CheckForIntersect(regUp);
  if (VertEq(eUp->org, Event())) {
    // eUp's origin merges into the event. Within the tolerance it may be a vertex still
    // waiting in the queue: it leaves the queue with its vertex.
    Unqueue(eUp->org);
    Check(m_Mesh->Splice(eTopLeft->OPrev(), eUp));
    regUp = TopLeftRegion(regUp);
    eTopLeft = Below(regUp)->eUp;
    FinishLeftRegions(Below(regUp), regLo);
    degenerate = true;
  }
  if (VertEq(eLo->org, Event())) {
    Unqueue(eLo->org);
    Check(m_Mesh->Splice(eBottomLeft, eLo->OPrev()));
    eBottomLeft = FinishLeftRegions(regLo, nullptr);
    degenerate = true;
  }
  if (degenerate) {
    AddRightEdges(regUp, eBottomLeft->oNext, eTopLeft, eTopLeft, true);
    return;
  }
  TessHalfEdge* target = VertLeq(eLo->org, eUp->org) ? eLo->OPrev() : eUp;
  TessHalfEdge* eNew = Check(m_Mesh->Connect(eBottomLeft->LPrev(), target));
  // No clean-up yet: the new edge must be marked temporary first.
  AddRightEdges(regUp, eNew, eNew->oNext, eNew->oNext, false);
  eNew->twin->activeRegion->fixUpperEdge = true;
  WalkDirtyRegions(regUp);
}

// The event lies on the upper edge of its region (or within the tolerance of one of
// its ends).
void Sweep::ConnectLeftDegenerate(TessRegion* regUp, TessVertex* vEvent) {
  TessHalfEdge* e = regUp->eUp;
  if (VertEq(e->org, vEvent)) {
    // An unprocessed vertex: merge, and let it come out of the queue.
    Check(m_Mesh->Splice(e, vEvent->anEdge));
    return;
  }
  if (!VertEq(e->Dst(), vEvent)) {
    // The edge passes through the event: split it there.
    Check(m_Mesh->SplitEdge(e->twin));
    if (regUp->fixUpperEdge) {
      DeleteEdge(e->oNext);
      regUp->fixUpperEdge = false;
    }
    Check(m_Mesh->Splice(vEvent->anEdge, e));
    SweepEvent(vEvent);
    return;
  }
  // The event coincides with the processed destination: add its edges there.
  regUp = TopRightRegion(regUp);
  TessRegion* reg = Below(regUp);
  TessHalfEdge* eTopRight = reg->eUp->twin;
  TessHalfEdge* eTopLeft = eTopRight->oNext;
  TessHalfEdge* eLast = eTopLeft;
  if (reg->fixUpperEdge) {
    DeleteRegion(reg);
    DeleteEdge(eTopRight);
    eTopRight = eTopLeft->OPrev();
  }
  Check(m_Mesh->Splice(vEvent->anEdge, eTopRight));
  if (!EdgeGoesLeft(eTopLeft)) eTopLeft = nullptr;
  AddRightEdges(regUp, eTopRight->oNext, eLast, eTopLeft, true);
}

// No edge of the event is active yet: find its region and connect it in.
void Sweep::ConnectLeftVertex(TessVertex* vEvent) {
  TessRegion key{};
  key.eUp = vEvent->anEdge->twin;
  TessRegion* regUp = Dict()->Search(&key)->key;
  TessRegion* regLo = Below(regUp);
  TessHalfEdge* eUp = regUp->eUp;
  TessHalfEdge* eLo = regLo->eUp;
  if (EdgeSign(eUp->Dst(), vEvent, eUp->org) == 0.0f) {
    ConnectLeftDegenerate(regUp, vEvent);
    return;
  }
  TessRegion* reg = VertLeq(eLo->Dst(), eUp->Dst()) ? regUp : regLo;
  if (regUp->inside || reg->fixUpperEdge) {
    TessHalfEdge* eNew;
    if (reg == regUp) {
      eNew = Check(m_Mesh->Connect(vEvent->anEdge->twin, eUp->lNext));
    } else {
      eNew = Check(m_Mesh->Connect(eLo->DNext(), vEvent->anEdge))->twin;
    }
    if (reg->fixUpperEdge) {
      FixUpperEdge(reg, eNew);
    } else {
      ComputeWinding(AddRegionBelow(regUp, eNew));
    }
    SweepEvent(vEvent);
  } else {
    // Outside: the vertex needs no connection.
    AddRightEdges(regUp, vEvent->anEdge, vEvent->anEdge, nullptr, true);
  }
}

void Sweep::SweepEvent(TessVertex* vEvent) {
  m_State->event = vEvent;
  TessHalfEdge* e = vEvent->anEdge;
  while (!e->activeRegion) {
    e = e->oNext;
    if (e == vEvent->anEdge) {
      ConnectLeftVertex(vEvent);
      return;
    }
  }
  // Finish the regions the event closes, then add its right-going edges.
  TessRegion* regUp = TopLeftRegion(e->activeRegion);
  TessRegion* reg = Below(regUp);
  TessHalfEdge* eTopLeft = reg->eUp;
  TessHalfEdge* eBottomLeft = FinishLeftRegions(reg, nullptr);
  if (eBottomLeft->oNext == eTopLeft) {
    ConnectRightVertex(regUp, eBottomLeft);
  } else {
    AddRightEdges(regUp, eBottomLeft->oNext, eTopLeft, eTopLeft, true);
  }
}

// Zero-length edges of contours with at least 3 edges go; so do contours of one or two.
void Sweep::RemoveDegenerateEdges() {
  TessHalfEdge* eHead = &m_Mesh->eHead.e;
  TessHalfEdge* eNext;
  for (TessHalfEdge* e = eHead->next; e != eHead; e = eNext) {
    eNext = e->next;
    TessHalfEdge* eLNext = e->lNext;
    if (VertEq(e->org, e->Dst()) && e->lNext->lNext != e) {
      Check(m_Mesh->Splice(eLNext, e));
      Check(m_Mesh->Delete(e));
      e = eLNext;
      eLNext = e->lNext;
    }
    if (eLNext->lNext == e) {
      // One or two edges (an isolated edge is its own twin's left-next: one delete).
      if (eLNext != e && eLNext != e->twin) {
        if (eLNext == eNext || eLNext == eNext->twin) eNext = eNext->next;
        Check(m_Mesh->Delete(eLNext));
      }
      if (e == eNext || e == eNext->twin) eNext = eNext->next;
      Check(m_Mesh->Delete(e));
    }
  }
}

void Sweep::InitEventQueue() {
  u32 count = 0;
  for (TessVertex* v = m_Mesh->vHead.next; v != &m_Mesh->vHead; v = v->next) ++count;
  TessEventQueue* q = Check(TessEventQueue::Create(m_Allocator, count));
  m_State->eventQueue = q;
  for (TessVertex* v = m_Mesh->vHead.next; v != &m_Mesh->vHead; v = v->next) {
    v->pqHandle = q->Insert(v);
    if (v->pqHandle == kTessInvalidHandle) Fail();
  }
  if (!q->Init()) Fail();
}

void Sweep::AddSentinel(f32 sMin, f32 sMax, f32 t) {
  TessRegion* reg = static_cast<TessRegion*>(Check(m_Allocator->allocate(m_Allocator->userData, sizeof(TessRegion))));
  TessHalfEdge* e = m_Mesh->MakeEdge();
  if (!e) {
    m_Allocator->free(m_Allocator->userData, reg);
    Fail();
  }
  e->org->s = sMax;
  e->org->t = t;
  e->Dst()->s = sMin;
  e->Dst()->t = t;
  m_State->event = e->Dst();
  reg->eUp = e;
  reg->windingNumber = 0;
  reg->inside = false;
  reg->fixUpperEdge = false;
  reg->sentinel = true;
  reg->dirty = false;
  reg->nodeUp = Dict()->InsertBefore(&Dict()->head, reg);
  if (!reg->nodeUp) {
    m_Allocator->free(m_Allocator->userData, reg);
    Fail();
  }
  e->activeRegion = reg;
}

void Sweep::DoneEdgeDict() {
  while (TessRegion* reg = Dict()->Min()->key) DeleteRegion(reg);
  TessDict::Destroy(Dict());
  m_State->dict = nullptr;
}

// Faces of two edges left by the sweep go; the remaining edge takes both windings.
void Sweep::RemoveDegenerateFaces() {
  TessFace* fNext;
  for (TessFace* f = m_Mesh->fHead.next; f != &m_Mesh->fHead; f = fNext) {
    fNext = f->next;
    TessHalfEdge* e = f->anEdge;
    if (e->lNext->lNext == e) {
      AddWinding(e->oNext, e);
      Check(m_Mesh->Delete(e));
    }
  }
}

void Sweep::Run() {
  RemoveDegenerateEdges();
  InitEventQueue();
  m_State->dict = Check(TessDict::Create(m_State, m_Allocator));
  const f32* b = m_State->bounds;
  // The sentinels lie one box width and height outside the vertices' box. For a box
  // narrower or lower than kMinSentinelGap they keep that gap instead: the tolerant
  // edge ordering would otherwise take a vertex for lying on the bottom sentinel (on a
  // flat box, exactly on it) and find no region below it.
  const f32 w = std::max(b[2] - b[0], kMinSentinelGap);
  const f32 h = std::max(b[3] - b[1], kMinSentinelGap);
  AddSentinel(b[0] - w, b[2] + w, b[1] - h);
  AddSentinel(b[0] - w, b[2] + w, b[3] + h);
  TessEventQueue* q = m_State->eventQueue;
  while (TessVertex* v = q->ExtractMin()) {
    v->pqHandle = kTessInvalidHandle;
    // Vertices within the tolerance of each other become one event.
    for (;;) {
      TessVertex* vNext = q->Minimum();
      if (!vNext || !VertEq(vNext, v)) break;
      vNext = q->ExtractMin();
      vNext->pqHandle = kTessInvalidHandle;
      Check(m_Mesh->Splice(v->anEdge, vNext->anEdge));
    }
    SweepEvent(v);
  }
  m_State->event = Dict()->Min()->key->eUp->org;
  DoneEdgeDict();
  TessEventQueue::Destroy(m_State->eventQueue);
  m_State->eventQueue = nullptr;
  RemoveDegenerateFaces();
}

}  // namespace

// --- Dictionary ---

TessDict* TessDict::Create(TessState* frame, const TessAllocator* allocator) {
  TessDict* dict = static_cast<TessDict*>(allocator->allocate(allocator->userData, sizeof(TessDict)));
  if (!dict) return nullptr;
  dict->head.key = nullptr;
  dict->head.next = dict->head.prev = &dict->head;
  dict->frame = frame;
  dict->allocator = allocator;
  return dict;
}

void TessDict::Destroy(TessDict* dict) {
  if (!dict) return;
  const TessAllocator* a = dict->allocator;
  for (TessDictNode* node = dict->head.next; node != &dict->head;) {
    TessDictNode* next = node->next;
    if (node->key) a->free(a->userData, node->key);
    a->free(a->userData, node);
    node = next;
  }
  a->free(a->userData, dict);
}

TessDictNode* TessDict::Search(TessRegion* key) {
  TessDictNode* node = &head;
  do {
    node = node->next;
  } while (node->key && !EdgeLeq(frame, key, node->key));
  return node;
}

TessDictNode* TessDict::InsertBefore(TessDictNode* node, TessRegion* key) {
  do {
    node = node->prev;
  } while (node->key && !EdgeLeq(frame, node->key, key));
  TessDictNode* newNode = static_cast<TessDictNode*>(allocator->allocate(allocator->userData, sizeof(TessDictNode)));
  if (!newNode) return nullptr;
  newNode->key = key;
  newNode->next = node->next;
  node->next->prev = newNode;
  newNode->prev = node;
  node->next = newNode;
  return newNode;
}

void TessDict::Delete(TessDictNode* node) {
  node->next->prev = node->prev;
  node->prev->next = node->next;
  allocator->free(allocator->userData, node);
}

// --- Entry points ---

void TessProjectVertices(TessState* state) {
  TessMesh* mesh = state->mesh;
  bool first = true;
  for (TessVertex* v = mesh->vHead.next; v != &mesh->vHead; v = v->next) {
    v->s = v->x;
    v->t = -v->y;
    if (first) {
      state->bounds[0] = state->bounds[2] = v->s;
      state->bounds[1] = state->bounds[3] = v->t;
      first = false;
    } else {
      state->bounds[0] = std::min(state->bounds[0], v->s);
      state->bounds[1] = std::min(state->bounds[1], v->t);
      state->bounds[2] = std::max(state->bounds[2], v->s);
      state->bounds[3] = std::max(state->bounds[3], v->t);
    }
  }
}

void TessComputeInterior(TessState* state) { Sweep(state).Run(); }

}  // namespace Tovar
