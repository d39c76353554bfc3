/*
 * Loads dialog lists and their text entries from data files, links them for a modifier, and keeps
 * module-wide tables of global items, item states, live entries and listed modifiers. The
 * modifier's file names lists, each list names items, and the items' text keys name the entries,
 * which arrive through loader requests that fill slots later. PostLoadResolve has to run once the
 * lists are in: it builds the id maps, resolves item links, requests the texts and joins the
 * modifier to the module. Lists and entries are released through the loader, while a list deletes
 * its items itself. A language switch re-reads texts into the live entries.
 */
#include "engine/ui/text/textlist.h"

#include <cstring>
#include <new>

#include "engine/anim/eventtrackset.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/script/ai/storedtrigger.h"
#include "engine/ui/text/dialogselection.h"
#include "engine/ui/text/textlibrary.h"
#include "engine/ui/languages.h"
#include "engine/ui/wisptextlookup.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldfilecursor.h"
#include "slib/core/slibengine.h"
#include "slib/data/sounddata.h"

namespace {

constexpr char kListWhat[] = "dialog list";
constexpr char kEntryWhat[] = "text entry";
constexpr u32 kVoiceSoundKind = 3;
// The text a column holds when it was never translated.
constexpr char16_t kNotLocalized[] = u"NOT LOCALIZED";

// The module's state.
KeyedArray s_GlobalItems;  // item id -> DialogItem*
// Keyed by item id rather than item pointer, so a state does not depend on one particular
// DialogItem object.
KeyedArray s_States;       // item id -> DialogState
KeyedArray s_Entries;      // key -> live TextEntry*, so that a key of another kind is never read as text
bool s_StatesReady = false;
struct ListedModifier {
  TextListModifier* modifier;
  World* world;
};
// One record per modifier: Join adds or updates it and Leave removes it, so SwitchVoiceLanguage
// can reach the modifiers through it.
Array<ListedModifier> s_Listed;

// A non-zero element size marks a map as set up, so callers may run this before each insert
// without losing what the map holds.
void InitPointerMap(KeyedArray& map) {
  if (map.ElementSize()) return;
  map.Zero();
  map.Init(sizeof(void*), 16, false);
}

// The payload is the bytes of a pointer, not the object itself, hence the copy. An absent key
// gives null.
void* PointerAt(const KeyedArray& map, u32 key) {
  void* payload = map.Get(key, nullptr);
  void* pointer = nullptr;
  if (payload) std::memcpy(&pointer, payload, sizeof(pointer));
  return pointer;
}

// Inserts key -> value unless the key is there; false only when the storage cannot grow.
bool InsertFirst(KeyedArray& map, u32 key, const void* value) {
  // The first value for a key wins, and a later one is dropped while the answer is still true.
  // True therefore does not mean that this value was stored.
  if (map.Get(key, nullptr)) return true;
  return map.Insert(key, value) != nullptr;
}

// May be null. The release functions then delete directly, and the loaders leave out their
// requests.
loa::Interface* Loading() { return loa::GetInterface(); }

// A wide string at the cursor into buffer (capacity characters, terminator included): up to
// capacity characters are read, the rest of a longer string skipped, and the buffer always
// ends. The characters before the terminator, or -1 when the data ends early.
s32 ReadWideString(worldfile::Cursor& in, char16_t* buffer, u32 capacity) {
  // The prefix counts bytes, not characters.
  const u32 bytes = in.U32();
  if (!in.Ok() || bytes > in.Remaining()) {
    in.Fail();
    return -1;
  }
  // With capacity 8 and a prefix of 20 bytes, 8 of the 10 characters are read, 4 bytes are
  // skipped, and the eighth character is overwritten by the terminator, leaving 7. The skip keeps
  // the cursor on the next field however long the string is.
  const u32 stored = bytes / 2 < capacity ? bytes / 2 : capacity;
  for (u32 i = 0; i < stored; ++i) buffer[i] = static_cast<char16_t>(in.U16());
  in.Skip(bytes - stored * 2);
  if (!in.Ok()) return -1;
  buffer[stored < capacity ? stored : capacity - 1] = 0;
  return static_cast<s32>(TextLength(buffer));
}

void DestroyDialogList(DialogList* list) { delete list; }

// The stream end of the data-file payload.
u32 PayloadEnd(const DataFileHeader& header) { return header.Position() + DataFileHeader::kSize + header.PayloadSize(); }

}  // namespace

