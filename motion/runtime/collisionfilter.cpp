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

}  // namespace Motion
