/*
 * Implements a trigger volume, a sphere or one of three kinds of box, that follows its owner
 * object and reports what overlaps it. The fields m_bounds, m_shapeType and m_layer hold what was
 * asked for, while m_appliedBounds, m_builtShapeType and m_appliedLayer hold what the physics
 * shape last received, so updates are pushed only on a difference. Setters write the fields and
 * then call UpdateShape, UpdateLayer or ShapeChanged. ApplyWorldState alone adds the body to the
 * world, and FollowObject moves it. Loading reads the fields first, then PostLoadResolve pushes
 * them and PostLoadFinish decides activity.
 */
#include "engine/types/physics/zde/zdemodifier.h"

#include <algorithm>
#include <cmath>

#include "engine/base/loa/interface.h"
#include "engine/base/math/intersect.h"
#include "engine/base/services/qexusermanager.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/physics/contact.h"
#include "engine/types/physics/shape.h"
#include "engine/types/physics/zde/zdelibrary.h"
#include "engine/types/physicsinterface.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldfilecursor.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"
#include "motion/interface/bodycalls.h"

namespace {

constexpr f32 kZdePi = 3.14159265358979f;

ObjectMatrix ZdeIdentityBlock() {
  ObjectMatrix block = {};
  block.world.SetIdentity();
  block.rotation.SetIdentity();
  block.position = {0.0f, 0.0f, 0.0f};
  block.flags = 0;
  return block;
}

mth::Matrix44 ZdeTranslation(const mth::Vector3& at) {
  mth::Matrix44 m;
  m.SetIdentity();
  m.SetRow(3, at, 1.0f);
  return m;
}

// Both range tests depend on the order of the enumerators: the box types must stay contiguous, and
// types without bounds must come after kFreeBox.
bool ZdeIsBox(u8 type) { return type >= ZdeModifier::kMovingBox && type <= ZdeModifier::kFreeBox; }
bool ZdeHasBounds(u8 type) { return type <= ZdeModifier::kFreeBox; }

// The scale of each axis of a block: the lengths of its matrix's rows (1 when not scaled).
mth::Vector3 ZdeAxisScale(const ObjectMatrix& block) {
  if (!block.IsScaled()) return {1.0f, 1.0f, 1.0f};
  return {mth::Length(block.world.GetRow(0)), mth::Length(block.world.GetRow(1)), mth::Length(block.world.GetRow(2))};
}

// Compares the upper 3x3 part exactly, without a tolerance, so even a tiny turn counts as a
// change.
bool ZdeSameRotation(const mth::Matrix44& a, const mth::Matrix44& b) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (a.m[r][c] != b.m[r][c]) return false;
  return true;
}

}  // namespace

// Builds a zone without any physics body, which is all a prototype needs. The full constructor
// delegates to it, so the type index and identity blocks are set either way.
ZdeModifier::ZdeModifier(NoBody) {
  typeIndex = kType;
  m_zoneMatrix = ZdeIdentityBlock();
  m_appliedMatrix = ZdeIdentityBlock();
}

ZdeModifier::ZdeModifier() : ZdeModifier(NoBody{}) {
  // Each early return leaves a usable zone without a body; GetBody and GetShape then give null,
  // and the callers check for that.
  if (!physics::g_Interface) return;
  m_bodyGroup = physics::CreateBodyGroup("", kZoneWorld);
  if (!m_bodyGroup) return;
  m_bodyGroup->SetOwner(this);
  physics::Body* body = physics::CreateDynamicBody("", m_bodyGroup);
  if (!body) return;
  // The body is kinematic because FollowObject places it directly, and a trigger because it should
  // report contacts without pushing anything.
  body->SetKinematic(true);
  Motion::BodySetTrigger(body->GetLibraryBody(), true);
  // The world gathers the body's contact events every sub-step; the body carries no object
  // mark.
  body->SetKeepsContactEvents(true);
  body->SetObjectMark(false);
}

ZdeModifier::~ZdeModifier() {
  if (m_bodyGroup) {
    // The owner link is cut before the group is destroyed, so the group no longer points at a zone
    // that is going away.
    m_bodyGroup->SetOwner(nullptr);
    physics::DestroyBodyGroup(m_bodyGroup);
    m_bodyGroup = nullptr;
  }
}

Modifier* ZdeModifier::CreatePrototype(u32) { return new ZdeModifier(NoBody{}); }

ZdeModifier* ZdeModifier::From(Modifier* modifier) {
  return modifier && modifier->IsType(kType) ? dynamic_cast<ZdeModifier*>(modifier) : nullptr;
}

