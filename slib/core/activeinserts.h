// Which insert keys are active on which of the 16 channels: the inserts add themselves when
// they start and remove themselves when they stop; the interface service asks whether a key
// (or any insert) is active on the channels of a mask. One per engine, from its start to its
// stop. Main thread only.
#pragma once

#include "engine/base/containers/array.h"
#include "engine/base/containers/inthashmap.h"
#include "keel/core/types.h"

namespace SLib {

class ActiveInsertRegistry {
 public:
  static constexpr u32 kChannels = 16;

  ActiveInsertRegistry();
  ActiveInsertRegistry(const ActiveInsertRegistry&) = delete;
  ActiveInsertRegistry& operator=(const ActiveInsertRegistry&) = delete;
  ~ActiveInsertRegistry();

  // Counts the key once on each channel of the mask's low 16 bits; nothing when the insert is
  // already registered.
  void Add(const void* insert, u32 mask, u32 key);
  // Takes back what Add counted for the insert; nothing for an insert not registered.
  void Remove(const void* insert);
  // With a key: 1 when a channel of the mask holds it; with key 0: 1 when a channel of the
  // mask holds any insert; 0 for mask 0.
  u32 Query(u32 mask, u32 key);
  // Inserts registered.
  u32 Count() const { return m_Inserts.Count(); }

 private:
  struct Entry {
    const void* insert;
    u32 mask;
    u32 key;
  };
  s32 FindInsert(const void* insert) const;

  Array<Entry> m_Inserts;              // by insert address
  IntHashMap m_Channels[kChannels];    // key -> use count
};

}  // namespace SLib
