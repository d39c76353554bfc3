/*
 * Turns a state kit file into a shared list of named entries and makes playlist cursors from them.
 * LoadStateKit opens the file, checks its header, lets Read fill the entries and closes the file
 * whatever the outcome. Read only requests the playlists, so an entry can exist before its
 * resource has arrived, and CreateCursor gives null until then.
 */
#include "engine/anim/statekit.h"

#include <new>

#include "engine/anim/playlist.h"
#include "engine/base/loa/interface.h"
#include "engine/base/memory/allocatorinterface.h"
#include "engine/base/str/strutil.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/types/fieldreaders.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"

namespace {

constexpr char kStateKitWhat[] = "state kit";
// The least bytes of a stored entry: name length, text length and playlist key, and from
// version 1 on the value.
constexpr u32 kLeastStateEntryBytes = 12;

}  // namespace

StateTreeRecord* StateKitEntry::GetPlaylistResource() const {
  return static_cast<StateTreeRecord*>(Keel::FromRef32(playlist));
}

Playlist* StateKitEntry::GetPlaylist() const { return PlaylistOf(GetPlaylistResource()); }

PlaylistCursor* StateKitEntry::CreateCursor() const {
  const StateTreeRecord* resource = GetPlaylistResource();
  Playlist* list = PlaylistOf(resource);
  return list ? CreatePlaylistCursor(resource->type, list) : nullptr;
}

StateKit::~StateKit() {
  for (u32 i = 0; i < entries.Count(); ++i) {
    StateKitEntry* entry = entries[i];
    // The playlist reference and the name live in the entry, so both are given back before it is
    // deleted. Entries that a failed Read left half filled come through here too.
    ReleaseLoadedRecord(entry->GetPlaylistResource());
    FreeAndClear(&entry->name);
    delete entry;
  }
}

bool StateKit::Read(StreamReader& reader, const DataFileHeader& header) {
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  const bool hasValues = header.Version() != 0;
  in.U32();  // a reference key nothing uses
  const u32 count = in.U32();
  // A version 1 file that announces 3 entries must have 3 x 16 = 48 bytes left, a version 0 file
  // 36. Checking first keeps a damaged count from sizing the array.
  if (!in.Ok() || !in.Fits(count, kLeastStateEntryBytes + (hasValues ? 4 : 0)) || !entries.Reserve(count)) return false;
  loa::Interface* service = loa::GetInterface();
  mem::AllocatorInterface* allocator = GetAllocatorService();
  for (u32 i = 0; i < count; ++i) {
    auto* entry = new (std::nothrow) StateKitEntry;
    if (!entry) return false;
    // Appended before it is filled, so that after a failure further down the kit's destructor
    // still finds it.
    entries.Append(entry);
    entry->kit = this;
    const u32 length = in.U32();
    // With length below the bytes left, length + 1 cannot wrap to 0 and the allocation is bounded
    // by the payload.
    if (!in.Ok() || length >= in.Remaining()) return false;
    // The text goes into a buffer of the announced length + 1: a longer one is cut there.
    entry->name = static_cast<char*>(allocator->AllocatePlain(length + 1));
    if (!entry->name) return false;
    reader.ReadString(entry->name, length + 1, "name");
    if (!in.Check()) return false;
    entry->value = hasValues ? in.U32() : 0;
    const u32 key = in.U32();
    if (!in.Ok()) return false;
    // The service keeps writing access to this field; its address is stable because the array
    // holds pointers to separately allocated entries.
    if (key && service) service->Request(key, &entry->playlist, &LoadStateTreeResource, 0, 1);
  }
  return true;
}

void StateKit::Release(StateKit* kit) {
  if (!kit) return;
  loa::Interface* service = loa::GetInterface();
  // False means other uses remain, so the kit must stay.
  if (service && !service->Release(kit)) return;
  delete kit;
}

void* LoadStateKit(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  StreamReader reader;
  DataFileHeader header(false);
  DataStream* stream = worldfile::OpenFile(slot->key, reader, header);
  if (!stream) return nullptr;
  StateKit* kit = nullptr;
  const u32 check = header.Check(StateKit::kTypeIndex);
  if (check != DataFileHeader::kValid) {
    SayRefusedFile(kStateKitWhat, slot->key, RefusedHeaderReason(check));
  } else {
    kit = new (std::nothrow) StateKit;
    if (kit && !kit->Read(reader, header)) {
      SayRefusedFile(kStateKitWhat, slot->key, "its entries are damaged or beyond its data");
      // Its playlist requests are withdrawn with the null answer, before they could be written.
      delete kit;
      kit = nullptr;
    }
  }
  worldfile::CloseFile(stream);
  return kit;
}
