// Navigation cells of a collision map: the static cells' reader, marks and releases.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/navcells.h"
#include "tools/pack/packwriter.h"

namespace {

struct CellSource {
  u16 zone;
  u16 offset;
  u32 value;
  u16 listCounts[2];
};

// Builds the cell data as the reader expects it: a 16-bit count, then the cells. The count is
// passed apart from the cells so that a test can claim more than it writes.
std::vector<u8> CellBytes(bool big, u32 version, const std::vector<CellSource>& cells, u32 count) {
  pack::OrderedBytes out;
  out.big = big;
  out.U16(count);
  for (const CellSource& c : cells) {
    out.U16(c.zone);
    out.U16(c.offset);
    out.U32(c.value);
    // Version 21 has no lists at all, so a cell is just its eight bytes.
    if (version == 21) continue;
    for (u16 n : c.listCounts) {
      out.U16(n);
      for (u16 i = 0; i < n; ++i) {
        // Below version 8 a list entry is a 12-byte block; otherwise it is an 8-byte record whose
        // values follow its index, so entry 1 holds 2, 0x201 and 0xABCD0001.
        if (version < 8) {
          out.Zeros(12);
        } else {
          out.U16(i + 1);
          out.U16(0x200 + i);
          out.U32(0xABCD0000u + i);
        }
      }
    }
  }
  return out.data;
}

class NavCells : public testing::Test {
 protected:
  void SetUp() override {
    m_Zones[0].base = m_ZoneBytes;
    // The second zone starts halfway into the buffer, so a cell resolved against the wrong zone
    // gives a different address.
    m_Zones[1].base = m_ZoneBytes + 64;
    data.zones = m_Zones;
    data.zoneCount = 2;
  }
  void TearDown() override {
    FreeStaticCells(data);
    ReleaseAllDynamicCells(nullptr, data);
    // The marked list goes after the cells, because releasing a dynamic cell also takes its mark
    // out of this list. The hooks are cleared last, since that release calls them.
    mem::AllocatorFree(data.marked);
    SetCollisionNavHooks({});
  }
  bool Read(std::vector<u8> bytes, bool big, u32 version) {
    // The bytes and the stream are kept in the fixture because AtEnd asks for the stream's
    // position after the reader is gone.
    m_Bytes = std::move(bytes);
    m_Stream = std::make_unique<MemoryStream>(m_Bytes.data(), static_cast<u32>(m_Bytes.size()));
    StreamReader reader(m_Stream.get(), big);
    return ReadCells(reader, data, version);
  }
  bool AtEnd() const { return m_Stream->Tell() == m_Stream->GetSize(); }

  CollisionNavData data;
  u8 m_ZoneBytes[128] = {};

 private:
  NavZone m_Zones[2];
  std::vector<u8> m_Bytes;
  std::unique_ptr<MemoryStream> m_Stream;
};

TEST_F(NavCells, VersionsDecideWhatFollowsEachCell) {
  const std::vector<CellSource> cells = {{0, 8, 0x11, {1, 2}}, {1, 4, 0x22, {0, 3}}};
  for (bool big : {false, true}) {
    // One version for each layout: 12-byte blocks at 7, no lists at 21, 8-byte records at 30.
    for (u32 version : {7u, 21u, 30u}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (big ? " big-endian" : ""));
      ASSERT_TRUE(Read(CellBytes(big, version, cells, 2), big, version));
      EXPECT_TRUE(AtEnd());
      ASSERT_EQ(2u, data.staticCount);
      EXPECT_EQ(2u, data.staticCountCopy);
      const NavCell& second = data.staticCells[1];
      // Zone 1 begins at byte 64 and the cell's offset is 4, so its data is at byte 68.
      EXPECT_EQ(m_ZoneBytes + 64 + 4, second.data);
      EXPECT_EQ(0x22u, second.value);
      if (version == 30) {
        ASSERT_EQ(2u, data.staticCells[0].lists[1].count);
        EXPECT_EQ(0x201u, data.staticCells[0].lists[1].records[1].second);
        EXPECT_EQ(0xABCD0001u, data.staticCells[0].lists[1].records[1].word);
        EXPECT_EQ(3u, second.lists[1].count);
        // The second cell's first list is empty: it is marked.
        ASSERT_EQ(1u, data.markedCount);
        EXPECT_EQ(1u, data.marked[0]);
        EXPECT_EQ(NavCell::kMarked, second.flags);
        EXPECT_EQ(0u, data.staticCells[0].flags);
      } else {
        // At version 7 the blocks are consumed, as the end of the stream shows, but no records are
        // kept and an empty list marks nothing.
        EXPECT_EQ(0u, data.markedCount);
        EXPECT_EQ(nullptr, second.lists[1].records);
      }
      FreeStaticCells(data);
      // The next pass expects the marks of its own read alone, so the count starts again from
      // zero.
      data.markedCount = 0;
    }
  }
  // A count of zero is a successful read that leaves no cell array.
  EXPECT_TRUE(Read(CellBytes(false, 30, {}, 0), false, 30));
  EXPECT_EQ(nullptr, data.staticCells);
}

