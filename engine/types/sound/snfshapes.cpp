// The shapes of the bind kinds: containment, the raw progression with the emitter points, the
// target points and the directional angle. Flat kinds work on x and y with z taken as 0.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "engine/base/math/curve.h"
#include "engine/base/math/swept.h"
#include "engine/types/sound/snfbind.h"

namespace {

using mth::Vector3;

constexpr Vector3 kSnfUp = {0.0f, 0.0f, 1.0f};
constexpr f32 kSnfDegrees = 57.295776f;
constexpr f32 kSnfInvPi = 0.31830987f;

Vector3 SnfFlat(const Vector3& v) { return {v.x, v.y, 0.0f}; }
f32 SnfCross2(const Vector3& a, const Vector3& b) { return a.x * b.y - a.y * b.x; }
// The negated comparison also catches NaN, which becomes 0.
f32 SnfClamp01(f32 v) { return !(v >= 0.0f) ? 0.0f : (v > 1.0f ? 1.0f : v); }
Vector3 SnfLerp(const Vector3& a, const Vector3& b, f32 t) { return a + (b - a) * t; }
Vector3 SnfMid(const Vector3& a, const Vector3& b) { return (a + b) * 0.5f; }
f32 SnfDist(const Vector3& a, const Vector3& b) { return mth::Length(a - b); }

// The projection parameter of x on the line from p to q (0 for a line of no length).
f32 SnfProject(const Vector3& x, const Vector3& p, const Vector3& q) {
  // The result is not clamped: below 0 lies before p, above 1 beyond q. For p (0,0,0), q (4,0,0)
  // and x (1,3,0) it is 4 / 16 = 0.25.
  const Vector3 d = q - p;
  const f32 len2 = mth::LengthSquared(d);
  return len2 > 0.0f ? mth::Dot(x - p, d) / len2 : 0.0f;
}

// Direction of a face, a length of 0 counting as 1e-5.
Vector3 SnfDirection(const Vector3& from, const Vector3& to) {
  const Vector3 d = to - from;
  // The floor on the length keeps two equal points from dividing by zero; they give a zero vector,
  // not a unit one.
  return d * (1.0f / std::max(mth::Length(d), 1e-5f));
}

// Bilinear coordinates of x in the quadrilateral (P, Q, R, S) whose faces are P-Q and S-R and
// whose sides are P-S and Q-R: s along the faces (0 at P-S, 1 at Q-R), u across (0 at P-Q, 1
// at S-R).
void SnfBilinear(const Vector3& x, const Vector3& p, const Vector3& q, const Vector3& r, const Vector3& s, f32& along,
                 f32& across) {
  // The point satisfies h = e*s + f*u + g*s*u. Crossing h - e*s with f + g*s removes u and leaves
  // the quadratic a*s*s + b*s + c = 0. In the rectangle (0,0), (4,0), (4,2), (0,2) the point (1,1)
  // gives a = 0, b = -8, c = 2, so s = 0.25 and then u = 0.5.
  const Vector3 h = x - p, e = q - p, f = s - p, g = p - q + r - s;
  const f32 a = -SnfCross2(e, g);
  const f32 b = SnfCross2(h, g) - SnfCross2(e, f);
  const f32 c = SnfCross2(h, f);
  // With parallel faces the square term vanishes, and dividing by it would blow up, so the linear
  // equation is solved instead.
  if (std::fabs(a) <= 1e-4f) {
    along = b != 0.0f ? -c / b : 0.0f;
  } else {
    // Rounding, or a point far outside, can push the discriminant below zero; holding it at 0
    // avoids a NaN.
    const f32 root = std::sqrt(std::max(b * b - 4.0f * a * c, 0.0f));
    along = (-b + root) / (2.0f * a);
    // Of the two roots the one within the quadrilateral is wanted, so the second is taken when the
    // first falls outside 0..1.
    if (along < 0.0f || along > 1.0f) along = (-b - root) / (2.0f * a);
  }
  const Vector3 num = h - e * along;
  const Vector3 den = f + g * along;
  // Dividing by the larger component keeps the quotient accurate. When both are tiny the ratio of
  // the lengths is used, which has no sign.
  if (std::fabs(den.x) >= std::fabs(den.y) && std::fabs(den.x) > 1e-4f) across = num.x / den.x;
  else if (std::fabs(den.y) > 1e-4f) across = num.y / den.y;
  else {
    const f32 len = mth::Length(SnfFlat(den));
    across = len > 0.0f ? mth::Length(SnfFlat(num)) / len : 0.0f;
  }
}

// --- Kind 0: segment list ---------------------------------------------------------------------

class SnfSegmentBind : public SnfBind {
 public:
  SnfSegmentBind() : SnfBind(kSegments) {}
  bool Contains(const Vector3& point) override {
    Vector3 g0, g1;
    const Vector3 x = SnfFlat(point);
    // Only the position along the gate is tested, not the distance from it; FindBindAt limits that
    // with the bind's box.
    if (!Gate(x, g0, g1)) return false;
    const f32 t = SnfProject(x, g0, g1);
    return t >= 0.0f && t <= 1.0f;
  }
  u32 GetPoints(Vector3* out) const override {
    if (!pairCount) return 0;
    out[0] = Point(0, 0);
    out[1] = Point(0, 1);
    return 2;
  }

 protected:
  // The progression runs along the gate from its first end to its second, and no emitter points
  // are given.
  f32 Measure(const Vector3& point, Vector3*, u32& written) override {
    written = 0;
    Vector3 g0, g1;
    if (!Gate(point, g0, g1)) return 0.0f;
    return SnfClamp01(SnfProject(point, g0, g1));
  }

