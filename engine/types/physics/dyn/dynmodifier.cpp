// The dynamics type's life cycle: creation with its proxy, the data file, the proxy's box,
// duplication, re-initialisation and destruction.
#include "engine/types/physics/dyn/dynmodifier.h"

#include <algorithm>
#include <cstring>

#include "engine/base/loa/interface.h"
#include "engine/base/math/intersect.h"
#include "engine/base/math/streamread.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/math/boundsread.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/gameobject.h"
#include "engine/world/snpbroadphase.h"
#include "engine/world/snpbroadphaseset.h"

using mth::Vector3;

namespace {

// Slots added each time the UnCol list is full, so its capacity runs 0, 5, 10 and so on.
constexpr u32 kUnColGrowth = 5;
// Serves twice in UpdateProxyBox: as the half-size of the box used without shapes or block, and as
// the inverted start values of the union over the shapes.
constexpr f32 kNoShapeExtent = 100.0f;

}  // namespace

// Fills the data of all three kinds, whichever one the shape will have; kind and flags are left to
// the caller.
void DynShape::SetDefaults() {
  center = {0.0f, 0.0f, 0.0f};
  radius = 1.0f;
  boxMin = {-0.5f, -0.5f, -0.5f};
  boxMax = {0.5f, 0.5f, 0.5f};
  radii = {0.5f, 0.5f, 1.0f};
}

Modifier* DynModifier::CreatePrototype(u32) { return new DynModifier; }

DynModifier::DynModifier() = default;

// The proxy is not released here; Destroy does that before it deletes the object. The lists may
// already be freed by then, which is harmless because each Free function leaves null pointers and
// zero counts.
DynModifier::~DynModifier() {
  FreeReports();
  FreeUnCol();
  FreeShapes();
}

// --- Blocks ------------------------------------------------------------------------------------

ObjectTransform* DynModifier::CurrentBlock() const {
  GameObject* object = OwnerObject();
  if (!object || !object->transforms) return nullptr;
  object->UpdateWorldMatrix(false, false);
  return object->transforms;
}

ObjectTransform* DynModifier::OldBlock() const {
  GameObject* object = OwnerObject();
  if (!object || !object->transforms) return nullptr;
  ObjectTransform* old = object->GetOldTransform();
  // An object without an old transform yields its current block, so the result is null only when
  // there is no object or no transforms.
  return old ? old : CurrentBlock();
}

// --- The proxy ---------------------------------------------------------------------------------

void DynModifier::PointProxy(GameObject* object) {
  // The proxy is handed the addresses of the two positions, not their values: the current block's
  // through SetDisabled, the old one's through SetUserData. Without an old transform both are the
  // current position.
  if (!m_Proxy || !object || !object->transforms) return;
  const ObjectTransform* old = object->GetOldTransform();
  if (!old) old = &object->transforms[0];
  m_Proxy->SetDisabled(&object->transforms[0].position.x);
  m_Proxy->SetUserData(&old->position.x);
}

// Overwrites m_Proxy without releasing it, so every caller first checks that it is null. No box is
// set here; Duplicate and OnApplyStateChanged follow up with UpdateProxyBox. On failure m_Proxy
// stays null.
void DynModifier::CreateProxy(GameObject* object) {
  SnpBroadphase* broadphase = SnpBroadphaseSet::First();
  if (!broadphase || !object) return;
  broadphase->Lock();
  m_Proxy = broadphase->CreateProxy();
  if (m_Proxy) {
    PointProxy(object);
    m_Proxy->client[0] = object;
    m_Proxy->client[1] = this;
  }
  broadphase->Unlock();
}

void DynModifier::FreeProxy(bool keep) {
  if (!m_Proxy) return;
  SnpBroadphase* broadphase = SnpBroadphaseSet::First();
  // A parked proxy stays in the overlap lists of others while this modifier may go: it no
  // longer leads back to it or its object.
  if (keep && broadphase && broadphase->Owns(m_Proxy)) m_Proxy->client[0] = m_Proxy->client[1] = nullptr;
  // The second argument is the inverse of keep: Destroy passes keep as false, while switching the
  // apply state off passes true.
  if (broadphase) broadphase->DestroyProxy(m_Proxy, !keep);
  m_Proxy = nullptr;
}

