// Sound banks: the merges (replace, fill, a persistent one across a reinit, a source larger
// than the bank), the uses the merged items hold, the release of a merged bank, and the loader
// over bank files from the pack tool's writer.
#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

#include "engine/base/big/interface.h"
#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/base/stream/datastream.h"
#include "keel/memory/ref32.h"
#include "slib/objects/tests/testsound.h"
#include "slib/services/ai.h"
#include "slib/services/soundbank.h"
#include "tools/pack/soundwriter.h"

namespace {

using slibtest::TestData;
using SLib::SoundBankResource;

// Serves bank files from memory by key. A key that was not entered gives a null stream and false,
// which is how the loader test gets its missing file. The streams read the stored bytes directly,
// so an entry must not change while one is open.
class BankFiles final : public big::Interface {
 public:
  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return nullptr; }
  bool OpenFile(u32 key, DataStream** stream, u32) override {
    auto it = files.find(key);
    *stream = it == files.end() ? nullptr : new MemoryStream(it->second.data(), static_cast<u32>(it->second.size()));
    return *stream != nullptr;
  }
  std::map<u32, std::vector<u8>> files;
};

// Counts the uses of the objects the test enters, and records every request.
class BankLoading final : public UseCountingPreloader<> {
 public:
  // Only notes the request and writes nothing to the output, so the entries of a loaded bank keep
  // the value the loader gave them.
  s32 Request(u32 key, u32* output, loa::Loader, u32 kind, u32) override {
    requests.emplace_back(key, output, kind);
    return 0;
  }
  std::vector<std::tuple<u32, u32*, u32>> requests;
};

class SoundBanks : public slibtest::SoundObjects {
 protected:
  // The interfaces are installed after the base fixture is up. Each item starts with one use,
  // standing for the bank that lists it, so a count of 2 later on means that a merge holds it too.
  void SetUp() override {
    SoundObjects::SetUp();
    loa::SetInterface(&loading);
    big::SetInterface(&files);
    for (u32 i = 0; i < 6; ++i) {
      items[i] = new TestData();
      items[i]->key = 0x100 + i;
      loading.uses[items[i]] = 1;
    }
  }
  void TearDown() override {
    // The base goes first, while both interfaces are still installed. An item whose last use was
    // given back is gone from the count and already deleted, so only those still counted are
    // deleted here.
    SoundObjects::TearDown();
    for (TestData* item : items)
      if (loading.uses.count(item)) delete item;
    big::SetInterface(nullptr);
    loa::SetInterface(nullptr);
  }
  // A bank of the items (index -1: an empty entry).
  SoundBankResource* Bank(std::vector<int> indexes) {
    // The bank comes from new and its array from new[], which is how a release through the engine
    // will free them.
    auto* bank = new SoundBankResource();
    bank->itemCount = static_cast<u32>(indexes.size());
    bank->items = new u32[indexes.size()];
    for (size_t i = 0; i < indexes.size(); ++i) bank->items[i] = indexes[i] < 0 ? 0 : Keel::ToRef32(items[indexes[i]]);
    return bank;
  }
  std::vector<SLib::SoundData*> Contents(const SoundBankResource& bank) {
    std::vector<SLib::SoundData*> out;
    for (u32 i = 0; i < bank.itemCount; ++i) out.push_back(bank.Item(i));
    return out;
  }
  // Frees the memory without giving back any loading uses, so a merged bank has to be unmerged
  // first if the counts still matter.
  static void Free(SoundBankResource* bank) {
    delete[] bank->items;
    delete[] bank->savedItems;
    delete bank;
  }

  BankLoading loading;
  BankFiles files;
  TestData* items[6] = {};
};

TEST_F(SoundBanks, MergesReplaceOrFillTheItemsAndEachMergedItemHoldsAUse) {
  SoundBankResource* bank = Bank({0, 1, -1, 2});
  SoundBankResource* source = Bank({3, -1, 4});
  using Items = std::vector<SLib::SoundData*>;
  // Index by index: 3 replaces 0, the source's empty entry leaves 1 in place, 4 fills the gap, and
  // 2 stays because the source ends before it.
  ASSERT_TRUE(bank->Merge(*source, SoundBankResource::kMergeReplace));
  EXPECT_EQ((Items{items[3], items[1], items[4], items[2]}), Contents(*bank));
  EXPECT_EQ(2, loading.uses[items[3]]);
  EXPECT_EQ(2, loading.uses[items[1]]) << "kept items hold a use too";
  EXPECT_EQ(1, loading.uses[items[0]]) << "the replaced item only its own";

  // Merging again unmerges first; the fill mode takes the source's items only for empty entries.
  ASSERT_TRUE(bank->Merge(*source, 0));
  EXPECT_EQ((Items{items[0], items[1], items[4], items[2]}), Contents(*bank));
  EXPECT_EQ(1, loading.uses[items[3]]);
  EXPECT_EQ(2, loading.uses[items[4]]);
  bank->Unmerge();
  EXPECT_EQ((Items{items[0], items[1], nullptr, items[2]}), Contents(*bank));
  EXPECT_FALSE(bank->IsMerged());
  for (int i : {0, 1, 2, 3, 4}) EXPECT_EQ(1, loading.uses[items[i]]) << i;

  // A source with more items than the bank: nothing happens.
  SoundBankResource* small = Bank({5, -1});
  SoundBankResource* large = Bank({0, 1, 2, 3});
  EXPECT_FALSE(small->Merge(*large, SoundBankResource::kMergeReplace));
  EXPECT_EQ((Items{items[5], nullptr}), Contents(*small));
  EXPECT_FALSE(small->IsMerged());
  for (SoundBankResource* b : {bank, source, small, large}) Free(b);
}

