// Device fonts: text in a font the movie does not embed, drawn with glyphs the host's
// platform object supplies. A device font opens one host font per pixel size, keeps each
// glyph record while text that shows it holds a use, shares glyph textures through at most
// 256 texture slots, and remembers failed requests (a null record) so the host is not
// asked again. Glyphs that no text uses go to the loaded movie's glyph queue and are freed
// only at the end of the next frame update, so a frame never loses a glyph it draws.
// Threads: under the player handle's lock.
#pragma once

#include "keel/core/types.h"
#include "wisp/port/hostresource.h"
#include "wisp/runtime/collections.h"
#include "wisp/runtime/orderedtree.h"
#include "wisp/runtime/sharedstring.h"

namespace Wisp {

class PlatformObject;
class DeviceFont;
class GlyphSource;

// A host glyph: its texture key and the placement the renderer of device text reads.
struct GlyphDescription {
  u32 textureKey = 0;
  f32 floats[4] = {};
  u16 values[4] = {};
};

// A font the host supplies, as a shared host resource: either one the platform object opened
// at one pixel size (the glyph operations below; every one answers through its first
// out-integer, negative: failed; the base fails everything), or a host font file (request
// kind 1) loaded as the plain file of its path and parsed when the bytes are ready (the file
// side, hostfiles.cpp): its glyphs then come from its glyph source, an atlas of glyph pages
// or a scalable source.
class HostFont : public HostResource {
 public:
  HostFont() : HostResource(Key(), kHostFont) {}
  explicit HostFont(const Key& key) : HostResource(key, kHostFont) {}
  ~HostFont() override;

  virtual u16 GetUnitsPerEm() { return 0; }
  // Two metrics in font units.
  virtual void GetMetrics(s32& result, s32& first, s32& second) {
    (void)first;
    (void)second;
    result = -1;
  }
  virtual void GetGlyph(s32& result, u16 code, GlyphDescription& out) {
    (void)code;
    (void)out;
    result = -1;
  }
  virtual void ReleaseGlyph(u16 code) { (void)code; }
  // The advance in font units.
  virtual void GetAdvance(s32& result, u16 code, s32& value) {
    (void)code;
    (void)value;
    result = -1;
  }

  // ---- the file side ----
  static constexpr s32 kBadFile = -24;
  static constexpr s32 kBadVersion = -25;

  // Starting: the plain file of the same resolved name becomes a child. Ready: its bytes
  // are parsed once (a negative status fails the font) and the file reference goes.
  void Open(DriveContext& context) override;
  void Poll(DriveContext& context) override;
  // Drops what loading produced: parsed fields, glyph source, kept block, file reference.
  void Close() override;
  // Parses a font file's bytes: 0, or -24 (a bad or short file, a source that cannot be
  // made) or -25 (an unknown version). The context, when given, opens the page images.
  s32 Parse(const u8* data, u32 size, DriveContext* context);

  GlyphSource* Source() const { return m_Source; }
  u8 Version() const { return m_Version; }
  bool Scalable() const { return m_Scalable != 0; }
  u8 Flag() const { return m_Flag; }
  // True with the code when the file declared a replacement code.
  bool ReplacementCode(u16& code) const {
    if (!m_ReplacementDeclared) return false;
    code = m_ReplacementCode;
    return true;
  }
  u32 KeptLength() const { return m_KeptLength; }
  s32 ParseStatus() const { return m_Status; }

