// Writes a joint's stream record (the chunks ReadJoint reads): the kind, the base
// chunks and the kind's payloads, the stored descriptor in the stored body order. The
// tests and the fuzz target's seeds build their streams with it.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/chunkreader.h"

namespace Motion {

class ChunkWriter;
class Constraint;

// Where the joint's references point in the reader's object table.
struct JointStreamReferences {
  u32 bodyA = kNullReference;
  u32 bodyB = kNullReference;  // null: the record says there is no second body
  u32 island = kNullReference;
  // The ring links, written (chunk 0x2C03) only when withLinks is set, in the order
  // nextA, nextB, prevA, prevB.
  bool withLinks = false;
  u32 links[4] = {kNullReference, kNullReference, kNullReference, kNullReference};
};

// Nothing for a cast-contact joint, which has no record.
void WriteJoint(ChunkWriter& writer, const Constraint& joint, const JointStreamReferences& references);

}  // namespace Motion
