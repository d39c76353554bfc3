// The player's chained hash table: buckets of singly linked nodes {next, key, value} in
// the heap of an owner context, a new key at the head of its chain, and a rehash to the
// next bucket count as soon as the entry count reaches the bucket count. Key handling
// is chosen by the variant: integer keys, integer keys spread by a multiplier, pointer
// keys in a power-of-two table (PtrHashMap), and text keys (hashed over the first three
// characters or over the whole text), compared with or without ASCII case. Not
// thread-safe: every user runs under the player's lock.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class Context;

class HashTable {
 public:
  using Word = Keel::uptr;  // an integer, a pointer or a text pointer
  struct Node {
    Node* next;
    Word key;
    Word value;
  };
  enum Flags : u8 {
    kNoCase = 1,     // text keys compare without ASCII case
    kOwnsKeys = 2,   // text keys are freed with their entry
  };
  enum RehashResult : u32 { kRehashOk = 0, kRehashBadKey = 1, kRehashNoMemory = 4 };
  using Callback = void (*)(Word value, void* user);

  // An integer table of n buckets (0 after a failed allocation: it then finds nothing and
  // ignores insertions). The owner's heap gives buckets and nodes (null: the host hooks).
  HashTable(Context* owner, u32 bucketCount);
  virtual ~HashTable();
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;

  // Replaces the value of an equal key (the old entry is released first) or adds the pair
  // at the head of its chain, then grows when the count reaches the bucket count (a
  // growth that runs out of memory keeps the size). False for a key without a hash, no
  // buckets or no node.
  bool Set(Word key, Word value);
  // True and the value when the key is present. The bucket index of the key is given
  // whenever the key hashes, found or not.
  bool Find(Word key, Word* value = nullptr, u32* index = nullptr) const;
  // Unlinks the first equal node and releases its entry; false when absent.
  bool Remove(Word key);
  // Releases and frees every node; the buckets stay.
  void Clear();
  // The callback with (value, user) for every node, bucket by bucket in chain order.
  void ForEach(Callback callback, void* user) const;
  void SetFlags(u8 bits, bool on) { m_Flags = on ? u8(m_Flags | bits) : u8(m_Flags & ~bits); }
  // A new bucket array of the next bucket count: 0, 1 (a key did not hash) or 4 (no memory).
  u32 Rehash();

  u32 Count() const { return m_Count; }
  u32 BucketCount() const { return m_BucketCount; }
  u8 GetFlags() const { return m_Flags; }
  Context* Owner() const { return m_Owner; }

 protected:
  struct PowerOfTwo {};
  // The smallest power of two not below the request (1 for 0) buckets.
  HashTable(Context* owner, u32 request, PowerOfTwo);

  // The bucket of a key in a table of n buckets; false when the key has none.
  virtual bool Hash(Word key, u32 n, u32& index) const;
  virtual bool Equal(Word stored, Word key) const { return stored == key; }
  // Called for an entry that is replaced, removed or cleared.
  virtual void ReleaseEntry(Word key, Word value);
  virtual u32 NextBucketCount(u32 n) const { return 2 * n + 1; }
  virtual Node* AllocateNode();
  virtual void FreeNode(Node* node);

  // Adds a pair known to be absent at the head of a bucket and grows when due.
  bool InsertAtBucket(Word key, Word value, u32 index);

 private:
  Node** AllocateBuckets(u32 n) const;

  Context* m_Owner;
  Node** m_Buckets = nullptr;
  u32 m_Count = 0;
  u32 m_BucketCount = 0;
  u8 m_Flags = 0;
};

// Integer keys spread by a multiplier: key x 19991 modulo the bucket count.
class SpreadHashTable : public HashTable {
 public:
  using HashTable::HashTable;

 protected:
  bool Hash(Word key, u32 n, u32& index) const override;
};

// Pointer keys in a power-of-two table: ((key >> 2) x 19991) masked; a null key has no
// bucket. Grows to twice its size.
class PtrHashMap : public HashTable {
 public:
  PtrHashMap(Context* owner, u32 request) : HashTable(owner, request, PowerOfTwo{}) {}

  bool Insert(Word key, Word value) { return Set(key, value); }
  // Adds a pair whose key Find did not find at the bucket index Find gave.
  bool InsertAt(Word key, Word value, u32 index) { return InsertAtBucket(key, value, index); }

 protected:
  bool Hash(Word key, u32 n, u32& index) const override;
  u32 NextBucketCount(u32 n) const override { return 2 * n; }
};

// Text keys (NUL-terminated; a null text has no bucket), compared exactly or, with flag
// kNoCase, without ASCII case; with kOwnsKeys each key is freed with its entry.
class TextHashTable : public HashTable {
 public:
  TextHashTable(Context* owner, u32 bucketCount, u8 flags = 0) : HashTable(owner, bucketCount) {
    SetFlags(flags, true);
  }
  ~TextHashTable() override { Clear(); }

 protected:
  // h = upper(c) ^ (h >> 28) ^ (h << 4) over the text, modulo n.
  bool Hash(Word key, u32 n, u32& index) const override;
  bool Equal(Word stored, Word key) const override;
  void ReleaseEntry(Word key, Word value) override;
};

// Text keys hashed over their first three characters folded to lower case:
// ((c0 x 290) ^ (c2 x 691 + c1 x 380)) modulo n, missing characters counting 0.
class ShortTextHashTable : public TextHashTable {
 public:
  using TextHashTable::TextHashTable;
  ~ShortTextHashTable() override { Clear(); }

 protected:
  bool Hash(Word key, u32 n, u32& index) const override;
};

}  // namespace Wisp