 private:
  void DropSource();
  IntrusivePtr<HostResource> m_File;
  GlyphSource* m_Source = nullptr;
  void* m_Kept = nullptr;
  u32 m_KeptLength = 0;
  s32 m_Status = 0;
  u8 m_Version = 0;
  u8 m_Scalable = 0;
  u8 m_Flag = 0;
  u8 m_ReplacementDeclared = 0;
  u16 m_ReplacementCode = 0;
};

struct GlyphRecord {
  u16 code;
  u8 slot;  // texture slot index
  f32 floats[4];
  u16 values[4];
  u16 useCount;  // starts at 1
  u16 size;
};

// Glyph records released by text, freed at the end of the next frame update (at once while
// the player core is being destroyed). A record acquired again meanwhile is kept.
class GlyphQueue {
 public:
  explicit GlyphQueue(HeapOwner* owner = nullptr) : m_Entries(owner) {}
  ~GlyphQueue() { FreeAll(); }
  GlyphQueue(const GlyphQueue&) = delete;
  GlyphQueue& operator=(const GlyphQueue&) = delete;

  void Push(DeviceFont* font, GlyphRecord* record);
  // The end of a frame update.
  void FreeAll();
  // Drops the entries of a font that is going (its destructor frees their records).
  void Forget(const DeviceFont* font);
  u32 Count() const { return m_Entries.Count(); }

  bool immediate = false;  // set while the player core is destroyed

 private:
  struct Entry {
    DeviceFont* font;
    GlyphRecord* record;
  };
  PlayerArray<Entry> m_Entries;
};

class DeviceFont {
 public:
  static constexpr u32 kMaxTextureSlots = 256;
  static constexpr u32 kBold = 0x1;
  static constexpr u32 kItalic = 0x2;

  DeviceFont(PlatformObject* platform, HeapOwner* owner = nullptr);
  // Closes every size and frees every glyph record.
  virtual ~DeviceFont();
  DeviceFont(const DeviceFont&) = delete;
  DeviceFont& operator=(const DeviceFont&) = delete;

  // The family name as bytes up to and including a zero byte, then a 32-bit style word.
  // 0 when read; -1 when the data ends first.
  virtual s32 Read(const u8* data, u32 length);
  // The host font's units per em times 20; 0 when the size cannot be opened.
  virtual u32 UnitsPerEmTwips(u16 size);
  // The record of (code, size), or null (also for a remembered failure).
  virtual GlyphRecord* CachedGlyph(u16 code, u16 size) const;
  virtual u32 TextureKey(u32 slot) const;

  // True when a glyph record exists afterwards (one more use of it).
  bool AcquireGlyph(u16 code, u16 size);
  // One use fewer; the last hands the record to the queue.
  void ReleaseGlyph(u16 code, u16 size, GlyphQueue& queue);
  // From the queue: nothing when the record was acquired again; else the record goes and
  // a size whose last glyph this was closes its host font.
  void FreeGlyph(GlyphRecord* record);
  // The advance of the code at the size in pixels, rounded; 0 when anything fails.
  u16 ScaledAdvance(u16 code, u16 size);
  // The two metrics at the size in pixels; untouched when the host fails.
  void ScaledMetrics(u16 size, s16& first, s16& second);

  void SetFamily(const char16_t* name);
  u32 styleFlags = 0;
  u32 OpenSizes() const { return m_Sizes.Count(); }
  u32 TextureSlots() const { return m_Slots.Count(); }

 private:
  struct SizeEntry {
    u16 size;
    HostFont* font;
    u32 reserved;
    u32 glyphs;
  };
  struct TextureSlot {
    u32 key;
    u16 users;
  };
  static Keel::uptr Key(u16 code, u16 size) { return Keel::uptr(size) << 16 | code; }
  SizeEntry* OpenSize(u16 size);
  SizeEntry* FindSize(u16 size);
  void CloseSize(SizeEntry* entry);
  GlyphRecord* CreateGlyph(u16 code, u16 size);
  s32 TakeSlot(u32 key);

  PlatformObject* m_Platform;
  HeapOwner* m_Owner;
  GlyphQueue* m_Queue = nullptr;  // where released records wait
  SharedWideString m_Family;
  PlayerArray<SizeEntry> m_Sizes;
  OrderedTree m_Glyphs;
  PlayerArray<TextureSlot> m_Slots;
};

}  // namespace Wisp
