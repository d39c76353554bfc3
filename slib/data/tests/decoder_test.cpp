/*
 * Builds PCM, ADPCM and Vorbis wave records in memory, loads them as WaveData and compares the
 * decoded samples with hand-worked values, with one full decode or with vorbisfile's own output.
 * The fixture serves the record under a single key, so loading again replaces the bytes. Memory
 * waves are decoded in one go through LoadAll, streamed ones in pieces through ReadBlock or the
 * decoder's Read, with positions and counts in decoded bytes. Samples are 16-bit and interleaved
 * unless a planar read is asked for. A Vorbis record holds one mono stream per channel, and the
 * streams are opened by the first read.
 */
#include <gtest/gtest.h>

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "slib/data/decoder.h"
#include "slib/data/tests/wavefiles.h"
#include "slib/data/wavedata.h"
#include "tools/pack/waveencoder.h"
#include "tools/pack/wavewriter.h"

namespace {

constexpr u32 kKey = 0x51;

class Decoders : public testing::Test {
 protected:
  // Loads the record under kKey into the wave; its file is opened for data reads.
  bool Load(SLib::WaveData& wave, std::vector<u8> record) {
    files.files[kKey] = std::move(record);
    return wave.Load(kKey) && wave.OpenFile();
  }

  WaveFiles files;
  // Has to be declared after files, since members are built in order and this one is made from it.
  ServedWaveFiles served{files};
};

// The count is in bytes. Copying avoids reading 16-bit values through a byte pointer that may not
// be aligned for them.
std::vector<s16> Samples(const u8* bytes, u32 count) {
  std::vector<s16> out(count / 2);
  std::memcpy(out.data(), bytes, out.size() * 2);
  return out;
}

// ---- ADPCM.

pack::WaveFileDesc AdpcmDesc(u16 channels, std::vector<u8> data, bool streamed = true) {
  pack::WaveFileDesc desc;
  desc.formatTag = 0x5050;
  desc.channels = channels;
  desc.settingsVersion = 0;
  desc.settingsFlags = streamed ? 1 : 0;
  desc.data = std::move(data);
  return desc;
}

// Frames of every coefficient index and shift, with random nibbles.
std::vector<u8> RandomAdpcm(u32 rows, u16 channels, u32 seed) {
  std::mt19937 random(seed);
  std::vector<u8> data(static_cast<size_t>(rows) * channels * 8);
  // Byte 0 of each 8-byte frame is its header, with the index 0 to 7 in the high nibble and the
  // shift 0 to 12 in the low one. The other seven bytes hold two samples each.
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<u8>(i % 8 == 0 ? ((random() % 8) << 4 | random() % 13) : random());
  return data;
}

TEST_F(Decoders, AdpcmFramesDecodeToTheirSamples) {
  // Samples worked out by hand from the prediction rule.
  const struct {
    const char* what;
    u8 header;
    s8 values[14];
    s16 expected[14];
  } cases[] = {
      {"pair 0, shift 4", 0x04, {1, -1, 7, -8, 0, 0, 3, 2, 1, 0, -1, -2, 0, 5},
       {16, -7, 102, -66, -78, -20, 66, 78, 36, -9, -35, -49, -15, 90}},
      {"index 9 takes pair 0", 0x94, {1, -1, 7, -8, 0, 0, 3, 2, 1, 0, -1, -2, 0, 5},
       {16, -7, 102, -66, -78, -20, 66, 78, 36, -9, -35, -49, -15, 90}},
      {"pair 3, shift 12 clamps at 32767", 0x3C, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7},
       {28672, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767}},
      {"shift 15 scales by -32768 and clamps at -32768", 0x0F, {1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {-32768, 13648, 20556, 6750, -3961, -4905, -1340, 1103, 1159, 252, -298, -271, -44, 78}},
  };
  for (const auto& c : cases) {
    std::vector<u8> frame = {c.header};
    // Masking with 15 keeps the low four bits of a negative value, so -8 is stored as 8 and -1 as
    // 15. The earlier sample of a pair takes the high nibble.
    for (u32 j = 0; j < 14; j += 2)
      frame.push_back(static_cast<u8>((c.values[j] & 15) << 4 | (c.values[j + 1] & 15)));
    SLib::WaveData wave;
    ASSERT_TRUE(Load(wave, pack::WriteWaveFile(AdpcmDesc(1, frame)))) << c.what;
    // One 8-byte frame of a single channel holds 14 samples, which are 28 decoded bytes.
    EXPECT_EQ(14u, wave.mu32_SampleCount);
    EXPECT_EQ(28u, wave.decodedSize);
    u8 out[28];
    ASSERT_EQ(28u, wave.decoder->Read(0, out, 28, true, 0)) << c.what;
    EXPECT_EQ(std::vector<s16>(c.expected, c.expected + 14), Samples(out, 28)) << c.what;
  }
}

TEST_F(Decoders, AdpcmReadsStartAtTheirRowAndSeekToTheSameSamples) {
  constexpr u16 kChannels = 2;
  constexpr u32 kRows = 3000;  // a seek interval of (48000 / 2) / 1024 + 1 = 24 rows
  // A row is one frame of each channel: 16 encoded bytes that decode to 14 samples per channel, 56
  // bytes in all.
  constexpr u32 kRowBytes = 28 * kChannels;
  SLib::WaveData wave;
  ASSERT_TRUE(Load(wave, pack::WriteWaveFile(AdpcmDesc(kChannels, RandomAdpcm(kRows, kChannels, 7)))));
  auto* adpcm = static_cast<SLib::AdpcmDecoder*>(wave.decoder);
  EXPECT_EQ(24u, adpcm->SeekInterval());
  std::vector<u8> whole(kRows * kRowBytes);
  // One pass from start to end gives the reference that the reads below are compared with.
  ASSERT_EQ(whole.size(), adpcm->Read(0, whole.data(), static_cast<u32>(whole.size()), true, 0));

  // Positions inside a row start at the row (the encoded start is position / 28 x 8);
  // going back past a snapshot, far forward, and back to the start.
  const struct {
    u32 position;
    u32 count;
    u32 expected;  // bytes produced
    u32 from;      // decoded position they equal
  } reads[] = {
      {5 * kRowBytes + 30, 4 * kRowBytes, 4 * kRowBytes, 5 * kRowBytes},
      {2 * kRowBytes, kRowBytes, kRowBytes, 2 * kRowBytes},
      {2900 * kRowBytes, 7 * kRowBytes, 7 * kRowBytes, 2900 * kRowBytes},
      {1000 * kRowBytes + 50, 3 * kRowBytes, 3 * kRowBytes, 1000 * kRowBytes},
      {0, kRowBytes, kRowBytes, 0},
      {(kRows - 1) * kRowBytes, 5 * kRowBytes, kRowBytes, (kRows - 1) * kRowBytes},
      {kRowBytes, 3, 0, 0},
      {kRowBytes, 28 * 3, kRowBytes, kRowBytes},  // one and a half rows: only the row that fits
      {kRows * kRowBytes, kRowBytes, 0, 0},
  };
  for (const auto& r : reads) {
    std::vector<u8> out(r.count, 0xCD);
    EXPECT_EQ(r.expected, adpcm->Read(r.position, out.data(), r.count, true, 0)) << r.position;
    // Where no bytes are expected this compares nothing, and the returned count is the whole
    // check.
    EXPECT_EQ(0, std::memcmp(out.data(), whole.data() + r.from, r.expected)) << r.position;
  }
  std::mt19937 random(3);
  for (int i = 0; i < 40; ++i) {
    const u32 row = random() % kRows, rows = 1 + random() % 4;
    // Cut off at the last row, so that each of these reads can be filled completely.
    const u32 count = std::min(rows, kRows - row) * kRowBytes;
    std::vector<u8> out(count);
    ASSERT_EQ(count, adpcm->Read(row * kRowBytes, out.data(), count, true, 0)) << row;
    ASSERT_EQ(0, std::memcmp(out.data(), whole.data() + row * kRowBytes, count)) << row;
  }

  // Without the seek table a read before the current frame decodes again from the first row.
  adpcm->SetFlags(SLib::SoundDecoder::kInMemory, 0);
  EXPECT_FALSE(adpcm->HasSeekTable());
  std::vector<u8> out(kRowBytes);
  // Moves the decoder to row 2500 first, so that row 40 lies behind its current frame.
  ASSERT_EQ(kRowBytes, adpcm->Read(2500 * kRowBytes, out.data(), kRowBytes, true, 0));
  ASSERT_EQ(kRowBytes, adpcm->Read(40 * kRowBytes, out.data(), kRowBytes, true, 0));
  EXPECT_EQ(0, std::memcmp(out.data(), whole.data() + 40 * kRowBytes, kRowBytes));
  // Row 40 was the last one decoded, so channel 1 stands at frame 41, counted from 0.
  EXPECT_EQ(41u, adpcm->State(1).frameIndex);

  // Planar: channel i's samples at i x stride.
  constexpr u32 kStride = 3 * 28 + 6;
  std::vector<u8> planes(2 * kStride, 0xEE);
  // The stride passed is 91, yet channel 1 is expected at 90: an odd stride is taken down to whole
  // 16-bit samples. The 6 spare bytes behind the 84 of each plane show a write that runs over.
  ASSERT_EQ(3 * kRowBytes, adpcm->Read(7 * kRowBytes, planes.data(), 3 * kRowBytes, false, kStride + 1));
  const std::vector<s16> interleaved = Samples(whole.data() + 7 * kRowBytes, 3 * kRowBytes);
  for (u32 i = 0; i < 2; ++i) {
    const std::vector<s16> plane = Samples(planes.data() + i * kStride, 3 * 28);
    // Three rows give 3 x 14 = 42 samples per channel, and sample j of channel i sits at j x 2 + i
    // in the interleaved reference.
    for (u32 j = 0; j < 42; ++j) ASSERT_EQ(interleaved[j * 2 + i], plane[j]) << i << " " << j;
  }
  EXPECT_EQ(0xEE, planes[3 * 28]) << "nothing past the plane";
  EXPECT_EQ(0u, wave.layoutFlags & SLib::WaveData::kLayoutBuffered);
}

TEST_F(Decoders, CacheOnlyReadsDeliverNothingOtherReadsZeroFillTheMissingBytes) {
  SLib::WaveData adpcm;
  ASSERT_TRUE(Load(adpcm, pack::WriteWaveFile(AdpcmDesc(1, RandomAdpcm(4, 1, 1)))));
  u8 out[56];
  EXPECT_EQ(0u, adpcm.ReadBlock(out, 0, 56, true, false, 0)) << "no head of the wave is cached";
  // The cache-only flag may last for that one read only; if it stayed set, the ordinary read below
  // would deliver nothing either.
  EXPECT_EQ(0u, adpcm.decoder->Flags() & SLib::SoundDecoder::kCacheOnly);
  EXPECT_EQ(56u, adpcm.ReadBlock(out, 0, 56, false, false, 0));

  pack::WaveFileDesc desc;
  desc.data.assign(40, 0x11);
  SLib::WaveData pcm;
  ASSERT_TRUE(Load(pcm, pack::WriteWaveFile(desc)));
  std::vector<u8> block(16, 0x77);
  // The data ends at byte 40, so bytes 32 to 39 are real. The return value counts those 8,
  // although all 16 bytes of the block are written.
  EXPECT_EQ(8u, pcm.ReadBlock(block.data(), 32, 16, false, false, 0));
  EXPECT_EQ(std::vector<u8>(8, 0x11), std::vector<u8>(block.begin(), block.begin() + 8));
  EXPECT_EQ(std::vector<u8>(8, 0), std::vector<u8>(block.begin() + 8, block.end())) << "zeros past the data";
}

TEST_F(Decoders, AnEncodedToneDecodesCloseToItsSource) {
  constexpr u32 kFrames = 22050;
  std::vector<s16> tone(kFrames * 2);
  for (u32 f = 0; f < kFrames; ++f) {
    // The channels differ in pitch, level and sign, so samples from the wrong channel would fail
    // the comparison.
    tone[f * 2] = static_cast<s16>(std::lround(16000.0 * std::sin(2 * std::numbers::pi * 440.0 * f / 22050.0)));
    tone[f * 2 + 1] = static_cast<s16>(std::lround(-9000.0 * std::sin(2 * std::numbers::pi * 880.0 * f / 22050.0)));
  }
  SLib::WaveData wave;
  ASSERT_TRUE(Load(wave, pack::WriteWaveFile(AdpcmDesc(2, pack::EncodeAdpcm(tone.data(), kFrames, 2), false))));
  u32 size = 0;
  const auto* decoded = static_cast<const s16*>(wave.LoadAll(&size, true));
  ASSERT_EQ(SLib::WaveData::kLoaded, wave.loadState);
  // The size is rounded up to whole frames of 14 samples. 22050 samples are exactly 1575 frames,
  // so here it is 22050 x 4 = 88200 bytes.
  ASSERT_EQ((kFrames + 13) / 14 * 14 * 4, size);
  double error = 0, signal = 0;
  s32 worst = 0;
  for (u32 i = 0; i < kFrames * 2; ++i) {
    const s32 diff = decoded[i] - tone[i];
    error += static_cast<double>(diff) * diff;
    signal += static_cast<double>(tone[i]) * tone[i];
    worst = std::max(worst, std::abs(diff));
  }
  // Above 30 dB the energy of the error is less than a thousandth of the signal's. The limit on
  // the worst sample catches a single click that this sum would hide.
  EXPECT_GT(10 * std::log10(signal / error), 30.0) << "signal to noise in dB";
  EXPECT_LT(worst, 1200);
  for (u32 i = kFrames * 2; i < size / 2; ++i) EXPECT_EQ(0, decoded[i]) << "the padded frame is silence";
}

TEST_F(Decoders, DecodedSizesPastThirtyTwoBitsAnswerTheMostAndDoNotLoad) {
  // ADPCM grows by 28 / 8, so 0xF0000000 bytes decode to about 14 billion; 0x90000000 samples x 2
  // channels x 2 bytes make about 9.7 billion. Both exceed 4294967295, the most a u32 holds.
  const struct {
    const char* what;
    u16 tag;
    u32 dataSize;
    s64 samples;
  } cases[] = {{"ADPCM of 0xF0000000 bytes", 0x5050, 0xF0000000u, -1},
               {"Vorbis of 0x90000000 samples per channel", 0x3157, 64, 0x90000000ll}};
  for (const auto& c : cases) {
    pack::WaveFileDesc desc = AdpcmDesc(2, std::vector<u8>(64), false);
    desc.formatTag = c.tag;
    desc.sampleCount = c.samples;
    u32 dataStart = 0;
    std::vector<u8> record = pack::WriteWaveFile(desc, &dataStart);
    // The data size is the little-endian word right before the data. Changing it in the finished
    // record lets the file claim gigabytes while it holds 64 bytes.
    for (u32 b = 0; b < 4; ++b) record[dataStart - 4 + b] = static_cast<u8>(c.dataSize >> (8 * b));
    SLib::WaveData wave;
    ASSERT_TRUE(Load(wave, record)) << c.what;
    // The size stops at the largest u32 instead of wrapping to a small number that a buffer could
    // be made for.
    EXPECT_EQ(0xFFFFFFFFu, wave.decodedSize) << c.what;
    u32 size = 1;
    EXPECT_EQ(nullptr, wave.LoadAll(&size, true)) << c.what;
    EXPECT_EQ(SLib::WaveData::kLoadFailed, wave.loadState) << c.what;
  }
}

// ---- Vorbis.

// vorbisfile's own decode of one mono stream in memory: from the sample seekTo on, at most
// count samples.
struct MemoryOgg {
  // Not owned; the bytes have to outlive the decode.
  const std::vector<u8>* bytes;
  // Stays between 0 and the size of the bytes, because the read callback subtracts it from that
  // unsigned size.
  size_t position = 0;
};

std::vector<s16> DecodeOgg(const std::vector<u8>& bytes, s64 seekTo = 0, size_t count = ~size_t{0}) {
  MemoryOgg source{&bytes};
  // The close callback stays null, so ov_clear frees vorbisfile's own state and leaves the source
  // alone.
  ov_callbacks callbacks{};
  callbacks.read_func = [](void* out, size_t size, size_t n, void* s) -> size_t {
    auto* m = static_cast<MemoryOgg*>(s);
    // Counts whole items as fread does; returning 0 items tells vorbisfile that the data has
    // ended.
    const size_t items = std::min(n, (m->bytes->size() - m->position) / size);
    std::memcpy(out, m->bytes->data() + m->position, items * size);
    m->position += items * size;
    return items;
  };
  callbacks.seek_func = [](void* s, ogg_int64_t offset, int whence) -> int {
    auto* m = static_cast<MemoryOgg*>(s);
    const s64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<s64>(m->position) : static_cast<s64>(m->bytes->size());
    // A target outside the data is refused before position changes, which keeps it in range.
    if (base + offset < 0 || base + offset > static_cast<s64>(m->bytes->size())) return -1;
    m->position = static_cast<size_t>(base + offset);
    return 0;
  };
  callbacks.tell_func = [](void* s) -> long { return static_cast<long>(static_cast<MemoryOgg*>(s)->position); };
  OggVorbis_File file;
  std::vector<s16> out;
  // A stream that does not open gives an empty result, which the callers see as a wrong sample
  // count.
  if (ov_open_callbacks(&source, &file, nullptr, 0, callbacks) != 0) return out;
  // The result of the seek is not used, so samples are meaningful only for a seekTo inside the
  // stream.
  if (seekTo) ov_pcm_seek(&file, seekTo);
  char buffer[4096];
  int bitstream = 0;
  while (out.size() < count) {
    // The arguments ask for little-endian, 2-byte, signed samples. The result counts bytes, not
    // samples.
    const long got = ov_read(&file, buffer, sizeof(buffer), 0, 2, 1, &bitstream);
    // A hole is a gap in the stream and not its end, so decoding goes on behind it. Zero or
    // another negative result ends the loop.
    if (got == OV_HOLE) continue;
    if (got < 1) break;
    out.insert(out.end(), reinterpret_cast<s16*>(buffer), reinterpret_cast<s16*>(buffer + got));
  }
  ov_clear(&file);
  // The last block read can run past count, so the surplus is cut off.
  if (out.size() > count) out.resize(count);
  return out;
}

std::vector<s16> Tone(u32 frames, double hz, double amplitude) {
  std::vector<s16> out(frames);
  for (u32 f = 0; f < frames; ++f)
    out[f] = static_cast<s16>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * f / 22050.0)));
  return out;
}

