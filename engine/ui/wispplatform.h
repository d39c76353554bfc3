// The engine's platform object for the UI player system and the resources it makes for movies:
// whole data files by key or key-map name (WispDataSource), images as renderer textures
// (WispImageSource: by key through the texture loader, or a JPEG stream object named in the
// load name), textures made from the movie's own bitmaps (WispBitmapTexture) and gradient
// textures (WispGradientSource), host videos for the movies' video players, played by the
// engine's video module (WispHostVideo), and the host fonts of device fonts (WispHostFont). It
// makes no requests or data providers. Made and released by the player while it holds its lock,
// on the thread that advances it.
#pragma once

#include "keel/core/types.h"
#include "wisp/api/classsources.h"
#include "wisp/port/devicefont.h"
#include "wisp/port/platformobject.h"
#include "wisp/wisprenderhost.h"

class RX3_Texture;
namespace vip {
class VideoPlayerInstance;
}
namespace Wisp {
struct AtlasGlyph;
struct BitmapStore;
}

// A loaded resource: its key and bytes (the engine allocator's).
struct WispResourceBytes {
  u32 key;
  u32 count;
  u8* bytes;
};

class WispDataSource : public Wisp::ResourceSource {
 public:
  static constexpr u32 kNameChars = 64;
  WispDataSource() = default;
  ~WispDataSource() override;
  // A name of hexadecimal digits only is a key, any other is looked up in the key map (cut
  // to 63 characters); the resource is read at once. 0, or -1 for the null key or a failed read.
  s32 Load(const char* name);
  // The whole resource into the destination (which must hold it); -1 before a load.
  s32 Read(void* destination, u32 capacity, u32& size) const;
  s32 GetSize(u32& size) const;
  const WispResourceBytes* Resource() const { return m_Resource; }

  bool IsComplete() override { return m_Resource != nullptr; }
  bool IsFailed() override { return m_Resource == nullptr; }
  void Open(s32& result, const char16_t* name) override;
  void Read(s32& result, void* buffer, u32 byteCount, u32& bytesRead) override;
  void GetSize(s32& result, u32& byteSize) override;

 private:
  WispResourceBytes* m_Resource = nullptr;
};

class WispImageSource : public Wisp::ImageSource {
 public:
  WispImageSource() = default;
  ~WispImageSource() override;
  // Hexadecimal digits: the texture of that key; otherwise the JPEG stream object the name
  // holds ("^" eight digits "^"), decoded into a new texture. 0, or -1 when neither is there.
  s32 Load(const char* name, const char16_t* wideName = nullptr);
  s32 GetSize(u32& width, u32& height) const;
  // True once the texture has its device texture (registered in the texture table once).
  bool IsReady();
  // The pending-texture watcher's answer: 0 without texture or while it loads, 1 once ready.
  u32 OnTextureReady();
  bool IsComplete() override { return IsReady(); }
  bool IsFailed() override { return !m_Texture && m_State != 0; }
  // The player's image-source operations over Load and GetSize.
  void Open(s32& result, const char16_t* name) override;
  void GetSize(s32& result, u32& width, u32& height) override { result = GetSize(width, height); }

  RX3_Texture* Texture() const { return m_Texture; }
  u32 Key() const { return m_Key; }
  bool FromStream() const { return m_FromStream; }

 private:
  s32 DecodeStream(const char16_t* name);
  s32 CreateTexture(const u8* pixels, u32 width, u32 height);

  s32 m_State = -1;
  RX3_Texture* m_Texture = nullptr;
  u32 m_Key = 0;
  bool m_Registered = false;
  bool m_FromStream = false;
};

class WispBitmapTexture : public Wisp::AsyncSource {
 public:
  static constexpr u32 kFlags = 0x20000;
  static constexpr u32 kFill = 0xFF0000FFu;
  WispBitmapTexture() = default;
  ~WispBitmapTexture() override;
  // A texture of the bitmap's size filled with 0xFF0000FF, the bitmap's 32-bit pixels copied
  // in and uploaded; 0, or -2 when no texture could be made.
  s32 Create(const Wisp::BitmapStore& bitmap);
  RX3_Texture* Texture() const { return m_Texture; }
  bool IsComplete() override { return m_Texture != nullptr; }
  bool IsFailed() override { return m_Texture == nullptr; }

 private:
  RX3_Texture* m_Texture = nullptr;
};

// The texture of a gradient: a texture of the record's texture size, filled with its stops
// (layout 1) and uploaded at Start. The source is the handle the renderer is given.
class WispGradientSource : public Wisp::GradientSource {
 public:
  WispGradientSource() = default;
  ~WispGradientSource() override;
  // 0 with the texture made, or the fill's -12 (a record whose texture cannot be filled,
  // such as one without stops) or -2 (no texture) with none.
  void Start(s32& result, const Wisp::GradientRecord& gradient) override;
  RX3_Texture* Texture() const { return m_Texture; }
  const Wisp::Bitmap* TextureBitmap() const override { return m_Texture ? &m_Bitmap : nullptr; }
  bool IsComplete() override { return m_Texture != nullptr; }
  bool IsFailed() override { return m_Texture == nullptr; }
  // Gradient textures made by the sources, since the process started.
  static u32 MadeCount();

