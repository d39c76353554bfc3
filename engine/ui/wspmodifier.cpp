/*
 * Loads UI modifiers and movies from data files and ties them to the shared WispModuleData.
 * LoadWspModifier makes the modifier, reads one of two stored layouts through a bounded cursor
 * and, only after a complete read, posts it to the module data as a movie list or an object movie.
 * BindPlayer connects an object movie to its player, and the render object's draw callback then
 * reaches that player through the modifier. The modifier owns its render object, which is made
 * only when there is an owner and is dropped when the data proves to be a movie list.
 */
#include "engine/ui/wspmodifier.h"

#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "engine/base/big/interface.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/ui/wispmoduledata.h"
#include "engine/ui/wsplibrary.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"

namespace {


// Bytes of one stored record of each list of the current layout, at the least.
constexpr u32 kMovieEntryBytes = 8;
// A flags word and two 16-bit values: 4 + 2 + 2.
constexpr u32 kDefinitionBytes = 8;
// Name length 4, flags 4, pool size 2, id 2 and movie key 4 make 16; the name's text and the
// optional fields come on top.
constexpr u32 kPlayerEntryBytes = 16;
// Key, active and background, one word each. Version 3 and version 4 each add a word, so a version
// 4 entry takes 20 bytes.
constexpr u32 kOldEntryBytes = 12;

// The old layout's slot settings: 0x70 and one bit per value that is not 0.
u32 OldSlotSettings(u32 active, u32 background, u32 renderSide, u32 restart) {
  // kPlayStopOnReset is taken out of the fresh settings first, so that it ends up set only if
  // restart says so. With active 1, restart 1 and the rest 0, the result is the base plus kActive
  // and kPlayStopOnReset.
  u32 flags = WispMovieSettings::kFresh & ~WispMovieSettings::kPlayStopOnReset;
  if (active) flags |= WispMovieSettings::kActive;
  if (background) flags |= WispMovieSettings::kBackground;
  if (renderSide) flags |= WispMovieSettings::kRenderSide;
  if (restart) flags |= WispMovieSettings::kPlayStopOnReset;
  return flags;
}

}  // namespace

WspRenderObject::WspRenderObject() {
  SetPassMask(RX3_Object::kPassStoresDrawnTime);
  SetFlags(RX3_Object::kFlagExtraList, 0);
  // The box spans -1 to 1 on each axis. If none can be made, the object simply gets no bounding
  // volume from here.
  if (OOBox* box = NewPooledVolume<OOBox>(mth::Vector3{-1.0f, -1.0f, -1.0f}, mth::Vector3{1.0f, 1.0f, 1.0f})) {
    SetBoundingVolume(box);
    box->Release();  // the object's reference is the only one
  }
}

WspRenderObject::~WspRenderObject() {
  // The visibility manager must forget the object before its memory goes, or it would keep
  // pointers to a destroyed object.
  if (RX3_VisibilityManager* manager = RX3_VisibilityManager::Current()) {
    manager->SetObjectVolumes(this, nullptr, 0);
    manager->RemoveFrameObject(this);
  }
}

void WspRenderObject::DrawUiObject(RX3_Object* object) {
  // Objects of other types, and null, fail the cast and are skipped.
  if (auto* candidate = dynamic_cast<WspRenderObject*>(object)) candidate->Draw();
}

WspModifier::WspModifier() {
  flags = kRequestApply | kRequestRender;
  typeIndex = kType;
}

WspModifier::~WspModifier() {
  // Only a modifier that read its kind can have been handed to the module data.
  if (m_Kind) WispModuleData::Post(this, WispModuleData::kPostRemove);
  // Pairs with the OnModifierCreated call in Create, which sets this flag; clearing it afterwards
  // keeps the release from being posted twice.
  if (m_HoldsModuleData) WispModuleData::Post(this, WispModuleData::kPostRelease);
  m_HoldsModuleData = 0;
  // The render thread may be drawing the renderer's UI list, which files the render object.
  RX3_Renderer* renderer = RX3_Renderer::Get();
  // Without a renderer there is no lock to take, and the render object is deleted directly.
  if (renderer) renderer->LockRenderer();
  DestroyRenderObject();
  if (renderer) renderer->UnlockRenderer();
}

Modifier* WspModifier::CreatePrototype(u32) { return new WspModifier; }