// A Vorbis record of the two streams, with the header word and the sample count given.
std::vector<u8> VorbisRecord(const std::vector<std::vector<u8>>& streams, u32 samples, bool streamed, u32 blockSize = 512,
                             u32 headerWord = 0, bool bigEndian = false) {
  pack::WaveFileDesc desc;
  desc.formatTag = 0x3157;
  // Each stream is mono and stands for one channel, so their number is the channel count.
  desc.channels = static_cast<u16>(streams.size());
  desc.settingsVersion = 0;
  desc.settingsFlags = streamed ? 1 : 0;
  desc.sampleCount = samples;
  desc.bigEndian = bigEndian;
  desc.data = pack::LayOutVorbisStreams(streams, blockSize, bigEndian);
  // Sets just the low byte of the first word, which comes first in little-endian order and last in
  // big-endian order. headerWord therefore has to be below 256.
  desc.data[bigEndian ? 3 : 0] = static_cast<u8>(headerWord);
  return pack::WriteWaveFile(desc);
}

class VorbisDecoding : public Decoders {
 protected:
  // Encoded once and shared by the tests of this suite, which build their records from these
  // streams and must leave them unchanged.
  static void SetUpTestSuite() {
    s_Left = Tone(kFrames, 440, 12000);
    s_Right = Tone(kFrames, 660, 7000);
    s_Streams = {pack::EncodeVorbisStream(s_Left.data(), kFrames, 1, 22050, 0.3f, 1),
                 pack::EncodeVorbisStream(s_Right.data(), kFrames, 1, 22050, 0.3f, 2)};
    // A third of the length, 2000 samples, for a channel that ends before the other one.
    s_Short = pack::EncodeVorbisStream(s_Right.data(), kFrames / 3, 1, 22050, 0.3f, 3);
  }
  static constexpr u32 kFrames = 6000;
  static inline std::vector<s16> s_Left, s_Right;
  static inline std::vector<std::vector<u8>> s_Streams;
  static inline std::vector<u8> s_Short;
};

