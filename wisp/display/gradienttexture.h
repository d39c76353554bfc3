// The host texture of a gradient fill as a render-cache entry of class 2: the entry keeps
// the fill's type and up to 16 stops, asks the host for the texture when it is created and
// gives it back through the host's deferred release when the cache releases it. Every
// entry is also linked into its gradient cache's own list. With a movie host the texture
// is the counted shared one of the process-wide gradient cache; without one the render
// context's host is asked.
#pragma once

#include "wisp/port/hostapi.h"
#include "wisp/render/gradientfill.h"
#include "wisp/render/rendercache.h"
#include "wisp/wisprenderhost.h"

namespace Wisp {

struct GradientStop {
  u8 ratio;
  u8 color[4];
};

// What the entry reads of a gradient fill style.
struct GradientFillStyle {
  u8 type;  // 0x10 linear, 0x12 radial, 0x13 focal radial
  u32 stopCount;
  const GradientStop* stops;
};

class GradientTexture : public RenderCacheEntry {
 public:
  static constexpr u32 kMaxStops = 16;
  enum FillType : u8 { kLinear = 0x10, kRadial = 0x12, kFocalRadial = 0x13 };

  // Copies type and at most 16 stops of the style (nothing without a cache or a style).
  // The render context is handed to the host calls.
  GradientTexture(GradientCache* gradients, RenderCache* cache, void* renderContext, const GradientFillStyle* style);
  ~GradientTexture() override;

  // The movie host whose shared gradient textures Create asks (before Create).
  void SetHost(MovieHost* host) { m_Host = host; }
  // Builds the host description, asks the host for the texture (it may give none) and
  // puts the entry at the head of the gradient cache's list. True.
  bool Create();
  // Same type, stop count and counted stops as the style (at most 16 compared).
  bool Matches(const GradientFillStyle& style) const;
  // The fill record the draw state hands to the render host (its gradient the texture).
  const Fill* HostFill() const { return &m_Fill; }
  // Returns the texture to the host and unlinks the entry from the gradient cache's list.
  void ReleaseResource() override;
  // The description handed to the host.
  void Describe(GradientDescription& out) const;

  void* Texture() const { return m_Texture; }
  bool Valid() const { return m_Valid != 0; }
  u8 Type() const { return m_Type; }
  u8 StopCount() const { return m_StopCount; }
  GradientTexture* PreviousGradient() const { return m_PreviousGradient; }
  GradientTexture* NextGradient() const { return m_NextGradient; }

 private:
  void UnlinkGradient();

  GradientCache* m_Gradients;
  MovieHost* m_Host = nullptr;
  HostGradientTexture* m_HostTexture = nullptr;  // one count, with a movie host
  Fill m_Fill = {nullptr, nullptr};
  GradientTexture* m_PreviousGradient = nullptr;
  GradientTexture* m_NextGradient = nullptr;
  void* m_RenderContext;
  void* m_Texture = nullptr;
  u8 m_Valid = 1;
  u8 m_Type = 0;
  u8 m_StopCount = 0;
  u8 m_Ratios[kMaxStops] = {};
  u8 m_Colors[kMaxStops][4] = {};
};

}  // namespace Wisp
