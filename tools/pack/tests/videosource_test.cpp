/*
 * Encodes a short text description into a video of one flat colour and opens the result with the
 * Bink player interface to check size, length, rate and colour. Malformed settings must be refused
 * with their line and leave no file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/filesys/devices/tests/fixtures.h"
#include "platform/video/bink.h"
#include "tools/pack/videosource.h"

namespace {

TEST(VideoSource, EncodesRateTimesSecondsFramesOfTheColourUnderTheSourcesKey) {
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::EncodeVideoSource("# logo\nsize 16 8\nrate 10\nseconds 2\ncolour 81 90 240  # red\n",
                                      "0x00000042_logo.vsc", 0x42, out, &error))
      << error;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "0x00000042_logo.vid");
  EXPECT_EQ(out[0].key, 0x42u);
  fixtures::TempDir dir;
  // BinkOpen takes a path, so the encoded bytes go to a temporary file first.
  fixtures::WriteBytes(dir.File("logo.vid"), out[0].data);
  pvideo::HBINK bink = pvideo::BinkOpen(dir.File("logo.vid").c_str(), 0);
  ASSERT_NE(bink, nullptr);
  EXPECT_EQ(bink->Width, 16u);
  EXPECT_EQ(bink->Height, 8u);
  // 10 frames a second for 2 seconds make 20 frames.
  EXPECT_EQ(bink->Frames, 20u);
  EXPECT_EQ(bink->FrameRate / bink->FrameRateDiv, 10u);
  ASSERT_EQ(pvideo::BinkDoFrame(bink), 0);
  // The planes are read only after BinkDoFrame has decoded a frame; FrameNum picks the buffer that
  // holds it.
  const pvideo::BINKFRAMEPLANESET& set = bink->FrameBuffers->Frames[bink->FrameBuffers->FrameNum];
  // The colour is given as Y, cB, cR: 81 lands in the Y plane and 240 in the cR plane.
  EXPECT_EQ(static_cast<const u8*>(set.YPlane.Buffer)[0], 81);
  EXPECT_EQ(static_cast<const u8*>(set.cRPlane.Buffer)[0], 240);
  pvideo::BinkClose(bink);
}

TEST(VideoSource, ErrorsNameTheLine) {
  const struct {
    const char* source;
    const char* message;
  } cases[] = {
      {"size 15 8\n", "v.vsc:1: bad \"size\" line"},
      {"\nrate 0\n", "v.vsc:2: bad \"rate\" line"},
      {"seconds 2 3\n", "v.vsc:1: bad \"seconds\" line"},
      {"colour 1 2 256\n", "v.vsc:1: bad \"colour\" line"},
      {"loop 1\n", "v.vsc:1: unknown setting \"loop\""},
  };
  for (const auto& c : cases) {
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_FALSE(pack::EncodeVideoSource(c.source, "v.vsc", 1, out, &error)) << c.source;
    EXPECT_EQ(error, c.message);
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
