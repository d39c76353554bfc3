// The tessellator's sweep: a line moves left to right over the projected vertices
// (s = x, t = -y) in event-queue order. The active edges crossing it are kept in the
// edge dictionary, bottom to top, with one region per gap between neighbours; at each
// event the regions that close are finished (their face marked inside or outside by
// its winding number), the edges leaving to the right enter, and neighbouring edges
// are checked for crossings and coincidences, which split and splice the mesh. At the
// end every face is a monotone region marked inside or outside. The passes after it
// (contour bits, triangulation, outputs) share this header.
#pragma once

#include "tovar/tessellator/tessmesh.h"

namespace Tovar {

struct TessState;
struct TessDictNode;

// The gap between two neighbouring active edges.
struct TessRegion {
  TessHalfEdge* eUp;        // upper edge, directed right to left
  TessDictNode* nodeUp;     // its dictionary node
  s32 windingNumber;
  bool inside;
  bool sentinel;
  bool dirty;               // its edges must be checked for splices and crossings
  bool fixUpperEdge;        // the upper edge is a temporary edge
};

struct TessDictNode {
  TessRegion* key;          // null for the head
  TessDictNode* next;
  TessDictNode* prev;
};

// The active regions sorted bottom to top by their upper edges at the current event.
struct TessDict {
  // An empty dictionary from the allocator, or null.
  static TessDict* Create(TessState* frame, const TessAllocator* allocator);
  // Frees every node with its region, then the dictionary.
  static void Destroy(TessDict* dict);

  // The first node from the bottom whose region is not below key (the head when none).
  TessDictNode* Search(TessRegion* key);
  // Links a node for key below node, walking down past regions above key; null when
  // memory is refused.
  TessDictNode* InsertBefore(TessDictNode* node, TessRegion* key);
  void Delete(TessDictNode* node);
  TessDictNode* Min() { return head.next; }

  TessDictNode head;
  TessState* frame;
  const TessAllocator* allocator;
};

// Projects every vertex (s = x, t = -y) and sets the state's bounds.
void TessProjectVertices(TessState* state);
// The sweep over the projected mesh; throws TessRunFailure when memory is refused.
void TessComputeInterior(TessState* state);
// Gives the vertices on and strictly inside each contour that contour's bit.
void TessPropagateContourBits(TessState* state);
// Splits every inside face into triangles; throws TessRunFailure when memory is refused.
void TessTriangulateInside(TessMesh* mesh);
// Writes the output arrays from the inside faces; a refused allocation sets outOfMemory.
void TessWriteOutputs(TessState* state);

}  // namespace Tovar
