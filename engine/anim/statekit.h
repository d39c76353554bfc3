// State kits: the named states that state nodes switch between. A kit ("STK" file) is a list
// of entries in file order, each a state name, a value and the playlist resource of the
// state's animations; a state node makes its clip iterator from an entry's playlist
// (StateKitEntry::CreateCursor). Kits are resources shared by use count through the loading
// service; their playlists are requested while the kit is read and may arrive later. Loaded on
// the loading side, used on the main thread.
#pragma once

#include "engine/base/containers/array.h"
#include "keel/core/types.h"

class DataFileHeader;
class Playlist;
class PlaylistCursor;
class StateKit;
class StreamReader;
struct StateTreeRecord;
namespace loa {
struct RequestSlot;
}

struct StateKitEntry {
  StateKitEntry() = default;
  StateKitEntry(const StateKitEntry&) = delete;
  StateKitEntry& operator=(const StateKitEntry&) = delete;

  // The loaded playlist resource {kind, playlist}, or null (none named, or not loaded yet).
  StateTreeRecord* GetPlaylistResource() const;
  Playlist* GetPlaylist() const;
  // A new cursor over the playlist, of the playlist's own kind; null while there is none.
  PlaylistCursor* CreateCursor() const;

  StateKit* kit = nullptr;
  char* name = nullptr;  // allocator-backed text; null is the empty name
  u32 value = 0;         // read and kept
  u32 playlist = 0;      // 32-bit reference to the playlist resource, written by the loading service
};

class StateKit {
 public:
  static constexpr u32 kTypeIndex = 143;  // "STK"

  StateKit() = default;
  // Releases every entry's playlist, frees the names and the entries.
  ~StateKit();
  StateKit(const StateKit&) = delete;
  StateKit& operator=(const StateKit&) = delete;

  // Reads the payload after the header: a reference key (not used), the entry count, and per
  // entry the name length L, the name (a u32-prefixed text, cut to L bytes), the value (from
  // version 1 on; 0 before) and the playlist key, requested into the entry. False when a count
  // or a name length is beyond the bytes left, memory runs out or the data ends early; never
  // reads past the header's payload.
  bool Read(StreamReader& reader, const DataFileHeader& header);

  u32 Count() const { return entries.Count(); }
  StateKitEntry* Entry(u32 index) const { return index < entries.Count() ? entries[index] : nullptr; }

  // Drops one use through the loading service; the last one deletes the kit. A kit the
  // service does not know is deleted at once; null does nothing.
  static void Release(StateKit* kit);

  Array<StateKitEntry*> entries;
};

// The loading service's loader of state-kit keys: the kit read from the key's file, or null
// when the file cannot be opened or is refused (said on the debug output).
void* LoadStateKit(loa::RequestSlot* slot);
