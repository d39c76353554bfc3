// Fixed-function device state as small packed descriptions (blend, depth-stencil,
// sampler), the immutable shared state objects built from them (translated to Direct3D
// values once, use-counted), the state cache that hands out one object per distinct
// description through open-addressing tables, and the render-target set record.
// Threads: the thread that draws the frames (see GRD_Device); nothing here locks.
#pragma once

#include "engine/base/containers/oneatatimehash.h"
#include "keel/core/types.h"

class GRD_Texture;

// The one-at-a-time hash over `size` bytes in memory order (OneAtATimeHash, engine base).
u32 GRD_OneAtATimeHash(const void* bytes, u32 size);

// Blend description: word 0 enables (bits 0-3), colour factors (4-7, 8-11), alpha factors
// (12-15, 16-19), operations (20-22 colour, 23-25 alpha), an extra value (26-28), separate
// alpha (bit 30) and blend-factor use (bit 31); word 1 the colour-write masks, 4 bits per target.
struct GRD_BlendDesc {
  static constexpr u32 kSeparateAlpha = 1u << 30;
  static constexpr u32 kUsesFactor = 1u << 31;
  u32 words[2];

  void Init() {
    words[0] = 0x1010;
    words[1] = 0xFFFF;
  }
  void SetBlendEnable(bool enable);
  // Operation 0-4, factor codes 0-11, extra: a three-bit value kept for the caller.
  void SetColorBlend(u32 operation, u32 source, u32 destination, u32 extra);
  // Alpha factor codes 0-7; turns separate alpha on.
  void SetAlphaBlend(u32 operation, u32 source, u32 destination);
  // Replaces the 16 write-mask bits.
  void SetWriteMask(u32 mask);

  bool IsEnabled() const { return (words[0] & 1) != 0; }
  u32 ColorSource() const { return (words[0] >> 4) & 0xF; }
  u32 ColorDestination() const { return (words[0] >> 8) & 0xF; }
  u32 AlphaSource() const { return (words[0] >> 12) & 0xF; }
  u32 AlphaDestination() const { return (words[0] >> 16) & 0xF; }
  u32 ColorOperation() const { return (words[0] >> 20) & 0x7; }
  u32 AlphaOperation() const { return (words[0] >> 23) & 0x7; }

 private:
  void UpdateFactorBit();
};
static_assert(sizeof(GRD_BlendDesc) == 8, "a blend description is two words");

// Depth-stencil description: word 0 bit 0 depth test, 1 depth write, 2 stencil, 3 two-sided,
// bits 12-15 depth compare, 16-19 stencil pass, 20-23 fail, 24-31 depth-fail operation;
// then the stencil compare, back-face pass, fail, depth-fail and compare, read mask, write
// mask and reference bytes.
struct GRD_DepthStencilDesc {
  u32 word;
  u8 stencilCompare;
  u8 backPass;
  u8 backFail;
  u8 backDepthFail;
  u8 backCompare;
  u8 readMask;
  u8 writeMask;
  u8 reference;

  void Init(bool depthTest, bool depthWrite);
  u32 DepthCompare() const { return (word >> 12) & 0xF; }
  void SetDepthCompare(u32 code) { word = (word & ~0xF000u) | ((code & 0xF) << 12); }
};
static_assert(sizeof(GRD_DepthStencilDesc) == 12, "a depth-stencil description is 12 bytes");

// Sampler description: filter mode 0-7, address codes 0-4 for U, V, W, maximum mip level,
// an unused byte (6), maximum anisotropy, zero; the mip bias (a float or a vendor code) and
// the border colour (A8R8G8B8).
struct GRD_SamplerDesc {
  u8 filter;
  u8 addressU;
  u8 addressV;
  u8 addressW;
  u8 maxMipLevel;
  u8 unused;
  u8 maxAnisotropy;
  u8 zero;
  u32 mipBias;
  u32 borderColour;

  void Init() {
    filter = 0;
    addressU = addressV = addressW = 1;
    maxMipLevel = 0;
    unused = 6;
    maxAnisotropy = 1;
    zero = 0;
    mipBias = 0;
    borderColour = 0;
  }
};
static_assert(sizeof(GRD_SamplerDesc) == 16, "a sampler description is 16 bytes");

// Shared, immutable state objects with a 16-bit use count; Release frees at the last use.
class GRD_StateObject {
 public:
  GRD_StateObject() = default;
  GRD_StateObject(const GRD_StateObject&) = delete;
  GRD_StateObject& operator=(const GRD_StateObject&) = delete;
  virtual ~GRD_StateObject() = default;
  void AddRef() { ++m_Uses; }
  // True when that was the last use.
  bool Release();
  u32 GetUseCount() const { return m_Uses; }

