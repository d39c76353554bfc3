/*
 * Serves what the movie player asks of its host: file bytes, images, bitmap and gradient textures,
 * fonts and videos. WispPlatform makes the objects, and each of them does its work inside the call
 * that starts it and reports through a result or a state. Names become 32-bit resource keys:
 * hexadecimal digits are the key itself, and files and fonts may also go through the module data's
 * key map. Textures built from pixels pass through MakeTexture and are released by the source that
 * holds them. Video calls run under the video module's instance lock, because movies may advance
 * on the job worker.
 */
#include "engine/ui/wispplatform.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/vid/sources/common/videoplayer/videomodule.h"
#include "contrib/vid/sources/videoplayer/videoplayer_player.h"
#include "engine/base/big/fileofkey.h"
#include "engine/base/big/interface.h"
#include "engine/base/image/imagebuffer.h"
#include "engine/base/image/jpegdecoder.h"
#include "engine/base/loa/interface.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/str/strutil.h"
#include "engine/base/stream/datastream.h"
#include "engine/ui/classes/videoplayer.h"
#include "engine/ui/wispmoduledata.h"
#include "engine/ui/wispplayer.h"
#include "wisp/api/hostfiles.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/display/bitmap.h"
#include "wisp/port/gradientrecord.h"

namespace {

// Tells a key written in hexadecimal from a name that needs a lookup. A word made only of such
// digits counts as a key: "face" is parsed as a number and never reaches the key map. Null and
// empty names answer false.
bool AllHex(const char* name) {
  if (!name || !*name) return false;
  for (const char* at = name; *at; ++at)
    if (!std::isxdigit(static_cast<unsigned char>(*at))) return false;
  return true;
}

// The low byte of each character, cut to the buffer.
void Narrow(char* out, u32 capacity, const char16_t* text) {
  // A null text gives an empty string. The ending zero is written in every case, so the capacity
  // must be at least 1. Characters above 0xFF lose their high byte: U+0141 comes out as 0x41, "A".
  u32 n = 0;
  while (text && text[n] && n + 1 < capacity) {
    out[n] = static_cast<char>(text[n] & 0xFF);
    ++n;
  }
  out[n] = 0;
}

// Every byte of a key's file.
WispResourceBytes* ReadResource(u32 key) {
  u8* bytes = nullptr;
  u32 size = 0;
  const auto place = [](u32 n, void* context) -> void* {
    // The block's address goes into the caller's variable as well as back to the reader, so a read
    // that fails after allocating can still be cleaned up below. An empty file gets a one-byte
    // block.
    return *static_cast<u8**>(context) = static_cast<u8*>(mem::AllocatorAlloc(n ? n : 1, 16));
  };
  const bool read = big::ReadFileOfKey(key, place, &bytes, &size);
  auto* resource = read ? static_cast<WispResourceBytes*>(mem::AllocatorAlloc(sizeof(WispResourceBytes), 8)) : nullptr;
  // Reached with a failed read or with no memory for the record; in both cases the bytes have no
  // owner yet and are freed here.
  if (!resource) {
    mem::AllocatorFree(bytes);
    return nullptr;
  }
  *resource = {key, size, bytes};
  return resource;
}

// A texture of the size filled with one colour, uploaded after fill wrote the first image.
template <class Fill>
RX3_Texture* MakeTexture(u32 width, u32 height, u32 flags, u32 colour, Fill fill) {
  // Sizes must fit 16 bits, and a zero size is refused, so callers need not check theirs first.
  if (!width || !height || width > 0xFFFF || height > 0xFFFF) return nullptr;
  RX3_Texture* texture = RX3_CreateSolidTexture(width, height, flags, RX3_kDimPlain, colour, 1);
  if (!texture) return nullptr;
  if (const RX3_SourceImage* image = texture->GetSourceImage())
    if (image->levels)
      for (u32 face = 0; face < image->faceCount; ++face) {
        // Only level 0 of each face is filled. The byte count takes 4 bytes per texel, so a 64 x
        // 32 level gives 8192; fill must not write past it.
        const RX3_LevelEntry* entry = image->Entry(face, 0);
        if (entry && entry->data) fill(entry->data, static_cast<u32>(entry->width) * entry->height * 4);
      }
  texture->UploadSourceData();
  return texture;
}

}  // namespace

