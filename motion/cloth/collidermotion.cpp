/*
 * Turns a collider's two transforms for one step into a motion that can be sampled, and maps
 * particle paths into the moving frame. Init must run first: it stores both end transforms and the
 * axis, angle and translation change from which Frame fills in the slots between. LocalPath
 * samples a straight world path against those frames, and Subdivide halves it until neighbouring
 * samples are close or adjacent on the grid. Slots stay cached until the next Init, so later paths
 * reuse them.
 */
#include "motion/cloth/collidermotion.h"

#include <cmath>

namespace Motion {

namespace {

void CopyClearW(const Transform& from, Transform& to) {
  to = from;
  to.rotation.r0.w = to.rotation.r1.w = to.rotation.r2.w = to.translation.w = 0.0f;
}

f32 Dot3(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

bool ColliderMotion::IsRigid(const Matrix33& m) {
  constexpr f32 kTolerance = 1e-3f;
  for (u32 i = 0; i < 3; ++i) {
    for (u32 j = i; j < 3; ++j) {
      const f32 d = Dot3(m.Row(i), m.Row(j));
      const f32 want = i == j ? 1.0f : 0.0f;
      // The negated comparison also refuses a NaN element, since any comparison with NaN is false.
      if (!(std::fabs(d - want) <= kTolerance)) return false;
    }
  }
  return true;
}

bool ColliderMotion::Init(const Transform& previous, const Transform& current) {
  for (u32 k = 0; k < kSlots; ++k) m_Valid[k] = 0;
  const bool rigid = IsRigid(previous.rotation) && IsRigid(current.rotation);
  CopyClearW(rigid ? previous : current, m_Slots[0]);
  CopyClearW(current, m_Slots[kLastSlot]);
  m_Valid[0] = m_Valid[kLastSlot] = 1;
  m_ValidCount = 2;
  m_Axis[0] = 1.0f;
  m_Axis[1] = m_Axis[2] = 0.0f;
  m_Angle = 0.0f;
  m_Delta.SetZero();
  if (!rigid) return false;

  Matrix33 relative;
  relative.SetMulTransposed(m_Slots[0].rotation, m_Slots[kLastSlot].rotation);
  Quaternion q;
  q.SetFromMatrix33(relative);
  const f32 length = std::sqrt(q.v.x * q.v.x + q.v.y * q.v.y + q.v.z * q.v.z + q.v.w * q.v.w);
  const f32 x = q.v.x / length, y = q.v.y / length, z = q.v.z / length;
  f32 w = q.v.w / length;
  const f32 m = std::sqrt(x * x + y * y + z * z);
  // With a vector part this short there is no usable direction, so the axis keeps its x default.
  if (m > 1e-4f) {
    m_Axis[0] = x / m;
    m_Axis[1] = y / m;
    m_Axis[2] = z / m;
  }
  // Rounding can leave w just past 1, where acos would answer NaN.
  w = w > 1.0f ? 1.0f : (w < -1.0f ? -1.0f : w);
  m_Angle = 2.0f * std::acos(w);
  // The doubled acos lies between 0 and 2 pi; past pi the shorter turn the other way is stored.
  // For example w = -0.5 gives 4.189, which becomes -2.094.
  if (m_Angle > 3.1415927f) m_Angle -= 6.2831855f;

  Vector4 move;
  move.Sub(m_Slots[kLastSlot].translation, m_Slots[0].translation);
  // The change is kept along the previous axes; Frame turns it back to world with the same rows.
  m_Delta.x = Dot3(move, m_Slots[0].rotation.r0);
  m_Delta.y = Dot3(move, m_Slots[0].rotation.r1);
  m_Delta.z = Dot3(move, m_Slots[0].rotation.r2);
  m_Delta.w = 0.0f;
  return true;
}

const Transform& ColliderMotion::Frame(u32 k) {
  if (k > kLastSlot) k = kLastSlot;
  if (m_Valid[k]) return m_Slots[k];
  const f32 f = static_cast<f32>(k) / 32.0f;
  Vector4 axis{m_Axis[0], m_Axis[1], m_Axis[2], 0.0f};
  Matrix33 turn;
  turn.SetFromAxisAngle(axis, m_Angle * f);
  turn.r0.w = turn.r1.w = turn.r2.w = 0.0f;
  const Transform& first = m_Slots[0];
  Transform& slot = m_Slots[k];
  slot.rotation.SetMulSimd(first.rotation, turn);
  slot.rotation.r0.w = slot.rotation.r1.w = slot.rotation.r2.w = 0.0f;
  const __m128 along =
      RotateRowsLanes(m_Delta.Load(), first.rotation.r0.Load(), first.rotation.r1.Load(), first.rotation.r2.Load());
  slot.translation.Store(_mm_add_ps(first.translation.Load(), _mm_mul_ps(_mm_set1_ps(f), along)));
  slot.translation.w = 0.0f;
  m_Valid[k] = 1;
  ++m_ValidCount;
  return slot;
}

void ColliderMotion::Local(const Vector4& world, u32 slot, Vector4* out) {
  out->SetInverseTransformPoint(Frame(slot), world);
}

bool ColliderMotion::Exceeds(const Vector4& a, const Vector4& b) const {
  const f32 dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  const f32 d = dx * dx + dy * dy + dz * dz;
  return d > m_Tolerance.x * m_Tolerance.x && d > m_Tolerance.y * m_Tolerance.y && d > m_Tolerance.z * m_Tolerance.z;
}

u32 ColliderMotion::Subdivide(const PathPoint& a, const PathPoint& b, u32 index) {
  if (b.slot <= a.slot + 1) return index;
  PathPoint m;
  // Position and slot are halved together, 0 and 32 giving 16, then 8 and 24, so the world point
  // always matches the fraction of its frame.
  m.world.Store(_mm_mul_ps(_mm_add_ps(a.world.Load(), b.world.Load()), _mm_set1_ps(0.5f)));
  m.slot = (a.slot + b.slot) / 2;
  Local(m.world, m.slot, &m.local);
  // The first half is written before m and the second half after it, which keeps the output in
  // path order; index is the next free entry.
  if (Exceeds(a.local, m.local)) index = Subdivide(a, m, index);
  // The grid of 32 steps holds at most 31 inner points, so index stays below 32; the
  // capacity check only guards a caller that passed less.
  if (index + 1 < m_Capacity)
    m_Out[index] = m.local;
  else
    return index;
  if (Exceeds(m.local, b.local)) return Subdivide(m, b, index + 1);
  return index + 1;
}

u32 ColliderMotion::LocalPath(const Vector4& p0, const Vector4& p1, const Vector4& tolerance, Vector4* out,
                              u32 capacity) {
  if (capacity < 2) return 0;
  m_Tolerance = tolerance;
  m_Out = out;
  m_Capacity = capacity;
  PathPoint a;
  a.world = p0;
  a.slot = 0;
  Local(p0, 0, &a.local);
  PathPoint b;
  b.world = p1;
  b.slot = kLastSlot;
  Local(p1, kLastSlot, &b.local);
  out[0] = a.local;
  const u32 n = Exceeds(a.local, b.local) ? Subdivide(a, b, 1) : 1;
  out[n] = b.local;
  // Going backwards, each entry subtracts a predecessor that is still a point: 0, 3, 5 becomes 0,
  // 3, 2.
  for (u32 i = n; i >= 1; --i) out[i].Sub(out[i], out[i - 1]);
  m_Out = nullptr;
  return n + 1;
}

}  // namespace Motion