TEST_F(VorbisDecoding, TheHeaderWordMustBeBelowTwo) {
  const struct {
    u32 word;
    bool bigEndian;
    bool loads;
  } cases[] = {{0, false, true}, {1, false, true}, {1, true, true}, {2, false, false}, {2, true, false}};
  for (const auto& c : cases) {
    SLib::WaveData wave;
    // A bad header word already fails the load, unlike a bad block layout, which fails later at
    // the open.
    EXPECT_EQ(c.loads, Load(wave, VorbisRecord(s_Streams, kFrames, true, 512, c.word, c.bigEndian)))
        << c.word << (c.bigEndian ? " big-endian" : "");
  }
}

TEST_F(VorbisDecoding, AStereoWaveDecodesAsVorbisfileDecodesItsStreams) {
  const std::vector<s16> left = DecodeOgg(s_Streams[0]), right = DecodeOgg(s_Streams[1]);
  ASSERT_EQ(kFrames, left.size());
  ASSERT_EQ(kFrames, right.size());
  SLib::WaveData wave;
  ASSERT_TRUE(Load(wave, VorbisRecord(s_Streams, kFrames, false)));
  EXPECT_EQ(kFrames, wave.mu32_SampleCount);
  EXPECT_EQ(kFrames * 4, wave.decodedSize);
  u32 size = 0;
  const auto* decoded = static_cast<const s16*>(wave.LoadAll(&size, true));
  ASSERT_EQ(SLib::WaveData::kLoaded, wave.loadState);
  for (u32 j = 0; j < kFrames; ++j) {
    ASSERT_EQ(left[j], decoded[2 * j]) << j;
    ASSERT_EQ(right[j], decoded[2 * j + 1]) << j;
  }
  // A memory wave is read once: its data copy is gone.
  u8 again[64];
  EXPECT_EQ(0u, wave.decoder->Read(0, again, sizeof(again), true, 0));
}

