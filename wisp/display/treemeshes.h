// A display tree's shapes as meshes: edges are swept fill by fill (line styles as their
// stroke outlines, by non-zero winding) and the strips run through the trapezoid emitter
// into a scratch staging buffer, as the mesh builders do before they hand the vertices to
// the host. The edges come from the objects' render data, or from the shapes' contours as
// the edge sets of the mesh cache. What it found is counted for the program's report.
// Threads: the thread that drives the player, under the player's lock.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class DisplayObject;

struct MeshCounts {
  u32 shapes = 0;       // objects with render data
  u32 fills = 0;        // fills swept (stroke outlines included)
  u32 strokes = 0;      // of them stroke outlines
  u32 strokeEdges = 0;  // edges of the stroke outlines
  u32 strips = 0;
  u32 trapezoids = 0;
  u32 vertices = 0;  // written by the emitter
  u32 budget = 0;    // counted by the tessellator
  u32 failed = 0;    // fills whose sweep or emission failed
};

// The render data of the shapes under root (edges in device units of subpixel factor S).
void CountTreeMeshes(DisplayObject& root, u32 subpixel, MeshCounts& counts);
// The visible shapes under root as scale meshes: each shape's contours per style in twips,
// fills scaled by the root of the world matrix's determinant (the edge sets at a scale),
// line styles stroked under its linear part (the edge sets under a matrix).
void CountTreeScaleMeshes(const DisplayObject& root, u32 subpixel, MeshCounts& counts);

}  // namespace Wisp
