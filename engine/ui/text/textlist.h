// The text-list type (engine type 8, "TXT", ".txi"): a TextListModifier names dialog lists
// ("TXD_", ".txd"); a list holds dialog items and the text entries its items name; a text
// entry holds, per language column, the localised text and the references of a voice sound
// and two event tracks. Lists and entries are loaded through the loading service and shared
// by use count: two objects naming one list share one DialogList, two lists naming one text
// share one TextEntry. The post-load step resolves item references, builds the lookup maps
// and requests the texts. Main thread (the thread that flushes the loading service).
#pragma once

#include <cstddef>

#include "engine/base/containers/array.h"
#include "engine/base/containers/dynarray.h"
#include "engine/base/loa/interface.h"
#include "engine/world/modifier.h"
#include "keel/memory/ref32.h"

class StoredTrigger;
class World;

// One dialog item, owned by its list.
struct DialogItem {
  // Item flags.
  static constexpr u32 kGlobal = 0x1;
  static constexpr u32 kOneShot = 0x2;
  static constexpr u32 kEnabledByDefault = 0x4;
  static constexpr u32 kResolved = 0x8;
  static constexpr u32 kClearedOnRead = kResolved | 0x100 | 0x200;
  static constexpr u32 kTextsFromVariant = 0x1000;
  static constexpr u32 kNotSelectable = 0x2000;
  // The four item-reference arrays.
  enum Links : u32 { kEnables = 0, kDisables = 1, kChildren = 2, kVariants = 3, kLinkKinds = 4 };
  static constexpr u32 kTextCount = 4;

  DialogItem() = default;
  ~DialogItem();
  DialogItem(const DialogItem&) = delete;
  DialogItem& operator=(const DialogItem&) = delete;

  u32 Count(Links kind) const { return ids[kind].Count(); }
  // The item an id of the array names once resolved; null when unresolved or unknown.
  DialogItem* Link(Links kind, u32 index) const {
    return index < links[kind].Count() ? links[kind][index] : nullptr;
  }

  u32 textKeys[kTextCount] = {0, 0, 0, 0};  // text-entry keys, 0 for none
  Array<u32> ids[kLinkKinds];                // as read: item ids
  Array<DialogItem*> links[kLinkKinds];      // the post-load step's items (null: unknown id)
  u32 rank = 0;
  u32 id = 0;
  u32 flags = 0;
  u8 category = 0;
  f32 cooldown = 0.0f;              // seconds unavailable after validation
  StoredTrigger* script = nullptr;  // reads its data from the list (version 9 on)
  s16 user0 = 0;
  s16 user1 = 0;
};

// One language column of a text entry.
struct LanguageColumn {
  static constexpr u32 kNoSound = 0xFFFFFFFFu;
  u32 sound = kNoSound;  // the voice sound's 32-bit reference, 0 while none arrived, kNoSound for none
  u32 trackA = 0;        // event-track sets (32-bit references), 0 for none
  u32 trackB = 0;
  s32 textLength = 0;  // characters with the terminator
  char16_t* text = nullptr;
};

// One loaded text; shared, released through the loading service.
struct TextEntry {
  static constexpr u32 kColumns = 32;
  // Scratch length of one string read, terminator included: longer texts are cut.
  static constexpr u32 kScratchChars = 4097;
  struct Pair {
    char16_t* first = nullptr;  // null for an empty string; both strings in one block
    char16_t* second = nullptr;
    char16_t* block = nullptr;
  };

  TextEntry() = default;
  ~TextEntry();
  TextEntry(const TextEntry&) = delete;
  TextEntry& operator=(const TextEntry&) = delete;

  // The column's text for that language, or null.
  const char16_t* Text(u32 language) const { return language < kColumns ? columns[language].text : nullptr; }

  u32 key = 0;
  u32 wordA = 0;
  u32 wordB = 0;
  s32 wordC = -1;  // read from version 2 on
  u8 subtitle = 0;
  f32 delay = 0.0f;
  u8 priority = 0;  // 3 once read
  u8 anim = 0;
  u8 facial = 0;
  Array<Pair> pairs;
  LanguageColumn columns[kColumns];
};

// Dialogue keys read a text record's first word as its key.
static_assert(offsetof(TextEntry, key) == 0, "a text entry starts with its key");

// One loaded "TXD_" file; shared, released through the loading service.
struct DialogList {
  static constexpr u32 kTypeIndex = 126;
  static constexpr u32 kAwaitingPostLoad = 0x10000;

  DialogList() = default;
  ~DialogList();
  DialogList(const DialogList&) = delete;
  DialogList& operator=(const DialogList&) = delete;

  TextEntry* Entry(u32 index) const { return static_cast<TextEntry*>(Keel::FromRef32(entries[index])); }

  u32 flags = 0;
  Array<DialogItem*> items;       // owned, in file order
  Array<DialogItem*> selectable;  // the items without flag 0x2000 (built at post-load)
  Array<u32> entries;             // text entries as 32-bit references, one use each
  u32 key = 0;
};

class alignas(16) TextListModifier : public Modifier {
 public:
  static constexpr u32 kType = 8;
  static constexpr u32 kTypeIndex = 129;

