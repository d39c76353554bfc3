/*
 * Interns property names: each distinct text in a table gets one counted record, so names from the
 * same table compare by pointer. Lookup grows the buckets first, then hashes the text and walks
 * one chain; a miss makes the record through Create. A dying name leaves the player's integer
 * index before Remove unlinks and frees it, while a name that outlived its table has no player and
 * is freed directly.
 */
#include "wisp/core/names.h"

#include <array>

#include "wisp/core/scriptcore.h"
#include "wisp/runtime/memory.h"

namespace Wisp {

namespace {

// A fixed permutation of the byte values: eight chosen leaders, then the remaining values
// in the order of an odd-multiplier walk over 0..255.
constexpr std::array<u8, 256> MakePermutation() {
  std::array<u8, 256> table{};
  bool used[256] = {};
  constexpr u8 kLeaders[8] = {9, 93, 42, 207, 199, 115, 69, 96};
  u32 n = 0;
  for (u8 v : kLeaders) {
    table[n++] = v;
    used[v] = true;
  }
  // 167 is odd, so the walk meets each byte value exactly once: 13, 180, 91 and so on. Skipping
  // the 8 leaders leaves 248 values, which fill the table to 256 without repeats.
  for (u32 i = 0; i < 256; ++i) {
    const u32 v = (i * 167u + 13u) & 255u;
    if (used[v]) continue;
    used[v] = true;
    table[n++] = static_cast<u8>(v);
  }
  return table;
}
constexpr std::array<u8, 256> kPermutation = MakePermutation();

// An integer name's text field points to an IntegerRecord that owns the characters, so the flag
// decides how many blocks are freed.
void FreeNameRecord(InternedName* name) {
  if (name->IsInteger()) {
    auto* record = static_cast<InternedName::IntegerRecord*>(name->text);
    MemFree(record->text);
    MemFree(record);
  } else {
    MemFree(name->text);
  }
  MemFree(name);
}

}  // namespace

bool ParseCanonicalInteger(const char* text, s32& value) {
  if (!text) return false;
  const bool negative = *text == '-';
  const char* p = negative ? text + 1 : text;
  if (*p < '0' || *p > '9') return false;                // empty, a lone '-', a sign other than '-'
  if (*p == '0' && (p[1] != 0 || negative)) return false;  // leading zero, "-0"
  u32 accumulated = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    accumulated = accumulated * 10u + static_cast<u32>(*p - '0');
  }
  // Negating as unsigned avoids signed overflow: "-2147483648" accumulates 2147483648, and 0 minus
  // that is the bit pattern of the smallest s32.
  value = static_cast<s32>(negative ? 0u - accumulated : accumulated);
  return true;
}

void InternedName::Destroy(InternedName* name) {
  if (!name) return;
  ScriptCore* player = name->player;
  if (!player) {
    FreeNameRecord(name);
    return;
  }
  // The index entry goes before Remove frees the record. The map is searched when the direct array
  // did not hold this name, and its entry is dropped only if it points to this very record.
  if (name->IsInteger() && !player->ForgetIndexName(name)) {
    Keel::uptr found = 0;
    const auto key = static_cast<Keel::uptr>(static_cast<u32>(name->IntegerValue()));
    if (player->Indices().Find(key, &found) && found == reinterpret_cast<Keel::uptr>(name))
      player->Indices().Remove(key);
  }
  player->Names().Remove(name);
}

NameTable::~NameTable() {
  // Names still held keep their records; they only lose the table.
  for (u32 i = 0; i < m_BucketCount; ++i)
    for (InternedName* name = m_Buckets[i]; name; name = name->next) name->player = nullptr;
  MemFree(m_Buckets);
}

// The result lies in 0..65535. "a" gives 97 * 256 + 98 = 24930, which is bucket 150 of 413. The
// accumulators start one apart and, the permutation being one to one, never become equal.
u32 NameTable::HashText(const char* text) {
  if (!text || !*text) return 0;
  const auto* p = reinterpret_cast<const u8*>(text);
  u8 h1 = p[0];
  u8 h2 = static_cast<u8>(p[0] + 1);
  for (++p; *p; ++p) {
    h1 = kPermutation[h1 ^ *p];
    h2 = kPermutation[h2 ^ *p];
  }
  return u32(h1) * 256u + h2;
}