ZdeModifier* ZdeModifier::OfObject(GameObject* object, u32 n) {
  return object ? From(object->GetModifier(kType, n)) : nullptr;
}

bool ZdeModifier::OwnerZoneContains(GameObject* owner, u32 n, const mth::Vector3& point) {
  ZdeModifier* zone = OfObject(owner, n);
  return zone && zone->ContainsPoint(point);
}

// The three random values are expected in 0 to 1. True means the zone exists; for a type without a
// volume GetPointInZone leaves out as it was.
bool ZdeModifier::OwnerZonePoint(GameObject* owner, u32 n, const f32 random[3], mth::Vector3& out) {
  ZdeModifier* zone = OfObject(owner, n);
  if (!zone || !random) return false;
  zone->GetPointInZone(out, random[0], random[1], random[2]);
  return true;
}

// Any layer other than 2, 3 and 4 falls into the default group. Keep this table in step with
// LayerQueryFlags, since UpdateLayer sends both together.
u32 ZdeModifier::LayerCollisionGroup(u32 layer) {
  switch (layer) {
    case 2:
      return 9;
    case 3:
      return 10;
    case 4:
      return 17;
    default:
      return 8;
  }
}

// For the default and layers 2 and 3 the flag equals 1 shifted by the collision group, for example
// 1 << 9 = 0x200. Layer 4 breaks the pattern with group 17 and 1 << 15, so neither table can be
// computed from the other.
u64 ZdeModifier::LayerQueryFlags(u32 layer) {
  switch (layer) {
    case 2:
      return 0x200;
    case 3:
      return 0x400;
    case 4:
      return 0x8000;
    default:
      return 0x100;
  }
}

physics::Body* ZdeModifier::GetBody() const { return m_bodyGroup ? m_bodyGroup->GetBody(0) : nullptr; }

physics::Shape* ZdeModifier::GetShape() const {
  physics::Body* body = GetBody();
  return body && body->GetShapeCount() ? dynamic_cast<physics::Shape*>(body->GetShape(0)) : nullptr;
}

bool ZdeModifier::IsInWorld() const { return m_bodyGroup && m_bodyGroup->IsInWorld(); }

// ---- life cycle ----

void ZdeModifier::Destroy(u32 flag) {
  if (loa::Interface* loading = loa::GetInterface())
    if (!loading->Release(this)) return;  // still used elsewhere
  // With kOff set, a later ApplyWorldState keeps the zone out of the world, which matters when
  // flag is 0 and the object lives on.
  m_zoneFlags |= kOff;
  if (m_bodyGroup) m_bodyGroup->RemoveFromWorld();
  if (QexUserManager* notifier = QexUserManager::Get()) notifier->RemoveListener(this);
  Modifier::Destroy(flag);
  // Nothing may touch the zone's members after this point.
  if (flag) delete this;
}

void ZdeModifier::Reinit() {
  Modifier::Reinit();
  m_customBits = m_initialCustomBits;
  // The stored flags may carry any kActive value; UpdateActivity then recomputes that bit from the
  // owner's state before applying it.
  m_zoneFlags = m_initialFlags;
  UpdateActivity();
}

// At least one include bit must match and no exclude bit may. With custom bits 0x6, include 0x2
// and exclude 0x1 pass, while an include of 0 never does.
bool ZdeModifier::TestMask(u32 include, u32 exclude, u32) {
  return (include & m_customBits) != 0 && (exclude & m_customBits) == 0;
}

void ZdeModifier::RegisterScriptLibrary() { RegisterZdeLibrary(typeIndex & 0xFFFF); }

Modifier* ZdeModifier::Create(void* newOwner, Modifier* existing) {
  // An existing modifier is reused only if it really is a zone; otherwise a new one with its own
  // body is made.
  ZdeModifier* zone = From(existing);
  if (!zone) zone = new ZdeModifier;
  if (!zone) return nullptr;
  zone->owner = newOwner;
  zone->m_layer = 1;
  zone->UpdateLayer();
  return zone;
}

Modifier* ZdeModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<ZdeModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(copy, newOwner);
  // The type goes first because SetShapeType converts or refits the bounds, which would overwrite
  // copied values. The loop below then replaces them with the source's own.
  copy->SetShapeType(m_shapeType);
  // A sphere uses the words up to and including its radius, a box uses them all, and other types
  // have nothing to copy.
  const u32 words = m_shapeType == kSphere ? kRadius + 1 : ZdeIsBox(m_shapeType) ? kBoundsWords : 0;
  for (u32 i = 0; i < words; ++i) copy->m_bounds[i] = m_bounds[i];
  copy->m_zoneFlags = m_zoneFlags;
  copy->m_initialFlags = m_initialFlags;
  copy->m_customBits = m_customBits;
  copy->m_initialCustomBits = m_initialCustomBits;
  copy->m_excluded = m_excluded;
  copy->m_layer = m_layer;
  copy->UpdateLayer();
  // The shape is normally built already by SetShapeType, so this returns early and UpdateShape
  // delivers the copied bounds. Activity comes last, when the shape and layer are in place; it
  // also replaces the copied kActive bit.
  copy->ShapeChanged();
  copy->UpdateShape();
  copy->UpdateActivity();
  return copy;
}

