// The world manager's handle table: 32-bit handles that name game objects and modifiers
// without dangling. A handle is (page number x 1024 + index) | (generation << 16); an
// entry's generation grows each time it is freed, so an old handle no longer matches.
// The first page is held in the table itself and takes registrations at fixed indices;
// allocated handles come from further pages linked after it (at most 64 pages in all,
// so the page number never reaches the generation bits). Index 0 of a page is never
// handed out. The table has no lock of its own (main thread, or the loading thread while
// the main thread waits).
#pragma once

#include "keel/core/types.h"

class HandleTable {
 public:
  static constexpr u32 kPageEntries = 1024;
  static constexpr u32 kMaxPages = 64;
  static constexpr u16 kKindFree = 0;
  static constexpr u16 kKindObject = 1;
  static constexpr u16 kKindModifier = 2;
  // Answer of RegisterFixed for an index outside 1 to 1023.
  static constexpr u32 kRefused = 0xFFFFFFFFu;

  struct Entry {
    union {
      void* object;   // while in use
      u32 nextFree;   // while free: the page's next free index, 0 for none
    };
    u16 generation;
    u16 kind;
  };
  struct Page {
    Entry entries[kPageEntries];
    u32 firstFree;  // 0: none
    u32 used;       // the next never-used index
    Page* next;
  };

  HandleTable();
  ~HandleTable();
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // A handle for the object, of that kind; 0 when every page is full and no page may be
  // added (or memory ran out).
  u32 Allocate(void* object, u16 kind);
  // Registers the object at an index of the first page: 0 when the entry was free (the
  // handle is then written to handleOut), otherwise the kind that holds it.
  u32 RegisterFixed(void* object, u16 kind, u32 index, u32* handleOut);
  // The object the handle names when its entry holds that kind; null otherwise (handle 0,
  // a page that does not exist, an older generation, another kind).
  void* Find(u32 handle, u16 kind) const;
  // Frees the entry the handle names when it holds that kind; false otherwise.
  bool Free(u32 handle, u16 kind);
  // The page the handle names when its generation matches; null otherwise.
  Page* Lookup(u32 handle) const;

  // Frees every added page and clears the first one.
  void Reset();
  u32 PageCount() const;

 private:
  Page m_First;
};
