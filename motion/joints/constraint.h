// The constraint base of every joint: the two bodies in pair-key order with their ids,
// the links in both bodies' constraint rings, the host's value, the island link, and
// whether the stored body order is the opposite of the creator's. Kinds: 1
// point-to-point, 2 six degrees of freedom, 3 hinge, 4 custom (rows from a host
// callback), 5 spherical, 6 cast contact (one-step joints of the swept stage).
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/allocator.h"
#include "motion/world/pairlist.h"

namespace Motion {

class ChunkReader;
class Island;

namespace JointKind {
inline constexpr u32 kPointToPoint = 1;
inline constexpr u32 kSixDof = 2;
inline constexpr u32 kHinge = 3;
inline constexpr u32 kCustom = 4;
inline constexpr u32 kSpherical = 5;
inline constexpr u32 kCastContact = 6;
}  // namespace JointKind

// The second interface of a joint: one operation that destroys the object.
class Destroyable {
 public:
  virtual void Destroy(u32 flags) = 0;

 protected:
  ~Destroyable() = default;
};

class Constraint : public ListedPair, public Destroyable, public LibraryObject {
 public:
  // Destroy's flag: give the memory back too.
  static constexpr u32 kReleaseMemory = 1;

  // The teardown: unlinks the joint from both bodies' rings when it is still linked,
  // then tells the observer (event 1 with userValue). Each kind's operator delete gives
  // the memory back to where it came from (the library allocator, or the cast-contact
  // pool).
  ~Constraint() override;
  Constraint(const Constraint&) = delete;
  Constraint& operator=(const Constraint&) = delete;

  // The teardown; with kReleaseMemory also the memory.
  void Destroy(u32 flags) override;
  // A new joint of the same kind between a and b, its descriptor a copy of this one's
  // stored descriptor as if the caller had named it for a and b in that order. Null
  // when no memory could be had, and always for a cast-contact joint.
  virtual Constraint* Clone(Body* a, Body* b) const = 0;
  virtual u32 GetKind() const = 0;
  // Registers the joint (type code 0x9FB9) and reads the base chunks: the user value
  // (0x0301), the bodies (0x2602), their ids and ring links (0x2C02, 0x2C03) and the
  // island link with the reversed flag (0x2609). The kinds then read their payloads.
  // True when the reader has not failed.
  virtual bool Read(ChunkReader& reader);
  // The stored descriptor (the kind's record: pivots, descriptor or rows).
  virtual const void* GetDescriptor() const = 0;

  s32 listIndex = -1;
  u32 userValue = 0;
  u8 reversed = 0;  // the stored order of the bodies is the opposite of the creator's
  Island* island = nullptr;
  s32 islandIndex = -1;

 protected:
  // Stores a and b in pair-key order (a simulated body first, otherwise the smaller
  // id; a null b stays second) and sets reversed when that swapped them. When both
  // bodies exist and are simulated, both are woken (their rest state reset). Both null:
  // a joint to be read from a stream.
  Constraint(Body* a, Body* b);
};

}  // namespace Motion
