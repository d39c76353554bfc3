// Device resources the engine shell makes for its overlays: textures kept in memory
// (lockable), shared blend and sampler state blocks, the effect and technique
// identifiers looked up by name, and draw packets that tie them together. Textures and
// state blocks are shared by use count and freed at their last release. Main thread only.
#pragma once

#include "engine/grd/grd_shaderkey.h"

// A use-counted block; Release frees it at the last use.
class GRD_Shared {
 public:
  GRD_Shared() = default;
  virtual ~GRD_Shared() = default;
  GRD_Shared(const GRD_Shared&) = delete;
  GRD_Shared& operator=(const GRD_Shared&) = delete;
  void AddRef() { ++m_Uses; }
  // True when that was the last use (the block is then freed).
  bool Release();
  u32 GetUseCount() const { return m_Uses; }

 private:
  u32 m_Uses = 1;
};

class GRD_Texture : public GRD_Shared {
 public:
  static constexpr u32 kFormatA8R8G8B8 = 21;
  static constexpr u32 kMaxSize = 8192;

  u32 GetWidth() const { return m_Width; }
  u32 GetHeight() const { return m_Height; }
  u32 GetFormat() const { return m_Format; }
  // Rows of width x 4 bytes.
  u8* Lock() { return m_Texels; }
  u32 GetPitch() const { return m_Width * 4; }

 private:
  friend GRD_Texture* GRD_CreateTexture(u32 width, u32 height, u32 format);
  ~GRD_Texture() override;
  u32 m_Width = 0;
  u32 m_Height = 0;
  u32 m_Format = 0;
  u8* m_Texels = nullptr;
};

// A texture of 4-byte texels, zeroed, with one use; null for a size of 0, a side above
// kMaxSize, or when memory runs out.
GRD_Texture* GRD_CreateTexture(u32 width, u32 height, u32 format);

struct GRD_BlendState : GRD_Shared {
  u8 enable = 1;
  u8 sourceBlend = 5;       // source alpha
  u8 destinationBlend = 6;  // inverse source alpha
  u8 operation = 1;         // add
};

struct GRD_SamplerState : GRD_Shared {
  u8 filter = 2;   // linear
  u8 addressU = 3; // clamp
  u8 addressV = 3;
  u8 pad = 0;
};

// Effects and techniques by name. Names compare with ASCII capitals lowered and '/'
// taken as '\'. Registration gives the next number; at most 255 effects and 15
// techniques per effect.
constexpr GRD_EffectID GRD_kNoEffect = 255;
constexpr GRD_TechniqueID GRD_kNoTechnique = 143;
GRD_EffectID GRD_RegisterEffect(const char* name);
GRD_TechniqueID GRD_RegisterTechnique(GRD_EffectID effect, const char* name);
// GRD_kNoEffect / GRD_kNoTechnique when unknown.
GRD_EffectID GRD_FindEffect(const char* name);
GRD_TechniqueID GRD_FindTechnique(GRD_EffectID effect, const char* name);
// Forgets every effect (shutdown).
void GRD_ClearEffects();

// What one draw needs: effect and technique, a blend and a sampler block (one use of
// each held) and a texture (one use held).
struct GRD_DrawPacket {
  GRD_EffectID effect = GRD_kNoEffect;
  GRD_TechniqueID technique = GRD_kNoTechnique;
  GRD_BlendState* blend = nullptr;
  GRD_SamplerState* sampler = nullptr;
  GRD_Texture* texture = nullptr;

  // Drops the held uses and clears the pointers.
  void Release();
};
