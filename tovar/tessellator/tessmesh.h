// The tessellator's half-edge mesh: vertices, half-edge pairs and faces in three
// circular lists headed by dummy elements. Every element comes from the run's
// TessAllocator one at a time; an operation that cannot get its memory answers null
// (or false) and leaves the mesh as it was. Where a new element is linked into its
// list is part of each operation: the list order decides the order of the outputs.
// Besides the published structure, vertices carry an inside mask and a contour mask
// and half-edges a mask: splitting an edge copies its masks, and deleting an edge in
// mask mode hands them to a parallel edge between the same vertex indices.
#pragma once

#include "keel/core/types.h"

namespace Tovar {

struct TessAllocator;
struct TessFace;
struct TessHalfEdge;
struct TessRegion;

struct TessVertex {
  TessVertex* next;       // circular vertex list
  TessVertex* prev;
  TessHalfEdge* anEdge;   // one half-edge leaving this vertex
  f32 x, y, z;            // input coordinates
  f32 s, t;               // projected coordinates the sweep orders by
  s32 pqHandle;           // event-queue handle
  s32 outputNumber;
  s32 index;              // the caller's vertex index (or the counter's, or the callback's)
  u32 insideMask;         // contours that strictly contain the vertex
  u32 contourMask;        // contours the vertex lies on
};

// One half of an edge; its twin is the other half, allocated with it.
struct TessHalfEdge {
  TessHalfEdge* next;     // edge list; for the twin the link runs the other way
  TessHalfEdge* twin;
  TessHalfEdge* oNext;    // next half-edge counter-clockwise around the origin
  TessHalfEdge* lNext;    // next half-edge counter-clockwise around the left face
  TessVertex* org;
  TessFace* lFace;
  TessRegion* activeRegion;  // the sweep's region whose upper edge this is, or null
  s32 winding;            // change of winding number from the right face to the left
  u32 mask;               // contours running along this half-edge in their own direction

  TessVertex* Dst() const { return twin->org; }
  TessFace* RFace() const { return twin->lFace; }
  TessHalfEdge* OPrev() const { return twin->lNext; }
  TessHalfEdge* LPrev() const { return oNext->twin; }
  TessHalfEdge* RPrev() const { return twin->oNext; }
  TessHalfEdge* DNext() const { return twin->oNext->twin; }
  TessHalfEdge* DPrev() const { return lNext->twin; }
  TessHalfEdge* RNext() const { return twin->lNext->twin; }
};

// The two halves of an edge, the first at the lower address.
struct TessEdgePair {
  TessHalfEdge e;
  TessHalfEdge eTwin;
};

struct TessFace {
  TessFace* next;         // circular face list
  TessFace* prev;
  TessHalfEdge* anEdge;   // a half-edge whose left face this is
  void* trail;            // never read
  s32 outputNumber;
  bool marked;
  bool inside;
};

// Thrown by a step deep inside a run that cannot go on (memory refused); only
// TessState::Tessellate catches it. Run memory belongs to the allocator, never to a
// frame, so unwinding leaves nothing to clean up.
struct TessRunFailure {};

class TessMesh {
 public:
  // An empty mesh from the allocator, or null. maskMode starts off.
  static TessMesh* Create(const TessAllocator* allocator);
  // Frees the mesh with every vertex, edge and face through its allocator.
  static void Destroy(TessMesh* mesh);

  // An isolated edge: a new pair at the end of the edge list, a new vertex at each end
  // (at the end of the vertex list) and a new face (at the end of the face list).
  TessHalfEdge* MakeEdge();
  // Exchanges a's and b's origin rings (merging or splitting vertices) and their left
  // loops (merging or splitting faces). False when a needed vertex or face is refused.
  bool Splice(TessHalfEdge* a, TessHalfEdge* b);
  // Removes the edge, joining its faces or splitting a face, killing an isolated end.
  bool Delete(TessHalfEdge* e);
  // A new edge from e's destination to a new vertex, in e's left face.
  TessHalfEdge* AddEdgeVertex(TessHalfEdge* e);
  // Splits e at a new vertex: e ends there, the returned edge runs on to e's old
  // destination with e's windings and masks.
  TessHalfEdge* SplitEdge(TessHalfEdge* e);
  // A new edge from a's destination to b's origin, joining or splitting their faces.
  TessHalfEdge* Connect(TessHalfEdge* a, TessHalfEdge* b);

  // Gives the half-edges of every contour loop that run in the contour's own direction
  // (winding +1) the contour mask of the loop's vertices; the other halves keep 0.
  // Before the sweep, while every loop is still one contour as added.
  void MarkContourEdges();

  TessVertex vHead;
  TessFace fHead;
  TessEdgePair eHead;     // origins and faces null, windings and masks 0
  const TessAllocator* allocator;
  bool maskMode;

 private:
  TessMesh() = default;
  TessHalfEdge* NewEdgePair(TessHalfEdge* eNext);
  void KillVertex(TessVertex* v, TessVertex* newOrg);
  void KillFace(TessFace* f, TessFace* newLFace);
  void KillEdge(TessHalfEdge* e);
  void* Allocate(u32 size) const;
  void Release(void* block) const;
};

}  // namespace Tovar