void DynModifier::UpdateProxyBox() {
  if (!m_Proxy) return;
  const ObjectTransform* block = CurrentBlock();
  mth::Bounds box;
  if (m_ShapeCount == 0 || !block) {
    box.min = {-kNoShapeExtent, -kNoShapeExtent, -kNoShapeExtent};
    box.max = {kNoShapeExtent, kNoShapeExtent, kNoShapeExtent};
  } else {
    // The box starts inverted so that the first shape replaces it: with bounds from -1 to 1 on an
    // axis, min(100, -1) gives -1 and max(-100, 1) gives 1. Later shapes can only widen it.
    box.min = {kNoShapeExtent, kNoShapeExtent, kNoShapeExtent};
    box.max = {-kNoShapeExtent, -kNoShapeExtent, -kNoShapeExtent};
    for (u32 i = 0; i < m_ShapeCount; ++i) {
      const DynShape& shape = m_Shapes[i];
      const bool useScale = !(shape.flags & DynShape::kIgnoreScale);
      mth::Bounds one = {};
      switch (shape.kind) {
        case DynShape::kSphere:
          mth::SphereShapeBounds(shape.Sphere(), *block, useScale, one);
          break;
        case DynShape::kBox:
          mth::BoxShapeBounds(shape.Box(), *block, useScale, one);
          break;
        case DynShape::kEllipsoid:
          mth::EllipsoidShapeBounds(shape.Ellipsoid(), *block, useScale, one);
          break;
        default:
          break;  // a point box at the origin
      }
      box.min = {std::min(box.min.x, one.min.x), std::min(box.min.y, one.min.y), std::min(box.min.z, one.min.z)};
      box.max = {std::max(box.max.x, one.max.x), std::max(box.max.y, one.max.y), std::max(box.max.z, one.max.z)};
    }
  }
  SnpBounds bounds = {{0.0f, 0.0f, 0.0f}, {box.min.x, box.min.y, box.min.z}, {box.max.x, box.max.y, box.max.z}};
  m_Proxy->SetBounds(bounds);
  // The broadphase is told last, once the proxy holds its new bounds.
  if (SnpBroadphase* broadphase = SnpBroadphaseSet::First()) broadphase->MarkMoved(m_Proxy, true);
}

// --- Lists -------------------------------------------------------------------------------------

s32 DynModifier::AddShape(u8 kind, bool withDefaults) {
  // Computed in 64 bits so that a huge count cannot wrap before the limit check; the allocator
  // takes a 32-bit size.
  const u64 bytes = (static_cast<u64>(m_ShapeCount) + 1) * sizeof(DynShape);
  if (bytes > 0xFFFFFFF0ull) return -1;
  auto* grown = static_cast<DynShape*>(mem::AllocatorRealloc(m_Shapes, static_cast<u32>(bytes), 16));
  // On failure the old array and count stay as they were, and the caller gets -1. On success the
  // array may have moved, so references to shapes taken before this call are no longer valid.
  if (!grown) return -1;
  m_Shapes = grown;
  DynShape& shape = m_Shapes[m_ShapeCount];
  std::memset(&shape, 0, sizeof(shape));
  if (withDefaults) shape.SetDefaults();
  shape.kind = kind;
  return static_cast<s32>(m_ShapeCount++);
}

void DynModifier::FreeShapes() {
  if (m_Shapes) mem::AllocatorFree(m_Shapes);
  m_Shapes = nullptr;
  m_ShapeCount = 0;
}

// Returns false with the list unchanged when it cannot grow. The list holds plain pointers and
// does not look for duplicates: an object added twice takes two entries.
bool DynModifier::AddUnCol(GameObject* object) {
  if (m_UnColCount == m_UnColCapacity) {
    const u32 capacity = m_UnColCapacity + kUnColGrowth;
    auto* grown =
        static_cast<GameObject**>(mem::AllocatorRealloc(m_UnCol, capacity * static_cast<u32>(sizeof(GameObject*)), 8));
    if (!grown) return false;
    m_UnCol = grown;
    m_UnColCapacity = capacity;
  }
  m_UnCol[m_UnColCount++] = object;
  return true;
}

bool DynModifier::IsUnCol(const GameObject* object) const {
  for (u32 i = 0; i < m_UnColCount; ++i)
    if (m_UnCol[i] == object) return true;
  return false;
}

void DynModifier::FreeUnCol() {
  if (m_UnCol) mem::AllocatorFree(m_UnCol);
  m_UnCol = nullptr;
  m_UnColCount = m_UnColCapacity = 0;
}

void DynModifier::FreeReports() {
  if (m_Reports) mem::AllocatorFree(m_Reports);
  m_Reports = nullptr;
  m_ReportCapacity = 0;
  ClearReports();
}

// --- The motion block --------------------------------------------------------------------------

void DynModifier::ClearMotionBlock() {
  // Mass and TimeToStop are not touched, so both keep their values through Reinit.
  MinSpeed = MinTraction = StopTimer = 0.0f;
  Friction = Traction = velocity = {0.0f, 0.0f, 0.0f};
  Gravity = {0.0f, 0.0f, -9.81f};
  state = 0;
}