// ---- data sources ----

WispDataSource::~WispDataSource() {
  // The source owns two separate blocks. The bytes go first, as their address is kept in the
  // record.
  if (!m_Resource) return;
  mem::AllocatorFree(m_Resource->bytes);
  mem::AllocatorFree(m_Resource);
}

s32 WispDataSource::Load(const char* name) {
  // The player resolves a movie's relative URLs against the movie's own folder ("./" before
  // the name); the resources all lie in one folder, so a leading "./" names the same one.
  while (name && name[0] == '.' && (name[1] == '/' || name[1] == '\\')) name += 2;
  char cut[kNameChars];
  std::snprintf(cut, sizeof cut, "%s", name ? name : "");
  u32 key = WispModuleData::kNullKey;
  // Without module data a name that is not hexadecimal leaves the key null, and the load fails.
  // Hexadecimal names work without it.
  if (AllHex(cut)) {
    key = ParseHexInt(cut);
  } else if (WispModuleData* data = WispModuleData::GetIfCreated()) {
    key = data->FindKeyByName(cut);
  }
  if (key == WispModuleData::kNullKey) return -1;
  // The new file is read completely before the held one is freed, so a failed load leaves the
  // earlier resource in place.
  WispResourceBytes* resource = ReadResource(key);
  if (!resource) return -1;
  if (m_Resource) {
    mem::AllocatorFree(m_Resource->bytes);
    mem::AllocatorFree(m_Resource);
  }
  m_Resource = resource;
  return 0;
}

s32 WispDataSource::Read(void* destination, u32 capacity, u32& size) const {
  // The whole resource or nothing: a destination too small for it is refused.
  if (!m_Resource || !destination || capacity < m_Resource->count) return -1;
  // An empty resource is a success with size 0. On refusal the size is left untouched.
  size = m_Resource->count;
  if (size) std::memcpy(destination, m_Resource->bytes, size);
  return 0;
}

s32 WispDataSource::GetSize(u32& size) const {
  if (!m_Resource) return -1;
  size = m_Resource->count;
  return 0;
}

void WispDataSource::Open(s32& result, const char16_t* name) {
  char narrow[kNameChars];
  Narrow(narrow, sizeof narrow, name);
  result = Load(narrow);
  // Loading has already finished at this point, so the state is final when Open returns.
  state = result == 0 ? kComplete : kFailed;
}

void WispDataSource::Read(s32& result, void* buffer, u32 byteCount, u32& bytesRead) {
  result = Read(buffer, byteCount, bytesRead);
}

void WispDataSource::GetSize(s32& result, u32& byteSize) { result = GetSize(byteSize); }

// ---- image sources ----

WispImageSource::~WispImageSource() {
  if (m_Texture) RX3_TextureTable::Release(m_Texture);
}

s32 WispImageSource::Load(const char* name, const char16_t* wideName) {
  // Unlike data sources, images do not use the key map: a name that is not a key is taken as the
  // handle of an embedded stream. "0" parses to the null key and goes that way too.
  m_Key = AllHex(name) ? ParseHexInt(name) : WispModuleData::kNullKey;
  if (m_Key == WispModuleData::kNullKey) return DecodeStream(wideName);
  if (m_Texture) RX3_TextureTable::Release(m_Texture);
  m_Texture = LoadTextureReference(m_Key);
  m_State = 0;
  // Asked at once, so a texture that already has its device texture is registered without waiting
  // for a poll. The 0 returned does not mean ready; IsReady tells that.
  OnTextureReady();
  return 0;
}

void WispImageSource::Open(s32& result, const char16_t* name) {
  char narrow[WispDataSource::kNameChars];
  Narrow(narrow, sizeof narrow, name);
  // Both forms are passed on: the narrow one is tested as a key, while the stream handle is parsed
  // from the full characters, which narrowing could damage.
  result = Load(narrow, name);
}

u32 WispImageSource::OnTextureReady() {
  if (!m_Texture) return 0;
  if (m_Texture->GetDeviceTexture()) {
    // IsReady comes through here on each poll; the flag keeps those polls from registering the
    // texture again.
    if (!m_Registered) {
      RX3_TextureTable::Register(m_Texture);
      m_Registered = true;
    }
    return 1;
  }
  return 0;
}