TEST_F(VorbisDecoding, SeeksLandWhereVorbisfileSaysAndAShortStreamEndsInZeros) {
  SLib::WaveData wave;
  ASSERT_TRUE(Load(wave, VorbisRecord({s_Streams[0], s_Short}, kFrames, true, 300)));
  const std::vector<s16> shortRight = DecodeOgg(s_Short);
  ASSERT_EQ(kFrames / 3, shortRight.size());
  // The starts jump forward and back, and 1999 leaves the short stream a single sample.
  for (u32 sample : {0u, 1777u, 400u, 5000u, 1999u}) {
    constexpr u32 kCount = 800;
    // Filled with 0xAA so that the zeros checked below must have been written by the read.
    std::vector<u8> out(kCount * 4, 0xAA);
    const u32 decoded = wave.ReadBlock(out.data(), sample * 4, kCount * 4, false, false, 0);
    const std::vector<s16> left = DecodeOgg(s_Streams[0], sample, kCount);
    const std::vector<s16> right = DecodeOgg(s_Short, sample, kCount);
    const std::vector<s16> samples = Samples(out.data(), kCount * 4);
    const u32 leftCount = std::min(kCount, kFrames - sample);
    // From sample 2000 on the short stream has nothing to compare, and a count of 0 keeps the loop
    // from looking at right.
    const u32 rightCount = sample < kFrames / 3 ? std::min(kCount, kFrames / 3 - sample) : 0;
    // The returned size leaves out the filled zeros: from sample 1777 the left channel gives 800
    // samples and the right one 223, so 1023 x 2 = 2046 bytes.
    EXPECT_EQ((leftCount + rightCount) * 2, decoded) << sample;
    for (u32 j = 0; j < kCount; ++j) {
      ASSERT_EQ(j < leftCount ? left[j] : 0, samples[2 * j]) << sample << " " << j;
      ASSERT_EQ(j < rightCount ? right[j] : 0, samples[2 * j + 1]) << sample << " " << j;
    }
  }
}

