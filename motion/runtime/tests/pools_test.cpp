/*
 * Checks how the runtime hands out and takes back memory: fixed-size blocks, the set of pools
 * behind the bodies, scratch ranges, temporary buffers and growing arrays. The fixture's m_Host
 * counts what reaches the host allocator, so the tests can tell a reused block from a new one.
 * Much of the work reads the pools' own tables after each step, since the order of the free list
 * and the chunk numbers decide what later calls return. Counts are taken after a pool is built,
 * which leaves its own set-up out of them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "motion/runtime/arrays.h"
#include "motion/runtime/blockpool.h"
#include "motion/runtime/bodyfactory.h"
#include "motion/world/body.h"
#include "motion/runtime/motion.h"
#include "motion/runtime/scratchpool.h"
#include "motion/runtime/services.h"
#include "motion/runtime/tempbuffer.h"
#include "motion/runtime/tests/countingallocator.h"

namespace {

class MotionPools : public RunningMotionLibrary {};

// A free object's first word holds the address of the next free one, so the list needs no storage
// of its own. The result is in the order in which Take would hand the objects out.
std::vector<void*> FreeList(const Motion::BlockPool& pool) {
  std::vector<void*> list;
  for (void* object = pool.freeHead; object; object = *static_cast<void**>(object)) list.push_back(object);
  return list;
}

TEST_F(MotionPools, BlockPoolsCarveBlocksAndTrimTheFreeOnes) {
  auto* pool = new Motion::BlockPool(32, 8, 0, 16);
  EXPECT_EQ(8u, pool->blocks.capacity);
  // Read after the pool and its table of 8 blocks exist, so the increase below is the blocks
  // alone.
  const size_t live = m_Host.Live();
  std::vector<void*> objects;
  for (int i = 0; i < 9; ++i) objects.push_back(pool->Take());
  EXPECT_EQ(2u, pool->blocks.count);  // nine takes, two blocks
  EXPECT_EQ(live + 2, m_Host.Live());
  EXPECT_EQ(9u, pool->liveCount);
  // Objects lie 32 bytes apart, and the first one sits at the very start of its block, with no
  // header before it.
  EXPECT_EQ(static_cast<unsigned char*>(objects[0]) + 32, objects[1]);
  EXPECT_EQ(pool->blocks[1], objects[8]);

  // Last in, first out.
  pool->GiveBack(objects[3]);
  EXPECT_EQ(objects[3], pool->Take());

  // One live object in the first block: the second block goes, the first block's free
  // objects keep their order.
  for (int i : {5, 8, 2, 6, 4, 3, 7, 1}) pool->GiveBack(objects[i]);
  // The list now runs 1, 7, 3, 4, 6, 2, 8, 5, latest first. Object 8 lies in the second block and
  // has to be unlinked from the middle before that block goes.
  pool->Trim();
  EXPECT_EQ(1u, pool->blocks.count);
  EXPECT_EQ(live + 1, m_Host.Live());
  EXPECT_EQ((std::vector<void*>{objects[1], objects[7], objects[3], objects[4], objects[6], objects[2], objects[5]}),
            FreeList(*pool));
  EXPECT_EQ(nullptr, pool->currentBlock);  // the freed block was the current one

  // Everything back: Trim frees the last block and empties the list.
  pool->GiveBack(objects[0]);
  pool->Trim();
  EXPECT_EQ(0u, pool->blocks.count);
  EXPECT_EQ(nullptr, pool->freeHead);
  EXPECT_EQ(live, m_Host.Live());
  delete pool;
}

// The second block has two of its four slots carved when both come back. The two slots never
// handed out must not make it count as in use.
TEST_F(MotionPools, TrimFreesAnEntirelyFreeCurrentBlock) {
  auto* pool = new Motion::BlockPool(16, 4, 0, 16);
  void* keep[4];
  for (void*& object : keep) object = pool->Take();
  void* a = pool->Take();  // the second block is current, one object carved
  void* b = pool->Take();
  pool->GiveBack(b);
  pool->GiveBack(a);
  pool->GiveBack(keep[1]);
  pool->Trim();
  EXPECT_EQ(1u, pool->blocks.count);
  // Both carving fields are reset with the block; otherwise the next Take would carve from freed
  // memory.
  EXPECT_EQ(nullptr, pool->currentBlock);
  EXPECT_EQ(0u, pool->nextSlot);
  EXPECT_EQ((std::vector<void*>{keep[1]}), FreeList(*pool));
  delete pool;
}

TEST_F(MotionPools, ATakeWhoseBlockCannotBeHadChangesNothing) {
  auto* pool = new Motion::BlockPool(64, 2, 0, 16);
  void* first = pool->Take();
  pool->Take();
  // refuseAt is the number of the call to refuse, counted from 0, so the count so far names the
  // next one. Both slots of the first block are taken, which forces the Take to ask for a block.
  m_Host.refuseAt = m_Host.allocations;
  EXPECT_EQ(nullptr, pool->Take());
  EXPECT_EQ(1u, pool->blocks.count);
  EXPECT_EQ(2u, pool->liveCount);
  m_Host.refuseAt = -1;
  EXPECT_NE(nullptr, pool->Take());
  EXPECT_EQ(2u, pool->blocks.count);
  pool->GiveBack(first);
  delete pool;
}

TEST_F(MotionPools, ThePoolSetPublishesItsPoolsAndBuildsBodiesThroughTheChain) {
  Motion::BlockPoolSet& set = *Motion::g_BlockPoolSet;
  // The globals must point at the set's own pools and locks, index by index.
  for (u32 k = 0; k < Motion::BlockPoolSet::kPools; ++k) {
    EXPECT_EQ(set.pools[k], Motion::g_BlockPools[k]);
    EXPECT_EQ(&set.locks[k], Motion::g_BlockPoolLocks[k]);
    EXPECT_EQ(Motion::BlockPoolSet::kSpecs[k].objectSize, set.pools[k]->ObjectSize());
  }
  EXPECT_EQ(8u, set.pools[9]->objectsPerBlock);
  EXPECT_EQ(set.pools[7]->ObjectSize(), set.pools[9]->ObjectSize());
  // The lock numbers in the specs need not match the pool's index: pool 9 names 2 and pool 10
  // names 6.
  EXPECT_EQ(2u, Motion::BlockPoolSet::kSpecs[9].lock);
  EXPECT_EQ(6u, Motion::BlockPoolSet::kSpecs[10].lock);

  // The cloth factory at the head makes no body of these kinds; the data factory does.
  Motion::Body* still = set.CreateBody(1);
  Motion::Body* moving = set.CreateBody(0x8002);
  ASSERT_NE(nullptr, still);
  ASSERT_NE(nullptr, moving);
  EXPECT_EQ(1u, still->state->kind);
  EXPECT_EQ(0x8002u, moving->state->kind);
  // One object comes from each of these two pools, and the deletes at the end have to bring both
  // counts back to 0.
  EXPECT_EQ(1u, set.pools[9]->liveCount);
  EXPECT_EQ(1u, set.pools[10]->liveCount);
  for (u16 kind : {0, 2, 0x8005}) EXPECT_EQ(nullptr, set.CreateBody(kind)) << kind;
  // The cloth factory at the head makes the cloth bodies.
  for (u16 kind : {4, 0x8003}) {
    Motion::Body* cloth = set.CreateBody(kind);
    ASSERT_NE(nullptr, cloth) << kind;
    EXPECT_TRUE(cloth->IsKindOf(kind));
    delete cloth;
  }
  delete still;
  delete moving;
  EXPECT_EQ(0u, set.pools[9]->liveCount);
  EXPECT_EQ(0u, set.pools[10]->liveCount);
}

// Follows one pool through its life, so each step depends on the state the last one left: carve,
// merge, enlarge an idle chunk, add a second, trim.
TEST_F(MotionPools, TheScratchPoolCarvesBestFitBlocksFromChunks) {
  auto* scratch = new Motion::ScratchPool();
  const s32 before = m_Host.allocations;
  void* a = scratch->Alloc(1);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(a) % 128);
  ASSERT_EQ(1u, scratch->chunks.count);
  EXPECT_EQ(0x8000u, scratch->chunks[0].size);
  // Sizes are rounded up to multiples of 128, which also keeps each next block aligned.
  EXPECT_EQ(128u, scratch->used[0].size);
  void* b = scratch->Alloc(200);  // 256 bytes right after a
  EXPECT_EQ(static_cast<unsigned char*>(a) + 128, b);
  EXPECT_EQ(before + 1, m_Host.allocations);

  // Neighbours freed in either order leave one range over the whole chunk.
  for (bool aFirst : {true, false}) {
    if (!aFirst) {
      EXPECT_EQ(a, scratch->Alloc(1));
      EXPECT_EQ(b, scratch->Alloc(200));
    }
    // With a first, b must join the ranges on both sides: 128 + 256 + 32384 = 32768. With b first,
    // b joins the tail and a then joins what follows it.
    scratch->Free(aFirst ? a : b);
    scratch->Free(aFirst ? b : a);
    ASSERT_EQ(1u, scratch->freeRanges.count) << aFirst;
    EXPECT_EQ(scratch->chunks[0].memory, scratch->freeRanges[0].address);
    EXPECT_EQ(0x8000u, scratch->freeRanges[0].size);
    EXPECT_EQ(0u, scratch->chunks[0].blocksInUse);
    EXPECT_EQ(0u, scratch->used.count);
  }
  // An address the pool did not hand out changes nothing.
  int outside = 0;
  // Free answers 0 for an address it does not find among the used blocks.
  EXPECT_EQ(0, scratch->Free(&outside));
  EXPECT_EQ(1u, scratch->freeRanges.count);

  // A larger request reuses the idle chunk by reallocating it to 64 KB.
  void* big = scratch->Alloc(40000);
  ASSERT_EQ(1u, scratch->chunks.count);
  EXPECT_EQ(0x10000u, scratch->chunks[0].size);
  EXPECT_EQ(scratch->chunks[0].memory, big);
  ASSERT_EQ(1u, scratch->freeRanges.count);
  EXPECT_EQ(0x10000u - 40064u, scratch->freeRanges[0].size);
  // Too large for what is left, with no idle chunk: a new 64 KB chunk.
  void* second = scratch->Alloc(0x9000);
  ASSERT_EQ(2u, scratch->chunks.count);
  EXPECT_EQ(0x10000u, scratch->chunks[1].size);

  // Trim frees the idle chunk and renumbers the tables.
  scratch->Free(big);
  scratch->Trim();
  ASSERT_EQ(1u, scratch->chunks.count);
  ASSERT_EQ(1u, scratch->used.count);
  EXPECT_EQ(0u, scratch->used[0].chunk);
  EXPECT_EQ(second, scratch->used[0].address);
  ASSERT_EQ(1u, scratch->freeRanges.count);
  EXPECT_EQ(0u, scratch->freeRanges[0].chunk);
  scratch->Free(second);
  delete scratch;
}

TEST_F(MotionPools, TheScratchTablesGrowPastTheirFirstSizes) {
  auto* scratch = new Motion::ScratchPool();
  std::vector<void*> blocks;
  // 100 blocks of 40 KB: 100 chunks and 100 used blocks, past 32 and 40 entries.
  for (int i = 0; i < 100; ++i) {
    blocks.push_back(scratch->Alloc(40000));
    ASSERT_NE(nullptr, blocks.back()) << i;
  }
  EXPECT_EQ(100u, scratch->chunks.count);
  EXPECT_EQ(100u, scratch->used.count);
  // Every other one back: 50 more free ranges.
  for (int i = 0; i < 100; i += 2) scratch->Free(blocks[i]);
  EXPECT_EQ(50u, scratch->used.count);
  // Each 64 KB chunk has 25472 bytes left after one block, too few for another, so block i lies in
  // chunk i.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(i % 2 ? 1u : 0u, scratch->chunks[i].blocksInUse);
  for (int i = 1; i < 100; i += 2) scratch->Free(blocks[i]);
  scratch->Trim();
  EXPECT_EQ(0u, scratch->chunks.count);
  EXPECT_EQ(0u, scratch->freeRanges.count);
  delete scratch;
}

// 0x80000001 rounds up to 0x80000080, just past a chunk of 2 GiB, and the next doubling does not
// fit in a u32. 0xFFFFFF81 + 127 wraps to 0 and would otherwise look like a tiny request.
TEST_F(MotionPools, TheScratchPoolRefusesBlocksAbove2GiB) {
  auto* scratch = new Motion::ScratchPool();
  // Sizes whose chunk would have to pass 2 GiB, and the ones whose rounding wraps to 0.
  for (u32 size : {0x80000001u, 0xC0000000u, 0xFFFFFF81u, 0xFFFFFFFFu}) {
    EXPECT_EQ(nullptr, scratch->Alloc(size)) << std::hex << size;
  }
  EXPECT_EQ(0u, scratch->chunks.count);
  EXPECT_EQ(0u, scratch->used.count);
  delete scratch;
}

TEST_F(MotionPools, TemporaryBuffersStayOnTheStackUpTo2048Bytes) {
  const s32 allocations = m_Host.allocations;
  const s32 frees = m_Host.frees;
  {
    Motion::TempBuffer small(2048);
    EXPECT_EQ(0x79CB0723u, small.Marker());
    const auto* payload = static_cast<unsigned char*>(small.Payload());
    const auto* buffer = reinterpret_cast<const unsigned char*>(&small);
    // The payload begins at least 16 bytes in and lies wholly inside, so such an object takes more
    // than 2 KB of stack whatever size is asked for.
    EXPECT_TRUE(payload >= buffer + 16 && payload + 2048 <= buffer + sizeof(small)) << "inside the buffer object";
  }
  EXPECT_EQ(allocations, m_Host.allocations);
  {
    Motion::TempBuffer large(2049);
    EXPECT_EQ(0x79CB0724u, large.Marker());
    ASSERT_NE(nullptr, large.Payload());
    // Touches the last of the 2049 bytes.
    static_cast<unsigned char*>(large.Payload())[2048] = 1;
    EXPECT_EQ(allocations + 1, m_Host.allocations);
  }
  EXPECT_EQ(frees + 1, m_Host.frees);
}

struct Record16 {
  u32 words[4];
};

// Counts its destructions in an int outside itself, which must outlive it.
class OwnedProbe final : public Motion::OwnedObject {
 public:
  explicit OwnedProbe(int* destroyed) : m_Destroyed(destroyed) {}
  ~OwnedProbe() override { ++*m_Destroyed; }

 private:
  int* m_Destroyed;
};

TEST_F(MotionPools, ArraysGrowAndShrinkAsTheLibraryExpects) {
  Motion::PtrArray<int> array;
  // The first append makes room for 8 and a full array doubles, so the 9th, 17th and 33rd appends
  // grow it.
  const u32 growth[] = {8, 16, 32, 64};
  u32 step = 0;
  int value = 0;
  for (u32 i = 0; i < 40; ++i) {
    ASSERT_TRUE(array.Append(&value));
    if (i == 0 || i == 8 || i == 16 || i == 32) {
      EXPECT_EQ(growth[step++], array.capacity) << i;
    }
  }
  array.SetCapacity(0);
  EXPECT_EQ(nullptr, array.data);
  EXPECT_EQ(0u, array.count);
  EXPECT_EQ(0u, array.capacity);

  Motion::SmallPtrArray<int> small;
  small.Grow();
  EXPECT_EQ(8u, small.capacity);
  small.Free();

  Motion::InlineArray<Record16> records;
  EXPECT_TRUE(records.IsInline());
  records.Append(Record16{{1, 2, 3, 4}});
  EXPECT_TRUE(records.IsInline());
  // One record fits inside the array object itself; the later ones push the contents out to
  // allocated storage, and the records already there must move along.
  records.Append(Record16{{5, 6, 7, 8}});
  records.Append(Record16{{9, 9, 9, 9}});
  EXPECT_FALSE(records.IsInline());
  EXPECT_EQ(4u, records.capacity);
  EXPECT_EQ(5u, records[1].words[0]);
  records.SetCapacity(0);
  EXPECT_TRUE(records.IsInline());
  // Asking for 0 drops the records, but the inline place remains, so the capacity is 1.
  EXPECT_EQ(1u, records.capacity);
  EXPECT_EQ(0u, records.count);
  records.Append(Record16{{1, 2, 3, 4}});
  records.Append(Record16{{5, 6, 7, 8}});
  records.SetCapacity(1);  // the first record goes back inside
  EXPECT_TRUE(records.IsInline());
  EXPECT_EQ(1u, records.count);
  EXPECT_EQ(4u, records[0].words[3]);

  int destroyed = 0;
  // The record itself is on the stack: Release ends the owned object and frees the storage, but
  // not the record. The count and capacity are cleared along with the pointer.
  Motion::ClothRecord record{new OwnedProbe(&destroyed), 7, Motion::LibraryAlloc(64), 3, 4};
  Motion::ClothRecord::Release(&record);
  EXPECT_EQ(1, destroyed);
  EXPECT_EQ(nullptr, record.data);
  EXPECT_EQ(0u, record.count);
  EXPECT_EQ(0u, record.capacity);
  Motion::ClothRecord empty{nullptr, 0, nullptr, 0, 0};
  Motion::ClothRecord::Release(&empty);  // nothing owned, no storage
  EXPECT_EQ(1, destroyed);
}

}  // namespace
