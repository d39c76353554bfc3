// The static body (kind 1): a body made of shapes that the world never moves by
// itself, and the base of the rigid body. It owns its shape entries (and their shapes):
// one entry is held inside the body, more move to the library allocator, doubling. A
// removed shape leaves a hole (null shape) that the next added shape reuses.
#pragma once

#include "motion/world/body.h"

namespace Motion {

class Shape;

// The entry flags.
namespace EntryFlag {
inline constexpr u8 kMass = 0x01;      // counts for the mass, centre and inertia
inline constexpr u8 kValid = 0x02;     // takes part in collision at all
inline constexpr u8 kCollides = 0x04;  // pairs are made for it (with kValid)
inline constexpr u8 kResponds = 0x08;  // its contacts are solved (with kValid)
inline constexpr u8 kFlagged = 0x10;   // the body joins flagged-body set 0
inline constexpr u8 kReset = kMass | kValid | kCollides | kResponds;
}  // namespace EntryFlag

struct ShapeEntry {
  Shape* shape;                     // null: a hole
  const Transform* localTransform;  // g_IdentityTransform or a pooled record of the entry's own
  u64 rayCastFlags;
  u64 collisionFlags;
  u64 responseFlags;
  u32 localCollisionFlags;
  u32 localResponseFlags;
  f32 entryMass;
  u8 entryFlags;
};

class StaticBody : public Body {
 public:
  // The most entries a body holds (16-bit count and capacity).
  static constexpr u32 kMaxEntries = 0x7FFF;

  // A new static body from its pool (kind 1, bounds a point at the origin), or null.
  static StaticBody* Create(const char* name);
  // Gives the storage back to the static-body pool.
  static void operator delete(void* storage) noexcept;
  // Removes every entry, the last first: the observer's body-shape callback (event 1),
  // the shape destroyed, its transform record given back.
  ~StaticBody() override;

  bool IsKindOf(u16 kind) const override { return kind == BodyKind::kStatic; }
  void Integrate(f32) override {}
  void UpdateSleep(f32, f32, f32, f32) override {}
  void Deactivate() override {}
  void ResetSleep() override {}
  void SetAllCollisionFlags(u64 flags) override;
  void SetAllResponseFlags(u64 flags) override;
  void SetAllLocalCollisionFlags(u32 flags) override;
  void SetAllLocalResponseFlags(u32 flags) override;
  void SetAllRayCastFlags(u64 flags) override;
  void SetAllCollides(bool collides) override;
  void SetAllResponds(bool responds) override;
  // The union of the live entries' world boxes, or the point at the translation when
  // there is none, into the state's bounds.
  void UpdateBounds() override;
  // The body base chunks, then the static body's (0x0E01 transform, 0x0E02 entry count,
  // then per entry 0x0E04 (a hole) or 0x0E03). More than 0x7FFF entries fail the reader
  // and read none; an entry whose shape is not in the reader's table yet stays a hole
  // until SettleEntries finds it resolved.
  bool Read(ChunkReader& reader) override;
  Body* Clone(const char* name) const override;
  // The base, then every entry's valid bit = its mass bit or kinematic.
  void SetKinematic(bool kinematic) override;
  // Hook 12, the values, the bounds, hook 0.
  void SetTransform(const Transform& transform) override;
  void SetTranslation(const Vector4& translation) override;

  // The shape in the first hole, else in a new entry, placed by the local transform:
  // all filter words -1, mass 1000 x volume for convex kinds (0 otherwise), flags
  // kReset (a non-convex shape on a moving, non-kinematic body is not valid and has no
  // mass). Unions, bounds, hook 0. Its index, or -1 (nothing attached) when the body is
  // full or storage could not be had.
  virtual s32 AddShape(Shape* shape, const Transform& local);
  // The local transform (the shared identity record when within 1e-6 of it); update:
  // bounds and hook 0 and the bounds-stale byte cleared, else the byte set.
  virtual void SetShapeTransform(u32 index, const Transform& local, bool update);
  // The same for the local translation alone.
  virtual void SetShapePosition(u32 index, const Vector4& translation, bool update);
  // The observer's body-shape callback (event 1), the shape destroyed, its transform
  // record given back, the slot left as a hole (trailing holes dropped, the entry count
  // 0 with the last live entry); unions, the flagged state when the entry was flagged,
  // the pairs forget the index (ForgetShape), bounds and hook 1. Nothing for a hole.
  virtual void RemoveShape(u32 index);

  // The narrow phase forgets the shape index of this body: every trigger pair drops its
  // shape pairs with it (an emptied pair ends) and every contact pair gives back its
  // manifolds.
  void ForgetShape(u32 index);
  // Entry bit 4 with the body's flagged-set mask: setting it sets mask bit 0 (hook 4 when
  // it was clear); clearing the last flagged entry raises hook 5 and clears the bit.
  void SetShapeFlagged(u32 index, bool flagged);

  // Every entry, the last first: the observer's body-shape callback (event 1), the shape
  // destroyed, its transform record given back; the entry count becomes 0. Neither the
  // mass nor the bounds are refreshed.
  void RemoveAllShapes();
  // Entry index's world placement: the body's transform for an entry on the identity
  // record, else body rotation x entry rotation and the entry translation mapped by the
  // body.
  void GetShapeWorldTransform(u32 index, Transform* out) const;
  // UpdateBounds, then NotifyHooks(event).
  void UpdateBoundsAndNotify(u32 event);
  // The state's filter unions and no-colliding bit and the body's no-responding bit from
  // the live entries.
  void RecomputeUnions();
  // After the reader resolved its references: entries whose shape stayed null become
  // holes; the live count, unions and bounds follow when one did.
  void SettleEntries();
  // Shape clones of the source's live entries with its filters, flags and transform.
  static void CopyShapes(const StaticBody& source, StaticBody& target);

  ShapeEntry& Entry(u32 index) { return entries[index]; }
  const ShapeEntry& Entry(u32 index) const { return entries[index]; }
  u32 EntryCount() const { return entryCount; }
  bool IsHeapArray() const { return entries != &m_InnerEntry; }

  u8 boundsStale = 0;
  ShapeEntry* entries;
  u16 entryCount = 0;  // holes included
  u16 entryCapacity = 1;
  u32 liveCount = 0;

 protected:
  explicit StaticBody(const char* name);
  // Room for n entries (doubling from the current capacity); false when it could not
  // be had.
  bool ReserveEntries(u32 n);
  // A fresh entry: identity record, filter words -1, mass 0, flags kReset.
  static void ResetEntry(ShapeEntry& entry);

 private:
  bool ReadEntry(ChunkReader& reader, ShapeEntry& entry);
  ShapeEntry m_InnerEntry;
};

}  // namespace Motion