bool SameText(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  // The loop stops at the first difference or at the end of a, so the texts match only if both end
  // at the same place.
  return *a == *b;
}

u32 TextLength(const char16_t* text) {
  u32 n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

// --- Items, entries and lists --------------------------------------------------------------

DialogItem::~DialogItem() { delete script; }

// Gives back what the columns hold: texts are deleted, sounds go back to the sound engine and
// track sets are released by reference.
TextEntry::~TextEntry() {
  // A second entry with the same key, or a temporary one, is not the one in the map. Removing by
  // key alone would unlist the live entry.
  if (s_Entries.ElementSize() && PointerAt(s_Entries, key) == this) s_Entries.Remove(key);
  SLib::Engine* sound = SLib::GetEngine();
  for (LanguageColumn& column : columns) {
    delete[] column.text;
    column.text = nullptr;
    if (column.sound != 0 && column.sound != LanguageColumn::kNoSound && sound)
      sound->ReleaseResource(static_cast<SLib::SoundData*>(Keel::FromRef32(column.sound)));
    for (u32 track : {column.trackA, column.trackB})
      if (auto* set = static_cast<EventTrackSet*>(Keel::FromRef32(track))) set->Release();
    column.sound = LanguageColumn::kNoSound;
    column.trackA = column.trackB = 0;
  }
  // A pair's first and second point into its single block, so only the block is freed.
  for (u32 i = 0; i < pairs.Count(); ++i) delete[] pairs[i].block;
}

// Entries go back through the loader because another list may use them too, whereas items belong
// to this list alone.
DialogList::~DialogList() {
  for (u32 i = 0; i < entries.Count(); ++i) ReleaseTextEntry(Entry(i));
  for (u32 i = 0; i < items.Count(); ++i) {
    // Must come before the delete, or the global map would keep a pointer to a freed item.
    if (items[i] && (items[i]->flags & DialogItem::kGlobal)) TextListModule::RemoveGlobalItem(items[i]);
    delete items[i];
  }
}

void DestroyTextEntry(void* entry) { delete static_cast<TextEntry*>(entry); }

void ReleaseTextEntry(TextEntry* entry) {
  if (!entry) return;
  loa::Interface* loading = Loading();
  // Release answers true when no user is left, and only then is the entry deleted. Without a
  // loader there is no count to ask, so it is deleted at once.
  if (!loading || loading->Release(entry)) DestroyTextEntry(entry);
}

void ReleaseDialogList(DialogList* list) {
  if (!list) return;
  loa::Interface* loading = Loading();
  if (!loading || loading->Release(list)) DestroyDialogList(list);
}

// --- Text-entry loader ---------------------------------------------------------------------

namespace {

// requestResources: the columns' voice sounds and event-track sets are requested (a new
// entry); without, only the texts are read (the text language's re-read).
bool ReadTextEntry(TextEntry& entry, worldfile::Cursor& in, const DataFileHeader& header, char16_t* scratchA,
                   char16_t* scratchB, bool requestResources) {
  // The fields must be read in exactly this order, since each one starts where the last ended. The
  // column count comes first, but the columns themselves come last.
  const u32 columnCount = in.U8();
  entry.wordA = in.U32();
  if (header.Version() > 1) entry.wordC = static_cast<s32>(in.U32());
  entry.wordB = in.U32();
  if (ReadWideString(in, scratchA, TextEntry::kScratchChars) < 0) return false;  // the label, dropped
  entry.subtitle = in.U8();
  const u32 pairCount = in.U8();
  // A pair takes at least 8 bytes, its two 4-byte length prefixes, so a count that the remaining
  // data cannot hold is refused before anything is allocated.
  if (!in.Ok() || !in.Fits(pairCount, 8) || !entry.pairs.Resize(pairCount)) return false;
  for (u32 p = 0; p < pairCount; ++p) {
    const s32 a = ReadWideString(in, scratchA, TextEntry::kScratchChars);
    const s32 b = ReadWideString(in, scratchB, TextEntry::kScratchChars);
    if (a < 0 || b < 0) return false;
    // Both strings share one allocation, each with its terminator, and an empty one takes no room.
    // Lengths 2 and 3 need 3 + 4 = 7 characters, with second starting at index 3; lengths 2 and 0
    // need 3, and second is not set.
    const u32 stored = (a ? a + 1 : 0) + (b ? b + 1 : 0);
    if (!stored) continue;
    TextEntry::Pair& pair = entry.pairs[p];
    pair.block = new (std::nothrow) char16_t[stored];
    if (!pair.block) return false;
    char16_t* at = pair.block;
    if (a) {
      pair.first = at;
      std::memcpy(at, scratchA, sizeof(char16_t) * (a + 1));
      at += a + 1;
    }
    if (b) {
      pair.second = at;
      std::memcpy(at, scratchB, sizeof(char16_t) * (b + 1));
    }
  }
  const u32 language = ui::GetTextLanguage();
  loa::Interface* loading = Loading();
  for (u32 c = 0; c < columnCount; ++c) {
    const s32 length = ReadWideString(in, scratchA, TextEntry::kScratchChars);
    const u32 soundKey = in.U32();
    const u32 keyA = in.U32();
    const u32 keyB = in.U32();
    if (length < 0 || !in.Ok()) return false;
    // Columns past the 32 that an entry holds are read and dropped.
    if (c >= TextEntry::kColumns) continue;
    LanguageColumn& column = entry.columns[c];
    // Only the current text language's column gets a text, and the others are read just to move
    // the cursor. This is why a language change needs the file again.
    if (c == language && length > 0 && !SameText(scratchA, kNotLocalized)) {
      column.text = new (std::nothrow) char16_t[length + 1];
      if (!column.text) return false;
      std::memcpy(column.text, scratchA, sizeof(char16_t) * (length + 1));
      // Counts the terminator, unlike TextLength.
      column.textLength = length + 1;
    }
    // 0 stands for a sound that is named but not loaded yet, and kNoSound for a column that names
    // none. Code that uses the sound has to test for both.
    column.sound = soundKey ? 0 : LanguageColumn::kNoSound;
    // The requests take the addresses of this column's fields, so they suit only an entry that
    // stays alive. The language re-read fills a temporary entry and must leave them out.
    if (!loading || !requestResources) continue;
    if (soundKey) loading->Request(soundKey, &column.sound, &SLib::LoadSoundResourceMarked, kVoiceSoundKind, 1);
    loading->Request(keyA, &column.trackA, &LoadEventTrackSet, 0, 1);
    loading->Request(keyB, &column.trackB, &LoadEventTrackSet, 0, 1);
  }
  return in.Ok();
}

}  // namespace

void* LoadTextEntry(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  DataStream* stream = worldfile::OpenFile(slot->key, reader, header, kEntryWhat);
  if (!stream) return nullptr;
  auto* entry = new (std::nothrow) TextEntry;
  auto* scratchA = new (std::nothrow) char16_t[TextEntry::kScratchChars];
  auto* scratchB = new (std::nothrow) char16_t[TextEntry::kScratchChars];
  loa::Interface* loading = Loading();
  // Taken before any column is read, so that a failure can withdraw exactly the requests made from
  // here on.
  const u32 mark = loading ? loading->RequestMark() : 0;
  bool read = entry && scratchA && scratchB;
  if (read) {
    entry->key = slot->key;
    worldfile::Cursor in(reader, PayloadEnd(header));
    read = ReadTextEntry(*entry, in, header, scratchA, scratchB, true);
  }
  worldfile::CloseFile(stream);
  delete[] scratchA;
  delete[] scratchB;
  if (!read) {
    // The requests made for the refused entry never write into it.
    if (loading) loading->Withdraw(mark);
    if (entry)
      for (LanguageColumn& column : entry->columns) column = LanguageColumn{};
    delete entry;
    SayRefusedFile(kEntryWhat, slot->key, "it ends early or its lengths pass its data");
    return nullptr;
  }
  // The file carries no priority; each new entry starts with this one.
  entry->priority = 3;
  InitPointerMap(s_Entries);
  // Registered only after a complete read, so FindEntry cannot return a half-read entry. If the
  // key is already listed, the earlier entry stays.
  InsertFirst(s_Entries, entry->key, &entry);
  return entry;
}

// --- Dialog-list loader --------------------------------------------------------------------

namespace {

bool ReadIdArray(worldfile::Cursor& in, Array<u32>& ids, u32 count) {
  // Checking the count against the data left comes before the resize, so a damaged count cannot
  // ask for a huge array.
  if (!in.Fits(count, 4) || !ids.Resize(count)) return in.Fail();
  for (u32 i = 0; i < count; ++i) ids[i] = in.U32();
  return in.Ok();
}

// v is the list's layout version, and each test on it adds or skips bytes that only some versions
// have. One wrong range shifts every later field and item.
bool ReadItem(worldfile::Cursor& in, DialogItem& item, u32 v) {
  item.id = in.U32();
  if (v > 7) item.rank = in.U32();
  item.flags = in.U32() & ~DialogItem::kClearedOnRead;
  item.category = in.U8();
  // The four counts stand together ahead of the id arrays, so they are held here until the arrays
  // are read. The variants count stays 0 up to version 5.
  u32 counts[DialogItem::kLinkKinds] = {0, 0, 0, 0};
  counts[DialogItem::kEnables] = in.U8();
  counts[DialogItem::kDisables] = in.U8();
  counts[DialogItem::kChildren] = in.U8();
  if (v > 5) counts[DialogItem::kVariants] = in.U8();
  item.cooldown = in.F32();
  // Below version 7 each key is followed by four more bytes, so a key takes 8 bytes there and 4
  // from version 7 on.
  for (u32& key : item.textKeys) {
    key = in.U32();
    if (v < 7) in.Skip(4);
  }
  for (u32 kind = 0; kind < DialogItem::kLinkKinds; ++kind)
    if (!ReadIdArray(in, item.ids[kind], counts[kind])) return false;
  if (v == 6 && (item.flags & DialogItem::kNotSelectable)) in.Skip(4);
  in.Skip(64);
  if (v > 5) in.Skip(8);
  if (v < 10) in.Skip(19 * 4);
  // Versions 4 to 9 hold two of these in a row. Both are read only to get past them, and the
  // second is tried only if the first succeeded.
  if (v > 3 && v < 10 && !(ReadLegacyScriptInstance(in) && ReadLegacyScriptInstance(in))) return false;
  if (v > 4) {
    item.user0 = static_cast<s16>(in.U16());
    item.user1 = static_cast<s16>(in.U16());
  }
  // Version 9 has this stored trigger as well as the two older instances above. It reads straight
  // from the stream reader, so the cursor's own state is checked again afterwards.
  if (v >= 9 && in.Ok() && !(item.script->Load(in.Reader()) && in.Check())) return in.Fail();
  return in.Ok();
}

bool ReadDialogList(DialogList& list, worldfile::Cursor& in, const DataFileHeader& header) {
  u32 v = header.Version();
  // Up to header version 6 the layout version is the payload's first word, and above that the
  // header's own number is used.
  if (v <= 6) v = in.U32();
  // Tested below against 96 bytes per item: with 960 bytes left, a count of 11 is refused before
  // any item is made.
  const u32 count = in.U32();
  const u32 trailer = v < 7 ? in.U32() : 0;
  // An item takes at least its id, flags, five bytes, cooldown, texts and the 64 skipped bytes.
  if (!in.Ok() || !in.Fits(count, 4 + 4 + 4 + 4 + 16 + 64) || !list.items.Reserve(count)) return in.Fail();
  for (u32 i = 0; i < count; ++i) {
    auto* item = new (std::nothrow) DialogItem;
    if (!item) return false;
    item->script = new (std::nothrow) StoredTrigger;
    // The item joins the list before it is read, so when a read fails, deleting the list frees the
    // half-read item too.
    list.items.Append(item);  // reserved above
    if (!item->script || !ReadItem(in, *item, v)) return false;
  }
  if (v == 2 || v == 3) in.Skip(4);
  if (v < 7) {
    if (!in.Fits(trailer, 4)) return in.Fail();
    in.Skip(trailer * 4);
  }
  return in.Ok();
}

}  // namespace

void* LoadDialogList(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  DataStream* stream = worldfile::OpenFile(slot->key, reader, header, kListWhat);
  if (!stream) return nullptr;
  auto* list = new (std::nothrow) DialogList;
  bool read = list != nullptr;
  // An empty payload is accepted and gives a list without items.
  if (list && header.PayloadSize() != 0) {
    list->key = slot->key;
    worldfile::Cursor in(reader, PayloadEnd(header));
    read = ReadDialogList(*list, in, header);
  }
  worldfile::CloseFile(stream);
  if (!read) {
    delete list;
    SayRefusedFile(kListWhat, slot->key, "it ends early or its counts pass its data");
    return nullptr;
  }
  list->key = slot->key;
  // Tells PostLoadResolve that the texts, the selectable items and the scripts are still to be set
  // up.
  list->flags |= DialogList::kAwaitingPostLoad;
  return list;
}

// --- The modifier --------------------------------------------------------------------------

TextListModifier::TextListModifier() {
  typeIndex = kType;
  m_ItemMap.Zero();
  m_ItemMap.Init(sizeof(DialogItem*), 16, false);
  m_ListMap.Zero();
  m_ListMap.Init(sizeof(u32), 16, false);
}

// Also runs after Destroy has done the same steps; by then the lists are empty and the modifier is
// unlisted, so the repeat does nothing.
TextListModifier::~TextListModifier() {
  ReleaseLists();
  ClearMaps();
  m_ItemMap.Free();
  m_ListMap.Free();
  TextListModule::Leave(this);
}

Modifier* TextListModifier::CreatePrototype(u32) { return new TextListModifier; }

void TextListModifier::ReleaseLists() {
  for (u32 i = 0; i < m_Lists.Count(); ++i) ReleaseDialogList(List(i));
  m_Lists.Free();
}

void TextListModifier::ClearMaps() {
  m_ItemMap.Clear();
  m_ListMap.Clear();
}

void TextListModifier::Destroy(u32 flag) {
  if (loa::Interface* loading = Loading())
    if (!loading->Release(this)) return;  // still used by another object
  // Releasing the lists may delete their items, so the maps that point to those items are cleared
  // straight after.
  ReleaseLists();
  ClearMaps();
  DialogSelection::DestroyOwnedContexts(this);
  TextListModule::Leave(this);
  Modifier::Destroy(flag);
  if (flag) delete this;
}

void TextListModifier::RegisterScriptLibrary() { RegisterTextLibrary(); }

void TextListModifier::Reinit() {
  Modifier::Reinit();
  // The states are keyed by item id and outlive the modifiers' lists, so cooldowns would otherwise
  // carry over into the new start.
  TextListModule::FreeStates();
  // The context list starts again: the next context made is the first.
  DialogSelection::DestroyAllContexts();
}

Modifier* TextListModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<TextListModifier*>(existing);
  if (!instance) instance = new TextListModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  return instance;
}