TEST_F(VorbisDecoding, AFailedOpenClosesWhatItOpenedAndTheNextReadTriesAgain) {
  std::vector<u8> record = VorbisRecord(s_Streams, kFrames, true, 1024);
  // The second stream's first block is garbage: its open fails after the first one opened.
  std::vector<u8> damaged = record;
  // The 64 bytes fit in one 1024-byte block, so they stand together in the record and can be found
  // by a plain search.
  const auto at = std::search(damaged.begin(), damaged.end(), s_Streams[1].begin(), s_Streams[1].begin() + 64);
  ASSERT_NE(damaged.end(), at);
  std::fill(at, at + 64, 0x5A);
  SLib::WaveData wave;
  ASSERT_TRUE(Load(wave, damaged));
  auto* vorbis = static_cast<SLib::VorbisDecoder*>(wave.decoder);
  std::vector<u8> out(256 * 4);
  EXPECT_EQ(0u, wave.ReadBlock(out.data(), 0, static_cast<u32>(out.size()), false, false, 0));
  EXPECT_FALSE(vorbis->IsOpen());
  // The open file now reads the good bytes.
  std::copy(record.begin(), record.end(), files.files[kKey].begin());
  EXPECT_EQ(out.size(), wave.ReadBlock(out.data(), 0, static_cast<u32>(out.size()), false, false, 0));
  EXPECT_TRUE(vorbis->IsOpen());
}

