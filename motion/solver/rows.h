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
  kListContactNormalOneBody = 0,
  kListContactNormalTwoBodies = 1,
  kListCastContactOneBody = 2,
  kListCastContactTwoBodies = 3,
  kListManifoldFrictionOneBody = 4,
  kListManifoldFrictionTwoBodies = 5,
  kListPointFrictionOneBody = 6,
  kListPointFrictionTwoBodies = 7,
  kListJointLimitOneBody = 8,
  kListJointLimitTwoBodies = 9,
  kListPointOneBody = 10,
  kListPointTwoBodies = 11,
  kListAngularMotorOneBody = 12,
  kListAngularMotorTwoBodies = 13,
  kListLinearRigidOneBody = 14,
  kListLinearRigidTwoBodies = 15,
  kListLinearSoftOneBody = 16,
  kListLinearSoftTwoBodies = 17,
  kListAngularRigidOneBody = 18,
  kListAngularRigidTwoBodies = 19,
  kListAngularSoftOneBody = 20,
  kListAngularSoftTwoBodies = 21,
  kListHingeOneBody = 22,
  kListHingeTwoBodies = 23,
  kListCustomBlock = 24,
};

// The size of one row of each list, in 16-byte slots; the frame's layout reserves
// count x size slots per list.
inline constexpr u32 RowSlotCounts[kRowListCount] = {
    6, 7, 6, 7, 13, 16, 7, 8, 6, 7, 8, 11, 8, 11, 5, 6, 6, 7, 4, 5, 5, 6, 16, 22, 57,
};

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
enum RowBodies : u32 { kOneBodyRow = 1, kTwoBodyRow = 2 };
enum RowStiffness : u32 { kRigidRow = 0, kSoftRow = 1 };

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
  static constexpr bool kTwoBody = kBodies == kTwoBodyRow;
  static constexpr bool kHasDirection = true;
  static constexpr bool kHasSoftness = false;
  static constexpr bool kNegInvMassLane3Cleared = false;

  RowHeader header;
  Vector4 bias;       // splat
  Vector4 direction;  // world linear direction d
  Vector4 angularA;
  Vector4 negInvMass;  // -1/K splat, written by prepare
  RowLink link;
  [[no_unique_address]] RowSlotIf<kTwoBody, Vector4, 1> angularB;
};

