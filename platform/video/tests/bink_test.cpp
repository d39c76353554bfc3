/*
 * Writes short solid-colour videos into a temporary folder, opens them through the Bink calls and
 * compares the decoded planes byte by byte with the colours written. The fixture gives each test
 * its own folder and removes it afterwards, and PlaneIs does the comparing. The tests cover
 * buffers owned by the handle, buffers registered by the caller, and opens that must fail. Frame
 * numbers in the handle count from 1, while kColours is indexed from 0.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/video/bink.h"
#include "platform/video/tests/videotestencode.h"

namespace {

using namespace pvideo;
using videotest::SolidColour;

// A temporary folder for the videos of one test.
class VideoDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    // The process id keeps test programs running at the same time apart, and the counter keeps the
    // tests of one process apart.
    m_Folder = std::filesystem::temp_directory_path() /
               ("videodecode_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(m_Folder);
  }
  void TearDown() override { std::filesystem::remove_all(m_Folder); }
  std::string Write(const char* name, int width, int height, const std::vector<SolidColour>& colours, bool alpha) {
    const std::string path = (m_Folder / name).string();
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot stand
    // in a function that returns a string. A failed write therefore shows up again at the open
    // that follows.
    EXPECT_TRUE(videotest::WriteSolidVideo(path, width, height, colours, alpha)) << path;
    return path;
  }

  std::filesystem::path m_Folder;
};

// Every sample of a plane's rows (pitch bytes apart) is the value; the bytes past the
// width up to the pitch are `padding`.
::testing::AssertionResult PlaneIs(const BINKPLANE& plane, u32 width, u32 height, u8 value, int padding = -1) {
  const u8* bytes = static_cast<const u8*>(plane.Buffer);
  if (!bytes) return ::testing::AssertionFailure() << "no memory";
  for (u32 row = 0; row < height; ++row)
    for (u32 x = 0; x < plane.BufferPitch; ++x) {
      const u8 got = bytes[row * plane.BufferPitch + x];
      // With the default padding of -1 the bytes past the width are not checked. Given a value
      // such as 0xEE, they must still hold it, which shows that the decoder wrote no further than
      // the picture.
      if (x < width ? got != value : (padding >= 0 && got != padding))
        return ::testing::AssertionFailure() << "row " << row << " byte " << x << " is " << int(got);
    }
  return ::testing::AssertionSuccess();
}

// The three colours differ in every component, so a stale frame or two swapped planes cannot pass
// the comparison.
const std::vector<SolidColour> kColours = {{16, 128, 128, 255}, {81, 90, 240, 128}, {235, 200, 60, 0}};

TEST_F(VideoDecode, FramesDecodeIntoAlternatingBuffersWithTheirPlanes) {
  const struct {
    int width, height;
    bool alpha;
  } cases[] = {{64, 48, false}, {64, 48, true}, {1280, 720, false}, {1280, 720, true}, {33, 17, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << (c.alpha ? " alpha" : ""));
    HBINK bink = BinkOpen(Write("v.mkv", c.width, c.height, kColours, c.alpha).c_str(), BINKALPHA);
    ASSERT_NE(bink, nullptr) << BinkGetError();
    EXPECT_EQ(bink->Width, u32(c.width));
    EXPECT_EQ(bink->Height, u32(c.height));
    EXPECT_EQ(bink->Frames, 3u);
    EXPECT_EQ(double(bink->FrameRate) / bink->FrameRateDiv, 30.0);
    EXPECT_EQ(bink->FrameNum, 1u);
    // Chroma sizes round up, which only the odd case shows: 33x17 gives 17x9, where rounding down
    // would lose the last column and row.
    const u32 cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
    // A reference, not a copy: FrameNum must be read afresh after each decode to find the buffer
    // just filled.
    const BINKFRAMEBUFFERS& b = *bink->FrameBuffers;
    EXPECT_EQ(b.TotalFrames, 2);
    EXPECT_EQ(b.cRcBBufferWidth, cw);
    EXPECT_EQ(b.cRcBBufferHeight, ch);
    for (u32 i = 0; i < 3; ++i) {
      ASSERT_EQ(BinkDoFrame(bink), 0);
      EXPECT_EQ(bink->LastFrameNum, i + 1);
      // Two buffers take turns, so the three frames land in 0, 1 and 0.
      EXPECT_EQ(b.FrameNum, i % 2);
      const BINKFRAMEPLANESET& set = b.Frames[b.FrameNum];
      // Pitches are rounded up to a multiple of 16: width 33 gives 48, and its chroma width 17
      // gives 32.
      EXPECT_EQ(set.YPlane.BufferPitch, (u32(c.width) + 15) & ~15u);
      EXPECT_EQ(set.cRPlane.BufferPitch, (cw + 15) & ~15u);
      EXPECT_TRUE(PlaneIs(set.YPlane, c.width, c.height, kColours[i].y));
      EXPECT_TRUE(PlaneIs(set.cBPlane, cw, ch, kColours[i].cb));
      EXPECT_TRUE(PlaneIs(set.cRPlane, cw, ch, kColours[i].cr));
      EXPECT_EQ(set.APlane.Allocate, c.alpha ? 1 : 0);
      if (c.alpha) {
        EXPECT_TRUE(PlaneIs(set.APlane, c.width, c.height, kColours[i].a));
      }
      BinkNextFrame(bink);
    }
    // After the last frame the video starts again.
    EXPECT_EQ(bink->FrameNum, 1u);
    // This decode has to go back to the start of a stream already read to its end, so it checks
    // the rewind as well as the frame number.
    ASSERT_EQ(BinkDoFrame(bink), 0);
    EXPECT_TRUE(PlaneIs(b.Frames[b.FrameNum].YPlane, c.width, c.height, kColours[0].y));
    EXPECT_EQ(bink->ReadError, 0u);
    BinkClose(bink);
  }
}

TEST_F(VideoDecode, CallerBuffersReceiveOnlyThePlanesTheyGiveAtTheirPitch) {
  const std::string path = Write("a.mkv", 64, 48, kColours, true);
  // Without BINKALPHA the alpha plane is not asked for.
  HBINK plain = BinkOpen(path.c_str(), BINKNOFRAMEBUFFERS);
  ASSERT_NE(plain, nullptr);
  BINKFRAMEBUFFERS info = {};
  // Even without memory of its own the handle reports which planes it would fill, so a caller can
  // allocate from this record.
  BinkGetFrameBuffersInfo(plain, &info);
  EXPECT_EQ(info.Frames[0].YPlane.Allocate, 1);
  EXPECT_EQ(info.Frames[0].APlane.Allocate, 0);
  BinkClose(plain);

  HBINK bink = BinkOpen(path.c_str(), BINKNOFRAMEBUFFERS | BINKALPHA);
  ASSERT_NE(bink, nullptr);
  EXPECT_EQ(bink->FrameBuffers->Frames[0].YPlane.Buffer, nullptr);
  BinkGetFrameBuffersInfo(bink, &info);
  ASSERT_EQ(info.Frames[1].APlane.Allocate, 1);
  // The pitches 80 and 48 exceed the picture's 64 and 32 bytes per row, and the 0xEE fill makes a
  // write into the gap visible.
  std::vector<u8> y(80 * 48, 0xEE), cr(48 * 24, 0xEE), cb(48 * 24, 0xEE);
  // Every buffer set points at the same memory, so the checks need not know which index the
  // decoder picks.
  for (BINKFRAMEPLANESET& set : info.Frames) {
    set.YPlane = {1, y.data(), 80};
    set.cRPlane = {1, cr.data(), 48};
    set.cBPlane = {1, cb.data(), 48};
    set.APlane = {1, nullptr, 0};  // no memory: skipped
  }
  info.YABufferHeight = 4096;  // the decoder keeps the video's own sizes
  BinkRegisterFrameBuffers(bink, &info);
  BinkNextFrame(bink);  // decodes frame 2 directly
  ASSERT_EQ(BinkDoFrame(bink), 0);
  EXPECT_TRUE(PlaneIs({1, y.data(), 80}, 64, 48, kColours[1].y, 0xEE));
  EXPECT_TRUE(PlaneIs({1, cr.data(), 48}, 32, 24, kColours[1].cr, 0xEE));
  EXPECT_TRUE(PlaneIs({1, cb.data(), 48}, 32, 24, kColours[1].cb, 0xEE));
  // Decoding the same frame again gives it again.
  ASSERT_EQ(BinkDoFrame(bink), 0);
  EXPECT_TRUE(PlaneIs({1, y.data(), 80}, 64, 48, kColours[1].y, 0xEE));

  // Planes narrower than the picture receive only what fits in pitch x height.
  std::vector<u8> narrowY(40 * 48), narrowC(8 * 24);
  // Each vector holds exactly pitch x height bytes, so copying the full 64 luma or 32 chroma bytes
  // per row would run over the following rows and, at the last one, past the end.
  for (BINKFRAMEPLANESET& set : info.Frames) {
    set.YPlane = {1, narrowY.data(), 40};
    set.cRPlane = {1, narrowC.data(), 8};
    set.cBPlane = {1, nullptr, 0};
  }
  BinkRegisterFrameBuffers(bink, &info);
  ASSERT_EQ(BinkDoFrame(bink), 0);
  EXPECT_TRUE(PlaneIs({1, narrowY.data(), 40}, 40, 48, kColours[1].y));
  EXPECT_TRUE(PlaneIs({1, narrowC.data(), 8}, 8, 24, kColours[1].cr));
  BinkClose(bink);
}

TEST_F(VideoDecode, FilesThatAreNoVideoOrKindsNotServedDoNotOpen) {
  const std::string junk = (m_Folder / "junk.mkv").string();
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // open reads it.
  std::ofstream(junk) << "this is not a video at all, only text";
  const std::string video = Write("v.mkv", 64, 48, kColours, false);
  const struct {
    std::string name;
    u32 flags;
  } cases[] = {{(m_Folder / "missing.mkv").string(), 0}, {junk, 0}, {video, BINKFROMMEMORY}, {video, BINKIOPROCESSOR}};
  // The I/O open function outlives a single handle, so it is cleared to make the BINKIOPROCESSOR
  // case fail whatever was set before. The last two cases name a valid video, so the flag alone
  // must cause the refusal.
  BinkSetIO(nullptr);
  for (const auto& c : cases) {
    EXPECT_EQ(BinkOpen(c.name.c_str(), c.flags), nullptr) << c.name;
    EXPECT_STRNE(BinkGetError(), "") << c.name;
  }
  EXPECT_EQ(BinkOpen(nullptr, 0), nullptr);
  EXPECT_EQ(BinkOpen(reinterpret_cast<const char*>(intptr_t{-1}), BINKFILEHANDLE), nullptr);
  BinkClose(nullptr);
  // A null handle gives 1, the opposite of the 0 that a decoded frame gives.
  EXPECT_EQ(BinkDoFrame(nullptr), 1);
}

}  // namespace