bool WispImageSource::IsReady() { return OnTextureReady() != 0; }

s32 WispImageSource::GetSize(u32& width, u32& height) const {
  if (!m_Texture) return -1;
  width = m_Texture->GetWidth();
  height = m_Texture->GetHeight();
  return 0;
}

s32 WispImageSource::DecodeStream(const char16_t* name) {
  DataStream* stream = ParseEmbeddedObjectHandle(name);
  // The stream is rewound first, since the read below expects its whole size from the start.
  if (!stream || !stream->IsValid() || !stream->Seek(0)) return -1;
  m_FromStream = true;
  const u32 size = stream->GetSize();
  u8* bytes = size ? static_cast<u8*>(mem::AllocatorAlloc(size, 16)) : nullptr;
  s32 answer = -1;
  ImageBuffer image;
  // An empty stream, no memory, a short read or a failed decode all leave the answer at -1. The
  // decoded image is freed only once CreateTexture has copied its pixels.
  if (bytes && stream->Read(bytes, size) == size && JpegImage::Decode(bytes, size, image, 1)) {
    answer = CreateTexture(image.pixels, image.width, image.height);
    ImageBuffer::Free(image);
  }
  mem::AllocatorFree(bytes);
  return answer;
}

s32 WispImageSource::CreateTexture(const u8* pixels, u32 width, u32 height) {
  const u32 available = width * height * 4;
  // The copy takes the smaller of the level's size and the decoded size, so neither buffer is
  // overrun. A 256 x 128 image offers 131072 bytes.
  RX3_Texture* texture = MakeTexture(width, height, 0, 0, [&](u8* data, u32 bytes) {
    std::memcpy(data, pixels, bytes < available ? bytes : available);
  });
  if (!texture) return -1;
  texture->FreeSourceData();
  // The former texture is released only when the new one exists; a failure above keeps it.
  if (m_Texture) RX3_TextureTable::Release(m_Texture);
  m_Texture = texture;
  m_State = 0;
  return 0;
}

// ---- bitmap textures ----

WispBitmapTexture::~WispBitmapTexture() {
  if (m_Texture) RX3_TextureTable::Release(m_Texture);
}

s32 WispBitmapTexture::Create(const Wisp::BitmapStore& bitmap) {
  // The working copy wins over the original pixels when there is one. With neither, or with a
  // stride of zero or less, the texture keeps its fill colour and Create still succeeds.
  const u8* pixels = bitmap.working ? bitmap.working : bitmap.pixels;
  RX3_Texture* texture = MakeTexture(bitmap.width, bitmap.height, kFlags, kFill, [&](u8* data, u32 bytes) {
    // 32-bit bitmaps row by row; other kinds keep the fill.
    if (!pixels || bitmap.kind != Wisp::BitmapStore::kArgb32 || bitmap.stride <= 0) return;
    // Texture rows are packed while bitmap rows lie a stride apart. At width 100 and stride 416,
    // row 2 is read from byte 832 and written at byte 800. The loop ends before a row that would
    // not fit the level.
    const u32 row = static_cast<u32>(bitmap.width) * 4;
    for (u32 y = 0; y < bitmap.height && (y + 1) * row <= bytes; ++y)
      std::memcpy(data + y * row, pixels + y * static_cast<u32>(bitmap.stride), row);
  });
  if (!texture) return -2;
  if (m_Texture) RX3_TextureTable::Release(m_Texture);
  m_Texture = texture;
  state = kComplete;
  return 0;
}

// ---- gradient textures ----

namespace {
// Atomic because gradients may be made on the job worker while another thread reads the count.
// Relaxed order is enough, as no other data depends on it.
std::atomic<u32> g_GradientTexturesMade{0};
}  // namespace

u32 WispGradientSource::MadeCount() { return g_GradientTexturesMade.load(std::memory_order_relaxed); }

WispGradientSource::~WispGradientSource() {
  if (m_Texture) RX3_TextureTable::Release(m_Texture);
}

