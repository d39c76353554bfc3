// The cloth bodies: a cloth body (kind 0x8003) owns one cloth, a collider-mesh body
// (kind 4) one deformable triangle mesh that cloths collide with. Their particles and
// vertices are relative to the body's position and turn with its rotation: a new
// rotation turns them, a new position only moves the box. Both are made by the cloth
// module's body factory (from the physics allocator, not a block pool) or around an
// existing cloth or mesh.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/bodyfactory.h"
#include "motion/world/body.h"

namespace Motion {

class ClothObject;
class ColliderMesh;
struct ClothCollider;

class ClothBody final : public Body {
 public:
  // A body around cloth (owned; null for an empty body, which Read fills): its box from
  // the cloth's bounds, every filter word set, the ray-cast word 0 unless the cloth has
  // a triangle hierarchy switch (feature byte 25). Null when no storage could be had.
  static ClothBody* Create(ClothObject* cloth);
  static void operator delete(void* storage) noexcept;
  ~ClothBody() override;

  bool IsKindOf(u16 kind) const override { return kind == BodyKind::kCloth; }
  void Integrate(f32) override {}
  void UpdateSleep(f32, f32, f32, f32) override {}
  void Deactivate() override {}
  void ResetSleep() override {}
  // The cloth's bounds moved by the body's position; hook 0.
  void UpdateBounds() override;
  // The body base chunks, then a new cloth from the cloth factory (none when 0x1101 is
  // missing or names no kind).
  bool Read(ChunkReader& reader) override;
  Body* Clone(const char* name) const override;
  // Hook 12; the particles turned by (current rotation)ᵀ x (new rotation), as the
  // collider-mesh body turns its vertices (queued for the program on the GPU path); the new
  // transform kept; the bounds.
  void SetTransform(const Transform& transform) override;
  // Hook 12; the new position; the bounds. The particles keep their values.
  void SetTranslation(const Vector4& translation) override;
  // One step of the cloth on the processor solver of its kind: the reference following
  // (with a reference-motion record), the integration, the binary groups the cloth has
  // (ops 0 to 2) repeated by the iteration count, the back-stop, maximum-distance,
  // stretching and reference-blend ops it has (3 to 6), with colliders set the collision
  // stage's regular pass over them (every kind; the swept pass when swept collision is
  // set) and, for a cloth with surface samples, its
  // surface-sample pass, the frame attachments, the tear
  // pass (a tearable cloth), the normals and the mapped meshes (a cloth with normals) and
  // the bounds; then the body's box. Nothing for an empty body or a step that is not
  // positive.
  void Step(f32 dt) override;
  // The rounds of ops 0 to 2 in a step (4 unless set).
  void SetIterations(u32 iterations) { m_Iterations = iterations; }
  u32 Iterations() const { return m_Iterations; }
  // Whether the steps test the box, sphere and capsule colliders against the particles'
  // whole motion of the step, the colliders' own motion from their previous to their
  // current transform followed (for fast colliders), instead of where they stand at the
  // step's end. Off unless set; a clone keeps it.
  void SetSweptCollision(bool swept) { m_SweptCollision = swept ? 1 : 0; }
  // The colliders the steps collide the cloth with, in the cloth's frame (its particles'
  // coordinates): count entries from entries, which stay the caller's and must live while
  // they are set. None for a null list or a count of 0.
  void SetColliders(const ClothCollider* entries, u32 count) {
    m_Colliders = count ? entries : nullptr;
    m_ColliderCount = entries ? count : 0;
  }

  ClothObject* m_Cloth = nullptr;
  u32 m_Iterations = 4;
  u8 m_SweptCollision = 0;
  const ClothCollider* m_Colliders = nullptr;
  u32 m_ColliderCount = 0;

 private:
  explicit ClothBody(ClothObject* cloth);
};

class ColliderMeshBody final : public Body {
 public:
  // A body around mesh (owned; null for an empty body); as a cloth body, but its
  // ray-cast word is always 0. Null when no storage could be had.
  static ColliderMeshBody* Create(ColliderMesh* mesh);
  static void operator delete(void* storage) noexcept;
  ~ColliderMeshBody() override;

  bool IsKindOf(u16 kind) const override { return kind == BodyKind::kClothSecond; }
  void Integrate(f32) override {}
  void UpdateSleep(f32, f32, f32, f32) override {}
  void Deactivate() override {}
  void ResetSleep() override {}
  void UpdateBounds() override;
  // The body base chunks, then a new mesh: 0x4401 (vertex count, previous-vertex count,
  // triangle count), 0x4402 (the vertices), 0x4403 (the triangles). A missing chunk, a
  // count the stream cannot hold or a corner past the vertices fails the reader.
  bool Read(ChunkReader& reader) override;
  Body* Clone(const char* name) const override;
  // Hook 12; the vertices turned unless every rotation element moved by at most 1e-4;
  // the new transform kept; the bounds.
  void SetTransform(const Transform& transform) override;
  void SetTranslation(const Vector4& translation) override;

  ColliderMesh* m_Mesh = nullptr;

 private:
  explicit ColliderMeshBody(ColliderMesh* mesh);
};

// The cloth module's body factory: 0x8003 an empty cloth body, 4 an empty collider-mesh
// body (the kind's low 16 bits compared), null for any other kind.
Body* CreateClothBody(u32 kind);

class ClothBodyFactory final : public BodyFactory {
 public:
  Body* Create(u16 kind) override { return CreateClothBody(kind); }
};

}  // namespace Motion
