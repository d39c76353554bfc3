// Convex hull of a point set by gift wrapping: vertices and faces (convex polygons of vertex indices).
#pragma once

#include "engine/base/math/vector.h"

namespace mth {

struct HullWork;
struct HullFace;

// Builds the hull of the points. Faces come in the order made, each wound so that the plane of its first three
// vertices has the points' centroid on its positive side. Stops after maxFaces faces, and before a face whose
// indices would not fit in indexCapacity. Fewer than four distinct points give all counts 0. vertices must hold
// pointCount points and faceSizes maxFaces counts.
void BuildConvexHull(Vector3* vertices, u16* vertexCount, u16* indices, u16* totalIndexCount, u16* faceSizes,
                     u16* faceCount, const Vector3* points, u16 pointCount, u32 maxFaces, u32 indexCapacity);

// Puts the points of one face in order about its normal.
void OrderHullFace(HullFace& face, const HullWork& work);

}  // namespace mth