void WispGradientSource::Start(s32& result, const Wisp::GradientRecord& gradient) {
  u32 width = 0, height = 0;
  gradient.GetTextureSize(width, height);
  // One 32-bit value per texel: a 64 x 64 gradient takes 4096 values, 16384 bytes.
  std::vector<u32> texels(static_cast<size_t>(width) * height);
  gradient.FillTexture(result, texels.data(), width, height, 1);
  if (result < 0) {
    state = kFailed;
    return;
  }
  RX3_Texture* texture = MakeTexture(width, height, 0, 0, [&](u8* data, u32 bytes) {
    const u32 available = static_cast<u32>(texels.size() * 4);
    std::memcpy(data, texels.data(), bytes < available ? bytes : available);
  });
  if (!texture) {
    result = -2;
    state = kFailed;
    return;
  }
  if (m_Texture) RX3_TextureTable::Release(m_Texture);
  m_Texture = texture;
  // This second pointer must change together with m_Texture, since the texture it named before has
  // just been released.
  m_Bitmap.texture = texture;
  g_GradientTexturesMade.fetch_add(1, std::memory_order_relaxed);
  state = kComplete;
  result = 0;
}

// ---- the platform object ----

WispPlatform& WispPlatform::Shared() {
  // Built on the first call; the language makes that first call safe from several threads.
  static WispPlatform platform;
  return platform;
}

// These makers answer null when memory runs out, so the caller has to check.
Wisp::AsyncSource* WispPlatform::CreateDataSource() { return new (std::nothrow) WispDataSource; }
Wisp::AsyncSource* WispPlatform::CreateImageSource() { return new (std::nothrow) WispImageSource; }
WispBitmapTexture* WispPlatform::CreateBitmapTexture() { return new (std::nothrow) WispBitmapTexture; }
Wisp::AsyncSource* WispPlatform::CreateGradientSource() { return new (std::nothrow) WispGradientSource; }

// Host fonts.

WispHostFont* WispHostFont::Open(const char16_t* family) {
  // The family as a resource name: hexadecimal digits are a key, any other name is looked up
  // in the UI key map (names are ASCII there).
  char name[WispDataSource::kNameChars] = {};
  u32 n = 0;
  for (; family && family[n] && n + 1 < sizeof name; ++n) {
    // Refused rather than narrowed: the low byte alone could spell the name of a different font.
    if (family[n] > 0x7F) return nullptr;
    name[n] = static_cast<char>(family[n]);
  }
  // A name that is too long is refused here, where WispDataSource::Load cuts it. The loop leaves
  // family[n] non-zero only when the buffer ran out.
  if (!n || (family[n] && n + 1 >= sizeof name)) return nullptr;
  u32 key = WispModuleData::kNullKey;
  if (AllHex(name)) key = ParseHexInt(name);
  else if (WispModuleData* data = WispModuleData::GetIfCreated()) key = data->FindKeyByName(name);
  if (key == WispModuleData::kNullKey) return nullptr;
  WispResourceBytes* resource = ReadResource(key);
  if (!resource) return nullptr;
  auto* font = new (std::nothrow) WispHostFont(key);
  // The file's bytes are freed straight after parsing, so the font must not keep pointers into
  // them.
  const s32 status = font ? font->Parse(resource->bytes, resource->count, nullptr) : -1;
  mem::AllocatorFree(resource->bytes);
  mem::AllocatorFree(resource);
  // Only a font that is not scalable and has a source gets through. Glyph relies on this when it
  // casts the source to an atlas font without a check.
  if (!font || status < 0 || font->Scalable() || !font->Source()) {
    delete font;
    return nullptr;
  }
  return font;
}

const Wisp::AtlasGlyph* WispHostFont::Glyph(u16 code) const {
  const auto* atlas = static_cast<const Wisp::AtlasFont*>(Source());
  return atlas ? atlas->Glyph(code) : nullptr;
}

u16 WispHostFont::GetUnitsPerEm() { return Source() ? Source()->NominalSize() : 0; }

void WispHostFont::GetMetrics(s32& result, s32& first, s32& second) {
  first = GetUnitsPerEm();
  second = 0;
  result = 0;
}

