// Builds the links of an edge description: the pieces of triangles lying along the
// source edge and along the destination edge are found, pieces shadowed by nearer ones
// dropped, and source pieces paired with destination pieces by the description's edge
// mode; every pair becomes one build item of the link builder.
#pragma once

#include "tovar/containers/array.h"
#include "tovar/types/navtypes.h"

namespace Tovar {

class NavLinkBuilder;

// A stretch of one triangle along a described edge (world space).
struct alignas(16) EdgePiece {
  NavTriangleId triangle = kNoTriangle;
  Vector4 pointA;
  Vector4 pointB;
  Vector4 normal;    // the triangle's world normal
  Vector4 up;        // the mesh's up axis
  f32 distance = -1.0f;  // squared distance of the edge's middle from the piece's line
  u8 onActor = 0;        // the triangle's mesh rides an actor
};

class EdgeLinkBuilder {
 public:
  static constexpr f32 kTolerance = 0.0009f;  // squared length under which a piece is too short

  EdgeLinkBuilder(NavLinkBuilder* builder, f32 tolerance, f32 maxRadius, bool checkActors);

  // Adds the items of the description; true when at least one was added.
  bool Build(const NavLinkDesc& description);
  // Clamps the four radii into [padded radius of the first mesh at location 0, maxRadius].
  void ClampRadii(NavLinkDesc& description) const;
  // The pieces along the edge from the location's position to the end point, shadowed
  // ones removed; false when there is none (also for an edge of no length).
  bool FindPieces(u8 layer, const NavLocation& location, const Vector4& end, Array<EdgePiece>& out) const;
  // Pairs the pieces by the description's edge mode; true when any item was added.
  bool PairPieces(const Array<EdgePiece>& source, const Array<EdgePiece>& destination,
                  const NavLinkDesc& description) const;
  // One build item from a source and a destination piece, wound consistently.
  bool AddLink(const EdgePiece& source, const EdgePiece& destination, const NavLinkDesc& description) const;

  // The overlap test of segments (p, q) and (r, s) with their length values.
  static bool SegmentsOverlap(const Vector4& p, const Vector4& q, f32 firstLength, const Vector4& r,
                              const Vector4& s, f32 secondLength);
  // Drops every piece that overlaps a nearer one.
  static void RemoveShadowedPieces(Array<EdgePiece>& pieces);

 private:
  bool MakePiece(NavTriangleId triangle, const NavLocation& location, const Vector4& end, EdgePiece* piece) const;

  NavLinkBuilder* m_Builder;
  f32 m_Tolerance;
  f32 m_MaxRadius;
  u8 m_CheckActors;
};

}  // namespace Tovar
