// The texture object: description, sampler, need counting and release. The image file and
// the loader callbacks are in rx3_textureimage.cpp, the device texture and uploads in
// rx3_textureupload.cpp.
#include "contrib/rx3/sources/textures/rx3_texture.h"

#include <cstring>

#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/textures/rx3_font.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/big/interface.h"
#include "engine/base/loa/interface.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_state.h"
#include "engine/grd/grd_textures.h"
#include "keel/memory/ref32.h"

RX3_TextureQualitySettings RX3_TextureQuality = {0.0f, 7, 0};
void* TextureDeferralService = nullptr;

namespace {

bool IsPowerOfTwo(u32 value) { return value && !(value & (value - 1)); }

// Rounds down: 128 gives 7 and 200 gives 7 as well. Both 0 and 1 give 0.
u32 Log2(u32 value) {
  u32 bits = 0;
  while (value > 1) {
    value >>= 1;
    ++bits;
  }
  return bits;
}

}  // namespace

// ---- formats ----

u32 RX3_FormatBitsPerPixel(u32 format) {
  switch (format) {
    case 0: case 2: case 4: case 8: case 13: case 15: case 16:
      return 32;
    case 1: case 7: case 12: case 14: case 19: case 20: case 25:
      return 16;
    case 3: case 5: case 24:
      return 64;
    case 6:
      return 128;
    case 9: case 31: case 35: case 36:
      return 4;
    case 10: case 11: case 17: case 18: case 32:
      return 8;
    default:
      // A code without an entry counts 0 bits, which makes RX3_LevelSize answer 0 for it.
      return 0;
  }
}

bool RX3_IsBlockFormat(u32 format) {
  return format == 9 || format == 10 || format == 11 || format == 31 || format == 32 || format == 35 ||
         format == 36;
}

// Bytes of one level. A block covers 4 by 4 pixels, so it takes 16 * bits / 8 = 2 * bits bytes: 64
// by 32 at 4 bits is 16 * 8 blocks of 8 bytes, 1024 in all. A side below 4 still counts one block,
// so a 2 by 2 level takes 8 bytes. The 64-bit product keeps large sizes from wrapping.
u64 RX3_LevelSize(u32 format, u32 width, u32 height) {
  const u64 bits = RX3_FormatBitsPerPixel(format);
  if (RX3_IsBlockFormat(format)) {
    const u64 across = width / 4 ? width / 4 : 1;
    const u64 down = height / 4 ? height / 4 : 1;
    return across * down * 2 * bits;
  }
  return static_cast<u64>(width) * bits * height / 8;
}

u32 RX3_SourceImage::RawSize() const {
  u32 size = 0;
  // The raw data begins with its own size in four bytes; they are copied out so that the pointer
  // needs no alignment.
  if (raw) std::memcpy(&size, raw, 4);
  return size;
}

void RX3_FreeSourceImage(RX3_SourceImage* image) {
  if (!image) return;
  if (image->levels) {
    // The level array holds one entry for each level of each face. The data behind the entries
    // goes first, since the array is the only record of it.
    const u32 entries = static_cast<u32>(image->levelCount) * image->faceCount;
    for (u32 i = 0; i < entries; ++i)
      if (image->levels[i].data) mem::AllocatorFree(image->levels[i].data);
    mem::AllocatorFree(image->levels);
  }
  if (image->raw) mem::AllocatorFree(image->raw);
  mem::AllocatorFree(image);
}

// ---- construction and lifetime ----

RX3_Texture::RX3_Texture() : m_ImageKey(big::InvalidResourceKey) {}

// When Release deletes the object it has already cleared the group, deferred level, holder and
// sampler, so those steps find nothing left. The source image and the font are given back only by
// Release, not here.
RX3_Texture::~RX3_Texture() {
  LeaveGroup();
  if (!(m_Flags & RX3_kTexSharedTarget)) FreeDeviceTexture();
  m_DeviceTexture = nullptr;
  if (m_DeferredLevel) mem::AllocatorFree(m_DeferredLevel);
  DropSourceHolder();
  DropSampler();
}