void WspModifier::DestroyRenderObject() {
  // Deleting null does nothing, so this may run again after a movie list has already dropped the
  // object. The pointer is cleared because other methods test it to see whether there is anything
  // to draw.
  delete m_RenderObject;
  m_RenderObject = nullptr;
}

void WspModifier::Reinit() {
  Modifier::Reinit();
  // The reset goes to the shared module data, not just to this modifier's own player. GetIfCreated
  // keeps a reinit from creating that data.
  if (WispModuleData* data = WispModuleData::GetIfCreated()) data->ResetPlayersOnNewFrame();
}

void WspModifier::RegisterScriptLibrary() { RegisterWspLibrary(); }

void WspModifier::PostLoadResolve() {
  if (m_RenderObject) RefreshMaterial();
  if (m_Kind == kMovieList) WispModuleData::Post(this, WispModuleData::kPostTextSource);
}

void WspModifier::SyncRender(u32 mask) {
  // Movie lists and modifiers made without an owner have nothing to register with the renderer.
  if (m_Kind != kObjectMovie || !m_RenderObject) return;
  // The quad has no texture variants to select, so it is never hidden for the want of one.
  if (mask & kSyncRegister) flags &= ~kHidden;
  SyncRenderObject(mask, m_RenderObject);
}

// Null without a render object, so a caller must expect no volume for a movie list.
void* WspModifier::GetCullingData() { return m_RenderObject ? m_RenderObject->GetBoundingVolume() : nullptr; }

Modifier* WspModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<WspModifier*>(existing);
  // A given modifier is reused: only its owner is set anew, and it is not counted a second time in
  // the module data.
  if (!instance) {
    instance = new WspModifier;
    if (!instance) return nullptr;
    WispModuleData::OnModifierCreated();
    instance->m_HoldsModuleData = 1;
  }
  instance->owner = newOwner;
  // ReadOldLayout relies on this later, because the old files hold extra fields for a modifier
  // with an owner.
  instance->m_HasOwner = newOwner != nullptr;
  if (newOwner && !instance->m_RenderObject) {
    instance->m_RenderObject = new WspRenderObject;
    // The callback keeps a raw pointer to the modifier, which holds because the modifier deletes
    // the render object in its own destructor.
    if (instance->m_RenderObject) instance->m_RenderObject->SetDrawCallback(&WspModifier::Draw, instance);
  }
  return instance;
}

bool WspModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  LoadInPlace(newOwner, key, slot, &LoadWspModifier);
  // Always true, whatever becomes of the load; the return value does not report a file that was
  // refused.
  return true;
}

void WspModifier::Draw(void* context) {
  auto* modifier = static_cast<WspModifier*>(context);
  WispPlayer* player = modifier ? modifier->m_Player : nullptr;
  WispMovieSettings* settings = player ? player->Settings() : nullptr;
  // Nothing is drawn until a player is bound, has settings and has kActive set in them.
  if (settings && (settings->current & WispMovieSettings::kActive)) player->Render();
}

void WspModifier::BindPlayer(WispPlayer* player) {
  // Stored before the checks, so binding null also works as unbinding: Draw then finds no player.
  m_Player = player;
  WispModuleData* data = WispModuleData::GetIfCreated();
  if (!player || !data) return;
  // The stored key leads to a slot and the slot to the movie record. The slot is set before the
  // movie starts, and a slot without an entry starts the player with a null movie.
  const s32 slot = data->FindMovieSlot(m_MovieKey);
  player->SetMovieSlot(slot);
  WispMovieRecord** entry = data->GetMovieSlotEntry(slot);
  player->AttachMovieAndStart(entry ? *entry : nullptr);
  player->SetRenderObject(m_RenderObject);
  if (m_RenderObject) {
    WispMovieSettings* settings = player->Settings();
    m_RenderObject->SetBackground(settings && (settings->current & WispMovieSettings::kBackground));
  }
}

// ---- the data file ----

bool WspModifier::ReadData(StreamReader& reader, u32 payloadEnd, u32 version, u32 fileVersion) {
  worldfile::Cursor in(reader, payloadEnd);
  // A version this reader does not know is read as the oldest list that has the flag word.
  if (version > kLatestVersion) version = 2;
  // The modifier's version picks the layout; the file version only decides, inside the current
  // layout, which fields and flags are present.
  const bool read = version >= kCurrentLayoutVersion ? ReadCurrentLayout(in, fileVersion) : ReadOldLayout(in, version);
  return read && in.Ok();
}

