/*
 * Checks the loading and editing of draw range lists and their index and vertex chunks. The tests
 * build stored records word by word with a small byte builder, feed them through a memory stream
 * to the loaders and compare the fields that come out. The first word of a list record selects its
 * version and form, which decide how many words follow for each range. Damaged records must give
 * null instead of a partly filled list. The last test edits a list in memory without any stored
 * record.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "contrib/rx3/sources/core/rx3_rangelist.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/tests/grd_testdevice.h"

namespace {

// Little-endian words and half-words of a stored record.
struct RangeListBytes {
  std::vector<u8> bytes;
  RangeListBytes& W(u32 v) {
    // Lowest byte first: 0xDDCCBBAA is stored as AA BB CC DD. Returning the builder lets a whole
    // record be written as one chain.
    for (u32 i = 0; i < 4; ++i) bytes.push_back(static_cast<u8>(v >> (8 * i)));
    return *this;
  }
  RangeListBytes& H(u16 v) {
    bytes.push_back(static_cast<u8>(v));
    bytes.push_back(static_cast<u8>(v >> 8));
    return *this;
  }
};

class RX3RangeList : public ::testing::Test {
 protected:
  void SetUp() override {
    grdtest::BeginDeviceTest();
    ASSERT_NE(grdtest::StartPlainDevice(), nullptr);
  }
  void TearDown() override { grdtest::EndDeviceTest(); }
  // The stream and reader end with this call while the list lives on in the caller's pointer, so a
  // loaded list cannot depend on them.
  static std::unique_ptr<RX3_RangeList> Load(RangeListBytes& data, bool swap = false) {
    MemoryStream stream(data.bytes.data(), static_cast<u32>(data.bytes.size()));
    StreamReader reader(&stream, false);
    return std::unique_ptr<RX3_RangeList>(LoadRangeList(reader, swap));
  }
  // One index chunk of three 16-bit indices.
  static void IndexChunk(RangeListBytes& data, u32 marker, u32 extra) {
    data.W(marker).W(3).W(2);
    // Just the markers above 0xC0DE0000 carry this additional word; writing it for the plain
    // marker would shift the words after it.
    if (marker > 0xC0DE0000u) data.W(extra);
    data.W(17).H(0x0102).H(0x0304).H(0x0506);
  }
};

TEST_F(RX3RangeList, VersionsDecideWordsOfEachRange) {
  // Version 1: no word 0 (it becomes -1); version 6 also stores word 1.
  RangeListBytes v1;
  // After the four header words each range takes three here: 6, 0, 0xAA is count 6 from start 0,
  // and 3, 6, 0xBB is count 3 from start 6.
  v1.W(1).W(2).W(1).W(0).W(6).W(0).W(0xAA).W(3).W(6).W(0xBB);
  IndexChunk(v1, 0xC0DE0000u, 0);
  auto list = Load(v1);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetRangeCount(), 2u);
  EXPECT_EQ(list->GetRange(0).count, 6u);
  EXPECT_EQ(list->GetRange(1).start, 6u);
  EXPECT_EQ(list->GetRange(0).word0, ~0u);
  EXPECT_EQ(list->GetRange(1).word0, ~0u);
  // The 17 written by IndexChunk ends up as the list's vertex count.
  EXPECT_EQ(list->GetVertexCount(), 17u);

  RangeListBytes v6;
  // Five words for the one range: count 6, start 0, a word the test does not check, then 5 for
  // word0 and 9 for word1.
  v6.W(6).W(1).W(1).W(0).W(6).W(0).W(0).W(5).W(9);
  IndexChunk(v6, 0xC0DE0000u, 0);
  list = Load(v6);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetRange(0).word0, 5u);
  EXPECT_EQ(list->GetRange(0).word1, 9u);
}

TEST_F(RX3RangeList, IndexChunkWithExtraMarkerReadsItsWordAndSwapsIndices) {
  RangeListBytes data;
  data.W(2).W(1).W(1).W(0).W(3).W(0).W(0).W(1);
  IndexChunk(data, 0xC0DE0001u, 0x77);
  auto list = Load(data, true);
  ASSERT_NE(list, nullptr);
  RX3_IndexChunk* chunk = list->GetChunk(0);
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->userWord, 0x77u);
  EXPECT_EQ(chunk->first, 17u);
  void* indices = nullptr;
  ASSERT_TRUE(RX3_IndexChunk::Lock(chunk, &indices));
  // The index 0x0102 is stored as 02 01; with swapping asked for, the two bytes change places and
  // read as 0x0201.
  EXPECT_EQ(static_cast<u16*>(indices)[0], 0x0201);
  RX3_IndexChunk::Unlock(chunk);
}

TEST_F(RX3RangeList, PrimitiveListFormReadsOneIndexWordPerRange) {
  RangeListBytes data;
  // Version 5 of form 0x1000: a vertex count, then per range its dropped pairs (u16).
  data.W(0x1005).W(2).W(12).W(40);
  data.W(6).W(0).W(0).W(1).W(1).H(1).H(2);
  data.W(6).W(6).W(0).W(2).W(0);
  auto list = Load(data);
  ASSERT_NE(list, nullptr);
  // The cast has no run-time check and relies on the 0x1000 bit of the first word having made the
  // loader build a primitive list.
  auto* primitives = static_cast<RX3_PrimitiveList*>(list.get());
  EXPECT_EQ(primitives->GetRangeCount(), 2u);
  EXPECT_EQ(primitives->GetLoadedStarts()[1], 6u);
  EXPECT_EQ(primitives->GetRange(1).word0, 2u);
  EXPECT_EQ(primitives->GetVertexCount(), 40u);
  // The list keeps its indices in memory: an index chunk read into it lands in its copy.
  EXPECT_EQ(primitives->GetIndexCount(), 12u);
  RangeListBytes chunk;
  IndexChunk(chunk, 0xC0DE0000u, 0);
  MemoryStream stream(chunk.bytes.data(), static_cast<u32>(chunk.bytes.size()));
  StreamReader reader(&stream, false);
  ASSERT_TRUE(LoadIndexChunk(reader, primitives, 0, true));
  // The chunk replaces what the record said: 12 indices become 3, and the 40 vertices become the
  // chunk's 17.
  EXPECT_EQ(primitives->GetIndexCount(), 3u);
  EXPECT_EQ(primitives->GetIndexCopy()[2], 0x0605);  // swapped
  EXPECT_EQ(primitives->GetChunk(0)->buffer, nullptr);
  EXPECT_EQ(primitives->GetVertexCount(), 17u);
}

TEST_F(RX3RangeList, DamagedRecordsAreRefused) {
  // Several counts are chosen at the edge of 32-bit arithmetic: 0x10000000 ranges of four words,
  // or 0x40000000 pairs of two half-words, need 2^32 bytes, which is 0 in 32 bits. A size check
  // made on that product would let them through.
  const struct {
    const char* what;
    RangeListBytes data;
  } cases[] = {
      {"range count beyond the data", RangeListBytes().W(2).W(0x10000000).W(0).W(0)},
      {"chunk count beyond the data", RangeListBytes().W(2).W(0).W(0x08000000).W(0)},
      {"index size 3", RangeListBytes().W(2).W(0).W(1).W(0).W(0xC0DE0000u).W(1).W(3).W(0).W(0)},
      {"indices beyond the data", RangeListBytes().W(2).W(0).W(1).W(0).W(0xC0DE0000u).W(1000).W(2).W(0).W(0)},
      {"dropped pairs beyond the data", RangeListBytes().W(3).W(1).W(0).W(0).W(3).W(0).W(0).W(0).W(0x40000000)},
      {"short range", RangeListBytes().W(6).W(1).W(0).W(0).W(3).W(0)},
      {"primitive index count too large", RangeListBytes().W(0x1001).W(0).W(0x7FFFFFFF)},
      {"empty", RangeListBytes()},
  };
  // Each case is copied because Load takes its bytes by non-const reference and the table is
  // const.
  for (auto c : cases) EXPECT_EQ(Load(c.data), nullptr) << c.what;
}

TEST_F(RX3RangeList, VertexChunkReadsItsBytesAndRefusesAShortOne) {
  RangeListBytes data;
  data.W(0xC0DE0002u).W(4).W(0).W(0).W(0).W(0).W(0xDDCCBBAA);
  MemoryStream stream(data.bytes.data(), static_cast<u32>(data.bytes.size()));
  StreamReader reader(&stream, false);
  RX3_GeometryChunk* chunk = LoadVertexChunk(reader);
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->size, 4u);
  auto* bytes = static_cast<u8*>(RX3_DynamicBuffer::LockChunkStatic(chunk));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes[0], 0xAA);
  RX3_DynamicBuffer::UnlockChunk(chunk);
  RX3_DynamicBuffer::FreeStaticChunk(chunk);

  RangeListBytes shortData;
  // Asks for 64 bytes of vertices where the whole record is 12 bytes long.
  shortData.W(0xC0DE0000u).W(64).W(1);
  MemoryStream shortStream(shortData.bytes.data(), static_cast<u32>(shortData.bytes.size()));
  StreamReader shortReader(&shortStream, false);
  EXPECT_EQ(LoadVertexChunk(shortReader), nullptr);
}

TEST_F(RX3RangeList, RangesAndChunksOfAList) {
  RX3_RangeList list(3, 1, RX3_RangeList::kIndexedList);
  for (u32 i = 0; i < 3; ++i) list.SetRange(i, {i, i, i * 3, 3});
  list.RemoveRange(2);  // the last: only the count goes down
  EXPECT_EQ(list.GetRangeCount(), 2u);
  // Reads past the current count on purpose: the removed entry is still in the array with its
  // start of 2 * 3 = 6.
  EXPECT_EQ(list.GetRanges()[2].start, 6u);
  list.RemoveRange(0);
  // Removing the first range moves the next one down, so index 0 now has start 1 * 3 = 3.
  EXPECT_EQ(list.GetRange(0).start, 3u);
  RX3_DrawRange* before = list.GetRanges();
  list.SetRangeCount(3);  // fits the array: kept
  EXPECT_EQ(list.GetRanges(), before);
  RX3_IndexChunk* chunk = list.AllocateChunk(0, 6, 2, "test", 0, 0);
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(list.AllocateChunk(0, 4, 2, "test", 0, 0), chunk);  // room enough: kept
  const u16 indices[3] = {0, 1, 2};
  EXPECT_TRUE(list.FillIndices(0, indices, 3, 3));
  EXPECT_EQ(list.GetVertexCount(), 3u);
  // The source array holds three indices, so the request for seven has to be refused before
  // anything is copied.
  EXPECT_FALSE(list.FillIndices(0, indices, 7, 3));  // beyond the chunk
  list.SetChunkRecord(0, 5, 6, 7);
  EXPECT_EQ(list.GetChunk(0)->count, 5u);
  // Setting the record by hand also lets go of the buffer that AllocateChunk had given the chunk.
  EXPECT_EQ(list.GetChunk(0)->buffer, nullptr);
}

}  // namespace
