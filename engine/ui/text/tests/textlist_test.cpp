// Text lists as the program loads them: the pack tool writes the modifier, dialog-list and
// text-entry files, the loading service reads them in one flush and shares them by use count;
// then the post-load step, the languages, the voice switch and the text query service.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/preloader/preloader.h"
#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/ui/languages.h"
#include "engine/ui/text/dialogsdk.h"
#include "engine/ui/text/dialogselection.h"
#include "engine/ui/text/textlibrary.h"
#include "engine/ui/text/textlist.h"
#include "engine/world/enginetypetable.h"
#include "slib/data/sounddata.h"
#include "tools/pack/textlistsource.h"

namespace {

using pack::DialogItemSource;
using pack::DialogListSource;
using pack::TextEntrySource;

constexpr u32 kModifierKey = 0x00610000;
constexpr u32 kListKey = 0x00610001;
constexpr u32 kOtherListKey = 0x00610010;
constexpr u32 kTextKey = 0x00610002;
constexpr u32 kSecondTextKey = 0x00610003;
constexpr u32 kFrench = 2;

std::u16string Text(const char16_t* text) { return text ? std::u16string(text) : u"(null)"; }

// A voice sound that counts its data loads.
class FakeVoice : public SLib::SoundData {
 public:
  FakeVoice() : SoundData(3) {}
  u32 RequestData() override {
    ++loads;
    return 0;
  }
  s32 GetPriority() override { return 0; }
  SLib::WaveData* GetFirstWave() override { return nullptr; }
  u32 loads = 0;
};

class TextListTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(loa::Init());
    EngineTypeTable::Build();
    big::SetInterface(&files);
    loa::SetInterface(&service);
    TextListModule::Init();
    ui::SetLanguage(0);
  }
  void TearDown() override {
    for (void* object : held) Release(object);
    held.clear();
    TextListModule::Shutdown();
    ui::SetLanguage(0);
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    loa::Shutdown();
    EngineTypeTable::Destroy();
  }
  void Release(void* object) {
    if (!object) return;
    if (auto* entry = TextListModule::FindEntry(service.KeyOf(object)); entry == object)
      ReleaseTextEntry(entry);
    else if (service.KeyOf(object) == kModifierKey)
      static_cast<TextListModifier*>(object)->Destroy(1);
    else
      ReleaseDialogList(static_cast<DialogList*>(object));
  }
  // The object of key made by loader in one flush; the test holds one use until TearDown.
  void* Load(u32 key, loa::Loader loader) {
    u32 slot = 0;
    service.Request(key, &slot, loader, 0, 1);
    service.Flush();
    void* object = Keel::FromRef32(slot);
    if (object) held.push_back(object);
    return object;
  }
  TextEntry* Entry(const TextEntrySource& source, u32 key = kTextKey) {
    files.files[key] = pack::WriteTextEntry(source);
    return static_cast<TextEntry*>(Load(key, &LoadTextEntry));
  }
  DialogList* List(const DialogListSource& source, u32 key = kListKey) {
    files.files[key] = pack::WriteDialogList(source);
    return static_cast<DialogList*>(Load(key, &LoadDialogList));
  }
  // A modifier over the lists, post-load step run.
  TextListModifier* LoadModifier(const std::vector<u32>& lists) {
    files.files[kModifierKey] = pack::WriteTextListModifier(lists);
    auto* txt = static_cast<TextListModifier*>(Load(kModifierKey, &LoadTextListModifier));
    if (txt) txt->PostLoadResolve();
    return txt;
  }
  static TextEntrySource EnglishAndFrench(const std::u16string& english, const std::u16string& french) {
    TextEntrySource source;
    source.columns.resize(3);
    source.columns[0].text = english;
    source.columns[kFrench].text = french;
    return source;
  }
  static DialogItemSource Item(u32 id, u32 rank, u32 flags = 0, u32 text = 0) {
    DialogItemSource item;
    item.id = id;
    item.rank = rank;
    item.flags = flags;
    item.texts[0] = text;
    return item;
  }

  FakeBigFiles files;
  loa::Implementation service;
  std::vector<void*> held;
};

