// The engine's casts: a ray, sweep or overlap registered with the physics library in one
// of its cast sets, wrapped with the engine hit records its results become once the set
// has run (their body, shape, group and material are the engine objects of the library
// ones, null where a library object has none). Casts and hit records come from the
// physics service's pools. Main thread only.
#pragma once

#include "engine/base/containers/array.h"
#include "engine/base/math/vector.h"
#include "engine/types/physics/query.h"
#include "keel/core/types.h"
#include "motion/shapes/castrecords.h"

class GameObject;
class Modifier;
struct GmatRecord;

namespace physics {

class Body;
class BodyGroup;
class Interface;
class Material;
class ShapeInterface;
class World;

class CastHit {
 public:
  static void operator delete(void* object) { ReleasePooled(kPoolCastHit, object); }
  virtual ~CastHit() = default;
  // Engine pointers null, indices -1, vectors 0.
  virtual void Reset();
  // The lookups of the hit triangle (meshhandle.h): its part's material index, its
  // material through the group's physics object, its material id.
  virtual u16 GetTrianglePartMaterialIndex();
  virtual Material* GetTriangleMaterial();
  virtual u32 GetTriangleMaterialId();
  // The game object owning the group's physics-object modifier, and that modifier; null
  // without a group or such a modifier.
  virtual GameObject* GetObject();
  virtual Modifier* GetPhysicsObject();
  // The game material record of the hit surface in the group's physics object's library
  // (meshhandle.h), or null.
  const GmatRecord* GetTriangleGameMaterial();
  // From the library's hit.
  void Fill(const Motion::CastHit& hit);

  BodyGroup* group = nullptr;
  Body* body = nullptr;
  ShapeInterface* shape = nullptr;
  s32 partIndex = -1;
  s32 triangleIndex = -1;
  Material* material = nullptr;
  f32 point[3] = {};
  f32 normal[3] = {};
  f32 hitParameter = 0.0f;
};

class OverlapHit {
 public:
  static void operator delete(void* object) { ReleasePooled(kPoolOverlapHit, object); }
  virtual ~OverlapHit() = default;
  virtual void Reset();
  // The lookups of the hit triangle (meshhandle.h): its part's material index, its
  // material through the group's physics object, its material id.
  virtual u16 GetTrianglePartMaterialIndex();
  virtual Material* GetTriangleMaterial();
  virtual u32 GetTriangleMaterialId();
  // The game object owning the group's physics-object modifier, and that modifier; null
  // without a group or such a modifier.
  virtual GameObject* GetObject();
  virtual Modifier* GetPhysicsObject();
  void Fill(const Motion::OverlapHit& hit);

  BodyGroup* group = nullptr;
  Body* body = nullptr;
  ShapeInterface* shape = nullptr;
  s32 triangleIndex = -1;
  Material* material = nullptr;
  f32 pointOnTarget[3] = {};
  f32 pointOnQuery[3] = {};
  f32 normalToQuery[3] = {};
  f32 normalToTarget[3] = {};
  f32 separation[3] = {};
  f32 distance = 0.0f;
  u32 validMask = 0;
};

class Cast {
 public:
  static void operator delete(void* object) { ReleasePooled(kPoolCast, object); }

  // Registers the descriptor (Prepare called) in the set against the world or only the
  // listed groups (groups non-null), with the hit limit and the options' library record
  // (null: the library's default filter); the cast bound to the library's, or null when
  // the library refuses it or the pool gives none.
  static Cast* Register(u32 set, World* world, const Array<BodyGroup*>* groups, const QueryDescriptor* descriptor,
                        u32 hitLimit, const QueryOptions* options, bool overlap);
  // The cast of a library cast's host object, or null.
  static Cast* FromLibrary(Motion::CastHandle handle);

  // Its hit records go, the library cast forgets it.
  virtual ~Cast();
  // Its results are those of the latest run of its set.
  virtual bool IsCurrent();
  // The hit records of the library's results (none, and found 0, before the set ran). A
  // hit record the pool cannot give ends the fetch there (said once).
  virtual void FetchSweepHits();
  virtual void FetchOverlapHits();
  virtual bool HasHits() { return (m_Found & 0xFF) != 0; }
  virtual u32 GetHitCount() { return m_Hits.Count(); }
  // Null past the count.
  virtual void* GetHit(u32 index) { return index < m_Hits.Count() ? m_Hits[index] : nullptr; }

  CastHit* GetSweepHit(u32 index) { return m_Sweep ? static_cast<CastHit*>(GetHit(index)) : nullptr; }
  OverlapHit* GetOverlapHit(u32 index) { return m_Sweep ? nullptr : static_cast<OverlapHit*>(GetHit(index)); }
  bool IsSweep() const { return m_Sweep; }
  // Still its library cast's host object (false once the set's run handed it its results).
  bool IsBound() const { return m_Bound; }
  Motion::CastHandle GetHandle() const { return m_Handle; }
  // The fetch after the set ran: the sweep or overlap form; then the library cast forgets it.
  void TakeResults();

 private:
  void ClearHits();
  void Unbind();

  Motion::CastHandle m_Handle = 0;
  bool m_Sweep = false;
  bool m_Bound = false;
  Array<void*> m_Hits;
  u32 m_Found = 0;
};

// The segment from centre + direction x length / 2 to centre - direction x length / 2
// (direction of unit length) cast at once against the service's main world with the hit
// limit and the query flags; use sees the cast (null when none could be made) before the
// cast, the options and the ray go.
void CastSegmentNow(Interface& service, const mth::Vector3& centre, const mth::Vector3& direction, f32 length,
                    u64 queryFlags, u32 hitLimit, void (*use)(Cast* cast, void* context), void* context);

}  // namespace physics