TEST_F(VorbisDecoding, LayoutsWhoseBlocksDoNotFitTheDataFailTheOpen) {
  const u32 streamSize = static_cast<u32>(s_Streams[0].size());
  // With two streams the data starts with four words: the header word at 0, the block size at 4
  // and the two stream sizes at 8 and 12.
  const struct {
    const char* what;
    u32 offset;  // of the little-endian word changed, from the data's start
    u32 value;
  } cases[] = {{"block size 0", 4, 0},
               {"a stream size past the data", 8, streamSize + 4096},
               {"the last stream's size past the data", 12, static_cast<u32>(s_Streams[1].size()) + 600},
               {"a huge block size", 4, 0x7FFFFFFF}};
  for (const auto& c : cases) {
    std::vector<u8> record = VorbisRecord(s_Streams, kFrames, true, 512);
    // Loaded only to learn where the data starts; the changed record is loaded into a fresh wave
    // below.
    SLib::WaveData probe;
    ASSERT_TRUE(Load(probe, record));
    const size_t data = 32 + probe.dataOffset - 4;  // the header word's place in the record
    for (u32 b = 0; b < 4; ++b) record[data + c.offset + b] = static_cast<u8>(c.value >> (8 * b));
    SLib::WaveData wave;
    // None of these values stops the load, since the layout is first checked when the read opens
    // the streams.
    ASSERT_TRUE(Load(wave, record)) << c.what;
    std::vector<u8> out(512);
    EXPECT_EQ(0u, wave.ReadBlock(out.data(), 0, 512, false, false, 0)) << c.what;
    EXPECT_FALSE(static_cast<SLib::VorbisDecoder*>(wave.decoder)->IsOpen()) << c.what;
  }
}

TEST_F(VorbisDecoding, MoreThanEightChannelsLeaveTheDestinationUnwritten) {
  const std::vector<std::vector<u8>> nine(9, s_Streams[0]);
  SLib::WaveData wave;
  ASSERT_TRUE(Load(wave, VorbisRecord(nine, kFrames, true, 2048)));
  std::vector<u8> out(9 * 64 * 2, 0xAB);
  // The full size is returned although nothing is written, so the count alone does not show that
  // an interleaved read of nine channels delivered samples.
  EXPECT_EQ(out.size(), wave.ReadBlock(out.data(), 0, static_cast<u32>(out.size()), false, false, 0));
  EXPECT_EQ(std::vector<u8>(out.size(), 0xAB), out);
  // Planar reads place all nine.
  EXPECT_EQ(out.size(), wave.ReadBlock(out.data(), 0, static_cast<u32>(out.size()), false, true, 128));
  const std::vector<s16> left = DecodeOgg(s_Streams[0], 0, 64);
  EXPECT_EQ(left, Samples(out.data() + 8 * 128, 128));
}

}  // namespace