 private:
  RX3_Texture* m_Texture = nullptr;
  Wisp::Bitmap m_Bitmap = {nullptr};
};

// A device font's host font: Linux gives the engine no font service, so the fonts a movie asks
// for by family are the game's own host font files (the pack tool's ".hfnt"), found by the
// family's name in the UI key map (or a name of hexadecimal digits: the key). Only fonts of
// glyph pages: their glyph table serves every pixel size and style. Parsed at the open.
class WispHostFont final : public Wisp::HostFont {
 public:
  // Null when the family names no resource, the file does not parse or is a scalable font
  // (which would name a device font again).
  static WispHostFont* Open(const char16_t* family);
  u16 GetUnitsPerEm() override;
  // The nominal size and 0.
  void GetMetrics(s32& result, s32& first, s32& second) override;
  // The glyph's page (its texture key: the font's key in the high bits, the page in the low
  // byte), its rectangle in the page and its offsets and size.
  void GetGlyph(s32& result, u16 code, Wisp::GlyphDescription& out) override;
  // The glyph's width.
  void GetAdvance(s32& result, u16 code, s32& value) override;
  void DestroyAndFree() override { delete this; }
  u32 ResourceKey() const { return m_ResourceKey; }

 private:
  explicit WispHostFont(u32 key) : m_ResourceKey(key) {}
  const Wisp::AtlasGlyph* Glyph(u16 code) const;
  u32 m_ResourceKey;
};

// A movie's video played by the engine's video module: an instance of the module for the video
// the name gives (hexadecimal digits: the video resource's key), adopted into the module's
// list at its next tick and given back to it at release. No renderer draws it: the module's
// tick takes its frame step on the main thread (a driven instance), following the clock of a
// frame controller an event track attaches to it. The operations run on the thread that
// advances the movie's player, under the module's instance lock.
class WispHostVideo final : public Wisp::HostVideo {
 public:
  // Null for a name that is no key or when the module cannot make an instance.
  static WispHostVideo* Create(const std::u16string& name);
  ~WispHostVideo() override;
  // Init (re)starts the video from its beginning; Play plays it (the two numbers are not used).
  void Init() override;
  void Play(double first, double second) override;
  void Pause() override;
  void Stop() override;
  void Resume() override;
  // Seconds.
  void Seek(double position) override;
  // The video's frame size once its decoder is made.
  bool GetDimensions(u32& width, u32& height) override;
  // Milliseconds.
  u32 GetDuration() override;
  u32 GetPosition() override;
  vip::VideoPlayerInstance* Instance() const { return m_Instance; }
  u32 Key() const { return m_Key; }

 private:
  WispHostVideo(vip::VideoPlayerInstance* instance, u32 key) : m_Instance(instance), m_Key(key) {}
  vip::VideoPlayerInstance* m_Instance;
  u32 m_Key;
};

// The video instance of a loaded movie's first video player: the object is compared with the
// movies of the UI module data's players (never read), and the first of the player's video
// players must be a "VideoPlayer" element with a host video of the engine's. Null otherwise,
// with later set when the movie's player has made no video player yet. Main thread: waits for
// a queued advance of the players first.
vip::VideoPlayerInstance* WispFindVideoPlayerElement(void* object, bool* later);

class WispPlatform : public Wisp::PlatformObject {
 public:
  // The one the UI service hands the player system. It keeps no state, so it lives as long as
  // the process: the player system may outlive the service that installed it.
  static WispPlatform& Shared();
  Wisp::AsyncSource* CreateDataSource() override;
  Wisp::AsyncSource* CreateImageSource() override;
  Wisp::AsyncSource* CreateGradientSource() override;
  WispBitmapTexture* CreateBitmapTexture();
  void ReleaseImageSource(Wisp::AsyncSource* source) override { delete source; }
  void ReleaseGradientSource(Wisp::AsyncSource* source) override { delete source; }
  void ReleaseDataSource(Wisp::AsyncSource* source) override { delete source; }
  Wisp::HostVideo* CreateVideoPlayer(Wisp::PlayerHandle* player, const Wisp::VideoDesc& description,
                                     Wisp::AsyncSource* request) override;
  void ReleaseVideoPlayer(Wisp::HostVideo* video) override { delete video; }
  // The host font of the family (WispHostFont); the style and pixel size choose nothing.
  void* OpenFont(const char16_t* family, u32 styleFlags, u32 pixelSize) override;
  void CloseFont(void* font) override;
};
