/*
 * Runs one pass of a cloth against its collider list. Run either hands the pass to the surface
 * samples or calls Prepare, which fills the member fields with positions, thickness, friction and
 * a scratch list of u16 indices, then visits the colliders in order. For a primitive, a world
 * query box picks candidate particles into that list, and one kernel chosen by pass and friction
 * moves on from there. Meshes and other cloths go through a context that searches and records its
 * words, or replays the words of an earlier pass. The two caches outlive a pass and become valid
 * only after the whole list is walked; End drops them.
 */
#include "motion/cloth/collisionstage.h"

#include "motion/cloth/boundinghierarchy.h"
#include "motion/cloth/clothobject.h"
#include "motion/cloth/collidermesh.h"
#include "motion/cloth/collisionkernels.h"
#include "motion/cloth/meshcollider.h"
#include "motion/cloth/particlecoefficients.h"
#include "motion/cloth/surfacesamples.h"
#include "motion/runtime/scratchpool.h"
#include "motion/runtime/services.h"

namespace Motion {

namespace {

constexpr u32 kMaxListedParticles = 65536;  // particle lists hold u16 indices

// A range test, so the box, sphere and capsule kinds must stay numbered without foreign kinds
// between them.
bool IsPrimitive(u32 kind) { return kind >= kColliderBox && kind <= kColliderCapsule; }

// Boxes hold the three minimums in 0 to 2 and the three maximums in 3 to 5; the first box grows in
// place to enclose both.
void Union(f32 box[6], const f32 other[6]) {
  for (u32 k = 0; k < 3; ++k) {
    box[k] = other[k] < box[k] ? other[k] : box[k];
    box[3 + k] = other[3 + k] > box[3 + k] ? other[3 + k] : box[3 + k];
  }
}

// The box's cache sizing: room for count colliders x n particles x 20 words, the words
// kept. A size past what the pool hands out is left alone.
void SizeCache(ScratchWordArray& cache, u32 colliders, u32 n) {
  // The cast widens the first factor, so the whole product is formed in 64 bits and cannot wrap
  // before the test below. Two colliders and 1000 particles ask for 40000 words. The limit is
  // divided by 4 because the pool counts bytes and the cache counts words.
  const u64 words = static_cast<u64>(colliders) * n * 20u;
  if (words > ScratchPool::kMaxBlock / 4) return;
  cache.SetCapacity(static_cast<u32>(words));
}

}  // namespace

void ColliderQueryBox(const ClothCollider& c, const Transform& x, f32 margin, f32 box[6]) {
  if (c.m_Kind == kColliderBox) {
    for (u32 k = 0; k < 3; ++k) {
      f32 half = 0.0f;
      for (u32 j = 0; j < 3; ++j) {
        // Component k of the box's own axis j. Its absolute value counts because the box reaches
        // equally far both ways along that axis. Unrotated, half extents 1, 2, 3 with margin 0.5
        // give 1.5, 2.5, 3.5; turned a quarter about z, x and y swap to 2.5 and 1.5.
        const f32 v = x.rotation.Row(j)[k];
        half += (v < 0.0f ? -v : v) * (c.m_Dimensions[j] + margin);
      }
      box[k] = x.translation[k] - half;
      box[3 + k] = x.translation[k] + half;
    }
    return;
  }
  // A kind that is neither box, sphere nor capsule gets no growth and no length, so its box
  // shrinks to the point at the translation.
  const bool round = c.m_Kind == kColliderSphere || c.m_Kind == kColliderCapsule;
  const f32 grow = round ? c.m_Dimensions[0] + margin : 0.0f;
  const f32 length = c.m_Kind == kColliderCapsule ? c.m_Dimensions[1] : 0.0f;
  for (u32 k = 0; k < 3; ++k) {
    // The capsule's axis follows rotation row r1, with m_Dimensions[1] as the half length. The
    // reach can be negative, so the ends are ordered before growing: centre 5 and reach -2 give a
    // = 7 and b = 3, hence 3 - grow to 7 + grow.
    const f32 reach = x.rotation.r1[k] * length;
    const f32 a = x.translation[k] - reach, b = x.translation[k] + reach;
    box[k] = (a < b ? a : b) - grow;
    box[3 + k] = (a < b ? b : a) + grow;
  }
}

bool ClothCollisionStage::Prepare(const ClothColliderList& colliders, u32 flags, bool sizeCaches) {
  ClothObject& cloth = *m_Cloth;
  const u32 n = cloth.m_VerticesCount;
  // This exit comes before the particle list is allocated, so Run can return without freeing
  // anything.
  if (!cloth.m_Vertices.data || !cloth.m_PreviousVertices.data) return false;
  // A cache that is not valid holds nothing of this run.
  if (!m_ClothCacheValid) {
    m_ClothCache.count = 0;
    m_ClothWordCounts.count = 0;
  }
  if (!m_MeshCacheValid) {
    m_MeshCache.count = 0;
    m_MeshWordCounts.count = 0;
  }
  // Capacity is set from the number of colliders of each kind, before the search appends to the
  // caches. A valid cache is left as it is, because this pass will replay its words.
  if (sizeCaches) {
    u32 cloths = 0, meshes = 0;
    for (u32 i = 0; i < colliders.count; ++i) {
      cloths += colliders.entries[i].m_Kind == kColliderCloth;
      meshes += colliders.entries[i].m_Kind == kColliderTriangleMesh;
    }
    if ((flags & ClothCollideFlag::kCloths) && !m_ClothCacheValid) SizeCache(m_ClothCache, cloths, n);
    if ((flags & ClothCollideFlag::kMeshes) && !m_MeshCacheValid) SizeCache(m_MeshCache, meshes, n);
  }
  m_PreviousPositions = cloth.m_PreviousVertices.data;
  m_PreviousCount = n;
  m_Positions = cloth.m_Vertices.data;
  m_PositionCount = n;
  // The cap keeps each index within u16: with 70000 particles the list has room for 65536, and the
  // scan without a hierarchy stops at index 65535.
  m_ParticleCapacity = n < kMaxListedParticles ? n : kMaxListedParticles;
  m_Particles = m_ParticleCapacity && g_ScratchPool ? static_cast<u16*>(g_ScratchPool->Alloc(2 * m_ParticleCapacity))
                                                    : nullptr;
  // Without a list the pass still goes on: FindParticles then returns 0, so primitives are skipped
  // while meshes and cloths are still visited.
  if (!m_Particles) m_ParticleCapacity = 0;
  m_Thickness = cloth.m_Settings.m_Thickness;
  m_Friction = cloth.m_Settings.m_Friction;
  const u32 thicknessByte = ClothFeature::kCoefficients0 + ClothParticleCoefficients::kThickness;
  const u32 frictionByte = ClothFeature::kCoefficients0 + ClothParticleCoefficients::kFriction;
  m_HasThicknessTable = cloth.m_FeatureFlags[thicknessByte] != 0;
  m_HasFrictionTable = cloth.m_FeatureFlags[frictionByte] != 0;
  // The feature byte alone does not give a table; the coefficients must exist too. A null pointer
  // here makes CollidePrimitive fall back to the uniform thickness.
  m_ThicknessTable = m_HasThicknessTable && cloth.m_Coefficients
                         ? cloth.m_Coefficients->Table(ClothParticleCoefficients::kThickness, n)
                         : nullptr;
  m_FrictionTable = m_HasFrictionTable && cloth.m_Coefficients
                        ? cloth.m_Coefficients->Table(ClothParticleCoefficients::kFriction, n)
                        : nullptr;
  // Chooses between the regular kernels: a friction table counts even when the uniform friction is
  // zero. The swept path does not consult it.
  m_FrictionEnabled = m_FrictionTable || m_Friction != 0.0f;
  return true;
}

// Clearing the pointer makes a second call harmless, which happens whenever End follows a finished
// Run.
void ClothCollisionStage::FreeParticles() {
  if (m_Particles && g_ScratchPool) g_ScratchPool->Free(m_Particles);
  m_Particles = nullptr;
  m_ParticleCapacity = 0;
}

// Fills m_Particles with the indices of candidates and returns how many. The box is only a coarse
// filter; the kernels decide on contact.
u32 ClothCollisionStage::FindParticles(const f32 box[6], bool swept) {
  if (!m_Particles) return 0;
  const ClothBoundingHierarchy* hierarchy = m_Cloth->m_ParticleHierarchy;
  if (hierarchy) {
    const u32 found = swept ? hierarchy->QuerySwept(m_Positions, m_PositionCount, m_PreviousPositions,
                                                    m_PreviousCount, box, m_Particles, m_ParticleCapacity)
                            : hierarchy->QueryBox(m_Positions, m_PositionCount, box, m_Particles, m_ParticleCapacity,
                                                  nullptr);
    // Kernels trust this count to walk m_Particles, so it must not exceed the room in the list.
    return found < m_ParticleCapacity ? found : m_ParticleCapacity;
  }
  // No hierarchy: every particle in play whose place (or, swept, whose step) meets the box.
  u32 count = 0;
  for (u32 i = 0; i < m_ParticleCapacity; ++i) {
    const Vector4& p = m_Positions[i];
    // A negative w marks a particle that is out of play.
    if (p.w < 0.0f) continue;
    // Outside a swept pass both ends are the same point, so the interval test below becomes a
    // plain point-in-box test.
    const Vector4& q = swept ? m_PreviousPositions[i] : p;
    bool meets = true;
    for (u32 k = 0; k < 3 && meets; ++k) {
      const f32 lo = p[k] < q[k] ? p[k] : q[k], hi = p[k] < q[k] ? q[k] : p[k];
      // Intervals that just touch count as meeting. On an axis where the box spans 0 to 1, a step
      // from -2 to 3 meets it although neither end lies inside, which is what catches a particle
      // that crosses a thin collider in one step.
      meets = hi >= box[k] && lo <= box[3 + k];
    }
    if (meets) m_Particles[count++] = static_cast<u16>(i);
  }
  return count;
}

// Expects m_Transform and m_PreviousTransform to hold this collider's placement already, as Run
// sets them before the call.
void ClothCollisionStage::CollidePrimitive(const ClothCollider& c, bool swept) {
  const f32 t = m_Thickness;
  f32 box[6];
  ColliderQueryBox(c, m_Transform, t, box);
  // The collider moves during the step as well, so the query covers its box at both the previous
  // and the current transform.
  if (swept) {
    f32 before[6];
    ColliderQueryBox(c, m_PreviousTransform, t, before);
    Union(box, before);
  }
  const u32 found = FindParticles(box, swept);
  if (found == 0) return;
  // With a table, thickness is passed per particle through the arguments, so the uniform value
  // stays out of the shape. A sphere of radius 1 and thickness 0.1 is handed over with radius 1.1
  // without a table and 1.0 with one.
  const f32 added = m_ThicknessTable ? 0.0f : t;
  Vector4 half{c.m_Dimensions[0] + added, c.m_Dimensions[1] + added, c.m_Dimensions[2] + added, 0.0f};
  const f32 radius = c.m_Dimensions[0] + added;
  // The half length gets no thickness: the larger radius already extends the capsule past its
  // ends.
  const f32 halfLength = c.m_Kind == kColliderCapsule ? c.m_Dimensions[1] : 0.0f;
  if (swept) {
    SweptCollisionArgs args;
    args.previousPositions = m_PreviousPositions;
    args.previousCount = m_PreviousCount;
    args.positions = m_Positions;
    args.positionCount = m_PositionCount;
    args.particles = m_Particles;
    args.particleCount = found;
    args.previousTransform = &m_PreviousTransform;
    args.transform = &m_Transform;
    args.halfExtents = &half;
    args.halfLength = halfLength;
    args.radius = radius;
    args.mu = m_Friction;
    args.thickness = m_ThicknessTable;
    args.friction = m_FrictionTable;
    if (c.m_Kind == kColliderBox) CollideBoxSwept(args);
    if (c.m_Kind == kColliderSphere) CollideSphereSwept(args);
    if (c.m_Kind == kColliderCapsule) CollideCapsuleSwept(args);
    return;
  }
  // Friction needs the motion of particle and collider over the step, so these arguments carry the
  // previous positions and transform; the frictionless projection below takes just the current
  // ones.
  if (m_FrictionEnabled) {
    PrimitiveCollisionArgs args;
    args.previousPositions = m_PreviousPositions;
    args.previousCount = m_PreviousCount;
    args.positions = m_Positions;
    args.positionCount = m_PositionCount;
    args.particles = m_Particles;
    args.particleCount = found;
    args.halfExtents = &half;
    args.halfLength = halfLength;
    args.radius = radius;
    args.previousTransform = &m_PreviousTransform;
    args.transform = &m_Transform;
    args.thickness = m_ThicknessTable;
    args.mu = m_Friction;
    args.friction = m_FrictionTable;
    if (c.m_Kind == kColliderBox) CollideBoxWithFriction(args);
    if (c.m_Kind == kColliderSphere) CollideSphereWithFriction(args);
    if (c.m_Kind == kColliderCapsule) CollideCapsuleWithFriction(args);
    return;
  }
  ProjectionCollisionArgs args;
  args.positions = m_Positions;
  args.positionCount = m_PositionCount;
  args.particles = m_Particles;
  args.particleCount = found;
  args.halfExtents = &half;
  args.halfLength = halfLength;
  args.radius = radius;
  args.transform = &m_Transform;
  args.thickness = m_ThicknessTable;
  if (c.m_Kind == kColliderBox) CollideBox(args);
  if (c.m_Kind == kColliderSphere) CollideSphere(args);
  if (c.m_Kind == kColliderCapsule) CollideCapsule(args);
}

// Handles one mesh or cloth collider. Slot 0 of index, offset and broken belongs to cloths and
// slot 1 to meshes, matching the cache and word counts picked here.
void ClothCollisionStage::CollideTriangles(const ClothCollider& c, u32 index[2], u32 offset[2], bool broken[2]) {
  const bool cloth = c.m_Kind == kColliderCloth;
  const bool list = m_Cloth->m_Topology == ClothObject::kTriangleList;
  const u32 slot = cloth ? 0 : 1;
  ScratchWordArray& cache = cloth ? m_ClothCache : m_MeshCache;
  SmallWordArray& counts = cloth ? m_ClothWordCounts : m_MeshWordCounts;
  const bool valid = (cloth ? m_ClothCacheValid : m_MeshCacheValid) != 0;
  auto run = [&](MeshColliderContext& context, bool cached) {
    if (!cached) {
      context.Collide(cache);
      return;
    }
    // Replay takes the word counts in the order they were recorded. With counts 6, 0, 4 the three
    // colliders read from offsets 0, 6 and 6, so a collider that found nothing still has to use up
    // its entry.
    if (valid) {
      if (index[slot] >= counts.count) return;
      const u32 k = counts[index[slot]++];
      // The 64-bit sum cannot wrap, and a run of words that would pass the end of the cache is not
      // replayed.
      if (static_cast<u64>(offset[slot]) + k <= cache.count) context.Replay(cache.data + offset[slot], k);
      offset[slot] += k;
      return;
    }
    // The growth of the cache across Collide is this collider's share, and it is what a later
    // replay uses to find the start of the next one.
    const u32 before = cache.count;
    context.Collide(cache);
    if (!counts.Append(cache.count - before)) broken[slot] = true;
  };
  if (cloth) {
    ClothObject& other = *c.m_Cloth;
    // A cloth reacts only to cloths of a higher priority (itself never).
    if (m_Cloth->m_Settings.m_CollisionPriority >= other.m_Settings.m_CollisionPriority) return;
    MeshColliderContext context(*m_Cloth, other, c.m_Current.translation, c.m_Previous.translation);
    // Pairs are cached only when both sides are triangle lists; otherwise each pass searches anew.
    run(context, list && other.m_Topology == ClothObject::kTriangleList);
    return;
  }
  MeshColliderContext context(*m_Cloth, *c.m_Mesh, c.m_Current.translation, c.m_Previous.translation);
  run(context, list);
}

// A lost word count leaves its cache invalid, so the next pass empties it and searches again. A
// kind that the flags left out is not marked either, since nothing of it was recorded.
void ClothCollisionStage::MarkCaches(u32 flags, const bool broken[2]) {
  if (m_Cloth->m_Topology != ClothObject::kTriangleList) return;
  if ((flags & ClothCollideFlag::kCloths) && !broken[0]) m_ClothCacheValid = 1;
  if ((flags & ClothCollideFlag::kMeshes) && !broken[1]) m_MeshCacheValid = 1;
}

// Works without Prepare: it takes its own scratch list of triangle indices, shares it among the
// primitives one after another and frees it at the end.
void ClothCollisionStage::SurfaceSamplePass(const ClothColliderList& colliders) {
  const u32 triangles = m_Cloth->GetTriangleCount();
  if (triangles == 0 || !g_ScratchPool) return;
  const u32 capacity = triangles < kMaxListedParticles ? triangles : kMaxListedParticles;
  auto* found = static_cast<u16*>(g_ScratchPool->Alloc(2 * capacity));
  if (!found) return;
  for (u32 i = 0; i < colliders.count; ++i) {
    const ClothCollider& c = colliders.entries[i];
    if (!IsPrimitive(c.m_Kind)) continue;
    SurfaceSampleContext context(*m_Cloth, c, found, capacity);
    context.Run();
  }
  g_ScratchPool->Free(found);
}

void ClothCollisionStage::Run(const ClothColliderList& colliders, u32 flags) {
  if (!m_Cloth || (colliders.count > 0 && !colliders.entries)) return;
  // This bit wins over all the others, and the pass leaves both caches and their valid flags
  // untouched.
  if (flags & ClothCollideFlag::kSurfaceSamples) {
    SurfaceSamplePass(colliders);
    return;
  }
  const bool swept = (flags & ClothCollideFlag::kSwept) != 0;
  const bool list = m_Cloth->m_Topology == ClothObject::kTriangleList;
  if (!Prepare(colliders, flags, swept || list)) return;
  if (swept) {
    // The refit must precede the loop, because FindParticles queries the hierarchy for whole steps
    // from previous to current position.
    if (m_Cloth->m_ParticleHierarchy)
      m_Cloth->m_ParticleHierarchy->RefitSwept(m_Positions, m_PositionCount, m_PreviousPositions, m_PreviousCount);
  } else {
    m_Cloth->UpdateBounds();
  }
  // Replay positions start at zero in each pass, so the collider list must come in the same order
  // as when it was recorded.
  u32 index[2] = {0, 0}, offset[2] = {0, 0};
  bool broken[2] = {false, false};
  for (u32 i = 0; i < colliders.count; ++i) {
    const ClothCollider& c = colliders.entries[i];
    m_Transform.CopyFrom(c.m_Current);
    m_PreviousTransform.CopyFrom(c.m_Previous);
    switch (c.m_Kind) {
      case kColliderBox:
      case kColliderSphere:
      case kColliderCapsule:
        // A swept pass visits primitives even when their flag bit is not set; meshes and cloths
        // need their bits in either pass.
        if (swept || (flags & ClothCollideFlag::kPrimitives)) CollidePrimitive(c, swept);
        break;
      case kColliderTriangleMesh:
        if ((flags & ClothCollideFlag::kMeshes) && c.m_Mesh) CollideTriangles(c, index, offset, broken);
        break;
      case kColliderCloth:
        if ((flags & ClothCollideFlag::kCloths) && c.m_Cloth) CollideTriangles(c, index, offset, broken);
        break;
      default:
        break;
    }
  }
  FreeParticles();
  // Marking waits until the loop is over: a cache marked valid halfway would turn the remaining
  // colliders of the recording pass to replay.
  MarkCaches(flags, broken);
}

// Also runs from the destructor. With the cloth unbound, Run returns at once until Begin binds
// another.
void ClothCollisionStage::End() {
  FreeParticles();
  m_Cloth = nullptr;
  m_ClothCacheValid = 0;
  m_MeshCacheValid = 0;
  m_ClothCache.Free();
  m_MeshCache.Free();
  m_ClothCache.count = m_ClothCache.capacity = 0;
  m_MeshCache.count = m_MeshCache.capacity = 0;
  m_ClothWordCounts.count = 0;
  m_MeshWordCounts.count = 0;
}

}  // namespace Motion
