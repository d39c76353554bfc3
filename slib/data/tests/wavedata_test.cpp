/*
 * Checks how WaveData reads the header chunks, cue labels and sample data of wave files that the
 * pack writer builds in memory. The fixture puts a WaveFiles service in place of the global
 * big-file interface, so a test stores bytes under a key, loads that key and compares the fields.
 * The service counts its opens, which tells a header taken from the sound headers file apart from
 * one read out of the wave's own file. Damaged or unsupported input is expected to make the load,
 * or the later data read, report failure.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/base/big/interface.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "slib/core/host.h"
#include "slib/core/soundheaders.h"
#include "slib/data/decoder.h"
#include "slib/data/wavedata.h"
#include "slib/data/tests/wavefiles.h"
#include "tools/pack/wavewriter.h"

namespace {

class WaveRecords : public testing::Test {
 protected:
  // The interface is process-wide, so the one found here is kept and put back in TearDown;
  // otherwise the next test would be left with a pointer to a destroyed member.
  void SetUp() override {
    m_Saved = big::GetInterface();
    big::SetInterface(&files);
  }
  void TearDown() override {
    big::SetInterface(m_Saved);
    // The sound headers and the host are global as well: without this reset a later test could
    // find key 8's header in memory and open no file.
    SLib::FreeSoundHeaders();
    SLib::SetHost({});
  }
  // Loads the record written from the description under key 5.
  bool Load(SLib::WaveData& wave, const pack::WaveFileDesc& desc) {
    files.files[5] = pack::WriteWaveFile(desc);
    return wave.Load(5);
  }

  WaveFiles files;

 private:
  big::Interface* m_Saved = nullptr;
};

// Lays the words out low byte first whatever the host's order, so 0x706F6F4C becomes the bytes 4C
// 6F 6F 70, the text "Loop".
std::vector<u8> Words(std::initializer_list<u32> words) {
  std::vector<u8> bytes;
  for (u32 w : words)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<u8>(w >> (8 * i)));
  return bytes;
}

// The pattern repeats after 256 bytes, so a read that lands a few bytes off compares unequal,
// which constant data would hide; byte 100 is 703 modulo 256, or 191.
std::vector<u8> Pcm(u32 bytes) {
  std::vector<u8> data(bytes);
  for (u32 i = 0; i < bytes; ++i) data[i] = static_cast<u8>(i * 7 + 3);
  return data;
}

TEST_F(WaveRecords, HeadersReadOrRefused) {
  const u32 labl = ResourceTag("labl"), cue = ResourceTag("cue "), qsfx = ResourceTag("Qsfx");
  struct Case {
    const char* what;
    pack::WaveFileDesc desc;
    bool loads;
    u16 tag;
    u32 flags;
    bool onDemand = false;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, bool loads, auto change, u16 tag = 1, u32 flags = 127) {
    pack::WaveFileDesc desc;
    desc.channels = 2;
    desc.sampleRate = 32000;
    desc.data = Pcm(64);
    change(desc);
    cases.push_back({what, desc, loads, tag, flags});
  };
  add("plain", true, [](pack::WaveFileDesc&) {});
  add("a 21-byte chunk and its pad byte before fmt", true,
      [](pack::WaveFileDesc& d) { d.chunksBeforeFormat.push_back({ResourceTag("junk"), std::vector<u8>(21, 0xEE)}); });
  add("an 18-byte fmt", true, [](pack::WaveFileDesc& d) { d.fmtExtraBytes = 2; });
  add("settings version 0", true, [](pack::WaveFileDesc& d) { d.settingsVersion = 0, d.settingsFlags = 0; }, 1, 0);
  add("settings version 1", true, [](pack::WaveFileDesc& d) { d.settingsVersion = 1, d.settingsFlags = 6; }, 1, 6);
  add("extensible PCM", true, [](pack::WaveFileDesc& d) { d.extensible = true, d.channelMask = 0x3; });
  add("the data beyond byte 102400", false,
      [](pack::WaveFileDesc& d) { d.chunksBeforeFormat.push_back({ResourceTag("junk"), std::vector<u8>(102400)}); });
  add("a label before any cue", false,
      [&](pack::WaveFileDesc& d) { d.chunksAfterFormat.push_back({labl, Words({1, 0x706F6F4C, 0})}); });
  // The format check lets 0x166 through; the refusal comes later, at the data chunk, when no
  // decoder is made for it.
  add("tag 0x166 has no decoder", false, [](pack::WaveFileDesc& d) { d.formatTag = 0x166; });
  add("an unknown tag", false, [](pack::WaveFileDesc& d) { d.formatTag = 0x55; });
  add("an unknown sub-format", false, [](pack::WaveFileDesc& d) { d.extensible = true, d.subFormat = 0x2; });
  add("no channels", false, [](pack::WaveFileDesc& d) { d.channels = 0; });
  add("sample rate 0", false, [](pack::WaveFileDesc& d) { d.sampleRate = 0; });
  add("settings shorter than their version", false,
      [&](pack::WaveFileDesc& d) { d.chunksBeforeFormat.push_back({qsfx, Words({1, 0, 5})}); });
  // The seven words are 28 bytes: after the count there is room for (28 - 4) / 24 = 1 cue, not
  // 1000.
  add("more cues than the chunk holds", false,
      [&](pack::WaveFileDesc& d) { d.chunksAfterFormat.push_back({cue, Words({1000, 1, 0, 0, 0, 0, 0})}); });
  // Each record also through a stream that answers 0 for skipped bytes.
  for (Case& c : std::vector<Case>(cases)) {
    // The loop walks a copy of the list, because this append may move the elements of the
    // original.
    cases.push_back(c);
    cases.back().onDemand = true;
  }
  for (Case& c : cases) {
    files.onDemand = c.onDemand;
    SLib::WaveData wave;
    ASSERT_EQ(c.loads, Load(wave, c.desc)) << c.what << (c.onDemand ? " (on demand)" : "");
    if (!c.loads) continue;
    EXPECT_EQ(c.tag, wave.formatTag) << c.what;
    EXPECT_EQ(2u, wave.channels) << c.what;
    EXPECT_EQ(32000u, wave.sampleRate) << c.what;
    EXPECT_EQ(c.flags, wave.Flags()) << c.what;
    EXPECT_EQ(c.desc.extensible ? c.desc.channelMask : 0u, wave.mu32_ChannelMask) << c.what;
    EXPECT_EQ(64u, wave.dataSize) << c.what;
    EXPECT_EQ(SLib::WaveData::kLayoutMultiChannel, wave.layoutFlags) << c.what;
  }
}

TEST_F(WaveRecords, LabelsNameTheirCuesAndTheCueOrderFollowsPositions) {
  pack::WaveFileDesc desc;
  desc.data = Pcm(32);
  // The stored count disagrees with the data: 32 bytes at two bytes a sample make the 16 expected
  // below, so 99 there would mean the stored count was kept.
  desc.sampleCount = 99;
  // Covers the label rules: "Sustain" keeps four letters and its next character is no digit,
  // giving "sust" and 0; "12ab" starts with digits, giving no code and 12. The two cues at 40 make
  // a tie for the order.
  desc.cues = {{1, 900, "Loop"}, {2, 40, "Loop12"}, {3, 500, "x7"}, {4, 40, "12ab"}, {5, 7, "Sustain"}, {6, 8, ""}};
  SLib::WaveData wave;
  ASSERT_TRUE(Load(wave, desc));
  ASSERT_EQ(6u, wave.cueCount);
  const struct {
    const char* code;
    u32 number;
  } labels[] = {{"loop", 0}, {"loop", 12}, {"x", 7}, {"", 12}, {"sust", 0}, {"", 0}};
  for (u32 i = 0; i < 6; ++i) {
    EXPECT_EQ(0, std::strncmp(labels[i].code, wave.cues[i].labelCode, 4)) << i;
    EXPECT_EQ(labels[i].number, wave.cues[i].labelNumber) << i;
    EXPECT_EQ(desc.cues[i].position, wave.cues[i].position) << i;
  }
  ASSERT_NE(nullptr, wave.cueOrder);
  std::vector<u32> order(wave.cueOrder, wave.cueOrder + 6);
  // Sorted positions are 7, 8, 40, 40, 500, 900; the tie keeps the file's order, index 1 before 3.
  EXPECT_EQ((std::vector<u32>{4, 5, 1, 3, 2, 0}), order) << "both cues at 40 are in the order";
  EXPECT_EQ(16u, wave.mu32_SampleCount) << "PCM counts its samples from the data";

  // Stored last first, the order still names each cue; more cues than 16 bits can count put
  // the sample data past the headers' limit, and the file is refused rather than ordered.
  for (const u32 cues : {4000u, 0x10002u}) {
    pack::WaveFileDesc many;
    many.data = Pcm(8);
    // Positions fall from the cue count to 1, so entry k must name cue count - 1 - k: with 4000
    // cues, entry 0 is 3999. At 24 bytes a cue, 0x10002 cues take 1572912 bytes before the data.
    for (u32 i = 0; i < cues; ++i) many.cues.push_back({i + 1, cues - i, ""});
    SLib::WaveData crowded;
    const bool loads = cues < 0x10000;
    ASSERT_EQ(loads, Load(crowded, many)) << cues << " cues";
    if (!loads) continue;
    ASSERT_NE(nullptr, crowded.cueOrder);
    for (u32 k : {0u, 1u, cues - 1}) EXPECT_EQ(cues - 1 - k, crowded.cueOrder[k]) << "order entry " << k;
  }

  // A label whose text has no zero in its chunk: cut at the chunk's end, the walk goes on.
  pack::WaveFileDesc cut;
  cut.data = Pcm(8);
  cut.cues = {{9, 0, ""}};
  std::vector<u8> text = Words({9});
  for (char c : std::string("Mark3xyz")) text.push_back(static_cast<u8>(c));
  // The list chunk holds its type word alone and the label stands after it as a chunk of its own,
  // which the walk accepts because it goes on into an adtl list instead of skipping it.
  cut.chunksAfterFormat = {{ResourceTag("cue "), Words({1, 9, 0, 0, 0, 0, 0})},
                           {ResourceTag("LIST"), Words({ResourceTag("adtl")})},
                           {ResourceTag("labl"), text}};
  cut.cues.clear();
  SLib::WaveData cutWave;
  ASSERT_TRUE(Load(cutWave, cut));
  EXPECT_EQ(0, std::strncmp("mark", cutWave.cues[0].labelCode, 4));
  EXPECT_EQ(3u, cutWave.cues[0].labelNumber);
  EXPECT_EQ(8u, cutWave.dataSize);
}

TEST_F(WaveRecords, AHeaderFromSoundHeadersOpensNoFileUntilTheDataIsWanted) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("snd_waves_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // Static, so that the capture-free lambda can reach it and the pointer it returns stays valid
  // after the call.
  static std::string s_Folder;
  s_Folder = folder.string();
  SLib::Host host;
  host.dataFolder = []() -> const char* { return s_Folder.c_str(); };
  SLib::SetHost(host);

  pack::WaveFileDesc desc;
  desc.channels = 2;
  desc.sampleRate = 44100;
  desc.settingsVersion = 0;
  desc.settingsFlags = 0;  // held in memory
  desc.data = Pcm(4000);
  u32 dataStart = 0;
  files.files[8] = pack::WriteWaveFile(desc, &dataStart);
  // Everything before the sample data, which is enough for the chunk walk here: it stops at the
  // data chunk's size.
  const std::vector<u8> header(files.files[8].begin(), files.files[8].begin() + dataStart);
  const std::vector<u8> headers = pack::WriteSoundHeaders({{8, header}});
  std::ofstream(folder / SLib::SoundHeaders::kFileName, std::ios::binary)
      .write(reinterpret_cast<const char*>(headers.data()), static_cast<std::streamsize>(headers.size()));
  SLib::CreateSoundHeaders();

  SLib::WaveData wave;
  ASSERT_TRUE(wave.Load(8));
  EXPECT_EQ(0u, files.opens) << "the header came from SoundHeaders.bin";
  u32 size = 0;
  const void* data = wave.GetData(&size);
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(1u, files.opens);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(data) % 64);
  EXPECT_EQ(4096u, wave.bufferSize) << "2000 bytes per channel round up to 2048";
  EXPECT_EQ(4000u, size);
  EXPECT_EQ(SLib::WaveData::kLoaded, wave.loadState);
  EXPECT_EQ(0, std::memcmp(data, desc.data.data(), 4000));
  EXPECT_EQ(0u, wave.fileOpen) << "closed after the load";
  EXPECT_NE(0u, wave.decoder->Flags() & SLib::SoundDecoder::kLoaded);

  // Blocks: interleaved, and split into planes.
  u8 block[16] = {};
  EXPECT_EQ(8u, wave.ReadBlock(block, 100, 8, false, false, 0));
  EXPECT_EQ(0, std::memcmp(block, desc.data.data() + 100, 8));
  u8 planes[16] = {};
  // Two stereo frames split into planes of 4 bytes, with the second plane at the stride of 8; the
  // bytes between stay at the zeros the array started with.
  EXPECT_EQ(8u, wave.ReadBlock(planes, 100, 8, false, true, 8));
  const u8* source = desc.data.data() + 100;
  const u8 expected[16] = {source[0], source[1], source[4], source[5], 0, 0, 0, 0,
                           source[2], source[3], source[6], source[7], 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(planes, expected, 16));
  EXPECT_EQ(0u, wave.ReadBlock(block, 4000, 8, false, false, 0)) << "nothing past the data";

  // The headers file is not asked for a key it does not have: that wave opens its file.
  files.files[9] = files.files[8];
  const u32 opens = files.opens;
  SLib::WaveData other;
  ASSERT_TRUE(other.Load(9));
  EXPECT_EQ(opens + 1, files.opens);
  std::filesystem::remove_all(folder);
}

TEST_F(WaveRecords, AMissingRecordOrAShortDataChunkFails) {
  SLib::WaveData missing;
  EXPECT_FALSE(missing.Load(77));
  pack::WaveFileDesc desc;
  desc.data = Pcm(100);
  files.files[5] = pack::WriteWaveFile(desc);
  files.files[5].resize(files.files[5].size() - 40);  // the data chunk says 100 bytes
  SLib::WaveData wave;
  // Loading still succeeds, because the walk ends at the data chunk's header and the 40 missing
  // bytes are noticed when the data is read.
  ASSERT_TRUE(wave.Load(5));
  u32 size = 7;
  wave.LoadAll(&size, true);
  EXPECT_EQ(SLib::WaveData::kLoadFailed, wave.loadState);
  EXPECT_EQ(0u, size);
}

}  // namespace
