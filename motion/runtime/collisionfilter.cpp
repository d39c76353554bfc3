/*
 * Fills a filter from a chunk's payload, either as a whole or piece by piece, joining each 64-bit
 * flag word from two 32-bit reads.
 */
#include "motion/runtime/collisionfilter.h"

#include "motion/runtime/chunkreader.h"

namespace Motion {

bool CollisionFilter::Read(ChunkReader& reader) {
  if (!reader.CountFits(6, 4)) return false;
  u32 words[6];
  for (u32& word : words) word = reader.ReadU32();
  collisionFlags = static_cast<u64>(words[1]) << 32 | words[0];
  responseFlags = static_cast<u64>(words[3]) << 32 | words[2];
  localCollisionFlags = words[4];
  localResponseFlags = words[5];
  return true;
}

void CollisionFilter::ReadPartial(ChunkReader& reader) {
  // With 12 bytes left, collisionFlags takes 8 and the other 4 stay unread, so a 64-bit word is
  // never half updated.
  if (reader.PayloadLeft() < 8) return;
  // The low word gets its own statement because C++ does not fix the evaluation order of the
  // operands of |.
  u64 low = reader.ReadU32();
  collisionFlags = static_cast<u64>(reader.ReadU32()) << 32 | low;
  if (reader.PayloadLeft() < 8) return;
  low = reader.ReadU32();
  responseFlags = static_cast<u64>(reader.ReadU32()) << 32 | low;
  if (reader.PayloadLeft() < 4) return;
  localCollisionFlags = reader.ReadU32();
  if (reader.PayloadLeft() < 4) return;
  localResponseFlags = reader.ReadU32();
}

}  // namespace Motion
