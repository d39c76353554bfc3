/*
 * Collects draw state changes as dirty bits and turns them into device calls at the next flush.
 * The colour, texture and smoothing setters compare against the stored value before marking
 * anything. The colour transform takes one of two routes: folded into the constant colour when it
 * is simple, or handed whole to the device when it is not. A change of route therefore has to
 * resend both the transform and the colour.
 */
#include "wisp/render/drawstate.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "wisp/port/renderdevice.h"

namespace Wisp {
namespace {

bool AnyNegativeMultiplier(const ColorTransform& t) {
  for (const ColorChannel& c : t.channels)
    if (c.multiplier < 0) return true;
  return false;
}

}  // namespace

// The colour counter survives along with the gates. All dirty bits are set again, so the next
// Flush resends state even where it equals the initial values.
void DrawState::Init() {
  DrawState fresh;
  fresh.filteringUpdates = filteringUpdates;
  fresh.optionUpdates = optionUpdates;
  fresh.colorsSent = colorsSent;
  *this = fresh;
}

bool DrawState::SimpleTransform() const { return !AnyNegativeMultiplier(transform) && smoothing == 0; }

void DrawState::Flush(RenderDevice& device) {
  if (maskWanted != maskActive) {
    if (maskWanted) {
      device.BeginMasking();
    } else {
      device.EndMasking();
      // Forgetting the target makes the next SetRenderTarget with a non-null target store it
      // instead of returning early.
      renderTarget = nullptr;
    }
    maskActive = maskWanted;
  }
  const bool simple = SimpleTransform();
  // On the simple route, changed multipliers alone affect just the constant colour, so they do not
  // count as a device transform change. The sign bit counts on both routes, since it marks a
  // possible switch between them.
  const bool transformDirty = (dirty & (kDirtyBlend | kDirtyBlendMode | kDirtyTransformSign)) ||
                              ((dirty & kDirtyTransformValues) && !simple);
  // Geometry already queued must be drawn under the old state, so this comes before the setters
  // below. A changed constant colour alone does not force it, while a nonzero second texture
  // option forces it on every flush.
  const bool drawFirst = (dirty & (kDirtyFillTexture | kDirtyTextureList)) || transformDirty ||
                         ((dirty & kDirtyFiltering) && filteringUpdates) ||
                         ((dirty & kDirtyOption) && optionUpdates) || textureOptions[1];
  if (drawFirst) device.DrawPending();
  if (dirty & kDirtyFillTexture) device.SetFillTexture(fillTexture, textureOptions);
  if (dirty & kDirtySmoothing) device.SetSmoothing(smoothing);
  if (dirty & kDirtyTextureList) device.SetTextureList(textureList, textureCount);
  if (transformDirty) {
    if (simple) {
      // The multipliers go into the constant colour below; the host gets the add terms.
      ColorTransform adds = transform;
      // 256 stands for 1.0, so the device does not apply the multipliers a second time.
      for (ColorChannel& c : adds.channels) c.multiplier = 256;
      adds.ComputeFlags();
      device.SetBlendAndTransform(adds, blend);
    } else {
      device.SetBlendAndTransform(transform, blend);
    }
  }
  if ((dirty & kDirtyFiltering) && filteringUpdates) device.SetFiltering(filtering);
  // The sign bit is tested here too: after leaving the simple route the unscaled base colour has
  // to replace the scaled one.
  if ((dirty & (kDirtyConstantColor | kDirtyTransformSign)) || ((dirty & kDirtyTransformValues) && simple)) {
    u32 colour = baseColor;
    const auto unit = [](const ColorChannel& c) { return c.multiplier == 256; };
    if (simple && !std::all_of(std::begin(transform.channels), std::end(transform.channels), unit)) {
      colour = 0;
      for (u32 i = 0; i < 4; ++i) {
        // Multiplier 128 on byte 128 gives 16384 >> 8 = 64; multiplier 512 on byte 200 gives 400,
        // clamped to 255.
        const s32 byte = s32((baseColor >> (8 * i)) & 0xFF);
        // Multipliers past 1.0 saturate rather than wrap the byte.
        const s32 scaled = std::clamp((transform.channels[i].multiplier * byte) >> 8, 0, 255);
        colour |= u32(scaled) << (8 * i);
      }
    }
    // The force bit, set by Init, sends the colour even when it equals lastColorSent.
    if ((dirty & kDirtyForceColor) || colour != lastColorSent) {
      device.SetConstantColor(u8(colour), u8(colour >> 8), u8(colour >> 16), u8(colour >> 24));
      lastColorSent = colour;
      ++colorsSent;
    }
  }
  dirty = 0;
}

// An active mask ends at once rather than at the next Flush. Clearing maskWanted as well keeps
// that Flush from beginning the mask again.
void DrawState::SetRenderTarget(RenderDevice& device, const void* target) {
  if (target == renderTarget) return;
  if (maskActive) {
    device.EndMasking();
    maskActive = 0;
    maskWanted = 0;
  }
  renderTarget = target;
}

void DrawState::SetColorTransform(const ColorTransform& next) {
  if (std::memcmp(&next, &transform, sizeof transform) == 0) return;  // the same: nothing changes
  for (u32 i = 0; i < 4; ++i) {
    if (next.channels[i].multiplier != transform.channels[i].multiplier) dirty |= kDirtyTransformValues;
    if (next.channels[i].add != transform.channels[i].add) dirty |= kDirtyBlend;
  }
  // Compares the old and new transforms, so it must run before the assignment below.
  if (AnyNegativeMultiplier(next) != AnyNegativeMultiplier(transform)) dirty |= kDirtyTransformSign;
  transform = next;
}

void DrawState::SetBaseColor(u32 rgba) {
  if (rgba != baseColor) dirty |= kDirtyConstantColor;
  baseColor = rgba;
}

// Smoothing is part of the SimpleTransform test, so a change can switch routes; the sign bit makes
// Flush resend transform and colour.
void DrawState::SetSmoothing(u8 value) {
  if (value != smoothing) dirty |= kDirtySmoothing | kDirtyTransformSign;
  smoothing = value;
}

void DrawState::SetFillTexture(const Fill* fill) {
  if (fill == fillTexture) return;
  fillTexture = fill;
  // The fill texture and the texture list displace each other: whichever changed last keeps its
  // dirty bit.
  dirty = (dirty | kDirtyFillTexture) & ~kDirtyTextureList;
}

void DrawState::SetTextureList(const Bitmap* const* list, u32 count) {
  if (list == textureList && count == textureCount) return;
  textureList = list;
  textureCount = count;
  dirty = (dirty | kDirtyTextureList) & ~kDirtyFillTexture;
}

namespace Core {

void SetDrawColor(DrawState* state, u8 r, u8 g, u8 b, u8 a) {
  if (state) state->SetBaseColor(u32(r) | u32(g) << 8 | u32(b) << 16 | u32(a) << 24);
}

void SetDrawTexture(DrawState* state, const Fill* texture, u8 smoothing) {
  // The third texture option has a dirty bit of its own that the flush does not send.
  constexpr u32 kDirtyThirdOption = 0x080;
  if (!state) return;
  // The list is cleared first because clearing it afterwards could cancel the dirty bit that
  // SetFillTexture has just set.
  state->SetTextureList(nullptr, 0);
  state->SetFillTexture(texture);
  if (state->optionUpdates && state->textureOptions[0] != 1) {
    state->textureOptions[0] = 1;
    state->dirty |= DrawState::kDirtyOption;
  }
  if (state->textureOptions[2] != 0) {
    state->textureOptions[2] = 0;
    state->dirty |= kDirtyThirdOption;
  }
  state->SetSmoothing(smoothing);
}

}  // namespace Core

}  // namespace Wisp
