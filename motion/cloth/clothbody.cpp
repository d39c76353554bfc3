/*
 * Builds, loads, clones, moves and steps the bodies that carry a cloth or a collider mesh. A move
 * or a step changes the geometry or the transform first and then calls UpdateBounds, which shifts
 * the local box by the translation, stores it in the body's state and tells the hooks. Step picks
 * a solver by the cloth's topology and hands it to StepCloth, which runs the passes in a fixed
 * order between Begin and End. Constructors signal failed storage by a null state, which the
 * Create functions turn into a null result.
 */
#include "motion/cloth/clothbody.h"

#include <cstring>
#include <new>

#include "motion/cloth/clothobject.h"
#include "motion/cloth/collidermesh.h"
#include "motion/cloth/collisionstage.h"
#include "motion/cloth/cpusolver.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/services.h"

namespace Motion {

namespace {

// The box (minimum, maximum) moved by the body's position into the state.
void PlaceBox(Body& body, const f32 box[6]) {
  // Only the translation is added, because the points already carry the rotation. A local x range
  // of -1 to 2 with translation 10 gives 9 to 12.
  for (u32 axis = 0; axis < 3; ++axis) {
    body.state->bounds.min[axis] = box[axis] + body.transform.translation[axis];
    body.state->bounds.max[axis] = box[3 + axis] + body.transform.translation[axis];
  }
}

// Every filter word set; the ray-cast word when the body takes rays.
void SetFilters(Body& body, bool rays) {
  body.state->filter = CollisionFilter::All();
  body.SetAllCollisionFlags(~0ull);
  body.SetAllResponseFlags(~0ull);
  body.SetAllLocalCollisionFlags(~0u);
  body.SetAllLocalResponseFlags(~0u);
  if (!rays) {
    body.state->rayCastFlags = 0;
    body.SetAllRayCastFlags(0);
  }
}

}  // namespace

ClothBody::ClothBody(ClothObject* cloth) : Body(nullptr), m_Cloth(cloth) {
  // A null state means the base could not get its storage; Create tests for this after
  // construction.
  if (!state) return;
  state->kind = BodyKind::kCloth;
  bodyFlags |= BodyFlag::kSleepingDisallowed;
  if (!cloth) return;
  // The parameter hides the base member of the same name, hence the explicit this.
  this->cloth = cloth->Collidable();
  UpdateBounds();
  SetFilters(*this, cloth->m_FeatureFlags[ClothFeature::kTriangleHierarchy] != 0);
}

// On a null result the cloth still belongs to the caller, and Clone relies on this when it deletes
// its copy.
ClothBody* ClothBody::Create(ClothObject* cloth) {
  void* storage = LibraryAlloc(sizeof(ClothBody), 16);
  if (!storage) return nullptr;
  auto* body = new (storage) ClothBody(cloth);
  if (!body->state) {
    body->m_Cloth = nullptr;  // the caller keeps its cloth
    delete body;
    return nullptr;
  }
  return body;
}

// Pairs with LibraryAlloc in Create. The destructor is virtual, so deleting through a Body pointer
// ends here too.
void ClothBody::operator delete(void* storage) noexcept { LibraryFree(storage); }

ClothBody::~ClothBody() { delete m_Cloth; }

void ClothBody::UpdateBounds() {
  if (!m_Cloth) return;
  PlaceBox(*this, m_Cloth->GetBounds());
  NotifyHooks(BodyEvent::kChanged);
}

bool ClothBody::Read(ChunkReader& reader) {
  Body::Read(reader);
  // Set again after the base read, so the flag holds whatever that read did to bodyFlags.
  bodyFlags |= BodyFlag::kSleepingDisallowed;
  delete m_Cloth;
  m_Cloth = ClothObject::ReadFromStream(reader);
  // The collidable belonged to the deleted cloth, so it must be replaced together with m_Cloth.
  // With no cloth read, both are null and the body is empty.
  cloth = m_Cloth ? m_Cloth->Collidable() : nullptr;
  return reader.failed == 0;
}

// The copied particles are already turned, so the transform is copied directly; SetTransform would
// turn them a second time. The filters are copied after Create, whose constructor sets its own.
// The collider list is not carried over, so the clone starts with none.
Body* ClothBody::Clone(const char*) const {
  ClothObject* copy = m_Cloth ? m_Cloth->Clone() : nullptr;
  if (m_Cloth && !copy) return nullptr;
  ClothBody* body = Create(copy);
  if (!body) {
    delete copy;
    return nullptr;
  }
  body->transform.CopyFrom(transform);
  body->m_Iterations = m_Iterations;
  body->m_SweptCollision = m_SweptCollision;
  CopyFilterState(*this, *body);
  body->UpdateBounds();
  return body;
}

void ClothBody::SetTransform(const Transform& next) {
  NotifyHooks(BodyEvent::kMoving);
  if (m_Cloth) {
    // The relative turn (old rotation)ᵀ x (new rotation): SetTransposeMul(a, b) gives bᵀ a.
    Matrix33 turn{};
    // Must run before the new transform is stored, since it needs the old rotation. The product
    // undoes the old rotation and applies the new one: going from 30 to 90 degrees about one axis
    // turns the particles by 60.
    turn.SetTransposeMul(next.rotation, transform.rotation);
    const Vector4 xyz = {1, 1, 1, 0};
    turn.r0.Mul(turn.r0, xyz);
    turn.r1.Mul(turn.r1, xyz);
    turn.r2.Mul(turn.r2, xyz);
    m_Cloth->ApplyTransform(turn);
  }
  transform.CopyFrom(next);
  UpdateBounds();
}

void ClothBody::SetTranslation(const Vector4& translation) {
  NotifyHooks(BodyEvent::kMoving);
  Body::SetTranslation(translation);
  UpdateBounds();
}

namespace {

void StepCloth(ClothCpuSolver& solver, ClothObject& cloth, f32 dt, u32 iterations, const ClothColliderList& colliders,
               bool swept) {
  solver.Begin(&cloth);
  if (cloth.m_ReferenceMotion) solver.FollowReference();
  solver.Integrate(dt);
  const ClothSimulationSettings& settings = cloth.m_Settings;
  // With 4 iterations and only ops 0 and 2 switched on, the order is 0, 2 four times over; ops 3
  // to 6 then run once each. An iteration count of 0 skips ops 0 to 2 altogether.
  for (u32 round = 0; round < iterations; ++round)
    for (u32 op = 0; op < 3; ++op)
      if (settings.Switch(op)) solver.SolveConstraints(op);
  for (u32 op = 3; op < 7; ++op)
    if (settings.Switch(op)) solver.SolveConstraints(op);
  // Collision follows the constraint ops, so none of them can pull a particle back into a collider
  // within the same step.
  if (colliders.count > 0) {
    // The swept pass visits the primitives over their motion of the step, the regular pass
    // where they stand.
    solver.Collide(&colliders, (swept ? ClothCollideFlag::kSwept : ClothCollideFlag::kPrimitives) |
                                   ClothCollideFlag::kCloths | ClothCollideFlag::kMeshes);
    if (cloth.m_FeatureFlags[ClothFeature::kSurfaceSamples] && cloth.m_SurfaceSamples)
      solver.Collide(&colliders, ClothCollideFlag::kSurfaceSamples);
  }
  solver.ApplyFrameAttachments(dt);
  // Tearing comes before the normals and mapped meshes, so both are computed from the cloth as
  // torn.
  if (cloth.m_FeatureFlags[ClothFeature::kTearable]) solver.Tear();
  if (cloth.m_FeatureFlags[ClothFeature::kNormals]) {
    solver.ComputeNormals();
    for (u32 mesh = 0; mesh < cloth.m_MappedMeshes.count; ++mesh) solver.UpdateMappedMesh(mesh);
  }
  solver.UpdateClothBounds();
  solver.End();
}

}  // namespace

void ClothBody::Step(f32 dt) {
  // Written as a negated comparison so that a NaN step is refused along with zero and negative
  // ones.
  if (!m_Cloth || !(dt > 0.0f)) return;
  const ClothColliderList colliders{m_Colliders, m_ColliderCount};
  // Any topology other than a grid takes the triangle-list solver. The solver lives only for this
  // call, so what must last between steps has to be in the cloth.
  if (m_Cloth->m_Topology == ClothObject::kGrid) {
    GridClothSolver solver;
    StepCloth(solver, *m_Cloth, dt, m_Iterations, colliders, m_SweptCollision != 0);
  } else {
    TriangleListClothSolver solver;
    StepCloth(solver, *m_Cloth, dt, m_Iterations, colliders, m_SweptCollision != 0);
  }
  UpdateBounds();
}

ColliderMeshBody::ColliderMeshBody(ColliderMesh* mesh) : Body(nullptr), m_Mesh(mesh) {
  if (!state) return;
  state->kind = BodyKind::kClothSecond;
  if (!mesh) return;
  UpdateBounds();
  SetFilters(*this, false);
}

ColliderMeshBody* ColliderMeshBody::Create(ColliderMesh* mesh) {
  void* storage = LibraryAlloc(sizeof(ColliderMeshBody), 16);
  if (!storage) return nullptr;
  auto* body = new (storage) ColliderMeshBody(mesh);
  if (!body->state) {
    body->m_Mesh = nullptr;
    delete body;
    return nullptr;
  }
  return body;
}

void ColliderMeshBody::operator delete(void* storage) noexcept { LibraryFree(storage); }

ColliderMeshBody::~ColliderMeshBody() { delete m_Mesh; }

void ColliderMeshBody::UpdateBounds() {
  if (!m_Mesh) return;
  f32 box[6];
  m_Mesh->GetBounds(box);
  PlaceBox(*this, box);
  NotifyHooks(BodyEvent::kChanged);
}

bool ColliderMeshBody::Read(ChunkReader& reader) {
  Body::Read(reader);
  delete m_Mesh;
  // Cleared at once, so a missing header chunk leaves an empty body and not a dangling pointer.
  m_Mesh = nullptr;
  if (!reader.FindChunk(0x4401, 12, kClothScanLimit, true)) return false;
  const u32 n = reader.ReadU32();
  const u32 previous = reader.ReadU32();
  const u32 t = reader.ReadU32();
  // The vertices and triangles come in the chunks that follow.
  if (16ull * n + 6ull * t > reader.size) {
    reader.failed = 1;
    return false;
  }
  m_Mesh = new ColliderMesh(n, t, previous != 0);
  if (!m_Mesh || !m_Mesh->IsComplete()) {
    reader.failed = 1;
    return false;
  }
  if (reader.FindChunk(0x4402, 16u * n, kClothScanLimit, true) && n > 0)
    reader.ReadBytes(m_Mesh->m_Vertices.data, 16u * n);
  // The chunk is looked for even when the count is 0; only the copy is skipped. With 4 vertices,
  // corners 0 to 3 are accepted and a 4 fails the reader.
  if (reader.FindChunk(0x4403, 6u * t, kClothScanLimit, true) && t > 0) {
    reader.ReadBytes(m_Mesh->m_Triangles.data, 6u * t);
    // The refits and the collision index the vertices with every corner.
    for (u32 i = 0; i < 3 * t; ++i)
      if (m_Mesh->m_Triangles.data[i] >= n) reader.failed = 1;
  }
  // The previous vertices start equal to the current ones, so a freshly read mesh shows no motion
  // between the two sets.
  if (previous != 0 && n > 0)
    std::memcpy(static_cast<void*>(m_Mesh->m_PreviousVertices.data), m_Mesh->m_Vertices.data, 16u * n);
  if (reader.failed == 0) UpdateBounds();
  return reader.failed == 0;
}

Body* ColliderMeshBody::Clone(const char*) const {
  ColliderMesh* copy = m_Mesh ? m_Mesh->Clone() : nullptr;
  if (m_Mesh && !copy) return nullptr;
  ColliderMeshBody* body = Create(copy);
  if (!body) {
    delete copy;
    return nullptr;
  }
  // As with a cloth, the copied vertices already hold the rotation, so only the transform is
  // copied and the box is then placed again.
  body->transform.CopyFrom(transform);
  CopyFilterState(*this, *body);
  body->UpdateBounds();
  return body;
}

void ColliderMeshBody::SetTransform(const Transform& next) {
  NotifyHooks(BodyEvent::kMoving);
  // Needs both the old and the new transform, so it comes before the copy.
  if (m_Mesh) m_Mesh->RotateVertices(transform, next);
  transform.CopyFrom(next);
  UpdateBounds();
}

void ColliderMeshBody::SetTranslation(const Vector4& translation) {
  NotifyHooks(BodyEvent::kMoving);
  Body::SetTranslation(translation);
  UpdateBounds();
}

Body* CreateClothBody(u32 kind) {
  // The high 16 bits are ignored: 0x18003 gives 0x8003 and makes a cloth body.
  const u16 low = static_cast<u16>(kind & 0xFFFF);
  if (low == BodyKind::kCloth) return ClothBody::Create(nullptr);
  if (low == BodyKind::kClothSecond) return ColliderMeshBody::Create(nullptr);
  return nullptr;
}

BodyFactory* CreateClothBodyFactory() { return MakeService<ClothBodyFactory>(ServiceName::kClothBodyFactory); }

}  // namespace Motion
