/*
 * Checks File_Buffered against an in-memory source that counts raw calls and can be told to fail.
 * CountingFile supplies the raw operations and the buffer, while the base class decides when to
 * seek, refill and copy; the tests compare those decisions with the counters. ReadsFileBytes()
 * checks the data itself against ByteAt(), so a wrong block shows up even when the counts are
 * right. The usual setup is a 200000-byte file read through 65536-byte blocks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "contrib/vid/sources/videoplayer/videoplayer_file_buffered.h"

namespace vpbuffered {
namespace {

using namespace videoplayer;

// The i / 251 term breaks the 256-byte period of i * 7, so blocks differ: byte 0 is 0, while byte
// 65536 is 5.
u8 ByteAt(u64 i) { return static_cast<u8>(i * 7 + i / 251); }

// A raw source over bytes in memory that counts its reads and seeks and can fail.
class CountingFile : public File_Buffered {
 public:
  explicit CountingFile(u64 size, u32 alignment = 64, u32 bufferSize = 64 * 1024)
      : m_Alignment(alignment), m_BufferSize(bufferSize) {
    for (u64 i = 0; i < size; ++i) bytes.push_back(ByteAt(i));
  }
  // Closed here because a base destructor can no longer reach the RawClose() and FreeBuffer()
  // overrides.
  ~CountingFile() override { Close(); }
  bool RawOpen(u64* size) override {
    *size = bytes.size();
    raw = 0;
    return !failOpen;
  }
  void RawClose() override { ++rawCloses; }
  bool RawSeek(u64 position) override {
    ++rawSeeks;
    raw = position;
    return !failSeek;
  }
  bool RawRead(void* buffer, u32 count, s32* bytesRead) override {
    ++rawReads;
    readSizes.push_back(count);
    if (failRead) return false;
    // Reports success with a count of -1, a different failure from returning false.
    if (negativeRead) {
      *bytesRead = -1;
      return true;
    }
    u64 n = raw < bytes.size() ? std::min<u64>(count, bytes.size() - raw) : 0;
    // Compared before subtracting, since n is unsigned: 65536 short by 36 gives 65500, and a
    // shortBy larger than n gives 0 rather than wrapping.
    n = n > shortBy ? n - shortBy : 0;
    std::memcpy(buffer, bytes.data() + raw, n);
    raw += n;
    *bytesRead = static_cast<s32>(n);
    return true;
  }
  bool CreateBuffer(BufferDescription* description) override {
    // The vector owns the block, so FreeBuffer() has only to count.
    memory.assign(m_BufferSize, 0);
    description->alignment = m_Alignment;
    description->size = m_BufferSize;
    description->buffer = memory.data();
    return true;
  }
  void FreeBuffer(BufferDescription*) override { ++frees; }
  const char* GetName() override { return "counting"; }

  s64 RawPosition() const { return m_RawPosition; }
  s64 BufferPosition() const { return m_BufferPosition; }

  std::vector<u8> bytes, memory;
  u64 raw = 0;
  int rawReads = 0, rawSeeks = 0, rawCloses = 0, frees = 0;
  std::vector<u32> readSizes;
  bool failOpen = false, failSeek = false, failRead = false, negativeRead = false;
  u64 shortBy = 0;

 private:
  u32 m_Alignment, m_BufferSize;
};

// Reads n bytes and checks they are the file's from the position they were read at.
::testing::AssertionResult ReadsFileBytes(CountingFile& file, u32 n, u32 expected) {
  const u64 at = file.GetPosition();
  // The spare byte and the 0xEE fill form a guard just after the last byte delivered, which also
  // works for short reads.
  std::vector<u8> out(n + 1, 0xEE);
  // An unlikely start value, so a Read() that never sets the count is noticed.
  u32 got = 12345;
  if (!file.Read(out.data(), n, &got)) return ::testing::AssertionFailure() << "read failed";
  if (got != expected) return ::testing::AssertionFailure() << "read " << got << " bytes";
  for (u32 i = 0; i < got; ++i)
    if (out[i] != ByteAt(at + i)) return ::testing::AssertionFailure() << "byte " << at + i << " differs";
  if (out[got] != 0xEE) return ::testing::AssertionFailure() << "wrote past the bytes read";
  return ::testing::AssertionSuccess();
}

TEST(FileBuffered, ReadsGoThroughWholeAlignedBlocks) {
  CountingFile file(200000);
  ASSERT_TRUE(file.Open());
  EXPECT_EQ(file.GetSize(), 200000u);
  EXPECT_TRUE(ReadsFileBytes(file, 10, 10));
  EXPECT_TRUE(ReadsFileBytes(file, 100, 100));
  EXPECT_EQ(file.rawReads, 1);  // both inside the first block
  EXPECT_EQ(file.rawSeeks, 0);

  // Crossing into the next block: the raw stream already sits there, so no seek.
  file.Seek(65530);
  // Takes 6 bytes from the first block and 14 from the second.
  EXPECT_TRUE(ReadsFileBytes(file, 20, 20));
  EXPECT_EQ(file.rawReads, 2);
  EXPECT_EQ(file.rawSeeks, 0);
  EXPECT_EQ(file.GetPosition(), 65550u);

  // Back to an earlier block: a seek to its aligned start.
  file.Seek(1000);
  EXPECT_TRUE(ReadsFileBytes(file, 70000, 70000));
  EXPECT_GE(file.rawSeeks, 1);

  // The tail: fewer bytes than asked.
  file.Seek(199990);
  EXPECT_TRUE(ReadsFileBytes(file, 100, 10));
  // Even the tail is requested in whole multiples of the alignment, although only 10 bytes were
  // wanted.
  for (u32 size : file.readSizes) EXPECT_EQ(size % 64, 0u) << size;
  EXPECT_EQ(RoundUp(64, 10), 64u);
  EXPECT_EQ(RoundUp(64, 128), 128u);
  EXPECT_EQ(RoundUp(65536, 65537), 131072u);
}

TEST(FileBuffered, EmptyReadsAndSeeksOutsideTheFileCopyNothing) {
  CountingFile file(5000);
  ASSERT_TRUE(file.Open());
  EXPECT_TRUE(ReadsFileBytes(file, 0, 0));
  EXPECT_EQ(file.rawReads, 0);
  EXPECT_TRUE(file.Seek(90000));
  EXPECT_EQ(file.GetPosition(), 5000u);
  EXPECT_TRUE(ReadsFileBytes(file, 10, 0));
  EXPECT_EQ(file.rawReads, 0);
  // As a u64 this is far past the end, like 90000 above, yet it must clamp to 0 and not to the
  // size.
  EXPECT_TRUE(file.Seek(static_cast<u64>(-5)));
  EXPECT_EQ(file.GetPosition(), 0u);
  EXPECT_TRUE(ReadsFileBytes(file, 5000, 5000));
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.GetSize(), 0u);
  u32 got = 1;
  EXPECT_FALSE(file.Read(file.memory.data(), 1, &got));  // closed
  EXPECT_EQ(got, 0u);
}

TEST(FileBuffered, RawFailuresPutTheFileInItsErrorState) {
  const struct {
    const char* name;
    bool seek, read, negative;
  } cases[] = {{"seek", true, false, false}, {"read", false, true, false}, {"negative", false, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingFile file(200000);
    ASSERT_TRUE(file.Open());
    u32 got = 0;
    std::vector<u8> out(100);
    ASSERT_TRUE(file.Read(out.data(), 10, &got));  // fills the first block
    // Leaves 20 bytes in the buffered block, so a 100-byte read delivers those and then needs the
    // source, which fails.
    file.Seek(65536 - 20);
    file.failSeek = c.seek;
    file.failRead = c.read;
    file.negativeRead = c.negative;
    // The first fill left the raw stream at 65536; position 150000 lies in the block at 131072, so
    // a seek comes before any byte is copied.
    if (c.seek) file.Seek(150000);  // a block the raw stream is not at
    EXPECT_FALSE(file.Read(out.data(), 100, &got));
    EXPECT_EQ(got, c.seek ? 0u : 20u);  // the bytes copied before the failure
    EXPECT_TRUE(file.HasError());
    // A position of -1 means unknown, which forces the next read to seek instead of trusting where
    // the stream was left.
    EXPECT_EQ(file.RawPosition(), -1);
    EXPECT_EQ(file.BufferPosition(), -1);
    // The next read seeks again once the source recovers.
    file.failSeek = file.failRead = file.negativeRead = false;
    const int seeks = file.rawSeeks;
    EXPECT_TRUE(ReadsFileBytes(file, 10, 10));
    EXPECT_EQ(file.rawSeeks, seeks + 1);
  }
}

TEST(FileBuffered, ShortRawReadsWarnAndAnEmptyOneEndsTheRead) {
  CountingFile file(200000);
  ASSERT_TRUE(file.Open());
  file.shortBy = 36;
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(ReadsFileBytes(file, 100, 100));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Warning. Read 65500 bytes instead of 65536 bytes.\n");

  // Nothing arrives while bytes remain: the read ends short instead of asking again.
  file.shortBy = 1 << 20;
  file.Seek(70000);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(ReadsFileBytes(file, 10, 0));
  // A single warning shows that the source was asked once; a short read also leaves the error
  // state unset.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Warning. Read 0 bytes instead of 65536 bytes.\n");
  EXPECT_FALSE(file.HasError());
}

TEST(FileBuffered, OpenFailsOnARefusedSourceOrAnUnusableBuffer) {
  const struct {
    const char* name;
    bool failOpen;
    // 48 is not a power of two, 0 is no alignment, and a 1024-byte buffer cannot hold one block of
    // 4096.
    u32 alignment, size;
  } cases[] = {{"source", true, 64, 65536}, {"alignment", false, 48, 65536}, {"zero", false, 0, 65536},
               {"small", false, 4096, 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingFile file(1000, c.alignment, c.size);
    file.failOpen = c.failOpen;
    EXPECT_FALSE(file.Open());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.HasError());
  }
  // A buffer size that is no multiple of the alignment reads only whole blocks.
  CountingFile odd(10000, 64, 1000);
  ASSERT_TRUE(odd.Open());
  EXPECT_TRUE(ReadsFileBytes(odd, 5000, 5000));
  // 1000 bytes hold 15 whole blocks of 64, which makes 960.
  for (u32 size : odd.readSizes) EXPECT_LE(size, 960u);
}

}  // namespace
}  // namespace vpbuffered