Modifier* TextListModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<TextListModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(copy, newOwner);
  // A reused modifier may still hold lists of its own, which must be released before the array is
  // overwritten.
  copy->ReleaseLists();
  if (!copy->m_Lists.CopyFrom(m_Lists)) return copy;
  loa::Interface* loading = Loading();
  // The copy shares the list objects with its source, so each list needs one more reference to
  // match the release the copy will make later.
  for (u32 i = 0; loading && i < copy->m_Lists.Count(); ++i) loading->AddRef(copy->List(i));
  copy->RebuildMaps();
  return copy;
}

bool TextListModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  LoadInPlace(newOwner, key, slot, &LoadTextListModifier);
  return true;
}

void TextListModifier::RebuildMaps() {
  ClearMaps();
  for (u32 l = 0; l < m_Lists.Count(); ++l) {
    const DialogList* list = List(l);
    if (!list) continue;
    for (u32 i = 0; i < list->items.Count(); ++i) {
      DialogItem* item = list->items[i];
      // When two lists hold the same id, the first list wins in both maps, so FindItem and
      // ListKeyOf speak of the same list.
      InsertFirst(m_ItemMap, item->id, &item);
      InsertFirst(m_ListMap, item->id, &list->key);
    }
  }
}

// The modifier's own items come before global ones, so a local item hides a global item with the
// same id.
DialogItem* TextListModifier::FindItem(u32 id) const {
  auto* item = static_cast<DialogItem*>(PointerAt(m_ItemMap, id));
  if (!item) item = TextListModule::FindGlobalItem(id);
  return item && item->id == id ? item : nullptr;
}