 private:
  u16 m_Uses = 1;
};

class GRD_BlendState : public GRD_StateObject {
 public:
  explicit GRD_BlendState(const GRD_BlendDesc& desc);
  GRD_BlendDesc desc;
  u32 writeMask;  // 16 colour-write bits
  // Direct3D values; the alpha ones copy the colour ones unless separate alpha is on.
  u32 sourceBlend, destinationBlend, blendOp;
  u32 sourceBlendAlpha, destinationBlendAlpha, blendOpAlpha;
};

class GRD_DepthStencilState : public GRD_StateObject {
 public:
  // A description with depth test off keeps compare code 7 (always).
  explicit GRD_DepthStencilState(const GRD_DepthStencilDesc& desc);
  GRD_DepthStencilDesc desc;
  u32 depthCompare, stencilPass, stencilFail, stencilDepthFail, stencilCompare;
  u32 backPass, backFail, backDepthFail, backCompare;
};

class GRD_SamplerState : public GRD_StateObject {
 public:
  explicit GRD_SamplerState(const GRD_SamplerDesc& desc);
  GRD_SamplerDesc desc;
  u32 magFilter, minFilter, mipFilter;
  u32 addressU, addressV, addressW;
  u32 mipBias;
};

// Direct3D filter triple (magnification, minification, mip) of a filter mode; unknown modes as 0.
void GRD_FilterTriple(u32 mode, u32 out[3]);

// One object per distinct description. Each table starts with 64 slots and doubles before
// an insertion that would fill it to three quarters. Answers carry one more use for the
// caller; the cache's own uses go when the cache is destroyed. A description equal to a
// table's empty key (blend: both words 0; others: all bytes 0xFF) gets a fresh object
// every time.
class GRD_StateCache {
 public:
  GRD_StateCache() = default;
  ~GRD_StateCache();
  GRD_StateCache(const GRD_StateCache&) = delete;
  GRD_StateCache& operator=(const GRD_StateCache&) = delete;

  GRD_BlendState* GetBlendState(const GRD_BlendDesc& desc);
  GRD_DepthStencilState* GetDepthStencilState(const GRD_DepthStencilDesc& desc);
  GRD_SamplerState* GetSamplerState(const GRD_SamplerDesc& desc);

  u32 GetBlendCapacity() const { return m_Blend.capacity; }
  u32 GetBlendCount() const { return m_Blend.count; }

  template <typename Desc, typename Object>
  struct Table {
    struct Slot {
      Object* object;
      Desc desc;
    };
    Slot* slots = nullptr;
    u32 capacity = 0;
    u32 count = 0;
  };

 private:
  Table<GRD_BlendDesc, GRD_BlendState> m_Blend;
  Table<GRD_DepthStencilDesc, GRD_DepthStencilState> m_DepthStencil;
  Table<GRD_SamplerDesc, GRD_SamplerState> m_Sampler;
};

struct GRD_Viewport {
  u16 x, y, width, height;
  f32 minZ, maxZ;
};

struct GRD_ScissorRect {
  u16 x, y, width, height;
};

// The render-target set the renderer builds and binds in one call.
struct GRD_TargetSet {
  static constexpr u8 kHasViewport = 0x1;
  static constexpr u8 kHasScissor = 0x2;
  struct ColorTarget {
    GRD_Texture* texture;
    u16 level;
    u8 face;
  };

  u8 flags;
  u8 colorCount;  // 0-4
  u8 viewSlot;    // view index in the low 4 bits, view count in the high 4 bits
  u8 reserved;
  GRD_Texture* depth;
  ColorTarget color[4];
  GRD_Viewport viewport;
  GRD_ScissorRect scissor;
  f32 aspect;  // width / height of the texture set last

  // Index 0 resets the count to 1 (0 for null) and clears entries 1-3; a higher index
  // raises the count to index + 1 for a texture. Indices above 3 are ignored.
  void SetColorTarget(u32 index, GRD_Texture* texture, u32 level, u32 face);
  void SetDepthTarget(GRD_Texture* texture);
  void SetViewport(const GRD_Viewport& value) {
    viewport = value;
    flags |= kHasViewport;
  }
  void SetScissor(const GRD_ScissorRect& rect) {
    scissor = rect;
    flags |= kHasScissor;
  }
  // The size of colour target 0, else of the depth target, else 0.
  u32 GetWidth() const;
  u32 GetHeight() const;
};
