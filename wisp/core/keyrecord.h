// Key input as the player keeps it: the counted texts shared with the core's call entry
// points, the key record the host's key events arrive as (a Windows virtual key code,
// modifier bits, maybe a text), the identity used to tell one key from another for repeat
// handling, the input items queued for the key and mouse dispatch, and the translation of
// key codes into character codes for Key.getAscii and text input. Under the player's lock.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class Context;
class Player;

// A text with its length in characters: kind 1 8-bit, kind 2 16-bit; always terminated.
struct CountedText {
  enum Kind : u16 { kNarrow = 1, kWide = 2 };
  void* text = nullptr;
  u32 length = 0;
  u16 kind = 0;

  // A copy in the context's heap; null for a null text or context, a missing buffer, a
  // kind other than 1 and 2, or no memory.
  static CountedText* Copy(Context* context, const CountedText* text);
  // A kind-2 copy of a 16-bit text of that many characters (null on no memory).
  static CountedText* FromWide(Context* context, const char16_t* text, u32 length);
  // A movie text (UTF-8) as a kind-2 copy; null for a null string.
  static CountedText* FromMovieText(Context* context, const char* text);
  // Frees the buffer (kinds 1 and 2) and the record; null is ignored.
  static void Free(CountedText* text);
  const char16_t* Wide() const { return kind == kWide ? static_cast<const char16_t*>(text) : nullptr; }
};

// One key as the host sent it.
class KeyRecord {
 public:
  static constexpr u16 kShift = 0x2;
  static constexpr u16 kCapsLock = 0x80;
  static constexpr u16 kIdentityBits = 0xF;

  KeyRecord() = default;
  KeyRecord(Context* context, u16 code, u16 modifiers) : code(code), context(context), modifiers(modifiers) {}
  // Deep copies of the text; a record without a context gets no text.
  KeyRecord(const KeyRecord& other);
  KeyRecord& operator=(const KeyRecord& other);
  ~KeyRecord();

  CountedText* text = nullptr;  // owned
  u16 code = 0;
  Context* context = nullptr;
  u16 modifiers = 0;
};

// What tells one key from another: a copy of its text and its code.
class KeyIdentity {
 public:
  // Null without a key, or when the text cannot be copied.
  static KeyIdentity* FromKey(Context* context, const KeyRecord* key);
  static void Free(KeyIdentity* identity);
  // Texts compare when both have one (kind, length, characters); otherwise the codes.
  static bool Equals(const KeyIdentity& a, const KeyIdentity& b);
  // The low four modifier bits and Equals.
  bool Matches(const KeyRecord& key) const;

  CountedText* text = nullptr;
  u16 code = 0;
  u16 modifiers = 0;
};

// An input item queued for the key and mouse dispatch.
class InputEventItem {
 public:
  static constexpr u32 kBaseFlags = 16;
  explicit InputEventItem(Context* owner) : owner(owner) {}
  ~InputEventItem() { FreeText(); }
  InputEventItem(const InputEventItem&) = delete;
  InputEventItem& operator=(const InputEventItem&) = delete;
  // Frees any old text, sets the flag word to flags | 16 and the context; with a key, copies
  // its code and text.
  void SetFromKey(Context* context, const KeyRecord* key, u32 flags);
  void FreeText();

  CountedText* text = nullptr;
  u32 code = 0;
  Context* owner = nullptr;
  u32 flags = kBaseFlags;
};

// A list of key items held by a holder: the holder's array of entries and its count.
struct KeyListEntry {
  u32 kind;  // 1 or 2: the entry holds a text
  CountedText* text;
};
struct KeyListHolder {
  KeyListEntry** entries = nullptr;
  u32 count = 0;
};
// Frees the texts and entries of kinds 1 and 2, then the list, and clears the holder.
void FreeKeyList(KeyListHolder& holder);

// The character code a key gives, or 0.
u32 KeyToCharCode(const KeyRecord& key);

}  // namespace Wisp