void WispHostFont::GetGlyph(s32& result, u16 code, Wisp::GlyphDescription& out) {
  const Wisp::AtlasGlyph* glyph = Glyph(code);
  if (!glyph) {
    result = -1;
    return;
  }
  // The atlas page takes the low 8 bits below the font's key: key 0x1234 with page 2 gives
  // 0x123402. A page above 255 would run into the key's bits.
  out.textureKey = m_ResourceKey << 8 | glyph->page;
  out.floats[0] = glyph->ua;
  out.floats[1] = glyph->va;
  out.floats[2] = glyph->ub;
  out.floats[3] = glyph->vb;
  out.values[0] = static_cast<u16>(glyph->x);
  out.values[1] = static_cast<u16>(glyph->y);
  out.values[2] = static_cast<u16>(glyph->width);
  out.values[3] = static_cast<u16>(glyph->height);
  result = 0;
}

void WispHostFont::GetAdvance(s32& result, u16 code, s32& value) {
  const Wisp::AtlasGlyph* glyph = Glyph(code);
  // The advance is the glyph's width. For a character the atlas lacks, the value stays as the
  // caller set it.
  result = glyph ? 0 : -1;
  if (glyph) value = glyph->width;
}

// The device font takes the answer as a host font and hands the same pointer back.
void* WispPlatform::OpenFont(const char16_t* family, u32, u32) {
  // The cast to HostFont must come before the pointer turns into void*, because CloseFont casts
  // back to exactly that type; another base's address could differ.
  return static_cast<Wisp::HostFont*>(WispHostFont::Open(family));
}

void WispPlatform::CloseFont(void* font) { delete static_cast<Wisp::HostFont*>(font); }

// Host videos.

WispHostVideo* WispHostVideo::Create(const std::u16string& name) {
  // The name's hexadecimal digits (at most eight) are the video resource's key.
  if (name.empty() || name.size() > 8) return nullptr;
  u32 key = 0;
  for (char16_t c : name) {
    const s32 digit = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10
                      : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
    if (digit < 0) return nullptr;
    // Each digit shifts the earlier ones up 4 bits, so "1aF" goes 0x1, 0x1A, 0x1AF. Eight digits
    // fill the 32 bits, hence the length limit.
    key = key << 4 | static_cast<u32>(digit);
  }
  vip::Manager* module = vip::Manager::Get();
  if (key == WispModuleData::kNullKey || !module) return nullptr;
  vip::VideoPlayerInstance* instance = vip::Manager::CreateInstance({key, 0});
  if (!instance) return nullptr;
  // From here the video owns the instance. If it cannot be made, the instance goes back through
  // the module's release queue.
  auto* video = new (std::nothrow) WispHostVideo(instance, key);
  if (!video) {
    module->QueueRelease(instance);
    return nullptr;
  }
  // No renderer draws it: the module's tick steps it on the main thread.
  module->SetDriven(instance, true);
  return video;
}

namespace {

// The operations under the module's instance lock: the UI players may advance on the job
// worker while the main thread's tick steps the instance.
void Locked(vip::VideoPlayerInstance* instance, void (*operation)(vip::VideoPlayerInstance&, void*), void* user = nullptr) {
  // Without a module there is no tick to keep out, so the operation runs directly. Callers pass
  // addresses of their own locals as user and read them after the call, so the operation must be
  // done when this returns.
  if (vip::Manager* module = vip::Manager::Get()) module->WithInstance(instance, operation, user);
  else operation(*instance, user);
}

f64 Milliseconds(const vip::VideoPlayerInstance& instance, s32 frames) {
  // 90 frames at 30 per second are 3000 ms. A rate of 0 gives 0 instead of a division by zero.
  const f64 rate = instance.GetFrameRate();
  return rate > 0.0 ? frames * 1000.0 / rate : 0.0;
}

}  // namespace

WispHostVideo::~WispHostVideo() {
  // All three steps happen under one hold of the lock, so the module's tick cannot step the
  // instance between them. Only then is it queued for release.
  Locked(m_Instance, [](vip::VideoPlayerInstance& i, void*) {
    i.SetController(nullptr);
    i.SetDriven(false);
    i.StopNow();
  });
  if (vip::Manager* module = vip::Manager::Get()) module->QueueRelease(m_Instance);
  else delete m_Instance;
}

