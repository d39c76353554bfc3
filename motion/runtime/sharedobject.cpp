#include "motion/runtime/sharedobject.h"

#include "motion/runtime/chunkreader.h"

namespace Motion {

void SharedObject::ReadSharedHeader(ChunkReader& reader) {
  userData = reader.FindChunk(0x0301, 8, 3, false) ? reader.ReadU32() : 0;
  if (!reader.FindChunk(0x0501, 4, 1, false)) return;
  const s32 holds = reader.ReadS32();
  if (holds < 0) {
    reader.failed = 1;  // a hold count cannot be negative
    return;
  }
  // Raising adds the missing holds at once (a count near 2^31 must not loop).
  const s32 missing = holds - userCount.load(std::memory_order_relaxed);
  if (missing > 0) {
    userCount.fetch_add(missing, std::memory_order_relaxed);
    refCount.fetch_add(missing, std::memory_order_relaxed);
  }
  // Lowering never drops the last hold: the object is still being read.
  while (userCount.load(std::memory_order_relaxed) > holds && refCount.load(std::memory_order_relaxed) > 1) {
    userCount.fetch_sub(1, std::memory_order_relaxed);
    Release();
  }
}

}  // namespace Motion