const char16_t* TextListModifier::FindTextByNameHash(u32 hash) const {
  // A text named by a movie carries the name's hash as its key.
  for (u32 i = 0; i < m_Lists.Count(); ++i) {
    const DialogList* list = List(i);
    if (!list) continue;
    for (u32 e = 0; e < list->entries.Count(); ++e) {
      const TextEntry* entry = list->Entry(e);
      if (entry && entry->key == hash) return entry->Text(ui::GetTextLanguage());
    }
  }
  return nullptr;
}

// Covers the modifier's own lists only: an id that FindItem finds just among the global items
// gives 0 here.
u32 TextListModifier::ListKeyOf(u32 id) const {
  const void* payload = m_ListMap.Get(id, nullptr);
  u32 key = 0;
  if (payload) std::memcpy(&key, payload, 4);
  return key;
}

namespace {

// The list's distinct non-zero text keys in item order; the held entries kept when they are
// exactly those, else released and every key requested again.
void GatherTexts(DialogList& list) {
  Array<u32> keys;
  for (u32 i = 0; i < list.items.Count(); ++i)
    for (u32 key : list.items[i]->textKeys)
      if (key && keys.Find(key) < 0 && !keys.Append(key)) return;
  loa::Interface* loading = Loading();
  // Equal counts and every held key among the wanted ones mean nothing changed, whatever the
  // order: entries 9, 5 satisfy keys 5, 9. A missing entry or a different key causes a full
  // reload.
  bool kept = list.entries.Count() == keys.Count();
  for (u32 e = 0; kept && e < list.entries.Count(); ++e) {
    const TextEntry* entry = list.Entry(e);
    kept = entry && keys.Find(entry->key) >= 0;
  }
  if (kept) return;
  for (u32 e = 0; e < list.entries.Count(); ++e) ReleaseTextEntry(list.Entry(e));
  list.entries.Clear();
  if (!list.entries.Resize(keys.Count())) return;
  if (!loading) return;
  // Each request keeps the address of an array element, so the array has its final size before the
  // first request and must not be resized until the flush.
  for (u32 k = 0; k < keys.Count(); ++k) loading->Request(keys[k], &list.entries[k], &LoadTextEntry, list.key, 1);
  // The texts arrive before the world starts.
  loading->Flush();
}

}  // namespace

