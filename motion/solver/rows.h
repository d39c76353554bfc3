// Constraint rows: small records that tie the velocities of one or two solver bodies
// together along one or more directions. A row is a run of whole 16-byte slots
// beginning with a RowHeader; rows of one kind sit back to back in one of 25 typed
// lists of a solver frame, so the passes walk each list as a flat array. Every form of
// a row family (one or two bodies, rigid or soft) is one instantiation of the family's
// template; a slot a form lacks takes no room.
#pragma once

#include <cstddef>
#include <type_traits>

#include "keel/core/types.h"
#include "motion/runtime/math.h"

namespace Motion {

inline constexpr u32 kRowListCount = 25;

// The row lists of a solver frame, by number.
enum RowList : u32 {
  kContactNormalOneBody = 0,
  kContactNormalTwoBodies = 1,
  kCastContactOneBody = 2,
  kCastContactTwoBodies = 3,
  kManifoldFrictionOneBody = 4,
  kManifoldFrictionTwoBodies = 5,
  kPointFrictionOneBody = 6,
  kPointFrictionTwoBodies = 7,
  kJointLimitOneBody = 8,
  kJointLimitTwoBodies = 9,
  kPointOneBody = 10,
  kPointTwoBodies = 11,
  kAngularMotorOneBody = 12,
  kAngularMotorTwoBodies = 13,
  kLinearRigidOneBody = 14,
  kLinearRigidTwoBodies = 15,
  kLinearSoftOneBody = 16,
  kLinearSoftTwoBodies = 17,
  kAngularRigidOneBody = 18,
  kAngularRigidTwoBodies = 19,
  kAngularSoftOneBody = 20,
  kAngularSoftTwoBodies = 21,
  kHingeOneBody = 22,
  kHingeTwoBodies = 23,
  kCustomBlock = 24,
};

// The size of one row of each list, in 16-byte slots; the frame's layout reserves
// count x size slots per list.
inline constexpr u32 RowSlotCounts[kRowListCount] = {6, 7, 6, 7, 13, 16, 7, 8, 6,  7,  8,  11, 8,
                                                     11, 5, 6, 6, 7, 4, 5, 5, 6, 16, 22, 57};

// Slot 0 of every row. bodyB is 0 when the row has no second body; rowIndex is the
// row's slot in the impulse array (one index per row, handed out by the frame).
struct alignas(16) RowHeader {
  u16 bodyA;
  u16 bodyB;
  u32 rowIndex;
  u32 reserved[2];
};
static_assert(sizeof(RowHeader) == 16, "one slot");

// The forms of a row family.
enum RowBodies : u32 { kOneBody = 1, kTwoBodies = 2 };
enum RowStiffness : u32 { kRigid = 0, kSoft = 1 };

// Stands for a slot that a form of a row does not have; each such slot of a row has a
// type of its own, so that none of them takes room.
template <u32 kSlot>
struct NoRowSlot {};
template <bool kPresent, class T, u32 kSlot>
using RowSlotIf = std::conditional_t<kPresent, T, NoRowSlot<kSlot>>;

// The link slot of a unilateral row: link counts slots from the start of the row to a
// slot that receives the row's new impulse after each iteration (0: no link). The
// word after it is written 0 by the builders.
struct alignas(16) RowLink {
  u32 link;
  u32 linkHigh;
  u32 reserved[2];
};
static_assert(sizeof(RowLink) == 16, "one slot");

// A one-sided row (impulse >= 0): contact normals, cast contacts and joint limits. The
// linear part for B is -direction.
template <RowBodies kBodies>
struct alignas(16) UnilateralRow {
  static constexpr bool kTwoBody = kBodies == kTwoBodies;
  static constexpr bool kHasDirection = true;
  static constexpr bool kHasSoftness = false;
  static constexpr bool kNegInvMassLane3Cleared = false;

  RowHeader header;
  Vector4 bias;        // splat
  Vector4 direction;   // world linear direction d
  Vector4 angularA;
  Vector4 negInvMass;  // -1/K splat, written by prepare
  RowLink link;
  [[no_unique_address]] RowSlotIf<kTwoBody, Vector4, 1> angularB;
};

// A two-sided row along a linear direction; its iteration clamps each change of the
// impulse to [-maxImpulse, +maxImpulse]. The linear part for B is -direction.
template <RowBodies kBodies, RowStiffness kStiffness>
struct alignas(16) LinearRow {
  static constexpr bool kTwoBody = kBodies == kTwoBodies;
  static constexpr bool kHasDirection = true;
  static constexpr bool kHasSoftness = kStiffness == kSoft;
  static constexpr bool kNegInvMassLane3Cleared = kHasSoftness;

