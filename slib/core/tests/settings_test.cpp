// The sound settings read through the host, the copy into the engine, and the sound headers
// file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/xaudio2/xaudio2.h"
#include "platform/xaudio2/xaudio2control.h"
#include "slib/core/host.h"
#include "slib/core/settings.h"
#include "slib/core/slibengine.h"
#include "slib/core/soundheaders.h"
#include "slib/core/streamtables.h"

namespace {

// The configuration the fake host answers from: key name -> value text, read the way the
// configuration file's lookups read them.
std::map<std::string, std::string> g_Config;
// The host callback reads this at each call, so a test can switch the target between two reads
// without installing a new host.
u32 g_TargetCode = 0;
std::string g_DataFolder;

// A key that is present but holds no number gives 0 with found set, which differs from an absent
// key.
s32 FakeGetInt(const char* name, bool* found) {
  const auto it = g_Config.find(name);
  *found = it != g_Config.end();
  return *found ? std::atoi(it->second.c_str()) : 0;
}

u32 FakeGetKeyValue(const char* name, bool* found) {
  const auto it = g_Config.find(name);
  *found = it != g_Config.end();
  // Text without the 0x prefix gives 0, yet the key still counts as found. The settings are
  // expected to hold the invalid key then.
  if (!*found || it->second.rfind("0x", 0) != 0) return 0;
  return static_cast<u32>(std::strtoul(it->second.c_str() + 2, nullptr, 16));
}

class SoundSettings : public testing::Test {
 protected:
  void SetUp() override {
    // The configuration and the target code outlive a test, so each one starts from an empty
    // configuration and target 0.
    g_Config.clear();
    g_TargetCode = 0;
    SLib::Host host;
    host.getInt = &FakeGetInt;
    host.getKeyValue = &FakeGetKeyValue;
    host.targetCode = []() -> u32 { return g_TargetCode; };
    host.dataFolder = []() -> const char* { return g_DataFolder.c_str(); };
    SLib::SetHost(host);
  }
  void TearDown() override { SLib::SetHost({}); }

