/*
 * Drives the pack tool's wave step from text descriptions to the bytes of the finished records.
 * One test feeds raw streams straight to the layout function, another encodes an ADPCM and a
 * Vorbis source into a shared list and reads their chunks back through a small walker, and the
 * last checks that a refused source gives a message with its line and leaves no output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/stream/datafile.h"
#include "tools/pack/waveencoder.h"

namespace {

TEST(WaveEncoder, VorbisStreamsAreLaidOutInInterleavedBlocks) {
  // With a block size of 4 each row is 8 bytes, one block per stream. The longer stream sets the
  // row count: 12 bytes need 3 rows, which with 16 bytes of header make 40.
  const std::vector<std::vector<u8>> streams = {{1, 2, 3, 4, 5}, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}};
  const std::vector<u8> expected = {
      0, 0, 0, 1,                                 // the header word 0 in the record's byte order
      4, 0, 0, 0, 5, 0, 0, 0, 12, 0, 0, 0,        // block size and stream sizes, little-endian
      1, 2, 3, 4, 11, 12, 13, 14,                 // row 0
      5, 0, 0, 0, 15, 16, 17, 18,                 // row 1: the first stream's end, padded
      0, 0, 0, 0, 19, 20, 21, 22,                 // row 2: past the first stream's end
  };
  std::vector<u8> big = expected;
  big[3] = 0;
  EXPECT_EQ(big, pack::LayOutVorbisStreams(streams, 4, true));
  std::vector<u8> little = expected;
  little[3] = 0;
  EXPECT_EQ(little, pack::LayOutVorbisStreams(streams, 4, false));
}

// The contents of the record's chunk with the id, or empty.
std::vector<u8> ChunkOf(const std::vector<u8>& record, const char* id) {
  // The walk starts 12 bytes past the file header, the length of a RIFF id, size and form type;
  // the bound keeps a chunk's 8-byte head readable.
  for (size_t at = DataFileHeader::kSize + 12; at + 8 <= record.size();) {
    const u32 size = record[at + 4] | record[at + 5] << 8 | record[at + 6] << 16 | static_cast<u32>(record[at + 7]) << 24;
    if (std::equal(id, id + 4, record.begin() + static_cast<long>(at)))
      return std::vector<u8>(record.begin() + static_cast<long>(at) + 8, record.begin() + static_cast<long>(at + 8 + size));
    // An odd-sized chunk is followed by a pad byte that its size leaves out: 5 bytes of contents
    // advance 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return {};
}

TEST(WaveEncoder, WaveSourcesBecomeAdpcmOrVorbisRecordsUnderTheSourcesKey) {
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::EncodeWaveSource("# a tone\nformat adpcm\nchannels 2\nrate 8000\nseconds 1\ntone 300\n",
                                     "0x00000043_beep.wsc", 0x43, out, &error))
      << error;
  ASSERT_TRUE(pack::EncodeWaveSource("format vorbis\nrate 8000\namplitude 0.25\nstreamed 1\n", "0x00000044_hum.wsc",
                                     0x44, out, &error))
      << error;
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ("0x00000043_beep.wav", out[0].name);
  EXPECT_EQ(0x43u, out[0].key);
  const std::vector<u8> format = ChunkOf(out[0].data, "fmt ");
  ASSERT_GE(format.size(), 4u);
  EXPECT_EQ(0x5050, format[0] | format[1] << 8);
  EXPECT_EQ(2, format[2]);
  // A frame holds 14 samples in 8 bytes, so 8000 samples round up to 572 frames per channel, 9152
  // bytes for two.
  EXPECT_EQ((8000u + 13) / 14 * 2 * 8, ChunkOf(out[0].data, "data").size()) << "whole frames of both channels";

  const std::vector<u8> settings = ChunkOf(out[1].data, "Qsfx");
  ASSERT_EQ(16u, settings.size());
  EXPECT_EQ(1, settings[8]) << "streamed";
  const std::vector<u8> fact = ChunkOf(out[1].data, "fact");
  ASSERT_EQ(8u, fact.size());
  EXPECT_EQ(8000, fact[0] | fact[1] << 8);
  const std::vector<u8> data = ChunkOf(out[1].data, "data");
  ASSERT_GT(data.size(), 16u);
  // A single stream's head takes 12 bytes: the header word, the block size and one stream size.
  EXPECT_EQ(0u, (data.size() - 12) % 4096) << "whole blocks of 4096 bytes";
  EXPECT_EQ(std::vector<u8>({'O', 'g', 'g', 'S'}), std::vector<u8>(data.begin() + 12, data.begin() + 16));
}

TEST(WaveEncoder, WaveSourceErrorsNameTheLine) {
  // The tone case sits on the edge: 11025 is half of 22050 and is already refused.
  const struct {
    const char* source;
    const char* message;
  } cases[] = {
      {"format flac\n", "w.wsc:1: bad \"format\" line"},
      {"\nchannels 9\n", "w.wsc:2: bad \"channels\" line"},
      {"rate 22050\ntone 11025\n", "w.wsc:2: bad \"tone\" line"},
      {"amplitude 1.5\n", "w.wsc:1: bad \"amplitude\" line"},
      {"seconds 2 3\n", "w.wsc:1: bad \"seconds\" line"},
      {"loop 1\n", "w.wsc:1: unknown setting \"loop\""},
  };
  for (const auto& c : cases) {
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_FALSE(pack::EncodeWaveSource(c.source, "w.wsc", 1, out, &error)) << c.source;
    EXPECT_EQ(c.message, error);
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
