// The models data list over generated data files: a list file whose reference table names
// the default-data files, and ".rfl" files written by the chunk writer behind a data-file
// header. A small reflected record stands in for a model instance's stored part.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/base/reflx/tests/reflxfixture.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/stream/datafile.h"
#include "engine/script/datamanager.h"
#include "engine/script/scriptconfig.h"

namespace {

using reflxtest::Id;

// The stored part of the test model: one member flagged for default data, one flagged
// otherwise, one unflagged, and a fixed array.
struct ModelData {
  u32 flagged1;
  u32 flagged2;
  u32 unflagged;
  u16 pair[2];
};

constexpr char kModelClassName[] = "tm::Model";
constexpr char kOtherClassName[] = "tm::Other";
constexpr u32 kModelsListFile = 0x100;

void Describe(reflxtest::Schema& s) {
  s.Class(kModelClassName);
  s.Member(kModelClassName, "flagged1", reflx::MakeTypeWord(reflx::kTypeU32, 1, 1), offsetof(ModelData, flagged1), 4, 4);
  s.Member(kModelClassName, "flagged2", reflx::MakeTypeWord(reflx::kTypeU32, 1, 2), offsetof(ModelData, flagged2), 4, 4);
  s.Member(kModelClassName, "unflagged", reflx::MakeTypeWord(reflx::kTypeU32, 1), offsetof(ModelData, unflagged), 4, 4);
  s.Member(kModelClassName, "pair", reflx::MakeTypeWord(reflx::kTypeU16, 4), offsetof(ModelData, pair), 4, 2);
  s.Class(kOtherClassName);
  s.Member(kOtherClassName, "flagged1", reflx::MakeTypeWord(reflx::kTypeU32, 1, 1), offsetof(ModelData, flagged1), 4, 4);
}

// A model instance: its deserialise slot reads its stored part through the services.
class TestInstance : public expo::ModelInstance {
 public:
  TestInstance(reflx::IdentifiableServices* services, u32 classId) : m_Services(services), m_ClassId(classId) {}
  u32 GetModelClassId() const override { return m_ClassId; }
  bool Deserialise(ChunkReader& reader, const ChunkHeader& header, u32 filter, u32 flags) override {
    lastFilter = filter;
    lastFlags = flags;
    return m_Services->ReadObjectAs(&data, m_ClassId, reader, header, filter, nullptr);
  }
  ModelData data{};
  u32 lastFilter = 0;
  u32 lastFlags = 99;

 private:
  reflx::IdentifiableServices* m_Services;
  u32 m_ClassId;
};

void PutU32(std::vector<u8>& bytes, size_t at, u32 value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<u8>(value >> (8 * i));
}

// A data-file header (always little-endian) in front of payload and reference table.
std::vector<u8> DataFile(const char* tag, const std::vector<u8>& payload, const std::vector<u32>& refWords,
                         bool bigEndian = false) {
  std::vector<u8> bytes(DataFileHeader::kSize, 0);
  PutU32(bytes, 4, static_cast<u32>(payload.size()));
  PutU32(bytes, 8, static_cast<u32>(refWords.size() * 4));
  PutU32(bytes, 20, ResourceTag(tag));
  bytes[28] = bigEndian ? 1 : 0;
  bytes.resize(DataFileHeader::kSize + payload.size());
  if (!payload.empty()) std::memcpy(&bytes[DataFileHeader::kSize], payload.data(), payload.size());
  for (u32 word : refWords) {
    bytes.resize(bytes.size() + 4);
    PutU32(bytes, bytes.size() - 4, word);
  }
  return bytes;
}

// A list file: entries {default-data key, unused word, model class id}.
std::vector<u8> ListFile(const std::vector<std::pair<u32, u32>>& keyAndClass) {
  std::vector<u32> words;
  for (const auto& [key, classId] : keyAndClass) words.insert(words.end(), {key, 0xDEADu, classId});
  return DataFile("XXXX", {}, words);
}

class DataManagerTest : public testing::TestWithParam<bool> {
 protected:
  DataManagerTest() {
    Describe(schema);
    services.SetRegistrator(&schema.registry);
    manager.SetServices(&services);
    previous = big::GetInterface();
    big::SetInterface(&files);
    script::SetConfigQueries({nullptr, [](const char* name, bool* found) -> u32 {
                                const bool listed = s_ListKey && std::strcmp(name, "EXPO_ModelsDataList") == 0;
                                if (found) *found = listed;
                                return listed ? s_ListKey : 0;
                              }});
    s_ListKey = kModelsListFile;
  }
  ~DataManagerTest() override {
    script::SetConfigQueries({nullptr, nullptr});
    big::SetInterface(previous);
  }

  bool Swap() const { return GetParam(); }