void ZdeModifier::OnApplyStateChanged(bool on, bool fromSwitch) {
  GameObject* object = OwnerObject();
  // A switch needs an owner with kCtlApplyState set. Other changes go through unless the owner
  // ignores them, and so also reach a zone without an owner.
  if (fromSwitch) {
    if (!object || !(object->controlFlags & GameObject::kCtlApplyState)) return;
  } else if (object && (object->statusFlags & kObjectIgnoresApplyState)) {
    return;
  }
  SetActive(on);
}

// The answer is a fixed unit box whatever the zone's real size, which is why FitToObjectBounds
// skips zones.
bool ZdeModifier::GetLocalBoundingVolume(mth::Bounds& out) {
  out.min = {-1.0f, -1.0f, -1.0f};
  out.max = {1.0f, 1.0f, 1.0f};
  out.center = {0.0f, 0.0f, 0.0f};
  return true;
}

bool ZdeModifier::GetGlobalBoundingBox(mth::Bounds& out, u32 fromSwitch) {
  physics::Body* body = GetBody();
  if (fromSwitch || !body) return false;
  f32 box[6];
  // The six values are the minimum corner followed by the maximum corner, in world space.
  body->GetBounds(box);
  out.min = {box[0], box[1], box[2]};
  out.max = {box[3], box[4], box[5]};
  out.center = (out.min + out.max) * 0.5f;
  return true;
}

void ZdeModifier::PostLoadResolve() {
  // ReadFields sets the type before it reads the bounds, so the shape was built from provisional
  // values. UpdateShape passes on the ones read from the file, and UpdateLayer the layer.
  ShapeChanged();
  UpdateShape();
  UpdateLayer();
}

void ZdeModifier::PostLoadFinish() {
  // A zone that is already in the world keeps its state; only one still outside has its activity
  // worked out.
  if (!IsInWorld()) UpdateActivity();
}

// ---- activity ----

void ZdeModifier::UpdateActivity() {
  GameObject* object = OwnerObject();
  // All three are needed: the modifier's own apply flag, an owner, and the owner's apply state. A
  // zone without an owner comes out inactive here.
  const bool active =
      (flags & kActiveApply) && object && (object->controlFlags & GameObject::kCtlApplyState) != 0;
  m_zoneFlags = static_cast<u8>(active ? (m_zoneFlags | kActive) : (m_zoneFlags & ~kActive));
  ApplyWorldState();
}

// Unlike UpdateActivity this takes the caller's word and doesn't look at the owner.
void ZdeModifier::SetActive(bool on) {
  m_zoneFlags = static_cast<u8>(on ? (m_zoneFlags | kActive) : (m_zoneFlags & ~kActive));
  ApplyWorldState();
}

void ZdeModifier::ApplyWorldState() {
  QexUserManager* notifier = QexUserManager::Get();
  // Any one of these keeps the zone out: switched off, not active, or excluded by its loaded data.
  const bool out = (m_zoneFlags & kOff) || !(m_zoneFlags & kActive) || m_excluded;
  if (out) {
    if (m_bodyGroup) m_bodyGroup->RemoveFromWorld();
    if (notifier) notifier->RemoveListener(this);
    return;
  }
  if (m_bodyGroup && !m_bodyGroup->IsInWorld()) {
    m_bodyGroup->AddToWorld();
    // At the zone's place at once, not only from the next step on.
    m_appliedMatrix.position.x = std::nanf("");
    FollowObject();
  }
  if (notifier) notifier->AddListener(this, kListenerMask);
}

// ---- placement ----

ObjectMatrix ZdeModifier::GetZoneMatrix() {
  GameObject* object = OwnerObject();
  const ObjectTransform* world = object && object->transforms ? object->GetWorldTransform() : nullptr;
  if (!world) return m_zoneMatrix;
  // Spheres and moving boxes take the object's whole transform. Aligned and free boxes take only
  // its position and keep the rotation stored in m_zoneMatrix. Writing the position into the
  // member also means the last known place is returned if the object's transforms go away.
  switch (m_shapeType) {
    case kSphere:
    case kMovingBox:
      return *world;
    case kAlignedBox:
    case kFreeBox:
      m_zoneMatrix.position = world->position;
      return m_zoneMatrix;
    default:
      return m_zoneMatrix;
  }
}