// Copies the running state too (velocity, StopTimer, state), so a duplicate carries on from the
// source's present motion rather than from rest.
void DynModifier::CopyMotionBlock(const DynModifier& from) {
  Mass = from.Mass;
  MinSpeed = from.MinSpeed;
  MinTraction = from.MinTraction;
  TimeToStop = from.TimeToStop;
  StopTimer = from.StopTimer;
  Friction = from.Friction;
  Gravity = from.Gravity;
  Traction = from.Traction;
  velocity = from.velocity;
  state = from.state;
}

// --- Operations --------------------------------------------------------------------------------

Modifier* DynModifier::Create(void* owner, Modifier* existing) {
  auto* instance = static_cast<DynModifier*>(existing);
  // A given instance is reused, and it keeps a proxy it already has. Without an owner the instance
  // gets no proxy.
  if (!instance) instance = new DynModifier;
  if (!instance) return nullptr;
  instance->owner = owner;
  if (owner && !instance->m_Proxy) instance->CreateProxy(static_cast<GameObject*>(owner));
  return instance;
}

Modifier* DynModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<DynModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  copy->MaxRec = MaxRec;
  copy->WallCosAngle = WallCosAngle;
  copy->Crossable = Crossable;
  copy->MaxStep = MaxStep;
  copy->NoWallClimb = NoWallClimb;
  for (u32 i = 0; i < m_ShapeCount; ++i) {
    const DynShape& shape = m_Shapes[i];
    // Shapes of other kinds are dropped, which can shift indices: from a sphere, an unknown kind
    // and a box, the box moves from index 2 to index 1 in a fresh copy.
    if (shape.kind != DynShape::kSphere && shape.kind != DynShape::kBox && shape.kind != DynShape::kEllipsoid) continue;
    const s32 at = copy->AddShape(shape.kind, false);
    // The whole structure is assigned, flags included, so the zeroed entry from AddShape needs no
    // defaults.
    if (at >= 0) copy->m_Shapes[at] = shape;
  }
  copy->CopyMotionBlock(*this);
  CopyBaseTo(copy, newOwner);
  // A second try in case Create got no proxy; with a null owner it does nothing.
  if (!copy->m_Proxy) copy->CreateProxy(static_cast<GameObject*>(newOwner));
  // Has to follow the shape copy and the proxy's creation, since the box is built from the one and
  // stored in the other.
  copy->UpdateProxyBox();
  return copy;
}

// The shapes are kept, so the proxy's box is rebuilt from them; the reports, the UnCol list and
// the motion values are dropped.
void DynModifier::Reinit() {
  FreeReports();
  UpdateProxyBox();
  ClearMotionBlock();
  FreeUnCol();
  Modifier::Reinit();
}

void DynModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  Modifier::Destroy(flag);
  FreeProxy(false);
  FreeReports();
  FreeUnCol();
  FreeShapes();
  // With a zero flag the contents are released but the object's memory remains the caller's to
  // deal with.
  if (flag) delete this;
}

// Renews the addresses the proxy was given, without touching its box.
void DynModifier::SyncTransform() { PointProxy(OwnerObject()); }

void DynModifier::OnMoved() {
  if (m_Proxy) UpdateProxyBox();
}

void DynModifier::OnApplyStateChanged(bool on, bool second) {
  GameObject* object = OwnerObject();
  if (!object) return;
  // The two kinds of call have different gates: the second is ignored unless kCtlApplyState is
  // set, the first while kStSuspended is set.
  if (second ? !(object->controlFlags & GameObject::kCtlApplyState) : (object->statusFlags & GameObject::kStSuspended))
    return;
  if (!on) {
    FreeProxy(true);
    return;
  }
  // Switching on again with a proxy present changes nothing. A new proxy has no box yet, hence the
  // update.
  if (!m_Proxy) {
    CreateProxy(object);
    UpdateProxyBox();
  }
}

bool DynModifier::RequestLoad(void* owner, u32 key, void** slot, void*) {
  return LoadInPlace(owner, key, slot, &LoadDynObject) != nullptr;
}

// --- The data file -----------------------------------------------------------------------------

