/*
 * Keeps the pools that query objects come from, and turns engine-side query descriptors and
 * options into the structs the physics library reads. A caller fills a descriptor through Set or
 * SetFromVector, and Prepare then copies its fields into m_Query; options gather flags and ignored
 * groups, and their Prepare fills m_Library. Edits made after a Prepare stay invisible to the
 * library until the next one. The pools and the group lookup are shared by the whole process, so
 * CreatePools has to succeed before anything is allocated, and DestroyPools ends what they hold.
 */
#include "engine/types/physics/query.h"

#include <cmath>

#include "engine/types/physics/body.h"
#include "engine/types/physics/cast.h"
#include "engine/types/physics/objectpool.h"
#include "engine/world/enginetypes.h"
#include "engine/world/gameobject.h"

namespace physics {

namespace {

// Indexed by pool id, in step with kQueryPools; a null entry means the pool does not exist.
ObjectPool* s_Pools[kPoolCount] = {};
// Turns a modifier into its body group; while it is null, IgnoreObject and UnignoreObject do
// nothing.
PhysicsObjectGroupLookup s_GroupLookup = nullptr;

// Runs the destructor without freeing, because the memory belongs to the pool. The void pointer
// signature lets one table hold this function for every type.
template <class T>
void QueryDestroyInPlace(void* object) {
  static_cast<T*>(object)->~T();
}

// Each pool's object size, alignment and the destructor its ReleaseAll runs (none for
// the two pools nothing is taken from). The objects carry pointers: at least their own
// alignment.
struct PoolSetup {
  u32 size;
  u32 alignment;
  ObjectPool::Destructor destroy;
};

template <class T>
constexpr PoolSetup QueryPoolOf() {
  return {static_cast<u32>(sizeof(T)), static_cast<u32>(alignof(T)), &QueryDestroyInPlace<T>};
}

// An entry's position is its pool id, so reordering this table means reordering the ids with it.
const PoolSetup kQueryPools[kPoolCount] = {
    {static_cast<u32>(sizeof(void*)), 4, nullptr},
    {static_cast<u32>(sizeof(void*)), 4, nullptr},
    QueryPoolOf<Cast>(),
    QueryPoolOf<RayDesc>(),
    QueryPoolOf<SphereSweepDesc>(),
    QueryPoolOf<CapsuleSweepDesc>(),
    QueryPoolOf<BoxSweepDesc>(),
    QueryPoolOf<SphereOverlapDesc>(),
    QueryPoolOf<CapsuleOverlapDesc>(),
    QueryPoolOf<BoxOverlapDesc>(),
    QueryPoolOf<QueryOptions>(),
    QueryPoolOf<CastHit>(),
    QueryPoolOf<OverlapHit>(),
};

void QueryStore(const mth::Vector3& v, f32* out) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

}  // namespace

// ---------------------------------------------------------------- pools

bool CreatePools() {
  // Entry 0 answers for the whole set: it is made first, and a failure below takes all of them
  // down again.
  if (s_Pools[0]) return true;
  for (u32 i = 0; i < kPoolCount; ++i) {
    s_Pools[i] = new (std::nothrow) ObjectPool(kQueryPools[i].size, kQueryPools[i].alignment);
    if (!s_Pools[i]) {
      // Entries not reached yet are still null and get skipped, so this also cleans up a
      // half-built set.
      DestroyPools();
      return false;
    }
  }
  return true;
}

void DestroyPools() {
  for (u32 i = 0; i < kPoolCount; ++i) {
    ObjectPool* pool = s_Pools[i];
    if (!pool) continue;
    pool->ReleaseAll(kQueryPools[i].destroy);
    // Cleared so that GetPool answers null from here on and CreatePools can build the set again.
    s_Pools[i] = nullptr;
    delete pool;
  }
}

ObjectPool* GetPool(u32 id) { return id < kPoolCount ? s_Pools[id] : nullptr; }

// The pool must not be null, though GetPool can return null, so callers check first.
void* PoolAllocate(ObjectPool* pool) { return pool->Allocate(); }

void ReleasePooled(u32 id, void* object) {
  if (ObjectPool* pool = GetPool(id)) pool->Release(object);
}

void SetPhysicsObjectGroupLookup(PhysicsObjectGroupLookup lookup) { s_GroupLookup = lookup; }

// ---------------------------------------------------------------- descriptors

void SweepDescriptor::SetMotion(const mth::Vector3& v) {
  // Splits a motion into distance and unit direction: (3, 0, 4) gives length 5 and direction (0.6,
  // 0, 0.8). The length is a divisor, so v must not be zero.
  length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  const f32 inverse = 1.0f / length;
  direction = v * inverse;
}

void RayDesc::Reset() {
  origin = direction = {0.0f, 0.0f, 0.0f};
  length = 0.0f;
}

void RayDesc::SetFromVector(const mth::Vector3& from, const mth::Vector3& v) {
  origin = from;
  SetMotion(v);
}

// The direction is stored as given, not normalised, so it must already have length 1;
// SetFromVector is the way in for a raw motion.
void RayDesc::Set(const mth::Vector3& from, const mth::Vector3& unitDirection, f32 distance) {
  origin = from;
  direction = unitDirection;
  length = distance;
}

void RayDesc::Prepare() {
  QueryStore(origin, m_Query.origin);
  QueryStore(direction, m_Query.direction);
  m_Query.length = length;
}

void SphereSweepDesc::Reset() {
  radius = 0.0f;
  centre = direction = {0.0f, 0.0f, 0.0f};
  length = 0.0f;
}

void SphereSweepDesc::SetFromVector(f32 r, const mth::Vector3& c, const mth::Vector3& v) {
  radius = r;
  centre = c;
  SetMotion(v);
}

void SphereSweepDesc::Set(f32 r, const mth::Vector3& c, const mth::Vector3& unitDirection, f32 distance) {
  radius = r;
  centre = c;
  direction = unitDirection;
  length = distance;
}

void SphereSweepDesc::Prepare() {
  QueryStore(centre, m_Query.centre);
  m_Query.radius = radius;
  QueryStore(direction, m_Query.direction);
  m_Query.length = length;
}

void CapsuleSweepDesc::Reset() {
  centre = axis = direction = {0.0f, 0.0f, 0.0f};
  radius = halfHeight = length = 0.0f;
}

void CapsuleSweepDesc::SetFromVector(const mth::Vector3& c, f32 r, f32 h, const mth::Vector3& a,
                                     const mth::Vector3& v) {
  centre = c;
  radius = r;
  halfHeight = h;
  axis = a;
  SetMotion(v);
}

void CapsuleSweepDesc::Set(const mth::Vector3& c, f32 r, f32 h, const mth::Vector3& a,
                           const mth::Vector3& unitDirection, f32 distance) {
  centre = c;
  radius = r;
  halfHeight = h;
  axis = a;
  direction = unitDirection;
  length = distance;
}

void CapsuleSweepDesc::Prepare() {
  QueryStore(centre, m_Query.centre);
  QueryStore(axis, m_Query.axis);
  m_Query.halfHeight = halfHeight;
  m_Query.radius = radius;
  QueryStore(direction, m_Query.direction);
  m_Query.length = length;
}

// The transform goes back to identity rather than to zeros, which leaves an unrotated box at the
// origin.
void BoxSweepDesc::Reset() {
  transform = mth::Matrix44::Identity();
  halfExtents = direction = {0.0f, 0.0f, 0.0f};
  length = 0.0f;
}

void BoxSweepDesc::SetFromVector(const mth::Matrix44& t, const mth::Vector3& half, const mth::Vector3& v) {
  transform = t;
  halfExtents = half;
  SetMotion(v);
}

void BoxSweepDesc::Set(const mth::Matrix44& t, const mth::Vector3& half, const mth::Vector3& unitDirection,
                       f32 distance) {
  transform = t;
  halfExtents = half;
  direction = unitDirection;
  length = distance;
}

void BoxSweepDesc::Prepare() {
  PackTransform(transform, m_Query.transform);
  QueryStore(halfExtents, m_Query.halfExtents);
  QueryStore(direction, m_Query.direction);
  m_Query.length = length;
}

void SphereOverlapDesc::Reset() {
  centre = {0.0f, 0.0f, 0.0f};
  radius = 0.0f;
}

void SphereOverlapDesc::Set(const mth::Vector3& c, f32 r) {
  centre = c;
  radius = r;
}

// An overlap tests a shape at rest, so there is no direction or length to hand over.
void SphereOverlapDesc::Prepare() {
  QueryStore(centre, m_Query.position);
  m_Query.radius = radius;
}

void CapsuleOverlapDesc::Reset() {
  centre = axis = {0.0f, 0.0f, 0.0f};
  radius = halfHeight = 0.0f;
}

void CapsuleOverlapDesc::Set(const mth::Vector3& c, const mth::Vector3& a, f32 r, f32 h) {
  centre = c;
  axis = a;
  radius = r;
  halfHeight = h;
}

void CapsuleOverlapDesc::Prepare() {
  QueryStore(centre, m_Query.position);
  QueryStore(axis, m_Query.axis);
  m_Query.halfHeight = halfHeight;
  m_Query.radius = radius;
}

void BoxOverlapDesc::Reset() {
  transform = mth::Matrix44::Identity();
  halfExtents = {0.0f, 0.0f, 0.0f};
}

void BoxOverlapDesc::Set(const mth::Matrix44& t, const mth::Vector3& half) {
  transform = t;
  halfExtents = half;
}

void BoxOverlapDesc::Prepare() {
  PackTransform(transform, m_Query.transform);
  QueryStore(halfExtents, m_Query.halfExtents);
}

// ---------------------------------------------------------------- options

QueryOptions::~QueryOptions() {
  m_Ignored.Free();
  m_LibraryGroups.Free();
}

void QueryOptions::Reset() {
  optionWord = 0;
  queryFlags = kDefaultQueryFlags;
  secondMask = 0;
  owner = kNoOwner;
  ownerMask = 0;
  m_Ignored.Clear();
  world = nullptr;
  // Unlike the descriptors' Reset, this one also refreshes the library struct, so it no longer
  // refers to the groups just cleared.
  Prepare();
}

// m_Library.attachments points into m_LibraryGroups rather than owning a copy, so that array must
// stay unchanged while the library may read the filter. An ignored entry that is null keeps its
// place as a null library group.
void QueryOptions::Prepare() {
  m_LibraryGroups.Clear();
  for (u32 i = 0; i < m_Ignored.Count(); ++i)
    m_LibraryGroups.Append(m_Ignored[i] ? m_Ignored[i]->GetLibraryGroup() : nullptr);
  // Each 64-bit mask is split low word first: queryFlags 0x0000000300000005 gives words[0] = 5 and
  // words[1] = 3.
  const u32 words[6] = {static_cast<u32>(queryFlags), static_cast<u32>(queryFlags >> 32),
                        static_cast<u32>(secondMask), static_cast<u32>(secondMask >> 32),
                        owner, ownerMask};
  for (u32 i = 0; i < 6; ++i) m_Library.filter[i] = words[i];
  m_Library.attachmentCount = m_LibraryGroups.Count();
  m_Library.attachments = m_LibraryGroups.Count() ? m_LibraryGroups.Data() : nullptr;
  m_Library.flags = optionWord;
}

// Walks the object's modifiers of this type by index until none is left, adding each one's group.
// Duplicates are not filtered, and the library sees the change only after Prepare.
void QueryOptions::IgnoreObject(GameObject* object) {
  if (!object || !s_GroupLookup) return;
  for (u32 n = 0;; ++n) {
    Modifier* modifier = object->GetModifier(PhyModifierBase::kType, n);
    if (!modifier) break;
    if (BodyGroup* group = s_GroupLookup(modifier)) m_Ignored.Append(group);
  }
}

// Removes one entry per modifier found, mirroring IgnoreObject: an object ignored twice needs two
// calls before its groups count again. This too takes effect at the next Prepare.
void QueryOptions::UnignoreObject(GameObject* object) {
  if (!object || !s_GroupLookup) return;
  for (u32 n = 0;; ++n) {
    Modifier* modifier = object->GetModifier(PhyModifierBase::kType, n);
    if (!modifier) break;
    BodyGroup* group = s_GroupLookup(modifier);
    // A modifier without a group takes the same -1 path as a group that is not in the list, and
    // nothing is removed.
    const s32 at = group ? m_Ignored.Find(group) : -1;
    if (at >= 0) m_Ignored.RemoveN(static_cast<u32>(at), 1);
  }
}

}  // namespace physics
