/*
 * Registers sweep and overlap queries with the physics library and turns their results into pooled
 * engine hit records. Register binds a Cast to the library's handle; once the set has run,
 * TakeResults fetches the hits by the cast's kind and gives up the binding. A handle can come to
 * name another cast's entry when its set runs again, so fetching first asks whether it is still
 * current and unbinding checks who is bound. CastSegmentNow registers, runs and destroys a single
 * ray query around a callback.
 */
#include "engine/types/physics/cast.h"

#include <cstdio>
#include <cstring>

#include "engine/types/physics/body.h"
#include "engine/types/physics/constraint.h"
#include "engine/types/physics/meshhandle.h"
#include "engine/types/physics/shape.h"
#include "engine/types/physics/world.h"
#include "engine/types/physicsinterface.h"
#include "engine/world/modifier.h"
#include "keel/memory/ref32.h"
#include "motion/interface/castcalls.h"

namespace physics {

namespace {

// Kinds 1 to 4 of a library cast handle are the ray and shape sweeps.
constexpr u32 kCastFirstSweepKind = 1;
constexpr u32 kCastLastSweepKind = 4;
// The hit limit's bits the library reads.
constexpr u32 kCastHitLimitMask = 0x7FFFFFFFu;

bool s_CastHitPoolReported = false;

void CastSayPoolEmpty() {
  if (s_CastHitPoolReported) return;
  s_CastHitPoolReported = true;
  std::fprintf(stderr, "qex: warning: a cast's hit records could not all be had (out of memory); "
                       "the cast keeps the hits fetched before\n");
}

void CastCopy3(const f32* from, f32* to) { std::memcpy(to, from, 3 * sizeof(f32)); }

}  // namespace

// ---------------------------------------------------------------- hit records

void CastHit::Reset() {
  // Fill does not write partIndex, so the -1 set here remains after a record is filled.
  group = nullptr;
  body = nullptr;
  shape = nullptr;
  partIndex = triangleIndex = -1;
  material = nullptr;
  for (u32 k = 0; k < 3; ++k) point[k] = normal[k] = 0.0f;
  hitParameter = 0.0f;
}

// A hit without a triangle (-1) reads as 0xFFFFFFFF, which finds no mesh part.
#define QEX_HIT_LOOKUPS(Hit)                                                                               \
  u16 Hit::GetTrianglePartMaterialIndex() {                                                                \
    return physics::GetTrianglePartMaterialIndex(shape, static_cast<u32>(triangleIndex));                  \
  }                                                                                                        \
  Material* Hit::GetTriangleMaterial() {                                                                   \
    return physics::GetTriangleMaterial(group, shape, static_cast<u32>(triangleIndex));                    \
  }                                                                                                        \
  u32 Hit::GetTriangleMaterialId() { return physics::GetTriangleMaterialId(shape, static_cast<u32>(triangleIndex)); } \
  GameObject* Hit::GetObject() {                                                                           \
    Modifier* object = GetPhysicsObject();                                                                 \
    return object ? object->OwnerObject() : nullptr;                                                       \
  }                                                                                                        \
  Modifier* Hit::GetPhysicsObject() { return GetGroupPhysicsObject(group); }
// Both hit types get the same lookups from one macro, so a change there affects both; the game
// material lookup below is for CastHit alone.
QEX_HIT_LOOKUPS(CastHit)
const GmatRecord* CastHit::GetTriangleGameMaterial() {
  return physics::GetTriangleGameMaterial(group, shape, static_cast<u32>(triangleIndex));
}
QEX_HIT_LOOKUPS(OverlapHit)
#undef QEX_HIT_LOOKUPS

void CastHit::Fill(const Motion::CastHit& hit) {
  group = BodyGroup::FromLibrary(hit.group);
  body = Body::FromLibrary(hit.body);
  // The shape is found from its owner and index together, so without an owner the index is not
  // used.
  shape = hit.shapeOwner ? Shape::FromLibrary(hit.shapeOwner, hit.shapeIndex) : nullptr;
  triangleIndex = hit.featureIndex;
  material = Material::FromLibrary(hit.material);
  CastCopy3(hit.point, point);
  CastCopy3(hit.normal, normal);
  hitParameter = hit.distance;
}

void OverlapHit::Reset() {
  group = nullptr;
  body = nullptr;
  shape = nullptr;
  triangleIndex = -1;
  material = nullptr;
  for (u32 k = 0; k < 3; ++k)
    pointOnTarget[k] = pointOnQuery[k] = normalToQuery[k] = normalToTarget[k] = separation[k] = 0.0f;
  distance = 0.0f;
  validMask = 0;
}

void OverlapHit::Fill(const Motion::OverlapHit& hit) {
  group = BodyGroup::FromLibrary(hit.group);
  body = Body::FromLibrary(hit.body);
  // The shape index is used only when its valid bit is set; otherwise the shape is null.
  shape = hit.body && (hit.validMask & Motion::OverlapHit::kValidShapeIndex) ? Shape::FromLibrary(hit.body, hit.shapeIndex)
                                                                            : nullptr;
  triangleIndex = hit.featureIndex;
  material = Material::FromLibrary(hit.material);
  CastCopy3(hit.pointOnTarget, pointOnTarget);
  CastCopy3(hit.pointOnQuery, pointOnQuery);
  CastCopy3(hit.normalToQuery, normalToQuery);
  CastCopy3(hit.normalToTarget, normalToTarget);
  CastCopy3(hit.separation, separation);
  distance = hit.distance;
  // Passed on because the fields above, apart from the shape, are copied without looking at their
  // bits.
  validMask = hit.validMask;
}

// ---------------------------------------------------------------- casts

Cast* Cast::Register(u32 set, World* world, const Array<BodyGroup*>* groups, const QueryDescriptor* descriptor,
                     u32 hitLimit, const QueryOptions* options, bool overlap) {
  // Returns null when nothing can be registered: no descriptor, no library world for a world
  // query, no handle from the library or no pooled Cast. Given groups take precedence and the
  // world is then ignored.
  if (!descriptor) return nullptr;
  const Motion::CastQuery* query = options ? &options->LibraryRecord() : nullptr;
  // The top bit is cleared: a limit of 0xFFFFFFFF reaches the library as 0x7FFFFFFF.
  const u32 flags = hitLimit & kCastHitLimitMask;
  Motion::CastHandle handle = 0;
  if (groups) {
    Array<Motion::BodyGroup*> library;
    // A null group stays in the list as a null entry, so the library's list matches the caller's
    // in length and order.
    for (u32 i = 0; i < groups->Count(); ++i)
      library.Append((*groups)[i] ? (*groups)[i]->GetLibraryGroup() : nullptr);
    if (overlap)
      Motion::OverlapCreateForGroups(&handle, set, library.Data(), library.Count(), descriptor->LibraryRecord(), flags,
                                     query);
    else
      Motion::CastCreateForGroups(&handle, set, library.Data(), library.Count(), descriptor->LibraryRecord(), flags,
                                  query);
    library.Free();
  } else {
    Motion::World* target = world ? world->GetLibraryWorld() : nullptr;
    if (!target) return nullptr;
    if (overlap)
      Motion::OverlapCreate(&handle, set, target, descriptor->LibraryRecord(), flags, query);
    else
      Motion::CastCreate(&handle, set, target, descriptor->LibraryRecord(), flags, query);
  }
  if (!handle) return nullptr;
  Cast* cast = NewPooled<Cast>(kPoolCast);
  if (!cast) return nullptr;
  cast->m_Handle = handle;
  const u32 kind = Motion::CastHandleKind(handle);
  // The handle's own kind, not the overlap argument, fixes which hit type m_Hits will hold;
  // fetching and deleting both follow this flag.
  cast->m_Sweep = kind >= kCastFirstSweepKind && kind <= kCastLastSweepKind;
  // Stores the cast with the handle as a 32-bit reference, which is how FromLibrary finds its way
  // back.
  Motion::CastOperation(handle, Keel::ToRef32(cast));
  cast->m_Bound = true;
  return cast;
}

Cast* Cast::FromLibrary(Motion::CastHandle handle) {
  return handle ? static_cast<Cast*>(Keel::FromRef32(Motion::CastGetUserObject(handle))) : nullptr;
}

Cast::~Cast() {
  // ClearHits deletes the records and Free then releases the list that held them; in the other
  // order the pointers would be lost.
  ClearHits();
  m_Hits.Free();
  Unbind();
}

void Cast::Unbind() {
  // Only while the handle still names this cast: after later runs of its set it may
  // address another cast's entry.
  if (m_Bound && FromLibrary(m_Handle) == this) Motion::CastOperation(m_Handle, 0);
  m_Bound = false;
}

bool Cast::IsCurrent() { return m_Handle && Motion::CastHasBeenExecuted(m_Handle); }

// The list holds untyped pointers, so each must be cast back to the type it was made as before it
// is deleted. m_Sweep must therefore keep its value while records exist.
void Cast::ClearHits() {
  for (u32 i = 0; i < m_Hits.Count(); ++i) {
    if (m_Sweep)
      delete static_cast<CastHit*>(m_Hits[i]);
    else
      delete static_cast<OverlapHit*>(m_Hits[i]);
  }
  m_Hits.Clear();
  m_Found = 0;
}

namespace {

// Makes a pooled engine record for each library hit, in order; when the pool runs dry the
// hits made so far stay and the shortage is said once.
template <typename Hit, typename LibraryHit>
void AppendPooledHits(Array<void*>& into, const LibraryHit* hits, u32 count, u32 pool) {
  // Its result is not looked at, since a failure shows up again when Append returns false.
  into.Reserve(count);
  for (u32 i = 0; i < count; ++i) {
    Hit* hit = NewPooled<Hit>(pool);
    if (!hit || !into.Append(hit)) {
      // Covers both failures: a record that did not fit in the list is returned, and deleting a
      // null one does nothing.
      delete hit;
      CastSayPoolEmpty();
      return;
    }
    // Reset comes first because Fill leaves some fields unwritten, which would otherwise keep
    // whatever the new record held.
    hit->Reset();
    hit->Fill(hits[i]);
  }
}

}  // namespace

void Cast::FetchSweepHits() {
  // Old hits go before the handle is tested, so a failed fetch leaves the cast empty with m_Found
  // at 0 rather than holding stale results.
  ClearHits();
  Motion::CastHit* hits = nullptr;
  u32 count = 0;
  // A handle whose set ran again addresses another cast's result: nothing is read.
  if (!IsCurrent() || !Motion::CastGetHits(m_Handle, &hits, &count)) return;
  // Marks that a result was read, whatever its count; the number of hits is in m_Hits.
  m_Found = 1;
  AppendPooledHits<CastHit>(m_Hits, hits, count, kPoolCastHit);
}

void Cast::FetchOverlapHits() {
  ClearHits();
  Motion::OverlapHit* hits = nullptr;
  u32 count = 0;
  if (!IsCurrent() || !Motion::OverlapGetHits(m_Handle, &hits, &count)) return;
  m_Found = 1;
  AppendPooledHits<OverlapHit>(m_Hits, hits, count, kPoolOverlapHit);
}

void Cast::TakeResults() {
  if (m_Sweep)
    FetchSweepHits();
  else
    FetchOverlapHits();
  // The hits are now the cast's own records, so the tie to the library is no longer needed and is
  // cut after the fetch, not before.
  Unbind();
}

// ---------------------------------------------------------------- segment casts

void CastSegmentNow(Interface& service, const mth::Vector3& centre, const mth::Vector3& direction, f32 length,
                    u64 queryFlags, u32 hitLimit, void (*use)(Cast* cast, void* context), void* context) {
  // Runs one ray at once and hands its cast to the callback. The direction is not normalised here,
  // and since the start point is offset by it, a vector of another length would shift the segment.
  QueryOptions* options = service.CreateQueryOptions();
  RayDesc* ray = service.CreateRayDesc();
  Cast* cast = nullptr;
  if (options && ray) {
    // From the segment's far end back along it: it covers centre -+ direction x length / 2.
    const f32 half = 0.5f * length;
    // With the centre at the origin, direction x and length 4, the ray starts at x = 2 and runs
    // back to -2.
    ray->Set({centre.x + direction.x * half, centre.y + direction.y * half, centre.z + direction.z * half},
             {-direction.x, -direction.y, -direction.z}, length);
    options->queryFlags = queryFlags;
    ray->Prepare();
    options->Prepare();
    cast = service.CastRay(kCastSetImmediate, service.GetWorld(0), ray, hitLimit, options);
    service.RunCasts(kCastSetImmediate);
  }
  // Called even when the query could not be made, so the callback must accept a null cast. The
  // cast is destroyed right after, so the callback must copy what it wants to keep.
  use(cast, context);
  service.DestroyCast(cast);
  service.DestroyQueryOptions(options);
  service.DestroyRayDesc(ray);
}

}  // namespace physics
