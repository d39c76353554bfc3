// The kinds of dynamic texture source (RX3_TextureSource) and the prototype table that the
// texture loader makes them from: view points and UI movies (device textures another part
// of the engine renders), generated noise, videos, photos of the photo album and the
// camera tracker. Sources run on the drawing thread inside the frame, under the renderer
// lock; the video source gives the lock up around the video module's step when it
// restarts its player on a world change.
#pragma once

#include "contrib/rx3/sources/textures/rx3_texture.h"

struct PhotoAlbum;
namespace loa {
struct RequestSlot;
}

// Kind numbers: the index in RX3_TextureSourceFactories and the value in texture files.
enum RX3_TextureSourceKind : u32 {
  RX3_kSourceVideoPlayer = 1,
  RX3_kSourceViewPoint = 2,
  RX3_kSourcePerlinNoise = 3,
  RX3_kSourceWisp = 4,
  RX3_kSourcePhotoDisplayer = 5,
  RX3_kSourceCameraTracker = 6,
};

// A device texture that a camera (viewpoint object) renders and shares with the texture.
class RX3_ViewPointSource : public RX3_TextureSource {
 public:
  RX3_TextureSource* Create(RX3_Texture* texture) override;
  const char* GetName() const override { return "ViewPoint"; }
  void Load(StreamReader& reader, const void* header) override;
  u32 GetUsageFlags() const override { return RX3_kTexSharedTarget; }

  u32 m_Value = 1;
};

// A UI movie's device texture, shared with the texture by the UI integration.
class RX3_WispSource : public RX3_TextureSource {
 public:
  RX3_WispSource() { m_SourceFlags = kOncePerFrame; }
  RX3_TextureSource* Create(RX3_Texture* texture) override;
  const char* GetName() const override { return "Wisp"; }
  void Load(StreamReader& reader, const void* header) override;
  u32 GetUsageFlags() const override { return RX3_kTexSharedTarget; }
};

// Value noise summed over octaves, blended between two colours.
class RX3_PerlinNoiseSource : public RX3_TextureSource {
 public:
  static constexpr u32 kMaxOctaves = 32;
  static constexpr u32 kNormalise = 0x1;

  RX3_PerlinNoiseSource() { m_SourceFlags = kOncePerFrame; }
  RX3_TextureSource* Create(RX3_Texture* texture) override;
  const char* GetName() const override { return "Perlin Noise"; }
  void Load(StreamReader& reader, const void* header) override;
  void Notify(u32 value) override;

  // The noise at a pixel: the sum of the octaves' interpolated lattice values.
  f32 Noise(s32 x, s32 y) const;
  // The lattice value of an integer: 1 - H(m) / 2^30.
  static f32 Lattice(u32 m);
  // Fills level 0 of the texture (octaves clamped to 1..32 first); nothing without a
  // device texture.
  void Generate();

  f32 m_Persistence = 0.5f;
  f32 m_Scale = 0.5f;
  u32 m_Octaves = 8;
  f32 m_Amplitude = 1.0f;
  u32 m_Seed = 0;
  f32 m_Period = 1.0f;
  f32 m_Offset = 0.0f;
  f32 m_Gain = 1.0f;
  u32 m_ColourA = 0xFF000000;
  u32 m_ColourB = 0xFFFFFFFF;
  u32 m_Flags = 0;
};

class RX3_PlayerVideoRenderer;
// What the video source asks of the video module, which lies above the renderer: the
// program installs them at start-up (null entries do nothing). The player is the module's
// player instance.
struct RX3_VideoSourceHooks {
  void* (*loadVideo)(loa::RequestSlot* slot) = nullptr;  // the module's loader callback
  void (*queueRelease)(void* player) = nullptr;
  void (*drawToTexture)(void* player, RX3_Texture* texture) = nullptr;
  bool (*isStarted)(void* player) = nullptr;
  void (*start)(void* player) = nullptr;
  // The player's renderer, when it is the renderer's player video renderer.
  RX3_PlayerVideoRenderer* (*getRenderer)(void* player) = nullptr;
  void (*update)() = nullptr;  // the module's frame step
};
extern RX3_VideoSourceHooks RX3_VideoHooks;

