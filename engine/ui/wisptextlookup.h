// The engine's localisation handler for the players (Wisp::LocalizationHandler), one object of
// the UI module data given to every player it makes. A key's text comes from the script side's
// localizer when there is one, otherwise from the text lists of the text source object: the key
// is hashed (h = c + h x 65599 over its 16-bit characters) and the first text list that has a
// text of that hash wins. Texts from the text lists take their arguments for "#n#" placeholders
// (n the argument's index, no digits meaning 0); an argument that does not start with a digit
// is itself looked up as a key. Every lookup hands the sink a text: the found one, or
// "key NOT FOUND".
// Threads: Lookup runs under the player's global lock on the thread that advances or draws the
// player; SetTextSource and the hooks belong to the main thread, at load time.
#pragma once

#include "keel/core/types.h"
#include "keel/string/keelbasicstring.h"
#include "wisp/api/hostinterfaces.h"

class GameObject;
class Modifier;

// The script side's localizer: the text of a key with its arguments, or null when it has none.
class WispScriptLocalizer {
 public:
  virtual ~WispScriptLocalizer() = default;
  virtual const char16_t* Localize(const char16_t* key, u32 argumentCount, const char16_t* const* arguments) = 0;
};

class WispTextLookup : public Wisp::LocalizationHandler {
 public:
  static constexpr u32 kTextListType = 8;
  static constexpr s32 kFound = 0;
  static constexpr s32 kNotFound = -1;
  static constexpr s32 kArgumentsDiffer = -12;

  // What the layers above give: a text list's text of a name hash (null: none), and the maker of
  // the script side's localizer (null when the script side has none).
  using TextOfHash = const char16_t* (*)(Modifier* textList, u32 hash);
  using LocalizerMaker = WispScriptLocalizer* (*)();
  static void SetTextOfHash(TextOfHash lookup);
  static void SetLocalizerMaker(LocalizerMaker maker);

  WispTextLookup() = default;
  ~WispTextLookup() override;
  WispTextLookup(const WispTextLookup&) = delete;
  WispTextLookup& operator=(const WispTextLookup&) = delete;

  // 0 found (with arguments: each used exactly once), -1 not found, -12 arguments and
  // placeholders differ; the sink receives a text in every case.
  void Lookup(s32& result, const char16_t* key, u32 argumentCount, const char16_t* const* arguments,
              Wisp::TextSink& sink) override;
  // The same, the text into out; the answer is the result.
  s32 LookupText(const char16_t* key, u32 argumentCount, const char16_t* const* arguments, Keel::WString& out);
  // The first call looks for the script localizer whatever the object; a non-null object becomes
  // the text source. 1, or 0 for null.
  u32 SetTextSource(GameObject* object);
  GameObject* TextSource() const { return m_TextSource; }
  bool LocalizerTried() const { return m_LocalizerTried; }
  WispScriptLocalizer* Localizer() const { return m_Localizer; }

  static u32 Hash(const char16_t* key);

  // A text being built: characters on the stack up to its inline room, then in a block of
  // the engine allocator.
  class TextBuilder {
   public:
    static constexpr u32 kInline = 256;
    TextBuilder() = default;
    ~TextBuilder();
    TextBuilder(const TextBuilder&) = delete;
    TextBuilder& operator=(const TextBuilder&) = delete;
    void Append(const char16_t* chars, u32 count);
    void Append(const char16_t* text);
    void Clear() { m_Length = 0; }
    // Ended text (never null).
    const char16_t* Text();
    u32 Length() const { return m_Length; }

   private:
    bool Grow(u32 needed);
    char16_t m_Inline[kInline];
    char16_t* m_Chars = m_Inline;
    u32 m_Capacity = kInline;
    u32 m_Length = 0;
  };

  // A placeholder found by FindPlaceholder: its opening and closing '#' and its argument index.
  struct Placeholder {
    u32 open;
    u32 close;
    u32 index;
  };
  // The next placeholder from the position on; false when there is none.
  static bool FindPlaceholder(const char16_t* text, u32 length, u32 from, Placeholder& out);

 private:
  // The text source's text lists, in occurrence order; false when it has none.
  bool RefreshTextLists();
  // The found text (valid until the next lookup), null when there is none.
  const char16_t* FindText(const char16_t* key, u32 argumentCount, const char16_t* const* arguments);
  s32 SubstituteArguments(const char16_t* text, u32 argumentCount, const char16_t* const* arguments, TextBuilder& out);
  s32 Build(const char16_t* key, u32 argumentCount, const char16_t* const* arguments, TextBuilder& out);

  Modifier** m_TextLists = nullptr;
  u32 m_TextListCount = 0;
  u32 m_TextListCapacity = 0;
  GameObject* m_TextSource = nullptr;
  bool m_LocalizerTried = false;
  WispScriptLocalizer* m_Localizer = nullptr;
};
