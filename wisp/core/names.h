// The player's interned property names: the name table (texts to records, chained
// buckets of 413, 827, 1655, ... grown when the names reach the bucket count), the
// canonical-integer test, and the holder of one name count. Used under the player's lock.
#pragma once

#include "keel/core/types.h"
#include "wisp/core/scriptstring.h"

namespace Wisp {

// True for an optional '-' and one or more decimal digits with no leading zero (the text
// "0" itself allowed; "-0" not), the value accumulated in wrapping 32-bit arithmetic.
bool ParseCanonicalInteger(const char* text, s32& value);

class NameTable {
 public:
  static constexpr u32 kFirstBucketCount = 413;

  NameTable(Context* context, ScriptCore* player) : m_Context(context), m_Player(player) {}
  ~NameTable();
  NameTable(const NameTable&) = delete;
  NameTable& operator=(const NameTable&) = delete;

  // The name of the text with one more count, or a new name (count 1, kInteger and its
  // record for a canonical integer); null for a null text or on no memory.
  InternedName* Lookup(const char* text);
  // Unlinks and frees the name; false when it is not in its chain.
  bool Remove(InternedName* name);
  // Rehashes into 413 buckets (empty table) or 2n + 1; false on no memory (the old
  // buckets stay).
  bool Grow();
  // Two byte accumulators stepped through a fixed byte permutation: h1 x 256 + h2.
  static u32 HashText(const char* text);

  u32 BucketCount() const { return m_BucketCount; }
  u32 Count() const { return m_Count; }

 private:
  InternedName* Create(const char* text);

  Context* m_Context;
  ScriptCore* m_Player;
  InternedName** m_Buckets = nullptr;
  u32 m_BucketCount = 0;
  u32 m_Count = 0;
};

// Holds one count of a name, or none.
class InternedNameRef {
 public:
  InternedNameRef() = default;
  // Takes over a count the caller holds.
  explicit InternedNameRef(InternedName* adopted) : m_Name(adopted) {}
  InternedNameRef(const InternedNameRef&) = delete;
  InternedNameRef& operator=(const InternedNameRef&) = delete;
  ~InternedNameRef() { InternedName::Release(m_Name); }

  void Assign(const InternedNameRef& other);
  // Holds the interned name of the integer (null on no memory).
  void SetIndex(s32 value, ScriptCore* player);
  // Holds the name with one more count.
  void Copy(InternedName* name);
  bool Equals(const InternedNameRef& other) const { return m_Name == other.m_Name; }
  InternedName* Get() const { return m_Name; }

 private:
  InternedName* m_Name = nullptr;
};

}  // namespace Wisp