bool WspModifier::ReadCurrentLayout(worldfile::Cursor& in, u32 fileVersion) {
  m_Kind = in.U8();
  if (!in.Ok()) return false;
  if (m_Kind == kMovieList) {
    if (!WispModuleData::ReadMovieList(in, fileVersion, m_List)) return false;
    // A movie list draws nothing.
    DestroyRenderObject();
  } else if (m_Kind == kObjectMovie) {
    m_DefinitionId = in.U32();
    m_MovieKey = in.U32();
    const u32 renderFlags = in.U32();
    const u32 visualKey = in.U32();
    f32 width = 0.0f, height = 0.0f;
    // The size is stored only when there is no visual key, so reading it unconditionally would
    // shift every later field by 8 bytes.
    if (visualKey == WispModuleData::kNullKey) {
      width = in.F32();
      height = in.F32();
    }
    if (!in.Ok()) return false;
    // The fields above are read even without a render object, to keep the cursor in step; only
    // storing them depends on it.
    if (m_RenderObject) {
      m_RenderObject->renderFlags = m_RenderObject->defaultRenderFlags = renderFlags;
      m_RenderObject->visualKey = visualKey;
      if (visualKey == WispModuleData::kNullKey) m_RenderObject->SetQuadSize(width, height);
    }
  }
  m_LogVerbosity = in.U32();
  return in.Ok();
}

bool WspModifier::ReadOldLayout(worldfile::Cursor& in, u32 version) {
  m_Kind = kMovieList;
  const u32 count = in.U32();
  // Tests against the smallest entry size. A count that passes but needs the longer entries still
  // ends at the Ok test inside the loop.
  if (!in.Ok() || !in.Fits(count, kOldEntryBytes)) return in.Fail();
  std::vector<size_t> madePlayers;
  for (u32 i = 0; i < count; ++i) {
    const u32 key = in.U32();
    const u32 active = in.U32();
    const u32 background = in.U32();
    // Words an older version lacks get defaults: not on the render side, and restart on.
    const u32 renderSide = version >= 3 ? in.U32() : 0;
    const u32 restart = version >= 4 ? in.U32() : 1;
    if (!in.Ok()) return false;
    // Skipped only after all its words are read, so the next entry starts in the right place. Each
    // entry kept makes one movie and one player joined by the same key.
    if (key == WispModuleData::kNullKey) continue;
    WispMovieListMovie movie;
    movie.key = key;
    movie.flags = OldSlotSettings(active, background, renderSide, restart);
    m_List.movies.push_back(movie);
    WispMovieListPlayer player;
    player.movieKey = key;
    m_List.players.push_back(player);
  }
  // These words are read and dropped, since the old layout ends up without a render object. They
  // must still be consumed because the flag word follows them.
  if (m_HasOwner) {
    const u32 key = in.U32();
    if (key == WispModuleData::kNullKey) {
      in.U32();
      in.U32();
    }
  }
  if (version >= 2 && in.U32())
    for (WispMovieListPlayer& player : m_List.players) player.flags |= WispPlayer::kFromData;
  DestroyRenderObject();
  return in.Ok();
}