void RX3_Texture::ReturnToTable() { RX3_TextureTable::ReturnTexture(this); }

bool RX3_Texture::Release(bool throughLoader) {
  loa::Interface* loader = loa::GetInterface();
  // When the loader does not let go of the texture, nothing has been touched yet and the caller
  // gets false. After an answer of true the object no longer exists.
  if (!(m_Flags & RX3_kTexNoLoaderRelease) && throughLoader && loader && !loader->Release(this)) return false;
  if (!(m_Flags & RX3_kTexSharedTarget)) FreeDeviceTexture();
  m_DeviceTexture = nullptr;
  LeaveGroup();
  if (m_DeferredLevel) mem::AllocatorFree(m_DeferredLevel);
  m_DeferredLevel = nullptr;
  DropSourceHolder();
  if (RX3_SourceImage* image = GetSourceImage()) {
    // The image was registered with the loader, so it is freed only when the loader agrees to let
    // it go; without a loader it is freed directly. The font below follows the same rule.
    if (!loader || loader->Release(image)) RX3_FreeSourceImage(image);
    m_SourceImageRef = 0;
  }
  if (RX3_Font* font = GetFont()) {
    if (!loader || loader->Release(font)) RX3_FreeFont(font);
    m_FontRef = 0;
  }
  DropSampler();
  delete this;
  return true;
}

void RX3_Texture::DropSampler() {
  if (m_Sampler) m_Sampler->Release();  // frees itself at the last use
  m_Sampler = nullptr;
}

void RX3_Texture::DropSourceHolder() {
  if (!m_Holder) return;
  // Only a source made by Load is owned, and it is stopped before it is deleted. One given through
  // SetSource belongs to its caller and is merely forgotten.
  if (m_Holder->source && m_Holder->owned) {
    m_Holder->source->Stop();
    delete m_Holder->source;
  }
  delete m_Holder;
  m_Holder = nullptr;
}

void RX3_Texture::JoinGroup(RX3_TextureGroup* group) {
  // Leaving first keeps the counts right even when the texture joins the group it is already in:
  // the count drops by one and rises again.
  LeaveGroup();
  m_Group = group;
  if (group) ++group->count;
}

void RX3_Texture::LeaveGroup() {
  if (!m_Group) return;
  --m_Group->count;
  m_Group = nullptr;
}

// ---- usage and dynamic sources ----

void RX3_Texture::SetUsage(u32 usage, u32 sourceKind) {
  // The bits are tested in the order 0x1, 0x8, 0x4 and the first one set decides, so usage 0x9
  // gives a static texture. With none of them set nothing changes.
  if (usage & 0x1) {
    DropSourceHolder();
    m_Flags = (m_Flags & ~RX3_kTexDynamic) | RX3_kTexStatic;
  } else if (usage & 0x8) {
    m_Flags &= ~RX3_kTexStatic;
    if (!m_Holder) m_Holder = new SourceHolder{nullptr, sourceKind, false};
    m_Flags |= RX3_kTexDynamic;
    // Starting values for a texture that has no image file; when SetUsage is called from Load,
    // LoadImageSettings then replaces them with the file's.
    m_Width = 128;
    m_Height = 128;
    m_Format = 0;
  } else if (usage & 0x4) {
    DropSourceHolder();
    m_Flags = (m_Flags & ~(RX3_kTexStatic | RX3_kTexDynamic)) | RX3_kTexRender;
  }
}

void RX3_Texture::SetSource(RX3_TextureSource* source) {
  if (!source) {
    DropSourceHolder();
    m_Flags &= ~RX3_kTexDynamic;
    return;
  }
  if (m_Holder && m_Holder->source != source) {
    // The kind is saved before the holder is dropped, so that it survives a change of source.
    const u32 kind = m_Holder->kind;
    DropSourceHolder();
    m_Holder = new SourceHolder{source, kind, false};
  } else if (!m_Holder) {
    m_Holder = new SourceHolder{source, 0, false};
  }
  // A source that already has a texture keeps it, so one source can feed several textures while
  // being bound to the first.
  if (!source->m_Texture) source->m_Texture = this;
  m_Flags |= RX3_kTexDynamic;
}

