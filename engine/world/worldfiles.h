// Reading a world from its tree of files: load sets name worlds (and nested load sets)
// with a loading offset each, a world file gives one World (views, render settings,
// sector table, its world-level modifier list and its objects) and an object file gives
// one GameObject with its modifiers. The readers are loader callbacks of the preloader:
// they run on the flushing thread (the loading thread, under the engine mutex) and
// request what they name through the same preloader. Stored forms: worldfile.h.
//
// Loaded objects and world-level modifiers arrive in the world's pointer slots: a
// request's output word is the slot's staging word (World::objectRefs), and the object
// loader also writes the pointer; ResolveLoadedSlots covers objects the preloader handed
// out without running the loader (a key it already held).
#pragma once

#include "engine/base/containers/array.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/vector.h"
#include "keel/core/types.h"

class DataFileHeader;
class GameObject;
class StreamReader;
class World;

// --- Loader callbacks -------------------------------------------------------------------
// A world request: the slot's key is the world file; its context word is the 32-bit
// reference of an mth::Vector3 loading offset, or 0 for none. The new World, or null
// when the file cannot be opened or is refused (a message says why).
void* LoadWorldFile(loa::RequestSlot* slot);
// An object request: the context word is the 32-bit reference of the World. The object
// (taken from the object pool), or null when the file cannot be opened or is refused.
void* LoadObjectFile(loa::RequestSlot* slot);
// A load-set request: the new LoadSet under the file's key, or null.
void* LoadLoadSetFile(loa::RequestSlot* slot);
// LoadLoadSetFile, then RequestChildren on the set (nested sets load recursively).
void* LoadLoadSetFileWithChildren(loa::RequestSlot* slot);

// Reads the object file's payload and reference table into the object (its key and world
// already set); the reader's swap flag gives the byte order. False when refused.
bool ReadObjectFile(GameObject* object, StreamReader& reader, DataFileHeader& header);

// --- Load sets ----------------------------------------------------------------------------
// One entry of a load set: a world, or a group (a nested load set, worldfile::IsGroupEntry).
struct LoadSetEntry {
  u32 key;
  u32 word;
  u32 flags;
  mth::Vector3 offset;
};
static_assert(sizeof(LoadSetEntry) == 24, "key, word, flags and offset");

class LoadSetIterator;

class LoadSet {
 public:
  LoadSet();
  // Slot order: has entries, release a child, make an iterator, deleting destructor.
  virtual bool HasEntries() const { return m_Entries.Count() != 0; }
  // Releases the child loaded for the entry through the preloader and deletes it when
  // that was its last user; the child slot becomes null.
  virtual void ReleaseChild(u32 index);
  // A depth-first walk over the leaf worlds (each key once); null when out of memory.
  virtual LoadSetIterator* CreateIterator();
  virtual ~LoadSet();
  LoadSet(const LoadSet&) = delete;
  LoadSet& operator=(const LoadSet&) = delete;

  // Appends an entry (the array grows by half); false when out of memory.
  bool AddEntry(const LoadSetEntry& entry);
  // Requests the child set of every group entry (LoadLoadSetFileWithChildren, the set's
  // key as context); leaf entries keep a null child.
  void RequestChildren();

  u32 EntryCount() const { return m_Entries.Count(); }
  const LoadSetEntry& Entry(u32 index) const { return m_Entries[index]; }
  LoadSetEntry& Entry(u32 index) { return m_Entries[index]; }
  // The child loaded for the entry, or null.
  LoadSet* Child(u32 index) const;

  u32 key = 0;

 private:
  Array<LoadSetEntry> m_Entries;
  Array<u32> m_Children;  // 32-bit references, filled by the preloader
};

class LoadSetIterator {
 public:
  explicit LoadSetIterator(LoadSet* top);
  // Slot order: deleting destructor, current entry, advance, has more, current offset.
  virtual ~LoadSetIterator();
  // The leaf the iterator stands on, or null past the end.
  virtual const LoadSetEntry* Current() const;
  virtual void Advance();
  virtual bool HasMore() const { return m_Current != nullptr; }
  // The sum of the offsets along the path from the top set to the current leaf.
  virtual mth::Vector3 CurrentOffset() const;
  LoadSetIterator(const LoadSetIterator&) = delete;
  LoadSetIterator& operator=(const LoadSetIterator&) = delete;

  // The deepest nesting the walk follows; deeper groups (or a group that contains
  // itself) are not entered.
  static constexpr u32 kMaxDepth = 32;

 private:
  struct Level {
    LoadSet* set;
    u32 next;
  };
  void Settle();
  Level m_Stack[kMaxDepth];
  u32 m_Depth = 0;
  const LoadSetEntry* m_Current = nullptr;
  Array<u32> m_Visited;
};

// A load set of the keys (flags 3, zero offset) whose children are requested and the
// preloader's requests flushed; its key is the null key. Null for no keys.
LoadSet* LoadSetFromKeys(const u32* keys, u32 count);
