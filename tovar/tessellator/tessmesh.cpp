#include "tovar/tessellator/tessmesh.h"

#include <cstring>
#include <new>

#include "tovar/tessellator/tessellator.h"
#include "tovar/tessellator/tessqueue.h"

namespace Tovar {
namespace {

// Swaps a's and b's origin-next links and fixes the left-next links of the loops
// through their twins. Touches no vertex or face.
void SpliceRings(TessHalfEdge* a, TessHalfEdge* b) {
  TessHalfEdge* aONext = a->oNext;
  TessHalfEdge* bONext = b->oNext;
  aONext->twin->lNext = b;
  bONext->twin->lNext = a;
  a->oNext = bONext;
  b->oNext = aONext;
}

// Links v before vNext with eOrig leaving it and makes it the origin of eOrig's ring.
void MakeVertex(TessVertex* v, TessHalfEdge* eOrig, TessVertex* vNext) {
  std::memset(v, 0, sizeof(*v));
  TessVertex* vPrev = vNext->prev;
  v->prev = vPrev;
  vPrev->next = v;
  v->next = vNext;
  vNext->prev = v;
  v->anEdge = eOrig;
  v->pqHandle = kTessInvalidHandle;  // in no event queue
  v->index = -1;
  TessHalfEdge* e = eOrig;
  do {
    e->org = v;
    e = e->oNext;
  } while (e != eOrig);
}

// Links f before fNext with eOrig on its boundary and makes it the left face of the loop.
void MakeFace(TessFace* f, TessHalfEdge* eOrig, TessFace* fNext) {
  TessFace* fPrev = fNext->prev;
  f->prev = fPrev;
  fPrev->next = f;
  f->next = fNext;
  fNext->prev = f;
  f->anEdge = eOrig;
  f->trail = nullptr;
  f->outputNumber = 0;
  f->marked = false;
  f->inside = fNext->inside;
  TessHalfEdge* e = eOrig;
  do {
    e->lFace = f;
    e = e->lNext;
  } while (e != eOrig);
}

}  // namespace

void* TessMesh::Allocate(u32 size) const { return allocator->allocate(allocator->userData, size); }
void TessMesh::Release(void* block) const { allocator->free(allocator->userData, block); }

TessMesh* TessMesh::Create(const TessAllocator* allocator) {
  void* block = allocator->allocate(allocator->userData, sizeof(TessMesh));
  if (!block) return nullptr;
  std::memset(block, 0, sizeof(TessMesh));
  TessMesh* mesh = new (block) TessMesh();
  mesh->allocator = allocator;
  mesh->maskMode = false;
  TessVertex& v = mesh->vHead;
  v.next = v.prev = &v;
  v.index = -1;
  TessFace& f = mesh->fHead;
  f.next = f.prev = &f;
  TessHalfEdge& e = mesh->eHead.e;
  TessHalfEdge& eTwin = mesh->eHead.eTwin;
  e.next = &e;
  e.twin = &eTwin;
  eTwin.next = &eTwin;
  eTwin.twin = &e;
  return mesh;
}

void TessMesh::Destroy(TessMesh* mesh) {
  if (!mesh) return;
  for (TessFace* f = mesh->fHead.next; f != &mesh->fHead;) {
    TessFace* next = f->next;
    mesh->Release(f);
    f = next;
  }
  for (TessVertex* v = mesh->vHead.next; v != &mesh->vHead;) {
    TessVertex* next = v->next;
    mesh->Release(v);
    v = next;
  }
  for (TessHalfEdge* e = mesh->eHead.e.next; e != &mesh->eHead.e;) {
    TessHalfEdge* next = e->next;
    mesh->Release(e);
    e = next;
  }
  mesh->Release(mesh);
}

// A new pair linked into the edge list just before eNext's pair; each half is its own
// origin ring and the two halves form one left loop.
TessHalfEdge* TessMesh::NewEdgePair(TessHalfEdge* eNext) {
  TessEdgePair* pair = static_cast<TessEdgePair*>(Allocate(sizeof(TessEdgePair)));
  if (!pair) return nullptr;
  std::memset(pair, 0, sizeof(*pair));
  TessHalfEdge* e = &pair->e;
  TessHalfEdge* eTwin = &pair->eTwin;
  if (eNext->twin < eNext) eNext = eNext->twin;
  // The backward link of an entry is its twin's next, and it names the previous
  // entry's twin.
  TessHalfEdge* ePrev = eNext->twin->next;
  eTwin->next = ePrev;
  ePrev->twin->next = e;
  e->next = eNext;
  eNext->twin->next = eTwin;
  e->twin = eTwin;
  e->oNext = e;
  e->lNext = eTwin;
  eTwin->twin = e;
  eTwin->oNext = eTwin;
  eTwin->lNext = e;
  return e;
}

void TessMesh::KillVertex(TessVertex* v, TessVertex* newOrg) {
  TessHalfEdge* eStart = v->anEdge;
  TessHalfEdge* e = eStart;
  do {
    e->org = newOrg;
    e = e->oNext;
  } while (e != eStart);
  v->prev->next = v->next;
  v->next->prev = v->prev;
  Release(v);
}

void TessMesh::KillFace(TessFace* f, TessFace* newLFace) {
  TessHalfEdge* eStart = f->anEdge;
  TessHalfEdge* e = eStart;
  do {
    e->lFace = newLFace;
    e = e->lNext;
  } while (e != eStart);
  f->prev->next = f->next;
  f->next->prev = f->prev;
  Release(f);
}

void TessMesh::KillEdge(TessHalfEdge* e) {
  if (e->twin < e) e = e->twin;
  TessHalfEdge* eTwin = e->twin;
  // An edge on a contour leaves its masks to a parallel edge between the same vertex
  // indices, so a contour keeps its bits when a duplicate edge goes.
  if (maskMode && e->org && eTwin->org && (e->mask || eTwin->mask)) {
    TessHalfEdge* start = e->org->anEdge;
    TessHalfEdge* f = start;
    do {
      f = f->oNext;
      if (f->Dst() && f->Dst()->index == eTwin->org->index) {
        f->mask |= e->mask;
        f->twin->mask |= eTwin->mask;
        break;
      }
    } while (f != start);
  }
  TessHalfEdge* eNext = e->next;
  TessHalfEdge* ePrev = eTwin->next;
  eNext->twin->next = ePrev;
  ePrev->twin->next = eNext;
  Release(e);
}

TessHalfEdge* TessMesh::MakeEdge() {
  TessVertex* v1 = static_cast<TessVertex*>(Allocate(sizeof(TessVertex)));
  TessVertex* v2 = static_cast<TessVertex*>(Allocate(sizeof(TessVertex)));
  TessFace* f = static_cast<TessFace*>(Allocate(sizeof(TessFace)));
  TessHalfEdge* e = v1 && v2 && f ? NewEdgePair(&eHead.e) : nullptr;
  if (!e) {
    if (v1) Release(v1);
    if (v2) Release(v2);
    if (f) Release(f);
    return nullptr;
  }
  MakeVertex(v1, e, &vHead);
  MakeVertex(v2, e->twin, &vHead);
  MakeFace(f, e, &fHead);
  return e;
}

bool TessMesh::Splice(TessHalfEdge* a, TessHalfEdge* b) {
  if (a == b) return true;
  const bool joiningVertices = b->org != a->org;
  const bool joiningLoops = b->lFace != a->lFace;
  // Take the new elements first, so a refusal leaves the mesh untouched.
  TessVertex* newVertex = nullptr;
  TessFace* newFace = nullptr;
  if (!joiningVertices && !(newVertex = static_cast<TessVertex*>(Allocate(sizeof(TessVertex))))) return false;
  if (!joiningLoops && !(newFace = static_cast<TessFace*>(Allocate(sizeof(TessFace))))) {
    if (newVertex) Release(newVertex);
    return false;
  }
  if (joiningVertices) KillVertex(b->org, a->org);
  if (joiningLoops) KillFace(b->lFace, a->lFace);
  SpliceRings(b, a);
  if (!joiningVertices) {
    // The ring was split: b's half gets a new vertex, linked before a's origin.
    MakeVertex(newVertex, b, a->org);
    a->org->anEdge = a;
  }
  if (!joiningLoops) {
    // The loop was split: b's half gets a new face, linked before a's left face.
    MakeFace(newFace, b, a->lFace);
    a->lFace->anEdge = a;
  }
  return true;
}

bool TessMesh::Delete(TessHalfEdge* eDel) {
  TessHalfEdge* eDelTwin = eDel->twin;
  const bool joiningLoops = eDel->lFace != eDel->RFace();
  // A face is split in two when both sides are one face and the origin keeps edges.
  TessFace* newFace = nullptr;
  if (!joiningLoops && eDel->oNext != eDel) {
    newFace = static_cast<TessFace*>(Allocate(sizeof(TessFace)));
    if (!newFace) return false;
  }
  if (joiningLoops) KillFace(eDel->lFace, eDel->RFace());
  if (eDel->oNext == eDel) {
    KillVertex(eDel->org, nullptr);
  } else {
    // Give the origin and the right face edges that stay, then detach eDel.
    eDel->RFace()->anEdge = eDel->OPrev();
    eDel->org->anEdge = eDel->oNext;
    SpliceRings(eDel, eDel->OPrev());
    if (!joiningLoops) MakeFace(newFace, eDel, eDel->lFace);
  }
  // eDel is now alone at its origin; the same for the destination.
  if (eDelTwin->oNext == eDelTwin) {
    KillVertex(eDelTwin->org, nullptr);
    KillFace(eDelTwin->lFace, nullptr);
  } else {
    eDel->lFace->anEdge = eDelTwin->OPrev();
    eDelTwin->org->anEdge = eDelTwin->oNext;
    SpliceRings(eDelTwin, eDelTwin->OPrev());
  }
  KillEdge(eDel);
  return true;
}

TessHalfEdge* TessMesh::AddEdgeVertex(TessHalfEdge* eOrg) {
  TessVertex* newVertex = static_cast<TessVertex*>(Allocate(sizeof(TessVertex)));
  if (!newVertex) return nullptr;
  TessHalfEdge* eNew = NewEdgePair(eOrg);
  if (!eNew) {
    Release(newVertex);
    return nullptr;
  }
  TessHalfEdge* eNewTwin = eNew->twin;
  SpliceRings(eNew, eOrg->lNext);
  eNew->org = eOrg->Dst();
  MakeVertex(newVertex, eNewTwin, eNew->org);
  eNew->lFace = eNewTwin->lFace = eOrg->lFace;
  return eNew;
}

TessHalfEdge* TessMesh::SplitEdge(TessHalfEdge* eOrg) {
  TessHalfEdge* temp = AddEdgeVertex(eOrg);
  if (!temp) return nullptr;
  TessHalfEdge* eNew = temp->twin;
  // Disconnect eOrg from its destination and connect it to the new vertex.
  SpliceRings(eOrg->twin, eOrg->twin->OPrev());
  SpliceRings(eOrg->twin, eNew);
  eOrg->twin->org = eNew->org;
  eNew->Dst()->anEdge = eNew->twin;
  eNew->twin->lFace = eOrg->RFace();
  eNew->winding = eOrg->winding;
  eNew->twin->winding = eOrg->twin->winding;
  eNew->mask = eOrg->mask;
  eNew->twin->mask = eOrg->twin->mask;
  return eNew;
}

TessHalfEdge* TessMesh::Connect(TessHalfEdge* eOrg, TessHalfEdge* eDst) {
  const bool joiningLoops = eDst->lFace != eOrg->lFace;
  TessFace* newFace = nullptr;
  if (!joiningLoops && !(newFace = static_cast<TessFace*>(Allocate(sizeof(TessFace))))) return nullptr;
  TessHalfEdge* eNew = NewEdgePair(eOrg);
  if (!eNew) {
    if (newFace) Release(newFace);
    return nullptr;
  }
  TessHalfEdge* eNewTwin = eNew->twin;
  if (joiningLoops) KillFace(eDst->lFace, eOrg->lFace);
  SpliceRings(eNew, eOrg->lNext);
  SpliceRings(eNewTwin, eDst);
  eNew->org = eOrg->Dst();
  eNewTwin->org = eDst->org;
  eNew->lFace = eNewTwin->lFace = eOrg->lFace;
  eOrg->lFace->anEdge = eNewTwin;
  if (!joiningLoops) MakeFace(newFace, eNew, eOrg->lFace);
  return eNew;
}

void TessMesh::MarkContourEdges() {
  auto plusHalf = [](TessHalfEdge* entry) { return entry->winding == 1 ? entry : entry->twin; };
  TessHalfEdge* entry = eHead.e.next;
  TessHalfEdge* e = plusHalf(entry);
  while (e->org) {
    // Around the loop of this contour...
    const u32 mask = e->org->contourMask;
    e->mask = mask;
    for (TessHalfEdge* f = e->lNext; f->mask != mask; f = f->lNext) f->mask = mask;
    // ...then on to the next edge no loop has marked yet.
    do {
      entry = entry->next;
      e = plusHalf(entry);
    } while (e->org && e->mask != 0);
  }
}

}  // namespace Tovar
