/*
 * Checks the buffered file by logging the size of every read that reaches the stream beneath it.
 * The tests compare this log with the window fills and direct reads they expect, and the bytes
 * with the source.
 */
#include "engine/filesys/bufferedfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A memory stream that records the size of every inner read.
class CountingStream : public MemoryStream {
 public:
  CountingStream(std::vector<u8>& bytes, std::vector<u32>* reads)
      : MemoryStream(bytes.data(), static_cast<u32>(bytes.size())), m_Reads(reads) {}
  u32 Read(void* destination, u32 n) override {
    m_Reads->push_back(n);
    return MemoryStream::Read(destination, n);
  }

 private:
  std::vector<u32>* m_Reads;
};

// The i / 256 term makes blocks 256 bytes apart differ: byte 0 is 0 and byte 256 is 1. Data taken
// from the wrong block therefore fails the comparison.
std::vector<u8> Bytes(u32 size) {
  std::vector<u8> bytes(size);
  for (u32 i = 0; i < size; ++i) bytes[i] = static_cast<u8>(i * 7 + i / 256);
  return bytes;
}

TEST(BufferedFile, ServesReadsInBufferSizedInnerReads) {
  auto bytes = Bytes(0x20000);
  std::vector<u32> reads;
  BufferedFile file(new CountingStream(bytes, &reads), BufferedFile::kBufferedFlag);
  EXPECT_EQ(file.BufferSize(), 0x8000u);
  EXPECT_EQ(file.GetCaps(), 3u);
  std::vector<u8> out(0x20000);
  // The 0x20 bytes from 0x7FF0 straddle the boundary at 0x8000, so half come from each of two
  // windows.
  ASSERT_TRUE(file.Seek(0x7FF0));
  EXPECT_EQ(file.Read(out.data(), 0x20), 0x20u);
  EXPECT_EQ(0, std::memcmp(out.data(), bytes.data() + 0x7FF0, 0x20));
  EXPECT_EQ(reads, (std::vector<u32>{0x8000, 0x8000}));
  reads.clear();
  // The position is now 0x8010, inside the second window.
  EXPECT_EQ(file.Read(out.data(), 0x10), 0x10u) << "served from the window";
  EXPECT_TRUE(reads.empty());
}

TEST(BufferedFile, LargeReadsBypassTheBuffer) {
  auto bytes = Bytes(0x20000);
  std::vector<u32> reads;
  BufferedFile file(new CountingStream(bytes, &reads), 0x1000 | BufferedFile::kBufferedFlag);
  ASSERT_EQ(file.BufferSize(), 0x1000u);
  std::vector<u8> out(0x20000);
  ASSERT_TRUE(file.Seek(0x800));
  EXPECT_EQ(file.Read(out.data(), 0x10), 0x10u);  // window [0, 0x1000)
  reads.clear();
  // From 0x810 to 0x5810: the window serves up to 0x1000, one direct read to 0x5000, one buffer fill.
  EXPECT_EQ(file.Read(out.data(), 0x5000), 0x5000u);
  EXPECT_EQ(0, std::memcmp(out.data(), bytes.data() + 0x810, 0x5000));
  // The window gives 0x7F0 bytes and the direct read 0x4000; the last 0x810 come out of the
  // refilled buffer.
  EXPECT_EQ(reads, (std::vector<u32>{0x4000, 0x1000}));
}

TEST(BufferedFile, ClampsToTheInnerSize) {
  auto bytes = Bytes(100);
  std::vector<u32> reads;
  BufferedFile file(new CountingStream(bytes, &reads), 0);
  std::vector<u8> out(200);
  EXPECT_TRUE(file.Seek(500));
  EXPECT_EQ(file.Tell(), 100u);
  EXPECT_TRUE(file.IsEof());
  EXPECT_TRUE(file.SkipBy(-1000));
  EXPECT_EQ(file.Tell(), 0u);
  // The null read moves the position without reaching the inner stream, so 70 of the 100 bytes are
  // left for the next one.
  EXPECT_EQ(file.Read(nullptr, 30), 30u);
  EXPECT_EQ(file.Read(out.data(), 200), 70u);
  EXPECT_EQ(0, std::memcmp(out.data(), bytes.data() + 30, 70));
  EXPECT_EQ(reads, (std::vector<u32>{100}));
  EXPECT_EQ(file.Read(out.data(), 1), 0u);
}

}  // namespace
