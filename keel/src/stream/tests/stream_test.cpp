/*
 * Tests streams, file holders and files against real files in a temporary directory and against
 * fake devices that keep what was written. The stream tests watch the counts each call answers,
 * since a short count is how the end of a file or of a page shows. Several tests close an output
 * stream by leaving an inner block, and only then look at the result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../core/tests/capture.h"
#include "../../device/tests/fixtures.h"
#include "keel/stream/stdstream.h"

using namespace Keel;
using KeelTest::FakeDevice;
using KeelTest::ReadText;
using KeelTest::TempDir;
using KeelTest::WriteText;

TEST(Streams, ShortFileReadsInShrinkingCounts) {
  TempDir dir;
  WriteText(dir / "five", "abcde");
  StdInputStream in;
  ASSERT_TRUE(in.Open((dir / "five").c_str()));
  u32 value = 0;
  EXPECT_EQ(in.Read32(&value), 4u);
  // The bytes 61 62 63 64 read as a little-endian number give 0x64636261.
  EXPECT_EQ(value, 0x64636261u);
  EXPECT_EQ(in.Read32(&value), 1u);
  // Only one byte arrived, so the upper three bytes of value are not checked.
  EXPECT_EQ(value & 0xFF, u32('e'));
  EXPECT_EQ(in.Read32(&value), 0u);
  EXPECT_TRUE(in.IsEof());
}

TEST(Streams, PagesReachTheFileWhenFullAndAtTheEnd) {
  FakeDevice spy("spy:\0", 0);
  {
    StdOutputStream out;
    ASSERT_TRUE(out.Open("spy:out", WRITE | CREATE));
    std::vector<u8> data(65537, 0x5A);
    EXPECT_EQ(out.WriteBytes(data.data(), static_cast<u32>(data.size())), 65537u);
    // The 65537th byte is still in the page, so the device has seen one write of 65536 bytes.
    EXPECT_EQ(spy.writes, std::vector<u32>{65536});
  }
  // Leaving the block destroyed the stream, which wrote the last byte.
  EXPECT_EQ(spy.writes, (std::vector<u32>{65536, 1}));
  EXPECT_EQ(spy.files["spy:out"].size(), 65537u);
}

TEST(Streams, TypedValuesAndTextsRoundTripThroughADiskFile) {
  TempDir dir;
  const std::string name = dir / "sub/values.bin";
  {
    StdOutputStream out;
    ASSERT_TRUE(out.OpenForWrite(name.c_str(), 0));
    const u8 a = 1;
    const u16 b = 0x0203;
    const u32 c = 0x04050607;
    const u64 d = 0x08090A0B0C0D0E0Full;
    EXPECT_EQ(out.Write8(&a) + out.Write16(&b) + out.Write32(&c) + out.Write64(&d), 15u);
    // Texts are written without a terminator, so an empty one adds nothing.
    EXPECT_EQ(out.WriteString(""), 0u);
    EXPECT_EQ(out.WriteString("hi"), 2u);
    EXPECT_EQ(out.WriteWideString(u"ok"), 4u);
    EXPECT_EQ(out.Fill(0xEE, 3), 3u);
  }
  // The values take 1 + 2 + 4 + 8 = 15 bytes, the texts 2 + 4 and the fill 3, in all 24.
  EXPECT_EQ(ReadText(name).size(), 24u);
  StdInputStream in;
  ASSERT_TRUE(in.Open(name.c_str()));
  u8 a = 0;
  u16 b = 0;
  u32 c = 0;
  u64 d = 0;
  EXPECT_EQ(in.Read8(&a) + in.Read16(&b) + in.Read32(&c) + in.Read64(&d), 15u);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0x0203);
  EXPECT_EQ(c, 0x04050607u);
  EXPECT_EQ(d, 0x08090A0B0C0D0E0Full);
  // Passes over "hi", so that the next read starts at the wide text.
  EXPECT_EQ(in.Skip(2), 2u);
  char16_t wide[2];
  EXPECT_EQ(in.ReadBytes(wide, 4), 4u);
  EXPECT_EQ(wide[1], u'k');
  u8 rest[8];
  // Eight bytes are asked for, but only the three filled ones are left.
  EXPECT_EQ(in.ReadBytes(rest, 8), 3u);
  EXPECT_EQ(rest[2], 0xEE);
}

TEST(Streams, StreamsWithoutAFileMoveNothingPastTheirPage) {
  u8 page[4];
  OutputStream out(nullptr, page, sizeof(page));
  // With no file behind it, the stream takes four bytes into its page and then has nowhere to go.
  EXPECT_EQ(out.WriteBytes("abcdef", 6), 4u);
  EXPECT_EQ(out.WriteBytes("x", 1), 0u);
  InputStream in;
  u32 v;
  EXPECT_EQ(in.Read32(&v), 0u);
  EXPECT_TRUE(in.IsEof());
  EXPECT_EQ(in.Tell(), 0u);
  // The capture must exist before the null text is passed, so that it receives the report.
  KeelTest::AssertCapture capture;
  EXPECT_EQ(out.WriteString(nullptr), 0u);
  EXPECT_EQ(capture.reports().size(), 1u);
}

TEST(Streams, TellCountsWhatThePageHolds) {
  TempDir dir;
  WriteText(dir / "in", std::string(100, 'x'));
  struct PagedInput : InputStream {
    PagedInput(u8* page, u32 size) {
      SetBuffer(page, size);
      Reset();
    }
  };
  u8 page[16];
  PagedInput in(page, sizeof(page));
  File* file = KEEL_GOBJ(DeviceManager)->OpenFile((dir / "in").c_str(), READ | RANDOM);
  ASSERT_TRUE(in.GetHolder().Attach(file, true, READ));
  in.PageDone();
  u32 v = 0;
  EXPECT_EQ(in.Read32(&v), 4u);
  // Tell gives the reader's own place, 4, and not the 16 bytes that a full page holds.
  EXPECT_EQ(in.Tell(), 4u);

  u8 outPage[16];
  OutputStream out(nullptr, outPage, sizeof(outPage));
  File* target = KEEL_GOBJ(DeviceManager)->OpenFile((dir / "out").c_str(), WRITE | CREATE | RANDOM);
  ASSERT_TRUE(out.GetHolder().Attach(target, true, WRITE));
  EXPECT_EQ(out.Write32(&v), 4u);
  // The four bytes do not fill the 16-byte page, yet they count.
  EXPECT_EQ(out.Tell(), 4u);
}

TEST(FileHolder, AttachChecksTheModeAndOwnership) {
  FakeDevice mem("hold:\0", 0);
  File* file = KEEL_GOBJ(DeviceManager)->OpenFile("hold:f", READ);
  ASSERT_NE(file, nullptr);
  FileHolder holder(READ);
  EXPECT_FALSE(holder.Attach(file, true, WRITE));
  // A refused Attach leaves the holder empty, and the file can still be attached below.
  EXPECT_EQ(holder.GetFile(), nullptr);
  EXPECT_TRUE(holder.Attach(file, false, 0));
  holder.Close();  // not owned: the file stays open
  EXPECT_EQ(mem.GetFile(0), file);
  EXPECT_TRUE(holder.Attach(file, true, READ));
  holder.Close();
  EXPECT_EQ(mem.GetFile(0), nullptr);
}

TEST(Files, ModeChecksAndArguments) {
  FakeDevice mem("mode:\0", 0);
  File* w = KEEL_GOBJ(DeviceManager)->OpenFile("mode:f", WRITE);
  ASSERT_NE(w, nullptr);
  // A null pointer is refused even for zero bytes when writing, while Read below accepts it.
  EXPECT_FALSE(w->Write(nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERR_BAD_PARAMETER);
  EXPECT_TRUE(w->Write("abc", 0, nullptr));
  u8 buffer[4];
  // Starts at 9 so that the 0 checked below must come from the failed Read.
  u32 count = 9;
  EXPECT_FALSE(w->Read(buffer, 4, &count));
  EXPECT_EQ(GetLastError(), ERR_UNSUPPORTED);
  EXPECT_EQ(count, 0u);
  u64 position;
  EXPECT_FALSE(w->Seek(0));
  EXPECT_EQ(GetLastError(), ERR_UNSUPPORTED);
  EXPECT_FALSE(w->Tell(position));
  EXPECT_FALSE(w->GetAvailable(position));
  KEEL_GOBJ(DeviceManager)->CloseFile(w);

  File* r = KEEL_GOBJ(DeviceManager)->OpenFile("mode:f", READ);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->Read(nullptr, 0, nullptr));
  EXPECT_FALSE(r->Read(nullptr, 4, nullptr));
  EXPECT_EQ(GetLastError(), ERR_BAD_PARAMETER);
  SetLastError(ERR_CONFLICT);  // a stale number does not hide the end
  // Only a write of zero bytes succeeded above, so the file is empty and the first read meets its
  // end.
  EXPECT_FALSE(r->Read(buffer, 4, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(GetLastError(), ERR_END_OF_FILE);
  KEEL_GOBJ(DeviceManager)->CloseFile(r);

  char text[8];
  EXPECT_EQ(File::GetModeText(READ | WRITE | CREATE | APPEND, text), 4u);
  EXPECT_STREQ(text, "RWCA");
  EXPECT_EQ(File::GetModeText(FULL, text), 7u);
  EXPECT_STREQ(text, "RWCAOSD");
}