void RX3_Texture::NotifySource(u32 value) {
  if (RX3_TextureSource* source = GetSource()) source->Notify(value);
}

RX3_Font* RX3_Texture::GetFont() const { return static_cast<RX3_Font*>(Keel::FromRef32(m_FontRef)); }

RX3_SourceImage* RX3_Texture::GetSourceImage() const {
  return static_cast<RX3_SourceImage*>(Keel::FromRef32(m_SourceImageRef));
}

void RX3_Texture::SetSourceImage(RX3_SourceImage* image) { m_SourceImageRef = Keel::ToRef32(image); }

// ---- description ----

void RX3_Texture::Load(StreamReader& reader, u32 version) {
  // The fields have no tags, so each skip and read must follow the layout of the file's version
  // exactly; one wrong length would shift everything after it.
  if (version < 10) return;
  RX3_FileReader in(reader);
  if (version == 10) in.Skip(8);
  u32 flags = 0;
  in.U32(&flags);
  if (version < 12) flags &= 0x5FEFF8FFu;
  if (version < 15) flags &= ~0x410u;
  if (version >= 16) {
    in.U8(&m_FilterBits);
    in.U8(&m_DimensionKind);
  } else {
    // Before version 16 the filter and the dimension kind were kept in the flags. For example
    // 0x0A000000 holds 0x2000000 and 0x8000000, which become filter bits 1 and 4, so 5.
    m_FilterBits = static_cast<u8>(((flags & 0x2000000) ? 1 : 0) | ((flags & 0x4000000) ? 2 : 0) |
                                   ((flags & 0x8000000) ? 4 : 0));
    if (flags & 0x200000) m_DimensionKind = RX3_kDimCube;
    else if (flags & 0x40000000) m_DimensionKind = RX3_kDimVolume;
    // Clears the flag bits just converted, together with 0xC00000 and 0x80, so that they are not
    // taken for flags of the newer layout.
    flags &= 0xB11FFF7Fu;
  }
  m_Flags = flags;
  // Must come before LoadImageSettings: for a dynamic texture it sets a size and format of its
  // own, which would otherwise overwrite those of the file.
  SetUsage(flags, 2);
  LoadImageSettings(reader, version);

  in.Skip(8);
  if (version > 16) in.Skip(4);
  if (m_Flags & RX3_kTexStatic) in.Skip(version < 11 ? 4 : 9);
  if (m_Flags & RX3_kTexDynamic) {
    u32 kind = 0;
    in.U32(&kind);
    RX3_TextureSource* source = nullptr;
    if (kind < RX3_kTextureSourceKinds && RX3_TextureSourceFactories[kind]) {
      source = RX3_TextureSourceFactories[kind]->Create(this);
      if (source) source->Load(reader, nullptr);
    } else {
      // Unknown kinds (0, 7 and above) become view points and read nothing.
      kind = 2;
      if (RX3_TextureSourceFactories[2]) source = RX3_TextureSourceFactories[2]->Create(this);
    }
    if (!m_Holder) m_Holder = new SourceHolder{nullptr, kind, false};
    m_Holder->kind = kind;
    if (source) {
      // A source left from an earlier load is stopped and deleted before its place in the holder
      // is taken.
      if (m_Holder->source && m_Holder->owned) {
        m_Holder->source->Stop();
        delete m_Holder->source;
      }
      if (!source->m_Texture) source->m_Texture = this;
      m_Holder->source = source;
      m_Holder->owned = true;
      m_Flags |= source->GetUsageFlags();
    }
  }
  // The flags tested here include those the source has just added, so this line has to stay after
  // the source is made.
  if (m_Flags & RX3_kTexSourceClass2) in.Skip(8);
  if (version < 12 && (m_Flags & RX3_kTexDescFlag20000000)) in.Skip(8);
  if (version >= 14) {
    in.Vector4(m_ColourScale);
    in.Vector4(m_ColourOffset);
  }
  in.U32(&m_ImageKey);
  if (version == 18) in.Skip(4);
}