void ZdeModifier::FollowObject() {
  physics::Body* body = GetBody();
  if (!body) return;
  const ObjectMatrix block = GetZoneMatrix();
  // Only rotation and position are compared, since those are the parts that make up the body's
  // transform; a change of scale alone sends nothing.
  if (ZdeSameRotation(block.rotation, m_appliedMatrix.rotation) && block.position == m_appliedMatrix.position) return;
  mth::Matrix44 place;
  place.FromRotationPart(block.rotation);
  place.SetRow(3, block.position, 1.0f);
  body->SetTransform(place);
  m_appliedMatrix = block;
}

void ZdeModifier::SetFreeRotation(const mth::Matrix44& rotation) {
  // The body isn't turned here; it takes the new rotation at the next FollowObject.
  if (m_shapeType == kFreeBox) m_zoneMatrix.SetRotation(rotation);
}

// ---- shape ----

void ZdeModifier::SetShapeType(u8 type) {
  // The bounds are converted for the new type where possible, and ShapeChanged at the end swaps
  // the physics shape. The centre survives each conversion between sphere and box.
  if (type == m_shapeType) return;
  if (ZdeIsBox(m_shapeType) && ZdeIsBox(type)) {
    // the bounds stay
  } else if (ZdeIsBox(m_shapeType) && type == kSphere) {
    const mth::Vector3 lo = MinOffset(), hi = MaxOffset();
    const f32 highest = std::max({hi.x, hi.y, hi.z});
    const f32 lowest = std::min({lo.x, lo.y, lo.z});
    // Half the span between the highest and lowest offset on any axis: min (-1, -2, -3) and max
    // (1, 2, 3) give (3 + 3) * 0.5 = 3.
    m_bounds[kRadius] = (highest - lowest) * 0.5f;
    UpdateShape();
  } else if (m_shapeType == kSphere && ZdeIsBox(type)) {
    // The radius is taken out before the loop rewrites the offset words. A radius of 2 becomes a
    // cube from -2 to 2 around the same centre.
    const f32 r = m_bounds[kRadius];
    for (u32 i = 0; i < 3; ++i) {
      m_bounds[3 + i] = -r;
      m_bounds[6 + i] = r;
    }
    UpdateShape();
  } else {
    // The type has to be set before the call, because FitToObjectBounds chooses the layout of the
    // bounds by m_shapeType.
    m_shapeType = type;
    FitToObjectBounds();
  }
  m_shapeType = type;
  ShapeChanged();
}

void ZdeModifier::FitToObjectBounds() {
  mth::Vector3 c = {0.0f, 0.0f, 0.0f};
  // Used when there is no owner or no other modifier reports a volume: a half extent of 0.5, so a
  // box of edge 1.
  mth::Vector3 e = {0.5f, 0.5f, 0.5f};
  if (GameObject* object = OwnerObject()) {
    // The other modifiers' volumes (a zone's own unit box says nothing of the object).
    bool any = false;
    mth::Vector3 lo = {0.0f, 0.0f, 0.0f}, hi = {0.0f, 0.0f, 0.0f};
    for (u32 i = 0; i < object->ModifierCount(); ++i) {
      Modifier* modifier = object->modifiers[i];
      mth::Bounds box;
      if (!modifier || modifier->IsType(kType) || !modifier->GetLocalBoundingVolume(box)) continue;
      // The first box is taken as it is, so the zero starting values don't stretch the union
      // towards the origin.
      lo = any ? mth::Vector3{std::min(lo.x, box.min.x), std::min(lo.y, box.min.y), std::min(lo.z, box.min.z)} : box.min;
      hi = any ? mth::Vector3{std::max(hi.x, box.max.x), std::max(hi.y, box.max.y), std::max(hi.z, box.max.z)} : box.max;
      any = true;
    }
    if (any) {
      // Volumes spanning -1 to 1 and 0 to 3 on x join to -1 to 3, giving centre 1 and half extent
      // 2. The box offsets stored below are relative to that centre, here -2 and 2.
      c = (lo + hi) * 0.5f;
      e = (hi - lo) * 0.5f;
    }
  }
  m_bounds[0] = c.x;
  m_bounds[1] = c.y;
  m_bounds[2] = c.z;
  if (m_shapeType == kSphere) {
    // The largest half extent is used, not the diagonal, so the sphere touches the farthest faces
    // but doesn't enclose the corners.
    m_bounds[kRadius] = std::max({e.x, e.y, e.z});
  } else if (ZdeIsBox(m_shapeType)) {
    const f32 half[3] = {e.x, e.y, e.z};
    for (u32 i = 0; i < 3; ++i) {
      m_bounds[3 + i] = -half[i];
      m_bounds[6 + i] = half[i];
    }
  }
  UpdateShape();
}