// Links are resolved for all lists before the second pass, and that works across lists because the
// id maps are already complete.
void TextListModifier::PostLoadResolve() {
  RebuildMaps();
  for (u32 l = 0; l < m_Lists.Count(); ++l) {
    DialogList* list = List(l);
    if (!list) continue;
    for (u32 i = 0; i < list->items.Count(); ++i) {
      DialogItem& item = *list->items[i];
      // Lists can be shared between modifiers, so an item's links are filled once, by the first
      // modifier that gets here.
      if (item.flags & DialogItem::kResolved) continue;
      for (u32 kind = 0; kind < DialogItem::kLinkKinds; ++kind) {
        const Array<u32>& ids = item.ids[kind];
        if (!item.links[kind].Resize(ids.Count())) continue;
        // An id that is not found leaves a null link, so readers of links must expect null.
        for (u32 n = 0; n < ids.Count(); ++n) item.links[kind][n] = FindItem(ids[n]);
      }
      item.flags |= DialogItem::kResolved;
    }
  }
  for (u32 l = 0; l < m_Lists.Count(); ++l) {
    DialogList* list = List(l);
    // A shared list passes here once. A second run would append its selectable items again and
    // register its scripts twice.
    if (!list || !(list->flags & DialogList::kAwaitingPostLoad)) continue;
    list->flags &= ~DialogList::kAwaitingPostLoad;
    GatherTexts(*list);
    list->selectable.Clear();
    for (u32 i = 0; i < list->items.Count(); ++i) {
      DialogItem* item = list->items[i];
      if (!(item->flags & DialogItem::kNotSelectable)) list->selectable.Append(item);
      if (item->flags & DialogItem::kGlobal) TextListModule::AddGlobalItem(item);
      if (item->script && item->script->Prepare()) item->script->Register();
    }
  }
  // Stays null when a modifier that is not world-level has no owner object; it is listed all the
  // same.
  World* world = nullptr;
  if (flags & kWorldLevel) world = static_cast<World*>(owner);
  else if (GameObject* object = OwnerObject()) world = object->world;
  TextListModule::Join(this, world);
}