bool NameTable::Grow() {
  const u32 n = m_BucketCount ? 2 * m_BucketCount + 1 : kFirstBucketCount;
  auto** buckets = static_cast<InternedName**>(m_Context ? m_Context->Allocate(n * sizeof(InternedName*)) : nullptr);
  if (!buckets) return false;
  MemSet(buckets, 0, n * sizeof(InternedName*));
  for (u32 i = 0; i < m_BucketCount; ++i) {
    InternedName* name = m_Buckets[i];
    while (name) {
      InternedName* next = name->next;
      // Hashes are not stored, so each is computed again from the text. Records are relinked, not
      // copied, and pointers to names stay valid.
      const u32 index = HashText(name->GetText()) % n;
      name->next = buckets[index];
      buckets[index] = name;
      name = next;
    }
  }
  MemFree(m_Buckets);
  m_Buckets = buckets;
  m_BucketCount = n;
  return true;
}

InternedName* NameTable::Create(const char* text) {
  auto* name = static_cast<InternedName*>(m_Context->Allocate(sizeof(InternedName)));
  if (!name) return nullptr;
  *name = InternedName{8, nullptr, nullptr, m_Player};
  s32 value = 0;
  char* copy = Context::DuplicateString(m_Context, text);
  if (!copy) {
    MemFree(name);
    return nullptr;
  }
  if (ParseCanonicalInteger(text, value)) {
    auto* record = static_cast<InternedName::IntegerRecord*>(m_Context->Allocate(sizeof(InternedName::IntegerRecord)));
    if (!record) {
      MemFree(copy);
      MemFree(name);
      return nullptr;
    }
    *record = InternedName::IntegerRecord{value, copy};
    // 8 stands for one count, and the flag is added beside it. It must agree with what text points
    // to, because FreeNameRecord relies on it.
    name->countWord = 8 | InternedName::kInteger;
    name->text = record;
  } else {
    name->text = copy;
  }
  return name;
}

InternedName* NameTable::Lookup(const char* text) {
  if (!text) return nullptr;
  // Growing comes before link is taken, since link points into the bucket array that Grow frees.
  // If growing fails, an existing table goes on with longer chains.
  if (m_Count >= m_BucketCount) Grow();
  if (!m_Buckets) return nullptr;
  InternedName** link = &m_Buckets[HashText(text) % m_BucketCount];
  for (; *link; link = &(*link)->next) {
    if (StrCmp((*link)->GetText(), text) == 0) {
      (*link)->AddRef();
      return *link;
    }
  }
  // link now addresses the null end of the chain, so the new name is appended there.
  InternedName* name = Create(text);
  if (!name) return nullptr;
  *link = name;
  ++m_Count;
  return name;
}

bool NameTable::Remove(InternedName* name) {
  if (!name || !m_Buckets) return false;
  for (InternedName** link = &m_Buckets[HashText(name->GetText()) % m_BucketCount]; *link; link = &(*link)->next) {
    if (*link != name) continue;
    *link = name->next;
    FreeNameRecord(name);
    --m_Count;
    return true;
  }
  return false;
}

void InternedNameRef::Assign(const InternedNameRef& other) {
  if (&other == this) return;
  Copy(other.m_Name);
}

void InternedNameRef::Copy(InternedName* name) {
  // The new count is taken before the old one is released, so copying the name already held cannot
  // destroy it.
  if (name) name->AddRef();
  InternedName* old = m_Name;
  m_Name = name;
  InternedName::Release(old);
}

void InternedNameRef::SetIndex(s32 value, ScriptCore* player) {
  // InternIndex returns a name with a count already added, so it is stored without AddRef.
  InternedName* name = player ? player->InternIndex(value) : nullptr;
  InternedName* old = m_Name;
  m_Name = name;
  InternedName::Release(old);
}

InternedName* StringNode::GetInternedName(ScriptCore* player) {
  // The name is cached in the node and returned without a further count for the caller. After a
  // failure it stays null and the next call tries again.
  if (!name && player) name = player->InternName(text ? text : "");
  return name;
}

}  // namespace Wisp
