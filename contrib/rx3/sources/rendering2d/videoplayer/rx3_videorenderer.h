// The renderer's two video renderers and the frame pipeline's video hooks.
//
// RX3_VideoRenderer draws the frame of the full-screen video loop: the movie player's
// threads hand it the decoded planes (Y, Cr, Cb and A, or one picture), it uploads them
// into its plane textures and draws them letterboxed with the techniques of "core/bink.fx",
// either as a frame of its own (begin scene, clear, draw, end scene) or inside the
// renderer's frame. The deferred pipeline owns one. A movie thread (SetFramePlanes, Attach)
// and the drawing thread (DrawIfAttached) meet under the renderer's mutex.
//
// RX3_PlayerVideoRenderer is the frame sink of a video player: it owns two buffers of plane
// textures in the frame's layout, receives the decoded planes into the buffer not shown,
// and draws the shown buffer with the techniques of "core/VideoPlayer.fx" into a view of
// the screen or into a texture. Its techniques are shared by every instance.
#pragma once

#include <mutex>

#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/math/matrix.h"
#include "engine/grd/grd_shaderbinding.h"
#include "engine/grd/grd_state.h"

class GRD_Device;
class GRD_Texture;
struct RenderViewRecord;

// One plane of a video frame: the texture it needs (size and GRD format word: format code
// in bits 21-27) and the samples to upload into it, rows `pitch` bytes apart (none: the
// texture is made but nothing is uploaded).
struct RX3_VideoPlane {
  u32 width;
  u32 height;
  u32 format;
  const u8* pixels;
  u32 pitch;
};

class RX3_VideoRenderer {
 public:
  static constexpr u32 kPlanes = 4;  // Y, Cr, Cb, A
  // Plane 0 format bits that mark a planar frame (any format code but 0).
  static constexpr u32 kPlanarFormatBits = 0x0FE00000;
  // The alpha blend description: the default one's first word masked, then these bits added.
  static constexpr u32 kAlphaBlendMask = 0xFF8FF54F;
  static constexpr u32 kAlphaBlendBits = 0x540;
  enum Technique : u32 { kNoPixelAlpha = 0, kAlpha = 1, kCopy = 2 };

  // Loads the techniques and makes the two blend states and the sampler (when a device
  // exists).
  RX3_VideoRenderer();
  ~RX3_VideoRenderer();
  RX3_VideoRenderer(const RX3_VideoRenderer&) = delete;
  RX3_VideoRenderer& operator=(const RX3_VideoRenderer&) = delete;

  // Under the mutex: one picture as plane 0, the other planes cleared; attached.
  void Attach(const RX3_VideoPlane& frame);
  // Under the mutex: the four planes of the current frame; attached. No device work: the
  // next DrawFrame makes a plane texture again only when its size or format changed.
  void SetFramePlanes(const RX3_VideoPlane planes[kPlanes]);
  // Uploads the planes and draws the frame letterboxed over the back buffer's width.
  // Standalone: a scene of its own, cleared to black first. The plane textures follow the
  // planes set last, then the planes are uploaded. The caller holds the mutex or is the
  // only thread using the renderer.
  void DrawFrame(bool standalone, bool withAlpha);
  // Under the mutex: DrawFrame(false, false) when attached (the frame pipeline, each frame).
  void DrawIfAttached();
  // Not attached; the plane textures go.
  void Detach();

  bool IsAttached() const { return m_Attached; }
  GRD_Texture* GetPlaneTexture(u32 plane) const { return plane < kPlanes ? m_Textures[plane] : nullptr; }
  const GRD_TechniqueBinding& GetTechnique(u32 which) const { return m_Techniques[which % 3]; }
  GRD_BlendState* GetBlendState(u32 which) const { return m_Blend[which & 1]; }
  std::mutex& GetMutex() { return m_Mutex; }

 private:
  void LoadTechniques();
  void UpdateTextures();
  void ReleaseTextures();

  GRD_TechniqueBinding m_Techniques[3];
  bool m_Attached = false;
  std::mutex m_Mutex;
  RX3_VideoPlane m_Planes[kPlanes] = {};
  GRD_Texture* m_Textures[kPlanes] = {};
  GRD_BlendState* m_Blend[2] = {};
  GRD_SamplerState* m_Sampler = nullptr;
};

class RX3_PlayerVideoRenderer {
 public:
  static constexpr u32 kBuffers = 2;
  static constexpr u32 kPlanes = 5;
  // Plane texture description: flags and the format word around the format code.
  static constexpr u32 kPlaneTextureFlags = 22;
  static constexpr u32 kPlaneFormatBits = 0x2021;
  static constexpr u32 kLumaFormat = 18;    // one byte a sample
  static constexpr u32 kChromaFormat = 19;  // two bytes: interleaved chroma
  // The technique table of "core/VideoPlayer.fx", in load order.
  enum Technique : u32 {
    kYCrCb = 0,
    kYCrCbA = 1,
    kL8UV8 = 2,
    kYCrCbFlip = 3,
    kYCrCbAFlip = 4,
    kL8UV8Flip = 5,
    kTechniqueCount = 6
  };

  struct PlaneEntry {
    u32 width;
    u32 height;
    u8* texels;
    u32 pitch;
  };
  struct SourcePlane {
    u32 width;
    u32 height;
    u32 pitch;
    const u8* pixels;
  };