// Each row an entry read in the text language of the row: what its column keeps.
TEST_F(TextListTest, TextEntriesKeepTheCurrentLanguagesColumnOnly) {
  const std::u16string longText(5000, u'x');
  const struct Case {
    const char* what;
    u32 language;
    std::u16string english, french;
    const char16_t* want;  // the column of the language
  } cases[] = {
      {"English", 0, u"Hello", u"Bonjour", u"Hello"},
      {"French", kFrench, u"Hello", u"Bonjour", u"Bonjour"},
      {"not localized", kFrench, u"Hello", u"NOT LOCALIZED", nullptr},
      {"empty", 0, u"", u"Bonjour", nullptr},
      {"a language without a column", 26, u"Hello", u"Bonjour", nullptr},
  };
  for (const Case& c : cases) {
    for (const bool big : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (big ? ", big-endian" : ""));
      ui::SetTextLanguage(c.language);
      TextEntrySource source = EnglishAndFrench(c.english, c.french);
      source.bigEndian = big;
      source.wordA = 7;
      source.wordB = 8;
      source.wordC = 9;
      source.subtitle = 4;
      source.pairs = {{u"QEX_Output", u"speaker"}, {u"", u"second only"}};
      const u32 key = kTextKey + (big ? 0x100 : 0) + static_cast<u32>(&c - cases) * 2;
      TextEntry* entry = Entry(source, key);
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(Text(entry->Text(c.language)), Text(c.want));
      for (u32 other = 0; other < TextEntry::kColumns; ++other)
        if (other != c.language) {
          EXPECT_EQ(entry->Text(other), nullptr) << other;
        }
      EXPECT_EQ(entry->columns[c.language].textLength, c.want ? static_cast<s32>(Text(c.want).size() + 1) : 0);
      EXPECT_EQ(entry->key, key);
      EXPECT_EQ(entry->wordA, 7u);
      EXPECT_EQ(entry->wordB, 8u);
      EXPECT_EQ(entry->wordC, 9);
      EXPECT_EQ(entry->subtitle, 4u);
      EXPECT_EQ(entry->priority, 3u);
      ASSERT_EQ(entry->pairs.Count(), 2u);
      EXPECT_EQ(Text(entry->pairs[0].first), u"QEX_Output");
      EXPECT_EQ(Text(entry->pairs[0].second), u"speaker");
      EXPECT_EQ(entry->pairs[1].first, nullptr) << "an empty string is stored as null";
      EXPECT_EQ(Text(entry->pairs[1].second), u"second only");
      EXPECT_EQ(entry->columns[0].sound, LanguageColumn::kNoSound) << "no voice key";
    }
  }

  // Version 1 carries no word C; a text past the scratch buffer is cut and ended.
  ui::SetTextLanguage(0);
  TextEntrySource old = EnglishAndFrench(longText, u"");
  old.version = 1;
  TextEntry* entry = Entry(old, kSecondTextKey);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->wordC, -1);
  EXPECT_EQ(TextLength(entry->Text(0)), TextEntry::kScratchChars - 1);
  EXPECT_EQ(entry->columns[0].textLength, static_cast<s32>(TextEntry::kScratchChars));
}

TEST_F(TextListTest, EntriesPastThirtyTwoColumnsAndDamagedEntries) {
  // 34 columns: the first 32 are kept, the others' bytes stepped over.
  TextEntrySource wide;
  wide.columns.resize(34);
  for (u32 c = 0; c < 34; ++c) wide.columns[c].text = u"column " + std::u16string(1, static_cast<char16_t>(u'A' + c));
  ui::SetTextLanguage(26);
  TextEntry* entry = Entry(wide);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(Text(entry->Text(26)), u"column " + std::u16string(1, static_cast<char16_t>(u'A' + 26)));

  // Every cut of a good file is refused, and a count byte past the columns there are.
  const std::vector<u8> file = pack::WriteTextEntry(EnglishAndFrench(u"Hello", u"Bonjour"));
  for (size_t cut = 32; cut < file.size(); ++cut) {
    std::vector<u8> shorter(file.begin(), file.begin() + static_cast<long>(cut));
    const u32 payload = static_cast<u32>(cut - 32);
    std::memcpy(shorter.data() + 4, &payload, 4);
    files.files[kSecondTextKey + 1] = shorter;
    EXPECT_EQ(Load(kSecondTextKey + 1, &LoadTextEntry), nullptr) << "cut at " << cut;
  }
  TextEntrySource counted = EnglishAndFrench(u"Hello", u"Bonjour");
  counted.columnCountOverride = 200;
  EXPECT_EQ(Entry(counted, kSecondTextKey + 2), nullptr);
  // A string length beyond the data.
  std::vector<u8> longer = file;
  longer[32 + 1 + 12] = 0xFF;
  longer[32 + 1 + 13] = 0xFF;
  files.files[kSecondTextKey + 3] = longer;
  EXPECT_EQ(Load(kSecondTextKey + 3, &LoadTextEntry), nullptr);
}