void WispHostVideo::Init() { Locked(m_Instance, [](vip::VideoPlayerInstance& i, void*) { i.Start(); }); }
// Both arguments are ignored: playback goes on from where the instance stands.
void WispHostVideo::Play(double, double) { Locked(m_Instance, [](vip::VideoPlayerInstance& i, void*) { i.Play(); }); }
void WispHostVideo::Pause() { Locked(m_Instance, [](vip::VideoPlayerInstance& i, void*) { i.Pause(true); }); }
void WispHostVideo::Stop() { Locked(m_Instance, [](vip::VideoPlayerInstance& i, void*) { i.Stop(); }); }
// Pause and Resume are the same call with opposite flags; Stop is a separate operation.
void WispHostVideo::Resume() { Locked(m_Instance, [](vip::VideoPlayerInstance& i, void*) { i.Pause(false); }); }
void WispHostVideo::Seek(double position) {
  f32 seconds = static_cast<f32>(position);
  Locked(m_Instance, [](vip::VideoPlayerInstance& i, void* at) { i.Seek(*static_cast<f32*>(at), false); }, &seconds);
}

bool WispHostVideo::GetDimensions(u32& width, u32& height) {
  struct Size {
    bool known = false;
    u32 width = 0, height = 0;
  } size;
  // The size is copied out under the lock, as the extract belongs to the player. Until there is a
  // current extract the answer is false and the caller's values stay unchanged.
  Locked(m_Instance, [](vip::VideoPlayerInstance& i, void* out) {
    const videoplayer::Extract* extract = i.GetPlayer() ? i.GetPlayer()->GetCurrentExtract() : nullptr;
    if (!extract) return;
    auto* s = static_cast<Size*>(out);
    s->known = true;
    s->width = extract->info.width;
    s->height = extract->info.height;
  }, &size);
  if (!size.known) return false;
  width = size.width;
  height = size.height;
  return true;
}

u32 WispHostVideo::GetDuration() {
  f64 ms = 0.0;
  Locked(m_Instance, [](vip::VideoPlayerInstance& i, void* out) {
    *static_cast<f64*>(out) = Milliseconds(i, i.GetFrameNb());
  }, &ms);
  // The fraction is dropped: 100 frames at 30 per second give 3333 ms. GetPosition works the same
  // way from the current frame.
  return static_cast<u32>(ms);
}

u32 WispHostVideo::GetPosition() {
  f64 ms = 0.0;
  Locked(m_Instance, [](vip::VideoPlayerInstance& i, void* out) {
    *static_cast<f64*>(out) = Milliseconds(i, i.GetCurrentFrame());
  }, &ms);
  return static_cast<u32>(ms);
}

Wisp::HostVideo* WispPlatform::CreateVideoPlayer(Wisp::PlayerHandle*, const Wisp::VideoDesc& description,
                                                 Wisp::AsyncSource*) {
  // Only the description's name counts; the player handle and the data source are unused. A name
  // that is not a key gives null.
  return WispHostVideo::Create(description.name);
}

vip::VideoPlayerInstance* WispFindVideoPlayerElement(void* object, bool* later) {
  // Cleared first, so that each early return means there is nothing to wait for.
  if (later) *later = false;
  WispModuleData* data = object ? WispModuleData::GetIfCreated() : nullptr;
  if (!data) return nullptr;
  // The players' lists belong to the main thread once a queued advance is done: a movie's
  // script may be adding its video player on the job worker.
  data->WaitForAdvanceJob();
  // Every index is tried, since destroyed players can leave empty ones between those in use.
  for (u32 i = 0; i < WispModuleData::kMaxPlayers; ++i) {
    WispPlayer* player = data->Player(i);
    if (!player || static_cast<void*>(player->Movie()) != object || !player->Impl()) continue;
    // A player whose movie has made no video player yet may still make one.
    Wisp::VideoPlayerList& list = player->Impl()->videoPlayers;
    // Null with later set means ask again, as the list is still empty. Null with later clear is
    // final: the first entry exists but is not a host video, or no player shows this movie.
    if (later) *later = list.Count() == 0;
    auto* element = dynamic_cast<VideoPlayer*>(list.At(0));
    auto* video = element ? dynamic_cast<WispHostVideo*>(element->Video()) : nullptr;
    return video ? video->Instance() : nullptr;
  }
  return nullptr;
}