void TextListModifier::PrepareVoices() {
  const u32 language = ui::GetAudioLanguage();
  for (u32 l = 0; l < m_Lists.Count(); ++l) {
    const DialogList* list = List(l);
    for (u32 e = 0; list && e < list->entries.Count(); ++e) {
      const TextEntry* entry = list->Entry(e);
      // Voices follow the audio language, which may differ from the text language. A language
      // beyond the entry's columns counts as no sound.
      const u32 sound = entry && language < TextEntry::kColumns ? entry->columns[language].sound : 0;
      if (sound != 0 && sound != LanguageColumn::kNoSound)
        static_cast<SLib::SoundData*>(Keel::FromRef32(sound))->RequestData();
    }
  }
}

void* LoadTextListModifier(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  auto* txt = new TextListModifier;
  if (!txt) return nullptr;
  txt->owner = Keel::FromRef32(slot->userValue);
  StreamReader reader;
  DataFileHeader header(true);
  if (!txt->OpenDataFileInItsOrder(slot->key, reader, header)) {
    delete txt;
    return nullptr;
  }
  header.ReadRefTable(reader);
  worldfile::Cursor in(reader, PayloadEnd(header));
  // Data version 0 has one extra word here, which is read and dropped.
  if (txt->dataVersion == 0) in.U32();
  const u32 first = in.U32();
  const u32 count = in.U32();
  Modifier::CloseDataFile(reader);
  const u32 refs = header.Refs().Count();
  // Comparing count with refs - first avoids a sum that could wrap. With 10 references and first
  // 8, a count of 2 fits and 3 is refused. SizeLists must come before the requests, which write
  // into its slots.
  if (!in.Ok() || first > refs || count > refs - first || !txt->SizeLists(count)) {
    txt->RefuseDataFile(slot->key, in.Ok() ? "its lists lie outside its reference table" : "it ends early");
    header.FreeRefTable();
    delete txt;
    return nullptr;
  }
  if (loa::Interface* loading = Loading())
    for (u32 i = 0; i < count; ++i)
      loading->Request(header.Refs()[first + i].key, txt->ListSlot(i), &LoadDialogList, 0, 1);
  // Freed only now because the requests above take their keys from this table.
  header.FreeRefTable();
  return txt;
}