// Each row a list of one format version in both byte orders: every field the version stores
// reads back, and the fields after the variable parts are in place.
TEST_F(TextListTest, DialogListsReadEveryItemVersion) {
  for (u32 version = 2; version <= 10; ++version) {
    for (const bool big : {false, true}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (big ? ", big-endian" : ""));
      DialogListSource source;
      source.version = version;
      source.bigEndian = big;
      source.trailer = {1, 2, 3};
      DialogItemSource first = Item(11, 4, 0x2000 | 0x8 | 0x100 | 0x1, kTextKey);
      first.category = 3;
      first.cooldown = 2.5f;
      first.texts[3] = kSecondTextKey;
      first.enables = {12};
      first.disables = {13, 14};
      first.children = {12};
      first.variants = {12, 99};
      first.user0 = -5;
      first.user1 = 300;
      source.items = {first, Item(12, 5)};
      List(source, kListKey + version * 2 + (big ? 1 : 0));
      auto* list = static_cast<DialogList*>(held.empty() ? nullptr : held.back());
      ASSERT_NE(list, nullptr);
      ASSERT_EQ(list->items.Count(), 2u);
      const DialogItem& item = *list->items[0];
      EXPECT_EQ(item.id, 11u);
      EXPECT_EQ(item.rank, version > 7 ? 4u : 0u);
      EXPECT_EQ(item.flags, 0x2000u | 0x1u) << "0x8, 0x100 and 0x200 are cleared on reading";
      EXPECT_EQ(item.category, 3u);
      EXPECT_FLOAT_EQ(item.cooldown, 2.5f);
      EXPECT_EQ(item.textKeys[0], kTextKey);
      EXPECT_EQ(item.textKeys[3], kSecondTextKey);
      EXPECT_EQ(item.Count(DialogItem::kDisables), 2u);
      EXPECT_EQ(item.ids[DialogItem::kDisables][1], 14u);
      EXPECT_EQ(item.Count(DialogItem::kVariants), version > 5 ? 2u : 0u);
      EXPECT_EQ(item.user0, version > 4 ? -5 : 0);
      EXPECT_EQ(item.user1, version > 4 ? 300 : 0);
      EXPECT_EQ(list->items[1]->id, 12u) << "the second item follows the first's skipped bytes";
      EXPECT_EQ(list->flags, DialogList::kAwaitingPostLoad);
    }
  }
}

TEST_F(TextListTest, EmptyAndDamagedDialogLists) {
  DialogListSource empty;
  empty.emptyPayload = true;
  DialogList* list = List(empty);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->items.Count(), 0u);
  EXPECT_EQ(list->flags, DialogList::kAwaitingPostLoad);

  // Every cut of a good file, and an item count past the data, are refused.
  DialogListSource good;
  good.items = {Item(1, 0), Item(2, 1)};
  good.items[0].children = {2};
  const std::vector<u8> file = pack::WriteDialogList(good);
  for (size_t cut = 33; cut < file.size(); ++cut) {
    std::vector<u8> shorter(file.begin(), file.begin() + static_cast<long>(cut));
    const u32 payload = static_cast<u32>(cut - 32);
    std::memcpy(shorter.data() + 4, &payload, 4);
    files.files[kOtherListKey] = shorter;
    EXPECT_EQ(Load(kOtherListKey, &LoadDialogList), nullptr) << "cut at " << cut;
  }
  std::vector<u8> counted = file;
  counted[32] = 0xFF;
  counted[33] = 0xFF;
  files.files[kOtherListKey + 1] = counted;
  EXPECT_EQ(Load(kOtherListKey + 1, &LoadDialogList), nullptr);

  // A modifier whose lists run past its reference table is refused, not read past it.
  std::vector<u8> modifier = pack::WriteTextListModifier({kListKey});
  constexpr size_t kListCountAt = 32 + 18 + 4;  // after the headers and the first reference
  ASSERT_EQ(modifier[kListCountAt], 1u);
  modifier[kListCountAt] = 2;
  files.files[kModifierKey] = modifier;
  EXPECT_EQ(Load(kModifierKey, &LoadTextListModifier), nullptr);
}

