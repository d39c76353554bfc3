// Playlists of animations and the cursors that walk them. A state of a state kit names a
// playlist resource: animation resources, each with a repeat count, played in file order
// (kind 0) or in a shuffled order (kind 1), once or in a loop. A state node makes a cursor
// over its state's playlist and plays what the cursor hands out: the first clip from Start,
// the next one from Advance whenever the playing clip ends.
//
// Playlist resources are loaded through the loading service by the state-tree resource loader
// (LoadStateTreeResource: data-file header, u32 kind, then Playlist::Load) with the factory
// PlaylistFactory gives; the program installs it at engine creation. Their items request their
// animations with the clip loader (LoadTrlResource); an animation may still be loading when a
// cursor hands its item out. Main thread; loaded on the loading side.
#pragma once

#include "engine/base/containers/array.h"
#include "engine/types/fieldreaders.h"
#include "keel/core/types.h"

class DataFileHeader;
class StreamReader;
struct ResourceData;
namespace worldfile {
class Cursor;
}

struct PlaylistItem {
  PlaylistItem() = default;
  // Releases the animation.
  ~PlaylistItem();
  PlaylistItem(const PlaylistItem&) = delete;
  PlaylistItem& operator=(const PlaylistItem&) = delete;

  ResourceData* GetAnimation() const;

  u32 animation = 0;  // 32-bit reference, written by the loading service
  u32 repeatCount = 0;
};

class Playlist {
 public:
  static constexpr u32 kPlain = 0;
  static constexpr u32 kShuffled = 1;

  Playlist() : Playlist(kPlain) {}
  // Deletes the items (each releases its animation).
  virtual ~Playlist();
  Playlist(const Playlist&) = delete;
  Playlist& operator=(const Playlist&) = delete;

  virtual u32 ItemCount() const { return items.Count(); }
  // The item at the index, or null beyond the count.
  virtual PlaylistItem* Item(u32 index) const { return index < items.Count() ? items[index] : nullptr; }
  // Reads the stream after the header and the kind word: u32 item count, per item the
  // animation key (requested into the item) and the repeat count, then the loop flag. False
  // when the count is beyond the bytes left, memory runs out or the data ends early; never
  // reads past the header's payload.
  virtual bool Load(StreamReader& reader, DataFileHeader& header);

  u32 Kind() const { return m_Kind; }

  Array<PlaylistItem*> items;
  u32 loop = 1;

 protected:
  explicit Playlist(u32 kind) : m_Kind(kind) {}
  bool LoadItems(worldfile::Cursor& in);

 private:
  u32 m_Kind;
};

class ShuffledPlaylist final : public Playlist {
 public:
  static constexpr u32 kNoFirstItem = 0xFFFFFFFF;

  ShuffledPlaylist() : Playlist(kShuffled) {}
  // The plain stream, then the first item index.
  bool Load(StreamReader& reader, DataFileHeader& header) override;

  u32 firstItem = kNoFirstItem;  // the item every shuffled pass starts with, or none
};

// A new empty playlist of kind 0 or 1; null for any other kind.
Playlist* CreatePlaylist(u32 kind);

class PlaylistCursor {
 public:
  virtual ~PlaylistCursor() = default;
  PlaylistCursor(const PlaylistCursor&) = delete;
  PlaylistCursor& operator=(const PlaylistCursor&) = delete;

  // Back to the start of a pass (the shuffled cursor shuffles anew).
  virtual void Reset() = 0;
  // The item at the cursor, or null when there is none.
  virtual PlaylistItem* Current() = 0;
  // Moves on by one item: the next one, the first one again when the playlist loops, or null
  // at the end of a playlist that does not loop.
  virtual PlaylistItem* Next() = 0;

  // Resets and takes the current item, its repeats counted from 0: its animation, or null
  // for an empty playlist (or an item whose animation is not there).
  ResourceData* Start();
  // When the playing animation ended: the same item again until it has played its repeat
  // count (0 and 1 play it once), then the next item; its animation, or null once the
  // playlist is finished.
  ResourceData* Advance();
  // The item Start or Advance handed out last, or null.
  PlaylistItem* CurrentItem() const { return m_Current; }
  const Playlist* GetPlaylist() const { return m_Playlist; }

 protected:
  // A null playlist is walked as an empty one.
  explicit PlaylistCursor(const Playlist* playlist) : m_Playlist(playlist) {}
  u32 Count() const { return m_Playlist ? m_Playlist->ItemCount() : 0; }
  bool Loops() const { return m_Playlist && m_Playlist->loop != 0; }

  PlaylistItem* m_Current = nullptr;
  u32 m_Repeats = 0;
  const Playlist* m_Playlist;
  u32 m_Index = 0;
};

// Walks the items in order.
class SequentialCursor final : public PlaylistCursor {
 public:
  explicit SequentialCursor(const Playlist* playlist) : PlaylistCursor(playlist) {}
  void Reset() override { m_Index = 0; }
  PlaylistItem* Current() override;
  PlaylistItem* Next() override;
};

// Walks a shuffled order of the items, shuffled anew at every pass, drawing from the engine's
// random service ("mth::RandomSeedInterface"; without it the order stays the items' own). A
// shuffled playlist's first item comes first in every pass; an index that is not below the
// item count counts as none.
class ShuffledCursor final : public PlaylistCursor {
 public:
  explicit ShuffledCursor(const Playlist* playlist) : PlaylistCursor(playlist) {}
  void Reset() override;
  PlaylistItem* Current() override;
  PlaylistItem* Next() override;
  const Array<u32>& Order() const { return m_Order; }

 private:
  Array<u32> m_Order;
};

// A new cursor of kind 0 (sequential) or 1 (shuffled) over the playlist; null for any other
// kind. A state uses its playlist's own kind.
PlaylistCursor* CreatePlaylistCursor(u32 kind, const Playlist* playlist);

// The state-tree factory that makes playlists: create is CreatePlaylist, read Playlist::Load,
// release deletes. Engine creation installs it with SetStateTreeFactory.
const StateTreeFactory& PlaylistFactory();
// The playlist of a loaded playlist resource, or null.
Playlist* PlaylistOf(const StateTreeRecord* resource);