// A playing video, drawn into the texture by its player's renderer.
class RX3_VideoPlayerSource : public RX3_TextureSource {
 public:
  RX3_VideoPlayerSource() { m_SourceFlags = kOncePerFrame; }
  // Queues a held player for release.
  ~RX3_VideoPlayerSource() override;
  void Stop() override;
  RX3_TextureSource* Create(RX3_Texture* texture) override;
  const char* GetName() const override { return "VideoPlayer"; }
  void* GetInstance() const override { return GetPlayer(); }
  void Load(StreamReader& reader, const void* header) override;
  u32 Update() override;
  void Notify(u32 value) override;

  void* GetPlayer() const;
  // The word the resource loader writes the player's 32-bit reference into.
  u32* PlayerSlot() { return &m_Player; }

  u32 m_VideoKey = 0;
  s32 m_Rect0[4] = {};
  s32 m_Rect1[4] = {};

 private:
  void ReleasePlayer();
  u32 m_Player = 0;
};

// Keeps the settings of the camera tracker; nothing draws with them.
class RX3_CameraTrackerSource : public RX3_TextureSource {
 public:
  struct ReferenceImage {
    u32 loaded;
    u32 width;
    u32 height;
    u32 third;
    u32* pixels;  // width x height
  };

  RX3_CameraTrackerSource() { m_SourceFlags = kOncePerFrame; }
  ~RX3_CameraTrackerSource() override { FreeImage(); }
  void Stop() override;
  RX3_TextureSource* Create(RX3_Texture* texture) override;
  const char* GetName() const override { return "Camera Tracker"; }
  void Load(StreamReader& reader, const void* header) override;
  u32 GetUsageFlags() const override { return RX3_kTexSharedTarget; }
  // Points the source back at its owner texture, which stops sharing a device texture.
  u32 Finish() override;
  void Notify(u32 value) override;

  RX3_Texture* m_Owner = nullptr;
  u8 m_Mode = 0;
  u32 m_Value = 0;
  u32 m_Key = 0;
  f32 m_Factors[5] = {1.0f, 0.3f, 0.1f, 0.7f, 0.6f};
  ReferenceImage* m_Image = nullptr;

 private:
  void FreeImage();
};

// Draws one photo of an album, or a mosaic of up to 8 x 8 photos, into the texture, with
// an optional border. The script's photo functions set its fields.
class RX3_PhotoDisplayerSource : public RX3_TextureSource {
 public:
  static constexpr u32 kMaxMosaic = 8;

  RX3_PhotoDisplayerSource();
  RX3_TextureSource* Create(RX3_Texture* texture) override;
  const char* GetName() const override { return "Photo Displayer"; }
  void Load(StreamReader& reader, const void* header) override;
  u32 Update() override;
  void Notify(u32 value) override;

  // The script side's requests.
  // Shows that photo from the update after next.
  void RequestPhoto(s16 id);
  // A width of 0 or less turns the border off.
  void SetBorder(s32 width, u32 colour);
  // Each count clamped to 8; a count of 0 or less turns the mosaic off.
  void SetMosaic(s32 rows, s32 columns);
  // Ignored outside the mosaic's rows and columns.
  void SetMosaicCell(s32 row, s32 column, s32 id);
  void SetAlbum(PhotoAlbum** holder);
  void Refresh();

  PhotoAlbum** m_AlbumHolder;
  s16 m_CurrentId = -1;
  s16 m_RequestedId = -1;
  u32 m_Redraw = 1;
  u32 m_SkipOne = 0;
  u32 m_BorderOn = 0;
  s32 m_BorderWidth = 2;
  u32 m_BorderColour = 0xFFFFFFFF;
  u32 m_MosaicOn = 0;
  s16 m_MosaicRows = 3;
  s16 m_MosaicColumns = 3;
  s32 m_Cells[kMaxMosaic][kMaxMosaic];

 private:
  void DrawPhoto(PhotoAlbum* album, u32* pixels, u32 pitch, u32 width, u32 height);
  void DrawMosaic(PhotoAlbum* album, u32* pixels, u32 pitch, u32 width, u32 height);
};