 private:
  // The gate interpolated between the pair nearest x and the next agreeing pair beyond it.
  bool Gate(const Vector3& x, Vector3& g0, Vector3& g1) const {
    if (!pairCount) return false;
    const u32 n = pairCount;
    std::vector<u32> order(n);
    std::vector<f32> dist(n);
    for (u32 i = 0; i < n; ++i) {
      // The pairs are sorted by insertion on the squared distance to their midpoints; near-equal
      // distances keep the lower index first, so the choice is stable from call to call.
      const f32 d = mth::LengthSquared(x - SnfMid(Point(i, 0), Point(i, 1)));
      u32 j = i;
      for (; j > 0 && dist[j - 1] > d + 1e-7f; --j) {
        dist[j] = dist[j - 1];
        order[j] = order[j - 1];
      }
      dist[j] = d;
      order[j] = i;
    }
    const u32 a = order[0];
    const Vector3 a0 = Point(a, 0), a1 = Point(a, 1), ma = SnfMid(a0, a1);
    for (u32 k = 1; k < n; ++k) {
      const u32 u = order[k];
      const Vector3 u0 = Point(u, 0), u1 = Point(u, 1);
      // A pair that runs the opposite way would blend into a gate with crossed ends, so it is
      // passed over.
      if (mth::Dot(a1 - a0, u1 - u0) < 0.0f) continue;
      const f32 g = SnfProject(x, ma, SnfMid(u0, u1));
      // A negative value means the other pair lies on the far side of the nearest one, so the
      // point is not between the two.
      if (g < 0.0f) continue;
      // As the first pair is the nearest, g stays at about 0.5 or less. With midpoints at 0 and 4
      // and the point at 1, g is 0.25 and the gate is three parts of the near pair to one of the
      // next.
      g0 = SnfLerp(a0, u0, g);
      g1 = SnfLerp(a1, u1, g);
      return true;
    }
    // With a single pair, or no suitable pair on the point's side, the nearest pair is itself the
    // gate.
    g0 = a0;
    g1 = a1;
    return true;
  }
};

// --- Kind 2: doorway ------------------------------------------------------------------------

struct SnfDoor {
  Vector3 a0, a1, b0, b1;  // faces, z = 0
  Vector3 na, nb;          // face normals
  Vector3 a0o, a1o, b0o, b1o;  // bulge corners
};

// The shape is the quadrilateral between two faces, a bulge in front of each and a round sector at
// each of the four corners. The progression rises from 0 at the rim of A's bulge to 0.5 between
// the faces and 1 at the rim of B's. The kind is a parameter so that derived shapes can reuse the
// geometry.
class SnfDoorwayBind : public SnfBind {
 public:
  explicit SnfDoorwayBind(s32 k = kDoorway) : SnfBind(k) {}

  bool Contains(const Vector3& point) override {
    SnfDoor d;
    if (!Door(d)) return false;
    const Vector3 x = SnfFlat(point);
    return mth::PointInQuad2D(x, d.a0, d.a1, d.b1, d.b0) || mth::PointInQuad2D(x, d.a0, d.a0o, d.a1o, d.a1) ||
           mth::PointInQuad2D(x, d.b0o, d.b0, d.b1, d.b1o) || Corner(x, d) >= 0;
  }
  u32 GetPoints(Vector3* out) const override {
    SnfDoor d;
    if (!Door(d)) return 0;
    // The first target lies on A's side, where the progression is 0, and the second on B's. The
    // same order holds in the other two-faced kinds.
    out[0] = SnfMid(d.a0o, d.a1o);
    out[1] = SnfMid(d.b0o, d.b1o);
    return 2;
  }

 protected:
  bool Door(SnfDoor& d) const {
    if (pairCount < 2) return false;
    d.a0 = SnfFlat(Point(0, 0));
    d.a1 = SnfFlat(Point(0, 1));
    d.b0 = SnfFlat(Point(1, 0));
    d.b1 = SnfFlat(Point(1, 1));
    // Face B is taken from its second end to its first, so the normals point away from each other
    // when both pairs run the same way. With A from (0,0) to (2,0) and B from (0,1) to (2,1), na
    // is (0,-1) and nb is (0,1).
    d.na = mth::Cross(SnfDirection(d.a0, d.a1), kSnfUp);
    d.nb = mth::Cross(SnfDirection(d.b1, d.b0), kSnfUp);
    d.a0o = d.a0 + d.na * Radius(0);
    d.a1o = d.a1 + d.na * Radius(1);
    d.b0o = d.b0 + d.nb * Radius(2);
    d.b1o = d.b1 + d.nb * Radius(3);
    return true;
  }
  // The first corner sector holding x (0 A0, 1 A1, 2 B0, 3 B1), or -1.
  s32 Corner(const Vector3& x, const SnfDoor& d) const {
    // The sign of the angle sets the way a sector turns from the face normal, and it is mirrored
    // between the two ends of a face. Where sectors overlap, the lower number wins.
    if (mth::PointInSector2D(x, d.a0, d.a0o, Radius(0), Side(0))) return 0;
    if (mth::PointInSector2D(x, d.a1, d.a1o, Radius(1), -Side(1))) return 1;
    if (mth::PointInSector2D(x, d.b0, d.b0o, Radius(2), -Side(2))) return 2;
    if (mth::PointInSector2D(x, d.b1, d.b1o, Radius(3), Side(3))) return 3;
    return -1;
  }
  static const Vector3& CornerPoint(const SnfDoor& d, s32 c) {
    return c == 0 ? d.a0 : (c == 1 ? d.a1 : (c == 2 ? d.b0 : d.b1));
  }
  // Elsewhere: by the side of the line through the doorway's middle, 0 on face A's side (the
  // side its bulge reaches into, which gives 0 there) and 1 on face B's, so that the value
  // does not jump when the point leaves a bulge.
  static f32 BySide(const Vector3& x, const SnfDoor& d) {
    // The sign of a cross product tells the side. With A from (0,0) to (2,0) and B from (0,1) to
    // (2,1), the line is y = 0.5, so (1,0) gives 0 and (1,1) gives 1.
    const Vector3 m = SnfMid(d.a0, d.b0);
    const Vector3 dir = mth::Normalize(SnfMid(d.a1, d.b1) - m);
    return dir.x * (x.y - m.y) - dir.y * (x.x - m.x) < 0.0f ? 0.0f : 1.0f;
  }
  f32 Measure(const Vector3& point, Vector3* emitters, u32& written) override {
    written = 0;
    SnfDoor d;
    if (!Door(d)) return 0.0f;
    const Vector3 x = SnfFlat(point);
    // The doorway is tested before the bulges, so a point on a shared face gets 0.5 from here.
    if (mth::PointInQuad2D(x, d.a0, d.a1, d.b1, d.b0)) return 0.5f;
    if (mth::PointInQuad2D(x, d.a0, d.a0o, d.a1o, d.a1)) {
      const f32 t = SnfClamp01(SnfProject(x, d.a0, d.a1));
      // The depth of the bulge is interpolated between the radii of its two ends; a depth of zero
      // is replaced so that the division below stays finite.
      f32 h = Radius(0) * (1.0f - t) + Radius(1) * t;
      if (h == 0.0f) h = 1e-5f;
      const f32 ratio = mth::Dot(x - d.a0, d.na) / h;
      emitters[1] = d.a0 * (1.0f - t) + d.a1 * t;
      // written is a bit mask: bit 0 for emitters[0], bit 1 for emitters[1]. Here the emitter is
      // the nearest point of face A.
      written = 2;
      // With both radii 2, a point 1 in front of the face has ratio 0.5 and gets 0.25; the rim
      // gets 0. A ratio just below zero counts as on the face.
      return ratio < 0.0f ? 0.5f : 0.5f * (1.0f - std::min(ratio, 1.0f));
    }
    if (mth::PointInQuad2D(x, d.b0o, d.b0, d.b1, d.b1o)) {
      // This parameter runs from b1 to b0, so the radius of b0 is weighted by t and that of b1 by
      // the rest. The emitter below follows the same order.
      const f32 t = SnfClamp01(SnfProject(x, d.b1, d.b0));
      f32 h = Radius(2) * t + Radius(3) * (1.0f - t);
      if (h == 0.0f) h = 1e-5f;
      const f32 ratio = mth::Dot(x - d.b1, d.nb) / h;
      emitters[0] = d.b1 * (1.0f - t) + d.b0 * t;
      written = 1;
      return ratio < 0.0f ? 0.5f : 0.5f * (1.0f + std::min(ratio, 1.0f));
    }
    if (const s32 c = Corner(x, d); c >= 0) {
      const Vector3& corner = CornerPoint(d, c);
      // The distance is 0 at the corner and 1 at the rim, so the value leaves 0.5 at the corner
      // and reaches 0 on A's side or 1 on B's, matching the bulges next to it.
      const f32 q = SnfDist(x, corner) / Radius(static_cast<u32>(c));
      if (c < 2) {
        emitters[1] = corner;
        written = 2;
        return (1.0f - q) * 0.5f;
      }
      emitters[0] = corner;
      written = 1;
      return (q + 1.0f) * 0.5f;
    }
    return BySide(x, d);
  }
  bool DirectionalCorners(Vector3* corners) const override {
    if (pairCount < 2) return false;
    // The faces come in order, A then B, with ends of the same number two places apart.
    // DirectionalAngle blends 0 with 2 and 1 with 3, so it depends on this.
    corners[0] = Point(0, 0);
    corners[1] = Point(0, 1);
    corners[2] = Point(1, 0);
    corners[3] = Point(1, 1);
    return true;
  }
};

// --- Kind 6: doorway with a middle gate -----------------------------------------------------

class SnfGatedBind : public SnfDoorwayBind {
 public:
  explicit SnfGatedBind(s32 k = kGatedDoorway) : SnfDoorwayBind(k) {}