  RowHeader header;
  Vector4 bias;  // lanes 0 to 2 the bias, lane 3 maxImpulse
  Vector4 direction;
  Vector4 angularA;
  Vector4 negInvMass;  // written by prepare
  [[no_unique_address]] RowSlotIf<kTwoBody, Vector4, 1> angularB;
  [[no_unique_address]] RowSlotIf<kHasSoftness, Vector4, 2> softness;  // splat, added to the effective mass
};

// A two-sided row about an axis, without a linear part. The builders store minus the
// axis as the part for B.
template <RowBodies kBodies, RowStiffness kStiffness>
struct alignas(16) AngularRow {
  static constexpr bool kTwoBody = kBodies == kTwoBodies;
  static constexpr bool kHasDirection = false;
  static constexpr bool kHasSoftness = kStiffness == kSoft;
  static constexpr bool kNegInvMassLane3Cleared = true;

  RowHeader header;
  Vector4 bias;      // splat
  Vector4 angularA;  // the axis
  Vector4 negInvMass;
  [[no_unique_address]] RowSlotIf<kTwoBody, Vector4, 1> angularB;
  [[no_unique_address]] RowSlotIf<kHasSoftness, Vector4, 2> softness;
};

// A three-dimensional row: a ball joint's anchor (lever rows e_i x rA, and e_i x -rB)
// or an angular motor (identity lever rows, minus the identity for B). Its impulse
// slot holds x y z. Row velocity: vA + CA^T wA - vB + CB^T wB.
template <RowBodies kBodies>
struct alignas(16) PointRow {
  static constexpr bool kTwoBody = kBodies == kTwoBodies;

  RowHeader header;
  Vector4 bias;  // lanes 0 to 2 the bias, lane 3 maxImpulse
  Matrix33 leverA;
  Matrix33 inverseMass;  // inverse effective mass, written by prepare
  [[no_unique_address]] RowSlotIf<kTwoBody, Matrix33, 3> leverB;
};

// A hinge: a point part (impulse in the impulse array) and two angular rows about the
// directions p and q perpendicular to the axis, whose impulse the row keeps itself.
// basisA row i is (0, p_i, q_i); basisB is minus basisA.
template <RowBodies kBodies>
struct alignas(16) HingeRow {
  static constexpr bool kTwoBody = kBodies == kTwoBodies;

  RowHeader header;
  Vector4 pointBias;  // lanes 0 to 2
  Matrix33 leverA;
  Matrix33 pointInverseMass;  // written by prepare
  Matrix33 basisA;
  Matrix33 angularInverseMass;  // rows (0,0,0), (0,1/kp,0), (0,0,1/kq), written by prepare
  Vector4 angularBias;          // (0, bp, bq, 0)
  Vector4 angularImpulse;       // (0, lp, lq, 0), zero when the row is built
  [[no_unique_address]] RowSlotIf<kTwoBody, Matrix33, 3> leverB;
  [[no_unique_address]] RowSlotIf<kTwoBody, Matrix33, 4> basisB;
};

// The row index of the contact normal row whose impulse bounds a friction row.
struct alignas(16) NormalRowRef {
  u32 rowIndex;
  u32 reserved[3];
};
static_assert(sizeof(NormalRowRef) == 16, "one slot");

// Friction along one tangent of one contact point; its bound is mu times the current
// impulse of the point's normal row.
template <RowBodies kBodies>
struct alignas(16) PointFrictionRow {
  static constexpr bool kTwoBody = kBodies == kTwoBodies;
  static constexpr bool kHasDirection = true;
  static constexpr bool kHasSoftness = false;
  static constexpr bool kNegInvMassLane3Cleared = false;

  RowHeader header;
  Vector4 reserved;
  Vector4 direction;  // the tangent t
  Vector4 angularA;
  Vector4 negInvMass;
  [[no_unique_address]] RowSlotIf<kTwoBody, Vector4, 1> angularB;
  NormalRowRef normalRow;
  Vector4 mu;  // splat
};

// The friction of a whole contact manifold: two tangential directions and the twist
// about the normal, bounded together by mu times the sum of the manifold's normal
// impulses, which the normal rows add to normalImpulseSum through their links. The
// matrices hold the three directions transposed: row k is the k-th world component of
// each.
template <RowBodies kBodies>
struct alignas(16) ManifoldFrictionRow {
  static constexpr bool kTwoBody = kBodies == kTwoBodies;

