// The host renderer state the player's renderer wants while it draws a frame through the
// host: fill texture, texture list, colour transform and blend, constant colour,
// smoothing, filtering and masking. Changes only mark bits of the dirty mask; Flush sends
// the marked parts to the render device in a fixed order, drawing the pending geometry
// first whenever a change would alter how it looks, and the constant colour only when its
// bytes change.
// Threads: the thread that drives the player, under the player's lock.
#pragma once

#include "keel/core/types.h"
#include "wisp/core/colortransform.h"

namespace Wisp {

class RenderDevice;
struct Bitmap;
struct Fill;

class DrawState {
 public:
  static constexpr u32 kDirtyFillTexture = 0x001;
  static constexpr u32 kDirtyTextureList = 0x002;
  static constexpr u32 kDirtyTransformValues = 0x004;
  static constexpr u32 kDirtyBlend = 0x008;
  static constexpr u32 kDirtyBlendMode = 0x010;
  static constexpr u32 kDirtyConstantColor = 0x020;
  static constexpr u32 kDirtyOption = 0x040;
  static constexpr u32 kDirtyFiltering = 0x100;
  static constexpr u32 kDirtyTransformSign = 0x200;
  static constexpr u32 kDirtyForceColor = 0x400;
  static constexpr u32 kDirtySmoothing = 0x800;

  // Constructed with the initial values and both gates on.
  // Init: the initial values again; every dirty bit set. The two gates keep their values.
  void Init();
  // Sends the changed state; the dirty mask becomes 0.
  void Flush(RenderDevice& device);
  // A different target ends an active mask (drawing the pending geometry) first.
  void SetRenderTarget(RenderDevice& device, const void* target);
  // Multipliers and add terms: dirty 0x4 when a multiplier changes, 0x8 when an add term
  // does, 0x200 when whether any multiplier is negative changes.
  void SetColorTransform(const ColorTransform& transform);
  // Red, green, blue, alpha from the low byte up; dirty 0x20 when a byte changes.
  void SetBaseColor(u32 rgba);
  void SetSmoothing(u8 value);
  // Clearing marks 0x1 (and takes 0x2 back); null clears.
  void SetFillTexture(const Fill* fill);
  void SetTextureList(const Bitmap* const* list, u32 count);

  // No negative multiplier and no smoothing: the multipliers go into the constant colour.
  bool SimpleTransform() const;

  const Fill* fillTexture = nullptr;
  const Bitmap* const* textureList = nullptr;
  u32 textureCount = 0;
  ColorTransform transform;
  u8 blend = 0;
  u32 baseColor = 0xFFFFFFFF;
  u32 lastColorSent = 0xFFFFFFFF;
  u32 dirty = 0xFFFFFFFF;
  u8 textureOptions[3] = {};
  u8 smoothing = 0;
  u8 filtering = 1;
  u8 maskWanted = 0;
  u8 maskActive = 0;
  bool filteringUpdates = true;
  bool optionUpdates = true;
  const void* renderTarget = nullptr;
  u32 colorsSent = 0;  // constant colours sent to the device
};

namespace Core {

// The render device's colour and texture for the host draw state: the base colour (red,
// green, blue, alpha) when a byte differs; a fill texture in place of any texture list,
// the first texture option on (while the option gate is), the third off, and the
// smoothing value. Each part is marked dirty only when it changes.
void SetDrawColor(DrawState* state, u8 r, u8 g, u8 b, u8 a);
void SetDrawTexture(DrawState* state, const Fill* texture, u8 smoothing);

}  // namespace Core

}  // namespace Wisp