// A two-sided row along a linear direction; its iteration clamps each change of the
// impulse to [-maxImpulse, +maxImpulse]. The linear part for B is -direction.
template <RowBodies kBodies, RowStiffness kStiffness>
struct alignas(16) LinearRow {
  static constexpr bool kTwoBody = kBodies == kTwoBodyRow;
  static constexpr bool kHasDirection = true;
  static constexpr bool kHasSoftness = kStiffness == kSoftRow;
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
  static constexpr bool kTwoBody = kBodies == kTwoBodyRow;
  static constexpr bool kHasDirection = false;
  static constexpr bool kHasSoftness = kStiffness == kSoftRow;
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
  static constexpr bool kTwoBody = kBodies == kTwoBodyRow;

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
  static constexpr bool kTwoBody = kBodies == kTwoBodyRow;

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
  static constexpr bool kTwoBody = kBodies == kTwoBodyRow;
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
  static constexpr bool kTwoBody = kBodies == kTwoBodyRow;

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
static_assert(kRowFitsList<UnilateralRow<kOneBodyRow>>(kListContactNormalOneBody));
static_assert(kRowFitsList<UnilateralRow<kTwoBodyRow>>(kListContactNormalTwoBodies));
static_assert(kRowFitsList<UnilateralRow<kOneBodyRow>>(kListCastContactOneBody));
static_assert(kRowFitsList<UnilateralRow<kTwoBodyRow>>(kListCastContactTwoBodies));
static_assert(kRowFitsList<ManifoldFrictionRow<kOneBodyRow>>(kListManifoldFrictionOneBody));
static_assert(kRowFitsList<ManifoldFrictionRow<kTwoBodyRow>>(kListManifoldFrictionTwoBodies));
static_assert(kRowFitsList<PointFrictionRow<kOneBodyRow>>(kListPointFrictionOneBody));
static_assert(kRowFitsList<PointFrictionRow<kTwoBodyRow>>(kListPointFrictionTwoBodies));
static_assert(kRowFitsList<UnilateralRow<kOneBodyRow>>(kListJointLimitOneBody));
static_assert(kRowFitsList<UnilateralRow<kTwoBodyRow>>(kListJointLimitTwoBodies));
static_assert(kRowFitsList<PointRow<kOneBodyRow>>(kListPointOneBody));
static_assert(kRowFitsList<PointRow<kTwoBodyRow>>(kListPointTwoBodies));
static_assert(kRowFitsList<PointRow<kOneBodyRow>>(kListAngularMotorOneBody));
static_assert(kRowFitsList<PointRow<kTwoBodyRow>>(kListAngularMotorTwoBodies));
static_assert(kRowFitsList<LinearRow<kOneBodyRow, kRigidRow>>(kListLinearRigidOneBody));
static_assert(kRowFitsList<LinearRow<kTwoBodyRow, kRigidRow>>(kListLinearRigidTwoBodies));
static_assert(kRowFitsList<LinearRow<kOneBodyRow, kSoftRow>>(kListLinearSoftOneBody));
static_assert(kRowFitsList<LinearRow<kTwoBodyRow, kSoftRow>>(kListLinearSoftTwoBodies));
static_assert(kRowFitsList<AngularRow<kOneBodyRow, kRigidRow>>(kListAngularRigidOneBody));
static_assert(kRowFitsList<AngularRow<kTwoBodyRow, kRigidRow>>(kListAngularRigidTwoBodies));
static_assert(kRowFitsList<AngularRow<kOneBodyRow, kSoftRow>>(kListAngularSoftOneBody));
static_assert(kRowFitsList<AngularRow<kTwoBodyRow, kSoftRow>>(kListAngularSoftTwoBodies));
static_assert(kRowFitsList<HingeRow<kOneBodyRow>>(kListHingeOneBody));
static_assert(kRowFitsList<HingeRow<kTwoBodyRow>>(kListHingeTwoBodies));
static_assert(kRowFitsList<CustomRowBlock>(kListCustomBlock));

// Slots that other rows or the builders address by number.
using LinearSoftOneBodyRow = LinearRow<kOneBodyRow, kSoftRow>;
using LinearSoftTwoBodiesRow = LinearRow<kTwoBodyRow, kSoftRow>;
using AngularSoftOneBodyRow = AngularRow<kOneBodyRow, kSoftRow>;
using AngularSoftTwoBodiesRow = AngularRow<kTwoBodyRow, kSoftRow>;
static_assert(offsetof(UnilateralRow<kOneBodyRow>, link) == 5 * 16 &&
              offsetof(UnilateralRow<kTwoBodyRow>, angularB) == 6 * 16);
static_assert(offsetof(LinearSoftOneBodyRow, softness) == 5 * 16 &&
              offsetof(LinearSoftTwoBodiesRow, softness) == 6 * 16);
static_assert(offsetof(AngularSoftOneBodyRow, softness) == 4 * 16 &&
              offsetof(AngularSoftTwoBodiesRow, softness) == 5 * 16);
static_assert(offsetof(PointFrictionRow<kOneBodyRow>, normalRow) == 5 * 16 &&
              offsetof(PointFrictionRow<kTwoBodyRow>, normalRow) == 6 * 16);
static_assert(offsetof(ManifoldFrictionRow<kOneBodyRow>, normalImpulseSum) == 11 * 16 &&
              offsetof(ManifoldFrictionRow<kTwoBodyRow>, normalImpulseSum) == 14 * 16);
static_assert(offsetof(HingeRow<kTwoBodyRow>, basisB) == 19 * 16 && offsetof(CustomRowBlock, rows) == 3 * 16);

}  // namespace Motion