  // Starts from fresh settings each time, so a value can only come from the present configuration
  // or from the defaults. The platform is looked up again as well, which lets a changed target
  // code take effect.
  SLib::Settings Read() {
    SLib::Settings settings;
    SLib::ReadSoundSettings(settings, SLib::CurrentPlatformIndex());
    return settings;
  }
};

TEST_F(SoundSettings, ValuesAndTheirDefaults) {
  const SLib::Settings defaults = Read();
  EXPECT_FLOAT_EQ(1.0f, defaults.rolloff);
  EXPECT_FLOAT_EQ(1.0f, defaults.filterResonanceFactor);
  EXPECT_FLOAT_EQ(1.25f, defaults.clusteringGainPerElement);
  EXPECT_EQ(400u, defaults.clusteringMaxDistanceToCamera);
  EXPECT_EQ(8, defaults.maxStream);
  EXPECT_EQ(96, defaults.polyphonyThreshold);
  EXPECT_EQ(-9000, defaults.emulationThreshold);
  EXPECT_EQ(SLib::kInvalidKey, defaults.sceneMix);

  // Most of these are hundredths: 150 gives 1.5. The resonance factor is also held between limits,
  // so 50 becomes 0.7 and 2000, which would be 20, becomes 10. The gain per element is in
  // thousandths: 250 gives 0.25.
  const struct {
    const char* key;
    const char* text;
    f32 SLib::Settings::*field;
    f32 expected;
  } percents[] = {
      {"SND_Rolloff", "150", &SLib::Settings::rolloff, 1.5f},
      {"SND_FilterResonanceFactor", "50", &SLib::Settings::filterResonanceFactor, 0.7f},
      {"SND_FilterResonanceFactor", "2000", &SLib::Settings::filterResonanceFactor, 10.0f},
      {"SND_Clustering_GainPerElement", "250", &SLib::Settings::clusteringGainPerElement, 0.25f},
      {"SND_MicAccMax", "250", &SLib::Settings::micAccMax, 2.5f},
  };
  for (const auto& c : percents) {
    g_Config = {{c.key, c.text}};
    EXPECT_FLOAT_EQ(c.expected, Read().*c.field) << c.key << " = " << c.text;
  }
  // A negative percent is taken as unsigned.
  g_Config = {{"SND_Rolloff", "-1"}};
  // -1 read as unsigned is 4294967295, a hundredth of which is about 42.9 million.
  EXPECT_GT(Read().rolloff, 40000000.0f);
  // Sixteen bits keep what they can.
  g_Config = {{"SND_Clustering_MaxDistanceToCamera", "70000"}};
  // 70000 - 65536 = 4464.
  EXPECT_EQ(4464u, Read().clusteringMaxDistanceToCamera);
  // "abc" lacks the 0x prefix, so the category is expected to stay invalid. The index in the
  // curve's key name is the index in the array, and the fade-in curve of the same level has no
  // key.
  g_Config = {{"SND_SceneMix", "0x1A"}, {"SND_Category", "abc"}, {"SND_FadeOutCurve[Pauselevel2]", "0x00C0FFEE"}};
  const SLib::Settings keys = Read();
  EXPECT_EQ(0x1Au, keys.sceneMix);
  EXPECT_EQ(SLib::kInvalidKey, keys.category);
  EXPECT_EQ(0x00C0FFEEu, keys.fadeOutCurves[2]);
  EXPECT_EQ(SLib::kInvalidKey, keys.fadeInCurves[2]);
}

TEST_F(SoundSettings, PlatformKeysTakeTheTargetsPlatformName) {
  // The keys of two platforms stand side by side, so a value also shows which name was looked up.
  g_Config = {{"SND_MaxStream[PC]", "12"}, {"SND_MaxStream[CAFE]", "3"}, {"SND_PolyphonyThreshold[PC]", "40"},
              {"SND_MemorySize[Prefetch][PC]", "4096"}};
  const SLib::Settings pc = Read();
  EXPECT_EQ(12, pc.maxStream);
  EXPECT_EQ(40, pc.polyphonyThreshold);
  EXPECT_EQ(4096, pc.memoryPrefetch);
  // Only the prefetch size has a key, so the total keeps its default.
  EXPECT_EQ(0xA00000, pc.memoryTotal);
  g_TargetCode = 3;
  EXPECT_EQ(3, Read().maxStream);
  g_TargetCode = 9;  // "UNKNOWN": no such key
  EXPECT_EQ(8, Read().maxStream);

  const struct {
    u32 code;
    const char* name;
  } targets[] = {{0, "PC"}, {3, "CAFE"}, {4, "DURANGO"}, {5, "ORBIS"}, {1, "UNKNOWN"}, {2, "UNKNOWN"}};
  for (const auto& t : targets) EXPECT_STREQ(t.name, SLib::PlatformName(SLib::PlatformIndexOfTargetCode(t.code)));
  // PlatformName takes a platform index, not a target code: index 3 is EDITOR, while target code 3
  // leads to CAFE.
  EXPECT_STREQ("3DS", SLib::PlatformName(6));
  EXPECT_STREQ("EDITOR", SLib::PlatformName(3));
  EXPECT_STREQ("UNKNOWN", SLib::PlatformName(7));
}

u32 g_HookCalls[3] = {};
// Counts by index without a range check, so the hook may only be called with 0 to 2.
void CountOcclusionSetting(u32 index, s32*) { ++g_HookCalls[index]; }

TEST_F(SoundSettings, TheEngineReadsThemAndASecondSyncReloadsNothing) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  for (u32& calls : g_HookCalls) calls = 0;
  g_Config = {{"SND_MaxStream[PC]", "12"}, {"SND_Rolloff", "150"}, {"SND_OcclusionInitFreq", "900"}};
  SLib::OcclusionSettingsHook = &CountOcclusionSetting;
  SLib::Engine* engine = SLib::CreateEngine(6);
  ASSERT_TRUE(engine && engine->IsStarted());
  engine->ReadSettings();
  EXPECT_TRUE(SLib::IsSettingsReady());
  EXPECT_EQ(900, SLib::GetSettings().occlusionInitFreq);
  engine->SyncGlobalParameters();
  EXPECT_EQ(12u, engine->GetMaxStreamCount());
  EXPECT_FLOAT_EQ(1.5f, engine->GetRolloffFactor());
  // Kept to compare addresses: a table made again by the second sync would replace this pointer.
  SLib::RefillVoice** table = SLib::GetStreamTables().streamVoices;
  engine->SyncGlobalParameters();
  EXPECT_EQ(table, SLib::GetStreamTables().streamVoices) << "the stream table was not made again";
  EXPECT_FLOAT_EQ(1.5f, engine->GetRolloffFactor());
  // Each of the two syncs passes settings 0 and 2 to the hook, and never setting 1.
  EXPECT_EQ(2u, g_HookCalls[0]);
  EXPECT_EQ(0u, g_HookCalls[1]);
  EXPECT_EQ(2u, g_HookCalls[2]);
  EXPECT_EQ(2u, engine->RegisteredUpdates());
  // The engine's start made the headers object and its stop frees it.
  EXPECT_NE(nullptr, SLib::GetSoundHeaders());
  SLib::DestroyEngine();
  EXPECT_EQ(nullptr, SLib::GetSoundHeaders());
  SLib::OcclusionSettingsHook = nullptr;
  // The settings and their ready state belong to the process, so they are put back for the tests
  // that follow.
  SLib::GetSettings() = SLib::Settings{};
  SLib::LowerSettingsReady();
  pxaudio2::control::Reset();
}

