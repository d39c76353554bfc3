/*
 * Keeps key and value pairs in chains hung off a bucket array, with the key rules left to virtual
 * methods. Set, Find and Remove each ask Hash for a bucket, then walk its chain with Equal. A new
 * pair goes through InsertAtBucket, which may call Rehash and so move every node to another
 * bucket. Entries leave through ReleaseEntry, where the text variants free keys they own. A table
 * without buckets has bucket count 0, and the operations check for that before hashing.
 */
#include "wisp/runtime/hashtable.h"

#include "wisp/runtime/memory.h"

namespace Wisp {

namespace {

constexpr u64 kMaxBucketBytes = u64(1) << 31;

u32 ToLowerAscii(u8 c) { return c >= 'A' && c <= 'Z' ? c + 32u : c; }
u32 ToUpperAscii(u8 c) { return c >= 'a' && c <= 'z' ? c - 32u : c; }

void* AllocateFor(Context* owner, u32 size) {
  if (owner) return owner->Allocate(size);
  return MemAlloc(nullptr, nullptr, size, 0, 0);
}

// Doubles up from 1, so 5 gives 8 and 0 gives 1. Without the check, a request above 2^31 would
// shift n to 0 and the loop would not end.
u32 PowerOfTwoAtLeast(u32 request) {
  if (request > (u32(1) << 31)) return 0;  // no such count: the table gets no buckets
  u32 n = 1;
  while (n < request) n <<= 1;
  return n;
}

}  // namespace

HashTable::HashTable(Context* owner, u32 bucketCount) : m_Owner(owner) {
  m_Buckets = AllocateBuckets(bucketCount);
  m_BucketCount = m_Buckets ? bucketCount : 0;
}

HashTable::HashTable(Context* owner, u32 request, PowerOfTwo) : HashTable(owner, PowerOfTwoAtLeast(request)) {}

// In a base destructor the virtual calls reach the base versions, and the base ReleaseEntry frees
// nothing. A variant that owns keys must therefore call Clear in its own destructor.
HashTable::~HashTable() {
  Clear();
  MemFree(m_Buckets);
}

HashTable::Node** HashTable::AllocateBuckets(u32 n) const {
  // The product is 64-bit so that a large count fails the limit instead of wrapping to a small
  // allocation.
  const u64 bytes = u64(n) * sizeof(Node*);
  if (!n || bytes > kMaxBucketBytes) return nullptr;
  auto** buckets = static_cast<Node**>(AllocateFor(m_Owner, static_cast<u32>(bytes)));
  if (buckets)
    for (u32 i = 0; i < n; ++i) buckets[i] = nullptr;
  return buckets;
}

bool HashTable::Hash(Word key, u32 n, u32& index) const {
  index = static_cast<u32>(key) % n;
  return true;
}

void HashTable::ReleaseEntry(Word, Word) {}

HashTable::Node* HashTable::AllocateNode() { return static_cast<Node*>(AllocateFor(m_Owner, sizeof(Node))); }

void HashTable::FreeNode(Node* node) { MemFree(node); }

bool HashTable::Set(Word key, Word value) {
  if (!m_Buckets) return false;
  u32 index;
  if (!Hash(key, m_BucketCount, index)) return false;
  for (Node* node = m_Buckets[index]; node; node = node->next) {
    if (!Equal(node->key, key)) continue;
    // A key that the table owns and that comes back as the same text is not freed.
    const bool sameOwnedKey = (m_Flags & kOwnsKeys) && node->key == key;
    // Must run before the node is overwritten, as it needs the old key and value.
    ReleaseEntry(sameOwnedKey ? 0 : node->key, node->value);
    node->key = key;
    node->value = value;
    return true;
  }
  return InsertAtBucket(key, value, index);
}

bool HashTable::InsertAtBucket(Word key, Word value, u32 index) {
  if (!m_Buckets || index >= m_BucketCount) return false;
  Node* node = AllocateNode();
  if (!node) return false;
  node->key = key;
  node->value = value;
  node->next = m_Buckets[index];
  m_Buckets[index] = node;
  ++m_Count;
  // Running out of memory here is no failure: the pair is already linked, and the old buckets work
  // on with longer chains. Growth also makes bucket indexes from an earlier Find stale.
  if (m_Count >= m_BucketCount && Rehash() == kRehashBadKey) return false;
  return true;
}

bool HashTable::Find(Word key, Word* value, u32* index) const {
  if (!m_Buckets) return false;
  u32 bucket;
  if (!Hash(key, m_BucketCount, bucket)) return false;
  if (index) *index = bucket;
  for (const Node* node = m_Buckets[bucket]; node; node = node->next) {
    if (!Equal(node->key, key)) continue;
    if (value) *value = node->value;
    return true;
  }
  return false;
}

bool HashTable::Remove(Word key) {
  if (!m_Buckets) return false;
  u32 index;
  if (!Hash(key, m_BucketCount, index)) return false;
  for (Node** link = &m_Buckets[index]; *link; link = &(*link)->next) {
    Node* node = *link;
    if (!Equal(node->key, key)) continue;
    *link = node->next;
    // The node is unlinked first, so the chain no longer leads to a released entry. The caller's
    // key may be the very text freed here and is not read afterwards.
    ReleaseEntry(node->key, node->value);
    FreeNode(node);
    --m_Count;
    return true;
  }
  return false;
}

void HashTable::Clear() {
  if (!m_Buckets) return;
  for (u32 i = 0; i < m_BucketCount; ++i) {
    while (Node* node = m_Buckets[i]) {
      m_Buckets[i] = node->next;
      ReleaseEntry(node->key, node->value);
      FreeNode(node);
    }
  }
  m_Count = 0;
}

// The next link is read after the callback returns, so the callback must not remove entries or
// cause a rehash.
void HashTable::ForEach(Callback callback, void* user) const {
  if (!m_Buckets || !m_Count) return;
  for (u32 i = 0; i < m_BucketCount; ++i)
    for (const Node* node = m_Buckets[i]; node; node = node->next) callback(node->value, user);
}

u32 HashTable::Rehash() {
  const u32 n = NextBucketCount(m_BucketCount);
  if (n <= m_BucketCount) return kRehashNoMemory;  // the count cannot grow any further
  Node** buckets = AllocateBuckets(n);
  if (!buckets) return kRehashNoMemory;
  u32 result = kRehashOk;
  for (u32 i = 0; i < m_BucketCount; ++i) {
    while (Node* node = m_Buckets[i]) {
      m_Buckets[i] = node->next;
      u32 index;
      if (!Hash(node->key, n, index)) {
        // Never stored by Set; kept (unreachable, as before) so that no node is lost.
        index = 0;
        result = kRehashBadKey;
      }
      // Nodes are relinked, not copied, so moving them needs no memory. Taking from one head and
      // pushing at another reverses the order of nodes that stay together.
      node->next = buckets[index];
      buckets[index] = node;
    }
  }
  MemFree(m_Buckets);
  m_Buckets = buckets;
  m_BucketCount = n;
  return result;
}

bool SpreadHashTable::Hash(Word key, u32 n, u32& index) const {
  // The product wraps at 32 bits before the modulo. Key 3 with 7 buckets gives 59973 % 7 = 4.
  index = (static_cast<u32>(key) * 19991u) % n;
  return true;
}

bool PtrHashMap::Hash(Word key, u32 n, u32& index) const {
  if (!key) return false;
  // The mask works as a modulo just for powers of two, which the constructor and the doubling
  // growth keep. Key 0x1008 with 8 buckets gives (1026 * 19991) & 7 = 6.
  index = (static_cast<u32>(key >> 2) * 19991u) & (n - 1);
  return true;
}

bool TextHashTable::Hash(Word key, u32 n, u32& index) const {
  const auto* text = reinterpret_cast<const u8*>(key);
  if (!text) return false;
  u32 h = 0;
  // Case is folded even when keys compare exactly, so "Ab" and "AB" share a bucket and Equal tells
  // them apart. "AB" gives 65, then 66 ^ 1040 = 1106 before the modulo.
  for (; *text; ++text) h = ToUpperAscii(*text) ^ (h >> 28) ^ (h << 4);
  index = h % n;
  return true;
}

bool TextHashTable::Equal(Word stored, Word key) const {
  const auto* a = reinterpret_cast<const char*>(stored);
  const auto* b = reinterpret_cast<const char*>(key);
  if (!a || !b) return a == b;
  return (GetFlags() & kNoCase) ? StrCmpNoCase(a, b) == 0 : StrCmp(a, b) == 0;
}

void TextHashTable::ReleaseEntry(Word key, Word) {
  if ((GetFlags() & kOwnsKeys) && key) MemFree(reinterpret_cast<void*>(key));
}

bool ShortTextHashTable::Hash(Word key, u32 n, u32& index) const {
  const auto* text = reinterpret_cast<const u8*>(key);
  if (!text) return false;
  const u32 c0 = ToLowerAscii(text[0]);
  // Each character is read only if the one before it was not the terminator, so short keys are not
  // read past their end.
  const u32 c1 = c0 ? ToLowerAscii(text[1]) : 0;
  const u32 c2 = c1 ? ToLowerAscii(text[2]) : 0;
  index = ((c0 * 290u) ^ (c2 * 691u + c1 * 380u)) % n;
  return true;
}

}  // namespace Wisp
