// Convex hull of a point set: vertices and faces (convex polygons of vertex indices), always closed: every
// edge of a face is the reverse of an edge of one other face.
#pragma once

#include "engine/base/math/vector.h"

namespace mth {

struct HullWork;
struct HullFace;

// Builds the hull of the points. Points closer than 1e-4 to an earlier one are dropped. Faces come largest first,
// each wound so that the plane of its first three vertices has the inside on its positive side; those three
// span the most area of any three consecutive vertices. Stops after maxFaces faces, and before a face whose
// indices would not fit in indexCapacity. Fewer than four distinct points, or points all in one plane, give all
// counts 0. vertices must hold pointCount points and faceSizes maxFaces counts.
void BuildConvexHull(Vector3* vertices, u16* vertexCount, u16* indices, u16* totalIndexCount, u16* faceSizes,
                     u16* faceCount, const Vector3* points, u16 pointCount, u32 maxFaces, u32 indexCapacity);

// Puts the points of one face in order about its normal.
void OrderHullFace(HullFace& face, const HullWork& work);

}  // namespace mth
