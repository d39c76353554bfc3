// The stored trigger's pair list and its copy: the pairs ride along, the stored block does
// not.
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/script/ai/storedtrigger.h"

namespace {

// Identity here is the address of the first object alone, so the ints serve only as distinct
// addresses and their values never matter.
TEST(StoredTrigger, AddPairKeepsTheFirstPairOfAnObject) {
  StoredTrigger trigger;
  int a = 0, b = 0, c = 0;
  bool added = false;
  StoredTrigger::Pair* first = trigger.AddPair(&a, &b, &added);
  ASSERT_NE(nullptr, first);
  EXPECT_TRUE(added);
  // The same first object with a different second one: the existing pair comes back, its second is
  // still &b, and the flag is written back to false.
  StoredTrigger::Pair* again = trigger.AddPair(&a, &c, &added);
  EXPECT_FALSE(added);
  EXPECT_EQ(first, again);
  EXPECT_EQ(&b, again->second);
  // &b was so far only the second half of a pair, so as a first object it is new and the count
  // becomes 2.
  trigger.AddPair(&b, &c, &added);
  EXPECT_TRUE(added);
  EXPECT_EQ(2u, trigger.PairCount());
}

TEST(StoredTrigger, ACopyHasThePairsAndSettingsButNoStoredBlock) {
  // A chunk whose block is three bytes: kept as read.
  std::vector<u8> chunk = {'T', 'R', 'I', 'G', 'G', 'E', 'R', '_', 3, 0, 0, 0, 1, 2, 3};
  MemoryStream stream(chunk.data(), static_cast<u32>(chunk.size()));
  StreamReader reader(&stream, false);
  StoredTrigger trigger;
  // The chunk is an 8-byte tag, the length 3 stored low byte first, and the three block bytes.
  ASSERT_TRUE(trigger.Load(reader));
  EXPECT_EQ(3u, trigger.StoredSize());
  trigger.m_operationId = 0x42;
  int a = 0, b = 0;
  trigger.AddPair(&a, &b);

  // Copied only after the load and AddPair, so the source has both a block to leave behind and a
  // pair to carry over.
  StoredTrigger copy(trigger);
  EXPECT_EQ(0x42u, copy.m_operationId);
  ASSERT_EQ(1u, copy.PairCount());
  EXPECT_EQ(&a, copy.PairAt(0).first);
  EXPECT_EQ(&b, copy.PairAt(0).second);
  EXPECT_EQ(0u, copy.StoredSize());
  EXPECT_EQ(nullptr, copy.m_storedBlock);
  EXPECT_FALSE(copy.Prepare()) << "nothing stored to read again";
}

TEST(StoredTrigger, AZeroLengthChunkKeepsTheDefaultsAndPrepareReadsNothing) {
  std::vector<u8> chunk = {'T', 'R', 'I', 'G', 'G', 'E', 'R', '_', 0, 0, 0, 0, 0xAB};
  MemoryStream stream(chunk.data(), static_cast<u32>(chunk.size()));
  StreamReader reader(&stream, false);
  StoredTrigger trigger;
  ASSERT_TRUE(trigger.Load(reader));
  // Of the 13 bytes, the tag and length take 12; the trailing 0xAB must stay unread.
  EXPECT_EQ(1u, reader.BytesLeft()) << "only the chunk header is read";
  EXPECT_EQ(0u, trigger.StoredSize());
  EXPECT_FALSE(trigger.Prepare());
  EXPECT_EQ(0u, trigger.m_operationId);
  EXPECT_EQ(nullptr, trigger.m_fileBuffer.data);
  EXPECT_FALSE(trigger.Register()) << "no AI engine service published";
}

}  // namespace