  bool CopyFrom(const SnfBind& other) override {
    if (!SnfBind::CopyFrom(other)) return false;
    SnfDoor d;
    // A bind with fewer than two pairs is still a valid copy; the constants keep their defaults,
    // and Measure returns before using them.
    if (!Door(d)) return true;
    const f32 m0 = middleScale[0], m1 = middleScale[1];
    // The scale is the weight of face A: 1 puts this end of the gate on A, 0 on B, and 0.5
    // halfway.
    m_gate[0] = d.a0 * m0 + d.b0 * (1.0f - m0);
    m_gate[1] = d.a1 * m1 + d.b1 * (1.0f - m1);
    // Each side of the doorway is measured from rim to rim, and the constants are the fractions of
    // that way at which the faces lie. With radii 1 and 1 and the faces 2 apart the total is 4,
    // giving 0.25 at A and 0.75 at B. The floor keeps an empty side from dividing by zero.
    const f32 t0 = std::max(Radius(0) + SnfDist(d.a0, d.b0) + Radius(2), 1e-5f);
    const f32 t1 = std::max(Radius(1) + SnfDist(d.a1, d.b1) + Radius(3), 1e-5f);
    m_kA0 = Radius(0) / t0;
    m_kB0 = (t0 - Radius(2)) / t0;
    m_kA1 = Radius(1) / t1;
    m_kB1 = (t1 - Radius(3)) / t1;
    return true;
  }

  Vector3 m_gate[2] = {};
  f32 m_kA0 = 0.0f, m_kA1 = 0.0f, m_kB0 = 1.0f, m_kB1 = 1.0f;

 protected:
  // The value climbs through four zones that meet at equal values: 0 at A's rim, the A fraction at
  // face A, 0.5 on the gate, the B fraction at face B and 1 at B's rim. Unlike the plain doorway,
  // it changes between the faces too.
  f32 Measure(const Vector3& point, Vector3* emitters, u32& written) override {
    written = 0;
    SnfDoor d;
    if (!Door(d)) return 0.0f;
    const Vector3 x = SnfFlat(point);
    const Vector3 &m0 = m_gate[0], &m1 = m_gate[1];
    f32 s = 0.0f, u = 0.0f;
    if (mth::PointInQuad2D(x, d.a0, d.a1, m1, m0)) {
      SnfBilinear(x, d.a0, d.a1, m1, m0, s, u);
      // With the A fraction 0.25 on both sides and the point halfway to the gate, this gives 0.25
      // * 0.5 + 0.5 * 0.5 = 0.375.
      return EndA(s) * (1.0f - u) + 0.5f * u;
    }
    if (mth::PointInQuad2D(x, m0, m1, d.b1, d.b0)) {
      SnfBilinear(x, m0, m1, d.b1, d.b0, s, u);
      return 0.5f * (1.0f - u) + EndB(s) * u;
    }
    if (mth::PointInQuad2D(x, d.b0, d.b1, d.b1o, d.b0o)) {
      SnfBilinear(x, d.b0, d.b1, d.b1o, d.b0o, s, u);
      // The bilinear result can stray slightly past an end, so it is clamped to keep the emitter
      // on the face.
      emitters[0] = SnfLerp(d.b0, d.b1, SnfClamp01(s));
      written = 1;
      return EndB(s) * (1.0f - u) + u;
    }
    if (mth::PointInQuad2D(x, d.a0, d.a0o, d.a1o, d.a1)) {
      // The corners are passed from the rim inwards, so u is 0 on the rim and 1 on the face, and
      // the product falls to 0 at the rim.
      SnfBilinear(x, d.a0o, d.a1o, d.a1, d.a0, s, u);
      emitters[1] = SnfLerp(d.a0, d.a1, SnfClamp01(s));
      written = 2;
      return EndA(s) * u;
    }
    if (const s32 c = Corner(x, d); c >= 0) {
      const Vector3& corner = CornerPoint(d, c);
      const f32 q = SnfDist(x, corner) / Radius(static_cast<u32>(c));
      if (c < 2) {
        emitters[1] = corner;
        written = 2;
        // The corner starts from the fraction of its own end of the face and fades to 0 at the
        // rim, so it joins the bulge without a step.
        return (1.0f - q) * (c == 0 ? m_kA0 : m_kA1);
      }
      emitters[0] = corner;
      written = 1;
      // On B's side the blend goes from the end's fraction at the corner to 1 at the rim.
      return (1.0f - q) * (c == 2 ? m_kB0 : m_kB1) + q;
    }
    return BySide(x, d);
  }