// A headers file written into a folder of its own.
class SoundHeadersFile : public SoundSettings {
 protected:
  void SetUp() override {
    // The host is installed before the folder is known; that works because its callback reads
    // g_DataFolder when asked.
    SoundSettings::SetUp();
    // The process id in the name keeps test runs at the same time out of each other's folder.
    m_Folder = std::filesystem::temp_directory_path() / ("snd_headers_" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_Folder);
    g_DataFolder = m_Folder.string();
  }
  void TearDown() override {
    std::filesystem::remove_all(m_Folder);
    SoundSettings::TearDown();
  }
  // N, then each record {key, size, size bytes of `fill`}; a size above the bytes given is
  // written as stated with only those bytes.
  struct Record {
    u32 key;
    u32 size;
    u8 fill;
    u32 written;
  };
  // The count is written as given and not taken from the list, so that a test can make the two
  // disagree.
  void Write(u32 count, const std::vector<Record>& records) {
    std::vector<u8> bytes;
    auto word = [&](u32 v) {
      // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
      for (u32 i = 0; i < 4; ++i) bytes.push_back(static_cast<u8>(v >> (8 * i)));
    };
    word(count);
    for (const Record& r : records) {
      word(r.key);
      word(r.size);
      bytes.insert(bytes.end(), r.written, r.fill);
    }
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a lookup opens it.
    std::ofstream(m_Folder / SLib::SoundHeaders::kFileName, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::filesystem::path m_Folder;
};

TEST_F(SoundHeadersFile, TheLaterRecordOfAKeyWinsAndEmptyRecordsAnswerNothing) {
  Write(4, {{7, 3, 0xA1, 3}, {9, 0, 0, 0}, {7, 2, 0xB2, 2}, {11, 1, 0xC3, 1}});
  SLib::SoundHeaders headers;
  // Making the object reads nothing; the first lookup loads the file.
  EXPECT_TRUE(headers.LoadPending());
  const u8* data = nullptr;
  u32 size = 0;
  ASSERT_TRUE(headers.Find(7, &data, &size));
  EXPECT_FALSE(headers.LoadPending());
  EXPECT_EQ(2u, size);
  EXPECT_EQ(0xB2, data[0]);
  ASSERT_TRUE(headers.Find(11, &data, &size));
  EXPECT_EQ(1u, size);
  EXPECT_EQ(0xC3, data[0]);
  EXPECT_FALSE(headers.Find(9, &data, &size));   // size 0
  EXPECT_FALSE(headers.Find(8, &data, &size));   // absent
  EXPECT_FALSE(headers.Find(0, &data, &size));   // the invalid key
  // The count is that of the file: the replaced record and the empty one are included.
  EXPECT_EQ(4u, headers.RecordCount());
}

TEST_F(SoundHeadersFile, AnAbsentFileIsTriedOnce) {
  SLib::SoundHeaders headers;
  const u8* data = nullptr;
  u32 size = 0;
  EXPECT_FALSE(headers.Find(7, &data, &size));
  EXPECT_FALSE(headers.LoadPending());
  Write(1, {{7, 1, 1, 1}});
  // A failed load is remembered, so the file written meanwhile is not looked for again by this
  // object.
  EXPECT_FALSE(headers.Find(7, &data, &size)) << "the file appeared after the first lookup";
  // A new object (the engine's next start) reads it.
  SLib::CreateSoundHeaders();
  EXPECT_TRUE(SLib::FindSoundHeader(7, &data, &size));
  SLib::FreeSoundHeaders();
  EXPECT_FALSE(SLib::FindSoundHeader(7, &data, &size));
}

// Counts how often the folder is asked for, which tells how often a load was begun. Atomic, since
// the lookups run on two threads.
std::atomic<u32> g_FolderAsks{0};

TEST_F(SoundHeadersFile, TwoThreadsLookingUpFirstLoadTheFileOnceAndBothFindTheirRecords) {
  Write(2, {{7, 3, 0xA1, 3}, {11, 1, 0xC3, 1}});
  // Copies the fixture's host and changes one callback, so the others go on answering.
  SLib::Host host = SLib::GetHost();
  host.dataFolder = []() -> const char* {
    g_FolderAsks.fetch_add(1);
    return g_DataFolder.c_str();
  };
  SLib::SetHost(host);
  // Whether the two lookups really meet depends on timing, so the race is run twenty times, each
  // with an unloaded object.
  for (int round = 0; round < 20; ++round) {
    g_FolderAsks = 0;
    SLib::SoundHeaders headers;
    std::atomic<bool> go{false};
    bool found[2] = {false, false};
    auto lookUp = [&](u32 key, u32 expectedSize, u8 fill, bool& out) {
      while (!go.load()) std::this_thread::yield();
      const u8* data = nullptr;
      u32 size = 0;
      // The last byte is compared too, which would show a record handed out before its data were
      // in place. Each thread writes its own result, read after the joins.
      out = headers.Find(key, &data, &size) && size == expectedSize && data[size - 1] == fill;
    };
    std::thread a(lookUp, 7u, 3u, u8{0xA1}, std::ref(found[0]));
    std::thread b(lookUp, 11u, 1u, u8{0xC3}, std::ref(found[1]));
    go = true;
    a.join();
    b.join();
    EXPECT_EQ(1u, g_FolderAsks.load()) << "round " << round;
    EXPECT_TRUE(found[0]) << "round " << round;
    EXPECT_TRUE(found[1]) << "round " << round;
  }
}

TEST_F(SoundHeadersFile, RecordsPastTheEndLoadNothing) {
  // In each case record 7 is whole, and must still not be found: one bad record rejects the file.
  // The size near 4 GiB tests the bounds sum: that record's data start at byte 21, and 21 +
  // 0xFFFFFFF8 wraps in 32 bits to 13, which would look inside the 25-byte file. The huge count
  // does the same to a product, as 0x40000000 * 8 is 0 in 32 bits.
  const struct {
    const char* what;
    u32 count;
    std::vector<Record> records;
  } damaged[] = {
      {"a record's size runs past the end", 2, {{7, 1, 1, 1}, {8, 100, 2, 10}}},
      {"the count names more records than there are", 3, {{7, 1, 1, 1}, {8, 1, 2, 1}}},
      {"a huge count", 0x40000000, {{7, 1, 1, 1}}},
      {"a size near 4 GiB", 2, {{7, 1, 1, 1}, {8, 0xFFFFFFF8u, 2, 4}}},
  };
  for (const auto& d : damaged) {
    Write(d.count, d.records);
    SLib::SoundHeaders headers;
    const u8* data = nullptr;
    u32 size = 0;
    EXPECT_FALSE(headers.Find(7, &data, &size)) << d.what;
    EXPECT_EQ(0u, headers.RecordCount()) << d.what;
    EXPECT_FALSE(headers.LoadPending()) << d.what;
  }
}

}  // namespace