void RX3_Texture::LoadImageSettings(StreamReader& reader, u32 version) {
  // A second wrapper over the same stream: the position is shared, so Load goes on where this
  // method stops.
  RX3_FileReader in(reader);
  in.U16(&m_Width);
  in.U16(&m_Height);
  // A cube may be described as a strip of six faces, for example 64 by 384; the height of one
  // face, 64, is what the rest of the code expects.
  if (IsCube() && m_Height == 6 * static_cast<u32>(m_Width)) m_Height = m_Width;
  in.U8(&m_Format);
  in.U8(&m_FileByte);
  in.Skip(1);
  if (version > 12) in.Skip(1);
  in.U8(&m_AddressU);
  in.U8(&m_AddressV);
  u32 fontKey = 0;
  in.U32(&fontKey);
  if (fontKey != big::NullKey) {
    if (loa::Interface* loader = loa::GetInterface()) loader->Request(fontKey, &m_FontRef, RX3_FontLoader, 0, 1);
  }
  in.U32(&m_FileWord);
  u16 levelSettings = 0;
  // Only the low byte is the level limit: 0x0305 gives 5. A limit of 0 means none.
  if (in.U16(&levelSettings)) m_MaxLevelCount = static_cast<u8>(levelSettings & 0xFF);
  UpdateSampler();
}

// ---- levels ----

u32 RX3_Texture::GetMaxLevels() const {
  if (m_MipMode == 1 || !IsPowerOfTwo(m_Width) || !IsPowerOfTwo(m_Height)) return 1;
  const u32 w = Log2(m_Width);
  const u32 h = Log2(m_Height);
  u32 levels = (w < h ? w : h) + 1;
  if (IsCube() && levels > 5) levels = 5;
  if (m_MaxLevelCount && levels > m_MaxLevelCount) levels = m_MaxLevelCount;
  return levels;
}

u32 RX3_Texture::GetFaceCount() const {
  // The slices of a volume are known only from the device texture, so the answer is 0 until there
  // is one.
  if (m_DimensionKind == RX3_kDimVolume) return m_DeviceTexture ? GRD_TexDepth(m_DeviceTexture->m_Desc.format) : 0;
  return IsCube() ? 6 : 1;
}

// ---- sampler ----

void RX3_Texture::SetFilterBits(u32 value, u32 mask) {
  // The mask clears bits before the value is added, so mask 0 only adds: filter 1 with value 4
  // becomes 5, while mask 7 would leave 4.
  const u8 bits = static_cast<u8>((m_FilterBits & ~mask) | value);
  if (bits == m_FilterBits) return;
  m_FilterBits = bits;
  UpdateSampler();
}

void RX3_Texture::UpdateSampler() {
  const bool cube = IsCube();
  // Cubes ignore the address modes of the file and use mode 0 on both axes.
  BuildSamplerState(m_FilterBits, cube ? 0 : m_AddressU, cube ? 0 : m_AddressV, m_MipMode != 1);
}

void RX3_Texture::BuildSamplerState(u32 filterBits, u32 addressU, u32 addressV, bool mipFiltering) {
  RX3_MakeSamplerState(&m_Sampler, addressU, addressV, filterBits, mipFiltering ? 1 : 0, 0);
}