TEST_F(NavCells, DamagedCellDataIsRefusedWithNothingKept) {
  const struct {
    const char* what;
    u32 version;
    std::vector<u8> bytes;
  } cases[] = {
      {"more cells than bytes", 30, CellBytes(false, 30, {{0, 0, 0, {1, 1}}}, 0x7000)},
      {"a link list past the end", 30, [] {
         std::vector<u8> b = CellBytes(false, 30, {{0, 0, 0, {1, 40}}}, 1);
         // The count still says 40 records, but 39 of them are cut off, leaving one.
         b.resize(b.size() - 8 * 39);
         return b;
       }()},
      {"an old block past the end", 7, [] {
         std::vector<u8> b = CellBytes(false, 7, {{0, 0, 0, {0, 3}}}, 1);
         // Three blocks need 36 bytes and one byte is missing.
         b.resize(b.size() - 1);
         return b;
       }()},
      {"a zone the map does not have", 30, CellBytes(false, 30, {{0, 0, 0, {0, 1}}, {2, 0, 0, {1, 1}}}, 2)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Read(c.bytes, false, c.version)) << c.what;
    EXPECT_EQ(0u, data.staticCount) << c.what;
    EXPECT_EQ(nullptr, data.staticCells) << c.what;
    // In the last case the first cell is good and has an empty first list, so it is marked before
    // the second cell names zone 2, where only 0 and 1 exist. The failure has to undo that mark.
    EXPECT_EQ(0u, data.markedCount) << c.what << ": the marks of the cells read went too";
  }
}

TEST_F(NavCells, TheMarkedListGrowsByAHundredAndUnmarkTakesTheLast) {
  data.staticCount = 300;
  data.staticCells = static_cast<NavCell*>(mem::AllocatorAlloc(300 * sizeof(NavCell), 8));
  // Zeroed cells have no flags, lists or data, so marking is all that changes them.
  std::memset(static_cast<void*>(data.staticCells), 0, 300 * sizeof(NavCell));
  EXPECT_EQ(0u, data.markedCapacity);
  ASSERT_TRUE(MarkCell(data, 0));
  EXPECT_EQ(100u, data.markedCapacity);
  for (u32 i = 1; i < 100; ++i) ASSERT_TRUE(MarkCell(data, i));
  EXPECT_EQ(100u, data.markedCapacity);
  // The first hundred marks fill the list exactly; the 101st makes it grow from 100 to 200.
  ASSERT_TRUE(MarkCell(data, 100));
  EXPECT_EQ(200u, data.markedCapacity);
  EXPECT_EQ(101u, data.markedCount);
  EXPECT_FALSE(MarkCell(data, 300)) << "no such cell";

  UnmarkCell(data, 5);
  EXPECT_EQ(100u, data.markedCount);
  // Every cell was marked in order, so position 5 held cell 5. The last entry, cell 100, moves
  // into the gap, which means the list does not keep its order.
  EXPECT_EQ(100u, data.marked[5]);
  UnmarkCell(data, 5);  // absent: nothing
  EXPECT_EQ(100u, data.markedCount);
  EXPECT_EQ(&data.staticCells[7], GetCell(data, 7));
  EXPECT_EQ(nullptr, GetCell(data, 300));
}

// The hooks' lambdas capture nothing, so what they see is recorded in globals, which the test
// empties before use.
std::vector<u32> g_Unlinked;
std::vector<u32> g_Gone;