void ZdeModifier::ShapeChanged() {
  // Safe to call repeatedly: the shape is rebuilt only when the type differs from the one last
  // built.
  if (m_builtShapeType == m_shapeType) return;
  physics::Body* body = GetBody();
  if (physics::Shape* shape = GetShape()) {
    if (physics::g_Interface)
      physics::g_Interface->DestroyShape(shape);
    else
      delete shape;
  }
  // Between the removal and the new build no type counts as built, so UpdateShape would do nothing
  // in that state.
  m_builtShapeType = kNoShape;
  if (body && physics::g_Interface) {
    mth::Matrix44 identity;
    identity.SetIdentity();
    if (m_shapeType == kSphere) {
      physics::g_Interface->AddSphereShape("", m_bounds[kRadius], identity, body);
    } else if (ZdeIsBox(m_shapeType)) {
      const mth::Vector3 lo = MinOffset(), hi = MaxOffset();
      const f32 half[3] = {std::fabs(hi.x - lo.x) * 0.5f, std::fabs(hi.y - lo.y) * 0.5f, std::fabs(hi.z - lo.z) * 0.5f};
      physics::g_Interface->AddBoxShape("", half, identity, body);
    }
  }
  m_builtShapeType = m_shapeType;
  // A new shape sits at the body's origin: it takes the bounds whatever was applied before.
  m_appliedBounds[0] = std::nanf("");
  // The new shape has no layer yet, so the remembered one is dropped to make UpdateLayer send it
  // again.
  m_appliedLayer = kNoLayer;
  UpdateShape();
  UpdateLayer();
}

void ZdeModifier::UpdateShape() {
  physics::Shape* shape = GetShape();
  // Only the shape built for the current type reads the bounds as the type lays them out.
  if (!shape || !shape->IsAttached() || m_builtShapeType != m_shapeType) return;
  const mth::Vector3 centre = Centre();
  // Bounds are compared exactly, and a NaN on either side counts as different.
  auto differs = [&](u32 from, u32 to) {
    for (u32 i = from; i < to; ++i)
      if (!(m_bounds[i] == m_appliedBounds[i])) return true;
    return false;
  };
  if (ZdeIsBox(m_shapeType)) {
    if (differs(0, kBoundsWords)) {
      if (auto* box = dynamic_cast<physics::BoxShape*>(shape)) {
        // A minimum above its maximum is taken as the other corner: the library box never
        // gets a negative half extent. The fields keep what was set.
        const mth::Vector3 lo = MinOffset(), hi = MaxOffset();
        box->SetHalfExtents({std::fabs(hi.x - lo.x) * 0.5f, std::fabs(hi.y - lo.y) * 0.5f, std::fabs(hi.z - lo.z) * 0.5f});
        // The offsets needn't be symmetric, so the box sits at the middle between them: centre 1,
        // min -1 and max 3 on x give half extent 2 at position 1 + 1 = 2.
        box->SetLocalTransform(ZdeTranslation(centre + (lo + hi) * 0.5f));
      }
    }
  } else if (m_shapeType == kSphere) {
    if (differs(0, kRadius + 1)) {
      if (auto* sphere = dynamic_cast<physics::SphereShape*>(shape)) {
        sphere->SetRadius(m_bounds[kRadius]);
        sphere->SetLocalTransform(ZdeTranslation(centre));
      }
    }
  }
  // Reached only with an attached shape of the current type. After the early return above, the old
  // copy stays, so the change is still seen on a later call.
  std::copy(m_bounds, m_bounds + kBoundsWords, m_appliedBounds);
}

void ZdeModifier::UpdateLayer() {
  physics::Shape* shape = GetShape();
  // Without an attached shape m_appliedLayer is left alone, so the layer is sent by a later call
  // instead of being lost.
  if (m_layer == m_appliedLayer || !shape || !shape->IsAttached()) return;
  shape->SetCollisionGroup(LayerCollisionGroup(m_layer), true);
  shape->SetQueryFlags(LayerQueryFlags(m_layer));
  m_appliedLayer = m_layer;
}

// ---- bounds ----

