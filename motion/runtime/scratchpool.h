// The scratch pool of "MemoryManager": large temporary buffers for worker tasks,
// carved in 128-byte granules, best fit, from chunks of at least 32 KB (a power of two,
// alignment 128) so that warm steps make no allocator call. Every byte of a chunk lies
// in one used block or one free range; a chunk with no block in use is one free range.
// One lock around every operation: worker tasks borrow buffers concurrently.
#pragma once

#include "keel/core/types.h"
#include "keel/thread/criticalsection.h"
#include "motion/runtime/arrays.h"
#include "motion/runtime/registeredobject.h"
#include "motion/runtime/service.h"

namespace Motion {

class ScratchPool final : public Service, public RegisteredObject {
 public:
  using RegisteredObject::operator new;
  using RegisteredObject::operator delete;

  static constexpr u32 kGranule = 128;
  static constexpr u32 kMinChunk = 0x8000;

  struct Chunk {
    unsigned char* memory;
    u32 size;
    u32 blocksInUse;
  };
  // A used block or a free range.
  struct Range {
    unsigned char* address;
    u32 size;
    u32 chunk;  // index in the chunk table
  };

  // The tables start with room for 32 chunks, 40 used blocks and 40 free ranges and
  // double when full; Ready() is false when that first room could not be had.
  ScratchPool();
  // Trims; chunks that still hold blocks stay allocated.
  ~ScratchPool() override;
  bool Ready() const { return chunks.data && used.data && freeRanges.data; }

  // The largest block the pool hands out.
  static constexpr u32 kMaxBlock = 0x80000000u;

  // A block of at least size bytes (alignment 128), or null when no memory could be had
  // or size is above kMaxBlock.
  void* Alloc(u32 size);
  // Gives a block back and merges it with the free ranges beside it; an address the
  // pool did not hand out changes nothing. Answers 0.
  s32 Free(void* address);
  // Frees the chunks with no block in use and renumbers the tables.
  void Trim() override;

  Array<Chunk, u32> chunks;
  Array<Range, u32> used;
  Array<Range, u32> freeRanges;
  Keel::CriticalSection lock;
};

}  // namespace Motion