 private:
  f32 EndA(f32 s) const { return m_kA0 * (1.0f - s) + m_kA1 * s; }
  f32 EndB(f32 s) const { return m_kB0 * (1.0f - s) + m_kB1 * s; }
};

// --- Kind 7: doorway with elliptical caps ---------------------------------------------------

struct SnfCap {
  // A cap is a half ellipse in front of a face, with its own extent towards each end. first
  // reaches from the centre towards p0, second towards p1, depth along front, and half is half the
  // length of the face.
  Vector3 p0, p1, centre, along, front;
  f32 first, depth, second, half;
};

class SnfCappedBind : public SnfGatedBind {
 public:
  SnfCappedBind() : SnfGatedBind(kCappedDoorway) {}

  bool CopyFrom(const SnfBind& other) override {
    // The base copy is called directly, past the gated doorway's, because the gate and the four
    // constants are computed differently here.
    if (!SnfBind::CopyFrom(other)) return false;
    if (pairCount < 2) return true;
    const Vector3 a0 = SnfFlat(Point(0, 0)), a1 = SnfFlat(Point(0, 1));
    const Vector3 b0 = SnfFlat(Point(1, 0)), b1 = SnfFlat(Point(1, 1));
    for (u32 f = 0; f < 2; ++f) {
      SnfCap& cap = m_caps[f];
      // In this kind the four points run round the doorway, so b0 is the neighbour of a1 and b1
      // that of a0. The faces thus run in opposite directions, and one formula for front makes
      // both caps point outwards.
      cap.p0 = f ? b0 : a0;
      cap.p1 = f ? b1 : a1;
      cap.centre = SnfMid(cap.p0, cap.p1);
      cap.along = mth::Normalize(cap.p1 - cap.p0);
      cap.front = mth::Cross(kSnfUp, cap.along);
      // Three radii belong to each cap: 0 to 2 for A and 3 to 5 for B.
      cap.first = Radius(f * 3);
      cap.depth = Radius(f * 3 + 1);
      cap.second = Radius(f * 3 + 2);
      cap.half = SnfDist(cap.p0, cap.p1) * 0.5f;
      m_capPoints[f][0] = cap.centre - cap.along * cap.first;
      m_capPoints[f][1] = cap.centre + cap.front * cap.depth;
      m_capPoints[f][2] = cap.centre + cap.along * cap.second;
    }
    // The scale is here the weight of face B, so 0 puts the gate on A, and each end is blended
    // with its neighbour in the ring.
    m_gate[0] = a0 * (1.0f - middleScale[0]) + b1 * middleScale[0];
    m_gate[1] = a1 * (1.0f - middleScale[1]) + b0 * middleScale[1];
    const f32 g = m_caps[0].half, h = m_caps[1].half;
    // These are the values the caps give at the ends of their faces, so that the doorway joins
    // them there. With half 1 and an extent of 2 the cap weight is 0.5, which makes 0.25 at A and
    // 0.75 at B.
    m_kA0 = (1.0f - g / std::max(Radius(0), 1e-5f)) * 0.5f;
    m_kA1 = (1.0f - g / std::max(Radius(2), 1e-5f)) * 0.5f;
    m_kB0 = 1.0f - (1.0f - h / std::max(Radius(3), 1e-5f)) * 0.5f;
    m_kB1 = 1.0f - (1.0f - h / std::max(Radius(5), 1e-5f)) * 0.5f;
    return true;
  }

  bool Contains(const Vector3& point) override {
    if (pairCount < 2) return false;
    const Vector3 x = SnfFlat(point);
    Vector3 emitter;
    // A point exactly on the rim of a cap has weight 0 and is therefore not contained. The emitter
    // is computed but not needed here.
    return mth::PointInQuad2D(x, Corner(0), Corner(1), Corner(2), Corner(3)) || CapWeight(x, m_caps[0], emitter) > 0.0f ||
           CapWeight(x, m_caps[1], emitter) > 0.0f;
  }
  u32 GetPoints(Vector3* out) const override {
    if (pairCount < 2) return 0;
    out[0] = m_capPoints[0][1];
    out[1] = m_capPoints[1][1];
    return 2;
  }

  SnfCap m_caps[2] = {};
  Vector3 m_capPoints[2][3] = {};

 protected:
  f32 Measure(const Vector3& point, Vector3* emitters, u32& written) override {
    written = 0;
    if (pairCount < 2) return 0.0f;
    const Vector3 x = SnfFlat(point);
    const Vector3 a0 = Corner(0), a1 = Corner(1), b0 = Corner(2), b1 = Corner(3);
    if (mth::PointInQuad2D(x, a0, a1, b0, b1)) {
      const Vector3 ma = m_caps[0].centre, mb = m_caps[1].centre;
      const f32 sideOfA1 = SnfCross2(mb - ma, a1 - ma);
      // The doorway is split along the line between the two face centres, and the half holding the
      // point is handled as a quadrilateral of its own. Points on the line go to a1's half.
      const bool a1Half = SnfCross2(mb - ma, x - ma) * sideOfA1 >= 0.0f;
      f32 s = 0.0f, u = 0.0f;
      // On the chosen half, s is 0 on the outer side and 1 on the centre line, while u goes from
      // face A to face B. The neighbours a1 and b0, or a0 and b1, have to stay together or the
      // quadrilateral would cross itself.
      SnfBilinear(x, a1Half ? a1 : a0, ma, mb, a1Half ? b0 : b1, s, u);
      const f32 ka = a1Half ? m_kA1 : m_kA0, kb = a1Half ? m_kB0 : m_kB1;
      // The centre line is 0.5 throughout, and the outer side goes from ka to kb. With ka 0.25, a
      // point on face A at s = 0.5 gets 0.375.
      return (ka * (1.0f - s) + 0.5f * s) * (1.0f - u) + (kb * (1.0f - s) + 0.5f * s) * u;
    }
    Vector3 emitter;
    if (const f32 w = CapWeight(x, m_caps[0], emitter); w > 0.0f) {
      emitters[1] = emitter;
      written = 2;
      // The centre of face A has weight 1 and gives 0.5; the rim gives 0.
      return w * 0.5f;
    }
    // What is neither in the doorway nor in A's cap is treated as B's side, so a point outside
    // both caps has weight 0 and yields 1.
    const f32 w = CapWeight(x, m_caps[1], emitter);
    emitters[0] = emitter;
    written = 1;
    return 1.0f - w * 0.5f;
  }

