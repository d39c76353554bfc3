#include "motion/runtime/scratchpool.h"

namespace Motion {

namespace {

// Doubles a table until it has room for needed entries; false when it could not grow.
template <class T>
bool MakeRoom(Array<T, u32>& table, u32 needed) {
  while (table.capacity < needed)
    if (!table.SetCapacity(table.capacity ? table.capacity * 2 : 8)) return false;
  return true;
}

}  // namespace

ScratchPool::ScratchPool() {
  lock.Init();
  chunks.SetCapacity(32);
  used.SetCapacity(40);
  freeRanges.SetCapacity(40);
}

ScratchPool::~ScratchPool() {
  Trim();
  lock.Destroy();
  chunks.Free();
  used.Free();
  freeRanges.Free();
}

void* ScratchPool::Alloc(u32 size) {
  // Chunks double up to 2 GiB: a larger request can never be carved (and its rounding
  // would wrap to a zero-sized block), so it is refused like any allocation that fails.
  if (size > kMaxBlock) return nullptr;
  const u32 granules = (size + kGranule - 1) & ~(kGranule - 1);
  lock.Enter();
  // Room first, so that nothing below fails half-way: an entry for the block, a chunk,
  // and one free range per used block and chunk (there are never more), so that Free
  // always has room for the range it adds.
  if (!MakeRoom(used, used.count + 1) || !MakeRoom(chunks, chunks.count + 1) ||
      !MakeRoom(freeRanges, used.count + chunks.count + 2)) {
    lock.Leave();
    return nullptr;
  }
  s32 best = -1;
  for (u32 i = 0; i < freeRanges.count; ++i)
    if (freeRanges[i].size >= granules && (best < 0 || freeRanges[i].size < freeRanges[best].size))
      best = static_cast<s32>(i);
  Range block;
  if (best >= 0) {
    Range& range = freeRanges[static_cast<u32>(best)];
    block = Range{range.address, granules, range.chunk};
    ++chunks[range.chunk].blocksInUse;
    if (range.size == granules) {
      freeRanges.RemoveSwap(static_cast<u32>(best));
    } else {
      range.address += granules;
      range.size -= granules;
    }
  } else {
    u32 chunkSize = kMinChunk;
    while (chunkSize < granules) chunkSize *= 2;
    s32 idle = -1;
    for (u32 i = 0; i < chunks.count && idle < 0; ++i)
      if (chunks[i].blocksInUse == 0) idle = static_cast<s32>(i);
    u32 c;
    if (idle >= 0) {
      // An idle chunk too small for the request: grow it in place of a new one.
      c = static_cast<u32>(idle);
      void* memory = LibraryRealloc(chunks[c].memory, chunkSize, kGranule);
      if (!memory) {
        lock.Leave();
        return nullptr;
      }
      chunks[c].memory = static_cast<unsigned char*>(memory);
      for (u32 i = 0; i < freeRanges.count; ++i)
        if (freeRanges[i].chunk == c) {
          freeRanges.RemoveSwap(i);
          break;
        }
    } else {
      void* memory = LibraryAlloc(chunkSize, kGranule);
      if (!memory) {
        lock.Leave();
        return nullptr;
      }
      c = chunks.count++;
      chunks[c].memory = static_cast<unsigned char*>(memory);
    }
    chunks[c].size = chunkSize;
    chunks[c].blocksInUse = 1;
    block = Range{chunks[c].memory, granules, c};
    if (granules < chunkSize) freeRanges.data[freeRanges.count++] = Range{chunks[c].memory + granules, chunkSize - granules, c};
  }
  used.data[used.count++] = block;
  lock.Leave();
  return block.address;
}

s32 ScratchPool::Free(void* address) {
  lock.Enter();
  u32 b = 0;
  while (b < used.count && used[b].address != address) ++b;
  if (b == used.count) {
    lock.Leave();
    return 0;
  }
  const Range block = used[b];
  s32 before = -1;
  s32 after = -1;
  for (u32 i = 0; i < freeRanges.count; ++i) {
    const Range& range = freeRanges[i];
    if (range.chunk != block.chunk) continue;
    if (range.address + range.size == block.address) before = static_cast<s32>(i);
    if (range.address == block.address + block.size) after = static_cast<s32>(i);
  }
  if (before >= 0 && after >= 0) {
    freeRanges[static_cast<u32>(before)].size += block.size + freeRanges[static_cast<u32>(after)].size;
    freeRanges.RemoveSwap(static_cast<u32>(after));
  } else if (after >= 0) {
    freeRanges[static_cast<u32>(after)].address -= block.size;
    freeRanges[static_cast<u32>(after)].size += block.size;
  } else if (before >= 0) {
    freeRanges[static_cast<u32>(before)].size += block.size;
  } else {
    // Alloc keeps room for one range per used block and chunk.
    freeRanges.data[freeRanges.count++] = block;
  }
  --chunks[block.chunk].blocksInUse;
  used.RemoveSwap(b);
  lock.Leave();
  return 0;
}

void ScratchPool::Trim() {
  lock.Enter();
  for (u32 c = 0; c < chunks.count;) {
    if (chunks[c].blocksInUse != 0) {
      ++c;
      continue;
    }
    for (u32 i = 0; i < used.count; ++i)
      if (used[i].chunk > c) --used[i].chunk;
    for (u32 i = 0; i < freeRanges.count;) {
      if (freeRanges[i].chunk == c) {
        freeRanges.RemoveSwap(i);
        continue;
      }
      if (freeRanges[i].chunk > c) --freeRanges[i].chunk;
      ++i;
    }
    LibraryFree(chunks[c].memory);
    for (u32 i = c + 1; i < chunks.count; ++i) chunks[i - 1] = chunks[i];
    --chunks.count;
  }
  lock.Leave();
}

}  // namespace Motion
