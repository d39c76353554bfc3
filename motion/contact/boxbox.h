// Box against box: the complete 15-axis overlap test, and contacts from the axis of least
// penetration among the six face axes (and, when asked, the nine edge-pair axes): one
// edge-edge contact at the closest points of the two crossing edges, or the incident
// face's corners clipped to the reference face's four side planes and kept below the
// reference face. Boxes are given by their half extents and their world pose (rotation
// rows = the box's axes in world space). Contacts are in world space with the normal
// from A toward B, point0 on A, point1 on B and the key 0xFFFF0000. Everything on the
// stack: any thread, no allocation.
#pragma once

#include "motion/contact/convexpair.h"

namespace Motion {

// The face-axis search's answer.
struct BoxSatResult {
  f32 normal[3];   // unit, world: the reference box's outward face normal
  f32 separation;  // <= 0 once every face axis overlaps
  u8 face;         // reference face: 0 +x, 1 -x, 2 +y, 3 -y, 4 +z, 5 -z
  u8 axis;         // 0-2 a face axis of A (A the reference box), 3-5 one of B
};

// The feature id of the edge-edge contact.
inline constexpr u32 kBoxEdgeFeature = 255;

// The feature word of an incident-face corner: bit 31, the incident box's corner number
// 1..8 in bits 24-30, the incident face in bits 12-14 and the reference face in bits
// 0-11. Corners by their local half-extent signs (x, y, z): 1 (+,+,+), 2 (-,+,+),
// 3 (-,-,+), 4 (+,-,+), 5 (+,+,-), 6 (-,+,-), 7 (-,-,-), 8 (+,-,-).
inline constexpr u32 BoxCornerFeature(u32 corner, u32 incidentFace, u32 referenceFace) {
  return 0x80000000u | corner << 24 | incidentFace << 12 | referenceFace;
}

// The 15 separating axes (A's faces, B's faces, the nine edge pairs) in A's frame, each
// |R_ij| widened by 1e-5 so that nearly parallel edges give no false separation. True
// when no axis separates the boxes.
bool BoxBoxOverlaps(const Transform& transformA, const f32 halfA[3], const Transform& transformB,
                    const f32 halfB[3]);
// The box-box agent's overlap test: both shapes are boxes.
bool BoxBoxOverlaps(const CollisionPair& pair);

// The six face axes in the order A x, y, z, B x, y, z: true (result untouched beyond its
// separation) when one of them separates the boxes. Otherwise the first axis is kept
// unless a later one's separation s beats 0.98 best + 0.01 h (h its box's half extent
// on it), and the result names it, its sign chosen so that the normal is the reference
// box's outward face normal toward the other box.
bool BoxFaceSeparation(BoxSatResult* result, const Transform& transformA, const f32 halfA[3],
                       const Transform& transformB, const f32 halfB[3]);

// The nine edge-pair axes (numbered 6 to 14 in the order A x against B x, y, z, then A y,
// A z). True when none is taken: one separates the boxes, or none beats the face result
// by 0.98 best + 0.1 rA (rA box A's reach on the axis). False when an edge pair is
// chosen: its unit world normal (from A toward B), its separation and the closest points
// of the two edges are written.
bool BoxEdgeSeparation(const BoxSatResult& face, const Transform& transformA, const f32 halfA[3],
                       const Transform& transformB, const f32 halfB[3], Vector4* pointA, Vector4* pointB,
                       Vector4* normal, f32* separation);

// The box-box contacts: none when a face axis separates; with edgeAxes' low byte set and
// an edge pair chosen, one edge contact (feature id 255); otherwise the incident face
// clipped to the reference face, at most eight (four when reduceToFour's low byte is
// set), each with its corner's feature word. Never more than capacity (none for 0).
s32 BoxBoxContacts(ContactPoint* contacts, s32 capacity, const Transform& transformA, const f32 halfA[3],
                   const Transform& transformB, const f32 halfB[3], u32 reduceToFour, u32 edgeAxes);
// The box-box agent's contacts: optionA reduces to four, optionB adds the edge axes.
s32 BoxBoxCollide(const CollisionPair& pair, Contact* contacts, s32 capacity);

}  // namespace Motion
