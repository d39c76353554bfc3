/*
 * Makes owned copies of key input, compares keys and turns key codes into characters. Texts are
 * copied through CountedText::Copy, which takes the record and its buffer as two separate blocks;
 * CountedText::Free gives both back. KeyRecord, KeyIdentity and InputEventItem each own their
 * copy. When a copy fails, a KeyRecord or InputEventItem is left with a null text, while
 * KeyIdentity::FromKey returns no identity.
 */
#include "wisp/core/keyrecord.h"

#include "wisp/runtime/encodings.h"
#include "wisp/runtime/heap.h"
#include "wisp/runtime/memory.h"

namespace Wisp {

namespace {

CountedText* NewText(Context* context, u16 kind, u32 length) {
  // The size includes the terminator and is computed in 64 bits: a wide length of 0x7FFFFFFF needs
  // 0x100000000 bytes, which would wrap to 0 in 32 bits and pass the limit below.
  const u64 bytes = kind == CountedText::kNarrow ? u64(length) + 1 : 2 * u64(length) + 2;
  if (bytes > 0x7FFFFFFF) return nullptr;
  auto* record = static_cast<CountedText*>(Context::AllocBlock(context, sizeof(CountedText)));
  if (!record) return nullptr;
  record->text = Context::AllocBlock(context, static_cast<u32>(bytes));
  if (!record->text) {
    MemFree(record);
    return nullptr;
  }
  record->length = length;
  record->kind = kind;
  return record;
}

bool SameText(const CountedText& a, const CountedText& b) {
  if (a.kind != b.kind || a.length != b.length) return false;
  if (a.kind == CountedText::kNarrow) return MemCmp(a.text, b.text, a.length) == 0;
  if (a.kind == CountedText::kWide) return MemCmp(a.text, b.text, 2 * a.length) == 0;
  return false;
}

}  // namespace

CountedText* CountedText::Copy(Context* context, const CountedText* source) {
  if (!source || !context || !source->text) return nullptr;
  if (source->kind != kNarrow && source->kind != kWide) return nullptr;
  CountedText* copy = NewText(context, source->kind, source->length);
  if (!copy) return nullptr;
  // The terminator is not part of the copied size and is written separately, so the source needs
  // only its length, as with the text FromWide passes.
  const u32 size = source->kind == kNarrow ? source->length : 2 * source->length;
  MemCopy(copy->text, source->text, size);
  if (source->kind == kNarrow) static_cast<char*>(copy->text)[source->length] = 0;
  else static_cast<char16_t*>(copy->text)[source->length] = 0;
  return copy;
}

CountedText* CountedText::FromWide(Context* context, const char16_t* text, u32 length) {
  const CountedText source{const_cast<char16_t*>(text), length, kWide};
  return Copy(context, &source);
}

CountedText* CountedText::FromMovieText(Context* context, const char* text) {
  if (!text || !context) return nullptr;
  char16_t* wide = Utf8ToWide(context, text);
  if (!wide) return nullptr;
  u32 length = 0;
  while (wide[length]) ++length;
  CountedText* copy = FromWide(context, wide, length);
  MemFree(wide);
  return copy;
}

void CountedText::Free(CountedText* text) {
  if (!text) return;
  if (text->kind == kNarrow || text->kind == kWide) MemFree(text->text);
  MemFree(text);
}

KeyRecord::KeyRecord(const KeyRecord& other) : code(other.code), context(other.context), modifiers(other.modifiers) {
  if (context) text = CountedText::Copy(context, other.text);
}

KeyRecord& KeyRecord::operator=(const KeyRecord& other) {
  // Without this test, self-assignment would free the text it is about to copy.
  if (this == &other) return *this;
  CountedText::Free(text);
  text = nullptr;
  code = other.code;
  context = other.context;
  modifiers = other.modifiers;
  if (context) text = CountedText::Copy(context, other.text);
  return *this;
}

KeyRecord::~KeyRecord() { CountedText::Free(text); }

KeyIdentity* KeyIdentity::FromKey(Context* context, const KeyRecord* key) {
  if (!key || !context) return nullptr;
  CountedText* text = nullptr;
  if (key->text) {
    text = CountedText::Copy(context, key->text);
    // Going on without the text would make Equals fall back to comparing codes for a key that does
    // have one.
    if (!text) return nullptr;
  }
  auto* identity = static_cast<KeyIdentity*>(Context::AllocBlock(context, sizeof(KeyIdentity)));
  if (!identity) {
    CountedText::Free(text);
    return nullptr;
  }
  // The block is raw memory with no constructor run, so each of the three fields has to be set
  // here.
  identity->text = text;
  identity->code = key->code;
  identity->modifiers = key->modifiers;
  return identity;
}

void KeyIdentity::Free(KeyIdentity* identity) {
  if (!identity) return;
  CountedText::Free(identity->text);
  MemFree(identity);
}

bool KeyIdentity::Equals(const KeyIdentity& a, const KeyIdentity& b) {
  // Code 0x41 with text "a" differs from 0x41 with text "A", but equals 0x41 with no text.
  if (a.text && b.text) return SameText(*a.text, *b.text);
  return a.code == b.code;
}

bool KeyIdentity::Matches(const KeyRecord& key) const {
  // Caps lock lies outside the mask, so modifiers 0x82 and 0x02 count as the same.
  if ((key.modifiers & KeyRecord::kIdentityBits) != (modifiers & KeyRecord::kIdentityBits)) return false;
  KeyIdentity other;
  // The text is borrowed for the comparison, so the temporary must not go to KeyIdentity::Free.
  other.text = key.text;
  other.code = key.code;
  const bool equal = Equals(*this, other);
  other.text = nullptr;
  return equal;
}

void InputEventItem::SetFromKey(Context* context, const KeyRecord* key, u32 extraFlags) {
  FreeText();
  flags = extraFlags | kBaseFlags;
  owner = context;
  if (!key) return;
  code = key->code;
  text = CountedText::Copy(context, key->text);
}

void InputEventItem::FreeText() {
  CountedText::Free(text);
  text = nullptr;
}

void FreeKeyList(KeyListHolder& holder) {
  for (u32 i = 0; holder.entries && i < holder.count; ++i) {
    KeyListEntry* entry = holder.entries[i];
    if (entry && (entry->kind == 1 || entry->kind == 2)) {
      CountedText::Free(entry->text);
      MemFree(entry);
    }
  }
  MemFree(holder.entries);
  holder.entries = nullptr;
  holder.count = 0;
}

u32 KeyToCharCode(const KeyRecord& key) {
  const u32 code = key.code;
  const bool shift = (key.modifiers & KeyRecord::kShift) != 0;
  const bool caps = (key.modifiers & KeyRecord::kCapsLock) != 0;
  // Shift and caps lock cancel out: 0x41 gives 'A' with one of them and 'a' (0x61) with both or
  // neither.
  if (code >= 0x41 && code <= 0x5A) return shift != caps ? code : code + 32;
  if (code >= 0x30 && code <= 0x39) {
    static const char kShifted[] = ")!@#$%^&*(";
    // Caps lock has no effect on digits; 0x32 with shift picks index 2, '@'.
    return shift ? static_cast<u8>(kShifted[code - 0x30]) : code;
  }
  if (code >= 0x60 && code <= 0x69) return '0' + (code - 0x60);
  if (code >= 0x6A && code <= 0x6F) {
    static const char kPad[] = {'*', '+', 0, '-', '.', '/'};
    // Index 2, code 0x6C, has no character and gives 0.
    return static_cast<u8>(kPad[code - 0x6A]);
  }
  if (code >= 0xBA && code <= 0xC0) {
    static const char kPlain[] = ";=,-./`";
    static const char kShifted[] = ":+<_>?~";
    return static_cast<u8>((shift ? kShifted : kPlain)[code - 0xBA]);
  }
  if (code >= 0xDB && code <= 0xDE) {
    static const char kPlain[] = "[\\]'";
    static const char kShifted[] = "{|}\"";
    return static_cast<u8>((shift ? kShifted : kPlain)[code - 0xDB]);
  }
  // 0xDF gives no character, shifted or not.
  switch (code) {
    case 3: case 8: case 9: case 13: case 21: case 32: return code;
    // Delete becomes the DEL character; passed through unchanged, 0x2E would read as a full stop.
    case 0x2E: return 0x7F;
    default: return 0;
  }
}

}  // namespace Wisp