  RowHeader header;
  Vector4 reserved;
  Matrix33 tangents;
  Matrix33 angularA;
  [[no_unique_address]] RowSlotIf<kTwoBody, Matrix33, 1> angularB;
  Matrix33 inverseMass;  // written by prepare
  Vector4 normalImpulseSum;
  Vector4 mu;  // splat
};

// One row of a custom-joint block. The B parts are used as given (no sign added).
struct alignas(16) CustomRow {
  Vector4 linearA;
  Vector4 angularA;
  Vector4 linearB;
  Vector4 angularB;
  Vector4 targetSpeed;  // splat
  Vector4 lowerLimit;   // splat
  Vector4 upperLimit;   // splat
  Vector4 impulse;      // splat; the block keeps its impulses itself
};
static_assert(sizeof(CustomRow) == 8 * 16, "eight slots");

inline constexpr u32 kCustomBlockRows = 6;

// Up to six one-dimensional rows of a custom joint, clamped to their own limits; one
// row index is taken for the whole block.
struct alignas(16) CustomRowBlock {
  RowHeader header;
  Vector4 reserved0;
  u8 bodyBStatic;  // non-zero: the rows never read or move body B
  u8 reserved1[3];
  u32 rowCount;  // rows used, from the first
  u32 reserved2[2];
  CustomRow rows[kCustomBlockRows];
  Vector4 negInvMass[kCustomBlockRows];  // lane 3 cleared, written by prepare
};

// Each list's row record is exactly its slot count.
template <class Row>
inline constexpr bool kRowFitsList(u32 list) {
  return sizeof(Row) == RowSlotCounts[list] * 16 && alignof(Row) == 16;
}
static_assert(kRowFitsList<UnilateralRow<kOneBody>>(kContactNormalOneBody));
static_assert(kRowFitsList<UnilateralRow<kTwoBodies>>(kContactNormalTwoBodies));
static_assert(kRowFitsList<UnilateralRow<kOneBody>>(kCastContactOneBody));
static_assert(kRowFitsList<UnilateralRow<kTwoBodies>>(kCastContactTwoBodies));
static_assert(kRowFitsList<ManifoldFrictionRow<kOneBody>>(kManifoldFrictionOneBody));
static_assert(kRowFitsList<ManifoldFrictionRow<kTwoBodies>>(kManifoldFrictionTwoBodies));
static_assert(kRowFitsList<PointFrictionRow<kOneBody>>(kPointFrictionOneBody));
static_assert(kRowFitsList<PointFrictionRow<kTwoBodies>>(kPointFrictionTwoBodies));
static_assert(kRowFitsList<UnilateralRow<kOneBody>>(kJointLimitOneBody));
static_assert(kRowFitsList<UnilateralRow<kTwoBodies>>(kJointLimitTwoBodies));
static_assert(kRowFitsList<PointRow<kOneBody>>(kPointOneBody));
static_assert(kRowFitsList<PointRow<kTwoBodies>>(kPointTwoBodies));
static_assert(kRowFitsList<PointRow<kOneBody>>(kAngularMotorOneBody));
static_assert(kRowFitsList<PointRow<kTwoBodies>>(kAngularMotorTwoBodies));
static_assert(kRowFitsList<LinearRow<kOneBody, kRigid>>(kLinearRigidOneBody));
static_assert(kRowFitsList<LinearRow<kTwoBodies, kRigid>>(kLinearRigidTwoBodies));
static_assert(kRowFitsList<LinearRow<kOneBody, kSoft>>(kLinearSoftOneBody));
static_assert(kRowFitsList<LinearRow<kTwoBodies, kSoft>>(kLinearSoftTwoBodies));
static_assert(kRowFitsList<AngularRow<kOneBody, kRigid>>(kAngularRigidOneBody));
static_assert(kRowFitsList<AngularRow<kTwoBodies, kRigid>>(kAngularRigidTwoBodies));
static_assert(kRowFitsList<AngularRow<kOneBody, kSoft>>(kAngularSoftOneBody));
static_assert(kRowFitsList<AngularRow<kTwoBodies, kSoft>>(kAngularSoftTwoBodies));
static_assert(kRowFitsList<HingeRow<kOneBody>>(kHingeOneBody));
static_assert(kRowFitsList<HingeRow<kTwoBodies>>(kHingeTwoBodies));
static_assert(kRowFitsList<CustomRowBlock>(kCustomBlock));

// Slots that other rows or the builders address by number.
using LinearSoftOneBodyRow = LinearRow<kOneBody, kSoft>;
using LinearSoftTwoBodiesRow = LinearRow<kTwoBodies, kSoft>;
using AngularSoftOneBodyRow = AngularRow<kOneBody, kSoft>;
using AngularSoftTwoBodiesRow = AngularRow<kTwoBodies, kSoft>;
static_assert(offsetof(UnilateralRow<kOneBody>, link) == 5 * 16 && offsetof(UnilateralRow<kTwoBodies>, angularB) == 6 * 16);
static_assert(offsetof(LinearSoftOneBodyRow, softness) == 5 * 16 && offsetof(LinearSoftTwoBodiesRow, softness) == 6 * 16);
static_assert(offsetof(AngularSoftOneBodyRow, softness) == 4 * 16 && offsetof(AngularSoftTwoBodiesRow, softness) == 5 * 16);
static_assert(offsetof(PointFrictionRow<kOneBody>, normalRow) == 5 * 16 &&
              offsetof(PointFrictionRow<kTwoBodies>, normalRow) == 6 * 16);
static_assert(offsetof(ManifoldFrictionRow<kOneBody>, normalImpulseSum) == 11 * 16 &&
              offsetof(ManifoldFrictionRow<kTwoBodies>, normalImpulseSum) == 14 * 16);
static_assert(offsetof(HingeRow<kTwoBodies>, basisB) == 19 * 16 && offsetof(CustomRowBlock, rows) == 3 * 16);

}  // namespace Motion
