/*
 * Turns the loaded bytes of font files and atlas indexes into glyph tables, device fonts and named
 * sub-images. Both resource types take the same path: Open requests the plain file under the same
 * key and holds it in m_File, and the first Poll after that takes it out, parses it and records
 * the status. A negative status marks the resource failed. Font parsing picks one of two glyph
 * sources from the nominal size and lets it read the middle of the stream, so each source must
 * leave the stream exactly at the end of its body for the trailing fields to be read correctly.
 */
#include "wisp/api/hostfiles.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "wisp/core/streamreader.h"
#include "wisp/port/system.h"
#include "wisp/runtime/heap.h"
#include "wisp/runtime/memory.h"

namespace Wisp {

namespace {

template <class T, class... Args>
T* HeapNew(Args&&... args) {
  void* memory = MemAlloc(nullptr, nullptr, sizeof(T), 0, 0);
  return memory ? new (memory) T(static_cast<Args&&>(args)...) : nullptr;
}

// The destructor call is virtual for a GlyphSource, so a base pointer destroys the whole derived
// object before its block is freed.
template <class T>
void HeapDelete(T* object) {
  if (!object) return;
  object->~T();
  MemFree(object);
}

// A zero-terminated text at the stream's position, the stream moved past its zero. False
// (the stream marked overrun) when no zero comes before the end.
bool ReadText(BitReader& stream, const char*& text, u32& length) {
  const u8* start = stream.Data() + stream.Position();
  const u32 remaining = stream.Remaining();
  const void* zero = remaining ? std::memchr(start, 0, remaining) : nullptr;
  if (!zero) {
    // Skipping one byte more than remains is what sets the overrun mark.
    stream.Skip(remaining + 1);
    return false;
  }
  // The text points into the stream's own bytes, so it is usable only while those bytes are
  // loaded. For "ab" the length is 2 and the stream moves 3.
  text = reinterpret_cast<const char*>(start);
  length = static_cast<u32>(static_cast<const u8*>(zero) - start);
  stream.Skip(length + 1);
  return true;
}

// The bits are copied rather than the pointer cast, which keeps to the aliasing rules: 0x3F800000
// becomes 1.0.
f32 ReadFloat(BitReader& stream) {
  const u32 bits = stream.ReadU32();
  f32 value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Opens a plain file named by a file as a child of the resource being driven; null when
// there is nothing to open it through or it failed (the opening resource is then marked).
HostResource* OpenNamedFile(DriveContext* context, const char* name, u32 length) {
  if (!context || !context->opening) return nullptr;
  std::string path(name, length);
  HostResource::Key key;
  if (!ResolveRequestPath(context->handle, HostResource::kFileRequest, path.c_str(), key)) {
    context->opening->SetState(HostResource::kFailed);
    return nullptr;
  }
  IntrusivePtr<HostResource> file = GetOrCreateResource(HostResource::kDataSource, key, context);
  HostResource* out = file.Get();
  // The local pointer drops its reference on return, so this one is added for the caller, who must
  // release it.
  if (out) out->AddRef();
  return out;
}

// Code, page, four floats and four 16-bit numbers: 27 bytes for each glyph in the file, whatever
// the padding of AtlasGlyph.
constexpr u32 kGlyphBytes = 2 + 1 + 16 + 8;
// The smallest possible entry, 29 bytes: an empty name is just its zero, then two 16-bit and six
// 32-bit values.
constexpr u32 kEntryBytes = 1 + 4 + 24;

}  // namespace

// ---- atlas fonts ----

AtlasFont::~AtlasFont() {
  for (u32 i = 0; i < m_Pages.Count(); ++i)
    if (m_Pages[i]) m_Pages[i]->Release();
}

s32 AtlasFont::ReadBody(BitReader& stream, DriveContext* context, u32 version) {
  for (u32 page = 0; page < m_PageCount; ++page) {
    const char* name = nullptr;
    u32 length = 0;
    if (!ReadText(stream, name, length)) return HostFont::kBadFile;
    HostResource* image = OpenNamedFile(context, name, length);
    // A null image is pushed too, so that an index in m_Pages stays the page number. Once pushed,
    // the reference belongs to the array and the destructor releases it.
    if (!m_Pages.Push(image)) {
      if (image) image->Release();
      return HostFont::kBadFile;
    }
  }
  // The table is sized from the count only once the bytes for it are there.
  if (u64(m_GlyphCount) * kGlyphBytes > stream.Remaining()) return HostFont::kBadFile;
  if (!m_Glyphs.Reserve(m_GlyphCount, 0, true)) return HostFont::kBadFile;
  for (u32 i = 0; i < m_GlyphCount; ++i) {
    AtlasGlyph glyph;
    glyph.code = stream.ReadU16();
    glyph.page = stream.ReadU8();
    glyph.ua = ReadFloat(stream);
    glyph.va = ReadFloat(stream);
    glyph.ub = ReadFloat(stream);
    glyph.vb = ReadFloat(stream);
    // Stored offsets are 2 too large: a stored 5 gives 3, and a stored 0 gives -2.
    glyph.x = static_cast<s16>(stream.ReadU16() - 2);
    glyph.y = static_cast<s16>(stream.ReadU16() - 2);
    glyph.width = static_cast<s16>(stream.ReadU16());
    glyph.height = static_cast<s16>(stream.ReadU16());
    if (glyph.page >= m_PageCount || glyph.width < 0 || glyph.height < 0) return HostFont::kBadFile;
    // Equal neighbouring codes pass; only a decrease fails, because Glyph bisects the table and
    // needs it in order.
    if (version >= 4 && i > 0 && glyph.code < m_Glyphs[i - 1].code) return HostFont::kBadFile;
    m_Glyphs.Push(glyph);
  }
  if (version < 4)
    std::sort(m_Glyphs.Data(), m_Glyphs.Data() + m_Glyphs.Count(),
              [](const AtlasGlyph& a, const AtlasGlyph& b) { return a.code < b.code; });
  return stream.Overrun() ? HostFont::kBadFile : 0;
}

bool AtlasFont::GetGlyph(u16 code, u16, AtlasGlyph& out) const {
  const AtlasGlyph* glyph = Glyph(code);
  if (!glyph) return false;
  out = *glyph;
  return true;
}

bool AtlasFont::SetPageTexture(u8 page, const Bitmap* texture) {
  if (page >= m_PageCount) return false;
  // Fills the gap with nulls up to the page: setting page 3 in an empty array pushes four, and
  // pages 0 to 2 stay without a texture.
  while (m_PageTextures.Count() <= page)
    if (!m_PageTextures.Push(nullptr)) return false;
  m_PageTextures[page] = texture;
  return true;
}

const AtlasGlyph* AtlasFont::Glyph(u16 code) const {
  if (!m_Glyphs.Count()) return nullptr;
  s32 low = 0;
  // The bounds are signed because high reaches -1 when the code is below the first one; an
  // unsigned value would wrap and the loop would run on.
  s32 high = static_cast<s32>(m_Glyphs.Count()) - 1;
  while (low <= high) {
    // With codes 65, 66, 70 and 70 wanted, middle is 1, 66 is too small, low becomes 2 and the
    // next step finds it.
    const s32 middle = low + (high - low) / 2;
    const u16 found = m_Glyphs[static_cast<u32>(middle)].code;
    if (found == code) return &m_Glyphs[static_cast<u32>(middle)];
    if (found < code)
      low = middle + 1;
    else
      high = middle - 1;
  }
  return nullptr;
}

// ---- scalable sources ----

ScalableGlyphSource::ScalableGlyphSource() : m_Font(System::GetPlatformObject()) {}

ScalableGlyphSource::~ScalableGlyphSource() = default;

s32 ScalableGlyphSource::ReadBody(BitReader& stream, DriveContext*, u32) {
  const u8* start = stream.Data() + stream.Position();
  const u32 remaining = stream.Remaining();
  if (m_Font.Read(start, remaining) < 0) return HostFont::kBadFile;
  u32 name = 0;
  while (start[name]) ++name;
  // The font read the bytes directly, not through the stream, so the stream is moved here past the
  // name, its zero and the four-byte style word: 9 bytes for "Sans".
  stream.Skip(name + 1 + 4);
  return 0;
}

bool ScalableGlyphSource::GetGlyph(u16 code, u16 pixelSize, AtlasGlyph& out) const {
  const GlyphRecord* record = m_Font.CachedGlyph(code, pixelSize);
  if (!record) return false;
  out.code = code;
  // This is the device font's slot, not an index into page images; PageTexture returns null for
  // it.
  out.page = record->slot;
  out.ua = record->floats[0];
  out.va = record->floats[1];
  out.ub = record->floats[2];
  out.vb = record->floats[3];
  out.x = static_cast<s16>(record->values[0]);
  out.y = static_cast<s16>(record->values[1]);
  out.width = static_cast<s16>(record->values[2]);
  out.height = static_cast<s16>(record->values[3]);
  return true;
}

void ScalableGlyphSource::ReleaseGlyph(u16 code, u16 pixelSize) {
  // The queue lives only for this call, so whatever the font puts in it is freed before returning.
  GlyphQueue queue;
  queue.immediate = true;
  m_Font.ReleaseGlyph(code, pixelSize, queue);
  queue.FreeAll();
}

// ---- host font files ----

HostFont::~HostFont() { HostFont::Close(); }

void HostFont::DropSource() {
  HeapDelete(m_Source);
  m_Source = nullptr;
}

void HostFont::Open(DriveContext& context) {
  m_File = GetOrCreateResource(kDataSource, GetKey(), &context);
  if (!m_File) SetState(kFailed);
}

void HostFont::Poll(DriveContext& context) {
  if (!m_File) return;  // parsed already: the children it opened have finished
  // Moving the pointer out empties m_File, which makes later polls return early, while the local
  // reference keeps the bytes alive during the parse.
  IntrusivePtr<HostResource> file = std::move(m_File);
  m_Status = Parse(static_cast<const u8*>(file->DataAddress()), file->DataSize(), &context);
  if (m_Status < 0) SetState(kFailed);
}

void HostFont::Close() {
  DropSource();
  MemFree(m_Kept);
  m_Kept = nullptr;
  m_KeptLength = 0;
  m_File.ReleaseAtomic();
  m_Version = m_Scalable = m_Flag = m_ReplacementDeclared = 0;
  m_ReplacementCode = 0;
}

s32 HostFont::Parse(const u8* data, u32 size, DriveContext* context) {
  if (!data || size < 2) return kBadFile;
  BitReader stream(data, 0, size);
  const u32 version = stream.ReadU8();
  if (version < 1 || version > 10 || version == 6) return kBadVersion;
  m_Version = static_cast<u8>(version);
  const u16 nominal = stream.ReadU16();
  const u8 pages = stream.ReadU8();
  const u16 glyphs = stream.ReadU16();
  if (version >= 2) stream.Skip(stream.ReadU16());
  if (version >= 3) {
    const u32 length = stream.ReadU32();
    // Checked before allocating, so a false length cannot ask for more memory than the file has
    // bytes.
    if (stream.Overrun() || length > stream.Remaining()) return kBadFile;
    void* block = length ? MemAlloc(nullptr, nullptr, length, 0, 0) : nullptr;
    if (length && !block) return kBadFile;
    if (length) std::memcpy(block, data + stream.Position(), length);
    stream.Skip(length);
    // The old block goes only after the new one is filled; a failed allocation leaves it in place.
    MemFree(m_Kept);
    m_Kept = block;
    m_KeptLength = length;
  }
  if (stream.Overrun()) return kBadFile;

  GlyphSource* source = nullptr;
  if (nominal) {
    source = HeapNew<AtlasFont>(nominal, pages, glyphs);
    m_Scalable = 0;
  } else {
    // A scalable font has no pages or glyph table, so a nominal size of 0 with either count set is
    // rejected.
    if (pages || glyphs) return kBadFile;
    source = HeapNew<ScalableGlyphSource>();
    m_Scalable = 1;
  }
  // A source that cannot be made fails the font.
  if (!source) return kBadFile;
  DropSource();
  // Stored before its body is read, so a source that fails halfway is still owned and DropSource
  // frees it.
  m_Source = source;
  const s32 status = source->ReadBody(stream, context, version);
  if (status < 0) return status;

  if (version >= 7) m_Flag = stream.ReadU8() == 1 ? 1 : 0;
  if (version == 8) stream.Skip(2);
  if (version >= 8) {
    const u8 marker = stream.ReadU8();
    // Any marker but 0 is followed by a code, which must be read to keep the stream in step.
    // Marker 2 with code 63 stores 63 but leaves the replacement undeclared.
    if (marker) m_ReplacementCode = stream.ReadU16();
    m_ReplacementDeclared = marker == 1 ? 1 : 0;
  }
  if (version >= 9) stream.Skip(1);
  return stream.Overrun() ? kBadFile : status;
}

// ---- image atlases ----

const AtlasEntry* FindNamedEntry(const char* name, const PlayerArray<AtlasEntry>& entries) {
  // A null name on either side is compared as the empty text.
  const char* wanted = name ? name : "";
  for (u32 i = 0; i < entries.Count(); ++i) {
    const char* entryName = entries[i].name.Data() ? entries[i].name.Data() : "";
    if (StrCmpNoCase(entryName, wanted) == 0) return &entries[i];
  }
  return nullptr;
}

ImageAtlas::~ImageAtlas() {
  // Close leaves the atlas image held, so the destructor releases it separately.
  ImageAtlas::Close();
  m_Image.ReleaseAtomic();
}

void ImageAtlas::Open(DriveContext& context) {
  m_File = GetOrCreateResource(kDataSource, GetKey(), &context);
  if (!m_File) SetState(kFailed);
}

void ImageAtlas::Poll(DriveContext&) {
  if (!m_File) return;
  IntrusivePtr<HostResource> file = std::move(m_File);
  m_Status = Parse(static_cast<const u8*>(file->DataAddress()), file->DataSize());
  if (m_Status < 0) SetState(kFailed);
}

void ImageAtlas::Close() {
  m_Entries.Clear();
  m_File.ReleaseAtomic();
  m_Version = 0;
}

s32 ImageAtlas::Parse(const u8* data, u32 size) {
  if (!data || size < 2) return kShortIndex;
  BitReader stream(data, 0, size);
  const u32 version = stream.ReadU8();
  if (version != 1) return kBadVersion;
  m_Version = static_cast<u8>(version);
  const u16 count = stream.ReadU16();
  // Tests the count against the smallest entry size before reserving: 3 entries need at least 87
  // bytes left. Longer names can still run out, which the checks in the loop catch.
  if (stream.Overrun() || u64(count) * kEntryBytes > stream.Remaining()) return kShortIndex;
  m_Entries.Clear();
  if (!m_Entries.Reserve(count, 0, true)) return kShortIndex;
  for (u32 i = 0; i < count; ++i) {
    const char* name = nullptr;
    u32 length = 0;
    if (!ReadText(stream, name, length)) return kShortIndex;
    AtlasEntry entry;
    if (!entry.name.Assign(name, length)) return kShortIndex;
    for (u16& value : entry.values) value = stream.ReadU16();
    for (s32& value : entry.matrix) value = static_cast<s32>(stream.ReadU32());
    // Checked before the push, so an entry cut off by the end of the data is not added.
    if (stream.Overrun()) return kShortIndex;
    m_Entries.Push(entry);
  }
  return 0;
}

}  // namespace Wisp
