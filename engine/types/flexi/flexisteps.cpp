// The per-frame steps of the six flexible-object kinds and the resets of the snake, the rope
// and the lag. Every step reads world transforms brought up to date and writes the objects
// through their transform setters, so fathers, children and the moved lists follow.
#include <cmath>

#include "engine/base/math/tables.h"
#include "engine/types/flexi/fleximodifier.h"
#include "engine/world/gameobject.h"
#include "keel/memory/ref32.h"

using mth::Matrix44;
using mth::Vector3;

namespace {

// A NaN fails both comparisons and comes back unchanged; the other values end up between 0 and 1.
f32 FlexiClamp01(f32 v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Returns a reference, so callers can clamp or scale one component in place. An axis other than 0
// or 1 gives z.
f32& FlexiComponent(Vector3& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// The free-orientation frame of a rotation: f the free axis carried by it, b a side axis
// perpendicular to f and world Z (world Y when f is along Z).
struct FlexiFreeFrame {
  Vector3 f, b;
};

// The fallback is taken only when the first cross product is exactly zero. For f = (1,0,0) the
// side is (0,1,0); for f = (0,0,1) the first product vanishes and world Y gives (1,0,0).
FlexiFreeFrame FlexiFreeFrameOf(const Vector3& freeOrient, const Matrix44& rotation) {
  FlexiFreeFrame frame;
  frame.f = mth::Normalize(mth::TransformVector(freeOrient, rotation));
  Vector3 side = mth::Cross({0.0f, 0.0f, 1.0f}, frame.f);
  if (side.x == 0.0f && side.y == 0.0f && side.z == 0.0f) side = mth::Cross({0.0f, 1.0f, 0.0f}, frame.f);
  frame.b = mth::Normalize(side);
  return frame;
}

// The rotation of a chain element from its direction along the chain and its up axis.
Matrix44 FlexiChainRotation(u8 axis, const Vector3& dir, const Vector3& up) {
  // The first two cases pair the chain direction with a Z up axis, the last one with a Y up axis.
  // StepSnake picks its up vector to match: row 2 for axes 0 and 1, row 1 for axis 2. Axis 3 takes
  // the last branch too.
  Matrix44 r;
  if (axis == 0)
    r.FromAxesXZ(dir, up);
  else if (axis == 1)
    r.FromAxesYZ(dir, up);
  else
    r.FromSightAndUp(dir, up);
  return r;
}

enum : u32 { kFlexiSkip = 0, kFlexiFirst = 1, kFlexiBlend = 2 };

// The share of a blend entry of weight w in a channel whose weights so far sum to sum.
u32 FlexiBlendShare(bool& any, f32& sum, f32 weight, f32& factor) {
  // Keeps a running weighted mean without storing the entries. Weights 1, 3, 4 give first, then
  // 3/4, then 4/8, which equals dividing the full weighted sum by 8. A negative weight is dropped
  // before it can touch the sum, so the factor stays within 0 to 1.
  if (weight < 0.0f) return kFlexiSkip;
  // The first entry is taken whole even with weight 0. A following weight of 2 then gets the
  // factor 2/2 = 1 and replaces it entirely.
  if (!any) {
    any = true;
    sum = weight;
    return kFlexiFirst;
  }
  // Reached when the entries so far and this one weigh 0 together; the division below would be
  // 0/0.
  if (sum + weight == 0.0f) return kFlexiSkip;
  factor = weight / (sum + weight);
  sum += weight;
  return kFlexiBlend;
}

ObjectTransform FlexiInverse(const ObjectTransform& t) {
  ObjectTransform inverse;
  ObjectTransform::Invert(inverse, t);
  return inverse;
}

// v carried by the inverse of a rotation (its transpose).
Vector3 FlexiIntoFrame(const Vector3& v, const Matrix44& rotation) {
  // The rows are the frame's axes, so each dot product is the coordinate along one of them. This
  // inverts the rotation only while the rows are perpendicular and of unit length.
  return {mth::Dot(v, rotation.GetRow(0)), mth::Dot(v, rotation.GetRow(1)), mth::Dot(v, rotation.GetRow(2))};
}

}  // namespace

// Entry point of a frame: checks the time, resets if that is still due, then runs the step of the
// modifier's kind. The steps dereference their data without a test of their own and rely on the
// check here.
void FlexiModifier::Step(f32 dt) {
  // Written as a negated comparison so that a NaN frame time is refused as well. The lower bound
  // also protects StepRope, which divides by dt.
  if (!(dt >= kMinFrameTime) || !m_Data) return;
  // The reset has to come before the step, since it records what the step starts from, such as the
  // snake's rest lengths. A refused frame time returns earlier and does not trigger it.
  if (!m_Reset) ResetKind();
  switch (m_Kind) {
    case kSnake:
      StepSnake(dt);
      break;
    case kRope:
      StepRope(dt);
      break;
    case kBlend:
      StepBlend();
      break;
    case kSnap:
      StepSnap();
      break;
    case kAim:
      StepAim();
      break;
    case kLag:
      StepLag(dt);
      break;
    default:
      break;
  }
}

// --- Snake -----------------------------------------------------------------------------------

void FlexiModifier::StepSnake(f32 dt) {
  // Walks the chain from the anchor outwards. Each element is placed relative to the one before
  // it, which has already been moved in this same step, so the loop order cannot be changed.
  FlexiSnakeData& s = *Snake();
  const u32 n = m_NodeCount;
  if (n == 0) return;
  // Checked for the whole chain before anything moves: an element needs the world transforms of
  // the two before it, so one missing object holds the entire snake still.
  for (u32 i = 0; i < n; ++i)
    if (!m_Nodes[i].Object()) return;
  // a and p gather the changes of the axis and position rates along the chain, and w is the bend
  // weight. They start afresh in every step.
  f32 a = 0.0f, p = 0.0f, w = 1.0f;
  for (u32 i = 1; i < n; ++i) {
    // Starts from the transform kept at the end of the last step, not from the object's present
    // one, so motion the object has received from elsewhere since then does not enter the lag.
    ObjectTransform t = m_Nodes[i].transform;
    GameObject* object = m_Nodes[i].Object();
    const ObjectTransform prev = *m_Nodes[i - 1].Object()->GetWorldTransform();
    const Vector3 px = prev.rotation.GetRow(0), py = prev.rotation.GetRow(1), pz = prev.rotation.GetRow(2);
    const Vector3& pp = prev.position;

    // 1-2. The up axis turns from the node's own toward the previous node's.
    Vector3 own, ref;
    FlexiFreeFrame free = {}, prevFree = {};
    if (s.axis == 3) {
      free = FlexiFreeFrameOf(s.freeOrient, t.rotation);
      prevFree = FlexiFreeFrameOf(s.freeOrient, prev.rotation);
      // With a free axis the up vector is the third axis of the frame, built the same way for both
      // nodes so that the two can be compared.
      own = mth::Cross(free.f, free.b);
      ref = mth::Cross(prevFree.f, prevFree.b);
    } else if (s.axis == 2) {
      own = t.rotation.GetRow(1);
      ref = py;
    } else {
      own = t.rotation.GetRow(2);
      ref = pz;
    }
    Vector3 up;
    // The turn is a fraction per step: a rate of 5 with a = 0.25 and dt = 0.1 covers 0.525 of the
    // way. The clamp keeps long frames from turning past the reference.
    mth::VectorBlendRotate(up, own, ref, FlexiClamp01((s.axisRate + a) * dt), 1);

    // 3. The target length moves from the current length toward the rest length.
    const Vector3 d = t.position - pp;
    const f32 length = mth::Length(d);
    // With a rest length of 1, a scale of 2, a current length of 1, a rate of 10 and dt = 0.05,
    // the target is (2 - 1) * 0.5 + 1 = 1.5.
    const f32 target = (s.restLengths[i] * s.lengthScale - length) * FlexiClamp01(s.lengthRate * dt) + length;

    // 4-6. The target direction: along the previous element, bent by the growing weight.
    Vector3 q;
    // The first element has no segment before it and follows the anchor's chain axis, of unit
    // length. Later ones follow the vector between the two previous nodes, which keeps its length,
    // so the same bend turns a widely spaced chain less.
    if (i == 1)
      q = s.axis == 0 ? px : (s.axis == 1 ? py : (s.axis == 2 ? pz : prevFree.f));
    else
      q = pp - m_Nodes[i - 2].Object()->GetWorldTransform()->position;
    // The first element bends with full weight, the second not at all, and from the third on the
    // weight grows. With a bendGrowth of 3 the weights run 1, 0, 3, 6; the sum left over from the
    // first element is discarded at the second.
    if (i == 1) w = 1.0f;
    if (i == 2) w = 0.0f;
    Vector3 bend1, bend2;
    switch (s.axis) {
      case 0:
        bend1 = py;
        bend2 = pz;
        break;
      case 1:
        bend1 = pz;
        bend2 = pz;
        break;
      case 2:
        bend1 = px;
        bend2 = py;
        break;
      default:
        bend1 = prevFree.b;
        bend2 = mth::Cross(prevFree.f, prevFree.b);
        break;
    }
    const Vector3 aim = q + bend1 * (s.bendFirst * w) + bend2 * (s.bendSecond * w);
    w += s.bendGrowth;
    const Vector3 targetOffset = mth::Normalize(aim) * target;

    // 7. The offset turns toward the target and takes the target length.
    Vector3 offset;
    mth::VectorBlendRotate(offset, d, targetOffset, FlexiClamp01((s.posRate + p) * dt), 1);
    // Only the direction of the blended offset is used; its length is replaced so that the spacing
    // follows the length rate alone.
    offset = mth::Normalize(offset) * target;

    // 8. The rates change along the chain but never below zero.
    a += s.axisRateStep;
    if (s.axisRate + a < 0.0f) a = -s.axisRate;
    p += s.posRateStep;
    if (s.posRate + p < 0.0f) p = -s.posRate;

    // 9-10. The element's rotation and position; its scale is kept.
    t.SetRotation(FlexiChainRotation(s.axis, mth::Normalize(offset), mth::Normalize(up)));
    t.position = pp + offset;
    // Written inside the loop because the next element reads this object's world transform.
    object->SetGlobalMatrix(t, true, true);
    m_Nodes[i].transform = t;
  }
}

// Puts the owner at node 0 and records the present spacing as the rest spacing. If any object is
// missing it returns before touching the rest lengths.
void FlexiModifier::ResetSnake() {
  FlexiSnakeData* s = Snake();
  if (!s || m_NodeCount == 0) return;
  m_Nodes[0].object = Keel::ToRef32(OwnerObject());
  for (u32 i = 0; i < m_NodeCount; ++i)
    if (!m_Nodes[i].Object()) return;
  for (u32 i = 0; i < m_NodeCount; ++i) {
    m_Nodes[i].transform = *m_Nodes[i].Object()->GetWorldTransform();
    // Slot i holds the distance from node i - 1 to node i. Slot 0 has no meaning and StepSnake
    // starts reading at 1.
    if (i > 0) s->restLengths[i] = mth::Length(m_Nodes[i].transform.position - m_Nodes[i - 1].transform.position);
  }
}

// --- Rope ------------------------------------------------------------------------------------

void FlexiModifier::StepRope(f32 dt) {
  // Moves the nodes as free points by velocity, pulls them back to the segment length, then
  // derives the new velocities from how far they really went. Objects are written only at the end,
  // so the solving works on r.transforms alone.
  FlexiRopeData& r = *Rope();
  const u32 n = m_NodeCount;
  if (n == 0 || !m_Nodes[0].Object()) return;
  const ObjectTransform anchor = *m_Nodes[0].Object()->GetWorldTransform();
  ObjectTransform* t = r.transforms;

  // A node without an object is still simulated: it keeps its transform from r.transforms and goes
  // on linking its neighbours.
  for (u32 i = 1; i < n; ++i)
    if (GameObject* object = m_Nodes[i].Object()) t[i] = *object->GetWorldTransform();
  for (u32 i = 1; i < n; ++i) {
    // Gravity enters the velocity before the move. The positions are saved before planes, motion
    // and constraints change them, so the velocity computed at the end includes all three.
    r.velocities[i] = r.velocities[i] + r.gravity * dt;
    r.previousPositions[i] = t[i].position;
  }

  // The push along the rope axis fades along the rope.
  const Vector3 axis = r.axis < 3 ? anchor.rotation.GetRow(r.axis) : r.freeOrient;
  f32 push = r.stiffness;
  // A stiffness of 2 and a falloff of 0.5 over 4 nodes give a fade of 0.25, so the pushes are 2,
  // 1.75 and 1.5. A falloff of 0 pushes the nodes equally.
  const f32 fade = r.stiffnessFalloff * r.stiffness / static_cast<f32>(n);
  for (u32 i = 1; i < n; ++i) {
    // Subtracted because a node's rope axis points back to the node before it; the push therefore
    // drives the rope away from the anchor.
    r.velocities[i] = r.velocities[i] - axis * push;
    push -= fade;
  }

  // World planes: a node on or past one stops along its axis and rubs along the others.
  const f32 limits[3] = {r.limitX, r.limitY, r.limitZ};
  const f32 frictions[3] = {r.frictionX, r.frictionY, r.frictionZ};
  for (u32 i = 1; i < n; ++i) {
    Vector3& position = t[i].position;
    Vector3& velocity = r.velocities[i];
    for (int k = 0; k < 3; ++k) {
      f32& c = FlexiComponent(position, k);
      // The shift reads three neighbouring flag bits, one per axis. A set bit makes the limit an
      // upper bound, a clear bit a lower one.
      const bool ceiling = (flags & (kFlagX << k)) != 0;
      // Frictions are factors: 1 lets a node slide freely and 0 stops it. With a lower limitZ of
      // -100 and frictionZ of 0.25, a node at z = -101 with velocity (2, 0, -5) goes to z = -100
      // with (0.5, 0, 0). This comes before the move, so it judges where the last step left the
      // node.
      if (ceiling ? c >= limits[k] : c <= limits[k]) {
        c = limits[k];
        FlexiComponent(velocity, k) = 0.0f;
        FlexiComponent(velocity, (k + 1) % 3) *= frictions[k];
        FlexiComponent(velocity, (k + 2) % 3) *= frictions[k];
      }
    }
    position = position + velocity * dt;
  }

  // Distance constraints: the anchor holds, neighbours share each correction.
  for (u32 pass = 0; pass < r.iterations; ++pass) {
    // Corrections are collected for the whole rope and applied together, so each pair is measured
    // on the positions from the start of the pass. They must be cleared in each pass or earlier
    // ones would be added again.
    for (u32 j = 1; j < n; ++j) r.corrections[j] = {0.0f, 0.0f, 0.0f};
    for (u32 j = 1; j < n; ++j) {
      const Vector3& from = j == 1 ? anchor.position : t[j - 1].position;
      const Vector3 d = from - t[j].position;
      const f32 e = mth::Length(d);
      const f32 stretch = e - r.segmentLength;
      // Two nodes at the same point have no direction between them; a zero vector leaves them
      // uncorrected instead of dividing by zero.
      const Vector3 dir = e > 0.0f ? d * (1.0f / e) : Vector3{0.0f, 0.0f, 0.0f};
      if (j == 1) {
        r.corrections[1] = r.corrections[1] + dir * stretch;
      } else {
        // With a segment length of 1 and a gap of 2, the stretch is 1 and each node moves 0.5
        // toward the other. A gap shorter than the segment makes the stretch negative and pushes
        // them apart.
        r.corrections[j - 1] = r.corrections[j - 1] - dir * (0.5f * stretch);
        r.corrections[j] = r.corrections[j] + dir * (0.5f * stretch);
      }
    }
    for (u32 j = 1; j < n; ++j) t[j].position = t[j].position + r.corrections[j];
  }

  // Uses the distance really covered, so speed taken away by a constraint or plane does not come
  // back in the next step. A damping of 1 keeps the velocity and 0 drops it.
  for (u32 i = 1; i < n; ++i) r.velocities[i] = (t[i].position - r.previousPositions[i]) * (r.damping / dt);

  // Each node turns toward the one before it.
  for (u32 j = 1; j < n; ++j) {
    // The previous node has already been turned in this loop, so the anchor's up axis is handed
    // down the rope node by node.
    const ObjectTransform& prev = j == 1 ? anchor : t[j - 1];
    const Vector3 d = prev.position - t[j].position;
    Matrix44 rotation;
    switch (r.axis) {
      case 0:
        rotation.FromAxesXZ(d, prev.rotation.GetRow(2));
        break;
      case 1:
        rotation.FromAxesYZ(d, prev.rotation.GetRow(2));
        break;
      case 2:
        rotation.FromSightAndUp(d, prev.rotation.GetRow(1));
        break;
      default:
        rotation.SetIdentity();
        break;
    }
    t[j].SetRotation(rotation);
  }

  // Written in chain order: should a node be a child of an earlier one, its own transform is set
  // after the father has moved.
  for (u32 i = 1; i < n; ++i)
    if (GameObject* object = m_Nodes[i].Object()) object->SetGlobalMatrix(t[i], true, true);
}

// Puts the owner at node 0 and brings the rope to rest. It stops at the first node without an
// object, and nodes beyond that keep their velocities.
void FlexiModifier::ResetRope() {
  FlexiRopeData* r = Rope();
  if (!r || m_NodeCount == 0) return;
  m_Nodes[0].object = Keel::ToRef32(OwnerObject());
  for (u32 i = 1; i < m_NodeCount && m_Nodes[i].Object(); ++i) {
    r->corrections[i] = {0.0f, 0.0f, 0.0f};
    r->velocities[i] = {0.0f, 0.0f, 0.0f};
  }
}

// --- Snap ------------------------------------------------------------------------------------

void FlexiModifier::StepSnap() {
  // The three axis flags choose the parts here: X takes the source's position, Y its rotation, Z
  // its scale. A part whose flag is clear stays the owner's own.
  GameObject* self = OwnerObject();
  GameObject* source = m_NodeCount ? m_Nodes[0].Object() : nullptr;
  if (!self || !source || self->IsEmptyShell()) return;
  const ObjectTransform own = *self->GetWorldTransform();
  const ObjectTransform other = *source->GetWorldTransform();
  Matrix44 scale;
  ((flags & kFlagZ) ? other : own).GetScaleMatrix(scale);
  ObjectTransform t = {};
  t.position = (flags & kFlagX) ? other.position : own.position;
  // The offset is added along the world axes; the source's rotation does not turn it.
  if (flags & kFlagSnapOffset) t.position = t.position + Snap()->offset;
  t.SetRotation((flags & kFlagY) ? other.rotation : own.rotation);
  t.SetScaleMatrix(scale);
  self->SetGlobalMatrix(t, true, true);
}

// --- Blend -----------------------------------------------------------------------------------

void FlexiModifier::StepBlend() {
  // Blends position, rotation and scale as separate channels, each with its own weight sum. The
  // owner is written only after the last entry has been read, so it may itself be one of the
  // nodes.
  FlexiBlendData& b = *Blend();
  GameObject* self = OwnerObject();
  if (!self || self->IsEmptyShell() || m_NodeCount < 2 || !m_Nodes[0].Object() || !m_Nodes[1].Object()) return;
  // A channel that no entry feeds keeps these values: the world origin, no rotation or unit scale,
  // not the owner's present ones.
  Vector3 position = {0.0f, 0.0f, 0.0f};
  Matrix44 rotation, scale;
  rotation.SetIdentity();
  scale.SetIdentity();
  bool anyPosition = false, anyRotation = false, anyScale = false;
  f32 positionSum = 0.0f, rotationSum = 0.0f, scaleSum = 0.0f;
  // The share of an entry against the weight so far: kFlexiFirst for the first entry of a
  // channel (taken whole), kFlexiSkip for entries that would leave the blend without a defined
  // factor (a negative weight, or a sum of 0).
  const u32 count = b.entryCount < m_NodeCount ? b.entryCount : m_NodeCount;
  for (u32 i = 0; i < count; ++i) {
    GameObject* object = m_Nodes[i].Object();
    // A missing object adds no weight, so the remaining entries share the blend among themselves.
    if (!object) continue;
    const FlexiBlendEntry& e = b.entries[i];
    const ObjectTransform& o = *object->GetWorldTransform();
    f32 f = 0.0f;
    // Mask bits 1, 2 and 4 open position, rotation and scale. A closed channel never reaches
    // FlexiBlendShare and leaves its sum alone. With weights 1 and 3 the position ends three
    // quarters of the way to the second object.
    switch ((e.mask & 0x1) ? FlexiBlendShare(anyPosition, positionSum, e.positionWeight, f) : kFlexiSkip) {
      case kFlexiFirst:
        position = o.position;
        break;
      case kFlexiBlend:
        position = position + (o.position - position) * f;
        break;
      default:
        break;
    }
    switch ((e.mask & 0x2) ? FlexiBlendShare(anyRotation, rotationSum, e.rotationWeight, f) : kFlexiSkip) {
      case kFlexiFirst:
        rotation.FromRotationPart(o.rotation);
        break;
      case kFlexiBlend:
        rotation.Blend(rotation, o.rotation, f);
        break;
      default:
        break;
    }
    const u32 scaleShare = (e.mask & 0x4) ? FlexiBlendShare(anyScale, scaleSum, e.scaleWeight, f) : kFlexiSkip;
    if (scaleShare != kFlexiSkip) {
      Matrix44 s;
      o.GetScaleMatrix(s);
      // One formula serves both cases: with k = 1 the first entry replaces the identity
      // completely.
      const f32 k = scaleShare == kFlexiFirst ? 1.0f : FlexiClamp01(f);
      for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) scale.m[row][col] += (s.m[row][col] - scale.m[row][col]) * k;
    }
  }
  ObjectTransform t = mth::IdentityTransform;
  t.position = position;
  t.SetRotation(rotation);
  t.SetScaleMatrix(scale);
  // Comes last because the direction to the target depends on the blended position. An index
  // beyond the nodes simply turns the look-at off.
  if ((flags & kFlagX) && b.lookAtNode < m_NodeCount)
    if (GameObject* target = m_Nodes[b.lookAtNode].Object()) t.PointAxisAt(target->GetWorldTransform()->position, b.lookAtAxis);
  self->SetGlobalMatrix(t, true, true);
}

// --- Aim -------------------------------------------------------------------------------------

void FlexiModifier::StepAim() {
  // Turns the owner's chosen axis toward the target, in the father's space when the owner has a
  // local block there and in world space otherwise. Position and scale are not touched.
  const FlexiAimData& aim = *Aim();
  GameObject* self = OwnerObject();
  GameObject* target = m_NodeCount ? m_Nodes[0].Object() : nullptr;
  // The owner itself is refused as a target, as the direction to it would be zero.
  if (!self || !target || target == self || self->IsEmptyShell()) return;
  GameObject* father = self->GetFather();
  const bool local = father && !father->IsEmptyShell() && self->link && self->link->local;
  const ObjectTransform& own = *self->GetWorldTransform();
  const ObjectTransform& other = *target->GetWorldTransform();
  Vector3 u = other.position - own.position;
  Vector3 t = other.rotation.GetRow(2);
  Matrix44 rotation;
  if (local) {
    rotation.FromRotationPart(self->link->local->rotation);
    // The direction and the target's Z axis are brought into the father's space so that they match
    // the local rotation; as directions they take no translation.
    const ObjectTransform inverse = FlexiInverse(*father->GetWorldTransform());
    inverse.TransformVectorInPlace(u);
    inverse.TransformVectorInPlace(t);
  } else {
    rotation.FromRotationPart(own.rotation);
  }
  // Values 3 to 5 are the negative axes: the positive axis is aimed away from the target. A value
  // of 4 becomes axis 1 with u reversed, so -Y faces the target.
  if (aim.aimAxis >= 3 && aim.aimAxis <= 5) u = -u;
  const int axis = aim.aimAxis % 3;
  // Mode 1 builds the rotation anew from the direction and the target's Z axis. Other modes or
  // axes beyond the ranges tested here leave the rotation as it was read.
  if (aim.aimMode == 1 && aim.aimAxis <= 5) {
    rotation = FlexiChainRotation(static_cast<u8>(axis), u, t);
  } else if (aim.aimMode == 0 && aim.aimAxis <= 5) {
    // Mode 0 turns about one of the owner's own axes, Z for aims along X or Y and Y for aims along
    // Z, so only the part of u across that axis counts. With z = (0,0,1) and u = (3,0,4), y
    // becomes (0,1,0) and x (1,0,0).
    Vector3 x = rotation.GetRow(0), y = rotation.GetRow(1), z = rotation.GetRow(2);
    if (axis == 0) {
      y = mth::Normalize(mth::Cross(z, u));
      x = mth::Cross(y, z);
    } else if (axis == 1) {
      x = mth::Normalize(mth::Cross(u, z));
      y = mth::Cross(z, x);
    } else {
      x = mth::Normalize(mth::Cross(y, u));
      z = mth::Cross(x, y);
    }
    rotation.SetRow(0, x, 0.0f);
    rotation.SetRow(1, y, 0.0f);
    rotation.SetRow(2, z, 0.0f);
  }
  if (local)
    self->SetLocalRotation(rotation);
  else
    self->SetGlobalRotation(rotation, true, true);
}

// --- Lag -------------------------------------------------------------------------------------

void FlexiModifier::StepLag(f32 dt) {
  // Lets each child trail behind its rest place under its father, then holds it within optional
  // limits measured in a reference object's space. The world position stored by the last step is
  // what makes the lag.
  FlexiLagData& lag = *Lag();
  GameObject* self = OwnerObject();
  if (!self || self->IsEmptyShell()) return;
  ObjectTransform ownerInit;
  self->GetWorldInitTransform(ownerInit);
  const ObjectTransform initInverse = FlexiInverse(ownerInit);
  const ObjectTransform worldInverse = FlexiInverse(*self->GetWorldTransform());
  // Lag rates are meant per sixtieth of a second: a rate of 0.2 with dt = 1/30 closes 0.4 of the
  // gap.
  const f32 frames = dt * 60.0f;
  const u32 count = lag.entryCount < m_NodeCount ? lag.entryCount : m_NodeCount;
  for (u32 i = 0; i < count; ++i) {
    GameObject* object = m_Nodes[i].Object();
    GameObject* father = object ? object->GetFather() : nullptr;
    if (!father || father->IsEmptyShell() || !object->link->local) continue;
    const FlexiLagEntry& e = lag.entries[i];
    // A following entry is moved only by its father, but its transform is still recorded, so a lag
    // switched on later starts from the right place.
    if (e.lagFlags & FlexiLagEntry::kFollow) {
      m_Nodes[i].transform = *object->GetWorldTransform();
      continue;
    }

    // The reference frame of the limits: the object's rest pose against the reference's.
    GameObject* reference = nullptr;
    ObjectTransform rest = mth::IdentityTransform;
    const s64 refIndex = e.referenceNode;
    // A reference must come earlier in the list, so it has already been placed in this step. Entry
    // 2 can refer to 0 or 1; -1 means the owner, and other negative values give no limits.
    if ((e.lagFlags & FlexiLagEntry::kLimitBits) && refIndex < static_cast<s64>(count) && refIndex < static_cast<s64>(i)) {
      reference = refIndex < 0 ? (refIndex == -1 ? self : nullptr) : m_Nodes[refIndex].Object();
      if (reference) {
        ObjectTransform objectInit;
        object->GetWorldInitTransform(objectInit);
        if (reference == self && refIndex == -1) {
          ObjectTransform::Mul(rest, objectInit, initInverse);
        } else {
          ObjectTransform referenceInit;
          reference->GetWorldInitTransform(referenceInit);
          ObjectTransform::Mul(rest, objectInit, FlexiInverse(referenceInit));
        }
      }
    }

    // The rest position from the initial local block (the current one without a kept
    // initial block) under the father's world transform.
    const ObjectTransform* initLocal = object->GetInitMatrix();
    const ObjectTransform localRest = initLocal ? *initLocal : *object->link->local;
    const ObjectTransform fatherWorld = *father->GetWorldTransform();
    Vector3 restPosition;
    fatherWorld.TransformPoint(restPosition, localRest.position);
    // Where the last step left the object in the world; the father may have moved since, and the
    // gap to restPosition is what the rates close.
    const Vector3 stored = m_Nodes[i].transform.position;

    // The lag per father axis, then the drift.
    Vector3 d = FlexiIntoFrame(restPosition - stored, fatherWorld.rotation);
    // The gap is scaled along the father's axes and then turned back to the world, where the drift
    // is added as a speed per second.
    d = {d.x * e.rateX * frames, d.y * e.rateY * frames, d.z * e.rateZ * frames};
    d = mth::TransformVector(d, fatherWorld.rotation) + lag.drift * dt;
    const Vector3 candidate = stored + d;

    // The distance to the father moves toward the rest distance.
    const Vector3 c = candidate - fatherWorld.position;
    const f32 k = FlexiClamp01(e.lagLengthRate * frames);
    const f32 length = mth::Length(c);
    const f32 restLength = mth::Length(localRest.position);
    // With a lagLengthRate of 1 at dt = 1/60, k is 1 and the length becomes the rest length, so
    // only the direction lags.
    const Vector3 offset = mth::Normalize(c) * ((restLength - length) * k + length);

    // Rotation and scale come from the rest block; only the position is replaced. The offset is
    // already relative to the father, so it is converted as a vector.
    ObjectTransform local = localRest;
    fatherWorld.InverseTransformVector(local.position, offset);
    // Has to be set before the limits, which read the object's resulting world position.
    object->SetLocalTransform(local);

    if (reference) {
      const Vector3 placed = object->GetWorldTransform()->position;
      const ObjectTransform referenceWorld = *reference->GetWorldTransform();
      const ObjectTransform referenceInverse = reference == self ? worldInverse : FlexiInverse(referenceWorld);
      Vector3 q;
      referenceInverse.TransformPoint(q, placed);
      const f32 lower[3] = {e.lowerX, e.lowerY, e.lowerZ};
      const f32 upper[3] = {e.upperX, e.upperY, e.upperZ};
      for (int axis = 0; axis < 3; ++axis) {
        f32& v = FlexiComponent(q, axis);
        const f32 centre = FlexiComponent(rest.position, axis);
        // Each axis has two bits, lower then upper: 0x10 and 0x20 for X, 0x40 and 0x80 for Y,
        // 0x100 and 0x200 for Z. Limits are distances from the rest centre: a centre of 2, lower 1
        // and upper 3 allow 1 to 5, so 5.5 becomes 5. Tiny excesses up to kMinFrameTime are left
        // alone.
        const u32 lowerBit = 0x10u << (2 * axis), upperBit = 0x20u << (2 * axis);
        if ((e.lagFlags & upperBit) && v - (centre + upper[axis]) > kMinFrameTime) v = centre + upper[axis];
        if ((e.lagFlags & lowerBit) && (centre - lower[axis]) - v > kMinFrameTime) v = centre - lower[axis];
      }
      Vector3 limited;
      referenceWorld.TransformPoint(limited, q);
      fatherWorld.InverseTransformVector(local.position, limited - fatherWorld.position);
      object->SetLocalTransform(local);
    }
    object->SetLocalTransform(local);
    m_Nodes[i].transform = *object->GetWorldTransform();
  }
}

// Clears the drift and takes the present world transforms as the starting point, so the next step
// sees no old gap. It ends at the first missing object; later nodes keep what they had stored.
void FlexiModifier::ResetLag() {
  FlexiLagData* lag = Lag();
  if (!lag) return;
  lag->drift = {0.0f, 0.0f, 0.0f};
  for (u32 i = 0; i < m_NodeCount; ++i) {
    GameObject* object = m_Nodes[i].Object();
    if (!object) return;
    m_Nodes[i].transform = *object->GetWorldTransform();
  }
}
