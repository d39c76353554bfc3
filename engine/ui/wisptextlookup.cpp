/*
 * Turns a key and its arguments into one finished text for the players. Both public lookups go
 * through Build, which first gathers the source object's text lists again, then asks for the text,
 * and fills in the arguments itself only when no script localizer is present. The source has to be
 * set before a lookup can find anything, as Build asks neither the localizer nor the lists when no
 * list was gathered. The text grows in a builder on the caller's stack, so it lasts no longer than
 * the lookup.
 */
#include "engine/ui/wisptextlookup.h"

#include "engine/base/memory/allocator.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"

namespace {
WispTextLookup::TextOfHash s_TextOfHash = nullptr;
WispTextLookup::LocalizerMaker s_LocalizerMaker = nullptr;

constexpr char16_t kNotFoundSuffix[] = u" NOT FOUND";
constexpr char16_t kKeyNotFound[] = u"_NOT_FOUND";

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

void WispTextLookup::SetTextOfHash(TextOfHash lookup) { s_TextOfHash = lookup; }
void WispTextLookup::SetLocalizerMaker(LocalizerMaker maker) { s_LocalizerMaker = maker; }

WispTextLookup::~WispTextLookup() {
  // The localizer the maker returned is owned here, while the list block holds only pointers to
  // modifiers, which are not deleted.
  delete m_Localizer;
  mem::AllocatorFree(m_TextLists);
}

// The sum wraps at 32 bits, and a null or empty key gives 0. For "ab" it is 97 first, then 98 + 97
// x 65599 = 6363201.
u32 WispTextLookup::Hash(const char16_t* key) {
  u32 h = 0;
  for (const char16_t* c = key; c && *c; ++c) h = static_cast<u32>(*c) + h * 65599u;
  return h;
}

u32 WispTextLookup::SetTextSource(GameObject* object) {
  if (!m_LocalizerTried) {
    // Set before the maker is asked and whatever it answers, so it is asked at most once per
    // object; a maker installed after the first call here is not used.
    m_LocalizerTried = true;
    m_Localizer = s_LocalizerMaker ? s_LocalizerMaker() : nullptr;
  }
  if (!object) return 0;
  m_TextSource = object;
  return 1;
}

// Runs for every lookup, so a list added to or removed from the source counts at the next one. The
// block is only ever enlarged, and the old one is freed after the new one is there, so a failed
// allocation leaves pointer and capacity matching.
bool WispTextLookup::RefreshTextLists() {
  const u32 count = m_TextSource ? m_TextSource->CountModifiersOfType(kTextListType) : 0;
  if (!count) return false;
  if (count > m_TextListCapacity) {
    auto* grown = static_cast<Modifier**>(mem::AllocatorAlloc(count * sizeof(Modifier*), alignof(Modifier*)));
    if (!grown) return false;
    mem::AllocatorFree(m_TextLists);
    m_TextLists = grown;
    m_TextListCapacity = count;
  }
  m_TextListCount = 0;
  for (u32 n = 0; n < count; ++n)
    if (Modifier* list = m_TextSource->GetModifierUncached(kTextListType, n)) m_TextLists[m_TextListCount++] = list;
  return m_TextListCount != 0;
}

const char16_t* WispTextLookup::FindText(const char16_t* key, u32 argumentCount, const char16_t* const* arguments) {
  // The localizer's answer is final: a null from it does not lead on to the text lists.
  if (m_Localizer) return m_Localizer->Localize(key, argumentCount, arguments);
  if (!s_TextOfHash) return nullptr;
  const u32 h = Hash(key);
  for (u32 i = 0; i < m_TextListCount; ++i)
    if (const char16_t* found = s_TextOfHash(m_TextLists[i], h)) return found;
  return nullptr;
}

// In "a #1# b" this gives open 2, close 4 and index 1. In "# #0#" the first '#' runs into a space,
// so the search moves on and gives open 2, close 4 and index 0.
bool WispTextLookup::FindPlaceholder(const char16_t* text, u32 length, u32 from, Placeholder& out) {
  u32 open = from;
  while (open < length && text[open] != u'#') ++open;
  while (open < length) {
    u32 at = open + 1;
    while (at < length && text[at] != u'#' && text[at] != u' ') ++at;
    if (at >= length) return false;  // no closing '#'
    if (text[at] == u'#') {
      // The leading digits give the index; a number too large for any argument stays large.
      u32 index = 0;
      for (u32 i = open + 1; i < at && IsDigit(text[i]); ++i)
        index = index > 0xFFFFFFFu ? 0xFFFFFFFFu : index * 10 + static_cast<u32>(text[i] - u'0');
      out = {open, at, index};
      return true;
    }
    // A space before the closing '#': this '#' opens nothing; go on at the next one.
    open = open + 1;
    while (open < length && text[open] != u'#') ++open;
  }
  return false;
}

s32 WispTextLookup::SubstituteArguments(const char16_t* source, u32 argumentCount, const char16_t* const* arguments,
                                        TextBuilder& output) {
  s32 result = kFound;
  u32 length = 0;
  while (source[length]) ++length;
  // Which arguments were used (at most 65,535 of them, one bit each).
  u32 usedSmall[8] = {};
  u32* used = usedSmall;
  const u32 words = (argumentCount + 31) / 32;
  // The eight words on the stack cover 256 arguments; 257 need nine words and take a block, which
  // is freed at the end.
  if (words > 8) {
    used = static_cast<u32*>(mem::AllocatorAlloc(words * 4, 4));
    if (!used) return kArgumentsDiffer;
    for (u32 i = 0; i < words; ++i) used[i] = 0;
  }
  u32 uses = 0;
  u32 copied = 0;  // the text before this position is in the output
  Placeholder p{};
  // The search resumes behind the closing '#', so that character cannot open the next placeholder.
  for (u32 from = 0; FindPlaceholder(source, length, from, p); from = p.close + 1) {
    const char16_t* argument = p.index < argumentCount && arguments ? arguments[p.index] : nullptr;
    // As the copied position is not moved here, the placeholder goes out unchanged with the next
    // stretch of text.
    if (!argument || !*argument) {
      result = kArgumentsDiffer;  // stays in the text as it is
      continue;
    }
    output.Append(source + copied, p.open - copied);
    if (IsDigit(argument[0])) {
      output.Append(argument);
    } else {
      // The argument spells a key: its text (a text of its own lists, read at once).
      const char16_t* self[1] = {argument};
      // The nested text is appended as it is; placeholders inside it are not filled in, so keys
      // that name each other cannot loop.
      const char16_t* nested = FindText(argument, 1, self);
      result = nested ? kFound : kNotFound;
      output.Append(nested ? nested : argument);
      if (!nested) output.Append(kKeyNotFound);
    }
    copied = p.close + 1;
    used[p.index / 32] |= 1u << (p.index % 32);
    ++uses;
  }
  output.Append(source + copied, length - copied);
  // The count and the bits together prove that each argument was used exactly once. With two
  // arguments, "#0# #0#" makes two uses but leaves bit 1 clear, so the answer is -12.
  bool all = uses == argumentCount;
  for (u32 i = 0; all && i < argumentCount; ++i) all = (used[i / 32] >> (i % 32)) & 1u;
  if (!all) result = kArgumentsDiffer;
  if (used != usedSmall) mem::AllocatorFree(used);
  return result;
}

s32 WispTextLookup::Build(const char16_t* key, u32 argumentCount, const char16_t* const* arguments, TextBuilder& out) {
  out.Clear();
  const char16_t* found = RefreshTextLists() ? FindText(key, argumentCount, arguments) : nullptr;
  if (!found) {
    out.Append(key ? key : u"");
    out.Append(kNotFoundSuffix);
    return kNotFound;
  }
  // A localizer was given the arguments with the key, so its text is not searched for
  // placeholders.
  if (argumentCount > 0 && !m_Localizer) return SubstituteArguments(found, argumentCount, arguments, out);
  out.Append(found);
  return kFound;
}

s32 WispTextLookup::LookupText(const char16_t* key, u32 argumentCount, const char16_t* const* arguments,
                               Keel::WString& out) {
  TextBuilder text;
  const s32 result = Build(key, argumentCount, arguments, text);
  out.Assign(text.Text(), text.Length());
  return result;
}

void WispTextLookup::Lookup(s32& result, const char16_t* key, u32 argumentCount, const char16_t* const* arguments,
                            Wisp::TextSink& sink) {
  TextBuilder text;
  result = Build(key, argumentCount, arguments, text);
  // The builder ends with this call, so the pointer handed to the sink is good only until then.
  sink.Receive(text.Text());
}

// ---- the text builder ----

WispTextLookup::TextBuilder::~TextBuilder() {
  if (m_Chars != m_Inline) mem::AllocatorFree(m_Chars);
}

// Capacity doubles from 256, so a need of 300 gives 512. The inline room is part of the object and
// must not be freed.
bool WispTextLookup::TextBuilder::Grow(u32 needed) {
  u32 capacity = m_Capacity;
  while (capacity < needed) capacity *= 2;
  auto* grown = static_cast<char16_t*>(mem::AllocatorAlloc(capacity * sizeof(char16_t), 2));
  if (!grown) return false;
  for (u32 i = 0; i < m_Length; ++i) grown[i] = m_Chars[i];
  if (m_Chars != m_Inline) mem::AllocatorFree(m_Chars);
  m_Chars = grown;
  m_Capacity = capacity;
  return true;
}

void WispTextLookup::TextBuilder::Append(const char16_t* chars, u32 count) {
  if (!chars || !count) return;
  // Room for the characters and the terminator; without memory the text stays as it was.
  if (m_Length + count + 1 > m_Capacity && !Grow(m_Length + count + 1)) return;
  for (u32 i = 0; i < count; ++i) m_Chars[m_Length + i] = chars[i];
  m_Length += count;
}

void WispTextLookup::TextBuilder::Append(const char16_t* text) {
  u32 n = 0;
  while (text && text[n]) ++n;
  Append(text, n);
}

// Append always leaves one character of room, so the terminator fits. The pointer holds until the
// next Append, which may overwrite the terminator or move the text.
const char16_t* WispTextLookup::TextBuilder::Text() {
  m_Chars[m_Length] = 0;
  return m_Chars;
}