 private:
  // The index counts through the pairs: 0 and 1 are the ends of face A, 2 and 3 those of face B.
  Vector3 Corner(u32 i) const { return SnfFlat(Point(i / 2, i % 2)); }
  static f32 CapWeight(const Vector3& x, const SnfCap& cap, Vector3& emitter) {
    const Vector3 rel = x - cap.centre;
    const f32 a = mth::Dot(rel, cap.along);
    const f32 c = mth::Dot(rel, cap.front);
    // The emitter is the point of the face nearest to x, and it is set before any return, so it is
    // valid even for a weight of 0.
    emitter = std::fabs(a) >= cap.half ? (a < 0.0f ? cap.p0 : cap.p1) : cap.centre + cap.along * a;
    // Points behind the face or farther out than the depth are outside. This also rules out a
    // depth of 0 for the division further down.
    if (c < -1e-7f || c > cap.depth) return 0.0f;
    // On the line of the face the weight falls off linearly on each side, and the centre is
    // settled here before its zero distance could be divided by. With first 2 and a = -1 it is
    // 0.5.
    if (std::fabs(c) <= 1e-7f) {
      if (a == 0.0f) return 1.0f;
      if (a < 0.0f && a >= -cap.first) return 1.0f + a / cap.first;
      if (a > 0.0f && a <= cap.second) return 1.0f - a / cap.second;
      return 0.0f;
    }
    const f32 r = mth::Length(rel);
    const f32 extent = a < 0.0f ? cap.first : cap.second;
    if (extent <= 0.0f && a != 0.0f) return 0.0f;
    const f32 ca = a / r, sa = c / r;
    // This is the ellipse in polar form: 1 / rho squared is cos squared / extent squared + sin
    // squared / depth squared. For a point 1 straight ahead with depth 2, q is 0.25, rho is 2 and
    // the weight is 0.5.
    const f32 q = (extent > 0.0f ? (ca * ca) / (extent * extent) : 0.0f) + (sa * sa) / (cap.depth * cap.depth);
    const f32 rho = 1.0f / std::sqrt(q);
    return r > rho ? 0.0f : 1.0f - r / rho;
  }
};

// --- Kind 3: portal with cones --------------------------------------------------------------

class SnfPortalBind : public SnfBind {
 public:
  SnfPortalBind() : SnfBind(kPortal) {}

  bool Contains(const Vector3& point) override {
    if (pairCount < 2) return false;
    const Vector3 x = SnfFlat(point);
    if (InDoor(x)) return true;
    // Outside the widened doorway each half is bounded by its face's outer radius about the
    // midpoint, rim included.
    return OnAHalf(x) ? SnfDist(x, MidA()) <= Radius(1) : SnfDist(x, MidB()) <= Radius(3);
  }
  u32 GetPoints(Vector3* out) const override {
    if (pairCount < 2) return 0;
    out[0] = Beyond(MidA(), MidB(), FaceA(0), FaceA(1), Radius(1));
    out[1] = Beyond(MidB(), MidA(), FaceB(1), FaceB(0), Radius(3));
    return 2;
  }

 protected:
  f32 Measure(const Vector3& point, Vector3* emitters, u32& written) override {
    written = 0;
    if (pairCount < 2) return 0.0f;
    const Vector3 x = SnfFlat(point);
    // The whole widened doorway is the halfway state, with no emitter given.
    if (InDoor(x)) return 0.5f;
    if (OnAHalf(x)) {
      emitters[1] = Nearest(x, FaceA(0), FaceA(1));
      written = 2;
      // Full weight on A's side gives 0.5 and none gives 0; on B's side the value is mirrored,
      // from 0.5 up to 1.
      return 0.5f * Weight(x, FaceA(0), FaceA(1), Radius(0), Radius(1), Side(0), Side(1));
    }
    emitters[0] = Nearest(x, FaceB(1), FaceB(0));
    written = 1;
    return 1.0f - 0.5f * Weight(x, FaceB(1), FaceB(0), Radius(2), Radius(3), Side(2), Side(3));
  }
  bool DirectionalCorners(Vector3* corners) const override {
    if (pairCount < 2) return false;
    // The points run round the portal, so A's ends are swapped here to bring each one opposite its
    // neighbour on B, as the blending in DirectionalAngle needs.
    corners[0] = Point(0, 1);
    corners[1] = Point(0, 0);
    corners[2] = Point(1, 0);
    corners[3] = Point(1, 1);
    return true;
  }

