// The box as a polyhedron, built on the caller's stack from its half extents: eight
// vertices, six four-cornered faces wound counter-clockwise seen from outside, twelve
// edges; the corner index list and the edge table are shared constant data, only the
// vertices and face offsets depend on the box. It is the box hull of the triangle
// contacts (one layout for every box that contact generation treats as a polyhedron).
#pragma once

#include "motion/contact/boxtriangle.h"

namespace Motion {

using BoxPolyhedron = BoxHull;
using PolyFace = HullFace;
using PolyEdge = HullEdge;

}  // namespace Motion