// --- Module ----------------------------------------------------------------------------------

void TextListModule::Init() {
  // The movies' text lookup asks the text lists by name hash.
  WispTextLookup::SetTextOfHash([](Modifier* list, u32 hash) -> const char16_t* {
    // The type test has to precede the cast, since the lookup passes a plain Modifier.
    return list && list->IsType(TextListModifier::kType) ? static_cast<TextListModifier*>(list)->FindTextByNameHash(hash)
                                                         : nullptr;
  });
  InitPointerMap(s_GlobalItems);
  s_States.Zero();
  s_States.Init(sizeof(DialogState), kStateGrowStep, false);
  // State tests this flag and calls Init itself if an item state is wanted earlier.
  s_StatesReady = true;
  // The default context, without owner.
  DialogSelection::CreateContext(nullptr, nullptr, 0);
}

void TextListModule::Shutdown() {
  DialogSelection::DestroyAllContexts();
  FreeStates();
  s_GlobalItems.Free();
  s_GlobalItems.Zero();
  s_Listed.Free();
}

void TextListModule::FreeStates() {
  s_States.Free();
  // Set up again at once, so State can insert without a new Init.
  s_States.Init(sizeof(DialogState), kStateGrowStep, false);
}

void TextListModule::Update(f32 dt) {
  for (u32 i = 0; i < s_States.Count(); ++i) {
    auto* state = static_cast<DialogState*>(s_States.PayloadAt(i));
    if (state->cooldown <= 0.0f) continue;
    state->cooldown -= dt;
    // The remainder is clamped: 0.05 left with a step of 0.1 ends at 0, not -0.05. Finished states
    // stay in the map.
    if (state->cooldown <= 0.0f) state->cooldown = 0.0f;
  }
}

TextListModule::DialogState* TextListModule::State(u32 id, bool make) {
  if (!s_StatesReady) Init();
  if (auto* state = static_cast<DialogState*>(s_States.Get(id, nullptr))) return state;
  // With make false, an item that has no state yet gives null and the map does not grow.
  if (!make) return nullptr;
  const DialogState fresh = {0.0f, 0};
  return static_cast<DialogState*>(s_States.Insert(id, &fresh));
}

DialogItem* TextListModule::FindGlobalItem(u32 id) {
  return s_GlobalItems.ElementSize() ? static_cast<DialogItem*>(PointerAt(s_GlobalItems, id)) : nullptr;
}

