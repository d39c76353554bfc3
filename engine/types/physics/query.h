// The engine's scene-query objects: the seven query descriptors (the shape and motion of a
// ray, a sphere, capsule or box sweep, or a sphere, capsule or box overlap) with the
// library query record each fills in Prepare, and the query options (the filter and the
// body groups a query skips). They and the casts come from the physics service's thirteen
// object pools, created by its Initialize and destroyed last by its Shutdown; deleting an
// object gives it back to its pool. Main thread only.
#pragma once

#include <new>

#include "engine/base/containers/array.h"
#include "engine/base/math/matrix.h"
#include "engine/base/math/vector.h"
#include "keel/core/types.h"
#include "motion/interface/castcalls.h"

class GameObject;
class Modifier;

namespace physics {

class BodyGroup;
class ObjectPool;
class World;

// The service's pools, in the order they are made and destroyed.
enum PoolId : u32 {
  kPoolContactDetail = 0,  // deleting paths only: nothing is taken from these two
  kPoolContactEvent,
  kPoolCast,
  kPoolRayDesc,
  kPoolSphereSweepDesc,
  kPoolCapsuleSweepDesc,
  kPoolBoxSweepDesc,
  kPoolSphereOverlapDesc,
  kPoolCapsuleOverlapDesc,
  kPoolBoxOverlapDesc,
  kPoolQueryOptions,
  kPoolCastHit,
  kPoolOverlapHit,
  kPoolCount,
};

// Makes the thirteen pools (false, with none kept, when one cannot be made); destroys
// them, each running the destructor of its live objects first.
bool CreatePools();
void DestroyPools();
// The pool, or null outside CreatePools and DestroyPools.
ObjectPool* GetPool(u32 id);
void* PoolAllocate(ObjectPool* pool);
// An object of the pool constructed in place; null when the pool gives no memory.
template <class T>
T* NewPooled(u32 id) {
  ObjectPool* pool = GetPool(id);
  void* memory = pool ? PoolAllocate(pool) : nullptr;
  return memory ? new (memory) T() : nullptr;
}
// The memory goes back to the pool; nothing when the pool is gone or does not hold it.
void ReleasePooled(u32 id, void* object);

// The body group of a game object's physics-object modifier; the physics-object type
// installs its lookup (none: query options ignore no object's groups).
using PhysicsObjectGroupLookup = BodyGroup* (*)(Modifier* modifier);
void SetPhysicsObjectGroupLookup(PhysicsObjectGroupLookup lookup);

// The descriptors. Each holds its engine fields, which callers set, and its library query
// record, which Prepare fills from them.
class QueryDescriptor {
 public:
  virtual ~QueryDescriptor() = default;
  virtual void Reset() = 0;
  virtual void Prepare() = 0;
  virtual void NotifyDescriptor(void* object) = 0;
  // The library query record Prepare filled.
  virtual const Motion::CastDescriptor* LibraryRecord() const = 0;
};

// Ray and shape sweeps: a direction of unit length and a length. SetFromVector takes the
// motion as one vector: its length and its direction (a zero vector makes them not finite,
// which registration refuses).
class SweepDescriptor : public QueryDescriptor {
 public:
  mth::Vector3 direction = {0.0f, 0.0f, 0.0f};
  f32 length = 0.0f;

 protected:
  void SetMotion(const mth::Vector3& v);
};

class OverlapDescriptor : public QueryDescriptor {};

class RayDesc final : public SweepDescriptor {
 public:
  static void operator delete(void* object) { ReleasePooled(kPoolRayDesc, object); }
  void Reset() override;
  void SetFromVector(const mth::Vector3& origin, const mth::Vector3& v);
  void Set(const mth::Vector3& origin, const mth::Vector3& unitDirection, f32 length);
  void Prepare() override;
  void NotifyDescriptor(void*) override {}
  const Motion::CastDescriptor* LibraryRecord() const override { return &m_Query; }

  mth::Vector3 origin = {0.0f, 0.0f, 0.0f};

 private:
  Motion::RayDescriptor m_Query;
};

class SphereSweepDesc final : public SweepDescriptor {
 public:
  static void operator delete(void* object) { ReleasePooled(kPoolSphereSweepDesc, object); }
  void Reset() override;
  void SetFromVector(f32 radius, const mth::Vector3& centre, const mth::Vector3& v);
  void Set(f32 radius, const mth::Vector3& centre, const mth::Vector3& unitDirection, f32 length);
  void Prepare() override;
  void NotifyDescriptor(void*) override {}
  const Motion::CastDescriptor* LibraryRecord() const override { return &m_Query; }

  f32 radius = 0.0f;
  mth::Vector3 centre = {0.0f, 0.0f, 0.0f};

 private:
  Motion::SphereSweepDescriptor m_Query;
};

class CapsuleSweepDesc final : public SweepDescriptor {
 public:
  static void operator delete(void* object) { ReleasePooled(kPoolCapsuleSweepDesc, object); }
  void Reset() override;
  void SetFromVector(const mth::Vector3& centre, f32 radius, f32 halfHeight, const mth::Vector3& axis,
                     const mth::Vector3& v);
  void Set(const mth::Vector3& centre, f32 radius, f32 halfHeight, const mth::Vector3& axis,
           const mth::Vector3& unitDirection, f32 length);
  void Prepare() override;
  void NotifyDescriptor(void*) override {}
  const Motion::CastDescriptor* LibraryRecord() const override { return &m_Query; }

