/*
 * Keeps a body's shapes in an array of entries, where an entry owns its shape and holds a local
 * transform, filter flags and a mass, and derives from the live entries what the body state shows
 * outside: the OR of their filters and one enclosing box. Removing a shape leaves a hole instead
 * of shifting the others, so entryCount spans the slots in use while liveCount counts those with a
 * shape. AddShape and RemoveShape refresh the unions, then the bounds, then tell the hooks. Read
 * fills the slots from a stream directly, and SettleEntries corrects the count once late
 * references have arrived.
 */
#include "motion/world/staticbody.h"

#include <cstring>
#include <new>

#include "motion/runtime/blockpool.h"
#include "motion/runtime/bodyfactory.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/services.h"
#include "motion/shapes/shape.h"
#include "motion/world/contactpair.h"
#include "motion/world/rigidbody.h"

namespace Motion {

namespace {

constexpr u32 kStaticBodyPool = 9;
// Create builds the object in place inside a fixed-size pool block, so a class grown past that
// size would write over its neighbour.
static_assert(sizeof(StaticBody) <= kBlockPoolObjectSizes[kStaticBodyPool], "a static body fits its pool");

// Bytes of a shape entry chunk before the two optional flag bytes.
constexpr u32 kEntryChunkBytes = 95;

// Guards the casts to ConvexShape: only such a shape is asked for its volume.
bool IsConvex(const Shape* shape) { return (shape->kind & ShapeKind::kConvexBit) != 0; }

// Points the entry at the shared identity record or at a record of its own holding the
// transform; false when a record could not be had (the entry is left as it was).
bool PlaceEntry(ShapeEntry& entry, const Transform& local) {
  // A near-identity transform is replaced by the shared record, so an offset within the tolerance
  // is dropped. Later code recognises such an entry by comparing pointers alone.
  if (IsNearIdentity(local)) {
    GiveBackLocalTransform(entry.localTransform);
    entry.localTransform = g_IdentityTransform;
    return true;
  }
  // The shared record must never be written through, so an entry that points at it takes one from
  // the pool first. An entry with its own record overwrites it in place, which cannot fail.
  Transform* record =
      entry.localTransform == g_IdentityTransform ? TakeLocalTransform() : const_cast<Transform*>(entry.localTransform);
  if (!record) return false;
  record->CopyFrom(local);
  entry.localTransform = record;
  return true;
}

// Entry bit 4, with the body's flagged-set mask: setting it sets the mask bit (hook 4
// when it was clear); clearing the last flagged entry raises hook 5 and clears the mask.
void SetEntryFlagged(StaticBody& body, ShapeEntry& entry, bool flagged) {
  if (flagged) {
    entry.entryFlags |= EntryFlag::kFlagged;
    if (!(body.flaggedSetMask & 1)) {
      body.flaggedSetMask |= 1;
      // Raised after the mask bit is set, and only for the first flagged entry; further ones find
      // the bit set and stay silent.
      body.NotifyHooks(BodyEvent::kFlaggedSet);
    }
    return;
  }
  entry.entryFlags &= static_cast<u8>(~EntryFlag::kFlagged);
  if (!(body.flaggedSetMask & 1)) return;
  // This entry's own bit is already cleared, so the scan finds only other flagged entries.
  // RemoveShape also nulls the shape before coming here.
  for (u32 i = 0; i < body.entryCount; ++i)
    if (body.entries[i].shape && (body.entries[i].entryFlags & EntryFlag::kFlagged)) return;
  // The hooks run while the mask bit is still set, the reverse of the order used for setting.
  body.NotifyHooks(BodyEvent::kFlaggedClearing);
  body.flaggedSetMask &= static_cast<u16>(~1u);
}

}  // namespace

// Null stands both for a kind other than these two and for a body that could not be created, so
// the caller cannot tell them apart.
Body* DataBodyFactory::Create(u16 kind) {
  if (kind == BodyKind::kStatic) return StaticBody::Create(nullptr);
  if (kind == BodyKind::kRigid) return RigidBody::Create(nullptr);
  return nullptr;
}

StaticBody* StaticBody::Create(const char* name) {
  void* storage = TakePooled(kStaticBodyPool);
  if (!storage) return nullptr;
  auto* body = new (storage) StaticBody(name);
  // A constructor cannot return failure, so a missing state is detected here and the half-built
  // body goes back to its pool through the class's operator delete.
  if (!body->state) {
    delete body;
    return nullptr;
  }
  return body;
}

// The destructor is virtual, so deleting through a base pointer still picks the operator delete of
// the actual class, and a rigid body does not land in this pool.
void StaticBody::operator delete(void* storage) noexcept { GiveBackPooled(kStaticBodyPool, storage); }

// The first entry lives inside the object, so a body with one shape needs no heap array. With no
// shapes yet, UpdateBounds gives a box of zero size at the body's position.
StaticBody::StaticBody(const char* name) : Body(name), entries(&m_InnerEntry) {
  std::memset(&m_InnerEntry, 0, sizeof(m_InnerEntry));
  if (!state) return;
  state->kind = BodyKind::kStatic;
  UpdateBounds();
}

// The shapes must go first, because RemoveAllShapes walks the array that is freed next. Pointing
// entries back at the inner slot leaves no dangling pointer for the base destructor.
StaticBody::~StaticBody() {
  RemoveAllShapes();
  if (IsHeapArray()) LibraryFree(entries);
  entries = &m_InnerEntry;
  entryCapacity = 1;
}

// Deletes the owned shapes from the last slot down, telling the observer while userData can still
// be read. Unlike RemoveShape it raises no hooks, leaves the pairs alone and does not refresh the
// unions or bounds.
void StaticBody::RemoveAllShapes() {
  for (u32 i = entryCount; i-- > 0;) {
    ShapeEntry& entry = entries[i];
    if (!entry.shape) continue;
    if (g_Observer) g_Observer->NotifyBodyShape(this, i, 1, entry.shape->userData);
    delete entry.shape;
    entry.shape = nullptr;
    GiveBackLocalTransform(entry.localTransform);
    entry.localTransform = g_IdentityTransform;
    --liveCount;
  }
  entryCount = 0;
  liveCount = 0;
}

// Overwrites the shape and transform pointers without releasing them, so the caller must have
// given both back. Flag bits other than kReset and kFlagged survive, which means the slot's flags
// must hold a defined value beforehand.
void StaticBody::ResetEntry(ShapeEntry& entry) {
  entry.shape = nullptr;
  entry.localTransform = g_IdentityTransform;
  entry.rayCastFlags = ~0ull;
  entry.collisionFlags = ~0ull;
  entry.responseFlags = ~0ull;
  entry.localCollisionFlags = ~0u;
  entry.localResponseFlags = ~0u;
  entry.entryMass = 0.0f;
  entry.entryFlags = static_cast<u8>((entry.entryFlags | EntryFlag::kReset) & ~EntryFlag::kFlagged);
}

// Grows by doubling: with a capacity of 4, a request for 5 gives 8. On failure entries and
// entryCapacity stay as they were. Success may move the array, so references to entries must be
// fetched again afterwards.
bool StaticBody::ReserveEntries(u32 n) {
  if (n <= entryCapacity) return true;
  if (n > kMaxEntries) return false;
  u32 capacity = entryCapacity;
  while (capacity < n) capacity *= 2;
  ShapeEntry* moved;
  if (IsHeapArray()) {
    moved = static_cast<ShapeEntry*>(LibraryRealloc(entries, capacity * static_cast<u32>(sizeof(ShapeEntry))));
  } else {
    // The inner slot is not a heap block and cannot be reallocated, so the first growth allocates
    // and copies the entries in use.
    moved = static_cast<ShapeEntry*>(LibraryAlloc(capacity * static_cast<u32>(sizeof(ShapeEntry))));
    if (moved) std::memcpy(moved, entries, entryCount * sizeof(ShapeEntry));
  }
  if (!moved) return false;
  entries = moved;
  entryCapacity = static_cast<u16>(capacity);
  return true;
}

// This and the setters below write only to slots that hold a shape. The body's combined values in
// state do not change until RecomputeUnions runs.
void StaticBody::SetAllCollisionFlags(u64 flags) {
  for (u32 i = 0; i < entryCount; ++i)
    if (entries[i].shape) entries[i].collisionFlags = flags;
}
void StaticBody::SetAllResponseFlags(u64 flags) {
  for (u32 i = 0; i < entryCount; ++i)
    if (entries[i].shape) entries[i].responseFlags = flags;
}
void StaticBody::SetAllLocalCollisionFlags(u32 flags) {
  for (u32 i = 0; i < entryCount; ++i)
    if (entries[i].shape) entries[i].localCollisionFlags = flags;
}
void StaticBody::SetAllLocalResponseFlags(u32 flags) {
  for (u32 i = 0; i < entryCount; ++i)
    if (entries[i].shape) entries[i].localResponseFlags = flags;
}
void StaticBody::SetAllRayCastFlags(u64 flags) {
  for (u32 i = 0; i < entryCount; ++i)
    if (entries[i].shape) entries[i].rayCastFlags = flags;
}
void StaticBody::SetAllCollides(bool collides) {
  for (u32 i = 0; i < entryCount; ++i) {
    if (!entries[i].shape) continue;
    if (collides)
      entries[i].entryFlags |= EntryFlag::kCollides;
    else
      entries[i].entryFlags &= static_cast<u8>(~EntryFlag::kCollides);
  }
}
void StaticBody::SetAllResponds(bool responds) {
  for (u32 i = 0; i < entryCount; ++i) {
    if (!entries[i].shape) continue;
    if (responds)
      entries[i].entryFlags |= EntryFlag::kResponds;
    else
      entries[i].entryFlags &= static_cast<u8>(~EntryFlag::kResponds);
  }
}

// Rebuilds the combined filter from zero, since a bit contributed by a removed shape cannot be
// taken out of an OR. Shapes with collision flags 0x1 and 0x4 give 0x5; no shapes give 0 and set
// both "no shape" flags.
void StaticBody::RecomputeUnions() {
  u64 rayCast = 0;
  CollisionFilter filter{0, 0, 0, 0};
  bool collides = false;
  bool responds = false;
  for (u32 i = 0; i < entryCount; ++i) {
    const ShapeEntry& entry = entries[i];
    if (!entry.shape) continue;
    rayCast |= entry.rayCastFlags;
    filter.collisionFlags |= entry.collisionFlags;
    filter.responseFlags |= entry.responseFlags;
    filter.localCollisionFlags |= entry.localCollisionFlags;
    filter.localResponseFlags |= entry.localResponseFlags;
    collides |= (entry.entryFlags & EntryFlag::kCollides) != 0;
    responds |= (entry.entryFlags & EntryFlag::kResponds) != 0;
  }
  state->rayCastFlags = rayCast;
  state->filter = filter;
  if (collides)
    state->flags &= static_cast<u8>(~BodyStateFlag::kNoCollidingShape);
  else
    state->flags |= BodyStateFlag::kNoCollidingShape;
  if (responds)
    bodyFlags &= static_cast<u8>(~BodyFlag::kNoRespondingShape);
  else
    bodyFlags |= BodyFlag::kNoRespondingShape;
}

void StaticBody::UpdateBounds() {
  bool any = false;
  Aabb total{};
  for (u32 i = 0; i < entryCount; ++i) {
    const ShapeEntry& entry = entries[i];
    if (!entry.shape) continue;
    Transform world;
    world.Compose(transform, *entry.localTransform);
    Aabb box;
    entry.shape->ComputeAabb(world, &box);
    if (!any) {
      // The first box replaces the zeroed total instead of being merged with it, otherwise the
      // world origin would be included: x ranges 2..3 and 5..6 must give 2..6, not 0..6.
      total = box;
      any = true;
      continue;
    }
    for (u32 k = 0; k < 3; ++k) {
      total.min[k] = box.min[k] < total.min[k] ? box.min[k] : total.min[k];
      total.max[k] = box.max[k] > total.max[k] ? box.max[k] : total.max[k];
    }
  }
  if (!any) {
    for (u32 k = 0; k < 3; ++k) total.min[k] = total.max[k] = transform.translation[k];
  }
  state->bounds = total;
}

void StaticBody::UpdateBoundsAndNotify(u32 event) {
  UpdateBounds();
  NotifyHooks(event);
}

// The index must name a live slot; it is not checked. The output must not be the body's own
// transform, because its rotation is written before the body's rotation is used again for the
// translation.
void StaticBody::GetShapeWorldTransform(u32 index, Transform* out) const {
  const ShapeEntry& entry = entries[index];
  if (entry.localTransform == g_IdentityTransform) {
    *out = transform;
    return;
  }
  const Transform& local = *entry.localTransform;
  out->rotation.SetMul(transform.rotation, local.rotation);
  out->translation = local.translation;
  out->translation.w = 0.0f;
  // The local offset is turned into world axes before the body's position is added. With an
  // unrotated body at (10, 0, 0), a local (1, 2, 3) ends at (11, 2, 3).
  out->translation.Rotate(transform.rotation);
  for (u32 k = 0; k < 3; ++k) out->translation[k] += transform.translation[k];
  out->translation.w = 0.0f;
}

void StaticBody::SetKinematic(bool kinematic) {
  Body::SetKinematic(kinematic);
  // Read back after the base call, so the entries follow the state the body really has. A
  // kinematic body accepts every shape as valid, any other only those that bear mass.
  const bool now = state->IsKinematic();
  for (u32 i = 0; i < entryCount; ++i) {
    ShapeEntry& entry = entries[i];
    if (!entry.shape) continue;
    if ((entry.entryFlags & EntryFlag::kMass) || now)
      entry.entryFlags |= EntryFlag::kValid;
    else
      entry.entryFlags &= static_cast<u8>(~EntryFlag::kValid);
  }
}

void StaticBody::SetTransform(const Transform& newTransform) {
  // Hooks are told before the change, while the old transform and bounds still stand, and again
  // once both are new. SetTranslation keeps the same order.
  NotifyHooks(BodyEvent::kMoving);
  transform.CopyFrom(newTransform);
  UpdateBounds();
  NotifyHooks(BodyEvent::kChanged);
}

void StaticBody::SetTranslation(const Vector4& translation) {
  NotifyHooks(BodyEvent::kMoving);
  Body::SetTranslation(translation);
  UpdateBounds();
  NotifyHooks(BodyEvent::kChanged);
}

s32 StaticBody::AddShape(Shape* shape, const Transform& local) {
  u32 index = entryCount;
  // Differing counts mean there is a hole, and the lowest one is reused. With slots A, empty, C
  // the new shape gets index 1 and entryCount stays 3.
  if (entryCount != liveCount) {
    for (index = 0; index < entryCount && entries[index].shape; ++index) {
    }
  }
  if (index == entryCount && !ReserveEntries(entryCount + 1u)) return -1;
  ShapeEntry& entry = entries[index];
  // A slot past the end may be raw heap memory, and ResetEntry reads its flags.
  if (index == entryCount) std::memset(&entry, 0, sizeof(entry));
  ResetEntry(entry);
  entry.entryFlags = EntryFlag::kReset;
  // Nothing is counted or stored until the transform is placed, so on -1 the slot stays empty and
  // the caller still owns the shape.
  if (!PlaceEntry(entry, local)) return -1;
  if (index == entryCount) ++entryCount;
  entry.shape = shape;
  if (IsConvex(shape)) {
    // The default mass is 1000 per unit of volume, so a volume of 0.5 gives 500. Other shapes keep
    // the 0 from ResetEntry and lose kMass.
    entry.entryMass = 1000.0f * static_cast<const ConvexShape*>(shape)->GetVolume();
  } else {
    entry.entryFlags &= static_cast<u8>(~EntryFlag::kMass);
    if (IsKindOf(BodyKind::kRigid) && !state->IsKinematic()) entry.entryFlags &= static_cast<u8>(~EntryFlag::kValid);
  }
  ++liveCount;
  RecomputeUnions();
  UpdateBoundsAndNotify(BodyEvent::kChanged);
  return static_cast<s32>(index);
}

// Passing false for update lets a caller move several shapes and pay for one bounds refresh; until
// then boundsStale records the debt.
void StaticBody::SetShapeTransform(u32 index, const Transform& local, bool update) {
  PlaceEntry(entries[index], local);
  if (update) {
    UpdateBoundsAndNotify(BodyEvent::kChanged);
    boundsStale = 0;
  } else {
    boundsStale = 1;
  }
}

void StaticBody::SetShapePosition(u32 index, const Vector4& translation, bool update) {
  ShapeEntry& entry = entries[index];
  // Works on a copy because the entry may point at the shared identity record. Going through the
  // virtual SetShapeTransform also gives a derived class its own work on the change.
  Transform local = *entry.localTransform;
  for (u32 k = 0; k < 3; ++k) local.translation[k] = translation[k];
  SetShapeTransform(index, local, update);
}

void StaticBody::RemoveShape(u32 index) {
  if (index >= entryCount || !entries[index].shape) return;
  ShapeEntry& entry = entries[index];
  if (g_Observer) g_Observer->NotifyBodyShape(this, index, 1, entry.shape->userData);
  delete entry.shape;
  entry.shape = nullptr;
  GiveBackLocalTransform(entry.localTransform);
  entry.localTransform = g_IdentityTransform;
  const bool wasFlagged = (entry.entryFlags & EntryFlag::kFlagged) != 0;
  --liveCount;
  if (liveCount == 0) {
    entryCount = 0;
  } else {
    while (entryCount && !entries[entryCount - 1].shape) --entryCount;
  }
  RecomputeUnions();
  // The reference is still good here, since trimming lowers the count without moving the array.
  if (wasFlagged) SetEntryFlagged(*this, entry, false);
  // Pairs refer to shapes by index, and AddShape may hand this index to another shape, so they
  // must drop it now.
  ForgetShape(index);
  UpdateBoundsAndNotify(BodyEvent::kShapeRemoved);
}

void StaticBody::ForgetShape(u32 index) {
  const u16 shape = static_cast<u16>(index);
  ForEachPair(PairList::kTrigger,
              [this, shape](ListedPair* pair) { static_cast<TriggerPair*>(pair)->RemoveShape(this, shape); });
  ForEachPair(PairList::kContact, [this, shape](ListedPair* pair) {
    auto* contact = static_cast<ContactPair*>(pair);
    // The first argument tells the pair which of its two sides this body is.
    contact->RemoveShape(contact->key.first == this, shape, nullptr);
  });
}

void StaticBody::SetShapeFlagged(u32 index, bool flagged) { SetEntryFlagged(*this, entries[index], flagged); }

// Compares the shapes present with the number Read counted. If Read saw 1 and a late reference
// filled another slot, the 2 differs and the unions and bounds are rebuilt; equal counts change
// nothing.
void StaticBody::SettleEntries() {
  u32 live = 0;
  for (u32 i = 0; i < entryCount; ++i)
    if (entries[i].shape) ++live;
  if (live == liveCount) return;
  liveCount = live;
  RecomputeUnions();
  UpdateBounds();
}

bool StaticBody::ReadEntry(ChunkReader& reader, ShapeEntry& entry) {
  if (!reader.FindChunk(0x0E03, kEntryChunkBytes, 3, true)) return false;
  const u32 payload = reader.PayloadLeft();
  // Only a shape already in the reader's table is taken now; a later one fills the slot
  // when the reader resolves its references (SettleEntries then counts it).
  if (!reader.ReadReference(&entry.shape, TypeCode::kShape)) {
    reader.failed = 1;
    entry.shape = nullptr;
  }
  PlaceEntry(entry, ReadPackedTransform(reader));
  // The low word comes first in the stream. Reading it in its own statement fixes the order, which
  // a single expression with two reads would not.
  const u32 rayLow = reader.ReadU32();
  entry.rayCastFlags = static_cast<u64>(reader.ReadU32()) << 32 | rayLow;
  CollisionFilter filter{};
  filter.Read(reader);
  entry.collisionFlags = filter.collisionFlags;
  entry.responseFlags = filter.responseFlags;
  entry.localCollisionFlags = filter.localCollisionFlags;
  entry.localResponseFlags = filter.localResponseFlags;
  entry.entryMass = reader.ReadF32();
  const u8 a = reader.ReadU8();
  const u8 b = reader.ReadU8();
  const u8 c = reader.ReadU8();
  // Two optional bytes follow: d (flagged) and e (valid).
  const bool hasFlagged = payload > kEntryChunkBytes;
  const bool hasValid = payload > kEntryChunkBytes + 1;
  const u8 d = hasFlagged ? reader.ReadU8() : 0;
  const u8 e = hasValid ? reader.ReadU8() : 0;
  // Keeps the top three bits and rebuilds the rest. With a, c and d at 1 and b at 0 this gives 1 +
  // 8 + 16 = 25, besides kValid. Without byte e, validity is worked out from the body's motion
  // state and a.
  u8 flags = static_cast<u8>(entry.entryFlags & 0xE0);
  flags |= a & 1;
  if (hasValid ? (e & 1) != 0 : (!state->IsMoving() || state->IsKinematic() || a != 0)) flags |= EntryFlag::kValid;
  flags |= static_cast<u8>((b & 1) << 2);
  flags |= static_cast<u8>((c & 1) << 3);
  flags |= static_cast<u8>((d & 1) << 4);
  entry.entryFlags = flags;
  return entry.shape != nullptr;
}

bool StaticBody::Read(ChunkReader& reader) {
  Body::Read(reader);
  if (reader.FindChunk(0x0E01, 48, 3, false)) transform.CopyFrom(ReadPackedTransform(reader));
  if (!reader.FindChunk(0x0E02, 4, 3, false)) return reader.failed == 0;
  const u32 count = reader.ReadU32();
  // Room for all slots is made once, before reading, so the array does not move while references
  // to its entries are being filled.
  if (count > kMaxEntries || !ReserveEntries(count)) {
    reader.failed = 1;
    return false;
  }
  // Returns the transform records of live entries to their pool before ResetEntry overwrites the
  // pointers.
  for (u32 i = 0; i < entryCount; ++i)
    if (entries[i].shape) SetShapeTransform(i, *g_IdentityTransform, false);
  for (u32 i = entryCount; i < count; ++i) std::memset(&entries[i], 0, sizeof(ShapeEntry));
  entryCount = static_cast<u16>(count);
  u32 live = 0;
  for (u32 i = 0; i < count; ++i) {
    ShapeEntry& entry = entries[i];
    ResetEntry(entry);
    // An empty chunk of this kind marks a hole, so the shapes after it keep the indices they had
    // when written.
    if (reader.FindChunk(0x0E04, 0, 1, false)) continue;
    if (ReadEntry(reader, entry)) ++live;
  }
  liveCount = live;
  return reader.failed == 0;
}

void StaticBody::CopyShapes(const StaticBody& source, StaticBody& target) {
  CopyFilterState(source, target);
  for (u32 i = 0; i < source.entryCount; ++i) {
    const ShapeEntry& from = source.entries[i];
    if (!from.shape) continue;
    Shape* clone = from.shape->Clone();
    if (!clone) continue;
    // Holes in the source are skipped, so a shape may get a lower index in the target; the code
    // below must use the returned one. The entry is fetched after the call because adding can move
    // the array.
    const s32 at = target.AddShape(clone, *from.localTransform);
    if (at < 0) {
      delete clone;
      continue;
    }
    ShapeEntry& to = target.entries[at];
    to.rayCastFlags = from.rayCastFlags;
    to.collisionFlags = from.collisionFlags;
    to.responseFlags = from.responseFlags;
    to.localCollisionFlags = from.localCollisionFlags;
    to.localResponseFlags = from.localResponseFlags;
    if (from.entryFlags & EntryFlag::kFlagged)
      SetEntryFlagged(target, to, true);
    else if (target.flaggedSetMask & 1)
      SetEntryFlagged(target, to, false);
    // An entry that is not valid passes on neither colliding nor responding, whatever its own bits
    // say.
    const bool valid = (from.entryFlags & EntryFlag::kValid) != 0;
    const u8 collides = valid && (from.entryFlags & EntryFlag::kCollides) ? EntryFlag::kCollides : 0;
    const u8 responds = valid && (from.entryFlags & EntryFlag::kResponds) ? EntryFlag::kResponds : 0;
    to.entryFlags =
        static_cast<u8>((to.entryFlags & ~(EntryFlag::kCollides | EntryFlag::kResponds)) | collides | responds);
    // AddShape built the unions from the reset flags, so they are redone with the copied ones.
    target.RecomputeUnions();
  }
  // Done last so that one pass computes the bounds of all copied shapes at the final position.
  target.SetTransform(source.transform);
}

Body* StaticBody::Clone(const char* name) const {
  StaticBody* clone = Create(name);
  if (!clone) return nullptr;
  CopyShapes(*this, *clone);
  return clone;
}

}  // namespace Motion