bool TextListModule::AddGlobalItem(DialogItem* item) {
  InitPointerMap(s_GlobalItems);
  // Also true when another item already holds this id; that item then stays the global one.
  return InsertFirst(s_GlobalItems, item->id, &item);
}

void TextListModule::RemoveGlobalItem(const DialogItem* item) {
  // An item that lost its id to an earlier one must not remove that one's record, so the pointer
  // is compared as well.
  if (s_GlobalItems.ElementSize() && PointerAt(s_GlobalItems, item->id) == item) s_GlobalItems.Remove(item->id);
}

TextEntry* TextListModule::FindEntry(u32 key) {
  return s_Entries.ElementSize() ? static_cast<TextEntry*>(PointerAt(s_Entries, key)) : nullptr;
}

u32 TextListModule::GlobalItemCount() { return s_GlobalItems.ElementSize() ? s_GlobalItems.Count() : 0; }

DialogItem* TextListModule::GlobalItemAt(u32 index) {
  if (!s_GlobalItems.ElementSize() || index >= s_GlobalItems.Count()) return nullptr;
  void* pointer = nullptr;
  std::memcpy(&pointer, s_GlobalItems.PayloadAt(index), sizeof(pointer));
  return static_cast<DialogItem*>(pointer);
}

void TextListModule::Join(TextListModifier* modifier, World* world) {
  // A modifier resolved again only has its world updated, so it is never listed twice.
  for (u32 i = 0; i < s_Listed.Count(); ++i)
    if (s_Listed[i].modifier == modifier) {
      s_Listed[i].world = world;
      return;
    }
  s_Listed.Append(ListedModifier{modifier, world});
}

void TextListModule::Leave(TextListModifier* modifier) {
  for (u32 i = 0; i < s_Listed.Count(); ++i)
    if (s_Listed[i].modifier == modifier) {
      s_Listed.RemoveN(i, 1);
      return;
    }
}

u32 TextListModule::ListedCount() { return s_Listed.Count(); }
TextListModifier* TextListModule::Listed(u32 index) {
  return index < s_Listed.Count() ? s_Listed[index].modifier : nullptr;
}

// Answers how many entries were re-read. Text pointers taken from those entries earlier are freed
// here and must be fetched again.
u32 TextListModule::RefreshTextLanguage() {
  if (!s_Entries.ElementSize()) return 0;
  auto* scratchA = new (std::nothrow) char16_t[TextEntry::kScratchChars];
  auto* scratchB = new (std::nothrow) char16_t[TextEntry::kScratchChars];
  u32 refreshed = 0;
  for (u32 i = 0; scratchA && scratchB && i < s_Entries.Count(); ++i) {
    TextEntry* entry = nullptr;
    std::memcpy(&entry, s_Entries.PayloadAt(i), sizeof(entry));
    if (!entry) continue;
    StreamReader reader;
    DataFileHeader header(true);
    DataStream* stream = worldfile::OpenFile(entry->key, reader, header);
    if (!stream) continue;
    // Takes the new texts first, so a failed read leaves the live entry as it was.
    TextEntry fresh;
    worldfile::Cursor in(reader, PayloadEnd(header));
    const bool read = ReadTextEntry(fresh, in, header, scratchA, scratchB, false);
    worldfile::CloseFile(stream);
    // An entry whose file cannot be read again keeps the texts it has.
    if (!read) continue;
    for (u32 c = 0; c < TextEntry::kColumns; ++c) {
      LanguageColumn& column = entry->columns[c];
      delete[] column.text;
      column.text = fresh.columns[c].text;
      column.textLength = fresh.columns[c].textLength;
      // The live entry owns the text now; without this, fresh's destructor would free it at the
      // end of the pass.
      fresh.columns[c].text = nullptr;
    }
    ++refreshed;
  }
  delete[] scratchA;
  delete[] scratchB;
  return refreshed;
}

u32 TextListModule::SwitchTextLanguage(u32 code) {
  // Must come first, because the re-read keeps the column of whatever language is set at that
  // moment.
  ui::SetTextLanguage(code);
  return RefreshTextLanguage();
}

void TextListModule::SwitchVoiceLanguage() {
  // Comes before the loop because PrepareVoices asks for the audio language each time it is
  // called.
  ui::AdoptPendingAudioLanguage();
  for (u32 i = 0; i < s_Listed.Count(); ++i) s_Listed[i].modifier->PrepareVoices();
}