void ZdeModifier::GetCentre(mth::Vector3& out) const {
  // For a type that has neither bounds nor the value kNoShape, out keeps what the caller put
  // there; GetMin and GetMax do the same.
  if (ZdeHasBounds(m_shapeType))
    out = Centre();
  else if (m_shapeType == kNoShape)
    out = {0.0f, 0.0f, 0.0f};
}

void ZdeModifier::SetCentre(const mth::Vector3& point) {
  if (!ZdeHasBounds(m_shapeType)) return;
  m_bounds[0] = point.x;
  m_bounds[1] = point.y;
  m_bounds[2] = point.z;
  UpdateShape();
}

// A sphere has no corners, so both GetMin and GetMax report its radius in x with zeros in y and z.
void ZdeModifier::GetMin(mth::Vector3& out) const {
  if (m_shapeType == kSphere)
    out = {m_bounds[kRadius], 0.0f, 0.0f};
  else if (ZdeIsBox(m_shapeType))
    out = MinOffset();
  else if (m_shapeType == kNoShape)
    out = {0.0f, 0.0f, 0.0f};
}

void ZdeModifier::GetMax(mth::Vector3& out) const {
  if (m_shapeType == kSphere)
    out = {m_bounds[kRadius], 0.0f, 0.0f};
  else if (ZdeIsBox(m_shapeType))
    out = MaxOffset();
  else if (m_shapeType == kNoShape)
    out = {0.0f, 0.0f, 0.0f};
}

// The value is an offset from the centre, not a position in the world. A sphere reads x as its new
// radius, matching what GetMin returns.
void ZdeModifier::SetMin(const mth::Vector3& point) {
  if (m_shapeType == kSphere) {
    m_bounds[kRadius] = point.x;
  } else if (ZdeIsBox(m_shapeType)) {
    m_bounds[3] = point.x;
    m_bounds[4] = point.y;
    m_bounds[5] = point.z;
  } else {
    return;
  }
  UpdateShape();
}

void ZdeModifier::SetMax(const mth::Vector3& point) {
  if (!ZdeIsBox(m_shapeType)) return;
  m_bounds[6] = point.x;
  m_bounds[7] = point.y;
  m_bounds[8] = point.z;
  UpdateShape();
}

// A sphere gives its radius, not its diameter, while a box gives its longest edge before any
// scaling.
f32 ZdeModifier::GetSize() const {
  if (m_shapeType == kSphere) return m_bounds[kRadius];
  if (!ZdeIsBox(m_shapeType)) return 0.0f;
  const mth::Vector3 extent = MaxOffset() - MinOffset();
  return std::max({extent.x, extent.y, extent.z});
}

void ZdeModifier::SetSize(const mth::Vector3& size) {
  if (m_shapeType == kSphere) {
    m_bounds[kRadius] = size.x;
  } else if (ZdeIsBox(m_shapeType)) {
    // The size holds full edge lengths, so (4, 2, 6) gives offsets of -2 to 2, -1 to 1 and -3 to
    // 3. Offsets that weren't symmetric are replaced, and the centre stays.
    const f32 half[3] = {size.x * 0.5f, size.y * 0.5f, size.z * 0.5f};
    for (u32 i = 0; i < 3; ++i) {
      m_bounds[3 + i] = -half[i];
      m_bounds[6 + i] = half[i];
    }
  } else {
    return;
  }
  UpdateShape();
}

// ---- world queries ----

void ZdeModifier::GetGlobalPosition(mth::Vector3& out) {
  // The incoming value of out matters: a type that matches neither test below has that value
  // transformed as its local point, so callers must set it beforehand.
  mth::Vector3 local = out;
  if (ZdeHasBounds(m_shapeType))
    local = Centre();
  else if (m_shapeType == kNoShape)
    local = {0.0f, 0.0f, 0.0f};
  const ObjectMatrix block = GetZoneMatrix();
  if (m_zoneFlags & kIgnoreScale)
    out = mth::TransformVector(local, block.rotation) + block.position;
  else
    out = mth::TransformVector(local, block.world) + block.position;
}

void ZdeModifier::GetLocalExtents(mth::Vector3& outMin, mth::Vector3& outMax) {
  outMin = Centre() + MinOffset();
  outMax = Centre() + MaxOffset();
  if (m_zoneFlags & kIgnoreScale) return;
  GameObject* object = OwnerObject();
  // The scale is read from the object, not from GetZoneMatrix, because an aligned box takes only
  // its position from there.
  const ObjectTransform* world = object && object->transforms ? object->GetWorldTransform() : nullptr;
  if (!world || !world->IsScaled()) return;
  const mth::Vector3 s = ZdeAxisScale(*world);
  // The scale applies to the centre too: extents 0 to 4 on x with a scale of 2 become 0 to 8.
  outMin = {outMin.x * s.x, outMin.y * s.y, outMin.z * s.z};
  outMax = {outMax.x * s.x, outMax.y * s.y, outMax.z * s.z};
}

