/*
 * Checks the chained hash table and its variants for text, short text, spread integers and
 * pointers. Keys and values are machine words, and each variant decides how a key is hashed,
 * compared and released and which bucket count comes next. Set replaces or inserts and then may
 * rehash, while Find reports the bucket even on a miss, so that a caller can insert there. The
 * tests follow bucket counts, released values and chain order to see these steps from outside.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wisp/runtime/hashtable.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/toolhooks.h"

namespace Wisp {
namespace {

using W = HashTable::Word;
using WispHashTable = Testing::ToolHooks;

// The table gets the address, not a copy of the text, so the text must live as long as its entry.
W KeyOf(const char* s) { return reinterpret_cast<W>(s); }

// A text table that counts the entries it releases.
struct CountingTable : TextHashTable {
  using TextHashTable::TextHashTable;
  // Clearing has to happen here: once this destructor has ended, virtual calls no longer reach the
  // ReleaseEntry below, and the list of released values is gone.
  ~CountingTable() override { Clear(); }
  void ReleaseEntry(W key, W value) override {
    released.push_back(value);
    TextHashTable::ReleaseEntry(key, value);
  }
  std::vector<W> released;
};

TEST_F(WispHashTable, CaseVariantsOfATextShareABucketAndAreEqualOnlyWithoutCase) {
  TextHashTable full(nullptr, 37);
  ShortTextHashTable shortText(nullptr, 37);
  for (HashTable* table : {static_cast<HashTable*>(&full), static_cast<HashTable*>(&shortText)}) {
    ASSERT_TRUE(table->Set(KeyOf("onLoad"), 1));
    // Different starting values, so that the two are equal later only if both calls wrote a
    // bucket, the failed one included.
    u32 a = 99, b = 98;
    EXPECT_TRUE(table->Find(KeyOf("onLoad"), nullptr, &a));
    EXPECT_FALSE(table->Find(KeyOf("ONLOAD"), nullptr, &b));
    EXPECT_EQ(a, b);
    // The flag can change while entries are stored, because the hash already ignores case and no
    // entry has to move.
    table->SetFlags(HashTable::kNoCase, true);
    W value = 0;
    EXPECT_TRUE(table->Find(KeyOf("ONLOAD"), &value));
    EXPECT_EQ(value, 1u);
    EXPECT_FALSE(table->Find(0, &value)) << "a null text has no bucket";
    EXPECT_FALSE(table->Set(0, 2));
  }
  u32 first, other;
  // Both texts begin with the same three letters apart from case, "onE" and "ONE", so they meet in
  // one bucket although their lengths differ.
  shortText.Find(KeyOf("onEnterFrame"), nullptr, &first);
  shortText.Find(KeyOf("ONE"), nullptr, &other);
  EXPECT_EQ(first, other) << "the short-text hash reads three characters";
  shortText.Find(KeyOf("o"), nullptr, &first);
  shortText.Find(KeyOf("O"), nullptr, &other);
  EXPECT_EQ(first, other);
}

TEST_F(WispHashTable, NKeysIntoNBucketsRehashOnceToTheVariantsNextCount) {
  static const char* const kKeys[] = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"};
  HashTable integers(nullptr, 8);
  SpreadHashTable spread(nullptr, 8);
  TextHashTable texts(nullptr, 8);
  PtrHashMap pointers(nullptr, 8);
  const struct {
    HashTable* table;
    bool text;
    // 8 grows to 2 * 8 + 1 = 17, but the pointer map needs a power of two and takes 16.
    u32 grown;
  } kCases[] = {{&integers, false, 17}, {&spread, false, 17}, {&texts, true, 17}, {&pointers, true, 16}};
  for (const auto& c : kCases) {
    std::vector<u32> counts;
    for (u32 i = 0; i < 8; ++i) {
      ASSERT_TRUE(c.table->Set(c.text ? KeyOf(kKeys[i]) : 1000 + i, i));
      counts.push_back(c.table->BucketCount());
    }
    // The growth comes with the eighth insertion, when the entries reach the number of buckets.
    // The first seven leave the size alone.
    EXPECT_EQ(counts, (std::vector<u32>{8, 8, 8, 8, 8, 8, 8, c.grown}));
    for (u32 i = 0; i < 8; ++i) {
      W value = 99;
      EXPECT_TRUE(c.table->Find(c.text ? KeyOf(kKeys[i]) : 1000 + i, &value));
      EXPECT_EQ(value, i);
    }
    EXPECT_EQ(c.table->Count(), 8u);
  }
  EXPECT_FALSE(pointers.Set(0, 1)) << "a null pointer has no bucket";
}

TEST_F(WispHashTable, APowerOfTwoTableRoundsItsRequestUp) {
  for (const auto& [request, buckets] : {std::pair<u32, u32>{13, 16}, {16, 16}, {0, 1}, {17, 32}}) {
    PtrHashMap map(nullptr, request);
    EXPECT_EQ(map.BucketCount(), buckets) << request;
  }
  // The next power of two would be 2^32, which a u32 cannot hold, so the table is left without
  // buckets.
  PtrHashMap tooLarge(nullptr, 0x80000001u);
  EXPECT_EQ(tooLarge.BucketCount(), 0u);
}

TEST_F(WispHashTable, SettingAnExistingKeyReleasesTheOldEntryOnceAndKeepsTheCount) {
  Context context;  // no allocator: the heap goes to the host hooks
  CountingTable table(&context, 5, HashTable::kOwnsKeys);
  char* key = Context::DuplicateString(&context, "x");
  ASSERT_TRUE(table.Set(KeyOf(key), 10));
  // From here on key points to freed memory and must not be used; the lookup below passes a
  // literal, which matches by its characters.
  ASSERT_TRUE(table.Set(KeyOf(Context::DuplicateString(&context, "x")), 11));  // frees the first key
  EXPECT_EQ(table.released, std::vector<W>{10});
  EXPECT_EQ(table.Count(), 1u);
  W value = 0;
  ASSERT_TRUE(table.Find(KeyOf("x"), &value));
  EXPECT_EQ(value, 11u);
  // The same owned text given again is kept, not freed under the table (ASan).
  char* y = Context::DuplicateString(&context, "y");
  ASSERT_TRUE(table.Set(KeyOf(y), 12));
  // The old value 12 is still reported as released, although the key stays because old and new key
  // are the same address.
  ASSERT_TRUE(table.Set(KeyOf(y), 13));
  EXPECT_TRUE(table.Find(KeyOf("y")));
  EXPECT_TRUE(table.Remove(KeyOf("y")));
  EXPECT_FALSE(table.Remove(KeyOf("y")));
  EXPECT_EQ(table.released, (std::vector<W>{10, 12, 13}));
  // Destruction releases the rest with the text table's own release (the hooks count the keys).
}

TEST_F(WispHashTable, ATableWithoutBucketsFindsNothingAndIgnoresInserts) {
  HashTable table(nullptr, 0x20000000u);  // 4 GiB of buckets: refused before the hook
  EXPECT_EQ(table.BucketCount(), 0u);
  EXPECT_FALSE(table.Set(1, 1));
  EXPECT_FALSE(table.Find(1));
  EXPECT_FALSE(table.Remove(1));
  table.Clear();
  EXPECT_EQ(table.Count(), 0u);
}

// A table whose next size is past what a bucket array may take.
struct HugeGrowth : HashTable {
  using HashTable::HashTable;
  // Makes each rehash ask for an array that is refused, so the failure path runs without
  // exhausting memory.
  u32 NextBucketCount(u32) const override { return 0x10000001u; }
};

TEST_F(WispHashTable, AGrowthWithoutMemoryKeepsTheSizeAndTheEntries) {
  HugeGrowth table(nullptr, 2);
  EXPECT_TRUE(table.Set(1, 1));
  // Two entries in two buckets start the rehash. It fails after the entry is already linked, so
  // Set still reports success.
  EXPECT_TRUE(table.Set(2, 2)) << "result 4 of the rehash is not a failure of the insertion";
  EXPECT_EQ(table.BucketCount(), 2u);
  EXPECT_EQ(table.Rehash(), u32(HashTable::kRehashNoMemory));
  EXPECT_TRUE(table.Set(3, 3));
  EXPECT_EQ(table.Count(), 3u);
  std::vector<W> seen;
  table.ForEach([](W value, void* user) { static_cast<std::vector<W>*>(user)->push_back(value); }, &seen);
  // With two buckets, 2 lies in bucket 0, and 1 and 3 share bucket 1, where 3 came later and
  // stands first.
  EXPECT_EQ(seen, (std::vector<W>{2, 3, 1})) << "bucket by bucket, newest first in each chain";
}

TEST_F(WispHashTable, PtrHashMapInsertsAtTheBucketFindGave) {
  PtrHashMap map(nullptr, 4);
  int objects[3];
  u32 index = 99;
  // The miss still yields a bucket index, which InsertAt then uses. Valid indexes run from 0 to 3
  // here, so 4 is rejected below.
  EXPECT_FALSE(map.Find(reinterpret_cast<W>(&objects[1]), nullptr, &index));
  ASSERT_LT(index, 4u);
  EXPECT_TRUE(map.InsertAt(reinterpret_cast<W>(&objects[1]), 7, index));
  EXPECT_FALSE(map.InsertAt(reinterpret_cast<W>(&objects[2]), 7, 4)) << "outside the buckets";
  EXPECT_TRUE(map.Insert(reinterpret_cast<W>(&objects[0]), 5));
  W value = 0;
  EXPECT_TRUE(map.Find(reinterpret_cast<W>(&objects[1]), &value));
  EXPECT_EQ(value, 7u);
}

}  // namespace
}  // namespace Wisp