  mth::Vector3 centre = {0.0f, 0.0f, 0.0f};
  f32 radius = 0.0f;
  f32 halfHeight = 0.0f;
  mth::Vector3 axis = {0.0f, 0.0f, 0.0f};

 private:
  Motion::CapsuleSweepDescriptor m_Query;
};

class BoxSweepDesc final : public SweepDescriptor {
 public:
  static void operator delete(void* object) { ReleasePooled(kPoolBoxSweepDesc, object); }
  BoxSweepDesc() { Reset(); }
  void Reset() override;
  void SetFromVector(const mth::Matrix44& transform, const mth::Vector3& halfExtents, const mth::Vector3& v);
  void Set(const mth::Matrix44& transform, const mth::Vector3& halfExtents, const mth::Vector3& unitDirection,
           f32 length);
  void Prepare() override;
  void NotifyDescriptor(void*) override {}
  const Motion::CastDescriptor* LibraryRecord() const override { return &m_Query; }

  mth::Matrix44 transform = {};
  mth::Vector3 halfExtents = {0.0f, 0.0f, 0.0f};

 private:
  Motion::BoxSweepDescriptor m_Query;
};

class SphereOverlapDesc final : public OverlapDescriptor {
 public:
  static void operator delete(void* object) { ReleasePooled(kPoolSphereOverlapDesc, object); }
  void Reset() override;
  void Set(const mth::Vector3& centre, f32 radius);
  void Prepare() override;
  void NotifyDescriptor(void*) override {}
  const Motion::CastDescriptor* LibraryRecord() const override { return &m_Query; }

  mth::Vector3 centre = {0.0f, 0.0f, 0.0f};
  f32 radius = 0.0f;

 private:
  Motion::SphereOverlapDescriptor m_Query;
};

class CapsuleOverlapDesc final : public OverlapDescriptor {
 public:
  static void operator delete(void* object) { ReleasePooled(kPoolCapsuleOverlapDesc, object); }
  void Reset() override;
  void Set(const mth::Vector3& centre, const mth::Vector3& axis, f32 radius, f32 halfHeight);
  void Prepare() override;
  void NotifyDescriptor(void*) override {}
  const Motion::CastDescriptor* LibraryRecord() const override { return &m_Query; }

  mth::Vector3 centre = {0.0f, 0.0f, 0.0f};
  mth::Vector3 axis = {0.0f, 0.0f, 0.0f};
  f32 radius = 0.0f;
  f32 halfHeight = 0.0f;

 private:
  Motion::CapsuleOverlapDescriptor m_Query;
};

class BoxOverlapDesc final : public OverlapDescriptor {
 public:
  static void operator delete(void* object) { ReleasePooled(kPoolBoxOverlapDesc, object); }
  BoxOverlapDesc() { Reset(); }
  void Reset() override;
  void Set(const mth::Matrix44& transform, const mth::Vector3& halfExtents);
  void Prepare() override;
  void NotifyDescriptor(void*) override {}
  const Motion::CastDescriptor* LibraryRecord() const override { return &m_Query; }

  mth::Matrix44 transform = {};
  mth::Vector3 halfExtents = {0.0f, 0.0f, 0.0f};

 private:
  Motion::BoxOverlapDescriptor m_Query;
};

// The filter and ignored groups of a query. Callers Prepare after changing them.
class QueryOptions {
 public:
  static constexpr u64 kDefaultQueryFlags = 0x52801;
  static constexpr u32 kNoOwner = 0xFFFFFFFFu;
  static void operator delete(void* object) { ReleasePooled(kPoolQueryOptions, object); }

  QueryOptions() { Reset(); }
  // Frees both arrays.
  virtual ~QueryOptions();
  // Option word 0, filter (0x52801, 0, no owner, 0), no ignored groups, no world; then Prepare.
  virtual void Reset();
  // The library record: the filter words, the ignored groups' library groups in order,
  // the option word.
  virtual void Prepare();
  // The body groups of the object's physics-object modifiers, in modifier order, join (or
  // leave, one occurrence each) the ignored groups. Null: nothing.
  virtual void IgnoreObject(GameObject* object);
  virtual void UnignoreObject(GameObject* object);

  const Motion::CastQuery& LibraryRecord() const { return m_Library; }
  const Array<BodyGroup*>& IgnoredGroups() const { return m_Ignored; }
  void IgnoreGroup(BodyGroup* group) { m_Ignored.Append(group); }

  u32 optionWord = 0;
  u64 queryFlags = kDefaultQueryFlags;
  u64 secondMask = 0;
  u32 owner = kNoOwner;
  u32 ownerMask = 0;
  World* world = nullptr;

 private:
  Array<BodyGroup*> m_Ignored;
  Motion::CastQuery m_Library;
  Array<Motion::BodyGroup*> m_LibraryGroups;
};

}  // namespace physics