void RX3_MakeSamplerState(GRD_SamplerState** holder, u32 addressU, u32 addressV, u32 filterFlags, u32 mips, u32) {
  if (!holder) return;
  GRD_SamplerDesc desc;
  desc.Init();
  // Without flag 1 the filter is 1 whatever else is set. Otherwise 2 and 4 choose, together giving
  // 7, and the mip setting counts only when both are absent: flags 1 give 4 with mips and 3
  // without.
  if (!(filterFlags & 1)) desc.filter = 1;
  else if ((filterFlags & 6) == 6) desc.filter = 7;
  else if (filterFlags & 2) desc.filter = 6;
  else if (filterFlags & 4) desc.filter = 5;
  else desc.filter = mips ? 4 : 3;
  // Modes above 4 are ignored and leave the value that Init set.
  if (addressU <= 4) desc.addressU = static_cast<u8>(addressU);
  if (addressV <= 4) desc.addressV = static_cast<u8>(addressV);
  desc.maxAnisotropy = static_cast<u8>(RX3_TextureQuality.anisotropy);
  std::memcpy(&desc.mipBias, &RX3_TextureQuality.lodBias, 4);
  if (*holder) {
    const GRD_SamplerDesc& held = (*holder)->desc;
    // A held state that already matches is kept, so UpdateSampler can be called freely without a
    // new lookup in the device's cache.
    if (held.filter == desc.filter && held.addressU == desc.addressU && held.addressV == desc.addressV &&
        held.maxAnisotropy == desc.maxAnisotropy && held.mipBias == desc.mipBias)
      return;
  }
  GRD_Device* device = GRD_GetDevice();
  if (!device) return;
  GRD_SamplerState* made = device->GetStateCache().GetSamplerState(desc);
  if (*holder) (*holder)->Release();  // frees itself at the last use
  *holder = made;
}

// ---- need counting ----

void RX3_Texture::SetNeeded(bool needed) {
  // Needs are counted, and the table hears only of the first one and of the last withdrawal: two
  // users give counts 1, 2, 1, 0 and one call each way. Each need must be matched by one
  // withdrawal; extra withdrawals at 0 are ignored.
  if (!m_Deferred || !m_Streamable) return;
  if (needed) {
    if (++m_NeedCount == 1) RX3_TextureTable::AddNeeded(this);
  } else if (m_NeedCount > 0) {
    if (--m_NeedCount == 0) RX3_TextureTable::RemoveNeeded(this);
  }
}

RX3_DeferredLevel* RX3_Texture::DeferLevel(u8 format, u16 width, u16 height, u32 start, u32 end, u32 imageKey) {
  // The record is allocated once and overwritten by later calls. When memory runs out the answer
  // is null and m_Deferred stays as it was; setting it is what lets SetNeeded begin to count.
  if (!m_DeferredLevel) {
    m_DeferredLevel = static_cast<RX3_DeferredLevel*>(mem::AllocatorAlloc(sizeof(RX3_DeferredLevel), 4));
    if (!m_DeferredLevel) return nullptr;
    *m_DeferredLevel = {};
  }
  m_DeferredLevel->imageKey = imageKey;
  m_DeferredLevel->format = format;
  m_DeferredLevel->width = width;
  m_DeferredLevel->height = height;
  m_DeferredLevel->start = start;
  m_DeferredLevel->end = end;
  m_Deferred = 1;
  return m_DeferredLevel;
}

// ---- the description loader ----

RX3_Texture* LoadTextureReference(u32 key) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!files || !files->OpenFile(key, &stream, 0) || !stream) return nullptr;
  StreamReader reader(stream, false);
  DataFileHeader header(true);
  RX3_Texture* texture = nullptr;
  // Unlike a font, a texture whose header is cut or whose payload is empty gives null rather than
  // a default object. The file is handed back in either case.
  if (header.Read(reader) == DataFileHeader::kSize && header.PayloadSize() != 0) {
    texture = new RX3_Texture;
    texture->SetLoaded(key, header.PayloadSize());
    texture->Load(reader, header.Version());
  }
  files->ReleaseFile(stream);
  return texture;
}

void* RX3_TextureLoader(loa::RequestSlot* slot) { return slot ? LoadTextureReference(slot->key) : nullptr; }
