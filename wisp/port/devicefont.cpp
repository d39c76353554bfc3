/*
 * Fetches host glyphs on demand and counts their uses. AcquireGlyph looks in the tree by code and
 * size; on a miss CreateGlyph opens the size, asks its host font and takes a texture slot.
 * ReleaseGlyph queues a record at zero uses but leaves it in the tree, so a later acquire can
 * revive it before FreeAll hands it to FreeGlyph. Queue entries hold raw pointers, so a font that
 * goes must first take its own out with Forget.
 */
#include "wisp/port/devicefont.h"

#include <cstring>

#include "wisp/port/platformobject.h"

namespace Wisp {

// ---- glyph queue ----

void GlyphQueue::Push(DeviceFont* font, GlyphRecord* record) {
  // If the entry cannot be queued the record is freed at once, because nothing else would come
  // back to free it.
  if (immediate || !m_Entries.Push({font, record})) font->FreeGlyph(record);
}

void GlyphQueue::FreeAll() {
  // Freeing can queue nothing new, but take the entries first all the same.
  for (u32 i = 0; i < m_Entries.Count(); ++i) m_Entries[i].font->FreeGlyph(m_Entries[i].record);
  m_Entries.Clear();
}

void GlyphQueue::Forget(const DeviceFont* font) {
  // Walks from the end so that an erase never shifts an entry still to be checked.
  for (u32 i = m_Entries.Count(); i-- > 0;)
    if (m_Entries[i].font == font) m_Entries.Erase(i);
}

// ---- device font ----

DeviceFont::DeviceFont(PlatformObject* platform, HeapOwner* owner)
    : m_Platform(platform), m_Owner(owner), m_Family(owner), m_Sizes(owner), m_Glyphs(owner), m_Slots(owner) {}

DeviceFont::~DeviceFont() {
  // The queue goes first, as its entries point at records freed below.
  if (m_Queue) m_Queue->Forget(this);
  while (m_Sizes.Count()) CloseSize(&m_Sizes[m_Sizes.Count() - 1]);
  // Frees only the values; the nodes stay linked so that Next still works, and Clear comes
  // afterwards.
  for (OrderedTree::Link* l = m_Glyphs.Begin(); l != m_Glyphs.End(); l = OrderedTree::Next(l))
    MemFree(static_cast<OrderedTree::Node*>(l)->value);
  m_Glyphs.Clear();
}

void DeviceFont::SetFamily(const char16_t* name) {
  u32 n = 0;
  while (name && name[n]) ++n;
  m_Family.Assign(name ? name : u"", n);
}

s32 DeviceFont::Read(const u8* data, u32 length) {
  u32 n = 0;
  while (n < length && data[n]) ++n;
  // The name's zero and four style bytes must fit: for the name AB, n is 2 and length must be at
  // least 7.
  if (n + 1 + 4 > length) return -1;
  PlayerArray<char16_t> wide(m_Owner);
  for (u32 i = 0; i < n; ++i) wide.Push(char16_t(data[i]));
  wide.Push(u'\0');
  // A push that failed leaves fewer than n + 1 characters, perhaps without the zero, so the name
  // falls back to empty.
  SetFamily(wide.Count() == n + 1 ? &wide[0] : u"");
  std::memcpy(&styleFlags, data + n + 1, 4);
  return 0;
}

DeviceFont::SizeEntry* DeviceFont::FindSize(u16 size) {
  for (u32 i = 0; i < m_Sizes.Count(); ++i)
    if (m_Sizes[i].size == size) return &m_Sizes[i];
  return nullptr;
}

// A push or erase can move the entries, so the returned pointer holds only until another size is
// opened or closed.
DeviceFont::SizeEntry* DeviceFont::OpenSize(u16 size) {
  if (SizeEntry* entry = FindSize(size)) return entry;
  if (!m_Platform) return nullptr;
  auto* font = static_cast<HostFont*>(m_Platform->OpenFont(m_Family.CStr(), styleFlags, size));
  if (!font) return nullptr;
  if (!m_Sizes.Push({size, font, 0, 0})) {
    m_Platform->CloseFont(font);
    return nullptr;
  }
  return &m_Sizes[m_Sizes.Count() - 1];
}

void DeviceFont::CloseSize(SizeEntry* entry) {
  if (m_Platform) m_Platform->CloseFont(entry->font);
  m_Sizes.EraseUnordered(static_cast<u32>(entry - &m_Sizes[0]));
}

u32 DeviceFont::UnitsPerEmTwips(u16 size) {
  SizeEntry* entry = OpenSize(size);
  return entry ? u32(entry->font->GetUnitsPerEm()) * 20 : 0;
}

GlyphRecord* DeviceFont::CachedGlyph(u16 code, u16 size) const {
  const OrderedTree::Node* node = m_Glyphs.Find(Key(code, size));
  return node ? static_cast<GlyphRecord*>(node->value) : nullptr;
}

u32 DeviceFont::TextureKey(u32 slot) const {
  slot &= 0xFF;
  return slot < m_Slots.Count() ? m_Slots[slot].key : 0;
}

s32 DeviceFont::TakeSlot(u32 key) {
  s32 free = -1;
  // Scans on after an idle slot is found, as a later slot may already hold the key. With slots {7,
  // 1} and {9, 0}, key 9 takes slot 1 again, while key 5 overwrites it.
  for (u32 i = 0; i < m_Slots.Count(); ++i) {
    if (m_Slots[i].key == key) {
      ++m_Slots[i].users;
      return static_cast<s32>(i);
    }
    if (free < 0 && m_Slots[i].users == 0) free = static_cast<s32>(i);
  }
  if (free >= 0) {
    m_Slots[u32(free)] = {key, 1};
    return free;
  }
  if (m_Slots.Count() < kMaxTextureSlots && m_Slots.Push({key, 1})) return static_cast<s32>(m_Slots.Count() - 1);
  return -1;
}

GlyphRecord* DeviceFont::CreateGlyph(u16 code, u16 size) {
  GlyphRecord* record = nullptr;
  if (SizeEntry* entry = OpenSize(size)) {
    GlyphDescription description;
    s32 result = -1;
    entry->font->GetGlyph(result, code, description);
    const s32 slot = result >= 0 ? TakeSlot(description.textureKey) : -1;
    if (slot >= 0) {
      record = static_cast<GlyphRecord*>(MemAlloc(&m_Owner, nullptr, sizeof(GlyphRecord), 0, 0));
      if (record) {
        record->code = code;
        record->slot = static_cast<u8>(slot);
        std::memcpy(record->floats, description.floats, sizeof(record->floats));
        std::memcpy(record->values, description.values, sizeof(record->values));
        record->useCount = 1;
        record->size = size;
        ++entry->glyphs;
      } else {
        --m_Slots[u32(slot)].users;
      }
    }
  }
  // A null record is inserted too: AcquireGlyph then finds the node and fails without asking the
  // host, until the font is destroyed.
  if (!m_Glyphs.Insert(Key(code, size), record) && record) {
    // Not remembered: give it all back rather than hand out a record nothing can find.
    --m_Slots[record->slot].users;
    if (SizeEntry* entry = FindSize(size)) --entry->glyphs;
    MemFree(record);
    record = nullptr;
  }
  return record;
}

bool DeviceFont::AcquireGlyph(u16 code, u16 size) {
  OrderedTree::Node* node = m_Glyphs.Find(Key(code, size));
  if (!node) return CreateGlyph(code, size) != nullptr;
  auto* record = static_cast<GlyphRecord*>(node->value);
  if (record) ++record->useCount;
  return record != nullptr;
}

void DeviceFont::ReleaseGlyph(u16 code, u16 size, GlyphQueue& queue) {
  GlyphRecord* record = CachedGlyph(code, size);
  if (!record || record->useCount == 0) return;
  if (--record->useCount == 0) {
    m_Queue = &queue;
    queue.Push(this, record);
  }
}

void DeviceFont::FreeGlyph(GlyphRecord* record) {
  if (!record || record->useCount != 0) return;
  const u16 code = record->code, size = record->size;
  m_Glyphs.Erase(Key(code, size));
  SizeEntry* entry = FindSize(size);
  if (entry) entry->font->ReleaseGlyph(code);
  // The slot keeps its key at zero users, so TakeSlot can match it again until another key claims
  // it.
  if (record->slot < m_Slots.Count() && m_Slots[record->slot].users) --m_Slots[record->slot].users;
  MemFree(record);
  if (entry && entry->glyphs && --entry->glyphs == 0) CloseSize(entry);
}

u16 DeviceFont::ScaledAdvance(u16 code, u16 size) {
  SizeEntry* entry = OpenSize(size);
  if (!entry) return 0;
  s32 result = -1, advance = 0;
  entry->font->GetAdvance(result, code, advance);
  if (result < 0) advance = 0;
  const u32 units = entry->font->GetUnitsPerEm();
  if (units == 0) return 0;
  // An advance of 1150 at size 12 with 2048 units per em gives 6.74; adding 0.5 and truncating
  // makes 7.
  return static_cast<u16>(static_cast<s32>(f64(advance) * size / units + 0.5));
}

void DeviceFont::ScaledMetrics(u16 size, s16& first, s16& second) {
  SizeEntry* entry = OpenSize(size);
  if (!entry) return;
  s32 result = -1, a = 0, b = 0;
  entry->font->GetMetrics(result, a, b);
  if (result < 0) return;
  const u32 units = entry->font->GetUnitsPerEm();
  if (units == 0) return;
  const f32 scale = f32(size) / f32(units);
  first = static_cast<s16>(static_cast<s32>(f32(a) * scale + 0.5f));
  second = static_cast<s16>(static_cast<s32>(f32(b) * scale + 0.5f));
}

}  // namespace Wisp
