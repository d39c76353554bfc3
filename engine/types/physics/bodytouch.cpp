// The kinematic touch body, which pushes the dynamic bodies it touches out of its way, and
// the kinematic contact body, which drags the dynamic bodies lying on it as it turns.
#include <cmath>

#include "engine/types/physics/body.h"
#include "engine/types/physics/contact.h"
#include "engine/types/physics/physbody.h"
#include "engine/types/physics/shape.h"
#include "engine/world/enginetypes.h"
#include "engine/world/gameobject.h"

namespace physics {

namespace {

// Lengths up to this are treated as having no direction: PushTouchingBodies then uses a zero
// vector instead of dividing by a tiny number.
constexpr f32 kTouchStill = 0.001f;
constexpr f32 kTouchMostSpeed = 5.0f;
constexpr f32 kTouchTiny = 1e-7f;
// A push wakes the other body above this velocity change.
constexpr f32 kTouchWake = 0.2f;
const mth::Vector3 kTouchUp = {0.0f, 0.0f, 1.0f};

// The bounds centre, used instead of the position, which may lie elsewhere in the body.
mth::Vector3 TouchCentre(Body* body) {
  f32 box[6];
  body->GetBounds(box);
  return {0.5f * (box[0] + box[3]), 0.5f * (box[1] + box[4]), 0.5f * (box[2] + box[5])};
}

// The first three elements of a matrix row; rows 0 to 2 serve as axes and row 3 as the position.
mth::Vector3 TouchRow(const mth::Matrix44& m, u32 row) { return {m.m[row][0], m.m[row][1], m.m[row][2]}; }

}  // namespace

// Filters a contact event down to a dynamic body this one may act on. Gone, missing, static and
// kinematic bodies give null, as do bodies of the same game object or of its father; bodies
// without a game object pass that last test.
Body* Body::ActedOn(const ContactEvent& event) {
  Body* other = event.b;
  if (event.kind == ContactEvent::kOtherGone || !other || other == this || other->IsStatic() ||
      other->IsKinematic())
    return nullptr;
  GameObject* mine = GetGameObject();
  GameObject* theirs = other->GetGameObject();
  if (mine && theirs && (theirs == mine || theirs == mine->GetFather())) return nullptr;
  return other;
}

void Body::PushTouchingBodies(f32) {
  // Gives each touched body an impulse made of a correction towards this body's motion and a push
  // away from its centre, both scaled by m_Touch.
  const TouchParameters& touch = m_Touch;
  for (u32 i = 0; i < m_ContactEvents.Count(); ++i) {
    Body* other = ActedOn(m_ContactEvents[i]);
    if (!other) continue;
    f32 otherBox[6];
    other->GetBounds(otherBox);
    const mth::Vector3 cr = TouchCentre(other);
    const mth::Vector3 vr = other->GetLinearVelocity();
    const mth::Vector3 c = TouchCentre(this);
    const mth::Vector3 v = GetLinearVelocity();
    f32 s = mth::Length(v);
    const mth::Vector3 u = s > kTouchStill ? v * (1.0f / s) : mth::Vector3{0.0f, 0.0f, 0.0f};
    // Capped after u is taken, so a fast body keeps its direction and pushes as if it moved at 5.
    if (s > kTouchMostSpeed) s = kTouchMostSpeed;
    // The offset is flattened to the horizontal plane, so the lateral push has no vertical part
    // even if one body stands higher.
    const mth::Vector3 d = {cr.x - c.x, cr.y - c.y, 0.0f};
    const f32 dl = mth::Length(d);
    const mth::Vector3 n = dl > kTouchStill ? d * (1.0f / dl) : mth::Vector3{0.0f, 0.0f, 0.0f};
    // Only toward the other body, unless flag 0x200 pushes whatever it touches.
    if (!(m_Flags & kFlagTouchOption) && mth::Dot(u, n) < 0.0f) continue;
    const mth::Vector3 lateral = n * touch.lateralPush;
    // With either direction zero there is no angle to measure, and the velocity is left unturned.
    const bool turns = mth::LengthSquared(u) > 0.0f && mth::LengthSquared(n) > 0.0f;
    const f32 a = turns ? mth::VectorSignedAngle(u, n, kTouchUp) : 0.0f;
    mth::Vector3 m;
    // The wanted velocity m has the capped speed, with this body's direction turned by half the
    // angle between it and the offset.
    mth::VectorRotateAboutAxis(m, u * s, -0.5f * a, kTouchUp);
    const f32 ml = mth::Length(m);
    // The lower bound on the divisor keeps a zero m from dividing by zero; the direction is then
    // zero too.
    const mth::Vector3 direction = m * (1.0f / (ml > kTouchTiny ? ml : kTouchTiny));
    // Corrects only a body that is slower than m along m's direction. If m is 3 and the other
    // already moves at 4 that way, just the lateral push remains.
    const mth::Vector3 correction =
        ml > mth::Dot(vr, direction) ? (m - vr) * touch.velocityCorrection : mth::Vector3{0.0f, 0.0f, 0.0f};
    const mth::Vector3 change = correction + lateral;
    // Multiplying by the mass turns the velocity change into an impulse, so light and heavy bodies
    // are given the same change before the scales.
    const mth::Vector3 impulse = change * (other->GetMass() * touch.pushStrength * other->m_PushScale);
    f32 largest = otherBox[3] - otherBox[0];
    if (otherBox[4] - otherBox[1] > largest) largest = otherBox[4] - otherBox[1];
    if (otherBox[5] - otherBox[2] > largest) largest = otherBox[5] - otherBox[2];
    // The point lies on the near side of the other body's centre: a largest extent of 2 and a
    // pushReach of 0.25 put it 0.5 back towards this body.
    const mth::Vector3 point = cr - n * (touch.pushReach * largest);
    other->ApplyImpulseAtPoint(impulse, point, false, false, mth::Length(change) > kTouchWake);
  }
  // Done after the loop, so the pushes above work from the bounds as they were before the capsule
  // is refitted.
  PlaceTouchCapsule();
}

// Fits the first shape between two pairs of bones. It needs a capsule there, the option flag and a
// skeleton reached through the entry's owner; lacking any of them it changes nothing.
void Body::PlaceTouchCapsule() {
  ShapeInterface* shape = GetShape(0);
  if (!shape || shape->GetKind() != kShapeCapsule || !(m_Flags & kFlagTouchOption2)) return;
  PhyBodyOwner* owner = m_Entry ? m_Entry->GetOwner() : nullptr;
  SklModifierBase* skeleton = owner ? owner->GetSkeleton() : nullptr;
  if (!skeleton) return;
  // Every bone must be in the skeleton: a missing one leaves the capsule where it is.
  mth::Vector3 bones[4];
  for (u32 k = 0; k < 4; ++k) {
    const s32 index = skeleton->FindBoneIndex(static_cast<u32>(m_Touch.boneIds[k]));
    const mth::Matrix44* pose = index >= 0 ? skeleton->GetBoneMatrix(index) : nullptr;
    if (!pose) return;
    bones[k] = TouchRow(*pose, 3);
  }
  // The midpoint of the first two bones is one end of the axis and the midpoint of the last two
  // the other.
  const mth::Vector3 from = (bones[0] + bones[1]) * 0.5f;
  const mth::Vector3 to = (bones[2] + bones[3]) * 0.5f;
  const mth::Vector3 axis = to - from;
  const f32 distance = mth::Length(axis);
  if (!(distance > kTouchTiny)) return;
  // The capsule lies along its local y axis: the axis becomes row 1, two perpendiculars rows 0 and 2.
  const mth::Vector3 y = axis * (1.0f / distance);
  // The helper must not be nearly parallel to y, or the cross product would shrink towards zero; a
  // steep axis therefore takes x as helper instead of z.
  const mth::Vector3 helper = std::fabs(y.z) < 0.9f ? mth::Vector3{0.0f, 0.0f, 1.0f} : mth::Vector3{1.0f, 0.0f, 0.0f};
  const mth::Vector3 x = mth::Normalize(mth::Cross(y, helper));
  // Already of unit length, as x and y are perpendicular unit vectors.
  const mth::Vector3 z = mth::Cross(x, y);
  const mth::Vector3 centre = (from + to) * 0.5f;
  mth::Matrix44 local = {};
  const mth::Vector3 rows[4] = {x, y, z, centre};
  for (u32 r = 0; r < 4; ++r) {
    local.m[r][0] = rows[r].x;
    local.m[r][1] = rows[r].y;
    local.m[r][2] = rows[r].z;
    local.m[r][3] = r == 3 ? 1.0f : 0.0f;
  }
  shape->SetLocalTransform(local);
  // The kind test at the top makes this cast valid.
  static_cast<CapsuleShape*>(shape)->SetHalfHeight(0.5f * distance);
}

void Body::DragTouchingBodies(f32 dt) {
  // The step divides the chord below, so zero, negative or NaN steps are turned away first.
  if (!(dt > 0.0f)) return;
  const mth::Matrix44 transform = GetTransform();
  const mth::Vector3 xAxis = TouchRow(transform, 0);
  const mth::Vector3 yAxis = TouchRow(transform, 1);
  const mth::Vector3 position = GetPosition();
  const f32 omega = GetAngularVelocity().z;
  for (u32 i = 0; i < m_ContactEvents.Count(); ++i) {
    Body* other = ActedOn(m_ContactEvents[i]);
    if (!other) continue;
    const mth::Vector3 centre = TouchCentre(other);
    const mth::Vector3 d = {centre.x - position.x, centre.y - position.y, 0.0f};
    const f32 r = 2.0f * mth::Length(d);
    // The straight distance a point at the other body's centre covers in this step's turn. At
    // distance 1, with omega 2 and a step of 0.1, it is 2 x sin(0.1), about 0.2, and dividing by
    // the step gives a speed of about 2.
    const f32 chord = r * std::sin(omega * dt * 0.5f);
    // Only on the side the turn carries forward along the body's y axis.
    if (!(mth::Dot(d, yAxis) * omega > 0.0f)) continue;
    const mth::Vector3 vr = other->GetLinearVelocity();
    const f32 scale = other->m_DragScale;
    // Removes the velocity along the y axis and puts the drag speed in its place; the next line
    // does the same along x with the forward push. The part along the third axis is kept.
    mth::Vector3 w = vr - yAxis * mth::Dot(vr, yAxis) + yAxis * (m_Touch.contactDrag * scale * chord / dt);
    w = w - xAxis * mth::Dot(w, xAxis) + xAxis * (m_Touch.contactForwardPush * scale);
    other->SetLinearVelocity(w, true);
  }
}

}  // namespace physics