void ZdeModifier::GetWorldSphere(mth::Vector3& centre, f32& radius) {
  const ObjectMatrix block = GetZoneMatrix();
  radius = m_bounds[kRadius];
  if (!block.IsScaled() || (m_zoneFlags & kIgnoreScale)) {
    centre = mth::TransformVector(Centre(), block.rotation) + block.position;
    return;
  }
  const mth::Vector3 s = ZdeAxisScale(block);
  centre = mth::TransformVector(Centre(), block.world) + block.position;
  // A sphere can't stretch along one axis, so the largest scale wins: radius 3 with scale (1, 2,
  // 1) becomes 6.
  radius *= std::max({s.x, s.y, s.z});
}

void ZdeModifier::GetPointInZone(mth::Vector3& out, f32 u, f32 v, f32 w) {
  // Runs backwards: t = 0 gives hi and t = 1 gives lo. With lo -2 and hi 2, t = 0.25 gives 0.75 *
  // 2 - 0.25 * 2 = 1.
  auto between = [](f32 t, f32 lo, f32 hi) { return (1.0f - t) * hi + t * lo; };
  if (m_shapeType == kSphere) {
    mth::Vector3 c;
    f32 r = 0.0f;
    GetWorldSphere(c, r);
    const f32 a = 2.0f * kZdePi * u, b = 2.0f * kZdePi * v;
    // The sine and cosine terms form a direction of length 1, so w alone sets the distance from
    // the centre, and a w of 0 to 1 stays within the radius.
    out = c + mth::Vector3{std::sin(a) * std::cos(b), std::cos(a) * std::cos(b), std::sin(b)} * (w * r);
    return;
  }
  if (m_shapeType == kAlignedBox) {
    mth::Vector3 lo, hi;
    GetLocalExtents(lo, hi);
    const mth::Vector3 at = GetZoneMatrix().position;
    // An aligned box doesn't turn with its object, so the scaled extents are only shifted by the
    // position.
    out = mth::Vector3{between(u, lo.x, hi.x), between(v, lo.y, hi.y), between(w, lo.z, hi.z)} + at;
    return;
  }
  if (m_shapeType != kMovingBox && m_shapeType != kFreeBox) return;
  // Between the unscaled extents: the block's matrix brings the scale in once.
  const mth::Vector3 lo = Centre() + MinOffset(), hi = Centre() + MaxOffset();
  const mth::Vector3 local = {between(u, lo.x, hi.x), between(v, lo.y, hi.y), between(w, lo.z, hi.z)};
  const ObjectMatrix block = GetZoneMatrix();
  if (m_zoneFlags & kIgnoreScale)
    out = mth::TransformVector(local, block.rotation) + block.position;
  else
    out = mth::TransformVector(local, block.world) + block.position;
}

bool ZdeModifier::ContainsPoint(const mth::Vector3& point) {
  physics::Shape* shape = GetShape();
  // The physics shape answers the test, so a zone that is out of the world contains no point,
  // whatever its bounds say.
  if (!IsInWorld() || !shape || !shape->IsAttached()) return false;
  return shape->ContainsPoint(point);
}

u32 ZdeModifier::CollectOverlapping(u32* out, s32 capacity, bool positionInside, bool modifiers) {
  physics::Shape* shape = GetShape();
  physics::Body* body = GetBody();
  if (!out || capacity < 1 || !IsInWorld() || !body || !shape || !shape->IsAttached()) return 0;
  WorldManager& manager = WorldManager::Get();
  const u32 most = static_cast<u32>(capacity);
  u32 count = 0;
  for (u32 i = 0; i < body->GetContactEventCount() && count < most; ++i) {
    physics::ContactEvent* event = body->GetContactEvent(i);
    // These events come from the body's own list, kept because the constructor turned on
    // SetKeepsContactEvents. Those that report the other side as gone are passed over.
    if (!event || event->kind == physics::ContactEvent::kOtherGone) continue;
    GameObject* object = event->GetObjectB();
    auto* other = dynamic_cast<ZdeModifier*>(event->GetEventZoneB());
    // Only contacts with another zone that has an object count, and the object must pass the
    // sector activity check.
    if (!object || !other || !manager.UpdateObjectSectorActivity(object)) continue;
    if (!manager.TestFilter(object, &manager.defaultFilter) || !manager.TestModifierFilter(other, &manager.defaultFilter))
      continue;
    if (positionInside) {
      // Tests the object's own position rather than its zone's volume, so an object whose zone
      // merely touches this one is left out.
      const ObjectTransform* placement = object->transforms ? object->GetWorldTransform() : nullptr;
      if (!placement || !shape->ContainsPoint(placement->position)) continue;
    }
    const u32 value = modifiers ? Keel::ToRef32(static_cast<Modifier*>(other)) : Keel::ToRef32(object);
    bool listed = false;
    // One pair can yield several events, and one object can own several zones, so each reference
    // is written once. The search is linear over the results so far.
    for (u32 k = 0; k < count && !listed; ++k) listed = out[k] == value;
    if (!listed) out[count++] = value;
  }
  return count;
}

