/*
 * Builds playlists from a data file and steps cursors through them to yield one animation after
 * another. The static factory adapts creation, loading and deletion to untyped objects, so a
 * state-tree loader can handle playlists without knowing their class. A cursor only borrows its
 * playlist, which must outlive it. Start has to run before Advance, because Advance does nothing
 * while there is no current item.
 */
#include "engine/anim/playlist.h"

#include <new>

#include "engine/anim/clipresource.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/randomseed.h"
#include "engine/base/stream/datafile.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"

namespace {

// Bytes of a stored item: animation key and repeat count.
constexpr u32 kPlaylistItemBytes = 8;

u32 PlaylistPayloadEnd(const DataFileHeader& header) {
  return header.Position() + DataFileHeader::kSize + header.PayloadSize();
}

void* CreatePlaylistObject(u32 kind) { return CreatePlaylist(kind); }

bool ReadPlaylistObject(void* object, StreamReader& reader, DataFileHeader& header) {
  return static_cast<Playlist*>(object)->Load(reader, header);
}

void DeletePlaylistObject(void* object) { delete static_cast<Playlist*>(object); }

const StateTreeFactory s_PlaylistFactory = {&CreatePlaylistObject, &ReadPlaylistObject, &DeletePlaylistObject};

}  // namespace

PlaylistItem::~PlaylistItem() { ResourceData::Release(GetAnimation()); }

ResourceData* PlaylistItem::GetAnimation() const { return static_cast<ResourceData*>(Keel::FromRef32(animation)); }

Playlist::~Playlist() {
  for (u32 i = 0; i < items.Count(); ++i) delete items[i];
}

bool Playlist::LoadItems(worldfile::Cursor& in) {
  const u32 count = in.U32();
  // The count is checked against the bytes left before memory is reserved: 3 items need 24 bytes,
  // so a damaged count cannot cause a huge allocation.
  if (!in.Ok() || !in.Fits(count, kPlaylistItemBytes) || !items.Reserve(items.Count() + count)) return false;
  loa::Interface* service = loa::GetInterface();
  for (u32 i = 0; i < count; ++i) {
    auto* item = new (std::nothrow) PlaylistItem;
    if (!item) return false;
    // The playlist owns the item from here on, so a later failure leaves its deletion to the
    // destructor. Items are allocated singly because the service is given the address of a field
    // inside them, which must not move when the array grows.
    items.Append(item);
    const u32 key = in.U32();
    if (key && service) service->Request(key, &item->animation, &LoadTrlResource, 0, 1);
    item->repeatCount = in.U32();
  }
  loop = in.U32();
  return in.Ok();
}

bool Playlist::Load(StreamReader& reader, DataFileHeader& header) {
  worldfile::Cursor in(reader, PlaylistPayloadEnd(header));
  return LoadItems(in);
}

bool ShuffledPlaylist::Load(StreamReader& reader, DataFileHeader& header) {
  worldfile::Cursor in(reader, PlaylistPayloadEnd(header));
  if (!LoadItems(in)) return false;
  firstItem = in.U32();
  return in.Ok();
}

Playlist* CreatePlaylist(u32 kind) {
  switch (kind) {
    case Playlist::kPlain:
      return new (std::nothrow) Playlist;
    case Playlist::kShuffled:
      return new (std::nothrow) ShuffledPlaylist;
    default:
      return nullptr;
  }
}

ResourceData* PlaylistCursor::Start() {
  Reset();
  m_Current = Current();
  m_Repeats = 0;
  return m_Current ? m_Current->GetAnimation() : nullptr;
}

ResourceData* PlaylistCursor::Advance() {
  if (!m_Current) return nullptr;
  ++m_Repeats;
  // With a repeat count of 3, the first two calls hand out the same item and the third moves on.
  if (m_Repeats >= m_Current->repeatCount) {
    m_Current = Next();
    m_Repeats = 0;
  }
  return m_Current ? m_Current->GetAnimation() : nullptr;
}

PlaylistItem* SequentialCursor::Current() { return Count() ? m_Playlist->Item(0) : nullptr; }

PlaylistItem* SequentialCursor::Next() {
  const u32 count = Count();
  if (count == 0) return nullptr;
  // The early return for 0 items keeps count - 1 from wrapping. Without looping the index stays on
  // the last item, so further calls keep returning null.
  if (m_Index < count - 1) return m_Playlist->Item(++m_Index);
  if (!Loops()) return nullptr;
  m_Index = 0;
  return m_Playlist->Item(0);
}

void ShuffledCursor::Reset() {
  m_Index = 0;
  const u32 count = Count();
  // If the order cannot be allocated it is left empty, and the cursor then behaves as if the
  // playlist had no items.
  if (!m_Order.Resize(count)) m_Order.Resize(0);
  const u32 n = m_Order.Count();
  for (u32 i = 0; i < n; ++i) m_Order[i] = i;
  u32 first = ShuffledPlaylist::kNoFirstItem;
  if (m_Playlist && m_Playlist->Kind() == Playlist::kShuffled)
    first = static_cast<const ShuffledPlaylist*>(m_Playlist)->firstItem;
  // A first index beyond the items would swap outside the order: it counts as none.
  if (first >= n) first = ShuffledPlaylist::kNoFirstItem;
  if (first != ShuffledPlaylist::kNoFirstItem) {
    // The order still holds its own indices here, so two writes make the swap: first item 2 of 4
    // gives 2, 1, 0, 3.
    m_Order[first] = 0;
    m_Order[0] = first;
  }
  mth::RandomSeedImplementation* random = mth::GetRandomSeed();
  // Each slot swaps with itself or a later one, so every item stays in the order exactly once. A
  // fixed first item keeps slot 0 out of the draw.
  for (u32 i = first != ShuffledPlaylist::kNoFirstItem ? 1 : 0; i + 1 < n; ++i) {
    const u32 j = random ? random->RandomInt(i, n) : i;
    const u32 swap = m_Order[i];
    m_Order[i] = m_Order[j];
    m_Order[j] = swap;
  }
}

PlaylistItem* ShuffledCursor::Current() {
  if (m_Index >= m_Order.Count() || !m_Playlist) return nullptr;
  return m_Playlist->Item(m_Order[m_Index]);
}

PlaylistItem* ShuffledCursor::Next() {
  const u32 n = m_Order.Count();
  if (n == 0) return nullptr;
  if (m_Index < n - 1) {
    ++m_Index;
  } else if (Loops()) {
    // Reset puts the index back to 0, so Current below returns the first item of the new order.
    Reset();
  } else {
    return nullptr;
  }
  return Current();
}

PlaylistCursor* CreatePlaylistCursor(u32 kind, const Playlist* playlist) {
  switch (kind) {
    case Playlist::kPlain:
      return new (std::nothrow) SequentialCursor(playlist);
    case Playlist::kShuffled:
      return new (std::nothrow) ShuffledCursor(playlist);
    default:
      return nullptr;
  }
}

const StateTreeFactory& PlaylistFactory() { return s_PlaylistFactory; }

Playlist* PlaylistOf(const StateTreeRecord* resource) {
  return resource ? static_cast<Playlist*>(resource->object) : nullptr;
}