  TextListModifier();
  ~TextListModifier() override;
  static Modifier* CreatePrototype(u32 index);

  // Releases this modifier through the loading service and stops while another object still
  // uses it; else releases each list (the last use destroys it), deletes this modifier's
  // dialog contexts, empties the maps, leaves its world's list, the base destroy, and the
  // deletion when flag asks.
  void Destroy(u32 flag) override;
  // The base reinit, then the dialog states freed.
  void Reinit() override;
  u32 TypeFlags() override { return 1; }
  // The TXT_ and DIAL_ library with the value types TYPE_text and TYPE_dialog.
  void RegisterScriptLibrary() override;
  // A new modifier with empty lists and maps (or existing) for the owner.
  Modifier* Create(void* owner, Modifier* existing) override;
  // Create, the base copied, the lists shared (one more use each), the maps rebuilt.
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  // Requests the modifier of key with LoadTextListModifier; true.
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  // Maps rebuilt, item references resolved (once per item), each newly read list's texts
  // requested, its selectable items built and its global items registered; then the modifier
  // joins its world's list of text-list modifiers.
  void PostLoadResolve() override;

  // The item of the id from itemMap, else from the global item map; null unless its id is id.
  DialogItem* FindItem(u32 id) const;
  // The text, in the text language, of the first text entry of the lists whose key is the
  // hash of a name (the movies' text keys); null when none has it.
  const char16_t* FindTextByNameHash(u32 hash) const;
  // The voice switch: the sound of each text entry's AudioLanguage column loads its data.
  void PrepareVoices();

  u32 ListCount() const { return m_Lists.Count(); }
  DialogList* List(u32 index) const {
    return index < m_Lists.Count() ? static_cast<DialogList*>(Keel::FromRef32(m_Lists[index])) : nullptr;
  }
  // The key of the list that holds the item id (0 when none).
  u32 ListKeyOf(u32 id) const;
  u32 ItemCount() const { return m_ItemMap.Count(); }

  // The loader's part: the lists (count words, zeroed) requested from the reference keys.
  bool SizeLists(u32 count) { return m_Lists.InsertN(0, count, 0u); }
  u32* ListSlot(u32 index) { return &m_Lists[index]; }

 private:
  void RebuildMaps();
  void ReleaseLists();
  void ClearMaps();

  Array<u32> m_Lists;     // DialogList references, one use each
  KeyedArray m_ItemMap;   // item id -> DialogItem*
  KeyedArray m_ListMap;   // item id -> list key
};

// The loading service's callbacks (the slot's key). Modifier: the user value is the owner's
// 32-bit reference. Dialog list and text entry: null when the file cannot be opened or is
// damaged (counts and lengths are checked against the bytes left).
void* LoadTextListModifier(loa::RequestSlot* slot);
void* LoadDialogList(loa::RequestSlot* slot);
void* LoadTextEntry(loa::RequestSlot* slot);
// Destroys an entry whose last use is gone (the dialogue keys' release).
void DestroyTextEntry(void* entry);
// Drop one use through the loading service and destroy on the last.
void ReleaseDialogList(DialogList* list);
void ReleaseTextEntry(TextEntry* entry);

// The type's process-wide state: the global item map, the dialog state table (item id ->
// {cooldown, state}) and the list of worlds' text-list modifiers.
class TextListModule {
 public:
  struct DialogState {
    f32 cooldown;
    s32 state;
  };
  static constexpr u32 kStateGrowStep = 10;

  // Engine creation: the state table initialised.
  static void Init();
  // Application shutdown: the state table freed, the global item map emptied.
  static void Shutdown();
  // Each engine frame: every cooldown above 0 loses dt, stopping at 0.
  static void Update(f32 dt);
  // The dialog state of the item id (made with the payload when absent); null without memory.
  static DialogState* State(u32 id, bool make);
  static void FreeStates();

  static DialogItem* FindGlobalItem(u32 id);
  static bool AddGlobalItem(DialogItem* item);  // an existing id stays
  static void RemoveGlobalItem(const DialogItem* item);
  static u32 GlobalItemCount();
  // The global item at an index of the map, in ascending id order.
  static DialogItem* GlobalItemAt(u32 index);
  // The live text entry read for key (null when none).
  static TextEntry* FindEntry(u32 key);

  // The worlds' text-list modifiers: joined at post-load, left at destroy.
  static void Join(TextListModifier* modifier, World* world);
  static void Leave(TextListModifier* modifier);
  static u32 ListedCount();
  static TextListModifier* Listed(u32 index);
  // The voice switch: AudioLanguage takes the pending one, then every listed modifier
  // prepares its voices.
  static void SwitchVoiceLanguage();
  // The text switch at run time: an entry keeps only the text language's column, so every
  // live entry's texts are read again from its file in the new text language (an entry whose
  // file cannot be read keeps its texts); answers the entries read again. The players' and
  // the render thread's readers must be kept out while it runs (WispModuleData::SwitchLanguage).
  static u32 SwitchTextLanguage(u32 code);
  static u32 RefreshTextLanguage();
};

// Wide-string helpers of the text queries: characters before the terminator (0 for null), and
// equality of two ended strings.
u32 TextLength(const char16_t* text);
bool SameText(const char16_t* a, const char16_t* b);