// ---- loading ----

bool ZdeModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadZdeObject) != nullptr;
}

bool ZdeModifier::ReadFields(StreamReader& reader, u32 v) {
  auto u8At = [&](u8* out) { return reader.Read(out, 1) == 1; };
  auto u32At = [&](u32* out) { return reader.ReadU32(out) == 4; };
  auto f32At = [&](f32* out, const char* label) { return reader.ReadF32(out, label) == 4; };
  // Skipped words are read, so that a file ending inside them is seen.
  auto skip = [&](u32 n) {
    u8 scratch[4];
    return reader.Read(scratch, n) == n;
  };
  if (v >= 1) {
    u32 mask = 0;
    if (!u32At(&mask)) return false;
    u8 layer = 0;
    for (u8 bit = 0; bit < 8; ++bit)
      if (mask & (1u << bit)) {
        layer = bit;
        break;
      }
    // The file stores a mask and the lowest set bit names the layer: 0x0C gives layer 2. Bits 5 to
    // 7 fall back to layer 1, and a mask with none of its low eight bits set gives 0.
    m_layer = layer > 4 ? 1 : layer;
  }
  u8 type = kNoShape;
  if (!u8At(&type) || !u8At(&m_zoneFlags)) return false;
  // Version 1 data treats these two box types as moving boxes.
  if (v == 1 && (type == kAlignedBox || type == kFreeBox)) type = kMovingBox;
  m_initialFlags = 0;
  if (v >= 4 && !u8At(&m_initialFlags)) return false;
  if (!u32At(&m_initialCustomBits)) return false;
  m_customBits = m_initialCustomBits;
  if (v >= 3 && !skip(4)) return false;
  // This must come before the bounds are read, because changing the type converts or refits them
  // and would overwrite the file's values.
  SetShapeType(type);
  if (type == kSphere) {
    if (!f32At(&m_bounds[kRadius], "_data.f_Radius") || !f32At(&m_bounds[0], "_data.t_Center") ||
        !f32At(&m_bounds[1], "_data.t_Center") || !f32At(&m_bounds[2], "_data.t_Center") || !skip(4))
      return false;
  } else if (ZdeIsBox(type)) {
    const char* labels[3] = {"_data.t_Min", "_data.t_Max", "_data.t_Center"};
    // The file holds minimum, maximum, centre, while m_bounds starts with the centre, so each
    // vector is sent to its own offset.
    const u32 at[3] = {3, 6, 0};
    for (u32 k = 0; k < 3; ++k)
      for (u32 i = 0; i < 3; ++i)
        if (!f32At(&m_bounds[at[k] + i], labels[k])) return false;
    if (!skip(4)) return false;
  }
  // Version 6 passes both tests: it has this extra word and the exclusion block below.
  if (v <= 6 && !skip(4)) return false;
  if (v >= 6 && (!u32At(&m_excluded) || !skip(4) || !skip(1) || !skip(1) || !skip(1))) return false;
  return true;
}

void* LoadZdeObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  auto* zone = new ZdeModifier;
  if (!zone) return nullptr;
  // Passing the zone as the existing modifier makes Create fill it in rather than allocate
  // another. It also sets layer 1, which stays for version 0 data, where no mask is read.
  zone->Create(Keel::FromRef32(slot->userValue), zone);
  StreamReader reader;
  DataFileHeader header(true);
  if (!zone->OpenDataFileInItsOrder(slot->key, reader, header)) {
    delete zone;
    return nullptr;
  }
  const bool read = zone->ReadFields(reader, zone->dataVersion);
  // The file is closed before the result is checked, so the failing path closes it too.
  Modifier::CloseDataFile(reader);
  if (!read) {
    worldfile::Refuse("Event zone file", slot->key, "it ends early");
    delete zone;
    return nullptr;
  }
  return zone;
}
