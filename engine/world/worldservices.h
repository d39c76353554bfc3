// Records of the world manager's services: world event callbacks, the set of active
// sectors, a caller's sector list, registered variables and the version data.
#pragma once

#include "keel/core/types.h"

class Modifier;

// A callback on a world event. Registrars allocate records from the engine allocator
// (or own them, flag bit 5) and chain them with WorldManager::RegisterCallback.
struct WorldCallback {
  using Function = void (*)(WorldCallback* record, void* argument);
  static constexpr u8 kOwnsBlocks = 0x0F;  // bit n: block n is freed with the record
  static constexpr u8 kNotOwned = 0x20;    // the record itself is not freed
  static constexpr u8 kRemoved = 0x40;     // removed during a broadcast, freed after it

  Function function;
  u32 kind;  // 0 to 7
  void* blocks[4];
  u8 flags;
  WorldCallback* next;
  Modifier* modifier;
};

// An ordered set of sector numbers 0 to 255.
class SectorSet {
 public:
  void Clear() {
    for (u64& word : m_Words) word = 0;
  }
  void Insert(u32 sector) {
    if (sector < 256) m_Words[sector >> 6] |= u64{1} << (sector & 63);
  }
  bool Contains(u32 sector) const { return sector < 256 && (m_Words[sector >> 6] >> (sector & 63) & 1) != 0; }
  bool operator==(const SectorSet& other) const {
    for (u32 i = 0; i < 4; ++i)
      if (m_Words[i] != other.m_Words[i]) return false;
    return true;
  }

 private:
  u64 m_Words[4] = {};
};

// A caller's list of the sectors it keeps applied: room for capacity numbers, count used.
struct SectorApplyList {
  u32 capacity;
  u32* sectors;
  u32 count;
};

// A variable cleared when its target goes away (event 1 destroyed, 2 apply off, 3 render
// off), or dropped when its owner goes. The variable is a script's 4-byte reference slot,
// set to 0 (null) when it is cleared.
struct RegisteredVariable {
  void* owner;
  u32* variable;
  u32 event;
  void* target;
};

// The engine's version: numbers read from the built-in stamp, change numbers set by the
// libraries' loaders, and the text built from them.
struct VersionData {
  char tag[4];         // suffix tag (3 characters)
  u32 major;
  u32 minor;
  u32 third;           // bits 16-31 suffix flag, 8-15 pre-release number, 0-7 beta flag
  u32 build;
  u32 aiChange;        // engine libraries' change number; 0 none
  u32 bigFileChange;   // big file's change number; 0 none
  char text[128];
};
