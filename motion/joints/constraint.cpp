/*
 * Builds, tears down and reads the part that all joints share. A joint made from bodies gets its
 * pair key and reversed flag in the constructor, while one made without bodies starts with an
 * empty key that Read fills from the stream.
 */
#include "motion/joints/constraint.h"

#include <memory>

#include "motion/runtime/chunkreader.h"
#include "motion/runtime/observer.h"
#include "motion/runtime/services.h"
#include "motion/world/body.h"
#include "motion/world/island.h"

namespace Motion {

namespace {

BodyPairKey ConstraintPairKey(Body* a, Body* b) {
  if (!a) return BodyPairKey{};
  return BodyPairKey::Make(a, b);
}

}  // namespace

Constraint::Constraint(Body* a, Body* b) {
  key = ConstraintPairKey(a, b);
  // For two simulated bodies with ids 9 (a) and 4 (b) the key stores b first, so reversed is 1.
  // Without a it stays 0.
  reversed = a && key.first != a ? 1 : 0;
  if (a && b && a->state->IsMoving() && b->state->IsMoving()) {
    a->ResetSleep();
    b->ResetSleep();
  }
}

Constraint::~Constraint() {
  Unlink(PairList::kConstraint);
  if (g_Observer) g_Observer->NotifyJoint(this, 1, userValue);
}

void Constraint::Destroy(u32 flags) {
  // The destructor is virtual, so delete ends in the operator delete of the joint's own kind; the
  // other branch leaves the storage to the caller.
  if (flags & kReleaseMemory)
    delete this;
  else
    std::destroy_at(this);
}

bool Constraint::Read(ChunkReader& reader) {
  reader.Register(static_cast<ListedPair*>(this), TypeCode::kJoint);
  if (reader.FindChunk(0x0301, 8, 3, false)) userValue = reader.ReadU32();
  if (reader.FindChunk(0x2602, 9, 3, false)) {
    // A failed reference only marks the reader; reading goes on and the last line reports the
    // failure.
    if (!reader.ReadReference(&key.first, TypeCode::kBody)) reader.failed = 1;
    if (reader.ReadU8() != 0) {
      if (!reader.ReadReference(&key.second, TypeCode::kBody)) reader.failed = 1;
    } else {
      key.second = nullptr;
    }
  }
  reader.ReadPairLinks(this, TypeCode::kJoint, false);
  if (reader.FindChunk(0x2609, 13, 3, false)) {
    if (!reader.ReadReference(&island, TypeCode::kIsland)) reader.failed = 1;
    islandIndex = reader.ReadS32();
    reversed = reader.ReadU8() != 0 ? 1 : 0;
  }
  return reader.failed == 0;
}

}  // namespace Motion
