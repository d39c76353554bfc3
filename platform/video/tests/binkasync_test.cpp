/*
 * Tests the parts of the Bink calls that reach beyond a plain decode: background decode threads,
 * custom readers and file descriptors, pacing by a clock, copying to a pixel buffer, and the
 * record of calls. The fixture writes a 40-frame video whose frames differ in brightness, so one
 * luma sample tells which frame was decoded. Holding decodes and replacing the clock let the tests
 * fix the timing instead of depending on the machine's speed. Those switches, the recording and
 * the I/O open function are shared by the whole process, so TearDown resets them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/video/bink.h"
#include "platform/video/tests/videotestencode.h"

namespace {

using namespace pvideo;
using videotest::SolidColour;

// Frame k (0-based) of the test videos: a colour of its own.
SolidColour BinkAsyncColour(int k) {
  // The steps keep all components within a byte for the 40 frames: k = 39 gives 215, 177, 83 and
  // 21. Alpha would fall below zero from k = 43, so a longer video needs smaller steps.
  return {static_cast<unsigned char>(20 + 5 * k), static_cast<unsigned char>(60 + 3 * k),
          static_cast<unsigned char>(200 - 3 * k), static_cast<unsigned char>(255 - 6 * k)};
}

// A 40-frame, 25 per second video in memory, and a file holding it.
class BinkStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Path = (std::filesystem::temp_directory_path() / ("binkasync_" + std::to_string(::getpid()) + ".mkv")).string();
    std::vector<SolidColour> colours;
    for (int k = 0; k < 40; ++k) colours.push_back(BinkAsyncColour(k));
    ASSERT_TRUE(videotest::WriteSolidVideo(m_Path, 32, 16, colours, false, 25));
    BinkStandInRecordCalls(true);
  }
  void TearDown() override {
    BinkStandInRecordCalls(false);
    // A test that stops at a failed ASSERT skips its own release, and a hold left on would stall
    // the background decodes of later tests.
    BinkStandInHoldDecodes(false);
    BinkStandInSetClock(nullptr);
    BinkSetIO(nullptr);
    std::filesystem::remove(m_Path);
  }
  // The first sample stands for the whole picture because the frames are solid. Valid only after a
  // decode has been published and while the handle has luma memory.
  static u8 LumaOfLastFrame(HBINK bink) {
    const BINKFRAMEBUFFERS& b = *bink->FrameBuffers;
    return *static_cast<const u8*>(b.Frames[b.FrameNum].YPlane.Buffer);
  }
  std::string m_Path;
};

TEST_F(BinkStandIn, AsyncFramesDecodeOnTheThreadAndWaitsTimeOutWhileHeld) {
  ASSERT_EQ(BinkStartAsyncThread(6, nullptr), 1);
  EXPECT_EQ(BinkStartAsyncThread(6, nullptr), 1);  // already running
  EXPECT_EQ(BinkStartAsyncThread(8, nullptr), 0);
  HBINK bink = BinkOpen(m_Path.c_str(), 0);
  ASSERT_NE(bink, nullptr) << BinkGetError();
  EXPECT_EQ(BinkDoFrameAsync(bink, 4, 4), 0);  // thread 4 never started
  ASSERT_EQ(BinkDoFrameAsync(bink, 6, 6), 1);
  EXPECT_EQ(BinkDoFrameAsync(bink, 6, 6), 0);  // one frame in flight at a time
  ASSERT_EQ(BinkDoFrameAsyncWait(bink, -1), 1);
  EXPECT_EQ(bink->LastFrameNum, 1u);
  EXPECT_EQ(LumaOfLastFrame(bink), BinkAsyncColour(0).y);
  EXPECT_EQ(BinkDoFrameAsyncWait(bink, 0), 1);  // nothing in flight

  // With decodes held the frame stays queued, so the limited wait below must time out, however
  // fast the machine is.
  BinkStandInHoldDecodes(true);
  BinkNextFrame(bink);
  ASSERT_EQ(BinkDoFrameAsync(bink, 6, 6), 1);
  EXPECT_EQ(BinkDoFrameAsyncWait(bink, 20000), 0);
  // The decode thread leaves the public handle alone; the owner's successful wait publishes the
  // result, so a timed-out wait still shows frame 1.
  EXPECT_EQ(bink->LastFrameNum, 1u);  // the handle changes only once the wait succeeds
  BinkStandInHoldDecodes(false);
  ASSERT_EQ(BinkDoFrameAsyncWait(bink, -1), 1);
  EXPECT_EQ(bink->LastFrameNum, 2u);
  EXPECT_EQ(LumaOfLastFrame(bink), BinkAsyncColour(1).y);

  // Closing with a queued frame that has not begun takes it back instead of waiting.
  BinkStandInHoldDecodes(true);
  BinkNextFrame(bink);
  ASSERT_EQ(BinkDoFrameAsync(bink, 6, 6), 1);
  // The hold is still on here, so a close that waited for the decode would never return.
  BinkClose(bink);
  BinkStandInHoldDecodes(false);

  // A stopped thread takes no frame until started again.
  bink = BinkOpen(m_Path.c_str(), 0);
  ASSERT_NE(bink, nullptr);
  // Stopping takes two steps, the request and then the wait for the thread to end. A second wait
  // finds no thread and gives 0.
  EXPECT_EQ(BinkRequestStopAsyncThread(6), 1);
  EXPECT_EQ(BinkWaitStopAsyncThread(6), 1);
  EXPECT_EQ(BinkWaitStopAsyncThread(6), 0);
  EXPECT_EQ(BinkDoFrameAsync(bink, 6, 6), 0);
  ASSERT_EQ(BinkStartAsyncThread(6, nullptr), 1);
  ASSERT_EQ(BinkDoFrameAsync(bink, 6, 6), 1);
  ASSERT_EQ(BinkDoFrameAsyncWait(bink, -1), 1);
  EXPECT_EQ(bink->ReadError, 0u);
  BinkClose(bink);
  EXPECT_EQ(BinkWaitStopAsyncThread(6), 1);
}

// The test's reader: the file's bytes in memory; counts the reads of each kind.
struct BinkAsyncReader {
  static std::vector<u8> s_Bytes;
  static int s_HeaderReads, s_FrameReads;
  static u32 s_LastFrame;
  static u32 s_Extra;  // answers this many bytes more than asked (a faulty reader)
  static u32 Read(BINKIO*, s64 offset, void* destination, u32 size) {
    if (offset < 0 || static_cast<u64>(offset) >= s_Bytes.size()) return 0;
    // A read that crosses the end is cut short: with 100 bytes left, a request for 512 copies 100.
    // An offset at or past the end has already answered 0.
    const u32 n = static_cast<u32>(std::min<u64>(size, s_Bytes.size() - static_cast<u64>(offset)));
    std::memcpy(destination, s_Bytes.data() + offset, n);
    // Only n bytes were copied, so with s_Extra set the answer overstates the data, and the caller
    // must limit it to the size it asked for.
    return n + s_Extra;
  }
  static u32 ReadHeader(BINKIO* io, s64 offset, void* destination, u32 size) {
    ++s_HeaderReads;
    return Read(io, offset, destination, size);
  }
  static u32 ReadFrame(BINKIO* io, u32 frame, s64 offset, void* destination, u32 size) {
    ++s_FrameReads;
    s_LastFrame = frame;
    return Read(io, offset, destination, size);
  }
  static void Close(BINKIO* io) { io->iodata[0] = 0; }
  // Answers 1 after filling in the calls, or 0 for a name other than "memory", which must make
  // BinkOpen fail.
  static s32 Open(BINKIO* io, const char* name, u32) {
    if (std::strcmp(name, "memory") != 0) return 0;
    io->ReadHeader = &ReadHeader;
    io->ReadFrame = &ReadFrame;
    io->Close = &Close;
    return 1;
  }
};
std::vector<u8> BinkAsyncReader::s_Bytes;
int BinkAsyncReader::s_HeaderReads = 0;
int BinkAsyncReader::s_FrameReads = 0;
u32 BinkAsyncReader::s_LastFrame = 0;
u32 BinkAsyncReader::s_Extra = 0;

TEST_F(BinkStandIn, ReadersOfIOFunctionsAndDescriptorsServeTheOpenAndTheFrames) {
  BinkAsyncReader::s_Bytes.resize(std::filesystem::file_size(m_Path));
  const int fd = ::open(m_Path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::read(fd, BinkAsyncReader::s_Bytes.data(), BinkAsyncReader::s_Bytes.size()),
            static_cast<ssize_t>(BinkAsyncReader::s_Bytes.size()));

  // Without an I/O open function, or when it refuses, nothing opens.
  EXPECT_EQ(BinkOpen("memory", BINKIOPROCESSOR), nullptr);
  BinkSetIO(&BinkAsyncReader::Open);
  BinkSetIOSize(512);  // small enough that decoding reads again
  EXPECT_EQ(BinkOpen("elsewhere", BINKIOPROCESSOR), nullptr);
  // The second round repeats the open and decode with a reader that claims 1000 bytes too many;
  // the results must be the same.
  for (u32 extra : {0u, 1000u}) {
    SCOPED_TRACE(extra);
    BinkAsyncReader::s_Extra = extra;
    BinkAsyncReader::s_HeaderReads = BinkAsyncReader::s_FrameReads = 0;
    HBINK bink = BinkOpen("memory", BINKIOPROCESSOR);
    ASSERT_NE(bink, nullptr) << BinkGetError();
    EXPECT_GT(BinkAsyncReader::s_HeaderReads, 0);
    // Reads made during the open must all go through ReadHeader; ReadFrame takes over once frames
    // are decoded.
    EXPECT_EQ(BinkAsyncReader::s_FrameReads, 0);
    EXPECT_EQ(bink->Frames, 40u);
    EXPECT_EQ(bink->FrameRate / bink->FrameRateDiv, 25u);
    BinkGoto(bink, 40, 0);
    ASSERT_EQ(BinkDoFrame(bink), 0);
    EXPECT_EQ(LumaOfLastFrame(bink), BinkAsyncColour(39).y);
    EXPECT_GT(BinkAsyncReader::s_FrameReads, 0);
    // The reader is told the frame number counted from 1, so the picture of colour 39 is asked for
    // as frame 40.
    EXPECT_EQ(BinkAsyncReader::s_LastFrame, 40u);
    BinkClose(bink);
  }
  BinkAsyncReader::s_Extra = 0;
  BinkSetIOSize(0);

  // The read above left the descriptor's position at the end of the file, so this succeeds only if
  // the handle does not start reading from there.
  HBINK bink = BinkOpen(reinterpret_cast<const char*>(static_cast<intptr_t>(fd)), BINKFILEHANDLE);
  ::close(fd);  // the handle keeps its own descriptor
  ASSERT_NE(bink, nullptr) << BinkGetError();
  BinkGoto(bink, 7, 1);
  ASSERT_EQ(BinkDoFrame(bink), 0);
  EXPECT_EQ(LumaOfLastFrame(bink), BinkAsyncColour(6).y);
  BinkClose(bink);
  // A search rather than an exact match, since the record also holds the calls made earlier in
  // this test.
  EXPECT_NE(BinkStandInTakeCalls().find("BinkOpen 0x00800000\nBinkGoto 7 1\n"), std::string::npos);
}

u64 g_BinkAsyncNow = 0;
u64 BinkAsyncClock() { return g_BinkAsyncNow; }

// At 25 frames per second a frame lasts 40000 microseconds. After the first "next", frame 2 is due
// at 40000: 39999 still waits, 40000 does not, and 80000 is a whole frame late and asks for a
// skip. The pause from 80000 to 500000 does not count, so resuming finds the same lateness. "goto"
// restarts the pacing at 500000, which makes the next frame due at 540000.
TEST_F(BinkStandIn, WaitAndSkipPaceByTheFileRateOnTheClock) {
  g_BinkAsyncNow = 1000000;
  BinkStandInSetClock(&BinkAsyncClock);
  HBINK bink = BinkOpen(m_Path.c_str(), 0);
  ASSERT_NE(bink, nullptr);
  const struct {
    u64 at;         // microseconds since the open
    const char* step;  // before checking: "next", "pause", "resume", "goto" or ""
    s32 wait, skip;
  } steps[] = {
      {0, "", 0, 0},         {0, "next", 1, 0},       {39999, "", 1, 0},     {40000, "", 0, 0},
      {80000, "", 0, 1},     {80000, "pause", 1, 0},  {500000, "", 1, 0},    {500000, "resume", 0, 1},
      {500000, "goto", 0, 0}, {539999, "next", 1, 0},
  };
  for (const auto& s : steps) {
    // The clock moves before the step runs, because the pacing calls read it.
    g_BinkAsyncNow = 1000000 + s.at;
    const std::string step = s.step;
    if (step == "next") BinkNextFrame(bink);
    if (step == "pause") BinkPause(bink, 1);
    if (step == "resume") BinkPause(bink, 0);
    if (step == "goto") BinkGoto(bink, 20, 1);
    EXPECT_EQ(BinkWait(bink), s.wait) << s.at << " " << step;
    EXPECT_EQ(BinkShouldSkip(bink), s.skip) << s.at << " " << step;
  }
  BinkClose(bink);
}

TEST_F(BinkStandIn, CopyToBufferGivesClippedPixelsAndSoundCallsAreRecorded) {
  std::vector<SolidColour> colours = {{235, 128, 128, 255}, {16, 128, 128, 255}};
  // Replaces the fixture's video with a white and a black frame. White is luma 235 with neutral
  // chroma, which converts to 255 in each colour channel.
  ASSERT_TRUE(videotest::WriteSolidVideo(m_Path, 32, 16, colours, false, 25));
  HBINK bink = BinkOpen(m_Path.c_str(), 0);
  ASSERT_NE(bink, nullptr);
  ASSERT_EQ(BinkDoFrame(bink), 0);
  // A 10 x 4 destination with the picture placed at (8, 2): only 2 x 2 pixels fit.
  std::vector<u8> pixels(10 * 4 * 4, 0x55);
  // A surface kind that is not served gives 1, where a finished copy gives 0.
  EXPECT_EQ(BinkCopyToBuffer(bink, pixels.data(), 40, 4, 8, 2, BINKCOPYALL | 1), 1);
  ASSERT_EQ(BinkCopyToBuffer(bink, pixels.data(), 40, 4, 8, 2, BINKCOPYALL | BINKSURFACE32), 0);
  for (u32 y = 0; y < 4; ++y)
    for (u32 x = 0; x < 10; ++x) {
      // The 32 x 16 picture starts at column 8 and row 2, so only columns 8 and 9 of rows 2 and 3
      // may change. Bytes 0 and 3 of each pixel are checked, the latter being 255 because the
      // video has no alpha plane.
      const u8 expected = x >= 8 && y >= 2 ? 255 : 0x55;
      EXPECT_EQ(pixels[(y * 10 + x) * 4], expected) << x << "," << y;
      EXPECT_EQ(pixels[(y * 10 + x) * 4 + 3], expected) << x << "," << y;
    }
  BinkClose(bink);

  // Taking the calls empties the record, so the exact comparison below sees the sound calls alone.
  BinkStandInTakeCalls();
  EXPECT_EQ(BinkSetSoundSystem(&BinkOpenXAudio2, 0), 1);
  const u32 tracks[] = {0, 1, 2, 3};
  BinkSetSoundTrack(4, tracks);
  const u32 speakers[] = {0, 1};
  const s32 volumes[] = {32768, 0};
  BinkSetSpeakerVolumes(nullptr, 1, speakers, volumes, 2);
  // Null volumes are allowed: the record then lists only the speakers, "0 1", instead of pairs
  // such as "0=32768".
  BinkSetSpeakerVolumes(nullptr, 3, speakers, nullptr, 2);  // routing only
  EXPECT_EQ(BinkStandInTakeCalls(),
            "BinkSetSoundSystem 0\nBinkOpenXAudio2 0\nBinkSetSoundTrack 4: 0 1 2 3\n"
            "BinkSetSpeakerVolumes 1: 0=32768 1=0\nBinkSetSpeakerVolumes 3: 0 1\n");
}

}  // namespace