  // The payload of an ".rfl" file: a root node whose child is the object's node.
  std::vector<u8> Chunks(const ModelData& data, const char* className = kModelClassName, bool emptyRoot = false) {
    GrowableMemoryStream stream;
    ChunkWriter writer(&stream, Swap());
    EXPECT_TRUE(writer.BeginNode(ChunkId(Id("root"), reflx::kTypeEmbedded)));
    ModelData copy = data;
    if (!emptyRoot) {
      EXPECT_TRUE(services.WriteObject(&copy, writer, Id(className), reflx::kContainerSingle, 0xFF));
    }
    writer.EndNode("root");
    return std::vector<u8>(stream.Data(), stream.Data() + stream.GetSize());
  }
  std::vector<u8> Rfl(const ModelData& data, const char* className = kModelClassName) {
    return DataFile("RFXI", Chunks(data, className), {}, Swap());
  }

  reflxtest::Schema schema;
  reflx::IdentifiableServices services;
  FakeBigFiles files;
  big::Interface* previous;
  expo::DataManager manager;
  static u32 s_ListKey;
};

u32 DataManagerTest::s_ListKey = 0;

const ModelData kFirst{11, 12, 13, {14, 15}};
const ModelData kSecond{21, 22, 23, {24, 25}};

// After a call answered, the lock must be free: another thread takes it (a leaked lock hangs here).
void ExpectLockFree(expo::DataManager& manager, u32 listedClass) {
  ModelData data{};
  std::thread apply([&] { EXPECT_TRUE(manager.ApplyDefaultsTo(&data, listedClass)); });
  apply.join();
}

TEST_P(DataManagerTest, ListedClassesTakeTheirFirstEntrysDefaults) {
  files.files[kModelsListFile] = ListFile({{0x10, Id(kModelClassName)}, {0x11, Id(kOtherClassName)}, {0x12, Id(kModelClassName)}});
  files.files[0x10] = Rfl(kFirst);
  files.files[0x12] = Rfl(kSecond);
  manager.LoadList();
  EXPECT_EQ(3u, manager.ModelCount());
  EXPECT_TRUE(manager.HasModel(Id(kModelClassName)));
  EXPECT_TRUE(manager.HasModel(Id(kOtherClassName)));
  EXPECT_FALSE(manager.HasModel(Id("tm::Unlisted")));

  // The instance's own slot with filter 1: the flag-2 member is left out.
  TestInstance instance(&services, Id(kModelClassName));
  instance.data.flagged2 = 77;
  ASSERT_TRUE(manager.ApplyDefaults(&instance));
  EXPECT_EQ(1u, instance.lastFilter);
  EXPECT_EQ(0u, instance.lastFlags);
  EXPECT_EQ(11u, instance.data.flagged1);
  EXPECT_EQ(77u, instance.data.flagged2);
  EXPECT_EQ(13u, instance.data.unflagged);
  EXPECT_EQ(15u, instance.data.pair[1]);

  // Through the services with every member, from the same cached file.
  ModelData all{};
  ASSERT_TRUE(manager.ApplyDefaultsTo(&all, Id(kModelClassName)));
  EXPECT_EQ(12u, all.flagged2);
  EXPECT_EQ(11u, all.flagged1);
  EXPECT_EQ(2, files.opened);  // the list and one default-data file, read once
  EXPECT_EQ(2, files.released);
}

TEST_P(DataManagerTest, WhatCannotBeAppliedAnswersFalseAndFreesTheLock) {
  files.files[kModelsListFile] = ListFile({{0x20, Id(kModelClassName)}, {0x21, Id(kOtherClassName)}, {0x22, Id("tm::Empty")},
                                     {0x23, Id("tm::Missing")}, {0x24, Id("tm::Mismatch")}});
  files.files[0x20] = Rfl(kFirst);
  files.files[0x21] = DataFile("RFLX", Chunks(kFirst), {}, Swap());  // not an "RFXI" file
  files.files[0x22] = DataFile("RFXI", Chunks(kFirst, kModelClassName, true), {}, Swap());  // root of masked length 0
  files.files[0x24] = Rfl(kFirst, kOtherClassName);  // stored data of another class
  manager.LoadList();

  const u32 refused[] = {Id("tm::Unlisted"), Id(kOtherClassName), Id("tm::Empty"), Id("tm::Missing"), Id("tm::Mismatch")};
  for (u32 classId : refused) {
    ModelData data{};
    EXPECT_FALSE(manager.ApplyDefaultsTo(&data, classId)) << classId;
    EXPECT_EQ(0u, data.flagged1);
    TestInstance instance(&services, classId);
    EXPECT_FALSE(manager.ApplyDefaults(&instance)) << classId;
    EXPECT_EQ(0u, instance.data.flagged1);
    ExpectLockFree(manager, Id(kModelClassName));
  }
  // The wrongly typed file stays cached (opened once), the missing one is tried every time
  // until it is there.
  const int opened = files.opened;
  ModelData data{};
  EXPECT_FALSE(manager.ApplyDefaultsTo(&data, Id(kOtherClassName)));
  EXPECT_EQ(opened, files.opened);
  files.files[0x23] = Rfl(kSecond);
  manager.ApplyDefaultsTo(&data, Id("tm::Missing"));
  manager.ApplyDefaultsTo(&data, Id("tm::Missing"));
  EXPECT_EQ(opened + 1, files.opened);
}

TEST_P(DataManagerTest, ListsThatAddNothing) {
  const std::vector<std::vector<u8>> lists = {
      DataFile("XXXX", {1, 2, 3, 4}, {0x10, 0, Id(kModelClassName)}),  // a payload: not a list
      DataFile("XXXX", {}, {}),                                // an empty table
      std::vector<u8>(20, 0),                                  // no whole header
  };
  for (const auto& list : lists) {
    files.files[kModelsListFile] = list;
    manager.LoadList();
    EXPECT_EQ(0u, manager.ModelCount());
  }
  files.files.erase(kModelsListFile);
  manager.LoadList();  // the file is missing
  s_ListKey = 0;
  files.files[kModelsListFile] = ListFile({{0x10, Id(kModelClassName)}});
  manager.LoadList();  // the key is missing
  EXPECT_EQ(0u, manager.ModelCount());
  // A table cut by the file's end keeps the whole entries only.
  std::vector<u8> cut = ListFile({{0x10, Id(kModelClassName)}, {0x11, Id(kOtherClassName)}});
  cut.resize(cut.size() - 1);
  files.files[kModelsListFile] = cut;
  manager.LoadListFromKey(kModelsListFile);
  EXPECT_EQ(1u, manager.ModelCount());
  EXPECT_FALSE(manager.HasModel(Id(kOtherClassName)));
}

// Default-data files are outside input: every cut and changed byte ends in a clean answer.
TEST_P(DataManagerTest, DamagedDefaultDataNeverReadsPastItsChunks) {
  const std::vector<u8> whole = Rfl(kFirst);
  auto apply = [&](const std::vector<u8>& bytes, ModelData* data) {
    expo::DataManager fresh;
    fresh.SetServices(&services);
    files.files[kModelsListFile] = ListFile({{0x30, Id(kModelClassName)}});
    files.files[0x30] = bytes;
    fresh.LoadList();
    return fresh.ApplyDefaultsTo(data, Id(kModelClassName));
  };
  ModelData data{};
  ASSERT_TRUE(apply(whole, &data));
  for (size_t cut = DataFileHeader::kSize; cut < whole.size(); ++cut) {
    std::vector<u8> bytes(whole.begin(), whole.begin() + cut);
    EXPECT_FALSE(apply(bytes, &data)) << cut;
    PutU32(bytes, 4, static_cast<u32>(cut - DataFileHeader::kSize));  // a header that agrees with the cut
    EXPECT_FALSE(apply(bytes, &data)) << cut;
  }
  // A payload size shorter than the chunks: the chunks may not run past it.
  std::vector<u8> shortPayload = whole;
  PutU32(shortPayload, 4, static_cast<u32>(whole.size() - DataFileHeader::kSize - 1));
  EXPECT_FALSE(apply(shortPayload, &data));
  for (size_t at = DataFileHeader::kSize; at < whole.size(); ++at) {
    for (u8 value : {0x00, 0x7F, 0x80, 0xFF}) {
      std::vector<u8> bytes = whole;
      bytes[at] = value;
      apply(bytes, &data);
    }
  }
}

TEST_P(DataManagerTest, TwoThreadsApplyingFromOneCachedFileBothGetTheWholeObject) {
  files.files[kModelsListFile] = ListFile({{0x40, Id(kModelClassName)}});
  files.files[0x40] = Rfl(kSecond);
  manager.LoadList();
  auto worker = [&](bool throughInstance, int* wholeCount) {
    for (int i = 0; i < 300; ++i) {
      TestInstance instance(&services, Id(kModelClassName));
      ModelData data{};
      const bool ok = throughInstance ? manager.ApplyDefaults(&instance) : manager.ApplyDefaultsTo(&data, Id(kModelClassName));
      const ModelData& got = throughInstance ? instance.data : data;
      if (ok && got.flagged1 == 21 && got.unflagged == 23 && got.pair[0] == 24 && got.pair[1] == 25 &&
          got.flagged2 == (throughInstance ? 0u : 22u))
        ++*wholeCount;
    }
  };
  int first = 0, second = 0;
  std::thread a(worker, true, &first);
  std::thread b(worker, false, &second);
  a.join();
  b.join();
  EXPECT_EQ(300, first);
  EXPECT_EQ(300, second);
  EXPECT_EQ(2, files.opened);
}

INSTANTIATE_TEST_SUITE_P(BothByteOrders, DataManagerTest, testing::Bool());

}  // namespace