// An empty text-entry or dialog-list file is refused by name, not dropped without a line.
TEST_F(TextListTest, EmptyEntryAndListFilesAreRefusedByName) {
  const struct {
    u32 key;
    loa::Loader loader;
  } cases[] = {{kSecondTextKey + 9, &LoadTextEntry}, {kOtherListKey + 9, &LoadDialogList}};
  for (const auto& c : cases) {
    files.files[c.key] = {};
    const u32 refusedBefore = RefusedFileCount();
    EXPECT_EQ(Load(c.key, c.loader), nullptr);
    EXPECT_EQ(RefusedFileCount(), refusedBefore + 1);
    EXPECT_EQ(LastRefusedFileKey(), c.key);
  }
}

TEST_F(TextListTest, PostLoadResolvesMapsSharesTextsAndTheFirstIdWins) {
  files.files[kTextKey] = pack::WriteTextEntry(EnglishAndFrench(u"Hello", u"Bonjour"));
  files.files[kSecondTextKey] = pack::WriteTextEntry(EnglishAndFrench(u"Bye", u"Salut"));
  DialogListSource a;
  a.items = {Item(1, 0, 0x1, kTextKey), Item(2, 1, 0x2000, kSecondTextKey), Item(3, 2, 0, kTextKey)};
  a.items[0].children = {2, 3, 77};
  a.items[0].variants = {1};
  DialogListSource b;
  b.items = {Item(3, 0, 0, kSecondTextKey), Item(4, 1)};
  files.files[kListKey] = pack::WriteDialogList(a);
  files.files[kOtherListKey] = pack::WriteDialogList(b);
  TextListModifier* txt = LoadModifier({kListKey, kOtherListKey});
  ASSERT_NE(txt, nullptr);
  ASSERT_EQ(txt->ListCount(), 2u);
  DialogList* first = txt->List(0);
  DialogList* second = txt->List(1);
  ASSERT_TRUE(first && second);

  // Item 3 is in both lists: the first list's wins in both maps.
  EXPECT_EQ(txt->ItemCount(), 4u);
  EXPECT_EQ(txt->FindItem(3), first->items[2]);
  EXPECT_EQ(txt->ListKeyOf(3), kListKey);
  EXPECT_EQ(txt->ListKeyOf(4), kOtherListKey);
  EXPECT_EQ(txt->FindItem(77), nullptr);
  EXPECT_EQ(txt->FindTextByNameHash(0x1234), nullptr);

  // References resolved once; an unknown id is null.
  const DialogItem& root = *first->items[0];
  EXPECT_EQ(root.flags & DialogItem::kResolved, DialogItem::kResolved);
  EXPECT_EQ(root.Link(DialogItem::kChildren, 0), first->items[1]);
  EXPECT_EQ(root.Link(DialogItem::kChildren, 1), first->items[2]);
  EXPECT_EQ(root.Link(DialogItem::kChildren, 2), nullptr);
  EXPECT_EQ(root.Link(DialogItem::kVariants, 0), &root);

  // Selectable items lack 0x2000; the global item is registered.
  EXPECT_EQ(first->selectable.Count(), 2u);
  EXPECT_EQ(first->flags & DialogList::kAwaitingPostLoad, 0u);
  EXPECT_EQ(TextListModule::FindGlobalItem(1), first->items[0]);
  EXPECT_EQ(TextListModule::ListedCount(), 1u);

  // Texts: distinct keys in item order, and two lists naming one text share its entry.
  ASSERT_EQ(first->entries.Count(), 2u);
  ASSERT_EQ(second->entries.Count(), 1u);
  EXPECT_EQ(first->Entry(0)->key, kTextKey);
  EXPECT_EQ(first->Entry(1), second->Entry(0));
  EXPECT_EQ(service.UseCountOfKey(kSecondTextKey), 2);

  // A second post-load step keeps the texts it holds.
  TextEntry* kept = first->Entry(0);
  txt->PostLoadResolve();
  EXPECT_EQ(first->Entry(0), kept);
  EXPECT_EQ(service.UseCountOfKey(kTextKey), 1);

  // The movies' lookup by a name's hash finds the entry keyed by it; the text library reads
  // the lists by rank.
  ASSERT_NE(txt->FindTextByNameHash(kTextKey), nullptr);
  EXPECT_EQ(std::u16string(txt->FindTextByNameHash(kTextKey)), u"Hello");
  EXPECT_EQ(std::u16string(GetLocalizedText_wstr(txt, 0, 0)), u"Hello");
  EXPECT_EQ(std::u16string(GetLocalizedText_wstr(txt, 0, 9)), u"NO TEXT FOUND") << "no item of that rank";
  EXPECT_EQ(std::u16string(GetLocalizedText_wstr(txt, 5, 0)), u"INVALID DIALOG");
  EXPECT_EQ(DIAL_DialogsCountGet(txt), 2);
  const u64 third = DIAL_EntryGetByRank(txt, 0, 2, -1);
  EXPECT_EQ(DIAL_ItemKeyGet(reinterpret_cast<const DialogRef*>(&third)), 3u);
  EXPECT_EQ(DIAL_TxdKeyGet(reinterpret_cast<const DialogRef*>(&third)), kListKey);

  // A duplicate shares the lists; destroying a modifier another object uses drops one use.
  Modifier* copy = txt->Duplicate(nullptr, 0, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(service.UseCountOfKey(kListKey), 2);
  EXPECT_EQ(static_cast<TextListModifier*>(copy)->FindItem(4), second->items[1]);
  copy->Destroy(1);  // not in the service's tables: its own last use
  EXPECT_EQ(service.UseCountOfKey(kListKey), 1);
  service.AddRef(txt);
  txt->Destroy(1);
  EXPECT_EQ(service.UseCountOfObject(txt), 1);
  EXPECT_EQ(txt->ListCount(), 2u) << "still used: nothing released";
}

// Two lists with a global item of one id: the first registered stays, and destroying the
// other list leaves the map's entry to the item it holds.
TEST_F(TextListTest, ADestroyedListRemovesOnlyItsOwnGlobalItems) {
  DialogListSource a;
  a.items = {Item(1, 0, DialogItem::kGlobal)};
  files.files[kListKey] = pack::WriteDialogList(a);
  files.files[kOtherListKey] = pack::WriteDialogList(a);
  TextListModifier* first = LoadModifier({kListKey});
  ASSERT_NE(first, nullptr);
  constexpr u32 kSecondModifierKey = kModifierKey + 0x20;
  files.files[kSecondModifierKey] = pack::WriteTextListModifier({kOtherListKey});
  u32 slot = 0;
  service.Request(kSecondModifierKey, &slot, &LoadTextListModifier, 0, 1);
  service.Flush();
  auto* second = static_cast<TextListModifier*>(Keel::FromRef32(slot));
  ASSERT_NE(second, nullptr);
  second->PostLoadResolve();
  EXPECT_EQ(TextListModule::FindGlobalItem(1), first->List(0)->items[0]);
  EXPECT_EQ(second->FindItem(1), second->List(0)->items[0]) << "its own map first";
  EXPECT_EQ(TextListModule::ListedCount(), 2u);
  second->Destroy(1);
  EXPECT_EQ(service.UseCountOfKey(kOtherListKey), 0) << "its list went with it";
  EXPECT_EQ(TextListModule::FindGlobalItem(1), first->List(0)->items[0]);
  EXPECT_EQ(TextListModule::ListedCount(), 1u);
}

TEST_F(TextListTest, TheVoiceSwitchLoadsTheNewColumnsVoices) {
  files.files[kTextKey] = pack::WriteTextEntry(EnglishAndFrench(u"Hello", u"Bonjour"));
  DialogListSource a;
  a.items = {Item(1, 0, 0, kTextKey)};
  files.files[kListKey] = pack::WriteDialogList(a);
  TextListModifier* txt = LoadModifier({kListKey});
  ASSERT_NE(txt, nullptr);
  TextEntry* entry = txt->List(0)->Entry(0);
  ASSERT_NE(entry, nullptr);
  // Sounds from the engine's heap, so that a column's 32-bit reference can name them.
  auto englishVoice = std::make_unique<FakeVoice>();
  auto frenchVoice = std::make_unique<FakeVoice>();
  FakeVoice& english = *englishVoice;
  FakeVoice& french = *frenchVoice;
  entry->columns[0].sound = Keel::ToRef32(&english);
  entry->columns[kFrench].sound = Keel::ToRef32(&french);

  ui::SetAudioLanguage(kFrench);
  TextListModule::SwitchVoiceLanguage();
  EXPECT_EQ(french.loads, 1u);
  EXPECT_EQ(english.loads, 0u);
  ui::SetAudioLanguage(6);  // no Dutch voices: English
  TextListModule::SwitchVoiceLanguage();
  EXPECT_EQ(english.loads, 1u);
  entry->columns[0].sound = entry->columns[kFrench].sound = LanguageColumn::kNoSound;
}

// TXT_SoundGet answers the key of the audio language's voice sound, not the column's reference
// of the loaded sound; a column without voice answers the null text.
TEST_F(TextListTest, TheScriptsVoiceSoundIsTheKeyOfTheLoadedSound) {
  TextEntry* entry = Entry(EnglishAndFrench(u"Hello", u"Bonjour"));
  ASSERT_NE(entry, nullptr);
  auto voice = std::make_unique<FakeVoice>();
  voice->key = 0x00500005;
  entry->columns[0].sound = Keel::ToRef32(voice.get());
  ui::SetAudioLanguage(0);
  EXPECT_EQ(TXT_SoundGet(kTextKey), 0x00500005u);
  ui::SetAudioLanguage(kFrench);
  EXPECT_EQ(TXT_SoundGet(kTextKey), 0u) << "the French column has no voice";
  ui::SetAudioLanguage(0);
  entry->columns[0].sound = LanguageColumn::kNoSound;
  EXPECT_EQ(TXT_SoundGet(kTextKey), 0u);
}

// An entry keeps the text language's column only: a switch at run time reads every live entry
// again in the new language, and an entry whose file went keeps what it has.
TEST_F(TextListTest, TheTextSwitchReadsTheLiveEntriesAgainInTheNewLanguage) {
  TextEntry* hello = Entry(EnglishAndFrench(u"Hello", u"Bonjour"));
  TextEntry* bye = Entry(EnglishAndFrench(u"Bye", u"Salut"), kSecondTextKey);
  ASSERT_NE(hello, nullptr);
  ASSERT_NE(bye, nullptr);
  EXPECT_EQ(Text(hello->Text(kFrench)), u"(null)");

  EXPECT_EQ(TextListModule::SwitchTextLanguage(kFrench), 2u);
  EXPECT_EQ(ui::GetTextLanguage(), kFrench);
  EXPECT_EQ(Text(hello->Text(kFrench)), u"Bonjour");
  EXPECT_EQ(Text(hello->Text(0)), u"(null)");
  EXPECT_EQ(Text(GetLocalizedText(kSecondTextKey)), u"Salut");
  EXPECT_EQ(hello->columns[kFrench].textLength, 8);

  files.files.erase(kSecondTextKey);
  EXPECT_EQ(TextListModule::SwitchTextLanguage(0), 1u);
  EXPECT_EQ(Text(GetLocalizedText(kTextKey)), u"Hello");
  EXPECT_EQ(Text(bye->Text(kFrench)), u"Salut");  // its file is gone: its texts stay
}

TEST_F(TextListTest, CooldownsRunDownToZero) {
  TextListModule::State(5, true)->cooldown = 1.0f;
  TextListModule::State(6, true)->cooldown = -1.0f;  // a one-shot item stays unavailable
  TextListModule::Update(0.25f);
  EXPECT_FLOAT_EQ(TextListModule::State(5, false)->cooldown, 0.75f);
  TextListModule::Update(5.0f);
  EXPECT_FLOAT_EQ(TextListModule::State(5, false)->cooldown, 0.0f);
  EXPECT_FLOAT_EQ(TextListModule::State(6, false)->cooldown, -1.0f);
  EXPECT_EQ(TextListModule::State(7, false), nullptr);
}

// The query service over one modifier: each slot's answer for a loaded text, a text without
// the language's column, key 0 and an unloaded key.
TEST_F(TextListTest, TheQueryServiceAnswersEverySlotWithItsDefaults) {
  TextEntrySource withText = EnglishAndFrench(u"Hello", u"Bonjour");
  withText.pairs = {{u"QEX_Output", u"radio"}};
  withText.subtitle = 2;
  withText.wordC = 44;
  files.files[kTextKey] = pack::WriteTextEntry(withText);
  files.files[kSecondTextKey] = pack::WriteTextEntry(EnglishAndFrench(u"", u"Salut"));
  DialogListSource a;
  a.items = {Item(1, 0, 0, kTextKey), Item(2, 1, 0x2000), Item(3, 2, 0, kSecondTextKey)};
  a.items[0].category = 6;
  a.items[0].user0 = 10;
  a.items[0].user1 = 20;
  a.items[0].texts[2] = kSecondTextKey;
  a.items[0].variants = {3};
  files.files[kListKey] = pack::WriteDialogList(a);
  TextListModifier* txt = LoadModifier({kListKey});
  ASSERT_NE(txt, nullptr);
  TeXTs::DialogSDK_Implementation sdk;
  EXPECT_EQ(sdk.GetInterfaceVersion(), 3u);
  EXPECT_EQ(sdk.GetClassRecord(), &TeXTs::DialogSDK_Implementation::s_ClassRecord);

  const struct Case {
    const char* what;
    u32 key;
    std::u16string text;
    u32 length;
    const char16_t* output;
    s32 subtitle, wordC;
  } cases[] = {
      {"a loaded text", kTextKey, u"Hello", 5, u"radio", 2, 44},
      {"no text in the language", kSecondTextKey, u"(null)", 0, nullptr, 0, 0},
      {"key 0", 0, u"NotLoaded", 0, nullptr, -1, -1},
      {"not loaded", 0x00619999, u"NotLoaded", 0, nullptr, -1, -1},
      {"a key of another kind", kListKey, u"NotLoaded", 0, nullptr, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Text(sdk.GetText(c.key)), c.text);
    EXPECT_EQ(sdk.GetTextLength(c.key), c.length);
    EXPECT_EQ(Text(sdk.GetOutputName(c.key)), Text(c.output));
    EXPECT_EQ(sdk.GetTextSubtitle(c.key), c.subtitle);
    EXPECT_EQ(sdk.GetTextWordC(c.key), c.wordC);
    EXPECT_EQ(sdk.GetTextDelay(c.key), 0.0f);
    EXPECT_EQ(sdk.GetTextSound(c.key), 0u);
    EXPECT_EQ(sdk.GetTextOwner(c.key), nullptr);
    EXPECT_EQ(sdk.GetTextTarget(c.key), nullptr);
    EXPECT_EQ(Text(GetLocalizedText(c.key)), c.text == u"NotLoaded" ? u"(null)" : c.text);
  }

  // Languages through the service.
  sdk.SetLanguage(6);
  EXPECT_EQ(sdk.GetTextLanguage(), 6u);
  EXPECT_EQ(sdk.GetAudioLanguage(), 0u);
  sdk.SetTextLanguage(kFrench);
  EXPECT_EQ(Text(sdk.GetText(kTextKey)), u"(null)") << "entries keep the language of their reading";
  sdk.SetTextLanguage(33);
  EXPECT_EQ(sdk.GetTextLanguage(), 0u);
  sdk.SetAudioLanguage(26);
  EXPECT_EQ(sdk.GetAudioLanguage(), 26u);
  sdk.SetAudioLanguage(0);

  // The item walk: selectable items by rank; item 2 is not selectable.
  DialogIterator it;
  EXPECT_EQ(sdk.GetListCount(txt), 1u);
  EXPECT_FALSE(sdk.BeginItems(txt, 1, &it)) << "no second list";
  EXPECT_EQ(it.listKey, 0u);
  ASSERT_TRUE(sdk.BeginItems(txt, 0, &it));
  EXPECT_EQ(it.listKey, kListKey);
  EXPECT_EQ(it.itemCount, 2u);
  EXPECT_EQ(it.current, 1u);
  Array<u32> texts;
  EXPECT_EQ(sdk.GetItemTexts(&it, &texts), 2u);
  EXPECT_EQ(texts[1], kSecondTextKey);
  EXPECT_EQ(sdk.GetItemCategory(&it), 6);
  EXPECT_EQ(sdk.GetItemUser0(&it), 10);
  EXPECT_EQ(sdk.GetItemUser1(&it), 20);
  EXPECT_FALSE(sdk.NextItem(&it)) << "rank 1 is the unselectable item's";
  EXPECT_TRUE(sdk.NextItem(&it));
  EXPECT_EQ(it.current, 3u);
  EXPECT_FALSE(sdk.NextItem(&it)) << "the last of the list's items";
  // A rank no selectable item carries: false, the current item kept.
  EXPECT_FALSE(sdk.SeekRank(&it, 7));
  EXPECT_EQ(it.current, 3u);
  EXPECT_TRUE(sdk.SeekItem(&it, 0, 0));
  EXPECT_EQ(it.current, 3u) << "variant 0 of item 1";
  EXPECT_TRUE(sdk.SeekItem(&it, 0, 5));
  EXPECT_EQ(it.current, 1u) << "past its variants: the item itself";
  it.current = 0;
  EXPECT_EQ(sdk.GetItemCategory(&it), -1);
  EXPECT_EQ(sdk.GetItemUser0(&it), -1);
  EXPECT_EQ(sdk.GetItemUser1(&it), -1);
  EXPECT_EQ(sdk.GetItemTexts(&it, &texts), 0u);
}

TEST_F(TextListTest, TheServicesItemTextsOfAnItemWithVariantsAreThoseOfOnePickedVariant) {
  files.files[kTextKey] = pack::WriteTextEntry(EnglishAndFrench(u"Hello", u"Bonjour"));
  files.files[kSecondTextKey] = pack::WriteTextEntry(EnglishAndFrench(u"Bye", u"Salut"));
  DialogListSource a;
  a.items = {Item(1, 0, DialogSelection::kTextsFromVariant | DialogSelection::kSequential),
             Item(2, 1, DialogSelection::kNotSelectable, kTextKey),
             Item(3, 2, DialogSelection::kNotSelectable, kSecondTextKey)};
  a.items[0].texts[0] = 0x00619999;  // its own text is never the answer
  a.items[0].variants = {2, 3};
  files.files[kListKey] = pack::WriteDialogList(a);
  TextListModifier* txt = LoadModifier({kListKey});
  ASSERT_NE(txt, nullptr);
  TeXTs::DialogSDK_Implementation sdk;
  DialogIterator it;
  ASSERT_TRUE(sdk.BeginItems(txt, 0, &it));
  ASSERT_EQ(it.current, 1u);
  Array<u32> texts;
  // In order, wrapping: each query picks the next variant.
  for (u32 expected : {kTextKey, kSecondTextKey, kTextKey}) {
    ASSERT_EQ(sdk.GetItemTexts(&it, &texts), 1u);
    EXPECT_EQ(texts[0], expected);
  }
  EXPECT_EQ(Text(sdk.GetText(texts[0])), u"Hello");
}

// The pack tool's descriptions: "txi" names the lists, "txd" writes the list and each text as
// a file of its own under its key; the program's loaders read them back.
TEST_F(TextListTest, DescriptionsPackTheModifierTheListAndItsTexts) {
  const char* const kList =
      "txd\n"
      "item 1 0 0x1 0x00610002\n"
      "children 2 3\n"
      "user 4 5\n"
      "item 2 1 0 0x00610002 0x00610003\n"
      "cooldown 2.5\n"
      "text 0x00610002\n"
      "column 0 Welcome to the sample world.\n"
      "column 2 Bienvenue, posée là.\n"
      "voice 2 0x00500001\n"
      "text 0x00610003\n"
      "column 0 Bye.\n";
  std::vector<pack::PackFile> out;
  std::string error;
  ASSERT_TRUE(pack::CompileTextListSource(kList, "0x00610001_dialogs.wtx", kListKey, out, &error)) << error;
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].name, "0x00610001_dialogs.txd");
  EXPECT_EQ(out[1].key, kTextKey);
  EXPECT_EQ(out[2].name, "0x00610001_dialogs_00610003.txe");
  ASSERT_TRUE(pack::CompileTextListSource("txi\nlist 0x00610001\n", "0x00610000_texts.wtx", kModifierKey, out, &error));
  for (const pack::PackFile& file : out) files.files[file.key] = file.data;

  ui::SetTextLanguage(kFrench);
  TextListModifier* txt = LoadModifier({kListKey});
  ASSERT_NE(txt, nullptr);
  ASSERT_EQ(txt->ListCount(), 1u);
  const DialogList& list = *txt->List(0);
  ASSERT_EQ(list.items.Count(), 2u);
  EXPECT_EQ(list.items[0]->Link(DialogItem::kChildren, 0), list.items[1]);
  EXPECT_EQ(list.items[0]->user1, 5);
  EXPECT_FLOAT_EQ(list.items[1]->cooldown, 2.5f);
  ASSERT_EQ(list.entries.Count(), 2u);
  EXPECT_EQ(Text(list.Entry(0)->Text(kFrench)), u"Bienvenue, posée là.");
  EXPECT_EQ(list.Entry(0)->columns[0].sound, LanguageColumn::kNoSound);
  EXPECT_EQ(list.Entry(1)->Text(kFrench), nullptr) << "no French column";

  // A statement the description does not know names its line.
  EXPECT_FALSE(pack::CompileTextListSource("txd\nitem 1 0 0\nchildren\n", "bad.wtx", kListKey, out, &error));
  EXPECT_EQ(error, "bad.wtx:3: unknown or malformed statement for a text list: children");
  EXPECT_FALSE(pack::CompileTextListSource("txd\ncolumn 0 no text yet\n", "bad.wtx", kListKey, out, &error));
}

}  // namespace