  // A renderer holding a technique reference; null when the techniques do not load.
  static RX3_PlayerVideoRenderer* Create();

  RX3_PlayerVideoRenderer();
  // Releases the textures and the technique reference.
  virtual ~RX3_PlayerVideoRenderer();
  RX3_PlayerVideoRenderer(const RX3_PlayerVideoRenderer&) = delete;
  RX3_PlayerVideoRenderer& operator=(const RX3_PlayerVideoRenderer&) = delete;

  virtual void SetColourMultiplier(f32 red, f32 green, f32 blue, f32 alpha);
  virtual void SetRect0(const s32 rect[4]);
  virtual void GetRect0(s32 rect[4]) const;
  virtual void SetRect1(const s32 rect[4]);
  virtual void GetRect1(s32 rect[4]) const;
  // Has no texture to draw into: draws nothing; true.
  virtual bool Present();
  // Frame kind and size; the same kind and size as now keep everything. Kinds 2, 5, 6 and
  // 7 are drawn; any other is refused (false, no textures). With allocate the planes of
  // both buffers are made now, else the player makes them (CreatePlaneTexture). The first
  // argument is the player's and not read.
  virtual bool SetFormat(u32 argument, u32 width, u32 height, u32 kind, bool allocate);
  // A luminance-format texture for that plane of that buffer, locked; its memory and row
  // pitch (the lock's) are answered and entered into the plane table.
  virtual bool CreatePlaneTexture(u8** texels, u32* pitch, u32 buffer, u32 plane, u32 width, u32 height);
  // Under the renderer lock: every plane texture goes; kind 1, nothing ready.
  virtual void ReleaseTextures();
  // The buffer the next draw shows; a new frame.
  virtual void SetReadyBuffer(u32 buffer);
  virtual u8 HasFrame() const { return m_HasFrame; }
  virtual u32 GetKind() const { return m_Kind; }
  // Locks the planes of the buffer not shown and answers its plane table.
  virtual PlaneEntry* BeginUpload();
  virtual void EndUpload();
  // Copies each source plane into the upload buffer (rows and bytes both hold), then
  // unlocks it.
  virtual void UploadPlanes(const SourcePlane planes[kPlanes]);
  // Draws the shown buffer into the view's rectangle of the back buffer its flags choose.
  virtual void DrawToScreen(const RenderViewRecord& view);
  // Draws a new frame into the texture (once per SetReadyBuffer).
  virtual void DrawToTexture(RX3_Texture* texture);
  // Takes the two buffers' plane tables as given (8 words each: 2 entries of 4).
  virtual void SetPlaneTables(const u32 tables[2][8]);

  u32 GetLayout() const { return m_Layout; }
  // The frame's size as SetFormat took it (0 before).
  s32 GetFrameWidth() const { return m_Width; }
  s32 GetFrameHeight() const { return m_Height; }
  // The frames drawn into a texture since the renderer was made, and the last texture drawn.
  u32 GetTextureDrawCount() const { return m_TextureDraws; }
  const RX3_Texture* GetLastTextureDrawn() const { return m_LastTextureDrawn; }
  bool IsReady() const { return m_Ready != 0; }
  bool HasNewFrame() const { return m_NewFrame != 0; }
  u32 GetReadyBuffer() const { return m_ReadyBuffer; }
  RX3_Texture* GetPlane(u32 buffer, u32 plane) const {
    return buffer < kBuffers && plane < kPlanes ? m_Textures[buffer][plane] : nullptr;
  }
  const PlaneEntry& GetPlaneEntry(u32 buffer, u32 plane) const { return m_Tables[buffer % kBuffers][plane % kPlanes]; }
  // The shared techniques: reference count, effect, technique and the times they were loaded.
  static u32 GetTechniqueReferences();
  static u8 GetTechniqueEffect();
  static u8 GetTechniqueId(u32 which);
  static u32 GetTechniqueLoadCount();

 private:
  bool Init();
  void DropTechniques();
  bool CreatePlane(u32 buffer, u32 plane, u32 width, u32 height, u32 format);
  void DestroyPlane(u32 buffer, u32 plane);
  void LockBuffer(u32 buffer);
  void UnlockBuffer(u32 buffer);
  void Draw(bool flip);

  u8 m_HoldsTechniques = 0;
  f32 m_Colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  s32 m_Rect0[4] = {};
  s32 m_Rect1[4] = {};
  mth::Matrix44 m_Matrix;
  u32 m_Kind = 1;
  u32 m_Layout = 1;
  u32 m_ReadyBuffer = 0;
  u8 m_NewFrame = 0;
  u8 m_HasFrame = 0;
  u8 m_Ready = 0;
  s32 m_Width = 0;
  s32 m_Height = 0;
  PlaneEntry m_Tables[kBuffers][kPlanes] = {};
  RX3_Texture* m_Textures[kBuffers][kPlanes] = {};
  bool m_Locked[kBuffers][kPlanes] = {};
  RX3_Texture m_TargetWrapper;
  u32 m_TextureDraws = 0;
  const RX3_Texture* m_LastTextureDrawn = nullptr;
};

// The frame pipeline's questions to the video module: whether the video instance of the
// view (instance 1 when the record's first byte is 64 or more, else 0) plays over the
// whole screen, and drawing it into the view.
bool RX3_IsFullScreenVideoPlaying(const RenderViewRecord& view);
void RX3_DrawFullScreenVideo(const RenderViewRecord& view);