TEST_F(NavCells, ReleasesSkipFreeCellsAndPutTheOthersOnTheFreeList) {
  SetCollisionNavHooks({[](CollisionNavData* d, u32 link) {
                          g_Unlinked.push_back(link);
                          // The hook itself takes the link off its cell's count. The high byte of
                          // the link picks the dynamic cell and 2 is the number of static cells:
                          // 0x007 gives index 2.
                          --GetCell(*d, 2 + (link >> 8))->linkCount;
                        },
                        [](void*, CollisionNavData*, u32 index) { g_Gone.push_back(index); }});
  g_Unlinked.clear();
  g_Gone.clear();
  data.staticCount = 2;
  data.staticCells = static_cast<NavCell*>(mem::AllocatorAlloc(2 * sizeof(NavCell), 8));
  std::memset(static_cast<void*>(data.staticCells), 0, 2 * sizeof(NavCell));
  data.dynamicCount = 4;
  data.dynamicCells = static_cast<NavCell*>(mem::AllocatorAlloc(4 * sizeof(NavCell), 8));
  std::memset(static_cast<void*>(data.dynamicCells), 0, 4 * sizeof(NavCell));
  // Three of the four dynamic cells are in use. Cell 1 is the whole free list: the head names it
  // and its next is -1, the end.
  data.dynamicUsed = 3;
  data.freeHead = 1;
  data.dynamicCells[1].flags = NavCell::kFree;
  data.dynamicCells[1].nextFree = -1;
  // Dynamic cell 0 (index 2): two links in its own array, its own data, marked.
  NavCell& first = data.dynamicCells[0];
  // Eight bytes hold the capacity of four 16-bit links, of which two are filled.
  first.links = static_cast<u16*>(mem::AllocatorAlloc(8, 8));
  first.links[0] = 0x003;
  first.links[1] = 0x007;
  first.linkCount = 2;
  first.linkCapacity = 4;
  first.data = static_cast<u8*>(mem::AllocatorAlloc(16, 8));
  first.flags = NavCell::kOwnsData;
  // One dynamic and one static cell are marked, to show later that a release removes only the mark
  // of its own cell.
  ASSERT_TRUE(MarkCell(data, 2));
  ASSERT_TRUE(MarkCell(data, 0));

  // The link table names dynamic cell 2 (index 4); a record not in use and one naming no cell
  // are left.
  data.linkCount = 3;
  data.linkTable = static_cast<NavLinkRecord*>(mem::AllocatorAlloc(3 * sizeof(NavLinkRecord), 8));
  std::memset(data.linkTable, 0, 3 * sizeof(NavLinkRecord));
  // The first field is a cell index that counts the static cells first, so 4 is dynamic cell 2.
  // The fifth tells whether the record is in use, which is why cell 5 in the next record survives.
  data.linkTable[0] = {4, 0, 0, 0, 1, {}};
  data.linkTable[1] = {5, 0, 0, 0, 0, {}};
  data.linkTable[2] = {NavLinkRecord::kNoCell, 0, 0, 0, 1, {}};
  data.linkTableWord = 9;
  ClearLinkTable(nullptr, data);
  EXPECT_EQ((std::vector<u32>{4}), g_Gone);
  EXPECT_EQ(nullptr, data.linkTable);
  EXPECT_EQ(0u, data.linkCount);
  EXPECT_EQ(0xFFFFu, data.linkTableField);
  EXPECT_EQ(0u, data.linkTableWord);
  EXPECT_EQ(2u, data.dynamicUsed);
  // The released cell goes to the front of the free list, which now runs 2, 1, end. These are
  // positions among the dynamic cells, not indices that include the static ones.
  EXPECT_EQ(2, data.freeHead);
  EXPECT_EQ(1, data.dynamicCells[2].nextFree);
  ReleaseDynamicCell(nullptr, data, 4);  // free already: nothing
  ReleaseDynamicCell(nullptr, data, 1);  // a static cell: nothing
  EXPECT_EQ(2u, data.dynamicUsed);

  g_Gone.clear();
  ReleaseAllDynamicCells(nullptr, data);
  // Dynamic cells 1 and 2 are on the free list, so only 0 and 3 are reported, as indices 2 and 5.
  EXPECT_EQ((std::vector<u32>{2, 5}), g_Gone) << "free cells are skipped";
  EXPECT_EQ((std::vector<u32>{7, 3}), g_Unlinked) << "the last link first";
  ASSERT_EQ(1u, data.markedCount);
  EXPECT_EQ(0u, data.marked[0]);
  // The array is gone and the counts are zero, the state in which TearDown calls the same release
  // again.
  EXPECT_EQ(nullptr, data.dynamicCells);
  EXPECT_EQ(-1, data.freeHead);
  EXPECT_EQ(0u, data.dynamicCount);
  EXPECT_EQ(0u, data.dynamicUsed);
}

}  // namespace