TEST_F(SoundBanks, APersistentMergeSurvivesAReinitAndAReleasedBankIsUnmergedFirst) {
  slib::ai_Implementation service;
  SoundBankResource* bank = Bank({0, -1});
  SoundBankResource* source = Bank({-1, 1});
  EXPECT_EQ(0u, service.BankMerge(bank, nullptr, 0));
  // The service's flags differ from the bank's modes: 0x2 becomes kMergePersistent, which is 0x4,
  // while 0x1 stays kMergeReplace.
  ASSERT_EQ(1u, service.BankMerge(bank, source, 0x2));  // bit 1: persistent
  EXPECT_EQ(SoundBankResource::kMergePersistent, bank->mergeFlags);
  bank->Reinit();
  EXPECT_EQ(items[1], bank->Item(1)) << "a persistent merge stays";
  // A new merge undoes even a persistent one first, so the mode is now replace alone and the next
  // Reinit removes it.
  ASSERT_EQ(1u, service.BankMerge(bank, source, 0x1));
  EXPECT_EQ(SoundBankResource::kMergeReplace, bank->mergeFlags);
  bank->Reinit();
  EXPECT_FALSE(bank->IsMerged());
  EXPECT_EQ(nullptr, bank->Item(1));
  SLib::SoundData* item = nullptr;
  service.GetBankItem(&item, bank, 0);
  EXPECT_EQ(items[0], item);
  // Index 2 is one past the end. The output still holds item 0 from the call before, so the null
  // has to be written.
  service.GetBankItem(&item, bank, 2);
  EXPECT_EQ(nullptr, item);

  ASSERT_EQ(1u, service.BankMerge(bank, source, 0));
  // The bank is entered with a single use, which makes the release below its last. After that the
  // pointer is dead and only the source is left to free.
  loading.uses[bank] = 1;
  engine->ReleaseResourceList(bank);  // its last use: unmerged, items released, freed
  EXPECT_EQ(0u, loading.uses.count(items[0])) << "released with the bank and deleted";
  EXPECT_EQ(1, loading.uses[items[1]]) << "the merged use given back, the source's own kept";
  Free(source);
}

TEST_F(SoundBanks, TheLoaderRequestsTheItemsOfAVersionZeroFileOnly) {
  pack::SoundBankDesc desc;
  // Each entry is a key, flags and a kind. The second is held back by its flag and the third has
  // key 0, so only the first and last are requested.
  desc.items = {{0x200, 0, 3}, {0x201, SoundBankResource::kRefNotRequested, 3}, {0, 0, 3}, {0x203, 0, 10}};
  files.files[1] = pack::WriteSoundBank(desc);
  // The same content in the other byte order, which must lead to exactly the same requests. The
  // setting stays on for the version 1 file too.
  desc.bigEndian = true;
  files.files[2] = pack::WriteSoundBank(desc);
  desc.version = 1;
  files.files[3] = pack::WriteSoundBank(desc);
  for (u32 key : {1u, 2u}) {
    SCOPED_TRACE(key);
    loading.requests.clear();
    loa::RequestSlot slot{key, 0, nullptr, &SLib::LoadSoundBankResource};
    auto* bank = static_cast<SoundBankResource*>(SLib::LoadSoundBankResource(&slot));
    ASSERT_NE(nullptr, bank);
    ASSERT_EQ(4u, bank->itemCount);
    using Request = std::tuple<u32, u32*, u32>;
    // Each output points to the entry at the reference's own place in the file: 0x203 goes to
    // entry 3, not 1, because skipped references keep their places.
    EXPECT_EQ((std::vector<Request>{{0x200, &bank->items[0], 3}, {0x203, &bank->items[3], 10}}), loading.requests);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(0u, bank->items[i]);
    Free(bank);
  }
  // A payload of another version gives no bank and requests nothing; a missing key neither.
  for (u32 key : {3u, 4u}) {
    loading.requests.clear();
    loa::RequestSlot slot{key, 0, nullptr, &SLib::LoadSoundBankResource};
    EXPECT_EQ(nullptr, SLib::LoadSoundBankResource(&slot)) << key;
    EXPECT_TRUE(loading.requests.empty()) << key;
  }
}

}  // namespace