 private:
  Vector3 FaceA(u32 end) const { return SnfFlat(Point(0, end)); }
  Vector3 FaceB(u32 end) const { return SnfFlat(Point(1, end)); }
  Vector3 MidA() const { return SnfMid(FaceA(0), FaceA(1)); }
  Vector3 MidB() const { return SnfMid(FaceB(0), FaceB(1)); }
  bool InDoor(const Vector3& x) const {
    const Vector3 da = SnfDirection(FaceA(0), FaceA(1)), db = SnfDirection(FaceB(1), FaceB(0));
    // Each face is lengthened by its outer radius at both ends: a face 2 wide with radius 3 counts
    // as 8 wide. B's direction runs from its second end to its first, which is why the signs
    // differ.
    return mth::PointInQuad2D(x, FaceA(0) - da * Radius(1), FaceA(1) + da * Radius(1), FaceB(0) + db * Radius(3),
                              FaceB(1) - db * Radius(3));
  }
  // Which side of the line through the midpoints of A1-B0 and A0-B1 the point lies on: A's
  // side is the side of A's midpoint.
  bool OnAHalf(const Vector3& x) const {
    const Vector3 l0 = SnfMid(FaceA(1), FaceB(0)), l1 = SnfMid(FaceA(0), FaceB(1));
    const f32 sideOfA = SnfCross2(l1 - l0, MidA() - l0);
    const f32 side = SnfCross2(l1 - l0, x - l0);
    // The sign of A's own midpoint decides which side is A's, so either winding works. A point on
    // the line itself goes to A.
    return sideOfA >= 0.0f ? side >= -1e-7f : side <= 1e-7f;
  }
  static Vector3 Nearest(const Vector3& x, const Vector3& p, const Vector3& q) {
    return SnfLerp(p, q, SnfClamp01(SnfProject(x, p, q)));
  }
  // A point at distance r from the face's midpoint, away from the other face, square to the face.
  static Vector3 Beyond(const Vector3& mid, const Vector3& otherMid, const Vector3& p, const Vector3& q, f32 r) {
    // The part of the way to the other face that runs along this one is removed, leaving a
    // direction square to the face even when the two are offset. For a face from (0,0) to (2,0),
    // the other midpoint at (1,1) and r = 3, the result is (1,-3).
    const Vector3 dir = SnfDirection(p, q);
    const Vector3 toOther = otherMid - mid;
    const Vector3 across = mth::Normalize(toOther - dir * mth::Dot(toOther, dir));
    return mid - across * r;
  }
  // The face's weight: distance and cone weights with the angle the face subtends.
  static f32 Weight(const Vector3& x, const Vector3& p, const Vector3& q, f32 inner, f32 outer, f32 angle0,
                    f32 angle1) {
    const Vector3 mid = SnfMid(p, q), dir = SnfDirection(p, q);
    const f32 h = SnfDist(x, mid);
    f32 i = 0.0f;
    // Full strength holds up to the inner radius and none from the outer one on. With inner 2,
    // outer 4 and a distance of 3 it is (3 - 4) / (2 - 4) = 0.5.
    if (h <= inner) i = 1.0f;
    else if (h < outer) i = outer != inner ? (h - outer) / (inner - outer) : 0.0f;
    const Vector3 rel = x - mid;
    const f32 len = mth::Length(rel);
    // The cosine to the face equals the sine of the angle off its normal, so it can be held
    // against the sines of the half cone angles without another inverse function.
    const f32 c = len > 0.0f ? std::fabs(mth::Dot(rel, dir)) / len : 0.0f;
    const f32 s0 = std::sin(angle0 * 0.5f), s1 = std::sin(angle1 * 0.5f);
    f32 k = 0.0f;
    // Within the inner cone k is 1, beyond the outer one it is 0, and between them it falls
    // linearly with the sine.
    if (s0 >= c) k = 1.0f;
    else if (c < s1) k = s0 != s1 ? (c - s1) / (s0 - s1) : 0.0f;
    // The clamp keeps rounding from taking the cosine outside the range of acos, which would give
    // NaN.
    const f32 u = std::acos(std::clamp(CosTo(x - p, dir), -1.0f, 1.0f));
    const f32 w = std::acos(std::clamp(CosTo(x - q, dir), -1.0f, 1.0f));
    // The difference of the two angles is the angle under which the face is seen, as a share of a
    // half turn. At 90 degrees, outside the cones and with i = 0.5, the result is 0.25; inside the
    // inner cone only the distance counts.
    return ((1.0f - k) * std::fabs(w - u) * kSnfInvPi + k) * i;
  }
  static f32 CosTo(const Vector3& v, const Vector3& dir) {
    const f32 len = mth::Length(v);
    return len > 0.0f ? mth::Dot(v, dir) / len : 1.0f;
  }
};

// --- Kind 4: polygon border band ------------------------------------------------------------

struct SnfPolygonHit {
  // x and y are the queried point and serve as the cache key, not the place that was hit. index
  // names an edge or a vertex depending on kind.
  f32 x = 0.0f, y = 0.0f;
  s32 kind = 0;  // 0 none, 1 edge, 2 vertex
  u32 index = 0;
  f32 distance = 0.0f;
  bool used = false;
};

// The bind is a band along the border: the progression goes from 0 outside through 0.5 at the
// border to 1 inside. Points deep in the interior, away from the border, are not part of it.
class SnfPolygonBind : public SnfBind {
 public:
  SnfPolygonBind() : SnfBind(kPolygon) {}

  bool CopyFrom(const SnfBind& other) override {
    if (!SnfBind::CopyFrom(other)) return false;
    const u32 n = pairCount;
    if (n < 2) return true;
    // The sum has the sign opposite to the turning direction: a counterclockwise unit square gives
    // -4 and a clockwise one 4. Clockwise polygons are reversed, because OutwardNormal and Outside
    // rely on a counterclockwise order.
    f32 sum = 0.0f;
    for (u32 i = 0; i < n; ++i) {
      const Vector3 e0 = Vertex((i + 1) % n) - Vertex(i);
      const Vector3 e1 = Vertex((i + 2) % n) - Vertex((i + 1) % n);
      sum += e0.y * e1.x - e0.x * e1.y;
    }
    if (sum > 1e-4f) {
      std::reverse(m_points, m_points + n);
      // Reversing the points also changes which edge has which number, so the edge lists in the
      // tree have to follow.
      Renumber(tree, n);
    }
    // Results kept from an earlier shape would name edges that no longer apply.
    for (SnfPolygonHit& hit : m_cache) hit.used = false;
    return true;
  }

  bool Contains(const Vector3& point) override {
    if (pairCount < 3) return false;
    // This searches afresh and leaves the result in the cache, so a Measure or DirectionalAngle at
    // the same point need not search again.
    return Find(point).kind != 0;
  }
  u32 GetPoints(Vector3* out) const override {
    if (pairCount < 3) return 0;
    const Vector3 b = Bisector(0);
    // The targets lie on either side of the first vertex along its bisector, the outer one first.
    out[0] = Vertex(0) + b * Radius(1);
    out[1] = Vertex(0) - b * Radius(1);
    return 2;
  }

