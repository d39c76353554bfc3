// A loaded world: its objects, its world-level modifiers (one pointer slot each, filled by
// their loaders; slots may be null until the first post-load phase removes them) with the
// lookups by type, id and occurrence over them, its render settings, its sector and portal
// tables and its four views. The lookups have no cache. Main thread.
#pragma once

#include "engine/base/containers/dynarray.h"
#include "engine/base/math/matrix.h"
#include "engine/world/worldview.h"

class GameObject;
class Modifier;
class StreamReader;
struct RX3_RenderParams;

// One sector of a world, indexed by the global sector number 0 to 255. A new record is
// all zero; the world file fills the fields it carries.
struct SectorRecord {
  static constexpr u32 kFlagOwned = 0x1;  // the world owns this sector
  static constexpr u32 kListSize = 64;

  char name[64];
  u32 flags;
  u32 listA[kListSize];
  u32 listB[kListSize];  // the sectors whose apply counters move with this one
  s32 applyCounter;      // run time only: the sector is applied while non-zero
  union {
    struct {
      mth::Vector3 centre, minimum, maximum;
      mth::Matrix44 orientedBox;  // used by bounds kind 2
    } box;                        // bounds kinds 0 and 2
    mth::Vector3 points[8];       // bounds kind 1
  } bounds;
  u8 auxByte;
  u8 extraKind;   // 1: extra words 1 to 3 are set; 2: word 4
  u8 boundsKind;  // 0, 1 or 2
  f32 scalar;
  u32 extra[4];
};

// One portal of a world: raw name bytes, two words, four corners and a last word.
struct PortalRecord {
  u8 raw[64];
  u32 words[2];
  mth::Vector3 vertices[4];
  u32 last;
};

// An occluder of a world: a polygon the renderer registers (kind 4); identifier is the
// renderer's answer, kept for the occluder's removal.
struct WorldOccluder {
  mth::Vector3* points;
  u32 pointCount;
  u16 identifier;
};

class World {
 public:
  static constexpr u32 kSectorCount = 256;
  static constexpr u32 kPortalCount = 256;
  static constexpr u32 kFlagHidden = 0x1;
  static constexpr u32 kFlagUnlinked = 0x2;
  static constexpr u32 kFlagNotApplied = 0x4;  // the apply pass skips the world's modifiers

  // Empty tables, the extra list with room for 10, default render settings.
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Appends a world-level modifier slot; false when the table cannot grow.
  bool AddWorldModifier(Modifier* modifier);
  u32 WorldModifierCount() const { return worldModifiers.Count(); }
  Modifier* WorldModifierAt(u32 index) const { return *static_cast<Modifier**>(worldModifiers.At(index)); }

  // The index of the first modifier of the type after after (-1: from the start), or -1.
  s32 FindModifierIndex(u32 type, s32 after) const;
  // The n-th (0-based) modifier of the type, or null.
  Modifier* GetModifier(u32 type, u32 n) const;
  Modifier* GetModifierUncached(u32 type, u32 n) const;
  // The first modifier of the type with that id, or null.
  Modifier* FindModifierById(u32 type, s16 id) const;
  // The modifier's index (-1 when absent) and the number of its type before it.
  s32 GetModifierIndex(const Modifier* modifier, u32* sameTypeBefore) const;

  // Each world-level modifier with active apply (0x2): callbacks 0x1FFFF, Apply with the
  // world as owner, callbacks 0x2FFFF while still active. Null slots are skipped.
  void ApplyWorldModifiers();

  // Gives the world its 256 sector records, all zero; false when memory ran out. A world
  // that already has them keeps them.
  bool CreateSectors();
  SectorRecord* GetSector(u32 sector) const { return sectors && sector < kSectorCount ? &sectors[sector] : nullptr; }

  // --- Life cycle: linking, post-load phases, world-level passes, unlinking, destruction
  // Each world-level modifier's OnObjectInit, each object's, then the world takes that
  // slot of the world manager's world table and loses flag 0x2.
  void Link(u32 slot);
  // Takes the world out of the running world (flag 0x2) without freeing it; unless the
  // load state is 2, under the engine mutex and the renderer lock, both yielded every
  // 100 objects.
  void Unlink();
  // Frees the world when the preloader says this was its last use (the world is then
  // gone: the caller drops its pointer); removeFlag: objects still linked are removed
  // with deletion deferred. False when other users remain.
  bool Destroy(bool removeFlag);
  // Lets go of every object, leaving null slots: an unlinked world's objects are released
  // through the preloader (and freed when that was their last use), a linked world's are
  // removed from the world (removeFlag: deletion deferred). While a load runs, the video
  // module is updated every 300 objects outside the renderer lock; true when it was.
  bool ReleaseObjects(bool removeFlag);
  // Update (flag 0x2 modifiers) and Reinit on the world-level modifiers, owner the world.
  void UpdateWorldModifiers();
  void ReinitWorldModifiers();
  // The post-load phases, in this order for the new worlds; Resolve runs once per world.
  // Null object and modifier slots are skipped.
  void PostLoadResolve();
  void PostLoadInit();
  void PostLoadLink();
  void PostLoadFinishModifiers();
  void PostLoadFinishObjects();
  // Restores initial transforms, fathers first; every object ends with status 0x40000.
  void RestoreInitialTransforms();
  // Removes the null slots of the world-level modifier table, keeping the order.
  void CompactWorldModifiers();
  u32 ObjectCount() const { return objects.Count(); }
  GameObject* ObjectAt(u32 index) const { return *static_cast<GameObject**>(objects.At(index)); }
  // --- end of the life-cycle block ------------------------------------------------------

  // --- World files (worldfiles.h) -------------------------------------------------------
  // Reads a sector table at the reader's position (the reader's swap flag gives the byte
  // order): a version word, then numbered sectors (version 12 on, moved by the loading
  // offset) or sectors in order (older). Sector numbers of 256 or more, portal counts
  // above 256, list counts above 64 and counts beyond the stream's bytes refuse the table
  // (false, with a message); nothing is written past the records.
  bool ReadSectorTable(StreamReader& reader);
  // Makes the world the world manager's owner of every sector whose record has flag 0x1
  // (sector 0 is then left without owner) and marks the owner table changed.
  void ClaimSectors();
  // Clears the owner of every such sector that this world owns; marks the table changed.
  void ReleaseSectors();
  // Sizes objects (null slots) and their staging words; false when out of memory.
  bool SizeObjectSlots(u32 count);
  // Copies each staged object reference into its slot when the slot is still null (the
  // preloader handed out an object it already held without running the loader).
  void ResolveLoadedSlots();
  // The object loader's write: the pointer into the slot whose staging word is word.
  void StoreLoadedObject(const u32* word, GameObject* object);
  DynArray objectRefs;  // u32 per object slot: the preloader's output words

  u32 key = 0;               // key of the world file; the null key (0) until the read succeeds
  DynArray objects;          // GameObject pointers, one slot per requested object
  DynArray worldModifiers;   // Modifier pointers
  DynArray extra;            // pointers
  RX3_RenderParams* renderParams = nullptr;
  u32 postLoadDone = 0;
  SectorRecord* sectors = nullptr;  // 256 records, or null without a sector table
  PortalRecord* portals = nullptr;  // 256 records, or null
  u32 portalCount = 0;
  Modifier* collisionModifier = nullptr;  // the world's collision map
  u32 flags = 0;
  mth::Vector3 loadingOffset = {0.0f, 0.0f, 0.0f};
  WorldView views[4];
  // The world's occluders (owned by the world file that brings them), or null.
  WorldOccluder* occluders = nullptr;
  u32 occluderCount = 0;
};