namespace {

bool ReadByte(StreamReader& reader, u8* out) { return reader.Read(out, 1) == 1; }

bool ReadF32(StreamReader& reader, f32* out) {
  // The four bytes are read as an integer and copied bit for bit; an assignment would convert the
  // number instead.
  u32 bits = 0;
  if (reader.ReadU32(&bits) != 4) return false;
  std::memcpy(out, &bits, 4);
  return true;
}

// One shape's data by its kind; other kinds have none.
bool ReadShapeData(StreamReader& reader, DynShape& shape) {
  mth::Bounds bounds = {};
  switch (shape.kind) {
    case DynShape::kSphere:
      if (ReadBoundsAsSphere(reader, bounds) != 16) return false;
      // The sphere's 16 bytes are a centre and a radius, and the radius comes back in
      // bounds.min.x.
      shape.radius = bounds.min.x;
      shape.center = bounds.center;
      return true;
    case DynShape::kBox:
      if (ReadBounds(reader, bounds) != 36) return false;
      shape.boxMin = bounds.min;
      shape.boxMax = bounds.max;
      shape.center = bounds.center;
      return true;
    case DynShape::kEllipsoid:
      // An ellipsoid takes 28 bytes: radii, centre, and four that are skipped.
      return ReadVector3(reader, &shape.radii, "_data.t_Radius") == 12 &&
             ReadVector3(reader, &shape.center, "_data.t_Center") == 12 && reader.Skip(4) == 4;
    default:
      return true;
  }
}

bool ReadShape(StreamReader& reader, DynModifier& body) {
  u8 kind = 0, flags = 0;
  if (!ReadByte(reader, &kind) || !ReadByte(reader, &flags)) return false;
  const s32 at = body.AddShape(kind, false);
  if (at < 0) return false;
  // Fetched only after AddShape, which may move the array. If the data then ends early the shape
  // stays in the body, and LoadDynObject destroys the whole body.
  DynShape& shape = body.Shape(static_cast<u32>(at));
  shape.flags = flags;
  return ReadShapeData(reader, shape);
}

// The fields after the common header; false on a short file or a shape count the bytes left
// cannot hold.
bool ReadDynFields(StreamReader& reader, const DataFileHeader& header, u32 version, DynModifier& body) {
  DataStream* stream = reader.Stream();
  // End of the payload as a stream position, summed in 64 bits so that a large payload size cannot
  // wrap.
  const u64 end = static_cast<u64>(header.Position()) + DataFileHeader::kSize + header.PayloadSize();
  u32 skip = 0;
  // The fields ahead of the shapes grow with the version: 29 bytes for version 0, 33 for 1 and 37
  // for 2. This value is read only to get past it.
  if (version >= 1 && reader.ReadU32(&skip) != 4) return false;
  if (!ReadByte(reader, &body.MaxRec) || reader.Skip(16) != 16 || !ReadF32(reader, &body.WallCosAngle)) return false;
  body.MaxStep = 0.0f;
  if (version >= 2 && !ReadF32(reader, &body.MaxStep)) return false;
  if (reader.Skip(8) != 8) return false;
  // Up to version 2 there is exactly one shape and no count; later versions store a count first.
  if (version <= 2) {
    if (!ReadShape(reader, body)) return false;
  } else {
    u32 count = 0;
    if (reader.ReadU32(&count) != 4) return false;
    // Every shape takes its two bytes at least.
    const u64 at = stream->Tell();
    // With 20 bytes left a count of 10 passes and 11 is refused. Testing at > end first keeps the
    // unsigned subtraction from wrapping, and dividing avoids an overflow that count * 2 could
    // have.
    if (at > end || count > (end - at) / 2) {
      NoteRefusalReason("the shape count %u runs past the %u bytes left", count, at > end ? 0u : static_cast<u32>(end - at));
      return false;
    }
    for (u32 i = 0; i < count; ++i)
      if (!ReadShape(reader, body)) return false;
  }
  body.NoWallClimb = 0;
  // Tests the header's own version, not the version argument used above. Older files keep the 0
  // set just before.
  if (header.Version() >= 4 && reader.ReadU32(&body.NoWallClimb) != 4) return false;
  return true;
}

}  // namespace

void* LoadDynObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  Modifier* prototype = EngineTypeTable::GetPrototype(DynModifierBase::kType);
  // This check is what makes the static_cast of the created instance below valid.
  if (!prototype || !dynamic_cast<DynModifier*>(prototype)) return nullptr;
  auto* body = static_cast<DynModifier*>(prototype->Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!body) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!body->OpenDataFileInItsOrder(slot->key, reader, header)) {
    // Destroy rather than a plain delete, because Create may already have made a proxy that the
    // destructor does not release.
    body->Destroy(1);
    return nullptr;
  }
  // Drops any reason noted earlier, so that a refusal below reports this file's own reason or the
  // general text.
  ClearRefusalReason();
  const bool ok = ReadDynFields(reader, header, body->dataVersion, *body);
  // Closed before the result is looked at, so both outcomes leave the file closed.
  Modifier::CloseDataFile(reader);
  if (!ok) {
    body->RefuseDataFile(slot->key, TakeRefusalReason("its fields or shapes end early or hold a kind out of range"));
    body->Destroy(1);
    return nullptr;
  }
  return body;
}
