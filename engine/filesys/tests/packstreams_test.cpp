/*
 * Checks the two pack streams, one over memory and one over a compressed big file, inside and
 * outside the run-time-data mode. ModeService publishes itself as the file service to choose the
 * mode, so it is declared before the streams that are read under it. The memory stream is tested
 * for dropped kinds, ignored moves and bounds, the file stream for the reference it holds on its
 * device and for how read kinds act on the position.
 */
#include "engine/filesys/packstreams.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/big/interface.h"
#include "engine/filesys/devices/filesysdevice.h"
#include "engine/filesys/devices/tests/fixtures.h"

namespace {

// A published file service that only answers the run-time-data mode; restores the previous one.
class ModeService : public big::Interface {
 public:
  explicit ModeService(bool runTimeData) : m_RunTimeData(runTimeData), m_Previous(big::GetInterface()) {
    // The previous service was saved in the initialiser list, before this call replaces it.
    big::SetInterface(this);
  }
  ~ModeService() override { big::SetInterface(m_Previous); }
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  bool OpenFile(u32, DataStream**, u32) override { return false; }
  bool IsRunTimeData() override { return m_RunTimeData; }

 private:
  bool m_RunTimeData;
  big::Interface* m_Previous;
};

TEST(PackMemoryFile, RunTimeDataModeDropsOmittedKindsAndIgnoresMoves) {
  ModeService service(true);
  char data[] = "abcdefgh";
  PackMemoryFile file(data, 8, false);
  char out[4] = {};
  EXPECT_EQ(file.ReadEx(out, 2, big::kReadOmitted), 0u);
  EXPECT_EQ(file.ReadEx(out, 2, big::kReadOmittedSkip), 0u);
  EXPECT_EQ(file.ReadEx(nullptr, 2, big::kReadData), 0u);
  EXPECT_EQ(file.Tell(), 0u);
  EXPECT_EQ(file.ReadEx(out, 2, big::kReadData), 2u);
  EXPECT_TRUE(file.Seek(6));
  // In this mode even a target beyond the 8 bytes reports success, because moves are accepted
  // without being carried out.
  EXPECT_TRUE(file.Seek(100));
  EXPECT_TRUE(file.SkipBy(-50));
  // Only the two-byte kReadData call moved the position, so this read starts at 2 and gives "cd".
  EXPECT_EQ(file.Read(out, 2), 2u);
  EXPECT_EQ(0, std::memcmp(out, "cd", 2)) << "reads continue where they were";
}

TEST(PackMemoryFile, BoundsChecksOutsideTheMode) {
  ModeService service(false);
  char data[] = "abcdefgh";
  PackMemoryFile file(data, 8, false);
  EXPECT_EQ(file.GetCaps(), 7u);
  EXPECT_FALSE(file.SkipBy(-1));
  EXPECT_EQ(file.Tell(), 0u);
  EXPECT_EQ(file.ReadEx(nullptr, 3, big::kReadOmitted), 3u);
  EXPECT_EQ(file.Tell(), 3u);
  // Position 3 of 8 leaves 5 bytes, so the request for 100 is cut to 5.
  EXPECT_EQ(file.Read(nullptr, 100), 5u) << "a null-destination read skips what is left";
  EXPECT_TRUE(file.IsEof());
  EXPECT_FALSE(file.Seek(9));
  EXPECT_TRUE(file.Seek(2));
  EXPECT_FALSE(file.IsEof());
  // The size itself is a valid position and means end of file; 9 was refused above.
  EXPECT_TRUE(file.Seek(8));
  EXPECT_TRUE(file.IsEof());
  char abc[] = "abc";
  PackMemoryFile three(abc, 3, false);
  EXPECT_TRUE(three.Seek(2));
  // The position is 2 here, so a checksum that started from it would cover just the last letter.
  EXPECT_EQ(three.Crc32FromPos(0), 0x352441C2u) << "independent of the position";
  PackMemoryFile empty(nullptr, 0, false);
  EXPECT_EQ(empty.GetCaps(), 0u);
}

class PackStreamFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Files = fixtures::Files({100, 5});
    pack::PackOptions options;
    options.blockSize = 32;
    m_Device = new CompressedBigFile(fixtures::Pack(m_Dir, "s.bfz", m_Files, options).c_str(), -1, 0, 0, 3, 512);
    ASSERT_TRUE(m_Device->IsOpen());
  }
  // Runs before the members are destroyed, so the device is released while the temporary directory
  // still exists.
  void TearDown() override { m_Device->Release(); }

  fixtures::TempDir m_Dir;
  std::vector<pack::PackFile> m_Files;
  CompressedBigFile* m_Device = nullptr;
};

TEST_F(PackStreamFileTest, ReadsSkipsAndHoldsTheDevice) {
  ModeService service(false);
  // Made on the heap so that its end, and the drop of the count from 2 to 1, can be checked inside
  // the test.
  auto* stream = new PackStreamFile(m_Device, 0x100);
  EXPECT_EQ(m_Device->RefCount(), 2);
  EXPECT_EQ(stream->GetCaps(), 3u);
  EXPECT_EQ(stream->GetSize(), 100u);
  u8 out[200] = {};
  EXPECT_EQ(stream->Read(nullptr, 10), 0u);
  EXPECT_EQ(stream->Tell(), 10u);
  EXPECT_EQ(stream->Read(out, 20), 20u);
  EXPECT_EQ(0, std::memcmp(out, m_Files[0].data.data() + 10, 20));
  EXPECT_EQ(stream->ReadEx(out, 10, big::kReadOmittedSkip), 0u) << "kind 3 skips outside the mode";
  // Ten bytes skipped and twenty read put the position at 30; the skipping read returned 0 yet
  // moved it on by ten.
  EXPECT_EQ(stream->Tell(), 40u);
  EXPECT_EQ(stream->Read(out, 200), 60u) << "the device stops at the entry's end";
  EXPECT_TRUE(stream->IsEof());
  EXPECT_TRUE(stream->Seek(95));
  EXPECT_EQ(stream->ReadEx(out, 5, big::kReadOmitted), 5u);
  EXPECT_EQ(0, std::memcmp(out, m_Files[0].data.data() + 95, 5));
  EXPECT_EQ(stream->Crc32FromPos(0), 0u);
  EXPECT_EQ(stream->Write(out, 1), 0u);
  delete stream;
  EXPECT_EQ(m_Device->RefCount(), 1);
}

TEST_F(PackStreamFileTest, KindThreeDoesNothingInTheRunTimeDataMode) {
  ModeService service(true);
  PackStreamFile stream(m_Device, 0x101);
  // The marker in the first byte shows whether a read wrote to the buffer.
  u8 out[8] = {0xEE};
  // The requested size comes back although neither the buffer nor the position changes.
  EXPECT_EQ(stream.ReadEx(out, 4, big::kReadOmittedSkip), 4u);
  EXPECT_EQ(stream.Tell(), 0u);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(stream.ReadEx(out, 8, big::kReadData), 5u);
  EXPECT_EQ(0, std::memcmp(out, m_Files[1].data.data(), 5));
}

}  // namespace