 protected:
  f32 Measure(const Vector3& point, Vector3* emitters, u32& written) override {
    written = 0;
    if (pairCount < 3) return 0.0f;
    const SnfPolygonHit hit = Lookup(point);
    if (!hit.kind) return 0.0f;
    const Vector3 x = SnfFlat(point);
    Vector3 base, away;
    const bool outside = Outside(x, hit, base, away);
    // Each side of the border has its own inner and outer radius: 0 and 1 outside, 2 and 3 inside.
    const f32 e = outside ? Radius(0) : Radius(2), f = outside ? Radius(1) : Radius(3);
    const f32 dd = hit.distance;
    // The search accepts the larger of the two outer radii, so the hit may be beyond the radius of
    // the point's own side.
    if (dd > f) return outside ? 0.0f : 1.0f;
    // Up to the inner radius the value rests at 0.5. The second test keeps equal or reversed radii
    // from reaching the division below.
    if (dd < e || f <= e) return 0.5f;
    // The emitter sits where the resting zone ends on the point's side, not on the border itself.
    emitters[outside ? 1 : 0] = base + away * e;
    written = outside ? 2 : 1;
    // With inner radius 1, outer radius 3 and a distance of 2, the value is 1 / 4 = 0.25 outside
    // and 3 / 4 = 0.75 inside.
    return outside ? (f - dd) / (2.0f * (f - e)) : (f + dd - 2.0f * e) / (2.0f * (f - e));
  }
  f32 DirectionalAngle(const Vector3& point, f32, const Vector3& forward) override {
    if (pairCount < 3) return 0.0f;
    const SnfPolygonHit hit = Lookup(point);
    if (!hit.kind) return 0.0f;
    const Vector3 x = SnfFlat(point);
    Vector3 base, away;
    const bool outside = Outside(x, hit, base, away);
    Vector3 dir = hit.kind == 1 ? OutwardNormal(hit.index) : mth::Normalize(x - Vertex(hit.index));
    // From inside, the direction from the vertex to the point leads inwards; negating it makes
    // every case point outwards before the half turn below.
    if (hit.kind == 2 && !outside) dir = -dir;
    return mth::VectorSignedAngle(forward, dir, kSnfUp) * kSnfDegrees - 180.0f;
  }

 private:
  Vector3 Vertex(u32 i) const { return SnfFlat(m_points[i]); }
  Vector3 OutwardNormal(u32 edge) const {
    const Vector3 e = mth::Normalize(Vertex((edge + 1) % pairCount) - Vertex(edge));
    // This points outwards only for counterclockwise points: the edge from (0,0) to (1,0) gives
    // (0,-1).
    return {e.y, -e.x, 0.0f};
  }
  Vector3 Bisector(u32 vertex) const {
    const u32 n = pairCount;
    // Edge number vertex starts at the vertex and the one before ends there; adding n first keeps
    // the unsigned index of vertex 0 from wrapping.
    return mth::Normalize(OutwardNormal((vertex + n - 1) % n) + OutwardNormal(vertex));
  }
  // Whether the point lies outside the polygon at the hit; the point on the shape the
  // distance runs from and the unit direction towards the point's side.
  bool Outside(const Vector3& x, const SnfPolygonHit& hit, Vector3& base, Vector3& away) const {
    if (hit.kind == 1) {
      const Vector3 a = Vertex(hit.index), b = Vertex((hit.index + 1) % pairCount);
      // In counterclockwise order the outside is to the right of the edge. For the edge (0,0) to
      // (1,0) the point (0.5,-1) gives 1 and is outside.
      const bool outside = SnfCross2(x - a, b - a) > 0.0f;
      base = SnfLerp(a, b, SnfProject(x, a, b));
      away = outside ? OutwardNormal(hit.index) : -OutwardNormal(hit.index);
      return outside;
    }
    base = Vertex(hit.index);
    away = mth::Normalize(x - base);
    // At a vertex no single edge can decide, so the side is read from the bisector of the two
    // edges that meet there.
    return mth::Dot(x - base, Bisector(hit.index)) > 0.0f;
  }
  static void Renumber(SnfBoundsNode* node, u32 n) {
    if (!node) return;
    // Reversal moves vertex j to n-1-j, so edge i becomes edge n-2-i. With n = 4, edge 0 becomes 2
    // and edge 3 stays 3; the extra n keeps the last edge from going below zero.
    for (u32 i = 0; i < node->leafCount; ++i) node->leaves[i] = static_cast<u16>((2 * n - 2 - node->leaves[i]) % n);
    Renumber(node->children[0], n);
    Renumber(node->children[1], n);
  }
  static bool BoxHoldsXY(const mth::Bounds& b, const Vector3& x) {
    return x.x >= b.min.x && x.x <= b.max.x && x.y >= b.min.y && x.y <= b.max.y;
  }
  // The cached result for the point's x and y, else a new search.
  SnfPolygonHit Lookup(const Vector3& point) {
    // The coordinates are compared exactly, so only a repeat of the very same point is served from
    // here.
    for (const SnfPolygonHit& hit : m_cache)
      if (hit.used && hit.x == point.x && hit.y == point.y) return hit;
    return Find(point);
  }
  SnfPolygonHit Find(const Vector3& point) {
    const Vector3 x = SnfFlat(point);
    SnfPolygonHit hit;
    hit.x = point.x;
    hit.y = point.y;
    hit.used = true;
    const u16* edges = nullptr;
    u32 edgeCount = pairCount;
    if (tree) {
      const SnfBoundsNode* node = tree;
      // The walk goes down to a leaf, taking the first child whose box holds the point and not
      // returning to try the other.
      while (node && BoxHoldsXY(node->bounds, x) && (node->children[0] || node->children[1])) {
        const SnfBoundsNode* next = nullptr;
        for (const SnfBoundsNode* child : node->children)
          if (child && BoxHoldsXY(child->bounds, x)) {
            next = child;
            break;
          }
        node = next;
      }
      // Misses are remembered too, so that repeated queries at a point off the band stay cheap.
      if (!node || !BoxHoldsXY(node->bounds, x)) return Remember(hit);
      edges = node->leaves;
      edgeCount = node->leafCount;
    }
    // Edges reach as far as the larger outer radius, but vertices only as far as the larger inner
    // one.
    const f32 band = std::max(Radius(1), Radius(3)), corner = std::max(Radius(0), Radius(2));
    f32 best = 0.0f;
    for (u32 k = 0; k < edgeCount; ++k) {
      const u32 i = edges ? edges[k] : k;
      const Vector3 a = Vertex(i), b = Vertex((i + 1) % pairCount);
      const f32 t = SnfProject(x, a, b);
      const f32 len = SnfDist(a, b);
      // A point beyond an end of the edge belongs to a neighbour or to a vertex, and an edge
      // without length would divide by zero.
      if (t < 0.0f || t > 1.0f || len <= 0.0f) continue;
      // The cross product divided by the edge length is the perpendicular distance: a product of 8
      // on an edge of length 4 is 2. At equal distances the earlier edge stays.
      const f32 d = std::fabs(SnfCross2(x - a, b - a)) / len;
      if (d <= band && (!hit.kind || d < best)) {
        hit.kind = 1;
        hit.index = i;
        hit.distance = best = d;
      }
    }
    // Vertices are tried only when no edge was in reach, as in the wedge outside a convex corner
    // where the point projects past both edges.
    if (!hit.kind) {
      for (u32 k = 0; k < edgeCount; ++k) {
        const u32 i = edges ? edges[k] : k;
        for (const u32 v : {i, (i + 1) % pairCount}) {
          const f32 d = SnfDist(x, Vertex(v));
          if (d <= corner && (!hit.kind || d < best)) {
            hit.kind = 2;
            hit.index = v;
            hit.distance = best = d;
          }
        }
      }
    }
    return Remember(hit);
  }
  SnfPolygonHit Remember(const SnfPolygonHit& hit) {
    m_cache[m_next] = hit;
    // The eight places are reused in turn, so the oldest result is overwritten.
    m_next = (m_next + 1) % 8;
    return hit;
  }