bool WispModuleData::ReadMovieList(worldfile::Cursor& in, u32 fileVersion, WispMovieList& list) {
  const u32 movies = in.U32();
  const u32 definitions = in.U32();
  const u32 players = in.U32();
  if (!in.Ok()) return false;
  // Every count must fit the bytes that are left before anything is made for it.
  if (!in.Fits(movies, kMovieEntryBytes)) return in.Fail();
  for (u32 i = 0; i < movies; ++i) {
    WispMovieListMovie movie;
    movie.key = in.U32();
    movie.flags = in.U32();
    if (fileVersion < 7) movie.flags |= WispMovieSettings::kMovieOption;
    if (movie.flags & WispMovieSettings::kExtraWord) movie.extra = in.U32();
    if (!in.Ok()) return false;
    list.movies.push_back(movie);
  }
  if (!in.Fits(definitions, kDefinitionBytes)) return in.Fail();
  for (u32 i = 0; i < definitions; ++i) {
    WispPlayerDefinition definition;
    definition.flags = in.U32();
    definition.poolSize = in.U16();
    definition.id = in.U16();
    if (!in.Ok()) return false;
    list.definitions.push_back(definition);
  }
  if (!in.Fits(players, kPlayerEntryBytes)) return in.Fail();
  for (u32 i = 0; i < players; ++i) {
    WispMovieListPlayer player;
    // The name is read into a 64-byte buffer and not used.
    const u32 nameLength = in.U32();
    char name[WspModifier::kNameBytes];
    // At most 63 bytes are kept and the rest is skipped: a name of 100 bytes reads 63 and skips
    // 37, which leaves the cursor at the flags.
    const u32 kept = nameLength < sizeof(name) ? nameLength : sizeof(name) - 1;
    if (!in.Ok() || nameLength > in.Remaining()) return in.Fail();
    in.Bytes(name, kept);
    in.Skip(nameLength - kept);
    player.flags = in.U32();
    player.poolSize = in.U16();
    player.id = in.U16();
    // Older files lack these flags, so they are switched on here. A version 5 file gets all three,
    // a version 7 file only kDrawnByPass.
    if (fileVersion < 6) player.flags |= WispPlayer::kActive;
    if (fileVersion < 7) player.flags |= WispPlayer::kPlaybackOption;
    if (fileVersion < 8) player.flags |= WispPlayer::kDrawnByPass;
    player.movieKey = in.U32();
    if (player.flags & WispPlayer::kTextureKey) player.textureKey = in.U32();
    if (fileVersion > 4) player.viewport = in.U16();
    if (player.flags & WispPlayer::kAdvanceParameter) {
      player.hasAdvanceParameter = true;
      player.advanceParameter = in.U8();
    }
    if (!in.Ok()) return false;
    list.players.push_back(player);
  }
  return true;
}

void* LoadWspModifier(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  WspModifier prototype;
  // The local prototype only serves to call Create; with no existing modifier given, a new one is
  // made on the heap.
  auto* modifier = static_cast<WspModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!modifier) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!modifier->OpenDataFileInItsOrder(slot->key, reader, header)) {
    delete modifier;
    return nullptr;
  }
  // The payload starts right after the header, so this is the position where reading must stop.
  const u32 end = header.Position() + DataFileHeader::kSize + header.PayloadSize();
  const bool read = modifier->ReadData(reader, end, modifier->dataVersion, header.Version());
  Modifier::CloseDataFile(reader);
  if (!read) {
    modifier->RefuseDataFile(slot->key, "the file ends inside its fields or a count does not fit it");
    delete modifier;
    return nullptr;
  }
  // Posted last, so the module data never receives a half-read modifier. A modifier of any other
  // kind is returned without a post.
  if (modifier->Kind() == WspModifier::kMovieList) WispModuleData::Post(modifier, WispModuleData::kPostMovieList);
  else if (modifier->Kind() == WspModifier::kObjectMovie) WispModuleData::Post(modifier, WispModuleData::kPostObjectMovie);
  return modifier;
}

// ---- movies ----

WispMovieRecord* LoadWispMovie(u32 key, s32 slot) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (key == WispModuleData::kNullKey || !files || !files->OpenFile(key, &stream, 0) || !stream) return nullptr;
  const u32 size = stream->GetSize();
  u8 head[4] = {0, 0, 0, 0};
  u32 offset = 0, count = 0;
  // Only the second and third bytes are compared. A file that fails this test is tried as a data
  // file whose payload is the movie.
  if (size >= 4 && stream->Read(head, 4) == 4 && head[1] == 'E' && head[2] == 'F') {
    // The movie itself, as the pack tool stores it.
    count = size;
  } else if (size >= DataFileHeader::kSize && stream->Seek(0)) {
    StreamReader reader(stream, false);
    DataFileHeader header(true);
    // The subtraction cannot wrap, because the branch requires size to be at least kSize. A
    // payload larger than the file leaves count at 0, and no record is made.
    if (header.Read(reader) && header.PayloadSize() <= size - DataFileHeader::kSize) {
      offset = DataFileHeader::kSize;
      count = header.PayloadSize();
    }
  }
  WispMovieRecord* record = nullptr;
  u8* bytes = count ? static_cast<u8*>(mem::AllocatorAlloc(count, 16)) : nullptr;
  // The seek is needed even for offset 0, since reading the head moved the stream.
  if (bytes && stream->Seek(offset) && stream->Read(bytes, count) == count) record = WispMovieRecord::Create(bytes, count);
  // The buffer is freed and the stream released whether or not a record was made, so failure takes
  // the same way out as success.
  mem::AllocatorFree(bytes);
  files->ReleaseFile(stream);
  if (record)
    if (WispModuleData* data = WispModuleData::GetIfCreated()) record->settings = data->GetMovieSettings(slot);
  return record;
}