  SnfPolygonHit m_cache[8];
  u32 m_next = 0;
};

// --- Kind 5: tube ---------------------------------------------------------------------------

class SnfTubeBind : public SnfBind {
 public:
  SnfTubeBind() : SnfBind(kTube) {}

  bool Contains(const Vector3& point) override {
    if (!pairCount) return false;
    const f32 t = SnfProject(point, Point(0, 0), Point(0, 1));
    // The first pair is the axis. The distance to it is taken in space, with z included, and
    // points on the tube's surface or level with its ends are outside.
    return Distance(point) < Radius(0) && t > 0.0f && t < 1.0f;
  }
  u32 GetPoints(Vector3* out) const override {
    // The targets come from a second pair, which the other methods of the tube do not need.
    if (pairCount < 2) return 0;
    out[0] = Point(1, 0);
    out[1] = Point(1, 1);
    return 2;
  }

 protected:
  f32 Measure(const Vector3& point, Vector3* emitters, u32& written) override {
    written = 0;
    if (!pairCount) return 0.0f;
    const f32 t = SnfProject(point, Point(0, 0), Point(0, 1));
    const f32 outer = Radius(0), inner = Radius(1);
    // Without a falling zone between the two radii the sideways weight stays 1.
    f32 c = 1.0f;
    if (outer > inner) {
      const f32 h = Distance(point);
      c = h <= inner ? 1.0f : (h >= outer ? 0.0f : (outer - h) / (outer - inner));
    }
    // The curve is optional and reshapes the sideways weight; its output is clamped because a
    // curve may leave 0..1.
    if (const auto* curve = static_cast<const mth::Curve*>(Curve(7))) c = SnfClamp01(curve->Evaluate(c));
    emitters[0] = Point(0, 0);
    emitters[1] = Point(0, 1);
    written = 3;
    // The way along the axis is scaled by the closeness to it. Halfway along, with radii 4 and 2
    // and a distance of 3, the weight is 0.5 and the value 0.25 without a curve. Both axis ends
    // serve as emitters, hence the mask of 3.
    return SnfClamp01(t * c);
  }

 private:
  f32 Distance(const Vector3& point) const {
    const Vector3 a = Point(0, 0), b = Point(0, 1);
    // The projection is not clamped, so this is the distance to the endless line; Contains checks
    // the ends separately.
    return SnfDist(point, SnfLerp(a, b, SnfProject(point, a, b)));
  }
};

}  // namespace

f32 SnfBind::DirectionalAngle(const Vector3& point, f32 v, const Vector3& forward) {
  Vector3 c[4];
  // Shapes that supply no corners have no direction here and answer 0.
  if (!DirectionalCorners(c)) return 0.0f;
  for (Vector3& corner : c) corner = SnfFlat(corner);
  const Vector3 x = SnfFlat(point);
  Vector3 s0, s1;
  // The progression v picks the face: below 0.5 the first, above it the second. At exactly 0.5 a
  // cross-section is blended between them at the height of the point.
  if (v < 0.5f) {
    s0 = c[0];
    s1 = c[1];
  } else if (v > 0.5f) {
    s0 = c[2];
    s1 = c[3];
  } else {
    const f32 f = SnfClamp01(SnfProject(x, SnfMid(c[0], c[1]), SnfMid(c[2], c[3])));
    s0 = SnfLerp(c[0], c[2], f);
    s1 = SnfLerp(c[1], c[3], f);
  }
  const f32 g = SnfProject(x, s0, s1);
  Vector3 dir;
  if (g >= 0.0f && g <= 1.0f) {
    // In front of the face the direction is its normal, so it does not change as the point moves
    // along the face.
    dir = mth::Normalize(mth::Cross(s1 - s0, kSnfUp));
  } else {
    // Past an end, the direction goes from the point to that end, and for v above 0.5 from the end
    // to the point.
    dir = (g < 0.0f ? s0 : s1) - x;
    if (v > 0.5f) dir = -dir;
  }
  return mth::VectorSignedAngle(forward, dir, kSnfUp) * kSnfDegrees;
}

SnfBind* CreateSoundAreaShape(s32 kind) {
  // Null stands both for a kind that is not listed and for a failed allocation, so the caller
  // cannot tell them apart. The new shape is empty and belongs to the caller.
  switch (kind) {
    case SnfBind::kSegments:
      return new (std::nothrow) SnfSegmentBind;
    case SnfBind::kDoorway:
      return new (std::nothrow) SnfDoorwayBind;
    case SnfBind::kPortal:
      return new (std::nothrow) SnfPortalBind;
    case SnfBind::kPolygon:
      return new (std::nothrow) SnfPolygonBind;
    case SnfBind::kTube:
      return new (std::nothrow) SnfTubeBind;
    case SnfBind::kGatedDoorway:
      return new (std::nothrow) SnfGatedBind;
    case SnfBind::kCappedDoorway:
      return new (std::nothrow) SnfCappedBind;
    default:
      return nullptr;
  }
}
